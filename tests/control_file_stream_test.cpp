#include "control_file_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "byte_scan.h"
#include "test_random.h"
#include "test_support.h"

namespace tallyset {
namespace {

using namespace std::string_literals;

// Read sizes that put block boundaries everywhere: inside CR LF pairs, around a block of text,
// and far apart.
constexpr std::size_t kChunkSizes[] = {1, 2, 3, 254, 255, 256, 4096, 65535, 65537, 1 << 20};

// All the bytes the reader hands out, taking all of them each time.
std::string readBytes(std::string_view bytes, std::size_t chunk) {
  MemorySource source(bytes, chunk);
  ControlFileReader reader(source);
  std::string read;
  for (bool more = true; more;) {
    more = reader.refill(0);
    read.append(reader.data(), reader.size());
    // Behind the bytes, room the scan may read, its first byte 0.
    EXPECT_EQ(reader.data()[reader.size()], '\0');
  }
  EXPECT_FALSE(reader.failed());
  return read;
}

// The copy's text of what the reader hands out, as the pass writes a stretch with no header.
std::string copiedText(std::string_view bytes, std::size_t chunk) {
  const std::string read = readBytes(bytes, chunk) + std::string(scan::kScanSlack, '\0');
  std::string copy(2 * read.size() + scan::kScanSlack, '\0');
  copy.resize(scan::copyAsText<scan::NativeVector>(read.data(), read.size() - scan::kScanSlack,
                                                   copy.data()));
  return copy;
}

struct ReadCase {
  const char* what;
  std::string input;
  std::string text;
};

// The reader hands out the bytes up to the first Ctrl-Z; the copy of them drops every CR and
// writes every line feed as CR LF, as a text-mode file would.
TEST(ControlFileReader, StopsAtCtrlZAndTheCopyDropsAsATextModeFileWould) {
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
      EXPECT_EQ(readBytes(c.input, chunk), c.input.substr(0, c.input.find('\x1A')))
          << c.what << ", reads of " << chunk;
      EXPECT_EQ(copiedText(c.input, chunk), toCrLf(c.text)) << c.what << ", reads of " << chunk;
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
    EXPECT_EQ(readBytes(input, chunk), input) << "reads of " << chunk;
    EXPECT_EQ(copiedText(input, chunk), toCrLf(expected)) << "reads of " << chunk;
  }
}

TEST(ControlFileReader, KeepsWhatWasNotTakenInFrontOfTheNextBlock) {
  std::string input;
  for (int i = 0; input.size() < 300000; ++i) input += "Line " + std::to_string(i) + "\r\n";
  MemorySource source(input, 1000);
  ControlFileReader reader(source);
  std::string taken;  // everything taken so far
  std::string left;   // what was not taken last time
  bool more = reader.refill(0);
  for (std::size_t round = 0;; ++round) {
    const std::string_view now(reader.data(), reader.size());
    ASSERT_GE(now.size(), left.size());
    EXPECT_EQ(now.substr(0, left.size()), left) << "round " << round;
    if (!more) {
      taken += now;
      break;
    }
    // The pass leaves at most the start of a piece, which it puts at the front itself; here a
    // different amount each time.
    left = now.substr(now.size() - std::min(now.size(), round * 97 % (kMaxPieceLength + 1)));
    taken += now.substr(0, now.size() - left.size());
    std::memcpy(reader.data(), left.data(), left.size());
    more = reader.refill(left.size());
  }
  EXPECT_EQ(taken, input);
}

TEST(ControlFileReader, EndsAndSaysSoWhenTheSourceFails) {
  FailingSource source("first\nsecond\n", 6);
  ControlFileReader reader(source);
  // What was read before the failure still comes out, then the input ends, failed.
  EXPECT_FALSE(reader.refill(0));
  EXPECT_EQ(std::string_view(reader.data(), reader.size()), "first\nsecond\n");
  EXPECT_TRUE(reader.failed());
  EXPECT_FALSE(reader.refill(0));
  EXPECT_EQ(reader.size(), 0U);
  EXPECT_EQ(source.failures, 1);  // a failed source is not asked again
}

TEST(ControlFileReader, ReadsNothingAfterACtrlZ) {
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{5}, std::size_t{65536}}) {
    FailingSource source(
        "keep\x1A"
        "drop\n",
        chunk);
    ControlFileReader reader(source);
    EXPECT_FALSE(reader.refill(0));
    EXPECT_EQ(std::string_view(reader.data(), reader.size()), "keep") << "reads of " << chunk;
    EXPECT_FALSE(reader.failed()) << "reads of " << chunk;
    EXPECT_EQ(source.failures, 0) << "reads of " << chunk;
  }
}

// A sink that keeps what it is handed and how much each call took, a write of runs as one: a file
// is written in one call then.
class BlockSink final : public ByteSink {
 public:
  bool writeAll(const char* data, std::size_t size) override {
    text.append(data, size);
    writes.push_back(size);
    return true;
  }
  bool writeRuns(std::span<const ByteRun> runs) override {
    std::size_t size = 0;
    for (const ByteRun& run : runs) {
      text.append(run.data, run.size);
      size += run.size;
    }
    writes.push_back(size);
    return true;
  }
  std::string text;
  std::vector<std::size_t> writes;
};

