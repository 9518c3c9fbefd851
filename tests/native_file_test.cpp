#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <array>
#include <cctype>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "ending_signals.h"
#include "native_file.h"
#include "native_file_identity.h"
#include "new_file_name.h"
#include "test_support.h"

namespace tallyset {
namespace {

// A key for file `number` on `volume`, the number in the 16 bytes of a 128-bit id.
std::string longKey(std::uint64_t volume, unsigned char number) {
  std::array<unsigned char, 16> id{};
  id[15] = number;
  return fileNumberKey(volume, id.data(), id.size());
}

std::string shortKey(std::uint64_t volume, unsigned char number) {
  std::array<unsigned char, 8> index{};
  index[0] = number;
  return fileNumberKey(volume, index.data(), index.size());
}

// A POSIX file is its device and its number there together: numbers repeat across file systems
// (two btrfs subvolumes give the same numbers to different files).
TEST(IsSameFile, TakesTheDeviceAndTheNumberTogether) {
  EXPECT_TRUE(isSameFile({3, 1234}, {3, 1234}));
  EXPECT_FALSE(isSameFile({3, 1234}, {4, 1234}));
  EXPECT_FALSE(isSameFile({3, 1234}, {3, 1235}));
  EXPECT_FALSE(isSameFile({3, 1234}, {4, 1235}));
}

TEST(FileNumberKey, AllZeroNumberTellsNothing) {
  std::array<unsigned char, 16> zero{};
  EXPECT_EQ(fileNumberKey(7, zero.data(), zero.size()), "");
  // The volume alone does not make a number known, but any byte of the number does.
  EXPECT_NE(longKey(1, 1), "");
  EXPECT_NE(shortKey(1, 1), "");
  EXPECT_NE(longKey(1, 1), longKey(2, 1));
  EXPECT_NE(longKey(1, 1), longKey(1, 2));
}

// A volume whose serial number is 0 is no volume anyone can tell: Wine gives 0 for a file a Linux
// shell opened, the real serial for the same file opened by name.
TEST(FileNumberKey, VolumeSerialZeroTellsNothing) {
  std::array<unsigned char, 16> zero{};
  EXPECT_EQ(fileNumberKey(0, zero.data(), 8), "");
  EXPECT_EQ(longKey(0, 1), "");
  EXPECT_EQ(shortKey(0, 1), "");
  EXPECT_EQ(longKey(0, 0xFE), "");
}

// Each case: what the system told of two files, and the verdict.
struct IdentityCase {
  const char* what;
  FileIdentityFacts a;
  FileIdentityFacts b;
  FileIdentity expected;
};

TEST(CompareFileIdentity, UsesTheStrongestPartBothFilesHave) {
  const std::wstring path = L"\\Device\\HarddiskVolume2\\Max\\MsgArea.ctl";
  const std::wstring otherPath = L"\\Device\\HarddiskVolume2\\Max\\MsgArea.new";
  const IdentityCase cases[] = {
      {"same 128-bit id",
       {longKey(1, 5), shortKey(1, 5), path},
       {longKey(1, 5), shortKey(1, 5), otherPath},
       FileIdentity::kSame},
      {"128-bit ids differ though the 64-bit indexes agree (ReFS)",
       {longKey(1, 5), shortKey(1, 5), path},
       {longKey(1, 6), shortKey(1, 5), path},
       FileIdentity::kDifferent},
      {"same id on another volume",
       {longKey(1, 5), {}, {}},
       {longKey(2, 5), {}, {}},
       FileIdentity::kDifferent},
      {"no 128-bit id on one side: the 64-bit indexes decide",
       {longKey(1, 5), shortKey(1, 5), {}},
       {{}, shortKey(1, 5), {}},
       FileIdentity::kSame},
      {"no 128-bit ids, different indexes",
       {{}, shortKey(1, 5), path},
       {{}, shortKey(1, 6), path},
       FileIdentity::kDifferent},
      {"no ids at all: the final names decide, alike",
       {{}, {}, path},
       {{}, {}, path},
       FileIdentity::kSame},
      {"no ids at all: the final names decide, different",
       {{}, {}, path},
       {{}, {}, otherPath},
       FileIdentity::kDifferent},
      {"no index on one side, no final name on the other",
       {{}, shortKey(1, 5), {}},
       {{}, {}, path},
       FileIdentity::kUnknown},
      // A standard stream that a Linux shell opened, under Wine: the same file id, volume 0.
      {"volume 0 on one side: the final names decide, alike",
       {longKey(0, 5), shortKey(0, 5), path},
       {longKey(1, 5), shortKey(1, 5), path},
       FileIdentity::kSame},
      {"volume 0 on one side: the final names decide, different",
       {longKey(0, 5), shortKey(0, 5), path},
       {longKey(1, 5), shortKey(1, 5), otherPath},
       FileIdentity::kDifferent},
      {"volume 0 and no final name on one side",
       {longKey(0, 5), shortKey(0, 5), {}},
       {longKey(1, 5), shortKey(1, 5), path},
       FileIdentity::kUnknown},
      {"nothing known", {}, {}, FileIdentity::kUnknown},
      {"nothing known of one file",
       {longKey(1, 5), shortKey(1, 5), path},
       {},
       FileIdentity::kUnknown},
  };
  for (const IdentityCase& c : cases) {
    EXPECT_EQ(compareFileIdentity(c.a, c.b), c.expected) << c.what;
    EXPECT_EQ(compareFileIdentity(c.b, c.a), c.expected) << c.what << ", the other way round";
  }
}

// The new file a copy is written into: the copy's name, a dot and six letters or digits, with
// names that differ where the bits do.
TEST(NewFileName, SixLettersOrDigitsAfterTheCopysName) {
  std::set<std::string> seen;
  for (std::uint64_t seed = 0; seed < 1000; ++seed) {
    const std::string name = newFileName("MsgArea.new", mixedBits(seed));
    ASSERT_EQ(name.size(), std::string("MsgArea.new.").size() + 6) << name;
    EXPECT_TRUE(name.starts_with("MsgArea.new.")) << name;
    for (const char letter : name.substr(12)) EXPECT_TRUE(std::isalnum(letter) != 0) << name;
    seen.insert(name);
  }
  // Close seeds, as a clock and an attempt number give, lead to unlike names.
  EXPECT_EQ(seen.size(), 1000U);
}

// The program's table of ending signals, which the end-to-end tests send one by one, leaves none
// out: every signal number but SIGKILL, which cannot be caught, those whose default action is to
// do nothing, stop or go on, and the numbers the C library keeps for its threads below SIGRTMIN.
// Each is there once.
TEST(EndingSignals, EverySignalThatWouldEndTheProcessOnce) {
  const std::set<int> notEnding = {SIGKILL, SIGCHLD, SIGCONT, SIGSTOP, SIGTSTP,
                                   SIGTTIN, SIGTTOU, SIGURG,  SIGWINCH};
  std::set<int> expected;
  for (int number = 1; number < NSIG; ++number) {
    const bool keptByTheLibrary = number > SIGSYS && number < SIGRTMIN;
    if (!notEnding.contains(number) && !keptByTheLibrary) expected.insert(number);
  }
  std::multiset<int> listed;
  forEachEndingSignal([&listed](int number) { listed.insert(number); });
  EXPECT_EQ(std::set<int>(listed.begin(), listed.end()), expected);
  EXPECT_EQ(listed.size(), expected.size());
  for (const int ignored : kIgnoredEndingSignals) EXPECT_TRUE(listed.contains(ignored)) << ignored;
}

#if !defined(_WIN32)
// A write of two runs where the file may grow only so far (a full disk, a quota): the runs go in
// order, the second after the first whole, and the call says so when not all of them fit.
TEST(NativeFile, WritesRunsInOrderAndSaysWhenNotAllFit) {
  const std::string first(100, 'a');
  const std::string second = std::string(50, 'b') + std::string(50, 'c');
  for (const rlim_t limit : {rlim_t{0}, rlim_t{60}, rlim_t{100}, rlim_t{150}, rlim_t{200}}) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("tallyset-write-both-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    writeFile(folder / "model", "");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // In a child of its own: the limit holds for the whole process.
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit most{limit, limit};
      const NativeFile model = NativeFile::openForReading((folder / "model").c_str());
      std::string name;
      NativeFile copy = NativeFile::createBeside((folder / "copy").c_str(), model, name);
      if (!copy.isOpen() || ::setrlimit(RLIMIT_FSIZE, &most) != 0) ::_exit(2);
      const std::array<ByteRun, 2> runs{
          {{first.data(), first.size()}, {second.data(), second.size()}}};
      const bool wrote = copy.writeRuns(runs);
      ::_exit(wrote ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << limit;
    EXPECT_EQ(WEXITSTATUS(status), limit >= 200 ? 0 : 1) << limit;
    std::string written;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().filename() != "model") written = readFile(entry.path());
    }
    EXPECT_EQ(written, (first + second).substr(0, limit)) << limit;
    std::filesystem::remove_all(folder);
  }
}
#endif

}  // namespace
}  // namespace tallyset
