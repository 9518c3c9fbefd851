// End-to-end tests: each one runs the built program exactly as a user would, in a fresh folder,
// and compares what it prints on standard output and standard error, its exit status and the
// files it leaves behind, byte for byte.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using tallyset::readFile;
using tallyset::writeFile;

// The program under test: the one built with the tests, or TALLYSET_PROGRAM when that is set. With
// TALLYSET_LAUNCHER set too, that command runs it (wine, for the Windows build).
const std::string& programPath() {
  static const std::string path = [] {
    const char* chosen = std::getenv("TALLYSET_PROGRAM");
    if (chosen == nullptr || *chosen == '\0') return std::string(TALLYSET_PROGRAM);
    // Absolute, as each run starts in a folder of its own.
    return fs::absolute(chosen).string();
  }();
  return path;
}

const char* launcher() {
  const char* command = std::getenv("TALLYSET_LAUNCHER");
  return command != nullptr && *command != '\0' ? command : nullptr;
}

bool windowsProgram() { return programPath().ends_with(".exe"); }

// Whether the program runs under Wine, which runs it on behalf of the owner of its prefix, makes
// the system calls itself and starts background processes of its own. An emulator such as
// qemu-user does none of that.
bool underWine() { return windowsProgram() && launcher() != nullptr; }

// What the user sees, written out here rather than taken from the program, so that any change to
// a console text shows up as a failing test.

const std::string kBannerRows =
    "               Tallyset, Version 1.1    Copyright (c) 2026 the Tallyset authors\n"
    "\n                              Renumbers the areas of a board's control files\n"
    "\n                         Free software under the MIT License\n"
    "\n             For Version 3.00 only of Maximus and Maximus/2 CBCS\n"
    "\n\n";
// A run with a file to work on.
const std::string kRunBanner = "\n\n" + kBannerRows;
// A run with the wrong number of arguments: one more line feed before the title, then usage.
const std::string kUsageText = "\n\n\n" + kBannerRows +
                               "        Tallyset Usage Examples:      Tallyset MsgArea.ctl\n"
                               "\n                                      Tallyset FileArea.ctl\n"
                               "\n\n";
const std::string kClosingTexts =
    "\n"
    "\n    Input file processing completed......"
    "\n    Thank you for using Tallyset.\n"
    "\n\n\n";

const std::string kInputOpenError = "\n\nError opening input file\n\n";
const std::string kOutputOpenError = "\n\nError opening output file\n\n";
const std::string kOutputIsInputError = "\n\nError: the output file is the input file\n\n";
const std::string kReadError = "\n\nError reading input file\n\n";
const std::string kWriteError = "\n\nError writing output file\n\n";
const std::string kConsoleIntoFileError =
    "\n\nError: console output is redirected into the input or output file\n\n";

constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kOutputIncomplete = 255;

std::string outputNameLine(const std::string& name) {
  return "\nThe Output File Name will be:  " + name + "\n";
}

// Standard output of a run that renumbered its whole input.
std::string completedRunText(const std::string& outputName) {
  return kRunBanner + outputNameLine(outputName) + kClosingTexts;
}

std::string numberingErrorReport(int directiveNumber, int lineNumber) {
  return "\n\n"
         "\n\nError in input CTL file, area number is HIGHER then new Group!"
         "\nLook for keyword tallyset " +
         std::to_string(directiveNumber) + "\non line " + std::to_string(lineNumber) +
         " of the original input CTL file."
         "\n";
}

// A small message area file as a board keeps it, with DOS line ends, and its renumbered copy.
const std::string kMsgAreaCtl =
    "% MsgArea.ctl - message areas of the board\r\n"
    "\r\n"
    "MsgArea Muffin\r\n"
    "        ACS       Normal\r\n"
    "        Desc      Local chatter\r\n"
    "        Style     Squish Local\r\n"
    "        Path      C:\\Max\\Msg\\Muffin\r\n"
    "End MsgArea\r\n"
    "\r\n"
    "MsgArea Sysop\r\n"
    "        ACS       Sysop\r\n"
    "        Desc      Notes for the sysop\r\n"
    "        Style     Squish Local\r\n"
    "        Path      C:\\Max\\Msg\\Sysop\r\n"
    "End MsgArea\r\n";
const std::string kMsgAreaNew =
    "% MsgArea.ctl - message areas of the board\r\n"
    "\r\n"
    "MsgArea 0\r\n"
    "        ACS       Normal\r\n"
    "        Desc      Local chatter\r\n"
    "        Style     Squish Local\r\n"
    "        Path      C:\\Max\\Msg\\Muffin\r\n"
    "End MsgArea\r\n"
    "\r\n"
    "MsgArea 1\r\n"
    "        ACS       Sysop\r\n"
    "        Desc      Notes for the sysop\r\n"
    "        Style     Squish Local\r\n"
    "        Path      C:\\Max\\Msg\\Sysop\r\n"
    "End MsgArea\r\n";

// The smallest useful control file, for cases about names rather than contents.
const std::string kOneArea = "MsgArea Chat\r\nEnd MsgArea\r\n";
const std::string kOneAreaNew = "MsgArea 0\r\nEnd MsgArea\r\n";

