#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "native_file.h"

namespace tallyset {

namespace {

int descriptorOf(std::intptr_t handle) { return static_cast<int>(handle); }

FileIdentity identityOf(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino ? FileIdentity::kSame
                                                      : FileIdentity::kDifferent;
}

// Whether `path` leads to the file described by `mine`.
FileIdentity identityWithPath(const struct stat& mine, const char* path) {
  struct stat theirs {};
  if (::stat(path, &theirs) != 0) {
    // Where the name leads nowhere it is no other file; any other failure leaves it open.
    return errno == ENOENT || errno == ENOTDIR ? FileIdentity::kDifferent : FileIdentity::kUnknown;
  }
  return identityOf(mine, theirs);
}

}  // namespace

// Any string of bytes without a NUL is a possible name here.
bool NativeFile::canName(const char* /*path*/) { return true; }

NativeFile NativeFile::openForReading(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {};
  NativeFile file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) return {};
  return file;
}

NativeFile NativeFile::openForWriting(const char* path) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return {};
  return NativeFile(fd);
}

void NativeFile::createIfMissing(const char* path) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd >= 0) ::close(fd);
}

FileIdentity NativeFile::identityWith(const NativeFile& other) const {
  struct stat mine {};
  struct stat theirs {};
  if (!isOpen() || !other.isOpen() || ::fstat(descriptorOf(handle_), &mine) != 0 ||
      ::fstat(descriptorOf(other.handle_), &theirs) != 0) {
    return FileIdentity::kUnknown;
  }
  return identityOf(mine, theirs);
}

FileIdentity NativeFile::identityWith(const char* path) const {
  struct stat mine {};
  if (!isOpen() || ::fstat(descriptorOf(handle_), &mine) != 0) return FileIdentity::kUnknown;
  return identityWithPath(mine, path);
}

FileIdentity standardStreamIdentityWith(StandardStream stream, const char* path) {
  const int fd = stream == StandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO;
  struct stat mine {};
  if (::fstat(fd, &mine) != 0 || !S_ISREG(mine.st_mode)) return FileIdentity::kDifferent;
  return identityWithPath(mine, path);
}

bool NativeFile::truncate() const {
  struct stat info {};
  if (!isOpen() || ::fstat(descriptorOf(handle_), &info) != 0) return false;
  return !S_ISREG(info.st_mode) || ::ftruncate(descriptorOf(handle_), 0) == 0;
}

// Nothing to wait for: closing reports what a network file system could not write behind, and a
// run does not wait for a local disk (no fsync).
bool NativeFile::confirmWrites() const { return isOpen(); }

bool NativeFile::close() {
  if (!isOpen()) return true;
  const int fd = descriptorOf(std::exchange(handle_, kNoHandle));
  // The descriptor is gone even when close reports an error, so it is never retried.
  return ::close(fd) == 0;
}

// The program installs no signal handler, so neither call is ever interrupted (EINTR).
std::ptrdiff_t NativeFile::readSome(char* buffer, std::size_t capacity) {
  return ::read(descriptorOf(handle_), buffer, capacity);
}

bool NativeFile::writeAll(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(descriptorOf(handle_), data, size);
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace tallyset
