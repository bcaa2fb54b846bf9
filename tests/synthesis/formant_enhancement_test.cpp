// SPDX-License-Identifier: BSD-2-Clause
// Formant enhancement and its power function: accuracy of fast_pow, the
// cases left alone, and the attenuation of the valleys by voicing and pitch.
#include "synthesis/formant_enhancement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "dsp/numeric.h"

namespace {

TEST(FastPowTest, AgreesWithPowToFloatPrecision) {
  const float exponents[] = {-0.1f, -0.175f, -0.25f, 0.5f, 2.0f, -3.0f, 0.0f};
  for (float y : exponents) {
    for (int e = -60; e <= 60; ++e) {
      float x = static_cast<float>(std::pow(10.0, e / 10.0) * 1.37);
      double expected = std::pow(static_cast<double>(x), static_cast<double>(y));
      EXPECT_NEAR(fast_pow(x, y), expected, expected * 2.5e-7) << x << "^" << y;
    }
  }
  EXPECT_EQ(fast_pow(2.0f, 10.0f), 1024.0f);
  EXPECT_EQ(fast_pow(16.0f, -0.25f), 0.5f);
  EXPECT_EQ(fast_pow(5.0f, 0.0f), 1.0f);
  // The floor of the attenuation is reached near D = 123.5 with beta -0.25.
  EXPECT_LT(fast_pow(123.5f, -0.25f), 0.3f);
  EXPECT_GT(fast_pow(123.0f, -0.25f), 0.3f);
  EXPECT_EQ(fast_pow(0.0f, -0.25f), 0.0f);
}

// A polynomial with three sharp formants (pairs of close LSFs).
void peaky_envelope(float *a) {
  const float lsf[10] = {490, 520, 1000, 1490, 1520, 2000, 2490, 2520, 3100, 3600};
  ASSERT_EQ(lsf_to_lpc(lsf, 10, 0.000125f, a), 0);
}

TEST(EnhanceFormantsTest, LeavesFlatOrDegenerateEnvelopesAlone) {
  float amplitudes[90], original[90];
  for (int i = 0; i < 90; ++i) original[i] = amplitudes[i] = static_cast<float>(100 + i);
  float flat[11] = {1.0f};
  enhance_formants(flat, 0.94f, 100.0f, 49, amplitudes);
  float peaky[11];
  peaky_envelope(peaky);
  float oneZero[11];
  for (int i = 0; i < 11; ++i) oneZero[i] = peaky[i];
  oneZero[7] = 0.0f;
  enhance_formants(oneZero, 0.94f, 100.0f, 49, amplitudes);
  enhance_formants(peaky, 0.94f, 100.0f, 0, amplitudes);
  for (int i = 0; i < 90; ++i) EXPECT_EQ(amplitudes[i], original[i]) << i;
}

TEST(EnhanceFormantsTest, AttenuatesValleysBetweenZeroPointThreeAndOne) {
  float a[11];
  peaky_envelope(a);
  const struct {
    float pitch;
    int16_t n;
  } cases[] = {{40.0f, 19}, {64.0f, 31}, {100.0f, 49}, {125.0f, 62}, {180.0f, 89}};
  for (const auto &c : cases) {
    float amplitudes[90];
    for (float &v : amplitudes) v = 1000.0f;
    enhance_formants(a, 0.94f, c.pitch, c.n, amplitudes);
    int attenuated = 0, floored = 0;
    for (int h = 0; h < 90; ++h) {
      float g = amplitudes[h] / 1000.0f;
      EXPECT_GE(g, 0.3f) << c.pitch << " " << h;
      EXPECT_LE(g, 1.0f) << c.pitch << " " << h;
      if (g < 0.999f) ++attenuated;
      if (g == 0.3f) ++floored;
      // Harmonics from n on, and those at bin 31 (3875 Hz) and above, are
      // never touched: for pitch 125, harmonics 61 and 62 (bins 31.23, 31.74).
      double bin = (h + 1) * 64.0 / c.pitch;
      if (h >= c.n || bin >= 31.0) {
        EXPECT_EQ(amplitudes[h], 1000.0f) << c.pitch << " " << h;
      }
    }
    EXPECT_GT(attenuated, 0) << c.pitch;
    if (c.pitch > 80.0f) {
      EXPECT_GT(floored, 0) << c.pitch;  // beta -0.25 reaches the floor
    }
  }
  // With pitch 64 every harmonic sits on a bin; those on the peaks of the
  // envelope (local minima of |A|^2) lie on the peak line and stay.
  float amplitudes[90];
  for (float &v : amplitudes) v = 1000.0f;
  enhance_formants(a, 0.94f, 64.0f, 31, amplitudes);
  int peaks = 0;
  for (int k = 1; k <= 30; ++k) {
    double pk[3];
    for (int d = -1; d <= 1; ++d) {
      double w = 2.0 * 3.14159265358979323846 * (k + d) / 64.0, re = 0.0, im = 0.0;
      for (int i = 0; i <= 10; ++i) {
        re += a[i] * std::cos(w * i);
        im -= a[i] * std::sin(w * i);
      }
      pk[d + 1] = re * re + im * im;
    }
    if (pk[1] < pk[0] && pk[1] < pk[2]) {
      ++peaks;
      EXPECT_NEAR(amplitudes[k - 1], 1000.0f, 0.001f) << k;
    }
  }
  EXPECT_GE(peaks, 3);
}

TEST(EnhanceFormantsTest, ExponentFollowsVoicingAndPitch) {
  // The same valley depth D gives g = D^beta: against the unvoiced exponent
  // -0.175, log g scales by beta / -0.175.
  float a[11];
  peaky_envelope(a);
  const struct {
    float pitch;
    double beta;
  } cases[] = {{40.0f, -0.1}, {53.33f, -0.1}, {60.0f, -0.175}, {80.0f, -0.175}, {100.0f, -0.25}};
  for (const auto &c : cases) {
    int16_t n = harmonic_count(c.pitch);
    float reference[90], voiced[90];
    for (int h = 0; h < 90; ++h) reference[h] = voiced[h] = 1.0f;
    enhance_formants(a, 0.2f, c.pitch, n, reference);
    enhance_formants(a, 0.94f, c.pitch, n, voiced);
    int compared = 0;
    for (int h = 0; h < n; ++h) {
      if (reference[h] > 0.99f || voiced[h] <= 0.3f || reference[h] <= 0.3f) continue;
      EXPECT_NEAR(std::log(voiced[h]) / std::log(reference[h]), c.beta / -0.175, 2e-3)
          << c.pitch << " " << h;
      ++compared;
    }
    EXPECT_GT(compared, 2) << c.pitch;
  }
}

TEST(EnhanceFormantsTest, RandomEnvelopesStayFiniteAndBounded) {
  uint32_t rng = 777u;
  auto uniform = [&rng](double lo, double hi) {
    rng = rng * 1664525u + 1013904223u;
    return static_cast<float>(lo + (hi - lo) * (rng >> 8) / 16777216.0);
  };
  for (int trial = 0; trial < 500; ++trial) {
    float a[11];
    a[0] = 1.0f;
    if (trial % 2 == 0) {
      float lsf[10];
      for (float &f : lsf) f = uniform(-1000.0, 5000.0);  // unordered, out of range
      lsf_to_lpc(lsf, 10, 0.000125f, a);
    } else {
      for (int i = 1; i <= 10; ++i) a[i] = uniform(-1e6, 1e6);
    }
    float pitch = uniform(8.0, 180.0);
    int16_t n = harmonic_count(pitch);
    if (n > 90) n = 90;
    float amplitudes[90];
    for (float &v : amplitudes) v = 5000.0f;
    enhance_formants(a, uniform(0.0, 1.0), pitch, n, amplitudes);
    for (int h = 0; h < 90; ++h) {
      ASSERT_TRUE(amplitudes[h] >= 1500.0f && amplitudes[h] <= 5000.0f) << trial << " " << h;
    }
  }
}

}  // namespace
