#include "renumbering_pass.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace tallyset {

namespace {

constexpr std::string_view kEndFileArea = "End FileArea";
constexpr std::string_view kEndMsgArea = "End MsgArea";
constexpr std::string_view kFileArea = "FileArea";
constexpr std::string_view kMsgArea = "MsgArea";
constexpr std::string_view kDirective = "%#tallyset";
// Every header and end marker holds this, so most lines are settled by one search.
constexpr std::string_view kAreaWord = "Area";
// White space as the number reader skips it.
constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

bool contains(std::string_view text, std::string_view marker) {
  return text.find(marker) != std::string_view::npos;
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
  output.write({text.data(), static_cast<std::size_t>(end - text.data())});
}

void reportNumberingError(std::FILE* report, std::int16_t value, std::int64_t lineNumber) {
  std::fputs("\n\n", report);
  std::fputs("\n\nError in input CTL file, area number is HIGHER then new Group!", report);
  std::fprintf(report, "\nLook for keyword tallyset %d", static_cast<int>(value));
  std::fprintf(report, "\non line %lld of the original input CTL file.",
               static_cast<long long>(lineNumber));
  std::fputs("\n", report);
}

}  // namespace

CommentState commentStateAfter(CommentState before, std::string_view piece) {
  if (before != CommentState::Undecided) return before;
  const std::size_t first = piece.find_first_not_of(" \t");
  if (first == std::string_view::npos) return CommentState::Undecided;
  return piece[first] == '%' || piece[first] == ';' ? CommentState::Comment
                                                    : CommentState::NotComment;
}

LineKind classifyLine(std::string_view line, CommentState before) {
  if (contains(line, kAreaWord)) {
    if (contains(line, kEndFileArea) || contains(line, kEndMsgArea)) return LineKind::EndLine;
    const LineKind header = contains(line, kFileArea)  ? LineKind::FileAreaHeader
                            : contains(line, kMsgArea) ? LineKind::MsgAreaHeader
                                                       : LineKind::PlainLine;
    if (header != LineKind::PlainLine) {
      // A comment that mentions an area is still a comment: copied, never renumbered.
      return commentStateAfter(before, line) == CommentState::Comment ? LineKind::PlainLine
                                                                      : header;
    }
  }
  return contains(line, kDirective) ? LineKind::GroupDirective : LineKind::PlainLine;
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

PassResult renumberControlFile(ControlFileReader& input, ControlFileWriter& output,
                               std::FILE* report) {
  std::int16_t nextNumber = 0;
  std::int64_t lineNumber = 0;
  CommentState lineState = CommentState::Undecided;
  for (;;) {
    const std::string_view line = input.nextPiece();
    if (line.empty()) return input.failed() ? PassResult::ReadError : PassResult::Completed;
    ++lineNumber;
    const LineKind kind = classifyLine(line, lineState);
    lineState = line.back() == '\n' ? CommentState::Undecided : commentStateAfter(lineState, line);
    switch (kind) {
      case LineKind::EndLine:
      case LineKind::PlainLine:
        output.write(line);
        break;
      case LineKind::FileAreaHeader:
        writeHeader(output, kFileArea, nextNumber++);
        break;
      case LineKind::MsgAreaHeader:
        writeHeader(output, kMsgArea, nextNumber++);
        break;
      case LineKind::GroupDirective: {
        output.write(line);
        const std::int16_t value = parseGroupNumber(line);
        if (nextNumber > value) {
          reportNumberingError(report, value, lineNumber);
          return PassResult::NumberingError;
        }
        nextNumber = value;
        break;
      }
    }
  }
}

}  // namespace tallyset
