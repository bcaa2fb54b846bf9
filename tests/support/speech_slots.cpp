// SPDX-License-Identifier: BSD-2-Clause
#include "speech_slots.h"

#include <gtest/gtest.h>

#include <tq8/lbc.h>
#include "speech_signal.h"

// Codes all frames with one encoder and one running signal, so slots must be produced in order; a
// negative count breaks the size calculation.
std::vector<uint8_t> speech_slots(uint32_t seed, int frames) {
  LbcHandle *enc = nullptr;
  EXPECT_EQ(lbc_encoder_create(&enc), LBC_OK);
  SpeechSignal signal;
  speech_signal_init(&signal, seed);
  std::vector<uint8_t> slots(static_cast<size_t>(frames) * LBC_SLOT_BYTES, 0);
  int16_t pcm[LBC_FRAME_SAMPLES];
  for (int k = 0; k < frames; ++k) {
    speech_signal_generate(&signal, pcm, LBC_FRAME_SAMPLES);
    // Slot k starts at k * LBC_SLOT_BYTES, so with 6-byte slots frame 2 fills bytes 12 to 17.
    EXPECT_EQ(lbc_encode_slot(enc, pcm, &slots[static_cast<size_t>(k) * LBC_SLOT_BYTES]), LBC_OK);
  }
  lbc_encoder_destroy(&enc);
  return slots;
}
