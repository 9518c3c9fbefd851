// The rules of the renumbering pass, written the slow and obvious way, a piece at a time with
// plain string searches: the tests and the fuzz targets hold the program's pass and number reader
// against it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tallyset::model {

inline bool isWhite(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// After the last blank that is not part of the trailing white space, or straight after the
// keyword when there is no such blank: white space, a sign, digits; 32-bit wrap, low 16 bits.
inline std::int16_t groupNumber(const std::string& line) {
  std::size_t end = line.size();
  while (end > 0 && isWhite(line[end - 1])) --end;
  std::size_t start = std::string::npos;
  for (std::size_t i = end; i > 0; --i) {
    if (line[i - 1] == ' ') {
      start = i;
      break;
    }
  }
  if (start == std::string::npos) {
    const std::size_t keyword = line.find("%#tallyset");
    if (keyword == std::string::npos) return 0;
    start = keyword + std::string("%#tallyset").size();
  }
  std::string rest = line.substr(start);
  while (!rest.empty() && isWhite(rest.front())) rest.erase(0, 1);
  long long sign = 1;
  if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
    if (rest.front() == '-') sign = -1;
    rest.erase(0, 1);
  }
  long long value = 0;
  for (const char c : rest) {
    if (c < '0' || c > '9') break;
    value = (value * 10 + (c - '0')) % (1LL << 32);
  }
  long long low = ((sign * value) % 65536 + 65536) % 65536;
  if (low >= 32768) low -= 65536;
  return static_cast<std::int16_t>(low);
}

// What the pass must make of a file.
struct Renumbered {
  std::string output;  // with plain line feeds
  bool numberingError = false;
  int value = 0;       // after a numbering error: the group line's number
  long long line = 0;  // and its line, each piece counted
};

inline bool holds(const std::string& text, const char* word) {
  return text.find(word) != std::string::npos;
}

// Whether `piece` opens with `keyword` as a word of its own, after the blanks and tabs at its
// start (and a byte-order mark before them if it is the first piece of the input).
inline bool opensWith(const std::string& piece, const std::string& keyword, bool firstOfInput) {
  std::string rest = piece;
  if (firstOfInput && rest.starts_with("\xEF\xBB\xBF")) rest.erase(0, 3);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.erase(0, 1);
  if (!rest.starts_with(keyword)) return false;
  if (rest.size() == keyword.size()) return true;
  const char after = rest[keyword.size()];
  return after == ' ' || after == '\t' || after == '\n';
}

inline Renumbered renumber(std::string_view bytes) {
  // The text as the board's tools read it: cut at Ctrl-Z, carriage returns gone.
  std::string text;
  for (const char c : bytes) {
    if (c == '\x1A') break;
    if (c != '\r') text += c;
  }
  // Pieces of at most 255 bytes, each ending at its line feed or where 255 bytes are reached.
  std::vector<std::string> pieces;
  std::string piece;
  for (const char c : text) {
    piece += c;
    if (c == '\n' || piece.size() == 255) {
      pieces.push_back(piece);
      piece.clear();
    }
  }
  if (!piece.empty()) pieces.push_back(piece);

  Renumbered m;
  int count = 0;          // kept wide here and wrapped by hand
  std::string lineSoFar;  // the line a piece belongs to, up to and including the piece
  long long line = 0;
  bool firstLine = true;  // no line feed has come yet
  for (const std::string& p : pieces) {
    ++line;
    const bool firstOfInput = line == 1;
    lineSoFar += p;
    // A comment line starts, after blanks and tabs (and a byte-order mark opening the input),
    // with % or ;.
    std::string seen = lineSoFar;
    if (firstLine && seen.starts_with("\xEF\xBB\xBF")) seen.erase(0, 3);
    const std::size_t first = seen.find_first_not_of(" \t");
    const bool comment = first != std::string::npos && (seen[first] == '%' || seen[first] == ';');
    const bool areaNamed = holds(p, "FileArea") || holds(p, "MsgArea");
    const char* header = nullptr;
    if (!comment && opensWith(p, "FileArea", firstOfInput)) header = "FileArea ";
    if (!comment && opensWith(p, "MsgArea", firstOfInput)) header = "MsgArea ";
    if (holds(p, "End FileArea") || holds(p, "End MsgArea")) {
      m.output += p;
    } else if (header != nullptr) {
      m.output += header + std::to_string(count) + "\n";
      count = count == 32767 ? -32768 : count + 1;
    } else if (holds(p, "%#tallyset") && !areaNamed) {
      m.output += p;
      const int value = groupNumber(p);
      if (count > value) {
        m.numberingError = true;
        m.value = value;
        m.line = line;
        return m;
      }
      count = value;
    } else {
      m.output += p;
    }
    if (p.back() == '\n') {
      lineSoFar.clear();
      firstLine = false;
    }
  }
  return m;
}

}  // namespace tallyset::model
