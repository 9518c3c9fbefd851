// Checks the directive number reader against the tests' plain model of it (tests/pass_model.h).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pass_model.h"
#include "renumbering_pass.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const std::int16_t got = tallyset::parseGroupNumber(line);
  const std::int16_t want = tallyset::model::groupNumber(line);
  if (got != want) {
    std::fprintf(stderr, "parseGroupNumber gave %d, the reference %d\n", got, want);
    std::abort();
  }
  return 0;
}
