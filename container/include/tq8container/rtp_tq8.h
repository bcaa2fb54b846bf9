// SPDX-License-Identifier: BSD-2-Clause
/* RTP payloads of TQ8 (docs/rtp-tq8.md): a payload is one or more whole
 * frames packed as tq8_pack_frames packs them, with no payload header (the
 * frames delimit themselves, and the RTP timestamp, at 8000 Hz, advances
 * by LBC_FRAME_SAMPLES per frame). The receiver's loss rule is
 * tq8_rtp_receive. Usable from C and C++. */
#ifndef TQ8CONTAINER_RTP_TQ8_H
#define TQ8CONTAINER_RTP_TQ8_H

#include <stddef.h>
#include <stdint.h>

#include "tq8container/status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TQ8_RTP_MAX_FRAMES_PER_PACKET 50    /* 1125 ms: the most a packet may carry */
#define TQ8_RTP_DEFAULT_FRAMES_PER_PACKET 4 /* 90 ms */
/* A sequence number this many packets or more ahead is a restart of the
 * sender, not a loss (as RTP's own receivers treat a large jump). */
#define TQ8_RTP_MAX_DROPOUT 3000

/* Packs count slots (1..TQ8_RTP_MAX_FRAMES_PER_PACKET) into a payload.
 *   slots, payload or bytes null -> TQ8C_E_NULL_ARGUMENT
 *   count 0 or above the maximum -> TQ8C_E_BAD_ARGUMENT
 *   otherwise as tq8_pack_frames (TQ8C_E_SLOT_PADDING, TQ8C_E_NO_ROOM). */
Tq8cStatus tq8_rtp_pack(const uint8_t *slots, size_t count, uint8_t *payload, size_t capacity,
                        size_t *bytes);

/* Unpacks a payload into slots. As tq8_unpack_frames, and in addition an
 * empty payload, or one of more than TQ8_RTP_MAX_FRAMES_PER_PACKET frames,
 * is TQ8C_E_BAD_ARGUMENT (nothing written). A receiver drops a payload that
 * fails to unpack and counts its frames as lost. */
Tq8cStatus tq8_rtp_unpack(const uint8_t *payload, size_t size, uint8_t *slots, size_t capacity,
                          size_t *count);

/* The receiver's view of one RTP stream, for the loss rule. Zero it, then
 * set framesPerPacket (the session's, from SDP "frames"). */
typedef struct Tq8RtpReceiver {
  uint32_t framesPerPacket;
  uint8_t started;
  uint16_t nextSequence;
  uint32_t nextTimestamp;
} Tq8RtpReceiver;

enum {
  TQ8_RTP_ACCEPT = 0, /* decode the packet, after concealing *lostFrames */
  TQ8_RTP_LATE = 1,   /* a duplicate or a packet older than one accepted: drop
                         it (its frames were concealed already) */
  TQ8_RTP_RESTART = 2 /* a jump of TQ8_RTP_MAX_DROPOUT or more: the sender
                         restarted; decode it, conceal nothing */
};

/* The loss rule for a packet that arrived with the sequence number and
 * timestamp and holds frames frames. The packets missing between the last
 * accepted one and this one (16-bit sequence numbers, wrapping) are lost;
 * their frames are the timestamp gap / 180 when that is a whole number of
 * frames, at least one per missing packet and at most
 * TQ8_RTP_MAX_FRAMES_PER_PACKET per missing packet, and otherwise missing
 * packets x framesPerPacket. Packets are not reordered: one older than the
 * last accepted is late (a jitter buffer in front of the receiver puts them
 * in order).
 *   receiver, verdict or lostFrames null -> TQ8C_E_NULL_ARGUMENT
 *   frames 0 or framesPerPacket out of 1..TQ8_RTP_MAX_FRAMES_PER_PACKET
 *                                -> TQ8C_E_BAD_ARGUMENT
 *   otherwise TQ8C_OK, *verdict and *lostFrames (0 unless ACCEPT) set and,
 *   unless LATE, the receiver moved past the packet. */
Tq8cStatus tq8_rtp_receive(Tq8RtpReceiver *receiver, uint16_t sequence, uint32_t timestamp,
                           uint32_t frames, int *verdict, uint32_t *lostFrames);

#ifdef __cplusplus
}
#endif

#endif
