// Telling two open files apart from what the system tells of them: the comparisons a run relies on
// before it writes a copy or a console text, kept apart from the system calls so that they can be
// checked on any system.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tallyset {

// Whether two files are one: known to be, known not to be, or not known.
enum class FileIdentity { kSame, kDifferent, kUnknown };

// What a POSIX system tells of which file a name or a descriptor leads to: the device that holds
// it and its number there. Numbers repeat across devices (two file systems, two btrfs
// subvolumes), so only both together name one file.
struct FileNumber {
  std::uint64_t device;
  std::uint64_t inode;
};

// Whether two POSIX files are one.
inline bool isSameFile(const FileNumber& a, const FileNumber& b) {
  return a.device == b.device && a.inode == b.inode;
}

// What the system tells of which file an open handle leads to, strongest first. Each part is
// empty where the system could not tell it.
struct FileIdentityFacts {
  std::string longId;      // the volume and the file's 128-bit id on it
  std::string shortId;     // the volume and the file's 64-bit index on it
  std::wstring finalPath;  // the name the system itself gives the file
};

// The volume and the file's number on it as one key, or empty when the number is all zeros, which
// some file systems report for every file, or the volume's serial number is 0: Wine reports 0 for
// a file that a Linux shell opened and handed to the program, and the real serial for the same
// file opened by name, so such a number cannot be held against another.
inline std::string fileNumberKey(std::uint64_t volume, const unsigned char* number,
                                 std::size_t size) {
  if (volume == 0) return {};
  if (std::all_of(number, number + size, [](unsigned char byte) { return byte == 0; })) return {};
  std::string key(reinterpret_cast<const char*>(&volume), sizeof volume);
  key.append(reinterpret_cast<const char*>(number), size);
  return key;
}

// Compares two files by the strongest part both have; unknown when they share none.
inline FileIdentity compareFileIdentity(const FileIdentityFacts& a, const FileIdentityFacts& b) {
  const auto verdict = [](bool same) {
    return same ? FileIdentity::kSame : FileIdentity::kDifferent;
  };
  if (!a.longId.empty() && !b.longId.empty()) return verdict(a.longId == b.longId);
  if (!a.shortId.empty() && !b.shortId.empty()) return verdict(a.shortId == b.shortId);
  if (!a.finalPath.empty() && !b.finalPath.empty()) return verdict(a.finalPath == b.finalPath);
  return FileIdentity::kUnknown;
}

}  // namespace tallyset
