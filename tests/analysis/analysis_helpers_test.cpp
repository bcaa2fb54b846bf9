// SPDX-License-Identifier: BSD-2-Clause
// Numeric helpers of the encoder analysis.
#include "analysis/analysis_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "dsp/numeric.h"

namespace {

TEST(AnalysisHelpersTest, Autocorrelation) {
  const float x[4] = {1.0f, 2.0f, -1.0f, 0.5f};
  float R[6];
  autocorrelation(6, x, 4, R);
  EXPECT_EQ(R[0], 6.25f);  // 1 + 4 + 1 + 0.25
  EXPECT_EQ(R[1], -0.5f);  // 2 - 2 - 0.5
  EXPECT_EQ(R[2], 0.0f);   // -1 + 1
  EXPECT_EQ(R[3], 0.5f);
  EXPECT_EQ(R[4], 0.0f);  // lags beyond the signal
  EXPECT_EQ(R[5], 0.0f);
}

// Every lag is dot_product's sum rounded to float, bit for bit, whatever the
// lengths (the lags are computed two at a time, each with its own tail).
TEST(AnalysisHelpersTest, AutocorrelationIsTheDotProductOfEveryLag) {
  uint32_t seed = 99;
  std::vector<float> x(270);
  for (float &v : x) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>(static_cast<int32_t>(seed >> 9) - 4194304) * 0.37f;
  }
  for (int32_t n = 1; n <= 270; ++n) {
    for (int32_t K : {1, 2, 5, 11, 12}) {
      float R[12];
      autocorrelation(K, x.data(), n, R);
      for (int32_t k = 0; k < K; ++k) {
        const float expected =
            k < n ? static_cast<float>(dot_product(x.data(), x.data() + k, n - k)) : 0.0f;
        ASSERT_EQ(std::memcmp(&R[k], &expected, sizeof expected), 0) << "n " << n << " lag " << k;
      }
    }
  }
}

TEST(AnalysisHelpersTest, LevinsonDurbinOfZeroCorrelation) {
  const float R[11] = {};
  float a[11], k[10], error = -1.0f;
  levinson_durbin(R, 10, a, k, &error);
  EXPECT_EQ(a[0], 1.0f);
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(a[i], 0.0f);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(k[i], 0.0f);
  EXPECT_EQ(error, 1e-37f);
}

// An AR(2) process x[t] = 1.2 x[t-1] - 0.5 x[t-2] + e[t] has the exact
// autocorrelation R0 = 1, R1 = 1.2/1.5 = 0.8, R2 = 1.2 R1 - 0.5 = 0.46 and
// R(k) = 1.2 R(k-1) - 0.5 R(k-2): order 4 recovers a = (1, -1.2, 0.5, 0, 0).
TEST(AnalysisHelpersTest, LevinsonDurbinRecoversAr2) {
  float R[5] = {1.0f, 0.8f, 0.46f, 0.0f, 0.0f};
  R[3] = static_cast<float>(1.2 * R[2] - 0.5 * R[1]);
  R[4] = static_cast<float>(1.2 * R[3] - 0.5 * R[2]);
  float a[5], k[4], error;
  levinson_durbin(R, 4, a, k, &error);
  const float want[5] = {1.0f, -1.2f, 0.5f, 0.0f, 0.0f};
  for (int i = 0; i <= 4; ++i) EXPECT_NEAR(a[i], want[i], 1e-5f) << i;
  EXPECT_FLOAT_EQ(k[0], 0.8f);  // positive lag-1 correlation: a[1] < 0
  EXPECT_NEAR(k[1], -0.5f, 1e-6f);
  // E = (1 - 0.64) (1 - 0.25) = 0.27, the innovation variance of R0 = 1.
  EXPECT_NEAR(error, 0.27f, 1e-6f);
}

