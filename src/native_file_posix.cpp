#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>

#include "ending_signals.h"
#include "native_file.h"
#include "new_file_name.h"

namespace tallyset {

namespace {

int descriptorOf(std::intptr_t handle) { return static_cast<int>(handle); }

FileNumber numberOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// Whether `path` leads to the file described by `mine`; a name that leads nowhere, or that
// cannot be looked at, leads to no file of the run.
bool isAt(const struct stat& mine, const char* path) {
  struct stat theirs {};
  return ::stat(path, &theirs) == 0 && isSameFile(numberOf(mine), numberOf(theirs));
}

// The descriptor of `stream` when it leads to a regular file, the only kind a control file or its
// copy can be; -1 otherwise.
int regularFileBehind(StandardStream stream, struct stat& info) {
  const int fd = stream == StandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO;
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? fd : -1;
}

// --- The new file, removed when a signal ends the run ----------------------------------------

// The name of the new file the copy is being written into, empty when there is none. A signal
// handler can reach nothing but what is global, so this is the one piece of state the program
// keeps outside its functions: without it a run killed part way would leave its unfinished copy
// behind. It is only written with the signals it serves blocked, so a handler never sees half a
// name. The copy's name is at most 12 characters and ".new", so its new file's name fits.
std::array<char, 256> g_newFileName{};

// The ending signals, the real-time ones included, as a set.
sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  forEachEndingSignal([&set](int number) { sigaddset(&set, number); });
  return set;
}

// Removes the new file, then lets the signal end the process as it would have: the handler was
// set with SA_RESETHAND, so the signal raised again here meets its default action as soon as the
// handler returns. Only async-signal-safe calls.
extern "C" void removeNewFileAndEnd(int number) {
  if (g_newFileName[0] != '\0') ::unlink(g_newFileName.data());
  ::raise(number);
}

// Sets the handler for every ending signal not ignored (by nohup, or a script's background job).
// Setting it again changes nothing.
void handleEndingSignals() {
  const sigset_t signals = endingSignals();
  for (int number = 1; number < NSIG; ++number) {
    struct sigaction current {};
    if (sigismember(&signals, number) != 1 || ::sigaction(number, nullptr, &current) != 0 ||
        current.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction handler {};
    handler.sa_handler = removeNewFileAndEnd;
    handler.sa_mask = signals;
    handler.sa_flags = SA_RESETHAND | SA_RESTART;
    ::sigaction(number, &handler, nullptr);
  }
}

// Holds back the ending signals while it lives, so that the new file's name and the file itself
// change together as a handler sees them.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    const sigset_t signals = endingSignals();
    ::sigprocmask(SIG_BLOCK, &signals, &before_);
  }
  ~EndingSignalsHeld() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t before_{};
};

// Bits for a new file's name, from the system's random source, or else from the clock and the
// process number: a name taken by chance or on purpose is only tried again.
std::uint64_t nameBits(unsigned attempt) {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) == sizeof bits) return bits;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return mixedBits(static_cast<std::uint64_t>(now.tv_nsec) ^
                   (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                   (static_cast<std::uint64_t>(::getpid()) << 20) ^ attempt);
}

// How many names are tried before the folder is taken to refuse new files.
constexpr unsigned kNameAttempts = 100;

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

void NativeFile::createIfMissing(const char* path) {
  // O_EXCL: an existing name, a link even if it leads nowhere, is never opened.
  const int fd =
      ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd >= 0) ::close(fd);
}

bool NativeFile::mayReplace(const char* path) {
  struct stat info {};
  if (::lstat(path, &info) != 0) return errno == ENOENT;
  if (S_ISDIR(info.st_mode)) return false;
  if (S_ISLNK(info.st_mode)) {
    // A link is replaced, never written through; but one that leads, through any number of links,
    // to a folder stands for that folder and is refused as the folder is. One that leads nowhere
    // is replaced.
    struct stat target {};
    return ::stat(path, &target) != 0 || !S_ISDIR(target.st_mode);
  }
  return ::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0;
}

