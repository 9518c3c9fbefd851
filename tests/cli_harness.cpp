#include "cli_harness.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <utility>

#include "console_texts.h"

namespace tallyset {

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

bool underWine() { return windowsProgram() && launcher() != nullptr; }

const std::map<std::string, std::string>& wineSkips() {
  static const std::map<std::string, std::string> listed = [] {
    std::ifstream in(TALLYSET_WINE_SKIPS);
    if (!in) throw std::runtime_error("cannot read " TALLYSET_WINE_SKIPS);
    // A reason is the comment lines before a name, and holds for the names after it up to the next
    // comment or blank line.
    std::map<std::string, std::string> names;
    std::string reason;
    bool afterName = false;
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with('#')) {
        if (afterName) reason.clear();
        const std::size_t text = line.find_first_not_of("# ");
        if (text != std::string::npos) {
          if (!reason.empty()) reason += ' ';
          reason.append(line, text);
        }
        afterName = false;
      } else if (line.empty()) {
        reason.clear();
        afterName = false;
      } else {
        names.emplace(line, reason);
        afterName = true;
      }
    }
    return names;
  }();
  return listed;
}

std::string wineSkipReason() {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  const std::string name =
      test == nullptr ? "" : std::string(test->test_suite_name()) + "." + test->name();
  const auto listed = wineSkips().find(name);
  if (listed != wineSkips().end()) return listed->second;
  return name + " cannot run under Wine, but tests/wine_skips.txt does not list it";
}

