// Bytes in memory as a control file's source and sink, shared by the tests, the benchmarks and
// the fuzz targets: the program itself only ever reads and writes files.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "byte_stream.h"

namespace tallyset {

// A source over bytes in memory, handed out at most `chunk` bytes per read, as a file would.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes, std::size_t chunk = 65536)
      : bytes_(bytes), chunk_(chunk == 0 ? 1 : chunk) {}
  std::ptrdiff_t readSome(char* buffer, std::size_t capacity) override {
    const std::size_t n = std::min({capacity, chunk_, bytes_.size()});
    if (n > 0) std::memcpy(buffer, bytes_.data(), n);
    bytes_.remove_prefix(n);
    return static_cast<std::ptrdiff_t>(n);
  }

 private:
  std::string_view bytes_;
  std::size_t chunk_;
};

// A sink that collects everything written into a string.
class StringSink final : public ByteSink {
 public:
  bool writeAll(const char* data, std::size_t size) override {
    text.append(data, size);
    return true;
  }
  std::string text;
};

}  // namespace tallyset
