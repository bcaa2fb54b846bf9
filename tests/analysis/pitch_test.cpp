// SPDX-License-Identifier: BSD-2-Clause
// The pitch estimator: its state and tables, the lag search, and the whole
// estimator on synthetic voiced signals of known pitch.
#include "analysis/lag_search.h"
#include "analysis/pitch_estimator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "analysis/analysis_helpers.h"
#include "codec/base/memory.h"
#include "dsp/numeric.h"

namespace {

const double kPi = 3.14159265358979323846;

struct PitchStateDeleter {
  PitchState *state = nullptr;
  ~PitchStateDeleter() { pitch_state_destroy(&state); }
};

class PitchStateTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pitch_state_create(&holder.state), 0); }
  PitchState *state() { return holder.state; }
  PitchStateDeleter holder;
};

TEST_F(PitchStateTest, InitialStateAndTables) {
  PitchState *s = state();
  EXPECT_EQ(s->lag, 40);
  EXPECT_EQ(s->prevLag, 40);
  EXPECT_EQ(s->correlation, -1.0f);
  EXPECT_EQ(s->prevCorrelation, -1.0f);
  for (int k = 0; k < PITCH_LAG_COUNT; ++k) EXPECT_EQ(s->prevCorrelationFunction[k], -1.0f) << k;
  for (int i = 0; i < PITCH_HISTORY_LENGTH; ++i) EXPECT_EQ(s->history[i], 0.0f) << i;
  EXPECT_EQ(s->highPassCoefficients, PITCH_HIGH_PASS_COEFFICIENTS);
  EXPECT_EQ(s->lowPassCoefficients, PITCH_LOW_PASS_COEFFICIENTS);
  ASSERT_NE(s->vad, nullptr);

  // The initial LSFs are multiples of 363.6 accumulated in single precision.
  const float lsf[10] = {363.6f,  727.2f,  1090.8f, 1454.4f, 1818.0f,
                         2181.6f, 2545.2f, 2908.8f, 3272.4f, 3636.0f};
  for (int i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(s->prevLsf[i], lsf[i]) << i;
  float sum = 0.0f;
  for (int i = 0; i < 10; ++i) {
    sum += 363.6f;
    EXPECT_EQ(s->prevLsf[i], sum) << i;
  }

  struct {
    int lag;
    float weight;
  } const weights[] = {
      {5, 1.0f}, {6, 0.9506162f}, {7, 0.9107704f}, {8, 0.8776069f}, {90, 0.4480363f}};
  for (const auto &w : weights) EXPECT_FLOAT_EQ(s->lagWeights[w.lag - 5], w.weight) << w.lag;
  for (int k = 1; k < PITCH_LAG_COUNT; ++k) EXPECT_LT(s->lagWeights[k], s->lagWeights[k - 1]) << k;

  // Rising half of a 270-point Hamming window, falling half of a 90-point one.
  EXPECT_FLOAT_EQ(s->lpcWindow[0], 0.08f);
  EXPECT_FLOAT_EQ(s->lpcWindow[134],
                  static_cast<float>(0.54 - 0.46 * std::cos(2 * kPi * 134 / 269)));
  EXPECT_GT(s->lpcWindow[134], 0.9999f);
  EXPECT_FLOAT_EQ(s->lpcWindow[135], static_cast<float>(0.54 - 0.46 * std::cos(2 * kPi * 45 / 89)));
  EXPECT_FLOAT_EQ(s->lpcWindow[179], 0.08f);
}

TEST_F(PitchStateTest, Neighbourhoods) {
  struct Case {
    bool wide;
    int k, start, count;
  } const cases[] = {
      {true, 0, 0, 2},      // t = trunc(5 * 0.25 + 0.5) = 1
      {true, 35, 25, 21},   // t = 10
      {true, 85, 62, 24},   // t = 23, clipped at 85
      {true, 1, 0, 4},      // t = trunc(6 * 0.25 + 0.5) = 2, clipped at 0
      {false, 0, 0, 2},     // t = trunc(5 * 0.155 + 0.5) = 1
      {false, 35, 29, 13},  // t = trunc(6.7) = 6
      {false, 85, 71, 15},  // t = trunc(14.45) = 14
  };
  for (const Case &c : cases) {
    const LagNeighbourhoods *n = c.wide ? state()->wide : state()->narrow;
    EXPECT_EQ(n->start[c.k], c.start) << (c.wide ? "wide " : "narrow ") << c.k;
    EXPECT_EQ(n->count[c.k], c.count) << (c.wide ? "wide " : "narrow ") << c.k;
  }
  // Windows only move forward and grow by at most two entries per step,
  // which the incremental maximum search relies on.
  for (const LagNeighbourhoods *n : {state()->wide, state()->narrow}) {
    for (int k = 1; k < PITCH_LAG_COUNT; ++k) {
      EXPECT_GE(n->start[k], n->start[k - 1]);
      const int grow = (n->start[k] + n->count[k]) - (n->start[k - 1] + n->count[k - 1]);
      EXPECT_TRUE(grow >= 0 && grow <= 2) << k;
    }
  }
}

TEST(PitchStateLifecycleTest, EveryFailedAllocationIsUndone) {
  long calls = codec_alloc_calls();
  PitchState *s = nullptr;
  ASSERT_EQ(pitch_state_create(&s), 0);
  const long allocations = codec_alloc_calls() - calls;
  pitch_state_destroy(&s);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(allocations, 12);  // record, 6 arrays, window, weights, 2 tables, VAD
  for (long failAt = 0; failAt < allocations; ++failAt) {
    const long live = codec_alloc_live();
    codec_alloc_fail_after(failAt);
    PitchState *partial = nullptr;
    const uint16_t status = pitch_state_create(&partial);
    codec_alloc_fail_after(-1);
    EXPECT_EQ(status, 1) << failAt;
    EXPECT_EQ(partial == nullptr, failAt == 0) << failAt;
    pitch_state_destroy(&partial);
    EXPECT_EQ(partial, nullptr);
    EXPECT_EQ(codec_alloc_live(), live) << failAt;
  }
  pitch_state_destroy(nullptr);
}

// |H(e^jw)| in dB of a table in iir_filter layout.
double response_db(const float *c, int order, double hz) {
  const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * hz / 8000.0);
  std::complex<double> num = 0.0, den = 1.0, zk = 1.0;
  for (int i = 0; i <= order; ++i) {
    num += static_cast<double>(c[i]) * zk;
    if (i > 0) den += static_cast<double>(c[order + i]) * zk;
    zk *= z1;
  }
  return 20.0 * std::log10(std::abs(num / den));
}

