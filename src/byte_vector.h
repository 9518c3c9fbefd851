// Sixteen bytes in a vector register, with the few operations the vector kernels are written
// over: load and store, compare each byte with a value, and, or, and a mask of the bytes that
// matched. This is the only part of the kernels that differs from one CPU to another. Included by
// byte_scan.cpp and the kernel tests where byte_scan.h says the vector kernels are built.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace tallyset::scan {

// How many bits each value of a byte has set.
constexpr std::array<std::uint8_t, 256> bitsInEachByte() {
  std::array<std::uint8_t, 256> bits{};
  for (unsigned value = 0; value < bits.size(); ++value) {
    bits[value] = static_cast<std::uint8_t>(std::popcount(value));
  }
  return bits;
}
inline constexpr std::array<std::uint8_t, 256> kBitsInByte = bitsInEachByte();

// The bytes of a vector that matched, as the CPU gives them: `kBitsPerByte` bits for each byte in
// `Bits`, the first byte lowest, and of those bits only the lowest set where the byte matched.
template <typename Bits, std::size_t kBitsPerByte>
class ByteMask {
 public:
  // The bits that stand for the 16 bytes of a vector.
  static constexpr std::size_t kByteBits = 16 * kBitsPerByte;
  static_assert(sizeof(Bits) * 8 >= kByteBits);

  explicit ByteMask(Bits bits) : bits_(bits) {}
  // Only byte `byte` (below 16).
  static ByteMask only(std::size_t byte) { return ByteMask(Bits{1} << (byte * kBitsPerByte)); }

  [[nodiscard]] bool any() const { return bits_ != 0; }
  [[nodiscard]] bool none() const { return bits_ == 0; }
  [[nodiscard]] bool many() const { return (bits_ & (bits_ - 1)) != 0; }
  [[nodiscard]] bool all() const { return bits_ == kEveryByte; }
  // The first byte that matched; some byte must have.
  [[nodiscard]] std::size_t first() const {
    return static_cast<std::size_t>(std::countr_zero(bits_)) / kBitsPerByte;
  }
  // The first byte that matched, or 16 (the end of the vector) if none did.
  [[nodiscard]] std::size_t firstOrEnd() const {
    return static_cast<std::size_t>(std::countr_zero(bits_ | kPastTheLast)) / kBitsPerByte;
  }
  // The last byte that matched; some byte must have.
  [[nodiscard]] std::size_t last() const {
    return (static_cast<std::size_t>(std::bit_width(bits_)) - 1) / kBitsPerByte;
  }
  // How many bytes matched, counted a byte of the mask at a time from a table: the base x86-64
  // instruction set, which the build targets, has no instruction that counts bits, and
  // std::popcount is a call into the compiler's library there.
  [[nodiscard]] std::size_t count() const {
    std::size_t matched = 0;
    for (std::size_t shift = 0; shift < kByteBits; shift += 8) {
      matched += kBitsInByte[(bits_ >> shift) & 0xFFU];
    }
    return matched;
  }
  // The matches in the bytes before byte `byte` (below 16).
  [[nodiscard]] ByteMask before(std::size_t byte) const {
    return ByteMask(bits_ & (only(byte).bits_ - 1));
  }
  // The matches in the bytes up to and including byte `byte` (below 16).
  [[nodiscard]] ByteMask upTo(std::size_t byte) const {
    return ByteMask(bits_ & ((only(byte).bits_ << 1) - 1));
  }
  // The matches in byte `byte` (below 16) and the bytes after it.
  [[nodiscard]] ByteMask from(std::size_t byte) const {
    return ByteMask(bits_ & ~(only(byte).bits_ - 1));
  }
  // The matches in the bytes after byte `byte` (below 16): none after the last.
  [[nodiscard]] ByteMask after(std::size_t byte) const {
    return ByteMask(bits_ & ~((only(byte).bits_ << 1) - 1));
  }
  // All but the first byte that matched.
  [[nodiscard]] ByteMask withoutFirst() const { return ByteMask(bits_ & (bits_ - 1)); }
  ByteMask operator|(ByteMask other) const { return ByteMask(bits_ | other.bits_); }

