#include "renumbering_pass.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "guarded_buffer.h"
#include "test_random.h"
#include "test_support.h"

namespace tallyset {
namespace {

using namespace std::string_literals;

struct PassRun {
  PassResult result;
  std::string output;
  std::string stop;  // which group line stopped the pass, as stopAt() puts it
};

// How a numbering error names the group line that stopped the pass.
std::string stopAt(int value, long long line) {
  return "group " + std::to_string(value) + " on line " + std::to_string(line);
}

// The pass over `input`, read `chunk` bytes at a time: how it ended, and the copy.
PassRun renumbered(std::string_view input, std::size_t chunk = 65536) {
  MemoryRun run = runPass(input, chunk);
  EXPECT_TRUE(run.flushed);
  const PassOutcome& outcome = run.outcome;
  const bool stopped = outcome.result == PassResult::NumberingError;
  return {outcome.result, std::move(run.copy),
          stopped ? stopAt(outcome.groupNumber, static_cast<long long>(outcome.lineNumber)) : ""};
}

struct PassCase {
  const char* what;
  std::string input;
  std::string output;
};

// Inputs of every kind of line, with the copy each must give.
std::vector<PassCase> passCases() {
  const std::string filler(255, 'a');
  return {
      {"empty input", "", ""},
      {"area blocks",
       "% Message areas\r\n"
       "MsgArea Local\r\n"
       "   Desc  Local chatter\r\n"
       "End MsgArea\r\n"
       "\r\n"
       "MsgArea 17\r\n"
       "End MsgArea\r\n",
       "% Message areas\r\n"
       "MsgArea 0\r\n"
       "   Desc  Local chatter\r\n"
       "End MsgArea\r\n"
       "\r\n"
       "MsgArea 1\r\n"
       "End MsgArea\r\n"},
      {"LF-only input gets CR LF", "MsgArea x\nTag\n", "MsgArea 0\r\nTag\r\n"},
      // Short lines between headers, each ending its own way: the copy of each stretch between
      // two headers has its own, whatever the lines before the header had.
      {"line ends between headers close together",
       "% c\r\nMsgArea a\r\nx\nMsgArea b\r\ny\r\nz\rq\r\nFileArea c\r\n\nMsgArea d\r\n",
       "% c\r\nMsgArea 0\r\nx\r\nMsgArea 1\r\ny\r\nzq\r\nFileArea 2\r\n\r\nMsgArea 3\r\n"},
      {"one count for both kinds", "FileArea a\nMsgArea b\nFileArea c\n",
       "FileArea 0\r\nMsgArea 1\r\nFileArea 2\r\n"},
      {"indented header with a trailing comment", "\t  FileArea Games  ; old games\n",
       "FileArea 0\r\n"},
      {"the first word decides the kind", "MsgArea FileArea\nFileArea x ; was MsgArea 2\n",
       "MsgArea 0\r\nFileArea 1\r\n"},
      // A keyword anywhere but at the start of a line: copied, and a group line on it does nothing.
      {"a description that mentions an area",
       "FileArea a\n    Desc    Uploads (see the FileArea rules)\nFileArea b\n",
       "FileArea 0\r\n    Desc    Uploads (see the FileArea rules)\r\nFileArea 1\r\n"},
      {"keywords that are not the first word",
       "Owner MsgArea 3\nMsgArea:x\nMsgAreas x\nName MsgArea\nMsgArea\vx\nMsgArea y\n",
       "Owner MsgArea 3\r\nMsgArea:x\r\nMsgAreas x\r\nName MsgArea\r\nMsgArea\vx\r\n"
       "MsgArea 0\r\n"},
      {"a directive on a line naming an area elsewhere", "x %#tallyset 50 MsgArea\nMsgArea y\n",
       "x %#tallyset 50 MsgArea\r\nMsgArea 0\r\n"},
      {"a byte-order mark before a header", "\xEF\xBB\xBF  MsgArea x\nMsgArea y\n",
       "MsgArea 0\r\nMsgArea 1\r\n"},
      {"a byte-order mark before a comment", "\xEF\xBB\xBF% MsgArea x\nMsgArea y\n",
       "\xEF\xBB\xBF% MsgArea x\r\nMsgArea 0\r\n"},
      {"a byte-order mark after a CR",
       "\r\xEF\xBB\xBF"
       "FileArea x\r\n",
       "FileArea 0\r\n"},
      {"a byte-order mark on a later line is text", "Tag\n\xEF\xBB\xBFMsgArea x\n",
       "Tag\r\n\xEF\xBB\xBFMsgArea x\r\n"},
      {"a byte-order mark before a long comment",
       "\xEF\xBB\xBF%" + std::string(251, 'x') + "MsgArea x\n",
       "\xEF\xBB\xBF%" + std::string(251, 'x') + "MsgArea x\r\n"},
      {"a byte-order mark before a long line of blanks",
       "\xEF\xBB\xBF" + std::string(252, ' ') + "MsgArea x\n",
       "\xEF\xBB\xBF" + std::string(252, ' ') + "MsgArea 0\r\n"},
      {"end lines stay, however they are written", "  End MsgArea  \nxEnd FileArea\n",
       "  End MsgArea  \r\nxEnd FileArea\r\n"},
      {"end lines that name the other kind",
       "MsgArea a\nEnd MsgArea ; moved to FileArea 3\nFileArea b\nEnd FileArea ; see MsgArea 5\n",
       "MsgArea 0\r\nEnd MsgArea ; moved to FileArea 3\r\nFileArea 1\r\n"
       "End FileArea ; see MsgArea 5\r\n"},
      {"a line opening with a keyword and holding an end marker is an end line",
       "MsgArea a ; End FileArea\nFileArea b ; End MsgArea\nMsgArea c ; End MsgArea\nMsgArea d\n",
       "MsgArea a ; End FileArea\r\nFileArea b ; End MsgArea\r\nMsgArea c ; End MsgArea\r\n"
       "MsgArea 0\r\n"},
      {"case matters", "msgarea x\nFILEAREA y\n", "msgarea x\r\nFILEAREA y\r\n"},
      {"comments mentioning areas are copied",
       "% list of MsgArea definitions\n  ; FileArea Old\n\t%End of MsgArea section\nMsgArea a\n",
       "% list of MsgArea definitions\r\n  ; FileArea Old\r\n\t%End of MsgArea section\r\n"
       "MsgArea 0\r\n"},
      {"a directive moves the count",
       "MsgArea a\n%#tallyset 100\nMsgArea b\n%#tallyset 200\nMsgArea c\n",
       "MsgArea 0\r\n%#tallyset 100\r\nMsgArea 100\r\n%#tallyset 200\r\nMsgArea 200\r\n"},
      {"a directive equal to the count", "MsgArea a\n%#tallyset 1\nMsgArea b\n",
       "MsgArea 0\r\n%#tallyset 1\r\nMsgArea 1\r\n"},
      {"a blank after the number", "%#tallyset 40 \t\nMsgArea x\n",
       "%#tallyset 40 \t\r\nMsgArea 40\r\n"},
      {"the byte after '9' ends the number", "%#tallyset 1:\nMsgArea x\n",
       "%#tallyset 1:\r\nMsgArea 1\r\n"},
      {"a tab before the number", "%#tallyset\t7\nFileArea x\n", "%#tallyset\t7\r\nFileArea 7\r\n"},
      {"a tab is not the last blank", "%#tallyset 5\t6\nMsgArea x\n",
       "%#tallyset 5\t6\r\nMsgArea 5\r\n"},
      {"more words read the last one", "%#tallyset 100 % file areas\nMsgArea x\n",
       "%#tallyset 100 % file areas\r\nMsgArea 0\r\n"},
      {"directive on a header line is a header", "MsgArea x %#tallyset 50\nMsgArea y\n",
       "MsgArea 0\r\nMsgArea 1\r\n"},
      {"directive on a commented header has no effect", "%#tallyset 50 MsgArea\nMsgArea y\n",
       "%#tallyset 50 MsgArea\r\nMsgArea 0\r\n"},
      {"directive on an end line has no effect", "End MsgArea %#tallyset 9\nMsgArea y\n",
       "End MsgArea %#tallyset 9\r\nMsgArea 0\r\n"},
      {"65536 reads as 0", "%#tallyset 65536\nMsgArea x\n", "%#tallyset 65536\r\nMsgArea 0\r\n"},
      {"the count wraps at 16 bits", "%#tallyset 32767\nMsgArea a\nMsgArea b\n",
       "%#tallyset 32767\r\nMsgArea 32767\r\nMsgArea -32768\r\n"},
      {"after the wrap a negative group is above the count",
       "%#tallyset 32767\nMsgArea a\n%#tallyset -5\nMsgArea b\nMsgArea c\n",
       "%#tallyset 32767\r\nMsgArea 32767\r\n%#tallyset -5\r\nMsgArea -5\r\nMsgArea -4\r\n"},
      {"last header without a line end still gets one", "Tag\nMsgArea x", "Tag\r\nMsgArea 0\r\n"},
      {"a header keyword that ends the input", "MsgArea", "MsgArea 0\r\n"},
      {"a file area keyword that ends the input", "FileArea", "FileArea 0\r\n"},
      {"last plain line without a line end stays so", "MsgArea x\nEnd MsgArea",
       "MsgArea 0\r\nEnd MsgArea"},
      {"nothing after a final directive", "%#tallyset 3", "%#tallyset 3"},
      {"NUL bytes", "MsgArea \0\n\0MsgArea\n\0End MsgArea\nMsgArea\0\n"s,
       "MsgArea 0\r\n\0MsgArea\r\n\0End MsgArea\r\nMsgArea\0\r\n"s},
      {"carriage returns inside a marker vanish first", "Msg\rArea x\r\n", "MsgArea 0\r\n"},
      {"a CR between a marker's first two bytes", "MsgA\rrea x\r\n%\r\r#tallyset 7\nFileA\rrea y\n",
       "MsgArea 0\r\n%#tallyset 7\r\nFileArea 7\r\n"},
      {"an end marker split by CRs", "MsgArea a\nEnd\r MsgA\rrea\r\nMsgArea b\n",
       "MsgArea 0\r\nEnd MsgArea\r\nMsgArea 1\r\n"},
      {"Ctrl-Z ends the input", "MsgArea a\n\x1AMsgArea b\n", "MsgArea 0\r\n"},
      {"8-bit text is copied", "% Bereich f\xFCr \xC4rger\nMsgArea \xE9t\xE9\n",
       "% Bereich f\xFCr \xC4rger\r\nMsgArea 0\r\n"},
      {"a long line is classified piece by piece", filler + "MsgArea x\n",
       filler + "MsgArea 0\r\n"},
      {"a long comment stays a comment in every piece", "%" + filler + " MsgArea x\n",
       "%" + filler + " MsgArea x\r\n"},
      {"a header keyword opening a later piece of a comment",
       "%" + std::string(254, 'x') + "MsgArea x\n  ;" + std::string(252, 'x') + "FileArea\n",
       "%" + std::string(254, 'x') + "MsgArea x\r\n  ;" + std::string(252, 'x') + "FileArea\r\n"},
      {"a comment naming an area whose later piece opens with a header keyword",
       "%MsgArea" + std::string(247, 'x') + "MsgArea x\n",
       "%MsgArea" + std::string(247, 'x') + "MsgArea x\r\n"},
      {"a comment whose third piece names an area",
       "%MsgArea" + std::string(600, 'x') + " MsgArea\n%" + std::string(509, 'x') + "MsgArea\n",
       "%MsgArea" + std::string(600, 'x') + " MsgArea\r\n%" + std::string(509, 'x') +
           "MsgArea\r\n"},
      {"each line decides whether it is a comment",
       "% MsgArea" + std::string(300, 'a') + "\n" + std::string(300, 'b') + " MsgArea x\n" +
           "% MsgArea" + std::string(300, 'a') + "\n" + std::string(255, 'b') + "MsgArea x\n",
       "% MsgArea" + std::string(300, 'a') + "\r\n" + std::string(300, 'b') + " MsgArea x\r\n" +
           "% MsgArea" + std::string(300, 'a') + "\r\n" + std::string(255, 'b') + "MsgArea 0\r\n"},
      {"a comment after a line of blanks longer than a piece",
       "%x\n" + std::string(255, ' ') + "MsgArea x\n" + std::string(300, '\t') + "%MsgArea y\n",
       "%x\r\n" + std::string(255, ' ') + "MsgArea 0\r\n" + std::string(300, '\t') +
           "%MsgArea y\r\n"},
      {"a comment may start after 255 blanks", std::string(255, ' ') + "% MsgArea x\n",
       std::string(255, ' ') + "% MsgArea x\r\n"},
      {"a long comment ends with its line", "%" + filler + "x\nMsgArea x\n",
       "%" + filler + "x\r\nMsgArea 0\r\n"},
      {"a long setting line does not become a comment", filler + "  \tMsgArea ; x\n",
       filler + "MsgArea 0\r\n"},
      {"a later piece opening with a comment sign", filler + "; MsgArea\n",
       filler + "; MsgArea\r\n"},
      {"a header in the second piece of a long line", std::string(255, 'b') + " MsgArea x\nTag\n",
       std::string(255, 'b') + "MsgArea 0\r\nTag\r\n"},
      {"a keyword after the cut that is not the first word of its piece",
       std::string(300, 'b') + " MsgArea x\nTag\n",
       std::string(300, 'b') + " MsgArea x\r\nTag\r\n"},
      {"a marker cut in two by the piece limit", std::string(252, ' ') + "MsgArea\n",
       std::string(252, ' ') + "MsgArea\r\n"},
      {"a header keyword that ends a piece of 255 bytes", std::string(248, ' ') + "MsgArea rest\n",
       "MsgArea 0\r\n rest\r\n"},
      {"a file area keyword that ends a piece of 255 bytes",
       std::string(247, '\t') + "FileArea\nTag\n", "FileArea 0\r\n\r\nTag\r\n"},
      {"a keyword that ends a piece of 255 bytes after other words",
       std::string(248, 'k') + "MsgArea rest\n", std::string(248, 'k') + "MsgArea rest\r\n"},
      {"a header after a long line of blanks and tabs",
       std::string(600, ' ') + "\t\t\tFileArea x\n", std::string(510, ' ') + "FileArea 0\r\n"},
      {"a directive right after a word ending in the area word", "x Area%#tallyset 5\nMsgArea a\n",
       "x Area%#tallyset 5\r\nMsgArea 5\r\n"},
      {"the end marker after the other keyword", "MsgArea a FileArea ; End FileArea\n",
       "MsgArea a FileArea ; End FileArea\r\n"},
      {"two bytes of a byte-order mark are no mark", "\xEF\xBB%MsgArea a\n",
       "\xEF\xBB%MsgArea a\r\n"},
      {"a group of 0 after the wrap", "%#tallyset 32767\nMsgArea a\n%#tallyset 0\nMsgArea b\n",
       "%#tallyset 32767\r\nMsgArea 32767\r\n%#tallyset 0\r\nMsgArea 0\r\n"},
      {"a line of 65 to 95 bytes naming an area after a header",
       "MsgArea a\n" + std::string(70, 'd') + " MsgArea\ny\r\n",
       "MsgArea 0\r\n" + std::string(70, 'd') + " MsgArea\r\ny\r\n"},
      {"a header of 65 to 95 bytes after a header",
       "MsgArea a\nMsgArea " + std::string(70, 'n') + "\ny\n", "MsgArea 0\r\nMsgArea 1\r\ny\r\n"},
      {"a stray CR early in a long line: pieces count bytes without CRs",
       "a\r" + std::string(253, 'b') + "MsgArea x\n",
       "a" + std::string(253, 'b') + "MsgArea x\r\n"},
      {"a group line between lines of stray CRs", "a\r\r\n%#tallyset 9\r\nb\rc\nMsgArea x\n",
       "a\r\n%#tallyset 9\r\nbc\r\nMsgArea 9\r\n"},
      // Both lines are gathered without their CRs into the same bytes, the second ending where
      // the first went on with "ea ": it is read no further than its own end.
      {"a line gathered where a longer one was",
       "\n\rAr" + std::string(61, 'x') + "ea \n\r" + std::string(58, ' ') + "MsgAr\n",
       "\r\nAr" + std::string(61, 'x') + "ea \r\n" + std::string(58, ' ') + "MsgAr\r\n"},
  };
}

// Whether the case opens with a byte-order mark, which only counts at the start of the input.
bool opensWithByteOrderMark(const PassCase& c) {
  const std::size_t mark = c.input.find("\xEF\xBB\xBF");
  return mark != std::string::npos && mark == c.input.find_first_not_of('\r');
}

TEST(RenumberControlFile, RenumbersHeadersAndCopiesEverythingElse) {
  for (const PassCase& c : passCases()) {
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{65536}}) {
      const PassRun outcome = renumbered(c.input, chunk);
      EXPECT_EQ(outcome.result, PassResult::Completed) << c.what;
      EXPECT_EQ(outcome.output, c.output) << c.what << ", reads of " << chunk;
      EXPECT_EQ(outcome.stop, "") << c.what;
    }
    // Again with CR LF line ends amid ordinary lines, where whole runs of lines are taken at once.
    if (c.input.find_first_of("\r\x1A") != std::string::npos || opensWithByteOrderMark(c)) continue;
    const std::string padding =
        "        Desc      Lines around the case\r\n"
        "        Path      C:\\Max\\Msg\\Padding\r\n";
    std::string input = padding + padding + padding + toCrLf(c.input);
    std::string output = padding + padding + padding + c.output;
    if (c.input.empty() || c.input.back() == '\n') {
      input += padding + padding + padding;
      output += padding + padding + padding;
    }
    for (const std::size_t chunk : {std::size_t{5}, std::size_t{65536}}) {
      const PassRun outcome = renumbered(input, chunk);
      EXPECT_EQ(outcome.result, PassResult::Completed) << c.what << ", CR LF";
      EXPECT_EQ(outcome.output, output) << c.what << ", CR LF, reads of " << chunk;
    }
  }
}

