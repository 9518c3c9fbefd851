// The scan over the bytes of a control file as they were read, written once over the vector type
// of byte_vector.h and built for each: the CPU's own in the program, every type in the tests.
// Each kernel may read up to kScanSlack bytes past the end of what it is given, never before its
// start; the reader keeps that much room behind every block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "byte_vector.h"
#include "marker_words.h"

namespace tallyset::scan {

// How far past the end of its bytes a kernel may read.
inline constexpr std::size_t kScanSlack = 64;

// Where a marker may begin: every header and end line holds kAreaWord, every group line holds the
// directive; their first two bytes are looked for, and the line that holds them is then read.
inline constexpr std::string_view kAreaStart = kAreaWord.substr(0, 2);
inline constexpr std::string_view kDirectiveStart = kDirective.substr(0, 2);

// What findStop stopped at.
enum class StopKind {
  Place,     // a place where a marker may begin
  LongLine,  // the line feed that ends a line longer than a piece may be, in bytes as read
  End,       // the end of the bytes: nothing to stop at
};

// What the scan sees in 32 bytes: the masks of their vectors joined, the first byte lowest.
struct Window {
  std::uint32_t feeds;   // line feeds
  std::uint32_t places;  // places where a marker may begin
  std::uint32_t unlike;  // a CR not followed by a line feed, or a byte not a CR followed by one
};

struct Stop {
  std::size_t at;  // where it stopped: the place, the line feed, or the end
  StopKind kind;
  std::size_t lineStart;   // where the line holding `at` starts
  std::int64_t lineFeeds;  // line feeds before `at`, from where the search started
  bool plain;              // the bytes before `at` are as the copy has them: every CR followed by
                           // a line feed, every line feed after a CR, and not a line feed first
};

namespace detail {

// How many bits of a mask are set, a byte of it at a time from a table: the base x86-64
// instruction set has no instruction that counts bits, and std::popcount is a call there.
constexpr std::array<std::uint8_t, 256> bitsInEachByte() {
  std::array<std::uint8_t, 256> bits{};
  for (unsigned value = 0; value < bits.size(); ++value) {
    for (unsigned v = value; v != 0; v &= v - 1) ++bits[value];
  }
  return bits;
}
inline constexpr std::array<std::uint8_t, 256> kBitsInByte = bitsInEachByte();
inline unsigned countBits(std::uint32_t m) {
  return kBitsInByte[m & 0xFFU] + kBitsInByte[(m >> 8) & 0xFFU] + kBitsInByte[(m >> 16) & 0xFFU] +
         kBitsInByte[m >> 24];
}
// The line feeds of a mask that has some: one alone, as 32 bytes of the lines of an area most
// often hold, is known without the table. Callgrind counts 5% fewer instructions on area files
// with CR LF so, and 9% more on empty CR LF lines, whose masks have many. A mask with one bit set
// has one bit either way.
inline unsigned countLineFeeds(std::uint32_t feeds) {
  return (feeds & (feeds - 1)) == 0 ? 1 : countBits(feeds);
}
inline unsigned firstBit(std::uint32_t m) { return static_cast<unsigned>(__builtin_ctz(m)); }
inline unsigned lastBit(std::uint32_t m) { return 31U - static_cast<unsigned>(__builtin_clz(m)); }
// The bits of the first `n` bytes, of up to 32.
inline std::uint32_t firstBytes(std::size_t n) {
  return n >= 32 ? 0xFFFFFFFFU : (std::uint32_t{1} << n) - 1;
}

// The places in the vector at `p` where a marker may begin, given the vectors at `p` and p + 1.
// The copy drops every CR, so a marker's first byte before a CR may be one too: its second byte
// may come after the CRs.
template <typename V>
ByteMask placesIn(V here, V next) {
  const V cr = next.equalTo('\r');
  return ((here.equalTo(kAreaStart[0]) & (next.equalTo(kAreaStart[1]) | cr)) |
          (here.equalTo(kDirectiveStart[0]) & (next.equalTo(kDirectiveStart[1]) | cr)))
      .mask();
}

// The bytes of the vector at `p` unlike the copy's, given the vectors at `p` and p + 1: a CR not
// followed by a line feed, or a line feed not after a CR (the byte before it).
template <typename V>
V unlikeIn(V here, V next) {
  return here.equalTo('\r') ^ next.equalTo('\n');
}

// What the scan sees in the 32 bytes at `p`, a vector at a time.
template <typename V>
inline Window windowAt(const char* p) {
  Window w{};
  for (std::size_t i = 0; i < 32; i += V::kBytes) {
    const V here = V::load(p + i);
    const V next = V::load(p + i + 1);
    w.feeds |= here.equalTo('\n').mask() << i;
    w.places |= placesIn(here, next) << i;
    w.unlike |= unlikeIn(here, next).mask() << i;
  }
  return w;
}

// What findStop sees in a step of 32 bytes at `p`: the masks of its line feeds and of its places
// where a marker may begin, and its bytes unlike the copy's, gathered in one vector.
template <typename V>
struct Step {
  std::uint32_t feeds;
  std::uint32_t places;
  V unlike;
};
template <typename V>
inline Step<V> stepAt(const char* p) {
  const V firstHere = V::load(p);
  const V firstNext = V::load(p + 1);
  Step<V> step{firstHere.equalTo('\n').mask(), placesIn(firstHere, firstNext),
               unlikeIn(firstHere, firstNext)};
  for (std::size_t i = V::kBytes; i < 32; i += V::kBytes) {
    const V here = V::load(p + i);
    const V next = V::load(p + i + 1);
    step.feeds |= here.equalTo('\n').mask() << i;
    step.places |= placesIn(here, next) << i;
    step.unlike = step.unlike | unlikeIn(here, next);
  }
  return step;
}

// The mask of the bytes unlike the copy's among the 32 at `p`, where findStop needs it.
template <typename V>
inline std::uint32_t unlikeMaskAt(const char* p) {
  std::uint32_t mask = 0;
  for (std::size_t i = 0; i < 32; i += V::kBytes) {
    mask |= unlikeIn(V::load(p + i), V::load(p + i + 1)).mask() << i;
  }
  return mask;
}

}  // namespace detail

// Searches the bytes from `at` to `end` of `data` for the first place where a marker may begin, or
// the line feed ending a line that started `lineLength` bytes or more after `lineStart`, where the
// line holding `at` starts. Reads the byte at `end` as the one after the last. Goes 32 bytes at a
// time: the work on the masks, per step, is then shared by twice as many bytes.
template <typename V>
Stop findStop(const char* data, std::size_t at, std::size_t end, std::size_t lineStart,
              std::size_t lineLength) {
  // The bytes whose copy differs from them, of the steps passed: gathered as vectors, and made a
  // mask only where the scan stops. Callgrind counts 7% fewer instructions on long lines so, 5%
  // on blank lines, 1% on areas, than with a mask made at each step.
  static constexpr std::array<char, V::kBytes> kNone{};
  V oddBytes = V::load(kNone.data());
  // Those of a step not whole, and a bit for a line feed first, which differs from the copy too.
  // The stop is made only where the scan returns, from what the loop holds: callgrind counts 2%
  // fewer instructions on CR LF areas so than with a stop set up before the loop and written
  // again there.
  std::uint32_t odd = at < end && data[at] == '\n' ? 1U : 0U;
  std::int64_t feedCount = 0;
  for (std::size_t p = at; p < end; p += 32) {
    const detail::Step<V> step = detail::stepAt<V>(data + p);
    const bool whole = p + 32 <= end;
    std::uint32_t feeds = step.feeds;
    std::uint32_t stops = step.places;
    if (!whole) {
      feeds &= detail::firstBytes(end - p);
      stops &= detail::firstBytes(end - p);
    }
    if ((stops | feeds) != 0) {
      // Only the first line feed of a step may end a long line: the lines after it are shorter.
      if (p + 32 > lineStart + lineLength && feeds != 0 &&
          p + detail::firstBit(feeds) >= lineStart + lineLength) {
        stops |= feeds & (0U - feeds);
      }
      if (stops != 0) {
        const unsigned s = detail::firstBit(stops);
        const std::uint32_t before = feeds & detail::firstBytes(s);
        if (before != 0) {
          feedCount += detail::countLineFeeds(before);
          lineStart = p + detail::lastBit(before) + 1;
        }
        const std::uint32_t oddBefore = detail::unlikeMaskAt<V>(data + p) & detail::firstBytes(s);
        return {p + s, (feeds >> s & 1U) != 0 ? StopKind::LongLine : StopKind::Place, lineStart,
                feedCount, (odd | oddBytes.mask() | oddBefore) == 0};
      }
      feedCount += detail::countLineFeeds(feeds);
      lineStart = p + detail::lastBit(feeds) + 1;
    }
    if (whole) {
      oddBytes = oddBytes | step.unlike;
    } else {
      odd |= detail::unlikeMaskAt<V>(data + p) & detail::firstBytes(end - p);
    }
  }
  return {end, StopKind::End, lineStart, feedCount, (odd | oddBytes.mask()) == 0};
}

// The first place in `text`, of `size` bytes, where a marker may begin; `size` if none. Reads the
// byte at `size` as the one after the last.
template <typename V>
inline std::size_t firstPlace(const char* text, std::size_t size) {
  for (std::size_t p = 0; p < size; p += V::kBytes) {
    const ByteMask places =
        detail::placesIn(V::load(text + p), V::load(text + p + 1)) & detail::firstBytes(size - p);
    if (places != 0) return p + detail::firstBit(places);
  }
  return size;
}

// Where a piece that starts at `from` ends, as far as its bytes up to `to` tell: its first line
// feed or CR; and the first place before that where a marker may begin.
struct PieceScan {
  std::size_t end;    // the first line feed or CR, or `to` if none
  std::size_t place;  // the first place before `end`, or `end` if none
};
template <typename V>
PieceScan scanPiece(const char* data, std::size_t from, std::size_t to) {
  const auto endsIn = [](V here, std::size_t left) {
    return (here.equalTo('\n') | here.equalTo('\r')).mask() & detail::firstBytes(left);
  };
  std::size_t p = from;
  for (; p < to; p += V::kBytes) {
    const V here = V::load(data + p);
    const ByteMask ends = endsIn(here, to - p);
    const ByteMask places =
        detail::placesIn(here, V::load(data + p + 1)) & detail::firstBytes(to - p);
    if (ends != 0) {
      const std::size_t end = p + detail::firstBit(ends);
      const std::size_t place = places != 0 ? p + detail::firstBit(places) : end;
      return {end, place < end ? place : end};
    }
    if (places != 0) {
      // The first place is found: the rest is only searched for the end, a step of fewer
      // vectors. Callgrind counts 11% fewer instructions on long lines with many markers so.
      const std::size_t place = p + detail::firstBit(places);
      for (p += V::kBytes; p < to; p += V::kBytes) {
        const ByteMask later = endsIn(V::load(data + p), to - p);
        if (later != 0) return {p + detail::firstBit(later), place};
      }
      return {to, place};
    }
  }
  return {to, to};
}

// How many CRs there are from `from` up to `to`.
template <typename V>
std::size_t countCrs(const char* data, std::size_t from, std::size_t to) {
  std::size_t crs = 0;
  for (std::size_t p = from; p < to; p += V::kBytes) {
    crs += detail::countBits(V::load(data + p).equalTo('\r').mask() & detail::firstBytes(to - p));
  }
  return crs;
}

namespace detail {
// Copies the first `bytes` of the vector at `from`, which hold no CR and the line feeds `feeds`,
// with a CR before each line feed, eight bytes at a time; returns where the bytes written end.
// Each eight written take up to 16 bytes of `out`, and the bytes after the first `bytes` are
// read and not counted: `feeds` has no bit for them.
template <typename V>
inline char* spreadLineFeeds(const char* from, ByteMask feeds, std::size_t bytes, char* out) {
  // The first eight go whatever `bytes`: with none, they are written and not counted.
  std::size_t gained = 0;
  std::size_t at = 0;
  do {
    const unsigned eight = feeds & 0xFFU;
    V::spreadEight(from + at, eight, '\r', out + at + gained);
    gained += kBitsInByte[eight];
    at += 8;
    feeds >>= 8;
  } while (at < bytes);
  return out + bytes + gained;
}
}  // namespace detail

// Copies the first `bytes` of the vector at `from`, of which `valid` holds the bits, to `out` as
// the copy has them: every CR dropped, every line feed written as CR LF. Returns where the bytes
// written end; `out` has room for two vectors and kScanSlack, and the bytes after the first
// `bytes` are read, never counted. Built in where it is used: GCC leaves it a call in the loop of
// copyAsText otherwise, and callgrind counts 10% more instructions on blank LF lines and on LF
// areas so.
template <typename V>
[[gnu::always_inline]] inline char* copyVectorAsText(const char* from, ByteMask valid,
                                                     std::size_t bytes, char* out) {
  static constexpr std::array<char, 64> kCrLfs = [] {
    std::array<char, 64> pairs{};
    for (std::size_t i = 0; i < pairs.size(); i += 2) {
      pairs[i] = '\r';
      pairs[i + 1] = '\n';
    }
    return pairs;
  }();
  static_assert(2 * V::kBytes <= kCrLfs.size());
  const V here = V::load(from);
  const ByteMask feeds = here.equalTo('\n').mask() & valid;
  // Where the type keeps bytes in one step, every vector goes so, without the two shortcuts
  // below: paired against the same engine with them (15 alternating rounds), it took 0.97 of the
  // time on LF areas, 0.98 with stray CRs, 1.03 on empty LF lines, within 2% on the rest.
  if constexpr (!V::kKeepsInOneStep) {
    // Empty lines: each byte two. Stored whole, not a byte at a time (bench/README.md). Looked
    // for before the CRs: callgrind counts 85% fewer instructions on empty LF lines so. A vector
    // of line feeds holds no CR, so that each gains one, as the marks below would have it.
    if (feeds == detail::firstBytes(V::kBytes)) {
      V::load(kCrLfs.data()).storeTo(out);
      V::load(kCrLfs.data()).storeTo(out + V::kBytes);
      return out + 2 * V::kBytes;
    }
  }
  const ByteMask crs = here.equalTo('\r').mask() & valid;
  // Where the type spreads bytes in one step, a vector not whole and without a CR, as a stretch
  // between the headers of an LF file most often is, goes eight bytes at a time, each with a CR
  // put before its line feeds, where the marks below cost a dozen instructions a line feed:
  // callgrind counts 10% fewer instructions on short LF lines so. No byte is dropped, and each
  // line feed gains a CR before it, as the marks would have it. Whole vectors keep the marks:
  // with a line feed or two in them, as in the stretches of an area, four shuffles cost 13% more
  // on LF areas. Spread a byte at a time, on the other types, they cost 7% more on short LF lines.
  if constexpr (V::kSpreadsInOneStep && !V::kKeepsInOneStep) {
    if (crs == 0 && bytes < V::kBytes) return detail::spreadLineFeeds<V>(from, feeds, bytes, out);
  }
  // A CR LF pair inside the vector stays as it is; any other CR goes, any other LF gains one.
  const ByteMask drop = crs & ~(feeds >> 1);
  const ByteMask gain = feeds & ~(crs << 1);
  if constexpr (V::kKeepsInOneStep) {
    return out + here.storeKept(valid & ~drop, gain, '\r', out);
  }
  here.storeTo(out);
  ByteMask marks = drop | gain;
  if (marks == 0) return out + bytes;
  // The bytes from each mark on are stored again, a place back (dropped) or on (gained).
  std::ptrdiff_t shift = 0;
  for (; marks != 0; marks &= marks - 1) {
    const unsigned at = detail::firstBit(marks);
    if ((drop >> at & 1U) != 0) {
      --shift;
      V::load(from + at + 1).storeTo(out + at + 1 + shift);
    } else {
      out[at + shift] = '\r';
      ++shift;
      V::load(from + at).storeTo(out + at + shift);
    }
  }
  return out + static_cast<std::ptrdiff_t>(bytes) + shift;
}

// Copies `size` bytes from `in` to `out` as the copy has them, a vector at a time. The last few
// bytes go the same way as a whole vector, the bytes after them not counted: a short stretch is
// most often no more than that. Returns the bytes written; `out` has room for 2 * `size` +
// kScanSlack.
template <typename V>
std::size_t copyAsText(const char* in, std::size_t size, char* out) {
  char* const start = out;
  std::size_t p = 0;
  for (; p + V::kBytes <= size; p += V::kBytes) {
    out = copyVectorAsText<V>(in + p, detail::firstBytes(V::kBytes), V::kBytes, out);
  }
  if (p < size) out = copyVectorAsText<V>(in + p, detail::firstBytes(size - p), size - p, out);
  return static_cast<std::size_t>(out - start);
}

}  // namespace tallyset::scan
