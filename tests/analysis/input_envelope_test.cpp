// SPDX-License-Identifier: BSD-2-Clause
// Input conditioning (DC blocker, sample ring) and the envelope front end
// (Kaiser half windows, windowing, envelope fit).
#include "analysis/envelope_fit.h"
#include "analysis/input_conditioning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "codec/base/memory.h"

namespace {

// The expected values follow y[n] = x[n] - x[n-1] + coefficient * y[n-1]. An impulse of 1000 gives
// 1000, then 0 - 1000 + 990 = -10, then about -9.9, so the tail decays from the negative side.
TEST(DcBlockerTest, ImpulseResponseAndStateAcrossCalls) {
  DcBlocker *blocker = nullptr;
  ASSERT_EQ(dc_blocker_create(&blocker), 0);
  EXPECT_EQ(blocker->coefficient, 0.99f);
  const int16_t impulse[4] = {1000, 0, 0, 0};
  float y[4];
  dc_block(blocker, impulse, 4, y);
  EXPECT_EQ(y[0], 1000.0f);
  // The stored float coefficient 0.99f multiplies in double.
  EXPECT_EQ(y[1], static_cast<float>(-1000.0 + static_cast<double>(0.99f) * 1000.0));
  EXPECT_EQ(y[2], static_cast<float>(static_cast<double>(0.99f) * y[1]));
  EXPECT_EQ(blocker->prevInput, 0.0f);
  EXPECT_EQ(blocker->prevOutput, y[3]);

  // One call over 180 samples equals two calls of 90 on a fresh blocker.
  int16_t pcm[180];
  // Gives a repeatable scatter between 2000 and 4000, far from both the int16_t limits and the
  // tiny-output flush.
  for (int i = 0; i < 180; ++i) pcm[i] = static_cast<int16_t>(3000 + (i * 7919) % 2001 - 1000);
  DcBlocker whole = {0.0f, 0.0f, 0.99f}, split = whole;
  float a[180], b[180];
  dc_block(&whole, pcm, 180, a);
  dc_block(&split, pcm, 90, b);
  // The second half matches exactly only because prevInput and prevOutput carry over in the
  // record. A blocker that restarted here would see a false step of thousands at sample 90.
  dc_block(&split, pcm + 90, 90, b + 90);
  for (int i = 0; i < 180; ++i) ASSERT_EQ(a[i], b[i]) << i;
  EXPECT_EQ(whole.prevOutput, split.prevOutput);
  dc_blocker_destroy(&blocker);
  EXPECT_EQ(blocker, nullptr);
  // The pointer is already null here, so destroying twice has to be harmless.
  dc_blocker_destroy(&blocker);
}

TEST(DcBlockerTest, RemovesConstantOffset) {
  DcBlocker blocker = {0.0f, 0.0f, 0.99f};
  std::vector<int16_t> pcm(1800, 5000);
  std::vector<float> y(1800);
  dc_block(&blocker, pcm.data(), 1800, y.data());
  EXPECT_EQ(y[0], 5000.0f);
  // A constant input leaves only the decay of the first step: 5000 * 0.99^1799 is about 7e-5,
  // below the limit of 5e-4.
  EXPECT_LT(std::fabs(y[1799]), 5000.0f * 1e-7f);
}

TEST(DcBlockerTest, FlushesTinyStoredOutputOncePerCall) {
  const int16_t zeros[3] = {0, 0, 0};
  float y[3];
  DcBlocker tiny = {0.0f, 0.000009f, 0.99f};
  dc_block(&tiny, zeros, 3, y);
  // Without the flush this would be 0.99 * 0.000009, so the stored output has to be cleared before
  // the first sample is computed, not after the last.
  EXPECT_EQ(y[0], 0.0f);
  EXPECT_EQ(tiny.prevOutput, 0.0f);
  // Above the threshold (the float 0.00001f lies just below it) the output
  // keeps decaying, and within a call values below it are not flushed.
  DcBlocker small = {0.0f, 0.0000101f, 0.99f};
  dc_block(&small, zeros, 3, y);
  EXPECT_EQ(y[0], static_cast<float>(static_cast<double>(0.99f) * 0.0000101f));
  // Three decays take 0.0000101 to about 0.0000098, which is under the threshold yet still not
  // zero.
  EXPECT_GT(y[2], 0.0f);
  EXPECT_LT(y[2], 0.00001f);
}

// A ring of 401 after `frames` writes of 180 samples numbered 1, 2, 3, ...
struct NumberedRing {
  SampleRing *ring = nullptr;
  float newest = 0.0f;
  explicit NumberedRing(int frames) {
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_EQ(sample_ring_create(&ring, INPUT_RING_CAPACITY), 0);
    for (int f = 0; f < frames; ++f) {
      float block[180];
      // Each value equals its place in the write order, so a test can tell from a value alone how
      // old the sample is. Integers this small are exact in float.
      for (float &v : block) v = ++newest;
      ring_write(ring, 0, 180, block);
    }
  }
  ~NumberedRing() { sample_ring_destroy(&ring); }
};

TEST(SampleRingTest, ReadsWindowsCentredOnTheDelay) {
  NumberedRing r(5);  // 900 samples written: the ring has wrapped twice
  EXPECT_EQ(r.ring->position, 900 % 401);
  // The centre is sample 900 - 270 = 630, and a window starts (length - 1) / 2 before it: 630 -
  // 130 = 500 for length 261. That is also the oldest of the 401 samples held, so a longer window
  // or delay would run into newer data.
  const struct {
    int32_t length;
    float first;  // sample number of the first sample read
  } cases[] = {{261, 900 - 400}, {241, 900 - 390}, {221, 900 - 380}};
  for (const auto &c : cases) {
    float out[261];
    ring_read(r.ring, ANALYSIS_DELAY, c.length, out);
    for (int32_t i = 0; i < c.length; ++i) ASSERT_EQ(out[i], c.first + i) << c.length << " " << i;
    EXPECT_EQ(out[(c.length - 1) / 2], r.newest - 270) << c.length;
  }
  // Reading must not move the write position, or the three windows above would not share a centre.
  EXPECT_EQ(r.ring->position, 900 % 401);
}

TEST(SampleRingTest, FullLengthReadIsTheWholeRingOldestFirst) {
  NumberedRing r(3);
  float out[261];
  ring_read(r.ring, ANALYSIS_DELAY, 261, out);
  // After 540 writes position is 139, the slot to be overwritten next and therefore the oldest,
  // holding sample 140. The read takes 261 samples from there, not all 401.
  for (int i = 0; i < 261; ++i) ASSERT_EQ(out[i], r.ring->samples[(r.ring->position + i) % 401]);
  EXPECT_EQ(out[0], r.newest - 400);
}

TEST(SampleRingTest, WriteOffsetsWrapAndPositionAdvancesByCount) {
  SampleRing *ring = nullptr;
  ASSERT_EQ(sample_ring_create(&ring, 7), 0);
  const float a[3] = {1, 2, 3};
  ring_write(ring, -2, 3, a);  // positions 5, 6, 0
  // The offset only decides where the samples land. Position advances by the count from its old
  // value, 0 + 3, and not from slot 5.
  EXPECT_EQ(ring->position, 3);
  EXPECT_EQ(ring->samples[5], 1.0f);
  EXPECT_EQ(ring->samples[6], 2.0f);
  EXPECT_EQ(ring->samples[0], 3.0f);
  ring_write(ring, 15, 3, a);  // 3 + 15 = 18 -> position 4 onward
  EXPECT_EQ(ring->position, 6);
  EXPECT_EQ(ring->samples[4], 1.0f);
  EXPECT_EQ(ring->samples[5], 2.0f);
  EXPECT_EQ(ring->samples[6], 3.0f);
  sample_ring_destroy(&ring);
  EXPECT_EQ(ring, nullptr);
}

TEST(SampleRingTest, FailedAllocationLeavesRecordForDestroy) {
  const long live = codec_alloc_live();
  SampleRing *ring = nullptr;
  codec_alloc_fail_after(1);  // the samples, after the record
  EXPECT_EQ(sample_ring_create(&ring, INPUT_RING_CAPACITY), 1);
  codec_alloc_fail_after(-1);
  // When the second allocation fails the caller still owns the record and must destroy it. When
  // the record itself fails, as for the blocker below, the pointer stays null and nothing is owed.
  // The live count at the end checks both.
  ASSERT_NE(ring, nullptr);
  sample_ring_destroy(&ring);
  DcBlocker *blocker = nullptr;
  codec_alloc_fail_after(0);
  EXPECT_EQ(dc_blocker_create(&blocker), 1);
  codec_alloc_fail_after(-1);
  EXPECT_EQ(blocker, nullptr);
  EXPECT_EQ(codec_alloc_live(), live);
}

// Sums the power series of the modified Bessel function I0, where term holds (x/2)^k / k! and is
// squared as it is added. For x up to 6 the terms vanish long before k reaches 60.
double reference_i0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 60; ++k) {
    term *= (x / 2) / k;
    sum += term * term;
  }
  return sum;
}