struct ErrorCase {
  const char* what;
  std::string input;
  std::string output;  // everything up to and including the failing directive
  int value;
  long long line;
};

// Inputs that stop at a group line, with what must be copied by then and the report.
std::vector<ErrorCase> errorCases() {
  const std::string a254(254, 'a');
  const std::string b255(255, 'b');
  return {
      {"a group that would renumber areas backwards",
       "MsgArea a\r\nMsgArea b\r\nMsgArea c\r\n% next group\r\n%#tallyset 2\r\nMsgArea d\r\n",
       "MsgArea 0\r\nMsgArea 1\r\nMsgArea 2\r\n% next group\r\n%#tallyset 2\r\n", 2, 5},
      {"65535 reads as -1", "%#tallyset 65535\nMsgArea x\n", "%#tallyset 65535\r\n", -1, 1},
      {"more words after the number", "MsgArea a\n%#tallyset 100 % file areas\nMsgArea b\n",
       "MsgArea 0\r\n%#tallyset 100 % file areas\r\n", 0, 2},
      {"a long line counts as two", "MsgArea a\n" + std::string(300, 'z') + "\n%#tallyset -5\n",
       "MsgArea 0\r\n" + std::string(300, 'z') + "\r\n%#tallyset -5\r\n", -5, 4},
      {"the last line of the file", "FileArea a\n%#tallyset 0", "FileArea 0\r\n%#tallyset 0", 0, 2},
      {"a directive keyword that ends the file", "MsgArea a\n%#tallyset", "MsgArea 0\r\n%#tallyset",
       0, 2},
      // How many pieces a long line makes shows in the line numbers.
      {"254 bytes and the line feed make one piece", a254 + "\n%#tallyset -1\n",
       a254 + "\r\n%#tallyset -1\r\n", -1, 2},
      {"255 bytes leave the line feed for a piece of its own", b255 + "\n%#tallyset -1\n",
       b255 + "\r\n%#tallyset -1\r\n", -1, 3},
      {"510 bytes make two pieces and the line feed a third", b255 + b255 + "\n%#tallyset -2",
       b255 + b255 + "\r\n%#tallyset -2", -2, 4},
      {"dropped CRs do not count towards 255", std::string(300, '\r') + a254 + "\r\n%#tallyset -1",
       a254 + "\r\n%#tallyset -1", -1, 2},
      {"a long header line: its first piece is the header, the rest a line of its own",
       "MsgArea " + std::string(300, 'h') + "\n%#tallyset 0\n",
       "MsgArea 0\r\n" + std::string(53, 'h') + "\r\n%#tallyset 0\r\n", 0, 3},
      {"a line of 200000 bytes", std::string(200000, 'l') + "\n%#tallyset -3\n",
       std::string(200000, 'l') + "\r\n%#tallyset -3\r\n", -3, 786},
      {"a group line in the second piece of a long line",
       std::string(255, ' ') + "   %#tallyset -4\n", std::string(255, ' ') + "   %#tallyset -4\r\n",
       -4, 2},
      {"a group line of 65 to 95 bytes after short lines",
       "MsgArea a\nMsgArea b\n%#tallyset" + std::string(60, ' ') + "0\n",
       "MsgArea 0\r\nMsgArea 1\r\n%#tallyset" + std::string(60, ' ') + "0\r\n", 0, 3},
  };
}