// Perfectly predictable data would need |k| = 1: the coefficient is clamped
// to 0.9999 and the recursion continues with the clamped value.
TEST(AnalysisHelpersTest, LevinsonDurbinClampsReflection) {
  const float kMax = 0.9999f;
  {
    // Order 1: R1 = R0.
    const float R[2] = {1.0f, 1.0f};
    float a[2], k[1], error;
    levinson_durbin(R, 1, a, k, &error);
    EXPECT_EQ(k[0], kMax);
    EXPECT_EQ(a[1], -kMax);
    EXPECT_EQ(error, static_cast<float>(1.0 - static_cast<double>(kMax) * kMax));
  }
  {
    // The second stage is clamped at -0.9999.
    const float R[3] = {2.0f, 0.0f, -2.0f};
    float a[3], k[2], error;
    levinson_durbin(R, 2, a, k, &error);
    EXPECT_EQ(k[0], 0.0f);
    EXPECT_EQ(k[1], -kMax);
    EXPECT_EQ(a[1], 0.0f);
    EXPECT_EQ(a[2], kMax);
    EXPECT_EQ(error, static_cast<float>((1.0 - static_cast<double>(kMax) * kMax) * 2.0));
  }
  {
    // After a clamped first stage the error is 1 - 0.9999^2, not 0, and
    // the second stage comes out finite: (1 - 0.9999) / (1 - 0.9999^2) ~ 0.5.
    const float R[3] = {1.0f, 1.0f, 1.0f};
    float a[3], k[2], error;
    levinson_durbin(R, 2, a, k, &error);
    EXPECT_EQ(k[0], kMax);
    EXPECT_NEAR(k[1], 0.5f, 1e-3f);
    EXPECT_NEAR(a[1], -0.5f, 1e-3f);
    EXPECT_NEAR(a[2], -0.5f, 1e-3f);
    EXPECT_GT(error, 0.0f);
  }
}

TEST(AnalysisHelpersTest, BandwidthExpandAndScaleInPlace) {
  float a[4] = {1.0f, -2.0f, 3.0f, 8.0f};
  bandwidth_expand(a, a, 3, 0.5f);
  EXPECT_EQ(a[0], 1.0f);
  EXPECT_EQ(a[1], -1.0f);
  EXPECT_EQ(a[2], 0.75f);
  EXPECT_EQ(a[3], 1.0f);
  // The powers are products of floats: 0.994^i by repeated multiplication.
  const float ones[11] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  float g[11];
  bandwidth_expand(ones, g, 10, 0.994f);
  float power = 1.0f;
  for (int i = 0; i <= 10; ++i) {
    EXPECT_EQ(g[i], power) << i;
    power *= 0.994f;
  }
  float v[3] = {1.0f, -4.0f, 0.5f};
  scale_vector(v, 3, -0.25f, v);
  EXPECT_EQ(v[0], -0.25f);
  EXPECT_EQ(v[1], 1.0f);
  EXPECT_EQ(v[2], -0.125f);
}

// Direct-form reference in double: y[t] = sum b_j x[t-j] - sum a_j y[t-j].
std::vector<double> direct_filter(const std::vector<float> &x, const float *c, int order) {
  std::vector<double> y(x.size());
  for (size_t t = 0; t < x.size(); ++t) {
    double acc = 0.0;
    for (int j = 0; j <= order && j <= static_cast<int>(t); ++j)
      acc += c[j] * static_cast<double>(x[t - j]);
    for (int j = 1; j <= order && j <= static_cast<int>(t); ++j) acc -= c[order + j] * y[t - j];
    y[t] = acc;
  }
  return y;
}

TEST(AnalysisHelpersTest, IirFilterMatchesDirectFormAndWorksInPlace) {
  // Orders 0, 1, 2 and 4, the last a high-pass with zeros at z = 1 and
  // poles at 0.9, 0.8 and 0.6 +- 0.37j.
  const float c0[1] = {0.5f};
  const float c1[3] = {0.5f, -0.5f, -0.9f};
  const float c2[5] = {0.2f, 0.4f, 0.2f, -0.6f, 0.25f};
  const float c4[9] = {0.5f, -2.0f, 3.0f, -2.0f, 0.5f, -2.9f, 3.26f, -1.714f, 0.36f};
  const struct {
    const float *coefficients;
    int order;
  } cases[] = {{c0, 0}, {c1, 1}, {c2, 2}, {c4, 4}};
  std::vector<float> x(180);
  for (int t = 0; t < 180; ++t) x[t] = static_cast<float>(std::sin(0.05 * t * t) * 1000.0);
  for (const auto &c : cases) {
    const std::vector<double> want = direct_filter(x, c.coefficients, c.order);
    std::vector<float> out(180);
    float state[4] = {};
    // Two calls of 100 and 80 samples: the state carries across.
    iir_filter(x.data(), out.data(), 100, c.coefficients, c.order, state);
    iir_filter(x.data() + 100, out.data() + 100, 80, c.coefficients, c.order, state);
    double peak = 0.0, err = 0.0;
    for (int t = 0; t < 180; ++t) {
      peak = std::fmax(peak, std::fabs(want[t]));
      err = std::fmax(err, std::fabs(out[t] - want[t]));
    }
    EXPECT_LT(err, 1e-5 * peak) << "order " << c.order;
    std::vector<float> inPlace = x;
    float state2[4] = {};
    iir_filter(inPlace.data(), inPlace.data(), 180, c.coefficients, c.order, state2);
    EXPECT_EQ(inPlace, out) << "order " << c.order;
    for (int j = 0; j < c.order; ++j) EXPECT_EQ(state2[j], state[j]);
  }
}

