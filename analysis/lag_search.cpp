// SPDX-License-Identifier: BSD-2-Clause
// The pitch lag search at 4000 Hz. Per-lag arrays have 86 entries, entry k
// belonging to lag k + 5. Correlations and energies are stored as floats;
// the arithmetic between stores is done in double precision.
#include "analysis/lag_search.h"

#include <cmath>
#include <limits>

#include "analysis/analysis_helpers.h"
#include "codec/base/simd.h"
#include "dsp/numeric.h"

#if defined(TQ8_SIMD_SSE2)
#include <emmintrin.h>
#endif
#if defined(TQ8_SIMD_AVX2)
#include <immintrin.h>
#endif

namespace {

const int32_t kSegments = 3;
const int32_t kSegmentLength = 30;
const int32_t kEnergies = 151;  // E[i]: energy of y[60 - i .. 89 - i]
const int32_t kLagBlock = 4;    // lags correlated together
const int32_t kLagBlocks = (PITCH_LAG_COUNT + kLagBlock - 1) / kLagBlock;

// Running maximum of z over the neighbourhood of every k: out[k] = the
// largest z[start[k] .. start[k] + count[k] - 1] and where it is. Because
// the neighbourhoods only move forward, the window is searched afresh only
// when its best entry has dropped out; otherwise the one or two entries that
// have entered are compared with the best (strictly, so the earlier entry
// wins ties).
void neighbourhood_maxima(const float *z, const LagNeighbourhoods *hood, float *value,
                          int32_t *index) {
  int32_t best = -1;
  float top = -1.0f;
  int32_t end = 0;
  for (int32_t k = 0; k < PITCH_LAG_COUNT; ++k) {
    const int32_t start = hood->start[k];
    const int32_t count = hood->count[k];
    if (best < start) {
      int32_t i;
      find_max(z + start, count, &i, &top);
      best = i + start;
    } else {
      // Kept free of branches: whether an entry wins is data, not pattern.
      // Entries past the window's end (entered < 2) are never taken.
      const int32_t entered = start + count - end;
      const float first = entered > 0 ? z[end] : top;
      const float second = entered == 2 ? z[end + 1] : first;
      const bool secondFirst = second > first;
      const int32_t candidate = secondFirst ? end + 1 : end;
      const float value = secondFirst ? second : first;
      const bool wins = entered > 0 && value > top;
      best = wins ? candidate : best;
      top = wins ? value : top;
    }
    end = start + count;
    value[k] = top;
    if (index) index[k] = best;
  }
}

// Z[s][j - 5] = dot_product(segment, segment - j, 30) for the segments
// y + 30 s and the lags j = 5..90.
void segment_correlations_scalar(const float *y, float (*Z)[PITCH_LAG_COUNT]) {
  for (int32_t s = 0; s < kSegments; ++s) {
    const float *segment = y + kSegmentLength * s;
    for (int32_t j = PITCH_MIN_LAG; j <= PITCH_MAX_LAG; ++j) {
      Z[s][j - PITCH_MIN_LAG] =
          static_cast<float>(dot_product(segment, segment - j, kSegmentLength));
    }
  }
}

#if defined(TQ8_SIMD_SSE2)
// The vector paths take the lags as lanes: each lane keeps dot_product's
// four sums (element i goes to sum i % 4, the last two elements to sum 0),
// adds the same exact products in the same order and combines the sums as
// it does, so the results are dot_product's. They read the samples from
// reversed[m] = y[89 - m], where the lagged samples of consecutive lags are
// consecutive; the last block of lags reads up to lag 92 (zeros).
const int32_t kNewest = kSegments * kSegmentLength - 1;
const int32_t kLastLag = PITCH_MIN_LAG + kLagBlocks * kLagBlock - 1;
const int32_t kReversed = kNewest + 1 + kLastLag;

void reverse_samples(const float *y, double *reversed) {
  for (int32_t m = 0; m <= kNewest + PITCH_MAX_LAG; ++m) reversed[m] = y[kNewest - m];
  for (int32_t m = kNewest + PITCH_MAX_LAG + 1; m <= kNewest + kLastLag; ++m) reversed[m] = 0.0;
}

// Four lags at a time, two lanes a vector.
void segment_correlations_sse2(const float *y, float (*Z)[PITCH_LAG_COUNT]) {
  double reversed[kReversed];
  reverse_samples(y, reversed);
  const int32_t whole = kSegmentLength - kSegmentLength % 4;
  for (int32_t s = 0; s < kSegments; ++s) {
    __m128d a[kSegmentLength];
    for (int32_t i = 0; i < kSegmentLength; ++i) a[i] = _mm_set1_pd(y[kSegmentLength * s + i]);
    for (int32_t b = 0; b < kLagBlocks; ++b) {
      const int32_t first = PITCH_MIN_LAG + b * kLagBlock;
      // r[l - i] = segment[i - (first + l)]
      const double *r = reversed + kNewest - kSegmentLength * s + first;
      __m128d s0 = _mm_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;  // lags first, first + 1
      __m128d t0 = s0, t1 = s0, t2 = s0, t3 = s0;                // lags first + 2, first + 3
      for (int32_t i = 0; i < whole; i += 4) {
        s0 = _mm_add_pd(s0, _mm_mul_pd(a[i], _mm_loadu_pd(r - i)));
        t0 = _mm_add_pd(t0, _mm_mul_pd(a[i], _mm_loadu_pd(r + 2 - i)));
        s1 = _mm_add_pd(s1, _mm_mul_pd(a[i + 1], _mm_loadu_pd(r - i - 1)));
        t1 = _mm_add_pd(t1, _mm_mul_pd(a[i + 1], _mm_loadu_pd(r + 1 - i)));
        s2 = _mm_add_pd(s2, _mm_mul_pd(a[i + 2], _mm_loadu_pd(r - i - 2)));
        t2 = _mm_add_pd(t2, _mm_mul_pd(a[i + 2], _mm_loadu_pd(r - i)));
        s3 = _mm_add_pd(s3, _mm_mul_pd(a[i + 3], _mm_loadu_pd(r - i - 3)));
        t3 = _mm_add_pd(t3, _mm_mul_pd(a[i + 3], _mm_loadu_pd(r - i - 1)));
      }
      for (int32_t i = whole; i < kSegmentLength; ++i) {
        s0 = _mm_add_pd(s0, _mm_mul_pd(a[i], _mm_loadu_pd(r - i)));
        t0 = _mm_add_pd(t0, _mm_mul_pd(a[i], _mm_loadu_pd(r + 2 - i)));
      }
      double low[2], high[2];
      _mm_storeu_pd(low, _mm_add_pd(_mm_add_pd(s0, s1), _mm_add_pd(s2, s3)));
      _mm_storeu_pd(high, _mm_add_pd(_mm_add_pd(t0, t1), _mm_add_pd(t2, t3)));
      const double sums[kLagBlock] = {low[0], low[1], high[0], high[1]};
      for (int32_t l = 0; l < kLagBlock; ++l) {
        const int32_t k = first + l - PITCH_MIN_LAG;
        if (k < PITCH_LAG_COUNT) Z[s][k] = static_cast<float>(sums[l]);
      }
    }
  }
}
#endif

#if defined(TQ8_SIMD_AVX2)
TQ8_AVX2_BEGIN
const int32_t kWideBlock = 8;  // lags correlated together, four lanes a vector
const int32_t kWideBlocks = (PITCH_LAG_COUNT + kWideBlock - 1) / kWideBlock;
static_assert(kWideBlocks * kWideBlock <= kLagBlocks * kLagBlock, "reads within reversed");

void segment_correlations_avx2(const float *y, float (*Z)[PITCH_LAG_COUNT]) {
  double reversed[kReversed];
  reverse_samples(y, reversed);
  const int32_t whole = kSegmentLength - kSegmentLength % 4;
  for (int32_t s = 0; s < kSegments; ++s) {
    __m256d a[kSegmentLength];
    for (int32_t i = 0; i < kSegmentLength; ++i) a[i] = _mm256_set1_pd(y[kSegmentLength * s + i]);
    for (int32_t b = 0; b < kWideBlocks; ++b) {
      const int32_t first = PITCH_MIN_LAG + b * kWideBlock;
      // r[l - i] = segment[i - (first + l)]
      const double *r = reversed + kNewest - kSegmentLength * s + first;
      __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;  // lags first .. first + 3
      __m256d t0 = s0, t1 = s0, t2 = s0, t3 = s0;                   // lags first + 4 .. first + 7
      for (int32_t i = 0; i < whole; i += 4) {
        s0 = _mm256_add_pd(s0, _mm256_mul_pd(a[i], _mm256_loadu_pd(r - i)));
        t0 = _mm256_add_pd(t0, _mm256_mul_pd(a[i], _mm256_loadu_pd(r + 4 - i)));
        s1 = _mm256_add_pd(s1, _mm256_mul_pd(a[i + 1], _mm256_loadu_pd(r - i - 1)));
        t1 = _mm256_add_pd(t1, _mm256_mul_pd(a[i + 1], _mm256_loadu_pd(r + 3 - i)));
        s2 = _mm256_add_pd(s2, _mm256_mul_pd(a[i + 2], _mm256_loadu_pd(r - i - 2)));
        t2 = _mm256_add_pd(t2, _mm256_mul_pd(a[i + 2], _mm256_loadu_pd(r + 2 - i)));
        s3 = _mm256_add_pd(s3, _mm256_mul_pd(a[i + 3], _mm256_loadu_pd(r - i - 3)));
        t3 = _mm256_add_pd(t3, _mm256_mul_pd(a[i + 3], _mm256_loadu_pd(r + 1 - i)));
      }
      for (int32_t i = whole; i < kSegmentLength; ++i) {
        s0 = _mm256_add_pd(s0, _mm256_mul_pd(a[i], _mm256_loadu_pd(r - i)));
        t0 = _mm256_add_pd(t0, _mm256_mul_pd(a[i], _mm256_loadu_pd(r + 4 - i)));
      }
      float sums[kWideBlock];
      _mm_storeu_ps(sums,
                    _mm256_cvtpd_ps(_mm256_add_pd(_mm256_add_pd(s0, s1), _mm256_add_pd(s2, s3))));
      _mm_storeu_ps(sums + 4,
                    _mm256_cvtpd_ps(_mm256_add_pd(_mm256_add_pd(t0, t1), _mm256_add_pd(t2, t3))));
      for (int32_t l = 0; l < kWideBlock; ++l) {
        const int32_t k = first + l - PITCH_MIN_LAG;
        if (k < PITCH_LAG_COUNT) Z[s][k] = sums[l];
      }
    }
  }
}

// S[k] = S[k] / sqrt(total D[k] + 0.000001) for the first lags, four at a
// time: the same divisions and square roots. Returns how many it did.
int32_t normalize_avx2(double total, const float *D, float *S) {
  int32_t k0 = 0;
  for (; k0 + 4 <= PITCH_LAG_COUNT; k0 += 4) {
    const __m256d d = _mm256_cvtps_pd(_mm_loadu_ps(D + k0));
    const __m256d v = _mm256_cvtps_pd(_mm_loadu_ps(S + k0));
    const __m256d root = _mm256_sqrt_pd(
        _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(total), d), _mm256_set1_pd(0.000001)));
    _mm_storeu_ps(S + k0, _mm256_cvtpd_ps(_mm256_div_pd(v, root)));
  }
  return k0;
}
TQ8_AVX2_END
#endif

