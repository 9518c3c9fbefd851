// The run harness of the end-to-end tests: runs the built program exactly as a user would, in a
// fresh folder, and captures what it prints on standard output and standard error, its exit status
// and the files it leaves behind.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace tallyset {

namespace fs = std::filesystem;

// The program under test: the one built with the tests, or TALLYSET_PROGRAM when that is set. With
// TALLYSET_LAUNCHER set too, that command runs it (wine, for the Windows build).
const std::string& programPath();
// The command that runs the program (TALLYSET_LAUNCHER), or null.
const char* launcher();
// Whether the program under test is the Windows build.
bool windowsProgram();
// Whether the program runs under Wine, which runs it on behalf of the owner of its prefix, makes
// the system calls itself and starts background processes of its own. An emulator such as
// qemu-user does none of that.
bool underWine();

// The end-to-end tests that cannot run under Wine, as tests/wine_skips.txt lists them: full names
// (Suite.Test), each with the reason the list gives for it.
const std::map<std::string, std::string>& wineSkips();
// Why the current test cannot run under Wine, as tests/wine_skips.txt gives it; for a test the
// list does not name, a reason that says so. For a test, or a helper, that finds it cannot run
// under Wine, to skip with.
std::string wineSkipReason();

// The exit status of a child that ended, or -1 if it did not exit normally.
int exitStatusOf(pid_t pid);

struct RunResult {
  std::string out;  // standard output (and standard error, when merged)
  std::string err;  // standard error, when kept apart
  int status = -1;  // -1 when the run did not exit
  int signal = 0;   // the signal that ended the run, if one did
};

// Whether the run's standard error goes to its own file or into standard output, as with 2>&1, or
// both go into a pipe whose reader has gone, as when the command reading them quits early.
enum class Streams { kSeparate, kMerged, kBrokenPipe };

// Who opens the file a run's streams are redirected into: the shell of the program's own system,
// as a user types the redirection there (cmd, for the Windows build under Wine), or a Linux shell
// that starts the Windows build under Wine and hands it the file it opened.
enum class Redirector { kProgramsShell, kLinuxShell };

// The user and group a run drops to when the tests run as root: nobody and nogroup.
constexpr uid_t kUnprivilegedId = 65534;

// A run on a pseudo-terminal: what reached the terminal itself, and the redirected streams.
struct TerminalRun {
  std::string terminal;
  RunResult result;
};

