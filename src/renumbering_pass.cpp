#include "renumbering_pass.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <span>

#include "byte_scan.h"
#include "marker_words.h"

namespace tallyset {

namespace {

// The word before kAreaWord in each area keyword.
constexpr std::string_view kMsgWord =
    kMsgAreaKeyword.substr(0, kMsgAreaKeyword.size() - kAreaWord.size());
constexpr std::string_view kFileWord =
    kFileAreaKeyword.substr(0, kFileAreaKeyword.size() - kAreaWord.size());
// White space as the number reader skips it: blank, tab, line feed, vertical tab, form feed, CR.
bool isWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// Whether `word` stands in `text` at `at`, which is at most its size.
bool holdsAt(std::string_view text, std::size_t at, std::string_view word) {
  return word.size() <= text.size() - at &&
         std::memcmp(text.data() + at, word.data(), word.size()) == 0;
}
// The bytes of `text` from `from` to `to`, which lie in it.
std::string_view stretch(std::string_view text, std::size_t from, std::size_t to) {
  return {text.data() + from, to - from};
}

// The markers a piece holds.
struct Markers {
  bool endLine = false;
  bool areaKeyword = false;
  bool directive = false;
};

// The markers of `piece` that begin from `from` and before `to`, as far as they decide its kind:
// once an area keyword is found, a directive no longer counts, and whether the piece holds an end
// marker is one search further on. Each area keyword ends in kAreaWord, so the words before each
// kAreaWord tell which it is. A word found is stepped over whole: neither holds the first byte of
// either after its own (marker_words.h checks this), so no marker begins inside one.
Markers findMarkers(std::string_view piece, std::size_t from, std::size_t to) {
  Markers found;
  const char* const text = piece.data();
  const auto holds = [piece](std::size_t at, std::string_view word) {
    return holdsAt(piece, at, word);
  };
  const auto wordBefore = [&holds](std::size_t end, std::string_view word) {
    return end >= word.size() && holds(end - word.size(), word);
  };
  for (std::size_t at = from; at < to; ++at) {
    if (text[at] == kDirective[0]) {
      if (holds(at, kDirective)) {
        found.directive = true;
        at += kDirective.size() - 1;
      }
    } else if (text[at] == kAreaWord[0] && holds(at, kAreaWord)) {
      std::size_t keyword = at;
      if (wordBefore(at, kFileWord)) {
        keyword -= kFileWord.size();
      } else if (wordBefore(at, kMsgWord)) {
        keyword -= kMsgWord.size();
      }
      if (keyword != at) {
        // No end marker ends before the first area keyword: it is one, or one comes after it.
        found.areaKeyword = true;
        found.endLine = wordBefore(keyword, kEndWord);
        for (std::size_t end = piece.find(kEndWord, at + kAreaWord.size());
             !found.endLine && end != std::string_view::npos; end = piece.find(kEndWord, end + 1)) {
          const std::string_view after = piece.substr(end);
          found.endLine = after.starts_with(kEndMsgArea) || after.starts_with(kEndFileArea);
        }
        return found;
      }
      at += kAreaWord.size() - 1;
    }
  }
  return found;
}

// The kind of header whose keyword stands at `word` in `piece` as a word of its own, followed by
// a blank, a tab, the line feed or the end of the piece; PlainLine if there is none. `from` is
// the first place in the piece where a marker may begin: a keyword's kAreaWord, if it stands at
// `word`, so that a header is ruled out at once where the first place stands anywhere else.
[[gnu::always_inline]] inline LineKind headerAt(std::string_view piece, std::size_t word,
                                                std::size_t from) {
  const auto opens = [piece, word, from](std::string_view keyword) {
    const std::size_t end = word + keyword.size();
    return from + kAreaWord.size() == end && holdsAt(piece, word, keyword) &&
           (end == piece.size() || isBlankOrTab(piece[end]) || piece[end] == '\n');
  };
  if (opens(kMsgAreaKeyword)) return LineKind::MsgAreaHeader;
  if (opens(kFileAreaKeyword)) return LineKind::FileAreaHeader;
  return LineKind::PlainLine;
}

// The kind of `piece`, not a header, whose one place where a marker may begin is `place`.
[[gnu::always_inline]] inline LineKind kindOfOnePlace(std::string_view piece, std::size_t place) {
  if (holdsAt(piece, place, kDirective)) return LineKind::GroupDirective;
  const std::size_t areaEnd = place + kAreaWord.size();
  const bool endLine = holdsAt(piece, place, kAreaWord) &&
                       ((areaEnd >= kEndMsgArea.size() &&
                         holdsAt(piece, areaEnd - kEndMsgArea.size(), kEndMsgArea)) ||
                        (areaEnd >= kEndFileArea.size() &&
                         holdsAt(piece, areaEnd - kEndFileArea.size(), kEndFileArea)));
  return endLine ? LineKind::EndLine : LineKind::PlainLine;
}

// The kind of `piece`, in which markers may begin only from `from` and before `to`, at `from`
// first, as classifyPiece gives it. The pass classifies every piece it looks at: this and its
// helpers are always built into its loop, not as the compiler's guesses would have it, which
// may cost a tenth more instructions on a file of short headers (bench/run_benchmark.sh -i).
[[gnu::always_inline]] inline PieceKind classify(std::string_view piece, std::size_t from,
                                                 std::size_t to, CommentState before,
                                                 bool startsInput) {
  // Most group lines hold one place where a marker may begin, their directive, which opens the
  // line: with no area keyword the piece is no header, and its line is a comment unless the
  // pieces before it decided otherwise.
  if (to == from + 1 && from == 0 && holdsAt(piece, from, kDirective)) {
    return {LineKind::GroupDirective,
            before == CommentState::Undecided ? CommentState::Comment : before};
  }
  // The first word of the piece, after the blanks and tabs; they decide a line not yet decided.
  std::size_t word = startsInput && piece.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  while (word < piece.size() && isBlankOrTab(piece[word])) ++word;
  CommentState line = before;
  if (line == CommentState::Undecided && word < piece.size()) {
    line =
        piece[word] == '%' || piece[word] == ';' ? CommentState::Comment : CommentState::NotComment;
  }
  // Without a place where a marker may begin the piece is copied: one cut from a long line, looked
  // at only to decide the line.
  if (from == to) return {LineKind::PlainLine, line};
  // A header opens with its keyword; a comment never is one.
  const LineKind header =
      line == CommentState::Comment ? LineKind::PlainLine : headerAt(piece, word, from);
  if (header != LineKind::PlainLine) {
    // Only an end line's marker may follow the keyword.
    const std::size_t keywordEnd =
        word + (header == LineKind::MsgAreaHeader ? kMsgAreaKeyword : kFileAreaKeyword).size();
    const bool endLine = keywordEnd < to && findMarkers(piece, keywordEnd, to).endLine;
    return {endLine ? LineKind::EndLine : header, line};
  }
  // Most pieces hold one place where a marker may begin: a group line's directive, or the
  // kAreaWord of an end line's marker.
  if (to == from + 1) return {kindOfOnePlace(piece, from), line};
  const Markers markers = findMarkers(piece, from, to);
  // A line that names an area anywhere but at its start is copied, and so is a directive on it.
  if (markers.endLine) return {LineKind::EndLine, line};
  if (markers.areaKeyword) return {LineKind::PlainLine, line};
  return {markers.directive ? LineKind::GroupDirective : LineKind::PlainLine, line};
}

// Reads an optionally signed decimal number after leading white space, from `at` to `end`. The
// digits gather in 32 bits that wrap, and the result is their low 16 bits, so 65535 reads as -1
// and 65536 as 0.
std::int16_t readNumber(const char* at, const char* end) {
  while (at != end && isWhiteSpace(*at)) ++at;
  bool negative = false;
  if (at != end && (*at == '+' || *at == '-')) {
    negative = *at == '-';
    ++at;
  }
  std::uint32_t value = 0;
  for (; at != end; ++at) {
    const auto digit = static_cast<std::uint8_t>(*at - '0');
    if (digit > 9) break;
    value = value * 10U + digit;
  }
  if (negative) value = 0U - value;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFFU));
}

