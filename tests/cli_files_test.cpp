// End-to-end tests of the files around a run: an input that cannot be opened or read, a copy's
// name that leads to the input, and a copy that cannot be made or written.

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
                                               expectedNumberingReport(c.groupNumber, c.lineNumber)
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

}  // namespace
}  // namespace tallyset
