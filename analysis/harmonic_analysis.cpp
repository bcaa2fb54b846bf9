// SPDX-License-Identifier: BSD-2-Clause
// Spectrum, harmonic model and pitch refinement of the encoder.
//
// The harmonic model places, for each harmonic, the spectrum value at its
// nearest bin and spreads it over the neighbouring bins with the window's own
// transform (the window transform table). Band positions are fixed point
// with 22 fractional bits; all shifts are arithmetic shifts of 32-bit
// integers. "Nearest integer" always rounds ties to even (the default
// floating-point rounding mode), for the table step, the harmonic spacing,
// its half and the first and last harmonic of the match cost alike.
#include "analysis/harmonic_analysis.h"

#include <cfloat>
#include <cmath>

#include "analysis/envelope_fit.h"
#include "codec/base/simd.h"
#include "dsp/fft.h"
#include "dsp/numeric.h"

#if defined(TQ8_SIMD_SSE2)
#include <emmintrin.h>
#endif
#if defined(TQ8_SIMD_AVX2)
#include <immintrin.h>
#endif

namespace {

constexpr int32_t kFixedHalf = 1 << 21;  // one half bin in fixed point
constexpr int32_t kFixedShift = 22;

// Nearest integer, ties to even.
int32_t round_even(double x) { return static_cast<int32_t>(std::nearbyint(x)); }

// --- Window transform table -------------------------------------------------

constexpr int32_t kTableLength = 221;             // the window the table is made of
constexpr int32_t kTableHalf = kTableLength / 2;  // 110: index of its middle sample
constexpr int32_t kTableRows = 1024;              // r = 0..1023 stand for r/32 bins
constexpr int32_t kAngleSteps = 16384;            // 512 bins times 32 steps per bin

}  // namespace

// T[r] = |W(r/32)| / W(0) with W(D) = sum_n w[n] cos(2 pi D (n - 110) / 512)
// over the 221-point Kaiser window (beta 6). Its normalization cancels in the
// ratio, so the unnormalized window is used. The sum runs in double over the
// symmetric halves; the angle r m / 16384 of a turn is reduced exactly in
// integers before the cosine. Entries from 1024 on are 0.
void compute_window_transform(float *values) {
  for (int32_t r = 0; r < WINDOW_TRANSFORM_PADDED; ++r) values[r] = 0.0f;
  const float beta = 6.0f;
  // The same Kaiser window the frames are multiplied by.
  float half[kTableHalf + 1];
  fill_kaiser_half_window(half, kTableLength, beta);

  const double turn = 2.0 * 3.14159265358979323846 / kAngleSteps;
  double w0 = half[kTableHalf];
  for (int32_t m = 1; m <= kTableHalf; ++m) w0 += 2.0 * half[kTableHalf - m];
  for (int32_t r = 0; r < kTableRows; ++r) {
    double w = half[kTableHalf];
    for (int32_t m = 1; m <= kTableHalf; ++m) {
      const int32_t step = (r * m) % kAngleSteps;
      w += 2.0 * half[kTableHalf - m] * std::cos(turn * step);
    }
    values[r] = static_cast<float>(std::fabs(w) / w0);
  }
}

namespace {

// --- Band geometry ------------------------------------------------------------

struct BandGeometry {
  int32_t step;     // table index step per bin (d)
  int32_t spacing;  // harmonic spacing in bins, fixed point (F)
  int32_t half;     // half the spacing, fixed point (F2)
};

BandGeometry band_geometry(float P, int32_t L) {
  BandGeometry geo;
  int32_t d = round_even((L - 1) * 0.14545454);  // (L - 1) * 32 / 220
  if (P < 9.0f) d = d - 1;
  if (1036.0 * P < 256.0 * d) d = 32;
  // Only lengths below 12 reach a step under 1, which would never end the
  // scan below a harmonic; the codec's lengths give 31 or more.
  if (d < 1) d = 1;
  geo.step = d;
  const float sigma = static_cast<float>(512.0 / P);
  geo.spacing = round_even(sigma * 4194304.0);
  geo.half = round_even(sigma * 2097152.0);
  return geo;
}

// Nearest bin of a fixed-point position.
inline int32_t nearest_bin(int32_t g) { return (g + kFixedHalf) >> kFixedShift; }

// Table index of bin k for the harmonic at g; it falls by d per bin upward.
inline int32_t table_index(int32_t d, int32_t g, int32_t k) {
  return ((d * (g >> 6) - 32768) >> 16) - d * k;
}

}  // namespace

