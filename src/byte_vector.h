// A vector of bytes, with the few operations the scan is written over: load, store, compare each
// byte with a value, and, or, exclusive or, and a mask of the bytes that matched, one bit a byte,
// the first byte lowest; and kBytes, how many bytes it holds. Besides, spreadEight writes eight
// bytes with a byte put before each marked one, and kSpreadsInOneStep says whether the type does
// that in one step, a byte shuffle, as AVX2 does, or a byte at a time; kKeepsInOneStep says
// whether the type has storeKept, which writes the bytes of a vector that a mask keeps, each with a
// byte before it where another mask says so, in one step. Five types give them: SSE2 on x86-64,
// AVX2 on the x86-64 CPUs that have it, AVX2 with AVX-512's byte compress on those that have that
// too, NEON on 64-bit ARM, and a portable one of two 64-bit words for every other CPU. This is the
// only place with intrinsics.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__AVX2__)
#include <immintrin.h>
#endif
#if defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace tallyset::scan {

// A bit for each byte of a vector, the first byte lowest.
using ByteMask = std::uint32_t;

// Each byte value repeated through a row of 32 bytes, a row for each value, for the compares of
// Avx2Vector: a compare with a value known when built reads its row from memory, one
// instruction, where the vector built anew from the value costs three, and GCC builds it anew
// after every call in the pass's loop, as no vector register outlives a call. The rows are
// defined apart (byte_vector.cpp), where the compiler cannot see them and build the vector again
// instead. Callgrind counts 6% fewer instructions on CR LF areas so, 5% on LF areas, 6% with
// stray CRs. GCC already reads the 16-byte vectors of Sse2Vector from memory.
inline constexpr std::size_t kSplatBytes = 32;
struct alignas(kSplatBytes) ByteSplat {
  std::array<char, kSplatBytes> bytes;
};
extern const std::array<ByteSplat, 256> kByteSplats;
inline const char* splatOf(char c) {
  return kByteSplats[static_cast<std::uint8_t>(c)].bytes.data();
}

// Writes the 8 bytes at `from` to `to` with `c` before each whose bit is set in `marks`, of 8
// bits: 8 bytes and one more for each bit, of the 16 that `to` has room for. A byte at a time,
// for the types that do not shuffle bytes here.
inline void spreadEightBytes(const char* from, unsigned marks, char c, char* to) {
  for (unsigned at = 0; at < 8; ++at) {
    if ((marks >> at & 1U) != 0) *to++ = c;
    *to++ = from[at];
  }
}

// The shuffles of Avx2Vector::spreadEight: for each mask of 8 bits, where each of the
// 16 bytes written comes from, one of the 8 bytes (0 to 7) or the byte put before each marked one
// (8); the rest of the 16 take the first byte, and are not counted.
struct alignas(16) SpreadShuffle {
  std::array<char, 16> from;
};
constexpr std::array<SpreadShuffle, 256> spreadShuffles() {
  std::array<SpreadShuffle, 256> shuffles{};
  for (unsigned marks = 0; marks != shuffles.size(); ++marks) {
    std::size_t to = 0;
    for (unsigned at = 0; at != 8; ++at) {
      if ((marks >> at & 1U) != 0) shuffles[marks].from[to++] = 8;
      shuffles[marks].from[to++] = static_cast<char>(at);
    }
  }
  return shuffles;
}
inline constexpr std::array<SpreadShuffle, 256> kSpreadShuffles = spreadShuffles();

// Two 64-bit words, as any CPU has them: each byte compared with the arithmetic that finds a zero
// byte, exactly (no carry from one byte reaches the next).
class PortableVector {
 public:
  static constexpr std::size_t kBytes = 16;
  static PortableVector load(const char* from) {
    PortableVector v;
    std::memcpy(v.words_.data(), from, sizeof v.words_);
    return v;
  }
  void storeTo(char* to) const { std::memcpy(to, words_.data(), sizeof words_); }
  // All ones in each byte equal to `c`, zero in the others.
  [[nodiscard]] PortableVector equalTo(char c) const {
    const std::uint64_t each = kOnes * static_cast<std::uint8_t>(c);
    return {zeroBytes(words_[0] ^ each), zeroBytes(words_[1] ^ each)};
  }
  PortableVector operator&(PortableVector o) const {
    return {words_[0] & o.words_[0], words_[1] & o.words_[1]};
  }
  PortableVector operator|(PortableVector o) const {
    return {words_[0] | o.words_[0], words_[1] | o.words_[1]};
  }
  PortableVector operator^(PortableVector o) const {
    return {words_[0] ^ o.words_[0], words_[1] ^ o.words_[1]};
  }
  // The bytes that are all ones, of a result of equalTo and the operators. The words are held in
  // the order the bytes stand in memory, so on a big-endian CPU the first byte is the highest.
  [[nodiscard]] ByteMask mask() const { return wordMask(words_[0]) | wordMask(words_[1]) << 8; }
  static constexpr bool kSpreadsInOneStep = false;
  static constexpr bool kKeepsInOneStep = false;
  static void spreadEight(const char* from, unsigned marks, char c, char* to) {
    spreadEightBytes(from, marks, c, to);
  }

