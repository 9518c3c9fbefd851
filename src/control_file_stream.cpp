#include "control_file_stream.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tallyset {

namespace {

constexpr std::size_t kBlockSize = std::size_t{1} << 16;
// With fewer unread bytes than this, a look for CR LF lines reads more first, so that runs of
// lines are not cut short by the end of what happens to be in the buffer.
constexpr std::size_t kRefillBelow = 4096;
constexpr std::size_t kReaderCapacity = kBlockSize + kRefillBelow;
// Room for a block even if every byte of it were a line feed.
constexpr std::size_t kWriterCapacity = 2 * kBlockSize;

constexpr char kCtrlZ = 0x1A;

// A bit for each of the 64 bytes at `bytes` that equals `c`, the first byte in the lowest bit.
std::uint64_t byteMask(const char* bytes, char c) {
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(c);
  std::uint64_t mask = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * i));
    const auto bits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, wanted)));
    mask |= std::uint64_t{bits} << (16 * i);
  }
  return mask;
#else
  std::uint64_t mask = 0;
  for (int i = 0; i < 64; ++i) mask |= std::uint64_t{bytes[i] == c} << i;
  return mask;
#endif
}

}  // namespace

ControlFileReader::ControlFileReader(ByteSource& source)
    : source_(source), buffer_(kReaderCapacity), piece_(kMaxPieceLength) {}

std::string_view ControlFileReader::nextPiece() {
  // Lines found by peekCrLfLines are looked for again after this: their count would be stale.
  linesEnd_ = 0;
  // Keep at least a whole piece in view, unless the input ends sooner.
  while (end_ - begin_ <= kMaxPieceLength && refill()) {
  }
  char* const start = buffer_.data() + begin_;
  const std::size_t window = std::min(end_ - begin_, kMaxPieceLength + 1);
  if (window == 0) return {};

  // The common cases need no copy: a line without any CR, and a line whose only CR stands right
  // before its line feed, which then takes the CR's place.
  if (auto* lf = static_cast<char*>(std::memchr(start, '\n', window))) {
    const auto length = static_cast<std::size_t>(lf - start) + 1;
    const auto* cr = static_cast<const char*>(std::memchr(start, '\r', length));
    if (cr == nullptr && length <= kMaxPieceLength) return takePiece(start, length, length);
    if (cr == lf - 1) {
      lf[-1] = '\n';
      return takePiece(start, length, length - 1);
    }
  } else {
    const std::size_t length = std::min(window, kMaxPieceLength);
    if (std::memchr(start, '\r', length) == nullptr) return takePiece(start, length, length);
  }
  return copyPiece();
}

std::string_view ControlFileReader::takePiece(char* start, std::size_t consumed,
                                              std::size_t length) {
  begin_ += consumed;
  atLineStart_ = start[length - 1] == '\n';
  return {start, length};
}

std::string_view ControlFileReader::copyPiece() {
  char* const piece = piece_.data();
  std::size_t length = 0;
  bool lineEnded = false;
  while (!lineEnded && length < kMaxPieceLength) {
    if (begin_ == end_ && !refill()) break;
    // Carriage returns are left behind wherever they stand; they do not count towards the limit.
    const char* in = buffer_.data() + begin_;
    const char* const stop = buffer_.data() + end_;
    while (in < stop && !lineEnded && length < kMaxPieceLength) {
      const char c = *in++;
      if (c == '\r') continue;
      piece[length++] = c;
      lineEnded = c == '\n';
    }
    begin_ = static_cast<std::size_t>(in - buffer_.data());
  }
  atLineStart_ = lineEnded;
  return {piece, length};
}

ControlFileReader::CrLfLines ControlFileReader::peekCrLfLines() {
  if (!atLineStart_) return {};
  if (linesEnd_ <= begin_) {
    if (end_ - begin_ < kRefillBelow) refill();
    findCrLfLines();
  }
  return {{buffer_.data() + begin_, linesEnd_ - begin_}, lineCount_};
}

