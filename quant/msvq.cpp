// SPDX-License-Identifier: BSD-2-Clause
// Multi-stage vector quantizer of line spectral frequencies.
//
// The encoder searches the stages as a tree, keeping the best `survivors`
// partial paths under a perceptually weighted squared error; the decoder
// sums the chosen rows. Both finish a reconstruction with the same two
// steps (make it non-decreasing, then spread neighbours closer than
// kMsvqMinSpacing), so that the encoder's quantized vector and the
// decoder's reconstruction of the same indices are bit-identical.
#include "quant/msvq.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codec/base/memory.h"
#include "codec/base/simd.h"

#if defined(TQ8_SIMD_SSE2)
#include <emmintrin.h>
#endif
#if defined(TQ8_SIMD_AVX2)
#include <immintrin.h>
#endif
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

const float kMsvqMinSpacing = 0.01f;

namespace {

float to_float(double v) { return static_cast<float>(v); }

// Initial candidate distance (stored as float); the envelope power limits
// below are compared as double constants.
const float kLargestDistance = 3.40282e38f;
const double kSmallestPower = 1.17549e-38;
const double kLargestPower = 3.40282e38;
const double kPi = 3.141592654;
const float kWeightSlope = 0.02247f;
// Frequencies of the weights computed together: MSVQ_MAX_DIMENSION, rounded
// up to whole vectors of four.
const int kWeightLanes = (MSVQ_MAX_DIMENSION + 3) / 4 * 4;

// Horner's scheme in z = e^(-j omega) = c - j s for sum_k a_k z^k
// (accumulated in hr, hi) and sum_k k a_k z^k (dr, di), for the `count`
// frequencies whose cosines and sines c[i], s[i] are given.
void horner_scalar(const float *a, int order, const float *c, const float *s, int count,
                   float (*h)[kWeightLanes]) {
  for (int i = 0; i < count; ++i) {
    float hr = a[order - 1], hi = 0.0f;
    float dr = to_float(static_cast<double>(order) * a[order - 1]), di = 0.0f;
    for (int k = order - 1; k >= 0; --k) {
      // Multiply by z, then add the next coefficient (none after k = 0).
      const float nhr = to_float(static_cast<double>(hr) * c[i] + static_cast<double>(hi) * s[i]);
      const float nhi = to_float(static_cast<double>(hi) * c[i] - static_cast<double>(hr) * s[i]);
      const float ndr = to_float(static_cast<double>(dr) * c[i] + static_cast<double>(di) * s[i]);
      const float ndi = to_float(static_cast<double>(di) * c[i] - static_cast<double>(dr) * s[i]);
      hr = nhr;
      hi = nhi;
      dr = ndr;
      di = ndi;
      if (k > 0) {
        hr = to_float(static_cast<double>(hr) + a[k - 1]);
        dr = to_float(static_cast<double>(dr) + static_cast<double>(k) * a[k - 1]);
      }
    }
    h[0][i] = hr;
    h[1][i] = hi;
    h[2][i] = dr;
    h[3][i] = di;
  }
}

#if defined(TQ8_SIMD_AVX2)
TQ8_AVX2_BEGIN
// horner_scalar with the frequencies as lanes (every lane a chain of
// roundings of its own), three vectors of four.
inline __m256d round_to_float(__m256d v) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }

void horner_avx2(const float *a, int order, const float *c, const float *s,
                 float (*h)[kWeightLanes]) {
  const int kVectors = kWeightLanes / 4;
  __m256d C[kVectors], S[kVectors], hr[kVectors], hi[kVectors], dr[kVectors], di[kVectors];
  const __m256d top = _mm256_set1_pd(a[order - 1]);
  const __m256d topDerivative = _mm256_set1_pd(to_float(static_cast<double>(order) * a[order - 1]));
  for (int v = 0; v < kVectors; ++v) {
    C[v] = _mm256_cvtps_pd(_mm_loadu_ps(c + 4 * v));
    S[v] = _mm256_cvtps_pd(_mm_loadu_ps(s + 4 * v));
    hr[v] = top;
    dr[v] = topDerivative;
    hi[v] = di[v] = _mm256_setzero_pd();
  }
  for (int k = order - 1; k >= 0; --k) {
    for (int v = 0; v < kVectors; ++v) {
      const __m256d nhr =
          round_to_float(_mm256_add_pd(_mm256_mul_pd(hr[v], C[v]), _mm256_mul_pd(hi[v], S[v])));
      const __m256d nhi =
          round_to_float(_mm256_sub_pd(_mm256_mul_pd(hi[v], C[v]), _mm256_mul_pd(hr[v], S[v])));
      const __m256d ndr =
          round_to_float(_mm256_add_pd(_mm256_mul_pd(dr[v], C[v]), _mm256_mul_pd(di[v], S[v])));
      const __m256d ndi =
          round_to_float(_mm256_sub_pd(_mm256_mul_pd(di[v], C[v]), _mm256_mul_pd(dr[v], S[v])));
      hr[v] = nhr;
      hi[v] = nhi;
      dr[v] = ndr;
      di[v] = ndi;
    }
    if (k > 0) {
      const __m256d next = _mm256_set1_pd(a[k - 1]);
      const __m256d nextDerivative = _mm256_set1_pd(static_cast<double>(k) * a[k - 1]);
      for (int v = 0; v < kVectors; ++v) {
        hr[v] = round_to_float(_mm256_add_pd(hr[v], next));
        dr[v] = round_to_float(_mm256_add_pd(dr[v], nextDerivative));
      }
    }
  }
  for (int v = 0; v < kVectors; ++v) {
    _mm_storeu_ps(h[0] + 4 * v, _mm256_cvtpd_ps(hr[v]));
    _mm_storeu_ps(h[1] + 4 * v, _mm256_cvtpd_ps(hi[v]));
    _mm_storeu_ps(h[2] + 4 * v, _mm256_cvtpd_ps(dr[v]));
    _mm_storeu_ps(h[3] + 4 * v, _mm256_cvtpd_ps(di[v]));
  }
}
TQ8_AVX2_END
#endif

