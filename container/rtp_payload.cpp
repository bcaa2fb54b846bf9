// SPDX-License-Identifier: BSD-2-Clause
#include "tq8/lbc.h"
#include "tq8container/frame_pack.h"
#include "tq8container/rtp_tq8.h"

// Carries packed frames in RTP payloads and tracks what the network lost. Packing and unpacking
// bound the frame count, then delegate to the shared frame packer. The receive step compares each
// packet with the sequence number and timestamp predicted from the last one it took, and keeps
// that prediction in the receiver.
Tq8cStatus tq8_rtp_pack(const uint8_t *slots, size_t count, uint8_t *payload, size_t capacity,
                        size_t *bytes) {
  if (slots == nullptr || payload == nullptr || bytes == nullptr) return TQ8C_E_NULL_ARGUMENT;
  if (count == 0 || count > TQ8_RTP_MAX_FRAMES_PER_PACKET) return TQ8C_E_BAD_ARGUMENT;
  return tq8_pack_frames(slots, count, payload, capacity, bytes);
}

Tq8cStatus tq8_rtp_unpack(const uint8_t *payload, size_t size, uint8_t *slots, size_t capacity,
                          size_t *count) {
  if (payload == nullptr || count == nullptr || (capacity > 0 && slots == nullptr)) {
    return TQ8C_E_NULL_ARGUMENT;
  }
  if (size == 0) return TQ8C_E_BAD_ARGUMENT;
  size_t n = 0;
  // Counting first enforces the frame limit before any slot is written.
  tq8_count_packed_frames(payload, size, &n);
  if (n > TQ8_RTP_MAX_FRAMES_PER_PACKET) return TQ8C_E_BAD_ARGUMENT;
  return tq8_unpack_frames(payload, size, slots, capacity, count);
}

Tq8cStatus tq8_rtp_receive(Tq8RtpReceiver *rx, uint16_t sequence, uint32_t timestamp,
                           uint32_t frames, int *verdict, uint32_t *lostFrames) {
  if (rx == nullptr || verdict == nullptr || lostFrames == nullptr) return TQ8C_E_NULL_ARGUMENT;
  if (frames == 0 || frames > TQ8_RTP_MAX_FRAMES_PER_PACKET || rx->framesPerPacket == 0 ||
      rx->framesPerPacket > TQ8_RTP_MAX_FRAMES_PER_PACKET) {
    return TQ8C_E_BAD_ARGUMENT;
  }
  uint32_t lost = 0;
  int v = TQ8_RTP_ACCEPT;
  if (rx->started) {
    // Distances modulo 2^16: 0x8000 and above are packets from the past.
    uint16_t missing = static_cast<uint16_t>(sequence - rx->nextSequence);
    // Returning here leaves the prediction untouched, so an old or repeated packet cannot move it
    // back. With 10 expected, 9 gives 0xFFFF and is late; with 65535 expected, 1 gives 2 missing.
    if (missing >= 0x8000) {
      *verdict = TQ8_RTP_LATE;
      *lostFrames = 0;
      return TQ8C_OK;
    }
    if (missing >= TQ8_RTP_MAX_DROPOUT) {
      // A restart reports no lost frames; the prediction is then rebuilt from this packet.
      v = TQ8_RTP_RESTART;
    } else if (missing > 0) {
      uint32_t span = timestamp - rx->nextTimestamp;
      uint32_t byTime = span / LBC_FRAME_SAMPLES;
      bool whole = span % LBC_FRAME_SAMPLES == 0;
      // The timestamp gap counts only if it allows each missing packet at least one frame and at
      // most the maximum. Three missing packets but a two-frame gap fall back to 3 *
      // framesPerPacket.
      if (whole && byTime >= missing &&
          byTime <= uint32_t{missing} * TQ8_RTP_MAX_FRAMES_PER_PACKET) {
        lost = byTime;
      } else {
        lost = uint32_t{missing} * rx->framesPerPacket;
      }
    }
  }
  rx->started = 1;
  rx->nextSequence = static_cast<uint16_t>(sequence + 1);
  // Wraps modulo 2^32, as the subtraction above expects.
  rx->nextTimestamp = timestamp + frames * LBC_FRAME_SAMPLES;
  *verdict = v;
  *lostFrames = lost;
  return TQ8C_OK;
}
