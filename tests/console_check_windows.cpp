// What tallyset.exe does to the console, which a test cannot see from outside it: this fills the
// console it runs on, runs tallyset.exe from its own folder with the given arguments, and then
// looks at the console's screen buffer.
//
//   tallyset_console_check [--detached | --on-console | --output-on-console] ARGUMENTS...
//
// Without an option tallyset.exe gets this program's standard handles (files, in the tests) and
// shares its console: it must blank all of it in the colours of the cell that was under the cursor,
// cursor home. With --detached it runs without a console and must leave it exactly as it was.
// With --on-console its standard output and error are the console itself, with --output-on-console
// only its standard output (its errors go to this program's standard error); the console must then
// be blank in those colours apart from the text written in the colours in use, nothing past the
// cursor, and this program writes what the screen shows to its standard output in UTF-8: each row
// without its trailing blanks and ended by LF, the empty rows at the bottom left out. In every
// case the console's code page is 437 and must stay so.
//
// The exit status is tallyset.exe's when the console is as it should be; otherwise 3 (wrong
// console), 4 (no console to check) or 5 (tallyset.exe did not start, or ended with no status of
// its own), with the reason on standard error.
#ifdef _WIN32  // Built only for Windows; tools that sweep the sources elsewhere pass over it.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kWrongConsole = 3;
constexpr int kNoConsole = 4;
constexpr int kNotRun = 5;

// What the console holds before the run: a screen full of one character in one set of colours,
// the cell under the cursor in colours of its own, and text written in a third set.
constexpr wchar_t kFillCharacter = L'#';
constexpr WORD kFillColours = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE | BACKGROUND_RED;
constexpr WORD kColoursUnderCursor = FOREGROUND_GREEN | BACKGROUND_RED | BACKGROUND_BLUE;
constexpr WORD kColoursInUse = FOREGROUND_RED | FOREGROUND_GREEN | BACKGROUND_BLUE;
constexpr COORD kCursorBefore{7, 5};
// A code page that holds none of the letters the tests name files with, so that a name shows
// right only if it reaches the console as Unicode.
constexpr UINT kCodePage = 437;

enum class Mode { kRedirected, kDetached, kOnConsole, kOutputOnConsole };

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

// Runs tallyset.exe with `arguments`, this program's standard input, and `output` and `error` as
// its standard output and error; its exit status, or -1 with the reason on standard error. A
// launch that fails ran nothing, so it is tried again a few times before the run counts as lost.
int runProgram(const std::vector<std::wstring>& arguments, bool detached, HANDLE output,
               HANDLE error) {
  const std::wstring program = programBesideThis();
  std::wstring commandLine = quoted(program);
  for (const std::wstring& argument : arguments) commandLine += L' ' + quoted(argument);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output;
  startup.hStdError = error;
  for (const HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  PROCESS_INFORMATION process{};
  constexpr int kLaunches = 3;
  std::vector<DWORD> reasons;  // why each failed launch failed
  while (true) {
    // CreateProcessW may write into the command line, so each launch gets it afresh.
    std::wstring line = commandLine;
    if (::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                         detached ? DETACHED_PROCESS : 0, nullptr, nullptr, &startup,
                         &process) != 0) {
      break;
    }
    reasons.push_back(::GetLastError());
    if (reasons.size() == kLaunches) {
      std::fprintf(stderr, "console check: tallyset.exe did not start, errors");
      for (const DWORD reason : reasons) {
        std::fprintf(stderr, " %lu", static_cast<unsigned long>(reason));
      }
      std::fprintf(stderr, "\n");
      return -1;
    }
    ::Sleep(200);
  }
  ::CloseHandle(process.hThread);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  const bool known = ::GetExitCodeProcess(process.hProcess, &status) != 0;
  const DWORD reason = ::GetLastError();
  ::CloseHandle(process.hProcess);
  if (!known) {
    std::fprintf(stderr, "console check: no exit status from tallyset.exe, error %lu\n",
                 static_cast<unsigned long>(reason));
    return -1;
  }
  // tallyset.exe ends with 0, 1 or 255; anything else (an exception code, say) is named here, as
  // a status above 255 would reach the tests cut to its lowest byte.
  if (status > 255) {
    std::fprintf(stderr, "console check: tallyset.exe ended with status 0x%08lx\n",
                 static_cast<unsigned long>(status));
    return -1;
  }
  return static_cast<int>(status);
}