void ControlFileReader::findCrLfLines() {
  constexpr std::size_t kStride = 64;
  constexpr std::size_t kLongestLine = kMaxPieceLength + 1;  // the piece and the CR before its LF
  const char* const base = buffer_.data();
  std::size_t lineStart = begin_;
  std::int64_t count = 0;
  std::uint64_t crCarry = 0;  // a CR as the last byte of the stride before
  for (std::size_t at = begin_; end_ - at >= kStride; at += kStride) {
    const std::uint64_t lf = byteMask(base + at, '\n');
    const std::uint64_t cr = byteMask(base + at, '\r');
    // In CR LF text every CR is followed by a line feed and every line feed follows a CR, so the
    // CRs moved on by one byte fall exactly on the line feeds. The first byte where they do not
    // lies in the first line that does not belong to the run.
    const std::uint64_t stray = ((cr << 1) | crCarry) ^ lf;
    crCarry = cr >> 63;
    std::uint64_t lineEnds = lf;
    if (stray != 0) lineEnds &= (stray & (~stray + 1)) - 1;
    bool tooLong = false;
    for (; lineEnds != 0 && !tooLong; lineEnds &= lineEnds - 1) {
      const std::size_t lineEnd = at + static_cast<std::size_t>(std::countr_zero(lineEnds));
      tooLong = lineEnd + 1 - lineStart > kLongestLine;
      if (!tooLong) {
        lineStart = lineEnd + 1;
        ++count;
      }
    }
    if (tooLong || stray != 0 || at + kStride - lineStart > kLongestLine) break;
  }
  linesEnd_ = lineStart;
  lineCount_ = count;
}

bool ControlFileReader::refill() {
  if (ended_) return false;
  // Move what is not yet taken to the front and read a new block behind it.
  char* const base = buffer_.data();
  const std::size_t rest = end_ - begin_;
  std::memmove(base, base + begin_, rest);
  linesEnd_ = linesEnd_ > begin_ ? linesEnd_ - begin_ : 0;
  begin_ = 0;
  end_ = rest;

  const std::ptrdiff_t got = source_.readSome(base + end_, buffer_.size() - end_);
  if (got <= 0) {
    // What was read before a failure is still handed out; the input just ends there.
    failed_ = got < 0;
    ended_ = true;
    return false;
  }
  // Ctrl-Z ends the text for good, whatever follows it.
  const char* const fresh = base + end_;
  const auto* ctrlZ =
      static_cast<const char*>(std::memchr(fresh, kCtrlZ, static_cast<std::size_t>(got)));
  if (ctrlZ != nullptr) {
    end_ += static_cast<std::size_t>(ctrlZ - fresh);
    ended_ = true;
  } else {
    end_ += static_cast<std::size_t>(got);
  }
  return true;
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

void ControlFileWriter::writePiece(std::string_view piece) {
  // The buffer is flushed whenever a block is full, so a piece and its CR fit; anything longer
  // than a piece takes the general way.
  if (piece.size() >= kWriterCapacity - used_) {
    write(piece);
    return;
  }
  char* out = buffer_.data() + used_;
  const bool endsLine = !piece.empty() && piece.back() == '\n';
  const std::size_t body = piece.size() - (endsLine ? 1 : 0);
  if (body > 0) std::memcpy(out, piece.data(), body);
  out += body;
  if (endsLine) {
    *out++ = '\r';
    *out++ = '\n';
  }
  used_ = static_cast<std::size_t>(out - buffer_.data());
  if (used_ >= kBlockSize) flush();
}

void ControlFileWriter::writeCrLfText(std::string_view text) {
  if (text.size() >= kBlockSize) {
    // A long stretch goes straight to the sink, behind what is already queued.
    flush();
    if (!failed_ && !sink_.writeAll(text.data(), text.size())) failed_ = true;
    return;
  }
  if (kWriterCapacity - used_ < text.size()) flush();
  if (!text.empty()) std::memcpy(buffer_.data() + used_, text.data(), text.size());
  used_ += text.size();
  if (used_ >= kBlockSize) flush();
}

bool ControlFileWriter::flush() {
  if (used_ > 0 && !failed_ && !sink_.writeAll(buffer_.data(), used_)) failed_ = true;
  used_ = 0;
  return !failed_;
}

}  // namespace tallyset
