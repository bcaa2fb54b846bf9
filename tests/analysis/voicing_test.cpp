// SPDX-License-Identifier: BSD-2-Clause
// The voicing decision and its correction by the pitch tracker.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analysis/voicing.h"
#include "codec/base/memory.h"

namespace {

struct VoicingFixture : testing::Test {
  VoicingState *state = nullptr;
  float power[256] = {};
  void SetUp() override { ASSERT_EQ(voicing_state_create(&state), 0); }
  void TearDown() override {
    voicing_state_destroy(&state);
    EXPECT_EQ(state, nullptr);
  }
  // Low and high band totals as estimate_voicing forms them (power summed
  // over 128 bins, divided by 256 L).
  void set_bands(double lo, double hi, int L) {
    for (int k = 0; k < 128; ++k) power[k] = static_cast<float>(lo * 256.0 * L / 128.0);
    for (int k = 128; k < 256; ++k) power[k] = static_cast<float>(hi * 256.0 * L / 128.0);
  }
  float run(float P, const std::vector<float> &errors, int L = 221, int16_t speech = 1) {
    std::vector<float> e(errors);
    e.resize(90, 100.0f);
    float v = -1.0f;
    estimate_voicing(P, state, &v, power, e.data(), L, speech);
    return v;
  }
};

TEST_F(VoicingFixture, CreatedState) {
  EXPECT_EQ(state->referenceLevel, 1000000.0f);
  EXPECT_EQ(state->previousVoicing, 0.0f);
  for (int16_t f : state->harmonicFlags) EXPECT_EQ(f, 0);
}

TEST(VoicingStateTest, FailedAllocation) {
  VoicingState *state = reinterpret_cast<VoicingState *>(0x1);
  codec_alloc_fail_after(0);
  EXPECT_EQ(voicing_state_create(&state), 1);
  codec_alloc_fail_after(-1);
  EXPECT_EQ(state, nullptr);
  voicing_state_destroy(&state);
  voicing_state_destroy(nullptr);
}

// A spectrum without power is unvoiced; the reference level is not touched
// and the flags of the previous frame are cleared.
TEST_F(VoicingFixture, ZeroSpectrum) {
  for (int16_t &f : state->harmonicFlags) f = 1;
  state->previousVoicing = 0.9f;
  EXPECT_EQ(run(40.0f, {}), 0.0f);
  EXPECT_EQ(state->referenceLevel, 1000000.0f);
  EXPECT_EQ(state->previousVoicing, 0.0f);
  for (int16_t f : state->harmonicFlags) EXPECT_EQ(f, 0);
}

// With all power in the low band and far above the (clamped) reference
// level, g1, g2 and g3 are 1 to within 1e-6, so the thresholds are
// factor x (1 - j 1.9452741 / P). Each case is a sequence of frames on one
// state; errors are given as multiples of 1 - j 1.9452741 / P.
TEST_F(VoicingFixture, PerHarmonicThresholdsAndHysteresis) {
  struct Frame {
    float P;
    std::vector<double> relativeErrors;
    float expected;
  };
  const struct {
    const char *name;
    std::vector<Frame> frames;
  } cases[] = {
      // n = 3: two voiced harmonics give 2/3 (no row applies).
      {"two of three", {{8.0f, {0.0, 0.0, 10.0}, 0.6666667f}}},
      // Without history every threshold is 0.65 of the base.
      {"no history", {{8.0f, {0.6, 0.7, 0.6}, 0.6666667f}}},
      // q = 2/3 >= 0.65: flagged harmonics get 0.9, others 0.65.
      {"flagged 0.9",
       {{8.0f, {0.0, 0.0, 10.0}, 0.6666667f}, {8.0f, {0.85, 0.85, 0.7}, 0.6666667f}}},
      // q = 1/3 < 0.5: flagged harmonics get 0.75.
      {"flagged 0.75",
       {{8.0f, {0.0, 10.0, 10.0}, 0.3333333f}, {8.0f, {0.7, 0.7, 0.7}, 0.3333333f}}},
      // q = 0.5 (n = 4 at P = 9): flagged harmonics get 0.85.
      {"flagged 0.85", {{9.0f, {0.0, 0.0, 10.0, 10.0}, 0.5f}, {9.0f, {0.8, 0.8, 0.8, 0.8}, 0.5f}}},
      // q = 6/7 >= 0.85: every harmonic gets 0.95, flagged or not.
      {"all 0.95",
       {{16.0f, {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 10.0}, 0.85714287f},
        {16.0f, {0.9, 0.9, 0.9, 0.9, 0.9, 0.9, 0.9}, 1.0f}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    voicing_state_destroy(&state);
    ASSERT_EQ(voicing_state_create(&state), 0);
    set_bands(1.0e8, 0.0, 221);
    for (const Frame &f : c.frames) {
      std::vector<float> errors;
      for (size_t j = 0; j < f.relativeErrors.size(); ++j)
        errors.push_back(static_cast<float>(f.relativeErrors[j] * (1.0 - j * 1.9452741 / f.P)));
      EXPECT_FLOAT_EQ(run(f.P, errors), f.expected);
      EXPECT_FLOAT_EQ(state->previousVoicing, f.expected);
    }
  }
}

// The reference level rises halfway to a louder frame, falls by 1 % towards
// a quieter one, and never exceeds 40000.
TEST_F(VoicingFixture, ReferenceLevel) {
  set_bands(1.0e8, 0.0, 221);
  run(40.0f, {});
  EXPECT_EQ(state->referenceLevel, 40000.0f);
  set_bands(20000.0, 0.0, 221);
  run(40.0f, {});
  EXPECT_NEAR(state->referenceLevel, 40000.0 - 200.0, 0.01);
  state->referenceLevel = 10000.0f;
  set_bands(30000.0, 0.0, 221);
  run(40.0f, {});
  EXPECT_NEAR(state->referenceLevel, 20000.0, 0.01);
}

// Rows of the rejection table on frames whose harmonics all match. The
// reference level settles at 40000 in the first call, so snr = total /
// 40000, tilt = lo / hi and g = g1 g2 follow from the two bands.
TEST_F(VoicingFixture, RejectionRows) {
  const struct {
    const char *name;
    double lo, hi;
    float P;
    float previous;
    bool rejected;
  } cases[] = {
      {"row 1: snr below 0.0001", 3.0, 0.5, 40.0f, 0.9f, true},
      {"row 2: snr 0.0004, tilt 100", 15.0, 0.15, 40.0f, 0.9f, true},
      {"row 2 misses: tilt 200", 15.9, 0.0795, 40.0f, 0.9f, false},
      {"row 3: snr 0.001, tilt 19", 38.0, 2.0, 40.0f, 0.9f, true},
      {"row 9 at P 101", 1200.0, 2800.0, 101.0f, 0.0f, true},
      {"row 9 needs P above 100", 1200.0, 2800.0, 100.0f, 0.0f, false},
      {"row 9 needs q = 0", 1200.0, 2800.0, 101.0f, 0.05f, false},
      {"row 6 at q below 0.12", 200.0, 500.0, 40.0f, 0.11f, true},
      {"row 6 not at q 0.125", 200.0, 500.0, 40.0f, 0.125f, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    voicing_state_destroy(&state);
    ASSERT_EQ(voicing_state_create(&state), 0);
    state->previousVoicing = c.previous;
    set_bands(c.lo, c.hi, 221);
    const float v = run(c.P, std::vector<float>(90, 0.0f));
    EXPECT_EQ(state->referenceLevel, 40000.0f);
    if (c.rejected) {
      EXPECT_EQ(v, 0.0f);
      for (int16_t f : state->harmonicFlags) EXPECT_EQ(f, 0);
    } else {
      EXPECT_GT(v, 0.9f);
    }
  }
}

TEST_F(VoicingFixture, SpeechFlagZeroGivesZero) {
  set_bands(1.0e8, 0.0, 221);
  EXPECT_EQ(run(40.0f, std::vector<float>(90, 0.0f), 221, 0), 0.0f);
  for (int16_t f : state->harmonicFlags) EXPECT_EQ(f, 0);
  EXPECT_EQ(state->referenceLevel, 40000.0f);  // the level is still tracked
}

TEST(CorrectVoicingTest, Cases) {
  float weights[86];
  for (float &w : weights) w = 0.5f;
  weights[34] = 1.0f;  // lag 39
  const struct {
    float v, previous, lag, correlation;
    float expected;
  } cases[] = {
      {0.5f, 0.0f, 40.0f, 0.25f, std::sqrt(0.5f)},   // c = 0.5: v c = 0.25 is not below 0.16
      {0.3f, 0.0f, 40.0f, 0.4f, 0.55f},              // c = 0.8 > 0.6 and v > 0.1: the mean
      {0.05f, 0.0f, 40.0f, 0.4f, 0.05f},             // v not above 0.1, c not below 0.6
      {0.2f, 0.3f, 40.0f, 0.25f, 0.0f},              // v c = 0.1, c < 0.6, previous < 0.4
      {0.2f, 0.4f, 40.0f, 0.25f, 0.2f},              // ... previous 0.4 keeps v
      {0.45f, 0.0f, 40.0f, 0.175f, 0.0f},            // c = 0.35: v c = 0.1575
      {0.3f, 0.0f, 40.0f, 0.275f, 0.3f},             // c = 0.55: v c = 0.165, v <= 0.4
      {0.9f, 0.0f, 40.0f, 0.225f, std::sqrt(0.9f)},  // c = 0.45
      {0.7f, 0.0f, 40.0f, -0.5f, 0.0f},              // c clamped to 0
      {0.4f, 0.0f, 40.0f, 2.0f, 0.7f},               // c clamped to 1
      {0.5f, 0.0f, 39.49f, 0.45f, std::sqrt(0.5f)},  // lag 39: c = 0.45
      {0.5f, 0.0f, 39.5f, 0.45f, 0.7f},              // lag 40: c = 0.9
  };
  for (const auto &c : cases) {
    EXPECT_FLOAT_EQ(correct_voicing(c.v, c.previous, c.lag, c.correlation, weights), c.expected)
        << "v " << c.v << " previous " << c.previous << " lag " << c.lag << " correlation "
        << c.correlation;
  }
}

}  // namespace