// The number the next header gets, as it is written there, with the line feed after it. Counting
// on in its digits costs a few instructions where writing the number anew costs dozens, and a
// file of many areas has a header every few lines.
class NumberText {
 public:
  // Room for "-32768" and the line feed.
  static constexpr std::size_t kBytes = 8;

  explicit NumberText(std::int16_t number) { set(number); }

  [[nodiscard]] std::int16_t value() const { return value_; }

  // The digits, a leading "-" if negative, and the line feed, at the start of kBytes bytes, and
  // how many they are.
  struct Text {
    const std::array<char, kBytes>& bytes;
    std::size_t size;
  };
  Text text() {
    if (size_ == 0) write();
    return {text_, size_};
  }

  // A group line sets the count; the text is written only when a header needs it, as a file may
  // hold many group lines to a header.
  void set(std::int16_t number) {
    value_ = number;
    size_ = 0;
  }

  // Adds one, going on from 32767 at -32768 as the board's 16-bit numbers do.
  void countOn() {
    // From 32767 and from -1 the sign changes: the one after is 32768 or 0 in the low 15 bits.
    if (size_ == 0 || ((value_ + 1) & INT16_MAX) == 0) {
      return set(static_cast<std::int16_t>(value_ == INT16_MAX ? INT16_MIN : value_ + 1));
    }
    ++value_;
    std::size_t at = size_ - 2;  // the last digit
    if (value_ > 0) {
      for (; text_[at] == '9'; --at) {
        text_[at] = '0';
        if (at == 0) return set(value_);  // one digit more
      }
      ++text_[at];
      return;
    }
    // A negative number comes nearer to 0.
    for (; text_[at] == '0'; --at) text_[at] = '9';
    --text_[at];
    if (at == 1 && text_[1] == '0' && size_ > 3) set(value_);  // one digit less
  }

