// SPDX-License-Identifier: BSD-2-Clause
// Synthesis filter and output framing: the five-block envelope schedule
// against a double-precision reference, continuity across calls, clipping,
// robustness for extreme inputs, the store_output sequences, and the whole
// per-call chain staying finite.
#include "synthesis/lpc_synthesis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "codec/base/memory.h"
#include "dsp/numeric.h"
#include "synthesis/excitation.h"
#include "synthesis/formant_enhancement.h"
#include "synthesis/output_buffer.h"

namespace {

// Ten LSFs 400 Hz apart, in order. A newly created state holds the same values in lastLsf, so a
// first call with this envelope has nothing to interpolate.
const float kEven[10] = {300, 700, 1100, 1500, 1900, 2300, 2700, 3100, 3500, 3900};

struct Lcg {
  uint32_t state;
  // The state wraps modulo 2^32, and its low 8 bits, the least random ones of such a generator,
  // are dropped; the remaining 24 bits divided by 2^24 give a fraction in [0, 1). Each draw
  // advances the state, so adding or moving one changes every later value of a test.
  float uniform(double lo, double hi) {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(lo + (hi - lo) * (state >> 8) / 16777216.0);
  }
};

// The filter written out plainly in double: block b uses the envelope at
// t = b / 4 of the way from the previous call's LSFs to the current ones.
void reference_filter(const float *lastLsf, const float *lsf, const float *memory, const float *x,
                      const int32_t *blockLength, double *y, int32_t length) {
  // Output n is kept at index 10 + n, behind the ten remembered outputs with the newest last: for
  // n = 0, the tap i = 1 reads history[9], which is memory[9].
  double history[10 + 180];
  for (int i = 0; i < 10; ++i) history[i] = memory[i];
  int32_t n = 0;
  for (int b = 0; b < 5; ++b) {
    float envelope[10];
    // t runs through 0, 0.25, 0.5 and 0.75; block 4 copies the target instead of computing it, so
    // no rounding enters there.
    float t = static_cast<float>(0.25 * b);
    for (int i = 0; i < 10; ++i) {
      envelope[i] =
          b == 4 ? lsf[i]
                 : static_cast<float>(lastLsf[i] + (static_cast<double>(lsf[i]) - lastLsf[i]) * t);
    }
    // Only the three interpolated blocks are spaced; the first and last use their envelopes as
    // given. A value is moved only if it lies more than 45 Hz below its lower neighbour, and since
    // that neighbour may itself have been moved, a shift can carry upward. In the crossing case at
    // t = 0.75, the pair 1400 and 660 becomes 1400 and 1445.
    for (int i = 1; b > 0 && b < 4 && i < 10; ++i) {
      if (static_cast<double>(envelope[i]) + 45.0f < envelope[i - 1]) {
        envelope[i] = static_cast<float>(static_cast<double>(envelope[i - 1]) + 45.0f);
      }
    }
    float a[11];
    lsf_to_lpc(envelope, 10, 0.000125f, a);
    // The coefficients change at a block boundary but the history runs on, so the first samples of
    // a block are still fed by outputs of the previous envelope.
    for (int32_t k = 0; k < blockLength[b]; ++k, ++n) {
      double v = x[n];
      for (int i = 1; i <= 10; ++i) v -= a[i] * history[10 + n - i];
      history[10 + n] = v;
    }
  }
  // The block lengths must add up to the call's length. A failed assertion here leaves only this
  // helper, with y not filled in; the calling test goes on.
  ASSERT_EQ(n, length);
  for (int32_t i = 0; i < length; ++i) y[i] = history[10 + i];
}

struct LpcFixture : ::testing::Test {
  LpcSynthState *state = nullptr;
  void SetUp() override { ASSERT_EQ(lpc_synth_state_create(&state), 0); }
  void TearDown() override { lpc_synth_state_destroy(&state); }
};

TEST_F(LpcFixture, FiveBlockEnvelopeScheduleMatchesReference) {
  const float formants[10] = {450, 520, 1000, 1400, 1480, 2100, 2450, 2600, 3300, 3700};
  // From the even envelope to this one the third and fourth LSFs cross: a
  // quarter of the way they lie 20 Hz apart (left alone, since the fourth is
  // not below the third), half way the fourth lies 360 Hz below the third
  // and is moved to 45 Hz above it.
  const float crossing[10] = {300, 700, 1500, 380, 1900, 2300, 2700, 3100, 3500, 3900};
  // The middle blocks are a quarter of the length rounded down, the first is half of that rounded
  // down, and the last takes the remainder: for 99 these are 24, 12 and 99 - 12 - 72 = 15.
  const struct {
    int16_t length;
    int32_t blocks[5];
    const float *from;
    const float *to;
  } cases[] = {
      {180, {22, 45, 45, 45, 23}, kEven, formants},
      {99, {12, 24, 24, 24, 15}, formants, kEven},
      {162, {20, 40, 40, 40, 22}, kEven, formants},
      {90, {11, 22, 22, 22, 13}, kEven, crossing},
  };
  Lcg rng{99u};
  for (const auto &c : cases) {
    // Both parts of the state are overwritten, so the cases don't depend on each other; the random
    // memory makes the filter's ringing from earlier samples part of the comparison.
    for (int i = 0; i < 10; ++i) {
      state->lastLsf[i] = c.from[i];
      state->memory[i] = rng.uniform(-300.0, 300.0);
    }
    // Copied before the call, which replaces the state's memory with its own last outputs.
    float memory[10];
    for (int i = 0; i < 10; ++i) memory[i] = state->memory[i];
    float buffer[10 + 180];
    float x[180];
    for (int i = 0; i < c.length; ++i) x[i] = buffer[10 + i] = rng.uniform(-100.0, 100.0);
    double expected[180];
    reference_filter(c.from, c.to, memory, x, c.blocks, expected, c.length);
    lpc_synthesis(c.to, buffer, state, c.length);
    double rms = 0.0;
    for (int i = 0; i < c.length; ++i) rms += expected[i] * expected[i];
    rms = std::sqrt(rms / c.length);
    for (int i = 0; i < c.length; ++i) {
      // The tolerance scales with the signal level. The reference doesn't clip, so the inputs must
      // stay small enough for the outputs to keep clear of the limits.
      ASSERT_NEAR(buffer[10 + i], expected[i], 1e-4 * rms) << c.length << " " << i;
    }
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(state->lastLsf[i], c.to[i]) << c.length;
      // The last ten outputs start at 10 + length - 10 = length. They equal the memory only while
      // none of them is clipped.
      EXPECT_EQ(state->memory[i], buffer[c.length + i]) << c.length;
    }
  }
}

