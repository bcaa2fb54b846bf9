/*
 * Tallies the classes, frame bits and padding of the whole slots in a byte sequence; a partial
 * slot at the end is only counted in bytes.
 */
#include "slot_summary.h"

#include <tq8/lbc.h>

void summarize_slots(const uint8_t *bytes, size_t size, SlotSummary *s) {
  *s = SlotSummary{};
  s->frames = static_cast<int64_t>(size / LBC_SLOT_BYTES);
  s->trailingBytes = static_cast<int64_t>(size % LBC_SLOT_BYTES);
  for (int64_t f = 0; f < s->frames; ++f) {
    const uint8_t *slot = bytes + static_cast<size_t>(f) * LBC_SLOT_BYTES;
    // The frame's length from its class field, as the decoder reads it.
    int frameClass = lbc_frame_class(slot);
    int length = lbc_class_bits(frameClass);
    s->classes[frameClass] += 1;
    s->frameBits += length;
    bool padding = false;
    // Bits count from each byte's lowest, so b = 42 tests bit 2 of byte 5.
    for (int b = length; b < LBC_SLOT_BYTES * 8 && !padding; ++b) padding = (slot[b / 8] >> (b % 8)) & 1;
    if (padding) s->nonzeroPaddingSlots += 1;
  }
}