// A fresh folder for one run of the program, removed with everything in it at the end. The program
// runs in its "work" subfolder; its printed output is captured beside that subfolder, so the work
// folder holds only the files the test put there and those the program made.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // Where the test finds `name` of the work folder.
  fs::path path(const std::string& name) const { return view() / name; }
  void write(const std::string& name, const std::string& bytes) const {
    writeFile(path(name), bytes);
  }
  std::string read(const std::string& name) const { return readFile(path(name)); }

  // Files the program writes may grow to `bytes` at most; a write beyond that fails, as on a disk
  // that has filled up part way through. The signal for a file grown too large is left at its
  // default, as a shell leaves it: the program must not die of it.
  void limitFileSize(rlim_t bytes) { fileSizeLimit_ = bytes; }

  // The run starts with these of its standard descriptors (0, 1, 2) closed, as cron, a service
  // manager or `<&-` in a shell may start a program.
  void closeDescriptors(std::set<int> descriptors) { closed_ = std::move(descriptors); }

  // The run's `descriptors` (1, 2 or both) go into `name` in the work folder, appended to it or
  // emptying it first, as `>>` and `>`, `2>`, `&>` in a shell send them there, the shell being
  // `by`. Nothing of them is captured then.
  void redirectInto(std::set<int> descriptors, const std::string& name, bool append,
                    Redirector by = Redirector::kProgramsShell) {
    redirected_ = std::move(descriptors);
    redirectTarget_ = path(name).string();
    redirectAppends_ = append;
    redirector_ = by;
  }

  // The run starts with `signal` ignored, as nohup or a script's background job start a program.
  void ignoreSignal(int signal) { ignoredSignals_.insert(signal); }

  // A run still going after `seconds` is sent SIGALRM, which ends it: a run that would hang fails
  // its test instead of holding up the suite.
  void limitTime(unsigned seconds) { timeLimit_ = seconds; }

  // `during` is called with the run's process id while the run goes on; the run is waited for when
  // it returns.
  void whileRunning(std::function<void(pid_t)> during) { during_ = std::move(during); }

  // Mounts a file system of `type` (tmpfs, overlay) with `options` over the work folder, in a mount
  // namespace of its own that a process of the sandbox holds while it lives: the runs work in it,
  // and the test sees it through that process. Returns why that cannot be done, or nothing.
  std::string mountOverWork(const std::string& type, const std::string& options);

  // The sandbox's own folder, beside the work folder.
  const fs::path& root() const { return root_; }

  // The run's file mode creation mask.
  void setUmask(mode_t mask) { umask_ = mask; }

  // Adds NAME=value to the environment the program runs in.
  void setEnvironment(const std::string& name, const std::string& value) {
    environment_.push_back(name + "=" + value);
  }

  // Runs the program as an unprivileged user, so that file modes hold for it. When the tests run
  // as root, the run drops to uid and gid 65534, with the files of the sandbox and a copy of the
  // program handed to them. Returns why that cannot be done, or nothing when it is.
  std::string runUnprivileged();

  // The names in the work folder.
  std::set<std::string> entries() const;

  // Runs the program in the work folder with `args` after the program name (or runs `program`
  // instead, if given). The child gets a session of its own and so no controlling terminal: the
  // program must not clear the screen of whoever runs the tests. Standard input is /dev/null;
  // SIGPIPE and SIGXFSZ are at their defaults, as a shell leaves them (but see below for Wine).
  // Under Wine, a run that Wine spoiled is made again: see runMindingWine(); and what it prints is
  // taken through pipes, not files: Wine tells a Windows program neither the volume nor the name of
  // a file that a Linux process opened for it, so the program cannot tell such a file from its
  // control file, and refuses to write its texts into it.
  RunResult run(const std::vector<std::string>& args, Streams streams = Streams::kSeparate,
                const std::string& program = {}) const;

  // Every entry under the work folder with what it holds: the bytes of a file, the target of a
  // link, or its kind.
  std::map<std::string, std::string> files() const;

  // Runs the program as run() does, but with a pseudo-terminal as its controlling terminal and as
  // its standard input, while standard output and error still go to files.
  TerminalRun runOnTerminal(const std::vector<std::string>& args,
                            const std::string& program = programPath()) const;

  // Runs the program as a background job on a pseudo-terminal that stops such a job when it
  // writes to it (`stty tostop`), as `tallyset ... &` in an interactive shell: status 126 tells
  // that it was stopped.
  TerminalRun runInBackgroundOnTerminal(const std::vector<std::string>& args) const;

 private:
  RunResult runOnce(const std::vector<std::string>& args, Streams streams,
                    const std::string& program) const;
  // The arguments to Wine's cmd that run `program` on `args` with the redirection asked for, as
  // a user types it at a Windows prompt.
  std::vector<std::string> cmdLine(const std::string& program,
                                   const std::vector<std::string>& args) const;
  // The one place where runs are made again under Wine, which now and then spoils a run that the
  // program would have made right; elsewhere `once` runs once and counts as it stands.
  //  - Wine now and then ends a run with a failing status before the program has printed a word,
  //    which no run of the program does (each prints its banner or its usage first); the console
  //    check, likewise, now and then finds no console or cannot start tallyset.exe. `lost` tells
  //    such a run; it is made once more from the same files, and the second run counts as it
  //    stands.
  //  - Wine's own background processes may hold a run's standard error, and one of them that
  //    crashes prints a line of its own there (in the stream `crashLineIn`, unless that is null).
  //    Such a run is made once more from the same files; the second counts when it differs from
  //    the first in that line only, so that nothing the program did is ever passed over.
  // Every other outcome, a wrong screen, text or copy above all, counts as it stands.
  template <typename Run>
  Run runMindingWine(const std::function<Run()>& once,
                     const std::function<bool(const RunResult&)>& lost,
                     std::string RunResult::*crashLineIn) const;
  TerminalRun runOnTerminalOnce(const std::vector<std::string>& args, const std::string& program,
                                bool background) const;
  // The environment of the tests with the run's own settings added, as NAME=value entries.
  std::vector<std::string> childEnvironment() const;
  // Gives everything in the sandbox to the unprivileged user, as if that user had made it.
  void handOverFiles() const;

  // The work folder as the test sees it: through the mount namespace, where there is one.
  const fs::path& view() const { return view_.empty() ? work_ : view_; }

  fs::path root_;
  fs::path work_;
  fs::path view_;          // the work folder seen through the mount namespace's holder
  pid_t mountHolder_ = 0;  // the process that holds that namespace
  rlim_t fileSizeLimit_ = 0;
  std::set<int> ignoredSignals_;       // signals the run starts with ignored
  unsigned timeLimit_ = 0;             // seconds, or 0 for no limit
  std::function<void(pid_t)> during_;  // called while the run goes on
  std::set<int> closed_;               // standard descriptors the run starts without
  std::set<int> redirected_;           // standard descriptors sent into redirectTarget_
  std::string redirectTarget_;
  bool redirectAppends_ = false;
  Redirector redirector_ = Redirector::kProgramsShell;
  std::optional<mode_t> umask_;           // the run's mask, when not the tests' own
  std::vector<std::string> environment_;  // NAME=value entries added for the run
  std::string program_;                   // the program's copy for an unprivileged run
  bool unprivileged_ = false;
};

// A FIFO in the work folder of a sandbox for a run to read as its input, held open for writing
// from the start, so that the run never finds it without a writer (Wine reads such a FIFO as
// empty).
class FifoInput {
 public:
  FifoInput(const Sandbox& box, const std::string& name);
  ~FifoInput();
  FifoInput(const FifoInput&) = delete;
  FifoInput& operator=(const FifoInput&) = delete;

  // Writes `first`, waits until the run has made the new file its copy is written into, calls
  // `then` with the FIFO's descriptor, and closes it, which ends the input. Gives up without a
  // word where the run never makes its file: the run's own results then tell.
  void feedUntilTheNewFileIsThere(const std::string& first,
                                  const std::function<void(int fd)>& then);
  // Writes `first`, waits `pauseMs` milliseconds, writes `rest` and closes the FIFO, which ends
  // the input (but under Wine, which holds the FIFO open itself).
  void feedInTwo(const std::string& first, unsigned pauseMs, const std::string& rest);

 private:
  const Sandbox& box_;
  std::string name_;
  int fd_ = -1;
};

// Makes the run's `call` fail for the file named `file`, through the library the tests preload
// into the program (tests/failing_calls.cpp). Returns why that cannot be done, or nothing.
std::string failCallFor(Sandbox& box, const std::string& call, const std::string& file);

// Makes the system's random source hand the run `bytes` first, through the same library, so that
// the name of the new file it tries first is known. Returns why that cannot be done, or nothing.
std::string chooseRandomBytes(Sandbox& box, const std::string& bytes);

}  // namespace tallyset
