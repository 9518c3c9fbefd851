// The scan's kernels over AVX2, for the scan tests. Built for CPUs with AVX2, as the program's own
// AVX2 engine is; run only where runsHere() says the CPU has it.
#include "scan_kernels.h"

namespace tallyset::scan {

using Avx2 = Kernels<Avx2Vector>;
static_assert(Avx2::kBytes == Avx2Kernels::kBytes);

bool Avx2Kernels::runsHere() { return __builtin_cpu_supports("avx2"); }
Stop Avx2Kernels::findStop(const char* data, std::size_t at, std::size_t end, std::size_t lineStart,
                           std::size_t lineLength) {
  return Avx2::findStop(data, at, end, lineStart, lineLength);
}
Window Avx2Kernels::windowAt(const char* p) { return Avx2::windowAt(p); }
std::size_t Avx2Kernels::firstPlace(const char* text, std::size_t size) {
  return Avx2::firstPlace(text, size);
}
PieceScan Avx2Kernels::scanPiece(const char* data, std::size_t from, std::size_t to) {
  return Avx2::scanPiece(data, from, to);
}
std::size_t Avx2Kernels::countCrs(const char* data, std::size_t from, std::size_t to) {
  return Avx2::countCrs(data, from, to);
}
std::size_t Avx2Kernels::copyAsText(const char* in, std::size_t size, char* out) {
  return Avx2::copyAsText(in, size, out);
}
void Avx2Kernels::spreadEight(const char* from, unsigned marks, char c, char* to) {
  Avx2::spreadEight(from, marks, c, to);
}
std::array<ByteMask, 5> Avx2Kernels::matches(const char* bytes, char c, char other) {
  return Avx2::matches(bytes, c, other);
}

}  // namespace tallyset::scan
