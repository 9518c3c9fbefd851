#include "renumbering_pass.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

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

// Runs the pass over `input`, read `chunk` bytes at a time, collecting the copy.
PassRun runPass(std::string_view input, std::size_t chunk = 65536) {
  MemorySource source(input, chunk);
  ControlFileReader reader(source);
  StringSink sink;
  ControlFileWriter writer(sink);
  const PassOutcome outcome = renumberControlFile(reader, writer);
  EXPECT_TRUE(writer.flush());
  const bool stopped = outcome.result == PassResult::NumberingError;
  return {outcome.result, sink.text,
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
      {"one count for both kinds", "FileArea a\nMsgArea b\nFileArea c\n",
       "FileArea 0\r\nMsgArea 1\r\nFileArea 2\r\n"},
      {"indented header with a trailing comment", "\t  FileArea Games  ; old games\n",
       "FileArea 0\r\n"},
      {"keyword in the middle of a line", "Name MsgArea\n", "MsgArea 0\r\n"},
      {"both keywords make a file area", "MsgArea FileArea\n", "FileArea 0\r\n"},
      {"end lines stay, however they are written", "  End MsgArea  \nxEnd FileArea\n",
       "  End MsgArea  \r\nxEnd FileArea\r\n"},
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
      {"markers are found after NUL bytes", "\0MsgArea\0\n\0End MsgArea\n"s,
       "MsgArea 0\r\n\0End MsgArea\r\n"s},
      {"carriage returns inside a marker vanish first", "Msg\rArea x\r\n", "MsgArea 0\r\n"},
      {"Ctrl-Z ends the input", "MsgArea a\n\x1AMsgArea b\n", "MsgArea 0\r\n"},
      {"8-bit text is copied", "% Bereich f\xFCr \xC4rger\nMsgArea \xE9t\xE9\n",
       "% Bereich f\xFCr \xC4rger\r\nMsgArea 0\r\n"},
      {"a long line is classified piece by piece", filler + "MsgArea x\n",
       filler + "MsgArea 0\r\n"},
      {"a long comment stays a comment in every piece", "%" + filler + " MsgArea x\n",
       "%" + filler + " MsgArea x\r\n"},
      {"a comment may start after 255 blanks", std::string(255, ' ') + "% MsgArea x\n",
       std::string(255, ' ') + "% MsgArea x\r\n"},
      {"a long comment ends with its line", "%" + filler + "x\nMsgArea x\n",
       "%" + filler + "x\r\nMsgArea 0\r\n"},
      {"a long setting line does not become a comment", filler + "; MsgArea\n",
       filler + "MsgArea 0\r\n"},
      {"a header in the second piece of a long line", std::string(300, 'b') + " MsgArea x\nTag\n",
       std::string(255, 'b') + "MsgArea 0\r\nTag\r\n"},
      {"a marker cut in two by the piece limit", std::string(252, 'c') + "MsgArea\n",
       std::string(252, 'c') + "MsgArea\r\n"},
      {"a header keyword that ends a piece of 255 bytes", std::string(248, 'k') + "MsgArea rest\n",
       "MsgArea 0\r\n rest\r\n"},
      {"a file area keyword that ends a piece of 255 bytes",
       std::string(247, 'k') + "FileArea\nTag\n", "FileArea 0\r\n\r\nTag\r\n"},
      {"a header after a long line of blanks and tabs",
       std::string(600, ' ') + "\t\t\tFileArea x\n", std::string(510, ' ') + "FileArea 0\r\n"},
  };
}

TEST(RenumberControlFile, RenumbersHeadersAndCopiesEverythingElse) {
  for (const PassCase& c : passCases()) {
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{65536}}) {
      const PassRun outcome = runPass(c.input, chunk);
      EXPECT_EQ(outcome.result, PassResult::Completed) << c.what;
      EXPECT_EQ(outcome.output, c.output) << c.what << ", reads of " << chunk;
      EXPECT_EQ(outcome.stop, "") << c.what;
    }
    // Again with CR LF line ends amid ordinary lines, where whole runs of lines are taken at once.
    if (c.input.find_first_of("\r\x1A") != std::string::npos) continue;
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
      const PassRun outcome = runPass(input, chunk);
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
  };
}

