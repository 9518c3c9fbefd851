// The Windows entry point: the command line arrives in UTF-16 and is handed on in UTF-8, so that a
// name is counted in characters as elsewhere and opens again once turned back into UTF-16; a name
// that is not valid UTF-16 is handed on as one that opens nothing.
#ifdef _WIN32  // Built only for Windows; tools that sweep src/ elsewhere pass over it.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "run_driver.h"

// The arguments reach the program as typed: no wildcard expansion by the C runtime.
extern "C" {
int _dowildcard = 0;  // NOLINT(bugprone-reserved-identifier): the MinGW runtime's own switch.
}

namespace {

// `text` in UTF-8, code point by code point. A surrogate without its partner, which a Windows
// name may hold, keeps its own three-byte form: that is not valid UTF-8, so the argument stays a
// name no file has, where a stand-in character would lead to another file.
std::string toUtf8(const wchar_t* text) {
  std::string converted;
  for (const wchar_t* at = text; *at != L'\0'; ++at) {
    std::uint32_t code = static_cast<std::uint16_t>(*at);
    const auto next = static_cast<std::uint16_t>(at[1]);
    if (code >= 0xD800 && code <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (next - 0xDC00);
      ++at;
    }
    if (code < 0x80) {
      converted += static_cast<char>(code);
      continue;
    }
    // The lead byte tells how many continuation bytes follow it, six bits of the code in each.
    constexpr std::array<std::uint32_t, 4> kLeadMarks{0x00, 0xC0, 0xE0, 0xF0};
    const int continuations = code < 0x800 ? 1 : code < 0x10000 ? 2 : 3;
    converted += static_cast<char>(kLeadMarks.at(continuations) | (code >> (6 * continuations)));
    for (int shift = 6 * (continuations - 1); shift >= 0; shift -= 6) {
      converted += static_cast<char>(0x80U | ((code >> shift) & 0x3FU));
    }
  }
  return converted;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // The console texts are the same bytes as on other systems: no LF turned into CR LF.
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);

  std::vector<std::string> arguments(static_cast<std::size_t>(argc));
  std::transform(argv, argv + argc, arguments.begin(), toUtf8);
  // Terminated by a null pointer, as argv is.
  std::vector<const char*> pointers(arguments.size() + 1, nullptr);
  std::transform(arguments.begin(), arguments.end(), pointers.begin(),
                 [](const std::string& argument) { return argument.c_str(); });
  return tallyset::runRenumber(argc, pointers.data());
}

#endif  // _WIN32