// Weights of `order` frequencies for a[0..order-1] = a1..a(order). g is the
// order + 1 plus twice the phase derivative of H(omega) = A(e^(j omega)).
void weights_of_order(const float *lsfHz, const float *a, int order, float *w) {
  const double orderPlusOne = order + 1;
  float us[kWeightLanes], cs[kWeightLanes], ss[kWeightLanes];
  for (int i = 0; i < kWeightLanes; ++i) {
    us[i] = cs[i] = ss[i] = 0.0f;
    if (i >= order) continue;
    us[i] = to_float(lsfHz[i] / 4000.0);
    const float omega = to_float(kPi * us[i]);
    cs[i] = to_float(std::cos(static_cast<double>(omega)));
    ss[i] = to_float(std::sin(static_cast<double>(omega)));
  }
  float h[4][kWeightLanes];  // hr, hi, dr, di of each frequency
#if defined(TQ8_SIMD_AVX2)
  if (simd_path() == SIMD_AVX2) {
    horner_avx2(a, order, cs, ss, h);
  } else {
    horner_scalar(a, order, cs, ss, order, h);
  }
#else
  horner_scalar(a, order, cs, ss, order, h);
#endif
  for (int i = 0; i < order; ++i) {
    const float u = us[i];
    float hr = h[0][i];
    const float hi = h[1][i], dr = h[2][i], di = h[3][i];
    hr = to_float(static_cast<double>(hr) + 1.0);
    // H = hr + j hi; H' = -j (dr + j di) = di - j dr;
    // Im(conj(H) H') = -(hr dr + hi di).
    const float power = to_float(static_cast<double>(hr) * hr + static_cast<double>(hi) * hi);
    float weight;
    if (!(power > kSmallestPower)) {
      weight = 1.0f;
    } else if (power >= kLargestPower) {
      weight = to_float(orderPlusOne * kWeightSlope);
    } else {
      const double im = -(static_cast<double>(hr) * dr + static_cast<double>(hi) * di);
      const float g = to_float(orderPlusOne + 2.0 * im / power);
      if (g > 180.0) {
        weight = 1.0f;
      } else if (g > orderPlusOne) {
        weight = to_float(std::sqrt(g / 180.0));
      } else {
        weight = to_float(static_cast<double>(g) * kWeightSlope);
      }
    }
    if (u > 0.25) weight = to_float(weight * (1.0 - (u - 0.25) * 2.0 / 3.0));
    w[i] = weight;
  }
}

// Makes y non-decreasing: each element becomes the largest of itself and
// the elements before it.
void make_non_decreasing(float *y, int n) {
  for (int i = 1; i < n; ++i) {
    if (y[i] < y[i - 1]) y[i] = y[i - 1];
  }
}

// Neighbours closer than the minimum spacing: the upper one moves up to
// exactly that distance, cascading upward. The difference is taken in
// double (exact for two floats) and the new value rounded to float.
void enforce_spacing(float *y, int n) {
  for (int i = 1; i < n; ++i) {
    if (static_cast<double>(y[i]) - y[i - 1] < kMsvqMinSpacing) {
      y[i] = to_float(static_cast<double>(y[i - 1]) + kMsvqMinSpacing);
    }
  }
}

bool is_spaced(const float *y, int n) {
  for (int i = 1; i < n; ++i) {
    if (!(static_cast<double>(y[i]) - y[i - 1] >= kMsvqMinSpacing)) return false;
  }
  return true;
}

// y = the sum of the chosen rows, in stage order starting from zeros.
void sum_rows(const int16_t *path, const float *const *codebooks, int dimension, int stages,
              float *y) {
  for (int i = 0; i < dimension; ++i) y[i] = 0.0f;
  for (int k = 0; k < stages; ++k) {
    const float *row = codebooks[k] + static_cast<uint16_t>(path[k]) * dimension;
    for (int i = 0; i < dimension; ++i) y[i] = to_float(static_cast<double>(y[i]) + row[i]);
  }
}

// Distances of every row of one stage from one residual, the rows taking
// the lanes: d[e] = weighted_distance(w, row e, residual) for every lane e.
// columns[i][e] is element i of row e as a double (lanes past the last row
// hold zeros), w the weights as doubles. Each lane does weighted_distance's
// operations in its order, so the results are the same on every path; the
// scalar path's lane loops are written for the compiler's loop vectorizer
// (for targets without a path of their own).
void stage_distances_scalar(const double (*columns)[MSVQ_MAX_ENTRIES], const double *w,
                            const float *residual, int dimension, float *d) {
  double sums[MSVQ_MAX_ENTRIES];
  for (int e = 0; e < MSVQ_MAX_ENTRIES; ++e) sums[e] = 0.0;
  for (int i = 0; i < dimension; ++i) {
    const double wi = w[i];
    const double ri = residual[i];
    const double *column = columns[i];
#pragma GCC unroll 16
    for (int e = 0; e < MSVQ_MAX_ENTRIES; ++e) {
      const double diff = column[e] - ri;
      sums[e] += wi * diff * diff;
    }
  }
  for (int e = 0; e < MSVQ_MAX_ENTRIES; ++e) d[e] = to_float(sums[e]);
}

// The same distances with the survivors as lanes: d[s] =
// weighted_distance(w, row, residual of s) for every lane s, residuals[i][s]
// being element i of survivor s's residual as a double.
void entry_distances_scalar(const double (*residuals)[MSVQ_MAX_SURVIVORS], const double *w,
                            const float *row, int dimension, float *d) {
  double sums[MSVQ_MAX_SURVIVORS];
  for (int s = 0; s < MSVQ_MAX_SURVIVORS; ++s) sums[s] = 0.0;
  for (int i = 0; i < dimension; ++i) {
    const double wi = w[i];
    const double ci = row[i];
    const double *column = residuals[i];
#pragma GCC unroll 16
    for (int s = 0; s < MSVQ_MAX_SURVIVORS; ++s) {
      const double diff = ci - column[s];
      sums[s] += wi * diff * diff;
    }
  }
  for (int s = 0; s < MSVQ_MAX_SURVIVORS; ++s) d[s] = to_float(sums[s]);
}

#if defined(TQ8_SIMD_SSE2)
const int kSse2Vectors = MSVQ_MAX_ENTRIES / 2;  // 16 lanes, two a vector
static_assert(MSVQ_MAX_ENTRIES == MSVQ_MAX_SURVIVORS, "both distance kernels have 16 lanes");