TEST(RenumberControlFile, StopsAtADirectiveBelowTheCount) {
  // Ordinary CR LF lines before the case, counted like any others.
  std::string padding;
  for (int i = 0; i < 40; ++i) padding += "        Desc      Line " + std::to_string(i) + "\r\n";
  for (const ErrorCase& c : errorCases()) {
    const PassRun outcome = runPass(c.input);
    EXPECT_EQ(outcome.result, PassResult::NumberingError) << c.what;
    EXPECT_EQ(outcome.output, c.output) << c.what;
    EXPECT_EQ(outcome.stop, stopAt(c.value, c.line)) << c.what;

    // A CR before a CR LF makes no difference: CRs are dropped wherever they stand.
    std::string input = padding + toCrLf(c.input);
    const std::string output = padding + c.output;
    if (c.input.back() == '\n') input += padding;  // never reached: the pass stops before it
    const PassRun padded = runPass(input);
    EXPECT_EQ(padded.result, PassResult::NumberingError) << c.what << ", padded";
    EXPECT_EQ(padded.output, output) << c.what << ", padded";
    EXPECT_EQ(padded.stop, stopAt(c.value, c.line + 40)) << c.what << ", padded";
  }
}

// Plain LF lines of `size` bytes in all, and how many lines that is.
std::pair<std::string, long long> plainLines(std::size_t size) {
  std::string lines;
  long long count = 0;
  if (size % 100 != 0) {
    lines = std::string(size % 100 - 1, 'p') + "\n";
    ++count;
  }
  for (; lines.size() < size; ++count) lines += std::string(99, 'p') + "\n";
  return {lines, count};
}

// The reader hands out 64 KiB of text at a time; every case again with its start just before the
// end of that block, so that pieces, markers, long lines and CR LF pairs straddle it.
TEST(RenumberControlFile, TakesPiecesAcrossTheEndOfABlock) {
  constexpr std::size_t kBlock = 65536;
  for (const std::size_t before : {1, 2, 3, 4, 7, 9, 10, 16, 100, 254, 255, 256, 300}) {
    const auto [padding, paddingLines] = plainLines(kBlock - before);
    const std::string paddingCopy = toCrLf(padding);
    for (const PassCase& c : passCases()) {
      for (const std::size_t chunk : {std::size_t{4093}, kBlock}) {
        const PassRun outcome = runPass(padding + c.input, chunk);
        EXPECT_EQ(outcome.result, PassResult::Completed) << c.what;
        EXPECT_TRUE(outcome.output == paddingCopy + c.output)
            << c.what << ", " << before << " bytes before the block end, reads of " << chunk;
      }
    }
    for (const ErrorCase& c : errorCases()) {
      const PassRun outcome = runPass(padding + c.input);
      EXPECT_EQ(outcome.result, PassResult::NumberingError) << c.what;
      EXPECT_TRUE(outcome.output == paddingCopy + c.output) << c.what << ", " << before;
      EXPECT_EQ(outcome.stop, stopAt(c.value, c.line + paddingLines)) << c.what << ", " << before;
    }
  }
}

TEST(RenumberControlFile, CountsLinesBeyondSixteenBits) {
  std::string input;
  for (int i = 0; i < 40000; ++i) input += "   Tag x\n";
  input += "MsgArea x\n%#tallyset 0\n";
  const PassRun outcome = runPass(input);
  EXPECT_EQ(outcome.result, PassResult::NumberingError);
  EXPECT_EQ(outcome.stop, stopAt(0, 40002));
}

TEST(RenumberControlFile, ReportsAnInputThatFailsToRead) {
  class BrokenSource final : public ByteSource {
   public:
    std::ptrdiff_t readSome(char* buffer, std::size_t capacity) override {
      if (served_) return -1;
      served_ = true;
      return MemorySource("MsgArea a\nTag\n").readSome(buffer, capacity);
    }

   private:
    bool served_ = false;
  } source;
  ControlFileReader reader(source);
  StringSink sink;
  ControlFileWriter writer(sink);
  EXPECT_EQ(renumberControlFile(reader, writer).result, PassResult::ReadError);
  writer.flush();
  EXPECT_EQ(sink.text, "MsgArea 0\r\nTag\r\n");
}