// With the old and new envelopes equal, every block has the same coefficients, so it doesn't
// matter that one call of 180 and two of 90 place their block boundaries differently. What remains
// is the memory handed from call to call, and the results must match exactly.
TEST_F(LpcFixture, RunsContinuouslyAcrossCallsOfAnyLength) {
  const float formants[10] = {450, 520, 1000, 1400, 1480, 2100, 2450, 2600, 3300, 3700};
  LpcSynthState *split = nullptr;
  ASSERT_EQ(lpc_synth_state_create(&split), 0);
  for (int i = 0; i < 10; ++i) state->lastLsf[i] = split->lastLsf[i] = formants[i];
  Lcg rng{5u};
  for (int call = 0; call < 5; ++call) {
    float whole[10 + 180], first[10 + 180], second[10 + 180];
    for (int i = 0; i < 180; ++i) {
      whole[10 + i] = rng.uniform(-200.0, 200.0);
      (i < 90 ? first[10 + i] : second[10 + i - 90]) = whole[10 + i];
    }
    lpc_synthesis(formants, whole, state, 180);
    lpc_synthesis(formants, first, split, 90);
    lpc_synthesis(formants, second, split, 90);
    for (int i = 0; i < 90; ++i) {
      ASSERT_EQ(whole[10 + i], first[10 + i]) << call << " " << i;
      ASSERT_EQ(whole[100 + i], second[10 + i]) << call << " " << i;
    }
  }
  lpc_synth_state_destroy(&split);
}

