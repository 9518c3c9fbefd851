#include "renumbering_pass.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "byte_scan.h"

namespace tallyset {

namespace {

constexpr std::string_view kFileArea = "FileArea";
constexpr std::string_view kMsgArea = "MsgArea";
constexpr std::string_view kDirective = "%#tallyset";
// Every header and end marker ends in this.
constexpr std::string_view kAreaWord = "Area";
// White space as the number reader skips it: blank, tab, line feed, vertical tab, form feed, CR.
bool isWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The markers a line holds.
struct Markers {
  bool endLine = false;
  bool fileArea = false;
  bool msgArea = false;
  bool directive = false;
};

// Adds to `found` every marker of `line` that begins at a place from `from` and before `to`. Each
// area marker ends in "Area", so the words before each "Area" tell which it is. Neither "Area"
// nor the directive holds an 'A' or '%' after its first byte, so the look goes on behind a marker.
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
    if (text[at] == '%') {
      if (holds(at, kDirective)) {
        found.directive = true;
        at += kDirective.size() - 1;
      }
    } else if (text[at] == 'A' && holds(at, kAreaWord)) {
      if (wordBefore(at, "File")) {
        found.fileArea = true;
        found.endLine = found.endLine || wordBefore(at - 4, "End ");
      } else if (wordBefore(at, "Msg")) {
        found.msgArea = true;
        found.endLine = found.endLine || wordBefore(at - 3, "End ");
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

// The kind of `line`, given what its markers are.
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

// One pass over a file: the running count, the pieces read, and what to do with each piece.
class Pass {
 public:
  Pass(ControlFileReader& input, ControlFileWriter& output) : input_(input), output_(output) {}

  PassOutcome run() {
    std::size_t taken = 0;
    for (;;) {
      const bool more = input_.readMore(taken);
      taken = takeText(input_.text(), !more);
      if (stopped_.result != PassResult::Completed) return stopped_;
      if (!more) return {input_.failed() ? PassResult::ReadError : PassResult::Completed};
    }
  }

 private:
  // Renumbers the pieces `text` holds whole, or all of it when it is the `last` of the input, and
  // returns how much it took; the rest, the start of a piece, comes again with the next text.
  // Only pieces that may hold a marker and the cuts of long lines are looked at; the text between
  // them is copied in stretches.
  std::size_t takeText(std::string_view text, bool last) {
    std::size_t copied = 0;  // text before this is written or replaced
    std::size_t start = 0;   // where the current piece starts
    for (;;) {
      const scan::Stop stop = scan::findStop(text, start, kMaxPieceLength);
      pieces_ += stop.lineFeeds;
      if (stop.pieceStart != start) lineState_ = CommentState::Undecided;  // a new line began
      start = stop.pieceStart;
      if (stop.at == text.size()) break;
      if (stop.at == start + kMaxPieceLength) {
        // A long line is cut: the piece holds no marker, but decides whether its line is a comment.
        lineState_ = commentStateAfter(lineState_, text.substr(start, kMaxPieceLength));
        ++pieces_;
        start = stop.at;
        continue;
      }
      // A piece whose end is not in yet comes again with the next text.
      if (stop.pieceEnd == std::string_view::npos && !last) break;
      const std::size_t end = std::min(stop.pieceEnd, text.size());
      const std::string_view line = text.substr(start, end - start);
      ++pieces_;
      // The search found the first place in the piece where a marker may begin, and the next.
      Markers markers;
      findMarkers(line, stop.at - start, stop.at - start + 1, markers);
      if (stop.another != std::string_view::npos) {
        findMarkers(line, stop.another - start, line.size(), markers);
      }
      const LineKind kind = kindOf(markers, line, lineState_);
      lineState_ =
          line.back() == '\n' ? CommentState::Undecided : commentStateAfter(lineState_, line);
      if (kind == LineKind::FileAreaHeader || kind == LineKind::MsgAreaHeader) {
        output_.write(text.substr(copied, start - copied));
        const bool file = kind == LineKind::FileAreaHeader;
        writeHeader(output_, file ? kFileArea : kMsgArea, nextNumber_++);
        copied = end;
      } else if (kind == LineKind::GroupDirective) {
        const std::int16_t value = parseGroupNumber(line);
        if (nextNumber_ > value) {
          output_.write(text.substr(copied, end - copied));
          stopped_ = {PassResult::NumberingError, value, pieces_};
          return end;
        }
        nextNumber_ = value;
      }
      start = end;
    }
    const std::size_t taken = last ? text.size() : start;
    output_.write(text.substr(copied, taken - copied));
    return taken;
  }

  ControlFileReader& input_;
  ControlFileWriter& output_;
  PassOutcome stopped_;  // where a numbering error stopped the pass
  std::int16_t nextNumber_ = 0;
  std::int64_t pieces_ = 0;  // pieces taken so far: the line number of the last
  CommentState lineState_ = CommentState::Undecided;  // of the line the current piece is part of
};

}  // namespace

PassOutcome renumberControlFile(ControlFileReader& input, ControlFileWriter& output) {
  return Pass(input, output).run();
}

}  // namespace tallyset
