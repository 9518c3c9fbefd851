#include "byte_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "byte_vector.h"
#include "guarded_buffer.h"
#include "renumbering_pass.h"
#include "scan_kernels.h"
#include "test_random.h"

namespace tallyset::scan {
namespace {

// What each kernel must find, said the plain way, a byte at a time. `bytes` holds the byte after
// the last one looked at, where a kernel reads it.
namespace plain {

// The first two bytes of a marker, or its first before a CR, which the copy drops.
bool placeAt(std::string_view bytes, std::size_t at) {
  for (const std::string_view start : {kAreaStart, kDirectiveStart}) {
    if (bytes[at] == start[0] && (bytes[at + 1] == start[1] || bytes[at + 1] == '\r')) return true;
  }
  return false;
}

// A CR not followed by a line feed, or a byte other than a CR followed by one.
bool unlikeAt(std::string_view bytes, std::size_t at) {
  return (bytes[at] == '\r') != (bytes[at + 1] == '\n');
}

Stop findStop(std::string_view bytes, std::size_t at, std::size_t end, std::size_t lineStart,
              std::size_t lineLength) {
  Stop stop{end, StopKind::End, lineStart, 0, at >= end || bytes[at] != '\n'};
  for (std::size_t i = at; i < end; ++i) {
    if (placeAt(bytes, i)) {
      stop.at = i;
      stop.kind = StopKind::Place;
      return stop;
    }
    if (bytes[i] == '\n' && i >= stop.lineStart + lineLength) {
      stop.at = i;
      stop.kind = StopKind::LongLine;
      return stop;
    }
    if (unlikeAt(bytes, i)) stop.plain = false;
    if (bytes[i] == '\n') {
      ++stop.lineFeeds;
      stop.lineStart = i + 1;
    }
  }
  return stop;
}

std::size_t firstPlace(std::string_view bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (placeAt(bytes, i)) return i;
  }
  return size;
}

PieceScan scanPiece(std::string_view bytes, std::size_t from, std::size_t to) {
  std::size_t place = to;
  for (std::size_t i = from; i < to; ++i) {
    if (place == to && placeAt(bytes, i)) place = i;
    if (bytes[i] == '\n' || bytes[i] == '\r') return {i, place < i ? place : i};
  }
  return {to, place};
}

std::size_t countCrs(std::string_view bytes, std::size_t from, std::size_t to) {
  std::size_t crs = 0;
  for (std::size_t i = from; i < to; ++i) crs += bytes[i] == '\r' ? 1 : 0;
  return crs;
}

std::string storeKept(std::string_view bytes, ByteMask keep, ByteMask before, char c) {
  std::string kept;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    if ((before >> at & 1U) != 0) kept += c;
    if ((keep >> at & 1U) != 0) kept += bytes[at];
  }
  return kept;
}

// Eight bytes kept, each with `c` before it where `marks` says.
std::string spreadEight(std::string_view bytes, unsigned marks, char c) {
  return storeKept(bytes.substr(0, 8), 0xFF, marks, c);
}

std::string copyAsText(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    if (c == '\n') text += '\r';
    if (c != '\r') text += c;
  }
  return text;
}

}  // namespace plain

// `text` with its unprintable bytes written as escapes, for a message.
std::string shown(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[static_cast<unsigned char>(c) >> 4];
      out += kHex[static_cast<unsigned char>(c) & 0xF];
    } else {
      out += c;
    }
  }
  return '"' + out + '"';
}

// `input` with bytes deleted, one at a time, as long as `differs` still holds: the smallest
// input that shows a difference, for the message.
std::string shrunk(std::string input, const std::function<bool(const std::string&)>& differs) {
  for (bool smaller = true; smaller;) {
    smaller = false;
    for (std::size_t at = 0; at < input.size(); ++at) {
      std::string fewer = input;
      fewer.erase(at, 1);
      if (differs(fewer)) {
        input = std::move(fewer);
        smaller = true;
        break;
      }
    }
  }
  return input;
}

// What the kernels may read past their bytes: the byte after them is 0, as the reader leaves it;
// the rest are the bytes they look for, so that a kernel that takes them in shows it.
std::string slack() {
  std::string bytes(1, '\0');
  while (bytes.size() < kScanSlack) bytes += "A\n\rr%#";
  bytes.resize(kScanSlack);
  return bytes;
}