 private:
  static constexpr std::uint64_t kOnes = 0x0101010101010101U;
  static constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FU;
  PortableVector() = default;
  PortableVector(std::uint64_t low, std::uint64_t high) : words_{low, high} {}
  // 0xFF in each byte of `w` that is zero, 0 in the others.
  static std::uint64_t zeroBytes(std::uint64_t w) {
    const std::uint64_t top = ~(((w & kLow7) + kLow7) | w | kLow7);  // 0x80 where zero
    return (top >> 7) * 0xFF;
  }
  // A bit for each byte of `w` that is all ones, the first byte in memory lowest.
  static ByteMask wordMask(std::uint64_t w) {
    std::uint64_t ones = w & kOnes;  // 1 in each matched byte
    if constexpr (std::endian::native == std::endian::big) ones = __builtin_bswap64(ones);
    return static_cast<ByteMask>((ones * 0x0102040810204080U) >> 56);
  }
  std::array<std::uint64_t, 2> words_;
};

#if defined(__SSE2__)
// SSE2, which every x86-64 CPU has.
class Sse2Vector {
 public:
  static constexpr std::size_t kBytes = 16;
  static Sse2Vector load(const char* from) {
    return Sse2Vector(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
  }
  void storeTo(char* to) const { _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes_); }
  [[nodiscard]] Sse2Vector equalTo(char c) const {
    return Sse2Vector(_mm_cmpeq_epi8(bytes_, _mm_set1_epi8(c)));
  }
  Sse2Vector operator&(Sse2Vector o) const { return Sse2Vector(_mm_and_si128(bytes_, o.bytes_)); }
  Sse2Vector operator|(Sse2Vector o) const { return Sse2Vector(_mm_or_si128(bytes_, o.bytes_)); }
  Sse2Vector operator^(Sse2Vector o) const { return Sse2Vector(_mm_xor_si128(bytes_, o.bytes_)); }
  [[nodiscard]] ByteMask mask() const { return static_cast<ByteMask>(_mm_movemask_epi8(bytes_)); }
  static constexpr bool kSpreadsInOneStep = false;
  static constexpr bool kKeepsInOneStep = false;
  static void spreadEight(const char* from, unsigned marks, char c, char* to) {
    spreadEightBytes(from, marks, c, to);
  }

 private:
  explicit Sse2Vector(__m128i bytes) : bytes_(bytes) {}
  __m128i bytes_;
};
#endif