// What the writer hands on of `texts`, each queued by write or, where it is short, put in its
// room and queued, one way or the other in turn. Every write but the last is checked to hold
// whole blocks, so that each starts and ends where a block of the copy does, and none to be
// empty; and after each text, less than a block to be held back, lent bytes and all.
std::string writeAll(const std::vector<std::string>& texts) {
  BlockSink sink;
  ControlFileWriter writer(sink);
  bool inRoom = false;
  std::size_t given = 0;
  for (const std::string& text : texts) {
    if (inRoom && text.size() <= kBlockSize) {
      std::memcpy(writer.room(), text.data(), text.size());
      writer.queue(text.size());
    } else {
      writer.write(text.data(), text.size());
    }
    inRoom = !inRoom;
    given += text.size();
    if (given - sink.text.size() >= kBlockSize) {
      ADD_FAILURE() << given - sink.text.size() << " bytes held back after " << given;
      break;
    }
  }
  EXPECT_TRUE(writer.flush());
  for (std::size_t i = 0; i < sink.writes.size(); ++i) {
    EXPECT_NE(sink.writes[i], 0U) << "write " << i << " of " << sink.writes.size();
    if (i + 1 < sink.writes.size()) {
      EXPECT_EQ(sink.writes[i] % kBlockSize, 0U) << "write " << i << " of " << sink.writes.size();
    }
  }
  return sink.text;
}

TEST(ControlFileWriter, HandsOnEveryByteInOrder) {
  EXPECT_EQ(writeAll({}), "");
  EXPECT_EQ(writeAll({"MsgArea 0\r\n", "   Tag x\r\n"}), "MsgArea 0\r\n   Tag x\r\n");
  EXPECT_EQ(writeAll({"\n\r", "", "\n"}), "\n\r\n");
  EXPECT_EQ(writeAll({"a\0b\n"s}), "a\0b\n"s);
}

// A block goes as soon as it is whole, whether the last bytes to make it are queued behind bytes
// that were copied or bytes that were lent: writeAll checks that less than a block stays.
TEST(ControlFileWriter, HandsOnABlockAsSoonAsItIsWhole) {
  for (const std::size_t first : {std::size_t{1}, kBlockSize / 2 - 1, kBlockSize / 2}) {
    const std::string text = std::string(first, 'a') + std::string(kBlockSize - first, 'b');
    EXPECT_EQ(writeAll({text.substr(0, first), text.substr(first)}), text) << first;
  }
}

// Texts of every size, many blocks of them, larger than a block among them.
TEST(ControlFileWriter, KeepsTextsOfEverySizeInOrder) {
  TestRandom random(11);
  std::vector<std::string> texts;
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    const std::size_t size = random.below(50) == 0 ? random.below(200000) : random.below(300);
    std::string text = std::to_string(i);
    text.append(size, static_cast<char>('a' + i % 26));
    expected += text;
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
  writer.write("MsgArea 0\r\n", 11);
  EXPECT_FALSE(writer.failed());  // still queued
  EXPECT_FALSE(writer.flush());
  EXPECT_TRUE(writer.failed());
  writer.write("more\r\n", 6);
  const std::string large(kBlockSize, 'x');  // large enough to go to the sink as it is
  writer.write(large.data(), large.size());
  EXPECT_FALSE(writer.flush());
  EXPECT_EQ(full.calls, 1);  // nothing more is sent once the output has lost text
  EXPECT_EQ(full.text, "");
}

TEST(ControlFileWriter, NoticesAFailureInTheMiddleOfALargeOutput) {
  FullSink full(100000);
  ControlFileWriter writer(full);
  const std::string line(200, 'x');
  for (int i = 0; i < 5000; ++i) writer.write(line.data(), line.size());
  EXPECT_TRUE(writer.failed());
  EXPECT_FALSE(writer.flush());
  EXPECT_LE(full.text.size(), 100000U);
}

// Refuses its first write and takes every later one, as after a fault that passes: the bytes of
// that write are lost all the same.
class OnceFailingSink final : public ByteSink {
 public:
  bool writeAll(const char* data, std::size_t size) override {
    if (calls++ == 0) return false;
    text.append(data, size);
    return true;
  }
  std::string text;
  int calls = 0;
};

// A failed write is remembered whichever way its bytes went to the sink, however the writes after
// it fare.
TEST(ControlFileWriter, RemembersAFailedWriteThatLaterWritesOutlast) {
  struct FailureCase {
    const char* what;
    std::vector<std::size_t> writes;  // the sizes of the texts written, in order
  };
  std::vector<std::size_t> lentThenSent = {1000, kBlockSize / 2};
  lentThenSent.insert(lentThenSent.end(), kBlockSize / 1000, 1000);
  const std::vector<FailureCase> cases = {
      {"handed on from where they lie", {kBlockSize}},
      {"lent, then sent with the block they end in", lentThenSent},
      {"queued, then sent at the end", {1000}},
  };
  const std::string text(kBlockSize, 'x');
  for (const FailureCase& c : cases) {
    OnceFailingSink sink;
    ControlFileWriter writer(sink);
    for (const std::size_t size : c.writes) writer.write(text.data(), size);
    EXPECT_FALSE(writer.flush()) << c.what;
    EXPECT_TRUE(writer.failed()) << c.what;
  }
}

}  // namespace
}  // namespace tallyset