void stage_distances_sse2(const double (*columns)[MSVQ_MAX_ENTRIES], const double *w,
                          const float *residual, int dimension, float *d) {
  __m128d sums[kSse2Vectors];
  for (int v = 0; v < kSse2Vectors; ++v) sums[v] = _mm_setzero_pd();
  for (int i = 0; i < dimension; ++i) {
    const __m128d wi = _mm_set1_pd(w[i]);
    const __m128d ri = _mm_set1_pd(residual[i]);
    for (int v = 0; v < kSse2Vectors; ++v) {
      const __m128d diff = _mm_sub_pd(_mm_loadu_pd(columns[i] + 2 * v), ri);
      sums[v] = _mm_add_pd(sums[v], _mm_mul_pd(_mm_mul_pd(wi, diff), diff));
    }
  }
  for (int v = 0; v < kSse2Vectors; ++v) {
    _mm_storel_pi(reinterpret_cast<__m64 *>(d + 2 * v), _mm_cvtpd_ps(sums[v]));
  }
}

void entry_distances_sse2(const double (*residuals)[MSVQ_MAX_SURVIVORS], const double *w,
                          const float *row, int dimension, float *d) {
  __m128d sums[kSse2Vectors];
  for (int v = 0; v < kSse2Vectors; ++v) sums[v] = _mm_setzero_pd();
  for (int i = 0; i < dimension; ++i) {
    const __m128d wi = _mm_set1_pd(w[i]);
    const __m128d ci = _mm_set1_pd(row[i]);
    for (int v = 0; v < kSse2Vectors; ++v) {
      const __m128d diff = _mm_sub_pd(ci, _mm_loadu_pd(residuals[i] + 2 * v));
      sums[v] = _mm_add_pd(sums[v], _mm_mul_pd(_mm_mul_pd(wi, diff), diff));
    }
  }
  for (int v = 0; v < kSse2Vectors; ++v) {
    _mm_storel_pi(reinterpret_cast<__m64 *>(d + 2 * v), _mm_cvtpd_ps(sums[v]));
  }
}
#endif

#if defined(TQ8_SIMD_AVX2)
TQ8_AVX2_BEGIN
const int kAvx2Vectors = MSVQ_MAX_ENTRIES / 4;  // 16 lanes, four a vector

void stage_distances_avx2(const double (*columns)[MSVQ_MAX_ENTRIES], const double *w,
                          const float *residual, int dimension, float *d) {
  __m256d sums[kAvx2Vectors];
  for (int v = 0; v < kAvx2Vectors; ++v) sums[v] = _mm256_setzero_pd();
  for (int i = 0; i < dimension; ++i) {
    const __m256d wi = _mm256_set1_pd(w[i]);
    const __m256d ri = _mm256_set1_pd(residual[i]);
    for (int v = 0; v < kAvx2Vectors; ++v) {
      const __m256d diff = _mm256_sub_pd(_mm256_loadu_pd(columns[i] + 4 * v), ri);
      sums[v] = _mm256_add_pd(sums[v], _mm256_mul_pd(_mm256_mul_pd(wi, diff), diff));
    }
  }
  for (int v = 0; v < kAvx2Vectors; ++v) _mm_storeu_ps(d + 4 * v, _mm256_cvtpd_ps(sums[v]));
}

void entry_distances_avx2(const double (*residuals)[MSVQ_MAX_SURVIVORS], const double *w,
                          const float *row, int dimension, float *d) {
  __m256d sums[kAvx2Vectors];
  for (int v = 0; v < kAvx2Vectors; ++v) sums[v] = _mm256_setzero_pd();
  for (int i = 0; i < dimension; ++i) {
    const __m256d wi = _mm256_set1_pd(w[i]);
    const __m256d ci = _mm256_set1_pd(row[i]);
    for (int v = 0; v < kAvx2Vectors; ++v) {
      const __m256d diff = _mm256_sub_pd(ci, _mm256_loadu_pd(residuals[i] + 4 * v));
      sums[v] = _mm256_add_pd(sums[v], _mm256_mul_pd(_mm256_mul_pd(wi, diff), diff));
    }
  }
  for (int v = 0; v < kAvx2Vectors; ++v) _mm_storeu_ps(d + 4 * v, _mm256_cvtpd_ps(sums[v]));
}
TQ8_AVX2_END
#endif

void stage_distances(SimdPath path, const double (*columns)[MSVQ_MAX_ENTRIES], const double *w,
                     const float *residual, int dimension, float *d) {
  switch (path) {
#if defined(TQ8_SIMD_AVX2)
    case SIMD_AVX2: stage_distances_avx2(columns, w, residual, dimension, d); return;
#endif
#if defined(TQ8_SIMD_SSE2)
    case SIMD_SSE2: stage_distances_sse2(columns, w, residual, dimension, d); return;
#endif
    default: stage_distances_scalar(columns, w, residual, dimension, d);
  }
}

void entry_distances(SimdPath path, const double (*residuals)[MSVQ_MAX_SURVIVORS], const double *w,
                     const float *row, int dimension, float *d) {
  switch (path) {
#if defined(TQ8_SIMD_AVX2)
    case SIMD_AVX2: entry_distances_avx2(residuals, w, row, dimension, d); return;
#endif
#if defined(TQ8_SIMD_SSE2)
    case SIMD_SSE2: entry_distances_sse2(residuals, w, row, dimension, d); return;
#endif
    default: entry_distances_scalar(residuals, w, row, dimension, d);
  }
}

// --- The survivors' residuals -------------------------------------------------
//
// next row q = row of survivor origins[q].survivor's residual minus codebook
// row origins[q].entry, rounded to float, for q in [from, count); also into
// columns[i][q] as doubles for entry_distances.
void update_residuals_scalar(const MsvqOrigin *origins, int from, int count, const float *residuals,
                             const float *codebook, int dimension, float *nextResiduals,
                             double (*columns)[MSVQ_MAX_SURVIVORS]) {
  for (int q = from; q < count; ++q) {
    const float *residual = residuals + origins[q].survivor * MSVQ_MAX_DIMENSION;
    const float *row = codebook + origins[q].entry * dimension;
    float *next = nextResiduals + q * MSVQ_MAX_DIMENSION;
    for (int i = 0; i < dimension; ++i) {
      next[i] = to_float(static_cast<double>(residual[i]) - row[i]);
      columns[i][q] = next[i];
    }
  }
}

#if defined(TQ8_SIMD_SSE2)
// Floats 0 and 1 of p (lanes 2 and 3 zero), and their store.
inline __m128 load_pair(const float *p) {
  return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)));
}
inline void store_pair(float *p, __m128 v) { _mm_storel_pi(reinterpret_cast<__m64 *>(p), v); }

