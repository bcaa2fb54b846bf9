// SPDX-License-Identifier: BSD-2-Clause
// Drop decisions (warp_step), the subframe schedule and interpolation
// factors (interpolate_subframe), and the envelope interpolation.
#include "synthesis/time_scaling.h"

#include <gtest/gtest.h>

#include "quant/frame_params.h"
#include "synthesis/synth_params.h"

namespace {

TEST(WarpStep, DropCycleAndEffectiveWarp) {
  const struct {
    float warp;
    int cycle;
    float effectiveWarp;
  } rows[] = {{0.2f, 4, 0.8f}, {0.25f, 4, 1.0f}, {0.3f, 3, 0.90000004f},
              {0.5f, 2, 1.0f}, {0.6f, 1, 0.6f},  {0.99f, 1, 0.99f},
              {1.0f, 1, 1.0f}, {3.5f, 1, 3.5f},  {5.0f, 1, 5.0f}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.warp);
    float effective = -1.0f;
    int16_t counter = 0;
    for (int call = 0; call < 3 * r.cycle; ++call) {
      const float before = effective;
      const uint16_t dropped = warp_step(r.warp, &effective, &counter);
      EXPECT_EQ(dropped, call % r.cycle == 0 ? 0 : 1) << "call " << call;
      if (dropped) {
        EXPECT_EQ(effective, before);  // a dropped call keeps the effective warp
      } else {
        EXPECT_EQ(effective, r.effectiveWarp);
      }
    }
  }
}

TEST(WarpStep, NewWarpActsOnlyAfterTheCycleRunsDown) {
  float effective = 1.0f;
  int16_t counter = 0;
  EXPECT_EQ(warp_step(0.2f, &effective, &counter), 0);
  EXPECT_EQ(counter, 3);
  for (int call = 0; call < 3; ++call) EXPECT_EQ(warp_step(2.0f, &effective, &counter), 1);
  EXPECT_EQ(effective, 0.8f);
  EXPECT_EQ(warp_step(2.0f, &effective, &counter), 0);
  EXPECT_EQ(effective, 2.0f);
  EXPECT_EQ(counter, 0);
}

TEST(InterpolateLsf, SpacingCascadesUpwardAndTheTopIsCapped) {
  const float previous[LPC_ORDER] = {100, 110, 120, 130, 1000, 2000, 3000, 3500, 3900, 3950};
  const float current[LPC_ORDER] = {300, 310, 320, 330, 1200, 2200, 3200, 3700, 4100, 4150};
  float out[LPC_ORDER];
  interpolate_lsf(current, previous, 0.5f, out);
  // Half-way: 200, 210, 220, 230, 1100, 2100, 3100, 3600, 4000, 4050; then
  // spaced, and the top held at 3999 although that is within 45 Hz of 4000.
  const float expected[LPC_ORDER] = {200, 245, 290, 335, 1100, 2100, 3100, 3600, 4000, 3999};
  for (int i = 0; i < LPC_ORDER; ++i) EXPECT_EQ(out[i], expected[i]) << i;

  interpolate_lsf(current, previous, 0.0f, out);
  EXPECT_EQ(out[0], 100.0f);
  EXPECT_EQ(out[1], 145.0f);
  EXPECT_EQ(out[9], 3950.0f);
}

class Subframes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(frame_params_create(&current_, nullptr), 0);
    ASSERT_EQ(synth_params_create(&synth_), 0);
    ASSERT_EQ(frame_history_create(&history_), 0);
  }
  void TearDown() override {
    frame_params_destroy(&current_);
    synth_params_destroy(&synth_);
    frame_history_destroy(&history_);
  }
  // Flat amplitudes on the harmonics of the pitch, envelope 200 Hz above
  // the initial history's.
  void set_frame(FrameParams *p, float pitch, float pv, float amplitude) {
    p->pitch = pitch;
    p->pv = pv;
    for (int h = 0; h < MAX_HARMONICS; ++h) p->amplitudes[h] = h < 30 ? amplitude : 0.0f;
    for (int i = 0; i < LPC_ORDER; ++i) p->lsf[i] = 500.0f + 380.0f * i;
  }
  FrameParams *current_ = nullptr;
  SynthParams *synth_ = nullptr;
  FrameHistory *history_ = nullptr;
};