TEST(PitchFilterTest, Responses) {
  const float *hp = PITCH_HIGH_PASS_COEFFICIENTS;
  const float *lp = PITCH_LOW_PASS_COEFFICIENTS;
  EXPECT_NEAR(response_db(hp, 4, 100.0), -5.0, 0.5);
  EXPECT_NEAR(response_db(hp, 4, 80.0), -19.0, 0.5);
  for (double f = 0.0; f < 60.0; f += 0.5) EXPECT_LT(response_db(hp, 4, f), -35.9) << f;
  for (double f = 150.0; f <= 4000.0; f += 10.0)
    EXPECT_LT(std::fabs(response_db(hp, 4, f)), 0.1) << f;
  EXPECT_NEAR(response_db(lp, 3, 1400.0), -3.0, 0.1);
  for (double f = 2000.0; f <= 4000.0; f += 10.0) EXPECT_LT(response_db(lp, 3, f), -24.99) << f;
  EXPECT_NEAR(response_db(lp, 3, 0.0), 0.0, 0.01);
}

// The high-pass numerator almost vanishes at DC; its gain of about 0.0048
// comes out only from the float values of the table (the same digits as
// double constants give about 0.0067).
TEST(PitchFilterTest, DcGainAndSilencePower) {
  const float *hp = PITCH_HIGH_PASS_COEFFICIENTS;
  double num = 0.0, den = 1.0;
  for (int i = 0; i <= 4; ++i) num += hp[i];
  for (int i = 1; i <= 4; ++i) den += hp[4 + i];
  EXPECT_NEAR(num / den, 0.0048, 0.0001);

  // The 0.1 offset of a silent frame through the filter, as the estimator
  // runs it, settles to a mean square of about 2.3e-7 (-66 dB); the float
  // filter state leaves it jittering by a few tenths of a dB per frame.
  float state[4] = {};
  float x[180];
  double sum = 0.0, low = 1.0, high = 0.0;
  for (int frame = 0; frame < 200; ++frame) {
    for (float &v : x) v = 0.1f;
    iir_filter(x, x, 180, hp, 4, state);
    const double power = dot_product(x, x, 180) / 180.0;
    if (frame < 100) continue;
    sum += power;
    low = std::min(low, power);
    high = std::max(high, power);
  }
  std::printf("[ silence  ] power %.3g (%.3g .. %.3g)\n", sum / 100, low, high);
  EXPECT_NEAR(sum / 100, 2.3e-7, 0.1e-7);
  EXPECT_GT(10 * std::log10(low), -67.5);
  EXPECT_LT(10 * std::log10(high), -65.0);
}

