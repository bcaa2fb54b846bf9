// SPDX-License-Identifier: BSD-2-Clause
// Frame bit format: bit writer and reader, frame layout, skipping, counting.
#include "codec/base/frame_bits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Checks how codec frames are laid out as bits in a byte ring, from single fields up to whole
// frames. A position is a byte index plus a bit index, fields go in lowest bit first, and writing
// or reading moves the caller's position on, wrapping at the end of the ring. One table of worked
// frames drives packing and both unpacking tests, and another drives bit writing and bit reading.
// The randomized test joins the pieces: it packs frames, then counts, skips and unpacks them from
// the same start.
const int SLOT = 6;

// Taking the LSF values by array reference lets a table row pass a plain brace list, and a list
// longer than LSF_STAGES does not compile.
FrameIndices make_indices(int frameClass, int voicing, int pitch, const int (&lsf)[LSF_STAGES],
                          int gain) {
  FrameIndices indices{};
  indices.frameClass = static_cast<int16_t>(frameClass);
  indices.voicingIndex = static_cast<int16_t>(voicing);
  indices.pitchIndex = static_cast<int16_t>(pitch);
  for (int i = 0; i < LSF_STAGES; ++i) indices.lsfIndices[i] = static_cast<int16_t>(lsf[i]);
  indices.gainIndex = static_cast<int16_t>(gain);
  return indices;
}

// Compares only the members that the class carries.
void expect_carried_equal(const FrameIndices &want, const FrameIndices &got) {
  // The class decides which members are compared below, so a mismatch ends the helper here.
  // ASSERT_EQ returns from this function alone; the calling test runs on.
  ASSERT_EQ(want.frameClass, got.frameClass);
  int stages = 0;
  switch (want.frameClass) {
    // Mixed frames carry what voiced frames carry plus the voicing index, hence the fall through.
    // Unvoiced frames carry two LSF stages and the gain, and silent frames return before the gain
    // check because they hold the class bits alone.
    case FRAME_CLASS_MIXED: EXPECT_EQ(want.voicingIndex, got.voicingIndex); [[fallthrough]];
    case FRAME_CLASS_VOICED:
      EXPECT_EQ(want.pitchIndex, got.pitchIndex);
      stages = LSF_STAGES;
      break;
    case FRAME_CLASS_UNVOICED: stages = 2; break;
    default: return;
  }
  for (int i = 0; i < stages; ++i)
    EXPECT_EQ(want.lsfIndices[i], got.lsfIndices[i]) << "stage " << i;
  EXPECT_EQ(want.gainIndex, got.gainIndex);
}

// One frame with its expected packing from position (0, 0). The end position is the first bit
// after the frame, so (5, 1) for the mixed row means 5 * 8 + 1 = 41 bits. The unvoiced row shows
// the bit order: class 2, LSF 5 and the low two bits of LSF 10 give 0x96, then the upper two bits
// of that 10 and gain 17 give 0x46.
struct SlotCase {
  const char *name;
  FrameIndices indices;
  uint8_t bytes[SLOT];
  uint16_t endByte;
  uint8_t endBit;
  int bits;
};

// Members a class does not carry hold 0 here; a frame's length is its end bit.
const SlotCase SLOT_CASES[] = {
    {"silent", make_indices(3, 0, 0, {0, 0, 0, 0, 0, 0}, 0), {0x03, 0, 0, 0, 0, 0}, 0, 2, 2},
    {"unvoiced",
     make_indices(2, 0, 0, {5, 10, 0, 0, 0, 0}, 17),
     {0x96, 0x46, 0, 0, 0, 0},
     1,
     7,
     15},
    {"mixed",
     make_indices(1, 6, 100, {1, 2, 3, 4, 5, 6}, 31),
     {0x99, 0x1C, 0x32, 0x54, 0xF6, 0x01},
     5,
     1,
     41},
    {"voiced",
     make_indices(0, 0, 127, {15, 0, 15, 0, 15, 0}, 1),
     {0xFC, 0x1F, 0x1E, 0x1E, 0x02, 0x00},
     4,
     6,
     38},
};

// Payload excludes the two class bits. Pitch takes 7 bits, each LSF stage 4 and the gain 5, so
// voiced is 7 + 24 + 5 = 36. Mixed adds 3 voicing bits for 39, and unvoiced is 8 + 5 = 13.
TEST(FrameBits, PayloadBitsPerClass) {
  EXPECT_EQ(36, frame_payload_bits(FRAME_CLASS_VOICED));
  EXPECT_EQ(39, frame_payload_bits(FRAME_CLASS_MIXED));
  EXPECT_EQ(13, frame_payload_bits(FRAME_CLASS_UNVOICED));
  EXPECT_EQ(0, frame_payload_bits(FRAME_CLASS_SILENT));
}