void segment_correlations(SimdPath path, const float *y, float (*Z)[PITCH_LAG_COUNT]) {
  switch (path) {
#if defined(TQ8_SIMD_AVX2)
    case SIMD_AVX2: segment_correlations_avx2(y, Z); return;
#endif
#if defined(TQ8_SIMD_SSE2)
    case SIMD_SSE2: segment_correlations_sse2(y, Z); return;
#endif
    default: segment_correlations_scalar(y, Z);
  }
}

// The ramp of the 90 older samples: 0.58 plus 0.004666667 per sample,
// accumulated in single precision; the same every call, so made once.
struct HistoryRamp {
  float g[PITCH_DECIMATED_LENGTH];
};

HistoryRamp make_history_ramp() {
  HistoryRamp r;
  float g = 0.58f;
  for (int32_t i = 0; i < PITCH_DECIMATED_LENGTH; ++i) {
    r.g[i] = g;
    g = static_cast<float>(g + 0.004666667);
  }
  return r;
}

const float *history_ramp() {
  static const HistoryRamp ramp = make_history_ramp();
  return ramp.g;
}

}  // namespace

void correlation_function(float *x, float *out, const PitchState *state) {
  // Ramp the older half so that the newer samples count more.
  const float *ramp = history_ramp();
  for (int32_t i = 0; i < PITCH_DECIMATED_LENGTH; ++i) {
    x[i] = static_cast<float>(static_cast<double>(x[i]) * ramp[i]);
  }
  const float *y = x + PITCH_DECIMATED_LENGTH;  // y[-90..-1] are the ramped samples

  const SimdPath path = simd_path();
  float Z[kSegments][PITCH_LAG_COUNT];
  segment_correlations(path, y, Z);

  // Sliding 30-sample energies, the running sum in double precision and
  // never allowed below 0 (rounding could otherwise leave a tiny negative).
  float E[kEnergies];
  double e = dot_product(y + 60, y + 60, kSegmentLength);
  E[0] = static_cast<float>(e);
  for (int32_t i = 1; i < kEnergies; ++i) {
    e = e + static_cast<double>(y[60 - i]) * y[60 - i] - static_cast<double>(y[90 - i]) * y[90 - i];
    if (e < 0.0) e = 0.0;
    E[i] = static_cast<float>(e);
  }

  // Anchor on the middle third unless the last third holds more than twice
  // its energy; then the first third is left out.
  const int32_t anchor = E[30] >= 0.5 * E[0] ? 1 : 2;
  const float total = static_cast<float>((static_cast<double>(E[60]) + E[30]) + E[0]);

  float S[PITCH_LAG_COUNT];
  float D[PITCH_LAG_COUNT];
  for (int32_t k = 0; k < PITCH_LAG_COUNT; ++k) {
    S[k] = Z[anchor][k];
    D[k] = E[65 + k - 30 * anchor];
  }
  for (int32_t s = 0; s < kSegments; ++s) {
    if (s == anchor || (anchor == 2 && s == 0)) continue;
    float best[PITCH_LAG_COUNT];
    int32_t where[PITCH_LAG_COUNT];
    neighbourhood_maxima(Z[s], state->narrow, best, where);
    for (int32_t k = 0; k < PITCH_LAG_COUNT; ++k) {
      S[k] = static_cast<float>(static_cast<double>(S[k]) + best[k]);
      D[k] = static_cast<float>(static_cast<double>(D[k]) + E[65 + where[k] - 30 * s]);
    }
  }

  float top;
  find_max(D, PITCH_LAG_COUNT, nullptr, &top);
  const float floor = static_cast<float>(0.25 * top + 0.000001);
  for (int32_t k = 0; k < PITCH_LAG_COUNT; ++k) {
    if (D[k] < floor) D[k] = floor;
  }
  int32_t k0 = 0;
#if defined(TQ8_SIMD_AVX2)
  if (path == SIMD_AVX2) k0 = normalize_avx2(total, D, S);
#endif
#if defined(TQ8_SIMD_SSE2)
  // Two lags at a time: the same divisions and square roots.
  for (; path != SIMD_SCALAR && k0 + 1 < PITCH_LAG_COUNT; k0 += 2) {
    const __m128d d =
        _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(D + k0))));
    const __m128d v =
        _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(S + k0))));
    const __m128d root =
        _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(_mm_set1_pd(total), d), _mm_set1_pd(0.000001)));
    _mm_storel_pi(reinterpret_cast<__m64 *>(S + k0), _mm_cvtpd_ps(_mm_div_pd(v, root)));
  }
