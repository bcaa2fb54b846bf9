// SPDX-License-Identifier: BSD-2-Clause
// The whole encoder on signals whose pitch and nature are known: the
// analysis (pitch, voicing, voice activity) followed by the class decision.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

#include <tq8/lbc.h>
#include "analysis/analysis_state.h"
#include "codec/base/probe_registry.h"
#include "codec/lbc_handle.h"

namespace {

const double kPi = 3.14159265358979323846;
const int kFrame = 180;
// The parameters of a call describe the speech centred 270 samples before
// the newest input sample.
const int kAnalysisDelay = 270;

struct FrameResult {
  float pitch;
  float pv;
  int16_t frameClass;
  int16_t speechFlag;
};

// Encodes the signal frame by frame and collects the analysis output and
// the class of every frame.
std::vector<FrameResult> encode(const std::vector<int16_t> &pcm) {
  LbcHandle *enc = nullptr;
  EXPECT_EQ(lbc_encoder_create(&enc), LBC_OK);
  std::vector<FrameResult> results;
  if (!enc) return results;
  const AnalysisState *analysis = static_cast<const AnalysisState *>(enc->state);
  int16_t frame[kFrame];
  uint8_t slot[LBC_SLOT_BYTES];
  for (size_t start = 0; start + kFrame <= pcm.size(); start += kFrame) {
    std::memcpy(frame, &pcm[start], sizeof frame);
    std::memset(slot, 0, sizeof slot);
    LbcFrameBuffer f = {};
    f.pcm = frame;
    f.bits = slot;
    f.size = LBC_SLOT_BYTES;
    EXPECT_EQ(lbc_encode_frame(enc, &f), LBC_OK);
    results.push_back({analysis->params->pitch, analysis->params->pv,
                       enc->quant->indices.frameClass, analysis->params->speechFlag});
  }
  lbc_encoder_destroy(&enc);
  return results;
}

// Second-order resonator at frequency f (Hz) with bandwidth b (Hz), unit
// gain at its peak.
struct Resonator {
  double a1, a2, gain, y1 = 0.0, y2 = 0.0;
  Resonator(double f, double b) {
    const double r = std::exp(-kPi * b / 8000.0);
    const double theta = 2.0 * kPi * f / 8000.0;
    a1 = 2.0 * r * std::cos(theta);
    a2 = -r * r;
    gain = (1.0 - r) * std::sqrt(1.0 - 2.0 * r * std::cos(2.0 * theta) + r * r);
  }
  double step(double x) {
    const double y = gain * x + a1 * y1 + a2 * y2;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// A vowel-like signal: equal-amplitude harmonics of a fundamental that moves
// linearly from f0Start to f0End (a band-limited pulse train) through three
// formant resonators, scaled to the given RMS.
std::vector<int16_t> voiced_signal(double f0Start, double f0End, int frames, double rms) {
  const int n = frames * kFrame;
  std::vector<double> x(static_cast<size_t>(n));
  Resonator formants[] = {{650.0, 90.0}, {1150.0, 110.0}, {2500.0, 170.0}};
  double phase = 0.0;
  for (int i = 0; i < n; ++i) {
    const double f0 = f0Start + (f0End - f0Start) * i / (n - 1);
    phase += 2.0 * kPi * f0 / 8000.0;
    if (phase > 2.0 * kPi) phase -= 2.0 * kPi;
    double s = 0.0;
    for (int h = 1; h * f0 < 3700.0; ++h) s += std::cos(h * phase);
    for (Resonator &r : formants) s = r.step(s);
    x[static_cast<size_t>(i)] = s;
  }
  double sum = 0.0;
  for (double v : x) sum += v * v;
  const double scale = rms / std::sqrt(sum / n);
  std::vector<int16_t> pcm(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    pcm[static_cast<size_t>(i)] =
        static_cast<int16_t>(std::lround(x[static_cast<size_t>(i)] * scale));
  return pcm;
}

std::vector<int16_t> noise_signal(int frames, double rms, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal(0.0, rms);
  std::vector<int16_t> pcm(static_cast<size_t>(frames * kFrame));
  for (int16_t &s : pcm)
    s = static_cast<int16_t>(std::lround(std::max(-32768.0, std::min(32767.0, normal(rng)))));
  return pcm;
}

// The true period of the speech that frame n's parameters describe.
double true_period(double f0Start, double f0End, int frames, int n) {
  const int total = frames * kFrame;
  const int centre = kFrame * (n + 1) - 1 - kAnalysisDelay;
  if (centre < 0) return 8000.0 / f0Start;
  return 8000.0 / (f0Start + (f0End - f0Start) * centre / (total - 1));
}

const int kFrames = 160;  // 3.6 s
const int kSettled = 12;  // frames left for the tracker and the level trackers

// Synthetic voiced signals from 60 to 400 Hz, fixed and gliding: on at
// least 95 % of the settled frames the encoder's pitch is within 3 % of
// the truth, and the frames are classed voiced or mixed.
TEST(EncoderAnalysisTest, PitchOfSyntheticVoicedSignals) {
  const struct {
    double f0Start, f0End;
  } cases[] = {{60, 60},   {75, 75},   {100, 100}, {130, 130}, {170, 170}, {220, 220}, {280, 280},
               {340, 340}, {400, 400}, {100, 200}, {200, 100}, {60, 120},  {400, 250}, {150, 300}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.f0Start << " -> " << c.f0End << " Hz");
    const std::vector<FrameResult> r = encode(voiced_signal(c.f0Start, c.f0End, kFrames, 3000.0));
    ASSERT_EQ(r.size(), static_cast<size_t>(kFrames));
    int accurate = 0, voicedClass = 0, settled = 0;
    std::ostringstream misses;
    for (int n = kSettled; n < kFrames; ++n) {
      ++settled;
      const double truth = true_period(c.f0Start, c.f0End, kFrames, n);
      const bool close = std::fabs(r[n].pitch - truth) <= 0.03 * truth;
      const bool voiced = r[n].frameClass == 0 || r[n].frameClass == 1;
      accurate += close;
      voicedClass += voiced;
      if (!close || !voiced)
        misses << " [frame " << n << ": pitch " << r[n].pitch << " truth " << truth << " pv "
               << r[n].pv << " class " << r[n].frameClass << "]";
    }
    EXPECT_GE(accurate, settled * 95 / 100) << misses.str();
    EXPECT_GE(voicedClass, settled * 95 / 100) << misses.str();
  }
}

// White noise is never voiced or mixed. At speech levels it stays speech
// and is classed unvoiced; quieter noise is taken for the background once
// the level trackers have adapted, and becomes silent frames instead.
TEST(EncoderAnalysisTest, WhiteNoiseIsUnvoiced) {
  const struct {
    double rms;
    bool speechLevel;
  } cases[] = {{30.0, false}, {300.0, false}, {1000.0, true}, {3000.0, true}, {10000.0, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "RMS " << c.rms);
    const std::vector<FrameResult> r = encode(noise_signal(kFrames, c.rms, 11));
    int unvoiced = 0, settled = 0;
    std::ostringstream others;
    for (int n = kSettled; n < kFrames; ++n) {
      ++settled;
      EXPECT_GE(r[n].frameClass, 2) << "frame " << n << " pv " << r[n].pv;
      unvoiced += r[n].frameClass == 2;
      if (r[n].frameClass != 2) others << " " << n;
    }
    if (c.speechLevel) {
      EXPECT_GE(unvoiced, settled * 95 / 100) << "frames not unvoiced:" << others.str();
    }
  }
}

// Digital silence and a quiet background lose the speech flag once the
// hangover has run out (at most 39 frames) and stay silent.
TEST(EncoderAnalysisTest, SilenceAndQuietBackgroundSettleToSilentFrames) {
  const struct {
    const char *name;
    std::vector<int16_t> pcm;
  } cases[] = {{"digital silence", std::vector<int16_t>(kFrames * kFrame, 0)},
               {"background RMS 10", noise_signal(kFrames, 10.0, 5)},
               {"background RMS 30", noise_signal(kFrames, 30.0, 6)}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<FrameResult> r = encode(c.pcm);
    for (int n = 45; n < kFrames; ++n) {
      EXPECT_EQ(r[n].frameClass, 3) << "frame " << n;
      EXPECT_EQ(r[n].pv, 0.0f) << "frame " << n;
      EXPECT_EQ(r[n].pitch, 125.0f) << "frame " << n;
    }
  }
}

}  // namespace
