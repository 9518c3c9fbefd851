// tallyset_floor IN OUT: the floor under any renumbering, for timing Tallyset against. Copies IN
// into a new file beside OUT, 64 KiB at a time with read and write, and renames it over OUT: the
// same work on the file system that Tallyset does, with nothing looked at in between. Fed
// Tallyset's own copy, it writes as many bytes as Tallyset.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Writes all `size` bytes of `data` to `fd`; false if it cannot.
bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t wrote = ::write(fd, data, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: tallyset_floor IN OUT\n", stderr);
    return 2;
  }
  const std::string out = argv[2];
  std::string fresh = out + ".XXXXXX";
  const int in = ::open(argv[1], O_RDONLY);
  const int to = in < 0 ? -1 : ::mkstemp(fresh.data());
  if (in < 0 || to < 0) {
    std::perror("tallyset_floor");
    return 1;
  }
  std::vector<char> block(std::size_t{1} << 16);
  for (;;) {
    const ssize_t got = ::read(in, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 || (got > 0 && !writeAll(to, block.data(), static_cast<std::size_t>(got)))) {
      std::perror("tallyset_floor");
      ::unlink(fresh.c_str());
      return 1;
    }
    if (got == 0) break;
  }
  if (::close(to) != 0 || ::rename(fresh.c_str(), out.c_str()) != 0) {
    std::perror("tallyset_floor");
    ::unlink(fresh.c_str());
    return 1;
  }
  ::close(in);
  return 0;
}
