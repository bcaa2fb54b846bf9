// SPDX-License-Identifier: BSD-2-Clause
#include "codec/base/simd.h"

std::atomic<int> simd_chosen_path{-1};

namespace {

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
      // (The check also asks whether the system saves the AVX registers.
      // The explicit init makes it safe before static constructors ran.)
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2");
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
