// SPDX-License-Identifier: BSD-2-Clause
// Numeric helpers of the encoder analysis. Intermediate arithmetic is done in
// double precision; every value kept in a float is rounded to float.
#include "analysis/analysis_helpers.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "analysis/input_conditioning.h"
#include "codec/base/simd.h"
#include "dsp/numeric.h"

#if defined(TQ8_SIMD_SSE2)
#include <emmintrin.h>
#endif
#if defined(TQ8_SIMD_AVX2)
#include <immintrin.h>
#endif
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace {

void autocorrelation_scalar(int32_t K, const float *x, int32_t n, float *R) {
  for (int32_t k = 0; k < K; ++k) {
    R[k] = k < n ? static_cast<float>(dot_product(x, x + k, n - k)) : 0.0f;
  }
}

#if defined(TQ8_SIMD_AVX2)
TQ8_AVX2_BEGIN
// Lags correlated together (three vectors of four) and the longest input
// taken; the encoder asks for 11 lags of up to 261 samples.
const int32_t kWideLags = 12;
const int32_t kWideSamples = 512;

// The lags as lanes: lane k of accumulator j sums x[i] x[i + k] over the
// i = j mod 4 in ascending order, as dot_product's s_j does, for the
// groups of four that every lane has; each lane then finishes its own
// groups, its tail and dot_product's final sum. Products of floats are exact
// in double, so the sums are dot_product's. Needs K <= kWideLags and
// kWideLags <= n <= kWideSamples.
void autocorrelation_avx2(int32_t K, const float *x, int32_t n, float *R) {
  double xd[kWideSamples];
  for (int32_t i = 0; i < n; ++i) xd[i] = x[i];
  // Groups of four in which lane kWideLags - 1 still reads within x.
  const int32_t common = (n - (kWideLags - 1)) / 4 * 4;
  __m256d acc[4][3];
  for (int32_t j = 0; j < 4; ++j) {
    for (int32_t v = 0; v < 3; ++v) acc[j][v] = _mm256_setzero_pd();
  }
  for (int32_t i = 0; i < common; i += 4) {
    for (int32_t j = 0; j < 4; ++j) {
      const __m256d a = _mm256_broadcast_sd(xd + i + j);
      for (int32_t v = 0; v < 3; ++v) {
        const __m256d b = _mm256_loadu_pd(xd + i + j + 4 * v);
        acc[j][v] = _mm256_add_pd(acc[j][v], _mm256_mul_pd(a, b));
      }
    }
  }
  double sums[4][kWideLags];
  for (int32_t j = 0; j < 4; ++j) {
    for (int32_t v = 0; v < 3; ++v) _mm256_storeu_pd(sums[j] + 4 * v, acc[j][v]);
  }
  for (int32_t k = 0; k < K; ++k) {
    double s0 = sums[0][k], s1 = sums[1][k], s2 = sums[2][k], s3 = sums[3][k];
    const int32_t length = n - k;
    const int32_t whole = length - length % 4;
    for (int32_t i = common; i < whole; i += 4) {
      s0 += xd[i] * xd[i + k];
      s1 += xd[i + 1] * xd[i + 1 + k];
      s2 += xd[i + 2] * xd[i + 2 + k];
      s3 += xd[i + 3] * xd[i + 3 + k];
    }
    for (int32_t i = whole; i < length; ++i) s0 += xd[i] * xd[i + k];
    R[k] = static_cast<float>((s0 + s1) + (s2 + s3));
  }
}
TQ8_AVX2_END
#endif

#if defined(__wasm_simd128__)
// The AVX2 path's lanes for WebAssembly, two lags a vector: the same sums
// in the same order. Each vector of lags runs through the samples on its
// own, so that its four accumulators stay in registers.
const int32_t kPairLags = 12;
const int32_t kPairSamples = 512;

void autocorrelation_wasm(int32_t K, const float *x, int32_t n, float *R) {
  double xd[kPairSamples];
  for (int32_t i = 0; i < n; ++i) xd[i] = x[i];
  const int32_t common = (n - (kPairLags - 1)) / 4 * 4;
  double sums[4][kPairLags];
  for (int32_t v = 0; v < kPairLags / 2; ++v) {
    v128_t acc[4];
    for (int32_t j = 0; j < 4; ++j) acc[j] = wasm_f64x2_splat(0.0);
    for (int32_t i = 0; i < common; i += 4) {
      for (int32_t j = 0; j < 4; ++j) {
        const v128_t b = wasm_v128_load(xd + i + j + 2 * v);
        acc[j] = wasm_f64x2_add(acc[j], wasm_f64x2_mul(wasm_f64x2_splat(xd[i + j]), b));
      }
    }
    for (int32_t j = 0; j < 4; ++j) wasm_v128_store(sums[j] + 2 * v, acc[j]);
  }
  for (int32_t k = 0; k < K; ++k) {
    double s0 = sums[0][k], s1 = sums[1][k], s2 = sums[2][k], s3 = sums[3][k];
    const int32_t length = n - k;
    const int32_t whole = length - length % 4;
    for (int32_t i = common; i < whole; i += 4) {
      s0 += xd[i] * xd[i + k];
      s1 += xd[i + 1] * xd[i + 1 + k];
      s2 += xd[i + 2] * xd[i + 2 + k];
      s3 += xd[i + 3] * xd[i + 3 + k];
    }
    for (int32_t i = whole; i < length; ++i) s0 += xd[i] * xd[i + k];
    R[k] = static_cast<float>((s0 + s1) + (s2 + s3));
  }
}
#endif

}  // namespace

