// SPDX-License-Identifier: BSD-2-Clause
// The voice-activity detector: its first-call thresholds, the level
// trackers, the hangovers, and its decisions on noise, silence and quiet
// backgrounds through the whole pitch estimator.
#include "analysis/pitch_estimator.h"
#include "analysis/voice_activity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "codec/base/memory.h"

namespace {

struct VadHolder {
  VadState *state = nullptr;
  VadHolder() { EXPECT_EQ(vad_state_create(&state), 0); }
  ~VadHolder() { vad_state_destroy(&state); }
};

float power_of_db(double db) { return static_cast<float>(std::pow(10.0, db / 10.0)); }

TEST(VadTest, CreateAndAllocationFailure) {
  VadHolder vad;
  ASSERT_NE(vad.state, nullptr);
  EXPECT_EQ(vad.state->prevLevel, 50.0f);
  EXPECT_EQ(vad.state->frameCount, 0);
  EXPECT_EQ(vad.state->speechLevel, 70.0f);
  EXPECT_EQ(vad.state->backgroundLevel, 50.0f);
  EXPECT_EQ(vad.state->hangover, 0);
  EXPECT_EQ(vad.state->voicingHangover, 0);
  EXPECT_EQ(vad.state->prevDecision, 1);
  EXPECT_EQ(vad.state->spread, 20.0f);

  const long live = codec_alloc_live();
  codec_alloc_fail_after(0);
  VadState sentinel{};
  VadState *failed = &sentinel;  // must be overwritten with null
  EXPECT_EQ(vad_state_create(&failed), 1);
  codec_alloc_fail_after(-1);
  EXPECT_EQ(failed, nullptr);
  vad_state_destroy(&failed);
  vad_state_destroy(nullptr);
  EXPECT_EQ(codec_alloc_live(), live);
}

// First call, r <= 0.7: spread 0.85 * 20 + 0.14999998 * (70 - 50) = 20.0 and
// threshold 50 + 0.2 * 20 = 54 dB.
TEST(VadTest, FirstCallThreshold) {
  struct Case {
    double db;
    float r;
    int16_t flag, permission, hangover, voicingHangover;
  } const cases[] = {
      {55.0, 0.0f, 1, 1, 0, 0},
      // Decision 0, but the previous decision starts at 1: the hangover of
      // trunc(62.5 - 30) = 32 begins at once and keeps the flag; the voicing
      // hangover keeps the permission.
      {53.0, 0.0f, 1, 1, 31, 1},
      // A periodic frame earns the permission on its own (spread > 10).
      {53.0, 0.6f, 1, 1, 31, 0},
      {54.1, 0.0f, 1, 1, 0, 0},
      {53.9, 0.0f, 1, 1, 31, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.db << " dB, r " << c.r);
    VadHolder vad;
    int16_t flag = -1, permission = -1;
    detect_voice_activity(vad.state, power_of_db(c.db), c.r, &flag, &permission);
    EXPECT_EQ(flag, c.flag);
    EXPECT_EQ(permission, c.permission);
    EXPECT_EQ(vad.state->hangover, c.hangover);
    EXPECT_EQ(vad.state->voicingHangover, c.voicingHangover);
    EXPECT_EQ(vad.state->prevDecision, c.hangover == 0 ? 1 : 0);
    EXPECT_NEAR(vad.state->spread, 20.0f, 1e-5f);
    EXPECT_NEAR(vad.state->prevLevel, c.db, 1e-4);
    EXPECT_EQ(vad.state->frameCount, 1);
  }
}

// Speech ends (decision 1 -> 0) with the levels a given spread apart; the
// flag stays for hangover - 1 frames.
TEST(VadTest, HangoverAfterSpeech) {
  struct Case {
    float spread;
    int flagged;
  } const cases[] = {
      {5.0f, 39}, {15.0f, 39}, {20.0f, 31}, {25.0f, 24}, {30.0f, 16}, {35.0f, 9}, {50.0f, 9},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "spread " << c.spread);
    VadHolder vad;
    VadState *s = vad.state;
    s->frameCount = 5;
    s->speechLevel = 70.0f;
    s->backgroundLevel = 70.0f - c.spread;
    s->spread = c.spread;
    s->prevLevel = 0.0f;
    int flagged = 0;
    bool ended = false;
    for (int n = 0; n < 60; ++n) {
      int16_t flag, permission;
      // 0 dB frames with r = 0.6: no level adaptation, decision 0.
      detect_voice_activity(s, 1.0f, 0.6f, &flag, &permission);
      if (flag == 1) {
        EXPECT_FALSE(ended) << "frame " << n;
        ++flagged;
      } else {
        ended = true;
      }
    }
    EXPECT_EQ(flagged, c.flagged);
    EXPECT_EQ(s->hangover, 0);
  }
}