TEST(RenumberControlFile, StopsAtADirectiveBelowTheCount) {
  // Ordinary CR LF lines before the case, counted like any others.
  std::string padding;
  for (int i = 0; i < 40; ++i) padding += "        Desc      Line " + std::to_string(i) + "\r\n";
  for (const ErrorCase& c : errorCases()) {
    const PassRun outcome = renumbered(c.input);
    EXPECT_EQ(outcome.result, PassResult::NumberingError) << c.what;
    EXPECT_EQ(outcome.output, c.output) << c.what;
    EXPECT_EQ(outcome.stop, stopAt(c.value, c.line)) << c.what;

    // A CR before a CR LF makes no difference: CRs are dropped wherever they stand.
    std::string input = padding + toCrLf(c.input);
    const std::string output = padding + c.output;
    if (c.input.back() == '\n') input += padding;  // never reached: the pass stops before it
    const PassRun padded = renumbered(input);
    EXPECT_EQ(padded.result, PassResult::NumberingError) << c.what << ", padded";
    EXPECT_EQ(padded.output, output) << c.what << ", padded";
    EXPECT_EQ(padded.stop, stopAt(c.value, c.line + 40)) << c.what << ", padded";
  }
}

// The reader hands out a block of text at a time; every case again with its start just before the
// end of that block, so that pieces, markers, long lines and CR LF pairs straddle it.
TEST(RenumberControlFile, TakesPiecesAcrossTheEndOfABlock) {
  constexpr std::size_t kBlock = kBlockSize;
  for (const std::size_t before : {1, 2, 3, 4, 7, 9, 10, 16, 100, 254, 255, 256, 300}) {
    const auto [padding, paddingLines] = plainLines(kBlock - before);
    const std::string paddingCopy = toCrLf(padding);
    for (const PassCase& c : passCases()) {
      if (opensWithByteOrderMark(c)) continue;
      for (const std::size_t chunk : {std::size_t{4093}, kBlock}) {
        const PassRun outcome = renumbered(padding + c.input, chunk);
        EXPECT_EQ(outcome.result, PassResult::Completed) << c.what;
        EXPECT_TRUE(outcome.output == paddingCopy + c.output)
            << c.what << ", " << before << " bytes before the block end, reads of " << chunk;
      }
    }
    for (const ErrorCase& c : errorCases()) {
      const PassRun outcome = renumbered(padding + c.input);
      EXPECT_EQ(outcome.result, PassResult::NumberingError) << c.what;
      EXPECT_TRUE(outcome.output == paddingCopy + c.output) << c.what << ", " << before;
      EXPECT_EQ(outcome.stop, stopAt(c.value, c.line + paddingLines)) << c.what << ", " << before;
    }
  }
}

