#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <csignal>

#include "ending_signals.h"
#include "run_driver.h"

namespace {

// Puts /dev/null on each of standard input, output and error that the program was started
// without, as cron, a service manager or `<&-` in a shell may start it. Left closed, those numbers
// would go to the first files the run opens, the control file and its copy among them, and the
// console texts would be written into them. False if /dev/null cannot be opened.
bool fillClosedStandardDescriptors() {
  constexpr std::array<int, 3> kModes = {O_RDONLY, O_WRONLY, O_WRONLY};
  for (int fd = 0; fd < static_cast<int>(kModes.size()); ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    // A new file takes the lowest free number: `fd` itself, as every number below it is open.
    if (::open("/dev/null", kModes[static_cast<std::size_t>(fd)] | O_NOCTTY) != fd) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Before anything else, so that no file of the run can take a console text's number.
  if (!fillClosedStandardDescriptors()) return 1;
  // A copy that grows past the file-size limit, or a pipe whose reader has gone, then fails its
  // write like any other, and the run says so instead of dying without a word.
  for (const int number : tallyset::kIgnoredEndingSignals) std::signal(number, SIG_IGN);
  return tallyset::runRenumber(argc, argv);
}
