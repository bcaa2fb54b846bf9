// SPDX-License-Identifier: BSD-2-Clause
// Frame bit format: bit writer and reader, frame packing, counting.
#include "codec/base/frame_bits.h"

namespace {

// Bits of the class field that starts every frame.
const int CLASS_BITS = 2;

// Field widths of the indices.
const int VOICING_BITS = 3;
const int PITCH_BITS = 7;
const int LSF_BITS = 4;
const int GAIN_BITS = 5;

// Stages of the spectral quantizer that an unvoiced frame carries.
const int UNVOICED_LSF_STAGES = 2;

void advance_byte(BitCursor *cursor) {
  uint16_t next = static_cast<uint16_t>(*cursor->byteIndex + 1);
  *cursor->byteIndex = next == cursor->size ? 0 : next;
}

// A reader over a ring the caller holds as const. read_bits never stores
// through the ring pointer, so dropping the qualifier is safe.
BitCursor reader_over(const uint8_t *ring, uint16_t size, uint16_t *byteIndex, uint8_t *bitIndex) {
  BitCursor reader;
  reader.ring = const_cast<uint8_t *>(ring);
  reader.size = size;
  reader.byteIndex = byteIndex;
  reader.bitIndex = bitIndex;
  return reader;
}

int16_t read_field(BitCursor *reader, int width) {
  uint8_t value = 0;
  read_bits(reader, &value, width);
  return static_cast<int16_t>(value);
}

// Each index goes out from its low byte; the fields are at most 8 bits wide.
void write_field(BitCursor *writer, int16_t value, int width) {
  write_bits(writer, static_cast<uint8_t>(value & 0xFF), width);
}

}  // namespace

int frame_payload_bits(int frameClass) {
  switch (frameClass) {
    case FRAME_CLASS_VOICED: return PITCH_BITS + LSF_STAGES * LSF_BITS + GAIN_BITS;  // 36
    case FRAME_CLASS_MIXED:
      return VOICING_BITS + PITCH_BITS + LSF_STAGES * LSF_BITS + GAIN_BITS;        // 39
    case FRAME_CLASS_UNVOICED: return UNVOICED_LSF_STAGES * LSF_BITS + GAIN_BITS;  // 13
    default:
      // Silent; a 2-bit class field holds nothing else.
      return 0;
  }
}

extern "C" {

int lbc_frame_class(const uint8_t *slot) { return slot[0] & ((1 << CLASS_BITS) - 1); }

int lbc_class_bits(int frameClass) {
  if (frameClass < FRAME_CLASS_VOICED || frameClass > FRAME_CLASS_SILENT) return 0;
  return CLASS_BITS + frame_payload_bits(frameClass);
}

const char *lbc_class_name(int frameClass) {
  static const char *const kNames[] = {"voiced", "mixed", "unvoiced", "silent"};
  if (frameClass < FRAME_CLASS_VOICED || frameClass > FRAME_CLASS_SILENT) return nullptr;
  return kNames[frameClass];
}

LbcStatus lbc_frame_gain_index(const uint8_t *slot, int16_t *gainIndex) {
  if (slot == nullptr || gainIndex == nullptr) return LBC_E_NULL_ARGUMENT;
  FrameIndices indices{};
  uint16_t readByte = 0;
  uint8_t readBit = 0;
  unpack_frame(&indices, slot, LBC_SLOT_BYTES, &readByte, &readBit);
  *gainIndex = indices.frameClass == FRAME_CLASS_SILENT ? -1 : indices.gainIndex;
  return LBC_OK;
}

}  // extern "C"

void write_bits(BitCursor *writer, uint8_t value, int width) {
  uint8_t *byte = &writer->ring[*writer->byteIndex];
  int start = *writer->bitIndex;
  if (start == 0) {
    // A field at the start of a byte replaces it, clearing the bits above.
    *byte = value;
  } else {
    *byte = static_cast<uint8_t>(*byte | ((value << start) & 0xFF));
  }
  int end = start + width;
  if (end > 8) {
    advance_byte(writer);
    writer->ring[*writer->byteIndex] = static_cast<uint8_t>(value >> (8 - start));
    *writer->bitIndex = static_cast<uint8_t>(end - 8);
  } else if (end == 8) {
    *writer->bitIndex = 0;
    advance_byte(writer);
  } else {
    *writer->bitIndex = static_cast<uint8_t>(end);
  }
}

void read_bits(BitCursor *reader, uint8_t *value, int width) {
  unsigned mask = (1u << width) - 1u;
  unsigned start = *reader->bitIndex;
  unsigned end = start + static_cast<unsigned>(width);
  unsigned v;
  if (end > 8) {
    unsigned shift = 8 - start;
    v = static_cast<unsigned>(reader->ring[*reader->byteIndex]) >> start;
    advance_byte(reader);
    v |= (reader->ring[*reader->byteIndex] & (mask >> shift)) << shift;
    end -= 8;
  } else {
    v = (static_cast<unsigned>(reader->ring[*reader->byteIndex]) >> start) & mask;
    if (end == 8) {
      end = 0;
      advance_byte(reader);
    }
  }
  *reader->bitIndex = static_cast<uint8_t>(end);
  *value = static_cast<uint8_t>(v);
}

