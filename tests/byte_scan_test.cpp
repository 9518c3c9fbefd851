#include "byte_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "guarded_buffer.h"
#include "test_random.h"

namespace tallyset::scan {
namespace {

// One version of each kernel.
struct Kernels {
  const char* name;
  TextCopy (*copyText)(const char*, std::size_t, char*);
  std::size_t (*expandLineFeeds)(const char*, std::size_t, char*);
  void (*findPiecesToLookAt)(std::string_view, std::size_t, std::int64_t, bool, std::size_t, bool,
                             PieceBatch&);
};

const std::vector<Kernels>& allKernels() {
  static const std::vector<Kernels> kernels = {
    {"portable", portable::copyText, portable::expandLineFeeds, portable::findPiecesToLookAt},
#if defined(TALLYSET_VECTOR_KERNELS)
    {"vector", vector::copyText, vector::expandLineFeeds, vector::findPiecesToLookAt},
#endif
  };
  return kernels;
}

// The vector kernels are built wherever every CPU of the kind has them: x86-64 (SSE2) and 64-bit
// ARM (NEON). Elsewhere, 32-bit ARM among them, the program runs the plain ones.
TEST(ByteScan, VectorKernelsWhereEveryCpuOfTheKindHasThem) {
#if defined(__x86_64__) || defined(__aarch64__)
  constexpr bool kEveryCpuHasThem = true;
#else
  constexpr bool kEveryCpuHasThem = false;
#endif
#if defined(TALLYSET_VECTOR_KERNELS)
  constexpr bool kBuilt = true;
#else
  constexpr bool kBuilt = false;
#endif
  EXPECT_EQ(kBuilt, kEveryCpuHasThem);
}

// Where the tests place a kernel's input and its output: each flush against the guard page behind
// it, and again flush against the one before it. Both placements must give the same result.
constexpr GuardedBuffer::Flush kPlacements[] = {GuardedBuffer::Flush::AgainstEnd,
                                                GuardedBuffer::Flush::AgainstStart};
constexpr std::size_t kLongestInput = std::size_t{1} << 17;

GuardedBuffer& inputBuffer() {
  static GuardedBuffer buffer(kLongestInput);
  return buffer;
}

GuardedBuffer& outputBuffer() {
  static GuardedBuffer buffer(2 * kLongestInput);
  return buffer;
}

// The text copied and how much was read; the output buffer is exactly as large as allowed.
std::string textOf(const Kernels& k, std::string_view in, std::size_t* read = nullptr) {
  std::string results[2];
  std::size_t reads[2] = {};
  for (std::size_t place = 0; place < 2; ++place) {
    const std::string_view input = inputBuffer().place(in, kPlacements[place]);
    char* const out = outputBuffer().place(in.size(), kPlacements[place]);
    const TextCopy copy = k.copyText(input.data(), input.size(), out);
    results[place].assign(out, copy.written);
    reads[place] = copy.read;
  }
  EXPECT_EQ(results[1], results[0]) << k.name << ", placed against the start: " << in;
  EXPECT_EQ(reads[1], reads[0]) << k.name << ", placed against the start: " << in;
  if (read != nullptr) *read = reads[0];
  return results[0];
}

// The expanded text; the output buffer is exactly as large as allowed.
std::string expand(const Kernels& k, std::string_view in) {
  std::string results[2];
  for (std::size_t place = 0; place < 2; ++place) {
    const std::string_view input = inputBuffer().place(in, kPlacements[place]);
    char* const out = outputBuffer().place(2 * in.size(), kPlacements[place]);
    results[place].assign(out, k.expandLineFeeds(input.data(), input.size(), out));
  }
  EXPECT_EQ(results[1], results[0]) << k.name << ", placed against the start: " << in;
  return results[0];
}

// What the search found, as text, so that a difference shows all its parts.
std::string describe(const PieceBatch& found) {
  const auto number = [](auto n) { return std::to_string(n); };
  std::string text;
  for (std::size_t i = 0; i < found.count; ++i) {
    const Piece& piece = found.pieces[i];
    std::string markers =
        ", markers from " + number(piece.firstMarker) + " to " + number(piece.markersEnd - 1);
    if (piece.markersEnd == piece.firstMarker) markers = ", no marker";
    if (piece.markersEnd == piece.firstMarker + 1) {
      markers = ", a marker at " + number(piece.firstMarker);
    }
    text += "piece from " + number(piece.start) + " to " + number(piece.end) + ", line " +
            number(piece.line) + markers + "; ";
  }
  return text + (found.complete ? "the rest from " : "stopped at ") + number(found.rest) +
         ", line " + number(found.restLine);
}

// What the search from `from`, numbered 1, finds with pieces of at most `limit` bytes.
std::string pieceIn(const Kernels& k, std::string_view text, std::size_t from, std::size_t limit,
                    bool endOfInput, bool lineUnseen) {
  std::string results[2];
  for (std::size_t place = 0; place < 2; ++place) {
    const std::string_view placed = inputBuffer().place(text, kPlacements[place]);
    PieceBatch found{};
    k.findPiecesToLookAt(placed, from, 1, lineUnseen, limit, endOfInput, found);
    results[place] = describe(found);
  }
  EXPECT_EQ(results[1], results[0])
      << k.name << " from " << from << ", limit " << limit
      << (endOfInput ? ", at the end of the input" : "") << ", placed against the start: " << text;
  return results[0];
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

TEST(ByteScan, CopiesTextWithoutCarriageReturnsUpToCtrlZ) {
  for (const Kernels& k : allKernels()) {
    std::size_t read = 0;
    EXPECT_EQ(textOf(k, "", &read), "") << k.name;
    EXPECT_EQ(read, 0U);
    EXPECT_EQ(textOf(k, "a\r\nb\rc\r", &read), "a\nbc") << k.name;
    EXPECT_EQ(read, 7U) << k.name;
    const std::string longText = std::string(40, 'x') + "\r\n" + std::string(40, 'y') + "\x1A\r\n";
    EXPECT_EQ(textOf(k, longText, &read), std::string(40, 'x') + "\n" + std::string(40, 'y'))
        << k.name;
    EXPECT_EQ(read, 82U) << k.name;
    EXPECT_EQ(textOf(k, std::string(100, '\r')), "") << k.name;
  }
}

TEST(ByteScan, ExpandsEveryLineFeed) {
  for (const Kernels& k : allKernels()) {
    EXPECT_EQ(expand(k, ""), "") << k.name;
    EXPECT_EQ(expand(k, "a\nb\n\nc"), "a\r\nb\r\n\r\nc") << k.name;
    std::string crLfs;
    for (int i = 0; i < 100; ++i) crLfs += "\r\n";
    EXPECT_EQ(expand(k, std::string(100, '\n')), crLfs) << k.name;
    EXPECT_EQ(expand(k, std::string(100, 'x')), std::string(100, 'x')) << k.name;
  }
}

TEST(ByteScan, FindsThePiecesThatMayHoldAMarker) {
  const std::string x300(300, 'x');
  struct Case {
    std::string text;
    std::size_t from;
    std::size_t limit;
    bool endOfInput;
    std::string piece;
    bool lineUnseen = false;  // only blanks and tabs seen of the line going on at `from`
  };
  constexpr bool kEndOfInput = true;
  constexpr bool kMoreToCome = false;
  const Case cases[] = {
      {"", 0, 255, kMoreToCome, "the rest from 0, line 1"},
      {"", 0, 255, kEndOfInput, "the rest from 0, line 1"},
      {"plain\ntext\n", 0, 255, kMoreToCome, "the rest from 11, line 3"},
      {"plain\ntext", 0, 255, kMoreToCome, "the rest from 6, line 2"},
      {"plain\ntext", 0, 255, kEndOfInput, "the rest from 10, line 3"},
      {"a\nb\n  MsgArea x\n", 0, 255, kMoreToCome,
       "piece from 4 to 16, line 3, a marker at 9; the rest from 16, line 4"},
      {"a\n%#tallyset 5\n", 0, 255, kMoreToCome,
       "piece from 2 to 15, line 2, a marker at 2; the rest from 15, line 3"},
      {"a\n%#tallyset 5\n", 3, 255, kMoreToCome, "the rest from 15, line 2"},
      // A piece whose end is not in the text is whole only at the end of the input.
      {"Are\nArea", 0, 255, kMoreToCome, "the rest from 4, line 2"},
      {"Are\nArea", 0, 255, kEndOfInput,
       "piece from 4 to 8, line 2, a marker at 4; the rest from 8, line 3"},
      {"MsgArea", 0, 255, kEndOfInput,
       "piece from 0 to 7, line 1, a marker at 3; the rest from 7, line 2"},
      {"ends in Are", 0, 255, kMoreToCome, "the rest from 0, line 1"},
      {"ends in Are", 0, 255, kEndOfInput, "the rest from 11, line 2"},
      {"ends in %", 0, 255, kEndOfInput, "the rest from 9, line 2"},
      {"area AREA ArEa %% #%", 0, 255, kMoreToCome, "the rest from 0, line 1"},
      // Long lines are cut into pieces, each numbered as a line.
      {x300, 0, 255, kMoreToCome, "the rest from 255, line 2"},
      {x300, 50, 255, kMoreToCome, "the rest from 50, line 1"},
      {x300, 40, 17, kMoreToCome, "the rest from 295, line 16"},
      {x300, 40, 17, kEndOfInput, "the rest from 300, line 17"},
      // A piece cut from a long line of which only blanks and tabs had been seen is found, so that
      // the pass decides whether the line is a comment; one of a line already decided is not.
      {std::string(254, 'x') + "\n" + x300, 0, 255, kMoreToCome,
       "piece from 255 to 510, line 2, no marker; the rest from 510, line 3"},
      {x300, 0, 255, kMoreToCome,
       "piece from 0 to 255, line 1, no marker; the rest from 255, line 2", true},
      {x300, 0, 255, kEndOfInput,
       "piece from 0 to 255, line 1, no marker; the rest from 300, line 3", true},
      {x300, 255, 255, kEndOfInput, "the rest from 300, line 2", true},
      {std::string(255, 'x'), 0, 255, kMoreToCome,
       "piece from 0 to 255, line 1, no marker; the rest from 255, line 2", true},
      {std::string(20, 'x') + "Area" + x300 + x300, 0, 255, kMoreToCome,
       "piece from 0 to 255, line 1, a marker at 20; the rest from 510, line 3", true},
      {"ab\n" + x300, 0, 255, kMoreToCome,
       "piece from 3 to 258, line 2, no marker; the rest from 258, line 3"},
      {std::string(250, 'x') + "Area" + x300, 0, 255, kMoreToCome,
       "piece from 0 to 255, line 1, a marker at 250; the rest from 510, line 3", true},
      {x300 + "Area\n", 0, 255, kMoreToCome,
       "piece from 0 to 255, line 1, no marker; piece from 255 to 305, line 2, a marker at 300; "
       "the rest from 305, line 3",
       true},
      {std::string(40, 'x'), 0, 16, kMoreToCome,
       "piece from 0 to 16, line 1, no marker; the rest from 32, line 3", true},
      {std::string(40, 'x'), 0, 16, kMoreToCome, "the rest from 32, line 3"},
      {std::string(10, 'x') + "\n" + std::string(40, 'x'), 0, 16, kMoreToCome,
       "piece from 11 to 27, line 2, no marker; the rest from 43, line 4"},
      {std::string(255, 'x') + "\n", 0, 255, kMoreToCome, "the rest from 256, line 3"},
      {std::string(255, 'x'), 0, 255, kMoreToCome, "the rest from 255, line 2"},
      {std::string(255, 'x') + "Area", 0, 255, kMoreToCome, "the rest from 255, line 2"},
      {std::string(255, 'x') + "Area", 0, 255, kEndOfInput,
       "piece from 255 to 259, line 2, a marker at 255; the rest from 259, line 3"},
      {std::string(200, 'x') + "Area", 0, 255, kMoreToCome, "the rest from 0, line 1"},
      {std::string(200, 'x') + "Area", 0, 255, kEndOfInput,
       "piece from 0 to 204, line 1, a marker at 200; the rest from 204, line 2"},
      {std::string(200, 'x') + "Area\n", 0, 255, kMoreToCome,
       "piece from 0 to 205, line 1, a marker at 200; the rest from 205, line 2"},
      {std::string(250, 'x') + "Area\n", 0, 255, kMoreToCome,
       "piece from 0 to 255, line 1, a marker at 250; the rest from 255, line 2"},
      {std::string(251, 'x') + "Area\n", 0, 255, kMoreToCome,
       "piece from 0 to 255, line 1, a marker at 251; the rest from 256, line 3"},
      {x300 + "Area\n", 0, 255, kMoreToCome,
       "piece from 255 to 305, line 2, a marker at 300; the rest from 305, line 3"},
      {std::string(40, 'x') + "Area\n", 0, 16, kMoreToCome,
       "piece from 32 to 45, line 3, a marker at 40; the rest from 45, line 4"},
      {std::string(15, 'x') + "\n" + std::string(20, 'x') + "Area", 0, 16, kEndOfInput,
       "piece from 16 to 32, line 2, no marker; piece from 32 to 40, line 3, a marker at 36; the "
       "rest from 40, line 4"},
      {std::string(15, 'x') + "\n" + std::string(20, 'x') + "Area", 32, 16, kEndOfInput,
       "piece from 32 to 40, line 1, a marker at 36; the rest from 40, line 2"},
      {"%#" + std::string(300, 'y'), 0, 255, kMoreToCome,
       "piece from 0 to 255, line 1, a marker at 0; the rest from 255, line 2"},
      {"%#" + std::string(100, 'y') + "\n", 0, 255, kMoreToCome,
       "piece from 0 to 103, line 1, a marker at 0; the rest from 103, line 2"},
      {std::string(100, '\n'), 0, 255, kMoreToCome, "the rest from 100, line 101"},
      {std::string(100, '\n') + "Area\n", 0, 255, kMoreToCome,
       "piece from 100 to 105, line 101, a marker at 100; the rest from 105, line 102"},
      {"MsgArea x %#tallyset\nArea", 0, 255, kMoreToCome,
       "piece from 0 to 21, line 1, markers from 3 to 10; the rest from 21, line 2"},
      {"End FileArea " + std::string(40, 'y') + "MsgArea\n", 0, 255, kMoreToCome,
       "piece from 0 to 61, line 1, markers from 8 to 56; the rest from 61, line 2"},
      {"Area" + std::string(40, 'y') + "\nArea", 0, 255, kMoreToCome,
       "piece from 0 to 45, line 1, a marker at 0; the rest from 45, line 2"},
      {"%#" + std::string(300, 'y') + "Area", 0, 255, kMoreToCome,
       "piece from 0 to 255, line 1, a marker at 0; the rest from 255, line 2"},
      {"%#" + std::string(250, 'y') + "Area", 0, 255, kMoreToCome,
       "piece from 0 to 255, line 1, markers from 0 to 252; the rest from 255, line 2"},
      {"x%#%#", 0, 255, kMoreToCome, "the rest from 0, line 1"},
      {"x%#%#", 0, 255, kEndOfInput,
       "piece from 0 to 5, line 1, markers from 1 to 3; the rest from 5, line 2"},
      {"x%#%", 0, 255, kEndOfInput,
       "piece from 0 to 4, line 1, a marker at 1; the rest from 4, line 2"},
  };
  for (const Kernels& k : allKernels()) {
    for (const Case& c : cases) {
      EXPECT_EQ(pieceIn(k, c.text, c.from, c.limit, c.endOfInput, c.lineUnseen), c.piece)
          << k.name << (c.endOfInput ? ", at the end of the input: " : ": ") << c.text;
    }
  }
}

// A batch holds so many pieces; the search stops after the last and goes on from there.
TEST(ByteScan, StopsWhenTheBatchIsFull) {
  std::string text;
  for (std::size_t i = 0; i < PieceBatch::kCapacity + 6; ++i) text += "Area\n";
  for (const Kernels& k : allKernels()) {
    PieceBatch found{};
    k.findPiecesToLookAt(text, 0, 1, true, 255, true, found);
    EXPECT_EQ(found.count, PieceBatch::kCapacity) << k.name;
    EXPECT_FALSE(found.complete) << k.name;
    EXPECT_EQ(found.rest, 5 * PieceBatch::kCapacity) << k.name;
    EXPECT_EQ(found.restLine, static_cast<std::int64_t>(PieceBatch::kCapacity) + 1) << k.name;
    k.findPiecesToLookAt(text, found.rest, found.restLine, true, 255, true, found);
    EXPECT_EQ(found.count, 6U) << k.name;
    EXPECT_TRUE(found.complete) << k.name;
    EXPECT_EQ(found.rest, text.size()) << k.name;
  }
}

// Text made of the bytes the kernels look for and a few others, with lines of every length.
std::string randomText(TestRandom& random, std::size_t size) {
  static constexpr std::string_view kBytes =
      "\r\n\x1A"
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
        text.append(random.below(400), 'y');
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

// Every kernel set gives what the plain one gives, on random text and on the edges: every size
// up to a few vectors, with the byte that matters at every offset within them.
TEST(ByteScan, VectorKernelsAgreeWithThePlainOnes) {
  const Kernels& plain = allKernels().front();
  std::vector<std::string> edges = {"", std::string(1000, '\n'), std::string(1000, '\r'),
                                    std::string(1000, '\x1A'), std::string(70000, 'z')};
  for (std::size_t size = 0; size <= 70; ++size) {
    for (const char c : std::string_view("\r\n\x1A"
                                         "A%")) {
      for (std::size_t at = 0; at < size; ++at) {
        std::string text(size, 'x');
        text[at] = c;
        if (c == 'A') text.replace(at, 4, "Area");
        if (c == '%') text.replace(at, 2, "%#");
        text.resize(size);
        edges.push_back(text);
      }
    }
  }
  TestRandom random(7);
  std::vector<std::string> randomTexts;
  for (int i = 0; i < 300; ++i) randomTexts.push_back(randomText(random, random.below(600)));
  for (int i = 0; i < 4; ++i) edges.push_back(randomText(random, 66000 + random.below(1000)));

  for (const Kernels& k : allKernels()) {
    for (const auto* inputs : {&edges, &randomTexts}) {
      for (const std::string& input : *inputs) {
        std::size_t read = 0;
        std::size_t plainRead = 0;
        EXPECT_EQ(textOf(k, input, &read), textOf(plain, input, &plainRead))
            << k.name << ": " << input;
        EXPECT_EQ(read, plainRead) << k.name;
        EXPECT_EQ(expand(k, input), expand(plain, input)) << k.name << ": " << input;
        // From every place in the random texts; the edges shift by a few bytes and every vector
        // further in long ones.
        for (std::size_t from = 0; from <= input.size();
             from += inputs == &randomTexts || from < 3 ? 1 : 997) {
          for (const std::size_t limit : {std::size_t{16}, std::size_t{37}, std::size_t{255}}) {
            for (const bool endOfInput : {false, true}) {
              for (const bool unseen : {false, true}) {
                EXPECT_EQ(pieceIn(k, input, from, limit, endOfInput, unseen),
                          pieceIn(plain, input, from, limit, endOfInput, unseen))
                    << k.name << " from " << from << ", limit " << limit
                    << (unseen ? ", line unseen" : "")
                    << (endOfInput ? ", at the end of the input: " : ": ") << input;
              }
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tallyset::scan
