#include "control_file_stream.h"

#include <algorithm>
#include <cstring>

#include "byte_scan.h"

namespace tallyset {

ControlFileReader::ControlFileReader(ByteSource& source) : source_(source) {}

bool ControlFileReader::readMore(std::size_t taken) {
  size_ -= taken;
  std::memmove(text_.data(), text_.data() + taken, size_);
  // Read until a block of text is in, so that the pass goes over as few piece ends twice as it
  // can, however little each read brings.
  while (!ended_ && size_ < kBlockSize) {
    const std::size_t room = std::min(decltype(raw_)::size(), decltype(text_)::size() - size_);
    const std::ptrdiff_t got = source_.readSome(raw_.data(), room);
    if (got <= 0) {
      // What was read before a failure is still handed out; the input just ends there.
      failed_ = got < 0;
      ended_ = true;
      break;
    }
    const auto count = static_cast<std::size_t>(got);
    const scan::TextCopy copy = scan::copyText(raw_.data(), count, text_.data() + size_);
    size_ += copy.written;
    // Ctrl-Z ends the text for good: the source is not read again.
    ended_ = copy.read < count;
  }
  return !ended_;
}

// Room for a block's worth of queued text even if every byte of it were a line feed.
ControlFileWriter::ControlFileWriter(ByteSink& sink) : sink_(sink) {}

void ControlFileWriter::writeLong(std::string_view text) {
  expandGathered();
  if (text.size() > kShortText) {
    expand(text);
    return;
  }
  copyShort(text.data(), text.size(), gathered_.data());
  gatheredSize_ = text.size();
}

void ControlFileWriter::expandGathered() {
  const std::size_t size = gatheredSize_;
  gatheredSize_ = 0;
  expand({gathered_.data(), size});
}

void ControlFileWriter::expand(std::string_view text) {
  while (!text.empty()) {
    const std::size_t take = std::min(text.size(), (decltype(buffer_)::size() - used_) / 2);
    used_ += scan::expandLineFeeds(text.data(), take, buffer_.data() + used_);
    text.remove_prefix(take);
    if (used_ >= kBlockSize) sendBuffer();
  }
}

void ControlFileWriter::sendBuffer() {
  if (used_ > 0 && !failed_ && !sink_.writeAll(buffer_.data(), used_)) failed_ = true;
  used_ = 0;
}

bool ControlFileWriter::flush() {
  expandGathered();
  sendBuffer();
  return !failed_;
}

}  // namespace tallyset