// ---------------------------------------------------------------------------
// Lag search.

// The correlation function computed the plain way: direct sums for every
// energy, a full search of every neighbourhood.
void reference_correlation_function(const float *input, const PitchState *s, float *out) {
  float x[180];
  std::copy(input, input + 180, x);
  float g = 0.58f;
  for (int i = 0; i < 90; ++i) {
    x[i] = static_cast<float>(static_cast<double>(x[i]) * g);
    g = static_cast<float>(g + 0.004666667);
  }
  const float *y = x + 90;
  float Z[3][86];
  for (int seg = 0; seg < 3; ++seg)
    for (int j = 5; j <= 90; ++j) {
      double acc = 0.0;
      for (int i = 0; i < 30; ++i)
        acc += static_cast<double>(y[30 * seg + i]) * y[30 * seg + i - j];
      Z[seg][j - 5] = static_cast<float>(acc);
    }
  // energy of y[start .. start + 29]
  auto energy = [&](int start) {
    double acc = 0.0;
    for (int i = 0; i < 30; ++i) acc += static_cast<double>(y[start + i]) * y[start + i];
    return acc;
  };
  const double middle = energy(30), last = energy(60);
  const int anchor = middle >= 0.5 * last ? 1 : 2;
  const double total = energy(0) + middle + last;
  double S[86], D[86];
  for (int k = 0; k < 86; ++k) {
    S[k] = Z[anchor][k];
    D[k] = energy(30 * anchor - (k + 5));
  }
  for (int seg = 0; seg < 3; ++seg) {
    if (seg == anchor || (anchor == 2 && seg == 0)) continue;
    for (int k = 0; k < 86; ++k) {
      int best = s->narrow->start[k];
      for (int i = best; i < s->narrow->start[k] + s->narrow->count[k]; ++i)
        if (Z[seg][i] > Z[seg][best]) best = i;
      S[k] += Z[seg][best];
      D[k] += energy(30 * seg - (best + 5));
    }
  }
  const double top = *std::max_element(D, D + 86);
  for (double &d : D) d = std::max(d, 0.25 * top + 0.000001);
  float F[86];
  for (int k = 0; k < 86; ++k) F[k] = static_cast<float>(S[k] / std::sqrt(total * D[k] + 0.000001));
  for (int k = 1; k <= 15; ++k) {
    if (F[k] > 0.15f && F[k] > F[k - 1] && F[k] > F[k + 1]) {
      const double A = (F[k - 1] + F[k + 1]) * 0.5 - F[k], B = (F[k + 1] - F[k - 1]) * 0.5;
      const double d = -B / (2 * A);
      F[k] = static_cast<float>(F[k] + d * (B + A * d));
    }
  }
  for (int k = 0; k < 86; ++k) out[k] = F[k] * s->lagWeights[k];
}

// Decimated test signal: equal harmonics of the given period (4000 Hz
// samples) up to 1600 Hz, like a whitened voiced frame, with a little noise
// and the gain optionally raised over the last third.
void periodic_signal(double period, double lastThirdGain, float *x, int n, unsigned seed) {
  unsigned r = seed;
  for (int i = 0; i < n; ++i) {
    r = r * 1103515245u + 12345u;
    const double noise = ((r >> 8) & 0xffff) / 65536.0 - 0.5;
    double v = 0.0;
    for (int h = 1; h <= period / 2.5; ++h) v += std::cos(2 * kPi * h * i / period + h);
    const double gain = (i >= 150) ? lastThirdGain : 1.0;
    x[i] = static_cast<float>(1000.0 * gain * (v + 0.3 * noise));
  }
}

