// Memory between two pages that can be neither read nor written, for bytes placed flush against
// one of them: a kernel that reads or writes one byte beyond its buffer faults at once, in any
// build, without a sanitizer to notice.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace tallyset {

class GuardedBuffer {
 public:
  // Which guard page placed bytes touch: the one behind them catches reads and writes past their
  // end, the one before them those that go backwards past their start.
  enum class Flush { AgainstEnd, AgainstStart };

  // Room for up to `capacity` bytes at a time.
  explicit GuardedBuffer(std::size_t capacity)
      : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))),
        inner_((capacity + page_ - 1) / page_ * page_),
        mapped_(inner_ + 2 * page_) {
    void* const region = mmap(nullptr, mapped_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) throw std::runtime_error("cannot map a guarded buffer");
    base_ = static_cast<char*>(region);
    if (inner_ > 0 && mprotect(base_ + page_, inner_, PROT_READ | PROT_WRITE) != 0) {
      munmap(base_, mapped_);
      throw std::runtime_error("cannot open a guarded buffer for reading and writing");
    }
  }

  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;
  ~GuardedBuffer() { munmap(base_, mapped_); }

  // `size` bytes flush against one guard page, each 0x55, valid until the next place().
  char* place(std::size_t size, Flush flush) {
    if (size > inner_) throw std::length_error("more bytes than the guarded buffer holds");
    char* const at = base_ + page_ + (flush == Flush::AgainstEnd ? inner_ - size : 0);
    if (size > 0) std::memset(at, 0x55, size);
    return at;
  }

  // A copy of `bytes` flush against one guard page, valid until the next place().
  std::string_view place(std::string_view bytes, Flush flush) {
    char* const at = place(bytes.size(), flush);
    if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
    return {at, bytes.size()};
  }

 private:
  std::size_t page_;
  std::size_t inner_;   // the readable and writable pages between the guards
  std::size_t mapped_;  // those and the two guards
  char* base_ = nullptr;
};

}  // namespace tallyset
