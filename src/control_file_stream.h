// The control-file text stream: how Tallyset sees the bytes of a control file and how it writes
// them back. Reading drops every carriage return and stops at the first Ctrl-Z (0x1A); writing
// turns every line feed into CR LF. Both work a block at a time and never allocate per line.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "byte_stream.h"

namespace tallyset {

// The longest piece of a line the pass takes at once, line feed included.
inline constexpr std::size_t kMaxPieceLength = 255;

// How much the reader reads, and the writer hands on, at a time.
inline constexpr std::size_t kBlockSize = std::size_t{1} << 16;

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

// Reads a control file as text, a block at a time.
class ControlFileReader {
 public:
  explicit ControlFileReader(ByteSource& source);

  // Drops the first `taken` bytes of text(), which leaves at most kMaxPieceLength, and reads on
  // behind the rest. False once the input has ended: text() then holds all that is left of it.
  bool readMore(std::size_t taken);
  // The text read and not yet taken: the file's bytes without carriage returns, up to the first
  // Ctrl-Z. Valid until the next readMore.
  [[nodiscard]] std::string_view text() const { return {text_.data(), size_}; }
  // True once reading the source has failed; the input then ends early.
  [[nodiscard]] bool failed() const { return failed_; }

 private:
  ByteSource& source_;
  ByteBuffer<kBlockSize> raw_;                     // bytes as the source gives them
  ByteBuffer<kMaxPieceLength + kBlockSize> text_;  // text() and room for a block behind it
  std::size_t size_ = 0;
  bool ended_ = false;  // nothing more will come from the source
  bool failed_ = false;
};

// Writes text to a control file, each line feed as CR LF.
class ControlFileWriter {
 public:
  explicit ControlFileWriter(ByteSink& sink);

  // Queues `text`, turning each line feed into CR LF. Short texts, the lines between headers that
  // stand close together and the headers, are gathered and expanded many at once: a few bytes at a
  // time, expanding costs more than the copy.
  void write(std::string_view text) {
    if (text.size() > kShortText || gatheredSize_ + kShortText > kGatherSize) {
      writeLong(text);
      return;
    }
    copyShort(text.data(), text.size(), gathered_.data() + gatheredSize_);
    gatheredSize_ += text.size();
  }
  // The longest text write gathers.
  static constexpr std::size_t kShortText = 64;
  // Where a text of at most kShortText bytes may be put together in place, to be queued with
  // queueShort; the bytes past the text may be anything.
  [[nodiscard]] char* shortRoom() {
    if (gatheredSize_ + kShortText > kGatherSize) expandGathered();
    return gathered_.data() + gatheredSize_;
  }
  // Queues the first `size` bytes put at shortRoom(), as write does.
  void queueShort(std::size_t size) { gatheredSize_ += size; }
  // Hands everything queued to the sink; false if any write so far has failed.
  bool flush();
  // True once any write to the sink has failed; later text is dropped.
  [[nodiscard]] bool failed() const { return failed_; }

 private:
  // write for a text too long to gather, or when the gathered texts fill their buffer.
  void writeLong(std::string_view text);
  // Copies `size` bytes, at most kShortText, from `from` to `to` in a few copies of fixed sizes,
  // the last two of which overlap where the size is not one of them.
  static void copyShort(const char* from, std::size_t size, char* to) {
    if (size >= 16) {
      for (std::size_t at = 0; at + 16 < size; at += 16) std::memcpy(to + at, from + at, 16);
      std::memcpy(to + size - 16, from + size - 16, 16);
    } else if (size >= 8) {
      std::memcpy(to, from, 8);
      std::memcpy(to + size - 8, from + size - 8, 8);
    } else if (size >= 4) {
      std::memcpy(to, from, 4);
      std::memcpy(to + size - 4, from + size - 4, 4);
    } else if (size > 0) {
      to[0] = from[0];
      to[size / 2] = from[size / 2];
      to[size - 1] = from[size - 1];
    }
  }
  // Turns the line feeds of `text` into CR LF in the buffer, handing full blocks on.
  void expand(std::string_view text);
  // Expands the short texts gathered so far.
  void expandGathered();
  // Hands the buffer to the sink, unless a write has failed before.
  void sendBuffer();

  ByteSink& sink_;
  // Short texts are gathered in this many bytes and expanded many at once.
  static constexpr std::size_t kGatherSize = 4096;
  ByteBuffer<kGatherSize> gathered_;  // short texts, still with bare line feeds
  std::size_t gatheredSize_ = 0;
  ByteBuffer<2 * kBlockSize> buffer_;  // text as it goes out
  std::size_t used_ = 0;
  bool failed_ = false;
};

}  // namespace tallyset
