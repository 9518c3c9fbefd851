#include "control_file_stream.h"

#include <array>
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
  // Half a block or more is handed on from where it lies: copying it first costs about as much as
  // the pass's own work on a file that is copied as it is (callgrind counts 30% fewer
  // instructions on blank CR LF lines, 5% on group lines, than with such bytes copied into the
  // queue until their block is whole).
  if (size >= kBlockSize / 2) {
    giveBack();
    if (used() + size < kBlockSize) {
      lent_ = {data, size};
      lentAt_ = used();
      sendAt_ = buffer_.data() + kBlockSize - size;
      return;
    }
    // To the end of its last whole block, behind what is queued; only the rest is queued.
    const std::size_t fill = kBlockSize - used();
    const std::size_t direct = fill + (size - fill) / kBlockSize * kBlockSize;
    const std::array<ByteRun, 2> runs{{{buffer_.data(), used()}, {data, direct}}};
    if (!failed_ && !sink_.writeRuns(runs)) failed_ = true;
    end_ = buffer_.data();
    data += direct;
    size -= direct;
  }
  std::memcpy(room(), data, size);
  queue(size);
}

void ControlFileWriter::takeInLent() {
  char* const at = buffer_.data() + lentAt_;
  std::memmove(at + lent_.size, at, used() - lentAt_);
  std::memcpy(at, lent_.data, lent_.size);
  end_ += lent_.size;
  lent_ = {nullptr, 0};
  sendAt_ = buffer_.data() + kBlockSize;
}

void ControlFileWriter::sendBuffer() {
  giveBack();
  if (used() > 0 && !failed_ && !sink_.writeAll(buffer_.data(), used())) failed_ = true;
  end_ = buffer_.data();
}

void ControlFileWriter::sendBlocks() {
  // Writes that start or end inside a block leave the system more to do when the copy is put in
  // its place: on 40 MiB of long lines the rename took 31 to 43 ms after writes of a little over
  // a block, 17 to 20 ms after whole blocks (strace -T), as long as a plain copy's. Whole runs
  // took 0.66 to 0.99 times as long as before (bench/run_benchmark.sh -b, paired).
  const std::size_t blocks = (used() + lent_.size) / kBlockSize * kBlockSize;
  std::size_t sent = blocks;  // of the queued bytes
  if (lent_.size == 0) {
    if (!failed_ && !sink_.writeAll(buffer_.data(), blocks)) failed_ = true;
  } else {
    // The lent bytes end before the first block does: none is whole without the bytes after
    // them.
    sent = blocks - lent_.size;
    const std::array<ByteRun, 3> runs{
        {{buffer_.data(), lentAt_}, lent_, {buffer_.data() + lentAt_, sent - lentAt_}}};
    if (!failed_ && !sink_.writeRuns(runs)) failed_ = true;
    lent_ = {nullptr, 0};
    sendAt_ = buffer_.data() + kBlockSize;
  }
  end_ -= sent;
  std::memmove(buffer_.data(), buffer_.data() + sent, used());
}

bool ControlFileWriter::flush() {
  sendBuffer();
  return !failed_;
}

}  // namespace tallyset
