// SPDX-License-Identifier: BSD-2-Clause
// Conversion of A(z) into line spectral frequencies and its root finders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "dsp/numeric.h"
#include "quant/lsf_conversion.h"

namespace {

void expect_fallback(const float *lsf, int order, float fs) {
  for (int i = 0; i < order; ++i) {
    EXPECT_FLOAT_EQ(lsf[i], static_cast<float>((i + 0.5) * fs / (2.0 * order))) << i;
  }
}

TEST(LpcToLsf, FlatPolynomialGivesEquallySpacedFrequencies) {
  const float a[11] = {1.0f};
  float lsf[10];
  ASSERT_EQ(lpc_to_lsf(a, 10, 8000.0f, lsf), 0);
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(lsf[i], (i + 1) * 8000.0 / 22.0, 0.01) << i;
}

TEST(LpcToLsf, FailuresWriteTheFallbackSet) {
  struct Case {
    const char *what;
    float a[11];
    int order;
  };
  const Case cases[] = {
      {"unstable 1 - 3 z^-1", {1.0f, -3.0f}, 10},
      // A zero off the unit circle mid-band: the closed-form roots come out
      // as NaN between finite first and last roots.
      {"non-finite quartic roots",
       {1.0f, -0.0552305318f, 1.1233902f, -0.182504207f, -0.00512543274f, 0.0412607156f,
        0.0107581746f, 0.000820736168f, -0.00412399787f, -0.000229831101f, 0.0003422109f},
       10},
      {"odd order", {1.0f}, 9},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    float lsf[10];
    EXPECT_EQ(lpc_to_lsf(c.a, c.order, 8000.0f, lsf), 1);
    expect_fallback(lsf, c.order, 8000.0f);
  }
  float lsf[10];
  const float unstable[11] = {1.0f, -3.0f};
  lpc_to_lsf(unstable, 10, 8000.0f, lsf);
  EXPECT_EQ(lsf[0], 200.0f);
  EXPECT_EQ(lsf[9], 3800.0f);
}

// Random ascending frequencies at least `gap` Hz apart, inside 0..4000.
void random_lsf(int32_t *seed, int order, float gap, float *lsf) {
  const float room = 4000.0f - gap * (order + 1);
  float cuts[LSF_CONVERSION_MAX_ORDER];
  for (int i = 0; i < order; ++i) cuts[i] = room * (next_random(seed) / 2147483647.0f);
  std::sort(cuts, cuts + order);
  for (int i = 0; i < order; ++i) lsf[i] = cuts[i] + gap * (i + 1);
}

// lsf_to_lpc followed by lpc_to_lsf gives the frequencies back, for the
// closed-form orders (8..14) and the purely iterative ones. The float root
// search loses accuracy as frequencies crowd (order 10 with 80 Hz gaps:
// up to about 6 Hz), so the vectors here are well spread.
TEST(LpcToLsf, RoundTripThroughThePolynomial) {
  struct Case {
    int order;
    float gap;
    float tolerance;
  };
  const Case cases[] = {{10, 150.0f, 0.5f}, {8, 150.0f, 0.5f}, {12, 200.0f, 0.5f},
                        {14, 200.0f, 0.5f}, {2, 200.0f, 0.1f}, {4, 200.0f, 0.1f},
                        {6, 200.0f, 0.1f},  {16, 200.0f, 0.5f}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.order);
    int32_t seed = 12345;
    for (int n = 0; n < 1000; ++n) {
      float lsf[LSF_CONVERSION_MAX_ORDER], a[LSF_CONVERSION_MAX_ORDER + 1];
      float back[LSF_CONVERSION_MAX_ORDER];
      random_lsf(&seed, c.order, c.gap, lsf);
      ASSERT_EQ(lsf_to_lpc(lsf, c.order, 0.000125f, a), 0);
      ASSERT_EQ(lpc_to_lsf(a, c.order, 8000.0f, back), 0) << "vector " << n;
      for (int i = 0; i < c.order; ++i) {
        ASSERT_NEAR(back[i], lsf[i], c.tolerance) << "vector " << n << " frequency " << i;
      }
    }
  }
}

TEST(QuarticRoots, RealAndComplexRoots) {
  // (x - 1)(x - 0.5)(x + 0.25)(x + 1.5) =
  // x^4 + 0.25 x^3 - 1.75 x^2 + 0.3125 x + 0.1875.
  const float c[5] = {0.1875f, 0.3125f, -1.75f, 0.25f, 1.0f};
  float r[4];
  quartic_roots(c, r);
  float sorted[4] = {r[0], r[1], r[2], r[3]};
  std::sort(sorted, sorted + 4);
  EXPECT_NEAR(sorted[0], -1.5f, 1e-5f);
  EXPECT_NEAR(sorted[1], -0.25f, 1e-5f);
  EXPECT_NEAR(sorted[2], 0.5f, 1e-5f);
  EXPECT_NEAR(sorted[3], 1.0f, 1e-5f);
  // A non-unit leading coefficient is normalized away.
  const float c2[5] = {0.375f, 0.625f, -3.5f, 0.5f, 2.0f};
  float r2[4];
  quartic_roots(c2, r2);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(r2[i], r[i], 1e-5f);
  // (x^2 + 1)(x^2 + 4) has no real root.
  const float complexRoots[5] = {4.0f, 0.0f, 5.0f, 0.0f, 1.0f};
  quartic_roots(complexRoots, r);
  bool anyNaN = false;
  for (float x : r) anyNaN = anyNaN || std::isnan(x);
  EXPECT_TRUE(anyNaN);
}

TEST(NewtonRoot, StatusesAndDeflation) {
  struct Case {
    const char *what;
    int degree;
    float t[5];
    float start;
    int status;
    float root;
  };
  const Case cases[] = {
      // (x - 1)(x - 0.5)(x + 0.25)(x + 1.5): the largest root from above.
      {"converges", 4, {0.1875f, 0.3125f, -1.75f, 0.25f, 1.0f}, 2.0f, 0, 1.0f},
      // x^2 + 1 at x = 0: zero derivative.
      {"zero derivative", 2, {1.0f, 0.0f, 1.0f}, 0.0f, -1, 0.0f},
      // x^2 + 1 from 2: no root, the residual stays large.
      {"no real root", 2, {1.0f, 0.0f, 1.0f}, 2.0f, -1, NAN},
      // (x - 1)^4: linear convergence, 15 iterations are not enough, but
      // the residual is small.
      {"not converged", 4, {1.0f, -4.0f, 6.0f, -4.0f, 1.0f}, 2.0f, 1, NAN},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    float x = c.start;
    float q[4];
    EXPECT_EQ(newton_root(&x, c.degree, c.t, q), c.status);
    if (!std::isnan(c.root)) {
      EXPECT_NEAR(x, c.root, 1e-6f);
    }
  }
  // The quotient of the converged case is (x - 0.5)(x + 0.25)(x + 1.5) =
  // x^3 + 1.25 x^2 - 0.5 x - 0.1875.
  float x = 2.0f, q[4];
  ASSERT_EQ(newton_root(&x, 4, cases[0].t, q), 0);
  EXPECT_NEAR(q[0], -0.1875f, 1e-5f);
  EXPECT_NEAR(q[1], -0.5f, 1e-5f);
  EXPECT_NEAR(q[2], 1.25f, 1e-5f);
  EXPECT_EQ(q[3], 1.0f);
}

}  // namespace
