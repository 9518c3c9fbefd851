#include "renumbering_pass.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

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

// The markers a line holds.
struct Markers {
  bool endLine = false;
  bool fileArea = false;
  bool msgArea = false;
  bool directive = false;
};

// Adds to `found` the markers of `line` that begin from `from` and before `to`. Each area keyword
// ends in kAreaWord, so the words before each kAreaWord tell which it is. A word found is stepped
// over whole: neither holds the first byte of either after its own (marker_words.h checks this), so
// no marker begins inside one.
void findMarkers(std::string_view line, std::size_t from, std::size_t to, Markers& found) {
  const char* const text = line.data();
  const std::size_t size = line.size();
  const auto holds = [text, size](std::size_t at, std::string_view word) {
    return at + word.size() <= size && std::memcmp(text + at, word.data(), word.size()) == 0;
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
      if (wordBefore(at, kFileWord)) {
        found.fileArea = true;
        found.endLine = found.endLine || wordBefore(at - kFileWord.size(), kEndWord);
      } else if (wordBefore(at, kMsgWord)) {
        found.msgArea = true;
        found.endLine = found.endLine || wordBefore(at - kMsgWord.size(), kEndWord);
      }
      at += kAreaWord.size() - 1;
    }
  }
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

// Writes "<keyword> <number>" and a line end, the header that replaces a whole header line.
void writeHeader(ControlFileWriter& output, std::string_view keyword, std::int16_t number) {
  std::array<char, 24> text{};
  char* end = std::copy(keyword.begin(), keyword.end(), text.begin());
  *end++ = ' ';
  end = std::to_chars(end, text.end(), number).ptr;
  *end++ = '\n';
  output.write({text.data(), static_cast<std::size_t>(end - text.data())});
}

}  // namespace

CommentState commentStateAfter(CommentState before, std::string_view piece) {
  if (before != CommentState::Undecided) return before;
  // A plain loop: most settings are indented, and this runs for every line that names an area.
  for (const char c : piece) {
    if (c == ' ' || c == '\t') continue;
    return c == '%' || c == ';' ? CommentState::Comment : CommentState::NotComment;
  }
  return CommentState::Undecided;
}

namespace {

// The kind of `line`, which holds `markers`.
LineKind kindOf(const Markers& markers, std::string_view line, CommentState before) {
  if (markers.endLine) return LineKind::EndLine;
  if (markers.fileArea || markers.msgArea) {
    // A comment that mentions an area is still a comment: copied, never renumbered.
    if (commentStateAfter(before, line) == CommentState::Comment) return LineKind::PlainLine;
    return markers.fileArea ? LineKind::FileAreaHeader : LineKind::MsgAreaHeader;
  }
  return markers.directive ? LineKind::GroupDirective : LineKind::PlainLine;
}

}  // namespace

LineKind classifyLine(std::string_view line, CommentState before) {
  Markers markers;
  findMarkers(line, 0, line.size(), markers);
  return kindOf(markers, line, before);
}

std::int16_t parseGroupNumber(std::string_view line) {
  // The number follows the last blank, not counting white space at the end of the line.
  const char* const begin = line.data();
  const char* const end = begin + line.size();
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

namespace {

// The comment state at `to`, the start of a piece of `text`, given the state at `from`, the start
// of an earlier one: that of the line `to` is in, from the bytes of it before `to`.
CommentState commentStateAt(std::string_view text, std::size_t from, std::size_t to,
                            CommentState atFrom) {
  if (to == from) return atFrom;
  if (text[to - 1] == '\n') return CommentState::Undecided;
  // `to` goes on with a long line.
  const std::string_view between = text.substr(from, to - from);
  const std::size_t lineFeed = between.rfind('\n');
  if (lineFeed == std::string_view::npos) return commentStateAfter(atFrom, between);
  return commentStateAfter(CommentState::Undecided, between.substr(lineFeed + 1));
}

// The kind of `line`, the text of `piece`, whose line had the comment state `before` before it.
// Its markers begin only at the places the scanner found.
LineKind kindOfPiece(std::string_view line, const scan::Piece& piece, CommentState before) {
  Markers markers;
  findMarkers(line, piece.firstMarker - piece.start, piece.lastMarker + 1 - piece.start, markers);
  return kindOf(markers, line, before);
}

// One pass over a file: the running count, where the text read so far stands, and what to do with
// each line that may hold a marker.
class Pass {
 public:
  Pass(ControlFileReader& input, ControlFileWriter& output) : input_(input), output_(output) {}

  PassOutcome run() {
    std::size_t taken = 0;
    for (;;) {
      const bool more = input_.readMore(taken);
      taken = renumberText(input_.text(), !more);
      if (stopped_.result != PassResult::Completed) return stopped_;
      if (!more) return {input_.failed() ? PassResult::ReadError : PassResult::Completed};
    }
  }

 private:
  // Renumbers the pieces `text` holds whole, all of it if it runs to the `endOfInput`, and returns
  // how much it took; the rest, the start of a piece, comes again at the front of the next text.
  // Only the pieces that may hold a marker are looked at; the text between them is copied in
  // stretches.
  std::size_t renumberText(std::string_view text, bool endOfInput) {
    std::size_t written = 0;  // text before this is in the copy, as it was or replaced
    std::size_t at = 0;       // the start of piece number line_
    for (;;) {
      const scan::Piece piece = scan::findMarkedPiece(text, at, line_, kMaxPieceLength, endOfInput);
      moveOn(text, at, piece.start, piece.line);
      if (piece.start == piece.end) break;
      const std::string_view line = text.substr(piece.start, piece.end - piece.start);
      const LineKind kind = kindOfPiece(line, piece, lineState_);
      if (kind == LineKind::MsgAreaHeader || kind == LineKind::FileAreaHeader) {
        output_.write(text.substr(written, piece.start - written));
        const bool file = kind == LineKind::FileAreaHeader;
        writeHeader(output_, file ? kFileAreaKeyword : kMsgAreaKeyword, nextNumber_++);
        written = piece.end;
      } else if (kind == LineKind::GroupDirective) {
        const std::int16_t group = parseGroupNumber(line);
        if (nextNumber_ > group) {
          output_.write(text.substr(written, piece.end - written));
          stopped_ = {PassResult::NumberingError, group, piece.line};
          return piece.end;
        }
        nextNumber_ = group;
      }
      moveOn(text, at, piece.end, piece.line + 1);
    }
    output_.write(text.substr(written, at - written));
    return at;
  }

  // Moves `at` on to `to`, the start of piece number `line`, following the comment state of the
  // line on the way.
  void moveOn(std::string_view text, std::size_t& at, std::size_t to, std::int64_t line) {
    lineState_ = commentStateAt(text, at, to, lineState_);
    at = to;
    line_ = line;
  }

  ControlFileReader& input_;
  ControlFileWriter& output_;
  PassOutcome stopped_;  // where a numbering error stopped the pass
  std::int16_t nextNumber_ = 0;
  std::int64_t line_ = 1;  // the number of the piece the pass has come to
  CommentState lineState_ = CommentState::Undecided;  // of that piece's line, before it
};

}  // namespace

PassOutcome renumberControlFile(ControlFileReader& input, ControlFileWriter& output) {
  return Pass(input, output).run();
}

}  // namespace tallyset