// The screen's rows as described above, in UTF-8.
std::string screenText(const std::vector<wchar_t>& characters, std::size_t width) {
  std::string text;
  std::size_t keptLength = 0;  // up to the end of the last row that is not empty
  for (std::size_t start = 0; start + width <= characters.size(); start += width) {
    std::size_t length = width;
    while (length > 0 && characters[start + length - 1] == L' ') --length;
    if (length > 0) {
      const int size = ::WideCharToMultiByte(
          CP_UTF8, 0, &characters[start], static_cast<int>(length), nullptr, 0, nullptr, nullptr);
      std::string row(static_cast<std::size_t>(size), '\0');
      ::WideCharToMultiByte(CP_UTF8, 0, &characters[start], static_cast<int>(length), row.data(),
                            size, nullptr, nullptr);
      text += row;
    }
    text += '\n';
    if (length > 0) keptLength = text.size();
  }
  text.resize(keptLength);
  return text;
}

// The mode an option names, or the first mode for anything else; an option is taken out.
Mode takeMode(std::vector<std::wstring>& arguments) {
  if (arguments.empty()) return Mode::kRedirected;
  const std::wstring& option = arguments.front();
  Mode mode = Mode::kRedirected;
  if (option == L"--detached") mode = Mode::kDetached;
  if (option == L"--on-console") mode = Mode::kOnConsole;
  if (option == L"--output-on-console") mode = Mode::kOutputOnConsole;
  if (mode != Mode::kRedirected) arguments.erase(arguments.begin());
  return mode;
}

// The console as tallyset.exe left it.
struct Screen {
  std::vector<wchar_t> characters;
  std::vector<WORD> attributes;
  DWORD width = 0;
  DWORD cursor = 0;  // as a cell number, counted row by row
};

bool readScreen(HANDLE console, Screen& screen) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(console, &info) == 0) return false;
  screen.width = static_cast<DWORD>(info.dwSize.X);
  const DWORD cells = screen.width * static_cast<DWORD>(info.dwSize.Y);
  screen.cursor = static_cast<DWORD>(info.dwCursorPosition.Y) * screen.width +
                  static_cast<DWORD>(info.dwCursorPosition.X);
  screen.characters.resize(cells);
  screen.attributes.resize(cells);
  DWORD characters = 0;
  DWORD attributes = 0;
  return ::ReadConsoleOutputCharacterW(console, screen.characters.data(), cells, COORD{0, 0},
                                       &characters) != 0 &&
         ::ReadConsoleOutputAttribute(console, screen.attributes.data(), cells, COORD{0, 0},
                                      &attributes) != 0 &&
         characters == cells && attributes == cells;
}

// What is wrong with a console that tallyset.exe should have left alone, or nullptr.
const char* untouchedFault(const Screen& screen) {
  const DWORD cellUnderCursor =
      static_cast<DWORD>(kCursorBefore.Y) * screen.width + static_cast<DWORD>(kCursorBefore.X);
  for (DWORD cell = 0; cell < screen.characters.size(); ++cell) {
    const WORD colours = cell == cellUnderCursor ? kColoursUnderCursor : kFillColours;
    if (screen.characters[cell] != kFillCharacter) return "the screen was changed";
    if (screen.attributes[cell] != colours) return "the colours were changed";
  }
  if (screen.cursor != cellUnderCursor) return "the cursor was moved";
  return nullptr;
}

