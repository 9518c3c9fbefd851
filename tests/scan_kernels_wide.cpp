// The scan's kernels over a wider vector type, for the scan tests. Built twice, as the program's
// engines are: for CPUs with AVX2, and (TALLYSET_AVX512_KERNELS) for those that also have
// AVX-512's byte compress. Each runs only where runsHere() says the CPU has what it is built for.
#include "scan_kernels.h"

namespace tallyset::scan {
namespace {

#if defined(TALLYSET_AVX512_KERNELS)
using Vector = Avx512Vector;
using Type = Avx512Type;
bool cpuHasIt() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
         __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2");
}
#else
using Vector = Avx2Vector;
using Type = Avx2Type;
bool cpuHasIt() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi"); }
#endif

using Built = Kernels<Vector>;
using Declared = WideKernels<Type>;
static_assert(Built::kBytes == Declared::kBytes);

}  // namespace

template <>
bool Declared::runsHere() {
  return cpuHasIt();
}
template <>
Stop Declared::findStop(const char* data, std::size_t at, std::size_t end, std::size_t lineStart,
                        std::size_t lineLength) {
  return Built::findStop(data, at, end, lineStart, lineLength);
}
template <>
Window Declared::windowAt(const char* p) {
  return Built::windowAt(p);
}
template <>
std::size_t Declared::firstPlace(const char* text, std::size_t size) {
  return Built::firstPlace(text, size);
}
template <>
PieceScan Declared::scanPiece(const char* data, std::size_t from, std::size_t to) {
  return Built::scanPiece(data, from, to);
}
template <>
std::size_t Declared::countCrs(const char* data, std::size_t from, std::size_t to) {
  return Built::countCrs(data, from, to);
}
template <>
std::size_t Declared::copyAsText(const char* in, std::size_t size, char* out) {
  return Built::copyAsText(in, size, out);
}
template <>
void Declared::spreadEight(const char* from, unsigned marks, char c, char* to) {
  Built::spreadEight(from, marks, c, to);
}
#if defined(TALLYSET_AVX512_KERNELS)
template <>
std::size_t Declared::storeKept(const char* from, ByteMask keep, ByteMask before, char c,
                                char* to) {
  return Vector::load(from).storeKept(keep, before, c, to);
}
#endif
template <>
std::array<ByteMask, 5> Declared::matches(const char* bytes, char c, char other) {
  return Built::matches(bytes, c, other);
}

}  // namespace tallyset::scan