const float *window_transform_table() { return kWindowTransformTable; }

namespace {

// The transform's bins (re, im pairs) into re, im and their power, the bins
// as vector lanes: each lane does compute_spectrum's operations for its bin.
// Returns the number of bins done.
#if defined(TQ8_SIMD_SSE2)
int32_t split_bins_sse2(const float *buffer, float *re, float *im, float *power) {
  int32_t k = 0;
  for (; k + 4 <= SPECTRUM_BINS; k += 4) {
    const __m128 low = _mm_loadu_ps(buffer + 2 * k), high = _mm_loadu_ps(buffer + 2 * k + 4);
    const __m128 r = _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 i = _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
    _mm_storeu_ps(re + k, r);
    _mm_storeu_ps(im + k, i);
    const __m128d r0 = _mm_cvtps_pd(r), r1 = _mm_cvtps_pd(_mm_movehl_ps(r, r));
    const __m128d i0 = _mm_cvtps_pd(i), i1 = _mm_cvtps_pd(_mm_movehl_ps(i, i));
    const __m128 p0 = _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(r0, r0), _mm_mul_pd(i0, i0)));
    const __m128 p1 = _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(r1, r1), _mm_mul_pd(i1, i1)));
    _mm_storeu_ps(power + k, _mm_movelh_ps(p0, p1));
  }
  return k;
}
#endif

#if defined(TQ8_SIMD_AVX2)
TQ8_AVX2_BEGIN
int32_t split_bins_avx2(const float *buffer, float *re, float *im, float *power) {
  int32_t k = 0;
  for (; k + 4 <= SPECTRUM_BINS; k += 4) {
    const __m128 low = _mm_loadu_ps(buffer + 2 * k), high = _mm_loadu_ps(buffer + 2 * k + 4);
    const __m128 r = _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 i = _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
    _mm_storeu_ps(re + k, r);
    _mm_storeu_ps(im + k, i);
    const __m256d rd = _mm256_cvtps_pd(r), id = _mm256_cvtps_pd(i);
    _mm_storeu_ps(power + k,
                  _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(rd, rd), _mm256_mul_pd(id, id))));
  }
  return k;
}
TQ8_AVX2_END
#endif

}  // namespace

void compute_spectrum(const float *x, int32_t L, float *buffer, int32_t order, float *re, float *im,
                      float *power) {
  const int32_t n = 1 << order;
  const int32_t h = L / 2;
  for (int32_t i = 0; i < h; ++i) buffer[n - h + i] = x[i];
  for (int32_t i = h; i < L; ++i) buffer[i - h] = x[i];
  for (int32_t i = L - h; i < n - h; ++i) buffer[i] = 0.0f;
  fft_real_forward(buffer, order, FFT_FORWARD);
  int32_t k = 0;
#if defined(TQ8_SIMD_AVX2)
  if (simd_path() == SIMD_AVX2) k = split_bins_avx2(buffer, re, im, power);
#endif
#if defined(TQ8_SIMD_SSE2)
  if (simd_path() == SIMD_SSE2) k = split_bins_sse2(buffer, re, im, power);
#endif
  for (; k < SPECTRUM_BINS; ++k) {
    re[k] = buffer[2 * k];
    im[k] = buffer[2 * k + 1];
    power[k] =
        static_cast<float>(static_cast<double>(re[k]) * re[k] + static_cast<double>(im[k]) * im[k]);
  }
}

