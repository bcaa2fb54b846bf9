// SPDX-License-Identifier: BSD-2-Clause
// Comfort noise and background tracking (comfort_update) and the slow
// envelope of long unvoiced stretches (smooth_unvoiced_lsf).
#include "synthesis/comfort_noise.h"

#include <gtest/gtest.h>

#include <cmath>

#include "quant/frame_params.h"
#include "synthesis/synth_params.h"

namespace {

class Comfort : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(frame_params_create(&params_, nullptr), 0);
    comfort_.frameAvailable = 1;
    comfort_.prevAvailable = 1;
    comfort_.level = 500.0f;
    comfort_.lsf = lsf_;
    comfort_.fadeIn = 0;
    for (int i = 0; i < LPC_ORDER; ++i) lsf_[i] = static_cast<float>(300 + 400 * i);
  }
  void TearDown() override { frame_params_destroy(&params_); }

  // A decoded frame: flat amplitudes on the first 40 harmonics.
  void decoded(float pv, float energy, float amplitude) {
    params_->pv = pv;
    params_->pitch = pv > 0.0f ? 80.0f : 125.0f;
    params_->resEnergy = energy;
    for (int h = 0; h < MAX_HARMONICS; ++h) params_->amplitudes[h] = h < 40 ? amplitude : 0.0f;
    for (int i = 0; i < LPC_ORDER; ++i) params_->lsf[i] = static_cast<float>(250 + 380 * i);
  }

  FrameParams *params_ = nullptr;
  ComfortState comfort_{};
  float lsf_[LPC_ORDER];
};

TEST_F(Comfort, RequestedFrameIsBackgroundNoiseFromTheInitialState) {
  decoded(0.94f, 12345.0f, 77.0f);
  comfort_.frameAvailable = 0;
  comfort_update(&comfort_, params_);
  EXPECT_EQ(params_->pitch, 125.0f);
  EXPECT_EQ(params_->pv, 0.0f);
  EXPECT_EQ(params_->resEnergy, 500.0f);
  for (int h = 0; h < MAX_HARMONICS; ++h)
    EXPECT_EQ(params_->amplitudes[h], h < 62 ? 4.0160966f : 0.0f) << h;
  for (int i = 0; i < LPC_ORDER; ++i) EXPECT_EQ(params_->lsf[i], 300.0f + 400.0f * i);
  // The background itself is not tracked from a comfort-noise frame.
  EXPECT_EQ(comfort_.level, 500.0f);
  EXPECT_EQ(lsf_[0], 300.0f);
  EXPECT_EQ(comfort_.prevAvailable, 0);
  EXPECT_EQ(comfort_.frameAvailable, 1);
}

TEST_F(Comfort, NoiseEnvelopeKeeps45HzSpacing) {
  const float close[LPC_ORDER] = {500, 520, 530, 1000, 1040, 1100, 2000, 3000, 3010, 3500};
  for (int i = 0; i < LPC_ORDER; ++i) lsf_[i] = close[i];
  comfort_.frameAvailable = 0;
  comfort_update(&comfort_, params_);
  const float expected[LPC_ORDER] = {500, 545, 590, 1000, 1045, 1100, 2000, 3000, 3045, 3500};
  for (int i = 0; i < LPC_ORDER; ++i) EXPECT_EQ(params_->lsf[i], expected[i]) << i;
  EXPECT_EQ(lsf_[1], 520.0f);  // the tracked envelope keeps its values
}

// Scale applied to the decoded amplitudes (3.0) of each call after a
// sequence of calls; 'C' is a comfort-noise call, 'F' a decoded frame.
struct FadeCase {
  const char *calls;
  float scales[8];  // per call: amplitude[0] / its unscaled value
};

