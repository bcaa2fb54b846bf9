// SPDX-License-Identifier: BSD-2-Clause
// Numeric helpers: the listed values of the harmonic counts, the random
// generator and the ratio, and the LSF-to-polynomial conversion.
#include "dsp/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>

namespace {

TEST(NumericTest, DotProductAccumulatesInDouble) {
  // 1e8 + 1 - 1e8 vanishes in float accumulation, not in double.
  const float a[5] = {1e4f, 1.0f, -1e4f, 0.5f, 0.25f};
  const float b[5] = {1e4f, 1.0f, 1e4f, 2.0f, 4.0f};
  EXPECT_EQ(dot_product(a, b, 5), 3.0);
  EXPECT_EQ(dot_product(a, b, 0), 0.0);
  // Lengths around the unrolling: sum of i * i for i < n.
  float x[261];
  for (int i = 0; i < 261; ++i) x[i] = static_cast<float>(i);
  for (int n : {1, 3, 4, 5, 30, 261}) {
    EXPECT_EQ(dot_product(x, x, n), (n - 1.0) * n * (2.0 * n - 1.0) / 6.0) << n;
  }
}

TEST(NumericTest, HarmonicCount) {
  const struct {
    float period;
    int16_t count;
  } cases[] = {{8, 3},    {40, 19},  {80, 39},  {100, 49}, {120, 59},
               {125, 62}, {160, 79}, {180, 89}, {182, 90}, {0, 0}};
  for (const auto &c : cases) EXPECT_EQ(harmonic_count(c.period), c.count) << c.period;
}

TEST(NumericTest, VoicedHarmonicCount) {
  const struct {
    float period, voicing;
    int16_t count;
  } cases[] = {{40, 0.94f, 18}, {125, 0.0f, 0}, {8, 0.5f, 2}, {125, 1.0f, 62}, {100, 0.5f, 25}};
  for (const auto &c : cases) {
    EXPECT_EQ(voiced_harmonic_count(c.period, c.voicing), c.count) << c.period << " " << c.voicing;
  }
}

TEST(NumericTest, CappedRatio) {
  EXPECT_EQ(capped_ratio(5, 10), 0.5f);
  EXPECT_EQ(capped_ratio(12, 10), 1.0f);
  EXPECT_EQ(capped_ratio(10, 10), 1.0f);
  EXPECT_EQ(capped_ratio(1, 3), static_cast<float>(1.0 / 3.0));
  EXPECT_EQ(capped_ratio(5, 0), 0.0f);
  EXPECT_EQ(capped_ratio(5, -2), 0.0f);
}

TEST(NumericTest, NextRandomSequences) {
  const struct {
    int32_t seed;
    int32_t values[5];
  } cases[] = {
      {55, {924385, 503753166, 1198924488, 484810015, 648965387}},
      {1, {16807, 282475249, 1622650073, 984943658, 1144108930}},
  };
  for (const auto &c : cases) {
    int32_t state = c.seed;
    for (int32_t want : c.values) {
      EXPECT_EQ(next_random(&state), want);
      EXPECT_EQ(state, want);
    }
  }
  int32_t state = 1;
  for (int want : {167, 241, 217, 42, 130}) EXPECT_EQ(next_random(&state) & 255, want);
}

TEST(NumericTest, NextRandomMatchesModularProduct) {
  const int64_t prime = 2147483647;
  int32_t zero = 0;
  EXPECT_EQ(next_random(&zero), 0);
  int32_t top = 2147483646;
  EXPECT_EQ(next_random(&top), 2147483647 - 16807);
  // States where the folding steps carry, and a long run of the sequence.
  for (int64_t s : {int64_t{1}, int64_t{65535}, int64_t{65536}, int64_t{127773}, int64_t{127774},
                    int64_t{1073741823}, int64_t{1073741824}, int64_t{2147483645}}) {
    int32_t state = static_cast<int32_t>(s);
    EXPECT_EQ(next_random(&state), static_cast<int32_t>(s * 16807 % prime)) << s;
  }
  // 2^31 - 1 (0 modulo the prime) is a fixed point; negative states, which
  // the generator never produces, keep the values of the 32-bit folding.
  const struct {
    int32_t state, next;
  } kEdges[] = {{2147483647, 2147483647}, {-1, 114265}, {-16807, 1865139470}, {INT32_MIN, 114265}};
  for (const auto &e : kEdges) {
    int32_t state = e.state;
    EXPECT_EQ(next_random(&state), e.next) << e.state;
  }
  int32_t state = 55;
  int64_t reference = 55;
  for (int i = 0; i < 100000; ++i) {
    reference = reference * 16807 % prime;
    ASSERT_EQ(next_random(&state), reference) << i;
  }
}

// Evaluates P or Q (A(z) +- z^-(order+1) A(1/z)) on the unit circle.
double lsf_polynomial(const float *a, int order, double omega, int sign) {
  std::complex<double> sum = 0.0;
  for (int i = 0; i <= order + 1; ++i) {
    const double coefficient = (i <= order ? a[i] : 0.0) + sign * (i >= 1 ? a[order + 1 - i] : 0.0);
    sum += coefficient * std::polar(1.0, -omega * i);
  }
  return std::abs(sum);
}

// Step-down recursion: the polynomial is minimum phase (all roots inside the
// unit circle) exactly when every reflection coefficient is below 1 in size.
bool is_stable(const float *a, int order) {
  double c[LSF_TO_LPC_MAX_ORDER + 1];
  for (int i = 0; i <= order; ++i) c[i] = a[i];
  for (int m = order; m >= 1; --m) {
    const double k = c[m];
    if (std::fabs(k) >= 1.0) return false;
    double next[LSF_TO_LPC_MAX_ORDER + 1];
    for (int i = 0; i < m; ++i) next[i] = (c[i] - k * c[m - i]) / (1.0 - k * k);
    for (int i = 0; i < m; ++i) c[i] = next[i];
  }
  return true;
}

TEST(NumericTest, LsfToLpcEvenlySpacedIsStableWithRootsAtTheLsfs) {
  float lsf[10];
  for (int k = 1; k <= 10; ++k) lsf[k - 1] = 400.0f * k - 100.0f;
  float a[11];
  ASSERT_EQ(lsf_to_lpc(lsf, 10, 0.000125f, a), 0);
  EXPECT_EQ(a[0], 1.0f);
  EXPECT_TRUE(is_stable(a, 10));
  // P vanishes at the first, third, ... frequency, Q at the others.
  // The angle uses the same float step as the conversion.
  const double w = static_cast<float>(0.000125f * static_cast<double>(6.2831855f));
  for (int i = 0; i < 10; ++i) {
    EXPECT_NEAR(lsf_polynomial(a, 10, w * lsf[i], i % 2 == 0 ? 1 : -1), 0.0, 1e-4) << lsf[i];
  }
}

TEST(NumericTest, LsfToLpcKnownPolynomials) {
  // Order 2 by hand: P = (1 + z^-1)(1 + c0 z^-1 + z^-2) and Q = (1 - z^-1)(1 + c1 z^-1 + z^-2)
  // give a1 = (c0 + c1) / 2 and a2 = 1 + (c0 - c1) / 2.
  const float lsf2[2] = {1000.0f, 3000.0f};
  float a2[3];
  ASSERT_EQ(lsf_to_lpc(lsf2, 2, 0.000125f, a2), 0);
  const double w = static_cast<float>(0.000125f * static_cast<double>(6.2831855f));
  const float c0 = static_cast<float>(-2.0 * std::cos(w * 1000.0));
  const float c1 = static_cast<float>(-2.0 * std::cos(w * 3000.0));
  EXPECT_FLOAT_EQ(a2[1], 0.5f * (c0 + c1));
  EXPECT_FLOAT_EQ(a2[2], 1.0f + 0.5f * (c0 - c1));
  // LSFs at i * 4000 / (order + 1) Hz, i = 1..order,
  // belong to A(z) = 1: P and Q are then 1 +- z^-(order+1).
  // Float rounding grows with the order: P and Q have coefficients of up to
  // C(order / 2, order / 4) 2^(order / 2) in size.
  const struct {
    int order;
    float tolerance;
  } cases[] = {{2, 1e-6f}, {4, 2e-6f}, {10, 2e-5f}, {20, 1e-3f}};
  for (const auto &c : cases) {
    const int order = c.order;
    float lsf[LSF_TO_LPC_MAX_ORDER];
    for (int i = 0; i < order; ++i) lsf[i] = (i + 1) * 4000.0f / (order + 1);
    float a[LSF_TO_LPC_MAX_ORDER + 1];
    ASSERT_EQ(lsf_to_lpc(lsf, order, 0.000125f, a), 0);
    EXPECT_EQ(a[0], 1.0f);
    for (int i = 1; i <= order; ++i) EXPECT_NEAR(a[i], 0.0f, c.tolerance) << order << " " << i;
  }
}

TEST(NumericTest, LsfToLpcRejectsBadOrder) {
  const float lsf[22] = {};
  float a[23] = {};
  a[0] = 5.0f;
  for (int order : {0, 3, 11, 22, -2}) EXPECT_EQ(lsf_to_lpc(lsf, order, 0.000125f, a), 1) << order;
  EXPECT_EQ(a[0], 5.0f);
}

}  // namespace
