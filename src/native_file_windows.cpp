#ifdef _WIN32  // Built only for Windows; tools that sweep src/ elsewhere pass over it.

#include <windows.h>

#include <array>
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
  if (name.empty()) {
    ::SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  return ::CreateFileW(name.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// The file's 128-bit id on its volume, where the file system keeps one (ReFS has no other unique
// number); empty otherwise.
std::string longIdOf(HANDLE handle) {
  FILE_ID_INFO info{};
  if (::GetFileInformationByHandleEx(handle, FileIdInfo, &info, sizeof info) == 0) return {};
  return fileNumberKey(info.VolumeSerialNumber, info.FileId.Identifier, sizeof info.FileId);
}

// The volume and the 64-bit file index; empty where the system cannot say.
std::string shortIdOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(handle, &info) == 0) return {};
  const std::array<DWORD, 2> index{info.nFileIndexLow, info.nFileIndexHigh};
  return fileNumberKey(info.dwVolumeSerialNumber,
                       reinterpret_cast<const unsigned char*>(index.data()), sizeof index);
}

// The name the system gives the file, links and case resolved, on its device; empty if it cannot
// say.
std::wstring finalPathOf(HANDLE handle) {
  constexpr DWORD kFlags = FILE_NAME_NORMALIZED | VOLUME_NAME_NT;
  const DWORD size = ::GetFinalPathNameByHandleW(handle, nullptr, 0, kFlags);
  if (size == 0) return {};
  std::wstring path(size, L'\0');
  const DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), size, kFlags);
  if (length == 0 || length >= size) return {};
  path.resize(length);
  return path;
}

// Another case, a hard link, a symbolic link or a short 8.3 name all lead to the same file id;
// where the file system has none, the final names are compared instead.
FileIdentity identityOf(HANDLE a, HANDLE b) {
  const FileIdentityFacts mine{longIdOf(a), shortIdOf(a), finalPathOf(a)};
  const FileIdentityFacts theirs{longIdOf(b), shortIdOf(b), finalPathOf(b)};
  return compareFileIdentity(mine, theirs);
}

// Whether `path` leads to the file open as `mine`.
FileIdentity identityWithPath(HANDLE mine, const char* path) {
  // Opened for its attributes alone, which no sharing mode keeps out; a folder opens too.
  const HANDLE named =
      openPath(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (named == INVALID_HANDLE_VALUE) {
    // Where the name leads nowhere it is no other file; any other failure leaves it open.
    const DWORD error = ::GetLastError();
    const bool nothingThere = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                              error == ERROR_INVALID_NAME;
    return nothingThere ? FileIdentity::kDifferent : FileIdentity::kUnknown;
  }
  const FileIdentity identity = identityOf(mine, named);
  ::CloseHandle(named);
  return identity;
}

}  // namespace

bool NativeFile::canName(const char* path) {
  return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0) > 0;
}

NativeFile NativeFile::openForReading(const char* path) {
  // Others may go on reading and writing the file meanwhile; sharing writes also lets the output
  // open on the input itself, so that the two can be compared. Deleting is not shared: on many
  // volumes a deleted file keeps its name until its last handle closes, so an editor that saves
  // by deleting the file and renaming its new text into place would have the rename refused and
  // lose the control file when the run ends. Refused at once, its delete loses nothing.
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

void NativeFile::createIfMissing(const char* path) {
  const HANDLE handle =
      openPath(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
  if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
}

FileIdentity NativeFile::identityWith(const NativeFile& other) const {
  if (!isOpen() || !other.isOpen()) return FileIdentity::kUnknown;
  return identityOf(handleOf(handle_), handleOf(other.handle_));
}

FileIdentity NativeFile::identityWith(const char* path) const {
  if (!isOpen()) return FileIdentity::kUnknown;
  return identityWithPath(handleOf(handle_), path);
}

FileIdentity standardStreamIdentityWith(StandardStream stream, const char* path) {
  const HANDLE handle =
      ::GetStdHandle(stream == StandardStream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  // A console, a pipe or a device such as NUL is no named file.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      ::GetFileType(handle) != FILE_TYPE_DISK) {
    return FileIdentity::kDifferent;
  }
  return identityWithPath(handle, path);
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

bool NativeFile::confirmWrites() const {
  if (!isOpen()) return false;
  // Only a disk file has a cache to wait for; flushing a pipe would wait for its reader instead.
  const HANDLE handle = handleOf(handle_);
  return ::GetFileType(handle) != FILE_TYPE_DISK || ::FlushFileBuffers(handle) != 0;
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
