// SPDX-License-Identifier: BSD-2-Clause
// The slot operations: the same slots and samples as the frame calls on a
// bit ring, at every warp, with comfort noise between; their argument checks;
// and the gain index accessor against the decoder's own reading.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <tq8/lbc.h>
#include "codec/lbc_handle.h"
#include "speech_signal.h"

namespace {

const int kFrames = 240;
// Calls after which both decoders are asked for comfort noise.
const int kComfortEvery = 97;

struct Handles {
  LbcHandle *encoder = nullptr;
  LbcHandle *decoder = nullptr;
  Handles() {
    EXPECT_EQ(lbc_encoder_create(&encoder), LBC_OK);
    EXPECT_EQ(lbc_decoder_create(&decoder), LBC_OK);
  }
  ~Handles() {
    lbc_encoder_destroy(&encoder);
    lbc_decoder_destroy(&decoder);
  }
};

std::vector<int16_t> speech(uint32_t seed) {
  SpeechSignal signal;
  speech_signal_init(&signal, seed);
  std::vector<int16_t> pcm(static_cast<size_t>(kFrames) * LBC_FRAME_SAMPLES);
  speech_signal_generate(&signal, pcm.data(), static_cast<int32_t>(pcm.size()));
  return pcm;
}

// What one decode call gave: whether it took a slot, and its samples.
struct Call {
  bool consumed;
  std::vector<int16_t> samples;
};

// Encodes and decodes with the frame calls as a ring caller does: zeroed
// slots written from (0, 0); one slot read from (0, 0) with the write
// position on the slot's last bit, the next slot copied in when the decoder
// asks for input.
void run_ring(const std::vector<int16_t> &pcm, float warp, std::vector<uint8_t> *slots,
              std::vector<Call> *calls) {
  Handles h;
  ASSERT_EQ(lbc_set_warp(h.decoder, warp), LBC_OK);
  slots->assign(static_cast<size_t>(kFrames) * LBC_SLOT_BYTES, 0);
  for (int k = 0; k < kFrames; ++k) {
    LbcFrameBuffer f = {const_cast<int16_t *>(&pcm[static_cast<size_t>(k) * LBC_FRAME_SAMPLES]),
                        0,
                        &(*slots)[static_cast<size_t>(k) * LBC_SLOT_BYTES],
                        LBC_SLOT_BYTES,
                        0,
                        0,
                        0,
                        0};
    ASSERT_EQ(lbc_encode_frame(h.encoder, &f), LBC_OK);
  }
  uint8_t ring[LBC_SLOT_BYTES] = {};
  int16_t out[LBC_FRAME_SAMPLES];
  LbcFrameBuffer f = {out, 0, ring, LBC_SLOT_BYTES, 0, 0, LBC_SLOT_BYTES - 1, 7};
  int next = 0;
  for (int call = 1;; ++call) {
    uint8_t need = 0;
    ASSERT_EQ(lbc_needs_input(h.decoder, &need), LBC_OK);
    if (need && next == kFrames) break;
    uint16_t before = static_cast<uint16_t>(f.readByte * 8 + f.readBit);
    if (need) {
      std::memcpy(ring, &(*slots)[static_cast<size_t>(next) * LBC_SLOT_BYTES], LBC_SLOT_BYTES);
      f.readByte = 0;
      f.readBit = 0;
      before = 0;
    }
    ASSERT_EQ(lbc_decode_frame(h.decoder, &f), LBC_OK);
    bool consumed = f.readByte * 8 + f.readBit != before;
    next += consumed ? 1 : 0;
    calls->push_back({consumed, std::vector<int16_t>(out, out + f.sampleCount)});
    if (call % kComfortEvery == 0) {
      ASSERT_EQ(lbc_request_comfort_noise(h.decoder), LBC_OK);
    }
  }
}

// The same run through the slot calls, with the loop lbc.h shows: null in
// place of a slot once the input has ended.
void run_slots(const std::vector<int16_t> &pcm, float warp, std::vector<uint8_t> *slots,
               std::vector<Call> *calls) {
  Handles h;
  ASSERT_EQ(lbc_set_warp(h.decoder, warp), LBC_OK);
  // Set bytes show that the call writes the padding too.
  slots->assign(static_cast<size_t>(kFrames) * LBC_SLOT_BYTES, 0xFF);
  for (int k = 0; k < kFrames; ++k) {
    ASSERT_EQ(lbc_encode_slot(h.encoder, &pcm[static_cast<size_t>(k) * LBC_FRAME_SAMPLES],
                              &(*slots)[static_cast<size_t>(k) * LBC_SLOT_BYTES]),
              LBC_OK);
  }
  int16_t out[LBC_FRAME_SAMPLES];
  int next = 0;
  uint8_t need = 1;
  for (int call = 1; next < kFrames || (lbc_needs_input(h.decoder, &need) == LBC_OK && need == 0);
       ++call) {
    const uint8_t *slot =
        next < kFrames ? &(*slots)[static_cast<size_t>(next) * LBC_SLOT_BYTES] : nullptr;
    uint16_t count = 7;
    uint8_t consumed = 7;
    ASSERT_EQ(lbc_decode_slot(h.decoder, slot, out, &count, &consumed), LBC_OK);
    ASSERT_TRUE(count == 0 || count == LBC_FRAME_SAMPLES) << count;
    ASSERT_LE(consumed, 1);
    next += consumed;
    calls->push_back({consumed == 1, std::vector<int16_t>(out, out + count)});
    if (call % kComfortEvery == 0) {
      ASSERT_EQ(lbc_request_comfort_noise(h.decoder), LBC_OK);
    }
  }
}

TEST(LbcSlotCalls, SameSlotsAndSamplesAsTheRingCalls) {
  const std::vector<int16_t> pcm = speech(5);
  const struct {
    float warp;
    bool idleCalls;    // calls that take no slot beyond the comfort-noise ones
    bool silentCalls;  // calls that deliver no samples
  } cases[] = {{1.0f, false, false}, {0.5f, false, true}, {2.0f, true, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "warp " << c.warp);
    std::vector<uint8_t> ringSlots, slotSlots;
    std::vector<Call> ringCalls, slotCalls;
    run_ring(pcm, c.warp, &ringSlots, &ringCalls);
    run_slots(pcm, c.warp, &slotSlots, &slotCalls);
    ASSERT_EQ(slotSlots, ringSlots);
    ASSERT_EQ(slotCalls.size(), ringCalls.size());
    int idle = 0, silent = 0;
    for (size_t i = 0; i < ringCalls.size(); ++i) {
      ASSERT_EQ(slotCalls[i].consumed, ringCalls[i].consumed) << "call " << i;
      ASSERT_EQ(slotCalls[i].samples, ringCalls[i].samples) << "call " << i;
      idle += ringCalls[i].consumed ? 0 : 1;
      silent += ringCalls[i].samples.empty() ? 1 : 0;
    }
    // The run covers what the case is about: comfort-noise calls take no
    // slot at any warp, stretched calls add more, dropped calls give nothing.
    int comfort = static_cast<int>(ringCalls.size()) / kComfortEvery;
    EXPECT_GE(idle, comfort);
    EXPECT_EQ(idle > comfort + 1, c.idleCalls) << idle;
    EXPECT_EQ(silent > 1, c.silentCalls) << silent;
  }
}

TEST(LbcSlotCalls, ChecksHandleKindThenPointers) {
  Handles h;
  LbcHandle destroyed{};  // magic 0, as destroy leaves it
  // The handle and its kind come before any pointer.
  const struct {
    LbcHandle *encoder, *decoder;
    LbcStatus encodeStatus, decodeStatus;
  } handles[] = {
      {nullptr, nullptr, LBC_E_BAD_HANDLE, LBC_E_BAD_HANDLE},
      {&destroyed, &destroyed, LBC_E_BAD_HANDLE, LBC_E_BAD_HANDLE},
      {h.decoder, h.encoder, LBC_E_NOT_ENCODER, LBC_E_NOT_DECODER},
  };
  for (const auto &c : handles) {
    EXPECT_EQ(lbc_encode_slot(c.encoder, nullptr, nullptr), c.encodeStatus);
    EXPECT_EQ(lbc_decode_slot(c.decoder, nullptr, nullptr, nullptr, nullptr), c.decodeStatus);
  }

  int16_t pcm[LBC_FRAME_SAMPLES] = {};
  uint8_t slot[LBC_SLOT_BYTES];
  std::memset(slot, 0xA5, sizeof slot);
  EXPECT_EQ(lbc_encode_slot(h.encoder, nullptr, slot), LBC_E_NULL_ARGUMENT);
  EXPECT_EQ(slot[0], 0xA5);  // a refused encode leaves the slot alone
  EXPECT_EQ(lbc_encode_slot(h.encoder, pcm, nullptr), LBC_E_NULL_ARGUMENT);

  // Each pointer of a decode call that would read the slot.
  slot[0] = LBC_CLASS_SILENT;
  uint16_t count = 7;
  uint8_t consumed = 7;
  const struct {
    const uint8_t *slot;
    int16_t *pcm;
    uint16_t *count;
    uint8_t *consumed;
  } pointers[] = {{nullptr, pcm, &count, &consumed},
                  {slot, nullptr, &count, &consumed},
                  {slot, pcm, nullptr, &consumed},
                  {slot, pcm, &count, nullptr}};
  for (const auto &c : pointers) {
    EXPECT_EQ(lbc_decode_slot(h.decoder, c.slot, c.pcm, c.count, c.consumed), LBC_E_NULL_ARGUMENT);
  }
  EXPECT_EQ(count, 7);
  EXPECT_EQ(consumed, 7);
  // The refused calls left the decoder waiting for its first slot.
  uint8_t need = 0;
  ASSERT_EQ(lbc_needs_input(h.decoder, &need), LBC_OK);
  EXPECT_EQ(need, 1);
  // A call that reads nothing needs no slot: comfort noise.
  ASSERT_EQ(lbc_request_comfort_noise(h.decoder), LBC_OK);
  ASSERT_EQ(lbc_decode_slot(h.decoder, nullptr, pcm, &count, &consumed), LBC_OK);
  EXPECT_EQ(consumed, 0);
  EXPECT_EQ(count, LBC_FRAME_SAMPLES);
}

// The accessor reads the gain the decoder unpacks (its level), -1 for a
// silent frame, from slots of every class.
TEST(LbcSlotCalls, FrameGainIndexIsTheDecodersGain) {
  Handles h;
  const std::vector<int16_t> pcm = speech(11);
  int16_t out[LBC_FRAME_SAMPLES];
  int classes[4] = {};
  for (int k = 0; k < kFrames; ++k) {
    uint8_t slot[LBC_SLOT_BYTES];
    ASSERT_EQ(lbc_encode_slot(h.encoder, &pcm[static_cast<size_t>(k) * LBC_FRAME_SAMPLES], slot),
              LBC_OK);
    int16_t before = 0, level = 0, gain = 99;
    ASSERT_EQ(lbc_get_level(h.decoder, &before), LBC_OK);
    uint16_t count = 0;
    uint8_t consumed = 0;
    ASSERT_EQ(lbc_decode_slot(h.decoder, slot, out, &count, &consumed), LBC_OK);
    ASSERT_EQ(consumed, 1);
    ASSERT_EQ(lbc_get_level(h.decoder, &level), LBC_OK);
    ASSERT_EQ(lbc_frame_gain_index(slot, &gain), LBC_OK);
    int frameClass = lbc_frame_class(slot);
    ++classes[frameClass];
    EXPECT_EQ(gain, frameClass == LBC_CLASS_SILENT ? -1 : level) << "frame " << k;
    if (frameClass == LBC_CLASS_SILENT) {
      EXPECT_EQ(level, before);
    }
  }
  for (int c = 0; c < 4; ++c) EXPECT_GT(classes[c], 0) << lbc_class_name(c);

  uint8_t slot[LBC_SLOT_BYTES] = {};
  int16_t gain = 99;
  EXPECT_EQ(lbc_frame_gain_index(nullptr, &gain), LBC_E_NULL_ARGUMENT);
  EXPECT_EQ(gain, 99);
  EXPECT_EQ(lbc_frame_gain_index(slot, nullptr), LBC_E_NULL_ARGUMENT);
}

}  // namespace
