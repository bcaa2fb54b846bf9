// SPDX-License-Identifier: BSD-2-Clause
// Handle creation and destruction: every allocation failure, the registry
// contents each handle registers, and the function tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <tq8/lbc.h>
#include "codec/base/memory.h"
#include "codec/base/probe_registry.h"
#include "codec/lbc_handle.h"
#include "dsp/fft.h"
#include "speech_signal.h"

namespace {

// Checks that encoder and decoder handles are created and destroyed without leaking memory or
// leaving stale references. Allocation failures are injected through global switches that take the
// number of allocations to allow, and -1 turns them off again before the next step that has to
// succeed. Live block counts taken before an operation are compared with the counts after it.
// Checks that apply to both handle types loop over a table of create and destroy functions or over
// a kind flag. The last test compares encoded and decoded bytes from two runs to show that frames
// do not depend on the cached FFT tables.
typedef LbcStatus (*CreateFn)(LbcHandle **);
typedef LbcStatus (*DestroyFn)(LbcHandle **);

// The two functions must belong together, because a handle made by one kind's create is refused by
// the other kind's destroy.
struct Kind {
  const char *name;
  CreateFn create;
  DestroyFn destroy;
};

const Kind kKinds[] = {{"encoder", lbc_encoder_create, lbc_encoder_destroy},
                       {"decoder", lbc_decoder_create, lbc_decoder_destroy}};

// Fails each allocation of creation in turn, from the first until creation
// needs no more than were allowed, so states added to the handles later are
// walked too. A failed value registration is ignored by design (the handle
// is created without that value); every other failure reports 6000 and
// leaves nothing behind.
TEST(LbcLifecycle, EveryAllocationFailureIsCleanAndReported) {
  for (const Kind &k : kKinds) {
    SCOPED_TRACE(k.name);
    long baseline = codec_alloc_live();
    int failures = 0;
    // There is no fixed upper bound: n = 0 fails the first allocation, n = 1 the second, and the
    // break ends the loop once creation finishes within its allowance.
    for (long n = 0;; ++n) {
      // Starts as a non-null dummy, so the null check after a failure proves that create itself
      // cleared the output.
      LbcHandle *h = reinterpret_cast<LbcHandle *>(0x1);
      long callsBefore = codec_alloc_calls();
      codec_alloc_fail_after(n);
      LbcStatus status = k.create(&h);
      long calls = codec_alloc_calls() - callsBefore;
      // Switched off before destroy and the checks, so that creation alone runs under the injected
      // failure.
      codec_alloc_fail_after(-1);
      if (status == LBC_OK) {
        ASSERT_NE(h, nullptr) << "allocation " << n;
        EXPECT_EQ(k.destroy(&h), LBC_OK);
        EXPECT_EQ(h, nullptr);
      } else {
        ++failures;
        EXPECT_EQ(status, LBC_E_NO_MEMORY) << "allocation " << n;
        EXPECT_EQ(h, nullptr) << "allocation " << n;
      }
      // This holds on both paths: a created handle was destroyed just above, and a failed creation
      // must have freed its partial work.
      EXPECT_EQ(codec_alloc_live(), baseline) << "allocation " << n;
      if (calls <= n) {  // the failing allocation was never reached
        EXPECT_EQ(status, LBC_OK);
        break;
      }
    }
    // A lower bound leaves room for added allocations, yet still fails if the injection has no
    // effect and the loop ends at once.
    EXPECT_GT(failures, 10);  // handle, registry, states, tables
  }
}

std::vector<std::string> names_of(const RegistryList *list) {
  std::vector<std::string> names;
  for (const LbcListNode *n = list->first; n; n = n->next) {
    // The item is first viewed as a Probe just to read its tag, which relies on a ValueEntry
    // keeping its tag in the same place. The tag then decides which record type supplies the name.
    const Probe *probe = static_cast<const Probe *>(n->item);
    names.push_back(probe->tag == RECORD_PROBE ? probe->name
                                               : static_cast<const ValueEntry *>(n->item)->name);
  }
  return names;
}

TEST(LbcLifecycle, HandlesRegisterTheirProbesAndValuesInOrder) {
  LbcHandle *enc = nullptr, *dec = nullptr;
  ASSERT_EQ(lbc_encoder_create(&enc), LBC_OK);
  ASSERT_EQ(lbc_decoder_create(&dec), LBC_OK);
  // Both handles register these six first and their own values after them, which gives 12 names
  // for the encoder and 11 for the decoder. Comparing whole vectors catches a missing, extra or
  // reordered entry.
  const std::vector<std::string> params = {"amplitudes", "lpc order", "lpc",
                                           "pv",         "pitch",     "resEnergy"};
  std::vector<std::string> encValues = params, decValues = params;
  for (const char *n :
       {"rate", "max harmonics", "frame length", "energy", "max pitch", "min pitch"})
    encValues.push_back(n);
  for (const char *n : {"rate", "frame length", "write flag", "max pitch", "min pitch"})
    decValues.push_back(n);
  EXPECT_EQ(names_of(enc->registry->values), encValues);
  EXPECT_EQ(names_of(dec->registry->values), decValues);
  EXPECT_EQ(names_of(enc->registry->probes),
            (std::vector<std::string>{"post encode", "post calc res amps rt", "post quan",
                                      "post unquan"}));
  EXPECT_EQ(names_of(dec->registry->probes),
            (std::vector<std::string>{"pre decode", "post decode", "post quan", "post unquan"}));
  EXPECT_EQ(lbc_encoder_destroy(&enc), LBC_OK);
  EXPECT_EQ(lbc_decoder_destroy(&dec), LBC_OK);
}

TEST(LbcLifecycle, FreshDecoderRegistry) {
  LbcHandle *dec = nullptr;
  ASSERT_EQ(lbc_decoder_create(&dec), LBC_OK);
  LbcProbeRegistry *r = dec->registry;
  // Firing reports 0 although no hook is attached to the probe.
  EXPECT_EQ(probe_fire(probe_find(r, "pre decode")), 0);
  EXPECT_EQ(probe_find(r, "post encode"), nullptr);
  // Lookup is case sensitive, so this misses the "rate" entry that is read next.
  EXPECT_EQ(value_find(r, "Rate"), nullptr);

  int16_t rate = 0;
  ASSERT_EQ(value_read(value_find(r, "rate"), &rate), 0);
  EXPECT_EQ(rate, 8000);
  // The value can be read but not written, and a refused write is reported as 1.
  EXPECT_EQ(value_write(value_find(r, "rate"), &rate), 1);

  // One element longer than the registered array, so that index 90 acts as a guard against copying
  // too much.
  float amplitudes[91];
  amplitudes[90] = -7.0f;
  ASSERT_EQ(value_read(value_find(r, "amplitudes"), amplitudes), 0);
  EXPECT_EQ(amplitudes[0], 0.0f);
  EXPECT_EQ(amplitudes[90], -7.0f);  // exactly 90 floats copied

  uint8_t flag[2] = {0xAA, 0xAA};
  ASSERT_EQ(value_read(value_find(r, "write flag"), flag), 0);
  EXPECT_EQ(flag[0], 1);
  EXPECT_EQ(flag[1], 0xAA);  // one byte
  EXPECT_EQ(lbc_decoder_destroy(&dec), LBC_OK);
}

TEST(LbcLifecycle, DestroyChecksAndClearsTheReference) {
  LbcHandle *enc = nullptr, *dec = nullptr;
  ASSERT_EQ(lbc_encoder_create(&enc), LBC_OK);
  ASSERT_EQ(lbc_decoder_create(&dec), LBC_OK);
  EXPECT_EQ(lbc_encoder_destroy(nullptr), LBC_E_NULL_ARGUMENT);
  EXPECT_EQ(lbc_encoder_create(nullptr), LBC_E_NULL_ARGUMENT);
  EXPECT_EQ(lbc_decoder_create(nullptr), LBC_E_NULL_ARGUMENT);
  // A handle of the wrong type is refused and stays alive, which the successful destroy calls
  // below depend on.
  EXPECT_EQ(lbc_encoder_destroy(&dec), LBC_E_NOT_ENCODER);
  EXPECT_EQ(lbc_decoder_destroy(&enc), LBC_E_NOT_DECODER);
  EXPECT_NE(dec, nullptr);
  EXPECT_EQ(lbc_encoder_destroy(&enc), LBC_OK);
  EXPECT_EQ(enc, nullptr);
  // A null reference gives LBC_E_NULL_ARGUMENT, while a valid reference that holds a null handle
  // gives LBC_E_BAD_HANDLE.
  EXPECT_EQ(lbc_encoder_destroy(&enc), LBC_E_BAD_HANDLE);  // the reference was cleared
  EXPECT_EQ(lbc_decoder_destroy(&dec), LBC_OK);
  EXPECT_EQ(lbc_decoder_destroy(&dec), LBC_E_BAD_HANDLE);
}

TEST(LbcLifecycle, FunctionAndExtensionTables) {
  LbcHandle *dec = nullptr;
  ASSERT_EQ(lbc_decoder_create(&dec), LBC_OK);
  const LbcFunctionTable *f = lbc_function_table(dec);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->get_info, &lbc_get_info);
  EXPECT_EQ(f->encode_frame, &lbc_encode_frame);
  EXPECT_EQ(f->decode_frame, &lbc_decode_frame);
  EXPECT_EQ(f->encoder_create, &lbc_encoder_create);
  EXPECT_EQ(f->decoder_create, &lbc_decoder_create);
  EXPECT_EQ(f->encoder_destroy, &lbc_encoder_destroy);
  EXPECT_EQ(f->decoder_destroy, &lbc_decoder_destroy);

