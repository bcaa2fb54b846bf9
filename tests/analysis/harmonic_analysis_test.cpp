// SPDX-License-Identifier: BSD-2-Clause
// The window transform table, the spectrum, the harmonic model and the pitch
// refinement.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "analysis/envelope_fit.h"
#include "analysis/harmonic_analysis.h"
#include "codec/base/memory.h"
#include "dsp/numeric.h"

namespace {

const double kPi = 3.14159265358979323846;
const int32_t kLengths[] = {221, 241, 261};

std::vector<float> full_window(int32_t length) {
  float *half = nullptr;
  EXPECT_EQ(kaiser_half_window(&half, length, 6.0f), 0);
  normalize_half_window(half, length);
  std::vector<float> w(static_cast<size_t>(length));
  for (int32_t i = 0; i < length; ++i)
    w[static_cast<size_t>(i)] = half[std::min(i, length - 1 - i)];
  codec_free(half);
  return w;
}

TEST(WindowTransformTest, ListedValuesAndZeroTail) {
  const float *t = window_transform_table();
  const struct {
    int index;
    double value;
  } listed[] = {{0, 1.0},        {10, 0.987696},  {32, 0.879893},  {64, 0.589216},
                {96, 0.281005},  {128, 0.077445}, {160, 0.000601}, {192, 0.004113},
                {512, 0.001234}, {1023, 0.000564}};
  for (const auto &c : listed) EXPECT_NEAR(t[c.index], c.value, 6e-7) << "T[" << c.index << "]";
  EXPECT_EQ(t[0], 1.0f);
  for (int r = 1024; r < WINDOW_TRANSFORM_PADDED; ++r) ASSERT_EQ(t[r], 0.0f) << "T[" << r << "]";
}

// The committed table holds exactly the bits its formula gives with this
// build's arithmetic and cosine (tools/window_table regenerates it).
TEST(WindowTransformTest, CommittedTableIsTheFormulaBitForBit) {
  std::vector<float> computed(WINDOW_TRANSFORM_PADDED);
  compute_window_transform(computed.data());
  const float *t = window_transform_table();
  for (int r = 0; r < WINDOW_TRANSFORM_PADDED; ++r) {
    uint32_t want, have;
    std::memcpy(&want, &computed[r], sizeof want);
    std::memcpy(&have, &t[r], sizeof have);
    ASSERT_EQ(have, want) << "T[" << r << "] = " << t[r] << ", formula " << computed[r];
  }
}

// The whole table against the formula evaluated directly on the analysis
// window itself: the table must describe the window the frames get.
TEST(WindowTransformTest, MatchesTheAnalysisWindowsTransform) {
  const std::vector<float> w = full_window(221);
  double w0 = 0.0;
  for (float v : w) w0 += v;
  const float *t = window_transform_table();
  for (int r = 0; r < 1024; ++r) {
    double sum = 0.0;
    for (int n = 0; n < 221; ++n)
      sum += w[n] * std::cos(2.0 * kPi * (r / 32.0) * (n - 110) / 512.0);
    ASSERT_NEAR(t[r], std::fabs(sum) / w0, 2e-7) << "T[" << r << "]";
  }
}

// An impulse at x[i] lands at buffer index i - L/2 (mod 512): bin k is
// exp(-2 pi j k (i - L/2) / 512).
TEST(ComputeSpectrumTest, FrameIsCentredOnIndexZero) {
  for (int32_t length : kLengths) {
    for (int32_t shift : {0, 1, -1, 7}) {
      SCOPED_TRACE(testing::Message() << "L " << length << " shift " << shift);
      std::vector<float> x(static_cast<size_t>(length), 0.0f);
      x[static_cast<size_t>(length / 2 + shift)] = 1.0f;
      float buffer[SPECTRUM_BUFFER_LENGTH];
      for (float &b : buffer) b = 1234.5f;  // the padding must be cleared
      float re[SPECTRUM_BINS], im[SPECTRUM_BINS], power[SPECTRUM_BINS];
      compute_spectrum(x.data(), length, buffer, SPECTRUM_FFT_ORDER, re, im, power);
      for (int k = 0; k < SPECTRUM_BINS; ++k) {
        const double angle = -2.0 * kPi * k * shift / 512.0;
        ASSERT_NEAR(re[k], std::cos(angle), 1e-5) << "bin " << k;
        ASSERT_NEAR(im[k], std::sin(angle), 1e-5) << "bin " << k;
        ASSERT_NEAR(power[k], 1.0, 1e-5) << "bin " << k;
      }
    }
  }
}

// A windowed sum of equal harmonics of period P, as the analysis sees it.
struct Spectrum {
  float re[SPECTRUM_BINS];
  float im[SPECTRUM_BINS];
  float power[SPECTRUM_BINS];
};

Spectrum harmonic_spectrum(double period, int32_t length, double phaseStep) {
  const std::vector<float> w = full_window(length);
  std::vector<float> x(static_cast<size_t>(length));
  const int harmonics = static_cast<int>(period * 0.5 * 0.95);
  for (int32_t n = 0; n < length; ++n) {
    double s = 0.0;
    for (int h = 1; h <= harmonics; ++h)
      s += 1000.0 * std::cos(2.0 * kPi * h * (n - length / 2) / period + h * phaseStep);
    x[static_cast<size_t>(n)] = static_cast<float>(s * w[static_cast<size_t>(n)]);
  }
  Spectrum sp;
  float buffer[SPECTRUM_BUFFER_LENGTH];
  compute_spectrum(x.data(), length, buffer, SPECTRUM_FFT_ORDER, sp.re, sp.im, sp.power);
  return sp;
}

TEST(HarmonicModelTest, ZeroSpectrum) {
  static const float zero[SPECTRUM_BINS] = {};
  const struct {
    float pitch;
    int16_t count;
  } cases[] = {{8.0f, 3}, {40.0f, 19}, {125.0f, 62}, {182.0f, 90}, {400.0f, 90}};
  for (int32_t length : kLengths) {
    for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << "L " << length << " P " << c.pitch);
      float errors[SPECTRUM_MAX_HARMONICS + 1];
      for (float &e : errors) e = -7.0f;
      ASSERT_EQ(harmonic_errors(c.pitch, zero, zero, zero, length, errors), c.count);
      for (int m = 0; m < c.count; ++m) EXPECT_EQ(errors[m], 1.0f) << "harmonic " << m + 1;
      for (int m = c.count; m <= SPECTRUM_MAX_HARMONICS; ++m) EXPECT_EQ(errors[m], -7.0f);
      EXPECT_EQ(harmonic_match_cost(c.pitch, zero, zero, length, 3, 64), 0.000001f);
    }
  }
}

