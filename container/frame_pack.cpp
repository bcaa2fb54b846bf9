// SPDX-License-Identifier: BSD-2-Clause
// Frame packing. Frames are at most 41 bits, so one frame plus the fewer
// than 8 bits still waiting for their byte always fit a 64-bit accumulator.
#include "tq8container/frame_pack.h"

#include "frame_walk.h"

#include <cstring>

#include "tq8/lbc.h"

namespace {

// The slot's 48 bits as a number, bit 0 of byte 0 lowest.
uint64_t slot_value(const uint8_t *slot) {
  uint64_t v = 0;
  for (int i = LBC_SLOT_BYTES - 1; i >= 0; --i) v = (v << 8) | slot[i];
  return v;
}

uint64_t low_bits(int width) { return (uint64_t{1} << width) - 1; }

// Up to 57 bits of the packed bytes from stream bit `bit` on (bits past the
// end read as 0).
uint64_t peek_bits(const uint8_t *bytes, size_t size, size_t bit) {
  size_t first = bit / 8;
  uint64_t v = 0;
  for (size_t i = 0; i < 8 && first + i < size; ++i) v |= uint64_t{bytes[first + i]} << (8 * i);
  return v >> (bit % 8);
}

}  // namespace

Tq8cStatus unpack_from(const uint8_t *bytes, size_t size, size_t *bit, uint8_t *slots,
                       size_t capacity, size_t *count) {
  const size_t total = size * 8;
  size_t at = *bit, n = 0;
  Tq8cStatus status = TQ8C_OK;
  while (at < total) {
    size_t left = total - at;
    uint64_t ahead = peek_bits(bytes, size, at);
    int frameBits = lbc_class_bits(static_cast<int>(ahead & 3));
    if (static_cast<size_t>(frameBits) > left) {
      // In the last byte only silent frames fit: the rest must be zero
      // padding. Earlier, the bytes end inside the frame.
      if (left >= 8) {
        status = TQ8C_E_PACKET_TRUNCATED;
      } else if ((ahead & low_bits(static_cast<int>(left))) != 0) {
        status = TQ8C_E_PACKET_PADDING;
      }
      break;
    }
    if (slots != nullptr) {
      if (n == capacity) {
        status = TQ8C_E_NO_ROOM;
        break;
      }
      uint64_t v = ahead & low_bits(frameBits);
      uint8_t *slot = slots + n * LBC_SLOT_BYTES;
      for (int i = 0; i < LBC_SLOT_BYTES; ++i) slot[i] = static_cast<uint8_t>(v >> (8 * i));
    }
    ++n;
    at += static_cast<size_t>(frameBits);
  }
  *bit = at;
  *count = n;
  return status;
}

size_t tq8_packed_bytes_max(size_t count) { return (count * LBC_MAX_FRAME_BITS + 7) / 8; }

int tq8_slot_frame_bits(const uint8_t *slot) { return lbc_class_bits(lbc_frame_class(slot)); }

Tq8cStatus tq8_check_slot(const uint8_t *slot) {
  if (slot == nullptr) return TQ8C_E_NULL_ARGUMENT;
  return (slot_value(slot) >> tq8_slot_frame_bits(slot)) == 0 ? TQ8C_OK : TQ8C_E_SLOT_PADDING;
}

Tq8cStatus tq8_pack_frames(const uint8_t *slots, size_t count, uint8_t *out, size_t capacity,
                           size_t *bytes) {
  if (bytes == nullptr || (count > 0 && (slots == nullptr || out == nullptr))) {
    return TQ8C_E_NULL_ARGUMENT;
  }
  // Check everything first, so that a refused call writes nothing.
  size_t totalBits = 0;
  for (size_t k = 0; k < count; ++k) {
    const uint8_t *slot = slots + k * LBC_SLOT_BYTES;
    if (tq8_check_slot(slot) != TQ8C_OK) return TQ8C_E_SLOT_PADDING;
    totalBits += static_cast<size_t>(tq8_slot_frame_bits(slot));
  }
  size_t needed = (totalBits + 7) / 8;
  if (needed > capacity) return TQ8C_E_NO_ROOM;
  uint64_t acc = 0;
  int pending = 0;
  size_t w = 0;
  for (size_t k = 0; k < count; ++k) {
    const uint8_t *slot = slots + k * LBC_SLOT_BYTES;
    acc |= slot_value(slot) << pending;
    pending += tq8_slot_frame_bits(slot);
    while (pending >= 8) {
      out[w++] = static_cast<uint8_t>(acc);
      acc >>= 8;
      pending -= 8;
    }
  }
  if (pending > 0) out[w++] = static_cast<uint8_t>(acc);
  *bytes = w;
  return TQ8C_OK;
}

Tq8cStatus tq8_count_packed_frames(const uint8_t *bytes, size_t size, size_t *count) {
  if (count == nullptr || (size > 0 && bytes == nullptr)) return TQ8C_E_NULL_ARGUMENT;
  size_t n = 0, bit = 0;
  Tq8cStatus s = unpack_from(bytes, size, &bit, nullptr, 0, &n);
  *count = n;
  return s;
}

Tq8cStatus tq8_unpack_frames(const uint8_t *bytes, size_t size, uint8_t *slots, size_t capacity,
                             size_t *count) {
  if (count == nullptr || (size > 0 && bytes == nullptr) || (capacity > 0 && slots == nullptr)) {
    return TQ8C_E_NULL_ARGUMENT;
  }
  // Count first, so that a call without the room writes nothing.
  size_t n = 0, bit = 0;
  Tq8cStatus s = unpack_from(bytes, size, &bit, nullptr, 0, &n);
  if (n > capacity) return TQ8C_E_NO_ROOM;
  bit = 0;
  unpack_from(bytes, size, &bit, slots, capacity, &n);
  *count = n;
  return s;
}
