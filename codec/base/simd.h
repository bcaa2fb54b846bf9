// SPDX-License-Identifier: BSD-2-Clause
// The instruction set of the codec's vector kernels, chosen once per
// process: the widest path that this build compiled and this CPU runs.
// Every path gives the same results bit for bit (each lane computes one
// independent sum in the scalar code's order), so the choice changes only
// the speed.
#ifndef TQ8_CODEC_BASE_SIMD_H
#define TQ8_CODEC_BASE_SIMD_H

#include <atomic>

// The paths compiled: SSE2 (two doubles a vector) wherever the target has
// it (x86, and WebAssembly SIMD through Emscripten's mapping of the SSE2
// intrinsics); AVX2 without FMA (four doubles) on x86 with GCC or Clang, in
// functions compiled for it between TQ8_AVX2_BEGIN and TQ8_AVX2_END and
// run only when the CPU reports it.
#if defined(__SSE2__)
#define TQ8_SIMD_SSE2 1
#endif
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && defined(__SSE2__)
#define TQ8_SIMD_AVX2 1
#if defined(__clang__)
#define TQ8_AVX2_BEGIN \
  _Pragma("clang attribute push (__attribute__((target(\"avx2\"))), apply_to = function)")
#define TQ8_AVX2_END _Pragma("clang attribute pop")
#else
#define TQ8_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define TQ8_AVX2_END _Pragma("GCC pop_options")
#endif
#endif

enum SimdPath { SIMD_SCALAR = 0, SIMD_SSE2 = 1, SIMD_AVX2 = 2 };

// The path taken, -1 until the first simd_path call; and that first call's
// choice of the widest available path, which it stores there.
extern std::atomic<int> simd_chosen_path;
SimdPath simd_choose_path();

// The path every kernel takes. The first call picks the widest available
// one; later calls read it: one relaxed atomic load, inline.
inline SimdPath simd_path() {
  const int path = simd_chosen_path.load(std::memory_order_relaxed);
  return path >= 0 ? static_cast<SimdPath>(path) : simd_choose_path();
}
// Whether this build compiled `path` and this CPU runs it.
bool simd_path_available(SimdPath path);
// Tests and benchmarks: makes every kernel take `path` from now on.
// Returns 0, or 1 (nothing changed) when the path is not available. Not to
// be called while another thread is inside the codec.
int simd_force_path(SimdPath path);

#endif
