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

// Read sizes that put block boundaries everywhere: inside CR LF pairs, around a block of text,
// and far apart.
constexpr std::size_t kChunkSizes[] = {1, 2, 3, 254, 255, 256, 4096, 65535, 65537, 1 << 20};

// All the text the reader hands out, taking all of it each time.
std::string readText(std::string_view bytes, std::size_t chunk) {
  MemorySource source(bytes, chunk);
  ControlFileReader reader(source);
  std::string text;
  for (bool more = reader.readMore(0);; more = reader.readMore(reader.text().size())) {
    text += reader.text();
    if (!more) break;
  }
  EXPECT_FALSE(reader.failed());
  return text;
}

struct ReadCase {
  const char* what;
  std::string input;
  std::string text;
};

TEST(ControlFileReader, DropsAndStopsAsATextModeFileWould) {
  const ReadCase cases[] = {
      {"empty input", "", ""},
      {"LF lines", "one\ntwo\n", "one\ntwo\n"},
      {"CR LF lines, last without a line end", "one\r\ntwo", "one\ntwo"},
      {"only carriage returns", "\r\r\r\r", ""},
      {"carriage returns anywhere", "\rMsg\rArea\r\r\n\r", "MsgArea\n"},
      {"Ctrl-Z ends the text",
       "keep\n\x1A"
       "drop\n",
       "keep\n"},
      {"Ctrl-Z inside a line",
       "ke\x1A"
       "ep\n",
       "ke"},
      {"Ctrl-Z inside a CR LF pair", "line\r\x1A\n", "line"},
      {"Ctrl-Z first",
       "\x1A"
       "all gone\n",
       ""},
      {"NUL bytes are text", "a\0b\n\0\n"s, "a\0b\n\0\n"s},
      {"8-bit bytes are text", "\xE4\xF6\xFC\xFF\n", "\xE4\xF6\xFC\xFF\n"},
      {"a CR on each side of a block end",
       std::string(65535, 'a') + "\r\r\n" + std::string(70000, '\r') + "b\x1A",
       std::string(65535, 'a') + "\nb"},
  };
  for (const ReadCase& c : cases) {
    for (const std::size_t chunk : kChunkSizes) {
      EXPECT_EQ(readText(c.input, chunk), c.text) << c.what << ", reads of " << chunk;
    }
  }
}

TEST(ControlFileReader, KeepsEveryByteAcrossManyBlocks) {
  std::string input;
  std::string expected;
  for (int i = 0; input.size() < 400000; ++i) {
    const std::string line = "  Line " + std::to_string(i) + std::string(i % 300, 'x');
    input += line + (i % 3 == 0 ? "\n" : "\r\n");
    expected += line + "\n";
  }
  for (const std::size_t chunk : {std::size_t{4093}, std::size_t{1} << 20}) {
    EXPECT_EQ(readText(input, chunk), expected) << "reads of " << chunk;
  }
}

TEST(ControlFileReader, KeepsWhatWasNotTakenInFrontOfTheNextBlock) {
  std::string input;
  for (int i = 0; input.size() < 300000; ++i) input += "Line " + std::to_string(i) + "\r\n";
  const std::string expected = readText(input, 65536);
  MemorySource source(input, 1000);
  ControlFileReader reader(source);
  std::string text;      // everything taken so far
  std::size_t left = 0;  // what was not taken last time
  bool more = reader.readMore(0);
  for (std::size_t round = 0;; ++round) {
    const std::string_view now = reader.text();
    ASSERT_GE(now.size(), left);
    EXPECT_EQ(now.substr(0, left), expected.substr(text.size(), left)) << "round " << round;
    if (!more) {
      text += now;
      break;
    }
    // The pass leaves at most the start of a piece; here a different amount each time.
    left = std::min(now.size(), round * 97 % (kMaxPieceLength + 1));
    text += now.substr(0, now.size() - left);
    more = reader.readMore(now.size() - left);
  }
  EXPECT_EQ(text, expected);
}

TEST(ControlFileReader, EndsAndSaysSoWhenTheSourceFails) {
  FailingSource source("first\nsecond\n", 6);
  ControlFileReader reader(source);
  // What was read before the failure still comes out, then the input ends, failed.
  EXPECT_FALSE(reader.readMore(0));
  EXPECT_EQ(reader.text(), "first\nsecond\n");
  EXPECT_TRUE(reader.failed());
  EXPECT_FALSE(reader.readMore(reader.text().size()));
  EXPECT_EQ(reader.text(), "");
  EXPECT_EQ(source.failures, 1);  // a failed source is not asked again
}

TEST(ControlFileReader, ReadsNothingAfterACtrlZ) {
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{5}, std::size_t{65536}}) {
    FailingSource source(
        "keep\x1A"
        "drop\n",
        chunk);
    ControlFileReader reader(source);
    EXPECT_FALSE(reader.readMore(0));
    EXPECT_EQ(reader.text(), "keep") << "reads of " << chunk;
    EXPECT_FALSE(reader.failed()) << "reads of " << chunk;
    EXPECT_EQ(source.failures, 0) << "reads of " << chunk;
  }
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

// Short texts are gathered before they are expanded, longer ones go straight on: the copy keeps
// them in order whatever sizes follow one another.
TEST(ControlFileWriter, KeepsShortAndLongTextsInOrder) {
  TestRandom random(11);
  std::vector<std::string> texts;
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    const std::size_t size = random.below(4) == 0 ? random.below(300) : random.below(70);
    std::string text;
    for (std::size_t j = 0; j < size; ++j) text += random.below(5) == 0 ? '\n' : 'a';
    text += std::to_string(i);
    for (const char c : text) expected += c == '\n' ? "\r\n" : std::string(1, c);
    texts.push_back(std::move(text));
  }
  // Compared whole, with the first difference named: a diff of texts this long takes too long.
  const std::string copy = writeAll(texts);
  const auto differ = std::mismatch(copy.begin(), copy.end(), expected.begin(), expected.end());
  EXPECT_TRUE(copy == expected) << "the copy differs from byte " << (differ.first - copy.begin());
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