TEST(KaiserWindowTest, MatchesKaiserFormulaAndNormalizes) {
  for (int32_t length : {221, 241, 261, 240}) {
    float *w = nullptr;
    ASSERT_EQ(kaiser_half_window(&w, length, 6.0f), 0);
    const double i0beta = reference_i0(6.0);
    // The half window includes the middle sample when the length is odd: 121 values for 241, but
    // 120 for 240.
    for (int32_t i = 0; i < (length + 1) / 2; ++i) {
      const double f = 2.0 * i / (length - 1) - 1.0;
      const double expected = reference_i0(6.0 * std::sqrt(1.0 - f * f)) / i0beta;
      // For odd lengths the middle value is exactly 1; for even lengths the
      // last half-window value is the formula's.
      const double want = (length % 2 != 0 && i == (length - 1) / 2) ? 1.0 : expected;
      ASSERT_NEAR(w[i], want, 2e-6 * std::fmax(want, 0.01)) << length << " " << i;
    }
    if (length % 2 != 0) {
      EXPECT_EQ(w[(length - 1) / 2], 1.0f);
    }
    normalize_half_window(w, length);
    std::vector<float> ones(length, 1.0f), full(length);
    // Windowing all ones unfolds the half into the full window, so the sum below checks that
    // normalization makes the mean square 1 over the whole length.
    apply_window(ones.data(), w, full.data(), length);
    double squares = 0.0;
    for (float v : full) squares += static_cast<double>(v) * v;
    EXPECT_NEAR(squares, length, length * 1e-6) << length;
    codec_free(w);
  }
}

