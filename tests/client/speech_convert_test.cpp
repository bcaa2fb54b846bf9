// SPDX-License-Identifier: BSD-2-Clause
// The one input conversion: fed in blocks of any size (as tq8 reads a
// pipe) it makes the samples of one whole-input call (as Python converts),
// and it reads non-finite samples as the clients document.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <tq8/lbc.h>
#include <tq8client/speech_convert.h>

namespace {

// Two channels of a tone with a NaN and both infinities in it.
std::vector<float> stereo_input(size_t frames) {
  std::vector<float> v(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    v[2 * i] = static_cast<float>(0.5 * std::sin(0.01 * static_cast<double>(i)));
    v[2 * i + 1] = static_cast<float>(0.25 * std::cos(0.003 * static_cast<double>(i)));
  }
  v[1000] = std::numeric_limits<float>::quiet_NaN();
  v[2001] = std::numeric_limits<float>::infinity();
  v[3000] = -std::numeric_limits<float>::infinity();
  return v;
}

TEST(SpeechConvert, BlocksOfAnySizeMakeTheWholeInputsSamples) {
  const size_t frames = 20000;
  std::vector<float> input = stereo_input(frames);
  for (double rate : {8000.0, 44100.0, 11025.0}) {
    SCOPED_TRACE(rate);
    std::vector<int16_t> whole;
    long long wholeNonFinite = 0;
    std::string error;
    ASSERT_TRUE(
        speech_from_float(input.data(), frames, 2, rate, &whole, &wholeNonFinite, nullptr, &error))
        << error;
    EXPECT_EQ(wholeNonFinite, 3);
    EXPECT_NEAR(static_cast<double>(whole.size()), frames * LBC_SAMPLE_RATE / rate, 2.0);
    for (size_t block : {size_t{1}, size_t{333}, size_t{1024}, size_t{5000}}) {
      SCOPED_TRACE(block);
      SpeechConverter c;
      ASSERT_TRUE(speech_converter_open(&c, 2, rate, "the input", &error)) << error;
      std::vector<int16_t> pieces;
      for (size_t at = 0; at < frames; at += block) {
        size_t n = std::min(block, frames - at);
        ASSERT_TRUE(speech_converter_feed(&c, input.data() + 2 * at, n, &pieces, &error)) << error;
      }
      ASSERT_TRUE(speech_converter_end(&c, &pieces, &error)) << error;
      EXPECT_EQ(c.nonFinite, 3);
      speech_converter_close(&c);
      EXPECT_TRUE(pieces == whole);
    }
  }
}

// NaN is silence and an infinity full scale of its sign; 16-bit input is
// s / 32768, so mono 8000 Hz comes out unchanged.
TEST(SpeechConvert, NonFiniteSamplesAndSixteenBits) {
  const float nan = std::numeric_limits<float>::quiet_NaN(),
              inf = std::numeric_limits<float>::infinity();
  const float in[] = {nan, inf, -inf, 0.5f, 2.0f};
  std::vector<int16_t> pcm;
  long long nonFinite = 0;
  std::string error;
  ASSERT_TRUE(speech_from_float(in, 5, 1, LBC_SAMPLE_RATE, &pcm, &nonFinite, nullptr, &error));
  EXPECT_EQ(pcm, (std::vector<int16_t>{0, 32767, -32768, 16384, 32767}));
  EXPECT_EQ(nonFinite, 3);
  EXPECT_NE(non_finite_warning("x.wav", nonFinite).find("x.wav held 3 samples"), std::string::npos);
  EXPECT_EQ(non_finite_warning("x.wav", 0), "");

  const int16_t samples[] = {-32768, -1, 0, 1, 32767, 12345};
  ASSERT_TRUE(speech_from_int16(samples, 6, 1, LBC_SAMPLE_RATE, &pcm, nullptr, &error));
  EXPECT_EQ(pcm, std::vector<int16_t>(samples, samples + 6));
  // Two channels: their mean, rounded half to even.
  ASSERT_TRUE(speech_from_int16(samples, 3, 2, LBC_SAMPLE_RATE, &pcm, nullptr, &error));
  EXPECT_EQ(pcm, (std::vector<int16_t>{-16384, 0, 22556}));

  for (double rate : {999.0, 384001.0, std::nan("")}) {
    EXPECT_FALSE(speech_from_int16(samples, 6, 1, rate, &pcm, nullptr, &error));
    EXPECT_NE(error.find("1000 to 384000 Hz"), std::string::npos) << error;
  }
}

// Float samples to 16 bits: nearest, ties to even, saturated, on the mono
// path (rounded at once) and the two-channel path (mixed down first) alike.
TEST(SpeechConvert, RoundsToNearestEvenAndSaturates) {
  std::vector<float> in;
  for (double s : {0.5,      -0.5,    1.5,     -1.5,    2.5,      -2.5,     32766.5,
                   32767.4,  32767.5, 32768.0, 40000.0, -32767.5, -32768.4, -32768.5,
                   -32769.0, -1e9,    1e30,    1e-30,   -1e-30,   0.0,      -0.0})
    in.push_back(static_cast<float>(s / 32768.0));
  for (int k = 0; k < 100000; ++k)  // a sweep over the range and past it
    in.push_back(static_cast<float>(-1.2 + 2.4 * k / 99999.0 + 1e-7 * (k % 7)));
  std::vector<float> twice;
  for (float v : in) twice.insert(twice.end(), {v, v});
  std::vector<int16_t> expected;
  for (float v : in) {
    double r = std::nearbyint(static_cast<double>(v) * 32768.0);
    expected.push_back(static_cast<int16_t>(std::fmax(-32768.0, std::fmin(32767.0, r))));
  }
  std::vector<int16_t> mono, stereo;
  std::string error;
  ASSERT_TRUE(
      speech_from_float(in.data(), in.size(), 1, LBC_SAMPLE_RATE, &mono, nullptr, nullptr, &error));
  ASSERT_TRUE(speech_from_float(twice.data(), in.size(), 2, LBC_SAMPLE_RATE, &stereo, nullptr,
                                nullptr, &error));
  EXPECT_TRUE(mono == expected);
  EXPECT_TRUE(stereo == expected);
  EXPECT_EQ((std::vector<int16_t>(mono.begin(), mono.begin() + 14)),
            (std::vector<int16_t>{0, 0, 2, -2, 2, -2, 32766, 32767, 32767, 32767, 32767, -32768,
                                  -32768, -32768}));
}

}  // namespace