// Where the tests place a kernel's bytes: with the slack after them flush against the guard page
// behind, and flush against the guard page before them. Both placements must give the same result.
constexpr GuardedBuffer::Flush kPlacements[] = {GuardedBuffer::Flush::AgainstEnd,
                                                GuardedBuffer::Flush::AgainstStart};
constexpr std::size_t kLongestInput = std::size_t{1} << 14;

GuardedBuffer& inputBuffer() {
  static GuardedBuffer buffer(kLongestInput + kScanSlack);
  return buffer;
}

GuardedBuffer& outputBuffer() {
  static GuardedBuffer buffer(2 * kLongestInput + kScanSlack);
  return buffer;
}

// What a result is to the tests: the parts of it the kernel promises.
bool operator==(const Stop& a, const Stop& b) {
  return a.at == b.at && a.kind == b.kind && a.lineStart == b.lineStart &&
         a.lineFeeds == b.lineFeeds && a.plain == b.plain;
}
bool operator==(const PieceScan& a, const PieceScan& b) {
  return a.end == b.end && a.place == b.place;
}

// Runs `kernel` on `input` placed each way, with the slack behind it; the results must agree.
template <typename Result>
Result placed(std::string_view input, const std::function<Result(const char*)>& kernel) {
  const std::string withSlack = std::string(input) + slack();
  const Result first = kernel(inputBuffer().place(withSlack, kPlacements[0]).data());
  const Result second = kernel(inputBuffer().place(withSlack, kPlacements[1]).data());
  EXPECT_TRUE(first == second) << "placed against the start: " << shown(input);
  return first;
}

std::string shown(const Stop& s) {
  return "at " + std::to_string(s.at) + " kind " + std::to_string(static_cast<int>(s.kind)) +
         " lineStart " + std::to_string(s.lineStart) + " lineFeeds " + std::to_string(s.lineFeeds) +
         " plain " + std::to_string(s.plain);
}

// Text made of the bytes the kernels look for and a few others, with lines of every length.
std::string randomText(TestRandom& random, std::size_t size) {
  static constexpr std::string_view kBytes =
      "\r\n"
      "Area%#xA\n\r ";
  std::string text;
  while (text.size() < size) {
    switch (random.below(8)) {
      case 0:
        text += "MsgArea";
        break;
      case 1:
        text += "%#tallyset 5";
        break;
      case 2:
        text.append(random.below(300), 'y');
        break;
      case 3:
        text.append(random.below(40), random.below(2) == 0 ? '\n' : '\r');
        break;
      default:
        text += kBytes[random.below(static_cast<std::uint32_t>(kBytes.size()))];
        break;
    }
  }
  text.resize(size);
  return text;
}

// The inputs every kernel is held to the plain statement on: random text of many sizes, and every
// size up to three steps of 32 bytes with each byte the kernels look for at every place in it.
std::vector<std::string> inputs() {
  std::vector<std::string> all;
  TestRandom random(25);
  for (int i = 0; i < 400; ++i) all.push_back(randomText(random, random.below(700)));
  for (const std::string_view marked :
       {"\n", "\r", "\r\n", "Ar", "%#", "A", "\n\n", "A\r", "%\r"}) {
    for (std::size_t size = 0; size <= 96; ++size) {
      for (std::size_t at = 0; at + marked.size() <= size; ++at) {
        std::string text(size, 'x');
        text.replace(at, marked.size(), marked);
        all.push_back(text);
      }
    }
  }
  return all;
}

// The kernels for each vector type: skipped where the CPU does not have the type's instructions.
template <typename K>
class ByteScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!K::runsHere()) GTEST_SKIP() << "this CPU does not have the instructions of this type";
  }
};

// Every vector type this build has: the portable one everywhere, the CPU's own, and on x86-64
// AVX2 and AVX-512, which the program takes where the CPU has them.
using VectorTypes = ::testing::Types<Kernels<PortableVector>
#if defined(__SSE2__)
                                     ,
                                     Kernels<Sse2Vector>
#endif
#if defined(__aarch64__)
                                     ,
                                     Kernels<NeonVector>
