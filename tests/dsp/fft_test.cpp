// SPDX-License-Identifier: BSD-2-Clause
// Real transforms against a direct DFT in double precision, and the flag
// and buffer-layout rules of both transforms.
#include "dsp/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Reproducible test signal in [-1, 1).
std::vector<float> test_signal(size_t n, uint32_t seed) {
  std::vector<float> x(n + 2);
  uint32_t s = seed * 2654435761u + 1u;
  for (size_t i = 0; i < n; ++i) {
    s = s * 1664525u + 1013904223u;
    x[i] = static_cast<float>((s >> 8) * (1.0 / 8388608.0) - 1.0);
  }
  return x;
}

// cos and sin of 2 pi j / n for j < n, so the reference DFT costs one table
// lookup per term.
struct Circle {
  std::vector<double> c, s;
  explicit Circle(size_t n) : c(n), s(n) {
    for (size_t j = 0; j < n; ++j) {
      c[j] = std::cos(2.0 * kPi * static_cast<double>(j) / static_cast<double>(n));
      s[j] = std::sin(2.0 * kPi * static_cast<double>(j) / static_cast<double>(n));
    }
  }
};

// X[k] = sum x[t] e^(sign 2 pi j k t / n), k = 0..n/2, packed like the
// transform's output.
std::vector<double> reference_forward(const std::vector<float> &x, size_t n, int sign,
                                      const Circle &w) {
  std::vector<double> out(n + 2);
  for (size_t k = 0; k <= n / 2; ++k) {
    double re = 0.0, im = 0.0;
    size_t j = 0;
    for (size_t t = 0; t < n; ++t) {
      re += x[t] * w.c[j];
      im += sign * x[t] * w.s[j];
      j += k;
      if (j >= n) j -= n;
    }
    out[2 * k] = re;
    out[2 * k + 1] = im;
  }
  return out;
}

// y[t] = X[0] + X[n/2] (-1)^t + 2 Re sum_{k=1}^{n/2-1} X[k] e^(sign 2 pi j k t / n).
std::vector<double> reference_inverse(const std::vector<float> &X, size_t n, int sign,
                                      const Circle &w) {
  std::vector<double> out(n);
  for (size_t t = 0; t < n; ++t) {
    double y = X[0] + ((t & 1) ? -X[n] : X[n]);
    size_t j = t;
    for (size_t k = 1; k < n / 2; ++k) {
      if (j >= n) j -= n;
      y += 2.0 * (X[2 * k] * w.c[j] - sign * X[2 * k + 1] * w.s[j]);
      j += t;
    }
    out[t] = y;
  }
  return out;
}

// Largest difference relative to the root-mean-square of the reference.
double relative_error(const float *got, const std::vector<double> &want, size_t count) {
  double err = 0.0, power = 0.0;
  for (size_t i = 0; i < count; ++i) {
    err = std::fmax(err, std::fabs(got[i] - want[i]));
    power += want[i] * want[i];
  }
  return err / std::sqrt(power / static_cast<double>(count) + 1e-300);
}

// Float rounding grows with the number of butterfly stages: the observed
// largest error relative to the rms is 0.5e-7 (a + 1) or less.
double tolerance(int a) { return 1.5e-7 * (a + 1); }

struct SignCase {
  int32_t flags;
  int sign;
};
const SignCase kForwardCases[] = {{FFT_FORWARD, -1}, {0, +1}};
const SignCase kInverseCases[] = {{0, +1}, {FFT_FORWARD, -1}};

void check_forward(int a, const Circle &w) {
  const size_t n = static_cast<size_t>(1) << a;
  for (const SignCase &c : kForwardCases) {
    std::vector<float> x = test_signal(n, static_cast<uint32_t>(a));
    x[n] = 123.0f;  // must be overwritten
    x[n + 1] = -7.0f;
    const std::vector<double> want = reference_forward(x, n, c.sign, w);
    fft_real_forward(x.data(), a, c.flags);
    EXPECT_LT(relative_error(x.data(), want, n + 2), tolerance(a))
        << "n=" << n << " flags=" << c.flags;
    EXPECT_EQ(x[1], 0.0f) << "n=" << n;
    EXPECT_EQ(x[n + 1], 0.0f) << "n=" << n;
  }
}

void check_inverse(int a, const Circle &w) {
  const size_t n = static_cast<size_t>(1) << a;
  for (const SignCase &c : kInverseCases) {
    std::vector<float> X = test_signal(n, static_cast<uint32_t>(a) + 100u);
    X[n] = 0.75f;
    X[n + 1] = 5.0f;  // ignored, like X[1]
    X[1] = -3.0f;
    const std::vector<double> want = reference_inverse(X, n, c.sign, w);
    fft_real_inverse(X.data(), a, c.flags);
    EXPECT_LT(relative_error(X.data(), want, n), tolerance(a)) << "n=" << n << " flags=" << c.flags;
    EXPECT_EQ(X[n], 0.75f) << "n=" << n;
    EXPECT_EQ(X[n + 1], 5.0f) << "n=" << n;
  }
}