// Lane l of v[i] becomes lane i of v[l].
inline void transpose4(__m128 *v) {
  const __m128 t0 = _mm_unpacklo_ps(v[0], v[1]);  // 00 10 01 11
  const __m128 t1 = _mm_unpacklo_ps(v[2], v[3]);  // 20 30 21 31
  const __m128 t2 = _mm_unpackhi_ps(v[0], v[1]);  // 02 12 03 13
  const __m128 t3 = _mm_unpackhi_ps(v[2], v[3]);  // 22 32 23 33
  v[0] = _mm_movelh_ps(t0, t1);
  v[1] = _mm_movehl_ps(t1, t0);
  v[2] = _mm_movelh_ps(t2, t3);
  v[3] = _mm_movehl_ps(t3, t2);
}

// update_residuals_scalar for MSVQ_MAX_DIMENSION-element rows, four new
// survivors at a time: each row's differences in three vectors (elements
// 0-3, 4-7, 8-9), stored as rows and, transposed (a survivor a lane), as
// columns. A float difference of two floats is their double difference
// rounded to float (double holds more than twice float's precision, so the
// two roundings agree), so every element is the scalar path's. Returns the
// first q not done.
inline __attribute__((always_inline)) int update_residual_quads(
    const MsvqOrigin *origins, int count, const float *residuals, const float *codebook,
    float *nextResiduals, double (*columns)[MSVQ_MAX_SURVIVORS]) {
  static_assert(MSVQ_MAX_DIMENSION == 10, "rows of 4 + 4 + 2 elements");
  int q = 0;
  for (; q + 4 <= count; q += 4) {
    __m128 part[3][4];
    for (int l = 0; l < 4; ++l) {
      const float *residual = residuals + origins[q + l].survivor * MSVQ_MAX_DIMENSION;
      const float *row = codebook + origins[q + l].entry * MSVQ_MAX_DIMENSION;
      float *next = nextResiduals + (q + l) * MSVQ_MAX_DIMENSION;
      part[0][l] = _mm_sub_ps(_mm_loadu_ps(residual), _mm_loadu_ps(row));
      part[1][l] = _mm_sub_ps(_mm_loadu_ps(residual + 4), _mm_loadu_ps(row + 4));
      part[2][l] = _mm_sub_ps(load_pair(residual + 8), load_pair(row + 8));
      _mm_storeu_ps(next, part[0][l]);
      _mm_storeu_ps(next + 4, part[1][l]);
      store_pair(next + 8, part[2][l]);
    }
    for (int b = 0; b < 3; ++b) {
      transpose4(part[b]);
      for (int l = 0; l < (b < 2 ? 4 : 2); ++l) {
        double *column = columns[4 * b + l] + q;
        _mm_storeu_pd(column, _mm_cvtps_pd(part[b][l]));
        _mm_storeu_pd(column + 2, _mm_cvtps_pd(_mm_movehl_ps(part[b][l], part[b][l])));
      }
    }
  }
  return q;
}

int update_residuals_sse2(const MsvqOrigin *origins, int count, const float *residuals,
                          const float *codebook, float *nextResiduals,
                          double (*columns)[MSVQ_MAX_SURVIVORS]) {
  return update_residual_quads(origins, count, residuals, codebook, nextResiduals, columns);
}

// Whether, of the n distances (a multiple of 4), exactly `picked` are at
// most `last` and all the others above it (none NaN): four at a time, each
// comparison's all-ones lanes (-1) subtracted from the counts.
bool only_picked_at_most_sse2(const float *d, int n, float last, int picked) {
  const __m128 limit = _mm_set1_ps(last);
  __m128i atMost = _mm_setzero_si128(), above = _mm_setzero_si128();
  for (int j = 0; j < n; j += 4) {
    const __m128 v = _mm_loadu_ps(d + j);
    atMost = _mm_sub_epi32(atMost, _mm_castps_si128(_mm_cmple_ps(v, limit)));
    above = _mm_sub_epi32(above, _mm_castps_si128(_mm_cmpgt_ps(v, limit)));
  }
  int32_t a[4], b[4];
  _mm_storeu_si128(reinterpret_cast<__m128i *>(a), atMost);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(b), above);
  return a[0] + a[1] + a[2] + a[3] == picked && b[0] + b[1] + b[2] + b[3] == n - picked;
}
#endif

#if defined(TQ8_SIMD_AVX2)
TQ8_AVX2_BEGIN
int update_residuals_avx2(const MsvqOrigin *origins, int count, const float *residuals,
                          const float *codebook, float *nextResiduals,
                          double (*columns)[MSVQ_MAX_SURVIVORS]) {
  return update_residual_quads(origins, count, residuals, codebook, nextResiduals, columns);
}

// only_picked_at_most_sse2 eight at a time (n a multiple of 8).
bool only_picked_at_most_avx2(const float *d, int n, float last, int picked) {
  const __m256 limit = _mm256_set1_ps(last);
  __m256i atMost = _mm256_setzero_si256(), above = _mm256_setzero_si256();
  for (int j = 0; j < n; j += 8) {
    const __m256 v = _mm256_loadu_ps(d + j);
    atMost = _mm256_sub_epi32(atMost, _mm256_castps_si256(_mm256_cmp_ps(v, limit, _CMP_LE_OQ)));
    above = _mm256_sub_epi32(above, _mm256_castps_si256(_mm256_cmp_ps(v, limit, _CMP_GT_OQ)));
  }
  int32_t a[8], b[8];
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(a), atMost);
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(b), above);
  int countAtMost = 0, countAbove = 0;
  for (int l = 0; l < 8; ++l) {
    countAtMost += a[l];
    countAbove += b[l];
  }
  return countAtMost == picked && countAbove == n - picked;
}
TQ8_AVX2_END
#endif

void update_residuals(SimdPath path, const MsvqOrigin *origins, int count, const float *residuals,
                      const float *codebook, int dimension, float *nextResiduals,
                      double (*columns)[MSVQ_MAX_SURVIVORS]) {
  int done = 0;
  if (dimension == MSVQ_MAX_DIMENSION) {
    switch (path) {
#if defined(TQ8_SIMD_AVX2)
      case SIMD_AVX2:
        done = update_residuals_avx2(origins, count, residuals, codebook, nextResiduals, columns);
        break;
#endif
#if defined(TQ8_SIMD_SSE2)
      case SIMD_SSE2:
        done = update_residuals_sse2(origins, count, residuals, codebook, nextResiduals, columns);
        break;
#endif
      default: break;
    }
  }
  update_residuals_scalar(origins, done, count, residuals, codebook, dimension, nextResiduals,
                          columns);
}