 private:
  void write() {
    char* const end = std::to_chars(text_.data(), text_.data() + text_.size(), value_).ptr;
    *end = '\n';
    size_ = static_cast<std::size_t>(end - text_.data()) + 1;
  }

  std::array<char, kBytes> text_{};
  std::size_t size_ = 0;  // 0 until the text is written
  std::int16_t value_ = 0;
};

// The keyword and the blank that start a header, at the start of 16 bytes.
constexpr std::array<char, 16> headerStart(std::string_view keyword) {
  std::array<char, 16> start{};
  std::copy(keyword.begin(), keyword.end(), start.begin());
  start[keyword.size()] = ' ';
  return start;
}
constexpr std::array<char, 16> kMsgAreaHeaderStart = headerStart(kMsgAreaKeyword);
constexpr std::array<char, 16> kFileAreaHeaderStart = headerStart(kFileAreaKeyword);

// Writes "<keyword> <number>" and a line end, the header that replaces a whole header line, put
// together in place in fixed-size copies.
void writeHeader(ControlFileWriter& output, LineKind kind, NumberText& number) {
  const bool file = kind == LineKind::FileAreaHeader;
  const std::size_t startSize = (file ? kFileAreaKeyword : kMsgAreaKeyword).size() + 1;
  char* const text = output.shortRoom();
  std::memcpy(text, (file ? kFileAreaHeaderStart : kMsgAreaHeaderStart).data(), 16);
  const NumberText::Text digits = number.text();
  std::memcpy(text + startSize, digits.bytes.data(), NumberText::kBytes);
  output.queueShort(startSize + digits.size);
}
static_assert(16 <= ControlFileWriter::kShortText &&
              kFileAreaKeyword.size() + 1 + NumberText::kBytes <= ControlFileWriter::kShortText);

