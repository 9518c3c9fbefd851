// End-to-end tests of the files around a run: an input that cannot be opened or read, a copy's
// name that leads to the input, and a copy that cannot be made or written.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli_fixtures.h"
#include "cli_harness.h"
#include "console_texts.h"
#include "ending_signals.h"
#include "new_file_name.h"

namespace tallyset {
namespace {

using namespace std::string_literals;

// A run refused with `error` before anything is written: it stops after the banner, before the
// name line, and every file stays as it was.
void expectRefused(const Sandbox& box, std::string_view error,
                   const std::string& argument = "MsgArea.ctl") {
  const std::map<std::string, std::string> before = box.files();

  const RunResult run = box.run({argument});

  EXPECT_EQ(run.out, kRunBanner);
  EXPECT_EQ(run.err, error);
  EXPECT_EQ(run.status, kFailure);
  EXPECT_EQ(box.files(), before);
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
    // The program has no options: this is a file name like any other.
    {"an option the program does not have", "--help", "--help.new", [](const Sandbox&) {}},
    // Arguments that name the copy's file in a form that opens nothing.
    {"a file taken for a folder", "x.new/", "x.new", [](const Sandbox&) {}},
    {"a file taken for a folder, kept", "x.new/", "x.new",
     [](const Sandbox& box) { box.write("x.new", kKeptFile); }},
    {"the folder above a file, kept", "x.new/..", "x.new",
     [](const Sandbox& box) { box.write("x.new", kKeptFile); }},
    {"a missing x.ctl beside a kept x.new", "x.ctl", "x.new",
     [](const Sandbox& box) { box.write("x.new", kKeptFile); }},
    // Never opened: a link's target is not created, and a FIFO is not written into (the test holds
    // it open for reading, so that a run that opened it would go on at once, and be seen to).
    {"a link to a name that does not exist", "x.ctl", "x.new",
     [](const Sandbox& box) { fs::create_symlink("../nothing", box.path("x.new")); }},
    {"a FIFO", "x.ctl", "x.new",
     [](const Sandbox& box) { ASSERT_EQ(::mkfifo(box.path("x.new").c_str(), 0644), 0); }},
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
    box.limitTime(10);
    std::map<std::string, std::string> expectedFiles = box.files();
    // An empty copy where there was none; anything already there is left as it was.
    expectedFiles.try_emplace(c.outputName, "");
    // A FIFO under the copy's name has a reader from the start, which tells afterwards whether a
    // writer came (and went: POLLHUP) or wrote (POLLIN).
    int reader = -1;
    if (fs::is_fifo(fs::symlink_status(box.path(c.outputName)))) {
      reader = ::open(box.path(c.outputName).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0);
    }

    const RunResult run = box.run({c.argument});

    EXPECT_EQ(run.out, kRunBanner);
    EXPECT_EQ(run.err, kInputOpenError);
    EXPECT_EQ(run.status, kFailure);
    EXPECT_EQ(box.files(), expectedFiles);
    EXPECT_FALSE(fs::exists(box.path("../nothing")));
    if (reader >= 0) {
      pollfd opened{reader, POLLIN, 0};
      EXPECT_EQ(::poll(&opened, 1, 0), 0) << "the run opened the FIFO, events " << opened.revents;
      ::close(reader);
    }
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

// --- Input saved as UTF-16 text --------------------------------------------------------------

// `text`, ASCII, as UTF-16 text with its byte-order mark, little-endian or big-endian, as an
// editor saves it.
std::string utf16Text(const std::string& text, bool littleEndian) {
  std::string bytes = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
  for (const char c : text) {
    bytes += littleEndian ? std::string{c, '\0'} : std::string{'\0', c};
  }
  return bytes;
}

struct Utf16Case {
  const char* what;
  std::string input;
};

const Utf16Case kUtf16Cases[] = {
    {"little-endian", utf16Text(kMsgAreaCtl, true)},
    {"big-endian", utf16Text(kMsgAreaCtl, false)},
    {"the little-endian mark alone", "\xFF\xFE"},
    {"the big-endian mark alone", "\xFE\xFF"},
};

// A control file saved as UTF-16 text is refused once it is open and the banner said: no copy is
// made, not even an empty one, and an older copy stays as it was. The message follows the banner,
// also where both go into one stream.
TEST(CliUtf16Input, RefusedAfterTheBannerLeavingEveryFileAsItWas) {
  for (const Utf16Case& c : kUtf16Cases) {
    for (const bool older : {false, true}) {
      for (const Streams streams : {Streams::kSeparate, Streams::kMerged}) {
        SCOPED_TRACE(testing::Message() << c.what << (older ? ", an older copy" : "")
                                        << (streams == Streams::kMerged ? ", 2>&1" : ""));
        Sandbox box;
        box.write("MsgArea.ctl", c.input);
        if (older) box.write("MsgArea.new", kOneAreaNew);
        const std::map<std::string, std::string> before = box.files();

        const RunResult run = box.run({"MsgArea.ctl"}, streams);

        if (streams == Streams::kMerged) {
          EXPECT_EQ(run.out, kRunBanner + kUtf16InputError);
        } else {
          EXPECT_EQ(run.out, kRunBanner);
          EXPECT_EQ(run.err, kUtf16InputError);
        }
        EXPECT_EQ(run.status, kFailure);
        EXPECT_EQ(box.files(), before);
      }
    }
  }
}

// Checked before the copy's side: a UTF-16 control file is refused as such even where its copy
// could not be written.
TEST(CliUtf16Input, RefusedBeforeTheCopysNameIsLookedAt) {
  Sandbox box;
  box.write("MsgArea.ctl", utf16Text(kMsgAreaCtl, true));
  fs::create_directory(box.path("MsgArea.new"));
  expectRefused(box, kUtf16InputError);
}

// Any other start is copied as before, the bytes looked at first included: a lone byte of a mark,
// a mark's byte before a header's word, a mark further on, and UTF-8's byte-order mark.
TEST(CliUtf16Input, AnyOtherStartIsCopiedWhole) {
  struct OtherStartCase {
    const char* what;
    std::string input;
    std::string copy;
  };
  const OtherStartCase cases[] = {
      {"an empty file", "", ""},
      {"one byte 0xFF", "\xFF", "\xFF"},
      {"one byte 0xFE", "\xFE", "\xFE"},
      {"0xFF twice", "\xFF\xFF", "\xFF\xFF"},
      {"0xFE before a header's word", "\xFEMsgArea x\n", "\xFEMsgArea x\r\n"},
      {"one byte before a header", "\nMsgArea x\n", "\r\nMsgArea 0\r\n"},
      {"a mark after the first line", "MsgArea x\r\n\xFF\xFE", "MsgArea 0\r\n\xFF\xFE"},
      {"the UTF-8 mark", "\xEF\xBB\xBF" + kMsgAreaCtl, "\xEF\xBB\xBF" + kMsgAreaNew},
      {"a header at the very start", kOneArea, kOneAreaNew},
  };
  for (const OtherStartCase& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.write("MsgArea.ctl", c.input);

    const RunResult run = box.run({"MsgArea.ctl"});

    EXPECT_EQ(run.out, completedRunText("MsgArea.new"));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, kSuccess);
    const std::map<std::string, std::string> expected = {{"MsgArea.ctl", c.input},
                                                         {"MsgArea.new", c.copy}};
    EXPECT_EQ(box.files(), expected);
  }
}

// From a FIFO, the run waits for two bytes, or the end of the input, before it judges, and the
// bytes it looked at reach the copy: here the first byte comes alone, the rest after a pause.
TEST(CliUtf16Input, AFifoIsJudgedOnItsFirstTwoBytesWhenTheyCome) {
  // Wine holds the FIFO open for writing itself: a Ctrl-Z ends the text there.
  const std::string end = underWine() ? "\x1A" : "";
  const std::string utf16 = utf16Text(kMsgAreaCtl, true);
  struct FifoCase {
    const char* what;
    std::string first;
    std::string rest;
    bool refused;
    std::string copy;
  };
  const FifoCase cases[] = {
      {"a UTF-16 mark in two reads", utf16.substr(0, 1), utf16.substr(1), true, ""},
      {"a header's first letter alone", kOneArea.substr(0, 1), kOneArea.substr(1) + end, false,
       kOneAreaNew},
      {"0xFF alone, then a line", "\xFF", "\r\n" + kOneArea + end, false, "\xFF\r\n" + kOneAreaNew},
      {"0xFF alone, then the end", "\xFF", "", false, "\xFF"},
  };
  for (const FifoCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the end of the FIFO ends the last one, which Wine never gives.
    if (underWine() && c.rest.empty()) continue;
    Sandbox box;
    FifoInput input(box, "MsgArea.ctl");
    box.limitTime(60);
    box.whileRunning([&](pid_t) { input.feedInTwo(c.first, 300, c.rest); });

    const RunResult run = box.run({"MsgArea.ctl"});

    if (c.refused) {
      EXPECT_EQ(run.out, kRunBanner);
      EXPECT_EQ(run.err, kUtf16InputError);
      EXPECT_EQ(run.status, kFailure);
      EXPECT_EQ(box.entries(), std::set<std::string>{"MsgArea.ctl"});
    } else {
      EXPECT_EQ(run.out, completedRunText("MsgArea.new"));
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.status, kSuccess);
      EXPECT_EQ(box.read("MsgArea.new"), c.copy);
    }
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

// The copy may be read and written by whom the control file may, and by its owner always, less the
// umask; the empty copy left after a missing input by everyone the umask lets in, as files a shell
// makes.
TEST(CliCopyMode, FollowsTheControlFileLessTheUmask) {
  if (windowsProgram()) GTEST_SKIP() << wineSkipReason();
  // A mask of 000 lets every bit through that the copy may take, the others' write bit too; a
  // control file of 0755 has execute bits, which no copy takes.
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}, mode_t{000}}) {
    for (const mode_t mode : {mode_t{0444}, mode_t{0600}, mode_t{0640}, mode_t{0644}, mode_t{0664},
                              mode_t{0666}, mode_t{0755}}) {
      SCOPED_TRACE(testing::Message()
                   << "umask 0" << std::oct << mask << ", control file 0" << mode);
      Sandbox box;
      box.write("MsgArea.ctl", kMsgAreaCtl);
      ASSERT_EQ(::chmod(box.path("MsgArea.ctl").c_str(), mode), 0);
      box.setUmask(mask);

      const RunResult run = box.run({"MsgArea.ctl"});

      EXPECT_EQ(run.status, kSuccess);
      struct stat info {};
      ASSERT_EQ(::stat(box.path("MsgArea.new").c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, ((mode & 0066) | 0600) & ~mask);
    }
    SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << mask << ", missing input");
    Sandbox box;
    box.setUmask(mask);

    const RunResult run = box.run({"MsgArea.ctl"});

    EXPECT_EQ(run.status, kFailure);
    struct stat info {};
    ASSERT_EQ(::stat(box.path("MsgArea.new").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask);
  }
}

// Run by root, as a sysop may, the copy still belongs to the board's account that owns the
// control file.
TEST(CliCopyMode, TakesTheControlFilesOwnerAndGroupWhenRunByRoot) {
  if (windowsProgram()) GTEST_SKIP() << wineSkipReason();
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  Sandbox box;
  box.write("MsgArea.ctl", kMsgAreaCtl);
  ASSERT_EQ(::chown(box.path("MsgArea.ctl").c_str(), kUnprivilegedId, kUnprivilegedId + 1), 0);

  const RunResult run = box.run({"MsgArea.ctl"});

  EXPECT_EQ(run.status, kSuccess);
  struct stat info {};
  ASSERT_EQ(::stat(box.path("MsgArea.new").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kUnprivilegedId);
  EXPECT_EQ(info.st_gid, kUnprivilegedId + 1);
}

// --- Whatever stands under the copy's name ---------------------------------------------------

// The copy is written beside its name and renamed over it: what stood there is replaced as a name,
// never followed or written into, and the other names of a file keep their bytes.
TEST(CliReplacedNames, WhateverStoodUnderTheCopysNameIsReplacedNotFollowed) {
  const std::string precious = "a file of another folder\n";
  struct ReplacedCase {
    const char* what;
    std::function<void(const Sandbox&)> prepare;
  };
  const ReplacedCase cases[] = {
      {"a link to a file in another folder",
       [&](const Sandbox& box) {
         box.write("../elsewhere", precious);
         fs::create_symlink("../elsewhere", box.path("MsgArea.new"));
       }},
      {"a link to a link to a file in another folder",
       [&](const Sandbox& box) {
         box.write("../elsewhere", precious);
         fs::create_symlink("elsewhere", box.path("../link"));
         fs::create_symlink("../link", box.path("MsgArea.new"));
       }},
      {"a link to a name that does not exist",
       [](const Sandbox& box) { fs::create_symlink("../elsewhere", box.path("MsgArea.new")); }},
      {"a link to a link to a name that does not exist",
       [](const Sandbox& box) {
         fs::create_symlink("elsewhere", box.path("../link"));
         fs::create_symlink("../link", box.path("MsgArea.new"));
       }},
      {"a link that leads back to itself",
       [](const Sandbox& box) { fs::create_symlink("MsgArea.new", box.path("MsgArea.new")); }},
      {"a hard link to a file in another folder",
       [&](const Sandbox& box) {
         box.write("../elsewhere", precious);
         fs::create_hard_link(box.path("../elsewhere"), box.path("MsgArea.new"));
       }},
      {"a FIFO that nothing reads",
       [](const Sandbox& box) { ASSERT_EQ(::mkfifo(box.path("MsgArea.new").c_str(), 0644), 0); }},
  };
  for (const ReplacedCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Windows has no FIFOs; Wine shows one to a Windows program as a file it cannot look at, and
    // a link that leads back to itself as a name it cannot look at either.
    const std::string_view what(c.what);
    if (windowsProgram() && (what.find("FIFO") != std::string_view::npos ||
                             what.find("itself") != std::string_view::npos)) {
      continue;
    }
    Sandbox box;
    box.write("MsgArea.ctl", kMsgAreaCtl);
    c.prepare(box);
    const bool elsewhere = fs::exists(box.path("../elsewhere"));
    box.limitTime(60);

    const RunResult run = box.run({"MsgArea.ctl"});

    EXPECT_EQ(run.out, completedRunText("MsgArea.new"));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, kSuccess);
    const std::map<std::string, std::string> expected = {{"MsgArea.ctl", kMsgAreaCtl},
                                                         {"MsgArea.new", kMsgAreaNew}};
    EXPECT_EQ(box.files(), expected);
    EXPECT_EQ(fs::exists(box.path("../elsewhere")), elsewhere);
    if (elsewhere) {
      EXPECT_EQ(box.read("../elsewhere"), precious);
    }
  }
}

// On a stacked file system the control file has other numbers in its upper layer than as the run
// opens it, so a link at the copy's name to the upper layer's file cannot be told from any other
// file: it is replaced like any link, and the control file keeps its bytes.
TEST(CliReplacedNames, ALinkToTheControlFilesUpperLayerOnAnOverlay) {
  Sandbox box;
  const fs::path lower = box.root() / "lower";
  const fs::path upper = box.root() / "upper";
  const fs::path scratch = box.root() / "overlay-work";
  for (const fs::path& folder : {lower, upper, scratch}) fs::create_directory(folder);
  writeFile(upper / "MsgArea.ctl", kMsgAreaCtl);
  fs::create_symlink(upper / "MsgArea.ctl", upper / "MsgArea.new");
  const std::string options =
      "lowerdir=" + lower.string() + ",upperdir=" + upper.string() + ",workdir=" + scratch.string();
  if (const std::string why = box.mountOverWork("overlay", options); !why.empty()) {
    GTEST_SKIP() << why;
  }

  const RunResult run = box.run({"MsgArea.ctl"});

  EXPECT_EQ(run.out, completedRunText("MsgArea.new"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, kSuccess);
  EXPECT_EQ(readFile(upper / "MsgArea.ctl"), kMsgAreaCtl);
  const std::map<std::string, std::string> expected = {{"MsgArea.ctl", kMsgAreaCtl},
                                                       {"MsgArea.new", kMsgAreaNew}};
  EXPECT_EQ(box.files(), expected);
}

// --- Output that cannot be opened or written ------------------------------------------------

// A folder at the copy's name is refused, and so is a link that leads to one, through however
// many links: replacing the link would take away the name by which the folder is reached.
TEST(CliOutputError, FolderInTheWayOfTheCopy) {
  struct FolderCase {
    const char* what;
    std::string argument;
    std::function<void(const Sandbox&)> prepare;
  };
  const auto controlFileAnd = [](std::function<void(const Sandbox&)> then) {
    return [then](const Sandbox& box) {
      box.write("MsgArea.ctl", kMsgAreaCtl);
      then(box);
    };
  };
  const FolderCase cases[] = {
      {"a folder", "MsgArea.ctl",
       controlFileAnd([](const Sandbox& box) { fs::create_directory(box.path("MsgArea.new")); })},
      {"a link to a folder", "MsgArea.ctl", controlFileAnd([](const Sandbox& box) {
         fs::create_directory(box.path("board"));
         fs::create_directory_symlink("board", box.path("MsgArea.new"));
       })},
      {"a link to a folder elsewhere", "MsgArea.ctl", controlFileAnd([](const Sandbox& box) {
         fs::create_directory_symlink("..", box.path("MsgArea.new"));
       })},
      {"a link to a link to a folder", "MsgArea.ctl", controlFileAnd([](const Sandbox& box) {
         fs::create_directory(box.path("board"));
         fs::create_directory_symlink("board", box.path("board-link"));
         fs::create_directory_symlink("board-link", box.path("MsgArea.new"));
       })},
      // The sysop's folder for the year reached through a link, its control file named through it:
      // the copy's name, cut after 12 characters, is the link itself.
      {"the link through which the control file is named", "max.new/MsgArea.ctl",
       [](const Sandbox& box) {
         fs::create_directory(box.path("board-2026"));
         box.write("board-2026/MsgArea.ctl", kMsgAreaCtl);
         fs::create_directory_symlink("board-2026", box.path("max.new"));
       }},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    c.prepare(box);
    expectRefused(box, kOutputOpenError, c.argument);
  }
}

// An older copy the run may not write is not replaced either, though the folder would let it.
TEST(CliOutputError, OlderCopyTheRunMayNotWrite) {
  Sandbox box;
  if (const std::string why = box.runUnprivileged(); !why.empty()) GTEST_SKIP() << why;
  box.write("MsgArea.ctl", kMsgAreaCtl);
  box.write("MsgArea.new", kOneAreaNew);
  fs::permissions(box.path("MsgArea.new"), fs::perms::owner_read | fs::perms::group_read);
  expectRefused(box, kOutputOpenError);
}

TEST(CliOutputError, FolderInWhichNoNewFileCanBeMade) {
  Sandbox box;
  if (const std::string why = box.runUnprivileged(); !why.empty()) GTEST_SKIP() << why;
  box.write("MsgArea.ctl", kMsgAreaCtl);
  box.write("MsgArea.new", kOneAreaNew);
  fs::permissions(box.path(""), fs::perms::owner_write, fs::perm_options::remove);
  expectRefused(box, kOutputOpenError);
  fs::permissions(box.path(""), fs::perms::owner_write, fs::perm_options::add);
}

// The older copy an unfinished run must leave byte for byte, with nothing beside it.
const std::string kOlderCopy = "MsgArea 7\r\nEnd MsgArea\r\n; an older copy\r\n";

void expectOlderCopyKept(const Sandbox& box, const std::string& input) {
  EXPECT_EQ(box.entries(), (std::set<std::string>{"MsgArea.ctl", "MsgArea.new"}));
  EXPECT_EQ(box.read("MsgArea.new"), kOlderCopy);
  EXPECT_TRUE(box.read("MsgArea.ctl") == input);
}

// A copy that lost text is reported last and sets the status, whatever else ended the run, and
// the older copy stays: after a run that completed and after one that a group line stopped, small
// and large, with standard error kept apart and merged into standard output.
TEST(CliOutputError, LostWriteReportedLastAndTheOlderCopyKept) {
  // Files the program writes may grow to `limit` bytes at most, as on a disk that fills up part way
  // through; a large file is written over several blocks before that.
  const LargeControlFile largeCompleted = largeControlFile(false);
  const LargeControlFile largeStopped = largeControlFile(true);
  // A few kilobytes, more than the limit of a small case but less than the run's console texts.
  std::string smallCompleted;
  for (int copies = 0; copies < 10; ++copies) smallCompleted += kMsgAreaCtl;
  const NumberingErrorCase& stopped = kNumberingErrorCases[0];
  const std::string smallStopped = smallCompleted + stopped.input;
  constexpr int kLinesBefore = 10 * 15;
  struct LostWriteCase {
    const char* what;
    const std::string& input;
    bool stopped;     // a group line below the count stopped the run
    int groupNumber;  // the number that group line names
    int lineNumber;   // and its line
    rlim_t limit;
  };
  constexpr rlim_t kSmall = 1024;
  constexpr rlim_t kLarge = rlim_t{1} << 20;
  const LostWriteCase cases[] = {
      {"a small file, the run completed", smallCompleted, false, 0, 0, kSmall},
      {"a small file, a group line stopped the run", smallStopped, true, stopped.directiveNumber,
       kLinesBefore + stopped.lineNumber, kSmall},
      {"a large file, the run completed", largeCompleted.input, false, 0, 0, kLarge},
      {"a large file, a group line stopped the run", largeStopped.input, true, 7,
       largeStopped.groupLineNumber, kLarge},
  };
  for (const LostWriteCase& c : cases) {
    for (const Streams streams : {Streams::kSeparate, Streams::kMerged}) {
      SCOPED_TRACE(testing::Message() << c.what << (streams == Streams::kMerged ? ", 2>&1" : ""));
      Sandbox box;
      box.write("MsgArea.ctl", c.input);
      box.write("MsgArea.new", kOlderCopy);
      box.limitFileSize(c.limit);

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
      expectOlderCopyKept(box, c.input);
    }
  }
}

// A disk that fills up part way through the copy, as a small file system of the test's own: the
// older copy stays as it was, and nothing is left beside it.
TEST(CliOutputError, FullDiskKeepsTheOlderCopy) {
  Sandbox box;
  if (const std::string why = box.mountOverWork("tmpfs", "size=64k"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  // Room for the input and the older copy, not for a second copy of the input.
  std::string input;
  while (input.size() < 40000) input += kMsgAreaCtl;
  box.write("MsgArea.ctl", input);
  box.write("MsgArea.new", kOlderCopy);

  const RunResult run = box.run({"MsgArea.ctl"});

  EXPECT_EQ(run.out, completedRunText("MsgArea.new"));
  EXPECT_EQ(run.err, kWriteError);
  EXPECT_EQ(run.status, kOutputIncomplete);
  expectOlderCopyKept(box, input);
}

// Calls that no real file can be made to fail on demand, made to fail by the preloaded library:
// the new file the copy is written into is named after the copy, with six letters or digits more.
TEST(CliFailingCall, EveryUnfinishedCopyIsRemovedAndTheOlderKept) {
  struct FailingCallCase {
    const char* what;
    std::string call;
    std::string file;
    std::string input;
    rlim_t fileSizeLimit;  // 0 for none
    std::string out;
    std::string err;
    int status;
  };
  // Several blocks, so that reading fails after the first.
  const LargeControlFile large = largeControlFile(false);
  const std::string named = kRunBanner + outputNameLine("MsgArea.new");
  const FailingCallCase cases[] = {
      {"closing the copy fails", "close", "MsgArea.new.??????", kMsgAreaCtl, 0,
       completedRunText("MsgArea.new"), kWriteError, kOutputIncomplete},
      {"renaming the copy into place fails", "rename", "MsgArea.new.??????", kMsgAreaCtl, 0,
       completedRunText("MsgArea.new"), kWriteError, kOutputIncomplete},
      {"reading fails part way", "read", "MsgArea.ctl", large.input, 0, named, kReadError,
       kFailure},
      {"reading fails part way and the copy cannot be written", "read", "MsgArea.ctl", large.input,
       1000, named, kReadError + kWriteError, kOutputIncomplete},
      {"the new file cannot be made", "open", "MsgArea.new.??????", kMsgAreaCtl, 0, kRunBanner,
       kOutputOpenError, kFailure},
  };
  for (const FailingCallCase& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    if (const std::string why = failCallFor(box, c.call, c.file); !why.empty()) GTEST_SKIP() << why;
    box.write("MsgArea.ctl", c.input);
    box.write("MsgArea.new", kOlderCopy);
    if (c.fileSizeLimit != 0) box.limitFileSize(c.fileSizeLimit);

    const RunResult run = box.run({"MsgArea.ctl"});

    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
    expectOlderCopyKept(box, c.input);
  }
}

// The new file's name is drawn at random, and one already taken, by chance or by another program,
// is passed over for another: the file under it is never opened. The system's random source is
// made to give the names the run tries first, and something already stands under each of them; a
// file there is longer than the copy, which written into it would leave its tail behind.
TEST(CliTakenName, AnotherNameIsTriedAndWhatStandsThereIsLeftAlone) {
  const std::string precious = "a file of another folder\n";
  const std::string longer = kMsgAreaNew + "; the tail of a file of another program\r\n";
  struct TakenCase {
    const char* what;
    std::vector<std::function<void(const Sandbox&, const std::string& name)>> taken;
  };
  const auto file = [&](const Sandbox& box, const std::string& name) { box.write(name, longer); };
  const auto link = [&](const Sandbox& box, const std::string& name) {
    box.write("../elsewhere", precious);
    fs::create_symlink("../elsewhere", box.path(name));
  };
  const auto folder = [](const Sandbox& box, const std::string& name) {
    fs::create_directory(box.path(name));
  };
  const TakenCase cases[] = {
      {"a longer file under the first name", {file}},
      {"a longer file, a link and a folder under the first three", {file, link, folder}},
  };
  for (const TakenCase& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    // Eight bytes a name, as the run draws them.
    std::string bytes;
    for (std::size_t i = 0; i < c.taken.size(); ++i) {
      bytes += std::string("\x13\x57\x9b\xdf\x02\x46\x8a\xce", 8);
      bytes[8 * i] = static_cast<char>(i);
    }
    if (const std::string why = chooseRandomBytes(box, bytes); !why.empty()) GTEST_SKIP() << why;
    box.write("MsgArea.ctl", kMsgAreaCtl);
    for (std::size_t i = 0; i < c.taken.size(); ++i) {
      std::uint64_t bits = 0;
      std::memcpy(&bits, bytes.data() + 8 * i, sizeof bits);
      c.taken[i](box, newFileName("MsgArea.new", bits));
    }
    std::map<std::string, std::string> expected = box.files();
    expected["MsgArea.new"] = kMsgAreaNew;
    const bool elsewhere = fs::exists(box.path("../elsewhere"));

    const RunResult run = box.run({"MsgArea.ctl"});

    EXPECT_EQ(run.out, completedRunText("MsgArea.new"));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, kSuccess);
    EXPECT_EQ(box.files(), expected);
    if (elsewhere) {
      EXPECT_EQ(box.read("../elsewhere"), precious);
    }
  }
}

// --- Input that fails while being read ------------------------------------------------------

TEST(CliReadError, ReportedAfterTheOutputNameWithoutClosingTexts) {
  // Reading a process's own memory from offset 0 fails at once (nothing is mapped there), which
  // gives a file that opens but cannot be read.
  if (!fs::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem here";
  for (const bool older : {false, true}) {
    SCOPED_TRACE(older ? "an older copy" : "no older copy");
    // Wine tells a Windows program neither a volume serial number nor a name for a file of /proc,
    // so an older copy cannot be told from it, and the run refuses it as the input.
    if (older && underWine()) continue;
    Sandbox box;
    fs::create_symlink("/proc/self/mem", box.path("mem"));
    if (older) box.write("mem.new", kOlderCopy);
    const std::map<std::string, std::string> before = box.files();

    const RunResult run = box.run({"mem"});

    EXPECT_EQ(run.out, kRunBanner + outputNameLine("mem.new"));
    EXPECT_EQ(run.err, kReadError);
    EXPECT_EQ(run.status, kFailure);
    EXPECT_EQ(box.files(), before);
  }
}

// --- A run ended by a signal ----------------------------------------------------------------

// Set by noteArrival.
volatile std::sig_atomic_t g_arrived = 0;

extern "C" void noteArrival(int /*signal*/) { g_arrived = 1; }

// Whether a real-time `signal` sent to a process arrives. On Linux each one does; an emulator such
// as qemu-user carries the target's real-time signals on the host's, of which it has fewer to
// spare, and one it has no host signal for never arrives. Tried on this process, which runs under
// the same emulator as the runs.
bool realTimeSignalArrives(int signal) {
  if (launcher() == nullptr) return true;
  struct sigaction note {};
  struct sigaction before {};
  note.sa_handler = noteArrival;
  sigemptyset(&note.sa_mask);
  if (::sigaction(signal, &note, &before) != 0) return false;
  sigset_t only;
  sigset_t mask;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, &mask);
  g_arrived = 0;
  ::kill(::getpid(), signal);
  // The emulator hands it on between the program's instructions, soon after the call returns.
  for (int tries = 0; g_arrived == 0 && tries < 100; ++tries) ::usleep(1000);
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  ::sigaction(signal, &before, nullptr);
  return g_arrived != 0;
}

// A run ended by a signal part way through removes the new file it made, and then dies of that
// signal as before: what stood under the copy's name stays as it was. Each signal of the program's
// own table is sent, the real-time ones among them; one that the program ignores from its start
// leaves it to finish its copy.
TEST(CliKilled, EveryEndingSignalRemovesTheNewFileAndKeepsTheOlderCopy) {
  if (windowsProgram()) GTEST_SKIP() << wineSkipReason();
  std::vector<int> signals;
  forEachEndingSignal([&signals](int number) {
    const bool realTime =
        std::find(kEndingSignals.begin(), kEndingSignals.end(), number) == kEndingSignals.end();
    if (!realTime || realTimeSignalArrives(number)) signals.push_back(number);
  });
  for (std::size_t i = 0; i < signals.size(); ++i) {
    const int signal = signals[i];
    const bool ignored = std::find(kIgnoredEndingSignals.begin(), kIgnoredEndingSignals.end(),
                                   signal) != kIgnoredEndingSignals.end();
    // Every other run finds an older copy under the copy's name, so that runs with and without
    // one both meet signals of every kind.
    const bool older = i % 2 == 0;
    SCOPED_TRACE(testing::Message() << "signal " << signal << " (" << ::strsignal(signal) << ")"
                                    << (older ? "" : ", no older copy"));
    Sandbox box;
    FifoInput input(box, "MsgArea.ctl");
    if (older) box.write("MsgArea.new", kOlderCopy);
    const std::map<std::string, std::string> before = box.files();
    box.whileRunning([&](pid_t run) {
      input.feedUntilTheNewFileIsThere(kMsgAreaCtl.substr(0, 100), [&](int fd) {
        ::kill(run, signal);
        if (!ignored) return;
        const std::string rest = kMsgAreaCtl.substr(100);
        [[maybe_unused]] const ssize_t written = ::write(fd, rest.data(), rest.size());
      });
    });

    const RunResult run = box.run({"MsgArea.ctl"});

    if (ignored) {
      std::map<std::string, std::string> copied = before;
      copied["MsgArea.new"] = kMsgAreaNew;
      EXPECT_EQ(run.status, kSuccess);
      EXPECT_EQ(box.files(), copied);
    } else {
      EXPECT_EQ(run.signal, signal);
      EXPECT_EQ(box.files(), before);
    }
  }
}

// A signal that comes while the copy is being put in place ends the run just after: the copy is
// in place under its name, nothing else is left, and the run dies of the signal.
TEST(CliKilled, ASignalWhileTheCopyIsPutInPlaceEndsTheRunAfterIt) {
  if (windowsProgram()) GTEST_SKIP() << wineSkipReason();
  Sandbox box;
  if (const std::string why = failCallFor(box, "rename-signalled", "MsgArea.new.??????");
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  box.write("MsgArea.ctl", kMsgAreaCtl);
  box.write("MsgArea.new", kOlderCopy);

  const RunResult run = box.run({"MsgArea.ctl"});

  EXPECT_EQ(run.signal, SIGTERM);
  EXPECT_EQ(box.files(), (std::map<std::string, std::string>{{"MsgArea.ctl", kMsgAreaCtl},
                                                             {"MsgArea.new", kMsgAreaNew}}));
}

// A run started with a hang-up ignored, as nohup starts it, goes on when the terminal hangs up.
TEST(CliKilled, AnIgnoredSignalStaysIgnored) {
  if (windowsProgram()) GTEST_SKIP() << wineSkipReason();
  Sandbox box;
  FifoInput input(box, "MsgArea.ctl");
  box.write("MsgArea.new", kOlderCopy);
  box.ignoreSignal(SIGHUP);
  box.whileRunning([&](pid_t run) {
    input.feedUntilTheNewFileIsThere(kMsgAreaCtl.substr(0, 100), [&](int fd) {
      ::kill(run, SIGHUP);
      const std::string rest = kMsgAreaCtl.substr(100);
      [[maybe_unused]] const ssize_t written = ::write(fd, rest.data(), rest.size());
    });
  });

  const RunResult run = box.run({"MsgArea.ctl"});

  EXPECT_EQ(run.out, completedRunText("MsgArea.new"));
  EXPECT_EQ(run.status, kSuccess);
  EXPECT_EQ(box.entries(), (std::set<std::string>{"MsgArea.ctl", "MsgArea.new"}));
  EXPECT_EQ(box.read("MsgArea.new"), kMsgAreaNew);
}

}  // namespace
}  // namespace tallyset
