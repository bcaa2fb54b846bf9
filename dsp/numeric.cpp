// SPDX-License-Identifier: BSD-2-Clause
// Numeric helpers shared by encoder and decoder. Products and sums are formed
// in double precision; every value kept in a float is rounded to float.
#include "dsp/numeric.h"

#include <cmath>

// Truncates a floored double to 16 bits: first to 32 bits (saturating, NaN
// giving 0, so the conversion is always defined), then modulo 2^16.
static int16_t truncate_to_16(double floored) {
  if (!(floored == floored)) return 0;
  if (floored >= 2147483647.0) floored = 2147483647.0;
  if (floored <= -2147483648.0) floored = -2147483648.0;
  return static_cast<int16_t>(static_cast<int32_t>(floored));
}

int16_t harmonic_count(float period) {
  return truncate_to_16(std::floor(static_cast<double>(period) * 0.5f * 0.99609375f));
}

int16_t voiced_harmonic_count(float period, float voicing) {
  double count = harmonic_count(period);
  return truncate_to_16(std::floor(count * voicing + 0.5f));
}

float capped_ratio(int16_t a, int16_t b) {
  if (b <= 0) return 0.0f;
  float r = static_cast<float>(static_cast<double>(a) / b);
  return r > 1.0f ? 1.0f : r;
}

enum { LSF_MAX_HALF = LSF_TO_LPC_MAX_ORDER / 2 };

int lsf_to_lpc(const float *lsf, int32_t order, float scale, float *a) {
  if (order < 2 || order > LSF_TO_LPC_MAX_ORDER || order % 2 != 0) return 1;
  const int32_t m = order / 2;
  const float w = static_cast<float>(static_cast<double>(scale) * 6.2831855f);
  // c(f) = -2 cos(w f): the root pair at angle w f as 1 + c z^-1 + z^-2.
  auto coefficient = [w](float f) {
    return static_cast<float>(-2.0 * std::cos(static_cast<double>(w) * f));
  };

  // P and Q are symmetric; only their first m + 1 coefficients are kept.
  float p[LSF_MAX_HALF + 1];
  float q[LSF_MAX_HALF + 1];
  p[0] = 1.0f;
  p[1] = coefficient(lsf[0]);
  q[0] = 1.0f;
  q[1] = coefficient(lsf[1]);
  for (int32_t i = 1; i < m; ++i) {
    const float c1 = coefficient(lsf[2 * i]);
    const float c2 = coefficient(lsf[2 * i + 1]);
    // Multiply by 1 + c z^-1 + z^-2; the new middle coefficient uses the
    // symmetry of the old polynomial (its coefficient i + 1 equals i - 1).
    p[i + 1] = static_cast<float>(static_cast<double>(c1) * p[i] + 2.0 * p[i - 1]);
    q[i + 1] = static_cast<float>(static_cast<double>(c2) * q[i] + 2.0 * q[i - 1]);
    for (int32_t j = i; j >= 2; --j) {
      p[j] = static_cast<float>(static_cast<double>(c1) * p[j - 1] + p[j] + p[j - 2]);
      q[j] = static_cast<float>(static_cast<double>(c2) * q[j - 1] + q[j] + q[j - 2]);
    }
    p[1] = static_cast<float>(static_cast<double>(p[1]) + c1);
    q[1] = static_cast<float>(static_cast<double>(q[1]) + c2);
  }
  // The trivial roots: P gains 1 + z^-1, Q gains 1 - z^-1.
  for (int32_t i = m; i >= 1; --i) {
    p[i] = static_cast<float>(static_cast<double>(p[i]) + p[i - 1]);
    q[i] = static_cast<float>(static_cast<double>(q[i]) - q[i - 1]);
  }
  // A = (P + Q) / 2; beyond the middle P is symmetric and Q antisymmetric.
  a[0] = 1.0f;
  for (int32_t i = 1; i <= m; ++i) {
    a[i] = static_cast<float>((static_cast<double>(p[i]) + q[i]) * 0.5);
    a[order + 1 - i] = static_cast<float>((static_cast<double>(p[i]) - q[i]) * 0.5);
  }
  return 0;
}