// Every number a header can get, in order from 32767 on through -32768 and back to 32767.
TEST(RenumberControlFile, CountsThroughEverySixteenBitNumber) {
  std::string input = "%#tallyset 32767\n";
  std::string output = "%#tallyset 32767\r\n";
  for (int i = 0; i <= 65536; ++i) {
    input += i % 2 == 0 ? "MsgArea\n" : "FileArea\n";
    const int number = (i + 65535) % 65536 - 32768;
    output += (i % 2 == 0 ? "MsgArea " : "FileArea ") + std::to_string(number) + "\r\n";
  }
  const PassRun outcome = renumbered(input);
  EXPECT_EQ(outcome.result, PassResult::Completed);
  EXPECT_TRUE(outcome.output == output);
}

TEST(RenumberControlFile, CountsLinesBeyondSixteenBits) {
  std::string input;
  for (int i = 0; i < 40000; ++i) input += "   Tag x\n";
  input += "MsgArea x\n%#tallyset 0\n";
  const PassRun outcome = renumbered(input);
  EXPECT_EQ(outcome.result, PassResult::NumberingError);
  EXPECT_EQ(outcome.stop, stopAt(0, 40002));
}

TEST(RenumberControlFile, ReportsAnInputThatFailsToRead) {
  FailingSource source("MsgArea a\nTag\n");
  const MemoryRun run = renumberInMemory(source);
  EXPECT_EQ(run.outcome.result, PassResult::ReadError);
  EXPECT_EQ(run.copy, "MsgArea 0\r\nTag\r\n");
}

