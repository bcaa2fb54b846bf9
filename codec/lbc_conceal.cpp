// SPDX-License-Identifier: BSD-2-Clause
// Slot-level concealment: the slot to play in place of a lost one, built
// from the last good frame's indices with its gain stepped down, so that any
// decoder plays it and its state runs on without a break.
#include <cstring>

#include <tq8/lbc.h>
#include "codec/base/frame_bits.h"
#include "quant/quant_state.h"
#include "quant/scalar_quantizers.h"

namespace {

// Fall of the level per concealed frame, as a log10 power: 3 dB.
constexpr double kFadeStepLog10 = 0.3;

// Gain index of the k-th concealed frame after a frame of index g: the
// table entry nearest to g's level less k fade steps, and at least k
// entries below g (the table's spacing exceeds a step only at its quiet
// end), never below entry 0.
int16_t faded_gain(int16_t g, uint32_t k) {
  if (g < 0 || g >= GAIN_LEVELS) g = 0;
  if (k >= GAIN_LEVELS) return 0;
  double target = kGainTable[g] - kFadeStepLog10 * static_cast<double>(k);
  int16_t index = nearest_level(static_cast<float>(target), kGainTable, GAIN_LEVELS);
  int32_t cap = g - static_cast<int32_t>(k);
  if (cap < 0) cap = 0;
  return index < cap ? index : static_cast<int16_t>(cap);
}

}  // namespace

extern "C" {

LbcStatus lbc_conceal_slot(const uint8_t *previousSlot, uint32_t lostRun, uint8_t *outSlot) {
  if (previousSlot == nullptr || outSlot == nullptr) return LBC_E_NULL_ARGUMENT;
  uint8_t ring[LBC_SLOT_BYTES];
  std::memcpy(ring, previousSlot, sizeof ring);
  FrameIndices indices{};
  uint16_t readByte = 0;
  uint8_t readBit = 0;
  unpack_frame(&indices, ring, LBC_SLOT_BYTES, &readByte, &readBit);
  if (lostRun > LBC_CONCEAL_FRAMES) indices.frameClass = FRAME_CLASS_SILENT;
  if (indices.frameClass != FRAME_CLASS_SILENT)
    indices.gainIndex = faded_gain(indices.gainIndex, lostRun);
  std::memset(ring, 0, sizeof ring);
  uint16_t writeByte = 0;
  uint8_t writeBit = 0;
  pack_frame(&indices, ring, LBC_SLOT_BYTES, &writeByte, &writeBit);
  std::memcpy(outSlot, ring, sizeof ring);
  return LBC_OK;
}

}  // extern "C"
