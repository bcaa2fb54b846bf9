// SPDX-License-Identifier: BSD-2-Clause
// The analysis state and its frame driver, on an AnalysisState of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "analysis/analysis_state.h"
#include "codec/base/memory.h"
#include "codec/base/probe_registry.h"

namespace {

// Feeds synthetic 180-sample frames through analyze_frame and checks the results from a hook that
// runs inside that call, so most per-frame assertions sit in check_frame, not in the test bodies.
// The fixture owns the registry and the state, and hands its Checker to the hook as an
// integer-sized pointer. The remaining tests need no fixture: they cover the window thresholds,
// destroying missing state and creation under allocation failure.
const double kPi = 3.14159265358979323846;

// Both limits belong to the shorter window: 43.0 still gives 221 and 60.0 still gives 241.
TEST(SelectWindowLengthTest, Thresholds) {
  const struct {
    float pitch;
    int16_t length;
  } cases[] = {{8.0f, 221},  {43.0f, 221},  {43.01f, 241}, {50.0f, 241},
               {60.0f, 241}, {60.01f, 261}, {182.0f, 261}, {-1.0f, 221}};
  for (const auto &c : cases) EXPECT_EQ(select_window_length(c.pitch), c.length) << c.pitch;
}

// Checks every frame's final parameters from a hook on "post encode".
struct Checker {
  // Borrowed from the fixture, which destroys it.
  AnalysisState *state = nullptr;
  LbcListNode *energy = nullptr;
  int frames = 0;
  int voiced = 0;
};

void check_frame(intptr_t user, LbcListNode *) {
  Checker *c = reinterpret_cast<Checker *>(user);
  const FrameParams *p = c->state->params;
  ++c->frames;
  EXPECT_EQ(p->lpcPoly[0], 1.0f);
  // The predictor is the polynomial without its leading 1, negated: lpc[0] is -lpcPoly[1].
  for (int i = 0; i < LPC_ORDER; ++i) EXPECT_EQ(p->lpc[i], -p->lpcPoly[i + 1]);
  EXPECT_GE(p->pv, 0.0f);
  EXPECT_LE(p->pv, 1.0f);
  EXPECT_EQ(p->pv, c->state->prevVoicing);
  // A voicing of exactly 0 goes with the fixed pitch 125; other frames must stay within 8 to 182
  // samples.
  if (p->pv == 0.0f) {
    EXPECT_EQ(p->pitch, 125.0f);
  } else {
    ++c->voiced;
    EXPECT_GE(p->pitch, 8.0f);
    EXPECT_LE(p->pitch, 182.0f);
  }
  const int16_t L = c->state->windowLength;
  EXPECT_TRUE(L == 221 || L == 241 || L == 261) << L;
  // Starts at -1, which a lag-0 autocorrelation (a sum of squares) cannot equal, so a read that
  // stores nothing is noticed.
  float energy = -1.0f;
  EXPECT_EQ(value_read(c->energy, &energy), 0);
  EXPECT_EQ(energy, c->state->autocorrelation[0]);
  EXPECT_GE(p->resEnergy, 0.0f);
}

struct AnalysisFixture : testing::Test {
  LbcProbeRegistry *registry = nullptr;
  AnalysisState *state = nullptr;
  Checker checker;
  void SetUp() override {
    registry = registry_create();
    ASSERT_NE(registry, nullptr);
    ASSERT_EQ(analysis_create(&state, registry), 0);
    checker.state = state;
    // Looked up after analysis_create, which registers the values.
    checker.energy = value_find(registry, "energy");
    ASSERT_NE(checker.energy, nullptr);
    LbcListNode *hook = hook_register(registry, "check", check_frame, nullptr,
                                      reinterpret_cast<intptr_t>(&checker));
    ASSERT_EQ(hook_attach(probe_find(registry, "post encode"), hook, 1), 0);
  }
  // googletest also runs this when an ASSERT in SetUp fails, so either pointer may still be null
  // here.
  void TearDown() override {
    registry_destroy(registry);
    analysis_destroy(&state);
    EXPECT_EQ(state, nullptr);
  }
  // A trailing partial frame is dropped: 400 samples give two calls.
  void run(const std::vector<int16_t> &pcm) {
    for (size_t i = 0; i + 180 <= pcm.size(); i += 180) analyze_frame(&pcm[i], state);
  }
};

// Harmonic h has amplitude 3000 / h, and all peak together at i = 0. At 120 Hz the 24 harmonics
// below 3000 Hz sum to about 11330, well inside int16_t.
std::vector<int16_t> harmonics(double f0, int frames) {
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * 180);
  for (size_t i = 0; i < pcm.size(); ++i) {
    double s = 0.0;
    for (int h = 1; h * f0 < 3000.0; ++h) s += std::cos(2.0 * kPi * h * f0 * i / 8000.0) / h;
    pcm[i] = static_cast<int16_t>(std::lround(3000.0 * s));
  }
  return pcm;
}

