// SPDX-License-Identifier: BSD-2-Clause
// QuantState lifecycle, the per-frame quantizer and the decoder's
// reconstruction with its silent-frame histories.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "codec/base/frame_bits.h"
#include "codec/base/memory.h"
#include "codec/base/probe_registry.h"
#include "dsp/numeric.h"
#include "quant/frame_params.h"
#include "quant/lsf_codebooks.h"
#include "quant/lsf_conversion.h"
#include "quant/msvq.h"
#include "quant/quant_state.h"
#include "quant/quantize.h"
#include "quant/scalar_quantizers.h"

namespace {

// Reference LSF set in Hz, in ascending order. InitialContents checks that both histories start
// from it, and the silent-frame tests use it as the centre of the jitter and as the old term of
// the smoothing.
const float kInitialLsf[10] = {343, 752, 1176, 1536, 1841, 2189, 2463, 2854, 3171, 3555};

// Sweeps the point of failure: round n lets n allocations through and makes a later one fail. The
// failure is armed after registry_create and disarmed before cleanup, so only quant_state_create
// is exposed to it.
TEST(QuantStateLifecycle, EveryAllocationFailureIsCleanAndReported) {
  const long baseline = codec_alloc_live();
  int failures = 0;
  for (long n = 0;; ++n) {
    LbcProbeRegistry *registry = registry_create();
    ASSERT_NE(registry, nullptr);
    // A non-null junk value shows whether a failed create resets the output. If it were left in
    // place, the quant_state_destroy call below would be handed a bogus pointer.
    QuantState *q = reinterpret_cast<QuantState *>(0x1);
    const long before = codec_alloc_calls();
    codec_alloc_fail_after(n);
    const uint16_t status = quant_state_create(&q, registry);
    const long calls = codec_alloc_calls() - before;
    codec_alloc_fail_after(-1);
    if (status != 0) {
      ++failures;
      EXPECT_EQ(status, 1);
    }
    // A failed value registration is ignored: the state is then complete.
    if (status == 0) {
      EXPECT_NE(q, nullptr);
    }
    registry_destroy(registry);
    quant_state_destroy(&q);
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(codec_alloc_live(), baseline) << "allocation " << n;
    // Once create makes no more than n calls, the injected failure was out of reach and the sweep
    // is complete. A refused attempt has to count as a call, or the loop would already end at n =
    // 0.
    if (calls <= n) break;
  }
  // Record, codebook table, workspace (7), two histories, two probes.
  EXPECT_GE(failures, 12);
  quant_state_destroy(nullptr);
}

TEST(QuantStateLifecycle, InitialContents) {
  LbcProbeRegistry *registry = registry_create();
  QuantState *q = nullptr;
  ASSERT_EQ(quant_state_create(&q, registry), 0);
  EXPECT_EQ(q->prevClass, 999);
  EXPECT_EQ(q->noiseSeed, 55);
  EXPECT_EQ(q->noiseLevel, 1000000.0f);
  EXPECT_EQ(q->voicedGainCount, 32);
  EXPECT_EQ(q->unvoicedGainCount, 32);
  EXPECT_EQ(q->voicedGains[0], -1.4249218f);
  EXPECT_EQ(q->unvoicedGains[31], 6.7543626f);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(q->prevLsf[i], kInitialLsf[i]);
    EXPECT_EQ(q->smoothLsf[i], kInitialLsf[i]);
  }
  // Compares addresses, not contents: the state has to refer to the shared tables rather than hold
  // copies of them.
  for (int k = 0; k < LSF_CODEBOOK_STAGES; ++k) EXPECT_EQ(q->codebooks[k], kLsfCodebookTables[k]);
  ASSERT_NE(q->workspace, nullptr);
  EXPECT_EQ(probe_find(registry, "post quan"), q->postQuanProbe);
  EXPECT_EQ(probe_find(registry, "post unquan"), q->postUnquanProbe);
  int16_t value = 0;
  ASSERT_EQ(value_read(value_find(registry, "max pitch"), &value), 0);
  EXPECT_EQ(value, 160);
  ASSERT_EQ(value_read(value_find(registry, "min pitch"), &value), 0);
  EXPECT_EQ(value, 8);
  // The registry goes first here, as in the failure sweep and TearDown, so destroying the state
  // has to work after its probes' registry is gone.
  registry_destroy(registry);
  quant_state_destroy(&q);
}

