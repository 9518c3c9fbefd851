// The scan's kernels built for one vector type, as the scan tests call them: for each type this
// file's build has, and for AVX2 and AVX-512, which are built apart (scan_kernels_wide.cpp, once
// for each) so that nothing else here is compiled for a CPU that may not have them.
#pragma once

#include <array>
#include <cstddef>

#include "byte_scan.h"
#include "byte_vector.h"

namespace tallyset::scan {

template <typename V>
struct Kernels {
  static constexpr std::size_t kBytes = V::kBytes;
  static bool runsHere() { return true; }
  static Stop findStop(const char* data, std::size_t at, std::size_t end, std::size_t lineStart,
                       std::size_t lineLength) {
    return scan::findStop<V>(data, at, end, lineStart, lineLength);
  }
  static Window windowAt(const char* p) { return detail::windowAt<V>(p); }
  static std::size_t firstPlace(const char* text, std::size_t size) {
    return scan::firstPlace<V>(text, size);
  }
  static PieceScan scanPiece(const char* data, std::size_t from, std::size_t to) {
    return scan::scanPiece<V>(data, from, to);
  }
  static std::size_t countCrs(const char* data, std::size_t from, std::size_t to) {
    return scan::countCrs<V>(data, from, to);
  }
  static std::size_t copyAsText(const char* in, std::size_t size, char* out) {
    return scan::copyAsText<V>(in, size, out);
  }
  static void spreadEight(const char* from, unsigned marks, char c, char* to) {
    V::spreadEight(from, marks, c, to);
  }
  // The masks of the vector at `bytes` compared with `c` and with `other`, of the two results
  // or-ed and and-ed, and of the first exclusive-or-ed with itself.
  static std::array<ByteMask, 5> matches(const char* bytes, char c, char other) {
    const V v = V::load(bytes);
    return {v.equalTo(c).mask(), v.equalTo(other).mask(), (v.equalTo(c) | v.equalTo(other)).mask(),
            (v.equalTo(c) & v.equalTo(other)).mask(), (v.equalTo(c) ^ v.equalTo(c)).mask()};
  }
};

#if defined(__x86_64__)
// Kernels<Avx2Vector> and Kernels<Avx512Vector>, called from code built for every x86-64 CPU;
// runsHere() says whether this one has the instructions of the type. Besides, storeKept of the
// vector at `from`, for the type that has it.
struct Avx2Type {};
struct Avx512Type {};
template <typename Type>
struct WideKernels {
  static constexpr std::size_t kBytes = 32;
  static bool runsHere();
  static Stop findStop(const char* data, std::size_t at, std::size_t end, std::size_t lineStart,
                       std::size_t lineLength);
  static Window windowAt(const char* p);
  static std::size_t firstPlace(const char* text, std::size_t size);
  static PieceScan scanPiece(const char* data, std::size_t from, std::size_t to);
  static std::size_t countCrs(const char* data, std::size_t from, std::size_t to);
  static std::size_t copyAsText(const char* in, std::size_t size, char* out);
  static void spreadEight(const char* from, unsigned marks, char c, char* to);
  static std::size_t storeKept(const char* from, ByteMask keep, ByteMask before, char c, char* to);
  static std::array<ByteMask, 5> matches(const char* bytes, char c, char other);
};
using Avx2Kernels = WideKernels<Avx2Type>;
using Avx512Kernels = WideKernels<Avx512Type>;
#endif

}  // namespace tallyset::scan
