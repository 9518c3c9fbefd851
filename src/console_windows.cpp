#ifdef _WIN32  // Built only for Windows; tools that sweep src/ elsewhere pass over it.

#include <windows.h>

#include <cstdio>

#include "console.h"

namespace tallyset {

void clearScreen() {
  // The console's own screen buffer, whatever the standard handles have been redirected to. A
  // process without a console cannot open it, and then there is nothing to clear.
  const HANDLE console =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(console, &info) != 0) {
    // The whole buffer, not just the window, blanked in the colours in use when the run began.
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    const COORD home{0, 0};
    DWORD done = 0;
    // A screen that cannot be cleared is no reason to stop the run.
    ::FillConsoleOutputCharacterW(console, L' ', cells, home, &done);
    ::FillConsoleOutputAttribute(console, info.wAttributes, cells, home, &done);
    ::SetConsoleCursorPosition(console, home);
  }
  ::CloseHandle(console);
}

void writeOutput(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void writeError(std::string_view text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace tallyset

#endif  // _WIN32
