// SPDX-License-Identifier: BSD-2-Clause
// Fuzzes the codec core's decoder directly (the static core, no plug-in):
// lbc_decode_frame, lbc_count_frames and lbc_skip_frames on byte rings of
// fuzzed size and content with fuzzed read and write positions, mixed with
// warp factors, comfort-noise requests, the small decoder controls and calls
// with bad arguments.
//
// Input layout:
//   byte 0       flags: bit 7 set makes codec allocation (flags & 63) of
//                lbc_decoder_create fail
//   bytes 1-2    length L of the operation list, little-endian
//   bytes 3..    L bytes of operations, then the bytes that fill the rings
//
// What must hold: every status is the one the argument checks and the frame
// count call for (0 or the applicable LBC_E_* code); counts and positions
// agree with a bit-by-bit model of the frame format and stay inside the
// ring; the decoder never writes to the ring, moves the read position by
// exactly one frame or not at all and never the write position; a refused
// call changes nothing; output samples lie within +-32000 and a call that
// delivers nothing leaves the PCM array alone; the decoder's state stays
// finite and in range; delivered samples are exactly the frame the synthesis
// completed (so a sign flip or reordering on the way out is seen).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/base/memory.h"
#include "fuzz_support.h"

namespace {

LbcHandle *g_encoder = nullptr;  // for the wrong-kind checks; never changed

const int16_t kSentinel = 0x7FFF;  // outside the decoder's output range

struct Ring {
  uint8_t *bytes = nullptr;  // exactly size bytes, so that ASan sees any overrun
  uint16_t size = 0;
  ~Ring() { delete[] bytes; }
  void reset(uint16_t newSize, const uint8_t *fill, size_t fillSize, size_t start) {
    delete[] bytes;
    bytes = new uint8_t[newSize];
    size = newSize;
    for (size_t i = 0; i < newSize; ++i) bytes[i] = fillSize ? fill[(start + i) % fillSize] : 0;
  }
};

struct Harness {
  LbcHandle *decoder;
  Ring ring;
  LbcFrameBuffer frame;
  int16_t *pcm;  // exactly 180 samples
  const uint8_t *fill;
  size_t fillSize;
};

uint16_t pick_size(FuzzReader *ops) {
  uint8_t t = ops->u8();
  switch (t % 8) {
    case 0:
    case 1:
    case 2:
    case 3: return static_cast<uint16_t>(1 + ops->u8() % 24);
    case 4: return 6;
    case 5: return ops->u16();
    case 6: return 0;
    default: return static_cast<uint16_t>(1 + ops->u8());
  }
}

// A byte index, mostly inside the ring, sometimes at or past its end.
uint16_t pick_byte(FuzzReader *ops, uint16_t size) {
  uint16_t v = ops->u16();
  if ((v & 0xF000) == 0xF000) return v;  // anything
  return static_cast<uint16_t>(v % (static_cast<uint32_t>(size) + 2));
}

uint8_t pick_bit(FuzzReader *ops) {
  uint8_t v = ops->u8();
  return v < 240 ? static_cast<uint8_t>(v % 8) : v;
}

// The argument checks of the frame operations, in their fixed order, after
// the handle checks.
LbcStatus expected_frame_status(const LbcFrameBuffer *f) {
  if (!f) return LBC_E_NULL_ARGUMENT;
  if (!f->bits) return LBC_E_NO_BITS;
  if (!f->pcm) return LBC_E_NO_PCM;
  if (f->readByte >= f->size) return LBC_E_READ_BYTE;
  if (f->writeByte >= f->size) return LBC_E_WRITE_BYTE;
  if (f->readBit > 7) return LBC_E_READ_BIT;
  if (f->writeBit > 7) return LBC_E_WRITE_BIT;
  return LBC_OK;
}

bool same_frame(const LbcFrameBuffer &a, const LbcFrameBuffer &b) {
  return a.pcm == b.pcm && a.sampleCount == b.sampleCount && a.bits == b.bits && a.size == b.size &&
         a.readByte == b.readByte && a.readBit == b.readBit && a.writeByte == b.writeByte &&
         a.writeBit == b.writeBit;
}

bool same_bytes(const std::vector<uint8_t> &copy, const uint8_t *bytes) {
  return copy.empty() || std::memcmp(copy.data(), bytes, copy.size()) == 0;
}

fuzz::RingModel model_of(const Harness &h) { return fuzz::RingModel{h.ring.bytes, h.ring.size}; }
uint32_t read_pos(const LbcFrameBuffer &f) { return f.readByte * 8u + f.readBit; }
uint32_t write_pos(const LbcFrameBuffer &f) { return f.writeByte * 8u + f.writeBit; }

// The parts of the decoder a refused call must leave alone.
struct Snapshot {
  uint8_t needsInput, writeFlag;
  int16_t dropCounter, frameAvailable, fill, remaining;
  float effectiveWarp, warp;
  int32_t seed;
  FrameIndices indices;
};

Snapshot snapshot(const LbcHandle *handle) {
  const DecoderState *s = static_cast<const DecoderState *>(handle->state);
  Snapshot n;
  std::memset(&n, 0, sizeof n);
  n.needsInput = s->needsInput;
  n.writeFlag = s->writeFlag;
  n.dropCounter = s->dropCounter;
  n.frameAvailable = s->comfort->frameAvailable;
  n.fill = s->output->fill;
  n.remaining = s->synth->remaining;
  n.effectiveWarp = s->effectiveWarp;
  n.warp = s->warp;
  n.seed = s->wave->seed;
  n.indices = handle->quant->indices;
  return n;
}

bool same(const Snapshot &a, const Snapshot &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void decode(Harness *h) {
  const DecoderState *s = static_cast<const DecoderState *>(h->decoder->state);
  LbcFrameBuffer before = h->frame;
  Snapshot state = snapshot(h->decoder);
  for (int i = 0; i < LBC_FRAME_SAMPLES; ++i) h->pcm[i] = kSentinel;
  h->frame.sampleCount = 77;
  before.sampleCount = 77;
  std::vector<uint8_t> ring(h->ring.bytes, h->ring.bytes + h->ring.size);

  LbcStatus want = expected_frame_status(&h->frame);
  bool reads = want == LBC_OK && s->needsInput == 1 && s->comfort->frameAvailable != 0;
  uint32_t frames = 0;
  if (reads) {
    frames = fuzz::model_count_frames(model_of(*h), read_pos(h->frame), write_pos(h->frame));
    if (frames == 0) want = LBC_E_NO_FRAMES;
  }
  LbcStatus got = lbc_decode_frame(h->decoder, &h->frame);
  FUZZ_CHECK(got == want, "decode status %d, expected %d", got, want);
  FUZZ_CHECK(same_bytes(ring, h->ring.bytes), "decode wrote the ring");
  FUZZ_CHECK(
      h->frame.bits == before.bits && h->frame.pcm == before.pcm && h->frame.size == before.size,
      "decode changed the descriptor");
  FUZZ_CHECK(h->frame.writeByte == before.writeByte && h->frame.writeBit == before.writeBit,
             "decode moved the write position");

  if (got != LBC_OK) {
    FUZZ_CHECK(h->frame.readByte == before.readByte && h->frame.readBit == before.readBit,
               "refused decode moved the read position");
    FUZZ_CHECK(h->frame.sampleCount == 77, "refused decode set sampleCount");
    FUZZ_CHECK(same(state, snapshot(h->decoder)), "refused decode changed the decoder");
    for (int i = 0; i < LBC_FRAME_SAMPLES; ++i) {
      FUZZ_CHECK(h->pcm[i] == kSentinel, "refused decode wrote sample %d", i);
    }
    return;
  }

  uint32_t expectedRead = read_pos(before);
  if (reads) {
    expectedRead = fuzz::model_skip_frames(model_of(*h), read_pos(before), 1);
    // The frame's fields, wherever they straddle a byte or the ring's end.
    FrameIndices fields = state.indices;
    fuzz::model_unpack(model_of(*h), read_pos(before), &fields);
    FUZZ_CHECK(std::memcmp(&fields, &h->decoder->quant->indices, sizeof fields) == 0,
               "unpacked indices differ from the frame's bits at %u", read_pos(before));
  }
  FUZZ_CHECK(read_pos(h->frame) == expectedRead, "read position %u, expected %u",
             read_pos(h->frame), expectedRead);
  FUZZ_CHECK(h->frame.readByte < h->frame.size && h->frame.readBit <= 7, "read position outside");

  FUZZ_CHECK(h->frame.sampleCount == 0 || h->frame.sampleCount == LBC_FRAME_SAMPLES,
             "sampleCount %d", h->frame.sampleCount);
  FUZZ_CHECK((h->frame.sampleCount != 0) == (s->writeFlag != 0), "sampleCount and writeFlag");
  // Delivered samples are the frame the synthesis completed in this call,
  // unchanged and in order.
  const OutputBuffer *o = s->output;
  const int16_t *completed = o->ready == 1 ? o->bufferA : o->ready == 2 ? o->bufferB : nullptr;
  FUZZ_CHECK(h->frame.sampleCount == 0 || completed, "samples delivered, no frame completed");
  for (int i = 0; i < LBC_FRAME_SAMPLES; ++i) {
    if (h->frame.sampleCount == 0) {
      FUZZ_CHECK(h->pcm[i] == kSentinel, "decode without output wrote sample %d", i);
    } else {
      FUZZ_CHECK(h->pcm[i] >= -fuzz::kSampleLimit && h->pcm[i] <= fuzz::kSampleLimit,
                 "sample %d = %d", i, h->pcm[i]);
      FUZZ_CHECK(h->pcm[i] == completed[i], "sample %d = %d, the synthesis made %d", i, h->pcm[i],
                 completed[i]);
    }
  }

  uint8_t needsInput = 9;
  FUZZ_CHECK(lbc_needs_input(h->decoder, &needsInput) == LBC_OK && needsInput == s->needsInput,
             "needs input");
  int16_t level = -5;
  FUZZ_CHECK(lbc_get_level(h->decoder, &level) == LBC_OK && level >= 0 && level <= 31,
             "decoder level %d", level);
  fuzz::check_decoder_state(h->decoder);
}

void count(Harness *h, LbcHandle *handle) {
  std::vector<uint8_t> ring(h->ring.bytes, h->ring.bytes + h->ring.size);
  LbcFrameBuffer before = h->frame;
  uint16_t n = 0xBEEF, byteIndex = 0xBEEF;
  uint8_t bitIndex = 0xEE;
  LbcStatus want = expected_frame_status(&h->frame);
  LbcStatus got = lbc_count_frames(handle, &h->frame, &n, &byteIndex, &bitIndex);
  FUZZ_CHECK(got == want, "count status %d, expected %d", got, want);
  FUZZ_CHECK(same_frame(before, h->frame), "count changed the descriptor");
  FUZZ_CHECK(same_bytes(ring, h->ring.bytes), "count wrote the ring");
  if (got != LBC_OK) return;
  fuzz::RingModel m = model_of(*h);
  uint32_t frames = fuzz::model_count_frames(m, read_pos(h->frame), write_pos(h->frame));
  FUZZ_CHECK(n == frames, "count %u, model %u", n, frames);
  FUZZ_CHECK(byteIndex < h->frame.size && bitIndex <= 7, "count position (%u, %u) outside",
             byteIndex, bitIndex);
  uint32_t end = fuzz::model_skip_frames(m, read_pos(h->frame), frames);
  FUZZ_CHECK(byteIndex * 8u + bitIndex == end, "count position %u, model %u",
             byteIndex * 8u + bitIndex, end);
}

void skip(Harness *h, LbcHandle *handle, uint16_t frames) {
  std::vector<uint8_t> ring(h->ring.bytes, h->ring.bytes + h->ring.size);
  LbcFrameBuffer before = h->frame;
  uint16_t byteIndex = 0xBEEF;
  uint8_t bitIndex = 0xEE;
  LbcStatus want = expected_frame_status(&h->frame);
  fuzz::RingModel m = model_of(*h);
  if (want == LBC_OK &&
      fuzz::model_count_frames(m, read_pos(h->frame), write_pos(h->frame)) < frames) {
    want = LBC_E_NO_FRAMES;
  }
  LbcStatus got = lbc_skip_frames(handle, &h->frame, frames, &byteIndex, &bitIndex);
  FUZZ_CHECK(got == want, "skip status %d, expected %d", got, want);
  FUZZ_CHECK(same_frame(before, h->frame), "skip changed the descriptor");
  FUZZ_CHECK(same_bytes(ring, h->ring.bytes), "skip wrote the ring");
  if (got != LBC_OK) {
    FUZZ_CHECK(byteIndex == 0xBEEF && bitIndex == 0xEE, "refused skip set its outs");
    return;
  }
  uint32_t end = fuzz::model_skip_frames(m, read_pos(h->frame), frames);
  FUZZ_CHECK(byteIndex < h->frame.size && bitIndex <= 7, "skip position (%u, %u) outside",
             byteIndex, bitIndex);
  FUZZ_CHECK(byteIndex * 8u + bitIndex == end, "skip position %u, model %u",
             byteIndex * 8u + bitIndex, end);
}

void set_warp(Harness *h, float w) {
  const DecoderState *s = static_cast<const DecoderState *>(h->decoder->state);
  float previous = s->warp;
  LbcStatus got = lbc_set_warp(h->decoder, w);
  if (fuzz::warp_accepted(w)) {
    FUZZ_CHECK(got == LBC_OK && s->warp == w, "warp %g refused", static_cast<double>(w));
  } else {
    FUZZ_CHECK(got == LBC_E_WARP_RANGE, "warp %g (bits %08x): status %d", static_cast<double>(w),
               fuzz::bits_of_float(w), got);
    FUZZ_CHECK(fuzz::bits_of_float(s->warp) == fuzz::bits_of_float(previous),
               "refused warp changed the factor");
  }
  float readBack = 0.0f;
  FUZZ_CHECK(lbc_get_warp(h->decoder, &readBack) == LBC_OK && readBack == s->warp, "get warp");
}

// Calls with a bad handle or a missing argument: the documented status and
// no change.
void bad_arguments(Harness *h, uint8_t which) {
  LbcHandle fake;
  std::memset(&fake, 0, sizeof fake);  // magic 0: not a live handle
  LbcFrameBuffer f = h->frame;
  uint16_t n = 0, byteIndex = 0;
  uint8_t bitIndex = 0;
  Snapshot state = snapshot(h->decoder);
  LbcStatus got = 0, want = 0;
  switch (which % 16) {
    case 0:
      got = lbc_decode_frame(nullptr, &f);
      want = LBC_E_BAD_HANDLE;
      break;
    case 1:
      got = lbc_decode_frame(&fake, &f);
      want = LBC_E_BAD_HANDLE;
      break;
    case 2:
      got = lbc_decode_frame(g_encoder, &f);
      want = LBC_E_NOT_DECODER;
      break;
    case 3:
      got = lbc_decode_frame(h->decoder, nullptr);
      want = LBC_E_NULL_ARGUMENT;
      break;
    case 4:
      f.bits = nullptr;
      if (which & 16) f.pcm = nullptr;
      got = lbc_decode_frame(h->decoder, &f);
      want = LBC_E_NO_BITS;
      break;
    case 5:
      f.pcm = nullptr;
      got = lbc_decode_frame(h->decoder, &f);
      want = expected_frame_status(&f);
      break;
    case 6:
      got = lbc_set_warp(g_encoder, 1.0f);
      want = LBC_E_NOT_DECODER;
      break;
    case 7:
      got = lbc_request_comfort_noise(g_encoder);
      want = LBC_E_NOT_DECODER;
      break;
    case 8:
      got = lbc_needs_input(h->decoder, nullptr);
      want = LBC_E_NULL_ARGUMENT;
      break;
    case 9:
      got = lbc_get_warp(h->decoder, nullptr);
      want = LBC_E_NULL_ARGUMENT;
      break;
    case 10:
      got = lbc_count_frames(h->decoder, &f, nullptr, &byteIndex, &bitIndex);
      want = expected_frame_status(&f);
      if (want == LBC_OK) want = LBC_E_NULL_ARGUMENT;
      break;
    case 11:
      got = lbc_skip_frames(h->decoder, &f, 1, &byteIndex, nullptr);
      want = expected_frame_status(&f);
      if (want == LBC_OK) want = LBC_E_NULL_ARGUMENT;
      break;
    case 12:
      got = lbc_count_frames(&fake, &f, &n, &byteIndex, &bitIndex);
      want = LBC_E_BAD_HANDLE;
      break;
    case 13: {
      int16_t level = 0;
      got = lbc_get_level(&fake, &level);
      want = LBC_E_BAD_HANDLE;
      FUZZ_CHECK(level == -1, "level of a bad handle %d", level);
      break;
    }
    case 14: {
      // The extension table hands out the same operations.
      FUZZ_CHECK(lbc_extensions_create(h->decoder) == LBC_OK, "extensions");
      const LbcExtensionTable *t = lbc_extension_table(h->decoder);
      FUZZ_CHECK(t && t->count_frames == lbc_count_frames && t->skip_frames == lbc_skip_frames &&
                     t->set_warp == lbc_set_warp && t->needs_input == lbc_needs_input,
                 "extension table");
      got = lbc_extensions_destroy(h->decoder);
      FUZZ_CHECK(lbc_extension_table(h->decoder) == nullptr, "extension table kept");
      break;
    }
    default: {
      const LbcFunctionTable *t = lbc_function_table(h->decoder);
      FUZZ_CHECK(t && t->decode_frame == lbc_decode_frame, "function table");
      break;
    }
  }
  FUZZ_CHECK(got == want, "bad-argument case %d: status %d, expected %d", which % 16, got, want);
  FUZZ_CHECK(same(state, snapshot(h->decoder)), "bad-argument case %d changed the decoder",
             which % 16);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  FUZZ_CHECK(lbc_encoder_create(&g_encoder) == LBC_OK, "encoder create");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput input;
  if (!split_input(data, size, &input)) return 0;
  const uint8_t flags = input.flags;
  FuzzReader &ops = input.ops;

  long live = codec_alloc_live();
  LbcHandle *decoder = nullptr;
  if (flags & 0x80) {
    // Creation under an allocation failure: 6000 and nothing left behind,
    // or success when the failing allocation lies beyond the create.
    codec_alloc_fail_after(flags & 63);
    LbcStatus status = lbc_decoder_create(&decoder);
    codec_alloc_fail_after(-1);
    if (status != LBC_OK) {
      FUZZ_CHECK(status == LBC_E_NO_MEMORY && decoder == nullptr, "create status %d", status);
      FUZZ_CHECK(codec_alloc_live() == live, "failed create left %ld blocks",
                 codec_alloc_live() - live);
      return 0;
    }
  } else {
    FUZZ_CHECK(lbc_decoder_create(&decoder) == LBC_OK, "create");
  }
  fuzz::check_decoder_state(decoder);

  Harness h;
  h.decoder = decoder;
  h.fill = input.payload;
  h.fillSize = input.payloadSize;
  h.pcm = new int16_t[LBC_FRAME_SAMPLES];
  h.ring.reset(LBC_SLOT_BYTES, h.fill, h.fillSize, 0);
  std::memset(&h.frame, 0, sizeof h.frame);
  h.frame.pcm = h.pcm;
  h.frame.bits = h.ring.bytes;
  h.frame.size = h.ring.size;
  h.frame.writeByte = LBC_SLOT_BYTES - 1;
  h.frame.writeBit = 7;

  int steps = 0;
  while (!ops.done() && steps++ < 300) {
    uint8_t op = ops.u8();
    switch (op % 12) {
      case 0: {
        uint16_t newSize = pick_size(&ops);
        h.ring.reset(newSize, h.fill, h.fillSize, ops.u16());
        h.frame.bits = h.ring.bytes;
        h.frame.size = newSize;
        break;
      }
      case 1:
        h.frame.readByte = pick_byte(&ops, h.ring.size);
        h.frame.readBit = pick_bit(&ops);
        break;
      case 2:
        h.frame.writeByte = pick_byte(&ops, h.ring.size);
        h.frame.writeBit = pick_bit(&ops);
        break;
      case 3:
      case 4: decode(&h); break;
      case 5: count(&h, (op & 0x80) ? g_encoder : h.decoder); break;
      case 6: {
        uint8_t how = ops.u8();
        uint16_t n = how < 200 ? static_cast<uint16_t>(how % 8) : ops.u16();
        skip(&h, (op & 0x80) ? g_encoder : h.decoder, n);
        break;
      }
      case 7: {
        uint8_t how = ops.u8();
        set_warp(&h, how & 1 ? fuzz::float_of_bits(ops.u32()) : fuzz::interesting_warp(how >> 1));
        break;
      }
      case 8:
        FUZZ_CHECK(lbc_request_comfort_noise(h.decoder) == LBC_OK, "comfort request");
        FUZZ_CHECK(
            static_cast<const DecoderState *>(h.decoder->state)->comfort->frameAvailable == 0,
            "comfort request not recorded");
        break;
      case 9:
        // New content at a byte of the ring.
        if (h.ring.size > 0) h.ring.bytes[ops.u16() % h.ring.size] = ops.u8();
        break;
      case 10: bad_arguments(&h, ops.u8()); break;
      default: {
        // As the decoder stream calls it: a fresh slot of the ring's first
        // bytes, read from (0, 0) with the write position at its last bit.
        if (h.ring.size == 0) break;
        h.frame.readByte = 0;
        h.frame.readBit = 0;
        h.frame.writeByte = static_cast<uint16_t>(h.ring.size - 1);
        h.frame.writeBit = 7;
        int calls = 1 + ops.u8() % 8;
        for (int i = 0; i < calls; ++i) decode(&h);
        break;
      }
    }
  }

  delete[] h.pcm;
  LbcHandle *ref = decoder;
  FUZZ_CHECK(lbc_decoder_destroy(&ref) == LBC_OK && ref == nullptr, "destroy");
  FUZZ_CHECK(lbc_decoder_destroy(&ref) == LBC_E_BAD_HANDLE, "second destroy");
  FUZZ_CHECK(codec_alloc_live() == live, "destroy left %ld blocks", codec_alloc_live() - live);
  return 0;
}