TEST_F(PitchStateTest, CorrelationFunctionMatchesPlainComputation) {
  struct Case {
    const char *label;
    double period, lastThirdGain;
    int peakLag;  // expected best lag of the result
  } const cases[] = {
      {"lag 40, middle anchor", 40.0, 1.0, 40},
      {"lag 23, middle anchor", 23.0, 1.0, 23},
      {"lag 7.3, sharpened short lag", 7.3, 1.0, 7},
      {"lag 62, last third loud: first third left out", 62.0, 3.0, 62},
      {"lag 15, last third loud", 15.0, 2.0, 15},
      {"lag 33, last third 2.56 times the middle", 33.0, 1.6, 33},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    float x[180], want[86], got[86], aliased[180];
    periodic_signal(c.period, c.lastThirdGain, x, 180, 7);
    std::copy(x, x + 180, aliased);
    reference_correlation_function(x, state(), want);
    float work[180];
    std::copy(x, x + 180, work);
    correlation_function(work, got, state());
    for (int k = 0; k < 86; ++k) EXPECT_NEAR(got[k], want[k], 2e-6) << "lag " << k + 5;
    // Newest half untouched; the output may be the input buffer.
    for (int i = 90; i < 180; ++i) ASSERT_EQ(work[i], x[i]);
    correlation_function(aliased, aliased, state());
    for (int k = 0; k < 86; ++k) ASSERT_EQ(aliased[k], got[k]) << k;
    int best;
    find_max(got, 86, &best, nullptr);
    EXPECT_EQ(best + 5, c.peakLag);
  }
}

// Fills a per-lag array with `base` and puts the given (lag, value) peaks.
struct Peak {
  int lag;
  float value;
};
void per_lag(float *f, float base, std::initializer_list<Peak> peaks) {
  for (int k = 0; k < 86; ++k) f[k] = base;
  for (const Peak &p : peaks) f[p.lag - 5] = p.value;
}

