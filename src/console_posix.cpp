#include <fcntl.h>
#include <unistd.h>

#include "console.h"

namespace tallyset {

void clearScreen() {
  // The controlling terminal, whatever standard output has been redirected to. O_NOCTTY keeps a
  // process without one from acquiring it here.
  const int tty = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return;
  static constexpr char kHomeAndClear[] = "\x1b[H\x1b[2J";
  // A screen that cannot be cleared is no reason to stop the run.
  [[maybe_unused]] const ssize_t ignored = ::write(tty, kHomeAndClear, sizeof kHomeAndClear - 1);
  ::close(tty);
}

}  // namespace tallyset
