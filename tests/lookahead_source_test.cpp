#include "lookahead_source.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "memory_stream.h"
#include "test_support.h"

namespace tallyset {
namespace {

using namespace std::string_literals;

// Hands out its bytes one at a time, as a pipe may, and counts how often it is read, also after
// it has ended.
class OneByteSource final : public ByteSource {
 public:
  explicit OneByteSource(std::string_view bytes) : bytes_(bytes, 1) {}
  std::ptrdiff_t readSome(char* buffer, std::size_t capacity) override {
    ++reads;
    return bytes_.readSome(buffer, capacity);
  }
  int reads = 0;

 private:
  MemorySource bytes_;
};

// Everything `source` hands out until it ends or fails, read `chunk` bytes at most at a time, and
// how it stopped.
struct Drained {
  std::string bytes;
  std::ptrdiff_t last = 0;
};

Drained drain(ByteSource& source, std::size_t chunk) {
  Drained drained;
  std::array<char, 64> buffer{};
  for (;;) {
    const std::ptrdiff_t got = source.readSome(buffer.data(), std::min(chunk, buffer.size()));
    if (got <= 0) {
      drained.last = got;
      return drained;
    }
    drained.bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

// The bytes looked at come from as many reads as the source needs, and come out again first.
TEST(LookaheadSource, LooksAtTheFirstBytesAndHandsThemOutAgain) {
  const std::string cases[] = {"", "\xFF", "\xFF\xFE", "\xFE\xFFM\0s\0"s, "MsgArea Chat\r\n"};
  for (const std::string& bytes : cases) {
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
      SCOPED_TRACE(testing::Message() << "\"" << bytes << "\", read " << chunk << " at a time");
      OneByteSource source(bytes);
      LookaheadSource lookahead(source);

      EXPECT_EQ(lookahead.lookAhead(2), bytes.substr(0, 2));
      EXPECT_EQ(source.reads, bytes.size() < 2 ? static_cast<int>(bytes.size()) + 1 : 2);

      const Drained drained = drain(lookahead, chunk);
      EXPECT_EQ(drained.bytes, bytes);
      EXPECT_EQ(drained.last, 0);
    }
  }
}

// Once the source has ended while looked at, the end is said again without reading it: a terminal
// would wait for more.
TEST(LookaheadSource, AnEndSeenAheadIsNotReadAgain) {
  OneByteSource source("\xFF");
  LookaheadSource lookahead(source);
  EXPECT_EQ(lookahead.lookAhead(2), "\xFF");
  EXPECT_EQ(source.reads, 2);

  std::array<char, 8> buffer{};
  EXPECT_EQ(lookahead.readSome(buffer.data(), buffer.size()), 1);
  EXPECT_EQ(buffer[0], '\xFF');
  EXPECT_EQ(lookahead.readSome(buffer.data(), buffer.size()), 0);
  EXPECT_EQ(lookahead.readSome(buffer.data(), buffer.size()), 0);
  EXPECT_EQ(source.reads, 2);
}

// A source that fails while looked at: the bytes before the failure come out, then the failure.
TEST(LookaheadSource, AFailureSeenAheadComesAfterTheBytesBeforeIt) {
  FailingSource source("M", 1);
  LookaheadSource lookahead(source);
  EXPECT_EQ(lookahead.lookAhead(2), "M");

  const Drained drained = drain(lookahead, 64);
  EXPECT_EQ(drained.bytes, "M");
  EXPECT_EQ(drained.last, -1);
  EXPECT_EQ(source.failures, 1);
}

// Nothing more is looked at than the run can hold; a source that holds more goes on as before.
TEST(LookaheadSource, LooksAtNoMoreThanItsCapacity) {
  OneByteSource source("MsgArea");
  LookaheadSource lookahead(source);
  EXPECT_EQ(lookahead.lookAhead(LookaheadSource::kCapacity + 5).size(), LookaheadSource::kCapacity);
  EXPECT_EQ(drain(lookahead, 64).bytes, "MsgArea");
}

// The pass reads a control file through it as it reads the file itself, one byte a read.
TEST(LookaheadSource, ThePassMakesTheSameCopyThroughIt) {
  const std::string input =
      "\xFE"
      "MsgArea Chat\r\nEnd MsgArea\r\nMsgArea 9\nEnd MsgArea\n";
  MemorySource direct(input, 1);
  const MemoryRun expected = renumberInMemory(direct);
  OneByteSource source(input);
  LookaheadSource lookahead(source);
  ASSERT_EQ(lookahead.lookAhead(2), input.substr(0, 2));

  const MemoryRun run = renumberInMemory(lookahead);

  EXPECT_EQ(run.copy, expected.copy);
  EXPECT_EQ(run.outcome.result, expected.outcome.result);
  EXPECT_TRUE(run.flushed);
}

}  // namespace
}  // namespace tallyset
