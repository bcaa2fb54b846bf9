// What a ".TQS" byte sequence holds, read from its slots' class fields
// without decoding: the counts behind tq8 info.
#ifndef TQ8_PYTHON_SLOT_SUMMARY_H
#define TQ8_PYTHON_SLOT_SUMMARY_H

#include <cstddef>
#include <cstdint>

struct SlotSummary {
  int64_t frames;
  int64_t classes[4];           // voiced, mixed, unvoiced, silent
  int64_t frameBits;            // bits of all frames together
  int64_t trailingBytes;        // bytes after the last whole slot
  int64_t nonzeroPaddingSlots;  // slots with bits set after their frame
};

void summarize_slots(const uint8_t *bytes, size_t size, SlotSummary *summary);

#endif