TEST_F(AnalysisFixture, FrameInvariantsAcrossSpeechSilenceAndNoise) {
  std::vector<int16_t> pcm = harmonics(120.0, 40);
  pcm.resize(pcm.size() + 60 * 180, 0);
  std::mt19937 rng(1);
  std::normal_distribution<double> normal(0.0, 2000.0);
  for (int i = 0; i < 40 * 180; ++i) pcm.push_back(static_cast<int16_t>(std::lround(normal(rng))));
  run(pcm);
  // 40 harmonic, 60 silent and 40 noise frames, one hook call each.
  EXPECT_EQ(checker.frames, 140);
  EXPECT_GT(checker.voiced, 30);
}

// The window length follows the tracker's pitch: 261 above 60 samples, 241
// above 43, 221 below.
TEST_F(AnalysisFixture, WindowLengthFollowsThePitch) {
  // At 8000 Hz the periods are about 72.7, 50 and 36.4 samples. The state is not reset between
  // cases, so the last one checks that the window grows back.
  const struct {
    double f0;
    int16_t length;
  } cases[] = {{110.0, 261}, {160.0, 241}, {220.0, 221}, {110.0, 261}};
  for (const auto &c : cases) {
    const std::vector<int16_t> pcm = harmonics(c.f0, 30);
    for (int n = 0; n < 30; ++n) {
      analyze_frame(&pcm[static_cast<size_t>(n) * 180], state);
      // The first five frames after each change of pitch are left unchecked while the tracker
      // settles.
      if (n >= 5) {
        EXPECT_EQ(state->windowLength, c.length) << c.f0 << " Hz frame " << n;
      }
    }
  }
}

TEST(AnalysisStateTest, DestroyToleratesMissingState) {
  AnalysisState *state = nullptr;
  EXPECT_EQ(analysis_destroy(&state), 0);
  EXPECT_EQ(analysis_destroy(nullptr), 0);
}

// Every allocation of creation failing in turn: status 1, and destroy frees
// the partial record completely.
TEST(AnalysisStateTest, EveryAllocationFailure) {
  const long baseline = codec_alloc_live();
  // Ends once creation needs no more than n allocations: with three, n = 0, 1 and 2 each fail one
  // and n = 3 succeeds.
  for (long n = 0;; ++n) {
    LbcProbeRegistry *registry = registry_create();
    ASSERT_NE(registry, nullptr);
    AnalysisState *state = nullptr;
    const long before = codec_alloc_calls();
    codec_alloc_fail_after(n);
    const uint16_t status = analysis_create(&state, registry);
    const long calls = codec_alloc_calls() - before;
    // Switches the forced failure off before cleanup and the next registry_create.
    codec_alloc_fail_after(-1);
    registry_destroy(registry);
    analysis_destroy(&state);
    EXPECT_EQ(state, nullptr);
    EXPECT_EQ(codec_alloc_live(), baseline) << "allocation " << n;
    if (calls <= n) {
      EXPECT_EQ(status, 0);
      break;
    }
    // Failed value registrations are ignored; everything else fails.
    if (status == 0) continue;
    EXPECT_EQ(status, 1);
  }
}

}  // namespace