#endif
#if defined(__x86_64__)
                                     ,
                                     Avx2Kernels, Avx512Kernels
#endif
                                     >;
class VectorNames {
 public:
  template <typename K>
  static std::string GetName(int) {
    if (std::is_same_v<K, Kernels<PortableVector>>) return "Portable";
#if defined(__x86_64__)
    if (std::is_same_v<K, Avx2Kernels>) return "Avx2";
    if (std::is_same_v<K, Avx512Kernels>) return "Avx512";
#endif
    return "Native";
  }
};
TYPED_TEST_SUITE(ByteScanTest, VectorTypes, VectorNames);

// The program runs on the CPU's own vector type where every CPU of the kind has one: SSE2 on
// x86-64, NEON on 64-bit ARM; elsewhere, 32-bit ARM among them, on the portable one.
TEST(ByteScan, RunsOnTheVectorTypeEveryCpuOfTheKindHas) {
#if defined(__x86_64__)
  EXPECT_TRUE((std::is_same_v<NativeVector, Sse2Vector>));
#elif defined(__aarch64__)
  EXPECT_TRUE((std::is_same_v<NativeVector, NeonVector>));
#else
  EXPECT_TRUE((std::is_same_v<NativeVector, PortableVector>));
#endif
}

// The program runs the widest engine the CPU has the instructions for: the engines stand widest
// first, each runs where the CPU has what its vector type needs, and the last runs on every CPU.
TEST(ByteScan, TheProgramTakesTheWidestEngineTheCpuRuns) {
  std::vector<std::string_view> names;
  for (const PassEngine& engine : passEngines()) names.push_back(engine.name);
#if defined(__x86_64__)
  ASSERT_EQ(names, (std::vector<std::string_view>{"AVX-512", "AVX2", "native"}));
  EXPECT_EQ(passEngines()[0].runsHere(), Avx512Kernels::runsHere());
  EXPECT_EQ(passEngines()[1].runsHere(), Avx2Kernels::runsHere());
#else
  ASSERT_EQ(names, (std::vector<std::string_view>{"native"}));
#endif
  EXPECT_TRUE(passEngines().back().runsHere());
}

// The guard pages the kernel tests rely on: a byte just beyond the placed bytes, on the side they
// are flush against, cannot be read.
TEST(GuardedBuffer, FaultsOneByteBeyondThePlacedBytes) {
  const auto touch = [](const char* at) { return *static_cast<const volatile char*>(at); };
  GuardedBuffer buffer(5000);
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{100}, std::size_t{5000}}) {
    const std::string bytes(size, 'g');
    const char* const atEnd = buffer.place(bytes, GuardedBuffer::Flush::AgainstEnd).data();
    if (size > 0) {
      EXPECT_EQ(touch(atEnd + size - 1), 'g');
    }
    EXPECT_DEATH(touch(atEnd + size), "") << size;
    const char* const atStart = buffer.place(bytes, GuardedBuffer::Flush::AgainstStart).data();
    if (size > 0) {
      EXPECT_EQ(touch(atStart), 'g');
    }
    EXPECT_DEATH(touch(atStart - 1), "") << size;
  }
}

// Each byte value at each place of a vector is matched there and nowhere else, and the bit
// operations act on each byte alone.
TYPED_TEST(ByteScanTest, MatchesEachByteInItsPlace) {
  using K = TypeParam;
  const ByteMask all = K::kBytes == 32 ? 0xFFFFFFFFU : (ByteMask{1} << K::kBytes) - 1;
  for (int value = 0; value < 256; ++value) {
    const char c = static_cast<char>(value);
    const char other = static_cast<char>(value ^ 0x80);
    for (unsigned place = 0; place < K::kBytes; ++place) {
      std::string bytes(K::kBytes, other);
      bytes[place] = c;
      const auto [matched, others, either, both, none] = K::matches(bytes.data(), c, other);
      ASSERT_EQ(matched, ByteMask{1} << place) << value << " at " << place;
      ASSERT_EQ(others, all & ~(ByteMask{1} << place)) << value;
      ASSERT_EQ(either, all) << value;
      ASSERT_EQ(both, 0U) << value;
      ASSERT_EQ(none, 0U) << value;
    }
  }
}

