/*
 * Builds at compile time the table whose rows splatOf picks by unsigned byte value.
 */
#include "byte_vector.h"

namespace tallyset::scan {

namespace {
constexpr std::array<ByteSplat, 256> splatRows() noexcept {
  std::array<ByteSplat, 256> rows{};
  for (std::size_t value = 0; value < rows.size(); ++value) {
    rows[value].bytes.fill(static_cast<char>(value));
  }
  return rows;
}
}  // namespace

// Constexpr alone would give internal linkage; the header's extern declaration keeps it external.
constexpr std::array<ByteSplat, 256> kByteSplats = splatRows();

}  // namespace tallyset::scan
