// SPDX-License-Identifier: BSD-2-Clause
// The learned filter (see learned_filter.h). Per hop: the power spectrum of
// the windowed latest samples (a 64-point complex FFT of the even and odd
// samples), 16 band log energies, the network (two hidden layers of
// rectified units), the band gains to the minimum-phase cepstrum by a fixed
// matrix, the postfilter's cepstrum from the log spectrum, and the sum to
// the FIR by the cepstral recursion. Per sample: the previous and the new
// FIR, moving from the previous hop's to the new one in steps of 8 samples.
//
// The arithmetic is float in lanes of four (the compiler's vector types:
// every lane does the scalar operations in the scalar order, so the result
// does not depend on whether the target has vector registers), with no libm
// function: log2 and exp2 from the float's bits and polynomials.
#include "synthesis/learned_filter.h"

#include <algorithm>
#include <cstring>

namespace {

typedef float Lanes __attribute__((vector_size(16)));
typedef int32_t IntLanes __attribute__((vector_size(16)));
typedef int16_t ShortLanes __attribute__((vector_size(8)));

Lanes load(const float *p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void store(float *p, Lanes v) { std::memcpy(p, &v, sizeof v); }

Lanes splat(float f) { return Lanes{f, f, f, f}; }

const int kHalf = LEARNED_WINDOW / 2;  // the complex FFT's size
const int kBins = kHalf + 1;
const int kTapLanes = LEARNED_TAPS / 4;
const int kBandLanes = LEARNED_BANDS / 4;
const int kHiddenLanes = LEARNED_HIDDEN / 4;
const int kStep = 8;  // samples per step of the crossfade
static_assert(LEARNED_HOP % kStep == 0 && kStep % 4 == 0, "whole steps of lanes");
static_assert(LEARNED_TAPS % 4 == 0 && LEARNED_BANDS % 4 == 0 && LEARNED_HIDDEN % 4 == 0,
              "lanes of four");
// First bin of each band (the last band ends at the Nyquist bin).
const int kEdges[LEARNED_BANDS + 1] = {0,  2,  4,  6,  8,  10, 12, 14,   16,
                                       20, 24, 28, 32, 40, 48, 56, kBins};
const float kFloor = 100.0f;           // band energy floor: about -80 dB of full scale
const float kSlow = 0.125f;            // smoothing of the slow average per hop
const float kLimitDb = 12.0f;          // bound of the band gains
const float kDbPerLog2 = 3.01029995f;  // 10 log10(2)
const float kLog2e = 1.44269504f;

// log2 of positive normal floats: the exponent and a polynomial of the
// mantissa (error below 2e-5).
Lanes log2_of(Lanes v) {
  IntLanes bits;
  std::memcpy(&bits, &v, sizeof bits);
  const IntLanes e = ((bits >> 23) & 255) - 127;
  bits = (bits & 0x7fffff) | 0x3f800000;
  Lanes m;
  std::memcpy(&m, &bits, sizeof m);
  m -= 1.5f;
  Lanes p = splat(kLearnedLog2[0]);
  for (int i = 1; i < 6; ++i) p = p * m + kLearnedLog2[i];
  return __builtin_convertvector(e, Lanes) + p;
}

float log2_of(float v) { return log2_of(splat(v))[0]; }

// 2^x for |x| below 100: 2^floor(x) from the bits, 2^(x - floor(x)) by a
// polynomial (error below 2e-7).
Lanes exp2_of(Lanes x) {
  IntLanes k = __builtin_convertvector(x, IntLanes);  // toward zero
  k += __builtin_convertvector(k, Lanes) > x;         // -1 where that rounded up
  const Lanes f = x - __builtin_convertvector(k, Lanes);
  Lanes p = splat(kLearnedExp2[0]);
  for (int i = 1; i < 7; ++i) p = p * f + kLearnedExp2[i];
  const IntLanes bits = (k + 127) << 23;
  Lanes scale;
  std::memcpy(&scale, &bits, sizeof scale);
  return p * scale;
}

struct BitReversal {
  int index[kHalf];
};

constexpr BitReversal bit_reversal() {
  BitReversal t{};
  for (int n = 0; n < kHalf; ++n) {
    int r = 0;
    for (int b = 1, v = n; b < kHalf; b <<= 1, v >>= 1) r = (r << 1) | (v & 1);
    t.index[n] = r;
  }
  return t;
}

constexpr BitReversal kBitReversal = bit_reversal();

// The power spectrum of the window: a 64-point complex FFT of the even
// (real) and odd (imaginary) windowed samples, split into the 128-point
// spectrum of the real signal.
void spectrum(const LearnedFilterState *s, const float *x, float *power) {
  alignas(16) float re[kHalf], im[kHalf];
  for (int n = 0; n < kHalf; ++n) {
    const int r = kBitReversal.index[n];
    re[r] = x[2 * n] * kLearnedWindow[2 * n];
    im[r] = x[2 * n + 1] * kLearnedWindow[2 * n + 1];
  }
  // The first two stages (twiddles 1, and 1 and -i) as radix-4 butterflies.
  for (int a = 0; a < kHalf; a += 4) {
    const float r0 = re[a] + re[a + 1], i0 = im[a] + im[a + 1];
    const float r1 = re[a] - re[a + 1], i1 = im[a] - im[a + 1];
    const float r2 = re[a + 2] + re[a + 3], i2 = im[a + 2] + im[a + 3];
    const float r3 = re[a + 2] - re[a + 3], i3 = im[a + 2] - im[a + 3];
    re[a] = r0 + r2;
    im[a] = i0 + i2;
    re[a + 2] = r0 - r2;
    im[a + 2] = i0 - i2;
    // (r3 + i i3) times -i is i3 - i r3.
    re[a + 1] = r1 + i3;
    im[a + 1] = i1 - r3;
    re[a + 3] = r1 - i3;
    im[a + 3] = i1 + r3;
  }
  // e^{-2 pi i j / (2 half)} = twiddle[half - 1 + j]
  for (int half = 4; half < kHalf; half <<= 1) {
    const float *wr = s->twiddleRe + half - 1, *wi = s->twiddleIm + half - 1;
    for (int start = 0; start < kHalf; start += 2 * half) {
      for (int j = 0; j < half; j += 4) {
        const int a = start + j, b = a + half;
        const Lanes cr = load(wr + j), ci = load(wi + j);
        const Lanes br = load(re + b), bi = load(im + b), ar = load(re + a), ai = load(im + a);
        const Lanes tr = br * cr - bi * ci, ti = br * ci + bi * cr;
        store(re + b, ar - tr);
        store(im + b, ai - ti);
        store(re + a, ar + tr);
        store(im + a, ai + ti);
      }
    }
  }
  // X[k] = E[k] + e^{-2 pi i k / 128} O[k], with Z[64 - k] from the
  // mirrored bins: four bins at a time, then the last.
  for (int k = 0; k < kHalf; k += 4) {
    Lanes mr, mi;
    for (int j = 0; j < 4; ++j) {
      const int b = (kHalf - k - j) % kHalf;
      mr[j] = re[b];
      mi[j] = im[b];
    }
    const Lanes ar = load(re + k), ai = load(im + k);
    const Lanes er = 0.5f * (ar + mr), ei = 0.5f * (ai - mi);
    const Lanes orr = 0.5f * (ai + mi), oi = -0.5f * (ar - mr);
    const Lanes c = load(kLearnedCos + k), sn = -load(kLearnedSin + k);
    const Lanes xr = er + (orr * c - oi * sn), xi = ei + (orr * sn + oi * c);
    store(power + k, xr * xr + xi * xi);
  }
  {
    const float er = 0.5f * (re[0] + re[0]), ei = 0.5f * (im[0] - im[0]);
    const float orr = 0.5f * (im[0] + im[0]), oi = -0.5f * (re[0] - re[0]);
    const float c = kLearnedCos[kHalf], sn = -kLearnedSin[kHalf];
    const float xr = er + (orr * c - oi * sn), xi = ei + (orr * sn + oi * c);
    power[kHalf] = xr * xr + xi * xi;
  }
}

// One layer: out = bias + in * weights (a row of outputs per input), the
// outputs in registers.
template <int Inputs, int Lanes4>
void layer(const float *in, const float *weights, const float *bias, Lanes *out) {
  Lanes acc[Lanes4];
  for (int j = 0; j < Lanes4; ++j) acc[j] = load(bias + 4 * j);
  for (int i = 0; i < Inputs; ++i) {
    const Lanes v = splat(in[i]);
    const float *w = weights + i * 4 * Lanes4;
    for (int j = 0; j < Lanes4; ++j) acc[j] += v * load(w + 4 * j);
  }
  for (int j = 0; j < Lanes4; ++j) out[j] = acc[j];
}

// A new prediction and filter from the window (history[0..LEARNED_WINDOW)).
void update_filter(LearnedFilterState *s) {
  alignas(16) float power[kBins], bands[LEARNED_BANDS], logBands[LEARNED_BANDS], in[LEARNED_INPUTS];
  spectrum(s, s->history, power);
  for (int b = 0; b < LEARNED_BANDS; ++b) {
    float e = 0.0f;
    for (int k = kEdges[b]; k < kEdges[b + 1]; ++k) e += power[k];
    bands[b] = e + kFloor;
  }
  for (int j = 0; j < kBandLanes; ++j) {
    const Lanes logBand = log2_of(load(bands + 4 * j));
    store(logBands + 4 * j, logBand);
    const Lanes feature = kDbPerLog2 * logBand;
    const Lanes slow = load(s->slowFeatures + 4 * j);
    store(in + 4 * j, feature);
    store(in + LEARNED_BANDS + 4 * j, load(s->previousFeatures + 4 * j));
    store(s->slowFeatures + 4 * j, slow + kSlow * (feature - slow));
    store(in + 2 * LEARNED_BANDS + 4 * j, load(s->slowFeatures + 4 * j));
    store(s->previousFeatures + 4 * j, feature);
  }

  // The network.
  Lanes h1[kHiddenLanes], h2[kHiddenLanes], g[kBandLanes];
  alignas(16) float hidden[LEARNED_HIDDEN];
  layer<LEARNED_INPUTS, kHiddenLanes>(in, kLearnedW1, kLearnedB1, h1);
  for (int j = 0; j < kHiddenLanes; ++j) store(hidden + 4 * j, h1[j] > 0.0f ? h1[j] : splat(0.0f));
  layer<LEARNED_HIDDEN, kHiddenLanes>(hidden, kLearnedW2, kLearnedB2, h2);
  for (int j = 0; j < kHiddenLanes; ++j) store(hidden + 4 * j, h2[j] > 0.0f ? h2[j] : splat(0.0f));
  layer<LEARNED_HIDDEN, kBandLanes>(hidden, kLearnedW3, kLearnedB3, g);
  for (int j = 0; j < kBandLanes; ++j) {
    g[j] = g[j] > kLimitDb ? splat(kLimitDb) : g[j];
    g[j] = g[j] < -kLimitDb ? splat(-kLimitDb) : g[j];
    store(s->gainsDb + 4 * j, g[j]);
  }

  // The postfilter's cepstrum (d[0] = c_0, d[k] = k c_k) from the band log
  // energies, and its log amplitude at the band centres.
  Lanes d[kTapLanes], logAmplitude[kBandLanes];
  for (int k = 0; k < kTapLanes; ++k) d[k] = load(kLearnedEnvelopeOffset + 4 * k);
  for (int b = 0; b < LEARNED_BANDS; ++b) {
    const Lanes v = splat(logBands[b]);
    const float *c = kLearnedEnvelope + b * LEARNED_TAPS;
    for (int k = 0; k < kTapLanes; ++k) d[k] += v * load(c + 4 * k);
  }
  alignas(16) float cepstrum[LEARNED_TAPS];
  for (int k = 0; k < kTapLanes; ++k) store(cepstrum + 4 * k, d[k]);
  for (int j = 0; j < kBandLanes; ++j) logAmplitude[j] = splat(0.0f);
  for (int k = 1; k < LEARNED_TAPS; ++k) {
    const Lanes v = splat(cepstrum[k]);
    const float *r = kLearnedResponse + k * LEARNED_BANDS;
    for (int j = 0; j < kBandLanes; ++j) logAmplitude[j] += v * load(r + 4 * j);
  }
  // Its power gain on the band energies, undone in c_0.
  float filtered = 0.0f, total = 0.0f;
  for (int j = 0; j < kBandLanes; ++j) {
    const Lanes e = load(bands + 4 * j), w = e * exp2_of((2.0f * kLog2e) * logAmplitude[j]);
    for (int i = 0; i < 4; ++i) {
      filtered += w[i];
      total += e[i];
    }
  }
  cepstrum[0] = (-0.5f / kLog2e) * log2_of(filtered / total);
  for (int k = 0; k < kTapLanes; ++k) d[k] = load(cepstrum + 4 * k);

  // The band gains' cepstrum added, and the minimum-phase response.
  alignas(16) float gains[LEARNED_BANDS];
  for (int j = 0; j < kBandLanes; ++j) store(gains + 4 * j, g[j]);
  for (int b = 0; b < LEARNED_BANDS; ++b) {
    const Lanes v = splat(gains[b]);
    const float *c = kLearnedCepstrum + b * LEARNED_TAPS;
    for (int k = 0; k < kTapLanes; ++k) d[k] += v * load(c + 4 * k);
  }
  for (int k = 0; k < kTapLanes; ++k) store(cepstrum + 4 * k, d[k]);
  float h[LEARNED_TAPS];
  h[0] = exp2_of(splat(kLog2e * cepstrum[0]))[0];
  for (int n = 1; n < LEARNED_TAPS; ++n) {
    float acc = 0.0f;
    for (int k = 1; k <= n; ++k) acc += cepstrum[k] * h[n - k];
    h[n] = acc / static_cast<float>(n);
  }
  for (int k = 0; k < LEARNED_TAPS; ++k) {
    s->previousFilter[k] = s->filter[k];
    s->filter[k] = h[k];
  }
}

// The filter at the samples x[0..count) (x[-LEARNED_TAPS+1..-1] are
// earlier samples), rounded into pcm. Over the hop it moves from the
// previous hop's filter to the new one in steps of kStep samples (blocks at
// multiples of kStep in the hop): a whole block in lanes, a part of one
// sample by sample with the same operations.
void filter_run(const LearnedFilterState *s, const float *x, int count, int16_t *pcm) {
  const float step = static_cast<float>(kStep) / static_cast<float>(LEARNED_HOP);
  int m = 0;
  while (m < count) {
    const int at = s->position + m;
    const int n = std::min(kStep - at % kStep, count - m);
    const Lanes a = splat(static_cast<float>(at / kStep + 1) * step);
    alignas(16) float h[LEARNED_TAPS];
    for (int k = 0; k < kTapLanes; ++k) {
      const Lanes previous = load(s->previousFilter + 4 * k);
      store(h + 4 * k, previous + a * (load(s->filter + 4 * k) - previous));
    }
    if (n == kStep) {
      Lanes y[kStep / 4];
      for (int j = 0; j < kStep / 4; ++j) y[j] = splat(0.0f);
      for (int k = 0; k < LEARNED_TAPS; ++k) {
        const Lanes hk = splat(h[k]);
        for (int j = 0; j < kStep / 4; ++j) y[j] += hk * load(x + m + 4 * j - k);
      }
      for (int j = 0; j < kStep / 4; ++j) {
        Lanes v = y[j] > 32767.0f ? splat(32767.0f) : y[j];
        v = v < -32768.0f ? splat(-32768.0f) : v;
        const IntLanes r = __builtin_convertvector(v >= 0.0f ? v + 0.5f : v - 0.5f, IntLanes);
        for (int i = 0; i < 4; ++i) pcm[m + 4 * j + i] = static_cast<int16_t>(r[i]);
      }
    } else {
      for (int j = 0; j < n; ++j) {
        float y = 0.0f;
        for (int k = 0; k < LEARNED_TAPS; ++k) y += h[k] * x[m + j - k];
        y = y > 32767.0f ? 32767.0f : y < -32768.0f ? -32768.0f : y;
        pcm[m + j] = static_cast<int16_t>(y >= 0.0f ? y + 0.5f : y - 0.5f);
      }
    }
    m += n;
  }
}

}  // namespace

void learned_filter_reset(LearnedFilterState *s) {
  for (int half = 1; half < kHalf; half <<= 1) {
    for (int j = 0; j < half; ++j) {
      s->twiddleRe[half - 1 + j] = kLearnedCos[j * (kHalf / half)];
      s->twiddleIm[half - 1 + j] = -kLearnedSin[j * (kHalf / half)];
    }
  }
  for (float &v : s->history) v = 0.0f;
  s->position = 0;
  const float start = kDbPerLog2 * log2_of(kFloor);
  for (int b = 0; b < LEARNED_BANDS; ++b) {
    s->previousFeatures[b] = start;
    s->slowFeatures[b] = start;
    s->gainsDb[b] = 0.0f;
  }
  // The first hop's filter: the prediction from silence (the window and the
  // features at their start, which the update leaves as they are).
  update_filter(s);
  for (int k = 0; k < LEARNED_TAPS; ++k) s->previousFilter[k] = s->filter[k];
}

void learned_filter_samples(LearnedFilterState *s, int16_t *pcm, uint32_t count) {
  uint32_t i = 0;
  while (i < count) {
    // A run of samples within the hop.
    const int run = static_cast<int>(
        std::min<uint32_t>(count - i, static_cast<uint32_t>(LEARNED_HOP - s->position)));
    float *x = s->history + LEARNED_WINDOW + s->position;
    int m = 0;
    for (; m + 4 <= run; m += 4) {
      ShortLanes v;
      std::memcpy(&v, pcm + i + m, sizeof v);
      store(x + m, __builtin_convertvector(v, Lanes));
    }
    for (; m < run; ++m) x[m] = pcm[i + m];
    filter_run(s, x, run, pcm + i);
    i += static_cast<uint32_t>(run);
    s->position += run;
    if (s->position == LEARNED_HOP) {
      std::memmove(s->history, s->history + LEARNED_HOP, sizeof(float) * LEARNED_WINDOW);
      update_filter(s);
      s->position = 0;
    }
  }
}
