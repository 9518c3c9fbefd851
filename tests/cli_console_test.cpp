// End-to-end tests of the console around a run: closed standard descriptors, console texts sent
// into the input or the copy, the order of the two streams, a console that is gone, and the
// terminal's screen.

#include <gtest/gtest.h>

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
  if (windowsProgram()) GTEST_SKIP() << wineSkipReason();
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
// Where standard error is one of the two files, the message goes to standard output if that is
// neither, and otherwise nowhere.
TEST(CliConsoleIntoFile, RefusedBeforeTheBannerWritingNothing) {
  // The copy an earlier run left, for the shell to append to or empty.
  const std::string older = kOneAreaNew;
  struct IntoFileCase {
    const char* what;
    std::set<int> descriptors;
    std::string file;
    bool append;
    std::string copy;  // what the copy's name holds afterwards: the shell's doing, not the run's
    std::string out;   // what standard output shows, where it is not redirected
    std::string err;   // what standard error shows, where it is not redirected
  };
  const std::string& message = kConsoleIntoFileError;
  const IntoFileCase cases[] = {
      {"> into the copy", {1}, "MsgArea.new", false, "", "", message},
      {">> into the copy", {1}, "MsgArea.new", true, older, "", message},
      {"2> into the copy", {2}, "MsgArea.new", false, "", message, ""},
      {"2>> into the copy", {2}, "MsgArea.new", true, older, message, ""},
      {"&> into the copy", {1, 2}, "MsgArea.new", false, "", "", ""},
      {">> into the copy 2>&1", {1, 2}, "MsgArea.new", true, older, "", ""},
      {">> into the input", {1}, "MsgArea.ctl", true, older, "", message},
      {"2>> into the input", {2}, "MsgArea.ctl", true, older, message, ""},
      {">> into the input 2>&1", {1, 2}, "MsgArea.ctl", true, older, "", ""},
  };
  for (const IntoFileCase& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.write("MsgArea.ctl", kMsgAreaCtl);
    box.write("MsgArea.new", older);
    box.redirectInto(c.descriptors, c.file, c.append);

    const RunResult run = box.run({"MsgArea.ctl"});

    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, kFailure);
    EXPECT_EQ(box.read("MsgArea.ctl"), kMsgAreaCtl);
    EXPECT_EQ(box.read("MsgArea.new"), c.copy);
    EXPECT_EQ(box.entries(), (std::set<std::string>{"MsgArea.ctl", "MsgArea.new"}));
  }
}

// The console streams are compared with the input as the run opened it, not with whatever its name
// leads to a moment later: another program may rename files in between. Where the control file does
// not open, they are compared with it by its name. Either way a console stream led into it is
// refused, and neither its texts nor a copy are left behind; an older copy stays as it was.
TEST(CliFailingCall, ConsoleComparedWithTheInputAsOpenedOrByName) {
  struct LookupCase {
    const char* what;
    const char* failing;  // the call that fails for the control file
    bool olderCopy;       // whether a copy of an earlier run is there
  };
  const std::vector<LookupCase> cases = {
      {"looked up by name after it opened, as if renamed away", "stat", true},
      {"did not open, compared by its name", "open", false},
  };
  for (const LookupCase& c : cases) {
    Sandbox box;
    if (const std::string why = failCallFor(box, c.failing, "MsgArea.ctl"); !why.empty()) {
      GTEST_SKIP() << why;
    }
    box.write("MsgArea.ctl", kMsgAreaCtl);
    std::set<std::string> files = {"MsgArea.ctl"};
    if (c.olderCopy) {
      box.write("MsgArea.new", kOneAreaNew);
      files.insert("MsgArea.new");
    }
    box.redirectInto({1}, "MsgArea.ctl", true);

    const RunResult run = box.run({"MsgArea.ctl"});

    EXPECT_EQ(run.err, kConsoleIntoFileError) << c.what;
    EXPECT_EQ(run.status, kFailure) << c.what;
    EXPECT_EQ(box.read("MsgArea.ctl"), kMsgAreaCtl) << c.what;
    if (c.olderCopy) {
      EXPECT_EQ(box.read("MsgArea.new"), kOneAreaNew) << c.what;
    }
    EXPECT_EQ(box.entries(), files) << c.what;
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
  if (windowsProgram()) GTEST_SKIP() << wineSkipReason();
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

// A run started in the background of a terminal, as `tallyset MsgArea.ctl >log 2>&1 &` in an
// interactive shell, leaves the terminal alone: no clearing that would blank the foreground job's
// screen, or stop the run where the terminal stops background jobs that write to it.
TEST(CliTerminal, ABackgroundRunLeavesTheTerminalAlone) {
  if (windowsProgram()) GTEST_SKIP() << wineSkipReason();
  Sandbox box;
  box.write("MsgArea.ctl", kMsgAreaCtl);

  const TerminalRun run = box.runInBackgroundOnTerminal({"MsgArea.ctl"});

  EXPECT_EQ(run.terminal, "");
  EXPECT_EQ(run.result.out, completedRunText("MsgArea.new"));
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(run.result.status, kSuccess);
  EXPECT_EQ(box.read("MsgArea.new"), kMsgAreaNew);
}

}  // namespace
}  // namespace tallyset
