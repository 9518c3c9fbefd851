// The byte-scanning kernels under the reader, the pass and the writer. Each is written once as a
// plain loop that runs on any CPU, and once with SSE2 vectors for x86-64; both give the same
// results, and the build picks the vector one where the CPU has it, the plain one elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tallyset::scan {

// What keepText did with a raw block.
struct Kept {
  std::size_t read;     // bytes of the block taken: all of them, or those before a Ctrl-Z
  std::size_t written;  // bytes kept, carriage returns dropped
};

// Where findStop stopped, and what it passed on the way.
struct Stop {
  std::size_t at;          // the place found, or the end of the text
  std::size_t pieceStart;  // where the piece holding `at` starts
  std::size_t pieceEnd;    // where that piece ends, after its line feed or at its longest; npos
                           // if its end lies beyond the text
  std::int64_t lineFeeds;  // line feeds passed, from where the search began to `at`
  std::size_t another;     // the next place after `at` where a marker may begin, before the end
                           // of the piece or of the text; npos if there is none
};

namespace portable {

// Copies `in` to `out` without its carriage returns, up to the first Ctrl-Z (0x1A). `out` has room
// for `size` bytes and does not overlap `in`.
Kept keepText(const char* in, std::size_t size, char* out);

// Copies `in` to `out` with every line feed turned into CR LF; returns the bytes written. `out`
// has room for 2 * `size` bytes and does not overlap `in`.
std::size_t expandLineFeeds(const char* in, std::size_t size, char* out);

// From `pieceStart`, the start of a piece of a line, finds the first place where a marker may
// begin ("Area" or "%#", wholly inside `text`) or where the piece reaches `maxPiece` bytes (at
// least 16) with no line feed, which cuts a long line. A line feed ends a piece; the next one
// starts after it. At a cut, the piece that ends there is the one returned.
Stop findStop(std::string_view text, std::size_t pieceStart, std::size_t maxPiece);

}  // namespace portable

#if defined(__SSE2__)
inline constexpr bool kHasVectorKernels = true;

// The same kernels, 16 bytes at a time.
namespace sse2 {
Kept keepText(const char* in, std::size_t size, char* out);
std::size_t expandLineFeeds(const char* in, std::size_t size, char* out);
Stop findStop(std::string_view text, std::size_t pieceStart, std::size_t maxPiece);
}  // namespace sse2

// The kernels the program runs.
using sse2::expandLineFeeds;
using sse2::findStop;
using sse2::keepText;
#else
inline constexpr bool kHasVectorKernels = false;

// The kernels the program runs.
using portable::expandLineFeeds;
using portable::findStop;
using portable::keepText;
#endif

}  // namespace tallyset::scan