struct ClassifyCase {
  std::string piece;
  CommentState before;
  LineKind kind;
  CommentState after;
  bool startsInput = false;
};

TEST(ClassifyPiece, AHeaderOpensWithItsKeyword) {
  using enum CommentState;
  using enum LineKind;
  const std::string bom = "\xEF\xBB\xBF";
  const ClassifyCase cases[] = {
      // The first word decides, after blanks and tabs, followed by a blank, a tab, the line feed
      // or the end of the piece.
      {"MsgArea\n", Undecided, MsgAreaHeader, NotComment},
      {"FileArea", Undecided, FileAreaHeader, NotComment},
      {" \t FileArea Games ; old\n", Undecided, FileAreaHeader, NotComment},
      {"MsgArea\tx\n", Undecided, MsgAreaHeader, NotComment},
      {"MsgArea x ; was FileArea 2\n", Undecided, MsgAreaHeader, NotComment},
      {"FileArea x MsgArea\n", Undecided, FileAreaHeader, NotComment},
      {"MsgArea x %#tallyset 5\n", Undecided, MsgAreaHeader, NotComment},
      {"    Desc    Uploads (see the FileArea rules)\n", Undecided, PlainLine, NotComment},
      {"Owner MsgArea 3\n", Undecided, PlainLine, NotComment},
      {"MsgArea:x\n", Undecided, PlainLine, NotComment},
      {"MsgAreas x\n", Undecided, PlainLine, NotComment},
      {"MsgArea\vx\n", Undecided, PlainLine, NotComment},
      {"MsgArea\0\n"s, Undecided, PlainLine, NotComment},
      {"\vMsgArea x\n", Undecided, PlainLine, NotComment},
      {"EndMsgArea\n", Undecided, PlainLine, NotComment},
      {"msgarea x\n", Undecided, PlainLine, NotComment},
      {"Area\n", Undecided, PlainLine, NotComment},
      {"", Undecided, PlainLine, Undecided},
      {"  \t", Undecided, PlainLine, Undecided},
      // A line holding an end marker is an end line, whatever opens it.
      {"End FileArea\n", Undecided, EndLine, NotComment},
      {"  End MsgArea ; moved to FileArea 3\n", Undecided, EndLine, NotComment},
      {"End FileArea ; see MsgArea 5\n", Undecided, EndLine, NotComment},
      {"MsgArea x ; End FileArea\n", Undecided, EndLine, NotComment},
      {"FileArea x ; End MsgArea\n", Undecided, EndLine, NotComment},
      {"% End MsgArea\n", Undecided, EndLine, Comment},
      {"End MsgArea %#tallyset 5\n", Undecided, EndLine, NotComment},
      // Comments are never headers.
      {"%MsgArea x\n", Undecided, PlainLine, Comment},
      {" \t; FileArea x\n", Undecided, PlainLine, Comment},
      // Group lines, unless an area is named on them.
      {"%#tallyset 5\n", Undecided, GroupDirective, Comment},
      {"  foo %#tallyset 5\n", Undecided, GroupDirective, NotComment},
      {"%#tallyset 5 FileArea\n", Undecided, PlainLine, Comment},
      {"x %#tallyset 5 MsgArea\n", Undecided, PlainLine, NotComment},
      {"%#TALLYSET 5\n", Undecided, PlainLine, Comment},
      // A piece that goes on with a longer line keeps what its line's first pieces decided.
      {"MsgArea x\n", Comment, PlainLine, Comment},
      {"  MsgArea x\n", NotComment, MsgAreaHeader, NotComment},
      {"% MsgArea x\n", NotComment, PlainLine, NotComment},
      {"%#tallyset 5\n", Comment, GroupDirective, Comment},
      {"%#tallyset 5\n", NotComment, GroupDirective, NotComment},
      {"  MsgArea x\n", Undecided, MsgAreaHeader, NotComment},
      // A byte-order mark opening the input counts as blanks; anywhere else it is text.
      {bom + "MsgArea x\n", Undecided, MsgAreaHeader, NotComment, true},
      {bom + " \tFileArea\n", Undecided, FileAreaHeader, NotComment, true},
      {bom + "% MsgArea x\n", Undecided, PlainLine, Comment, true},
      {bom + "   ", Undecided, PlainLine, Undecided, true},
      {bom + "MsgArea x\n", Undecided, PlainLine, NotComment},
      {" " + bom + "MsgArea x\n", Undecided, PlainLine, NotComment, true},
  };
  for (const ClassifyCase& c : cases) {
    const PieceKind kind = classifyPiece(c.piece, c.before, c.startsInput);
    EXPECT_EQ(kind.kind, c.kind) << "piece: " << c.piece;
    EXPECT_EQ(kind.line, c.after) << "piece: " << c.piece;
  }
}