// Whether, of the n distances, exactly `picked` are at most `last` and all
// the others above it (none NaN).
bool only_picked_at_most(SimdPath path, const float *d, int n, float last, int picked) {
  switch (path) {
#if defined(TQ8_SIMD_AVX2)
    case SIMD_AVX2:
      if (n % 8 == 0) return only_picked_at_most_avx2(d, n, last, picked);
      break;
#endif
#if defined(TQ8_SIMD_SSE2)
    case SIMD_SSE2:
      if (n % 4 == 0) return only_picked_at_most_sse2(d, n, last, picked);
      break;
#endif
    default: break;
  }
  int atMost = 0, above = 0;
  for (int j = 0; j < n; ++j) {
    atMost += d[j] <= last;
    above += d[j] > last;
  }
  return atMost == picked && above == n - picked;
}

// --- Selection of the survivors ---------------------------------------------
//
// The sorted insertion keeps, of all candidates of a stage, the `survivors`
// smallest distances in ascending order; only exact ties make its result
// depend on the order of arrival. So the search computes all distances of a
// stage first and picks the smallest with a branch-free sorting network;
// when the picked distances are not strictly ascending or a candidate left
// out equals the last one picked, the stage is redone by the literal
// insertion.
//
// A key is a candidate's distance widened to double (its low 29 mantissa
// bits zero) with the candidate's number, survivor * 16 + entry, in those
// bits: keys of different distances compare as the distances do, and no
// two keys are equal. Distances that the insertion would never admit (not
// below kLargestDistance, NaN included) and the unused lanes get an infinite
// key.

const int kKeys = MSVQ_MAX_ENTRIES;  // keys sorted together: one per entry

inline double key_of(float d, uint32_t number) {
  if (!(d < kLargestDistance)) return HUGE_VAL;
  double wide = d;
  uint64_t bits;
  std::memcpy(&bits, &wide, sizeof bits);
  bits |= number;
  std::memcpy(&wide, &bits, sizeof wide);
  return wide;
}

inline uint32_t number_of(double key) {
  uint64_t bits;
  std::memcpy(&bits, &key, sizeof bits);
  return static_cast<uint32_t>(bits & 0xFF);
}

// Sorts 16 keys ascending: a network of 60 compare-exchanges in 10 layers.
// clang-format off
const uint8_t kSortNetwork[60][2] = {
    {0, 13}, {1, 12}, {2, 15}, {3, 14}, {4, 8},  {5, 6},   {7, 11},  {9, 10},
    {0, 5},  {1, 7},  {2, 9},  {3, 4},  {6, 13}, {8, 14},  {10, 15}, {11, 12},
    {0, 1},  {2, 3},  {4, 5},  {6, 8},  {7, 9},  {10, 11}, {12, 13}, {14, 15},
    {0, 2},  {1, 3},  {4, 10}, {5, 11}, {6, 7},  {8, 9},   {12, 14}, {13, 15},
    {1, 2},  {3, 12}, {4, 6},  {5, 7},  {8, 10}, {9, 11},  {13, 14},
    {1, 4},  {2, 6},  {5, 8},  {7, 10}, {9, 13}, {11, 14},
    {2, 4},  {3, 6},  {9, 12}, {11, 13},
    {3, 5},  {6, 8},  {7, 9},  {10, 12},
    {3, 4},  {5, 6},  {7, 8},  {9, 10}, {11, 12},
    {6, 7},  {8, 9}};
// clang-format on

// The network, the bitonic sort and the merge over one lane type: a key,
// or a vector of keys of several survivors (one a lane) that the same
// network sorts lane by lane. Every path sorts the same distinct keys (the
// infinite ones aside, which are all alike), so every path finds the same
// 16 smallest in the same order. They are macros so that each path's copy
// is compiled for its instruction set; LOWER and UPPER name the lane type's
// minimum and maximum.
#define TQ8_MSVQ_ORDER(a, b, LOWER, UPPER) \
  do {                                     \
    const auto low_ = LOWER(a, b);         \
    (b) = UPPER(a, b);                     \
    (a) = low_;                            \
  } while (0)
#define TQ8_MSVQ_SORT_KEYS(v, LOWER, UPPER)                                             \
  do {                                                                                  \
    _Pragma("GCC unroll 60") for (int c_ = 0; c_ < 60; ++c_) {                          \
      TQ8_MSVQ_ORDER((v)[kSortNetwork[c_][0]], (v)[kSortNetwork[c_][1]], LOWER, UPPER); \
    }                                                                                   \
  } while (0)
// Sorts a bitonic sequence of 16 keys ascending.
#define TQ8_MSVQ_SORT_BITONIC(v, LOWER, UPPER)                                         \
  do {                                                                                 \
    _Pragma("GCC unroll 4") for (int span_ = kKeys / 2; span_ > 0; span_ /= 2) {       \
      _Pragma("GCC unroll 16") for (int i_ = 0; i_ < kKeys; ++i_) {                    \
        if ((i_ & span_) == 0) TQ8_MSVQ_ORDER((v)[i_], (v)[i_ + span_], LOWER, UPPER); \
      }                                                                                \
    }                                                                                  \
  } while (0)
// best = the 16 smallest of the sorted best and the sorted v, ascending.
#define TQ8_MSVQ_MERGE_KEYS(best, v, LOWER, UPPER)                                          \
  do {                                                                                      \
    for (int m_ = 0; m_ < kKeys; ++m_) (best)[m_] = LOWER((best)[m_], (v)[kKeys - 1 - m_]); \
    TQ8_MSVQ_SORT_BITONIC(best, LOWER, UPPER);                                              \
  } while (0)

inline double lower(double a, double b) { return std::min(a, b); }
inline double upper(double a, double b) { return std::max(a, b); }

// The 16 smallest keys of the candidates d[e][s] (e < 16, s < survivors),
// ascending, into out: one survivor at a time.
void smallest_keys_scalar(const float (*d)[MSVQ_MAX_SURVIVORS], int survivors, double *out) {
  double best[kKeys];
  for (int s = 0; s < survivors; ++s) {
    double v[kKeys];
    for (int e = 0; e < kKeys; ++e) {
      v[e] = key_of(d[e][s], static_cast<uint32_t>(s * MSVQ_MAX_ENTRIES + e));
    }
    TQ8_MSVQ_SORT_KEYS(v, lower, upper);
    if (s == 0) {
      for (int i = 0; i < kKeys; ++i) best[i] = v[i];
    } else {
      TQ8_MSVQ_MERGE_KEYS(best, v, lower, upper);
    }
  }
  for (int i = 0; i < kKeys; ++i) out[i] = best[i];
}

