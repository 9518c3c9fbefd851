#include "control_file_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "test_random.h"
#include "test_support.h"

namespace tallyset {
namespace {

using namespace std::string_literals;

// Read sizes that put block boundaries everywhere: inside CR LF pairs, inside long lines, and
// far apart.
constexpr std::size_t kChunkSizes[] = {1, 2, 3, 254, 255, 256, 4096, 1 << 20};

std::vector<std::string> readPieces(std::string_view bytes, std::size_t chunk) {
  MemorySource source(bytes, chunk);
  ControlFileReader reader(source);
  std::vector<std::string> pieces;
  for (std::string_view piece = reader.nextPiece(); !piece.empty(); piece = reader.nextPiece()) {
    pieces.emplace_back(piece);
  }
  EXPECT_FALSE(reader.failed());
  return pieces;
}

struct ReadCase {
  const char* what;
  std::string input;
  std::vector<std::string> pieces;
};

TEST(ControlFileReader, SplitsDropsAndStopsAsATextModeFileWould) {
  const std::string a254(254, 'a');
  const std::string b255(255, 'b');
  const ReadCase cases[] = {
      {"empty input", "", {}},
      {"LF lines", "one\ntwo\n", {"one\n", "two\n"}},
      {"CR LF lines, last without a line end", "one\r\ntwo", {"one\n", "two"}},
      {"only carriage returns", "\r\r\r\r", {}},
      {"carriage returns anywhere", "\rMsg\rArea\r\r\n\r", {"MsgArea\n"}},
      {"a lone line feed", "\n", {"\n"}},
      {"Ctrl-Z ends the text",
       "keep\n\x1A"
       "drop\n",
       {"keep\n"}},
      {"Ctrl-Z inside a line",
       "ke\x1A"
       "ep\n",
       {"ke"}},
      {"Ctrl-Z inside a CR LF pair", "line\r\x1A\n", {"line"}},
      {"Ctrl-Z first",
       "\x1A"
       "all gone\n",
       {}},
      {"NUL bytes are text", "a\0b\n\0\n"s, {"a\0b\n"s, "\0\n"s}},
      {"8-bit bytes are text", "\xE4\xF6\xFC\xFF\n", {"\xE4\xF6\xFC\xFF\n"}},
      {"254 bytes and the line feed make one piece", a254 + "\n", {a254 + "\n"}},
      {"255 bytes leave the line feed for a piece of its own", b255 + "\r\n", {b255, "\n"}},
      {"a 300-byte line", b255 + std::string(45, 'c') + "\n", {b255, std::string(45, 'c') + "\n"}},
      {"510 bytes without a line end", b255 + b255, {b255, b255}},
      {"dropped CRs do not count towards 255",
       std::string(300, '\r') + a254 + "\r\n",
       {a254 + "\n"}},
  };
  for (const ReadCase& c : cases) {
    for (const std::size_t chunk : kChunkSizes) {
      EXPECT_EQ(readPieces(c.input, chunk), c.pieces) << c.what << ", reads of " << chunk;
    }
  }
}

TEST(ControlFileReader, KeepsEveryByteAcrossManyBlocks) {
  std::string input;
  std::string expected;
  for (int i = 0; input.size() < 400000; ++i) {
    const std::string line = "  Line " + std::to_string(i) + std::string(i % 300, 'x');
    input += line + "\r\n";
    expected += line + "\n";
  }
  for (const std::size_t chunk : {std::size_t{4093}, std::size_t{1} << 20}) {
    std::string joined;
    for (const std::string& piece : readPieces(input, chunk)) {
      EXPECT_LE(piece.size(), kMaxPieceLength);
      EXPECT_TRUE(piece.back() == '\n' || piece.size() == kMaxPieceLength);
      joined += piece;
    }
    EXPECT_EQ(joined, expected);
  }
}

TEST(ControlFileReader, EndsAndSaysSoWhenTheSourceFails) {
  FailingSource source("first\nsecond\n");
  ControlFileReader reader(source);
  EXPECT_EQ(reader.nextPiece(), "first\n");
  // What was read before the failure still comes out, then the input ends, failed.
  EXPECT_EQ(reader.nextPiece(), "second\n");
  EXPECT_EQ(reader.nextPiece(), "");
  EXPECT_TRUE(reader.failed());
  EXPECT_EQ(reader.nextPiece(), "");
  EXPECT_EQ(source.failures, 1);  // a failed source is not asked again
}

// Reads `bytes` taking whole CR LF lines wherever the reader offers them, and pieces elsewhere;
// returns what the pieces would have been: each offered line is split into the piece it stands
// for. Checks what the reader promises of every offered run on the way.
std::vector<std::string> readMixed(std::string_view bytes, std::size_t chunk) {
  MemorySource source(bytes, chunk);
  ControlFileReader reader(source);
  std::vector<std::string> pieces;
  for (;;) {
    const ControlFileReader::CrLfLines lines = reader.peekCrLfLines();
    if (lines.count > 0) {
      std::int64_t count = 0;
      std::string_view rest = lines.text;
      while (!rest.empty()) {
        const std::size_t lineFeed = rest.find('\n');
        EXPECT_NE(lineFeed, std::string_view::npos);
        if (lineFeed == std::string_view::npos) break;
        const std::string_view line = rest.substr(0, lineFeed + 1);
        EXPECT_GE(line.size(), 2U);
        EXPECT_LE(line.size(), kMaxPieceLength + 1);
        EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
        EXPECT_EQ(line.substr(0, line.size() - 2).find_first_of("\r\x1A"), std::string_view::npos);
        pieces.push_back(std::string(line.substr(0, line.size() - 2)) + "\n");
        rest.remove_prefix(line.size());
        ++count;
      }
      EXPECT_EQ(count, lines.count);
      reader.skipCrLfLines();
      continue;
    }
    EXPECT_TRUE(lines.text.empty());
    const std::string_view piece = reader.nextPiece();
    if (piece.empty()) break;
    pieces.emplace_back(piece);
  }
  return pieces;
}

// Lines of every kind the reader tells apart: CR LF lines short and at the limit, and lines that
// must go piece by piece (LF only, stray CRs, too long, Ctrl-Z, no line end at all).
std::string randomText(std::uint32_t seed) {
  TestRandom random(seed);
  const auto next = [&random](std::uint32_t bound) { return random.below(bound); };
  std::string text;
  for (std::uint32_t lines = 20 + next(400); lines > 0; --lines) {
    const std::uint32_t kind = next(100);
    const std::size_t length = kind < 5 ? 250 + next(12) : next(60);
    std::string line(length, 'x');
    for (char& c : line) c = static_cast<char>('a' + next(26));
    if (kind >= 80 && kind < 85 && !line.empty())
      line[next(static_cast<std::uint32_t>(line.size()))] = '\r';
    text += line;
    text += kind >= 85 && kind < 95 ? "\n" : kind == 95 ? "\r\r\n" : "\r\n";
  }
  if (next(4) == 0) text.insert(next(static_cast<std::uint32_t>(text.size())), 1, '\x1A');
  if (next(2) == 0) text += "no line end";
  return text;
}

TEST(ControlFileReader, OffersCrLfLinesThatMatchItsPieces) {
  const std::string a254(254, 'a');
  const std::string a255(255, 'a');
  std::vector<std::string> inputs = {
      std::string(200, ' ') + "\r\n",
      a254 + "\r\n" + a254 + "\r\n" + a255 + "\r\n" + a254 + "\r\n",
      std::string(100, 'x') + "\r\n" + std::string(100, 'y') + "\n" + std::string(100, 'z') +
          "\r\n",
      std::string(100, 'x') + "\r\n\r" + std::string(100, 'y') + "\r\n" + std::string(70, 'z'),
      std::string(63, 'x') + "\r\n" + std::string(63, 'y') + "\r\r\n" + std::string(99, 'z') +
          "\r\n",
  };
  for (std::uint32_t seed = 1; seed <= 200; ++seed) inputs.push_back(randomText(seed));
  for (const std::string& input : inputs) {
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{61}, std::size_t{1} << 20}) {
      EXPECT_EQ(readMixed(input, chunk), readPieces(input, chunk)) << "reads of " << chunk;
    }
  }
}

