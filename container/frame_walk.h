// SPDX-License-Identifier: BSD-2-Clause
// Unpacking packed frames a piece at a time (the Ogg reader hands a packet
// out in chunks).
#ifndef TQ8_CONTAINER_FRAME_WALK_H
#define TQ8_CONTAINER_FRAME_WALK_H

#include <cstddef>
#include <cstdint>

#include "tq8container/status.h"

// Unpacks frames from stream bit *bit on into slots (null: counts only) and
// advances *bit past them; *count = frames unpacked. TQ8C_OK at the end of
// the bytes, TQ8C_E_NO_ROOM when capacity slots were filled before it,
// TQ8C_E_PACKET_TRUNCATED or TQ8C_E_PACKET_PADDING at a fault (the whole
// frames before it unpacked).
Tq8cStatus unpack_from(const uint8_t *bytes, size_t size, size_t *bit, uint8_t *slots,
                       size_t capacity, size_t *count);

#endif
