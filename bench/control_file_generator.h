// Synthetic area control files for timing Tallyset: area blocks, comments, group lines and the odd
// over-long line, shaped like a board's MsgArea.ctl and FileArea.ctl, only as big as asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tallyset::bench {

// What went into a generated file.
struct GeneratedFileStats {
  std::size_t bytes = 0;
  std::size_t lines = 0;
  std::size_t areas = 0;       // area headers
  std::size_t groupLines = 0;  // "%#tallyset N" directives
  std::size_t longLines = 0;   // lines over 255 bytes
};

// Generates a control file of about `targetBytes`: it ends with the first area block that reaches
// that size. Lines end in CR LF. Every group line names a number at or above the count reached by
// then, so the file renumbers without error. The same seed always gives the same bytes.
// `write` receives the text as consecutive parts of about a megabyte.
GeneratedFileStats generateControlFile(std::size_t targetBytes, std::uint64_t seed,
                                       const std::function<void(std::string_view)>& write);

// The same file, in one string.
std::string generateControlFile(std::size_t targetBytes, std::uint64_t seed,
                                GeneratedFileStats* stats = nullptr);

// The line shapes the benchmark times, each a file of one shape throughout.
enum class Shape {
  AreasCrLf,     // real-looking areas, CR LF (the file above)
  AreasLf,       // the same areas with LF line ends, as boards on Linux keep them
  EmptyCrLf,     // nothing but empty lines, CR LF
  EmptyLf,       // nothing but empty lines, LF
  StrayCrs,      // the areas with lines ending LF, CR CR LF, or holding a CR inside
  LongLines,     // settings of 300 to 2000 bytes between short area blocks, CR LF
  LongKeywords,  // the same, their text naming areas after the first 255 bytes
  ShortLines,    // very short LF lines, every fourth a header
  GroupLines,    // group lines only, CR LF, their numbers rising so that none is an error
};

// The shape called `name` (as the shape list in generate_control_file.cpp spells them); false if
// there is none.
bool shapeNamed(std::string_view name, Shape& shape);

// Generates a file of `shape` of about `targetBytes`, as generateControlFile does.
GeneratedFileStats generateShape(Shape shape, std::size_t targetBytes, std::uint64_t seed,
                                 const std::function<void(std::string_view)>& write);

}  // namespace tallyset::bench