// A registry, a QuantState and a FrameParams, with a hook counting the
// firings of both quantizer probes.
class QuantFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    registry = registry_create();
    ASSERT_NE(registry, nullptr);
    ASSERT_EQ(quant_state_create(&q, registry), 0);
    ASSERT_EQ(frame_params_create(&p, nullptr), 0);
    // The hook's user value carries the address of firings as an integer, which count_firing casts
    // back. One hook serves both probes, so the counter is the sum of encoder and decoder firings.
    LbcListNode *hook = hook_register(registry, "count", count_firing, nullptr,
                                      reinterpret_cast<intptr_t>(&firings));
    ASSERT_EQ(hook_attach(q->postQuanProbe, hook, 1), 0);
    ASSERT_EQ(hook_attach(q->postUnquanProbe, hook, 1), 0);
  }
  void TearDown() override {
    registry_destroy(registry);
    quant_state_destroy(&q);
    frame_params_destroy(&p);
  }
  static void count_firing(intptr_t user, LbcListNode *) { ++*reinterpret_cast<int *>(user); }

  // An envelope with formants, as the analysis would hand it over.
  void set_envelope() {
    const float lsf[10] = {310, 620, 1050, 1400, 1900, 2300, 2650, 3000, 3300, 3650};
    // 0.000125 is 1/8000, the sample period matching the 8000 Hz rate passed to lpc_to_lsf, so the
    // frequencies are in Hz and have to stay below 4000.
    lsf_to_lpc(lsf, 10, 0.000125f, p->lpcPoly);
  }

  // The pointers start as null because GoogleTest still runs TearDown when an ASSERT in SetUp
  // stops it early.
  LbcProbeRegistry *registry = nullptr;
  QuantState *q = nullptr;
  FrameParams *p = nullptr;
  int firings = 0;
};

// Presets the index fields with a marker so that a test can tell which ones a call wrote. It
// leaves frameClass alone; tests that decode have to set that themselves.
void fill_indices(FrameIndices *ix, int16_t v) {
  ix->voicingIndex = ix->pitchIndex = ix->gainIndex = v;
  for (int16_t &s : ix->lsfIndices) s = v;
}

// A zero speechFlag has to win over pv = 0.9, which would otherwise select the voiced class. The
// markers 9 and 111 have to survive, yet the probe still fires once.
TEST_F(QuantFixture, SilentFrameSetsOnlyTheClass) {
  fill_indices(&q->indices, 9);
  p->speechFlag = 0;
  p->pv = 0.9f;
  p->pitch = 50.0f;
  p->resEnergy = 1000.0f;
  for (int i = 0; i < 10; ++i) p->lsf[i] = 111.0f;
  set_envelope();
  quantize_frame(q, p);
  EXPECT_EQ(q->indices.frameClass, FRAME_CLASS_SILENT);
  EXPECT_EQ(q->indices.voicingIndex, 9);
  EXPECT_EQ(q->indices.pitchIndex, 9);
  EXPECT_EQ(q->indices.gainIndex, 9);
  for (int16_t s : q->indices.lsfIndices) EXPECT_EQ(s, 9);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(p->lsf[i], 111.0f);
  EXPECT_EQ(firings, 1);
}

