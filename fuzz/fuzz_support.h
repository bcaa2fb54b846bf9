// SPDX-License-Identifier: BSD-2-Clause
// Shared by the fuzz harnesses: a check that aborts with a message (so the
// fuzzer records the input), an independent model of the frame bit format
// for counting and skipping frames, and the invariants of a decoder's state.
#ifndef TQ8_FUZZ_FUZZ_SUPPORT_H
#define TQ8_FUZZ_FUZZ_SUPPORT_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <tq8/lbc.h>
#include "codec/lbc_handle.h"
#include "synthesis/decoder_state.h"

// Reads a fuzzer input as little-endian numbers; past its end every read
// gives 0.
struct FuzzReader {
  const uint8_t *data;
  size_t size;
  size_t pos = 0;
  bool done() const { return pos >= size; }
  uint8_t u8() { return pos < size ? data[pos++] : 0; }
  uint16_t u16() {
    uint16_t lo = u8();
    return static_cast<uint16_t>(lo | (u8() << 8));
  }
  uint32_t u32() {
    uint32_t lo = u16();
    return lo | (static_cast<uint32_t>(u16()) << 16);
  }
};

// The layout every harness input shares: a flag byte, a little-endian
// length L, L bytes of operations, then the harness's payload. False for an
// input too short to hold the header.
struct FuzzInput {
  uint8_t flags;
  FuzzReader ops;
  const uint8_t *payload;
  size_t payloadSize;
};

inline bool split_input(const uint8_t *data, size_t size, FuzzInput *in) {
  if (size < 3) return false;
  size_t opsLength = static_cast<size_t>(data[1] | (data[2] << 8));
  if (opsLength > size - 3) opsLength = size - 3;
  in->flags = data[0];
  in->ops = FuzzReader{data + 3, opsLength};
  in->payload = data + 3 + opsLength;
  in->payloadSize = size - 3 - opsLength;
  return true;
}