// The exit status of a child that ended, or -1 if it did not exit normally.
int exitStatusOf(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct RunResult {
  std::string out;  // standard output (and standard error, when merged)
  std::string err;  // standard error, when kept apart
  int status = -1;
};

// Whether the run's standard error goes to its own file or into standard output, as with 2>&1, or
// both go into a pipe whose reader has gone, as when the command reading them quits early.
enum class Streams { kSeparate, kMerged, kBrokenPipe };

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
  Sandbox() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
    pattern += "/tallyset-cli-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    work_ = root_ / "work";
    fs::create_directory(work_);
  }
  ~Sandbox() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  fs::path path(const std::string& name) const { return work_ / name; }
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
  // emptying it first, as `>>` and `>`, `2>`, `&>` in a shell send them there. Nothing of them is
  // captured then.
  void redirectInto(std::set<int> descriptors, const std::string& name, bool append) {
    redirected_ = std::move(descriptors);
    redirectTarget_ = path(name).string();
    redirectAppends_ = append;
  }

  // The run's file mode creation mask.
  void setUmask(mode_t mask) { umask_ = mask; }

  // Adds NAME=value to the environment the program runs in.
  void setEnvironment(const std::string& name, const std::string& value) {
    environment_.push_back(name + "=" + value);
  }

  // Runs the program as an unprivileged user, so that file modes hold for it. When the tests run
  // as root, the run drops to uid and gid 65534, with the files of the sandbox and a copy of the
  // program handed to them. Returns why that cannot be done, or nothing when it is.
  std::string runUnprivileged() {
    if (::geteuid() != 0) return {};
    if (underWine()) {
      return "the program runs under a launcher (Wine) that will not run as another user than "
             "the owner of its prefix";
    }
    program_ = (root_ / fs::path(programPath()).filename()).string();
    fs::copy_file(programPath(), program_);
    unprivileged_ = true;
    handOverFiles();
    // Whether uid 65534 can reach the work folder and start the program at all.
    const std::string work = work_.string();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      const bool reached =
          dropPrivileges() && ::chdir(work.c_str()) == 0 && ::access(program_.c_str(), X_OK) == 0;
      ::_exit(reached ? 0 : 1);
    }
    if (exitStatusOf(pid) != 0) return "uid 65534 cannot reach " + work + " or run the program";
    return {};
  }

  // The names in the work folder.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(work_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // Runs the program in the work folder with `args` after the program name (or runs `program`
  // instead, if given). The child gets a session of its own and so no controlling terminal: the
  // program must not clear the screen of whoever runs the tests. Standard input is /dev/null;
  // SIGPIPE and SIGXFSZ are at their defaults, as a shell leaves them (but see below for Wine).
  // Under Wine, a run that Wine spoiled is made again: see runMindingWine().
  RunResult run(const std::vector<std::string>& args, Streams streams = Streams::kSeparate,
                const std::string& program = {}) const {
    // Wine's background processes hold standard error, or standard output when the two are one.
    std::string RunResult::*const crashLineIn =
        streams == Streams::kMerged ? &RunResult::out : &RunResult::err;
    return runMindingWine<RunResult>([&] { return runOnce(args, streams, program); },
                                     [streams](const RunResult& result) {
                                       return streams != Streams::kBrokenPipe &&
                                              failedSilently(result);
                                     },
                                     crashLineIn);
  }

 private:
  RunResult runOnce(const std::vector<std::string>& args, Streams streams,
                    const std::string& program) const {
    // Everything the child needs is prepared before fork, so that it only makes system calls.
    const std::string work = work_.string();
    const std::string outPath = (root_ / "stdout").string();
    const std::string errPath = (root_ / "stderr").string();
    const std::string& chosen = !program.empty() ? program : program_;
    const std::string& started = chosen.empty() ? programPath() : chosen;
    // Under Wine the redirection is made as on Windows, by cmd, with handles of Windows' own.
    const bool byCmd = underWine() && !redirected_.empty();
    const std::vector<std::string> cmdArgs = byCmd ? cmdLine(started, args) : args;
    const std::string cmd = "cmd";
    std::vector<char*> argv = argumentVector(cmdArgs, byCmd ? cmd : started);
    std::vector<std::string> environment = childEnvironment();
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const bool merged = streams == Streams::kMerged;
    // A pipe whose reading end is closed before the program starts.
    std::array<int, 2> brokenPipe{-1, -1};
    if (streams == Streams::kBrokenPipe) {
      if (::pipe(brokenPipe.data()) != 0) throw std::runtime_error("pipe failed");
      ::close(brokenPipe[0]);
    }
    if (unprivileged_) handOverFiles();

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      ::setsid();
      ::signal(SIGPIPE, SIG_DFL);
      // Windows has no such signal for a Windows program to ignore, and Wine leaves it alone: a
      // launched program gets it ignored, so that only the failing write reaches it.
      ::signal(SIGXFSZ, underWine() ? SIG_IGN : SIG_DFL);
      if (fileSizeLimit_ != 0) {
        const rlimit limit{fileSizeLimit_, fileSizeLimit_};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
      }
      const int in = ::open("/dev/null", O_RDONLY);
      int out = brokenPipe[1];
      int err = brokenPipe[1];
      if (streams != Streams::kBrokenPipe) {
        out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        err = merged ? out : ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      }
      if (in < 0 || out < 0 || err < 0 || ::chdir(work.c_str()) != 0 || ::dup2(in, 0) < 0 ||
          ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || (unprivileged_ && !dropPrivileges())) {
        ::_exit(127);
      }
      // Only 0, 1 and 2 stay open, so that the program's own files take the numbers it would get
      // from a shell.
      for (const int spare : {in, out, err}) {
        if (spare > 2) ::close(spare);
      }
      if (!redirected_.empty() && !byCmd) {
        const int flags = O_WRONLY | O_CREAT | (redirectAppends_ ? O_APPEND : O_TRUNC);
        const int target = ::open(redirectTarget_.c_str(), flags, 0644);
        if (target < 0) ::_exit(127);
        for (const int fd : redirected_) {
          if (::dup2(target, fd) < 0) ::_exit(127);
        }
        ::close(target);
      }
      for (const int fd : closed_) ::close(fd);
      if (umask_) ::umask(*umask_);
      ::execvpe(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    if (brokenPipe[1] >= 0) ::close(brokenPipe[1]);
    RunResult result;
    result.status = exitStatusOf(pid);
    if (streams == Streams::kBrokenPipe) return result;
    result.out = readFile(outPath);
    if (!merged) result.err = readFile(errPath);
    return result;
  }

  // The arguments to Wine's cmd that run `program` on `args` with the redirection asked for, as
  // a user types it at a Windows prompt.
  std::vector<std::string> cmdLine(const std::string& program,
                                   const std::vector<std::string>& args) const {
    std::string windowsPath = "Z:" + program;  // Wine shows the root folder as drive Z:
    std::replace(windowsPath.begin(), windowsPath.end(), '/', '\\');
    std::vector<std::string> line = {"/c", windowsPath};
    line.insert(line.end(), args.begin(), args.end());
    const std::string target = fs::path(redirectTarget_).filename().string();
    const std::string arrow = redirectAppends_ ? ">>" : ">";
    if (redirected_.contains(1)) line.push_back(arrow + target);
    if (redirected_ == std::set<int>{2}) line.push_back("2" + arrow + target);
    if (redirected_ == std::set<int>{1, 2}) line.emplace_back("2>&1");
    return line;
  }

  // Removes from `text` the one line a crashing Wine process prints; false if it holds none.
  static bool removeWineCrashLine(std::string& text) {
    static const std::regex kCrashLine(
        "wine: Unhandled page fault on read access to 0000000000000008 at address [0-9A-Fa-f]+ "
        "\\(thread [0-9a-f]+\\), starting debugger\\.\\.\\.\n");
    std::smatch found;
    if (!std::regex_search(text, found, kCrashLine)) return false;
    text.erase(static_cast<std::size_t>(found.position(0)),
               static_cast<std::size_t>(found.length(0)));
    return true;
  }

  // Copies the folder `from` to `to` with everything in it as it is: modes, links, hard links.
  static void copyTree(const fs::path& from, const fs::path& to) {
    const std::string source = from.string();
    const std::string target = to.string();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      ::execlp("cp", "cp", "-a", "--", source.c_str(), target.c_str(), nullptr);
      ::_exit(127);
    }
    if (exitStatusOf(pid) != 0) throw std::runtime_error("cannot copy " + source);
  }

  // A copy of the work folder as it was when made, to start a run again from; removed with the
  // snapshot.
  class Snapshot {
   public:
    Snapshot(fs::path work, fs::path copy) : work_(std::move(work)), copy_(std::move(copy)) {
      copyTree(work_, copy_);
    }
    ~Snapshot() {
      std::error_code ignored;
      fs::remove_all(copy_, ignored);
    }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    // Puts the work folder back as it was.
    void restore() const {
      fs::remove_all(work_);
      copyTree(copy_, work_);
    }

   private:
    fs::path work_;
    fs::path copy_;
  };

 public:
  // Every entry under the work folder with what it holds: the bytes of a file, the target of a
  // link, or its kind.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(work_)) {
      const fs::file_status status = entry.symlink_status();
      std::string& held = found[fs::relative(entry.path(), work_).string()];
      if (fs::is_symlink(status)) {
        held = "link to " + fs::read_symlink(entry.path()).string();
      } else if (fs::is_regular_file(status) &&
                 (status.permissions() & fs::perms::owner_read) != fs::perms::none) {
        held = readFile(entry.path());
      } else {
        held = "kind " + std::to_string(static_cast<int>(status.type()));
      }
    }
    return found;
  }

  // Runs the program as run() does, but with a pseudo-terminal as its controlling terminal and as
  // its standard input, while standard output and error still go to files.
  TerminalRun runOnTerminal(const std::vector<std::string>& args,
                            const std::string& program = programPath()) const {
    return runMindingWine<TerminalRun>([&] { return runOnTerminalOnce(args, program); },
                                       checkFoundNothing, nullptr);
  }

 private:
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
                     std::string RunResult::*crashLineIn) const {
    if (!underWine()) return once();
    const Snapshot before(work_, root_ / "before");
    Run first = once();
    if (lost(resultOf(first))) {
      before.restore();
      return once();
    }
    RunResult expected = resultOf(first);
    if (crashLineIn == nullptr || !removeWineCrashLine(expected.*crashLineIn)) return first;
    const std::map<std::string, std::string> filesAfterFirst = files();
    before.restore();
    Run second = once();
    const RunResult& again = resultOf(second);
    const bool onlyThatLine = again.out == expected.out && again.err == expected.err &&
                              again.status == expected.status && files() == filesAfterFirst;
    return onlyThatLine ? second : first;
  }

  static const RunResult& resultOf(const RunResult& run) { return run; }
  static const RunResult& resultOf(const TerminalRun& run) { return run.result; }

  // Whether a run ended with a failing status and printed nothing at all.
  static bool failedSilently(const RunResult& result) {
    return result.status != kSuccess && result.out.empty() && result.err.empty();
  }

  // Whether the console check ended without having looked at a run of tallyset.exe: it found no
  // console (status 4), could not start it (5), or failed silently, which neither it nor
  // tallyset.exe does when they run.
  static bool checkFoundNothing(const RunResult& result) {
    constexpr int kNoConsole = 4;
    constexpr int kNotRun = 5;
    const bool notStarted = result.status == kNotRun &&
                            result.err.find("tallyset.exe did not start") != std::string::npos;
    return failedSilently(result) || notStarted || result.status == kNoConsole;
  }

  TerminalRun runOnTerminalOnce(const std::vector<std::string>& args,
                                const std::string& program) const {
    const std::string work = work_.string();
    const std::string outPath = (root_ / "stdout").string();
    const std::string errPath = (root_ / "stderr").string();
    std::vector<char*> argv = argumentVector(args, program);

    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) throw std::runtime_error("forkpty failed");
    if (pid == 0) {
      const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || ::chdir(work.c_str()) != 0 || ::dup2(out, 1) < 0 ||
          ::dup2(err, 2) < 0) {
        ::_exit(127);
      }
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    // Read until the child's side of the terminal is closed: EOF, or EIO as Linux reports it.
    TerminalRun run;
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(master, buffer, sizeof buffer);
      if (got > 0) {
        run.terminal.append(buffer, static_cast<std::size_t>(got));
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    run.result.status = exitStatusOf(pid);
    ::close(master);
    run.result.out = readFile(outPath);
    run.result.err = readFile(errPath);
    return run;
  }

  // argv for execvp, the launcher first if there is one; points into `args` and `program`, which
  // must outlive it.
  static std::vector<char*> argumentVector(const std::vector<std::string>& args,
                                           const std::string& program = programPath()) {
    std::vector<char*> argv;
    if (launcher() != nullptr) argv.push_back(const_cast<char*>(launcher()));
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
  }

  // The environment of the tests with the run's own settings added, as NAME=value entries.
  std::vector<std::string> childEnvironment() const {
    // The run's own settings first, as the first of two same names is the one that counts.
    std::vector<std::string> environment = environment_;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    return environment;
  }

  // Gives everything in the sandbox to the unprivileged user, as if that user had made it.
  void handOverFiles() const {
    std::error_code error;
    ::lchown(root_.c_str(), kUnprivilegedId, kUnprivilegedId);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root_, error)) {
      ::lchown(entry.path().c_str(), kUnprivilegedId, kUnprivilegedId);
    }
  }

  // In a child: becomes the unprivileged user for good.
  static bool dropPrivileges() {
    return ::setgroups(0, nullptr) == 0 && ::setgid(kUnprivilegedId) == 0 &&
           ::setuid(kUnprivilegedId) == 0;
  }

  fs::path root_;
  fs::path work_;
  rlim_t fileSizeLimit_ = 0;
  std::set<int> closed_;      // standard descriptors the run starts without
  std::set<int> redirected_;  // standard descriptors sent into redirectTarget_
  std::string redirectTarget_;
  bool redirectAppends_ = false;
  std::optional<mode_t> umask_;           // the run's mask, when not the tests' own
  std::vector<std::string> environment_;  // NAME=value entries added for the run
  std::string program_;                   // the program's copy for an unprivileged run
  bool unprivileged_ = false;
};