TEST_F(LpcFixture, ClipsOutputsButKeepsTheFilterMemoryUnclipped) {
  float buffer[10 + 180];
  // A square wave that changes sign every 20 samples, loud enough to drive the filter past both
  // limits.
  for (int i = 0; i < 180; ++i) buffer[10 + i] = (i / 20 % 2 == 0) ? 30000.0f : -30000.0f;
  lpc_synthesis(kEven, buffer, state, 180);
  int high = 0, low = 0;
  for (int i = 0; i < 180; ++i) {
    float v = buffer[10 + i];
    ASSERT_TRUE(v >= -32000.0f && v <= 32000.0f) << i;
    high += v == 32000.0f;
    low += v == -32000.0f;
  }
  EXPECT_GT(high, 0);
  EXPECT_GT(low, 0);
  // A value above 32000 here can't be a clipped output: the recursion goes on from the true filter
  // values, and clipping applies only to what is handed out.
  float largest = 0.0f;
  for (int i = 0; i < 10; ++i) largest = std::fmax(largest, std::fabs(state->memory[i]));
  EXPECT_GT(largest, 32000.0f);
}

TEST_F(LpcFixture, ExtremeInputsNeverGoNonFinite) {
  // Unordered and out-of-range envelopes make unstable filters; huge,
  // infinite and NaN excitation samples must not reach the memory either.
  const float extremes[] = {1e30f,
                            -1e30f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            0.0f};
  // Length 1 is shorter than the filter order, so nine of the ten remembered samples must come
  // from earlier calls.
  const int16_t lengths[] = {180, 99, 144, 162, 90, 1, 134};
  Lcg rng{31337u};
  // The state is kept through all 600 calls, so a bad value left in the memory would feed the
  // calls after it.
  for (int call = 0; call < 600; ++call) {
    float lsf[10];
    for (float &f : lsf) f = rng.uniform(-8000.0, 12000.0);
    int16_t length = lengths[call % 7];
    float buffer[10 + 180];
    // Every fourth call puts an extreme at each 17th sample. As 17 is one less than a multiple of
    // 6, successive positions step back through the table, and the 11 positions of a 180-sample
    // call cover all six entries.
    for (int i = 0; i < length; ++i) {
      buffer[10 + i] =
          (call % 4 == 0 && i % 17 == 0) ? extremes[(call / 4 + i) % 6] : rng.uniform(-1e6, 1e6);
    }
    lpc_synthesis(lsf, buffer, state, length);
    for (int i = 0; i < 10 + length; ++i) ASSERT_TRUE(std::isfinite(buffer[i])) << call << " " << i;
    for (int i = 0; i < length; ++i) {
      ASSERT_TRUE(buffer[10 + i] >= -32000.0f && buffer[10 + i] <= 32000.0f) << call << " " << i;
    }
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(std::isfinite(state->memory[i])) << call;
  }
}

TEST(LpcSynthStateTest, StartsEvenAndSilentAndFailsCleanly) {
  // The count is compared with this starting value, so blocks held elsewhere don't matter.
  long live = codec_alloc_live();
  for (long fail = 0; fail < 3; ++fail) {
    LpcSynthState *s = nullptr;
    // Creation has to fail for each of the values 0, 1 and 2, and destroying the result must then
    // leave a null pointer and no block behind. The limit is lifted with -1 before anything else
    // runs.
    codec_alloc_fail_after(fail);
    EXPECT_EQ(lpc_synth_state_create(&s), 1) << fail;
    codec_alloc_fail_after(-1);
    lpc_synth_state_destroy(&s);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(codec_alloc_live(), live) << fail;
  }
  for (long fail = 0; fail < 3; ++fail) {
    OutputBuffer *o = nullptr;
    codec_alloc_fail_after(fail);
    EXPECT_EQ(output_buffer_create(&o), 1) << fail;
    codec_alloc_fail_after(-1);
    output_buffer_destroy(&o);
    EXPECT_EQ(o, nullptr);
    EXPECT_EQ(codec_alloc_live(), live) << fail;
  }
  LpcSynthState *s = nullptr;
  ASSERT_EQ(lpc_synth_state_create(&s), 0);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(s->lastLsf[i], kEven[i]);
    EXPECT_EQ(s->memory[i], 0.0f);
  }
  lpc_synth_state_destroy(&s);
  lpc_synth_state_destroy(nullptr);
  OutputBuffer *o = nullptr;
  ASSERT_EQ(output_buffer_create(&o), 0);
  EXPECT_EQ(o->current, o->bufferA);
  EXPECT_EQ(o->fill, 0);
  EXPECT_EQ(o->ready, 0);
  output_buffer_destroy(&o);
  output_buffer_destroy(nullptr);
}