void autocorrelation(int32_t K, const float *x, int32_t n, float *R) {
#if defined(TQ8_SIMD_AVX2)
  if (K <= kWideLags && n >= kWideLags && n <= kWideSamples && simd_path() == SIMD_AVX2) {
    autocorrelation_avx2(K, x, n, R);
    return;
  }
#endif
#if defined(__wasm_simd128__)
  if (K <= kPairLags && n >= kPairLags && n <= kPairSamples && simd_path() != SIMD_SCALAR) {
    autocorrelation_wasm(K, x, n, R);
    return;
  }
#endif
  autocorrelation_scalar(K, x, n, R);
}

void levinson_durbin(const float *R, int32_t M, float *a, float *reflection, float *error) {
  const float kLimit = 0.9999f;
  float e = R[0];
  if (e == 0.0f) e = 1e-37f;
  a[0] = 1.0f;
  for (int32_t i = 1; i <= M; ++i) a[i] = 0.0f;
  for (int32_t m = 0; m < M; ++m) {
    float acc = 0.0f;
    for (int32_t j = 0; j <= m; ++j) {
      acc = static_cast<float>(acc + static_cast<double>(a[j]) * R[m + 1 - j]);
    }
    float k = static_cast<float>(static_cast<double>(acc) / e);
    // A prediction error that has underflowed to 0 with a zero correlation
    // would give 0/0; such a stage adds nothing.
    if (std::isnan(k)) k = 0.0f;
    if (k > kLimit) k = kLimit;
    if (k < -kLimit) k = -kLimit;
    if (reflection) reflection[m] = k;
    // a'[i] = a[i] - k a[m + 1 - i], updated in place pairwise from both ends.
    for (int32_t i = 1, j = m; i <= j; ++i, --j) {
      const float ai = a[i];
      const float aj = a[j];
      a[i] = static_cast<float>(ai - static_cast<double>(k) * aj);
      if (i != j) a[j] = static_cast<float>(aj - static_cast<double>(k) * ai);
    }
    a[m + 1] = -k;
    e = static_cast<float>((1.0 - static_cast<double>(k) * k) * e);
  }
  if (error) *error = e;
}

void bandwidth_expand(const float *in, float *out, int32_t M, float g) {
  float factor = 1.0f;
  for (int32_t i = 0; i <= M; ++i) {
    out[i] = static_cast<float>(static_cast<double>(in[i]) * factor);
    factor = static_cast<float>(static_cast<double>(factor) * g);
  }
}

void scale_vector(const float *in, int32_t n, float c, float *out) {
  for (int32_t i = 0; i < n; ++i) out[i] = static_cast<float>(static_cast<double>(c) * in[i]);
}

