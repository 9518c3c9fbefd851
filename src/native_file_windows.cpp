#ifdef _WIN32  // Built only for Windows; tools that sweep src/ elsewhere pass over it.

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "native_file.h"
#include "new_file_name.h"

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

// Whether `path` may lead to the file open as `mine`; a name that leads nowhere, or that cannot be
// opened to look at, leads to no file of the run, and a device (NUL, CON, ...) is no file of it
// either: it has no file id to tell it by, and the copy is never written into one.
bool mayBeAtPath(HANDLE mine, const char* path) {
  // Opened for its attributes alone, which no sharing mode keeps out; a folder opens too.
  const HANDLE named =
      openPath(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (named == INVALID_HANDLE_VALUE) return false;
  if (::GetFileType(named) != FILE_TYPE_DISK) {
    ::CloseHandle(named);
    return false;
  }
  const FileIdentity identity = identityOf(mine, named);
  ::CloseHandle(named);
  return identity != FileIdentity::kDifferent;
}

// Whether `name`, followed through every link and junction to its end, is a folder; false where
// it leads nowhere.
bool leadsToFolder(const std::wstring& name) {
  // Opened for its attributes alone, links followed; a folder opens with backup semantics only.
  const HANDLE target = ::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (target == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool folder = ::GetFileInformationByHandle(target, &info) != 0 &&
                      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  ::CloseHandle(target);
  return folder;
}

// The disk file behind a standard stream, or nullptr: a console, a pipe or a device such as NUL is
// no named file.
HANDLE diskFileBehind(StandardStream stream) {
  const HANDLE handle =
      ::GetStdHandle(stream == StandardStream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      ::GetFileType(handle) != FILE_TYPE_DISK) {
    return nullptr;
  }
  return handle;
}

// --- The new file, removed when the console ends the run -------------------------------------

// The name of the new file the copy is being written into, for the console's control handler to
// remove when Ctrl-C, Ctrl-Break or a closed console window ends the run. The handler runs on a
// thread of its own and can reach nothing but what is global, so this is the one piece of state
// the program keeps outside its functions: without it a run ended part way would leave its
// unfinished copy behind. The copy's name is at most 12 characters and ".new", so its new file's
// name fits.
std::array<wchar_t, 256> g_newFileName{};

// What g_newFileName stands for: no file, a file being made, renamed or removed right now (the
// handler waits for that to end), or a file the handler is to remove.
enum NewFileState : int { kNoNewFile, kNewFileChanging, kNewFileStanding };
std::atomic<int> g_newFileState{kNoNewFile};

BOOL WINAPI removeNewFileAndEnd(DWORD /*event*/) {
  while (g_newFileState.load() == kNewFileChanging) ::Sleep(1);
  // Opened with delete shared, the file goes when the process ends and its handle with it.
  if (g_newFileState.load() == kNewFileStanding) ::DeleteFileW(g_newFileName.data());
  // The next handler, the system's own, ends the process as it would have.
  return FALSE;
}

// Bits for a new file's name, from the clock, the process number and the attempt: a name taken by
// chance or on purpose is only tried again.
std::uint64_t nameBits(unsigned attempt) {
  LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  return mixedBits(static_cast<std::uint64_t>(now.QuadPart) ^
                   (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32) ^ attempt);
}

// How many names are tried before the folder is taken to refuse new files.
constexpr unsigned kNameAttempts = 100;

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

void NativeFile::createIfMissing(const char* path) {
  // CREATE_NEW: an existing name, a link even if it leads nowhere, is never opened.
  const HANDLE handle = openPath(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
  if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
}

bool NativeFile::mayReplace(const char* path) {
  const std::wstring name = widePath(path);
  if (name.empty()) return false;
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  // A link is replaced, never written through, unless it leads to a folder: a symbolic link or a
  // junction that does stands for that folder and is refused as the folder is. A folder and a
  // read-only file are not replaced.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return !leadsToFolder(name);
  return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
}

NativeFile NativeFile::createBeside(const char* path, const NativeFile& /*model*/,
                                    std::string& name) {
  // The new file takes the folder's inherited permissions, as any new file there.
  ::SetConsoleCtrlHandler(removeNewFileAndEnd, TRUE);
  for (unsigned attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string candidate = newFileName(path, nameBits(attempt));
    const std::wstring wide = widePath(candidate.c_str());
    if (wide.empty() || wide.size() >= g_newFileName.size()) return {};
    g_newFileName.fill(L'\0');
    std::copy(wide.begin(), wide.end(), g_newFileName.begin());
    g_newFileState.store(kNewFileChanging);
    // Delete shared, so that the control handler can remove it while it is open.
    const HANDLE handle =
        ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      g_newFileState.store(kNoNewFile);
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return {};
    }
    // A name the system takes for a device (NUL, CON, COM1, ... with any extension on many
    // Windows versions) opens that device, not a file: nothing would be written anywhere.
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
      g_newFileState.store(kNoNewFile);
      ::CloseHandle(handle);
      return {};
    }
    g_newFileState.store(kNewFileStanding);
    name = std::move(candidate);
    return NativeFile(reinterpret_cast<std::intptr_t>(handle));
  }
  return {};
}

bool NativeFile::renameOver(const std::string& from, const char* to) {
  const std::wstring source = widePath(from.c_str());
  const std::wstring target = widePath(to);
  g_newFileState.store(kNewFileChanging);
  const bool renamed = !source.empty() && !target.empty() &&
                       ::MoveFileExW(source.c_str(), target.c_str(),
                                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  g_newFileState.store(renamed ? kNoNewFile : kNewFileStanding);
  return renamed;
}

void NativeFile::remove(const std::string& path) {
  const std::wstring name = widePath(path.c_str());
  g_newFileState.store(kNewFileChanging);
  if (!name.empty()) ::DeleteFileW(name.c_str());
  g_newFileState.store(kNoNewFile);
}

bool NativeFile::mayBeAt(const char* path) const {
  return !isOpen() || mayBeAtPath(handleOf(handle_), path);
}

bool NativeFile::mayBeBehind(StandardStream stream) const {
  const HANDLE standard = diskFileBehind(stream);
  if (standard == nullptr) return false;
  return !isOpen() || identityOf(handleOf(handle_), standard) != FileIdentity::kDifferent;
}

bool standardStreamMayBeAt(StandardStream stream, const char* path) {
  const HANDLE standard = diskFileBehind(stream);
  return standard != nullptr && mayBeAtPath(standard, path);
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