  EXPECT_EQ(lbc_extension_table(dec), nullptr);
  // Taken after the decoder exists, so the later differences count the extension table alone.
  long live = codec_alloc_live();
  codec_alloc_fail_after(0);
  EXPECT_EQ(lbc_extensions_create(dec), LBC_E_NO_MEMORY);
  codec_alloc_fail_after(-1);
  EXPECT_EQ(lbc_extension_table(dec), nullptr);
  ASSERT_EQ(lbc_extensions_create(dec), LBC_OK);
  EXPECT_EQ(lbc_extensions_create(dec), LBC_OK);  // a second request keeps the one table
  // Two successful requests add a single block, because the second one finds the table already
  // present.
  EXPECT_EQ(codec_alloc_live(), live + 1);
  const LbcExtensionTable *x = lbc_extension_table(dec);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->needs_input, &lbc_needs_input);
  EXPECT_EQ(x->set_warp, &lbc_set_warp);
  EXPECT_EQ(x->get_warp, &lbc_get_warp);
  EXPECT_EQ(x->request_comfort_noise, &lbc_request_comfort_noise);
  EXPECT_EQ(x->get_level, &lbc_get_level);
  EXPECT_EQ(x->count_frames, &lbc_count_frames);
  EXPECT_EQ(x->skip_frames, &lbc_skip_frames);
  EXPECT_EQ(lbc_extensions_destroy(dec), LBC_OK);
  EXPECT_EQ(lbc_extension_table(dec), nullptr);
  // Destroying the table returns the count to its level before the first request, while the
  // decoder itself lives on.
  EXPECT_EQ(codec_alloc_live(), live);
  EXPECT_EQ(lbc_extensions_create(nullptr), LBC_E_BAD_HANDLE);
  EXPECT_EQ(lbc_extensions_destroy(nullptr), LBC_E_BAD_HANDLE);
  EXPECT_EQ(lbc_decoder_destroy(&dec), LBC_OK);
}

}  // namespace