TYPED_TEST(ByteScanTest, FindStopFindsWhatThePlainStatementFinds) {
  using K = TypeParam;
  for (const std::string& input : inputs()) {
    for (const std::size_t lineLength : {std::size_t{255}, std::size_t{20}}) {
      // From the start, and from a line start inside the text, as the pass goes on.
      const std::size_t feed = input.find('\n');
      for (const std::size_t from :
           {std::size_t{0}, feed == std::string::npos ? input.size() : feed + 1}) {
        const auto run = [&](const std::string& text) {
          const std::size_t at = std::min(from, text.size());
          return placed<Stop>(text, [&](const char* data) {
            return K::findStop(data, at, text.size(), at, lineLength);
          });
        };
        const auto differs = [&](const std::string& text) {
          const std::size_t at = std::min(from, text.size());
          const std::string bytes = text + '\0';
          return !(run(text) == plain::findStop(bytes, at, text.size(), at, lineLength));
        };
        if (differs(input)) {
          const std::string small = shrunk(input, differs);
          const std::size_t at = std::min(from, small.size());
          FAIL() << "from " << at << ", lines of " << lineLength << ": " << shown(small)
                 << "\n  found " << shown(run(small)) << "\n  plain "
                 << shown(plain::findStop(small + '\0', at, small.size(), at, lineLength));
        }
      }
    }
  }
}

// What the scan sees in 32 bytes, at every place of each input placed each way, as far as the
// input reaches.
TYPED_TEST(ByteScanTest, WindowSeesWhatThePlainStatementSees) {
  using K = TypeParam;
  for (const std::string& input : inputs()) {
    const std::string bytes = input + '\0';
    for (const GuardedBuffer::Flush flush : kPlacements) {
      const char* const data = inputBuffer().place(input + slack(), flush).data();
      for (std::size_t start = 0; start < input.size(); ++start) {
        const Window w = K::windowAt(data + start);
        Window expected{};
        const std::size_t reach = std::min<std::size_t>(32, input.size() - start);
        for (std::size_t i = 0; i < reach; ++i) {
          const auto bit = [i](bool set) { return set ? std::uint32_t{1} << i : 0U; };
          expected.feeds |= bit(input[start + i] == '\n');
          expected.places |= bit(plain::placeAt(bytes, start + i));
          expected.unlike |= bit(plain::unlikeAt(bytes, start + i));
        }
        const std::uint32_t inInput = reach == 32 ? ~0U : (std::uint32_t{1} << reach) - 1;
        ASSERT_TRUE((w.feeds & inInput) == expected.feeds &&
                    (w.places & inInput) == expected.places &&
                    (w.unlike & inInput) == expected.unlike)
            << shown(input) << " from " << start;
      }
    }
  }
}

TYPED_TEST(ByteScanTest, PieceKernelsFindWhatThePlainStatementsFind) {
  using K = TypeParam;
  for (const std::string& input : inputs()) {
    const std::string bytes = input + '\0';
    const std::size_t size = input.size();
    const std::size_t place =
        placed<std::size_t>(input, [&](const char* data) { return K::firstPlace(data, size); });
    ASSERT_EQ(place, plain::firstPlace(bytes, size)) << shown(input);
    for (const std::size_t from : {std::size_t{0}, size / 3}) {
      const PieceScan piece = placed<PieceScan>(
          input, [&](const char* data) { return K::scanPiece(data, from, size); });
      const PieceScan expected = plain::scanPiece(bytes, from, size);
      ASSERT_TRUE(piece == expected)
          << shown(input) << " from " << from << ": end " << piece.end << " place " << piece.place
          << ", plain " << expected.end << " " << expected.place;
      const std::size_t crs = placed<std::size_t>(
          input, [&](const char* data) { return K::countCrs(data, from, size); });
      ASSERT_EQ(crs, plain::countCrs(bytes, from, size)) << shown(input);
    }
  }
}