TEST(KaiserWindowTest, AllocationFailure) {
  // Starts from a non-null value so that the final check proves the function itself clears the
  // pointer on failure.
  float *w = reinterpret_cast<float *>(&w);
  codec_alloc_fail_after(0);
  EXPECT_EQ(kaiser_half_window(&w, 241, 6.0f), 1);
  codec_alloc_fail_after(-1);
  EXPECT_EQ(w, nullptr);
}

TEST(ApplyWindowTest, SymmetricAndInPlace) {
  for (int32_t length : {7, 8}) {
    const float half[4] = {0.5f, 2.0f, 3.0f, 4.0f};
    const float in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    float out[8];
    apply_window(in, half, out, length);
    for (int32_t i = 0; i < length; ++i) {
      // Mirrors the index about the centre. With length 7, sample 3 alone uses half[3]; with
      // length 8, samples 3 and 4 both do.
      const int32_t j = i < length - i - 1 ? i : length - 1 - i;
      EXPECT_EQ(out[i], in[i] * half[j]) << length << " " << i;
    }
    float inplace[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    apply_window(inplace, half, inplace, length);
    for (int32_t i = 0; i < length; ++i) EXPECT_EQ(inplace[i], out[i]);
  }
}

TEST(FitEnvelopeTest, SilentFrame) {
  const float frame[241] = {};
  float a[11], r[11], res = -1.0f;
  fit_envelope(frame, 241, a, &res, 0.994f, r);
  EXPECT_EQ(a[0], 1.0f);
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(a[i], 0.0f);
  for (float v : r) EXPECT_EQ(v, 0.0f);
  // The residual stays positive for silence although r[0] is reported as 0. The value, about
  // 4e-40, is a subnormal float, so this check fails if subnormals are flushed to zero.
  EXPECT_EQ(res, static_cast<float>(1e-37f / 241.0));
}

TEST(FitEnvelopeTest, ResonanceAndScaling) {
  // A decaying resonance at 1 kHz, windowed: the fitted polynomial puts its
  // deepest minimum of |A| there, the autocorrelation is divided by the
  // length, and the residual power uses the unexpanded prediction error.
  const int32_t length = 241;
  float *w = nullptr;
  ASSERT_EQ(kaiser_half_window(&w, length, 6.0f), 0);
  normalize_half_window(w, length);
  std::vector<float> x(length);
  uint32_t seed = 12345u;
  double y1 = 0.0, y2 = 0.0;
  // Places a pole pair at radius 0.97 and an angle of 45 degrees, which is 1000 Hz at 8000 samples
  // per second.
  const double c = 2.0 * 0.97 * std::cos(2.0 * M_PI * 1000.0 / 8000.0);
  // The 200 discarded samples let the start-up transient fade to 0.97^200, about 0.2 percent,
  // before any are kept.
  for (int32_t n = -200; n < length; ++n) {
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits divided by 2^23 give 0 up to 2, so the excitation lies from -100 to just
    // under 100. Unsigned wrap-around keeps the sequence repeatable.
    const double e = (static_cast<double>(seed >> 8) / 8388608.0 - 1.0) * 100.0;
    const double y = e + c * y1 - 0.97 * 0.97 * y2;
    y2 = y1;
    y1 = y;
    if (n >= 0) x[n] = static_cast<float>(y);
  }
  apply_window(x.data(), w, x.data(), length);
  float a[11], r[11], res = 0.0f;
  fit_envelope(x.data(), length, a, &res, 0.994f, r);
  double power = 0.0;
  for (float v : x) power += static_cast<double>(v) * v;
  EXPECT_NEAR(r[0], power / length, power / length * 1e-6);
  EXPECT_EQ(a[0], 1.0f);
  EXPECT_GT(res, 0.0f);
  EXPECT_LT(res, r[0] * 0.2f);
  // Against a double-precision recursion on the unscaled correlation: the
  // polynomial is expanded by 0.994^i, the residual power is not.
  double rd[11], ad[11] = {1.0}, err = 0.0;
  for (int k = 0; k <= 10; ++k) {
    rd[k] = 0.0;
    for (int32_t n = 0; n + k < length; ++n) rd[k] += static_cast<double>(x[n]) * x[n + k];
  }
  err = rd[0];
  // Levinson-Durbin recursion, raising the order by one each pass. The first pass has acc = rd[1],
  // so k = rd[1] / rd[0] and ad[1] = -k.
  for (int m = 0; m < 10; ++m) {
    double acc = 0.0;
    for (int j = 0; j <= m; ++j) acc += ad[j] * rd[m + 1 - j];
    const double k = acc / err;
    // The new coefficients need a separate array because each one mixes ad[i] with its mirror ad[m
    // + 1 - i] from the previous order.
    double next[11];
    for (int i = 0; i <= m + 1; ++i)
      next[i] = i == 0 ? 1.0 : (i == m + 1 ? -k : ad[i] - k * ad[m + 1 - i]);
    for (int i = 0; i <= m + 1; ++i) ad[i] = next[i];
    err *= 1.0 - k * k;
  }
  EXPECT_NEAR(res, err / length, err / length * 1e-3);
  for (int i = 1; i <= 10; ++i) EXPECT_NEAR(a[i], ad[i] * std::pow(0.994, i), 2e-3) << i;
  // The envelope 1/|A|^2 peaks at the resonance.
  int best = 0;
  double lowest = 1e30;
  for (int f = 0; f <= 4000; f += 25) {
    std::complex<double> h = 0.0;
    for (int k = 0; k <= 10; ++k) {
      h += static_cast<double>(a[k]) * std::polar(1.0, -2.0 * M_PI * f * k / 8000.0);
    }
    // The squared magnitude is enough to find the minimum of |A|. The grid step is 25 Hz, so the
    // tolerance below allows two steps either side of 1000 Hz.
    if (std::norm(h) < lowest) {
      lowest = std::norm(h);
      best = f;
    }
  }
  EXPECT_NEAR(best, 1000, 50);
  codec_free(w);
}

}  // namespace
