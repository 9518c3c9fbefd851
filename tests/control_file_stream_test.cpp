#include "control_file_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// Hands out its bytes, then fails instead of reporting the end.
class FailingSource final : public ByteSource {
 public:
  explicit FailingSource(std::string_view bytes) : bytes_(bytes) {}
  std::ptrdiff_t readSome(char* buffer, std::size_t capacity) override {
    if (const std::ptrdiff_t got = bytes_.readSome(buffer, capacity); got > 0) return got;
    ++failures;
    return -1;
  }
  int failures = 0;

 private:
  MemorySource bytes_;
};

TEST(ControlFileReader, EndsAndSaysSoWhenTheSourceFails) {
  FailingSource source("first\nsecond\n");
  ControlFileReader reader(source);
  EXPECT_EQ(reader.nextPiece(), "first\n");
  EXPECT_EQ(reader.nextPiece(), "second\n");
  EXPECT_FALSE(reader.failed());
  EXPECT_EQ(reader.nextPiece(), "");
  EXPECT_TRUE(reader.failed());
  EXPECT_EQ(reader.nextPiece(), "");
  EXPECT_EQ(source.failures, 1);  // a failed source is not asked again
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