TEST_F(Comfort, FadeInOverThreeCallsAfterComfortNoise) {
  const float a = 4.0160966f;  // comfort-noise amplitude at level 500
  const FadeCase cases[] = {
      {"CFFFF", {1, 0.33333334f, 0.6666667f, 1, 1}},
      {"CCFFF", {1, 1, 0.33333334f, 0.6666667f, 1}},
      // A fade still running scales the comfort noise too, and the next
      // decoded frame restarts it.
      {"CFCFFF", {1, 0.33333334f, 0.6666667f, 0.33333334f, 0.6666667f, 1}},
      {"FFF", {1, 1, 1}},
  };
  for (const FadeCase &c : cases) {
    SCOPED_TRACE(c.calls);
    TearDown();  // a fresh state per case
    SetUp();
    for (int k = 0; c.calls[k]; ++k) {
      const bool noise = c.calls[k] == 'C';
      decoded(0.94f, 12345.0f, 3.0f);  // voiced: the level is not tracked
      if (noise) comfort_.frameAvailable = 0;
      comfort_update(&comfort_, params_);
      const float unscaled = noise ? a : 3.0f;
      EXPECT_EQ(params_->amplitudes[0], static_cast<float>(unscaled * c.scales[k])) << "call " << k;
      EXPECT_EQ(params_->amplitudes[MAX_HARMONICS - 1], 0.0f);
    }
  }
}

TEST_F(Comfort, BackgroundLevelFollowsUnvoicedAndSilentFrames) {
  // pv, energy, level afterwards
  const struct {
    float pv, energy, level;
  } steps[] = {
      {0.0f, 1000000.0f, 505.0f},  // first silent frame: the background energy raises it 1 %
      {0.0f, 200.0f, 200.0f},      // a quieter frame sets it at once
      {0.0f, 300.0f, 202.0f},      // louder ones raise it by 1 % each
      {0.94f, 10.0f, 202.0f},      // voiced and mixed frames leave it alone
      {0.3f, 10.0f, 202.0f},      {0.0f, 300.0f, 204.02f},
  };
  for (const auto &s : steps) {
    decoded(s.pv, s.energy, 1.0f);
    comfort_update(&comfort_, params_);
    EXPECT_FLOAT_EQ(comfort_.level, s.level);
  }
  EXPECT_EQ(comfort_.level, static_cast<float>(202.0 * static_cast<double>(1.01f)));
}

TEST_F(Comfort, BackgroundEnvelopeFollowsUnvoicedFramesOnly) {
  decoded(0.94f, 1.0f, 1.0f);
  comfort_update(&comfort_, params_);
  EXPECT_EQ(lsf_[3], 1500.0f);
  decoded(0.0f, 1.0f, 1.0f);  // lsf[3] = 1390
  comfort_update(&comfort_, params_);
  EXPECT_EQ(lsf_[3], static_cast<float>(0.029999971389770508 * 1390.0 + 0.97f * 1500.0));
  EXPECT_FLOAT_EQ(lsf_[3], 1496.7f);
}

TEST(SmoothUnvoicedLsf, ElevenUnvoicedCallsSwitchToTheSlowEnvelope) {
  float slow[LPC_ORDER] = {};
  int32_t count = 10;
  float lsf[LPC_ORDER];
  float expectedSlow[LPC_ORDER];
  for (int call = 1; call <= 13; ++call) {
    float own[LPC_ORDER];
    for (int i = 0; i < LPC_ORDER; ++i) own[i] = lsf[i] = 300.0f + 400.0f * i + 10.0f * call;
    if (call == 1)
      for (int i = 0; i < LPC_ORDER; ++i) expectedSlow[i] = own[i];
    for (int i = 0; i < LPC_ORDER; ++i)
      expectedSlow[i] = static_cast<float>(0.8f * static_cast<double>(expectedSlow[i]) +
                                           0.2f * static_cast<double>(own[i]));
    smooth_unvoiced_lsf(lsf, slow, &count, 0.0f);
    SCOPED_TRACE(call);
    EXPECT_EQ(count, call <= 10 ? 10 - call : 0);
    for (int i = 0; i < LPC_ORDER; ++i) {
      EXPECT_EQ(slow[i], expectedSlow[i]);
      EXPECT_EQ(lsf[i], call <= 10 ? own[i] : expectedSlow[i]);
    }
  }
  // A voiced call restarts the count and keeps its own envelope.
  for (int i = 0; i < LPC_ORDER; ++i) lsf[i] = 1000.0f + i;
  smooth_unvoiced_lsf(lsf, slow, &count, 0.5f);
  EXPECT_EQ(count, 10);
  EXPECT_EQ(lsf[0], 1000.0f);
  EXPECT_EQ(slow[0], expectedSlow[0]);
  smooth_unvoiced_lsf(lsf, slow, &count, 0.0f);
  EXPECT_EQ(count, 9);
  EXPECT_EQ(slow[0], static_cast<float>(0.8f * 1000.0 + 0.2f * 1000.0));
}

}  // namespace