TEST(VadTest, LevelTrackerThresholds) {
  struct Case {
    const char *label;
    int16_t frameCount;
    float prevLevel, r;
    float speechLevel, backgroundLevel;  // expected after the call
  } const cases[] = {
      // Speech level: decays by 0.1125 only for r > 0.7, then jumps up to p.
      {"r 0.7 leaves the speech level", 0, 40.0f, 0.7f, 70.0f, 50.0f},
      {"r above 0.7 decays it", 0, 40.0f, 0.70001f, 69.8875f, 50.0f},
      {"and lifts it to a louder p", 0, 75.0f, 0.9f, 75.0f, 50.0f},
      // Background: rises by about 1 dB only for r < 0.5 from the sixth call,
      // then drops to p when p is below it and above 10 dB.
      {"r 0.5 leaves the background", 5, 60.0f, 0.5f, 70.0f, 50.0f},
      {"r below 0.5 raises it", 5, 60.0f, 0.49f, 70.0f, 50.99999905f},
      {"and drops it to a quieter p", 5, 30.0f, 0.49f, 70.0f, 30.0f},
      {"but not to p of 10 dB or less", 5, 10.0f, 0.49f, 70.0f, 50.99999905f},
      {"not before the sixth call", 4, 30.0f, 0.0f, 70.0f, 50.0f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    VadHolder vad;
    VadState *s = vad.state;
    s->frameCount = c.frameCount;
    s->prevLevel = c.prevLevel;
    int16_t flag, permission;
    detect_voice_activity(s, power_of_db(60.0), c.r, &flag, &permission);
    EXPECT_FLOAT_EQ(s->speechLevel, c.speechLevel);
    EXPECT_FLOAT_EQ(s->backgroundLevel, c.backgroundLevel);
  }

  // Once adapting, a spread below 15 pulls the background up to 15 dB under
  // the speech level, after the threshold was computed.
  VadHolder vad;
  VadState *s = vad.state;
  s->frameCount = 5;
  s->backgroundLevel = 60.0f;
  s->spread = 10.0f;
  s->prevLevel = 40.0f;
  int16_t flag, permission;
  detect_voice_activity(s, power_of_db(40.0), 0.6f, &flag, &permission);
  EXPECT_NEAR(s->spread, 0.85 * 10 + 0.15 * 10, 1e-5);
  EXPECT_EQ(s->backgroundLevel, 55.0f);
}

// The voicing permission outlasts the last supporting frame by 5 frames.
TEST(VadTest, VoicingHangover) {
  VadHolder vad;
  VadState *s = vad.state;
  s->frameCount = 5;
  s->prevLevel = 0.0f;
  int16_t flag, permission;
  // A periodic frame (r > 0.513 with the spread above 10) permits voicing
  // though its level is far below the threshold.
  detect_voice_activity(s, 1.0f, 0.6f, &flag, &permission);
  EXPECT_EQ(permission, 1);
  EXPECT_EQ(s->voicingHangover, 0);
  for (int n = 1; n <= 8; ++n) {
    detect_voice_activity(s, 1.0f, 0.0f, &flag, &permission);
    EXPECT_EQ(permission, n <= 5 ? 1 : 0) << "frame " << n;
    EXPECT_EQ(s->voicingHangover, n < 5 ? n : 5);
  }
  detect_voice_activity(s, 1.0f, 0.52f, &flag, &permission);
  EXPECT_EQ(permission, 1);
  EXPECT_EQ(s->voicingHangover, 0);
}

// Whole-estimator runs on unvoiced inputs: DC-blocked Gaussian noise of the
// given RMS (0 = digital silence).
struct NoiseRun {
  int flagged = 0;       // frames with the speech flag
  int lastFlagged = -1;  // last such frame
  int permitted = 0;     // frames with voicing permitted
  int lastPermitted = -1;
  int periodic = 0;         // frames whose lag-free correlation exceeds 0.7
  float level = 0.0f;       // level of the last frame, dB
  float background = 0.0f;  // tracked background level at the end
};

NoiseRun run_noise(double rms, int frames) {
  PitchState *state = nullptr;
  EXPECT_EQ(pitch_state_create(&state), 0);
  std::mt19937 rng(11);
  std::normal_distribution<double> gauss(0.0, 1.0);
  float previousInput = 0.0f, previousOutput = 0.0f;
  FrameParams params{};
  NoiseRun run;
  for (int n = 0; n < frames; ++n) {
    float frame[180];
    for (float &v : frame) {
      const float in = static_cast<float>(std::trunc(rms * gauss(rng)));
      previousOutput = static_cast<float>((in - previousInput) + 0.99 * previousOutput);
      previousInput = in;
      v = previousOutput;
    }
    float pitch, delay;
    int16_t permission;
    estimate_pitch(frame, 180, state, &params, &pitch, &delay, &permission);
    if (params.speechFlag) {
      ++run.flagged;
      run.lastFlagged = n;
    }
    if (permission) {
      ++run.permitted;
      run.lastPermitted = n;
    }
    if (state->correlation / state->lagWeights[state->lag - 5] > 0.7f) ++run.periodic;
  }
  run.level = state->vad->prevLevel;
  run.background = state->vad->backgroundLevel;
  pitch_state_destroy(&state);
  return run;
}

TEST(VadSignalTest, DigitalSilenceSettlesAfterTheHangover) {
  const NoiseRun run = run_noise(0.0, 200);
  // The first call's hangover of 32 keeps 31 frames; voicing stays permitted
  // through the first five calls (the voicing hangover starts at 0).
  EXPECT_EQ(run.lastFlagged, 30);
  EXPECT_EQ(run.flagged, 31);
  EXPECT_EQ(run.lastPermitted, 4);
  EXPECT_EQ(run.periodic, 0);
  // The 0.1 offset through the high-pass filter: about -66 dB.
  EXPECT_NEAR(run.level, -66.3f, 1.0f);
}

TEST(VadSignalTest, QuietBackgroundSettlesAfterTheHangover) {
  // About 20 dB: the background level follows it down from 50 dB.
  const NoiseRun run = run_noise(10.0, 200);
  EXPECT_LE(run.lastFlagged, 40);
  EXPECT_LE(run.lastPermitted, 10);
  EXPECT_NEAR(run.background, 20.0f, 3.0f);
}

TEST(VadSignalTest, WhiteNoiseIsActiveButAperiodic) {
  // A 60 dB noise is activity: the flag stays. Its correlation stays low,
  // so the speech level never follows it.
  const NoiseRun run = run_noise(1000.0, 200);
  EXPECT_EQ(run.flagged, 200);
  EXPECT_LE(run.periodic, 10);
}

}  // namespace
