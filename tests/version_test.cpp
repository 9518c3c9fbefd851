// The build states its version once (TALLYSET_VERSION, from the CMake project); the banner the
// program prints and the manual's title must show that version and no other.

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace tallyset {
namespace {

std::string readFile(const char* path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(Version, ManualTitleAndBannerShowTheBuildsVersion) {
  const std::string manual = readFile(TALLYSET_MANUAL);
  ASSERT_FALSE(manual.empty()) << TALLYSET_MANUAL;
  const std::string titleLine = manual.substr(0, manual.find('\n'));
  EXPECT_TRUE(titleLine.starts_with(".TH ")) << titleLine;
  EXPECT_NE(titleLine.find(std::string(" \"Tallyset ") + TALLYSET_VERSION + "\" "),
            std::string::npos)
      << titleLine;
  // Wherever the manual shows the banner's title, the version in it is the build's.
  const std::string shown = "Tallyset, Version ";
  for (std::size_t at = manual.find(shown); at != std::string::npos;
       at = manual.find(shown, at + 1)) {
    EXPECT_EQ(manual.substr(at + shown.size(), std::string(TALLYSET_VERSION).size() + 1),
              std::string(TALLYSET_VERSION) + " ")
        << manual.substr(at, manual.find('\n', at) - at);
  }
}

#ifndef _WIN32
// The banner's title row, for this build's version.
std::string titleRow() {
  return std::string("               Tallyset, Version ") + TALLYSET_VERSION +
         "    Copyright (c) 2026 the Tallyset authors";
}

// The program's standard output when started with no argument (its usage text), in a session of
// its own, so that it has no terminal to clear; under the emulator TALLYSET_LAUNCHER names, if any.
std::string usageOutput() {
  std::string launcher;
  if (const char* named = std::getenv("TALLYSET_LAUNCHER"); named != nullptr) launcher = named;
  std::string program = TALLYSET_PROGRAM;
  std::vector<char*> argv;
  if (!launcher.empty()) argv.push_back(launcher.data());
  argv.push_back(program.data());
  argv.push_back(nullptr);

  std::array<int, 2> pipeEnds{};
  if (::pipe(pipeEnds.data()) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipeEnds[1]);
  std::string out;
  if (spawned == 0) {
    std::array<char, 4096> block{};
    for (ssize_t got = 0; (got = ::read(pipeEnds[0], block.data(), block.size())) > 0;) {
      out.append(block.data(), static_cast<std::size_t>(got));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  ::close(pipeEnds[0]);
  return out;
}

TEST(Version, BannerShowsTheBuildsVersion) {
  const std::string out = usageOutput();
  // A line of its own. (Appended rather than added up: GCC 12 finds a false overlap in that.)
  std::string line = titleRow();
  line.insert(line.begin(), '\n');
  line.push_back('\n');
  EXPECT_NE(out.find(line), std::string::npos) << out;
}
#endif

}  // namespace
}  // namespace tallyset
