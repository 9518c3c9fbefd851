#ifdef _WIN32  // Built only for Windows; tools that sweep src/ elsewhere pass over it.

#include <windows.h>

#include <string>
#include <utility>

#include "native_file.h"

namespace tallyset {

namespace {

// native_file.h keeps the handle as an integer, the same on every system.
HANDLE handleOf(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
}

// Reads and writes go in pieces that a DWORD can count.
constexpr DWORD kMaxTransfer = DWORD{1} << 30;

// `path` in UTF-16, as Windows takes names; empty if it is not valid UTF-8 and so names nothing.
std::wstring widePath(const char* path) {
  const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  if (size <= 1) return {};
  std::wstring converted(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, converted.data(), size);
  converted.pop_back();  // the terminating NUL, already kept by std::wstring
  return converted;
}

HANDLE openPath(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  const std::wstring name = widePath(path);
  if (name.empty()) return INVALID_HANDLE_VALUE;
  return ::CreateFileW(name.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// Volume and file index tell a file apart whatever its name: another case, a hard link, a
// symbolic link or a short 8.3 name all lead to the same pair.
bool sameIdentity(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION mine{};
  BY_HANDLE_FILE_INFORMATION theirs{};
  return ::GetFileInformationByHandle(a, &mine) != 0 &&
         ::GetFileInformationByHandle(b, &theirs) != 0 &&
         mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
         mine.nFileIndexHigh == theirs.nFileIndexHigh && mine.nFileIndexLow == theirs.nFileIndexLow;
}

}  // namespace

NativeFile NativeFile::openForReading(const char* path) {
  // Others may go on reading and writing the file meanwhile, as they may elsewhere; sharing
  // writes also lets the output open on the input itself, so that the two can be compared.
  const HANDLE handle = openPath(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) return {};
  NativeFile file(reinterpret_cast<std::intptr_t>(handle));
  // A folder does not open without backup semantics; this only makes sure of it.
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(handle, &info) != 0 &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return {};
  }
  return file;
}

NativeFile NativeFile::openForWriting(const char* path) {
  // OPEN_ALWAYS creates a missing file and leaves an existing one whole until truncate(). Reading
  // the attributes is needed to compare the file with the input; other readers are let in.
  const HANDLE handle = openPath(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) return {};
  return NativeFile(reinterpret_cast<std::intptr_t>(handle));
}

bool NativeFile::isSameFile(const NativeFile& other) const {
  return isOpen() && other.isOpen() && sameIdentity(handleOf(handle_), handleOf(other.handle_));
}

bool NativeFile::isSameFile(const char* path) const {
  if (!isOpen()) return false;
  // Opened for its attributes alone, which no sharing mode keeps out; a folder opens too.
  const HANDLE named =
      openPath(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (named == INVALID_HANDLE_VALUE) return false;
  const bool same = sameIdentity(handleOf(handle_), named);
  ::CloseHandle(named);
  return same;
}

bool NativeFile::truncate() const {
  if (!isOpen()) return false;
  const HANDLE handle = handleOf(handle_);
  ::SetLastError(NO_ERROR);
  const DWORD type = ::GetFileType(handle);
  if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return false;
  // Devices such as NUL and pipes are left as they are.
  if (type != FILE_TYPE_DISK) return true;
  return ::SetFilePointerEx(handle, LARGE_INTEGER{}, nullptr, FILE_BEGIN) != 0 &&
         ::SetEndOfFile(handle) != 0;
}

bool NativeFile::close() {
  if (!isOpen()) return true;
  // The handle is gone even when closing reports an error, so it is never retried.
  return ::CloseHandle(handleOf(std::exchange(handle_, kNoHandle))) != 0;
}

std::ptrdiff_t NativeFile::readSome(char* buffer, std::size_t capacity) {
  const DWORD wanted = capacity < kMaxTransfer ? static_cast<DWORD>(capacity) : kMaxTransfer;
  DWORD got = 0;
  if (::ReadFile(handleOf(handle_), buffer, wanted, &got, nullptr) != 0) return got;
  // A pipe whose writer has gone has simply ended.
  return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

bool NativeFile::writeAll(const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD wanted = size < kMaxTransfer ? static_cast<DWORD>(size) : kMaxTransfer;
    DWORD put = 0;
    if (::WriteFile(handleOf(handle_), data, wanted, &put, nullptr) == 0 || put == 0) return false;
    data += put;
    size -= put;
  }
  return true;
}

}  // namespace tallyset

#endif  // _WIN32
