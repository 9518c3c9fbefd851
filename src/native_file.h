// The few file operations a run needs, over the platform's own file handles, so that the bytes
// of a control file reach the stream unchanged and the identity of two files can be compared.
#pragma once

#include <cstdint>
#include <utility>

#include "byte_stream.h"
#include "native_file_identity.h"

namespace tallyset {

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
  // Opens `path` for writing, creating it if missing but never emptying it.
  static NativeFile openForWriting(const char* path);
  // Creates an empty file at `path` where nothing has that name yet; anything already there is
  // left as it is.
  static void createIfMissing(const char* path);

  // True while the file is open.
  [[nodiscard]] bool isOpen() const { return handle_ != kNoHandle; }
  // Whether this file and `other` are one file, whatever names led to them.
  [[nodiscard]] FileIdentity identityWith(const NativeFile& other) const;
  // Whether `path` leads to this very file; different when it leads to no file at all.
  [[nodiscard]] FileIdentity identityWith(const char* path) const;
  // Empties a regular file; devices and pipes are left as they are. False on failure.
  [[nodiscard]] bool truncate() const;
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

 private:
  explicit NativeFile(std::intptr_t handle) : handle_(handle) {}

  static constexpr std::intptr_t kNoHandle = -1;
  std::intptr_t handle_ = kNoHandle;
};

// The standard streams the console texts go to.
enum class StandardStream { kOutput, kError };

// Whether `stream` leads to the file that `path` leads to. Only a regular file can be the same: a
// terminal, a pipe or a device is different from any named file.
FileIdentity standardStreamIdentityWith(StandardStream stream, const char* path);

}  // namespace tallyset
