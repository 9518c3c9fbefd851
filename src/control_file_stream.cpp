#include "control_file_stream.h"

#include <algorithm>
#include <cstring>

namespace tallyset {

namespace {

constexpr std::size_t kBlockSize = std::size_t{1} << 16;
// A block plus the unfinished piece carried over from the block before.
constexpr std::size_t kReaderCapacity = kBlockSize + kMaxPieceLength;
// Room for a block even if every byte of it were a line feed.
constexpr std::size_t kWriterCapacity = 2 * kBlockSize;

constexpr char kCtrlZ = 0x1A;

// Removes every carriage return from [begin, end) in place; returns the new end.
char* dropCarriageReturns(char* begin, char* end) {
  char* out = begin;
  const char* in = begin;
  while (in < end) {
    const auto* cr = static_cast<const char*>(std::memchr(in, '\r', end - in));
    const char* runEnd = cr != nullptr ? cr : end;
    const auto run = static_cast<std::size_t>(runEnd - in);
    if (out != in) std::memmove(out, in, run);
    out += run;
    in = cr != nullptr ? cr + 1 : end;
  }
  return out;
}

}  // namespace

ControlFileReader::ControlFileReader(ByteSource& source)
    : source_(source), buffer_(kReaderCapacity) {}

std::string_view ControlFileReader::nextPiece() {
  for (;;) {
    const char* start = buffer_.data() + begin_;
    const std::size_t window = std::min(end_ - begin_, kMaxPieceLength);
    const auto* lf = static_cast<const char*>(std::memchr(start, '\n', window));
    std::size_t length = 0;
    if (lf != nullptr) {
      length = static_cast<std::size_t>(lf - start) + 1;
    } else if (window == kMaxPieceLength || (ended_ && window > 0)) {
      length = window;
    } else if (ended_) {
      return {};
    } else {
      refill();
      continue;
    }
    begin_ += length;
    return {start, length};
  }
}

void ControlFileReader::refill() {
  // Move the unfinished piece to the front and read a new block behind it.
  char* base = buffer_.data();
  const std::size_t rest = end_ - begin_;
  std::memmove(base, base + begin_, rest);
  begin_ = 0;
  end_ = rest;

  const std::ptrdiff_t got = source_.readSome(base + end_, kReaderCapacity - end_);
  if (got < 0) {
    // Nothing more is handed out once the input cannot be read.
    failed_ = true;
    ended_ = true;
    begin_ = end_ = 0;
    return;
  }
  if (got == 0) {
    ended_ = true;
    return;
  }
  char* fresh = base + end_;
  char* freshEnd = fresh + got;
  // Ctrl-Z ends the text for good, whatever follows it.
  if (auto* ctrlZ = static_cast<char*>(std::memchr(fresh, kCtrlZ, freshEnd - fresh))) {
    freshEnd = ctrlZ;
    ended_ = true;
  }
  end_ = static_cast<std::size_t>(dropCarriageReturns(fresh, freshEnd) - base);
}

ControlFileWriter::ControlFileWriter(ByteSink& sink) : sink_(sink), buffer_(kWriterCapacity) {}

void ControlFileWriter::write(std::string_view text) {
  while (!text.empty()) {
    const std::size_t take = std::min(text.size(), (kWriterCapacity - used_) / 2);
    if (take == 0) {
      flush();
      continue;
    }
    char* out = buffer_.data() + used_;
    const char* in = text.data();
    const char* end = in + take;
    while (in < end) {
      const auto* lf = static_cast<const char*>(std::memchr(in, '\n', end - in));
      const char* runEnd = lf != nullptr ? lf : end;
      const auto run = static_cast<std::size_t>(runEnd - in);
      std::memcpy(out, in, run);
      out += run;
      in = runEnd;
      if (lf != nullptr) {
        *out++ = '\r';
        *out++ = '\n';
        ++in;
      }
    }
    used_ = static_cast<std::size_t>(out - buffer_.data());
    text.remove_prefix(take);
    if (used_ >= kBlockSize) flush();
  }
}

bool ControlFileWriter::flush() {
  if (used_ > 0 && !failed_ && !sink_.writeAll(buffer_.data(), used_)) failed_ = true;
  used_ = 0;
  return !failed_;
}

std::ptrdiff_t MemorySource::readSome(char* buffer, std::size_t capacity) {
  const std::size_t n = std::min({capacity, chunk_, bytes_.size()});
  if (n > 0) std::memcpy(buffer, bytes_.data(), n);
  bytes_.remove_prefix(n);
  return static_cast<std::ptrdiff_t>(n);
}

}  // namespace tallyset
