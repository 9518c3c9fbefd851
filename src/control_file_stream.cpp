#include "control_file_stream.h"

#include <cstring>

namespace tallyset {

namespace {
constexpr char kCtrlZ = 0x1A;
}  // namespace

ControlFileReader::ControlFileReader(ByteSource& source) : source_(source) {}

bool ControlFileReader::refill(std::size_t kept) {
  size_ = kept;
  // Read until a block is in, so that the pass meets as few block ends as it can, however little
  // each read brings.
  while (!ended_ && size_ < kBlockSize) {
    const std::ptrdiff_t got = source_.readSome(bytes_.data() + size_, kBlockSize + kept - size_);
    if (got <= 0) {
      // What was read before a failure is still handed out; the input just ends there.
      failed_ = got < 0;
      ended_ = true;
      break;
    }
    char* const from = bytes_.data() + size_;
    const auto count = static_cast<std::size_t>(got);
    // Ctrl-Z ends the input for good: the source is not read again. One look over the bytes
    // just read, while they are still in the cache.
    const void* const stop = std::memchr(from, kCtrlZ, count);
    if (stop != nullptr) {
      size_ += static_cast<std::size_t>(static_cast<const char*>(stop) - from);
      ended_ = true;
      break;
    }
    size_ += count;
  }
  std::memset(bytes_.data() + size_, 0, scan::kScanSlack);
  return !ended_;
}

ControlFileWriter::ControlFileWriter(ByteSink& sink) : sink_(sink) {}

void ControlFileWriter::write(const char* data, std::size_t size) {
  // Half a block or more goes to the sink from where it lies, after what is queued: copying it
  // first costs about as much as the pass's own work on a file that is copied as it is, and the
  // sink is then handed at most twice as many writes as blocks.
  if (size >= kBlockSize / 2) {
    sendBuffer();
    if (!failed_ && !sink_.writeAll(data, size)) failed_ = true;
    return;
  }
  std::memcpy(room(), data, size);
  queue(size);
}

void ControlFileWriter::sendBuffer() {
  if (used_ > 0 && !failed_ && !sink_.writeAll(buffer_.data(), used_)) failed_ = true;
  used_ = 0;
}

bool ControlFileWriter::flush() {
  sendBuffer();
  return !failed_;
}

}  // namespace tallyset
