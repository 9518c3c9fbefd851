// A small random number source for generated test inputs: the same numbers for the same seed on
// every compiler and library, so that a failing case can be run again.
#pragma once

#include <cstdint>

namespace tallyset {

class TestRandom {
 public:
  explicit TestRandom(std::uint32_t seed) : state_(seed * 2654435761U + 1) {}

  // A number from 0 up to, not including, `bound`.
  std::uint32_t below(std::uint32_t bound) {
    state_ = state_ * 1103515245U + 12345U;
    return (state_ >> 8) % bound;
  }

 private:
  std::uint32_t state_;
};

}  // namespace tallyset