// Each speech class writes exactly its members; the quantized lsf is what
// the decoder rebuilds from the indices.
TEST_F(QuantFixture, SpeechClassesWriteTheirMembers) {
  // Expected outcome for one voicing strength. stages is how many LSF indices get written; pitch
  // and voicing say whether those indices are written or keep the marker -5, which no valid index
  // can equal.
  struct Case {
    float pv;
    int16_t frameClass;
    int stages;
    bool pitch;
    bool voicing;
  };
  const Case cases[] = {{0.0f, FRAME_CLASS_UNVOICED, 2, false, false},
                        {0.3f, FRAME_CLASS_MIXED, 6, true, true},
                        {0.9f, FRAME_CLASS_VOICED, 6, true, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.frameClass);
    fill_indices(&q->indices, -5);
    firings = 0;
    p->speechFlag = 1;
    p->pv = c.pv;
    p->pitch = 80.0f;
    p->resEnergy = 1000.0f;
    set_envelope();
    float target[10];
    // If this conversion failed, quantize_frame would take the fallback path, which has its own
    // test, and the checks below would no longer concern this envelope.
    ASSERT_EQ(lpc_to_lsf(p->lpcPoly, 10, 8000.0f, target), 0);  // a convertible envelope
    quantize_frame(q, p);
    EXPECT_EQ(firings, 1);
    const FrameIndices &ix = q->indices;
    EXPECT_EQ(ix.frameClass, c.frameClass);
    EXPECT_EQ(ix.gainIndex, 12);
    EXPECT_EQ(ix.pitchIndex, c.pitch ? 29 : -5);
    EXPECT_EQ(ix.voicingIndex, c.voicing ? 3 : -5);
    for (int k = 0; k < LSF_CODEBOOK_STAGES; ++k) {
      if (k < c.stages) {
        EXPECT_TRUE(ix.lsfIndices[k] >= 0 && ix.lsfIndices[k] < 16) << k;
      } else {
        EXPECT_EQ(ix.lsfIndices[k], -5) << k;
      }
    }
    float decoded[10];
    // Decoding with the same number of stages has to reproduce p->lsf bit for bit, which shows
    // that quantize_frame replaced the LSFs with their quantized values.
    msvq_decode(ix.lsfIndices, decoded, q->codebooks, 10, c.stages);
    EXPECT_EQ(std::memcmp(decoded, p->lsf, sizeof(decoded)), 0);
    EXPECT_GT(p->lsf[0], 0.0f);
    EXPECT_LT(p->lsf[9], 4000.0f);
    // Strictly rising frequencies inside 0 to 4000 Hz are what keeps the synthesis filter rebuilt
    // from them stable.
    for (int i = 1; i < 10; ++i) EXPECT_GT(p->lsf[i], p->lsf[i - 1]) << i;
  }
}

TEST_F(QuantFixture, FailedConversionQuantizesTheFallbackSet) {
  p->speechFlag = 1;
  p->pv = 0.9f;
  p->pitch = 80.0f;
  p->resEnergy = 1.0f;
  for (int i = 0; i <= 10; ++i) p->lpcPoly[i] = 0.0f;
  p->lpcPoly[0] = 1.0f;
  // The polynomial 1 - 3/z has its zero at z = 3, outside the unit circle, so it has no valid
  // ordered LSF set and the conversion fails.
  p->lpcPoly[1] = -3.0f;
  quantize_frame(q, p);
  FrameParams *fallback = nullptr;
  ASSERT_EQ(frame_params_create(&fallback, nullptr), 0);
  // The substitute set is evenly spaced: 200, 600, and so on up to 3800 Hz.
  for (int i = 0; i < 10; ++i) fallback->lsf[i] = 200.0f + 400.0f * i;
  int16_t indices[LSF_CODEBOOK_STAGES];
  // Repeats the search with the six stages of a voiced frame. lpcPoly + 1 skips the leading 1, and
  // q's workspace can be borrowed because quantize_frame has already returned.
  msvq_encode(fallback->lsf, p->lpcPoly + 1, indices, q->workspace, 6, 16, 10, 16, q->codebooks);
  EXPECT_EQ(std::memcmp(indices, q->indices.lsfIndices, sizeof(indices)), 0);
  frame_params_destroy(&fallback);
}

// First frame silent, then the worked numbers: energy, pitch, 62 flat
// amplitudes, the jittered envelope from seed 55 and the decayed level.
TEST_F(QuantFixture, FirstSilentFrame) {
  q->indices.frameClass = FRAME_CLASS_SILENT;
  for (int i = 0; i <= 10; ++i) p->lpcPoly[i] = 7.0f;
  p->speechFlag = 5;
  dequantize_frame(q, p);
  EXPECT_EQ(firings, 1);
  EXPECT_EQ(p->resEnergy, 1000000.0f);
  EXPECT_EQ(p->pitch, 125.0f);
  EXPECT_EQ(p->pv, 0.0f);
  // The energy is spread evenly over 62 harmonics: sqrt(2 * 1000000 / 62) = 179.605. Slots past
  // the harmonic count have to be zero.
  for (int i = 0; i < 62; ++i) EXPECT_NEAR(p->amplitudes[i], 179.605f, 5e-4f) << i;
  for (int i = 62; i < 90; ++i) EXPECT_EQ(p->amplitudes[i], 0.0f) << i;
  const float expected[10] = {293.043f,  725.458f,  1181.829f, 1508.576f, 1821.22f,
                              2143.276f, 2471.745f, 2837.756f, 3157.13f,  3545.811f};
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(p->lsf[i], expected[i], 1.5e-3f) << i;
  // The frame reports the level as it stood before the decay; only afterwards is it multiplied by
  // 0.99, giving 990000 for the next frame.
  EXPECT_EQ(q->noiseLevel, 990000.0f);
  EXPECT_EQ(q->prevClass, FRAME_CLASS_SILENT);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(q->prevLsf[i], p->lsf[i]);
    // No speech frame came before, so there is nothing to smooth in. The jittered result goes to
    // prevLsf, while smoothLsf keeps the unjittered centre.
    EXPECT_EQ(q->smoothLsf[i], kInitialLsf[i]);
  }
  // Untouched members.
  for (int i = 0; i <= 10; ++i) EXPECT_EQ(p->lpcPoly[i], 7.0f);
  EXPECT_EQ(p->speechFlag, 5);
  int32_t seed = 55;
  // One draw per coefficient: the stored seed has to have advanced by exactly ten steps.
  for (int i = 0; i < 10; ++i) next_random(&seed);
  EXPECT_EQ(q->noiseSeed, seed);
}

