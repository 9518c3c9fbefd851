#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "console.h"

namespace tallyset {

void clearScreen() {
  // The controlling terminal, whatever standard output has been redirected to. O_NOCTTY keeps a
  // process without one from acquiring it here.
  const int tty = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return;
  constexpr std::string_view kHomeAndClear = "\x1b[H\x1b[2J";
  // Only a run in the terminal's foreground clears it: a background job would blank what the
  // foreground job shows, or be stopped for writing (`stty tostop`).
  if (::tcgetpgrp(tty) == ::getpgrp()) {
    // A screen that cannot be cleared is no reason to stop the run.
    [[maybe_unused]] const ssize_t ignored =
        ::write(tty, kHomeAndClear.data(), kHomeAndClear.size());
  }
  ::close(tty);
}

void writeOutput(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void writeError(std::string_view text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace tallyset