#endif
  for (int32_t k = k0; k < PITCH_LAG_COUNT; ++k) {
    S[k] = static_cast<float>(S[k] / std::sqrt(static_cast<double>(total) * D[k] + 0.000001));
  }
  // Short lags have broad peaks at 4000 Hz: take the interpolated vertex.
  for (int32_t k = 1; k <= 15; ++k) {
    if (S[k] > 0.15 && S[k] > S[k - 1] && S[k] > S[k + 1]) {
      float peak;
      parabolic_peak(S[k - 1], S[k], S[k + 1], &peak);
      S[k] = peak;
    }
  }
  for (int32_t k = 0; k < PITCH_LAG_COUNT; ++k) {
    out[k] = static_cast<float>(static_cast<double>(S[k]) * state->lagWeights[k]);
  }
}

int16_t select_lag(const float *current, PitchState *state) {
  float *prev = state->prevCorrelationFunction;

  // Global candidate: the neighbourhood maximum of this call averaged with
  // the last call's value, so the newest frame acts as look-ahead.
  float maxima[PITCH_LAG_COUNT];
  neighbourhood_maxima(current, state->wide, maxima, nullptr);
  float avg[PITCH_LAG_COUNT];
  // Where no average exceeds the starting value -1.0 (every maximum and
  // previous value exactly -1.0), the search keeps index 0: lag 5 with
  // score -1.0.
  int32_t index = 0;
  float v1 = -1.0f;
  for (int32_t k = 0; k < PITCH_LAG_COUNT; ++k) {
    avg[k] = static_cast<float>((static_cast<double>(maxima[k]) + prev[k]) * 0.5);
  }
  for (int32_t k = 0; k < PITCH_LAG_COUNT; ++k) {
    const bool larger = avg[k] > v1;
    v1 = larger ? avg[k] : v1;
    index = larger ? k : index;
  }
  int32_t K = index + PITCH_MIN_LAG;
  bool replaced = false;
  // A short lag must be backed by its multiples; otherwise it is taken for
  // a harmonic and the best lag beyond three times it replaces it.
  if (K <= 10 && (0.5 * v1 > avg[2 * K - 5] || 0.5 * v1 > avg[3 * K - 5])) {
    const int32_t from = 3 * K - 4;
    int32_t i;
    find_max(avg + from, PITCH_LAG_COUNT - from, &i, &v1);
    K = i + from + PITCH_MIN_LAG;
    replaced = true;
  }

  // Tracking candidate: the best of the last call's function near the
  // current track.
  const int32_t track = state->lag - PITCH_MIN_LAG;
  const int32_t start = state->wide->start[track];
  int32_t i;
  float m;
  find_max(prev + start, state->wide->count[track], &i, &m);
  const int32_t K2 = i + start + PITCH_MIN_LAG;
  float v2 = static_cast<float>((static_cast<double>(m) + state->correlation) * 0.5);
  const int32_t before = state->prevLag - PITCH_MIN_LAG;
  const int32_t beforeStart = state->wide->start[before];
  if (track >= beforeStart && track < beforeStart + state->wide->count[before]) {
    // A steady track earns a blend of its recent correlations.
    const float blend =
        static_cast<float>(0.25 * state->prevCorrelation + 0.35 * state->correlation + 0.4 * m);
    if (blend > v2) v2 = blend;
  }
  if (replaced && K2 <= 10 && v2 < 0.5) v2 = -1.0f;

  int32_t chosen;
  if (K2 > K) {
    chosen = 0.98 * v2 >= v1 ? K2 : K;
  } else {
    chosen = v2 >= 0.93 * v1 ? K2 : K;
  }

  state->prevLag = state->lag;
  state->lag = chosen;
  state->prevCorrelation = state->correlation;
  state->correlation = prev[chosen - PITCH_MIN_LAG];
  for (int32_t k = 0; k < PITCH_LAG_COUNT; ++k) prev[k] = current[k];
  return static_cast<int16_t>(chosen);
}