// Makes the run's `call` fail for the file named `file`, through the library the tests preload
// into the program (tests/failing_calls.cpp). Returns why that cannot be done, or nothing.
std::string failCallFor(Sandbox& box, const std::string& call, const std::string& file) {
#ifdef TALLYSET_FAILING_CALLS
  if (underWine()) return "Wine makes the system calls itself, on behalf of the program";
  // Under an emulator the library goes into the emulated program, not into the emulator.
  if (launcher() != nullptr) {
    box.setEnvironment("QEMU_SET_ENV", "LD_PRELOAD=" TALLYSET_FAILING_CALLS);
  } else {
    box.setEnvironment("LD_PRELOAD", TALLYSET_FAILING_CALLS);
  }
  box.setEnvironment("TALLYSET_FAIL_CALL", call);
  box.setEnvironment("TALLYSET_FAIL_FILE", file);
  // A sanitized program wants its own runtime first; the library only stands in front of it.
  box.setEnvironment("ASAN_OPTIONS", "verify_asan_link_order=0");
  return {};
#else
  return "no library to preload on this system";
#endif
}

// A control file of several megabytes, ending in a group line below the count when `groupLine`:
// its bytes, and the copy a run writes of it. Its areas are long enough that their count stays
// below the 16 bits it wraps at.
struct LargeControlFile {
  std::string input;
  std::string copy;
  int groupLineNumber = 0;
};

LargeControlFile largeControlFile(bool groupLine) {
  LargeControlFile file;
  int area = 0;
  for (; file.input.size() < (std::size_t{6} << 20); ++area) {
    const std::string body = "\r\n        Desc      Topic number " + std::to_string(area) + " " +
                             std::string(150, '-') +
                             "\r\n        Path      C:\\Max\\Msg\\Topic\r\nEnd MsgArea\r\n";
    file.input += "MsgArea Area" + std::to_string(area) + body;
    file.copy += "MsgArea " + std::to_string(area) + body;
  }
  if (groupLine) {
    file.input += "%#tallyset 7\r\nMsgArea Late\r\nEnd MsgArea\r\n";
    file.copy += "%#tallyset 7\r\n";
    file.groupLineNumber = 4 * area + 1;
    if (area >= 32767) throw std::logic_error("the count of areas wrapped");
  }
  return file;
}

// --- Wrong number of arguments --------------------------------------------------------------

TEST(CliUsage, WrongArgumentCountPrintsUsageAndTouchesNoFile) {
  const std::vector<std::string> argumentLists[] = {
      {},
      {"MsgArea.ctl", "FileArea.ctl"},
      {"MsgArea.ctl", "FileArea.ctl", "extra"},
  };
  for (const std::vector<std::string>& args : argumentLists) {
    SCOPED_TRACE(testing::Message() << args.size() << " argument(s)");
    Sandbox box;
    // A control file the user may have meant: it must not be read into a new copy.
    box.write("MsgArea.ctl", kMsgAreaCtl);

    const RunResult run = box.run(args);

    EXPECT_EQ(run.out, kUsageText);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, kFailure);
    EXPECT_EQ(box.entries(), std::set<std::string>{"MsgArea.ctl"});
    EXPECT_EQ(box.read("MsgArea.ctl"), kMsgAreaCtl);
  }
}

// --- Successful runs ------------------------------------------------------------------------

struct RenumberCase {
  const char* what;
  std::string argument;    // the input file's name, as the user types it
  std::string input;       // its bytes
  std::string outputName;  // the copy's name the program derives from the argument
  std::string output;      // the bytes expected in the copy
};

const RenumberCase kRenumberCases[] = {
    {"message areas", "MsgArea.ctl", kMsgAreaCtl, "MsgArea.new", kMsgAreaNew},
    {"group directives move the count; one naming the count itself is fine", "FileArea.ctl",
     "; FileArea.ctl - file areas, in groups\r\n"
     "%#tallyset 0\r\n"
     "FileArea Uploads\r\n"
     "        Desc      New uploads\r\n"
     "        Download  D:\\Files\\Up\r\n"
     "End FileArea\r\n"
     "FileArea Utils\r\n"
     "        Desc      Utilities\r\n"
     "End FileArea\r\n"
     "\r\n"
     "%#tallyset 10\r\n"
     "FileArea Games\r\n"
     "        Desc      Door games\r\n"
     "End FileArea\r\n"
     "%#tallyset 11\r\n"
     "FileArea Docs\r\n"
     "        Desc      Documents\r\n"
     "End FileArea\r\n",
     "FileArea.new",
     "; FileArea.ctl - file areas, in groups\r\n"
     "%#tallyset 0\r\n"
     "FileArea 0\r\n"
     "        Desc      New uploads\r\n"
     "        Download  D:\\Files\\Up\r\n"
     "End FileArea\r\n"
     "FileArea 1\r\n"
     "        Desc      Utilities\r\n"
     "End FileArea\r\n"
     "\r\n"
     "%#tallyset 10\r\n"
     "FileArea 10\r\n"
     "        Desc      Door games\r\n"
     "End FileArea\r\n"
     "%#tallyset 11\r\n"
     "FileArea 11\r\n"
     "        Desc      Documents\r\n"
     "End FileArea\r\n"},
    {"comments are copied; a header line is replaced whole, indentation and trailing text too",
     "MsgArea.ctl",
     "% MsgArea Retired\r\n"
     "  ; MsgArea Old stuff\r\n"
     "\t% FileArea Scratch\r\n"
     "  MsgArea Indented\r\n"
     "End MsgArea\r\n"
     "MsgArea Chat   ; the busy one\r\n"
     "\tEnd MsgArea\r\n",
     "MsgArea.new",
     "% MsgArea Retired\r\n"
     "  ; MsgArea Old stuff\r\n"
     "\t% FileArea Scratch\r\n"
     "MsgArea 0\r\n"
     "End MsgArea\r\n"
     "MsgArea 1\r\n"
     "\tEnd MsgArea\r\n"},
    {"line feeds become CR LF, stray CRs vanish, a last line without line end keeps none",
     "MsgArea.ctl",
     "MsgArea Chat\n"
     "        Desc      Chat\rter\r\r\n"
     "End MsgArea",
     "MsgArea.new",
     "MsgArea 0\r\n"
     "        Desc      Chatter\r\n"
     "End MsgArea"},
    {"the input ends at the first Ctrl-Z, even within a line", "MsgArea.ctl",
     "MsgArea Chat\r\n"
     "End MsgArea\r\n"
     "; trailer\x1A"
     "\r\nMsgArea Lost\r\nEnd MsgArea\r\n\x1A",
     "MsgArea.new",
     "MsgArea 0\r\n"
     "End MsgArea\r\n"
     "; trailer"},
    {"an empty input gives an empty copy", "MsgArea.ctl", "", "MsgArea.new", ""},
    // Files cut short or mangled by old editors and transfers.
    {"input ends inside a line", "MsgArea.ctl", "MsgArea Chat\r\n        Desc   Cha", "MsgArea.new",
     "MsgArea 0\r\n        Desc   Cha"},
    {"input ends inside a CR LF pair", "MsgArea.ctl", "MsgArea Chat\r\nEnd MsgArea\r",
     "MsgArea.new", "MsgArea 0\r\nEnd MsgArea"},
    {"input ends right after Ctrl-Z", "MsgArea.ctl", "MsgArea Chat\r\n\x1A", "MsgArea.new",
     "MsgArea 0\r\n"},
    {"input of carriage returns only", "MsgArea.ctl", "\r\r\r\r\r", "MsgArea.new", ""},
    {"a directive at the very end without a line end", "MsgArea.ctl",
     "MsgArea Chat\r\n%#tallyset 9", "MsgArea.new", "MsgArea 0\r\n%#tallyset 9"},
    {"NUL bytes around every marker", "MsgArea.ctl",
     "\0MsgArea\0\r\n\0End MsgArea\0\r\n\0%#tallyset 5\0\r\n\0FileArea\0\r\n"
     "\0End FileArea\0\r\n"s,
     "MsgArea.new",
     "MsgArea 0\r\n\0End MsgArea\0\r\n\0%#tallyset 5\0\r\nFileArea 5\r\n"
     "\0End FileArea\0\r\n"s},
    // How the copy is named: the first 12 characters of the argument, cut before a dot, + ".new".
    {"name without a dot", "areas", kOneArea, "areas.new", kOneAreaNew},
    {"name cut at the first dot", "a.b.c", kOneArea, "a.new", kOneAreaNew},
    {"name of exactly 12 characters before the dot", "MsgAreaBoard.ctl", kOneArea,
     "MsgAreaBoard.new", kOneAreaNew},
    {"name cut after 12 characters", "MsgAreaBoards.ctl", kOneArea, "MsgAreaBoard.new",
     kOneAreaNew},
    {"UTF-8 name counted in characters", "Bereichsübersicht.ctl", kOneArea, "Bereichsüber.new",
     kOneAreaNew},
    {"letters beyond 16 bits counted as one character each", "𝔐𝔰𝔤𝔄𝔯𝔢𝔞𝔖𝔶𝔰𝔬𝔭𝔰.ctl", kOneArea,
     "𝔐𝔰𝔤𝔄𝔯𝔢𝔞𝔖𝔶𝔰𝔬𝔭.new", kOneAreaNew},
};

