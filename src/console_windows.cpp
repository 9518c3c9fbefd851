#ifdef _WIN32  // Built only for Windows; tools that sweep src/ elsewhere pass over it.

#include <windows.h>

#include <cstdio>
#include <string>

#include "console.h"

namespace tallyset {

namespace {

// The texts go to a console in pieces of at most this many bytes, each cut between characters:
// consoles of older Windows versions refuse a single write much larger than 64 KiB.
constexpr std::size_t kConsolePiece = 8192;

// The console behind a standard handle, or nullptr when the handle leads to a file, a pipe or
// nowhere: only a console answers for its mode.
HANDLE consoleBehind(DWORD standardHandle) {
  const HANDLE handle = ::GetStdHandle(standardHandle);
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || ::GetConsoleMode(handle, &mode) == 0) {
    return nullptr;
  }
  return handle;
}

// The length of the first piece of `text`: at most `limit` bytes, ended before the first byte of a
// character so that none is split. Bytes that are no UTF-8 may leave no such place near the limit;
// the piece then ends at the limit.
std::size_t pieceLength(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  for (std::size_t length = limit; length + 4 > limit && length > 0; --length) {
    if ((static_cast<unsigned char>(text[length]) & 0xC0) != 0x80) return length;
  }
  return limit;
}

// Shows UTF-8 `text` on `console` as the characters it stands for, whatever the console's code
// page. A byte that is not part of a valid character shows as U+FFFD.
void writeToConsole(HANDLE console, std::string_view text) {
  std::wstring wide;
  while (!text.empty()) {
    const std::size_t length = pieceLength(text, kConsolePiece);
    const int bytes = static_cast<int>(length);
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, nullptr, 0);
    wide.resize(static_cast<std::size_t>(size));
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, wide.data(), size);
    text.remove_prefix(length);
    // A console may take fewer characters than offered; one that takes none has failed, and a
    // console that fails is no reason to stop the run.
    const wchar_t* next = wide.data();
    auto left = static_cast<DWORD>(wide.size());
    while (left > 0) {
      DWORD written = 0;
      if (::WriteConsoleW(console, next, left, &written, nullptr) == 0 || written == 0) return;
      next += written;
      left -= written;
    }
  }
}

// Writes `text` to the console behind `standardHandle` if there is one, and otherwise to `stream`
// as the bytes it is.
void writeTo(DWORD standardHandle, std::FILE* stream, std::string_view text) {
  const HANDLE console = consoleBehind(standardHandle);
  // What standard output still holds comes first: before a text written straight to a console,
  // and before anything on standard error.
  if (console != nullptr || stream != stdout) std::fflush(stdout);
  if (console != nullptr) {
    writeToConsole(console, text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stream);
  }
}

}  // namespace

void clearScreen() {
  // The console's own screen buffer, whatever the standard handles have been redirected to. A
  // process without a console cannot open it, and then there is nothing to clear.
  const HANDLE console =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(console, &info) != 0) {
    // Blanked in the colours of the cell under the cursor, as the board's DOS tools did, so that a
    // screen some other program coloured stays in its colours; the colours for new text stand in
    // when that cell cannot be read.
    WORD colours = info.wAttributes;
    WORD underCursor = 0;
    DWORD read = 0;
    if (::ReadConsoleOutputAttribute(console, &underCursor, 1, info.dwCursorPosition, &read) != 0 &&
        read == 1) {
      colours = underCursor;
    }
    // The whole buffer, not just the window.
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    const COORD home{0, 0};
    DWORD done = 0;
    // A screen that cannot be cleared is no reason to stop the run.
    ::FillConsoleOutputCharacterW(console, L' ', cells, home, &done);
    ::FillConsoleOutputAttribute(console, colours, cells, home, &done);
    ::SetConsoleCursorPosition(console, home);
  }
  ::CloseHandle(console);
}

void writeOutput(std::string_view text) { writeTo(STD_OUTPUT_HANDLE, stdout, text); }

void writeError(std::string_view text) { writeTo(STD_ERROR_HANDLE, stderr, text); }

}  // namespace tallyset

#endif  // _WIN32