// Every size from 2 to 4096 points: complex sizes 1..2048, the last one
// through the kernel for more than 1024 complex points.
TEST(FftTest, MatchesDirectDftForEverySize) {
  for (int a = 1; a <= 12; ++a) {
    const Circle w(static_cast<size_t>(1) << a);
    check_forward(a, w);
    check_inverse(a, w);
  }
}

// A larger size through the blocked kernel with an even number of radix-4
// stages (8192 complex points; 2048 above has an odd one). Checked on a few
// bins against the direct sum and by the round trip.
TEST(FftTest, LargeKernelWithEvenStageCount) {
  const int a = 14;
  const size_t n = static_cast<size_t>(1) << a;
  const Circle w(n);
  std::vector<float> x = test_signal(n, 7);
  const std::vector<float> original = x;
  fft_real_forward(x.data(), a, FFT_FORWARD);
  double rms = 0.0;
  for (size_t t = 0; t < n; ++t) rms += static_cast<double>(original[t]) * original[t];
  rms = std::sqrt(rms);  // rms of the spectrum bins
  for (size_t k : {size_t{0}, size_t{1}, size_t{3}, size_t{1000}, size_t{4097}, n / 2 - 1, n / 2}) {
    double re = 0.0, im = 0.0;
    for (size_t t = 0; t < n; ++t) {
      const size_t j = (k * t) % n;
      re += original[t] * w.c[j];
      im -= original[t] * w.s[j];
    }
    EXPECT_NEAR(x[2 * k], re, tolerance(a) * rms) << "bin " << k;
    EXPECT_NEAR(x[2 * k + 1], im, tolerance(a) * rms) << "bin " << k;
  }
  fft_real_inverse(x.data(), a, FFT_SCALE);
  for (size_t t = 0; t < n; ++t) ASSERT_NEAR(x[t], original[t], 1e-5) << "sample " << t;
}

TEST(FftTest, TwoPoints) {
  float x[4] = {3.0f, -1.25f, 9.0f, 9.0f};
  fft_real_forward(x, 1, FFT_FORWARD);
  EXPECT_EQ(x[0], 1.75f);
  EXPECT_EQ(x[1], 0.0f);
  EXPECT_EQ(x[2], 4.25f);
  EXPECT_EQ(x[3], 0.0f);
  float y[4] = {1.75f, 8.0f, 4.25f, 6.0f};
  fft_real_inverse(y, 1, FFT_SCALE);
  EXPECT_EQ(y[0], 3.0f);
  EXPECT_EQ(y[1], -1.25f);
  EXPECT_EQ(y[2], 4.25f);
  EXPECT_EQ(y[3], 6.0f);
}

TEST(FftTest, ImpulseAndConstant) {
  for (int a : {2, 6, 9, 11}) {
    const size_t n = static_cast<size_t>(1) << a;
    std::vector<float> impulse(n + 2, 0.0f);
    impulse[0] = 1.0f;
    fft_real_forward(impulse.data(), a, FFT_FORWARD);
    std::vector<float> constant(n + 2, 1.0f);
    fft_real_forward(constant.data(), a, FFT_FORWARD);
    for (size_t k = 0; k <= n / 2; ++k) {
      EXPECT_NEAR(impulse[2 * k], 1.0f, 1e-6f) << "n=" << n << " bin " << k;
      EXPECT_NEAR(impulse[2 * k + 1], 0.0f, 1e-6f) << "n=" << n << " bin " << k;
      EXPECT_NEAR(constant[2 * k], k == 0 ? static_cast<float>(n) : 0.0f, 1e-6f * n) << "n=" << n;
      EXPECT_NEAR(constant[2 * k + 1], 0.0f, 1e-6f * n) << "n=" << n;
    }
  }
}