TEST(StoreOutputTest, CompletingPartRoundsHalvesToEvenCarriedPartTruncates) {
  // The samples cycle through 1.5, 2.5 and -1.7: rounded 2, 2, -2;
  // truncated 1, 2, -1.
  const float values[3] = {1.5f, 2.5f, -1.7f};
  const int16_t rounded[3] = {2, 2, -2};
  const int16_t truncated[3] = {1, 2, -1};
  struct Step {
    int16_t ready, fill;
  };
  // The expected ready value is 1 when bufferA has just been completed, 2 for bufferB and 0 when
  // the call completes neither. For length 99 the fill goes 99, 198 - 180 = 18, 117, 216 - 180 =
  // 36.
  const struct {
    int16_t length;
    Step steps[4];
  } cases[] = {
      // warp 1.5: frames complete on calls 2 and 3 (46 + 88, then 92 + 42)
      {134, {{0, 134}, {1, 88}, {2, 42}, {0, 176}}},
      {180, {{1, 0}, {2, 0}, {1, 0}, {2, 0}}},
      {99, {{0, 99}, {1, 18}, {0, 117}, {2, 36}}},
  };
  for (const auto &c : cases) {
    OutputBuffer *o = nullptr;
    ASSERT_EQ(output_buffer_create(&o), 0);
    // Per buffer position: the sample index that landed there last and
    // whether it was rounded (completing or plain part) or truncated.
    int32_t origin[2][180];
    bool wasTruncated[2][180];
    int which = 0;
    int32_t fill = 0;
    // Index of the next sample in the whole stream; its remainder by 3 tells which of the three
    // values was stored.
    int32_t next = 0;
    for (const Step &expected : c.steps) {
      float samples[180];
      for (int i = 0; i < c.length; ++i) samples[i] = values[(next + i) % 3];
      store_output(o, c.length, samples);
      EXPECT_EQ(o->ready, expected.ready) << c.length;
      EXPECT_EQ(o->fill, expected.fill) << c.length;
      int32_t first = fill + c.length < 180 ? c.length : 180 - fill;
      for (int i = 0; i < first; ++i) {
        origin[which][fill + i] = next + i;
        wasTruncated[which][fill + i] = false;
      }
      // The second condition catches a frame filled exactly, where nothing is carried over and
      // first equals the length, as in each call of 180.
      if (first < c.length || fill + c.length == 180) {
        int16_t *done = which == 0 ? o->bufferA : o->bufferB;
        // A finished frame can mix both conversions: in the third call of length 134, positions 0
        // to 87 were carried over and truncated, and the 92 after them are rounded.
        for (int i = 0; i < 180; ++i) {
          int32_t v = origin[which][i] % 3;
          EXPECT_EQ(done[i], wasTruncated[which][i] ? truncated[v] : rounded[v])
              << c.length << " " << i;
        }
        which = 1 - which;
        for (int i = 0; i < c.length - first; ++i) {
          origin[which][i] = next + first + i;
          wasTruncated[which][i] = true;
        }
        fill = c.length - first;
      } else {
        fill += c.length;
      }
      EXPECT_EQ(o->current, which == 0 ? o->bufferA : o->bufferB);
      next += c.length;
    }
    output_buffer_destroy(&o);
  }
}