// The FFT tables a handle needs are built at create: a failure to allocate
// them fails the create instead of leaving the frames silently uncoded.
TEST(LbcLifecycle, CreateFailsWhenTheFftTablesCannotBeBuilt) {
  long live = codec_alloc_live();
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind ? "decoder" : "encoder");
    // Empties the table cache so that the next create has to build its tables. Without this,
    // tables built in the encoder pass could serve the decoder pass and the injected failure would
    // never be reached.
    fft_release_tables();
    fft_table_alloc_fail_after(0);
    // Any non-null address will do here, as it only has to be replaced by null when create fails.
    LbcHandle *h = reinterpret_cast<LbcHandle *>(&live);
    EXPECT_EQ(kind ? lbc_decoder_create(&h) : lbc_encoder_create(&h), LBC_E_NO_MEMORY);
    fft_table_alloc_fail_after(-1);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(codec_alloc_live(), live);
    // The same call succeeds once the failure is switched off, so the failed attempt left nothing
    // that blocks a retry.
    ASSERT_EQ(kind ? lbc_decoder_create(&h) : lbc_encoder_create(&h), LBC_OK);
    EXPECT_EQ(kind ? lbc_decoder_destroy(&h) : lbc_encoder_destroy(&h), LBC_OK);
  }
}

