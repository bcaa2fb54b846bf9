// SPDX-License-Identifier: BSD-2-Clause
#include "codec/base/simd.h"

#if defined(TQ8_SIMD_AVX2)
#include <cpuid.h>
#endif

std::atomic<int> simd_chosen_path{-1};

namespace {

#if defined(TQ8_SIMD_AVX2)
// Whether the CPU has AVX2 and the system saves the YMM registers. Asked
// with three cpuid instructions, only when a path is first chosen: the
// compiler's own check (__builtin_cpu_supports) links a constructor that
// asks the CPU for every feature it knows in every process and every
// shared object, and a cpuid costs microseconds under a hypervisor.
bool cpu_runs_avx2() {
  unsigned a, b, c, d;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid(1, a, b, c, d);
  if ((c & (bit_OSXSAVE | bit_AVX)) != (bit_OSXSAVE | bit_AVX)) return false;
  unsigned xcr0, xcr0_high;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
  const unsigned kXmmYmmState = 0x6;
  if ((xcr0 & kXmmYmmState) != kXmmYmmState) return false;
  __cpuid_count(7, 0, a, b, c, d);
  return (b & bit_AVX2) != 0;
}
#endif

SimdPath widest_available() {
  if (simd_path_available(SIMD_AVX2)) return SIMD_AVX2;
  if (simd_path_available(SIMD_SSE2)) return SIMD_SSE2;
  return SIMD_SCALAR;
}

}  // namespace

bool simd_path_available(SimdPath path) {
  switch (path) {
    case SIMD_SCALAR: return true;
    case SIMD_SSE2:
#if defined(TQ8_SIMD_SSE2)
      return true;
#else
      return false;
#endif
    case SIMD_AVX2:
#if defined(TQ8_SIMD_AVX2)
    {
      static const bool runs = cpu_runs_avx2();
      return runs;
    }
#else
      return false;
#endif
  }
  return false;
}

SimdPath simd_choose_path() {
  // Threads racing here compute and store the same value.
  const SimdPath path = widest_available();
  simd_chosen_path.store(path, std::memory_order_relaxed);
  return path;
}

int simd_force_path(SimdPath path) {
  if (!simd_path_available(path)) return 1;
  simd_chosen_path.store(path, std::memory_order_relaxed);
  return 0;
}
