// SPDX-License-Identifier: BSD-2-Clause
// Class decision and the voicing, pitch and gain quantizers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "codec/base/frame_bits.h"
#include "quant/frame_params.h"
#include "quant/quant_state.h"
#include "quant/quantize.h"
#include "quant/scalar_quantizers.h"

namespace {

// Moves x by one representable float, the smallest step there is, so a case can sit directly
// beside a threshold. The second argument of nextafter is only a direction, so this goes up only
// for x below 2 and its partner goes down only for x above -2.
float float_above(float x) { return std::nextafter(x, 2.0f); }
float float_below(float x) { return std::nextafter(x, -2.0f); }

TEST(ClassDecision, SpeechFlagAndVoicingThresholds) {
  struct Case {
    int16_t speechFlag;
    float pv;
    int16_t frameClass;
  };
  // The float pv is compared with the double constants 0.05 and 0.7:
  // 0.05f lies above 0.05 (mixed), 0.7f below 0.7 (mixed).
  const Case cases[] = {
      {0, 0.9f, FRAME_CLASS_SILENT},
      {0, 0.0f, FRAME_CLASS_SILENT},
      {1, 0.0f, FRAME_CLASS_UNVOICED},
      {-1, 0.0f, FRAME_CLASS_UNVOICED},
      {1, float_below(0.05f), FRAME_CLASS_UNVOICED},
      {1, 0.05f, FRAME_CLASS_MIXED},
      {1, 0.3f, FRAME_CLASS_MIXED},
      {1, 0.7f, FRAME_CLASS_MIXED},
      {1, float_above(0.7f), FRAME_CLASS_VOICED},
      {1, 1.0f, FRAME_CLASS_VOICED},
  };
  // Speech flag 0 wins over any voicing, so pv 0.9 is still silent. A flag of -1 must count as
  // speech, which a test for flag > 0 would break.
  for (const Case &c : cases) {
    FrameParams p = {};
    p.speechFlag = c.speechFlag;
    p.pv = c.pv;
    EXPECT_EQ(decide_frame_class(&p), c.frameClass) << c.speechFlag << " " << c.pv;
  }
}

TEST(VoicingQuantizer, LevelsThresholdsAndExamples) {
  // The eight levels run from 0.05 to 0.05 + 7 * 13/140 = 0.7. For 0.3 the distance is 0.25 /
  // (13/140) = 2.69 steps, past the 2.25 where level 3 begins, and level 3 decodes to 0.3286.
  EXPECT_EQ(quantize_voicing(0.05f), 0);
  EXPECT_EQ(quantize_voicing(0.7f), 7);
  EXPECT_EQ(quantize_voicing(0.3f), 3);
  EXPECT_NEAR(dequantize_voicing(3), 0.3286f, 5e-5f);
  // Thresholds a quarter step below the midpoints: level 1 from
  // 0.05 + 0.25 * 13/140 = 0.07321.
  EXPECT_EQ(quantize_voicing(0.0730f), 0);
  EXPECT_EQ(quantize_voicing(0.0734f), 1);
  for (int16_t k = 0; k < 8; ++k) {
    const float level = dequantize_voicing(k);
    EXPECT_FLOAT_EQ(level, static_cast<float>(0.05 + k * 13.0 / 140.0)) << k;
    // Each level lies three quarters of a step above its own threshold and a quarter below the
    // next, so float rounding cannot move it to a neighbour.
    EXPECT_EQ(quantize_voicing(level), k) << k;
  }
}

TEST(PitchQuantizer, ExamplesAndClamping) {
  struct Case {
    float period;
    int16_t index;
  };
  // The indices fit a logarithmic scale, 160 * 20^(-k/127): a period of 80 gives 127 * ln 2 / ln
  // 20 = 29.4, hence 29. Periods outside 8 to 160 clamp to the end indices, and so must 0, which
  // has no finite logarithm.
  const Case cases[] = {{160.0f, 0},  {8.0f, 127}, {200.0f, 0}, {4.0f, 127},
                        {125.0f, 10}, {80.0f, 29}, {0.0f, 127}};
  for (const Case &c : cases) EXPECT_EQ(quantize_pitch(c.period), c.index) << c.period;

  EXPECT_FLOAT_EQ(dequantize_pitch(0), 80.0f);
  EXPECT_FLOAT_EQ(dequantize_pitch(127), 8.0f);
  EXPECT_NEAR(dequantize_pitch(10), 63.19f, 0.005f);   // 126.38 halved
  EXPECT_NEAR(dequantize_pitch(11), 123.43f, 0.005f);  // not halved
  EXPECT_NEAR(dequantize_pitch(100), 15.1247f, 5e-5f);
  EXPECT_NEAR(dequantize_pitch(60), 38.86f, 0.005f);
}

TEST(PitchQuantizer, EveryLevelRoundTrips) {
  for (int16_t k = 0; k < 128; ++k) {
    const float p = dequantize_pitch(k);
    EXPECT_LE(p, 125.0f);
    // The largest decoded value is level 11's 123.43, because levels 0 to 10 come back halved.
    EXPECT_GE(p, 8.0f);
    // Levels above 125 samples decode to half their value.
    EXPECT_EQ(quantize_pitch(k <= 10 ? 2.0f * p : p), k) << k;
  }
}

TEST(GainQuantizer, ExamplesAndTableEnds) {
  // Starts at a value no table position has, so a call that wrote nothing would fail the first
  // check.
  int16_t index = -1;
  quantize_gain(0.0f, kGainTable, GAIN_LEVELS, &index);
  EXPECT_EQ(index, 0);
  quantize_gain(1000.0f, kGainTable, GAIN_LEVELS, &index);
  EXPECT_EQ(index, 12);
  EXPECT_NEAR(dequantize_gain(kGainTable, GAIN_LEVELS, 12), 973.548f, 1e-3f);
  EXPECT_EQ(dequantize_gain(kGainTable, GAIN_LEVELS, 31), 5680186.5f);
  EXPECT_NEAR(dequantize_gain(kGainTable, GAIN_LEVELS, 0), 0.0375905f, 1e-7f);
  // Outside the table (read as unsigned): entry 0.
  const float first = dequantize_gain(kGainTable, GAIN_LEVELS, 0);
  EXPECT_EQ(dequantize_gain(kGainTable, GAIN_LEVELS, 32), first);
  EXPECT_EQ(dequantize_gain(kGainTable, GAIN_LEVELS, -1), first);
  quantize_gain(1e12f, kGainTable, GAIN_LEVELS, &index);
  EXPECT_EQ(index, 31);
  for (int16_t i = 0; i < GAIN_LEVELS; ++i) {
    // Equal inputs give equal indices, so two identical table entries would fail here.
    quantize_gain(dequantize_gain(kGainTable, GAIN_LEVELS, i), kGainTable, GAIN_LEVELS, &index);
    EXPECT_EQ(index, i);
  }
}

TEST(NearestLevel, TiesGoToTheLowerIndex) {
  const float table[] = {0.0f, 1.0f, 2.0f, 4.0f};
  EXPECT_EQ(nearest_level(0.5f, table, 4), 0);
  EXPECT_EQ(nearest_level(1.5f, table, 4), 1);
  EXPECT_EQ(nearest_level(3.0f, table, 4), 2);
  EXPECT_EQ(nearest_level(3.01f, table, 4), 3);
  EXPECT_EQ(nearest_level(-10.0f, table, 4), 0);
  EXPECT_EQ(nearest_level(10.0f, table, 4), 3);
  // Comparisons with NaN are false, so a search that starts at index 0 and moves only on a
  // strictly smaller distance stays at 0.
  EXPECT_EQ(nearest_level(std::numeric_limits<float>::quiet_NaN(), table, 4), 0);
}

}  // namespace