namespace {

// Orders up to this run on local copies (LocalFilter); higher ones on the
// caller's arrays.
const int32_t kLocalOrder = 16;

// A filter for iir_filter's loop, 1 <= order <= kLocalOrder, on local
// copies: the coefficients as doubles (exact) and the state, written back
// at the end. Stores to the output can then not touch them, so they stay in
// registers instead of being reloaded after every store. N > 0 fixes the
// order at compile time (order is then N), so that the tap loop unrolls.
template <int32_t N>
struct LocalFilter {
  int32_t order;
  double b[kLocalOrder + 1];
  double a[kLocalOrder + 1];  // a[0] unused
  float s[kLocalOrder];
};

template <int32_t N>
void local_load(LocalFilter<N> *f, const float *coefficients, int32_t order, const float *state) {
  f->order = N > 0 ? N : order;
  for (int32_t j = 0; j <= f->order; ++j) {
    f->b[j] = coefficients[j];
    f->a[j] = j > 0 ? coefficients[f->order + j] : 0.0;
  }
  for (int32_t j = 0; j < f->order; ++j) f->s[j] = state[j];
}

// One sample through the filter: the arithmetic of iir_filter.
template <int32_t N>
float local_step(LocalFilter<N> *f, double x) {
  const int32_t order = N > 0 ? N : f->order;
  const float y = static_cast<float>(f->b[0] * x + f->s[0]);
  const double yd = y;
  for (int32_t j = 1; j < order; ++j) {
    f->s[j - 1] = static_cast<float>(f->b[j] * x - f->a[j] * yd + f->s[j]);
  }
  f->s[order - 1] = static_cast<float>(f->b[order] * x - f->a[order] * yd);
  return y;
}

template <int32_t N>
void local_store(const LocalFilter<N> *f, float *state) {
  for (int32_t j = 0; j < f->order; ++j) state[j] = f->s[j];
}

template <int32_t N>
void iir_local(const float *in, float *out, int32_t n, const float *coefficients, int32_t order,
               float *state) {
  LocalFilter<N> f;
  local_load(&f, coefficients, order, state);
  for (int32_t t = 0; t < n; ++t) out[t] = local_step(&f, in[t]);
  local_store(&f, state);
}

#if defined(TQ8_SIMD_AVX2)
TQ8_AVX2_BEGIN
// The state updates of one sample, s[j - 1] = b[j] x - a[j] y + s[j], do not
// depend on each other: they run as the lanes of vectors holding the state
// as doubles (float values), lane j - 1 doing local_step's operations for
// tap j. The last tap has no s[order]: its lane adds -0.0, which leaves
// every value as it is, so its result is local_step's too.

// The state moved down one lane: lanes 0..2 of v, then lane 0 of next.
inline __m256d next_lanes(__m256d v, __m256d next) {
  const __m256d rotated = _mm256_permute4x64_pd(v, _MM_SHUFFLE(0, 3, 2, 1));
  const __m256d incoming = _mm256_permute4x64_pd(next, _MM_SHUFFLE(0, 3, 2, 1));
  return _mm256_blend_pd(rotated, incoming, 0x8);
}

// lanes: coefficient j + 1 of lane j, zeros past the order.
inline void load_taps(const float *taps, int32_t count, double *lanes, int32_t size) {
  for (int32_t j = 0; j < size; ++j) lanes[j] = j < count ? static_cast<double>(taps[j]) : 0.0;
}

// iir_filter_cascade's order-10 and order-3 pass with the first filter's
// state in three vectors.
void cascade_10_3_avx2(const float *in, float *out, int32_t n, const float *first,
                       float *firstState, const float *second, float *secondState) {
  const int32_t kOrder = 10;
  double b[12], a[12], s[12];
  load_taps(first + 1, kOrder, b, 12);
  load_taps(first + kOrder + 1, kOrder, a, 12);
  for (int32_t j = 0; j < 12; ++j) s[j] = j < kOrder ? static_cast<double>(firstState[j]) : -0.0;
  const double b0 = first[0];
  __m256d B[3], A[3], S[3];
  for (int32_t v = 0; v < 3; ++v) {
    B[v] = _mm256_loadu_pd(b + 4 * v);
    A[v] = _mm256_loadu_pd(a + 4 * v);
    S[v] = _mm256_loadu_pd(s + 4 * v);
  }
  const __m256d negativeZero = _mm256_set1_pd(-0.0);
  LocalFilter<3> f2;
  local_load(&f2, second, 3, secondState);
  // s[0], which the next output waits for, is also updated apart in scalar
  // code: the same operations, without the vector path's lane moves and
  // wide conversions in the chain from one output to the next.
  const double b1 = b[0], a1 = a[0];
  float s0 = firstState[0];
  for (int32_t t = 0; t < n; ++t) {
    const double x = in[t];
    const float y = static_cast<float>(b0 * x + s0);
    const double yd = y;
    const double s1 = _mm256_cvtsd_f64(_mm256_permute_pd(S[0], 0x1));
    s0 = static_cast<float>(b1 * x - a1 * yd + s1);
    const __m256d X = _mm256_set1_pd(x);
    const __m256d Y = _mm256_set1_pd(yd);
    const __m256d T[3] = {next_lanes(S[0], S[1]), next_lanes(S[1], S[2]),
                          _mm256_blend_pd(next_lanes(S[2], S[2]), negativeZero, 0xE)};
    for (int32_t v = 0; v < 3; ++v) {
      const __m256d sum =
          _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(B[v], X), _mm256_mul_pd(A[v], Y)), T[v]);
      S[v] = _mm256_cvtps_pd(_mm256_cvtpd_ps(sum));
    }
    out[t] = local_step(&f2, y);
  }
  for (int32_t v = 0; v < 3; ++v) _mm256_storeu_pd(s + 4 * v, S[v]);
  for (int32_t j = 0; j < kOrder; ++j) firstState[j] = static_cast<float>(s[j]);
  local_store(&f2, secondState);
}
TQ8_AVX2_END
#endif

