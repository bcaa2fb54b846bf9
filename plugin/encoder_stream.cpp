// SPDX-License-Identifier: BSD-2-Clause
// The encoder provider's stream: pulls blocks of 8000 Hz 16-bit
// mono PCM through the host's fetch callback, encodes each into one frame
// and hands out its 6-byte ".TQS" slot.
#include <cstring>

#include "internal/codec_stream.h"

namespace encoder_provider {

namespace {

const StreamCodecOps kOps = {
    lbc_encoder_create, lbc_encoder_destroy, lbc_encode_frame, nullptr, nullptr, nullptr, nullptr};

const int32_t kInputBitRate = 128000;

}  // namespace

ZubStream TQ8_HOSTCALL ZUB_stream_open(ZephWord user, ZubFetchFn fetch, int32_t totalSize) {
  CodecStream *s = stream_open(&g_encoderProvider, &kOps, user, fetch, totalSize, false);
  if (!s) return nullptr;
  s->frame.sampleCount = static_cast<uint16_t>(s->pcmBytes / 2);
  s->frame.size = static_cast<uint16_t>(s->slotBytes);
  s->bitsLastCall = 0;
  return s;
}

namespace {

int32_t serve(CodecStream *s, uint8_t *out, int32_t count) {
  s->bitsLastCall = 0;
  if (count <= 0) return 0;
  int32_t remaining = count, delivered = 0;
  for (;;) {
    stream_hand_out(s, out, &delivered, &remaining);
    if (remaining == 0) return count;

    s->outAvail = s->outRead = 0;
    int32_t n = stream_fetch(s, s->pcmBytes);
    bool ended = n < s->pcmBytes;
    if (ended) {
      if (n <= 0) {
        stream_zero_rest(out, delivered, count);
        return delivered;
      }
      // The last, partial block is padded with zero samples and encoded once.
      std::memset(s->inBuffer + n, 0, static_cast<size_t>(s->pcmBytes - n));
    }

    // The slot holds one frame: it always goes at the start of outBuffer.
    s->frame.pcm = reinterpret_cast<int16_t *>(s->inBuffer);
    s->frame.bits = s->outBuffer;
    s->frame.readByte = s->frame.writeByte = 0;
    s->frame.readBit = s->frame.writeBit = 0;
    std::memset(s->frame.bits, 0, static_cast<size_t>(s->slotBytes));
    LbcStatus status = s->ops.encode(s->codec, &s->frame);
    if (status != LBC_OK) {
      stream_codec_failed(&g_encoderProvider, "Encoding", status);
      stream_zero_rest(out, delivered, count);
      return delivered;
    }
    s->bitsLastCall += s->frame.writeByte * 8 + s->frame.writeBit;
    s->outAvail = s->slotBytes;

    if (ended) {
      // This call ends here; the slot is handed out by the next one.
      stream_zero_rest(out, delivered, count);
      return delivered;
    }
  }
}

}  // namespace

int32_t TQ8_HOSTCALL ZUB_stream_process(ZubStream s, void *destination, int32_t count) {
  return stream_process(s, destination, count, serve);
}

namespace {

ZephWord input_bit_rate(const CodecStream *) { return kInputBitRate; }

ZephWord output_bit_rate(const CodecStream *s) {
  int32_t bytesPerBit = (s->sampleRate * 16) / STREAM_BIT_RATE;
  return word_of(16 / (bytesPerBit > 1 ? bytesPerBit : 1));
}

ZephWord min_input_block(const CodecStream *s) { return word_of(s->pcmBytes); }

ZephWord bits_last_call(const CodecStream *s) { return word_of(s->bitsLastCall); }

}  // namespace

// Every attribute and preference of the encoder stream, in registration order.
const StreamValue kStreamValues[] = {
    {ATTRIBUTE, kInputBitRateName, ATTR_INPUT_BIT_RATE, ZEPH_VALUE_INTEGER, input_bit_rate,
     nullptr},
    kInputSampleRateValue,
    {ATTRIBUTE, kInputSampleWidthName, ATTR_INPUT_SAMPLE_WIDTH, ZEPH_VALUE_INTEGER,
     stream_sample_width, nullptr},
    kInputChannelsValue,
    {ATTRIBUTE, kOutputBitRateName, ATTR_OUTPUT_BIT_RATE, ZEPH_VALUE_INTEGER, output_bit_rate,
     nullptr},
    kOutputSampleRateValue,
    kOutputSampleWidthValue,
    kOutputChannelsValue,
    kPositionValue,
    kPercentDoneValue,
    {ATTRIBUTE, kMinInputBlockName, ATTR_MIN_INPUT_BLOCK, ZEPH_VALUE_INTEGER, min_input_block,
     nullptr},
    {ATTRIBUTE, "Actual bits encoded last frame", ATTR_BITS_LAST_FRAME, ZEPH_VALUE_INTEGER,
     bits_last_call, nullptr},
    kRequestedRateValue,
    kRequestedWidthValue,
    kRequestedChannelsValue,
};
const int32_t kStreamValueCount = sizeof kStreamValues / sizeof kStreamValues[0];

int32_t TQ8_HOSTCALL ZUB_stream_close(ZubStream s) { return stream_close(s); }

}  // namespace encoder_provider
