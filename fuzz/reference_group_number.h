// The number a group line names, read the slow and obvious way: the fuzz targets hold the
// program's fast reader and their model of the pass against it.
#pragma once

#include <cstdint>
#include <string>

namespace tallyset::fuzz {

inline bool isWhite(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// After the last blank that is not part of the trailing white space, or straight after the
// keyword when there is no such blank: white space, a sign, digits; 32-bit wrap, low 16 bits.
inline std::int16_t referenceGroupNumber(const std::string& line) {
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

}  // namespace tallyset::fuzz