TEST(ControlFileReader, OffersCrLfLinesUpToTheFirstThatIsNot) {
  const std::string good = "        Desc      A line as an editor leaves it\r\n";  // 50 bytes
  std::string before;
  for (int i = 0; i < 6; ++i) before += good;
  const std::string after = before;
  const std::string badLines[] = {
      "lone line feed\n", "stray\rcarriage return\r\n", "two carriage returns\r\r\n",
      std::string(255, 'w') + "\r\n",  // one byte too long to be a single piece
  };
  for (const std::string& bad : badLines) {
    const std::string input = before + bad + after;
    MemorySource source(input);
    ControlFileReader reader(source);
    const ControlFileReader::CrLfLines lines = reader.peekCrLfLines();
    EXPECT_EQ(lines.text, before) << bad;
    EXPECT_EQ(lines.count, 6) << bad;
    reader.skipCrLfLines();
    // The bad line comes piece by piece; then whole lines are offered again.
    EXPECT_EQ(reader.peekCrLfLines().count, 0);
    std::string pieces;
    while (!(pieces.size() >= 2 && pieces.back() == '\n' && reader.peekCrLfLines().count > 0)) {
      const std::string_view piece = reader.nextPiece();
      ASSERT_FALSE(piece.empty()) << bad;
      pieces += piece;
    }
    std::string cleaned;
    for (const char c : bad) {
      if (c != '\r') cleaned += c;
    }
    EXPECT_EQ(pieces, cleaned);
    // The last few lines of the input may come piece by piece instead.
    const ControlFileReader::CrLfLines rest = reader.peekCrLfLines();
    EXPECT_GT(rest.count, 0);
    EXPECT_TRUE(after.starts_with(rest.text));
  }
}

