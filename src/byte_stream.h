// Where the bytes of a control file come from and go to: a file, or memory in tests and
// benchmarks. The reader and writer of the text format work over these alone.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

namespace tallyset {

// Where the reader takes its bytes from.
class ByteSource {
 public:
  // Reads up to `capacity` bytes; returns how many, 0 at the end of the input, -1 on an error.
  virtual std::ptrdiff_t readSome(char* buffer, std::size_t capacity) = 0;

 protected:
  ~ByteSource() = default;
};

// Bytes to write that lie together.
struct ByteRun {
  const char* data;
  std::size_t size;
};

// Where the writer puts its bytes.
class ByteSink {
 public:
  // Writes all `size` bytes; false if any of them could not be written.
  virtual bool writeAll(const char* data, std::size_t size) = 0;
  // Writes all the bytes of each of `runs`, in order, in one call where the system has one for
  // it; false if any of them could not be written.
  virtual bool writeRuns(std::span<const ByteRun> runs) {
    return std::ranges::all_of(runs,
                               [this](const ByteRun& run) { return writeAll(run.data, run.size); });
  }

 protected:
  ~ByteSink() = default;
};

}  // namespace tallyset