// The recursion as documented, on the caller's arrays: every order must give
// exactly these bits, whichever loop serves it.
void reference_filter(const float *in, float *out, int n, const float *c, int order, float *s) {
  for (int t = 0; t < n; ++t) {
    const double x = in[t];
    const float y = static_cast<float>(c[0] * x + s[0]);
    for (int j = 1; j < order; ++j) {
      s[j - 1] = static_cast<float>(c[j] * x - c[order + j] * static_cast<double>(y) + s[j]);
    }
    s[order - 1] = static_cast<float>(c[order] * x - c[2 * order] * static_cast<double>(y));
    out[t] = y;
  }
}

// Stable coefficients of any order: b_j and a_j small and alternating.
std::vector<float> test_coefficients(int order, float scale) {
  std::vector<float> c(2 * order + 1);
  for (int j = 0; j <= order; ++j) c[j] = static_cast<float>(scale / (j + 1) * (j % 2 ? -1 : 1));
  for (int j = 1; j <= order; ++j)
    c[order + j] = static_cast<float>(0.6 / (j * j) * (j % 2 ? -1 : 1));
  return c;
}

TEST(AnalysisHelpersTest, IirFilterEveryOrderGivesTheRecursionsBits) {
  std::vector<float> x(180);
  for (int t = 0; t < 180; ++t) x[t] = static_cast<float>(std::sin(0.05 * t * t) * 1000.0 + 3.0);
  for (int order : {1, 2, 3, 4, 5, 10, 16, 17, 20}) {
    const std::vector<float> c = test_coefficients(order, 0.7f);
    std::vector<float> want(180), got(180);
    std::vector<float> s1(order, 0.25f), s2(order, 0.25f);
    reference_filter(x.data(), want.data(), 180, c.data(), order, s1.data());
    iir_filter(x.data(), got.data(), 70, c.data(), order, s2.data());
    iir_filter(x.data() + 70, got.data() + 70, 110, c.data(), order, s2.data());
    EXPECT_EQ(got, want) << "order " << order;
    EXPECT_EQ(s2, s1) << "order " << order;
  }
}

TEST(AnalysisHelpersTest, IirFilterCascadeEqualsTheTwoFilters) {
  std::vector<float> x(180);
  for (int t = 0; t < 180; ++t) x[t] = static_cast<float>(std::cos(0.031 * t * t) * 2000.0);
  // (10, 3) is the pitch estimator's pair; (4, 2) takes the general way.
  for (const auto &orders : {std::pair<int, int>{10, 3}, std::pair<int, int>{4, 2}}) {
    const std::vector<float> c1 = test_coefficients(orders.first, 0.9f);
    const std::vector<float> c2 = test_coefficients(orders.second, 0.4f);
    std::vector<float> want = x, got = x;
    std::vector<float> a1(orders.first, 1.0f), a2(orders.second, -2.0f);
    std::vector<float> b1 = a1, b2 = a2;
    iir_filter(want.data(), want.data(), 180, c1.data(), orders.first, a1.data());
    iir_filter(want.data(), want.data(), 180, c2.data(), orders.second, a2.data());
    // In place, in three pieces as the pitch estimator runs it.
    for (int piece = 0; piece < 3; ++piece) {
      float *sub = got.data() + 60 * piece;
      iir_filter_cascade(sub, sub, 60, c1.data(), orders.first, b1.data(), c2.data(), orders.second,
                         b2.data());
    }
    EXPECT_EQ(got, want) << orders.first << ", " << orders.second;
    EXPECT_EQ(b1, a1);
    EXPECT_EQ(b2, a2);
  }
}

TEST(AnalysisHelpersTest, FindMax) {
  const struct {
    std::vector<float> x;
    int32_t index;
    float value;
  } cases[] = {
      {{-3.0f, -1.0f, -1.0f, -2.0f}, 1, -1.0f},
      {{0.0f, 2.0f, 2.0f}, 1, 2.0f},
      {{5.0f}, 0, 5.0f},
      {{-0.0f, 0.0f, -0.0f, 0.0f}, 1, 0.0f},
      {{0.0f, -0.0f}, 0, 0.0f},
      {{-7.0f, -7.5f, 3.0f, 3.0f, 2.0f}, 2, 3.0f},
  };
  for (const auto &c : cases) {
    int32_t index = -1;
    float value = 0.0f;
    find_max(c.x.data(), static_cast<int32_t>(c.x.size()), &index, &value);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(std::signbit(value), std::signbit(c.value));
  }
}

