// SPDX-License-Identifier: BSD-2-Clause
// The decoder driven through the codec interface: the drop and subframe
// schedule of every warp factor, comfort noise with its fade-in, and long
// runs on random slot contents (finite synthesis state, bounded output, no
// allocation).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include <tq8/lbc.h>
#include "codec/base/frame_bits.h"
#include "codec/base/memory.h"
#include "codec/lbc_handle.h"
#include "dsp/numeric.h"
#include "synthesis/decoder_state.h"

namespace {

// A decoder fed one 6-byte slot per call, the way the decoder stream does
// it: read position (0, 0), write position (5, 7).
class Decoder : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(lbc_decoder_create(&dec_), LBC_OK); }
  void TearDown() override { lbc_decoder_destroy(&dec_); }

  DecoderState *state() { return static_cast<DecoderState *>(dec_->state); }

  // The k-th frame of a speech-like sequence: runs of voiced frames with a
  // drifting pitch, mixed frames at the edges, unvoiced and silent gaps.
  static FrameIndices speech_frame(int k) {
    static const int8_t classes[16] = {3, 2, 1, 0, 0, 0, 0, 0, 0, 1, 2, 2, 1, 0, 0, 3};
    FrameIndices f{};
    f.frameClass = classes[k % 16];
    f.voicingIndex = static_cast<int16_t>((k * 3) % 8);
    f.pitchIndex = static_cast<int16_t>(20 + (k * 7) % 50);
    for (int s = 0; s < LSF_STAGES; ++s)
      f.lsfIndices[s] = static_cast<int16_t>((k * (s + 3) + s) % 16);
    f.gainIndex = static_cast<int16_t>(f.frameClass == 2 ? 10 + k % 6 : 16 + (k * 5) % 12);
    return f;
  }

  // One decode call on a freshly packed slot. Returns the status; consumed
  // tells whether the call read the slot.
  LbcStatus decode(const FrameIndices &f, bool *consumed) {
    std::memset(slot_, 0, sizeof slot_);
    uint16_t byte = 0;
    uint8_t bit = 0;
    FrameIndices copy = f;
    pack_frame(&copy, slot_, sizeof slot_, &byte, &bit);
    frame_ = LbcFrameBuffer{};
    frame_.pcm = pcm_;
    frame_.bits = slot_;
    frame_.size = sizeof slot_;
    frame_.writeByte = 5;
    frame_.writeBit = 7;
    frame_.sampleCount = 999;
    for (int16_t &s : pcm_) s = kUntouched;
    LbcStatus status = lbc_decode_frame(dec_, &frame_);
    *consumed = frame_.readByte != 0 || frame_.readBit != 0;
    return status;
  }

  uint8_t needs_input() {
    uint8_t needs = 99;
    EXPECT_EQ(lbc_needs_input(dec_, &needs), LBC_OK);
    return needs;
  }

  static constexpr int16_t kUntouched = -12345;
  LbcHandle *dec_ = nullptr;
  uint8_t slot_[LBC_SLOT_BYTES];
  int16_t pcm_[LBC_FRAME_SAMPLES];
  LbcFrameBuffer frame_{};
};

// The rows of the warp table: the drop cycle, the effective warp, the
// subframe schedule and the average number of samples per input frame.
struct WarpRow {
  float warp;
  int cycle;
  float effectiveWarp;
  int subframes, length, blocks, perFrame;
};

const WarpRow kWarpRows[] = {
    {0.2f, 4, 0.8f, 1, 144, 2, 36},        {0.25f, 4, 1.0f, 1, 180, 3, 45},
    {0.3f, 3, 0.90000004f, 1, 162, 2, 54}, {0.5f, 2, 1.0f, 1, 180, 3, 90},
    {0.6f, 1, 0.6f, 1, 108, 1, 108},       {0.7f, 1, 0.7f, 1, 124, 2, 124},
    {0.9f, 1, 0.9f, 1, 160, 2, 160},       {1.0f, 1, 1.0f, 1, 180, 3, 180},
    {1.1f, 1, 1.1f, 2, 99, 1, 198},        {1.5f, 1, 1.5f, 2, 134, 2, 268},
    {2.0f, 1, 2.0f, 2, 180, 3, 360},       {2.5f, 1, 2.5f, 3, 150, 2, 450},
    {3.5f, 1, 3.5f, 4, 156, 2, 624},       {5.0f, 1, 5.0f, 5, 180, 3, 900},
};