struct ClassifyCase {
  std::string line;
  CommentState before;
  LineKind kind;
};

TEST(ClassifyLine, FirstMatchingRuleDecides) {
  constexpr CommentState kStart = CommentState::Undecided;
  const ClassifyCase cases[] = {
      {"End FileArea\n", kStart, LineKind::EndLine},
      {"End MsgArea\n", kStart, LineKind::EndLine},
      {"% End MsgArea\n", kStart, LineKind::EndLine},
      {"FileArea x MsgArea\n", kStart, LineKind::FileAreaHeader},
      {"MsgArea\n", kStart, LineKind::MsgAreaHeader},
      {"   MsgArea x\n", kStart, LineKind::MsgAreaHeader},
      {"\vMsgArea x\n", kStart, LineKind::MsgAreaHeader},  // only blanks and tabs lead a comment
      {"%MsgArea x\n", kStart, LineKind::PlainLine},
      {" \t; FileArea x\n", kStart, LineKind::PlainLine},
      {"x % MsgArea\n", kStart, LineKind::MsgAreaHeader},
      {"%#tallyset 5\n", kStart, LineKind::GroupDirective},
      {"  foo %#tallyset 5\n", kStart, LineKind::GroupDirective},
      {"%#tallyset 5 FileArea\n", kStart, LineKind::PlainLine},
      {"End MsgArea %#tallyset 5\n", kStart, LineKind::EndLine},
      {"%#TALLYSET 5\n", kStart, LineKind::PlainLine},
      {"Area\n", kStart, LineKind::PlainLine},
      {"End Msg Area\n", kStart, LineKind::PlainLine},
      {"EndMsgArea\n", kStart, LineKind::MsgAreaHeader},
      {"x\0MsgArea\n"s, kStart, LineKind::MsgAreaHeader},
      {"", kStart, LineKind::PlainLine},
      // A piece that continues a longer line belongs to that line's kind of text.
      {"MsgArea x\n", CommentState::Comment, LineKind::PlainLine},
      {"% MsgArea x\n", CommentState::NotComment, LineKind::MsgAreaHeader},
      {"%#tallyset 5\n", CommentState::Comment, LineKind::GroupDirective},
  };
  for (const ClassifyCase& c : cases) {
    EXPECT_EQ(classifyLine(c.line, c.before), c.kind) << "line: " << c.line;
  }
}

TEST(CommentStateAfter, IsDecidedByTheFirstByteOtherThanBlankOrTab) {
  using enum CommentState;
  EXPECT_EQ(commentStateAfter(Undecided, "  % x"), Comment);
  EXPECT_EQ(commentStateAfter(Undecided, "\t;x"), Comment);
  EXPECT_EQ(commentStateAfter(Undecided, " x % y"), NotComment);
  EXPECT_EQ(commentStateAfter(Undecided, " \t "), Undecided);
  EXPECT_EQ(commentStateAfter(Undecided, ""), Undecided);
  EXPECT_EQ(commentStateAfter(Comment, "x"), Comment);
  EXPECT_EQ(commentStateAfter(NotComment, "%"), NotComment);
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
      {"%#tallyset -65535\n", 1},
      {"%#tallyset 4294967296\n", 0},
      {"%#tallyset 4294967297\n", 1},
      {"%#tallyset 99999999999999999999\n", -1},
      {"%#tallyset 5\0\n"s, 5},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(parseGroupNumber(c.line), c.value) << "line: " << c.line;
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
    const PassRun first = runPass(input);
    const PassRun second = runPass(first.output);
    EXPECT_EQ(second.result, first.result) << what;
    EXPECT_TRUE(second.output == first.output) << what;
  }
}

}  // namespace
}  // namespace tallyset