TEST_F(PitchStateTest, SelectLagRules) {
  struct Case {
    const char *label;
    int lag, prevLag;
    float correlation, prevCorrelation;
    float prevBase;
    std::initializer_list<Peak> prev;
    float curBase;
    std::initializer_list<Peak> cur;
    int chosen;
  } const cases[] = {
      // First call: every average is -1.0, so the global search keeps lag 5;
      // without support at 10 and 15 that is taken for a harmonic and
      // replaced by lag 16; the tracking candidate is the first lag of the
      // neighbourhood of 40, lag 30, with score -1.0, which wins as the
      // longer lag (0.98 * -1 >= -1).
      {"first call, flat", 40, 40, -1.0f, -1.0f, -1.0f, {}, -1.0f, {}, 30},
      // A single-frame peak on the first call spreads over the
      // neighbourhoods; the first lag whose neighbourhood holds it wins.
      {"first call, one peak at 50", 40, 40, -1.0f, -1.0f, -1.0f, {}, 0.0f, {{50, 0.8f}}, 40},
      {"steady peak at 50", 50, 50, 0.6f, 0.6f, 0.0f, {{50, 0.6f}}, 0.0f, {{50, 0.8f}}, 50},
      // Global lag 48 (average 0.5) against the shorter tracked lag 30
      // (score a): lag 30 needs a >= 0.93 * 0.5 = 0.465.
      {"shorter track, 0.47", 30, 80, 0.47f, 0.0f, 0.0f, {{30, 0.47f}}, 0.0f, {{60, 1.0f}}, 30},
      {"shorter track, 0.46", 30, 80, 0.46f, 0.0f, 0.0f, {{30, 0.46f}}, 0.0f, {{60, 1.0f}}, 48},
      // Global lag 24 (average 0.5) against the longer tracked lag 60: the
      // track needs 0.98 * a >= 0.5.
      {"longer track, 0.52", 60, 10, 0.52f, 0.0f, 0.0f, {{60, 0.52f}}, 0.0f, {{30, 1.0f}}, 60},
      {"longer track, 0.50", 60, 10, 0.50f, 0.0f, 0.0f, {{60, 0.50f}}, 0.0f, {{30, 1.0f}}, 24},
      // A steady track scores the blend 0.25 * 0.9 + 0.35 * 0.48 + 0.4 * 0.48.
      {"steady longer track, blend",
       60,
       60,
       0.48f,
       0.9f,
       0.0f,
       {{60, 0.48f}},
       0.0f,
       {{30, 1.0f}},
       60},
      // Lag 8 without support at 16 and 24 is replaced by the best lag
      // above 24 (60).
      {"short lag rejected",
       40,
       40,
       -1.0f,
       -1.0f,
       0.0f,
       {{8, 0.9f}, {60, 0.3f}},
       0.0f,
       {{8, 0.9f}, {60, 0.3f}},
       60},
      {"short lag with multiples kept",
       40,
       40,
       -1.0f,
       -1.0f,
       0.0f,
       {{8, 0.9f}, {16, 0.6f}, {24, 0.6f}, {60, 0.3f}},
       0.0f,
       {{8, 0.9f}, {16, 0.6f}, {24, 0.6f}, {60, 0.3f}},
       8},
      // After such a replacement a short tracked lag scoring below 0.5
      // (here 0.35, enough against 0.93 * 0.2) is discarded.
      {"short track after replacement",
       8,
       80,
       -0.2f,
       0.0f,
       0.0f,
       {{8, 0.9f}, {60, 0.2f}},
       0.0f,
       {{8, 0.9f}, {60, 0.2f}},
       60},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    PitchState *s = state();
    s->lag = c.lag;
    s->prevLag = c.prevLag;
    s->correlation = c.correlation;
    s->prevCorrelation = c.prevCorrelation;
    per_lag(s->prevCorrelationFunction, c.prevBase, c.prev);
    float prev[86], cur[86];
    std::copy(s->prevCorrelationFunction, s->prevCorrelationFunction + 86, prev);
    per_lag(cur, c.curBase, c.cur);
    EXPECT_EQ(select_lag(cur, s), c.chosen);
    EXPECT_EQ(s->lag, c.chosen);
    EXPECT_EQ(s->prevLag, c.lag);
    EXPECT_EQ(s->prevCorrelation, c.correlation);
    // The stored correlation describes the frame decided: last call's function.
    EXPECT_EQ(s->correlation, prev[c.chosen - 5]);
    for (int k = 0; k < 86; ++k) ASSERT_EQ(s->prevCorrelationFunction[k], cur[k]) << k;
  }
}

// history (135) + newest (90) hold a sinusoid of the given period.
void fill_refine_input(PitchState *s, double period, float *newest) {
  for (int i = 0; i < 225; ++i) {
    const float v = static_cast<float>(1000.0 * std::cos(2 * kPi * i / period));
    if (i < 135)
      s->history[i] = v;
    else
      newest[i - 135] = v;
  }
}