// Every call follows the schedule: calls inside a drop cycle deliver
// nothing and leave the PCM alone; synthesizing calls add `length` samples,
// and an output frame comes out exactly when the running total crosses a
// multiple of 180; a slot is read exactly when needsInput said so.
TEST_F(Decoder, EveryWarpRowFollowsItsScheduleOverALongRun) {
  for (const WarpRow &row : kWarpRows) {
    SCOPED_TRACE(row.warp);
    TearDown();
    SetUp();
    ASSERT_EQ(lbc_set_warp(dec_, row.warp), LBC_OK);
    long consumed = 0, synthesized = 0, outputFrames = 0, synthCalls = 0;
    const long inputFrames = 240 * row.cycle;  // a whole number of cycles and frames
    for (long call = 0; consumed < inputFrames || needs_input() == 0; ++call) {
      SCOPED_TRACE(call);
      const uint8_t needs = needs_input();
      bool read = false;
      ASSERT_EQ(decode(speech_frame(static_cast<int>(consumed)), &read), LBC_OK);
      ASSERT_EQ(read, needs == 1);
      consumed += read;
      const bool dropped = call % row.cycle != 0;
      if (dropped) {
        ASSERT_EQ(frame_.sampleCount, 0);
        ASSERT_EQ(state()->writeFlag, 0);
        ASSERT_EQ(pcm_[0], kUntouched);
        ASSERT_EQ(needs_input(), 1);
        continue;
      }
      ++synthCalls;
      ASSERT_EQ(state()->effectiveWarp, row.effectiveWarp);
      ASSERT_EQ(state()->synth->subframes, row.subframes);
      ASSERT_EQ(state()->synth->length, row.length);
      ASSERT_EQ(state()->synth->blocks, row.blocks);
      const long before = synthesized / LBC_FRAME_SAMPLES;
      synthesized += row.length;
      const bool completes = synthesized / LBC_FRAME_SAMPLES > before;
      ASSERT_EQ(frame_.sampleCount, completes ? LBC_FRAME_SAMPLES : 0);
      ASSERT_EQ(state()->writeFlag, completes ? 1 : 0);
      if (!completes) {
        ASSERT_EQ(pcm_[0], kUntouched);
      } else {
        // Completed frames alternate between the two buffers, A first, and
        // the caller gets the one just completed.
        const OutputBuffer *out = state()->output;
        ASSERT_EQ(out->ready, outputFrames % 2 == 0 ? 1 : 2);
        const int16_t *done = out->ready == 1 ? out->bufferA : out->bufferB;
        ASSERT_EQ(std::memcmp(pcm_, done, sizeof pcm_), 0);
      }
      outputFrames += completes;
      // This call's parameters are the next call's previous ones.
      const SynthParams *y = state()->synth;
      ASSERT_EQ(y->prevPitch, y->pitch);
      ASSERT_EQ(y->prevPv, y->pv);
      ASSERT_EQ(std::memcmp(y->prevAmplitudes, y->amplitudes, MAX_HARMONICS * sizeof(float)), 0);
      ASSERT_EQ(needs_input(), synthCalls % row.subframes == 0 ? 1 : 0);
    }
    EXPECT_EQ(consumed, inputFrames);
    EXPECT_EQ(synthesized, consumed * row.perFrame);
    EXPECT_EQ(outputFrames, synthesized / LBC_FRAME_SAMPLES);
  }
}