TEST_F(QuantFixture, BackgroundLevelTracksSpeechFrames) {
  struct Step {
    int16_t gainIndex;
    float level;  // noiseLevel after the frame
  };
  const float low = dequantize_gain(kGainTable, 32, 0);
  const float l1 = 1010005.0f;
  // Computed in double and then narrowed to float, because the level is compared for exact
  // equality. From 1010005 this gives about 1020110.
  const float l2 = static_cast<float>(l1 * static_cast<double>(1.01f) + 5.0);
  // The order matters, since the level carries over from step to step: gain index 0 raises it on
  // the first frame but pulls it down on the third.
  const Step steps[] = {
      {0, l1},   // first frame: raised, never compared
      {31, l2},  // a loud frame: raised again
      {0, low},  // a quiet frame: the level drops to its energy
  };
  fill_indices(&q->indices, 0);
  q->indices.frameClass = FRAME_CLASS_UNVOICED;
  for (const Step &s : steps) {
    q->indices.gainIndex = s.gainIndex;
    dequantize_frame(q, p);
    EXPECT_EQ(q->noiseLevel, s.level) << s.gainIndex;
  }
}

TEST_F(QuantFixture, SilentRunAfterSpeechSmoothsOnce) {
  fill_indices(&q->indices, 4);
  q->indices.frameClass = FRAME_CLASS_VOICED;
  dequantize_frame(q, p);
  float speech[10], smooth[10];
  std::memcpy(speech, p->lsf, sizeof(speech));
  for (int i = 0; i < 10; ++i) {
    // The weights are 0.6 for the old smoothed set and 1 - 0.6f for the last speech frame;
    // 0.39999998f is that difference in float precision, needed for the exact comparison below.
    smooth[i] = static_cast<float>(static_cast<double>(0.6f) * kInitialLsf[i] +
                                   static_cast<double>(0.39999998f) * speech[i]);
  }
  const float speechLevel = q->noiseLevel;
  q->indices.frameClass = FRAME_CLASS_SILENT;
  float first[10];
  dequantize_frame(q, p);
  std::memcpy(first, p->lsf, sizeof(first));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(q->smoothLsf[i], smooth[i]) << i;
  EXPECT_EQ(p->resEnergy, speechLevel);
  dequantize_frame(q, p);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(q->smoothLsf[i], smooth[i]) << i;  // not smoothed again
    // The allowance grows by 45 per coefficient, because each is kept at least 45 Hz above its
    // predecessor and a shift can therefore push later ones up. For i = 2 it is 140.
    EXPECT_LE(std::fabs(p->lsf[i] - smooth[i]), 50.0f + 45.0f * i) << i;
  }
  EXPECT_NE(std::memcmp(first, p->lsf, sizeof(first)), 0);  // fresh jitter
  EXPECT_EQ(p->resEnergy, static_cast<float>(speechLevel * static_cast<double>(0.99f)));
  // The small tolerance absorbs float rounding in the enforced 45 Hz spacing.
  for (int i = 1; i < 10; ++i) EXPECT_GE(p->lsf[i] - p->lsf[i - 1], 45.0f - 1e-3f) << i;
}