// Forward then inverse: n times the input without scaling, the input with
// FFT_SCALE on the inverse, and FFT_NO_SCALE overriding FFT_SCALE.
TEST(FftTest, RoundTripScaling) {
  struct Case {
    int32_t forwardFlags, inverseFlags;
    bool timesN;  // the result is n times the input, else the input
  };
  const Case cases[] = {
      {FFT_FORWARD, 0, true},
      {FFT_FORWARD, FFT_SCALE, false},
      {FFT_FORWARD, FFT_SCALE | FFT_NO_SCALE, true},
      {FFT_FORWARD | FFT_SCALE, 0, false},
      {FFT_FORWARD | FFT_SCALE | FFT_NO_SCALE, FFT_NO_SCALE, true},
  };
  for (int a : {3, 8, 9, 12}) {
    const size_t n = static_cast<size_t>(1) << a;
    for (const Case &c : cases) {
      const double factor = c.timesN ? static_cast<double>(n) : 1.0;
      std::vector<float> x = test_signal(n, 3);
      const std::vector<float> original = x;
      fft_real_forward(x.data(), a, c.forwardFlags);
      fft_real_inverse(x.data(), a, c.inverseFlags);
      for (size_t t = 0; t < n; ++t) {
        ASSERT_NEAR(x[t], factor * original[t], 4e-6 * factor) << "n=" << n << " t=" << t;
      }
    }
  }
}

// With FFT_SCALE the forward transform scales all n + 2 floats.
TEST(FftTest, ForwardScaleCoversNyquistBin) {
  float x[10] = {1, 0, 1, 0, 1, 0, 1, 0, 0, 0};
  fft_real_forward(x, 3, FFT_FORWARD | FFT_SCALE);
  EXPECT_FLOAT_EQ(x[0], 0.5f);
  EXPECT_FLOAT_EQ(x[8], 0.5f);  // bin 4: sum of (-1)^t x[t] = 4, scaled by 1/8
  EXPECT_EQ(x[9], 0.0f);
}

// FFT_FORWARD on the inverse gives the time-reversed result.
TEST(FftTest, InverseWithForwardFlagIsTimeReversed) {
  for (int a : {2, 5, 9, 11}) {
    const size_t n = static_cast<size_t>(1) << a;
    std::vector<float> X = test_signal(n, 11);
    std::vector<float> Y = X;
    fft_real_inverse(X.data(), a, 0);
    fft_real_inverse(Y.data(), a, FFT_FORWARD);
    for (size_t t = 0; t < n; ++t) {
      EXPECT_NEAR(Y[t], X[(n - t) % n], 2e-6 * n) << "n=" << n << " t=" << t;
    }
  }
}

TEST(FftTest, TablesOnlyAndSizeZeroLeaveBufferAlone) {
  float x[1026];
  for (int i = 0; i < 1026; ++i) x[i] = static_cast<float>(i);
  fft_real_forward(x, 10, FFT_TABLES_ONLY | FFT_FORWARD);
  fft_real_forward(x, 1, FFT_TABLES_ONLY);
  fft_real_forward(x, 0, FFT_FORWARD);
  fft_real_inverse(x, 0, FFT_FORWARD);
  for (int i = 0; i < 1026; ++i) ASSERT_EQ(x[i], static_cast<float>(i));
}

// Releasing drops the cached tables; the next transform rebuilds them and
// gives the same result.
TEST(FftTest, ReleaseAndRebuild) {
  std::vector<float> x = test_signal(512, 5);
  std::vector<float> y = x;
  fft_real_forward(x.data(), 9, FFT_FORWARD);
  fft_release_tables();
  fft_release_tables();
  fft_real_forward(y.data(), 9, FFT_FORWARD);
  EXPECT_EQ(x, y);
}

// The twiddle table (or its record) cannot be allocated: the transform
// returns with the buffer unchanged. Without the bit-reversal table the
// transforms compute the permutation themselves and give the same result.
TEST(FftTest, TableAllocationFailure) {
  struct Case {
    bool inverse;
    int a;
  };
  const Case cases[] = {{false, 9}, {true, 8}, {false, 12}, {true, 13}};
  for (const Case &c : cases) {
    const size_t n = static_cast<size_t>(1) << c.a;
    auto run = [&c](std::vector<float> *x) {
      if (c.inverse) {
        fft_real_inverse(x->data(), c.a, 0);
      } else {
        fft_real_forward(x->data(), c.a, FFT_FORWARD);
      }
    };
    const std::vector<float> input = test_signal(n, 9);
    std::vector<float> expected = input;
    fft_release_tables();
    run(&expected);
    for (long failing : {0L, 1L}) {  // the record, the twiddle table
      fft_release_tables();
      fft_table_alloc_fail_after(failing);
      std::vector<float> x = input;
      run(&x);
      fft_table_alloc_fail_after(-1);
      EXPECT_EQ(x, input) << "n=" << n << " failing allocation " << failing;
    }
    fft_release_tables();
    fft_table_alloc_fail_after(2);  // the bit-reversal table
    std::vector<float> x = input;
    run(&x);
    fft_table_alloc_fail_after(-1);
    EXPECT_EQ(x, expected) << "n=" << n;
    x = input;  // the size keeps its tables without bit reversal until released
    run(&x);
    EXPECT_EQ(x, expected) << "n=" << n;
  }
  fft_release_tables();
}

}  // namespace
