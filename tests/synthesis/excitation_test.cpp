// SPDX-License-Identifier: BSD-2-Clause
// Excitation synthesis: the constant tables, the grid of voiced harmonics
// and noise built for a block (read back from the waveform table), the
// readout, cross-fade, resampling and noise normalization, and robustness.
#include "synthesis/excitation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "codec/base/memory.h"
#include "dsp/fft.h"
#include "dsp/numeric.h"

namespace {

const double kPi = 3.14159265358979323846;

TEST(ExcitationTablesTest, MatchTheirDefinitionsInDouble) {
  for (int j = 0; j < SPLINE_GAIN_ENTRIES; ++j) {
    double x = kPi * (j + 1) / 256.0;
    double s = std::sin(x) / x;
    EXPECT_EQ(SplineGain[j], static_cast<float>(0.5 / (s * s * s * s))) << j;
  }
  for (int k = 0; k < SINE_TABLE_ENTRIES; ++k) {
    double reference = std::sin(2.0 * kPi * k / 256.0);
    // At the zeros of the sine (k = 128, 256) the entries are the rounding
    // residue of sin near a multiple of pi, about 1e-16, which C libraries
    // do not all compute to the last bit; everywhere else the match is exact.
    if (std::fabs(reference) < 1e-12)
      EXPECT_NEAR(SineTable[k], reference, 1e-19) << k;
    else
      EXPECT_EQ(SineTable[k], static_cast<float>(reference)) << k;
  }
  for (int q = 0; q < SPLINE_ROWS; ++q) {
    double t = q / 64.0;
    const float *w = SplineWeights[q];
    EXPECT_EQ(w[0], static_cast<float>((1 - t) * (1 - t) * (1 - t) / 6.0)) << q;
    EXPECT_EQ(w[1], static_cast<float>((3 * t * t * t - 6 * t * t + 4) / 6.0)) << q;
    EXPECT_EQ(w[2], static_cast<float>((-3 * t * t * t + 3 * t * t + 3 * t + 1) / 6.0)) << q;
    EXPECT_EQ(w[3], static_cast<float>(t * t * t / 6.0)) << q;
    if (q > 0) {
      const float *mirror = SplineWeights[64 - q];
      for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(w[i], mirror[3 - i]) << q;
    }
  }
  // The listed values; SplineGain[1] is the double-precision result, not
  // the float-arithmetic 0.50020081.
  const struct {
    int j;
    float value;
  } gains[] = {{0, 0.50005019f}, {1, 0.50020087f},  {31, 0.55443531f},
               {63, 0.7610085f}, {89, 1.16879284f}, {127, 3.044034f}};
  for (const auto &g : gains) EXPECT_FLOAT_EQ(SplineGain[g.j], g.value) << g.j;
  EXPECT_NE(SplineGain[1], 0.50020081f);
  const float row0[4] = {0.16666667f, 0.6666667f, 0.16666667f, 0.0f};
  const float row32[4] = {0.020833334f, 0.47916666f, 0.47916666f, 0.020833334f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(SplineWeights[0][i], row0[i]);
    EXPECT_FLOAT_EQ(SplineWeights[32][i], row32[i]);
  }
}

TEST(ResampleAmplitudesTest, ListedPitchPairs) {
  float src[90];
  for (int k = 0; k < 90; ++k) src[k] = static_cast<float>(10 + 3 * k);
  float dst[90];

  // 100 -> 50: destination harmonic i + 1 lies on source harmonic 2 (i + 1).
  for (float &d : dst) d = -1.0f;
  resample_amplitudes(100.0f, 50.0f, 44, src, dst, 90);
  for (int i = 0; i < 44; ++i) EXPECT_FLOAT_EQ(dst[i], src[2 * i + 1]) << i;
  for (int i = 44; i < 90; ++i) EXPECT_EQ(dst[i], 0.0f) << i;

  // 50 -> 100: a ramp to the first source harmonic, then halfway points.
  resample_amplitudes(50.0f, 100.0f, 49, src, dst, 90);
  EXPECT_FLOAT_EQ(dst[0], 0.5f * src[0]);
  EXPECT_FLOAT_EQ(dst[1], src[0]);
  for (int i = 2; i < 49; ++i) {
    float expected = (i % 2 == 1) ? src[i / 2] : 0.5f * (src[i / 2 - 1] + src[i / 2]);
    EXPECT_FLOAT_EQ(dst[i], expected) << i;
  }
  for (int i = 49; i < 90; ++i) EXPECT_EQ(dst[i], 0.0f) << i;

  // Equal pitches copy.
  resample_amplitudes(73.25f, 73.25f, 36, src, dst, 90);
  for (int i = 0; i < 36; ++i) EXPECT_EQ(dst[i], src[i]) << i;
  for (int i = 36; i < 90; ++i) EXPECT_EQ(dst[i], 0.0f) << i;

  // Ratios far outside the codec's range stay inside the source array (the
  // sanitizer build checks the reads) and give 0 beyond it.
  resample_amplitudes(1000.0f, 8.0f, 90, src, dst, 90);
  for (int i = 0; i < 90; ++i) EXPECT_EQ(dst[i], 0.0f) << i;
  resample_amplitudes(0.0f, 50.0f, 90, src, dst, 90);
  for (int i = 0; i < 90; ++i) EXPECT_EQ(dst[i], 0.0f) << i;
}

TEST(NormalizeNoiseBandTest, ScalesToTargetPowerAndSkipsSilence) {
  float x[5] = {1.0f, -2.0f, 3.0f, 0.5f, 4.0f};
  normalize_noise_band(x, 5, 60.0f);
  double e = 0.0;
  for (float v : x) e += static_cast<double>(v) * v;
  EXPECT_NEAR(e, 60.0, 60.0 * 1e-6);
  EXPECT_LT(x[1], 0.0f);
  float silent[3] = {0.0f, 0.0f, 0.0f};
  normalize_noise_band(silent, 3, 10.0f);
  for (float v : silent) EXPECT_EQ(v, 0.0f);
}

// The grid component of bin j + 1 as built into the table: amplitude before
// the B-spline pre-compensation and phase index, recovered by a forward
// transform of the 256 points.
struct Component {
  double amplitude;
  int phase;
};

void read_back_grid(const WaveState *wave, Component *grid) {
  float buffer[258];
  for (int i = 0; i < 256; ++i) buffer[i] = wave->table[i + 1];
  fft_real_forward(buffer, 8, FFT_FORWARD);
  for (int j = 0; j < 127; ++j) {
    double re = buffer[2 * j + 2] / 256.0, im = buffer[2 * j + 3] / 256.0;
    // Bin j + 1 holds a (sin phi, -cos phi), a = A[j] SplineGain[j].
    grid[j].amplitude = std::sqrt(re * re + im * im) / SplineGain[j];
    double phi = std::atan2(re, -im);
    int index = static_cast<int>(std::lround(phi * 256.0 / (2.0 * kPi)));
    grid[j].phase = (index % 256 + 256) % 256;
  }
}

struct WaveFixture : ::testing::Test {
  WaveState *wave = nullptr;
  void SetUp() override { ASSERT_EQ(wave_state_create(&wave), 0); }
  void TearDown() override { wave_state_destroy(&wave); }
};

TEST_F(WaveFixture, VoicedPitch40BuildsHarmonicGridWithNoiseOnTop) {
  // pitch 40, pv 0.94: m = 3, P2 = 120, N2 = 59, nv = 18, mv = 54.
  float amplitudes[90] = {};
  for (int h = 0; h < 19; ++h) amplitudes[h] = static_cast<float>(1000 + 100 * h);
  float out[180] = {};
  int32_t seed = wave->seed;
  synthesize_excitation(wave, amplitudes, amplitudes, 40.0f, 40.0f, 0.94f, 0.94f, 180, 1, out);
  EXPECT_FLOAT_EQ(wave->step, 256.0f / 120.0f);

  Component grid[127];
  read_back_grid(wave, grid);
  const double tolerance = 0.05;  // float transform round trip
  for (int i = 0; i < 54; ++i) {
    if ((i + 1) % 3 == 0) {
      int harmonic = (i + 1) / 3;
      EXPECT_NEAR(grid[i].amplitude, amplitudes[harmonic - 1], tolerance) << i;
      EXPECT_EQ(grid[i].phase, harmonic == 10 ? 7 : 0) << i;
    } else {
      EXPECT_NEAR(grid[i].amplitude, 0.0, tolerance) << i;
    }
  }
  // Positions 54..58 are noise carrying half the power of harmonic 19
  // (grid position 56), with one random phase each in order.
  double noisePower = 0.0;
  for (int i = 54; i < 59; ++i) {
    noisePower += grid[i].amplitude * grid[i].amplitude;
    EXPECT_EQ(grid[i].phase, next_random(&seed) & 255) << i;
  }
  EXPECT_NEAR(noisePower, 0.5 * amplitudes[18] * amplitudes[18], 1.0);
  EXPECT_EQ(wave->seed, seed);
  for (int i = 59; i < 127; ++i) EXPECT_NEAR(grid[i].amplitude, 0.0, tolerance) << i;
}

TEST_F(WaveFixture, UnvoicedPitch125IsAllNoiseAtSqrtHalf) {
  // pv 0: m = 1, P2 = 125, N2 = 62, every component noise.
  float amplitudes[90] = {};
  for (int h = 0; h < 62; ++h) amplitudes[h] = static_cast<float>(200 + 10 * h);
  float out[180] = {};
  // Two calls: the second one's blocks start from a non-zero seed and table.
  synthesize_excitation(wave, amplitudes, amplitudes, 125.0f, 125.0f, 0.0f, 0.0f, 180, 3, out);
  int32_t seed = wave->seed;
  for (float &v : out) v = 0.0f;
  synthesize_excitation(wave, amplitudes, amplitudes, 125.0f, 125.0f, 0.0f, 0.0f, 120, 1, out);
  EXPECT_FLOAT_EQ(wave->step, 256.0f / 125.0f);
  Component grid[127];
  read_back_grid(wave, grid);
  for (int i = 0; i < 62; ++i) {
    EXPECT_NEAR(grid[i].amplitude, amplitudes[i] * std::sqrt(0.5), 0.05) << i;
    EXPECT_EQ(grid[i].phase, next_random(&seed) & 255) << i;
  }
  for (int i = 62; i < 127; ++i) EXPECT_NEAR(grid[i].amplitude, 0.0, 0.05) << i;
  EXPECT_EQ(wave->seed, seed);
}

TEST_F(WaveFixture, BlockPitchesFollowGlideRule) {
  // The pitch phase after one call from the initial state accumulates
  // blk / mean(p, last) over the block pitches, so it tells them apart.
  const struct {
    float prevPitch, pitch, prevPv, pv;
    float blockPitch[3];
  } cases[] = {
      {50.0f, 55.0f, 0.8f, 0.9f, {51.666668f, 53.333332f, 55.0f}},  // glide
      {50.0f, 60.0f, 0.8f, 0.9f, {50.0f, 60.0f, 60.0f}},            // 10/60: jump
      {50.0f, 55.0f, 0.0f, 0.9f, {50.0f, 55.0f, 55.0f}},            // onset: jump at half
  };
  float amplitudes[90];
  for (float &a : amplitudes) a = 100.0f;
  for (const auto &c : cases) {
    WaveState *w = nullptr;
    ASSERT_EQ(wave_state_create(&w), 0);
    float out[180] = {};
    synthesize_excitation(w, amplitudes, amplitudes, c.pitch, c.prevPitch, c.pv, c.prevPv, 180, 3,
                          out);
    float phase = 0.0f;
    float last = c.prevPitch;
    for (float p : c.blockPitch) {
      phase = static_cast<float>(phase + 60.0 / ((static_cast<double>(p) + last) * 0.5));
      phase = static_cast<float>(phase - std::trunc(static_cast<double>(phase)));
      last = p;
    }
    EXPECT_FLOAT_EQ(w->pitchPhase, phase) << c.prevPitch << " -> " << c.pitch;
    wave_state_destroy(&w);
  }
}

TEST(CrossfadeAddTest, OddBlocksKeepOneSampleAtEachEnd) {
  const struct { int32_t blk, ov; } cases[] = {{60, 60}, {81, 79}, {119, 117}};
  for (const auto &c : cases) {
    float old[180], fresh[180], out[180];
    for (int i = 0; i < 180; ++i) {
      old[i] = 1000.0f + i;
      fresh[i] = -2000.0f - i;
      out[i] = 0.5f;
    }
    crossfade_add(old, fresh, c.ov, c.blk, out);
    int32_t h = (c.blk - c.ov) / 2;
    for (int32_t n = 0; n < h; ++n) EXPECT_EQ(out[n], 0.5f + old[n]) << c.blk;
    EXPECT_EQ(out[h], 0.5f + old[h]) << c.blk;  // a = 1, b = 0
    for (int32_t k = 0; k < c.ov; ++k) {
      double b = static_cast<double>(k) / c.ov;
      double expected = 0.5 + (1.0 - b) * old[h + k] + b * fresh[k];
      EXPECT_NEAR(out[h + k], expected, 0.01) << c.blk << " " << k;
    }
    for (int32_t k = 0; k < h; ++k) EXPECT_EQ(out[h + c.ov + k], 0.5f + fresh[c.ov + k]) << c.blk;
  }
}

TEST_F(WaveFixture, ReadWaveformFollowsSixteenDotSixteenPositions) {
  // One component at bin 3 with phase index 40; read at 2.5 points a sample
  // from 0.3 cycles: the B-spline readout reproduces the sinusoid.
  float A[90] = {};
  int32_t ph[90] = {};
  A[2] = 1000.0f;
  ph[2] = 40;
  build_waveform(A, ph, 3, wave->table);
  const struct {
    float step, phase;
    int32_t count;
  } cases[] = {{2.5f, 0.3f, 119}, {1.0f, 0.0f, 180}, {0.75f, 0.99f, 60}};
  for (const auto &c : cases) {
    float out[180];
    float end = read_waveform(out, c.count, wave->table, c.step, c.phase);
    for (int32_t n = 0; n < c.count; ++n) {
      double position = 256.0 * c.phase + n * c.step;
      double expected = 1000.0 * std::sin(2.0 * kPi * (3.0 * position / 256.0 + 40.0 / 256.0));
      EXPECT_NEAR(out[n], expected, 5.0) << c.step << " " << n;
    }
    double cycles = c.phase + c.count * c.step / 256.0;
    EXPECT_NEAR(end, cycles - std::floor(cycles), 1e-4) << c.step;
    EXPECT_GE(end, 0.0f);
    EXPECT_LT(end, 1.0f);
  }
  // The wrap and guard entries mirror the period's ends.
  EXPECT_EQ(wave->table[257], wave->table[1]);
  EXPECT_EQ(wave->table[259], wave->table[3]);
  EXPECT_EQ(wave->table[0], wave->table[256]);
}

TEST_F(WaveFixture, FirstCallFadesInFromSilenceThenRunsPeriodically) {
  // A steady pitch: after the fade-in from the empty table the running
  // phases join the blocks and calls so that the signal repeats every
  // period, across every block and call boundary (m = 1, 2 and 3; odd
  // blocks start the new waveform half a sample on).
  float amplitudes[90] = {};
  for (int h = 0; h < 39; ++h) amplitudes[h] = static_cast<float>(2000 - 40 * h);
  const struct {
    int16_t length, blocks;
    int32_t period;
  } shapes[] = {{180, 3, 80}, {134, 2, 80}, {99, 1, 80}, {162, 2, 50}, {99, 1, 40}, {150, 2, 40}};
  for (const auto &shape : shapes) {
    const float pitch = static_cast<float>(shape.period);
    WaveState *w = nullptr;
    ASSERT_EQ(wave_state_create(&w), 0);
    float signal[6 * 180] = {};
    int32_t total = 0;
    for (int call = 0; call < 6; ++call) {
      synthesize_excitation(w, amplitudes, amplitudes, pitch, pitch, 1.0f, 1.0f, shape.length,
                            shape.blocks, signal + total);
      total += shape.length;
    }
    EXPECT_EQ(signal[0], 0.0f);
    double peak = 0.0, deviation = 0.0;
    for (int32_t n = 2 * shape.length; n < total; ++n) {
      peak = std::fmax(peak, std::fabs(signal[n]));
      deviation = std::fmax(deviation, std::fabs(signal[n] - signal[n - shape.period]));
    }
    EXPECT_GT(peak, 10000.0) << shape.length << " " << pitch;
    EXPECT_LT(deviation, 0.02 * peak) << shape.length << " " << pitch;
    wave_state_destroy(&w);
  }
}

TEST_F(WaveFixture, ExtremeInputsStayFinite) {
  uint32_t rng = 12345u;
  auto uniform = [&rng](double lo, double hi) {
    rng = rng * 1664525u + 1013904223u;
    return static_cast<float>(lo + (hi - lo) * (rng >> 8) / 16777216.0);
  };
  const float pitches[] = {0.0f, 1.0f, 7.9f, 8.0f, 20.0f, 125.0f, 180.0f, 400.0f, 1e6f};
  const struct {
    int16_t length, blocks;
  } shapes[] = {{180, 3}, {162, 2}, {99, 1}, {119, 1}, {134, 2}, {90, 1}, {3, 3}, {1, 1}};
  float prev[90] = {}, cur[90];
  float prevPitch = 50.0f, prevPv = 0.0f;
  for (int call = 0; call < 400; ++call) {
    float scale = (call % 5 == 0) ? 1e15f : 3000.0f;
    for (float &a : cur) a = uniform(0.0, scale);
    float pitch = (call % 3 == 0) ? pitches[call / 3 % 9] : uniform(8.0, 180.0);
    float pv = (call % 4 == 0) ? uniform(-0.5, 1.5) : uniform(0.0, 1.0);
    const auto &shape = shapes[call % 8];
    float out[180] = {};
    synthesize_excitation(wave, cur, prev, pitch, prevPitch, pv, prevPv, shape.length, shape.blocks,
                          out);
    for (int n = 0; n < 180; ++n) ASSERT_TRUE(std::isfinite(out[n])) << call << " " << n;
    for (int i = 0; i < WAVE_TABLE_ENTRIES; ++i) ASSERT_TRUE(std::isfinite(wave->table[i])) << call;
    ASSERT_TRUE(wave->pitchPhase >= 0.0f && wave->pitchPhase < 1.0f) << call;
    ASSERT_TRUE(std::isfinite(wave->tablePhase)) << call;
    for (int i = 0; i < 90; ++i) prev[i] = cur[i];
    prevPitch = pitch;
    prevPv = pv;
  }
}

TEST(SynthesisStateTest, WaveStateCreationFailsCleanlyAtEachAllocation) {
  long live = codec_alloc_live();
  for (long fail = 0; fail < 2; ++fail) {
    WaveState *w = nullptr;
    codec_alloc_fail_after(fail);
    EXPECT_EQ(wave_state_create(&w), 1) << fail;
    codec_alloc_fail_after(-1);
    if (fail > 0) {
      EXPECT_NE(w, nullptr);
    }
    wave_state_destroy(&w);
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(codec_alloc_live(), live) << fail;
  }
  WaveState *w = nullptr;
  ASSERT_EQ(wave_state_create(&w), 0);
  EXPECT_EQ(w->seed, 1);
  EXPECT_EQ(w->step, 0.0f);
  EXPECT_EQ(w->pitchPhase, 0.0f);
  for (int i = 0; i < WAVE_TABLE_ENTRIES; ++i) EXPECT_EQ(w->table[i], 0.0f);
  wave_state_destroy(&w);
  wave_state_destroy(&w);  // null tolerated
  wave_state_destroy(nullptr);
}

}  // namespace
