// SPDX-License-Identifier: BSD-2-Clause
// Formant enhancement: the envelope's peak line is drawn through the minima
// of |A|^2 on a 64-point grid (125 Hz apart); each harmonic below the line
// is attenuated by a power of its distance from it.
#include "synthesis/formant_enhancement.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/fft.h"

namespace {

enum {
  ENVELOPE_POINTS = 64,  // transform size for |A|^2
  ENVELOPE_BINS = 32,    // bins 0..31 are used
  MAX_KNOTS = 17,
  MAX_AMPLITUDES = 90,
  POLY_ORDER = 10
};

}  // namespace

float fast_pow(float x, float y) {
  if (!(x > 0.0f)) return 0.0f;
  double c = static_cast<double>(y) * std::log2(static_cast<double>(x));
  // Beyond +-1100 the result is 0 or infinite in float anyway; the clamp
  // keeps the integer part representable.
  if (c > 1100.0) c = 1100.0;
  if (c < -1100.0) c = -1100.0;
  if (!(c == c)) return c;
  // Nearest integer, halves rounded up; the remainder lies in [-0.5, 0.5).
  double k = std::floor(c + 0.5);
  float fraction = static_cast<float>(std::exp2(c - k));
  // ldexp by a multiplication where the product is a normal double (the
  // fraction lies in [2^-0.5, 2^0.5]), which makes it exact: the same value.
  if (k >= -1000.0 && k <= 1000.0) {
    const uint64_t bits = static_cast<uint64_t>(static_cast<int64_t>(k) + 1023) << 52;
    double scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return static_cast<float>(static_cast<double>(fraction) * scale);
  }
  return static_cast<float>(std::ldexp(static_cast<double>(fraction), static_cast<int>(k)));
}

void enhance_formants(const float *a, float pv, float pitch, int16_t n, float *amplitudes) {
  if (n <= 0) return;
  if (n > MAX_AMPLITUDES) n = MAX_AMPLITUDES;
  for (int i = 1; i <= POLY_ORDER; ++i) {
    if (a[i] == 0.0f) return;
  }
  // Harmonic spacing in bins of the 64-point grid, 8.24 fixed point. A
  // pitch whose first harmonic lies at or above bin 31 has nothing to do.
  double ratio = 64.0f / static_cast<double>(pitch);
  if (!(ratio > 0.0 && ratio < 31.0)) return;
  uint32_t step = static_cast<uint32_t>(ratio * 16777216.0f);

  float buffer[ENVELOPE_POINTS + 2];
  for (int i = 0; i <= POLY_ORDER; ++i) buffer[i] = a[i];
  for (int i = POLY_ORDER + 1; i < ENVELOPE_POINTS + 2; ++i) buffer[i] = 0.0f;
  fft_real_forward(buffer, FORMANT_FFT_ORDER, FFT_FORWARD);
  float power[ENVELOPE_BINS];
  for (int k = 0; k < ENVELOPE_BINS; ++k) {
    double re = buffer[2 * k], im = buffer[2 * k + 1];
    power[k] = static_cast<float>(re * re + im * im + 1e-6f);
  }

  // Knots of the peak line: both ends and every local minimum of |A|^2.
  int32_t knotBin[MAX_KNOTS];
  float knotE[MAX_KNOTS];
  int count = 0;
  knotBin[count] = 0;
  knotE[count++] = static_cast<float>(std::sqrt(1.0 / power[0]));
  for (int k = 1; k <= ENVELOPE_BINS - 2; ++k) {
    if (power[k] < power[k - 1] && power[k] < power[k + 1]) {
      knotBin[count] = k;
      knotE[count++] = static_cast<float>(std::sqrt(1.0 / power[k]));
      ++k;
    }
  }
  knotBin[count] = ENVELOPE_BINS - 1;
  knotE[count++] = static_cast<float>(std::sqrt(1.0 / power[ENVELOPE_BINS - 1]));

  float beta;
  if (!(pv > 0.25f)) {
    beta = -0.175f;
  } else if (pitch <= 53.33f) {
    beta = -0.1f;
  } else if (pitch <= 80.0f) {
    beta = -0.175f;
  } else {
    beta = -0.25f;
  }

  // The line value env and the interpolated |A|^2 pw are intermediates held
  // in double; only their product D is rounded to float.
  uint32_t pos = step;
  int32_t h = 0;
  for (int r = 0; r + 1 < count; ++r) {
    float slope = static_cast<float>((static_cast<double>(knotE[r + 1]) - knotE[r]) /
                                     (knotBin[r + 1] - knotBin[r]));
    while (h < n && static_cast<int32_t>(pos >> 24) < knotBin[r + 1]) {
      double env = (pos * 0x1p-24 - knotBin[r]) * slope + knotE[r];
      uint32_t b = pos >> 24;
      double pw = power[b] + (static_cast<double>(power[b + 1]) - power[b]) *
                                 ((pos & ((1u << 24) - 1)) * 0x1p-24);
      float d = static_cast<float>(env * env * pw);
      if (d > 1.0f) {
        float g = fast_pow(d, beta);
        if (g < 0.3f) g = 0.3f;
        amplitudes[h] = static_cast<float>(static_cast<double>(g) * amplitudes[h]);
      }
      pos += step;
      ++h;
    }
  }
}