TEST(ControlFileReader, CountsTheLinesLeftAfterAPieceIsTaken) {
  std::string input;
  for (int i = 0; i < 20; ++i) input += "        Path      Msg\\Area" + std::to_string(i) + "\r\n";
  MemorySource source(input);
  ControlFileReader reader(source);
  const ControlFileReader::CrLfLines first = reader.peekCrLfLines();
  ASSERT_GT(first.count, 1);
  EXPECT_EQ(reader.nextPiece(), "        Path      Msg\\Area0\n");
  const ControlFileReader::CrLfLines rest = reader.peekCrLfLines();
  EXPECT_EQ(rest.count, std::count(rest.text.begin(), rest.text.end(), '\n'));
  EXPECT_TRUE(rest.text.starts_with("        Path      Msg\\Area1\r\n"));
}

TEST(ControlFileReader, OffersNothingInTheMiddleOfALine) {
  const std::string yLine = std::string(100, 'y') + "\r\n";
  const std::string input = std::string(300, 'x') + "\r\n" + yLine + yLine + yLine;
  MemorySource source(input);
  ControlFileReader reader(source);
  EXPECT_EQ(reader.peekCrLfLines().count, 0);  // the first line is too long
  EXPECT_EQ(reader.nextPiece(), std::string(255, 'x'));
  EXPECT_EQ(reader.peekCrLfLines().count, 0);  // inside the long line
  EXPECT_EQ(reader.nextPiece(), std::string(45, 'x') + "\n");
  EXPECT_EQ(reader.peekCrLfLines().text.substr(0, yLine.size()), yLine);
}

std::string writeAll(const std::vector<std::string>& texts) {
  StringSink sink;
  ControlFileWriter writer(sink);
  for (const std::string& text : texts) writer.write(text);
  EXPECT_TRUE(writer.flush());
  return sink.text;
}

TEST(ControlFileWriter, WritesEveryLineFeedAsCrLf) {
  EXPECT_EQ(writeAll({}), "");
  EXPECT_EQ(writeAll({"MsgArea 0\n", "   Tag x\n"}), "MsgArea 0\r\n   Tag x\r\n");
  EXPECT_EQ(writeAll({"no line end"}), "no line end");
  EXPECT_EQ(writeAll({"\n\n", "", "\n"}), "\r\n\r\n\r\n");
  EXPECT_EQ(writeAll({"a\0b\n"s}), "a\0b\r\n"s);
  EXPECT_EQ(writeAll({"half", " and half\n"}), "half and half\r\n");
}

TEST(ControlFileWriter, HandlesTextLargerThanItsBuffer) {
  const std::string feeds(300000, '\n');
  std::string expected;
  for (std::size_t i = 0; i < feeds.size(); ++i) expected += "\r\n";
  EXPECT_EQ(writeAll({feeds}), expected);

  std::vector<std::string> lines;
  std::string joined;
  for (int i = 0; i < 50000; ++i) {
    lines.push_back("  Path c:\\bbs\\area" + std::to_string(i) + "\n");
    joined += "  Path c:\\bbs\\area" + std::to_string(i) + "\r\n";
  }
  EXPECT_EQ(writeAll(lines), joined);
}

// Takes `room` bytes, then refuses everything, as a full disk does.
class FullSink final : public ByteSink {
 public:
  explicit FullSink(std::size_t room) : room_(room) {}
  bool writeAll(const char* data, std::size_t size) override {
    ++calls;
    if (size > room_) return false;
    text.append(data, size);
    room_ -= size;
    return true;
  }
  std::string text;
  int calls = 0;

 private:
  std::size_t room_;
};

TEST(ControlFileWriter, RemembersAFailedWrite) {
  FullSink full(0);
  ControlFileWriter writer(full);
  writer.write("MsgArea 0\n");
  EXPECT_FALSE(writer.failed());  // still queued
  EXPECT_FALSE(writer.flush());
  EXPECT_TRUE(writer.failed());
  writer.write("more\n");
  EXPECT_FALSE(writer.flush());
  EXPECT_EQ(full.calls, 1);  // nothing more is sent once the output has lost text
  EXPECT_EQ(full.text, "");
}

TEST(ControlFileWriter, NoticesAFailureInTheMiddleOfALargeOutput) {
  FullSink full(100000);
  ControlFileWriter writer(full);
  const std::string line(200, 'x');
  for (int i = 0; i < 5000; ++i) writer.write(line + "\n");
  EXPECT_TRUE(writer.failed());
  EXPECT_FALSE(writer.flush());
  EXPECT_LE(full.text.size(), 100000U);
}

}  // namespace
}  // namespace tallyset
