// SPDX-License-Identifier: BSD-2-Clause
// Frame bit format: the quantized indices of one frame as a field of 2, 15,
// 38 or 41 bits in a byte ring, least significant bit first.
#ifndef TQ8_CODEC_BASE_FRAME_BITS_H
#define TQ8_CODEC_BASE_FRAME_BITS_H

#include <cstdint>

#include <tq8/lbc.h>

enum {
  FRAME_CLASS_VOICED = LBC_CLASS_VOICED,
  FRAME_CLASS_MIXED = LBC_CLASS_MIXED,
  FRAME_CLASS_UNVOICED = LBC_CLASS_UNVOICED,
  FRAME_CLASS_SILENT = LBC_CLASS_SILENT
};

enum { LSF_STAGES = 6 };

// The quantized form of one frame. Members that a class does not carry keep
// their previous values when a frame is unpacked.
struct FrameIndices {
  int16_t frameClass;              // 2 bits
  int16_t voicingIndex;            // 3 bits, class 1
  int16_t pitchIndex;              // 7 bits, classes 0 and 1
  int16_t lsfIndices[LSF_STAGES];  // 4 bits each; class 2 uses the first two
  int16_t gainIndex;               // 5 bits, classes 0, 1, 2
};

// A position in a byte ring that a writer or reader advances in place; the
// references usually point into a LbcFrameBuffer.
struct BitCursor {
  uint8_t *ring;
  uint16_t size;
  uint16_t *byteIndex;
  uint8_t *bitIndex;
};

// Bits that follow the 2-bit class field: 36, 39, 13 or 0.
int frame_payload_bits(int frameClass);

// Appends the `width` (1..8) low bits of value; value must fit in width bits.
void write_bits(BitCursor *writer, uint8_t value, int width);
// Reads `width` (1..8) bits; higher bits of the result are 0.
void read_bits(BitCursor *reader, uint8_t *value, int width);

void pack_frame(const FrameIndices *indices, uint8_t *ring, uint16_t size, uint16_t *writeByte,
                uint8_t *writeBit);
void unpack_frame(FrameIndices *indices, const uint8_t *ring, uint16_t size, uint16_t *readByte,
                  uint8_t *readBit);
// The position after n frames from (readByte, readBit) and the bits they
// occupy, found by reading only their class fields. Any out may be null.
void skip_frames(uint16_t readByte, uint8_t readBit, uint16_t size, const uint8_t *ring, uint16_t n,
                 uint16_t *outByte, uint8_t *outBit, uint16_t *totalBits);
// Complete frames between the read and the write position; saturates at
// 65535. A ring of size 0 holds none.
void count_frames(const LbcFrameBuffer *frame, uint16_t *count);

#endif