TEST(FrameBits, SlotExamplesPackAndUnpack) {
  for (const SlotCase &c : SLOT_CASES) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.bits, 2 + frame_payload_bits(c.indices.frameClass));

    uint8_t slot[SLOT] = {0};
    uint16_t writeByte = 0;
    uint8_t writeBit = 0;
    pack_frame(&c.indices, slot, SLOT, &writeByte, &writeBit);
    for (int i = 0; i < SLOT; ++i) EXPECT_EQ(c.bytes[i], slot[i]) << "byte " << i;
    EXPECT_EQ(c.endByte, writeByte);
    EXPECT_EQ(c.endBit, writeBit);

    // Over old data the frame replaces the bytes it touches and no others.
    uint8_t dirty[SLOT];
    std::memset(dirty, 0xEE, sizeof dirty);
    writeByte = 0;
    writeBit = 0;
    pack_frame(&c.indices, dirty, SLOT, &writeByte, &writeBit);
    // A partly filled last byte counts as touched. The unvoiced frame ends at (1, 7), so bytes 0
    // and 1 must match the table, including the zero in the unused top bit of byte 1, and bytes 2
    // to 5 must still hold 0xEE.
    int touched = c.endByte + (c.endBit > 0 ? 1 : 0);
    for (int i = 0; i < SLOT; ++i) {
      EXPECT_EQ(i < touched ? c.bytes[i] : 0xEE, dirty[i]) << "byte " << i;
    }

    FrameIndices got{};
    uint16_t readByte = 0;
    uint8_t readBit = 0;
    unpack_frame(&got, c.bytes, SLOT, &readByte, &readBit);
    expect_carried_equal(c.indices, got);
    EXPECT_EQ(c.endByte, readByte);
    EXPECT_EQ(c.endBit, readBit);
  }
}

