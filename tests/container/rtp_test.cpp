// SPDX-License-Identifier: BSD-2-Clause
// RTP payloads: whole frames packed bit-tight, and the receiver's loss rule
// over 16-bit sequence numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "speech_slots.h"
#include "tq8/lbc.h"
#include "tq8container/rtp_tq8.h"

namespace {

// Packs and unpacks the slots in groups and joins the results. With a group size that does not
// divide 400 the few slots left over are not packed, so only the slots that came back are
// compared.
TEST(RtpPayload, FramesRoundTripAndLimitsHold) {
  std::vector<uint8_t> slots = speech_slots(9, 400);
  for (size_t perPacket : {size_t(1), size_t(TQ8_RTP_DEFAULT_FRAMES_PER_PACKET),
                           size_t(TQ8_RTP_MAX_FRAMES_PER_PACKET)}) {
    std::vector<uint8_t> back;
    for (size_t k = 0; k + perPacket <= 400; k += perPacket) {
      // Room for the largest packet: frames of the greatest length laid end to end without gaps,
      // with the sum of bits rounded up to whole bytes.
      uint8_t payload[(TQ8_RTP_MAX_FRAMES_PER_PACKET * LBC_MAX_FRAME_BITS + 7) / 8];
      size_t bytes = 0, count = 0;
      ASSERT_EQ(
          tq8_rtp_pack(&slots[k * LBC_SLOT_BYTES], perPacket, payload, sizeof payload, &bytes),
          TQ8C_OK);
      uint8_t out[TQ8_RTP_MAX_FRAMES_PER_PACKET * LBC_SLOT_BYTES];
      ASSERT_EQ(tq8_rtp_unpack(payload, bytes, out, TQ8_RTP_MAX_FRAMES_PER_PACKET, &count),
                TQ8C_OK);
      // The payload carries no frame count from the caller; unpacking works it out from the bytes.
      // The padding at the end must therefore not be taken for one more frame.
      ASSERT_EQ(count, perPacket);
      back.insert(back.end(), out, out + count * LBC_SLOT_BYTES);
    }
    EXPECT_TRUE(std::equal(back.begin(), back.end(), slots.begin())) << perPacket;
  }
  uint8_t payload[512];
  size_t bytes = 0, count = 0;
  // Zeroed slots marked as silent are valid input, so the refusals below come from the counts and
  // not from the slots.
  std::vector<uint8_t> silent(60 * LBC_SLOT_BYTES, 0);
  for (size_t k = 0; k < 60; ++k) silent[k * LBC_SLOT_BYTES] = LBC_CLASS_SILENT;
  uint8_t ff[16];
  // 16 bytes are 128 bits, which makes 64 frames of two bits.
  std::memset(ff, 0xFF, sizeof ff);  // 64 silent frames
  uint8_t out[64 * LBC_SLOT_BYTES];
  // The calls run while the table is being built, so got already holds each result when the loop
  // compares them. The last case has a size of 0 and null pointers together, and expects the null
  // pointers to be reported first.
  struct Case {
    const char *what;
    Tq8cStatus got, want;
  } cases[] = {
      {"no frames", tq8_rtp_pack(silent.data(), 0, payload, sizeof payload, &bytes),
       TQ8C_E_BAD_ARGUMENT},
      {"too many frames",
       tq8_rtp_pack(silent.data(), TQ8_RTP_MAX_FRAMES_PER_PACKET + 1, payload, sizeof payload,
                    &bytes),
       TQ8C_E_BAD_ARGUMENT},
      {"empty payload", tq8_rtp_unpack(payload, 0, out, 64, &count), TQ8C_E_BAD_ARGUMENT},
      {"payload of 64 frames", tq8_rtp_unpack(ff, sizeof ff, out, 64, &count), TQ8C_E_BAD_ARGUMENT},
      {"cut payload", tq8_rtp_unpack(ff, 0, nullptr, 0, nullptr), TQ8C_E_NULL_ARGUMENT},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// The rule a receiver follows for each arriving packet.
TEST(RtpReceiver, GapsAreConcealedLateAndDuplicatePacketsDropped) {
  // One arriving packet and what the receiver must say about it: the verdict, and how many frames
  // to conceal before it.
  struct Step {
    uint16_t sequence;
    uint32_t timestamp;
    uint32_t frames;
    int verdict;
    uint32_t lost;
  };
  const uint32_t F = LBC_FRAME_SAMPLES;
  // The gap is normally the new timestamp less the end of the last accepted packet: after frames 0
  // to 3, a start at 12 * 180 means 8 lost. If it is no multiple of 180 or claims too much,
  // missing packets times framesPerPacket is used, so one missing packet gives 4. A late packet
  // leaves the state alone: after 12 and a late 11, 13 follows without loss.
  struct Case {
    const char *what;
    std::vector<Step> steps;
  } cases[] = {
      {"in order",
       {{10, 0, 4, TQ8_RTP_ACCEPT, 0},
        {11, 4 * F, 4, TQ8_RTP_ACCEPT, 0},
        {12, 8 * F, 4, TQ8_RTP_ACCEPT, 0}}},
      {"two packets lost, counted by the timestamp",
       {{10, 0, 4, TQ8_RTP_ACCEPT, 0}, {13, 12 * F, 4, TQ8_RTP_ACCEPT, 8}}},
      {"packets of another size lost: the timestamp tells",
       {{10, 0, 4, TQ8_RTP_ACCEPT, 0}, {12, 4 * F + 3 * F, 4, TQ8_RTP_ACCEPT, 3}}},
      {"timestamp off the frame grid: packets x frames per packet",
       {{10, 0, 4, TQ8_RTP_ACCEPT, 0}, {12, 8 * F + 7, 4, TQ8_RTP_ACCEPT, 4}}},
      {"timestamp claiming too much: packets x frames per packet",
       {{10, 0, 4, TQ8_RTP_ACCEPT, 0}, {12, 4 * F + 1000 * F, 4, TQ8_RTP_ACCEPT, 4}}},
      {"sequence wraps without loss",
       {{65534, 0, 4, TQ8_RTP_ACCEPT, 0},
        {65535, 4 * F, 4, TQ8_RTP_ACCEPT, 0},
        {0, 8 * F, 4, TQ8_RTP_ACCEPT, 0}}},
      {"loss across the wrap",
       {{65535, 0, 4, TQ8_RTP_ACCEPT, 0}, {1, 8 * F, 4, TQ8_RTP_ACCEPT, 4}}},
      {"timestamp wraps too",
       {{7, 0xFFFFFFFFu - 4 * F + 1, 4, TQ8_RTP_ACCEPT, 0}, {9, 4 * F + 1, 4, TQ8_RTP_ACCEPT, 4}}},
      {"reordered: the late one dropped",
       {{10, 0, 4, TQ8_RTP_ACCEPT, 0},
        {12, 8 * F, 4, TQ8_RTP_ACCEPT, 4},
        {11, 4 * F, 4, TQ8_RTP_LATE, 0},
        {13, 12 * F, 4, TQ8_RTP_ACCEPT, 0}}},
      {"duplicate",
       {{10, 0, 4, TQ8_RTP_ACCEPT, 0},
        {10, 0, 4, TQ8_RTP_LATE, 0},
        {11, 4 * F, 4, TQ8_RTP_ACCEPT, 0}}},
      {"sender restart",
       {{10, 0, 4, TQ8_RTP_ACCEPT, 0},
        {10 + TQ8_RTP_MAX_DROPOUT + 1, 999 * F, 4, TQ8_RTP_RESTART, 0},
        {11 + TQ8_RTP_MAX_DROPOUT + 1, 1003 * F, 4, TQ8_RTP_ACCEPT, 0}}},
  };
  for (const Case &c : cases) {
    // A zeroed receiver has seen no packet yet, so the first one is accepted with any sequence
    // number and no loss. Each case needs a fresh one, as the steps within it build on each other.
    Tq8RtpReceiver rx{};
    rx.framesPerPacket = 4;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step &s = c.steps[i];
      // Start values that no step expects, so a call that leaves either output unset fails the
      // checks, also when the packet is dropped as late.
      int verdict = -1;
      uint32_t lost = 99;
      ASSERT_EQ(tq8_rtp_receive(&rx, s.sequence, s.timestamp, s.frames, &verdict, &lost), TQ8C_OK);
      EXPECT_EQ(verdict, s.verdict) << c.what << ", packet " << i;
      EXPECT_EQ(lost, s.lost) << c.what << ", packet " << i;
    }
  }
  // Left at zero, framesPerPacket gives no size to estimate a gap with, so the receiver refuses to
  // work until it is set.
  Tq8RtpReceiver rx{};
  int verdict = 0;
  uint32_t lost = 0;
  EXPECT_EQ(tq8_rtp_receive(&rx, 1, 0, 4, &verdict, &lost), TQ8C_E_BAD_ARGUMENT)
      << "framesPerPacket unset";
  rx.framesPerPacket = 4;
  EXPECT_EQ(tq8_rtp_receive(&rx, 1, 0, 0, &verdict, &lost), TQ8C_E_BAD_ARGUMENT) << "no frames";
  EXPECT_EQ(tq8_rtp_receive(&rx, 1, 0, 4, nullptr, &lost), TQ8C_E_NULL_ARGUMENT);
}

}  // namespace