void pack_frame(const FrameIndices *indices, uint8_t *ring, uint16_t size, uint16_t *writeByte,
                uint8_t *writeBit) {
  BitCursor writer;
  writer.ring = ring;
  writer.size = size;
  writer.byteIndex = writeByte;
  writer.bitIndex = writeBit;

  int frameClass = indices->frameClass;
  write_field(&writer, indices->frameClass, CLASS_BITS);
  if (frameClass == FRAME_CLASS_UNVOICED) {
    for (int stage = 0; stage < UNVOICED_LSF_STAGES; ++stage) {
      write_field(&writer, indices->lsfIndices[stage], LSF_BITS);
    }
    write_field(&writer, indices->gainIndex, GAIN_BITS);
  } else if (frameClass == FRAME_CLASS_MIXED || frameClass == FRAME_CLASS_VOICED) {
    if (frameClass == FRAME_CLASS_MIXED) {
      write_field(&writer, indices->voicingIndex, VOICING_BITS);
    }
    write_field(&writer, indices->pitchIndex, PITCH_BITS);
    for (int stage = 0; stage < LSF_STAGES; ++stage) {
      write_field(&writer, indices->lsfIndices[stage], LSF_BITS);
    }
    write_field(&writer, indices->gainIndex, GAIN_BITS);
  }
}

void unpack_frame(FrameIndices *indices, const uint8_t *ring, uint16_t size, uint16_t *readByte,
                  uint8_t *readBit) {
  BitCursor reader = reader_over(ring, size, readByte, readBit);

  // Any two bits are a valid class, so every bit pattern is some frame.
  indices->frameClass = read_field(&reader, CLASS_BITS);
  int frameClass = indices->frameClass;
  if (frameClass == FRAME_CLASS_UNVOICED) {
    for (int stage = 0; stage < UNVOICED_LSF_STAGES; ++stage) {
      indices->lsfIndices[stage] = read_field(&reader, LSF_BITS);
    }
    indices->gainIndex = read_field(&reader, GAIN_BITS);
  } else if (frameClass == FRAME_CLASS_MIXED || frameClass == FRAME_CLASS_VOICED) {
    if (frameClass == FRAME_CLASS_MIXED) {
      indices->voicingIndex = read_field(&reader, VOICING_BITS);
    }
    indices->pitchIndex = read_field(&reader, PITCH_BITS);
    for (int stage = 0; stage < LSF_STAGES; ++stage) {
      indices->lsfIndices[stage] = read_field(&reader, LSF_BITS);
    }
    indices->gainIndex = read_field(&reader, GAIN_BITS);
  }
  // Members the class does not carry keep the values of earlier frames.
}

void skip_frames(uint16_t readByte, uint8_t readBit, uint16_t size, const uint8_t *ring, uint16_t n,
                 uint16_t *outByte, uint8_t *outBit, uint16_t *totalBits) {
  uint16_t byteIndex = readByte;
  uint8_t bitIndex = readBit;
  BitCursor reader = reader_over(ring, size, &byteIndex, &bitIndex);
  uint16_t total = 0;
  for (uint16_t frame = 0; frame < n; ++frame) {
    uint8_t frameClass = 0;
    read_bits(&reader, &frameClass, CLASS_BITS);
    int extra = frame_payload_bits(frameClass);
    int bit = bitIndex + extra;
    byteIndex = static_cast<uint16_t>((byteIndex + bit / 8) % size);
    bitIndex = static_cast<uint8_t>(bit % 8);
    total = static_cast<uint16_t>(total + CLASS_BITS + extra);
  }
  if (outByte) *outByte = byteIndex;
  if (outBit) *outBit = bitIndex;
  if (totalBits) *totalBits = total;
}

void count_frames(const LbcFrameBuffer *frame, uint16_t *count) {
  // The span can exceed 16 bits in rings above 8191 bytes, so span and
  // consumed bits are kept in 32 bits. The count saturates at 65535 frames.
  int32_t ringBits = static_cast<int32_t>(frame->size) * 8;
  if (ringBits == 0) {
    *count = 0;
    return;
  }
  int32_t writePos = static_cast<int32_t>(frame->writeByte) * 8 + frame->writeBit;
  int32_t readPos = static_cast<int32_t>(frame->readByte) * 8 + frame->readBit;
  int32_t span = (writePos - readPos) % ringBits;
  if (span < 0) span += ringBits;

  uint32_t found = 0;
  int32_t consumed = 0;
  uint16_t byteIndex = frame->readByte;
  uint8_t bitIndex = frame->readBit;
  while (consumed < span && found < 0xFFFF) {
    ++found;
    uint16_t bits = 0;
    skip_frames(byteIndex, bitIndex, frame->size, frame->bits, 1, &byteIndex, &bitIndex, &bits);
    consumed += bits;
  }
  // The last frame started inside the span but does not end inside it.
  if (consumed > span) --found;
  *count = static_cast<uint16_t>(found);
}