#if defined(__wasm_simd128__)
// The AVX2 path's cascade for WebAssembly: the ten state updates as the
// lanes of five vectors, s[0] also apart in scalar code; lane 9 adds -0.0.
void cascade_10_3_wasm(const float *in, float *out, int32_t n, const float *first,
                       float *firstState, const float *second, float *secondState) {
  const int32_t kOrder = 10;
  const int32_t kVectors = kOrder / 2;
  double b[kOrder], a[kOrder], s[kOrder];
  for (int32_t j = 0; j < kOrder; ++j) {
    b[j] = first[1 + j];
    a[j] = first[kOrder + 1 + j];
    s[j] = firstState[j];
  }
  const double b0 = first[0];
  v128_t B[kVectors], A[kVectors], S[kVectors];
  for (int32_t v = 0; v < kVectors; ++v) {
    B[v] = wasm_v128_load(b + 2 * v);
    A[v] = wasm_v128_load(a + 2 * v);
    S[v] = wasm_v128_load(s + 2 * v);
  }
  const v128_t negativeZero = wasm_f64x2_splat(-0.0);
  LocalFilter<3> f2;
  local_load(&f2, second, 3, secondState);
  const double b1 = b[0], a1 = a[0];
  float s0 = firstState[0];
  for (int32_t t = 0; t < n; ++t) {
    const double x = in[t];
    const float y = static_cast<float>(b0 * x + s0);
    const double yd = y;
    s0 = static_cast<float>(b1 * x - a1 * yd + wasm_f64x2_extract_lane(S[0], 1));
    const v128_t X = wasm_f64x2_splat(x);
    const v128_t Y = wasm_f64x2_splat(yd);
    v128_t T[kVectors];
    for (int32_t v = 0; v + 1 < kVectors; ++v) T[v] = wasm_i64x2_shuffle(S[v], S[v + 1], 1, 2);
    T[kVectors - 1] = wasm_i64x2_shuffle(S[kVectors - 1], negativeZero, 1, 2);
    for (int32_t v = 0; v < kVectors; ++v) {
      const v128_t sum =
          wasm_f64x2_add(wasm_f64x2_sub(wasm_f64x2_mul(B[v], X), wasm_f64x2_mul(A[v], Y)), T[v]);
      S[v] = wasm_f64x2_promote_low_f32x4(wasm_f32x4_demote_f64x2_zero(sum));
    }
    out[t] = local_step(&f2, y);
  }
  for (int32_t v = 0; v < kVectors; ++v) wasm_v128_store(s + 2 * v, S[v]);
  for (int32_t j = 0; j < kOrder; ++j) firstState[j] = static_cast<float>(s[j]);
  local_store(&f2, secondState);
}
#endif

}  // namespace

