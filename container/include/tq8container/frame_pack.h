// SPDX-License-Identifier: BSD-2-Clause
/* Frame packing: ".TQS" slots to bit-tight bytes and back.
 *
 * A slot holds one frame at its start, least significant bit first, the
 * rest of its LBC_SLOT_BYTES bytes zero. Packing takes each frame's bits
 * (2, 15, 38 or 41, decided by the class in its first two bits) and appends
 * them to one bit stream in the same order: bit n of the stream is bit
 * (n mod 8) of byte (n div 8), bit 0 the least significant. The last byte
 * is filled up with zero bits. Because every frame starts with its class,
 * the packed bytes delimit themselves: unpacking reads frames until the
 * end; in the last fewer than 8 bits only silent frames (2 bits) fit, and
 * the bits after them are the zero padding. Unpacking writes each
 * frame into a zeroed slot, so unpack(pack(slots)) gives back the slots
 * byte for byte.
 *
 * A slot whose bits after its frame are not all zero cannot come back from
 * packed bytes; tq8_pack_frames refuses it (TQ8C_E_SLOT_PADDING) rather than
 * lose those bits silently. The class field is two bits, so every slot has
 * a valid class. */
#ifndef TQ8CONTAINER_FRAME_PACK_H
#define TQ8CONTAINER_FRAME_PACK_H

#include <stddef.h>
#include <stdint.h>

#include "tq8container/status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The most bytes tq8_pack_frames writes for count frames (all mixed). */
size_t tq8_packed_bytes_max(size_t count);

/* The frame's length in bits (2, 15, 38 or 41) from the slot's class. */
int tq8_slot_frame_bits(const uint8_t *slot);

/* TQ8C_OK when the bits of the slot after its frame are zero,
 * TQ8C_E_SLOT_PADDING otherwise; TQ8C_E_NULL_ARGUMENT for a null slot. */
Tq8cStatus tq8_check_slot(const uint8_t *slot);

/* Packs count slots (count * LBC_SLOT_BYTES bytes at slots) into out.
 *   slots null with count > 0, out null with count > 0, or bytes null
 *                                -> TQ8C_E_NULL_ARGUMENT
 *   a slot with nonzero padding  -> TQ8C_E_SLOT_PADDING (find it with
 *                                   tq8_check_slot)
 *   the packed bytes exceed capacity -> TQ8C_E_NO_ROOM
 *   otherwise                    -> TQ8C_OK, *bytes = bytes written
 * A refused call writes nothing at out or bytes. */
Tq8cStatus tq8_pack_frames(const uint8_t *slots, size_t count, uint8_t *out, size_t capacity,
                           size_t *bytes);

/* The number of frames in packed bytes, checked as tq8_unpack_frames. */
Tq8cStatus tq8_count_packed_frames(const uint8_t *bytes, size_t size, size_t *count);

/* Unpacks packed bytes into slots, at most capacity of them.
 *   bytes null with size > 0, slots null with capacity > 0, count null
 *                                -> TQ8C_E_NULL_ARGUMENT
 *   a frame starts 8 or more bits before the end and does not end
 *   before it                    -> TQ8C_E_PACKET_TRUNCATED
 *   the bits after the last whole frame of the last byte are not zero
 *                                -> TQ8C_E_PACKET_PADDING
 *   more frames than capacity    -> TQ8C_E_NO_ROOM
 *   otherwise                    -> TQ8C_OK, *count = frames written
 * On TQ8C_E_PACKET_TRUNCATED and TQ8C_E_PACKET_PADDING the whole frames
 * before the fault are written and *count says how many (so a cut packet
 * gives what it holds); on the other errors nothing is written. */
Tq8cStatus tq8_unpack_frames(const uint8_t *bytes, size_t size, uint8_t *slots, size_t capacity,
                             size_t *count);

#ifdef __cplusplus
}
#endif

#endif