// A new warp factor waits for the running drop cycle and for the running
// input frame to finish.
TEST_F(Decoder, WarpChangesTakeEffectAtCycleAndFrameBoundaries) {
  bool read = false;
  ASSERT_EQ(lbc_set_warp(dec_, 0.25f), LBC_OK);
  ASSERT_EQ(decode(speech_frame(3), &read), LBC_OK);
  ASSERT_EQ(lbc_set_warp(dec_, 2.5f), LBC_OK);
  for (int call = 0; call < 3; ++call) {
    ASSERT_EQ(decode(speech_frame(4), &read), LBC_OK);
    EXPECT_TRUE(read);
    EXPECT_EQ(frame_.sampleCount, 0);
  }
  ASSERT_EQ(decode(speech_frame(5), &read), LBC_OK);
  EXPECT_EQ(state()->synth->length, 150);
  EXPECT_EQ(needs_input(), 0);
  ASSERT_EQ(lbc_set_warp(dec_, 1.0f), LBC_OK);
  for (int call = 0; call < 2; ++call) {
    ASSERT_EQ(decode(speech_frame(6), &read), LBC_OK);
    EXPECT_FALSE(read);
    EXPECT_EQ(state()->synth->length, 150);
  }
  EXPECT_EQ(needs_input(), 1);
  ASSERT_EQ(decode(speech_frame(6), &read), LBC_OK);
  EXPECT_TRUE(read);
  EXPECT_EQ(state()->synth->length, 180);
}

// The flat amplitude the reconstruction gives a frame of this energy and
// pitch.
float flat_amplitude(const FrameParams *p) {
  return static_cast<float>(std::sqrt(2.0 * p->resEnergy / harmonic_count(p->pitch)));
}

void expect_comfort_noise(const FrameParams *p) {
  EXPECT_EQ(p->pitch, 125.0f);
  EXPECT_EQ(p->pv, 0.0f);
  EXPECT_EQ(p->amplitudes[61], flat_amplitude(p));
  EXPECT_EQ(p->amplitudes[62], 0.0f);
}

TEST_F(Decoder, ComfortNoiseFromTheInitialStateThenFadeIn) {
  bool read = true;
  ASSERT_EQ(lbc_request_comfort_noise(dec_), LBC_OK);
  ASSERT_EQ(decode(speech_frame(4), &read), LBC_OK);
  EXPECT_FALSE(read);  // the slot waits for the next call
  EXPECT_EQ(frame_.sampleCount, LBC_FRAME_SAMPLES);
  const FrameParams *p = state()->params;
  expect_comfort_noise(p);
  EXPECT_EQ(p->resEnergy, 500.0f);
  EXPECT_EQ(p->amplitudes[0], 4.0160966f);
  for (int i = 0; i < LPC_ORDER; ++i) EXPECT_EQ(p->lsf[i], 300.0f + 400.0f * i) << i;

  const float fade[] = {0.33333334f, 0.6666667f, 1.0f, 1.0f};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(decode(speech_frame(4 + k), &read), LBC_OK);  // voiced frames
    EXPECT_TRUE(read);
    ASSERT_GT(p->pv, 0.0f);
    EXPECT_FLOAT_EQ(p->amplitudes[0], flat_amplitude(p) * fade[k]);
  }
}

// With warp 2 a comfort-noise frame covers both calls of its frame and
// reads nothing; the fade-in then steps once per synthesizing call, so the
// next input frame's two calls get 1/3 and 2/3.
TEST_F(Decoder, ComfortNoiseSpreadOverSubframesFadesPerCall) {
  ASSERT_EQ(lbc_set_warp(dec_, 2.0f), LBC_OK);
  bool read = false;
  for (int k = 0; k < 4; ++k) ASSERT_EQ(decode(speech_frame(4 + k / 2), &read), LBC_OK);
  ASSERT_EQ(needs_input(), 1);
  ASSERT_EQ(lbc_request_comfort_noise(dec_), LBC_OK);
  const float level = state()->comfort->level;
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    ASSERT_EQ(decode(speech_frame(6), &read), LBC_OK);
    EXPECT_FALSE(read);
    expect_comfort_noise(state()->params);
    EXPECT_EQ(state()->params->resEnergy, level);
  }
  EXPECT_EQ(needs_input(), 1);
  const float fade[] = {0.33333334f, 0.6666667f, 1.0f, 1.0f};
  for (int call = 0; call < 4; ++call) {
    SCOPED_TRACE(call);
    ASSERT_EQ(decode(speech_frame(6 + call / 2), &read), LBC_OK);
    EXPECT_EQ(read, call % 2 == 0);
    const FrameParams *p = state()->params;
    ASSERT_GT(p->pv, 0.0f);
    EXPECT_FLOAT_EQ(p->amplitudes[0], flat_amplitude(p) * fade[call]);
  }
}