// How many decimal digits end `bytes`, eight bytes of text in the order they stand in a 64-bit
// word read on a little-endian CPU (the first byte lowest), and the number they make. Each byte is
// taken apart at once: XOR with '0' leaves a digit's value, 0 to 9, and any other byte 10 or more.
struct TrailingDigits {
  std::size_t count;    // one fewer, at times, after a byte of 0x80 or more (see below)
  std::uint32_t value;  // of the last `count` digits, if fewer than eight
};
TrailingDigits trailingDigits(std::uint64_t bytes) {
  constexpr std::uint64_t kEach = 0x0101010101010101U;  // a one in each byte
  const std::uint64_t values = bytes ^ (kEach * '0');
  // Not a digit: a value with its top bit set, or one of 10 or more, which adding 0x76 carries
  // into the top bit. A value of 0x8A or more also carries into the byte after it, which may then
  // look like no digit though it is one. As the byte before it is none, it can only be the first
  // of the digits that end the word: they then seem one fewer, the byte before them seems to be
  // that digit, not a blank, and groupNumber reads the number the slow way.
  const std::uint64_t others = ((values + kEach * (0x80 - 10)) | values) & (kEach * 0x80);
  const auto count = static_cast<std::size_t>(std::countl_zero(others)) / 8;
  if (count == 0 || count == 8) return {count, 0};
  // The digits with zeros before them in place of the other bytes are eight digits in the order
  // they are read; neighbouring pairs, fours and eights of them are then summed, each times its
  // power of ten, in three multiplications.
  std::uint64_t digits = values & (~std::uint64_t{0} << (8 * (8 - count)));
  digits = ((digits * (10 * 256 + 1)) >> 8) & 0x00FF00FF00FF00FFU;
  digits = ((digits * (100 * 65536 + 1)) >> 16) & 0x0000FFFF0000FFFFU;
  return {count, static_cast<std::uint32_t>((digits * ((std::uint64_t{10000} << 32) + 1)) >> 32)};
}

// parseGroupNumber, inlined in the pass.
inline std::int16_t groupNumber(std::string_view line) {
  const char* const begin = line.data();
  const char* const end = begin + line.size();
  // Most group lines end in a blank, a number of a few digits and the line feed: the eight bytes
  // before the line feed are looked at in one word.
  if constexpr (std::endian::native == std::endian::little) {
    if (end - begin > 8 && end[-1] == '\n') {
      std::uint64_t bytes = 0;
      std::memcpy(&bytes, end - 9, sizeof bytes);
      const TrailingDigits digits = trailingDigits(bytes);
      if (digits.count > 0 && digits.count < 8 &&
          end[-2 - static_cast<std::ptrdiff_t>(digits.count)] == ' ') {
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(digits.value & 0xFFFFU));
      }
    }
  }
  // The number follows the last blank, not counting white space at the end of the line.
  const char* body = end;
  while (body != begin && isWhiteSpace(body[-1])) --body;
  for (; body != begin; --body) {
    if (body[-1] == ' ') return readNumber(body, end);
  }
  // No blank at all: the number follows the directive keyword itself, as after a tab.
  const std::size_t keyword = line.find(kDirective);
  if (keyword == std::string_view::npos) return 0;
  return readNumber(begin + keyword + kDirective.size(), end);
}

}  // namespace

PieceKind classifyPiece(std::string_view piece, CommentState before, bool startsInput) {
  // The places where a marker may begin, from the first to the last, as the scanner finds them.
  std::size_t from = 0;
  while (from < piece.size() && !scan::markerMayStartAt(piece, from)) ++from;
  std::size_t to = piece.size();
  while (to > from && !scan::markerMayStartAt(piece, to - 1)) --to;
  return classify(piece, from, to, before, startsInput);
}

std::int16_t parseGroupNumber(std::string_view line) { return groupNumber(line); }