 private:
  // The bit of each byte.
  static constexpr Bits everyByte() {
    Bits bits = 0;
    for (std::size_t byte = 0; byte < 16; ++byte) bits |= Bits{1} << (byte * kBitsPerByte);
    return bits;
  }
  // A bit past those of the last byte where `Bits` has room for it, so that the first match of an
  // empty mask is byte 16, as it is where the bytes' bits fill `Bits`.
  static constexpr Bits pastTheLast() {
    if constexpr (sizeof(Bits) * 8 > kByteBits) {
      return Bits{1} << kByteBits;
    } else {
      return 0;
    }
  }
  static constexpr Bits kEveryByte = everyByte();
  static constexpr Bits kPastTheLast = pastTheLast();

  Bits bits_;
};

#if defined(__SSE2__)

// SSE2, which every x86-64 CPU has. Its byte mask has a bit for each byte.
class ByteVector {
 public:
  using Mask = ByteMask<std::uint32_t, 1>;

  static ByteVector load(const char* from) {
    return ByteVector(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
  }
  void store(char* to) const { _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes_); }
  // All ones in each byte equal to `c`, zero in the others.
  [[nodiscard]] ByteVector equalTo(char c) const {
    return ByteVector(_mm_cmpeq_epi8(bytes_, _mm_set1_epi8(c)));
  }
  ByteVector operator&(ByteVector other) const {
    return ByteVector(_mm_and_si128(bytes_, other.bytes_));
  }
  ByteVector operator|(ByteVector other) const {
    return ByteVector(_mm_or_si128(bytes_, other.bytes_));
  }
  // The bytes that are all ones, of a result of equalTo and the operators.
  [[nodiscard]] Mask matched() const {
    return Mask(static_cast<std::uint32_t>(_mm_movemask_epi8(bytes_)));
  }

 private:
  explicit ByteVector(__m128i bytes) : bytes_(bytes) {}
  __m128i bytes_;
};

#elif defined(__aarch64__)

// NEON (Advanced SIMD), which every 64-bit ARM CPU has. It has no instruction that gathers a bit
// from each byte; shifting each 16-bit lane right by 4 and keeping 8 bits of it leaves 4 bits for
// each byte in a 64-bit word, of which the mask keeps the lowest.
class ByteVector {
 public:
  using Mask = ByteMask<std::uint64_t, 4>;

  static ByteVector load(const char* from) {
    return ByteVector(vld1q_u8(reinterpret_cast<const std::uint8_t*>(from)));
  }
  void store(char* to) const { vst1q_u8(reinterpret_cast<std::uint8_t*>(to), bytes_); }
  // All ones in each byte equal to `c`, zero in the others.
  [[nodiscard]] ByteVector equalTo(char c) const {
    return ByteVector(vceqq_u8(bytes_, vdupq_n_u8(static_cast<std::uint8_t>(c))));
  }
  ByteVector operator&(ByteVector other) const {
    return ByteVector(vandq_u8(bytes_, other.bytes_));
  }
  ByteVector operator|(ByteVector other) const {
    return ByteVector(vorrq_u8(bytes_, other.bytes_));
  }
  // The bytes that are all ones, of a result of equalTo and the operators.
  [[nodiscard]] Mask matched() const {
    const uint8x8_t nibbles = vshrn_n_u16(vreinterpretq_u16_u8(bytes_), 4);
    return Mask(vget_lane_u64(vreinterpret_u64_u8(nibbles), 0) & 0x1111111111111111U);
  }

 private:
  explicit ByteVector(uint8x16_t bytes) : bytes_(bytes) {}
  uint8x16_t bytes_;
};

#endif

}  // namespace tallyset::scan
