// The name of the new file a copy is written into before it is renamed over the copy's name, the
// same on every system: the copy's name, a dot and six letters or digits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tallyset {

// Spreads the bits of `seed` over all 64, so that close seeds (a clock, a process number, an
// attempt) give unlike names.
inline std::uint64_t mixedBits(std::uint64_t seed) {
  seed = (seed ^ (seed >> 30)) * 0xBF58476D1CE4E5B9ULL;
  seed = (seed ^ (seed >> 27)) * 0x94D049BB133111EBULL;
  return seed ^ (seed >> 31);
}

// `copyName`, a dot and six letters or digits taken from `bits`.
inline std::string newFileName(std::string_view copyName, std::uint64_t bits) {
  constexpr std::string_view kLetters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name(copyName);
  name += '.';
  for (int i = 0; i < 6; ++i) {
    name += kLetters[bits % kLetters.size()];
    bits /= kLetters.size();
  }
  return name;
}

}  // namespace tallyset