// At the true period the model explains the spectrum of a harmonic signal
// whose harmonics lie further apart than the window's main lobe (about 5
// bins); a wrong period does not.
TEST(HarmonicModelTest, FitsHarmonicSignalAtItsPeriod) {
  for (int32_t length : kLengths) {
    for (double period : {20.0, 41.0, 57.5, 80.0}) {
      SCOPED_TRACE(testing::Message() << "L " << length << " P " << period);
      const Spectrum sp = harmonic_spectrum(period, length, 0.7);
      float errors[SPECTRUM_MAX_HARMONICS];
      const int16_t count =
          harmonic_errors(static_cast<float>(period), sp.re, sp.im, sp.power, length, errors);
      int good = 0;
      for (int m = 0; m < count; ++m) good += errors[m] < 0.1f;
      EXPECT_GE(good, count * 8 / 10);
      const float right =
          harmonic_match_cost(static_cast<float>(period), sp.re, sp.im, length, 3, 64);
      const float wrong =
          harmonic_match_cost(static_cast<float>(period * 1.1), sp.re, sp.im, length, 3, 64);
      EXPECT_LT(right * 3.0f, wrong);
    }
  }
}

// The last harmonic of the cost is the nearest integer to 64 P / 512 with
// ties to even: at P = 100 that is 12 (not 13), whose band ends below bin
// 64, so bins from 64 up are not looked at.
TEST(HarmonicModelTest, LastHarmonicTieRoundsToEven) {
  float re[SPECTRUM_BINS] = {}, im[SPECTRUM_BINS] = {};
  for (int k = 64; k < 80; ++k) re[k] = im[k] = 100.0f;
  EXPECT_EQ(harmonic_match_cost(100.0f, re, im, 261, 3, 64), 0.000001f);
  // Just above the tie the 13th harmonic is modelled from bin 64 up.
  EXPECT_GT(harmonic_match_cost(100.25f, re, im, 261, 3, 64), 100.0f);
}