void expectRenumbered(const RenumberCase& c) {
  SCOPED_TRACE(c.what);
  Sandbox box;
  box.write(c.argument, c.input);

  const RunResult run = box.run({c.argument});

  EXPECT_EQ(run.out, completedRunText(c.outputName));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, kSuccess);
  EXPECT_EQ(box.entries(), (std::set<std::string>{c.argument, c.outputName}));
  EXPECT_EQ(box.read(c.outputName), c.output);
  EXPECT_EQ(box.read(c.argument), c.input);
}

TEST(CliRenumber, WritesTheRenumberedCopy) {
  for (const RenumberCase& c : kRenumberCases) expectRenumbered(c);
}

TEST(CliRenumber, NameThatIsNotUtf8CountedInBytes) {
  // Windows keeps names in UTF-16, so no such name reaches the Windows build; under Wine each
  // stray byte of the name arrives as U+FFFD.
  if (windowsProgram()) GTEST_SKIP() << "names on Windows are always UTF-16";
  expectRenumbered({"name that is not UTF-8 counted in bytes",
                    "Bereichs\xFC"
                    "bersicht.ctl",
                    kOneArea,
                    "Bereichs\xFC"
                    "ber.new",
                    kOneAreaNew});
}

TEST(CliRenumber, ReplacesAnOlderCopy) {
  Sandbox box;
  box.write("MsgArea.ctl", kOneArea);
  // Longer than the new copy, so that any leftover tail would show.
  box.write("MsgArea.new", kMsgAreaNew);

  const RunResult run = box.run({"MsgArea.ctl"});

  EXPECT_EQ(run.out, completedRunText("MsgArea.new"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, kSuccess);
  EXPECT_EQ(box.read("MsgArea.new"), kOneAreaNew);
}

// Large enough to cross the program's read and write blocks several times, with lines of many
// lengths so that CR LF pairs fall across block edges.
TEST(CliRenumber, RenumbersALargeFile) {
  std::string input = "% Generated board with many areas\r\n";
  std::string expected = input;
  for (int area = 0; area < 3000; ++area) {
    // Every 500 areas a new group starts 7 numbers above the count so far.
    const int number = area + 7 * (area / 500);
    if (area % 500 == 0 && area > 0) {
      const std::string directive = "%#tallyset " + std::to_string(number) + "\r\n";
      input += directive;
      expected += directive;
    }
    const std::string body = "        Desc      Area of topic " + std::string(area % 97, 'x') +
                             "\r\n"
                             "End MsgArea\r\n";
    input += "MsgArea Topic" + std::to_string(area) + "\r\n" + body;
    expected += "MsgArea " + std::to_string(number) + "\r\n" + body;
  }
  ASSERT_GT(input.size(), std::size_t{3} << 16);
  Sandbox box;
  box.write("MsgArea.ctl", input);

  const RunResult run = box.run({"MsgArea.ctl"});

  EXPECT_EQ(run.out, completedRunText("MsgArea.new"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, kSuccess);
  // Compared without printing, as the texts are far too long to show on failure.
  EXPECT_TRUE(box.read("MsgArea.new") == expected);
  EXPECT_TRUE(box.read("MsgArea.ctl") == input);
}

// --- Inputs over 4 GiB ----------------------------------------------------------------------

// A file beyond what 32-bit file offsets reach, which a 32-bit build must open like any other. It
// is sparse, so it takes neither disk space nor time: a few areas, the Ctrl-Z that ends its text,
// and a hole up to one byte over 4 GiB, where a size cut to 32 bits would read as 1.
TEST(CliLargeInput, FileOver4GiBRenumberedUpToItsCtrlZ) {
  const std::string head =
      "MsgArea Chat\r\nEnd MsgArea\r\n%#tallyset 10\r\nFileArea Uploads\r\nEnd FileArea\r\n\x1A";
  const std::uintmax_t size = (std::uintmax_t{4} << 30) + 1;
  Sandbox box;
  box.write("MsgArea.ctl", head);
  fs::resize_file(box.path("MsgArea.ctl"), size);

  const RunResult run = box.run({"MsgArea.ctl"});

  EXPECT_EQ(run.out, completedRunText("MsgArea.new"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, kSuccess);
  EXPECT_EQ(box.entries(), (std::set<std::string>{"MsgArea.ctl", "MsgArea.new"}));
  EXPECT_EQ(box.read("MsgArea.new"),
            "MsgArea 0\r\nEnd MsgArea\r\n%#tallyset 10\r\nFileArea 10\r\nEnd FileArea\r\n");
  // The input as it was, checked without reading 4 GiB: its size and its first bytes.
  EXPECT_EQ(fs::file_size(box.path("MsgArea.ctl")), size);
  std::ifstream input(box.path("MsgArea.ctl"), std::ios::binary);
  std::string start(head.size(), '\0');
  input.read(start.data(), static_cast<std::streamsize>(start.size()));
  EXPECT_EQ(start, head);
}

// --- Numbering errors -----------------------------------------------------------------------

struct NumberingErrorCase {
  const char* what;
  std::string input;
  int directiveNumber;
  int lineNumber;
  std::string partialOutput;  // everything up to and including the directive line
};

const NumberingErrorCase kNumberingErrorCases[] = {
    {"a directive below the count of three areas",
     "% Three areas, then a group that would reuse their numbers\r\n"
     "MsgArea Chat\r\n"
     "End MsgArea\r\n"
     "MsgArea Sysop\r\n"
     "End MsgArea\r\n"
     "MsgArea Trade\r\n"
     "End MsgArea\r\n"
     "\r\n"
     "%#tallyset 1\r\n"
     "MsgArea Late\r\n"
     "End MsgArea\r\n",
     1, 9,
     "% Three areas, then a group that would reuse their numbers\r\n"
     "MsgArea 0\r\n"
     "End MsgArea\r\n"
     "MsgArea 1\r\n"
     "End MsgArea\r\n"
     "MsgArea 2\r\n"
     "End MsgArea\r\n"
     "\r\n"
     "%#tallyset 1\r\n"},
    {"a directive naming 0 after one area, with Unix line ends",
     "FileArea Uploads\n"
     "End FileArea\n"
     "%#tallyset 0\n"
     "FileArea Later\n",
     0, 3,
     "FileArea 0\r\n"
     "End FileArea\r\n"
     "%#tallyset 0\r\n"},
};

TEST(CliNumberingError, ReportsTheDirectiveAndStops) {
  for (const NumberingErrorCase& c : kNumberingErrorCases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.write("MsgArea.ctl", c.input);

    const RunResult run = box.run({"MsgArea.ctl"});

    // The report goes to standard output and replaces the closing texts.
    EXPECT_EQ(run.out, kRunBanner + outputNameLine("MsgArea.new") +
                           numberingErrorReport(c.directiveNumber, c.lineNumber));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, kFailure);
    EXPECT_EQ(box.read("MsgArea.new"), c.partialOutput);
    EXPECT_EQ(box.read("MsgArea.ctl"), c.input);
  }
}

// --- Input that cannot be opened ------------------------------------------------------------

struct MissingInputCase {
  const char* what;
  std::string argument;
  std::string outputName;
  std::function<void(const Sandbox&)> prepare;
};

// The file a user keeps under the name the copy would have; no input that fails to open may touch
// it, whatever the argument was meant to name.
const std::string kKeptFile = "MsgArea keep\r\n";

const MissingInputCase kMissingInputCases[] = {
    {"no such file", "MsgArea.ctl", "MsgArea.new", [](const Sandbox&) {}},
    {"an older copy", "MsgArea.ctl", "MsgArea.new",
     [](const Sandbox& box) { box.write("MsgArea.new", kMsgAreaNew); }},
    {"the input is a folder", "MsgArea.ctl", "MsgArea.new",
     [](const Sandbox& box) { fs::create_directory(box.path("MsgArea.ctl")); }},
    {"a missing input named like its copy", "areas.new", "areas.new", [](const Sandbox&) {}},
    // Arguments that name the copy's file in a form that opens nothing.
    {"a file taken for a folder", "x.new/", "x.new", [](const Sandbox&) {}},
    {"a file taken for a folder, kept", "x.new/", "x.new",
     [](const Sandbox& box) { box.write("x.new", kKeptFile); }},
    {"the folder above a file, kept", "x.new/..", "x.new",
     [](const Sandbox& box) { box.write("x.new", kKeptFile); }},
    {"a missing x.ctl beside a kept x.new", "x.ctl", "x.new",
     [](const Sandbox& box) { box.write("x.new", kKeptFile); }},
    // Windows names that open nothing there: a wildcard, the folder above, a stream name.
    {"a wildcard", "x.ne?", "x.new", [](const Sandbox&) {}},
    {"a wildcard, kept", "x.ne?", "x.new",
     [](const Sandbox& box) { box.write("x.new", kKeptFile); }},
    {"the folder above in Windows form, kept", "x.new\\..", "x.new",
     [](const Sandbox& box) { box.write("x.new", kKeptFile); }},
    {"an empty stream name, kept", "x.new:", "x.new",
     [](const Sandbox& box) { box.write("x.new", kKeptFile); }},
};

TEST(CliMissingInput, ReportsItAndLeavesAnyFileUnderTheCopysName) {
  for (const MissingInputCase& c : kMissingInputCases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    c.prepare(box);
    std::map<std::string, std::string> expectedFiles = box.files();
    // An empty copy where there was none; anything already there is left as it was.
    expectedFiles.try_emplace(c.outputName, "");

    const RunResult run = box.run({c.argument});

    EXPECT_EQ(run.out, kRunBanner);
    EXPECT_EQ(run.err, kInputOpenError);
    EXPECT_EQ(run.status, kFailure);
    EXPECT_EQ(box.files(), expectedFiles);
  }
}

// An input that cannot be read but may be written, behind the copy's name: the copy opens on the
// input itself, which must not be emptied.
TEST(CliMissingInput, UnreadableInputBehindTheCopysNameIsLeftWhole) {
  struct UnreadableCase {
    const char* what;
    std::string argument;
    std::string input;  // the unreadable file
    std::function<void(const Sandbox&)> prepare;
  };
  const UnreadableCase cases[] = {
      {"the argument already has the copy's name", "x.new", "x.new", [](const Sandbox&) {}},
      {"the copy's name is a hard link to the input", "MsgArea.ctl", "MsgArea.ctl",
       [](const Sandbox& box) {
         fs::create_hard_link(box.path("MsgArea.ctl"), box.path("MsgArea.new"));
       }},
  };
  for (const UnreadableCase& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    if (const std::string why = box.runUnprivileged(); !why.empty()) GTEST_SKIP() << why;
    box.write(c.input, kMsgAreaCtl);
    c.prepare(box);
    fs::permissions(box.path(c.input), fs::perms::owner_write);
    const std::set<std::string> entriesBefore = box.entries();

    const RunResult run = box.run({c.argument});

    EXPECT_EQ(run.out, kRunBanner);
    EXPECT_EQ(run.err, kInputOpenError);
    EXPECT_EQ(run.status, kFailure);
    EXPECT_EQ(box.entries(), entriesBefore);
    EXPECT_EQ(box.read(c.input), kMsgAreaCtl);
  }
}

// --- Output that would overwrite the input --------------------------------------------------

struct OutputIsInputCase {
  const char* what;
  std::string argument;
  std::function<void(const Sandbox&)> prepare;  // makes the input and its would-be copy
};

const OutputIsInputCase kOutputIsInputCases[] = {
    {"the argument already has the copy's name", "areas.new",
     [](const Sandbox& box) { box.write("areas.new", kMsgAreaCtl); }},
    {"the copy's name is a hard link to the input", "MsgArea.ctl",
     [](const Sandbox& box) {
       box.write("MsgArea.ctl", kMsgAreaCtl);
       fs::create_hard_link(box.path("MsgArea.ctl"), box.path("MsgArea.new"));
     }},
    {"the copy's name is a symbolic link to the input", "MsgArea.ctl",
     [](const Sandbox& box) {
       box.write("MsgArea.ctl", kMsgAreaCtl);
       fs::create_symlink("MsgArea.ctl", box.path("MsgArea.new"));
     }},
};

// Runs on `argument` and expects the run to refuse the copy's name as the input, touching nothing.
void expectRefusedAsTheInput(Sandbox& box, const std::string& argument) {
  const std::set<std::string> entriesBefore = box.entries();

  const RunResult run = box.run({argument});

  EXPECT_EQ(run.out, kRunBanner);
  EXPECT_EQ(run.err, kOutputIsInputError);
  EXPECT_EQ(run.status, kFailure);
  EXPECT_EQ(box.entries(), entriesBefore);
  EXPECT_EQ(box.read(argument), kMsgAreaCtl);
}

TEST(CliOutputIsInput, RefusesAndLeavesTheInputAlone) {
  for (const OutputIsInputCase& c : kOutputIsInputCases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    c.prepare(box);
    expectRefusedAsTheInput(box, c.argument);
  }
}

// A read-only input behind the copy's name cannot be opened for writing at all; it is still the
// input, and the user is told so.
TEST(CliOutputIsInput, ReadOnlyInputBehindTheCopysName) {
  for (const OutputIsInputCase& c : kOutputIsInputCases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    if (const std::string why = box.runUnprivileged(); !why.empty()) GTEST_SKIP() << why;
    c.prepare(box);
    fs::permissions(box.path(c.argument),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    expectRefusedAsTheInput(box, c.argument);
  }
}

// --- Started without standard descriptors ---------------------------------------------------

// A run of each kind: a normal one, and one for each way the copy's name can lead to the input.
std::vector<OutputIsInputCase> descriptorCases() {
  std::vector<OutputIsInputCase> cases = {{"a normal run", "MsgArea.ctl", [](const Sandbox& box) {
                                             box.write("MsgArea.ctl", kMsgAreaCtl);
                                           }}};
  cases.insert(cases.end(), std::begin(kOutputIsInputCases), std::end(kOutputIsInputCases));
  return cases;
}

// Started by cron or a service manager, or with `<&-` in a shell, the program may find some of
// descriptors 0, 1 and 2 closed. Its own files must not take their numbers: the console texts
// would then be written into the control file or the copy.
TEST(CliClosedDescriptors, RunAsWithThemOpenWritingNothingElse) {
  if (windowsProgram()) {
    GTEST_SKIP() << "a Windows program is handed handles, and a file it opens never takes the "
                    "place of a standard handle";
  }
  for (const OutputIsInputCase& c : descriptorCases()) {
    Sandbox reference;
    c.prepare(reference);
    const RunResult expected = reference.run({c.argument});
    for (int subset = 1; subset < 8; ++subset) {
      std::set<int> closed;
      for (const int fd : {0, 1, 2}) {
        if ((subset & (1 << fd)) != 0) closed.insert(fd);
      }
      SCOPED_TRACE(testing::Message() << c.what << ", closed: " << testing::PrintToString(closed));
      Sandbox box;
      c.prepare(box);
      box.closeDescriptors(closed);

      const RunResult run = box.run({c.argument});

      EXPECT_EQ(run.status, expected.status);
      EXPECT_EQ(box.files(), reference.files());
      // What goes to a descriptor that is still open is what a run with all of them open prints.
      EXPECT_EQ(run.out, closed.contains(1) ? "" : expected.out);
      EXPECT_EQ(run.err, closed.contains(2) ? "" : expected.err);
    }
  }
}

// Where /dev/null cannot be opened to stand in for a closed descriptor, the run stops before it
// opens anything.
TEST(CliFailingCall, NoStandInForAClosedDescriptorStopsTheRun) {
  Sandbox box;
  if (const std::string why = failCallFor(box, "open", "null"); !why.empty()) GTEST_SKIP() << why;
  box.write("MsgArea.ctl", kMsgAreaCtl);
  box.closeDescriptors({1});
  const std::map<std::string, std::string> filesBefore = box.files();

  const RunResult run = box.run({"MsgArea.ctl"});

  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, kFailure);
  EXPECT_EQ(box.files(), filesBefore);
}

// --- Console texts redirected into the input or the copy -------------------------------------

// A user used to filters may send the console texts into the copy, or append them to the control
// file. The run refuses before its banner: no text goes into either file, and no copy is made.
TEST(CliConsoleIntoFile, RefusedBeforeTheBannerWritingNothing) {
  // The copy an earlier run left, for the shell to append to or empty.
  const std::string older = kOneAreaNew;
  struct IntoFileCase {
    const char* what;
    std::set<int> descriptors;
    std::string file;
    bool append;
    std::string copy;  // what the copy's name holds afterwards: the shell's doing, not the run's
    std::string err;   // what standard error shows, where it is not redirected
  };
  const IntoFileCase cases[] = {
      {"> into the copy", {1}, "MsgArea.new", false, "", kConsoleIntoFileError},
      {">> into the copy", {1}, "MsgArea.new", true, older, kConsoleIntoFileError},
      {"2> into the copy: the message goes where it was sent",
       {2},
       "MsgArea.new",
       false,
       kConsoleIntoFileError,
       ""},
      {"&> into the copy", {1, 2}, "MsgArea.new", false, kConsoleIntoFileError, ""},
      {">> into the input", {1}, "MsgArea.ctl", true, older, kConsoleIntoFileError},
      {"2>> into the input: not a word, rather than one into the control file",
       {2},
       "MsgArea.ctl",
       true,
       older,
       ""},
  };
  for (const IntoFileCase& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.write("MsgArea.ctl", kMsgAreaCtl);
    box.write("MsgArea.new", older);
    box.redirectInto(c.descriptors, c.file, c.append);

    const RunResult run = box.run({"MsgArea.ctl"});

    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, kFailure);
    EXPECT_EQ(box.read("MsgArea.ctl"), kMsgAreaCtl);
    EXPECT_EQ(box.read("MsgArea.new"), c.copy);
    EXPECT_EQ(box.entries(), (std::set<std::string>{"MsgArea.ctl", "MsgArea.new"}));
  }
}

// Any other file takes the console texts as before.
TEST(CliConsoleIntoFile, AnyOtherFileTakesThemAsBefore) {
  struct OtherFileCase {
    const char* what;
    std::set<int> descriptors;
    bool append;
    std::string log;  // what the other file holds afterwards
  };
  const std::string earlier = "an earlier run\n";
  const OtherFileCase cases[] = {
      {"> into a log", {1}, false, completedRunText("MsgArea.new")},
      {">> onto a log", {1}, true, earlier + completedRunText("MsgArea.new")},
      {"&> into a log", {1, 2}, false, completedRunText("MsgArea.new")},
  };
  for (const OtherFileCase& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.write("MsgArea.ctl", kMsgAreaCtl);
    box.write("run.log", earlier);
    box.redirectInto(c.descriptors, "run.log", c.append);

    const RunResult run = box.run({"MsgArea.ctl"});

    EXPECT_EQ(run.status, kSuccess);
    EXPECT_EQ(box.read("run.log"), c.log);
    EXPECT_EQ(box.read("MsgArea.new"), kMsgAreaNew);
    EXPECT_EQ(box.read("MsgArea.ctl"), kMsgAreaCtl);
  }
  {
    // Only a regular file can be the input or the copy: a device is never refused, even when the
    // input is that very device.
    SCOPED_TRACE("the input and standard output both /dev/null");
    Sandbox box;
    fs::create_symlink("/dev/null", box.path("null"));
    box.redirectInto({1}, "null", false);

    const RunResult run = box.run({"null"});

    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, kSuccess);
    EXPECT_EQ(box.read("null.new"), "");
  }
}