TEST_F(PitchStateTest, RefineLagRules) {
  struct Case {
    const char *label;
    double period;
    int lag;
    double lambda, tolerance;
    bool integer;
  } const cases[] = {
      {"lag 5 tries only 5 and 6", 5.4, 5, 5.0, 0.0, true},
      // The correlations are not normalized before the interpolation and
      // their overlap shrinks with the lag, which pulls the vertex down a
      // little.
      {"interior best is interpolated", 40.3, 40, 40.3, 0.7, false},
      {"interior best, short lag", 12.6, 13, 12.6, 0.7, false},
      {"best at the upper end is not interpolated", 30.0, 20, 22.0, 0.0, true},
      {"best at the lower end is not interpolated", 40.0, 50, 46.0, 0.0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    float newest[90];
    fill_refine_input(state(), c.period, newest);
    float correlation = 0.0f;
    const float lambda = refine_lag(state(), newest, static_cast<int16_t>(c.lag), &correlation);
    EXPECT_NEAR(lambda, c.lambda, c.tolerance);
    if (c.integer) {
      EXPECT_EQ(lambda, std::floor(lambda));
    } else {
      EXPECT_NE(lambda, std::floor(lambda));
      // A clean sinusoid: the normalized correlation is near 1 before the
      // lag weight (less than 1 as the window differs between the two ends).
      const int L = static_cast<int>(std::lround(lambda));
      EXPECT_GT(correlation / state()->lagWeights[L - 5], 0.85f);
      EXPECT_LT(correlation / state()->lagWeights[L - 5], 1.01f);
    }
  }
}

// ---------------------------------------------------------------------------
// The whole estimator.

TEST_F(PitchStateTest, SilentFirstCallKeepsPreviousLag) {
  float frame[180] = {};
  FrameParams params{};
  float pitch = 0.0f, delay = 0.0f;
  int16_t permission = -1;
  estimate_pitch(frame, 180, state(), &params, &pitch, &delay, &permission);
  EXPECT_EQ(delay, 270.0f);
  EXPECT_EQ(pitch, 80.0f);  // twice the previous lag 40
  EXPECT_EQ(state()->lag, 40);
  EXPECT_EQ(state()->correlation, -1.0f);
  EXPECT_EQ(params.speechFlag, 1);  // the first call's hangover
  EXPECT_EQ(permission, 1);
}

// Each call hands the lag search the previous frame's decimated samples
// followed by the newest, refines on the history as it was before the call,
// and then shifts the history by one frame.
TEST_F(PitchStateTest, EstimatePitchFeedsTheLagSearch) {
  PitchStateDeleter mirror;  // replays the lag search on the same state
  ASSERT_EQ(pitch_state_create(&mirror.state), 0);
  PitchState *s = state();
  float signal[180 * 12];
  for (int t = 0; t < 180 * 12; ++t) {
    double v = 0.0;
    for (int h = 1; h <= 20; ++h) v += std::cos(2 * kPi * h * t / 71.3);
    signal[t] = static_cast<float>(500.0 * v);
  }
  FrameParams params{};
  for (int n = 0; n < 12; ++n) {
    SCOPED_TRACE(testing::Message() << "frame " << n);
    float before[135];
    std::copy(s->history, s->history + 135, before);
    std::copy(s->history, s->history + 135, mirror.state->history);
    std::copy(s->prevCorrelationFunction, s->prevCorrelationFunction + 86,
              mirror.state->prevCorrelationFunction);
    mirror.state->lag = s->lag;
    mirror.state->prevLag = s->prevLag;
    mirror.state->correlation = s->correlation;
    mirror.state->prevCorrelation = s->prevCorrelation;

    float frame[180], pitch, delay;
    int16_t permission;
    std::copy(signal + 180 * n, signal + 180 * n + 180, frame);
    estimate_pitch(frame, 180, s, &params, &pitch, &delay, &permission);
    for (int i = 0; i < 45; ++i) ASSERT_EQ(s->history[i], before[90 + i]) << i;

    float x[180], function[86];
    std::copy(before + 45, before + 135, x);
    std::copy(s->history + 45, s->history + 135, x + 90);
    correlation_function(x, function, mirror.state);
    for (int k = 0; k < 86; ++k) ASSERT_EQ(s->prevCorrelationFunction[k], function[k]) << k;
    const int16_t lag = select_lag(function, mirror.state);
    float c;
    const float lambda = refine_lag(mirror.state, s->history + 45, lag, &c);
    if (c > 0.01f) {
      EXPECT_EQ(s->lag, lag);
      EXPECT_EQ(pitch, 2.0f * lambda);
      EXPECT_EQ(s->correlation, std::max(c, mirror.state->correlation));
    } else {
      EXPECT_EQ(s->lag, mirror.state->prevLag);
      EXPECT_EQ(s->correlation, -1.0f);
    }
    if (n >= 3) {
      EXPECT_NEAR(pitch, 71.3f, 0.03f * 71.3f);
    }
  }
}

// Synthetic voiced speech: a harmonic sum or a pulse train with a pitch
// moving linearly from f0Start to f0End, through three formant resonators,
// at an RMS of about 3000, rounded to 16 bits and DC-blocked as the
// encoder's input conditioning does.
struct VoicedSignal {
  std::vector<float> samples;  // DC-blocked
  std::vector<double> f0;      // pitch at each sample, Hz
};

VoicedSignal voiced_signal(bool pulses, double f0Start, double f0End, int frames) {
  const int n = frames * 180;
  VoicedSignal out;
  out.f0.resize(n);
  std::vector<double> x(n);
  double phase = 0.0;
  for (int t = 0; t < n; ++t) {
    const double f0 = f0Start + (f0End - f0Start) * t / (n - 1);
    out.f0[t] = f0;
    const double next = phase + 2 * kPi * f0 / 8000.0;
    if (pulses) {
      x[t] = std::floor(next / (2 * kPi)) != std::floor(phase / (2 * kPi)) ? 1.0 : 0.0;
    } else {
      double v = 0.0;
      for (int h = 1; h * f0 < 3800.0; ++h) v += std::cos(h * phase);
      x[t] = v;
    }
    phase = next;
  }
  const double formant[3] = {500.0, 1500.0, 2500.0}, bandwidth[3] = {80.0, 120.0, 160.0};
  for (int r = 0; r < 3; ++r) {
    const double radius = std::exp(-kPi * bandwidth[r] / 8000.0);
    const double a1 = -2.0 * radius * std::cos(2 * kPi * formant[r] / 8000.0), a2 = radius * radius;
    double y1 = 0.0, y2 = 0.0;
    for (int t = 0; t < n; ++t) {
      const double y = x[t] - a1 * y1 - a2 * y2;
      y2 = y1;
      y1 = y;
      x[t] = y;
    }
  }
  double energy = 0.0;
  for (double v : x) energy += v * v;
  const double gain = 3000.0 / std::sqrt(energy / n);
  out.samples.resize(n);
  float previousInput = 0.0f, previousOutput = 0.0f;
  for (int t = 0; t < n; ++t) {
    const float in = static_cast<float>(std::trunc(std::clamp(x[t] * gain, -32768.0, 32767.0)));
    previousOutput = static_cast<float>((in - previousInput) + 0.99 * previousOutput);
    previousInput = in;
    out.samples[t] = previousOutput;
  }
  return out;
}

TEST(PitchAccuracyTest, SyntheticVoicedSignals) {
  struct Case {
    bool pulses;
    double f0Start, f0End;
  } const cases[] = {
      {false, 60, 60},   {false, 80, 80},   {false, 100, 100}, {false, 130, 130}, {false, 170, 170},
      {false, 220, 220}, {false, 300, 300}, {false, 400, 400}, {true, 60, 60},    {true, 90, 90},
      {true, 120, 120},  {true, 160, 160},  {true, 250, 250},  {true, 333, 333},  {true, 400, 400},
      {false, 100, 200}, {false, 240, 120}, {true, 90, 180},   {true, 300, 150},  {false, 60, 400},
      {true, 400, 60},
  };
  const int frames = 120, settle = 10;
  int allFrames = 0, allGood = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.pulses ? "pulses " : "harmonics ") << c.f0Start << " -> "
                                    << c.f0End << " Hz");
    PitchStateDeleter holder;
    ASSERT_EQ(pitch_state_create(&holder.state), 0);
    const VoicedSignal signal = voiced_signal(c.pulses, c.f0Start, c.f0End, frames);
    FrameParams params{};
    int good = 0, counted = 0;
    for (int n = 0; n < frames; ++n) {
      float frame[180];
      std::copy(&signal.samples[180 * n], &signal.samples[180 * n] + 180, frame);
      float pitch, delay;
      int16_t permission;
      estimate_pitch(frame, 180, holder.state, &params, &pitch, &delay, &permission);
      if (n < settle) continue;
      // The result describes the frame centred 270 samples before the newest.
      const double truth = 8000.0 / signal.f0[180 * n + 179 - 270];
      ++counted;
      if (std::fabs(pitch - truth) <= 0.03 * truth) ++good;
      EXPECT_EQ(params.speechFlag, 1) << "frame " << n;
      EXPECT_EQ(permission, 1) << "frame " << n;
    }
    EXPECT_GE(good, 0.95 * counted) << good << " of " << counted;
    if (good < counted) {
      std::printf("[ pitch    ] %s %g -> %g Hz: %d of %d\n", c.pulses ? "pulses" : "harmonics",
                  c.f0Start, c.f0End, good, counted);
    }
    allFrames += counted;
    allGood += good;
  }
  std::printf(
      "[ pitch    ] %d of %d settled voiced frames (%.1f %%) within 3 %% of the true pitch\n",
      allGood, allFrames, 100.0 * allGood / allFrames);
}

}  // namespace