#if defined(TQ8_SIMD_SSE2) && !defined(__wasm_simd128__)
// Keys of entry e for the survivors s, s + 1 (lanes 0, 1) from their
// distances d[0..1], `number` being survivor s's.
inline __m128d pair_keys(const float *d, uint32_t number) {
  const __m128d wide =
      _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(d))));
  const __m128d numbers = _mm_castsi128_pd(
      _mm_set_epi32(0, static_cast<int>(number + MSVQ_MAX_ENTRIES), 0, static_cast<int>(number)));
  const __m128d admitted = _mm_cmplt_pd(wide, _mm_set1_pd(kLargestDistance));
  const __m128d keys = _mm_or_pd(wide, numbers);
  return _mm_or_pd(_mm_and_pd(admitted, keys), _mm_andnot_pd(admitted, _mm_set1_pd(HUGE_VAL)));
}

// Two survivors at a time; then the two lanes' smallest merged.
void smallest_keys_sse2(const float (*d)[MSVQ_MAX_SURVIVORS], int survivors, double *out) {
  __m128d best[kKeys] = {};
  const int pairs = (survivors + 1) / 2;
  for (int p = 0; p < pairs; ++p) {
    __m128d v[kKeys];
    for (int e = 0; e < kKeys; ++e) {
      v[e] = pair_keys(d[e] + 2 * p, static_cast<uint32_t>(2 * p * MSVQ_MAX_ENTRIES + e));
    }
    TQ8_MSVQ_SORT_KEYS(v, _mm_min_pd, _mm_max_pd);
    if (p == 0) {
      for (int i = 0; i < kKeys; ++i) best[i] = v[i];
    } else {
      TQ8_MSVQ_MERGE_KEYS(best, v, _mm_min_pd, _mm_max_pd);
    }
  }
  double merged[kKeys];
  for (int i = 0; i < kKeys; ++i) {
    const __m128d high = best[kKeys - 1 - i];
    merged[i] = lower(_mm_cvtsd_f64(best[i]), _mm_cvtsd_f64(_mm_unpackhi_pd(high, high)));
  }
  TQ8_MSVQ_SORT_BITONIC(merged, lower, upper);
  for (int i = 0; i < kKeys; ++i) out[i] = merged[i];
}
#endif

#if defined(__wasm_simd128__)
// WebAssembly: four survivors a vector, sorted by i32x4's one-instruction
// minimum and maximum on 32-bit keys: a distance's float bits (ordered as
// the distances are, these being non-negative) with the low 8 replaced by
// the candidate's number. Distances that differ in those bits alone may
// come out in the wrong order; msvq_encode's check then finds the stage
// undecided and redoes it by the sorted insertion, so the result is the
// same. The keys found are handed back as key_of's.
const int32_t kNoKey = INT32_MAX;  // not admitted (and unused lanes)

// Keys of entry e for the survivors s .. s + 3 (lanes 0 .. 3) from their
// distances d[0..3], `number` being survivor s's.
inline v128_t quad_keys(const float *d, int32_t number) {
  const v128_t distances = wasm_v128_load(d);
  const v128_t numbers = wasm_i32x4_add(
      wasm_i32x4_splat(number),
      wasm_i32x4_make(0, MSVQ_MAX_ENTRIES, 2 * MSVQ_MAX_ENTRIES, 3 * MSVQ_MAX_ENTRIES));
  const v128_t admitted = wasm_f32x4_lt(distances, wasm_f32x4_splat(kLargestDistance));
  const v128_t keys = wasm_v128_or(wasm_v128_and(distances, wasm_i32x4_splat(~0xFF)), numbers);
  return wasm_v128_bitselect(keys, wasm_i32x4_splat(kNoKey), admitted);
}

void smallest_keys_wasm(const float (*d)[MSVQ_MAX_SURVIVORS], int survivors, double *out) {
  v128_t best[kKeys];
  const int quads = (survivors + 3) / 4;
  for (int q = 0; q < quads; ++q) {
    v128_t v[kKeys];
    for (int e = 0; e < kKeys; ++e) v[e] = quad_keys(d[e] + 4 * q, 4 * q * MSVQ_MAX_ENTRIES + e);
    TQ8_MSVQ_SORT_KEYS(v, wasm_i32x4_min, wasm_i32x4_max);
    if (q == 0) {
      for (int i = 0; i < kKeys; ++i) best[i] = v[i];
    } else {
      TQ8_MSVQ_MERGE_KEYS(best, v, wasm_i32x4_min, wasm_i32x4_max);
    }
  }
  // Lane 0 merged with lane 1 and lane 2 with lane 3, then those two.
  v128_t halves[kKeys];
  for (int i = 0; i < kKeys; ++i) halves[i] = wasm_i32x4_shuffle(best[i], best[i], 1, 0, 3, 2);
  TQ8_MSVQ_MERGE_KEYS(best, halves, wasm_i32x4_min, wasm_i32x4_max);
  for (int i = 0; i < kKeys; ++i) halves[i] = wasm_i32x4_shuffle(best[i], best[i], 2, 3, 0, 1);
  TQ8_MSVQ_MERGE_KEYS(best, halves, wasm_i32x4_min, wasm_i32x4_max);
  for (int i = 0; i < kKeys; ++i) {
    const int32_t key = wasm_i32x4_extract_lane(best[i], 0);
    const uint32_t number = static_cast<uint32_t>(key) & 0xFF;
    out[i] = key == kNoKey
                 ? HUGE_VAL
                 : key_of(d[number % MSVQ_MAX_ENTRIES][number / MSVQ_MAX_ENTRIES], number);
  }
}
#endif

#if defined(TQ8_SIMD_AVX2)
TQ8_AVX2_BEGIN
// Keys of entry e for the survivors s .. s + 3 (lanes 0 .. 3) from their
// distances d[0..3], `numbers` holding the four candidates' numbers.
inline __m256d quad_keys(const float *d, __m256i numberLanes) {
  const __m256d wide = _mm256_cvtps_pd(_mm_loadu_ps(d));
  const __m256d numbers = _mm256_castsi256_pd(numberLanes);
  const __m256d admitted = _mm256_cmp_pd(wide, _mm256_set1_pd(kLargestDistance), _CMP_LT_OQ);
  const __m256d keys = _mm256_or_pd(wide, numbers);
  return _mm256_blendv_pd(_mm256_set1_pd(HUGE_VAL), keys, admitted);
}