// --- The copy's permissions ------------------------------------------------------------------

// A new copy may be read and written by everyone the umask lets in, as files a shell makes; the
// empty copy left after a missing input too.
TEST(CliCopyMode, ReadAndWriteForAllLessTheUmask) {
  if (windowsProgram()) GTEST_SKIP() << "Windows files have no mode bits and no umask";
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
    for (const bool inputThere : {true, false}) {
      SCOPED_TRACE(testing::Message()
                   << "umask 0" << std::oct << mask << (inputThere ? "" : ", missing input"));
      Sandbox box;
      if (inputThere) box.write("MsgArea.ctl", kMsgAreaCtl);
      box.setUmask(mask);

      const RunResult run = box.run({"MsgArea.ctl"});

      EXPECT_EQ(run.status, inputThere ? kSuccess : kFailure);
      struct stat info {};
      ASSERT_EQ(::stat(box.path("MsgArea.new").c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask);
    }
  }
}

// --- Output that cannot be opened or written ------------------------------------------------

TEST(CliOutputError, FolderInTheWayOfTheCopy) {
  Sandbox box;
  box.write("MsgArea.ctl", kMsgAreaCtl);
  fs::create_directory(box.path("MsgArea.new"));

  const RunResult run = box.run({"MsgArea.ctl"});

  EXPECT_EQ(run.out, kRunBanner);
  EXPECT_EQ(run.err, kOutputOpenError);
  EXPECT_EQ(run.status, kFailure);
  EXPECT_EQ(box.entries(), (std::set<std::string>{"MsgArea.ctl", "MsgArea.new"}));
  EXPECT_TRUE(fs::is_empty(box.path("MsgArea.new")));
  EXPECT_EQ(box.read("MsgArea.ctl"), kMsgAreaCtl);
}