TEST_F(QuantFixture, SpeechClassesDecode) {
  // Indices fed in and values expected out. A harmonics entry of 0 means the count is taken from
  // harmonic_count. The unvoiced row sets pitch and voicing indices that must be ignored in favour
  // of 125 and 0.
  struct Case {
    int16_t frameClass;
    int16_t pitchIndex;
    int16_t voicingIndex;
    float pv;
    float pitch;
    int16_t harmonics;
    int stages;
  };
  const Case cases[] = {
      {FRAME_CLASS_VOICED, 0, 2, 0.94f, 80.0f, 39, 6},
      {FRAME_CLASS_VOICED, 127, 2, 0.94f, 8.0f, 3, 6},
      {FRAME_CLASS_MIXED, 40, 7, dequantize_voicing(7), dequantize_pitch(40), 0, 6},
      {FRAME_CLASS_UNVOICED, 40, 7, 0.0f, 125.0f, 62, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.frameClass);
    FrameIndices &ix = q->indices;
    ix.frameClass = c.frameClass;
    ix.pitchIndex = c.pitchIndex;
    ix.voicingIndex = c.voicingIndex;
    ix.gainIndex = 12;
    const int16_t lsf[6] = {3, 14, 0, 7, 9, 1};
    std::memcpy(ix.lsfIndices, lsf, sizeof(lsf));
    dequantize_frame(q, p);
    EXPECT_EQ(p->pv, c.pv);
    EXPECT_EQ(p->pitch, c.pitch);
    const float energy = dequantize_gain(kGainTable, 32, 12);
    EXPECT_EQ(p->resEnergy, energy);
    const int16_t n = c.harmonics ? c.harmonics : harmonic_count(c.pitch);
    // The count covers harmonics strictly below 4000 Hz: a pitch period of 80 samples gives 100 Hz
    // spacing, so 39 fit and the 40th would land on the limit.
    EXPECT_EQ(n, harmonic_count(p->pitch));
    // Each of n equal sinusoids of amplitude a has power a * a / 2, so together they carry the
    // frame energy.
    const float a = static_cast<float>(std::sqrt(2.0 * energy / n));
    for (int i = 0; i < 90; ++i) EXPECT_EQ(p->amplitudes[i], i < n ? a : 0.0f) << i;
    float expected[10];
    msvq_decode(lsf, expected, q->codebooks, 10, c.stages);
    EXPECT_EQ(std::memcmp(expected, p->lsf, sizeof(expected)), 0);
    EXPECT_EQ(std::memcmp(q->prevLsf, p->lsf, sizeof(expected)), 0);
    EXPECT_EQ(q->prevClass, c.frameClass);
  }
  EXPECT_EQ(firings, 4);
}

// Encoder and decoder states agree: what quantize_frame leaves in lsf is
// what dequantize_frame rebuilds from the same indices.
TEST_F(QuantFixture, QuantizeThenDequantizeAgree) {
  // A second state keeps the decoder from borrowing anything from the encoder; the copied indices
  // are all that passes between them.
  QuantState *decoder = nullptr;
  ASSERT_EQ(quant_state_create(&decoder, registry), 0);
  FrameParams *out = nullptr;
  ASSERT_EQ(frame_params_create(&out, nullptr), 0);
  int32_t seed = 77;
  for (int n = 0; n < 2000; ++n) {
    float lsf[10];
    float f = 0.0f;
    for (int i = 0; i < 10; ++i) {
      // Steps of 100 to 350 Hz keep the set ascending and at most 3500 Hz. The fixed seed makes a
      // failing frame number reproducible.
      f += static_cast<float>(100.0 + 250.0 * (next_random(&seed) / 2147483647.0));
      lsf[i] = f;
    }
    lsf_to_lpc(lsf, 10, 0.000125f, p->lpcPoly);
    // Speech frames only: a silent frame carries no LSF indices, and its decoded envelope is
    // random jitter that could not match.
    p->speechFlag = 1;
    p->pv = static_cast<float>(next_random(&seed) / 2147483647.0);
    p->pitch = static_cast<float>(20.0 + 140.0 * (next_random(&seed) / 2147483647.0));
    p->resEnergy = static_cast<float>(std::pow(10.0, 6.0 * (next_random(&seed) / 2147483647.0)));
    quantize_frame(q, p);
    decoder->indices = q->indices;
    dequantize_frame(decoder, out);
    ASSERT_EQ(std::memcmp(out->lsf, p->lsf, sizeof(lsf)), 0) << n;
  }
  frame_params_destroy(&out);
  quant_state_destroy(&decoder);
}

}  // namespace
