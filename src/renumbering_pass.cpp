#include "renumbering_pass.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tallyset {

namespace {

constexpr std::string_view kFileArea = "FileArea";
constexpr std::string_view kMsgArea = "MsgArea";
constexpr std::string_view kDirective = "%#tallyset";
// Every header and end marker ends in this.
constexpr std::string_view kAreaWord = "Area";
// White space as the number reader skips it.
constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

// Whether a marker may start at `at`: every marker holds "Area" or starts "%#".
bool candidateAt(std::string_view text, std::size_t at) {
  return text.substr(at, 2) == "%#" || text.substr(at, kAreaWord.size()) == kAreaWord;
}

#if defined(__SSE2__)
// For 16 places from `p`, bits for those that start "Ar" or "%#" (which candidateAt then
// settles), and bits for the line feeds. Reads 17 bytes.
struct WindowBits {
  unsigned starts;
  unsigned lineFeeds;
};
WindowBits windowBits(const char* p) {
  const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
  const auto equal = [](__m128i bytes, char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
  const __m128i starts = _mm_or_si128(_mm_and_si128(equal(here, 'A'), equal(after, 'r')),
                                      _mm_and_si128(equal(here, '%'), equal(after, '#')));
  return {static_cast<unsigned>(_mm_movemask_epi8(starts)),
          static_cast<unsigned>(_mm_movemask_epi8(equal(here, '\n')))};
}
constexpr std::size_t kWindowReach = 17;
#endif

// The markers a line holds.
struct Markers {
  bool endLine = false;
  bool fileArea = false;
  bool msgArea = false;
  bool directive = false;
};

// Finds every marker of `line` in one look at each byte. Each area marker ends in "Area", so the
// words before each "Area" tell which it is.
Markers findMarkers(std::string_view line) {
  Markers found;
  const auto wordBefore = [line](std::size_t end, std::string_view word) {
    return end >= word.size() && line.substr(end - word.size(), word.size()) == word;
  };
  const auto lookAt = [&](std::size_t at) {
    if (line.substr(at, kDirective.size()) == kDirective) found.directive = true;
    if (line.substr(at, kAreaWord.size()) != kAreaWord) return;
    if (wordBefore(at, "File")) {
      found.fileArea = true;
      found.endLine = found.endLine || wordBefore(at - 4, "End ");
    } else if (wordBefore(at, "Msg")) {
      found.msgArea = true;
      found.endLine = found.endLine || wordBefore(at - 3, "End ");
    }
  };
  std::size_t at = 0;
#if defined(__SSE2__)
  if (line.size() >= kWindowReach) {
    for (; at + kWindowReach <= line.size(); at += 16) {
      for (unsigned starts = windowBits(line.data() + at).starts; starts != 0;
           starts &= starts - 1) {
        lookAt(at + static_cast<std::size_t>(std::countr_zero(starts)));
      }
    }
    // The places left over, in one more window that overlaps the one before it.
    const std::size_t last = line.size() - kWindowReach;
    unsigned starts = windowBits(line.data() + last).starts & (~0U << (at - last));
    for (; starts != 0; starts &= starts - 1) {
      lookAt(last + static_cast<std::size_t>(std::countr_zero(starts)));
    }
    at = last + 16;
  }
#endif
  for (; at < line.size(); ++at) {
    if (line[at] == 'A' || line[at] == '%') lookAt(at);
  }
  return found;
}

// A line that may hold a marker, within text made of whole lines: [start, end), its line feed
// the last byte.
struct LineSpan {
  std::size_t start;
  std::size_t end;
};

// Finds the first line at or after `from` (a line start) in `lines` (whole lines) that may hold
// a marker; false if there is none.
bool findMarkerLine(std::string_view lines, std::size_t from, LineSpan& found) {
  std::size_t lineStart = from;
  std::size_t at = from;
#if defined(__SSE2__)
  for (; at + kWindowReach <= lines.size(); at += 16) {
    const WindowBits bits = windowBits(lines.data() + at);
    unsigned starts = bits.starts;
    const unsigned feeds = bits.lineFeeds;
    for (; starts != 0; starts &= starts - 1) {
      const auto offset = static_cast<unsigned>(std::countr_zero(starts));
      if (!candidateAt(lines, at + offset)) continue;
      const unsigned place = 1U << offset;
      if (const unsigned before = feeds & (place - 1); before != 0) {
        lineStart = at + static_cast<std::size_t>(std::bit_width(before));
      }
      const unsigned after = feeds & ~(place - 1);
      const std::size_t lineEnd = after != 0
                                      ? at + static_cast<std::size_t>(std::countr_zero(after))
                                      : lines.find('\n', at + 16);
      found = {lineStart, lineEnd + 1};
      return true;
    }
    // Remember only where the last line began; the lines are counted by the reader.
    if (feeds != 0) lineStart = at + static_cast<std::size_t>(std::bit_width(feeds));
  }
#endif
  for (; at < lines.size(); ++at) {
    if (candidateAt(lines, at)) {
      found = {lineStart, lines.find('\n', at) + 1};
      return true;
    }
    if (lines[at] == '\n') lineStart = at + 1;
  }
  return false;
}

// Reads an optionally signed decimal number after leading white space. The digits gather in 32
// bits that wrap, and the result is their low 16 bits, so 65535 reads as -1 and 65536 as 0.
std::int16_t readNumber(std::string_view text) {
  std::size_t at = text.find_first_not_of(kWhiteSpace);
  if (at == std::string_view::npos) return 0;
  bool negative = false;
  if (text[at] == '+' || text[at] == '-') {
    negative = text[at] == '-';
    ++at;
  }
  std::uint32_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10U + static_cast<std::uint32_t>(text[at] - '0');
  }
  if (negative) value = 0U - value;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFFU));
}

