// End-to-end tests of what a run makes of its control file: each one runs the built program exactly
// as a user would, in a fresh folder, and compares what it prints on standard output and standard
// error, its exit status and the files it leaves behind, byte for byte.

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
    // A NUL is a byte like any other: before a keyword it makes that keyword no line's first
    // word, and after one it is no blank.
    {"NUL bytes around every marker", "MsgArea.ctl",
     "\0MsgArea\0\r\n\0End MsgArea\0\r\n\0%#tallyset 5\0\r\n\0FileArea\0\r\n"
     "\0End FileArea\0\r\n"s,
     "MsgArea.new",
     "\0MsgArea\0\r\n\0End MsgArea\0\r\n\0%#tallyset 5\0\r\n\0FileArea\0\r\n"
     "\0End FileArea\0\r\n"s},
    {"NUL bytes after the keyword of a header", "MsgArea.ctl",
     "MsgArea\0x\r\nMsgArea \0\r\nEnd MsgArea\0\r\n"s, "MsgArea.new",
     "MsgArea\0x\r\nMsgArea 0\r\nEnd MsgArea\0\r\n"s},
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
  if (windowsProgram()) GTEST_SKIP() << wineSkipReason();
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

TEST(CliNumberingError, ReportsTheDirectiveAndStops) {
  for (const NumberingErrorCase& c : kNumberingErrorCases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.write("MsgArea.ctl", c.input);

    const RunResult run = box.run({"MsgArea.ctl"});

    // The report goes to standard output and replaces the closing texts.
    EXPECT_EQ(run.out, kRunBanner + outputNameLine("MsgArea.new") +
                           expectedNumberingReport(c.directiveNumber, c.lineNumber));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, kFailure);
    EXPECT_EQ(box.read("MsgArea.new"), c.partialOutput);
    EXPECT_EQ(box.read("MsgArea.ctl"), c.input);
  }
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

// Every name tests/wine_skips.txt lists is a test of this suite, so that the list, which says what
// is left out under Wine, names nothing that is gone; and each has its reason.
TEST(WineSkips, EveryListedNameIsATestWithAReason) {
  std::set<std::string> tests;
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const testing::TestSuite& suite = *unit.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      tests.insert(std::string(suite.name()) + "." + suite.GetTestInfo(j)->name());
    }
  }
  ASSERT_FALSE(wineSkips().empty());
  for (const auto& [name, reason] : wineSkips()) {
    EXPECT_TRUE(tests.contains(name)) << name;
    EXPECT_FALSE(reason.empty()) << name;
  }
}

}  // namespace
}  // namespace tallyset
