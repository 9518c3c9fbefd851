// The Windows entry point: the command line arrives in UTF-16 and is handed on in UTF-8, so that a
// name is counted in characters as elsewhere and opens again once turned back into UTF-16.
#ifdef _WIN32  // Built only for Windows; tools that sweep src/ elsewhere pass over it.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "run_driver.h"

// The arguments reach the program as typed: no wildcard expansion by the C runtime.
extern "C" {
int _dowildcard = 0;  // NOLINT(bugprone-reserved-identifier): the MinGW runtime's own switch.
}

namespace {

std::string toUtf8(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string converted(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, converted.data(), size, nullptr, nullptr);
  converted.pop_back();  // the terminating NUL, already kept by std::string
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