// The interpolation factor of each call shows in the synthesized pitch,
// envelope and voicing; the history follows the frame on its last call.
TEST_F(Subframes, InterpolationFactorPerCall) {
  const struct {
    const char *name;
    float warp;
    float historyPv, currentPv;
    float t[5];
  } cases[] = {
      {"warp 1", 1.0f, 0.94f, 0.94f, {1}},
      {"warp 2, voiced", 2.0f, 0.94f, 0.5f, {0.5f, 1}},
      {"warp 3, unvoiced", 3.0f, 0.0f, 0.0f, {1.0f / 3, 2.0f / 3, 1}},
      {"warp 2, onset", 2.0f, 0.0f, 0.94f, {0, 1}},
      {"warp 3, offset", 3.0f, 0.94f, 0.0f, {0, 1, 1}},
      {"warp 4, onset", 4.0f, 0.0f, 0.94f, {0, 0, 1, 1}},
      {"warp 5, offset", 5.0f, 0.5f, 0.0f, {0, 0, 1, 1, 1}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    history_->pitch = 100.0f;
    history_->pv = c.historyPv;
    for (int h = 0; h < 30; ++h) history_->amplitudes[h] = 2.0f;
    set_frame(current_, 60.0f, c.currentPv, 6.0f);
    const int subframes = static_cast<int>(c.warp);
    for (int call = 0; call < subframes; ++call) {
      SCOPED_TRACE(call);
      uint8_t needsInput = 7;
      // A warp change inside the frame does not touch its schedule.
      interpolate_subframe(current_, synth_, history_, call == 0 ? c.warp : 1.0f, &needsInput);
      const float t = c.t[call];
      EXPECT_EQ(synth_->subframes, subframes);
      EXPECT_EQ(synth_->remaining, subframes - call - 1);
      EXPECT_EQ(needsInput, call == subframes - 1 ? 1 : 0);
      EXPECT_EQ(synth_->pitch, static_cast<float>(100.0 - 40.0 * static_cast<double>(t)));
      EXPECT_EQ(synth_->lsf[2], static_cast<float>(1100.0 + 160.0 * static_cast<double>(t)));
      EXPECT_EQ(synth_->pv, t < 0.5f ? c.historyPv : c.currentPv);
      EXPECT_EQ(history_->pitch, call == subframes - 1 ? 60.0f : 100.0f);
    }
    EXPECT_EQ(history_->pv, c.currentPv);
    EXPECT_EQ(history_->lsf[2], 1260.0f);
    EXPECT_EQ(history_->amplitudes[0], 6.0f);
  }
}

TEST_F(Subframes, AmplitudesAreInterpolatedOnTheCallsHarmonics) {
  history_->pitch = 80.0f;
  history_->pv = 0.94f;
  for (int h = 0; h < 30; ++h) history_->amplitudes[h] = 2.0f;
  set_frame(current_, 80.0f, 0.94f, 6.0f);
  uint8_t needsInput = 0;
  interpolate_subframe(current_, synth_, history_, 2.0f, &needsInput);
  // Equal pitches: no resampling; harmonic_count(80) = 39, of which 30 carry
  // amplitude in both frames.
  for (int h = 0; h < MAX_HARMONICS; ++h)
    EXPECT_EQ(synth_->amplitudes[h], h < 30 ? 4.0f : 0.0f) << h;

  // The next frame, at pitch 120 with amplitudes on all 90 entries, starts
  // half-way at pitch 100: harmonic_count(100) = 49 harmonics, zero beyond.
  interpolate_subframe(current_, synth_, history_, 2.0f, &needsInput);
  ASSERT_EQ(needsInput, 1);
  for (int h = 0; h < MAX_HARMONICS; ++h) history_->amplitudes[h] = 6.0f;
  set_frame(current_, 120.0f, 0.94f, 6.0f);
  for (int h = 0; h < MAX_HARMONICS; ++h) current_->amplitudes[h] = 6.0f;
  interpolate_subframe(current_, synth_, history_, 2.0f, &needsInput);
  EXPECT_EQ(synth_->pitch, 100.0f);
  // Harmonic 1 of pitch 100 lies below the first harmonic of pitch 80, on
  // the resampler's ramp from 0 Hz.
  EXPECT_GT(synth_->amplitudes[0], 4.0f);
  EXPECT_LT(synth_->amplitudes[0], 6.0f);
  for (int h = 1; h < MAX_HARMONICS; ++h)
    EXPECT_EQ(synth_->amplitudes[h], h < 49 ? 6.0f : 0.0f) << h;
}

}  // namespace
