// The byte-scanning kernels under the reader, the pass and the writer. Each is written once as a
// plain loop that runs on any CPU, and once over a vector of 16 bytes (byte_vector.h); both give
// the same results.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The vector kernels are built for x86-64, where every CPU has SSE2, and for 64-bit ARM, where
// every CPU has NEON: the compiler's target decides when the program is built, and the program
// never asks the CPU it runs on. Builds for other CPUs, 32-bit ARM among them, run the plain ones.
#if defined(__SSE2__) || defined(__aarch64__)
#define TALLYSET_VECTOR_KERNELS
#endif

#include "marker_words.h"

namespace tallyset::scan {

// What the search looks for: every header and end line holds kAreaWord, every group line begins
// with the directive, whose first two bytes are rare enough in other text to look for alone.
inline constexpr std::string_view kDirectiveStart = kDirective.substr(0, 2);

// Whether a marker may begin at `at`, wholly inside `text`: a place the search finds.
inline bool markerMayStartAt(std::string_view text, std::size_t at) {
  return text.substr(at, kAreaWord.size()) == kAreaWord ||
         text.substr(at, kDirectiveStart.size()) == kDirectiveStart;
}

// How much of a raw block copyText read, and how much text it wrote.
struct TextCopy {
  std::size_t read;     // bytes of the block taken: all of them, or those before a Ctrl-Z
  std::size_t written;  // bytes of text written: those read, carriage returns dropped
};

// A line of a control file, or a piece of a long line: a piece ends after its line feed, where it
// reaches the longest a piece may be, or with the input.
struct Piece {
  std::size_t start;
  std::size_t end;
  std::int64_t line;  // its line number, each piece of a long line counted as a line
  // The places in it where a marker may begin lie from `firstMarker` up to, not including,
  // `markersEnd`; none if the two are equal.
  std::size_t firstMarker;
  std::size_t markersEnd;
};

// The pieces findPiecesToLookAt found, in order, and where it stopped.
struct PieceBatch {
  static constexpr std::size_t kCapacity = 64;
  std::array<Piece, kCapacity> pieces;
  std::size_t count;  // how many of `pieces` were found; none at all is an answer too
  // Whether the search went through every whole piece of the text. If so, `rest` is where the
  // text not yet taken starts: the first piece that is not whole, or the end of the text at the
  // end of the input. If not, the batch is full or ends with a cut piece of a line not yet
  // decided, and `rest` is the end of its last piece.
  bool complete;
  std::size_t rest;
  std::int64_t restLine;  // the number of the piece that starts at `rest`
};

namespace portable {

// Copies the text of a raw block, `in`, to `out`: its bytes without carriage returns, up to the
// first Ctrl-Z (0x1A). `out` has room for `size` bytes and does not overlap `in`.
TextCopy copyText(const char* in, std::size_t size, char* out);

// Copies `in` to `out` with every line feed turned into CR LF; returns the bytes written. `out`
// has room for 2 * `size` bytes and does not overlap `in`.
std::size_t expandLineFeeds(const char* in, std::size_t size, char* out);

// Finds in `text`, from `from` on, the whole pieces the pass must look at: those in which
// kAreaWord or the directive's first two bytes begin, wholly inside `text`; and those cut where a
// long line reaches the longest a piece may be while only blanks and tabs have been seen of its
// line, from which the pass decides whether the line is a comment. The search goes on as if that
// piece decided it; where it did not (a piece of nothing but blanks and tabs), the pass searches
// again from its end. `from` starts piece number `line`, and `lineUnseen` says whether only blanks
// and tabs have been seen of its line before it. A piece is at most `maxPiece` bytes long (at
// least 16). The end of `text` ends its last piece if `endOfInput`; otherwise a piece that runs
// beyond it is not whole.
void findPiecesToLookAt(std::string_view text, std::size_t from, std::int64_t line, bool lineUnseen,
                        std::size_t maxPiece, bool endOfInput, PieceBatch& found);

}  // namespace portable

#if defined(TALLYSET_VECTOR_KERNELS)
// The same kernels, 16 bytes at a time.
namespace vector {
TextCopy copyText(const char* in, std::size_t size, char* out);
std::size_t expandLineFeeds(const char* in, std::size_t size, char* out);
void findPiecesToLookAt(std::string_view text, std::size_t from, std::int64_t line, bool lineUnseen,
                        std::size_t maxPiece, bool endOfInput, PieceBatch& found);
}  // namespace vector

// The kernels the program runs.
using vector::copyText;
using vector::expandLineFeeds;
using vector::findPiecesToLookAt;
#else
// The kernels the program runs.
using portable::copyText;
using portable::expandLineFeeds;
using portable::findPiecesToLookAt;
#endif

}  // namespace tallyset::scan