struct NumberCase {
  std::string line;
  int value;
};

TEST(ParseGroupNumber, ReadsTheNumberAfterTheLastBlank) {
  const NumberCase cases[] = {
      {"%#tallyset 100\n", 100},
      {"%#tallyset 0\n", 0},
      {"%#tallyset +42\n", 42},
      {"%#tallyset -7\n", -7},
      {"%#tallyset 007\n", 7},
      {"%#tallyset 12abc\n", 12},
      {"%#tallyset x12\n", 0},
      {"%#tallyset 4\xB9\n", 4},
      {"%#tallyset \xB5\xB7\n", 0},
      {"%#tallyset 3\xBA\n", 3},
      {"%#tallyset 7\xBA"
       "9\n",
       7},
      {"%#tallyset \xBA"
       "95\n",
       0},
      // The bytes on either side of the digits end the number.
      {"%#tallyset 1:\n", 1},
      {"%#tallyset 1/\n", 1},
      {"%#tallyset 1 2\n", 2},
      {"%#tallyset 5x 6\n", 6},
      {"%#tallyset --5\n", 0},
      {"%#tallyset +\n", 0},
      {"%#tallyset x\n", 0},
      {"%#tallyset 100 % file areas\n", 0},
      {"%#tallyset \v 9\n", 9},
      // White space at the end does not hide the number.
      {"%#tallyset 100 \n", 100},
      {"%#tallyset 100\t \r\v\f\n", 100},
      // Without any blank the number follows the keyword.
      {"%#tallyset\t100\n", 100},
      {"%#tallyset\t-3", -3},
      {"%#tallyset\n", 0},
      {"%#tallyset", 0},
      {"x\t%#tallyset\t12", 12},
      {"no directive here", 0},
      // The digits wrap in 32 bits and the value is their low 16 bits.
      {"%#tallyset 32767\n", 32767},
      {"%#tallyset 32768\n", -32768},
      {"%#tallyset 65535\n", -1},
      {"%#tallyset 65536\n", 0},
      {"%#tallyset 65637\n", 101},
      {"%#tallyset 1234567\n", -10617},
      {"%#tallyset 12345678\n", 24910},
      {"%#tallyset 912345678\n", 19022},
      {"%#tallyset -65535\n", 1},
      {"%#tallyset 4294967296\n", 0},
      {"%#tallyset 4294967297\n", 1},
      {"%#tallyset 99999999999999999999\n", -1},
      {"%#tallyset 5\0\n"s, 5},
      // Lines about as short as the eight bytes the number may be read from at once.
      {" 1234567\n", -10617},
      {"x 12345\n", 12345},
      {" 123456\n", -7616},
      {"x\t12345\n", 0},
      // Lines of five bytes or more whose digits, before the white space at their end, are fewer.
      {"1234\n", 0},
      {" 123\n", 123},
      {" 12 \t\n", 12},
  };
  // Each line flush against an inaccessible page on either side, so that a byte read beyond the
  // line faults at once.
  GuardedBuffer buffer(256);
  for (const NumberCase& c : cases) {
    for (const GuardedBuffer::Flush flush :
         {GuardedBuffer::Flush::AgainstEnd, GuardedBuffer::Flush::AgainstStart}) {
      EXPECT_EQ(parseGroupNumber(buffer.place(c.line, flush)), c.value) << "line: " << c.line;
    }
  }
}

}  // namespace
}  // namespace tallyset

