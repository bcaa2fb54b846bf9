// SPDX-License-Identifier: BSD-2-Clause
// The decoder provider's stream: pulls ".TQS" slots through the
// host's fetch callback, runs one decode call per refill and hands out the
// 16-bit PCM in whatever piece sizes the host asks for.
#include <cstring>

#include "internal/codec_stream.h"

namespace decoder_provider {

namespace {

// Registered as an attribute and a preference, and the prefix of the error
// text when the codec refuses the factor.
const char kWarpFactorName[] = "Warp factor";

const StreamCodecOps kOps = {lbc_decoder_create, lbc_decoder_destroy, nullptr,
                             lbc_decode_frame,   lbc_set_warp,        lbc_request_comfort_noise,
                             lbc_needs_input};

// Refills outBuffer by one decode call or one comfort-noise step. Returns
// false when the input has ended (a fetch shorter than a slot) or a codec
// call failed (its status is then in the provider's error text).
bool refill(CodecStream *s) {
  s->outAvail = s->outRead = 0;
  if (s->pendingSeek != -1) {
    s->position = static_cast<uint32_t>(s->pendingSeek);
    stream_reset_format(s);
  }
  s->pendingSeek = -1;
  s->frame.pcm = reinterpret_cast<int16_t *>(s->outBuffer);
  s->frame.bits = s->inBuffer;
  s->frame.readByte = 0;
  s->frame.readBit = 0;
  // The write position on the slot's last bit: 47 bits available, more than
  // the largest frame (an empty ring would have both positions equal).
  s->frame.writeByte = static_cast<uint16_t>(s->slotBytes - 1);
  s->frame.writeBit = 7;

  if (s->comfortFrames > 0) {
    // The codec makes comfort noise at its next decode call; this refill
    // hands out the last decoded frame again.
    LbcStatus status = s->ops.requestComfortNoise(s->codec);
    if (status != LBC_OK) return stream_codec_failed(&g_decoderProvider, "Comfort noise", status);
    s->comfortFrames -= 1;
  } else {
    uint8_t needsInput = 0;
    LbcStatus status = s->ops.needsInput(s->codec, &needsInput);
    if (status != LBC_OK) return stream_codec_failed(&g_decoderProvider, "Decoding", status);
    if (needsInput == 1) {
      // An incomplete slot is not decoded.
      if (stream_fetch(s, s->slotBytes) < s->slotBytes) return false;
    }
    // A factor outside the codec's range is refused and the codec keeps the
    // one it has: the preference is stored as given and tried again here.
    status = s->ops.setWarp(s->codec, s->warp);
    if (status != LBC_OK && status != LBC_E_WARP_RANGE) {
      return stream_codec_failed(&g_decoderProvider, kWarpFactorName, status);
    }
    status = s->ops.decode(s->codec, &s->frame);
    if (status != LBC_OK) return stream_codec_failed(&g_decoderProvider, "Decoding", status);
  }
  s->outAvail = s->frame.sampleCount * 2;
  return true;
}

int32_t serve(CodecStream *s, uint8_t *out, int32_t count) {
  if (count <= 0) return 0;
  int32_t remaining = count, delivered = 0;
  for (;;) {
    stream_hand_out(s, out, &delivered, &remaining);
    if (remaining == 0) return count;
    if (!refill(s)) {
      stream_zero_rest(out, delivered, count);
      return delivered;
    }
  }
}

}  // namespace

ZubStream TQ8_HOSTCALL ZUB_stream_open(ZephWord user, ZubFetchFn fetch, int32_t totalSize) {
  CodecStream *s = stream_open(&g_decoderProvider, &kOps, user, fetch, totalSize, true);
  if (!s) return nullptr;
  s->frame.pcm = reinterpret_cast<int16_t *>(s->outBuffer);
  s->frame.sampleCount = static_cast<uint16_t>(s->pcmBytes / 2);
  s->frame.bits = s->inBuffer;
  s->frame.size = static_cast<uint16_t>(s->slotBytes);
  return s;
}

int32_t TQ8_HOSTCALL ZUB_stream_process(ZubStream s, void *destination, int32_t count) {
  return stream_process(s, destination, count, serve);
}

int32_t TQ8_HOSTCALL ZUB_stream_seek(ZubStream s, int32_t offset) {
  if (offset == -2) {
    s->pendingSeek = -1;  // cancel; buffered output stays
    return 0;
  }
  s->outAvail = s->outRead = 0;
  s->pendingSeek = offset;
  return 0;
}

namespace {

ZephWord bit_rate(const CodecStream *s) { return word_of(s->bitRate); }

ZephWord input_sample_width(const CodecStream *s) {
  int32_t bytesPerBit = (s->sampleRate * 16) / s->bitRate;
  return word_of(16 / (bytesPerBit > 1 ? bytesPerBit : 1));
}

ZephWord min_input_block(const CodecStream *s) { return word_of(s->slotBytes); }

ZephWord warp_factor(const CodecStream *s) { return word_of_float(s->warp); }

// Stored unvalidated; lbc_set_warp refuses a bad factor at each refill.
ZephWord set_warp_factor(CodecStream *s, const ZephWord *value) {
  ZephWord previous = word_of_float(s->warp);
  int32_t bits = static_cast<int32_t>(*value);
  std::memcpy(&s->warp, &bits, sizeof bits);
  return previous;
}

ZephWord comfort_frames(const CodecStream *s) { return word_of(s->comfortFrames); }

ZephWord set_comfort_frames(CodecStream *s, const ZephWord *value) {
  ZephWord previous = word_of(s->comfortFrames);
  s->comfortFrames = static_cast<int32_t>(*value);
  return previous;
}

}  // namespace

// Every attribute and preference of the decoder stream, in registration order.
const StreamValue kStreamValues[] = {
    {ATTRIBUTE, kInputBitRateName, ATTR_INPUT_BIT_RATE, ZEPH_VALUE_INTEGER, bit_rate, nullptr},
    kInputSampleRateValue,
    {ATTRIBUTE, kInputSampleWidthName, ATTR_INPUT_SAMPLE_WIDTH, ZEPH_VALUE_INTEGER,
     input_sample_width, nullptr},
    kInputChannelsValue,
    {ATTRIBUTE, kOutputBitRateName, ATTR_OUTPUT_BIT_RATE, ZEPH_VALUE_INTEGER, bit_rate, nullptr},
    kOutputSampleRateValue,
    kOutputSampleWidthValue,
    kOutputChannelsValue,
    kPositionValue,
    kPercentDoneValue,
    {ATTRIBUTE, kMinInputBlockName, ATTR_MIN_INPUT_BLOCK, ZEPH_VALUE_INTEGER, min_input_block,
     nullptr},
    {ATTRIBUTE, kWarpFactorName, PREF_WARP_FACTOR, ZEPH_VALUE_FLOAT, warp_factor, nullptr},
    kRequestedRateValue,
    kRequestedWidthValue,
    kRequestedChannelsValue,
    {PREFERENCE, kWarpFactorName, PREF_WARP_FACTOR, ZEPH_VALUE_FLOAT, warp_factor, set_warp_factor},
    {PREFERENCE, "Comfort noise frames", PREF_COMFORT_NOISE, ZEPH_VALUE_INTEGER, comfort_frames,
     set_comfort_frames},
};
const int32_t kStreamValueCount = sizeof kStreamValues / sizeof kStreamValues[0];

int32_t TQ8_HOSTCALL ZUB_stream_close(ZubStream s) { return stream_close(s); }

}  // namespace decoder_provider
