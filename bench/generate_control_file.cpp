// tallyset_generate SIZE_BYTES OUT_PATH [SEED [SHAPE]]: writes a synthetic area control file of
// about SIZE_BYTES (a k, M or G suffix multiplies by 1024, 1024^2 or 1024^3) for timing Tallyset,
// of real-looking areas with CR LF line ends or of the line shape named (areas-crlf, areas-lf,
// empty-crlf, empty-lf, stray-cr, long-lines, long-keywords, short-lf, group-lines).
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "control_file_generator.h"

namespace {

constexpr int kUsageError = 2;

int usage() {
  std::fputs("usage: tallyset_generate SIZE_BYTES OUT_PATH [SEED [SHAPE]]\n", stderr);
  return kUsageError;
}

// Reads a whole unsigned number; false if `text` is anything else.
template <typename T>
bool parseNumber(std::string_view text, T& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size();
}

bool parseSize(std::string_view text, std::size_t& bytes) {
  int shift = 0;
  if (!text.empty()) {
    switch (text.back()) {
      case 'k':
      case 'K':
        shift = 10;
        break;
      case 'm':
      case 'M':
        shift = 20;
        break;
      case 'g':
      case 'G':
        shift = 30;
        break;
      default:
        break;
    }
  }
  if (shift != 0) text.remove_suffix(1);
  std::size_t number = 0;
  if (!parseNumber(text, number) || number > (SIZE_MAX >> shift)) return false;
  bytes = number << shift;
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3 || argc > 5) return usage();
  std::size_t size = 0;
  std::uint64_t seed = 1;
  auto shape = tallyset::bench::Shape::AreasCrLf;
  if (!parseSize(argv[1], size) || (argc >= 4 && !parseNumber(std::string_view(argv[3]), seed)) ||
      (argc == 5 && !tallyset::bench::shapeNamed(argv[4], shape))) {
    return usage();
  }
  const char* path = argv[2];
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) {
    std::perror(path);
    return 1;
  }
  bool written = true;
  const tallyset::bench::GeneratedFileStats stats =
      tallyset::bench::generateShape(shape, size, seed, [&](std::string_view part) {
        written = written && std::fwrite(part.data(), 1, part.size(), out) == part.size();
      });
  written = std::fclose(out) == 0 && written;
  if (!written) {
    std::fprintf(stderr, "%s: write failed\n", path);
    return 1;
  }
  std::printf("%s: %zu bytes, %zu lines, %zu areas, %zu group lines, %zu long lines\n", path,
              stats.bytes, stats.lines, stats.areas, stats.groupLines, stats.longLines);
  return 0;
}