NativeFile NativeFile::createBeside(const char* path, const NativeFile& model, std::string& name) {
  struct stat modelInfo {};
  if (!model.isOpen() || ::fstat(descriptorOf(model.handle_), &modelInfo) != 0) return {};
  const mode_t mode =
      (modelInfo.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) | S_IRUSR | S_IWUSR;
  handleEndingSignals();
  for (unsigned attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string candidate = newFileName(path, nameBits(attempt));
    if (candidate.size() >= g_newFileName.size()) return {};
    // Held from before the file is made until its name is recorded for the handler: a signal in
    // between would end the run with the file made but its name not yet known, and leave the file
    // behind. No test can stop a run in that moment, so nothing but this shows why it is here.
    const EndingSignalsHeld held;
    const int fd = ::open(candidate.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return {};
    }
    std::memcpy(g_newFileName.data(), candidate.c_str(), candidate.size() + 1);
    // As root, the copy stays the board account's to handle, as its control file is; it is the
    // runner's where that cannot be done.
    if (::geteuid() == 0) {
      [[maybe_unused]] const int ignored = ::fchown(fd, modelInfo.st_uid, modelInfo.st_gid);
    }
    name = std::move(candidate);
    return NativeFile(fd);
  }
  return {};
}

bool NativeFile::renameOver(const std::string& from, const char* to) {
  const EndingSignalsHeld held;
  if (::rename(from.c_str(), to) != 0) return false;
  g_newFileName[0] = '\0';
  return true;
}

void NativeFile::remove(const std::string& path) {
  const EndingSignalsHeld held;
  ::unlink(path.c_str());
  g_newFileName[0] = '\0';
}

bool NativeFile::mayBeAt(const char* path) const {
  struct stat mine {};
  if (!isOpen() || ::fstat(descriptorOf(handle_), &mine) != 0) return true;
  return isAt(mine, path);
}

bool NativeFile::mayBeBehind(StandardStream stream) const {
  struct stat theirs {};
  if (regularFileBehind(stream, theirs) < 0) return false;
  struct stat mine {};
  if (!isOpen() || ::fstat(descriptorOf(handle_), &mine) != 0) return true;
  return isSameFile(numberOf(mine), numberOf(theirs));
}

bool standardStreamMayBeAt(StandardStream stream, const char* path) {
  struct stat info {};
  return regularFileBehind(stream, info) >= 0 && isAt(info, path);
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

// The program's own signal handlers end the process, but an emulator such as qemu-user may still
// interrupt a call with a signal the program ignores: such a call is made again.
std::ptrdiff_t NativeFile::readSome(char* buffer, std::size_t capacity) {
  ssize_t got = 0;
  do {
    got = ::read(descriptorOf(handle_), buffer, capacity);
  } while (got < 0 && errno == EINTR);
  return got;
}

bool NativeFile::writeAll(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(descriptorOf(handle_), data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

bool NativeFile::writeRuns(std::span<const ByteRun> runs) {
  std::array<iovec, 4> parts{};
  if (runs.size() > parts.size()) return ByteSink::writeRuns(runs);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    parts[i] = {const_cast<char*>(runs[i].data), runs[i].size};
  }
  ssize_t put = 0;
  do {
    put = ::writev(descriptorOf(handle_), parts.data(), static_cast<int>(runs.size()));
  } while (put < 0 && errno == EINTR);
  if (put < 0) return false;
  // What the system did not take goes on from where it stopped, a run at a time.
  auto done = static_cast<std::size_t>(put);
  for (const ByteRun& run : runs) {
    const std::size_t taken = std::min(done, run.size);
    done -= taken;
    if (!writeAll(run.data + taken, run.size - taken)) return false;
  }
  return true;
}

}  // namespace tallyset
