#include "byte_scan.h"

#include <algorithm>
#include <array>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tallyset::scan {

namespace {

constexpr char kCtrlZ = 0x1A;

// Whether a marker may begin at `at`: every marker holds "Area" or begins "%#".
bool markerMayStartAt(std::string_view text, std::size_t at) {
  return text.substr(at, 4) == "Area" || text.substr(at, 2) == "%#";
}

// The first place from `from` and before `to` where a marker may begin, or npos.
std::size_t firstPlace(std::string_view text, std::size_t from, std::size_t to) {
  for (; from < std::min(to, text.size()); ++from) {
    if (markerMayStartAt(text, from)) return from;
  }
  return std::string_view::npos;
}

// The stop at `at`, with the end of its piece looked for from `from` on.
Stop stopAt(std::string_view text, std::size_t at, std::size_t pieceStart, std::size_t from,
            std::int64_t lineFeeds, std::size_t maxPiece) {
  const std::size_t longest = pieceStart + maxPiece;
  std::size_t end = std::string_view::npos;
  for (; from < std::min(longest, text.size()); ++from) {
    if (text[from] == '\n') {
      end = from + 1;
      break;
    }
  }
  if (end == std::string_view::npos && longest <= text.size()) end = longest;
  return {at, pieceStart, end, lineFeeds, firstPlace(text, at + 1, end)};
}

// findStop from `at` on, with the piece holding `at` starting at `pieceStart` and `lineFeeds`
// passed before it.
Stop findStopFrom(std::string_view text, std::size_t at, std::size_t pieceStart,
                  std::int64_t lineFeeds, std::size_t maxPiece) {
  for (; at < text.size(); ++at) {
    if (at == pieceStart + maxPiece) break;
    if (text[at] == '\n') {
      ++lineFeeds;
      pieceStart = at + 1;
    } else if (markerMayStartAt(text, at)) {
      break;
    }
  }
  return stopAt(text, at, pieceStart, at, lineFeeds, maxPiece);
}

}  // namespace

namespace portable {

Kept keepText(const char* in, std::size_t size, char* out) {
  std::size_t written = 0;
  for (std::size_t read = 0; read < size; ++read) {
    const char c = in[read];
    if (c == kCtrlZ) return {read, written};
    out[written] = c;
    written += c != '\r' ? 1 : 0;
  }
  return {size, written};
}

std::size_t expandLineFeeds(const char* in, std::size_t size, char* out) {
  std::size_t written = 0;
  for (std::size_t read = 0; read < size; ++read) {
    // A CR goes first in any case and stays only before a line feed.
    const std::size_t feed = in[read] == '\n' ? 1 : 0;
    out[written] = '\r';
    out[written + feed] = in[read];
    written += 1 + feed;
  }
  return written;
}

Stop findStop(std::string_view text, std::size_t pieceStart, std::size_t maxPiece) {
  return findStopFrom(text, pieceStart, pieceStart, 0, maxPiece);
}

}  // namespace portable