namespace {

// Terms of the match cost: at most one per bin.
constexpr int32_t kMaxTerms = SPECTRUM_BINS;

// Walks the harmonics of the match cost: for each, run(k, index, d, count,
// ar, ai) with its first bin k, its number of bins and the model's value
// ar + j ai.
// Bin k + j takes table entry |index - d j|: the index falls by d per bin to
// 0 (these bins may pass the last bin when the harmonic lies above it), then
// rises again up to the harmonic's upper edge.
template <typename Run>
void visit_match_runs(float P, const float *re, const float *im, int32_t L, int32_t firstBin,
                      int32_t lastBin, Run run) {
  const BandGeometry geo = band_geometry(P, L);
  const int32_t d = geo.step;
  const float c = static_cast<float>(P * 0.001953125);
  const int32_t first = round_even(static_cast<double>(firstBin) * c);
  int32_t last = round_even(static_cast<double>(lastBin) * c);
  if (nearest_bin(last * geo.spacing) >= SPECTRUM_BINS) last = last - 1;

  int32_t g = geo.spacing * (first - 1);
  int32_t k = nearest_bin(g + geo.half);
  if (k < firstBin) k = firstBin;
  for (int32_t m = first; m <= last; ++m) {
    g = g + geo.spacing;
    int32_t upper = nearest_bin(g + geo.half);
    if (upper > lastBin) upper = lastBin;
    const int32_t b = nearest_bin(g);
    const int32_t index = table_index(d, g, k);
    // The falling entries (index / d + 1 of them, none when index < 0) or
    // the bins up to the edge, whichever are more; the division is done only
    // when the falling entries pass the edge.
    const int32_t rising = upper - k > 0 ? upper - k : 0;
    const int32_t count = index >= d * rising ? index / d + 1 : rising;
    run(k, index, d, count, static_cast<double>(re[b]), static_cast<double>(im[b]));
    k = upper;
  }
}

// Hands the match cost's per-bin model differences, formed in double, to
// add in the order the cost adds them.
template <typename Add>
void visit_match_terms(float P, const float *re, const float *im, int32_t L, int32_t firstBin,
                       int32_t lastBin, Add add) {
  const float *table = window_transform_table();
  visit_match_runs(P, re, im, L, firstBin, lastBin,
                   [&](int32_t k, int32_t index, int32_t d, int32_t count, double ar, double ai) {
                     for (int32_t j = 0; j < count; ++j) {
                       const int32_t at = index - d * j;
                       const double t = table[at >= 0 ? at : -at];
                       add(std::fabs(re[k + j] - ar * t) + std::fabs(im[k + j] - ai * t));
                     }
                   });
}

// out[j] = the term of bin k + j, table entry |index - d j|, for j < count;
// from j = from on.
inline void run_terms_scalar(const float *table, const float *re, const float *im, int32_t k,
                             int32_t index, int32_t d, int32_t from, int32_t count, double ar,
                             double ai, double *out) {
  for (int32_t j = from; j < count; ++j) {
    const int32_t at = index - d * j;
    const double t = table[at >= 0 ? at : -at];
    out[j] = std::fabs(re[k + j] - ar * t) + std::fabs(im[k + j] - ai * t);
  }
}

// The vector paths: the bins as lanes, each lane doing run_terms_scalar's
// operations for its bin (fabs as clearing the sign bit).
#if defined(TQ8_SIMD_SSE2)
void run_terms_sse2(const float *table, const float *re, const float *im, int32_t k, int32_t index,
                    int32_t d, int32_t count, double ar, double ai, double *out) {
  const __m128d AR = _mm_set1_pd(ar), AI = _mm_set1_pd(ai);
  const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff));
  int32_t j = 0;
  for (; j + 2 <= count; j += 2) {
    const int32_t a0 = index - d * j, a1 = a0 - d;
    const __m128d t = _mm_set_pd(table[a1 >= 0 ? a1 : -a1], table[a0 >= 0 ? a0 : -a0]);
    const __m128d r = _mm_cvtps_pd(
        _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(re + k + j))));
    const __m128d i = _mm_cvtps_pd(
        _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(im + k + j))));
    _mm_storeu_pd(out + j, _mm_add_pd(_mm_and_pd(_mm_sub_pd(r, _mm_mul_pd(AR, t)), magnitude),
                                      _mm_and_pd(_mm_sub_pd(i, _mm_mul_pd(AI, t)), magnitude)));
  }
  run_terms_scalar(table, re, im, k, index, d, j, count, ar, ai, out);
}
#endif