// Four survivors at a time; then lane 0 merged with lane 1 and lane 2 with
// lane 3 (in lanes 0 and 2), and those two merged (in lane 0).
void smallest_keys_avx2(const float (*d)[MSVQ_MAX_SURVIVORS], int survivors, double *out) {
  __m256d best[kKeys];
  const int quads = (survivors + 3) / 4;
  for (int q = 0; q < quads; ++q) {
    __m256d v[kKeys];
    // The numbers of entry e for survivors 4 q .. 4 q + 3, e rising by one.
    __m256i numbers =
        _mm256_set_epi64x((4 * q + 3) * MSVQ_MAX_ENTRIES, (4 * q + 2) * MSVQ_MAX_ENTRIES,
                          (4 * q + 1) * MSVQ_MAX_ENTRIES, 4 * q * MSVQ_MAX_ENTRIES);
    for (int e = 0; e < kKeys; ++e) {
      v[e] = quad_keys(d[e] + 4 * q, numbers);
      numbers = _mm256_add_epi64(numbers, _mm256_set1_epi64x(1));
    }
    TQ8_MSVQ_SORT_KEYS(v, _mm256_min_pd, _mm256_max_pd);
    if (q == 0) {
      for (int i = 0; i < kKeys; ++i) best[i] = v[i];
    } else {
      TQ8_MSVQ_MERGE_KEYS(best, v, _mm256_min_pd, _mm256_max_pd);
    }
  }
  __m256d halves[kKeys];
  for (int i = 0; i < kKeys; ++i) halves[i] = _mm256_permute_pd(best[i], 0x5);  // lanes 1 0 3 2
  TQ8_MSVQ_MERGE_KEYS(best, halves, _mm256_min_pd, _mm256_max_pd);
  for (int i = 0; i < kKeys; ++i) halves[i] = _mm256_permute2f128_pd(best[i], best[i], 0x01);
  TQ8_MSVQ_MERGE_KEYS(best, halves, _mm256_min_pd, _mm256_max_pd);
  for (int i = 0; i < kKeys; ++i) out[i] = _mm256_cvtsd_f64(best[i]);
}
TQ8_AVX2_END
#endif

void smallest_keys(SimdPath path, const float (*d)[MSVQ_MAX_SURVIVORS], int survivors,
                   double *out) {
  switch (path) {
#if defined(TQ8_SIMD_AVX2)
    case SIMD_AVX2: smallest_keys_avx2(d, survivors, out); return;
#endif
#if defined(__wasm_simd128__)
    case SIMD_SSE2: smallest_keys_wasm(d, survivors, out); return;
#elif defined(TQ8_SIMD_SSE2)
    case SIMD_SSE2: smallest_keys_sse2(d, survivors, out); return;
#endif
    default: smallest_keys_scalar(d, survivors, out);
  }
}

}  // namespace

uint16_t msvq_workspace_create(MsvqWorkspace **out) {
  MsvqWorkspace *ws = static_cast<MsvqWorkspace *>(codec_alloc(sizeof(MsvqWorkspace)));
  *out = ws;
  if (!ws) return 1;
  const size_t rows = MSVQ_MAX_SURVIVORS;
  ws->distances = static_cast<float *>(codec_alloc(rows * sizeof(float)));
  if (!ws->distances) return 1;
  ws->origins = static_cast<MsvqOrigin *>(codec_alloc(rows * sizeof(MsvqOrigin)));
  if (!ws->origins) return 1;
  ws->residuals = static_cast<float *>(codec_alloc(rows * MSVQ_MAX_DIMENSION * sizeof(float)));
  if (!ws->residuals) return 1;
  ws->nextResiduals = static_cast<float *>(codec_alloc(rows * MSVQ_MAX_DIMENSION * sizeof(float)));
  if (!ws->nextResiduals) return 1;
  ws->paths = static_cast<int16_t *>(codec_alloc(rows * MSVQ_MAX_STAGES * sizeof(int16_t)));
  if (!ws->paths) return 1;
  ws->nextPaths = static_cast<int16_t *>(codec_alloc(rows * MSVQ_MAX_STAGES * sizeof(int16_t)));
  if (!ws->nextPaths) return 1;
  return 0;
}

void msvq_workspace_destroy(MsvqWorkspace **workspace) {
  if (!workspace || !*workspace) return;
  MsvqWorkspace *ws = *workspace;
  codec_free(ws->distances);
  codec_free(ws->origins);
  codec_free(ws->residuals);
  codec_free(ws->nextResiduals);
  codec_free(ws->paths);
  codec_free(ws->nextPaths);
  codec_free(ws);
  *workspace = nullptr;
}

void lsf_weights(const float *lsfHz, const float *a, float *w) {
  weights_of_order(lsfHz, a, MSVQ_MAX_DIMENSION, w);
}

float weighted_distance(const float *w, const float *u, const float *v, int n) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    const double diff = static_cast<double>(u[i]) - v[i];
    sum += static_cast<double>(w[i]) * diff * diff;
  }
  return to_float(sum);
}

