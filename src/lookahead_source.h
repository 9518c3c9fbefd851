// A source that reads the first bytes of another ahead, so that the run can look at them before
// the reader does, and then hands them out again before the rest: nothing looked at is lost, also
// from a pipe or a FIFO, which cannot be read twice.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "byte_stream.h"

namespace tallyset {

// Reads the first bytes of `source` ahead, and hands them out again before the rest.
class LookaheadSource final : public ByteSource {
 public:
  // The most bytes that can be looked at ahead.
  static constexpr std::size_t kCapacity = 2;

  explicit LookaheadSource(ByteSource& source) : source_(source) {}

  // The first `count` bytes of the source (at most kCapacity), read until that many are there or
  // the source has ended or failed: fewer then. Called before the first readSome.
  std::string_view lookAhead(std::size_t count) {
    count = std::min(count, kCapacity);
    while (size_ < count && ending_ > 0) {
      const std::ptrdiff_t got = source_.readSome(held_.data() + size_, count - size_);
      if (got <= 0) {
        ending_ = got;
      } else {
        size_ += static_cast<std::size_t>(got);
      }
    }
    return {held_.data(), size_};
  }

  // The bytes looked at first, then the rest of the source. Where the source ended or failed
  // while it was looked at, that is said again once those bytes are out, and the source is not
  // read again: a terminal would wait for more.
  std::ptrdiff_t readSome(char* buffer, std::size_t capacity) override {
    if (handedOut_ < size_) {
      const std::size_t n = std::min(capacity, size_ - handedOut_);
      std::memcpy(buffer, held_.data() + handedOut_, n);
      handedOut_ += n;
      return static_cast<std::ptrdiff_t>(n);
    }
    return ending_ > 0 ? source_.readSome(buffer, capacity) : ending_;
  }

 private:
  ByteSource& source_;
  std::array<char, kCapacity> held_{};
  std::size_t size_ = 0;       // bytes looked at
  std::size_t handedOut_ = 0;  // of those, bytes already handed out again
  std::ptrdiff_t ending_ = 1;  // 0 or -1 once the source has said it ended or failed
};

}  // namespace tallyset