// Longer arrays than the table above (the search runs four lanes from nine
// elements on): against the comparisons themselves, with repeated values,
// signed zeros, negatives and NaN anywhere.
TEST(AnalysisHelpersTest, FindMaxAgreesWithTheComparisons) {
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  const float pool[] = {-0.0f, 0.0f, 1.5f, 1.5f, -2.0f, 3.25f, -1e30f, 1e30f, 7.0f, -0.5f};
  for (int trial = 0; trial < 4000; ++trial) {
    const int32_t n = 1 + static_cast<int32_t>(next() % 90);
    std::vector<float> x(n);
    for (float &v : x) v = pool[next() % 10] * (next() % 3 == 0 ? 1.0f : 0.001f * (next() % 1000));
    if (trial % 7 == 0) x[next() % n] = std::nanf("");
    if (trial % 11 == 0) x[0] = std::nanf("");
    int32_t expected = 0;
    float top = x[0];
    for (int32_t i = 1; i < n; ++i) {
      const float v = x[i];
      if (v > top || (v == 0.0f && top == 0.0f && std::signbit(top) && !std::signbit(v))) {
        top = v;
        expected = i;
      }
    }
    int32_t index = -1;
    float value = 0.0f;
    find_max(x.data(), n, &index, &value);
    ASSERT_EQ(index, expected) << "trial " << trial << ", n " << n;
    ASSERT_EQ(std::memcmp(&value, &x[expected], sizeof value), 0) << "trial " << trial;
  }
}

TEST(AnalysisHelpersTest, ParabolicPeak) {
  const struct {
    float ym1, y0, y1;
    float offset, peak;
  } cases[] = {
      {1.0f, 1.0f, 1.0f, 0.0f, 1.0f},
      {0.0f, 1.0f, 0.5f, 1.0f / 6.0f, 1.0208333f},
      {0.5f, 1.0f, 0.0f, -1.0f / 6.0f, 1.0208333f},
      {1.0f, 2.0f, 1.0f, 0.0f, 2.0f},
      {0.0f, 1.0f, 2.0f, 0.0f, 1.0f},     // a straight line: A = 0
      {-9.0f, -4.0f, -1.0f, 2.0f, 0.0f},  // -(x - 2)^2: offset beyond 1, not clamped
  };
  for (const auto &c : cases) {
    float peak = -100.0f;
    const float offset = parabolic_peak(c.ym1, c.y0, c.y1, &peak);
    EXPECT_FLOAT_EQ(offset, c.offset) << c.ym1 << " " << c.y0 << " " << c.y1;
    EXPECT_FLOAT_EQ(peak, c.peak) << c.ym1 << " " << c.y0 << " " << c.y1;
  }
}

TEST(AnalysisHelpersTest, RaisedCosineWindow) {
  // Hann (0.5, 0.5) and Hamming (0.54, 0.46) windows of even and odd
  // lengths against the direct formula. The float recurrence drifts from it
  // by about 1e-9 n^2 (8e-5 at n = 512).
  const struct {
    int n;
    float b, c;
  } cases[] = {{1, 0.54f, 0.46f}, {2, 0.5f, 0.5f},     {3, 0.5f, 0.5f},  {8, 0.54f, 0.46f},
               {181, 0.5f, 0.5f}, {291, 0.54f, 0.46f}, {512, 0.5f, 0.5f}};
  for (const auto &c : cases) {
    std::vector<float> x(c.n);
    for (int i = 0; i < c.n; ++i) x[i] = 1.0f + 0.001f * i;
    std::vector<float> w = x;
    raised_cosine_window(w.data(), c.n, c.b, c.c);
    for (int i = 0; i < c.n; ++i) {
      const double angle = c.n > 1 ? 2.0 * 3.14159265358979 * i / (c.n - 1) : 3.14159265358979;
      const double want = x[i] * (c.b - c.c * std::cos(angle));
      EXPECT_NEAR(w[i], want, 1e-6 + 2e-9 * c.n * c.n) << "n " << c.n << " i " << i;
    }
    // The middle sample of an odd length is multiplied by b + c exactly.
    if (c.n % 2 == 1) {
      EXPECT_EQ(w[c.n / 2], static_cast<float>(x[c.n / 2] *
                                               static_cast<double>(static_cast<float>(c.b + c.c))));
    }
  }
}

}  // namespace