// The exit status of a child that ended, or -1 if it did not exit normally.
int exitStatusOf(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// Removes from `text` the one line a crashing Wine process prints; false if it holds none.
bool removeWineCrashLine(std::string& text) {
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
void copyTree(const fs::path& from, const fs::path& to) {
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

const RunResult& resultOf(const RunResult& run) { return run; }
const RunResult& resultOf(const TerminalRun& run) { return run.result; }

// Whether a run ended with a failing status and printed nothing at all.
bool failedSilently(const RunResult& result) {
  return result.status != kSuccess && result.out.empty() && result.err.empty();
}

// Whether the console check ended without having looked at a run of tallyset.exe: it found no
// console (status 4), could not start it (5), or failed silently, which neither it nor
// tallyset.exe does when they run.
bool checkFoundNothing(const RunResult& result) {
  constexpr int kNoConsole = 4;
  constexpr int kNotRun = 5;
  const bool notStarted = result.status == kNotRun &&
                          result.err.find("tallyset.exe did not start") != std::string::npos;
  return failedSilently(result) || notStarted || result.status == kNoConsole;
}

// argv for execvp, the launcher first if there is one; points into `args` and `program`, which
// must outlive it.
std::vector<char*> argumentVector(const std::vector<std::string>& args,
                                  const std::string& program = programPath()) {
  std::vector<char*> argv;
  if (launcher() != nullptr) argv.push_back(const_cast<char*>(launcher()));
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// In a child that owns a terminal, as a shell does: runs `argv` as a background job of its own
// process group, with `stty tostop` set so that a write to the terminal would stop the job, and
// ends with the job's exit status; 126 if the job was stopped, 125 if a signal ended it.
[[noreturn]] void runInBackgroundGroup(std::vector<char*>& argv) {
  termios settings{};
  if (::tcgetattr(0, &settings) != 0) ::_exit(127);
  settings.c_lflag |= TOSTOP;
  if (::tcsetattr(0, TCSANOW, &settings) != 0) ::_exit(127);
  const pid_t job = ::fork();
  if (job < 0) ::_exit(127);
  if (job == 0) {
    ::setpgid(0, 0);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::setpgid(job, job);
  int status = 0;
  while (::waitpid(job, &status, WUNTRACED) < 0) {
    if (errno != EINTR) ::_exit(127);
  }
  if (WIFSTOPPED(status)) {
    ::kill(job, SIGKILL);
    ::_exit(126);
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
}

// In a child: becomes the unprivileged user for good.
bool dropPrivileges() {
  return ::setgroups(0, nullptr) == 0 && ::setgid(kUnprivilegedId) == 0 &&
         ::setuid(kUnprivilegedId) == 0;
}

// Where a run's standard output or error is caught: a file beside the work folder, or, under
// Wine, a pipe (see Sandbox::run). Made before the run starts; the run takes what open() gives,
// and the tests read what it caught once it has ended.
class Capture {
 public:
  Capture(std::string path, bool piped) : path_(std::move(path)) {
    if (piped && ::pipe2(pipe_.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  }
  ~Capture() {
    for (const int fd : pipe_) {
      if (fd >= 0) ::close(fd);
    }
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // In the run's child: the descriptor to put in place, or -1.
  [[nodiscard]] int open() const {
    return pipe_[1] >= 0 ? pipe_[1] : ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  // In the tests, once the run has started: only the run writes into the pipe.
  void started() {
    if (pipe_[1] >= 0) ::close(std::exchange(pipe_[1], -1));
  }
  // Everything the run wrote, once it has ended. A process Wine started in the run may still
  // hold the pipe, so it is read as far as it holds anything, not to its end.
  [[nodiscard]] std::string caught() const {
    if (pipe_[0] < 0) return readFile(path_);
    ::fcntl(pipe_[0], F_SETFL, ::fcntl(pipe_[0], F_GETFL) | O_NONBLOCK);
    std::string text;
    std::array<char, 4096> buffer{};
    for (;;) {
      const ssize_t got = ::read(pipe_[0], buffer.data(), buffer.size());
      if (got > 0) {
        text.append(buffer.data(), static_cast<std::size_t>(got));
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        return text;
      }
    }
  }

 private:
  std::string path_;
  std::array<int, 2> pipe_{-1, -1};
};

}  // namespace

template <typename Run>
Run Sandbox::runMindingWine(const std::function<Run()>& once,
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

Sandbox::Sandbox() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
  pattern += "/tallyset-cli-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  work_ = root_ / "work";
  fs::create_directory(work_);
}

Sandbox::~Sandbox() {
  if (mountHolder_ > 0) {
    ::kill(mountHolder_, SIGKILL);
    exitStatusOf(mountHolder_);
  }
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::string Sandbox::mountOverWork(const std::string& type, const std::string& options) {
  if (::geteuid() != 0) return "only root may make a mount namespace to join";
  if (underWine()) return wineSkipReason();
  const std::string work = work_.string();
  std::array<int, 2> ready{-1, -1};
  if (::pipe(ready.data()) != 0) throw std::runtime_error("pipe failed");
  const pid_t holder = ::fork();
  if (holder < 0) throw std::runtime_error("fork failed");
  if (holder == 0) {
    ::close(ready[0]);
    // Mounts made here stay here: nothing of them reaches the tests' own namespace.
    const bool mounted =
        ::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount(type.c_str(), work.c_str(), type.c_str(), 0, options.c_str()) == 0 &&
        ::chdir(work.c_str()) == 0;
    const char answer = mounted ? '1' : '0';
    if (::write(ready[1], &answer, 1) != 1 || !mounted) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char answer = '0';
  const bool mounted = ::read(ready[0], &answer, 1) == 1 && answer == '1';
  ::close(ready[0]);
  if (!mounted) {
    exitStatusOf(holder);
    return "cannot mount " + type + " in a mount namespace here";
  }
  mountHolder_ = holder;
  view_ = fs::path("/proc/" + std::to_string(holder) + "/root") / work_.relative_path();
  return {};
}

std::string Sandbox::runUnprivileged() {
  if (::geteuid() != 0) return {};
  if (underWine()) return wineSkipReason();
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

std::set<std::string> Sandbox::entries() const {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(view())) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

RunResult Sandbox::run(const std::vector<std::string>& args, Streams streams,
                       const std::string& program) const {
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

RunResult Sandbox::runOnce(const std::vector<std::string>& args, Streams streams,
                           const std::string& program) const {
  // Everything the child needs is prepared before fork, so that it only makes system calls.
  const std::string work = work_.string();
  const bool merged = streams == Streams::kMerged;
  const bool piped = underWine() && streams != Streams::kBrokenPipe;
  Capture outCapture((root_ / "stdout").string(), piped);
  Capture errCapture((root_ / "stderr").string(), piped && !merged);
  const std::string& chosen = !program.empty() ? program : program_;
  const std::string& started = chosen.empty() ? programPath() : chosen;
  // Under Wine the redirection is made as on Windows, by cmd, with handles of Windows' own, unless
  // it is a Linux shell's.
  const bool byCmd =
      underWine() && !redirected_.empty() && redirector_ == Redirector::kProgramsShell;
  const std::vector<std::string> cmdArgs = byCmd ? cmdLine(started, args) : args;
  const std::string cmd = "cmd";
  std::vector<char*> argv = argumentVector(cmdArgs, byCmd ? cmd : started);
  // In the mount namespace of mountOverWork(), entered by nsenter: a program of this machine, so
  // that it works where the tests themselves run under an emulator too. The run starts in the
  // holder's working folder, the work folder as mounted.
  const std::string holder = std::to_string(mountHolder_);
  if (mountHolder_ > 0) {
    const std::array<const char*, 6> enter = {"nsenter", "--target", holder.c_str(),
                                              "--mount", "--wd",     "--"};
    argv.insert(argv.begin(), enter.size(), nullptr);
    std::transform(enter.begin(), enter.end(), argv.begin(),
                   [](const char* word) { return const_cast<char*>(word); });
  }
  std::vector<std::string> environment = childEnvironment();
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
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
    // No core dump of a run a test ends with SIGQUIT lands in the work folder.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    for (const int ignored : ignoredSignals_) ::signal(ignored, SIG_IGN);
    if (timeLimit_ != 0) ::alarm(timeLimit_);
    if (fileSizeLimit_ != 0) {
      const rlimit limit{fileSizeLimit_, fileSizeLimit_};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
    }
    const int in = ::open("/dev/null", O_RDONLY);
    int out = brokenPipe[1];
    int err = brokenPipe[1];
    if (streams != Streams::kBrokenPipe) {
      out = outCapture.open();
      err = merged ? out : errCapture.open();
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
  outCapture.started();
  errCapture.started();
  if (during_) during_(pid);
  RunResult result;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  if (streams == Streams::kBrokenPipe) return result;
  result.out = outCapture.caught();
  if (!merged) result.err = errCapture.caught();
  return result;
}

std::vector<std::string> Sandbox::cmdLine(const std::string& program,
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

std::map<std::string, std::string> Sandbox::files() const {
  std::map<std::string, std::string> found;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(view())) {
    const fs::file_status status = entry.symlink_status();
    std::string& held = found[entry.path().lexically_relative(view()).string()];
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

TerminalRun Sandbox::runOnTerminal(const std::vector<std::string>& args,
                                   const std::string& program) const {
  return runMindingWine<TerminalRun>([&] { return runOnTerminalOnce(args, program, false); },
                                     checkFoundNothing, nullptr);
}

TerminalRun Sandbox::runInBackgroundOnTerminal(const std::vector<std::string>& args) const {
  return runMindingWine<TerminalRun>([&] { return runOnTerminalOnce(args, programPath(), true); },
                                     failedSilently, nullptr);
}

TerminalRun Sandbox::runOnTerminalOnce(const std::vector<std::string>& args,
                                       const std::string& program, bool background) const {
  const std::string work = work_.string();
  Capture outCapture((root_ / "stdout").string(), underWine());
  Capture errCapture((root_ / "stderr").string(), underWine());
  std::vector<char*> argv = argumentVector(args, program);

  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    const int out = outCapture.open();
    const int err = errCapture.open();
    if (out < 0 || err < 0 || ::chdir(work.c_str()) != 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0) {
      ::_exit(127);
    }
    if (background) runInBackgroundGroup(argv);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  outCapture.started();
  errCapture.started();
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
  run.result.out = outCapture.caught();
  run.result.err = errCapture.caught();
  return run;
}

std::vector<std::string> Sandbox::childEnvironment() const {
  // The run's own settings first, as the first of two same names is the one that counts.
  std::vector<std::string> environment = environment_;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  return environment;
}

void Sandbox::handOverFiles() const {
  std::error_code error;
  ::lchown(root_.c_str(), kUnprivilegedId, kUnprivilegedId);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root_, error)) {
    ::lchown(entry.path().c_str(), kUnprivilegedId, kUnprivilegedId);
  }
}

FifoInput::FifoInput(const Sandbox& box, const std::string& name) : box_(box), name_(name) {
  if (::mkfifo(box.path(name).c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
  // Opened for reading too, so that the open returns at once.
  fd_ = ::open(box.path(name).c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("cannot open the FIFO");
}

FifoInput::~FifoInput() {
  if (fd_ >= 0) ::close(fd_);
}

void FifoInput::feedUntilTheNewFileIsThere(const std::string& first,
                                           const std::function<void(int fd)>& then) {
  // A run that ends early (Wine now and then ends one before it starts) leaves the FIFO without a
  // reader but this one: the run's own results tell what happened.
  if (::write(fd_, first.data(), first.size()) == static_cast<ssize_t>(first.size())) {
    // The new file is named after the copy, and the copy after the input: "MsgArea.new.xxxxxx".
    const std::string prefix = name_.substr(0, name_.find('.')) + ".new.";
    bool there = false;
    for (int tries = 0; !there && tries < 1000; ++tries) {
      for (const std::string& entry : box_.entries()) there = there || entry.starts_with(prefix);
      if (!there) ::usleep(10000);
    }
    then(fd_);
  }
  ::close(fd_);
  fd_ = -1;
}

void FifoInput::feedInTwo(const std::string& first, unsigned pauseMs, const std::string& rest) {
  // Held open for reading here too, the FIFO takes both writes whether the run reads or not.
  if (::write(fd_, first.data(), first.size()) == static_cast<ssize_t>(first.size())) {
    ::usleep(pauseMs * 1000);
    [[maybe_unused]] const ssize_t written = ::write(fd_, rest.data(), rest.size());
  }
  ::close(fd_);
  fd_ = -1;
}

namespace {

// Preloads the library of tests/failing_calls.cpp into the run, with `settings` (NAME, value) for
// it. Returns why that cannot be done, or nothing.
std::string preloadFailingCalls(Sandbox& box,
                                const std::vector<std::pair<std::string, std::string>>& settings) {
#ifdef TALLYSET_FAILING_CALLS
  if (underWine()) return wineSkipReason();
  // Under an emulator the library goes into the emulated program, not into the emulator.
  if (launcher() != nullptr) {
    box.setEnvironment("QEMU_SET_ENV", "LD_PRELOAD=" TALLYSET_FAILING_CALLS);
  } else {
    box.setEnvironment("LD_PRELOAD", TALLYSET_FAILING_CALLS);
  }
  for (const auto& [name, value] : settings) box.setEnvironment(name, value);
  // A sanitized program wants its own runtime first; the library only stands in front of it.
  box.setEnvironment("ASAN_OPTIONS", "verify_asan_link_order=0");
  return {};
#else
  static_cast<void>(box);
  static_cast<void>(settings);
  return "no library to preload on this system";
#endif
}

}  // namespace

std::string failCallFor(Sandbox& box, const std::string& call, const std::string& file) {
  return preloadFailingCalls(box, {{"TALLYSET_FAIL_CALL", call}, {"TALLYSET_FAIL_FILE", file}});
}

std::string chooseRandomBytes(Sandbox& box, const std::string& bytes) {
  std::string digits;
  for (const char byte : bytes) {
    constexpr std::string_view kHex = "0123456789abcdef";
    digits += kHex[static_cast<unsigned char>(byte) >> 4];
    digits += kHex[static_cast<unsigned char>(byte) & 0xFU];
  }
  return preloadFailingCalls(box, {{"TALLYSET_RANDOM_BYTES", digits}});
}

// A control file of several megabytes, ending in a group line below the count when `groupLine`:
// its bytes, and the copy a run writes of it. Its areas are long enough that their count stays

}  // namespace tallyset
