// SPDX-License-Identifier: BSD-2-Clause
// Frame packing: slots to bit-tight bytes and back, byte-identical over
// encoded speech, with cut and garbled packets refused for what they are.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "speech_slots.h"
#include "tq8/lbc.h"
#include "tq8container/frame_pack.h"

namespace {

// One frame of each class (the slots of the bit format's worked examples)
// and a second silent frame, which leaves six zero padding bits.
const uint8_t kSlots[5][LBC_SLOT_BYTES] = {
    {0x03, 0, 0, 0, 0, 0},                 // silent
    {0x96, 0x46, 0, 0, 0, 0},              // unvoiced
    {0x99, 0x1C, 0x32, 0x54, 0xF6, 0x01},  // mixed
    {0xFC, 0x1F, 0x1E, 0x1E, 0x02, 0x00},  // voiced
    {0x03, 0, 0, 0, 0, 0},                 // silent
};
// 2 + 15 + 41 + 38 + 2 = 98 bits, least significant bit first.
const uint8_t kPacked[] = {0x5B, 0x1A, 0x33, 0x39, 0x64, 0xA8, 0xEC,
                           0xF3, 0x7F, 0x78, 0x78, 0x08, 0x03};

std::vector<uint8_t> pack(const std::vector<uint8_t> &slots) {
  std::vector<uint8_t> out(tq8_packed_bytes_max(slots.size() / LBC_SLOT_BYTES));
  size_t bytes = 0;
  EXPECT_EQ(
      tq8_pack_frames(slots.data(), slots.size() / LBC_SLOT_BYTES, out.data(), out.size(), &bytes),
      TQ8C_OK);
  out.resize(bytes);
  return out;
}

TEST(FramePack, EveryClassBackToBackInBitOrder) {
  size_t bytes = 0;
  uint8_t out[sizeof kPacked + 4];
  std::memset(out, 0xEE, sizeof out);
  ASSERT_EQ(tq8_pack_frames(&kSlots[0][0], 5, out, sizeof out, &bytes), TQ8C_OK);
  ASSERT_EQ(bytes, sizeof kPacked);
  EXPECT_EQ(std::memcmp(out, kPacked, sizeof kPacked), 0);
  EXPECT_EQ(out[sizeof kPacked], 0xEE) << "wrote past the packed bytes";

  uint8_t slots[5 * LBC_SLOT_BYTES];
  size_t count = 0;
  ASSERT_EQ(tq8_unpack_frames(kPacked, sizeof kPacked, slots, 5, &count), TQ8C_OK);
  ASSERT_EQ(count, 5u);
  EXPECT_EQ(std::memcmp(slots, kSlots, sizeof slots), 0);
}

// Slots from the encoder have zero padding (so packing takes every one),
// and come back byte-identical whatever the packet size.
TEST(FramePack, EncodedSpeechRoundTripsByteIdentical) {
  const int frames = 3000;
  std::vector<uint8_t> slots = speech_slots(7, frames);
  int classes[4] = {};
  size_t bits = 0;
  for (int k = 0; k < frames; ++k) {
    const uint8_t *slot = &slots[size_t(k) * LBC_SLOT_BYTES];
    ASSERT_EQ(tq8_check_slot(slot), TQ8C_OK) << "slot " << k << " has nonzero padding";
    ++classes[lbc_frame_class(slot)];
    bits += size_t(tq8_slot_frame_bits(slot));
  }
  for (int c = 0; c < 4; ++c)
    EXPECT_GT(classes[c], 0) << "class " << c << " missing from the signal";

  std::vector<uint8_t> whole = pack(slots);
  EXPECT_EQ(whole.size(), (bits + 7) / 8);
  for (size_t perPacket : {size_t(1), size_t(7), size_t(20), size_t(frames)}) {
    std::vector<uint8_t> back;
    for (size_t k = 0; k < size_t(frames); k += perPacket) {
      size_t n = std::min(perPacket, size_t(frames) - k);
      std::vector<uint8_t> part(slots.begin() + long(k * LBC_SLOT_BYTES),
                                slots.begin() + long((k + n) * LBC_SLOT_BYTES));
      std::vector<uint8_t> packed = pack(part);
      std::vector<uint8_t> out(n * LBC_SLOT_BYTES, 0xEE);
      size_t count = 0;
      ASSERT_EQ(tq8_unpack_frames(packed.data(), packed.size(), out.data(), n, &count), TQ8C_OK);
      ASSERT_EQ(count, n);
      back.insert(back.end(), out.begin(), out.end());
    }
    EXPECT_EQ(back, slots) << perPacket << " frames per packet";
  }
}

// A packet cut after any byte gives exactly its whole frames, and says it
// was cut unless the bits left over happen to read as zero padding.
TEST(FramePack, CutPacketGivesItsWholeFrames) {
  std::vector<uint8_t> slots = speech_slots(3, 200);
  std::vector<uint8_t> packed = pack(slots);
  std::vector<size_t> ends;  // bit where each frame ends
  size_t bit = 0;
  for (size_t k = 0; k < 200; ++k)
    ends.push_back(bit += size_t(tq8_slot_frame_bits(&slots[k * LBC_SLOT_BYTES])));
  std::vector<uint8_t> out(200 * LBC_SLOT_BYTES);
  int reported = 0;
  for (size_t cut = 0; cut < packed.size(); ++cut) {
    size_t whole = 0;
    while (whole < ends.size() && ends[whole] <= cut * 8) ++whole;
    size_t count = 999;
    Tq8cStatus s = tq8_unpack_frames(packed.data(), cut, out.data(), 200, &count);
    ASSERT_EQ(count, whole) << "cut after " << cut << " bytes";
    EXPECT_EQ(std::memcmp(out.data(), slots.data(), whole * LBC_SLOT_BYTES), 0);
    if (s == TQ8C_OK) {
      // Only when fewer than 8 zero bits follow the last whole frame.
      size_t start = whole == 0 ? 0 : ends[whole - 1];
      ASSERT_LT(cut * 8 - start, 8u);
    } else {
      EXPECT_TRUE(s == TQ8C_E_PACKET_TRUNCATED || s == TQ8C_E_PACKET_PADDING) << s;
      ++reported;
    }
  }
  EXPECT_GT(reported, int(packed.size()) * 9 / 10);
}

TEST(FramePack, NonzeroPaddingIsRefused) {
  // In a slot: the bits after its frame would be lost by packing.
  uint8_t slots[2 * LBC_SLOT_BYTES] = {0x03, 0, 0, 0, 0, 0, 0x96, 0x46, 0, 0, 0, 0x10};
  EXPECT_EQ(tq8_check_slot(slots), TQ8C_OK);
  EXPECT_EQ(tq8_check_slot(slots + LBC_SLOT_BYTES), TQ8C_E_SLOT_PADDING);
  uint8_t out[16];
  std::memset(out, 0xEE, sizeof out);
  size_t bytes = 77;
  EXPECT_EQ(tq8_pack_frames(slots, 2, out, sizeof out, &bytes), TQ8C_E_SLOT_PADDING);
  EXPECT_EQ(bytes, 77u);
  EXPECT_EQ(out[0], 0xEE);
  // The top bit of the last padded bit of an unvoiced frame (bit 15).
  slots[LBC_SLOT_BYTES + 1] = 0xC6;
  slots[LBC_SLOT_BYTES + 5] = 0;
  EXPECT_EQ(tq8_check_slot(slots + LBC_SLOT_BYTES), TQ8C_E_SLOT_PADDING);

  // In packed bytes: the padding of the last byte.
  uint8_t packed[sizeof kPacked];
  std::memcpy(packed, kPacked, sizeof packed);
  packed[sizeof packed - 1] |= 0x40;
  uint8_t back[5 * LBC_SLOT_BYTES];
  size_t count = 0;
  EXPECT_EQ(tq8_unpack_frames(packed, sizeof packed, back, 5, &count), TQ8C_E_PACKET_PADDING);
  EXPECT_EQ(count, 5u);
  // A whole zero byte after the frames starts a frame that does not fit.
  uint8_t extra[sizeof kPacked + 1] = {};
  std::memcpy(extra, kPacked, sizeof kPacked);
  EXPECT_EQ(tq8_unpack_frames(extra, sizeof extra, back, 5, &count), TQ8C_E_PACKET_TRUNCATED);
  EXPECT_EQ(count, 5u);
}

TEST(FramePack, CapacityAndArguments) {
  uint8_t out[sizeof kPacked];
  size_t bytes = 0, count = 0;
  uint8_t slots[5 * LBC_SLOT_BYTES];
  struct Case {
    const char *what;
    Tq8cStatus got, want;
  } cases[] = {
      {"pack into one byte too few",
       tq8_pack_frames(&kSlots[0][0], 5, out, sizeof kPacked - 1, &bytes), TQ8C_E_NO_ROOM},
      {"unpack into four slots", tq8_unpack_frames(kPacked, sizeof kPacked, slots, 4, &count),
       TQ8C_E_NO_ROOM},
      {"pack without bytes out", tq8_pack_frames(&kSlots[0][0], 5, out, sizeof out, nullptr),
       TQ8C_E_NULL_ARGUMENT},
      {"pack without slots", tq8_pack_frames(nullptr, 1, out, sizeof out, &bytes),
       TQ8C_E_NULL_ARGUMENT},
      {"unpack without count", tq8_unpack_frames(kPacked, sizeof kPacked, slots, 5, nullptr),
       TQ8C_E_NULL_ARGUMENT},
      {"unpack without slots", tq8_unpack_frames(kPacked, sizeof kPacked, nullptr, 5, &count),
       TQ8C_E_NULL_ARGUMENT},
      {"pack nothing", tq8_pack_frames(nullptr, 0, nullptr, 0, &bytes), TQ8C_OK},
      {"unpack nothing", tq8_unpack_frames(nullptr, 0, nullptr, 0, &count), TQ8C_OK},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(count, 0u);
}

}  // namespace