// Writes "<keyword> <number>" and a line feed, the header that replaces a whole header line.
void writeHeader(ControlFileWriter& output, std::string_view keyword, std::int16_t number) {
  std::array<char, 24> text{};
  char* end = std::copy(keyword.begin(), keyword.end(), text.begin());
  *end++ = ' ';
  end = std::to_chars(end, text.end(), number).ptr;
  *end++ = '\n';
  output.writePiece({text.data(), static_cast<std::size_t>(end - text.data())});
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

LineKind classifyLine(std::string_view line, CommentState before) {
  const Markers markers = findMarkers(line);
  if (markers.endLine) return LineKind::EndLine;
  if (markers.fileArea || markers.msgArea) {
    // A comment that mentions an area is still a comment: copied, never renumbered.
    if (commentStateAfter(before, line) == CommentState::Comment) return LineKind::PlainLine;
    return markers.fileArea ? LineKind::FileAreaHeader : LineKind::MsgAreaHeader;
  }
  return markers.directive ? LineKind::GroupDirective : LineKind::PlainLine;
}

std::int16_t parseGroupNumber(std::string_view line) {
  // The number follows the last blank, not counting white space at the end of the line.
  const std::size_t last = line.find_last_not_of(kWhiteSpace);
  const std::string_view body = last == std::string_view::npos ? "" : line.substr(0, last + 1);
  const std::size_t blank = body.rfind(' ');
  if (blank != std::string_view::npos) return readNumber(line.substr(blank + 1));
  // No blank at all: the number follows the directive keyword itself, as after a tab.
  const std::size_t keyword = line.find(kDirective);
  if (keyword == std::string_view::npos) return 0;
  return readNumber(line.substr(keyword + kDirective.size()));
}

namespace {

// One pass over a file: the running count, the lines read, and what to do with each line.
class Pass {
 public:
  Pass(ControlFileReader& input, ControlFileWriter& output) : input_(input), output_(output) {}

  PassOutcome run() {
    CommentState lineState = CommentState::Undecided;
    for (;;) {
      if (const ControlFileReader::CrLfLines lines = input_.peekCrLfLines(); lines.count > 0) {
        if (!takeCrLfLines(lines)) return stopped_;
        continue;
      }
      const std::string_view piece = input_.nextPiece();
      if (piece.empty()) return {input_.failed() ? PassResult::ReadError : PassResult::Completed};
      ++lineNumber_;
      const LineKind kind = classifyLine(piece, lineState);
      lineState =
          piece.back() == '\n' ? CommentState::Undecided : commentStateAfter(lineState, piece);
      if (!act(kind, piece, lineNumber_, [&] { output_.writePiece(piece); })) {
        return stopped_;
      }
    }
  }

 private:
  // Takes whole lines that stand in the file as the copy wants them (each ends in CR LF and
  // holds no other CR). Lines that copy unchanged are written in stretches, as they stand; only
  // lines that may hold a marker are looked at one by one. False after a numbering error.
  bool takeCrLfLines(const ControlFileReader::CrLfLines& run) {
    const std::string_view lines = run.text;
    std::size_t unwritten = 0;  // start of the lines copied unchanged but not yet written
    std::size_t next = 0;       // start of the first line not yet looked at
    LineSpan found{};
    while (findMarkerLine(lines, next, found)) {
      const std::size_t lineStart = found.start;
      const std::size_t lineEnd = found.end;
      next = lineEnd;
      // Classified without its CR LF: what its piece would hold, but for the line feed.
      const std::string_view text = lines.substr(lineStart, lineEnd - 2 - lineStart);
      const LineKind kind = classifyLine(text);
      if (kind == LineKind::PlainLine || kind == LineKind::EndLine) continue;
      output_.writeCrLfText(lines.substr(unwritten, lineStart - unwritten));
      unwritten = lineEnd;
      // Only a numbering error needs the line's number, so it is counted only then.
      const std::int64_t number =
          kind == LineKind::GroupDirective
              ? lineNumber_ + std::count(lines.begin(), lines.begin() + lineEnd, '\n')
              : 0;
      const std::string_view line = lines.substr(lineStart, lineEnd - lineStart);
      if (!act(kind, text, number, [&] { output_.writeCrLfText(line); })) return false;
    }
    output_.writeCrLfText(lines.substr(unwritten));
    lineNumber_ += run.count;
    input_.skipCrLfLines();
    return true;
  }

  // Does what a line of `kind` calls for; `copy` writes it unchanged, and `lineNumber` is its
  // number should it stop the pass. False after a numbering error.
  template <typename Copy>
  bool act(LineKind kind, std::string_view line, std::int64_t lineNumber, const Copy& copy) {
    switch (kind) {
      case LineKind::EndLine:
      case LineKind::PlainLine:
        copy();
        return true;
      case LineKind::FileAreaHeader:
        writeHeader(output_, kFileArea, nextNumber_++);
        return true;
      case LineKind::MsgAreaHeader:
        writeHeader(output_, kMsgArea, nextNumber_++);
        return true;
      case LineKind::GroupDirective:
        copy();
        const std::int16_t value = parseGroupNumber(line);
        if (nextNumber_ > value) {
          stopped_ = {PassResult::NumberingError, value, lineNumber};
          return false;
        }
        nextNumber_ = value;
        return true;
    }
    return true;
  }

  ControlFileReader& input_;
  ControlFileWriter& output_;
  PassOutcome stopped_;  // where a numbering error stopped the pass
  std::int16_t nextNumber_ = 0;
  std::int64_t lineNumber_ = 0;
};

}  // namespace

PassOutcome renumberControlFile(ControlFileReader& input, ControlFileWriter& output) {
  return Pass(input, output).run();
}

}  // namespace tallyset
