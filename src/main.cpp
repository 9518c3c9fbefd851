#include <csignal>

#include "run_driver.h"

int main(int argc, char* argv[]) {
  // A copy that grows past the file-size limit, or a pipe whose reader has gone, then fails its
  // write like any other, and the run says so instead of dying without a word.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  return tallyset::runRenumber(argc, argv);
}
