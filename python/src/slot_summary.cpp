#include "slot_summary.h"

#include "frame_bits.h"

void summarize_slots(const uint8_t *bytes, size_t size, SlotSummary *s) {
  *s = SlotSummary{};
  s->frames = static_cast<int64_t>(size / LBC_SLOT_BYTES);
  s->trailingBytes = static_cast<int64_t>(size % LBC_SLOT_BYTES);
  for (int64_t f = 0; f < s->frames; ++f) {
    const uint8_t *slot = bytes + static_cast<size_t>(f) * LBC_SLOT_BYTES;
    // The frame's length from its class field, as the decoder reads it.
    uint16_t endByte = 0, length = 0;
    uint8_t endBit = 0;
    skip_frames(0, 0, LBC_SLOT_BYTES, slot, 1, &endByte, &endBit, &length);
    s->classes[slot[0] & 3] += 1;
    s->frameBits += length;
    bool padding = false;
    for (int b = length; b < LBC_SLOT_BYTES * 8 && !padding; ++b) padding = (slot[b / 8] >> (b % 8)) & 1;
    if (padding) s->nonzeroPaddingSlots += 1;
  }
}