TEST(CliOutputError, PipeWhoseReaderLeavesEarly) {
  if (underWine()) {
    GTEST_SKIP() << "Wine opens a FIFO for reading and writing, so its own descriptors keep the "
                    "pipe open after the reader leaves and the program's write waits for ever";
  }
  const LargeControlFile file = largeControlFile(false);
  Sandbox box;
  box.write("MsgArea.ctl", file.input);
  ASSERT_EQ(::mkfifo(box.path("MsgArea.new").c_str(), 0644), 0);
  // The reader takes the first few bytes of the copy and goes away, long before its end. Opened
  // for reading and writing, the pipe opens at once and lets the program open its end whenever
  // it gets there; a reader that waits no longer than a few seconds never holds the test up. It
  // is a process of its own rather than a thread: under an emulator such as qemu-user, a process
  // with a second thread cannot be relied on to fork the program.
  int passOn[2] = {-1, -1};  // the bytes the reader took, handed back to the test
  ASSERT_EQ(::pipe(passOn), 0);
  const std::string fifo = box.path("MsgArea.new").string();
  const pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    ::close(passOn[0]);
    const int fd = ::open(fifo.c_str(), O_RDWR);
    if (fd < 0) ::_exit(1);
    pollfd ready{fd, POLLIN, 0};
    std::array<char, 64> bytes{};
    const ssize_t got = ::poll(&ready, 1, 10000) == 1 ? ::read(fd, bytes.data(), bytes.size()) : 0;
    ::close(fd);
    const bool handedOn = got <= 0 || ::write(passOn[1], bytes.data(), got) == got;
    ::_exit(handedOn ? 0 : 1);
  }
  ::close(passOn[1]);

  const RunResult run = box.run({"MsgArea.ctl"});
  std::string received;
  std::array<char, 64> chunk{};
  for (ssize_t got = 0; (got = ::read(passOn[0], chunk.data(), chunk.size())) > 0;) {
    received.append(chunk.data(), static_cast<std::size_t>(got));
  }
  ::close(passOn[0]);
  EXPECT_EQ(exitStatusOf(reader), 0);

  EXPECT_EQ(run.out, completedRunText("MsgArea.new"));
  EXPECT_EQ(run.err, kWriteError);
  EXPECT_EQ(run.status, kOutputIncomplete);
  EXPECT_EQ(received, file.copy.substr(0, received.size()));
  EXPECT_FALSE(received.empty());
  EXPECT_TRUE(box.read("MsgArea.ctl") == file.input);
}

// A copy that lost text is reported last and sets the status, whatever else ended the run: each
// cause of a lost write, after a run that completed and after one that a group line stopped, with
// standard error kept apart and merged into standard output.
TEST(CliOutputError, LostWriteReportedLastWhateverEndedTheRun) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  // Every write to /dev/full fails with "no space left on device".
  const auto fullDevice = [](Sandbox& box) {
    fs::create_symlink("/dev/full", box.path("MsgArea.new"));
  };
  const auto stillTheDevice = [](const Sandbox& box) {
    EXPECT_TRUE(fs::is_symlink(box.path("MsgArea.new")));
  };
  // Files the program writes may grow to 1 MiB, as on a disk that fills up part way through;
  // several megabytes of areas are written before that.
  constexpr std::size_t kLimit = std::size_t{1} << 20;
  const auto diskFillsUp = [](Sandbox& box) { box.limitFileSize(kLimit); };
  const LargeControlFile largeCompleted = largeControlFile(false);
  const LargeControlFile largeStopped = largeControlFile(true);
  // Everything written before the disk filled up is kept, and written right.
  const auto keptUpToTheLimit = [](const LargeControlFile& file) {
    return [&file](const Sandbox& box) {
      EXPECT_TRUE(box.read("MsgArea.new") == file.copy.substr(0, kLimit));
    };
  };
  const NumberingErrorCase& smallStopped = kNumberingErrorCases[0];
  struct LostWriteCase {
    const char* what;
    const std::string& input;
    bool stopped;     // a group line below the count stopped the run
    int groupNumber;  // the number that group line names
    int lineNumber;   // and its line
    std::function<void(Sandbox&)> makeWritesFail;
    std::function<void(const Sandbox&)> checkCopy;
  };
  const LostWriteCase cases[] = {
      {"a full device, the run completed", kMsgAreaCtl, false, 0, 0, fullDevice, stillTheDevice},
      {"a full device, a group line stopped the run", smallStopped.input, true,
       smallStopped.directiveNumber, smallStopped.lineNumber, fullDevice, stillTheDevice},
      {"a disk that fills up, the run completed", largeCompleted.input, false, 0, 0, diskFillsUp,
       keptUpToTheLimit(largeCompleted)},
      {"a disk that fills up, a group line stopped the run", largeStopped.input, true, 7,
       largeStopped.groupLineNumber, diskFillsUp, keptUpToTheLimit(largeStopped)},
  };
  for (const LostWriteCase& c : cases) {
    for (const Streams streams : {Streams::kSeparate, Streams::kMerged}) {
      SCOPED_TRACE(testing::Message() << c.what << (streams == Streams::kMerged ? ", 2>&1" : ""));
      Sandbox box;
      box.write("MsgArea.ctl", c.input);
      c.makeWritesFail(box);

      const RunResult run = box.run({"MsgArea.ctl"}, streams);

      // The numbering report or the closing texts still come first, on standard output.
      const std::string said = c.stopped ? kRunBanner + outputNameLine("MsgArea.new") +
                                               numberingErrorReport(c.groupNumber, c.lineNumber)
                                         : completedRunText("MsgArea.new");
      if (streams == Streams::kMerged) {
        EXPECT_EQ(run.out, said + kWriteError);
      } else {
        EXPECT_EQ(run.out, said);
        EXPECT_EQ(run.err, kWriteError);
      }
      EXPECT_EQ(run.status, kOutputIncomplete);
      EXPECT_TRUE(box.read("MsgArea.ctl") == c.input);
      c.checkCopy(box);
    }
  }
}