// What is wrong with a console that tallyset.exe should have blanked in the colours that were
// under the cursor, or nullptr. With `textOnScreen` it may have written before the cursor, in the
// colours in use; without, it wrote nothing there and the cursor is home.
const char* blankedFault(const Screen& screen, bool textOnScreen) {
  for (DWORD cell = 0; cell < screen.characters.size(); ++cell) {
    const wchar_t character = screen.characters[cell];
    const bool blank = character == L' ' && screen.attributes[cell] == kColoursUnderCursor;
    const bool written =
        textOnScreen && cell < screen.cursor && screen.attributes[cell] == kColoursInUse;
    if (blank || written) continue;
    return character == kFillCharacter || character == L' '
               ? "not blanked in the colours under the cursor"
               : "text where none was written";
  }
  if (!textOnScreen && screen.cursor != 0) return "cursor not home";
  return nullptr;
}

// The console this program runs on, opened for reading and writing, and what `info` tells of it;
// or INVALID_HANDLE_VALUE with the reason on standard error. It is looked for a few times: under
// Wine, a program started on a terminal has now and then found no console at its first look.
HANDLE openConsole(CONSOLE_SCREEN_BUFFER_INFO& info) {
  constexpr int kLooks = 5;
  for (int look = 1;; ++look) {
    const HANDLE console =
        ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (console != INVALID_HANDLE_VALUE && ::GetConsoleScreenBufferInfo(console, &info) != 0) {
      return console;
    }
    const DWORD reason = ::GetLastError();
    if (console != INVALID_HANDLE_VALUE) ::CloseHandle(console);
    if (look == kLooks) {
      std::fprintf(stderr, "console check: no console to check (%s failed, error %lu)\n",
                   console == INVALID_HANDLE_VALUE ? "opening CONOUT$" : "reading its size",
                   static_cast<unsigned long>(reason));
      return INVALID_HANDLE_VALUE;
    }
    ::Sleep(200);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> arguments(argv + 1, argv + argc);
  const Mode mode = takeMode(arguments);
  const bool textOnScreen = mode == Mode::kOnConsole || mode == Mode::kOutputOnConsole;

  CONSOLE_SCREEN_BUFFER_INFO info{};
  const HANDLE console = openConsole(info);
  if (console == INVALID_HANDLE_VALUE) return kNoConsole;
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  DWORD done = 0;
  ::FillConsoleOutputCharacterW(console, kFillCharacter, cells, COORD{0, 0}, &done);
  ::FillConsoleOutputAttribute(console, kFillColours, cells, COORD{0, 0}, &done);
  ::FillConsoleOutputAttribute(console, kColoursUnderCursor, 1, kCursorBefore, &done);
  ::SetConsoleTextAttribute(console, kColoursInUse);
  ::SetConsoleCursorPosition(console, kCursorBefore);
  if (::SetConsoleOutputCP(kCodePage) == 0) return fail(kNoConsole, "no code page to set");

  const HANDLE output = textOnScreen ? console : ::GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE error = mode == Mode::kOnConsole ? console : ::GetStdHandle(STD_ERROR_HANDLE);
  const int status = runProgram(arguments, mode == Mode::kDetached, output, error);
  if (status < 0) return kNotRun;

  Screen screen;
  const bool read = readScreen(console, screen);
  ::CloseHandle(console);
  if (!read) return fail(kWrongConsole, "the console cannot be read back");
  const char* fault =
      mode == Mode::kDetached ? untouchedFault(screen) : blankedFault(screen, textOnScreen);
  if (fault != nullptr) return fail(kWrongConsole, fault);
  if (::GetConsoleOutputCP() != kCodePage) return fail(kWrongConsole, "the code page was changed");

  if (textOnScreen) {
    // Standard output as given, so that LF stays LF in what the test reads.
    ::_setmode(::_fileno(stdout), _O_BINARY);
    const std::string text = screenText(screen.characters, screen.width);
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  return status;
}

#endif  // _WIN32