// A handle's frames run on the tables its creation prepared: handles created
// and destroyed meanwhile, and a release of the cached tables, free nothing
// it uses, so its frames build no table (a table allocation that would fail
// right before each frame changes no byte).
TEST(LbcLifecycle, FramesKeepTheirTablesWhileOtherHandlesComeAndGo) {
  const int32_t kFrames = 40;
  // Generated once and shared by both runs, so any difference in their output comes from the
  // interference.
  std::vector<int16_t> pcm(kFrames * LBC_FRAME_SAMPLES);
  SpeechSignal signal;
  speech_signal_init(&signal, 7);
  speech_signal_generate(&signal, pcm.data(), static_cast<int32_t>(pcm.size()));
  // Runs the whole signal through a new encoder and decoder and returns, for each frame, the slot
  // bytes followed by the decoded samples. With interfere set, other handles come and go before
  // each frame and the cached tables are released.
  auto transcode = [&](bool interfere) {
    std::vector<uint8_t> out;
    LbcHandle *encoder = nullptr, *decoder = nullptr;
    EXPECT_EQ(lbc_encoder_create(&encoder), LBC_OK);
    EXPECT_EQ(lbc_decoder_create(&decoder), LBC_OK);
    for (int32_t i = 0; i < kFrames; ++i) {
      if (interfere) {
        for (const Kind &k : kKinds) {
          LbcHandle *other = nullptr;
          EXPECT_EQ(k.create(&other), LBC_OK);
          EXPECT_EQ(k.destroy(&other), LBC_OK);
        }
        fft_release_tables();
        // Armed after the other handles are done, because their creation may itself need to build
        // tables.
        fft_table_alloc_fail_after(0);
      }
      uint8_t slot[LBC_SLOT_BYTES] = {};
      EXPECT_EQ(lbc_encode_slot(encoder, pcm.data() + i * LBC_FRAME_SAMPLES, slot), LBC_OK);
      int16_t decoded[LBC_FRAME_SAMPLES] = {};
      uint16_t count = 0;
      uint8_t consumed = 0;
      EXPECT_EQ(lbc_decode_slot(decoder, slot, decoded, &count, &consumed), LBC_OK);
      // Switched off before the next round, whose handle creation has to succeed after the cache
      // was released.
      fft_table_alloc_fail_after(-1);
      out.insert(out.end(), slot, slot + LBC_SLOT_BYTES);
      const uint8_t *bytes = reinterpret_cast<const uint8_t *>(decoded);
      out.insert(out.end(), bytes, bytes + sizeof decoded);
    }
    EXPECT_EQ(lbc_encoder_destroy(&encoder), LBC_OK);
    EXPECT_EQ(lbc_decoder_destroy(&decoder), LBC_OK);
    return out;
  };
  const std::vector<uint8_t> alone = transcode(false);
  // Comparing inside EXPECT_TRUE reports a mismatch without printing both byte vectors.
  EXPECT_TRUE(transcode(true) == alone);
}
