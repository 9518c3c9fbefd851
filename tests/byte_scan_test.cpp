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
  Kept (*keepText)(const char*, std::size_t, char*);
  std::size_t (*expandLineFeeds)(const char*, std::size_t, char*);
  Stop (*findStop)(std::string_view, std::size_t, std::size_t);
};

const std::vector<Kernels>& allKernels() {
  static const std::vector<Kernels> kernels = {
    {"portable", portable::keepText, portable::expandLineFeeds, portable::findStop},
#if defined(__SSE2__)
    {"sse2", sse2::keepText, sse2::expandLineFeeds, sse2::findStop},
#endif
  };
  return kernels;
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

// The kept text and how much was read; the output buffer is exactly as large as allowed.
std::string keep(const Kernels& k, std::string_view in, std::size_t* read = nullptr) {
  std::string results[2];
  std::size_t reads[2] = {};
  for (std::size_t place = 0; place < 2; ++place) {
    const std::string_view input = inputBuffer().place(in, kPlacements[place]);
    char* const out = outputBuffer().place(in.size(), kPlacements[place]);
    const Kept kept = k.keepText(input.data(), input.size(), out);
    results[place].assign(out, kept.written);
    reads[place] = kept.read;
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

// A stop as text, so that a difference shows all its parts.
std::string describe(const Stop& stop) {
  const std::string end =
      stop.pieceEnd == std::string_view::npos ? "beyond the text" : std::to_string(stop.pieceEnd);
  const std::string another =
      stop.another == std::string_view::npos ? "" : ", another at " + std::to_string(stop.another);
  return "at " + std::to_string(stop.at) + ", piece from " + std::to_string(stop.pieceStart) +
         " to " + end + ", " + std::to_string(stop.lineFeeds) + " line feeds" + another;
}

std::string stopIn(const Kernels& k, std::string_view text, std::size_t from,
                   std::size_t limit = 255) {
  std::string results[2];
  for (std::size_t place = 0; place < 2; ++place) {
    results[place] =
        describe(k.findStop(inputBuffer().place(text, kPlacements[place]), from, limit));
  }
  EXPECT_EQ(results[1], results[0]) << k.name << " from " << from << ", limit " << limit
                                    << ", placed against the start: " << text;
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

TEST(ByteScan, KeepsTextWithoutCarriageReturnsUpToCtrlZ) {
  for (const Kernels& k : allKernels()) {
    std::size_t read = 0;
    EXPECT_EQ(keep(k, "", &read), "") << k.name;
    EXPECT_EQ(read, 0U);
    EXPECT_EQ(keep(k, "a\r\nb\rc\r", &read), "a\nbc") << k.name;
    EXPECT_EQ(read, 7U) << k.name;
    const std::string longText = std::string(40, 'x') + "\r\n" + std::string(40, 'y') + "\x1A\r\n";
    EXPECT_EQ(keep(k, longText, &read), std::string(40, 'x') + "\n" + std::string(40, 'y'))
        << k.name;
    EXPECT_EQ(read, 82U) << k.name;
    EXPECT_EQ(keep(k, std::string(100, '\r')), "") << k.name;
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

TEST(ByteScan, StopsWhereAMarkerMayBeginOrALongLineIsCut) {
  const std::string x300(300, 'x');
  struct Case {
    std::string text;
    std::size_t from;
    std::size_t limit;
    std::string stop;
  };
  const Case cases[] = {
      {"", 0, 255, "at 0, piece from 0 to beyond the text, 0 line feeds"},
      {"plain\ntext\n", 0, 255, "at 11, piece from 11 to beyond the text, 2 line feeds"},
      {"a\nb\n  MsgArea x\n", 0, 255, "at 9, piece from 4 to 16, 2 line feeds"},
      {"a\n%#tallyset 5\n", 0, 255, "at 2, piece from 2 to 15, 1 line feeds"},
      {"a\n%#tallyset 5\n", 3, 255, "at 15, piece from 15 to beyond the text, 1 line feeds"},
      {"Are\nArea", 0, 255, "at 4, piece from 4 to beyond the text, 1 line feeds"},
      {"ends in Are", 0, 255, "at 11, piece from 0 to beyond the text, 0 line feeds"},
      {"ends in %", 0, 255, "at 9, piece from 0 to beyond the text, 0 line feeds"},
      {"area AREA ArEa %% #%", 0, 255, "at 20, piece from 0 to beyond the text, 0 line feeds"},
      {x300, 0, 255, "at 255, piece from 0 to 255, 0 line feeds"},
      {x300, 50, 255, "at 300, piece from 50 to beyond the text, 0 line feeds"},
      {x300, 40, 17, "at 57, piece from 40 to 57, 0 line feeds"},
      {std::string(254, 'x') + "\n" + x300, 0, 255, "at 510, piece from 255 to 510, 1 line feeds"},
      {std::string(255, 'x') + "\n", 0, 255, "at 255, piece from 0 to 255, 0 line feeds"},
      {std::string(255, 'x'), 0, 255, "at 255, piece from 0 to 255, 0 line feeds"},
      {std::string(255, 'x') + "Area", 0, 255, "at 255, piece from 0 to 255, 0 line feeds"},
      {std::string(200, 'x') + "Area", 0, 255,
       "at 200, piece from 0 to beyond the text, 0 line feeds"},
      {std::string(200, 'x') + "Area\n", 0, 255, "at 200, piece from 0 to 205, 0 line feeds"},
      {std::string(250, 'x') + "Area\n", 0, 255, "at 250, piece from 0 to 255, 0 line feeds"},
      {std::string(251, 'x') + "Area\n", 0, 255, "at 251, piece from 0 to 255, 0 line feeds"},
      {"%#" + std::string(300, 'y'), 0, 255, "at 0, piece from 0 to 255, 0 line feeds"},
      {"%#" + std::string(100, 'y') + "\n", 0, 255, "at 0, piece from 0 to 103, 0 line feeds"},
      {std::string(100, '\n'), 0, 255, "at 100, piece from 100 to beyond the text, 100 line feeds"},
      {"MsgArea x %#tallyset\nArea", 0, 255,
       "at 3, piece from 0 to 21, 0 line feeds, another at 10"},
      {"End FileArea " + std::string(40, 'y') + "MsgArea\n", 0, 255,
       "at 8, piece from 0 to 61, 0 line feeds, another at 56"},
      {"Area" + std::string(40, 'y') + "\nArea", 0, 255, "at 0, piece from 0 to 45, 0 line feeds"},
      {"%#" + std::string(300, 'y') + "Area", 0, 255, "at 0, piece from 0 to 255, 0 line feeds"},
      {"%#" + std::string(250, 'y') + "Area", 0, 255,
       "at 0, piece from 0 to 255, 0 line feeds, another at 252"},
      {"x%#%#", 0, 255, "at 1, piece from 0 to beyond the text, 0 line feeds, another at 3"},
      {"x%#%", 0, 255, "at 1, piece from 0 to beyond the text, 0 line feeds"},
  };
  for (const Kernels& k : allKernels()) {
    for (const Case& c : cases) {
      EXPECT_EQ(stopIn(k, c.text, c.from, c.limit), c.stop) << k.name << ": " << c.text;
    }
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
        EXPECT_EQ(keep(k, input, &read), keep(plain, input, &plainRead)) << k.name << ": " << input;
        EXPECT_EQ(read, plainRead) << k.name;
        EXPECT_EQ(expand(k, input), expand(plain, input)) << k.name << ": " << input;
        // From every place in the random texts; the edges shift by a few bytes and every vector
        // further in long ones.
        for (std::size_t from = 0; from <= input.size();
             from += inputs == &randomTexts || from < 3 ? 1 : 997) {
          for (const std::size_t limit : {std::size_t{16}, std::size_t{37}, std::size_t{255}}) {
            EXPECT_EQ(stopIn(k, input, from, limit), stopIn(plain, input, from, limit))
                << k.name << " from " << from << ", limit " << limit << ": " << input;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tallyset::scan