namespace tallyset {
namespace {

// A control file of random lines no longer than 255 bytes, built from the kinds of line that
// matter to the pass and some binary noise.
std::string randomControlFile(std::uint32_t seed) {
  TestRandom random(seed);
  const auto next = [&random](std::uint32_t bound) { return random.below(bound); };
  static constexpr std::string_view kLines[] = {
      "MsgArea Chat",
      "  FileArea Files ; old",
      "End MsgArea",
      "End FileArea",
      "% MsgArea Retired",
      "; FileArea gone",
      "        Desc    Local chatter",
      "%#tallyset ",
      "%#tallyset\t",
      "MsgArea %#tallyset 5",
      "",
      "\t% End of MsgArea section",
  };
  std::string text;
  int group = 0;
  for (std::uint32_t lines = 10 + next(200); lines > 0; --lines) {
    std::string line(kLines[next(std::size(kLines))]);
    if (line.starts_with("%#tallyset")) {
      group += static_cast<int>(next(50));
      line += std::to_string(group);
    }
    for (std::uint32_t noise = next(4) == 0 ? next(300) : 0; noise > 0; --noise) {
      char c = static_cast<char>(next(256));
      if (c == '\x1A' || c == '\n') c = '\0';
      line += c;
    }
    if (line.size() > 250) line.resize(250);
    text += line;
    text += next(3) == 0 ? "\n" : "\r\n";
  }
  return text;
}

// Stretches of lines copied as they are, long enough that the writer hands them on from where
// they were read: they reach the copy whole before the reader reads over them, whether a header
// comes after them in the same block or not, however the source is read.
TEST(RenumberControlFile, CopiesLongPlainStretchesWholeAcrossBlocks) {
  const std::string plain = toCrLf(plainLines(40000).text);
  std::string input;
  std::string expected;
  for (int i = 0; i < 6; ++i) {
    input += plain + "MsgArea a\r\n";
    expected += plain + "MsgArea " + std::to_string(i) + "\r\n";
  }
  input += plain + plain + plain;
  expected += plain + plain + plain;
  for (const std::size_t chunk : {std::size_t{65536}, std::size_t{4093}, std::size_t{100000}}) {
    const MemoryRun run = runPass(input, chunk);
    EXPECT_EQ(run.outcome.result, PassResult::Completed) << chunk;
    EXPECT_TRUE(run.copy == expected) << "read " << chunk << " at a time";
  }
}

// Renumbering a copy again changes nothing, as long as no line had to be split.
TEST(RenumberControlFile, IsIdempotentOnItsOwnOutput) {
  std::vector<std::pair<std::string, std::string>> inputs = {
      {"examples/MsgArea.ctl", readFile(TALLYSET_EXAMPLES "/MsgArea.ctl")},
      {"examples/FileArea.ctl", readFile(TALLYSET_EXAMPLES "/FileArea.ctl")},
  };
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    inputs.emplace_back("random file " + std::to_string(seed), randomControlFile(seed));
  }
  for (const auto& [what, input] : inputs) {
    const PassRun first = renumbered(input);
    const PassRun second = renumbered(first.output);
    EXPECT_EQ(second.result, first.result) << what;
    EXPECT_TRUE(second.output == first.output) << what;
  }
}

}  // namespace
}  // namespace tallyset