#define FUZZ_CHECK(cond, ...)                                                         \
  do {                                                                                \
    if (!(cond)) {                                                                    \
      std::fprintf(stderr, "%s:%d: check failed: %s\n  ", __FILE__, __LINE__, #cond); \
      std::fprintf(stderr, __VA_ARGS__);                                              \
      std::fprintf(stderr, "\n");                                                     \
      std::abort();                                                                   \
    }                                                                                 \
  } while (0)

namespace fuzz {

// Output samples of the decoder never leave this range: the synthesis filter
// clips to it before the samples are rounded to 16 bits.
const int kSampleLimit = 32000;

inline float float_of_bits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

inline uint32_t bits_of_float(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

// Interesting warp factors: both bounds and their float neighbours, values
// of the table of drop cycles, far outside values and NaN and infinity bit
// patterns (quiet, signalling, negative).
inline float interesting_warp(uint8_t pick) {
  static const uint32_t kBits[] = {
      0x3E4CCCCDu,  // 0.2f
      0x3E4CCCCCu,  // just below 0.2f
      0x40A00000u,  // 5.0f
      0x40A00001u,  // just above 5.0f
      0x3F800000u,  // 1.0
      0x3F000000u,  // 0.5
      0x3F000001u,  // just above 0.5
      0x3E800000u,  // 0.25
      0x3E99999Au,  // 0.3
      0x3F19999Au,  // 0.6
      0x3F333333u,  // 0.7
      0x3F666666u,  // 0.9
      0x3F8CCCCDu,  // 1.1
      0x3FC00000u,  // 1.5
      0x40000000u,  // 2.0
      0x40200000u,  // 2.5
      0x40600000u,  // 3.5
      0x409FFFFFu,  // just below 5.0
      0x3F7FFFFFu,  // just below 1.0
      0x00000000u,  // 0
      0x80000000u,  // -0
      0xBF800000u,  // -1
      0x00000001u,  // smallest subnormal
      0x7F7FFFFFu,  // largest float
      0x7F800000u,  // +inf
      0xFF800000u,  // -inf
      0x7FC00000u,  // quiet NaN
      0xFFC00000u,  // negative quiet NaN
      0x7F800001u,  // signalling NaN
      0x7FFFFFFFu,  // NaN, all payload bits
      0x41200000u,  // 10
  };
  return float_of_bits(kBits[pick % (sizeof kBits / sizeof kBits[0])]);
}

inline bool warp_accepted(float w) { return w >= LBC_MIN_WARP && w <= LBC_MAX_WARP; }

// The bit format modelled bit by bit, independently of the codec's reader.
struct RingModel {
  const uint8_t *ring;
  uint32_t size;  // bytes
};

inline uint32_t model_bit(const RingModel &m, uint32_t bitPos) {
  return (m.ring[bitPos / 8] >> (bitPos % 8)) & 1u;
}

// Bits of the frame that starts at bitPos (class field included).
inline uint32_t model_frame_bits(const RingModel &m, uint32_t bitPos) {
  uint32_t ringBits = m.size * 8;
  uint32_t c = model_bit(m, bitPos % ringBits) | (model_bit(m, (bitPos + 1) % ringBits) << 1);
  return static_cast<uint32_t>(lbc_class_bits(static_cast<int>(c)));
}

// Complete frames from the read to the write position, saturating at 65535
// as the codec's 16-bit count does.
inline uint32_t model_count_frames(const RingModel &m, uint32_t readPos, uint32_t writePos) {
  if (m.size == 0) return 0;
  uint32_t ringBits = m.size * 8;
  uint32_t span = (writePos + ringBits - readPos % ringBits) % ringBits;
  uint32_t consumed = 0, count = 0, pos = readPos;
  while (consumed < span && count < 0xFFFF) {
    uint32_t bits = model_frame_bits(m, pos);
    consumed += bits;
    pos = (pos + bits) % ringBits;
    ++count;
  }
  if (consumed > span) --count;
  return count;
}

// The fields of the frame at bitPos, read bit by bit: what unpacking that
// frame must store. Fields the class does not carry are left alone.
inline void model_unpack(const RingModel &m, uint32_t bitPos, FrameIndices *out) {
  uint32_t ringBits = m.size * 8;
  auto field = [&](int width) {
    int16_t v = 0;
    for (int k = 0; k < width; ++k) {
      v = static_cast<int16_t>(v | (model_bit(m, bitPos % ringBits) << k));
      ++bitPos;
    }
    return v;
  };
  out->frameClass = field(2);
  if (out->frameClass == 2) {
    out->lsfIndices[0] = field(4);
    out->lsfIndices[1] = field(4);
    out->gainIndex = field(5);
  } else if (out->frameClass != 3) {
    if (out->frameClass == 1) out->voicingIndex = field(3);
    out->pitchIndex = field(7);
    for (int i = 0; i < 6; ++i) out->lsfIndices[i] = field(4);
    out->gainIndex = field(5);
  }
}

// Bit position n frames after readPos.
inline uint32_t model_skip_frames(const RingModel &m, uint32_t readPos, uint32_t n) {
  uint32_t ringBits = m.size * 8;
  uint32_t pos = readPos;
  for (uint32_t i = 0; i < n; ++i) pos = (pos + model_frame_bits(m, pos)) % ringBits;
  return pos;
}

inline void check_finite(const float *values, int count, const char *what) {
  for (int i = 0; i < count; ++i) {
    FUZZ_CHECK(std::isfinite(values[i]), "%s[%d] = %g", what, i, static_cast<double>(values[i]));
  }
}

inline void check_finite(float value, const char *what) { check_finite(&value, 1, what); }

// Everything a decoder keeps from call to call: floats finite, counters and
// the subframe schedule in their ranges.
inline void check_decoder_state(const LbcHandle *handle) {
  FUZZ_CHECK(handle && handle->magic == LBC_MAGIC && handle->kind == LBC_KIND_DECODER,
             "decoder handle broken");
  const DecoderState *s = static_cast<const DecoderState *>(handle->state);
  FUZZ_CHECK(warp_accepted(s->warp), "codec warp %g outside 0.2..5", static_cast<double>(s->warp));
  FUZZ_CHECK(s->effectiveWarp > 0.5f && s->effectiveWarp <= 5.0f, "effectiveWarp %g",
             static_cast<double>(s->effectiveWarp));
  FUZZ_CHECK(s->dropCounter >= 0 && s->dropCounter <= 4, "dropCounter %d", s->dropCounter);
  FUZZ_CHECK(s->needsInput <= 1, "needsInput %d", s->needsInput);
  FUZZ_CHECK(s->writeFlag <= 1, "writeFlag %d", s->writeFlag);

  const ComfortState *c = s->comfort;
  FUZZ_CHECK(c->frameAvailable == 0 || c->frameAvailable == 1, "frameAvailable %d",
             c->frameAvailable);
  FUZZ_CHECK(c->prevAvailable == 0 || c->prevAvailable == 1, "prevAvailable %d", c->prevAvailable);
  FUZZ_CHECK(c->fadeIn >= 0 && c->fadeIn <= 3, "fadeIn %d", c->fadeIn);
  check_finite(c->level, "comfort.level");
  FUZZ_CHECK(c->level >= 0.0f, "comfort.level %g", static_cast<double>(c->level));
  check_finite(c->lsf, LPC_ORDER, "comfort.lsf");

  const SynthParams *p = s->synth;
  check_finite(p->pitch, "synth.pitch");
  check_finite(p->pv, "synth.pv");
  check_finite(p->amplitudes, MAX_HARMONICS, "synth.amplitudes");
  check_finite(p->lsf, LPC_ORDER, "synth.lsf");
  check_finite(p->prevPitch, "synth.prevPitch");
  check_finite(p->prevPv, "synth.prevPv");
  check_finite(p->prevAmplitudes, MAX_HARMONICS, "synth.prevAmplitudes");
  check_finite(p->slowLsf, LPC_ORDER, "synth.slowLsf");
  FUZZ_CHECK(p->subframes >= 1 && p->subframes <= 5, "subframes %d", p->subframes);
  FUZZ_CHECK(p->remaining >= 0 && p->remaining <= p->subframes, "remaining %d of %d", p->remaining,
             p->subframes);
  FUZZ_CHECK(p->blocks >= 1 && p->blocks <= 3, "blocks %d", p->blocks);
  FUZZ_CHECK(p->length >= 1 && p->length <= 180 && p->length % p->blocks == 0,
             "length %d, blocks %d", p->length, p->blocks);
  FUZZ_CHECK(p->slowCount >= 0 && p->slowCount <= 10, "slowCount %d", p->slowCount);

  const FrameHistory *h = s->history;
  check_finite(h->pitch, "history.pitch");
  check_finite(h->pv, "history.pv");
  check_finite(h->amplitudes, MAX_HARMONICS, "history.amplitudes");
  check_finite(h->lsf, LPC_ORDER, "history.lsf");

  const FrameParams *f = s->params;
  check_finite(f->pv, "params.pv");
  check_finite(f->pitch, "params.pitch");
  check_finite(f->resEnergy, "params.resEnergy");
  check_finite(f->lsf, LPC_ORDER, "params.lsf");
  check_finite(f->amplitudes, MAX_HARMONICS, "params.amplitudes");
  check_finite(f->lpcPoly, LPC_ORDER + 1, "params.lpcPoly");
  check_finite(f->lpc, LPC_ORDER, "params.lpc");

  const WaveState *w = s->wave;
  check_finite(w->table, WAVE_TABLE_ENTRIES, "wave.table");
  check_finite(w->step, "wave.step");
  check_finite(w->tablePhase, "wave.tablePhase");
  FUZZ_CHECK(w->pitchPhase >= 0.0f && w->pitchPhase < 1.0f, "wave.pitchPhase %g",
             static_cast<double>(w->pitchPhase));

  const LpcSynthState *l = s->lpcSynth;
  check_finite(l->lastLsf, LPC_ORDER, "lpcSynth.lastLsf");
  check_finite(l->memory, LPC_ORDER, "lpcSynth.memory");
  for (int i = 0; i < LPC_ORDER; ++i) {
    // The filter bounds its internal values at 1e9 so that an unstable
    // envelope cannot run off to infinity.
    FUZZ_CHECK(std::fabs(l->memory[i]) <= 1e9f, "lpcSynth.memory[%d] = %g", i,
               static_cast<double>(l->memory[i]));
  }

  const OutputBuffer *o = s->output;
  FUZZ_CHECK(o->fill >= 0 && o->fill < OUTPUT_FRAME, "output.fill %d", o->fill);
  FUZZ_CHECK(o->current == o->bufferA || o->current == o->bufferB, "output.current");
  for (int i = 0; i < o->fill; ++i) {
    FUZZ_CHECK(o->current[i] >= -kSampleLimit && o->current[i] <= kSampleLimit,
               "output sample %d = %d", i, o->current[i]);
  }

  const QuantState *q = handle->quant;
  check_finite(q->prevLsf, LPC_ORDER, "quant.prevLsf");
  check_finite(q->smoothLsf, LPC_ORDER, "quant.smoothLsf");
  check_finite(q->noiseLevel, "quant.noiseLevel");
}

}  // namespace fuzz

// The first slots of payload (at most max of them), each with the bits after
// its frame cleared as an encoder leaves them, so that a writer takes them.
inline std::vector<uint8_t> encoder_slots(const uint8_t *payload, size_t size, size_t max) {
  size_t count = std::min<size_t>(size / LBC_SLOT_BYTES, max);
  std::vector<uint8_t> slots(payload, payload + count * LBC_SLOT_BYTES);
  for (size_t k = 0; k < count; ++k) {
    uint8_t *slot = &slots[k * LBC_SLOT_BYTES];
    int bits = lbc_class_bits(lbc_frame_class(slot));
    for (int b = bits; b < 8 * LBC_SLOT_BYTES; ++b) slot[b / 8] &= uint8_t(~(1u << (b % 8)));
  }
  return slots;
}

// The size of the next piece of the input, from the operations (null, or
// none left: the rest).
inline size_t next_piece(FuzzReader *pieces, size_t rest) {
  size_t n = rest;
  if (pieces != nullptr && !pieces->done()) {
    uint8_t op = pieces->u8();
    switch (op % 4) {
      case 0: n = 1; break;
      case 1: n = 1 + pieces->u8(); break;
      case 2: n = 1 + pieces->u16(); break;
      default: break;
    }
  }
  return std::min(n, rest);
}

#endif
