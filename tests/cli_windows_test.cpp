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
}  // namespace tallyset