// Calls that no real file can be made to fail on demand, made to fail by the preloaded library.
TEST(CliFailingCall, EveryLostWriteOfTheCopyIsReported) {
  struct FailingCallCase {
    const char* what;
    std::string call;
    std::string file;
    std::string input;
    bool fullDevice;  // the copy's name leads to /dev/full
    std::string out;
    std::string err;
    int status;
    std::string copy;  // what the copy holds afterwards, unless it is /dev/full
  };
  // Several blocks, so that reading fails after the first.
  const LargeControlFile large = largeControlFile(false);
  const FailingCallCase cases[] = {
      {"closing the copy fails", "close", "MsgArea.new", kMsgAreaCtl, false,
       completedRunText("MsgArea.new"), kWriteError, kOutputIncomplete, kMsgAreaNew},
      {"reading fails part way and the copy cannot be written", "read", "MsgArea.ctl", large.input,
       true, kRunBanner + outputNameLine("MsgArea.new"), kReadError + kWriteError,
       kOutputIncomplete, ""},
  };
  for (const FailingCallCase& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    if (const std::string why = failCallFor(box, c.call, c.file); !why.empty()) GTEST_SKIP() << why;
    box.write("MsgArea.ctl", c.input);
    if (c.fullDevice) fs::create_symlink("/dev/full", box.path("MsgArea.new"));

    const RunResult run = box.run({"MsgArea.ctl"});

    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(box.read("MsgArea.ctl") == c.input);
    if (!c.fullDevice) {
      EXPECT_EQ(box.read("MsgArea.new"), c.copy);
    }
  }
}