#if defined(__aarch64__)
// NEON (Advanced SIMD), which every 64-bit ARM CPU has. It has no instruction that gathers a bit
// from each byte: each half's bytes keep a bit of their own place and are summed across.
class NeonVector {
 public:
  static constexpr std::size_t kBytes = 16;
  static NeonVector load(const char* from) {
    return NeonVector(vld1q_u8(reinterpret_cast<const std::uint8_t*>(from)));
  }
  void storeTo(char* to) const { vst1q_u8(reinterpret_cast<std::uint8_t*>(to), bytes_); }
  [[nodiscard]] NeonVector equalTo(char c) const {
    return NeonVector(vceqq_u8(bytes_, vdupq_n_u8(static_cast<std::uint8_t>(c))));
  }
  NeonVector operator&(NeonVector o) const { return NeonVector(vandq_u8(bytes_, o.bytes_)); }
  NeonVector operator|(NeonVector o) const { return NeonVector(vorrq_u8(bytes_, o.bytes_)); }
  NeonVector operator^(NeonVector o) const { return NeonVector(veorq_u8(bytes_, o.bytes_)); }
  [[nodiscard]] ByteMask mask() const {
    static constexpr std::array<std::uint8_t, 16> kBits = {1, 2, 4, 8, 16, 32, 64, 128,
                                                           1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t bits = vandq_u8(bytes_, vld1q_u8(kBits.data()));
    return static_cast<ByteMask>(vaddv_u8(vget_low_u8(bits))) |
           static_cast<ByteMask>(vaddv_u8(vget_high_u8(bits))) << 8;
  }
  static constexpr bool kSpreadsInOneStep = false;
  static constexpr bool kKeepsInOneStep = false;
  static void spreadEight(const char* from, unsigned marks, char c, char* to) {
    spreadEightBytes(from, marks, c, to);
  }

 private:
  explicit NeonVector(uint8x16_t bytes) : bytes_(bytes) {}
  uint8x16_t bytes_;
};
#endif

#if defined(__AVX2__)
// AVX2: 32 bytes, the operations of Avx2Vector and Avx512Vector, which are of the type `Self`.
// Built only into code compiled for CPUs that have it, and run only where the CPU says it has it.
template <typename Self>
class Avx2Bytes {
 public:
  static constexpr std::size_t kBytes = 32;
  static Self load(const char* from) {
    return Self(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
  }
  void storeTo(char* to) const { _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), bytes_); }
  [[nodiscard]] Self equalTo(char c) const {
    return Self(
        _mm256_cmpeq_epi8(bytes_, _mm256_load_si256(reinterpret_cast<const __m256i*>(splatOf(c)))));
  }
  Self operator&(Self o) const { return Self(_mm256_and_si256(bytes_, o.bytes_)); }
  Self operator|(Self o) const { return Self(_mm256_or_si256(bytes_, o.bytes_)); }
  Self operator^(Self o) const { return Self(_mm256_xor_si256(bytes_, o.bytes_)); }
  [[nodiscard]] ByteMask mask() const {
    return static_cast<ByteMask>(_mm256_movemask_epi8(bytes_));
  }
  static constexpr bool kSpreadsInOneStep = true;
  static void spreadEight(const char* from, unsigned marks, char c, char* to) {
    // The 8 bytes, and 8 of `c` after them for the shuffle to take.
    const __m128i bytes =
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(from)),
                           _mm_load_si128(reinterpret_cast<const __m128i*>(splatOf(c))));
    const __m128i shuffle =
        _mm_load_si128(reinterpret_cast<const __m128i*>(kSpreadShuffles[marks].from.data()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_shuffle_epi8(bytes, shuffle));
  }

 protected:
  explicit Avx2Bytes(__m256i bytes) : bytes_(bytes) {}
  __m256i bytes_;
};

// AVX2.
class Avx2Vector : public Avx2Bytes<Avx2Vector> {
 public:
  explicit Avx2Vector(__m256i bytes) : Avx2Bytes(bytes) {}
  static constexpr bool kKeepsInOneStep = false;
};
#endif

#if defined(__AVX2__) && defined(__AVX512VBMI2__) && defined(__AVX512VBMI__) && \
    defined(__AVX512BW__) && defined(__BMI2__)
// Where each of the 64 bytes of Avx512Vector::storeKept comes from: byte i of the vector goes to
// the odd place 2i + 1 (the even places take the byte put before it).
struct alignas(64) PairedBytes {
  std::array<std::uint8_t, 64> from;
};
constexpr PairedBytes pairedBytes() {
  PairedBytes paired{};
  for (std::size_t i = 0; i != paired.from.size(); ++i) {
    paired.from[i] = static_cast<std::uint8_t>(i / 2);
  }
  return paired;
}
inline constexpr PairedBytes kPairedBytes = pairedBytes();

// AVX2 on the x86-64 CPUs that also have AVX-512 with its byte compress (VBMI2) and byte permute
// (VBMI), and BMI2, for storeKept. Built only into code compiled for them, and run only where the
// CPU says it has them.
class Avx512Vector : public Avx2Bytes<Avx512Vector> {
 public:
  explicit Avx512Vector(__m256i bytes) : Avx2Bytes(bytes) {}
  static constexpr bool kKeepsInOneStep = true;
  // Writes, for each byte in order, `c` if its bit is set in `before`, then the byte if its bit is
  // set in `keep`; returns how many bytes that is. Writes 64 bytes, the rest not counted: each
  // byte is set after a `c` in 64 bytes, and the bytes wanted are pressed together in one step.
  std::size_t storeKept(ByteMask keep, ByteMask before, char c, char* to) const {
    static constexpr std::uint64_t kOddBytes = 0xAAAAAAAAAAAAAAAAU;
    const __m512i pairs = _mm512_mask_permutexvar_epi8(_mm512_set1_epi8(c), kOddBytes,
                                                       _mm512_load_si512(kPairedBytes.from.data()),
                                                       _mm512_castsi256_si512(bytes_));
    const std::uint64_t wanted = _pdep_u64(keep, kOddBytes) | _pdep_u64(before, ~kOddBytes);
    _mm512_storeu_si512(to, _mm512_maskz_compress_epi8(wanted, pairs));
    return static_cast<std::size_t>(std::popcount(wanted));
  }
};
#endif

// The type the program runs on: the CPU's own where the build's target has one.
#if defined(__SSE2__)
using NativeVector = Sse2Vector;
#elif defined(__aarch64__)
using NativeVector = NeonVector;
#else
using NativeVector = PortableVector;
#endif

}  // namespace tallyset::scan