float refine_lag(const PitchState *state, const float *newest, int16_t lag, float *correlation) {
  const int32_t K = lag;
  int32_t t = static_cast<int32_t>(0.1 * K + 0.5);
  if (t > 4) t = 4;
  const int32_t lo = K - t > PITCH_MIN_LAG ? K - t : PITCH_MIN_LAG;
  const int32_t hi = K + t < PITCH_MAX_LAG ? K + t : PITCH_MAX_LAG;
  int32_t n = 3 * hi;
  if (n < 65) n = 65;
  if (n > 180) n = 180;
  const int32_t h = n / 2;

  // u = q[90 - h .. 90 - h + n - 1] of q = history (135) + newest (90),
  // centred on q[90], the middle of the previous frame.
  float u[180];
  for (int32_t i = 0; i < n; ++i) {
    const int32_t qi = 90 - h + i;
    u[i] = qi < PITCH_HISTORY_LENGTH ? state->history[qi] : newest[qi - PITCH_HISTORY_LENGTH];
  }
  raised_cosine_window(u, n, 0.75f, 0.25f);

  float r[PITCH_MAX_LAG + 1] = {};
  int32_t L = lo;
  float top = std::numeric_limits<float>::lowest();
  for (int32_t j = lo; j <= hi; ++j) {
    r[j] = static_cast<float>(dot_product(u, u + j, n - j));
    if (r[j] > top) {
      top = r[j];
      L = j;
    }
  }
  float lambda = static_cast<float>(L);
  float c = r[L];
  if (lo < L && L < hi) {
    float peak;
    const float delta = parabolic_peak(r[L - 1], r[L], r[L + 1], &peak);
    lambda = static_cast<float>(L + static_cast<double>(delta));
    c = peak;
  }
  const float e0 = static_cast<float>(dot_product(u, u, n - L));
  const float e1 = static_cast<float>(dot_product(u + L, u + L, n - L));
  *correlation = static_cast<float>(state->lagWeights[L - PITCH_MIN_LAG] /
                                    std::sqrt(static_cast<double>(e0) * e1 + 0.000001) * c);
  return lambda;
}