// Every (P, L) reachable through refine_pitch, including the narrow ranges
// that form the largest table indices (L = 241 with P in 8.40..8.52, L = 261
// near P = 9.4068), on a random spectrum: the spectrum arrays are exactly
// 256 floats, so an out-of-range read shows under the address sanitizer.
TEST(HarmonicModelTest, BandScanStaysInsideTablesForAnyPeriod) {
  std::mt19937 rng(7);
  std::normal_distribution<float> normal(0.0f, 1000.0f);
  std::vector<float> re(SPECTRUM_BINS), im(SPECTRUM_BINS), power(SPECTRUM_BINS);
  for (int k = 0; k < SPECTRUM_BINS; ++k) {
    re[k] = normal(rng);
    im[k] = normal(rng);
    power[k] = re[k] * re[k] + im[k] * im[k];
  }
  std::vector<float> periods;
  for (float p = 8.0f; p < 8.7f; p += 0.0001f) periods.push_back(p);
  for (float p = 9.3f; p < 9.5f; p += 0.0001f) periods.push_back(p);
  for (float p = 8.7f; p < 400.0f; p += 0.01f) periods.push_back(p);
  for (int32_t length : {221, 241, 261, 12, 100, 512}) {
    for (float p : periods) {
      std::vector<float> errors(SPECTRUM_MAX_HARMONICS);
      const float cost = harmonic_match_cost(p, re.data(), im.data(), length, 3, 64);
      const int16_t count =
          harmonic_errors(p, re.data(), im.data(), power.data(), length, errors.data());
      ASSERT_TRUE(std::isfinite(cost) && cost > 0.0f) << "L " << length << " P " << p;
      ASSERT_EQ(count, std::min<int16_t>(90, harmonic_count(p)));
      for (int m = 0; m < count; ++m)
        ASSERT_TRUE(std::isfinite(errors[m]) && errors[m] >= 0.0f) << "L " << length << " P " << p;
    }
  }
}

// A zero spectrum makes every cost equal: the first candidate with a finite
// cost wins stage 1, and stage 2 keeps it since equal costs never replace
// the best. Candidates below 8 are never taken; the result is capped at 182.
TEST(RefinePitchTest, CandidateRulesOnAFlatCost) {
  static const float zero[SPECTRUM_BINS] = {};
  const struct {
    float estimate;
    float refined;
  } cases[] = {{100.0f, 98.5f},  {9.5f, 8.0f},     {9.0f, 8.25f},   {8.9f, 8.15f},
               {8.5f, 8.5f},     {8.0f, 8.0f},     {3.0f, 8.0f},    {-4.0f, 8.0f},
               {183.0f, 181.5f}, {184.0f, 182.0f}, {250.0f, 182.0f}};
  for (const auto &c : cases) {
    float pitch = c.estimate;
    float errors[SPECTRUM_MAX_HARMONICS];
    for (float &e : errors) e = -7.0f;
    refine_pitch(&pitch, zero, zero, zero, 241, errors);
    EXPECT_FLOAT_EQ(pitch, c.refined) << "estimate " << c.estimate;
    const int16_t count = std::min<int16_t>(90, harmonic_count(c.refined));
    for (int m = 0; m < count; ++m) ASSERT_EQ(errors[m], 1.0f);
  }
}

// On a harmonic signal the two stages walk to the true period from up to
// 2 samples away, in quarter samples. (Beyond about 120 samples the
// harmonics overlap inside the main lobe and the match is coarser.)
TEST(RefinePitchTest, ConvergesOnTheTruePeriod) {
  for (int32_t length : kLengths) {
    for (double period : {24.0, 64.0, 100.0, 115.5}) {
      const Spectrum sp = harmonic_spectrum(period, length, 1.3);
      for (double start : {-2.0, -1.25, -0.5, 0.0, 0.75, 1.5, 2.0}) {
        float pitch = static_cast<float>(period + start);
        float errors[SPECTRUM_MAX_HARMONICS];
        refine_pitch(&pitch, sp.re, sp.im, sp.power, length, errors);
        EXPECT_NEAR(pitch, period, 0.26)
            << "L " << length << " P " << period << " from " << period + start;
        // Only quarter steps away from the estimate.
        EXPECT_EQ(std::fmod((pitch - (period + start)) * 4.0 + 100.0, 1.0), 0.0);
      }
    }
  }
}

// From 8.5 the first stage can only end at 8.5, 9.25 or 10, so the result
// lies within 8.0 .. 10.5 whatever the spectrum.
TEST(RefinePitchTest, NeverChoosesCandidatesBelowEight) {
  std::mt19937 rng(3);
  std::normal_distribution<float> normal(0.0f, 100.0f);
  for (int trial = 0; trial < 200; ++trial) {
    Spectrum sp;
    for (int k = 0; k < SPECTRUM_BINS; ++k) {
      sp.re[k] = normal(rng);
      sp.im[k] = normal(rng);
      sp.power[k] = sp.re[k] * sp.re[k] + sp.im[k] * sp.im[k];
    }
    float pitch = 8.5f;
    float errors[SPECTRUM_MAX_HARMONICS];
    refine_pitch(&pitch, sp.re, sp.im, sp.power, 221, errors);
    ASSERT_GE(pitch, 8.0f);
    ASSERT_LE(pitch, 10.5f);
    float low = 7.0f;
    refine_pitch(&low, sp.re, sp.im, sp.power, 221, errors);
    ASSERT_GE(low, 8.0f);
    ASSERT_LE(low, 10.0f);
  }
}

}  // namespace
