// Starts tallyset.exe with arguments that no UTF-8 command line can carry: names holding UTF-16
// code units of any value, a surrogate without its partner included, as a Windows program can
// pass them to another.
//
//   tallyset_utf16_launch ARGUMENTS...
//
// Each argument is handed on with every \uXXXX (four hex digits) turned into that code unit. It
// runs tallyset.exe from its own folder with its own standard handles, and ends with its exit
// status, or 5 when it could not be run.
#ifdef _WIN32  // Built only for Windows; tools that sweep the sources elsewhere pass over it.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr int kNotRun = 5;

// `argument` with each \uXXXX turned into its code unit.
std::wstring decoded(const std::wstring& argument) {
  std::wstring text;
  for (std::size_t at = 0; at < argument.size(); ++at) {
    if (argument.compare(at, 2, L"\\u") == 0 && at + 6 <= argument.size()) {
      text += static_cast<wchar_t>(std::wcstoul(argument.substr(at + 2, 4).c_str(), nullptr, 16));
      at += 5;
    } else {
      text += argument[at];
    }
  }
  return text;
}

// tallyset.exe beside this program.
std::wstring programBesideThis() {
  std::vector<wchar_t> path(32768);
  const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  const std::wstring self(path.data(), length);
  return self.substr(0, self.find_last_of(L"\\/") + 1) + L"tallyset.exe";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring program = programBesideThis();
  // The tests' names hold no blanks, quotes or backslashes once decoded, so plain quotes do.
  std::wstring commandLine = L"\"" + program + L"\"";
  for (int i = 1; i < argc; ++i) commandLine += L" \"" + decoded(argv[i]) + L"\"";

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
  if (::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       nullptr, &startup, &process) == 0) {
    std::fprintf(stderr, "utf16 launch: tallyset.exe did not start\n");
    return kNotRun;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = kNotRun;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return static_cast<int>(status);
}

#endif  // _WIN32
