// The few file operations a run needs, over the platform's own file handles, so that the bytes
// of a control file reach the stream unchanged, the identity of two files can be compared, and
// the copy is written beside its name and put in place in one step.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "byte_stream.h"
#include "native_file_identity.h"

namespace tallyset {

// The standard streams the console texts go to.
enum class StandardStream { kOutput, kError };

// One open file. Closes itself if still open when destroyed.
class NativeFile final : public ByteSource, public ByteSink {
 public:
  NativeFile() = default;
  ~NativeFile() { close(); }
  // Handed out by the functions that open a file; never reassigned.
  NativeFile(NativeFile&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}
  NativeFile& operator=(NativeFile&&) = delete;
  NativeFile(const NativeFile&) = delete;
  NativeFile& operator=(const NativeFile&) = delete;

  // True if a file on this system can have `path` as its name. Windows keeps names in UTF-16, so
  // there a path that is not valid UTF-8 leads to no file at all.
  static bool canName(const char* path);
  // Opens `path` for reading; a folder does not open.
  static NativeFile openForReading(const char* path);
  // Creates an empty file at `path` where nothing has that name yet; anything already there, a
  // link or a FIFO included, is left as it is and never opened.
  static void createIfMissing(const char* path);
  // False where `path` names a folder, a link that leads to a folder (through any number of
  // links; on Windows a junction too), or a file this run may not write (POSIX: as `access` judges
  // it for the run's user, so that root may); true where it names nothing, any other link, or a
  // file the run may write.
  static bool mayReplace(const char* path);
  // Creates a new, empty file for writing in the folder of `path`, named `path` followed by a dot
  // and six random letters or digits, and puts that name into `name`. It is never an existing file
  // and never reached through a link; a name already taken is tried again with other letters. Its
  // permissions follow `model`: on POSIX systems its group's and others' read and write bits, read
  // and write for the owner always, less the umask; as root, its owner and group too. Until it is
  // renamed or removed by the functions below, the file is removed if the process is ended by a
  // signal (on Windows: Ctrl-C, Ctrl-Break, the console closed). Not open when it cannot be
  // created, or when what the name leads to is no disk file (a device on Windows).
  static NativeFile createBeside(const char* path, const NativeFile& model, std::string& name);
  // Puts the file named `from`, made by createBeside, in place of `to` in one step: whatever `to`
  // named (a file, a link, a FIFO) is replaced as a name, and a link's target is left alone.
  // False on failure, when `from` still stands.
  static bool renameOver(const std::string& from, const char* to);
  // Removes the file named `path`, made by createBeside.
  static void remove(const std::string& path);

  // True while the file is open.
  [[nodiscard]] bool isOpen() const { return handle_ != kNoHandle; }
  // True when `path` leads to this file, or to one the system cannot tell from it; false when it
  // leads to another file or to nothing.
  [[nodiscard]] bool mayBeAt(const char* path) const;
  // Whether `stream` may lead to this file: it does, or the system cannot tell the two apart. Only
  // a regular file can: a terminal, a pipe or a device is never taken for a control file or its
  // copy.
  [[nodiscard]] bool mayBeBehind(StandardStream stream) const;
  // Makes sure a write that failed on its way from the system's cache is reported before the file
  // is closed, where closing would not report it: on Windows it waits until a disk file has
  // reached the device (a network drive reports a lost write only then). On POSIX systems closing
  // reports what a network file system could not write, and a local disk is not waited for, so it
  // does nothing. False if a write failed.
  [[nodiscard]] bool confirmWrites() const;
  // Closes the file; false if closing reported an error.
  bool close();

  std::ptrdiff_t readSome(char* buffer, std::size_t capacity) override;
  bool writeAll(const char* data, std::size_t size) override;
#if !defined(_WIN32)
  bool writeRuns(std::span<const ByteRun> runs) override;
#endif

 private:
  explicit NativeFile(std::intptr_t handle) : handle_(handle) {}

  static constexpr std::intptr_t kNoHandle = -1;
  std::intptr_t handle_ = kNoHandle;
};

// Whether `stream` may lead to the file `path` leads to, as NativeFile::mayBeAt judges it. Only a
// regular file can.
bool standardStreamMayBeAt(StandardStream stream, const char* path);

}  // namespace tallyset