// An older copy that cannot be emptied is left as it is, and nothing is written into it.
TEST(CliFailingCall, OlderCopyThatCannotBeEmptied) {
  Sandbox box;
  if (const std::string why = failCallFor(box, "ftruncate", "MsgArea.new"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  box.write("MsgArea.ctl", kOneArea);
  box.write("MsgArea.new", kMsgAreaNew);

  const RunResult run = box.run({"MsgArea.ctl"});

  EXPECT_EQ(run.out, kRunBanner);
  EXPECT_EQ(run.err, kOutputOpenError);
  EXPECT_EQ(run.status, kFailure);
  EXPECT_EQ(box.read("MsgArea.new"), kMsgAreaNew);
  EXPECT_EQ(box.read("MsgArea.ctl"), kOneArea);
}

// --- Input that fails while being read ------------------------------------------------------

TEST(CliReadError, ReportedAfterTheOutputNameWithoutClosingTexts) {
  // Reading a process's own memory from offset 0 fails at once (nothing is mapped there), which
  // gives a file that opens but cannot be read.
  if (!fs::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem here";
  Sandbox box;
  fs::create_symlink("/proc/self/mem", box.path("mem"));

  const RunResult run = box.run({"mem"});

  EXPECT_EQ(run.out, kRunBanner + outputNameLine("mem.new"));
  EXPECT_EQ(run.err, kReadError);
  EXPECT_EQ(run.status, kFailure);
  EXPECT_EQ(box.read("mem.new"), "");
}

// --- Order of standard output and standard error in one stream ------------------------------

// Both streams together, as 2>&1 shows them: the missing input. For a failed write after the
// closing texts or a numbering report, see CliOutputError.LostWriteReportedLastWhateverEndedTheRun.
TEST(CliStreamOrder, ErrorFollowsEverythingPrintedBeforeIt) {
  Sandbox box;

  const RunResult run = box.run({"MsgArea.ctl"}, Streams::kMerged);

  EXPECT_EQ(run.out, kRunBanner + kInputOpenError);
  EXPECT_EQ(run.status, kFailure);
}

// --- A console that cannot be written -------------------------------------------------------

// Console texts that cannot be written change nothing: the copy is made and the status is what the
// run itself came to.
TEST(CliConsoleGone, TextsThatCannotBeWrittenLeaveTheStatusAlone) {
  struct GoneCase {
    const char* what;
    std::function<void(const Sandbox&)> prepare;
    int status;
    std::string copy;
  };
  const GoneCase cases[] = {
      {"a completed run", [](const Sandbox& box) { box.write("MsgArea.ctl", kMsgAreaCtl); },
       kSuccess, kMsgAreaNew},
      {"a numbering error",
       [](const Sandbox& box) { box.write("MsgArea.ctl", kNumberingErrorCases[0].input); },
       kFailure, kNumberingErrorCases[0].partialOutput},
      {"a missing input", [](const Sandbox&) {}, kFailure, ""},
  };
  for (const GoneCase& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    c.prepare(box);

    const RunResult run = box.run({"MsgArea.ctl"}, Streams::kBrokenPipe);

    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(box.read("MsgArea.new"), c.copy);
  }
}

// --- Screen clearing ------------------------------------------------------------------------

// With a terminal, the program clears it through the terminal itself; redirected standard output
// must still hold only the plain text.
TEST(CliTerminal, ClearsTheScreenOnTheTerminalNotInRedirectedOutput) {
  constexpr char kHomeAndClear[] = "\x1b[H\x1b[2J";
  {
    SCOPED_TRACE("usage");
    Sandbox box;
    const TerminalRun run = box.runOnTerminal({});
    EXPECT_EQ(run.terminal, kHomeAndClear);
    EXPECT_EQ(run.result.out, kUsageText);
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.status, kFailure);
  }
  {
    SCOPED_TRACE("normal run");
    Sandbox box;
    box.write("MsgArea.ctl", kMsgAreaCtl);
    const TerminalRun run = box.runOnTerminal({"MsgArea.ctl"});
    EXPECT_EQ(run.terminal, kHomeAndClear);
    EXPECT_EQ(run.result.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(run.result.out, completedRunText("MsgArea.new"));
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.status, kSuccess);
    EXPECT_EQ(box.read("MsgArea.new"), kMsgAreaNew);
  }
}

// --- The console on Windows -----------------------------------------------------------------

// tallyset_console_check.exe (tests/console_check_windows.cpp) fills the console it runs on,
// runs tallyset.exe and then checks the console, since nothing outside it can. Wine gives a
// program a console only when it starts on a terminal, hence runOnTerminal; every other case here
// runs the Windows build without one.
// Its absolute path; empty unless the Windows build is under test and the check is given.
std::string consoleCheck() {
  const char* check = std::getenv("TALLYSET_CONSOLE_CHECK");
  if (!windowsProgram() || check == nullptr || *check == '\0') return {};
  return fs::absolute(check).string();
}

// What a console shows of `text` written from its top-left corner, in the check's words: each
// row without its trailing blanks and ended by LF, the empty rows at the bottom left out. Every
// row of the program's texts fits in the 80 columns of a console.
std::string screenOf(const std::string& text) {
  std::string screen;
  std::size_t rowStart = 0;
  std::size_t keptLength = 0;
  while (rowStart <= text.size()) {
    std::size_t rowEnd = text.find('\n', rowStart);
    if (rowEnd == std::string::npos) rowEnd = text.size();
    std::string row = text.substr(rowStart, rowEnd - rowStart);
    row.erase(row.find_last_not_of(' ') + 1);
    screen += row + '\n';
    if (!row.empty()) keptLength = screen.size();
    rowStart = rowEnd + 1;
  }
  screen.resize(keptLength);
  return screen;
}

// Names with letters beyond ASCII, within 16 bits and beyond, and the copy each one gives.
struct NameCase {
  const char* argument;
  const char* outputName;
};
const NameCase kNamesBeyondAscii[] = {
    {"Bereichsübersicht.ctl", "Bereichsüber.new"},
    {"Привет𝄞😀.ctl", "Привет𝄞😀.new"},
    {"𝔐𝔰𝔤𝔄𝔯𝔢𝔞𝔖𝔶𝔰𝔬𝔭𝔰.ctl", "𝔐𝔰𝔤𝔄𝔯𝔢𝔞𝔖𝔶𝔰𝔬𝔭.new"},
};
const NameCase kPlainName{"MsgArea.ctl", "MsgArea.new"};

// Runs the console check with `options`, then tallyset.exe on a copy of MsgArea.ctl named as in
// `name`: the run must complete, with `out` on the check's standard output.
void expectCompletedUnderCheck(const std::string& check, const std::vector<std::string>& options,
                               const NameCase& name, const std::string& out) {
  SCOPED_TRACE(name.argument);
  Sandbox box;
  box.write(name.argument, kMsgAreaCtl);
  std::vector<std::string> args = options;
  args.emplace_back(name.argument);

  const TerminalRun run = box.runOnTerminal(args, check);

  EXPECT_EQ(run.result.out, out);
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(run.result.status, kSuccess);
  EXPECT_EQ(box.read(name.outputName), kMsgAreaNew);
}

TEST(CliWindowsConsole, ClearsTheConsoleNotTheRedirectedOutput) {
  const std::string check = consoleCheck();
  if (check.empty()) GTEST_SKIP() << "needs the Windows build and TALLYSET_CONSOLE_CHECK";
  {
    SCOPED_TRACE("usage");
    Sandbox box;
    const TerminalRun run = box.runOnTerminal({}, check);
    EXPECT_EQ(run.result.out, kUsageText);
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.status, kFailure);
  }
  // With a console there, the redirected texts are still the very bytes the other builds print.
  std::vector<NameCase> names(std::begin(kNamesBeyondAscii), std::end(kNamesBeyondAscii));
  names.insert(names.begin(), kPlainName);
  for (const NameCase& name : names) {
    expectCompletedUnderCheck(check, {}, name, completedRunText(name.outputName));
  }
}

TEST(CliWindowsConsole, ShowsEveryNameOnTheConsoleWhateverItsCodePage) {
  const std::string check = consoleCheck();
  if (check.empty()) GTEST_SKIP() << "needs the Windows build and TALLYSET_CONSOLE_CHECK";
  for (const NameCase& name : kNamesBeyondAscii) {
    // The check prints the screen on its standard output.
    expectCompletedUnderCheck(check, {"--on-console"}, name,
                              screenOf(completedRunText(name.outputName)));
  }
}

TEST(CliWindowsConsole, ErrorsFollowTheTextsBeforeThemWhereverEachGoes) {
  const std::string check = consoleCheck();
  if (check.empty()) GTEST_SKIP() << "needs the Windows build and TALLYSET_CONSOLE_CHECK";
  struct Case {
    const char* what;
    const char* option;
    std::string screen;
    std::string err;
  };
  const Case cases[] = {
      {"both on the console", "--on-console", screenOf(kRunBanner + kInputOpenError), ""},
      {"errors redirected", "--output-on-console", screenOf(kRunBanner), kInputOpenError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;

    const TerminalRun run = box.runOnTerminal({c.option, "MsgArea.ctl"}, check);

    EXPECT_EQ(run.result.out, c.screen);
    EXPECT_EQ(run.result.err, c.err);
    EXPECT_EQ(run.result.status, kFailure);
  }
}

TEST(CliWindowsConsole, WithoutAConsoleLeavesTheScreenAlone) {
  const std::string check = consoleCheck();
  if (check.empty()) GTEST_SKIP() << "needs the Windows build and TALLYSET_CONSOLE_CHECK";
  expectCompletedUnderCheck(check, {"--detached"}, kPlainName, completedRunText("MsgArea.new"));
}

// --- Another program at work on the control file during a run on Windows --------------------

// An editor that saves by deleting the file and renaming its new text into place must have its
// delete refused while a run reads the file: on many Windows volumes a deleted file keeps its name
// until its last handle closes, so the rename would fail and the control file be gone when the run
// ends. Wine keeps Windows' sharing rules between its programs. The copy leads to a FIFO that is
// read only once the delete has been tried, so that the run waits in the middle, the input open.
TEST(CliWindowsSharing, TheInputCannotBeDeletedDuringARun) {
  if (!underWine())
    GTEST_SKIP() << "needs the Windows build under Wine, whose cmd deletes the file";
  const LargeControlFile file = largeControlFile(false);
  Sandbox box;
  box.write("MsgArea.ctl", file.input);
  // The FIFO beside the work folder, where a run made again from the same files (see run()) finds
  // the same one.
  const std::string fifo = box.path("../copy").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  fs::create_symlink(fifo, box.path("MsgArea.new"));
  const std::string work = box.path("").string();
  // Beside the work folder, where the copy as the reader got it is kept.
  const std::string received = box.path("../received").string();
  const pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    const int kept = ::open(received.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pollfd ready{fd, POLLIN, 0};
    if (fd < 0 || kept < 0 || ::poll(&ready, 1, 60000) != 1) ::_exit(1);
    // The run has begun writing the copy: delete its input, as a Windows program would try to.
    const pid_t del = ::fork();
    if (del == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      if (null < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0 || ::chdir(work.c_str()) != 0) {
        ::_exit(127);
      }
      ::execlp(launcher(), launcher(), "cmd", "/c", "del", "MsgArea.ctl", nullptr);
      ::_exit(127);
    }
    if (del < 0 || exitStatusOf(del) == 127) ::_exit(1);
    std::array<char, 65536> chunk{};
    for (ssize_t got = 0; (got = ::read(fd, chunk.data(), chunk.size())) > 0;) {
      if (::write(kept, chunk.data(), static_cast<std::size_t>(got)) != got) ::_exit(1);
    }
    ::_exit(0);
  }

  const RunResult run = box.run({"MsgArea.ctl"});

  EXPECT_EQ(exitStatusOf(reader), 0);
  EXPECT_EQ(run.out, completedRunText("MsgArea.new"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, kSuccess);
  EXPECT_TRUE(fs::exists(box.path("MsgArea.ctl")));
  EXPECT_TRUE(box.read("MsgArea.ctl") == file.input);
  EXPECT_TRUE(readFile(received) == file.copy);
}

// --- Long paths ----------------------------------------------------------------------------

// Windows has long refused paths of more than 260 characters; the program takes longer ones
// wherever the system does (Wine always; Windows when the program's manifest and the system's
// setting allow it). The copy is named after the first 12 characters of the argument, so only the
// input's path is long here.
TEST(CliLongPaths, AnInputPathOfMoreThan260CharactersOpens) {
  Sandbox box;
  const std::string folder(100, 'f');
  const std::string folders = folder + "/" + folder + "/" + folder;
  fs::create_directories(box.path(folders));
  box.write(folders + "/MsgArea.ctl", kMsgAreaCtl);

  const RunResult run = box.run({folders + "/MsgArea.ctl"});

  const std::string outputName = folder.substr(0, 12) + ".new";
  EXPECT_EQ(run.out, completedRunText(outputName));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, kSuccess);
  EXPECT_EQ(box.read(outputName), kMsgAreaNew);
}

// --- Names on Windows -----------------------------------------------------------------------

TEST(CliWindowsNames, ANameDifferingOnlyInCaseLeadsToTheInput) {
  if (!windowsProgram()) GTEST_SKIP() << "names that differ in case are different files here";
  Sandbox box;
  box.write("MsgArea.NEW", kMsgAreaCtl);

  const RunResult run = box.run({"MsgArea.NEW"});

  EXPECT_EQ(run.out, kRunBanner);
  EXPECT_EQ(run.err, kOutputIsInputError);
  EXPECT_EQ(run.status, kFailure);
  EXPECT_EQ(box.entries(), std::set<std::string>{"MsgArea.NEW"});
  EXPECT_EQ(box.read("MsgArea.NEW"), kMsgAreaCtl);
}

TEST(CliWindowsNames, WildcardsReachTheProgramUnexpanded) {
  // Elsewhere the shell expands them, and a '*' is a valid character in a name.
  if (!windowsProgram()) GTEST_SKIP() << "only Windows programs expand wildcards themselves";
  Sandbox box;
  box.write("MsgArea.ctl", kMsgAreaCtl);

  const RunResult run = box.run({"M*.ctl"});

  // No name holds a '*' on Windows: neither the input nor its copy opens.
  EXPECT_EQ(run.out, kRunBanner);
  EXPECT_EQ(run.err, kInputOpenError);
  EXPECT_EQ(run.status, kFailure);
  EXPECT_EQ(box.entries(), std::set<std::string>{"MsgArea.ctl"});
}

// tallyset_utf16_launch.exe (tests/utf16_launch_windows.cpp) starts tallyset.exe with names
// that are not valid UTF-16, which no command line from here can carry. Its absolute path; empty
// unless the Windows build is under test and the launcher is given.
std::string utf16Launch() {
  const char* launch = std::getenv("TALLYSET_UTF16_LAUNCH");
  if (!windowsProgram() || launch == nullptr || *launch == '\0') return {};
  return fs::absolute(launch).string();
}

// A name holding a surrogate without its partner is a valid Windows name, but no UTF-8 text can
// hold it: it must not turn into another name (with U+FFFD in its place) that opens or empties a
// different file.
TEST(CliWindowsNames, AnUnpairedSurrogateNamesNoFile) {
  const std::string launch = utf16Launch();
  if (launch.empty()) GTEST_SKIP() << "needs the Windows build and TALLYSET_UTF16_LAUNCH";
  const std::string replaced = "\xEF\xBF\xBD";  // U+FFFD in UTF-8, as the files are named here
  struct SurrogateCase {
    const char* what;
    std::string argument;  // \uXXXX stands for a UTF-16 code unit
  };
  const SurrogateCase cases[] = {
      {"a high surrogate first", "\\uD800y.ctl"},
      {"a low surrogate first", "\\uDC00y.ctl"},
      {"a high surrogate at the end of the stem", "y\\uDBFF.ctl"},
      {"a low surrogate after the first dot, beyond the copy's name", "MsgArea.ct\\uDFFF"},
  };
  for (const SurrogateCase& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    // The files such a name would lead to once the surrogate became U+FFFD, and the copy the
    // last name would be given.
    box.write(replaced + "y.ctl", kMsgAreaCtl);
    box.write("y" + replaced + ".ctl", kMsgAreaCtl);
    box.write(replaced + "y.new", kMsgAreaNew);
    box.write("y" + replaced + ".new", kMsgAreaNew);
    box.write("MsgArea.ct" + replaced, kMsgAreaCtl);
    const std::set<std::string> entriesBefore = box.entries();

    const RunResult run = box.run({c.argument}, Streams::kSeparate, launch);

    EXPECT_EQ(run.out, kRunBanner);
    EXPECT_EQ(run.err, kInputOpenError);
    EXPECT_EQ(run.status, kFailure);
    EXPECT_EQ(box.entries(), entriesBefore);
    for (const std::string& name : entriesBefore) {
      EXPECT_EQ(box.read(name), name.ends_with(".new") ? kMsgAreaNew : kMsgAreaCtl) << name;
    }
  }
  {
    SCOPED_TRACE("a surrogate pair is one character, and its name opens");
    Sandbox box;
    box.write("\xF0\x9D\x94\x90.ctl", kOneArea);  // U+1D510

    const RunResult run = box.run({"\\uD835\\uDD10.ctl"}, Streams::kSeparate, launch);

    EXPECT_EQ(run.out, completedRunText("\xF0\x9D\x94\x90.new"));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, kSuccess);
    EXPECT_EQ(box.read("\xF0\x9D\x94\x90.new"), kOneAreaNew);
  }
}

}  // namespace