void iir_filter(const float *in, float *out, int32_t n, const float *coefficients, int32_t order,
                float *state) {
  const float *b = coefficients;          // b0..bN
  const float *a = coefficients + order;  // a[1]..a[N]; a[0] is bN, unused
  const float b0 = b[0];
  if (order == 0) {
    for (int32_t t = 0; t < n; ++t) out[t] = static_cast<float>(static_cast<double>(b0) * in[t]);
    return;
  }
  switch (order) {  // the encoder's low-pass, high-pass and weighting filters
    case 3: iir_local<3>(in, out, n, coefficients, order, state); return;
    case 4: iir_local<4>(in, out, n, coefficients, order, state); return;
    case 10: iir_local<10>(in, out, n, coefficients, order, state); return;
    default: break;
  }
  if (order <= kLocalOrder) {
    iir_local<0>(in, out, n, coefficients, order, state);
    return;
  }
  for (int32_t t = 0; t < n; ++t) {
    const double x = in[t];
    const float y = static_cast<float>(b0 * x + state[0]);
    for (int32_t j = 1; j < order; ++j) {
      state[j - 1] = static_cast<float>(b[j] * x - a[j] * static_cast<double>(y) + state[j]);
    }
    state[order - 1] = static_cast<float>(b[order] * x - a[order] * static_cast<double>(y));
    out[t] = y;
  }
}

void iir_filter_cascade(const float *in, float *out, int32_t n, const float *first,
                        int32_t firstOrder, float *firstState, const float *second,
                        int32_t secondOrder, float *secondState) {
  if (firstOrder == 10 && secondOrder == 3) {  // the pitch weighting and low-pass filters
#if defined(TQ8_SIMD_AVX2)
    if (simd_path() == SIMD_AVX2) {
      cascade_10_3_avx2(in, out, n, first, firstState, second, secondState);
      return;
    }
#endif
#if defined(__wasm_simd128__)
    if (simd_path() != SIMD_SCALAR) {
      cascade_10_3_wasm(in, out, n, first, firstState, second, secondState);
      return;
    }
#endif
    LocalFilter<10> f1;
    LocalFilter<3> f2;
    local_load(&f1, first, firstOrder, firstState);
    local_load(&f2, second, secondOrder, secondState);
    for (int32_t t = 0; t < n; ++t) out[t] = local_step(&f2, local_step(&f1, in[t]));
    local_store(&f1, firstState);
    local_store(&f2, secondState);
    return;
  }
  iir_filter(in, out, n, first, firstOrder, firstState);
  iir_filter(out, out, n, second, secondOrder, secondState);
}

namespace {

// Orders non-NaN floats as find_max compares them: as numbers, with -0.0
// below +0.0.
inline int32_t max_key(float v) {
  int32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits >= 0 ? bits : bits ^ 0x7fffffff;
}

}  // namespace

void dc_block_and_filter(DcBlocker *blocker, const int16_t *pcm, int32_t n, float *blocked,
                         double offset, const float *coefficients, float *state, float *filtered) {
  // The DC blocker as dc_block runs it.
  float y = blocker->prevOutput;
  if (std::fabs(y) < 0.00001) y = 0.0f;
  float previous = blocker->prevInput;
  const double c = blocker->coefficient;
  LocalFilter<4> f;
  local_load(&f, coefficients, 4, state);
  for (int32_t t = 0; t < n; ++t) {
    const float x = static_cast<float>(pcm[t]);
    y = static_cast<float>((static_cast<double>(x) - previous) + c * y);
    blocked[t] = y;
    previous = x;
    filtered[t] = local_step(&f, static_cast<float>(y + offset));
  }
  local_store(&f, state);
  blocker->prevInput = previous;
  blocker->prevOutput = y;
}