#if defined(TQ8_SIMD_AVX2)
TQ8_AVX2_BEGIN
void run_terms_avx2(const float *table, const float *re, const float *im, int32_t k, int32_t index,
                    int32_t d, int32_t count, double ar, double ai, double *out) {
  const __m256d AR = _mm256_set1_pd(ar), AI = _mm256_set1_pd(ai);
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
  __m128i at = _mm_sub_epi32(_mm_set1_epi32(index),
                             _mm_mullo_epi32(_mm_set1_epi32(d), _mm_setr_epi32(0, 1, 2, 3)));
  const __m128i step = _mm_set1_epi32(4 * d);
  int32_t j = 0;
  for (; j + 4 <= count; j += 4) {
    const __m256d t = _mm256_cvtps_pd(_mm_i32gather_ps(table, _mm_abs_epi32(at), 4));
    const __m256d r = _mm256_cvtps_pd(_mm_loadu_ps(re + k + j));
    const __m256d i = _mm256_cvtps_pd(_mm_loadu_ps(im + k + j));
    _mm256_storeu_pd(
        out + j, _mm256_add_pd(_mm256_and_pd(_mm256_sub_pd(r, _mm256_mul_pd(AR, t)), magnitude),
                               _mm256_and_pd(_mm256_sub_pd(i, _mm256_mul_pd(AI, t)), magnitude)));
    at = _mm_sub_epi32(at, step);
  }
  run_terms_scalar(table, re, im, k, index, d, j, count, ar, ai, out);
}
TQ8_AVX2_END
#endif

// The match cost's terms into terms[0..]; returns their number, or -1 when
// there are more than kMaxTerms (not for the bins refine_pitch uses).
int32_t match_cost_terms(float P, const float *re, const float *im, int32_t L, int32_t firstBin,
                         int32_t lastBin, double *terms) {
  const float *table = window_transform_table();
  const SimdPath path = simd_path();
  int32_t total = 0;
  visit_match_runs(P, re, im, L, firstBin, lastBin,
                   [&](int32_t k, int32_t index, int32_t d, int32_t count, double ar, double ai) {
                     if (total < 0 || total + count > kMaxTerms) {
                       total = -1;
                       return;
                     }
                     double *out = terms + total;
                     switch (path) {
#if defined(TQ8_SIMD_AVX2)
                       case SIMD_AVX2:
                         run_terms_avx2(table, re, im, k, index, d, count, ar, ai, out);
                         break;
#endif
#if defined(TQ8_SIMD_SSE2)
                       case SIMD_SSE2:
                         run_terms_sse2(table, re, im, k, index, d, count, ar, ai, out);
                         break;
#endif
                       default: run_terms_scalar(table, re, im, k, index, d, 0, count, ar, ai, out);
                     }
                     total += count;
                   });
  return total;
}

// The match cost added up as the terms come: a float total, starting at
// 0.000001 and rounded at every addition.
float direct_match_cost(float P, const float *re, const float *im, int32_t L, int32_t firstBin,
                        int32_t lastBin) {
  float total = 0.000001f;
  visit_match_terms(P, re, im, L, firstBin, lastBin,
                    [&](double term) { total = static_cast<float>(total + term); });
  return total;
}

// totals[c] = the match cost of terms[c][0..counts[c]-1]: a float total,
// starting at 0.000001 and rounded at every addition. Each total is a chain
// of roundings; the N chains are run side by side.
template <int N>
void match_cost_totals(const double (*terms)[kMaxTerms], const int32_t *counts, float *totals) {
  int32_t common = kMaxTerms;
  for (int c = 0; c < N; ++c) {
    totals[c] = 0.000001f;
    if (counts[c] < common) common = counts[c] > 0 ? counts[c] : 0;
  }
  for (int32_t j = 0; j < common; ++j) {
#pragma GCC unroll 8
    for (int c = 0; c < N; ++c) totals[c] = static_cast<float>(totals[c] + terms[c][j]);
  }
  for (int c = 0; c < N; ++c) {
    for (int32_t j = common; j < counts[c]; ++j)
      totals[c] = static_cast<float>(totals[c] + terms[c][j]);
  }
}

}  // namespace

