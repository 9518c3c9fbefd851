// The control file's bytes as the pass takes and gives them: a reader that hands out the bytes a
// block at a time, as they were read, up to the first Ctrl-Z (0x1A); and a writer that gathers the
// copy's bytes and hands them on a block at a time. Neither allocates per line.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>

#include "byte_scan.h"
#include "byte_stream.h"

namespace tallyset {

// The longest piece of a line the pass takes at once, line feed included, CRs not counted.
inline constexpr std::size_t kMaxPieceLength = 255;

// How much the reader reads, and the writer hands on, at a time: the writer hands on whole
// blocks of the copy until its last bytes, so that each write starts and ends where a block does.
// 128 KiB, not 64, for fewer calls into the system: paired against 64 KiB (two runs of 15
// alternating rounds, 40 MiB files), the runs took 0.97 to 0.99 of the time on the area files,
// 0.93 to 0.96 on blank lines, 0.95 to 0.96 on long lines, 0.96 to 0.97 on short LF lines and on
// group lines, and 0.97 to 0.98 with stray CRs; 256 KiB did no better.
inline constexpr std::size_t kBlockSize = std::size_t{1} << 17;

// `kSize` bytes on the heap, not set when made: each buffer here is written before it is read, and
// setting its few hundred KiB to zero would cost every run as much as reading a small file.
template <std::size_t kSize>
class ByteBuffer {
 public:
  ByteBuffer() : bytes_(std::make_unique_for_overwrite<std::array<char, kSize>>()) {}
  [[nodiscard]] char* data() { return bytes_->data(); }
  [[nodiscard]] const char* data() const { return bytes_->data(); }
  [[nodiscard]] static constexpr std::size_t size() { return kSize; }

 private:
  std::unique_ptr<std::array<char, kSize>> bytes_;
};

// Reads a control file a block at a time.
class ControlFileReader {
 public:
  explicit ControlFileReader(ByteSource& source);

  // Keeps the first `kept` bytes of data(), at most kMaxPieceLength, which the caller has put
  // there, and reads on behind them until a block is in or the input ends. False once the input
  // has ended: data() then holds all that is left of it.
  bool refill(std::size_t kept);
  // The bytes read and not yet taken, as the source gave them, up to the first Ctrl-Z. Behind
  // them lie scan::kScanSlack more that may be read, the first of them 0. Valid until refill.
  [[nodiscard]] char* data() { return bytes_.data(); }
  [[nodiscard]] std::size_t size() const { return size_; }
  // True once reading the source has failed; the input then ends early.
  [[nodiscard]] bool failed() const { return failed_; }

 private:
  ByteSource& source_;
  ByteBuffer<kMaxPieceLength + kBlockSize + scan::kScanSlack> bytes_;
  std::size_t size_ = 0;
  bool ended_ = false;  // nothing more will come from the source
  bool failed_ = false;
};

// Gathers the bytes of the copy and hands them to a sink a block at a time.
class ControlFileWriter {
 public:
  explicit ControlFileWriter(ByteSink& sink);

  // How many bytes room() gives.
  static constexpr std::size_t kRoom = 2 * kBlockSize + scan::kScanSlack;
  // Where up to kRoom bytes may be put, to be queued with queue(): less than a block is ever
  // queued and not yet handed on.
  char* room() { return end_; }
  // Queues the first `size` bytes put at room().
  void queue(std::size_t size) { queueTo(end_ + size); }
  // Queues the bytes put at room() up to `end`. The pass, which knows where they end, so spares
  // the load of the queue's end, which the compiler takes the bytes put there to have changed,
  // and the add: callgrind counts 0.4% fewer instructions on short LF lines so with the AVX2
  // engine, 1.9% with the engine for every x86-64 CPU, than with queue().
  void queueTo(char* end) {
    end_ = end;
    if (end_ >= sendAt_) sendBlocks();
  }
  // Queues `size` bytes from `data`. Half a block or more of them is not copied but handed on
  // from where it lies, with the queued bytes around it, once the block it ends in is whole: until
  // then, or until giveBack(), those bytes must stay as they are.
  void write(const char* data, std::size_t size);
  // Copies into the queue the bytes that a write() left where they lie, which may then change.
  void giveBack() {
    if (lent_.size != 0) takeInLent();
  }
  // Hands everything queued to the sink; false if any write so far has failed.
  bool flush();
  // True once any write to the sink has failed; later bytes are dropped.
  [[nodiscard]] bool failed() const { return failed_; }

 private:
  // Hands the buffer to the sink, unless a write has failed before.
  void sendBuffer();
  // Hands the whole blocks of the queue to the sink, and keeps the rest.
  void sendBlocks();
  // giveBack() where bytes are lent.
  void takeInLent();
  // How many bytes are queued.
  [[nodiscard]] std::size_t used() const { return static_cast<std::size_t>(end_ - buffer_.data()); }

  ByteSink& sink_;
  ByteBuffer<kBlockSize + kRoom> buffer_;
  // Where the queued bytes end, and where, with the lent ones, they make a block: the pass queues
  // a few bytes at a time, every few lines, and each queue() is then an add and a compare.
  // Callgrind counts 2% fewer instructions on short LF lines so, 3% on the engine for every
  // x86-64 CPU, than with a count of the bytes queued and the lent ones added to it each time.
  char* end_ = buffer_.data();
  char* sendAt_ = buffer_.data() + kBlockSize;
  bool failed_ = false;
  // Bytes of a write() that stay where they lie, queued after the first lentAt_ bytes of the
  // buffer and before the rest; the block they end in is not yet whole.
  ByteRun lent_{nullptr, 0};
  std::size_t lentAt_ = 0;
};

}  // namespace tallyset