TEST(SynthesisChainTest, RandomParametersNeverProduceNonFiniteSamples) {
  // One synthesis call after another as the decoder chains them, with
  // random envelopes (sorted, 45 Hz apart, or not) and amplitudes from
  // silence to far beyond full scale.
  WaveState *wave = nullptr;
  LpcSynthState *lpc = nullptr;
  OutputBuffer *output = nullptr;
  ASSERT_EQ(wave_state_create(&wave), 0);
  ASSERT_EQ(lpc_synth_state_create(&lpc), 0);
  ASSERT_EQ(output_buffer_create(&output), 0);
  const struct {
    int16_t length, blocks;
  } shapes[] = {{180, 3}, {144, 2}, {162, 2}, {108, 1}, {124, 2},
                {99, 1},  {134, 2}, {150, 2}, {156, 2}};
  Lcg rng{2024u};
  float prevAmplitudes[90] = {};
  float prevPitch = 50.0f, prevPv = 0.0f;
  for (int call = 0; call < 3000; ++call) {
    float pitch = rng.uniform(18.0, 160.0);
    float pv = (call % 3 == 0) ? 0.0f : rng.uniform(0.0, 1.0);
    int16_t n = harmonic_count(pitch);
    if (n > 90) n = 90;
    float amplitudes[90] = {};
    float level = (call % 50 == 0) ? 1e7f : rng.uniform(0.0, 3000.0);
    for (int h = 0; h < n; ++h) amplitudes[h] = rng.uniform(0.0, level);
    float lsf[10];
    // Every seventh envelope is unordered. In the others, values that reach the 3999 Hz cap
    // coincide, so equal LSFs occur as well.
    if (call % 7 == 0) {
      for (float &f : lsf) f = rng.uniform(0.0, 4000.0);
    } else {
      lsf[0] = rng.uniform(50.0, 400.0);
      for (int i = 1; i < 10; ++i)
        lsf[i] = std::fmin(lsf[i - 1] + rng.uniform(45.0, 600.0), 3999.0f);
    }
    float a[11];
    ASSERT_EQ(lsf_to_lpc(lsf, 10, 0.000125f, a), 0);
    // Enhancement changes the amplitudes in place and so must come before the excitation; the
    // enhanced values are also the ones kept as the next call's previous amplitudes.
    enhance_formants(a, pv, pitch, n, amplitudes);
    const auto &shape = shapes[call % 9];
    float buffer[10 + 180] = {};
    synthesize_excitation(wave, amplitudes, prevAmplitudes, pitch, prevPitch, pv, prevPv,
                          shape.length, shape.blocks, buffer + 10);
    // Checked before the filter, which turns non-finite input into finite output and would hide a
    // fault in the excitation.
    for (int i = 0; i < shape.length; ++i) ASSERT_TRUE(std::isfinite(buffer[10 + i])) << call;
    lpc_synthesis(lsf, buffer, lpc, shape.length);
    for (int i = 0; i < 10 + shape.length; ++i) ASSERT_TRUE(std::isfinite(buffer[i])) << call;
    for (int i = 0; i < shape.length; ++i) ASSERT_LE(std::fabs(buffer[10 + i]), 32000.0f) << call;
    store_output(output, shape.length, buffer + 10);
    // Both buffers are read in full after every call, including positions not stored to yet, so
    // creation must give them values in range. The int16_t is widened to int before abs, so -32768
    // would fail the check instead of overflowing.
    for (int i = 0; i < 180; ++i) {
      ASSERT_LE(std::abs(output->bufferA[i]), 32000) << call;
      ASSERT_LE(std::abs(output->bufferB[i]), 32000) << call;
    }
    // All 90 entries are copied, so zeros above n replace harmonics left from a call with a higher
    // count.
    for (int h = 0; h < 90; ++h) prevAmplitudes[h] = amplitudes[h];
    prevPitch = pitch;
    prevPv = pv;
  }
  output_buffer_destroy(&output);
  lpc_synth_state_destroy(&lpc);
  wave_state_destroy(&wave);
}

}  // namespace