TEST(FrameBits, UnpackKeepsMembersTheClassDoesNotCarry) {
  // The marker must differ from the values the frames carry, or a written member would look
  // untouched. Voicing, LSF and gain fields are too narrow to hold 77; pitch could hold it, but
  // the rows that carry pitch use 100 and 127.
  const int16_t KEEP = 77;
  struct Case {
    const char *name;
    // Index into SLOT_CASES, so reordering that table means changing these numbers too.
    int slotCase;
    bool keepsVoicing, keepsPitch;
    int lsfCarried;
    bool keepsGain;
  };
  const Case cases[] = {
      {"silent", 0, true, true, 0, true},
      {"unvoiced", 1, true, true, 2, false},
      {"mixed", 2, false, false, 6, false},
      {"voiced", 3, true, false, 6, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FrameIndices got;
    got.frameClass = KEEP;
    got.voicingIndex = KEEP;
    got.pitchIndex = KEEP;
    for (int16_t &lsf : got.lsfIndices) lsf = KEEP;
    got.gainIndex = KEEP;
    uint16_t readByte = 0;
    uint8_t readBit = 0;
    const SlotCase &slot = SLOT_CASES[c.slotCase];
    unpack_frame(&got, slot.bytes, SLOT, &readByte, &readBit);
    expect_carried_equal(slot.indices, got);
    EXPECT_EQ(c.keepsVoicing, got.voicingIndex == KEEP);
    EXPECT_EQ(c.keepsPitch, got.pitchIndex == KEEP);
    for (int i = 0; i < LSF_STAGES; ++i) {
      EXPECT_EQ(i >= c.lsfCarried, got.lsfIndices[i] == KEEP) << "stage " << i;
    }
    EXPECT_EQ(c.keepsGain, got.gainIndex == KEEP);
  }
}

// Counting walks from the read position and takes a frame only if its whole length lies before the
// write position. A span ending at (5, 7) has 47 bits: after a 38-bit voiced frame 9 are left, and
// the zero bits there announce another voiced frame that does not fit. Equal positions mean an
// empty span, not a full ring.
TEST(FrameBits, CountFramesInSlot) {
  struct Case {
    const char *name;
    uint8_t bytes[SLOT];
    uint16_t readByte;
    uint8_t readBit;
    uint16_t writeByte;
    uint8_t writeBit;
    uint16_t count;
  };
  const Case cases[] = {
      {"voiced in decoder span", {0xFC, 0x1F, 0x1E, 0x1E, 0x02, 0x00}, 0, 0, 5, 7, 1},
      {"mixed in decoder span", {0x99, 0x1C, 0x32, 0x54, 0xF6, 0x01}, 0, 0, 5, 7, 1},
      {"unvoiced in decoder span", {0x96, 0x46, 0, 0, 0, 0}, 0, 0, 5, 7, 1},
      // Zero bits after a silent frame read as a 38-bit voiced frame that fits.
      {"silent then zero bits", {0x03, 0, 0, 0, 0, 0}, 0, 0, 5, 7, 2},
      {"span of one bit", {0x03, 0, 0, 0, 0, 0}, 0, 0, 0, 1, 0},
      {"equal positions", {0x03, 0, 0, 0, 0, 0}, 2, 3, 2, 3, 0},
      {"voiced one bit short", {0xFC, 0x1F, 0x1E, 0x1E, 0x02, 0x00}, 0, 0, 4, 5, 0},
      {"voiced exactly", {0xFC, 0x1F, 0x1E, 0x1E, 0x02, 0x00}, 0, 0, 4, 6, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t bytes[SLOT];
    std::memcpy(bytes, c.bytes, SLOT);
    LbcFrameBuffer frame{};
    frame.bits = bytes;
    frame.size = SLOT;
    frame.readByte = c.readByte;
    frame.readBit = c.readBit;
    frame.writeByte = c.writeByte;
    frame.writeBit = c.writeBit;
    // Starts at a value no row expects, so the rows with a count of 0 show that the result is
    // written even when no frame fits.
    uint16_t count = 999;
    count_frames(&frame, &count);
    EXPECT_EQ(c.count, count);
    EXPECT_EQ(c.readByte, frame.readByte);
    EXPECT_EQ(c.readBit, frame.readBit);
    EXPECT_EQ(c.writeByte, frame.writeByte);
    EXPECT_EQ(c.writeBit, frame.writeBit);
  }
}

// One field write: the ring before and after, the start position, and the position the writer must
// leave behind.
struct WriteCase {
  const char *name;
  uint16_t size;
  uint8_t before[SLOT];
  uint16_t byteIndex;
  uint8_t bitIndex;
  uint8_t value;
  int width;
  uint8_t after[SLOT];
  uint16_t endByte;
  uint8_t endBit;
};

// In the rows that start above bit 0, the target byte is clear from the start bit up, which is the
// state a writer leaves behind it. The first row splits 23 (binary 10111) at the ring end: its low
// two bits fill the top of byte 5 as 0xC0, and the remaining 101 becomes 0x05 in byte 0.
const WriteCase WRITE_CASES[] = {
    {"wraps to byte 0, replacing it",
     6,
     {0xFF, 0, 0, 0, 0, 0},
     5,
     6,
     23,
     5,
     {0x05, 0, 0, 0, 0, 0xC0},
     0,
     3},
    {"bit 0 replaces the byte", 6, {0, 0xFF, 0, 0, 0, 0}, 1, 0, 3, 2, {0, 0x03, 0, 0, 0, 0}, 1, 2},
    {"bit above 0 keeps the lower bits",
     6,
     {0, 0, 0x05, 0, 0, 0},
     2,
     3,
     6,
     3,
     {0, 0, 0x35, 0, 0, 0},
     2,
     6},
    {"filling a byte moves to the next",
     6,
     {0, 0, 0x05, 0, 0, 0},
     2,
     3,
     0x1F,
     5,
     {0, 0, 0xFD, 0, 0, 0},
     3,
     0},
    {"filling the last byte wraps",
     6,
     {0, 0, 0, 0, 0, 0x01},
     5,
     1,
     0x7F,
     7,
     {0, 0, 0, 0, 0, 0xFF},
     0,
     0},
    {"straddle replaces the next byte",
     6,
     {0x11, 0xFF, 0xFF, 0, 0, 0},
     0,
     6,
     0x0F,
     4,
     {0xD1, 0x03, 0xFF, 0, 0, 0},
     1,
     2},
    {"full byte at bit 0", 6, {0, 0, 0, 0xAA, 0, 0}, 3, 0, 0x5C, 8, {0, 0, 0, 0x5C, 0, 0}, 4, 0},
    {"full byte across bytes",
     6,
     {0, 0, 0, 0x01, 0xFF, 0},
     3,
     1,
     0xA5,
     8,
     {0, 0, 0, 0x4B, 0x01, 0},
     4,
     1},
    {"one-byte ring wraps onto itself", 1, {0x03}, 0, 2, 0x3F, 6, {0xFF}, 0, 0},
};

TEST(FrameBits, WriteBits) {
  for (const WriteCase &c : WRITE_CASES) {
    SCOPED_TRACE(c.name);
    uint8_t ring[SLOT];
    std::memcpy(ring, c.before, SLOT);
    uint16_t byteIndex = c.byteIndex;
    uint8_t bitIndex = c.bitIndex;
    // The cursor holds pointers to the two indices, so the write moves these locals and the checks
    // below can read the end position from them.
    BitCursor writer{ring, c.size, &byteIndex, &bitIndex};
    write_bits(&writer, c.value, c.width);
    // Bounded by the row's ring size, since the one-byte row gives values for byte 0 alone.
    for (int i = 0; i < c.size; ++i) EXPECT_EQ(c.after[i], ring[i]) << "byte " << i;
    EXPECT_EQ(c.endByte, byteIndex);
    EXPECT_EQ(c.endBit, bitIndex);
  }
}

TEST(FrameBits, ReadBitsReturnsWhatWasWrittenAndMasksTheRest) {
  // Reading each written field from where it started gives its value and end.
  for (const WriteCase &c : WRITE_CASES) {
    SCOPED_TRACE(c.name);
    uint8_t ring[SLOT];
    std::memcpy(ring, c.after, SLOT);
    uint16_t byteIndex = c.byteIndex;
    uint8_t bitIndex = c.bitIndex;
    BitCursor reader{ring, c.size, &byteIndex, &bitIndex};
    // Stale set bits above the field width must be cleared by the read, not merged with the
    // result.
    uint8_t value = 0xEE;
    read_bits(&reader, &value, c.width);
    EXPECT_EQ(c.value, value);
    EXPECT_EQ(c.endByte, byteIndex);
    EXPECT_EQ(c.endBit, bitIndex);
  }

  // Neighbouring set bits on both sides of a field never leak into it.
  struct ReadCase {
    uint16_t byteIndex;
    uint8_t bitIndex;
    int width;
    uint8_t value;
    uint16_t endByte;
    uint8_t endBit;
  };
  const ReadCase reads[] = {
      {0, 0, 1, 0x01, 0, 1}, {0, 2, 3, 0x07, 0, 5}, {0, 6, 5, 0x1F, 1, 3},
      {0, 7, 8, 0xFF, 1, 7}, {5, 4, 4, 0x0F, 0, 0}, {5, 5, 7, 0x7F, 0, 4},
  };
  for (const ReadCase &r : reads) {
    SCOPED_TRACE(testing::Message()
                 << "(" << r.byteIndex << "," << int(r.bitIndex) << ") width " << r.width);
    uint8_t ring[SLOT];
    std::memset(ring, 0xFF, sizeof ring);
    uint16_t byteIndex = r.byteIndex;
    uint8_t bitIndex = r.bitIndex;
    BitCursor reader{ring, SLOT, &byteIndex, &bitIndex};
    uint8_t value = 0;
    read_bits(&reader, &value, r.width);
    EXPECT_EQ(r.value, value);
    EXPECT_EQ(r.endByte, byteIndex);
    EXPECT_EQ(r.endBit, bitIndex);
  }
}

// Each range fills its field exactly, such as 0 to 127 for the 7-bit pitch. Members the chosen
// class does not carry get values too, which the comparison helper ignores.
FrameIndices random_indices(std::mt19937 &rng) {
  FrameIndices indices{};
  indices.frameClass = static_cast<int16_t>(rng() % 4);
  indices.voicingIndex = static_cast<int16_t>(rng() % 8);
  indices.pitchIndex = static_cast<int16_t>(rng() % 128);
  for (int16_t &lsf : indices.lsfIndices) lsf = static_cast<int16_t>(rng() % 16);
  indices.gainIndex = static_cast<int16_t>(rng() % 32);
  return indices;
}

// Frames of every class packed back to back through a ring, starting at
// positions that make them wrap past its end, then counted, skipped and
// unpacked from where they started.
TEST(FrameBits, RoundTripThroughRing) {
  // Seven mixed frames take 287 bits, so at least 9 stay free and the end position cannot meet the
  // start, which would read as an empty ring.
  const uint16_t SIZE = 37;  // 296 bits: at most 7 frames of 41 bits fit
  const int MAX_FRAMES = 7;
  std::mt19937 rng(20240611u);
  int wrapped = 0;
  for (int trial = 0; trial < 400; ++trial) {
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    int n = 1 + static_cast<int>(rng() % MAX_FRAMES);
    FrameIndices frames[MAX_FRAMES];
    for (int i = 0; i < n; ++i) frames[i] = random_indices(rng);
    // Forces one frame to a class that cycles with the trial, so every class appears regardless of
    // the random draw.
    frames[trial % n].frameClass = static_cast<int16_t>(trial % 4);

    // Old data in the ring; the writer owns the bits from its position up.
    uint8_t ring[SIZE];
    for (uint8_t &b : ring) b = static_cast<uint8_t>(rng());
    // Odd trials start in the last six bytes, where a few frames are enough to cross the ring end.
    uint16_t startByte = static_cast<uint16_t>(trial % 2 ? SIZE - 1 - rng() % 6 : rng() % SIZE);
    uint8_t startBit = static_cast<uint8_t>(rng() % 8);
    ring[startByte] &= static_cast<uint8_t>((1u << startBit) - 1u);

    uint16_t writeByte = startByte;
    uint8_t writeBit = startBit;
    int totalBits = 0;
    for (int i = 0; i < n; ++i) {
      pack_frame(&frames[i], ring, SIZE, &writeByte, &writeBit);
      totalBits += 2 + frame_payload_bits(frames[i].frameClass);
    }
    // Starting at (35, 4), or bit 284, a 41-bit frame ends at 325 % 296 = 29, which is (3, 5).
    int endPos = (startByte * 8 + startBit + totalBits) % (SIZE * 8);
    ASSERT_EQ(endPos / 8, writeByte);
    ASSERT_EQ(endPos % 8, writeBit);
    if (writeByte < startByte || (writeByte == startByte && writeBit < startBit)) ++wrapped;

    LbcFrameBuffer frame{};
    frame.bits = ring;
    frame.size = SIZE;
    frame.readByte = startByte;
    frame.readBit = startBit;
    frame.writeByte = writeByte;
    frame.writeBit = writeBit;
    uint16_t count = 0;
    count_frames(&frame, &count);
    EXPECT_EQ(n, count);

    uint16_t skipByte = 0;
    uint8_t skipBit = 0;
    uint16_t skipped = 0;
    skip_frames(startByte, startBit, SIZE, ring, static_cast<uint16_t>(n), &skipByte, &skipBit,
                &skipped);
    EXPECT_EQ(writeByte, skipByte);
    EXPECT_EQ(writeBit, skipBit);
    EXPECT_EQ(totalBits, skipped);

    uint16_t readByte = startByte;
    uint8_t readBit = startBit;
    // Shared by all frames of a trial, so members a frame does not carry may still hold values
    // from an earlier one.
    FrameIndices got{};
    for (int i = 0; i < n; ++i) {
      SCOPED_TRACE(testing::Message() << "frame " << i);
      unpack_frame(&got, ring, SIZE, &readByte, &readBit);
      expect_carried_equal(frames[i], got);
    }
    EXPECT_EQ(writeByte, readByte);
    EXPECT_EQ(writeBit, readBit);
  }
  // Guards the test itself: without enough wrapped trials it would pass while hardly testing the
  // ring end.
  EXPECT_GT(wrapped, 100);
}

TEST(FrameBits, SkipFramesSteps) {
  // Slot 03 00 .. holds a silent frame, then zero bits that read as voiced.
  uint8_t slot[SLOT] = {0x03, 0, 0, 0, 0, 0};
  struct Case {
    uint16_t n;
    uint16_t endByte;
    uint8_t endBit;
    uint16_t total;
  };
  const Case cases[] = {{0, 0, 0, 0}, {1, 0, 2, 2}, {2, 5, 0, 40}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n);
    uint16_t byteIndex = 99;
    uint8_t bitIndex = 99;
    uint16_t total = 99;
    // The call is given no write position, so it cannot tell whether n frames are really there;
    // the caller must know. Skipping none returns the start with a total of 0, and skipping two
    // gives 2 + 38 = 40 bits, or (5, 0).
    skip_frames(0, 0, SLOT, slot, c.n, &byteIndex, &bitIndex, &total);
    EXPECT_EQ(c.endByte, byteIndex);
    EXPECT_EQ(c.endBit, bitIndex);
    EXPECT_EQ(c.total, total);
  }
}

}  // namespace