// Each bin's model difference is formed in double and added to the float
// total, which is rounded at every addition.
float harmonic_match_cost(float P, const float *re, const float *im, int32_t L, int32_t firstBin,
                          int32_t lastBin) {
  return direct_match_cost(P, re, im, L, firstBin, lastBin);
}

// Error and power are float accumulators, each bin's contribution formed in
// double.
int16_t harmonic_errors(float P, const float *re, const float *im, const float *power, int32_t L,
                        float *errors) {
  const float *table = window_transform_table();
  const BandGeometry geo = band_geometry(P, L);
  const int32_t d = geo.step;
  int32_t count = harmonic_count(P);
  if (count > SPECTRUM_MAX_HARMONICS) count = SPECTRUM_MAX_HARMONICS;
  if (count < 0) count = 0;

  int32_t g = 0;
  int32_t k = nearest_bin(geo.half);
  for (int32_t m = 0; m < count; ++m) {
    g = g + geo.spacing;
    int32_t upper = nearest_bin(g + geo.half);
    if (upper >= SPECTRUM_BINS) upper = SPECTRUM_BINS - 1;
    const int32_t b = nearest_bin(g);
    const double ar = re[b];
    const double ai = im[b];
    float err = 0.000001f;
    float pw = 0.000001f;
    int32_t index = table_index(d, g, k);
    while (index >= 0) {
      const double t = table[index];
      const double dr = re[k] - ar * t;
      const double di = im[k] - ai * t;
      err = static_cast<float>(err + (dr * dr + di * di));
      pw = static_cast<float>(pw + static_cast<double>(power[k]));
      k = k + 1;
      index = index - d;
    }
    index = -index;
    while (k < upper) {
      const double t = table[index];
      const double dr = re[k] - ar * t;
      const double di = im[k] - ai * t;
      err = static_cast<float>(err + (dr * dr + di * di));
      pw = static_cast<float>(pw + static_cast<double>(power[k]));
      k = k + 1;
      index = index + d;
    }
    errors[m] = static_cast<float>(static_cast<double>(err) / pw);
    k = upper;
  }
  return static_cast<int16_t>(count);
}

// Tries centre + each offset (candidates below 8 samples are not tried) and
// keeps a candidate only when its cost is strictly lower than the best so
// far, so among equal costs the first one wins. The costs are computed
// first, all candidates together.
template <int N>
static void try_candidates(const double (&offsets)[N], float centre, const float *re,
                           const float *im, int32_t L, float *best, float *bestCost) {
  float candidates[N];
  int32_t counts[N];
  double terms[N][kMaxTerms];
  for (int i = 0; i < N; ++i) {
    candidates[i] = static_cast<float>(centre + offsets[i]);
    counts[i] =
        candidates[i] >= 8.0f ? match_cost_terms(candidates[i], re, im, L, 3, 64, terms[i]) : 0;
  }
  float totals[N];
  match_cost_totals<N>(terms, counts, totals);
  for (int i = 0; i < N; ++i) {
    float cost = FLT_MAX;
    if (candidates[i] >= 8.0f) {
      cost = counts[i] >= 0 ? totals[i] : direct_match_cost(candidates[i], re, im, L, 3, 64);
    }
    if (cost < *bestCost) {
      *bestCost = cost;
      *best = candidates[i];
    }
  }
}

void refine_pitch(float *pitch, const float *re, const float *im, const float *power, int32_t L,
                  float *errors) {
  static const double kCoarse[] = {-1.5, -0.75, 0.0, 0.75, 1.5};
  static const double kFine[] = {-0.5, -0.25, 0.25, 0.5};
  float p = *pitch;
  if (p < 8.0f) p = 8.0f;

  // The fine stage is centred on the coarse stage's best and competes with
  // its cost.
  float best = p;
  float bestCost = FLT_MAX;
  try_candidates(kCoarse, p, re, im, L, &best, &bestCost);
  try_candidates(kFine, best, re, im, L, &best, &bestCost);
  if (best > 182.0f) best = 182.0f;
  harmonic_errors(best, re, im, power, L, errors);
  *pitch = best;
}