namespace {

// One pass over a file: the running count, where the text read so far stands, and what to do with
// each piece the scanner finds that may matter.
class Pass {
 public:
  Pass(ControlFileReader& input, ControlFileWriter& output) : input_(input), output_(output) {}

  PassOutcome run() {
    std::size_t taken = 0;
    for (;;) {
      const bool more = input_.readMore(taken);
      taken = renumberText(input_.text(), !more);
      if (taken > 0) inputStart_ = std::string_view::npos;
      if (stopped_.result != PassResult::Completed) return stopped_;
      if (!more) return {input_.failed() ? PassResult::ReadError : PassResult::Completed};
    }
  }

 private:
  // Renumbers the pieces `text` holds whole, all of it if it runs to the `endOfInput`, and returns
  // how much it took; the rest, the start of a piece, comes again at the front of the next text.
  // Only the pieces the scanner finds are looked at; the text between them is copied in
  // stretches.
  std::size_t renumberText(std::string_view text, bool endOfInput) {
    std::size_t written = 0;  // text before this is in the copy, as it was or replaced
    std::size_t at = 0;       // the start of piece number line_, whose line is in lineState_
    for (;;) {
      scan::findPiecesToLookAt(text, at, line_, lineState_ == CommentState::Undecided,
                               kMaxPieceLength, endOfInput, found_);
      bool searchAgain = false;
      for (const scan::Piece& piece : std::span(found_.pieces.data(), found_.count)) {
        passOver(text, at, piece.start);
        const std::string_view line(text.data() + piece.start, piece.end - piece.start);
        const PieceKind kind =
            classify(line, piece.firstMarker - piece.start, piece.markersEnd - piece.start,
                     lineState_, piece.start == inputStart_);
        if (kind.kind == LineKind::MsgAreaHeader || kind.kind == LineKind::FileAreaHeader) {
          output_.write(stretch(text, written, piece.start));
          writeHeader(output_, kind.kind, nextNumber_);
          nextNumber_.countOn();
          written = piece.end;
        } else if (kind.kind == LineKind::GroupDirective) {
          const std::int16_t group = groupNumber(line);
          if (nextNumber_.value() > group) {
            output_.write(stretch(text, written, piece.end));
            stopped_ = {PassResult::NumberingError, group, piece.line};
            return piece.end;
          }
          nextNumber_.set(group);
        }
        at = piece.end;
        lineState_ = line.back() == '\n' ? CommentState::Undecided : kind.line;
        // A long line whose first piece held only blanks and tabs is still undecided, but the
        // search went on as if it were not: it starts again after that piece.
        if (piece.firstMarker == piece.markersEnd && lineState_ == CommentState::Undecided) {
          line_ = piece.line + 1;
          searchAgain = true;
          break;
        }
      }
      if (searchAgain) continue;
      passOver(text, at, found_.rest);
      line_ = found_.restLine;
      if (found_.complete) break;
    }
    output_.write(stretch(text, written, at));
    return at;
  }

  // Moves `at` on to `to` over pieces that need no look and are copied as they are. Past a line
  // feed a new line starts; past the cut of a long line its line goes on, already decided.
  void passOver(std::string_view text, std::size_t& at, std::size_t to) {
    if (to != at && text[to - 1] == '\n') lineState_ = CommentState::Undecided;
    at = to;
  }

  ControlFileReader& input_;
  ControlFileWriter& output_;
  PassOutcome stopped_;  // where a numbering error stopped the pass
  NumberText nextNumber_{0};
  std::int64_t line_ = 1;  // the number of the piece the pass has come to
  CommentState lineState_ = CommentState::Undecided;  // of that piece's line, before it
  // Where the input starts in the text, a byte-order mark with it: at its front until some of the
  // input has been taken, then nowhere.
  std::size_t inputStart_ = 0;
  scan::PieceBatch found_{};  // the pieces of the text to look at, a batch at a time
};

}  // namespace

PassOutcome renumberControlFile(ControlFileReader& input, ControlFileWriter& output) {
  return Pass(input, output).run();
}

}  // namespace tallyset
