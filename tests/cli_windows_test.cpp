// End-to-end tests that only the Windows build has a case for: its console, the sharing rules of
// its files and the names it is given. They skip elsewhere.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli_fixtures.h"
#include "cli_harness.h"
#include "console_texts.h"

namespace tallyset {
namespace {

using namespace std::string_literals;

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
// ends. Wine keeps Windows' sharing rules between its programs. The input is a FIFO, fed part way
// until the run has begun its copy, so that the run waits in the middle with the input open; Wine
// holds the FIFO open for writing itself, so a Ctrl-Z ends its text.
TEST(CliWindowsSharing, TheInputCannotBeDeletedDuringARun) {
  if (!underWine()) {
    GTEST_SKIP() << "needs the Windows build under Wine, whose cmd deletes the file";
  }
  Sandbox box;
  FifoInput input(box, "MsgArea.ctl");
  const std::string work = box.path("").string();
  box.whileRunning([&](pid_t) {
    input.feedUntilTheNewFileIsThere(kMsgAreaCtl.substr(0, 100), [&](int fd) {
      // The run has its input open: delete it, as a Windows program would try to.
      const pid_t del = ::fork();
      if (del == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0 || ::chdir(work.c_str()) != 0) {
          ::_exit(127);
        }
        ::execlp(launcher(), launcher(), "cmd", "/c", "del", "MsgArea.ctl", nullptr);
        ::_exit(127);
      }
      if (del > 0) exitStatusOf(del);
      const std::string rest = kMsgAreaCtl.substr(100) + "\x1A";
      [[maybe_unused]] const ssize_t written = ::write(fd, rest.data(), rest.size());
    });
  });

  const RunResult run = box.run({"MsgArea.ctl"});

  EXPECT_EQ(run.out, completedRunText("MsgArea.new"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, kSuccess);
  EXPECT_TRUE(fs::exists(box.path("MsgArea.ctl")));
  EXPECT_EQ(box.read("MsgArea.new"), kMsgAreaNew);
}

// --- Console texts redirected by a Linux shell under Wine ------------------------------------

// A Linux shell that starts tallyset.exe under Wine opens the file a redirection names itself and
// hands it over; Wine then tells the program no volume serial number (0) and no name for it. Such
// a file cannot be told from the control file or its copy, so the run refuses to write into it,
// as it refuses a redirection into either, before its banner and with nothing written. The
// message goes to standard error where that is a pipe, which is no file.
TEST(CliWindowsConsoleIntoFile, ALinuxShellsRedirectionIsRefused) {
  if (!underWine())
    GTEST_SKIP() << "needs the Windows build under Wine, started as a Linux shell does";
  const std::string older = kOneAreaNew;
  const std::string earlier = "an earlier run\n";
  struct LinuxShellCase {
    const char* what;
    std::set<int> descriptors;
    std::string file;
    bool append;
    std::string out;  // what standard output shows, where it is not redirected
    std::string err;  // what standard error shows, where it is not redirected
  };
  const std::string& message = kConsoleIntoFileError;
  const LinuxShellCase cases[] = {
      {">> into the input", {1}, "MsgArea.ctl", true, "", message},
      {"2>> into the input", {2}, "MsgArea.ctl", true, message, ""},
      {">> into the copy", {1}, "MsgArea.new", true, "", message},
      // Wine tells no more of any other file a Linux shell opened.
      {">> onto a log", {1}, "run.log", true, "", message},
  };
  for (const LinuxShellCase& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.write("MsgArea.ctl", kMsgAreaCtl);
    box.write("MsgArea.new", older);
    box.write("run.log", earlier);
    box.redirectInto(c.descriptors, c.file, c.append, Redirector::kLinuxShell);

    const RunResult run = box.run({"MsgArea.ctl"});

    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, kFailure);
    EXPECT_EQ(box.read("MsgArea.ctl"), kMsgAreaCtl);
    EXPECT_EQ(box.read("MsgArea.new"), older);
    EXPECT_EQ(box.read("run.log"), earlier);
    EXPECT_EQ(box.entries(), (std::set<std::string>{"MsgArea.ctl", "MsgArea.new", "run.log"}));
  }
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

// --- The copy's name on Windows -------------------------------------------------------------

// The 12-character cut can make a device name: BBSFILES\NULAREAS.CTL gives BBSFILES\NUL.new, and
// a name such as NUL or CON with any extension opens the device on many Windows versions. The run
// must not say it wrote a copy that went nowhere.
TEST(CliWindowsNames, ACopysNameThatIsADeviceIsRefused) {
  if (!windowsProgram()) GTEST_SKIP() << "only Windows takes such names for devices";
  for (const std::string device : {"NUL", "CON", "AUX", "COM1", "LPT1"}) {
    SCOPED_TRACE(device);
    Sandbox box;
    // A folder whose name and the device's fill the 12 characters.
    const std::string folder = std::string("BBSFILES").substr(0, 11 - device.size());
    fs::create_directory(box.path(folder));
    box.write(folder + "/" + device + "AREAS.CTL", kMsgAreaCtl);
    const std::map<std::string, std::string> before = box.files();

    const RunResult run = box.run({folder + "\\" + device + "AREAS.CTL"});

    EXPECT_EQ(run.out, kRunBanner);
    EXPECT_EQ(run.err, kOutputOpenError);
    EXPECT_EQ(run.status, kFailure);
    EXPECT_EQ(box.files(), before);
  }
}

// An older copy that another program holds open cannot be replaced: the run says it could not
// write its copy, and leaves the older one as it was, with no file of its own beside it. The other
// program is Wine's cmd, holding the older copy open for a redirection while it waits for a line.
TEST(CliWindowsSharing, AnOlderCopyHeldOpenIsKept) {
  if (!underWine()) GTEST_SKIP() << "needs the Windows build under Wine, whose cmd holds the file";
  const std::string older = "MsgArea 7\r\nEnd MsgArea\r\n";
  Sandbox box;
  box.write("MsgArea.ctl", kMsgAreaCtl);
  box.write("MsgArea.new", older);
  std::array<int, 2> line{-1, -1};
  ASSERT_EQ(::pipe(line.data()), 0);
  const std::string work = box.path("").string();
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::dup2(line[0], 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0 ||
        ::chdir(work.c_str()) != 0) {
      ::_exit(127);
    }
    ::close(line[1]);
    ::execlp(launcher(), launcher(), "cmd", "/c", "set /p line=>>MsgArea.new", nullptr);
    ::_exit(127);
  }
  ::close(line[0]);
  // Time for Wine to start cmd and for cmd to open the file.
  ::sleep(3);

  const RunResult run = box.run({"MsgArea.ctl"});

  ::close(line[1]);
  EXPECT_EQ(exitStatusOf(holder), 0);
  EXPECT_EQ(run.out, completedRunText("MsgArea.new"));
  EXPECT_EQ(run.err, kWriteError);
  EXPECT_EQ(run.status, kOutputIncomplete);
  EXPECT_EQ(box.entries(), (std::set<std::string>{"MsgArea.ctl", "MsgArea.new"}));
  EXPECT_EQ(box.read("MsgArea.new"), older);
}

}  // namespace
}  // namespace tallyset