bool all_finite(const float *x, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(x[i])) return false;
  return true;
}

// Every float the synthesis keeps between calls.
void expect_finite_state(const DecoderState *s) {
  const FrameParams *p = s->params;
  ASSERT_TRUE(std::isfinite(p->pv) && std::isfinite(p->pitch) && std::isfinite(p->resEnergy));
  ASSERT_TRUE(all_finite(p->lsf, LPC_ORDER) && all_finite(p->amplitudes, MAX_HARMONICS));
  const SynthParams *y = s->synth;
  ASSERT_TRUE(std::isfinite(y->pitch) && std::isfinite(y->pv) && std::isfinite(y->prevPitch) &&
              std::isfinite(y->prevPv));
  ASSERT_TRUE(all_finite(y->amplitudes, MAX_HARMONICS) &&
              all_finite(y->prevAmplitudes, MAX_HARMONICS));
  ASSERT_TRUE(all_finite(y->lsf, LPC_ORDER) && all_finite(y->slowLsf, LPC_ORDER));
  const FrameHistory *q = s->history;
  ASSERT_TRUE(std::isfinite(q->pitch) && std::isfinite(q->pv));
  ASSERT_TRUE(all_finite(q->amplitudes, MAX_HARMONICS) && all_finite(q->lsf, LPC_ORDER));
  const WaveState *w = s->wave;
  ASSERT_TRUE(all_finite(w->table, WAVE_TABLE_ENTRIES));
  ASSERT_TRUE(std::isfinite(w->step) && std::isfinite(w->tablePhase) &&
              std::isfinite(w->pitchPhase));
  ASSERT_TRUE(all_finite(s->lpcSynth->lastLsf, LPC_ORDER) &&
              all_finite(s->lpcSynth->memory, LPC_ORDER));
  ASSERT_TRUE(std::isfinite(s->comfort->level) && all_finite(s->comfort->lsf, LPC_ORDER));
}

// Random slot contents, random warp factors and comfort-noise requests:
// the synthesis state stays finite after every call, every delivered
// sample lies within +-32000, and no call allocates.
TEST_F(Decoder, RandomSlotsKeepTheSynthesisFiniteAndBounded) {
  std::mt19937 rng(20240611);
  std::uniform_real_distribution<float> warps(0.2f, 5.0f);
  const long allocations = codec_alloc_calls();
  long delivered = 0;
  for (int call = 0; call < 6000; ++call) {
    if (call % 97 == 0) {
      ASSERT_EQ(lbc_set_warp(dec_, call % 3 == 0 ? 1.0f : warps(rng)), LBC_OK);
    }
    if (call % 173 == 0) {
      ASSERT_EQ(lbc_request_comfort_noise(dec_), LBC_OK);
    }
    for (uint8_t &b : slot_) b = static_cast<uint8_t>(rng());
    frame_ = LbcFrameBuffer{};
    frame_.pcm = pcm_;
    frame_.bits = slot_;
    frame_.size = sizeof slot_;
    frame_.writeByte = 5;
    frame_.writeBit = 7;
    ASSERT_EQ(lbc_decode_frame(dec_, &frame_), LBC_OK) << call;
    expect_finite_state(state());
    if (HasFatalFailure()) FAIL() << "call " << call;
    if (frame_.sampleCount == LBC_FRAME_SAMPLES) {
      ++delivered;
      for (int i = 0; i < LBC_FRAME_SAMPLES; ++i) {
        ASSERT_TRUE(pcm_[i] >= -32000 && pcm_[i] <= 32000) << "call " << call << ": " << pcm_[i];
      }
    }
  }
  EXPECT_EQ(codec_alloc_calls(), allocations);
  EXPECT_GT(delivered, 1000);
}

}  // namespace
