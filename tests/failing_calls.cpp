// Preloaded into the program by the end-to-end tests (LD_PRELOAD): makes one system call fail for
// one file, as a failing disk or a network drive that went away would, where no real file can be
// made to do so on demand.
//
// TALLYSET_FAIL_FILE names the file (the last part of its path, a shell pattern such as
// "MsgArea.new.*" for a name with random letters), TALLYSET_FAIL_CALL the call:
//   open    opening the file reports ENFILE (the system's table of open files is full)
//   close   the file is closed, but close reports EIO (a write behind that failed)
//   read    once a block of the file (4 KiB or more) has been read, reading it reports EIO
//   rename  renaming the file reports EIO, and it keeps its name
//   rename-signalled
//           SIGTERM is raised in the program just before the file is renamed, as a kill that
//           comes while the copy is being put in place; the rename then goes ahead
//   stat    looking the file up by its name reports ENOENT, as if another program had renamed
//           it away after the run opened it
// Every other call, and every call on any other file, goes through unchanged.
//
// TALLYSET_RANDOM_BYTES, in hexadecimal digits, gives the bytes `getrandom` hands out first, in
// order, so that a test can tell the name of the new file a run will try first and take that name
// beforehand. A call is given chosen bytes only while enough of them are left for all it asks;
// once they are used up, `getrandom` goes through unchanged.

// Both names of the open and stat calls are defined here, whichever one the program was built to
// use.
#undef _FILE_OFFSET_BITS

#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// True if `call` is the one to fail and `path` names the file to fail it for.
bool failsFor(std::string_view call, std::string_view path) {
  const char* chosenCall = std::getenv("TALLYSET_FAIL_CALL");
  const char* chosenFile = std::getenv("TALLYSET_FAIL_FILE");
  if (chosenCall == nullptr || chosenFile == nullptr || call != chosenCall) return false;
  const std::string name(path.substr(path.rfind('/') + 1));
  return ::fnmatch(chosenFile, name.c_str(), 0) == 0;
}

// True if `call` is the one to fail and `fd` is open on the file to fail it for.
bool failsFor(std::string_view call, int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::array<char, 4096> target{};
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  if (length <= 0) return false;
  return failsFor(call, std::string_view(target.data(), static_cast<std::size_t>(length)));
}

// The real function behind the one this library puts in front of it.
template <typename Function>
Function* next(const char* name) {
  return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

// `open` or `open64` as `name` calls it: fails for the chosen file, goes through otherwise.
int openCalled(const char* name, const char* path, int flags, std::va_list rest) {
  // The mode is there only when a file may be created.
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(rest, mode_t) : 0;
  if (failsFor("open", path)) {
    errno = ENFILE;
    return -1;
  }
  return next<int(const char*, int, ...)>(name)(path, flags, mode);
}

// The value of the hexadecimal digit `c`, or -1.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Fills `buffer` with the next `size` chosen bytes of TALLYSET_RANDOM_BYTES; false, taking none,
// where fewer are left or none were chosen.
bool takeChosenBytes(void* buffer, std::size_t size) {
  // The bytes handed out so far; the program draws its names from one thread.
  static std::size_t taken = 0;
  const char* digits = std::getenv("TALLYSET_RANDOM_BYTES");
  if (digits == nullptr) return false;
  const std::size_t chosen = std::strlen(digits) / 2;
  if (chosen - std::min(taken, chosen) < size) return false;
  auto* bytes = static_cast<unsigned char*>(buffer);
  for (std::size_t i = 0; i < size; ++i, ++taken) {
    const int high = hexDigit(digits[2 * taken]);
    const int low = hexDigit(digits[2 * taken + 1]);
    if (high < 0 || low < 0) std::abort();
    bytes[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return true;
}

}  // namespace

extern "C" ssize_t getrandom(void* buffer, size_t size, unsigned int flags) {
  if (takeChosenBytes(buffer, size)) return static_cast<ssize_t>(size);
  return next<ssize_t(void*, size_t, unsigned int)>("getrandom")(buffer, size, flags);
}

extern "C" int open(const char* path, int flags, ...) {
  std::va_list rest;
  va_start(rest, flags);
  const int fd = openCalled("open", path, flags, rest);
  va_end(rest);
  return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
  std::va_list rest;
  va_start(rest, flags);
  const int fd = openCalled("open64", path, flags, rest);
  va_end(rest);
  return fd;
}

extern "C" int close(int fd) {
  const bool fail = failsFor("close", fd);
  const int result = next<int(int)>("close")(fd);
  if (!fail || result != 0) return result;
  errno = EIO;
  return -1;
}

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
  // Past its first block, part of the file has been read and renumbered; a look at its first
  // bytes alone does not count.
  constexpr off_t kBlock = 4096;
  if (!failsFor("read", fd) || ::lseek(fd, 0, SEEK_CUR) < kBlock) {
    return next<ssize_t(int, void*, size_t)>("read")(fd, buffer, size);
  }
  errno = EIO;
  return -1;
}

extern "C" int rename(const char* from, const char* to) {
  if (failsFor("rename-signalled", from)) ::raise(SIGTERM);
  if (!failsFor("rename", from)) return next<int(const char*, const char*)>("rename")(from, to);
  errno = EIO;
  return -1;
}

extern "C" int stat(const char* path, struct stat* info) {
  if (!failsFor("stat", path)) return next<int(const char*, struct stat*)>("stat")(path, info);
  errno = ENOENT;
  return -1;
}

extern "C" int stat64(const char* path, struct stat64* info) {
  if (!failsFor("stat", path)) return next<int(const char*, struct stat64*)>("stat64")(path, info);
  errno = ENOENT;
  return -1;
}
