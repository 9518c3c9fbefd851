#include "byte_scan.h"

#include <algorithm>
#include <array>
#include <optional>

#include "marker_words.h"

#if defined(TALLYSET_VECTOR_KERNELS)
#include "byte_vector.h"
#endif

namespace tallyset::scan {

namespace {

constexpr char kCtrlZ = 0x1A;

// The next piece to look at, if there is one, and where the text not yet taken starts: at that
// piece, or at the first piece that is not whole (the end of the text at the end of the input).
struct PieceSearch {
  std::optional<Piece> piece;
  std::size_t rest;
  std::int64_t restLine;  // the number of the piece that starts at `rest`
};

// Where the piece that goes on at `at` ends: after the first line feed before `longest`, or at
// `longest`; npos if that lies beyond the text.
std::size_t pieceEnd(std::string_view text, std::size_t at, std::size_t longest) {
  for (; at < std::min(longest, text.size()); ++at) {
    if (text[at] == '\n') return at + 1;
  }
  return longest <= text.size() ? longest : std::string_view::npos;
}

// One past the last place from `known`, a marker place, to `end` where a marker may begin wholly
// inside `text`: the places between are looked at from `end` backwards.
std::size_t markersEndFrom(std::string_view text, std::size_t known, std::size_t end) {
  for (std::size_t at = end - 1; at > known; --at) {
    if (markerMayStartAt(text, at)) return at + 1;
  }
  return known + 1;
}

// The answer for a piece that may hold a marker: from `start` to `end` (npos if it runs beyond
// the text), with its first marker place at `first` and its last at `last` or after it, before
// `end`. The piece if it is whole; otherwise nothing, with the rest starting at the piece.
PieceSearch markedPiece(std::string_view text, std::size_t start, std::size_t end,
                        std::int64_t line, std::size_t first, std::size_t last, bool endOfInput) {
  if (end == std::string_view::npos) {
    if (!endOfInput) return {std::nullopt, start, line};
    end = text.size();
  }
  return {Piece{start, end, line, first, markersEndFrom(text, last, end)}, start, line};
}

// The answer for the piece from `start` cut at `cut`, of a line of which only blanks and tabs have
// been seen: no marker begins in it.
PieceSearch cutPiece(std::size_t start, std::size_t cut, std::int64_t line) {
  return {Piece{start, cut, line, cut, cut}, start, line};
}

// The first piece to look at from `at` on, as findPiecesToLookAt finds them, where the piece
// holding `at` starts at `start`, and `lineUnseen` says whether only blanks and tabs have been
// seen of its line before `start`.
PieceSearch findPieceFrom(std::string_view text, std::size_t at, std::size_t start,
                          std::int64_t line, bool lineUnseen, std::size_t maxPiece,
                          bool endOfInput) {
  for (; at < text.size(); ++at) {
    if (at == start + maxPiece) {
      if (lineUnseen) return cutPiece(start, at, line);
      start = at;
      ++line;
    }
    if (markerMayStartAt(text, at)) {
      return markedPiece(text, start, pieceEnd(text, at, start + maxPiece), line, at, at,
                         endOfInput);
    }
    if (text[at] == '\n') {
      start = at + 1;
      ++line;
      lineUnseen = true;
    }
  }
  if (at == start + maxPiece) {
    if (lineUnseen) return cutPiece(start, at, line);
    start = at;
    ++line;
  } else if (endOfInput && start < at) {
    start = at;
    ++line;
  }
  return {std::nullopt, start, line};
}

// Adds to `found` the pieces to look at from `at` on, a byte at a time, as findPieceFrom finds
// them, until the batch is full or complete.
void appendPiecesFrom(std::string_view text, std::size_t at, std::size_t start, std::int64_t line,
                      bool lineUnseen, std::size_t maxPiece, bool endOfInput, PieceBatch& found) {
  for (;;) {
    const PieceSearch search =
        findPieceFrom(text, at, start, line, lineUnseen, maxPiece, endOfInput);
    if (!search.piece) {
      found.complete = true;
      found.rest = search.rest;
      found.restLine = search.restLine;
      return;
    }
    const Piece& piece = *search.piece;
    found.pieces[found.count++] = piece;
    at = piece.end;
    start = piece.end;
    line = piece.line + 1;
    // A piece that may hold a marker has decided its line; one that cannot was cut from a line
    // not yet decided, which the pass decides from it, and the search goes on as if it had.
    lineUnseen = text[piece.end - 1] == '\n';
    if (found.count == PieceBatch::kCapacity) {
      found.complete = false;
      found.rest = at;
      found.restLine = line;
      return;
    }
  }
}

}  // namespace

namespace portable {

TextCopy copyText(const char* in, std::size_t size, char* out) {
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

void findPiecesToLookAt(std::string_view text, std::size_t from, std::int64_t line, bool lineUnseen,
                        std::size_t maxPiece, bool endOfInput, PieceBatch& found) {
  found.count = 0;
  appendPiecesFrom(text, from, from, line, lineUnseen, maxPiece, endOfInput, found);
}

}  // namespace portable

#if defined(TALLYSET_VECTOR_KERNELS)
namespace vector {

namespace {

using Mask = ByteVector::Mask;
constexpr std::size_t kSize = 16;

// The places of a vector where a marker may begin, found by comparing the bytes from each place
// on with those of kAreaWord and kDirectiveStart, four vectors a byte apart.
static_assert(kAreaWord.size() == 4 && kDirectiveStart.size() == 2);
// How far a look at the places of a vector reads: kAreaWord at the last place ends beyond it.
constexpr std::size_t kLookWidth = kSize + kAreaWord.size() - 1;

// The places of the vector `first`, loaded from `p`, where a marker may begin; reads kLookWidth
// bytes from `p`. Most text holds no "Ar", so the last two letters are looked at only where it
// does.
Mask markerPlaces(const char* p, ByteVector first) {
  const ByteVector second = ByteVector::load(p + 1);
  const ByteVector directive =
      first.equalTo(kDirectiveStart[0]) & second.equalTo(kDirectiveStart[1]);
  const ByteVector area = first.equalTo(kAreaWord[0]) & second.equalTo(kAreaWord[1]);
  if (area.matched().none()) return directive.matched();
  return (directive | (area & ByteVector::load(p + 2).equalTo(kAreaWord[2]) &
                       ByteVector::load(p + 3).equalTo(kAreaWord[3])))
      .matched();
}

// Copies `bytes`, the vector at `in`, to `out`, a CR put before each byte `marked` marks
// (kDrop false) or each dropped (kDrop true), and returns how many bytes that wrote. The vector is
// stored whole, then the bytes from each marked one on (after it, if dropped) again, moved one
// place further on (back) for each marked byte up to it: each store runs over into where the next
// one goes, and the loads and stores reach a vector beyond the one copied.
template <bool kDrop>
std::size_t copyAroundMarked(const char* in, ByteVector bytes, Mask marked, char* out) {
  bytes.store(out);
  std::size_t moved = 0;  // the marked bytes up to the one looked at
  for (; marked.any(); marked = marked.withoutFirst()) {
    const std::size_t at = marked.first();
    ++moved;
    if constexpr (kDrop) {
      ByteVector::load(in + at + 1).store(out + at + 1 - moved);
    } else {
      out[at + moved - 1] = '\r';
      ByteVector::load(in + at).store(out + at + moved);
    }
  }
  return kDrop ? kSize - moved : kSize + moved;
}

}  // namespace

// A vector with at most one CR is copied in two stores without a branch: all of it, then the
// bytes after the CR one place back (with no CR, that second store lands where the next vector
// goes). Otherwise copyAroundMarked drops them. Those loads and stores reach 2 vectors and a byte
// beyond `read`, which the loop leaves room for; the plain loop does the rest, and the vector with
// a Ctrl-Z.
TextCopy copyText(const char* in, std::size_t size, char* out) {
  std::size_t read = 0;
  std::size_t written = 0;
  for (; read + 2 * kSize + 1 <= size; read += kSize) {
    const ByteVector bytes = ByteVector::load(in + read);
    if (bytes.equalTo(kCtrlZ).matched().any()) break;
    const Mask crs = bytes.equalTo('\r').matched();
    if (!crs.many()) {
      const std::size_t cr = crs.firstOrEnd();
      bytes.store(out + written);
      ByteVector::load(in + read + cr + 1).store(out + written + cr);
      written += kSize - (crs.any() ? 1 : 0);
      continue;
    }
    written += copyAroundMarked<true>(in + read, bytes, crs, out + written);
  }
  const TextCopy rest = portable::copyText(in + read, size - read, out + written);
  return {read + rest.read, written + rest.written};
}

// As copyText, with a CR put before each line feed; a vector of nothing but line feeds (empty
// lines) becomes two vectors of CR LF. The loads reach 2 vectors beyond `read`.
std::size_t expandLineFeeds(const char* in, std::size_t size, char* out) {
  static constexpr std::array<char, kSize> kCrLfs = {'\r', '\n', '\r', '\n', '\r', '\n',
                                                     '\r', '\n', '\r', '\n', '\r', '\n',
                                                     '\r', '\n', '\r', '\n'};
  const ByteVector crLfs = ByteVector::load(kCrLfs.data());
  std::size_t read = 0;
  std::size_t written = 0;
  for (; read + 2 * kSize <= size; read += kSize) {
    const ByteVector bytes = ByteVector::load(in + read);
    const Mask feeds = bytes.equalTo('\n').matched();
    if (!feeds.many()) {
      const std::size_t feed = feeds.firstOrEnd();
      bytes.store(out + written);
      out[written + feed] = '\r';
      ByteVector::load(in + read + feed).store(out + written + feed + 1);
      written += kSize + (feeds.any() ? 1 : 0);
      continue;
    }
    if (feeds.all()) {
      crLfs.store(out + written);
      crLfs.store(out + written + kSize);
      written += 2 * kSize;
      continue;
    }
    written += copyAroundMarked<false>(in + read, bytes, feeds, out + written);
  }
  return written + portable::expandLineFeeds(in + read, size - read, out + written);
}

// One past the last marker place before `end` in the vectors from `from` on, or `known` + 1 if
// there is none there: `known`, a marker place before `from`, is the last one before them. The
// vectors are looked at from the one holding `end` back; each has been read before, so
// kLookWidth bytes from it lie in `text`.
std::size_t markersEndBefore(std::string_view text, std::size_t from, std::size_t end,
                             std::size_t known) {
  for (std::size_t at = from + (end - 1 - from) / kSize * kSize;; at -= kSize) {
    Mask places = markerPlaces(text.data() + at, ByteVector::load(text.data() + at));
    if (end - at <= kSize) places = places.upTo(end - 1 - at);
    if (places.any()) return at + places.last() + 1;
    if (at == from) return known + 1;
  }
}

// The rest of the piece from `start`, numbered `line`, with `first` its first marker place and
// `last` the last found before `at`, looked at from `at` on: where it ends, after a line feed or at
// `longest`, and its last marker place. Most pieces end in the first vector, looked at whole; a
// longer one is followed on to its end by its line feeds alone, and its last marker place is then
// looked for from there back.
PieceSearch finishMarkedPiece(std::string_view text, std::size_t start, std::int64_t line,
                              std::size_t first, std::size_t last, std::size_t at,
                              std::size_t longest, bool endOfInput) {
  const auto endsIn = [longest](std::size_t vector, ByteVector bytes) {
    Mask ends = bytes.equalTo('\n').matched();
    if (longest <= vector + kSize) ends = ends | Mask::only(longest - 1 - vector);
    return ends;
  };
  if (at + kLookWidth <= text.size()) {
    const ByteVector bytes = ByteVector::load(text.data() + at);
    const Mask ends = endsIn(at, bytes);
    const Mask places = markerPlaces(text.data() + at, bytes);
    if (ends.any()) {
      const std::size_t end = ends.first();
      const Mask placesIn = places.upTo(end);
      if (placesIn.any()) last = at + placesIn.last();
      return {Piece{start, at + end + 1, line, first, last + 1}, start, line};
    }
    if (places.any()) last = at + places.last();
    at += kSize;
  }
  const std::size_t from = at;
  for (; at + kLookWidth <= text.size(); at += kSize) {
    const Mask ends = endsIn(at, ByteVector::load(text.data() + at));
    if (ends.any()) {
      const std::size_t end = at + ends.first() + 1;
      return {Piece{start, end, line, first, markersEndBefore(text, from, end, last)}, start, line};
    }
  }
  if (at > from) last = markersEndBefore(text, from, at, last) - 1;
  return markedPiece(text, start, scan::pieceEnd(text, at, longest), line, first, last, endOfInput);
}

namespace {

// Where the search over the vectors stands: at the vector at `at`, in the piece from `start`,
// numbered `line`.
struct Cursor {
  std::size_t at;
  std::size_t start;
  std::int64_t line;
};

// Goes past the pieces that end where `ends` says, in the vector at the cursor.
void skipPieces(Cursor& cursor, Mask ends) {
  if (ends.none()) return;
  cursor.line += static_cast<std::int64_t>(ends.count());
  cursor.start = cursor.at + ends.last() + 1;
}

// Adds the piece from the cursor's start to `end`, whose marker places lie from `first` up to,
// not including, `markersEnd`; the search goes on after it. False if the batch is then full.
bool addPiece(Cursor& cursor, PieceBatch& found, std::size_t end, std::size_t first,
              std::size_t markersEnd) {
  // The count read once: the piece's stores might, for all the compiler knows, change it.
  const std::size_t count = found.count + 1;
  found.pieces[count - 1] = {cursor.start, end, cursor.line, first, markersEnd};
  found.count = count;
  cursor.start = end;
  ++cursor.line;
  if (count < PieceBatch::kCapacity) return true;
  found.complete = false;
  found.rest = cursor.start;
  found.restLine = cursor.line;
  return false;
}

// Goes on over the vectors where no marker may begin, two at a time, as long as no piece is cut in
// them: only their line ends are counted. Where one vector holds no marker place, more usually
// follow.
void skipPlainPairs(std::string_view text, Cursor& cursor, std::size_t maxPiece) {
  while (cursor.at + kSize + kLookWidth <= text.size() &&
         cursor.start + maxPiece > cursor.at + 2 * kSize) {
    const char* const at = text.data() + cursor.at;
    const ByteVector low = ByteVector::load(at);
    if (markerPlaces(at, low).any()) return;
    const ByteVector high = ByteVector::load(at + kSize);
    const Mask lowEnds = low.equalTo('\n').matched();
    if (markerPlaces(at + kSize, high).any()) {
      skipPieces(cursor, lowEnds);
      cursor.at += kSize;
      return;
    }
    const Mask highEnds = high.equalTo('\n').matched();
    if (highEnds.any()) {
      cursor.line += static_cast<std::int64_t>(lowEnds.count() + highEnds.count());
      cursor.start = cursor.at + kSize + highEnds.last() + 1;
    } else {
      skipPieces(cursor, lowEnds);
    }
    cursor.at += 2 * kSize;
  }
}

// Takes the pieces in which a marker may begin at `places`, of the vector at the cursor whose
// pieces end at `ends`, each to its end, also beyond the vector; the cursor then stands at the
// vector where the search goes on. `decided` is where a piece goes on with a line already
// decided. False if the search is over: the batch is full, or the last piece is not whole.
bool takeMarkedPieces(std::string_view text, Cursor& cursor, Mask places, Mask ends,
                      std::size_t& decided, std::size_t maxPiece, bool endOfInput,
                      PieceBatch& found) {
  const std::size_t at = cursor.at;
  for (; places.any(); places = places.after(ends.first()), ends = ends.after(ends.first())) {
    const std::size_t place = places.first();
    skipPieces(cursor, ends.before(place));
    ends = ends.from(place);
    if (ends.none()) {
      const PieceSearch search =
          finishMarkedPiece(text, cursor.start, cursor.line, at + place, at + places.last(),
                            at + kSize, cursor.start + maxPiece, endOfInput);
      if (!search.piece) {
        found.complete = true;
        found.rest = search.rest;
        found.restLine = search.restLine;
        return false;
      }
      if (!addPiece(cursor, found, search.piece->end, at + place, search.piece->markersEnd)) {
        return false;
      }
      if (text[cursor.start - 1] != '\n') decided = cursor.start;
      cursor.at = cursor.start;
      return true;
    }
    const std::size_t end = ends.first();
    const std::size_t markersEnd = at + places.upTo(end).last() + 1;
    if (!addPiece(cursor, found, at + end + 1, at + place, markersEnd)) return false;
  }
  skipPieces(cursor, ends);
  cursor.at = at + kSize;
  return true;
}

}  // namespace

// Looks at 16 places at a time: where a marker may begin, and where a piece ends, after a line
// feed or where it reaches its longest. A piece is at least a vector long, so at most one is cut in
// a vector: the one going on into it, unless a line feed ends that one first. The pieces that end
// in a vector are taken one after another from the same two masks; one that goes on beyond it is
// followed to its end, and the search goes on from there.
void findPiecesToLookAt(std::string_view text, std::size_t from, std::int64_t line, bool lineUnseen,
                        std::size_t maxPiece, bool endOfInput, PieceBatch& found) {
  found.count = 0;
  Cursor cursor{from, from, line};
  // Where a piece starts that goes on with a line already decided: after a cut. Any other piece
  // starts a line, or is the one at `from`.
  std::size_t decided = lineUnseen ? std::string_view::npos : from;
  while (cursor.at + kLookWidth <= text.size()) {
    const std::size_t at = cursor.at;
    const ByteVector bytes = ByteVector::load(text.data() + at);
    Mask ends = bytes.equalTo('\n').matched();
    const std::size_t cut = cursor.start + maxPiece;
    const Mask places = markerPlaces(text.data() + at, bytes);
    // The piece going on into the vector is cut in it, unless a line feed ends it first.
    if (cut <= at + kSize && ends.upTo(cut - 1 - at).none()) {
      if (cursor.start != decided && places.upTo(cut - 1 - at).none()) {
        // The pass decides the line from this piece; the search goes on as if it had.
        if (!addPiece(cursor, found, cut, cut, cut)) return;
        ends = ends.after(cut - 1 - at);
      } else {
        ends = ends | Mask::only(cut - 1 - at);
      }
      decided = cut;
    }
    if (places.none()) {
      skipPieces(cursor, ends);
      cursor.at += kSize;
      skipPlainPairs(text, cursor, maxPiece);
    } else if (!takeMarkedPieces(text, cursor, places, ends, decided, maxPiece, endOfInput,
                                 found)) {
      return;
    }
  }
  appendPiecesFrom(text, cursor.at, cursor.start, cursor.line, cursor.start != decided, maxPiece,
                   endOfInput, found);
}

}  // namespace vector
#endif

}  // namespace tallyset::scan