// Eight bytes spread, a byte before each marked one, for every mask of eight bits and bytes of
// every value: neither the eight nor the 16 written reach past their buffers.
TYPED_TEST(ByteScanTest, SpreadsEightBytesAsThePlainStatementDoes) {
  using K = TypeParam;
  for (unsigned first = 0; first < 256; first += 8) {
    std::string bytes;
    for (unsigned i = 0; i < 8; ++i) bytes += static_cast<char>(first + i);
    for (const GuardedBuffer::Flush flush : kPlacements) {
      const char* const data = inputBuffer().place(bytes, flush).data();
      for (const char c : {'\r', '\0', '\xFF'}) {
        for (unsigned marks = 0; marks < 256; ++marks) {
          const std::string expected = plain::spreadEight(bytes, marks, c);
          char* const out = outputBuffer().place(16, flush);
          K::spreadEight(data, marks, c, out);
          ASSERT_EQ(std::string(out, expected.size()), expected) << shown(bytes) << " " << marks;
        }
      }
    }
  }
}

#if defined(__x86_64__)
// The bytes of a vector that one mask keeps, each with a byte put before it where the other mask
// says, for masks of every kind and bytes of every value: nothing is read or written past the 32
// bytes and the 64 the type may write.
TEST(ByteScanAvx512, KeepsBytesAsThePlainStatementDoes) {
  if (!Avx512Kernels::runsHere()) GTEST_SKIP() << "this CPU does not have AVX-512's byte compress";
  std::vector<ByteMask> masks = {0, ~ByteMask{0}, 0x55555555, 0xAAAAAAAA,
                                 1, 0x80000000,   0x0000FFFF, 0xFFFF0000};
  TestRandom random(32);
  for (int i = 0; i < 40; ++i) {
    masks.push_back(random.below(1U << 16) | random.below(1U << 16) << 16);
  }
  for (unsigned first = 0; first < 256; first += 32) {
    std::string bytes;
    for (unsigned i = 0; i < 32; ++i) bytes += static_cast<char>(first + i);
    for (const GuardedBuffer::Flush flush : kPlacements) {
      const char* const data = inputBuffer().place(bytes, flush).data();
      for (const ByteMask keep : masks) {
        for (const ByteMask before : masks) {
          const char c = static_cast<char>(first ^ 0xA5);
          const std::string expected = plain::storeKept(bytes, keep, before, c);
          char* const out = outputBuffer().place(64, flush);
          const std::size_t wrote = Avx512Kernels::storeKept(data, keep, before, c, out);
          ASSERT_EQ(std::string(out, wrote), expected)
              << shown(bytes) << " " << keep << " " << before;
        }
      }
    }
  }
}
#endif

// The copy of a stretch: every CR dropped, every line feed as CR LF, whatever stands where; the
// output has no more room than the kernel asks for.
TYPED_TEST(ByteScanTest, CopiesAsTextWhatThePlainStatementGives) {
  using K = TypeParam;
  const auto run = [](const std::string& text) {
    return placed<std::string>(text, [&](const char* data) {
      char* const out =
          outputBuffer().place(2 * text.size() + kScanSlack, GuardedBuffer::Flush::AgainstEnd);
      return std::string(out, K::copyAsText(data, text.size(), out));
    });
  };
  struct Case {
    std::string input;
    std::string copy;
  };
  std::string crLfs;
  for (int i = 0; i < 100; ++i) crLfs += "\r\n";
  const Case cases[] = {
      {"", ""},
      {"a\r\nb\rc\r", "a\r\nbc"},
      {std::string(40, 'x') + "\r\n" + std::string(40, 'y') + "\r\n",
       std::string(40, 'x') + "\r\n" + std::string(40, 'y') + "\r\n"},
      {std::string(100, '\r'), ""},
      {"a\nb\n\nc", "a\r\nb\r\n\r\nc"},
      {std::string(100, '\n'), crLfs},
      {std::string(100, 'x'), std::string(100, 'x')},
      {"\rMsg\rArea\r\r\n\r", "MsgArea\r\n"},
      {std::string(15, 'x') + "\r" + "\n" + std::string(16, 'y'),
       std::string(15, 'x') + "\r\n" + std::string(16, 'y')},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.input), c.copy) << shown(c.input);
  for (const std::string& input : inputs()) {
    const auto differs = [&](const std::string& text) {
      return run(text) != plain::copyAsText(text);
    };
    if (differs(input)) {
      const std::string small = shrunk(input, differs);
      FAIL() << shown(small) << " gives " << shown(run(small)) << ", plain "
             << shown(plain::copyAsText(small));
    }
  }
}

}  // namespace
}  // namespace tallyset::scan
