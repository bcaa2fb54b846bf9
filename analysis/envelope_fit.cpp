// SPDX-License-Identifier: BSD-2-Clause
// Kaiser windows and the envelope fit. Window arithmetic is single
// precision throughout, as the window values are defined by it.
#include "analysis/envelope_fit.h"

#include <cmath>

#include "analysis/analysis_helpers.h"
#include "codec/base/memory.h"

// Modified Bessel function I0 by its first 21 series terms
// sum ((x/2)^k / k!)^2, in single precision: every product, square and sum
// rounded to float.
static float bessel_i0(float x) {
  const float half = static_cast<float>(x * 0.5);
  float sum = 1.0f;
  float power = half;
  float factor = 1.0f;
  for (int k = 1; k <= 20; ++k) {
    const float term = static_cast<float>(static_cast<double>(power) * factor);
    const float square = static_cast<float>(static_cast<double>(term) * term);
    sum = static_cast<float>(sum + static_cast<double>(square));
    factor = static_cast<float>(factor / static_cast<double>(k + 1));
    power = static_cast<float>(static_cast<double>(power) * half);
  }
  return sum;
}

void fill_kaiser_half_window(float *w, int32_t length, float beta) {
  const float e = static_cast<float>(1.0 / bessel_i0(beta));
  w[0] = e;
  for (int32_t i = 1; i < length / 2; ++i) {
    const float f = static_cast<float>(2.0 * i / (length - 1) - 1.0);
    const float arg = static_cast<float>(beta * std::sqrt(1.0 - static_cast<double>(f) * f));
    w[i] = static_cast<float>(static_cast<double>(e) * bessel_i0(arg));
  }
  if (length % 2 != 0) w[(length - 1) / 2] = 1.0f;
}

uint16_t kaiser_half_window(float **out, int32_t length, float beta) {
  const int32_t size = (length + 1) / 2;
  float *w = static_cast<float *>(codec_alloc(sizeof(float) * static_cast<size_t>(size)));
  *out = w;
  if (!w) return 1;
  fill_kaiser_half_window(w, length, beta);
  return 0;
}

void normalize_half_window(float *half, int32_t length) {
  // The sum of squares and the scale factor are kept in double; only the
  // scaled window values are rounded to float.
  double sum = 0.0;
  for (int32_t i = 0; i < length / 2; ++i) sum += static_cast<double>(half[i]) * half[i];
  sum *= 2.0;
  if (length % 2 != 0) {
    const double middle = half[(length - 1) / 2];
    sum += middle * middle;
  }
  if (!(sum > 0.0)) return;
  const double scale = std::sqrt(length / sum);
  for (int32_t i = 0; i < (length + 1) / 2; ++i) half[i] = static_cast<float>(half[i] * scale);
}

void apply_window(const float *in, const float *half, float *out, int32_t length) {
  for (int32_t i = 0; i < length / 2; ++i) {
    const int32_t mirror = length - 1 - i;
    out[i] = static_cast<float>(static_cast<double>(in[i]) * half[i]);
    out[mirror] = static_cast<float>(static_cast<double>(in[mirror]) * half[i]);
  }
  if (length % 2 != 0) {
    const int32_t middle = (length - 1) / 2;
    out[middle] = static_cast<float>(static_cast<double>(in[middle]) * half[middle]);
  }
}

void fit_envelope(const float *frame, int32_t length, float *lpcPoly, float *resEnergy,
                  float expansion, float *autocorr) {
  autocorrelation(ENVELOPE_ORDER + 1, frame, length, autocorr);
  float error = 0.0f;
  levinson_durbin(autocorr, ENVELOPE_ORDER, lpcPoly, nullptr, &error);
  *resEnergy = static_cast<float>(static_cast<double>(error) / length);
  const double inverse = 1.0 / length;
  for (int32_t k = 0; k <= ENVELOPE_ORDER; ++k) {
    autocorr[k] = static_cast<float>(autocorr[k] * inverse);
  }
  bandwidth_expand(lpcPoly, lpcPoly, ENVELOPE_ORDER, expansion);
}