uint16_t msvq_encode(float *lsf, const float *a, int16_t *indices, MsvqWorkspace *workspace,
                     int stages, int survivors, int dimension, int entries,
                     const float *const *codebooks) {
  if (stages < 1 || stages > MSVQ_MAX_STAGES || survivors < 1 || survivors > MSVQ_MAX_SURVIVORS ||
      dimension < 1 || dimension > MSVQ_MAX_DIMENSION || entries < 1 ||
      entries > MSVQ_MAX_ENTRIES) {
    return 1;
  }
  float *distances = workspace->distances;
  MsvqOrigin *origins = workspace->origins;
  float *residuals = workspace->residuals;
  float *nextResiduals = workspace->nextResiduals;
  int16_t *paths = workspace->paths;
  int16_t *nextPaths = workspace->nextPaths;

  const SimdPath path = simd_path();
  float w[MSVQ_MAX_DIMENSION];
  weights_of_order(lsf, a, dimension, w);
  double weights[MSVQ_MAX_DIMENSION];
  for (int i = 0; i < dimension; ++i) weights[i] = w[i];
  for (int i = 0; i < dimension; ++i) residuals[i] = to_float(lsf[i] / 4000.0);
  for (int j = 0; j < MSVQ_MAX_SURVIVORS * MSVQ_MAX_STAGES; ++j) paths[j] = nextPaths[j] = 0;

  // The survivors' residuals as doubles, survivors as lanes, for
  // entry_distances; unused lanes hold zeros.
  double residualColumns[MSVQ_MAX_DIMENSION][MSVQ_MAX_SURVIVORS];
  for (int i = 0; i < MSVQ_MAX_DIMENSION; ++i) {
    for (int s = 0; s < MSVQ_MAX_SURVIVORS; ++s) residualColumns[i][s] = 0.0;
  }

  int count = 1;
  for (int k = 0; k < stages; ++k) {
    const float *codebook = codebooks[k];
    // d[e][s]: distance of entry e from survivor s; unused places are
    // infinite.
    float d[MSVQ_MAX_ENTRIES][MSVQ_MAX_SURVIVORS];
    if (count == 1) {
      double columns[MSVQ_MAX_DIMENSION][MSVQ_MAX_ENTRIES];
      for (int e = 0; e < MSVQ_MAX_ENTRIES; ++e) {
        const float *row = codebook + e * dimension;
        for (int i = 0; i < dimension; ++i) columns[i][e] = e < entries ? row[i] : 0.0;
      }
      float entryDistances[MSVQ_MAX_ENTRIES];
      stage_distances(path, columns, weights, residuals, dimension, entryDistances);
      for (int e = 0; e < MSVQ_MAX_ENTRIES; ++e) {
        d[e][0] = e < entries ? entryDistances[e] : HUGE_VALF;
        for (int s = 1; s < MSVQ_MAX_SURVIVORS; ++s) d[e][s] = HUGE_VALF;
      }
    } else {
      for (int e = 0; e < MSVQ_MAX_ENTRIES; ++e) {
        if (e < entries) {
          entry_distances(path, residualColumns, weights, codebook + e * dimension, dimension,
                          d[e]);
          for (int s = count; s < MSVQ_MAX_SURVIVORS; ++s) d[e][s] = HUGE_VALF;
        } else {
          for (int s = 0; s < MSVQ_MAX_SURVIVORS; ++s) d[e][s] = HUGE_VALF;
        }
      }
    }

    double keys[kKeys];
    smallest_keys(path, d, count, keys);
    // The picked keys decide the stage unless two of the smallest distances
    // are equal, or the last one picked is equal to one left out, or a
    // distance is NaN.
    bool decided = keys[survivors - 1] != HUGE_VAL;
    float picked[MSVQ_MAX_SURVIVORS];
    for (int q = 0; q < survivors; ++q) {
      const uint32_t number = number_of(keys[q]);
      picked[q] = d[number % MSVQ_MAX_ENTRIES][number / MSVQ_MAX_ENTRIES];
    }
    for (int q = 1; q < survivors; ++q) decided = decided && picked[q - 1] < picked[q];
    if (decided) {
      decided = only_picked_at_most(path, &d[0][0], MSVQ_MAX_ENTRIES * MSVQ_MAX_SURVIVORS,
                                    picked[survivors - 1], survivors);
    }
    if (decided) {
      for (int q = 0; q < survivors; ++q) {
        const uint32_t number = number_of(keys[q]);
        distances[q] = picked[q];
        origins[q].survivor = static_cast<int16_t>(number / MSVQ_MAX_ENTRIES);
        origins[q].entry = static_cast<int16_t>(number % MSVQ_MAX_ENTRIES);
      }
    } else {
      for (int q = 0; q < survivors; ++q) distances[q] = kLargestDistance;
      for (int s = 0; s < count; ++s) {
        for (int e = 0; e < entries; ++e) {
          const float de = d[e][s];
          if (!(de < distances[survivors - 1])) continue;
          // Sorted insertion; a new candidate goes ahead of equal distances.
          int slot = survivors - 1;
          while (slot > 0 && distances[slot - 1] >= de) {
            distances[slot] = distances[slot - 1];
            origins[slot] = origins[slot - 1];
            --slot;
          }
          distances[slot] = de;
          origins[slot].survivor = static_cast<int16_t>(s);
          origins[slot].entry = static_cast<int16_t>(e);
        }
      }
    }
    count = count * entries < survivors ? count * entries : survivors;
    // Whole path rows are copied (the places past stage k are never read
    // before they are written).
    for (int q = 0; q < count; ++q) {
      int16_t *to = nextPaths + q * MSVQ_MAX_STAGES;
      std::memcpy(to, paths + origins[q].survivor * MSVQ_MAX_STAGES,
                  MSVQ_MAX_STAGES * sizeof(int16_t));
      to[k] = origins[q].entry;
    }
    update_residuals(path, origins, count, residuals, codebook, dimension, nextResiduals,
                     residualColumns);
    float *swapResiduals = residuals;
    residuals = nextResiduals;
    nextResiduals = swapResiduals;
    int16_t *swapPaths = paths;
    paths = nextPaths;
    nextPaths = swapPaths;
  }

  // The best survivor, made non-decreasing, is the reference; the first
  // survivor (best first) whose reconstruction is spaced wins; if none is,
  // the best one is spread.
  float best[MSVQ_MAX_DIMENSION];
  sum_rows(paths, codebooks, dimension, stages, best);
  make_non_decreasing(best, dimension);
  int chosen = -1;
  float candidate[MSVQ_MAX_DIMENSION];
  const float *result = best;
  if (is_spaced(best, dimension)) {
    chosen = 0;
  } else {
    for (int q = 1; q < count && chosen < 0; ++q) {
      sum_rows(paths + q * MSVQ_MAX_STAGES, codebooks, dimension, stages, candidate);
      if (is_spaced(candidate, dimension)) {
        chosen = q;
        result = candidate;
      }
    }
  }
  if (chosen < 0) {
    chosen = 0;
    enforce_spacing(best, dimension);
  }
  for (int i = 0; i < dimension; ++i) lsf[i] = to_float(static_cast<double>(result[i]) * 4000.0);
  for (int k = 0; k < stages; ++k) indices[k] = paths[chosen * MSVQ_MAX_STAGES + k];
  return 0;
}

void msvq_decode(const int16_t *indices, float *lsf, const float *const *codebooks, int dimension,
                 int stages) {
  float y[MSVQ_MAX_DIMENSION];
  sum_rows(indices, codebooks, dimension, stages, y);
  make_non_decreasing(y, dimension);
  enforce_spacing(y, dimension);
  for (int i = 0; i < dimension; ++i) lsf[i] = to_float(static_cast<double>(y[i]) * 4000.0);
}
