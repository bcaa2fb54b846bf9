// SPDX-License-Identifier: BSD-2-Clause
// The receiver's concealment state and the gain guard.
#include <cstring>

#include "channel.h"

namespace {

const uint8_t kSilentSlot[LBC_SLOT_BYTES] = {LBC_CLASS_SILENT, 0, 0, 0, 0, 0};

}  // namespace

void receiver_start(SlotReceiver *receiver, int32_t conceal) {
  // Seeding with the silent slot gives repeat concealment a defined frame to work from when the
  // very first slots are lost.
  std::memcpy(receiver->lastGood, kSilentSlot, LBC_SLOT_BYTES);
  receiver->lostRun = 0;
  receiver->conceal = conceal;
}

void receiver_good(SlotReceiver *receiver, const uint8_t *slot, uint8_t *out) {
  std::memcpy(receiver->lastGood, slot, LBC_SLOT_BYTES);
  receiver->lostRun = 0;
  std::memmove(out, slot, LBC_SLOT_BYTES);
}

void receiver_lost(SlotReceiver *receiver, uint8_t *out) {
  // Counted before use, so the first lost slot passes a run of 1; the count stops at its maximum
  // rather than wrapping to 0.
  if (receiver->lostRun < UINT32_MAX) ++receiver->lostRun;
  if (receiver->conceal == CONCEAL_REPEAT) {
    lbc_conceal_slot(receiver->lastGood, receiver->lostRun, out);
  } else {
    std::memcpy(out, kSilentSlot, LBC_SLOT_BYTES);
  }
}

int32_t slot_gain_index(const uint8_t *slot) {
  int16_t gain = -1;
  lbc_frame_gain_index(slot, &gain);
  return gain;
}

void slot_guard_start(SlotGuard *guard) {
  // From 31, no index can exceed the threshold until accepted speech has let the level decay below
  // 21.
  guard->level = GUARD_START_LEVEL;
  guard->rejected = 0;
}

bool slot_guard_accept(SlotGuard *guard, const uint8_t *slot) {
  int32_t gain = slot_gain_index(slot);
  // Returns before touching the state, so a silent slot between two rejections does not reset
  // their count.
  if (gain < 0) return true;  // silent: no gain to judge
  // At level 12 a gain of 22 passes and 23 is rejected; a rejection leaves the level unchanged.
  if (gain > guard->level + GUARD_THRESHOLD_STEPS && guard->rejected < GUARD_MAX_REJECTS) {
    ++guard->rejected;
    return false;
  }
  // After GUARD_MAX_REJECTS rejections the level starts afresh at the gain.
  double decayed = guard->rejected >= GUARD_MAX_REJECTS ? 0 : guard->level - GUARD_DECAY_STEPS;
  guard->level = gain > decayed ? gain : decayed;
  guard->rejected = 0;
  return true;
}