void find_max(const float *x, int32_t n, int32_t *index, float *value) {
  // A running maximum of the keys, kept branch-free: the first largest wins.
  // NaN, which the comparisons never let win, is noticed on the way; then
  // the search is redone with the comparisons themselves.
  int32_t best = 0;
  int32_t top = max_key(x[0]);
  bool nan = x[0] != x[0];
  int32_t i = 1;
#if defined(TQ8_SIMD_SSE2)
  if (n >= 9 && simd_path() != SIMD_SCALAR) {
    // Four running maxima, lane l over the elements 4 j + l (j >= 0), each
    // keeping its first largest; then the first of the lanes' largest.
    __m128i laneTop = _mm_set1_epi32(INT32_MIN);
    __m128i laneBest = _mm_setzero_si128();
    __m128i index = _mm_setr_epi32(0, 1, 2, 3);
    __m128 unordered = _mm_setzero_ps();
    const __m128i four = _mm_set1_epi32(4);
    const __m128i magnitude = _mm_set1_epi32(0x7fffffff);
    for (i = 0; i + 4 <= n; i += 4) {
      const __m128 v = _mm_loadu_ps(x + i);
      const __m128i bits = _mm_castps_si128(v);
      const __m128i key = _mm_xor_si128(bits, _mm_and_si128(_mm_srai_epi32(bits, 31), magnitude));
      const __m128i larger = _mm_cmpgt_epi32(key, laneTop);
      laneTop = _mm_or_si128(_mm_and_si128(larger, key), _mm_andnot_si128(larger, laneTop));
      laneBest = _mm_or_si128(_mm_and_si128(larger, index), _mm_andnot_si128(larger, laneBest));
      unordered = _mm_or_ps(unordered, _mm_cmpunord_ps(v, v));
      index = _mm_add_epi32(index, four);
    }
    int32_t tops[4], bests[4];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(tops), laneTop);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(bests), laneBest);
    top = tops[0];
    best = bests[0];
    for (int32_t l = 1; l < 4; ++l) {
      const bool wins = tops[l] > top || (tops[l] == top && bests[l] < best);
      top = wins ? tops[l] : top;
      best = wins ? bests[l] : best;
    }
    nan = _mm_movemask_ps(unordered) != 0;
  }
#endif
  for (; i < n; ++i) {
    const int32_t key = max_key(x[i]);
    const bool larger = key > top;
    top = larger ? key : top;
    best = larger ? i : best;
    nan |= x[i] != x[i];
  }
  if (nan) {
    best = 0;
    float v0 = x[0];
    for (int32_t i = 1; i < n; ++i) {
      const float v = x[i];
      // -0.0 == +0.0 compares equal; the sign bit breaks that tie only.
      if (v > v0 || (v == 0.0f && v0 == 0.0f && std::signbit(v0) && !std::signbit(v))) {
        v0 = v;
        best = i;
      }
    }
  }
  if (index) *index = best;
  if (value) *value = x[best];
}

float parabolic_peak(float ym1, float y0, float y1, float *peak) {
  const float A = static_cast<float>((static_cast<double>(ym1) + y1) * 0.5 - y0);
  const float B = static_cast<float>((static_cast<double>(y1) - ym1) * 0.5);
  const float delta = A != 0.0f ? static_cast<float>(-static_cast<double>(B) / (2.0 * A)) : 0.0f;
  if (peak) *peak = static_cast<float>(y0 + delta * (B + static_cast<double>(A) * delta));
  return delta;
}

void raised_cosine_window(float *x, int32_t n, float b, float c) {
  // The window is symmetric: w[i] = b - c cos(i theta) serves samples i and
  // n - 1 - i, the cosines following the recurrence
  // cos((i + 1) theta) = 2 cos(theta) cos(i theta) - cos((i - 1) theta),
  // scaled by c. Each window value is rounded to float before it multiplies.
  const int32_t half = n / 2;
  float cosTheta = 1.0f;
  if (half > 1) cosTheta = static_cast<float>(std::cos(6.2831855 / (n - 1)));
  float previous = 0.0f;
  float current = c;
  for (int32_t i = 0; i < half; ++i) {
    const float w = static_cast<float>(static_cast<double>(b) - current);
    x[i] = static_cast<float>(static_cast<double>(x[i]) * w);
    x[n - 1 - i] = static_cast<float>(static_cast<double>(x[n - 1 - i]) * w);
    float next;
    if (i == 0) {
      next = static_cast<float>(static_cast<double>(c) * cosTheta);
    } else {
      next = static_cast<float>(2.0 * cosTheta * current - previous);
    }
    previous = current;
    current = next;
  }
  if (n % 2 != 0) {
    const float w = static_cast<float>(static_cast<double>(b) + c);
    x[half] = static_cast<float>(static_cast<double>(x[half]) * w);
  }
}