#if defined(__SSE2__)
namespace sse2 {

namespace {

constexpr std::size_t kWidth = 16;

__m128i load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void store(char* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
// A bit for each byte of `v` that equals `c`, the first byte in the lowest bit.
unsigned bytesEqual(__m128i v, char c) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
}
__m128i equal(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }

// How far a look at 16 places reads: "Area" at the last of them ends 3 bytes beyond.
constexpr std::size_t kReach = kWidth + 3;

// A bit for each of the 16 places from `p` where a marker may begin; reads kReach bytes. Most
// text holds no "Ar", so the last two letters are looked at only where it does.
unsigned markerPlaces(const char* p) {
  const __m128i v0 = load(p);
  const __m128i v1 = load(p + 1);
  const __m128i ar = _mm_and_si128(equal(v0, 'A'), equal(v1, 'r'));
  const __m128i group = _mm_and_si128(equal(v0, '%'), equal(v1, '#'));
  auto places = static_cast<unsigned>(_mm_movemask_epi8(group));
  if (_mm_movemask_epi8(ar) != 0) {
    const __m128i area =
        _mm_and_si128(ar, _mm_and_si128(equal(load(p + 2), 'e'), equal(load(p + 3), 'a')));
    places |= static_cast<unsigned>(_mm_movemask_epi8(area));
  }
  return places;
}

// firstPlace, 16 places at a time.
std::size_t firstPlace(std::string_view text, std::size_t from, std::size_t to) {
  for (; from < to && from + kReach <= text.size(); from += kWidth) {
    if (const unsigned places = markerPlaces(text.data() + from); places != 0) {
      const std::size_t place = from + static_cast<std::size_t>(std::countr_zero(places));
      return place < to ? place : std::string_view::npos;
    }
  }
  return tallyset::scan::firstPlace(text, from, to);
}

// The first place before `to` among `places`, bits for the 16 places from `at`, or if there are
// none, beyond them: most often there is none, or it is in the same vector.
std::size_t nextPlace(std::string_view text, unsigned places, std::size_t at, std::size_t to) {
  if (places != 0) {
    const std::size_t place = at + static_cast<std::size_t>(std::countr_zero(places));
    return place < to ? place : std::string_view::npos;
  }
  return to > at + kWidth ? firstPlace(text, at + kWidth, to) : std::string_view::npos;
}

}  // namespace

// A vector with at most one CR is copied in two stores without a branch: all of it, then the
// bytes after the CR one place back (with no CR, that second store lands where the next vector
// goes). Otherwise the stretches between the CRs are copied a vector at a time, each store
// running over into where the next stretch goes. The loop stops short of the end, so that those
// stores stay inside the buffers; the plain loop does the rest, and the vector with a Ctrl-Z.
Kept keepText(const char* in, std::size_t size, char* out) {
  std::size_t read = 0;
  std::size_t written = 0;
  for (; read + 3 * kWidth <= size; read += kWidth) {
    const __m128i v = load(in + read);
    if (bytesEqual(v, kCtrlZ) != 0) break;
    unsigned crs = bytesEqual(v, '\r');
    if ((crs & (crs - 1)) == 0) {
      const auto cr = static_cast<std::size_t>(std::countr_zero(crs | 0x10000U));
      store(out + written, v);
      store(out + written + cr, load(in + read + cr + 1));
      written += kWidth - (crs != 0 ? 1 : 0);
      continue;
    }
    std::size_t start = read;
    for (; crs != 0; crs &= crs - 1) {
      const std::size_t cr = read + static_cast<std::size_t>(std::countr_zero(crs));
      store(out + written, load(in + start));
      written += cr - start;
      start = cr + 1;
    }
    store(out + written, load(in + start));
    written += read + kWidth - start;
  }
  const Kept rest = portable::keepText(in + read, size - read, out + written);
  return {read + rest.read, written + rest.written};
}

// As keepText, with a CR put before each line feed; a vector of nothing but line feeds (empty
// lines) becomes two vectors of CR LF.
std::size_t expandLineFeeds(const char* in, std::size_t size, char* out) {
  const __m128i crLf = _mm_set1_epi16(0x0A0D);
  std::size_t read = 0;
  std::size_t written = 0;
  for (; read + 2 * kWidth <= size; read += kWidth) {
    const __m128i v = load(in + read);
    unsigned feeds = bytesEqual(v, '\n');
    if ((feeds & (feeds - 1)) == 0) {
      const auto feed = static_cast<std::size_t>(std::countr_zero(feeds | 0x10000U));
      store(out + written, v);
      out[written + feed] = '\r';
      store(out + written + feed + 1, load(in + read + feed));
      written += kWidth + (feeds != 0 ? 1 : 0);
      continue;
    }
    if (feeds == 0xFFFF) {
      store(out + written, crLf);
      store(out + written + kWidth, crLf);
      written += 2 * kWidth;
      continue;
    }
    std::size_t start = read;
    for (; feeds != 0; feeds &= feeds - 1) {
      const std::size_t feed = read + static_cast<std::size_t>(std::countr_zero(feeds));
      store(out + written, load(in + start));
      written += feed - start;
      out[written++] = '\r';
      out[written++] = '\n';
      start = feed + 1;
    }
    store(out + written, load(in + start));
    written += read + kWidth - start;
  }
  return written + portable::expandLineFeeds(in + read, size - read, out + written);
}

// Looks at 16 places at a time: a bit for each that may begin a marker (reading 3 bytes beyond
// them for "Area") and one for each line feed. The cut of a long piece can only fall into a
// vector that has no line feed before it, and at most once, since a piece is longer than a vector.
// Line feeds are summed in the vector unit, in two 64-bit lanes; in the vector where the search
// stops, only those before the place found, picked by a window into a row of ones and zeros.
Stop findStop(std::string_view text, std::size_t pieceStart, std::size_t maxPiece) {
  const char* const base = text.data();
  static constexpr std::array<char, 2 * kWidth> kOnesThenZeros = {1, 1, 1, 1, 1, 1, 1, 1,
                                                                  1, 1, 1, 1, 1, 1, 1, 1};
  const __m128i zero = _mm_setzero_si128();
  __m128i passedFeeds = zero;
  const auto addFeeds = [&](__m128i feedBytes, std::size_t places) {
    const __m128i counted = _mm_and_si128(feedBytes, load(kOnesThenZeros.data() + kWidth - places));
    passedFeeds = _mm_add_epi64(passedFeeds, _mm_sad_epu8(counted, zero));
  };
  const auto allFeeds = [&] {
    std::array<std::int64_t, 2> lanes{};
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes.data()), passedFeeds);
    return lanes[0] + lanes[1];
  };
  std::size_t at = pieceStart;
  for (; at + kReach <= text.size(); at += kWidth) {
    const unsigned places = markerPlaces(base + at);
    unsigned stops = places;
    const __m128i feedBytes = equal(load(base + at), '\n');
    const auto feeds = static_cast<unsigned>(_mm_movemask_epi8(feedBytes));
    if (const std::size_t cut = pieceStart + maxPiece; cut < at + kWidth) {
      const unsigned cutBit = 1U << (cut - at);
      if ((feeds & (cutBit - 1)) == 0) stops |= cutBit;
    }
    if (stops == 0) {
      addFeeds(feedBytes, kWidth);
      pieceStart = feeds != 0 ? at + static_cast<std::size_t>(std::bit_width(feeds)) : pieceStart;
      continue;
    }
    const auto first = static_cast<unsigned>(std::countr_zero(stops));
    const unsigned before = feeds & ((1U << first) - 1);
    addFeeds(feedBytes, first);
    if (before != 0) pieceStart = at + static_cast<std::size_t>(std::bit_width(before));
    // The piece ends at the first line feed after the place found, most often in this vector or
    // the next, or where it reaches its longest.
    const std::size_t place = at + first;
    const std::size_t longest = pieceStart + maxPiece;
    unsigned later = feeds & (~1U << first);
    std::size_t look = at;
    while (later == 0 && look + 2 * kWidth <= text.size() && look + kWidth < longest) {
      look += kWidth;
      later = bytesEqual(load(base + look), '\n');
    }
    Stop stop =
        later == 0
            ? stopAt(text, place, pieceStart, look + kWidth, allFeeds(), maxPiece)
            : Stop{place, pieceStart,
                   std::min(look + static_cast<std::size_t>(std::countr_zero(later)) + 1, longest),
                   allFeeds(), std::string_view::npos};
    stop.another =
        nextPlace(text, places & ~((2U << first) - 1), at, std::min(stop.pieceEnd, text.size()));
    return stop;
  }
  return findStopFrom(text, at, pieceStart, allFeeds(), maxPiece);
}

}  // namespace sse2
#endif

}  // namespace tallyset::scan
