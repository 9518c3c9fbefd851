// Checks the directive number reader against a reference written for clarity, not speed.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "reference_group_number.h"
#include "renumbering_pass.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const std::int16_t got = tallyset::parseGroupNumber(line);
  const std::int16_t want = tallyset::fuzz::referenceGroupNumber(line);
  if (got != want) {
    std::fprintf(stderr, "parseGroupNumber gave %d, the reference %d\n", got, want);
    std::abort();
  }
  return 0;
}
