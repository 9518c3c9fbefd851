// Checks the output name on arbitrary arguments: it ends in ".new", holds no other dot, starts
// like the argument, keeps at most 12 of its characters, and stays valid UTF-8 when the argument
// is.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "run_driver.h"

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

// Well-formed UTF-8 by the byte ranges of the Unicode standard; counts the characters it saw.
bool validUtf8(const std::string& text, std::size_t* characters) {
  std::size_t i = 0;
  std::size_t count = 0;
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const auto inRange = [&](std::size_t at, unsigned lo, unsigned hi) {
    return at < text.size() && byte(at) >= lo && byte(at) <= hi;
  };
  while (i < text.size()) {
    const unsigned b = byte(i);
    std::size_t length = 0;
    if (b <= 0x7F) {
      length = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      length = inRange(i + 1, 0x80, 0xBF) ? 2 : 0;
    } else if (b >= 0xE0 && b <= 0xEF) {
      const unsigned lo = b == 0xE0 ? 0xA0 : 0x80;
      const unsigned hi = b == 0xED ? 0x9F : 0xBF;
      length = inRange(i + 1, lo, hi) && inRange(i + 2, 0x80, 0xBF) ? 3 : 0;
    } else if (b >= 0xF0 && b <= 0xF4) {
      const unsigned lo = b == 0xF0 ? 0x90 : 0x80;
      const unsigned hi = b == 0xF4 ? 0x8F : 0xBF;
      length = inRange(i + 1, lo, hi) && inRange(i + 2, 0x80, 0xBF) && inRange(i + 3, 0x80, 0xBF)
                   ? 4
                   : 0;
    }
    if (length == 0) return false;
    i += length;
    ++count;
  }
  if (characters != nullptr) *characters = count;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string argument(reinterpret_cast<const char*>(data), size);
  const std::string name = tallyset::deriveOutputName(argument);

  check(name.size() >= 4 && name.compare(name.size() - 4, 4, ".new") == 0, "ends in .new");
  const std::string stem = name.substr(0, name.size() - 4);
  check(stem.find('.') == std::string::npos, "no other dot");
  check(argument.compare(0, stem.size(), stem) == 0, "the stem starts the argument");

  std::size_t argumentCharacters = 0;
  if (validUtf8(argument, &argumentCharacters)) {
    std::size_t stemCharacters = 0;
    check(validUtf8(stem, &stemCharacters), "valid UTF-8 in, valid UTF-8 out");
    check(stemCharacters <= 12, "at most 12 characters");
    // Only a dot ends the stem before the 12th character.
    const bool cutAtDot = argument.size() > stem.size() && argument[stem.size()] == '.';
    check(cutAtDot || stemCharacters == std::min<std::size_t>(argumentCharacters, 12),
          "12 characters unless cut at a dot");
  } else {
    check(stem.size() <= 12, "at most 12 bytes");
    const bool cutAtDot = argument.size() > stem.size() && argument[stem.size()] == '.';
    check(cutAtDot || stem.size() == std::min<std::size_t>(argument.size(), 12),
          "12 bytes unless cut at a dot");
  }
  return 0;
}
