// What tallyset.exe does to the console, which a test cannot see from outside it: this fills the
// console it runs on, runs tallyset.exe from its own folder with the same arguments and standard
// handles, and then looks at the console's screen buffer.
//
//   tallyset_console_check [--detached] ARGUMENTS...
//
// tallyset.exe shares the console and must blank all of it in the colours in use, cursor home;
// with --detached it runs without a console and must leave it exactly as it was. The exit status
// is tallyset.exe's when the console is as it should be; otherwise 3 (wrong console), 4 (no
// console to check) or 5 (tallyset.exe did not run), with the reason on standard error.
#ifdef _WIN32  // Built only for Windows; tools that sweep the sources elsewhere pass over it.

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kWrongConsole = 3;
constexpr int kNoConsole = 4;
constexpr int kNotRun = 5;

// What the console holds before the run, and the colours text is written in then.
constexpr wchar_t kFillCharacter = L'#';
constexpr WORD kFillColours = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE | BACKGROUND_RED;
constexpr WORD kColoursInUse = FOREGROUND_RED | FOREGROUND_GREEN | BACKGROUND_BLUE;
constexpr COORD kCursorBefore{7, 5};

int fail(int status, const char* what) {
  std::fprintf(stderr, "console check: %s\n", what);
  return status;
}

// `argument` quoted for a command line, as the C runtime splits it again.
std::wstring quoted(const std::wstring& argument) {
  std::wstring text = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote, and the quote itself, are escaped; others stand as they are.
    text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    text += c;
  }
  text.append(backslashes * 2, L'\\');
  return text + L'"';
}

// tallyset.exe beside this program.
std::wstring programBesideThis() {
  std::vector<wchar_t> path(32768);
  const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  std::wstring folder(path.data(), length);
  return folder.substr(0, folder.find_last_of(L"\\/") + 1) + L"tallyset.exe";
}

// Runs tallyset.exe with `arguments` and this program's standard handles; its exit status, or -1.
int runProgram(const std::vector<std::wstring>& arguments, bool detached) {
  const std::wstring program = programBesideThis();
  std::wstring commandLine = quoted(program);
  for (const std::wstring& argument : arguments) commandLine += L' ' + quoted(argument);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  for (const HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  PROCESS_INFORMATION process{};
  if (::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                       detached ? DETACHED_PROCESS : 0, nullptr, nullptr, &startup,
                       &process) == 0) {
    return -1;
  }
  ::CloseHandle(process.hThread);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  const bool known = ::GetExitCodeProcess(process.hProcess, &status) != 0;
  ::CloseHandle(process.hProcess);
  return known ? static_cast<int>(status) : -1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> arguments(argv + 1, argv + argc);
  const bool detached = !arguments.empty() && arguments.front() == L"--detached";
  if (detached) arguments.erase(arguments.begin());

  const HANDLE console =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (console == INVALID_HANDLE_VALUE || ::GetConsoleScreenBufferInfo(console, &info) == 0) {
    return fail(kNoConsole, "no console to check");
  }
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  DWORD done = 0;
  ::FillConsoleOutputCharacterW(console, kFillCharacter, cells, COORD{0, 0}, &done);
  ::FillConsoleOutputAttribute(console, kFillColours, cells, COORD{0, 0}, &done);
  ::SetConsoleTextAttribute(console, kColoursInUse);
  ::SetConsoleCursorPosition(console, kCursorBefore);

  const int status = runProgram(arguments, detached);
  if (status < 0) return fail(kNotRun, "tallyset.exe did not run");

  const wchar_t character = detached ? kFillCharacter : L' ';
  const WORD colours = detached ? kFillColours : kColoursInUse;
  const COORD cursor = detached ? kCursorBefore : COORD{0, 0};
  std::vector<wchar_t> characters(cells);
  std::vector<WORD> attributes(cells);
  if (::ReadConsoleOutputCharacterW(console, characters.data(), cells, COORD{0, 0}, &done) == 0 ||
      done != cells ||
      ::ReadConsoleOutputAttribute(console, attributes.data(), cells, COORD{0, 0}, &done) == 0 ||
      done != cells || ::GetConsoleScreenBufferInfo(console, &info) == 0) {
    return fail(kWrongConsole, "the console cannot be read back");
  }
  for (DWORD cell = 0; cell < cells; ++cell) {
    if (characters[cell] != character) return fail(kWrongConsole, "wrong character on screen");
    if (attributes[cell] != colours) return fail(kWrongConsole, "wrong colours on screen");
  }
  if (info.dwCursorPosition.X != cursor.X || info.dwCursorPosition.Y != cursor.Y) {
    return fail(kWrongConsole, "cursor in the wrong place");
  }
  ::CloseHandle(console);
  return status;
}

#endif  // _WIN32
