// SPDX-License-Identifier: BSD-2-Clause
#include "internal/codec_stream.h"

#include <cstdio>
#include <cstring>

namespace {

// Carries the decoder and encoder streams' common work: building the record, guarding a process
// call, fetching input, handing out output and answering the host's numbered queries. A process
// call runs the caller's serve function, which draws input through stream_fetch and empties
// outBuffer through stream_hand_out. The processing and closeRequested flags tie these together,
// because the fetch callback may re-enter the stream. The getters and setters are reached through
// a StreamValue table that the caller passes in.
void release(void *block) {
  if (block) OLM_mem_free_lock(block);
}

}  // namespace

// Sign-extends, so -1 is still -1 in a 64-bit word.
ZephWord word_of(int32_t value) { return static_cast<ZephWord>(value); }

// Carries the float's bit pattern, not its rounded value: 1.0f becomes 0x3F800000.
ZephWord word_of_float(float value) {
  int32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return word_of(bits);
}

CodecStream *stream_open(ProviderState *provider, const StreamCodecOps *ops, ZephWord user,
                         ZubFetchFn fetch, int32_t totalSize, bool decoder) {
  CodecStream *s = static_cast<CodecStream *>(OLM_mem_alloc_lock(sizeof(CodecStream)));
  if (!s) {
    provider_set_error(provider, "Out of memory");
    return nullptr;
  }
  // The failure path relies on this clearing: a buffer or codec never reached reads as null, so
  // one test of codec below covers every failed step.
  std::memset(s, 0, sizeof *s);
  s->ops = *ops;
  lbc_get_info(&s->info);  // cannot fail: the record is given
  s->user = user;
  s->fetch = fetch;
  s->totalSize = totalSize;
  s->requestedRate = s->requestedWidth = s->requestedChannels = -1;
  s->warp = 1.0f;
  s->comfortFrames = 0;
  s->outAvail = s->outRead = 0;
  s->position = 0;
  stream_reset_format(s);
  // Rounds up to whole bytes: any maximum from 41 to 48 bits gives 6.
  s->slotBytes = static_cast<int32_t>((s->info.maxFrameBits + 7) / 8);
  s->pcmBytes = (s->info.bitsPerSample / 8) * s->info.samplesPerFrame;
  // Not -1, so a decoder's first refill applies a seek to position 0.
  s->pendingSeek = 0;

  int32_t outBytes = decoder ? s->pcmBytes : s->slotBytes;
  int32_t inBytes = decoder ? s->slotBytes : s->pcmBytes;
  s->outBuffer = static_cast<uint8_t *>(OLM_mem_alloc_lock(static_cast<uint32_t>(outBytes)));
  if (s->outBuffer)
    s->inBuffer = static_cast<uint8_t *>(OLM_mem_alloc_lock(static_cast<uint32_t>(inBytes)));
  if (s->inBuffer) {
    std::memset(&s->frame, 0, sizeof s->frame);
    if (s->ops.create(&s->codec) != LBC_OK) s->codec = nullptr;
  }
  if (!s->codec) {
    provider_set_error(provider, "Out of memory");
    release(s->inBuffer);
    release(s->outBuffer);
    release(s);
    return nullptr;
  }
  // Host memory is not cleared. A decoder's comfort-noise refill before the
  // first decode call hands out outBuffer, which must then be silence.
  std::memset(s->outBuffer, 0, static_cast<size_t>(outBytes));
  std::memset(s->inBuffer, 0, static_cast<size_t>(inBytes));
  return s;
}

void stream_reset_format(CodecStream *s) {
  s->sampleRate = LBC_SAMPLE_RATE;
  s->channels = 1;
  s->bitRate = STREAM_BIT_RATE;
}

namespace {

// The codec goes first, since its handle and the destroy pointer both live in the record freed
// last.
void release_stream(CodecStream *stream) {
  stream->ops.destroy(&stream->codec);  // the stream's own live handle: cannot fail
  release(stream->outBuffer);
  release(stream->inBuffer);
  release(stream);
}

}  // namespace

// While a process call is running, its serve function still uses the record, so the release is
// left to stream_process.
int32_t stream_close(CodecStream *stream) {
  if (stream->processing) {
    stream->closeRequested = 1;
  } else {
    release_stream(stream);
  }
  return 0;
}

int32_t stream_process(CodecStream *s, void *destination, int32_t count, StreamServeFn serve) {
  uint8_t *out = static_cast<uint8_t *>(destination);
  // A nested call, made from inside the fetch callback, gets zeros and a count of 0, leaving the
  // buffers of the outer call untouched.
  if (s->processing) {
    stream_zero_rest(out, 0, count);
    return 0;
  }
  s->processing = 1;
  int32_t delivered = serve(s, out, count);
  s->processing = 0;
  // The count is already in a local, because the record may be gone after this line.
  if (s->closeRequested) release_stream(s);
  return delivered;
}

int32_t stream_fetch(CodecStream *s, int32_t count) {
  int32_t n = s->fetch(s->user, s->inBuffer, count, -1);
  // A close made inside the callback looks like ended input, which makes the serve loop stop.
  if (s->closeRequested) return 0;
  bool overReported = n > count;
  if (n < 0) n = 0;
  if (n > count) n = count;
  uint32_t position = s->position + static_cast<uint32_t>(n);
  if (overReported && s->totalSize > 0) {
    // Such a count says nothing of what was written: it counts as the
    // request, but no further than the end of the input the host declared.
    uint32_t end = s->position > static_cast<uint32_t>(s->totalSize)
                       ? s->position
                       : static_cast<uint32_t>(s->totalSize);
    // With position 12, totalSize 15 and count 6, a reported 100 returns 6 but moves the position
    // to 15, not 18. A position already beyond totalSize stays where it is.
    if (position > end) position = end;
  }
  s->position = position;
  return n;
}

bool stream_codec_failed(ProviderState *provider, const char *what, LbcStatus status) {
  // Longer text is cut to the buffer size, terminator included.
  char text[PROVIDER_ERROR_BYTES];
  std::snprintf(text, sizeof text, "%s: %s", what, lbc_status_text(status));
  provider_set_error(provider, text);
  return false;
}

void stream_hand_out(CodecStream *s, uint8_t *destination, int32_t *delivered, int32_t *remaining) {
  // Output left over survives between calls: of 360 buffered bytes, a request for 100 leaves 260
  // for the next call.
  if (s->outRead >= s->outAvail) return;
  int32_t n = s->outAvail - s->outRead;
  if (n > *remaining) n = *remaining;
  std::memcpy(destination + *delivered, s->outBuffer + s->outRead, static_cast<size_t>(n));
  s->outRead += n;
  *delivered += n;
  *remaining -= n;
}

void stream_zero_rest(uint8_t *destination, int32_t delivered, int32_t count) {
  if (count > delivered)
    std::memset(destination + delivered, 0, static_cast<size_t>(count - delivered));
}

ZephWord stream_percent_done(const CodecStream *s) {
  // Also avoids dividing by zero when the host declared no size. Position 90 of 360 gives 25.0f,
  // returned as 0x41C80000.
  if (s->position == 0 || s->totalSize == 0) return 0;
  // Unsigned position, signed total, in extended precision, rounded to float.
  long double percent =
      static_cast<long double>(s->position) * 100.0L / static_cast<long double>(s->totalSize);
  return word_of_float(static_cast<float>(percent));
}

ZephWord stream_sample_rate(const CodecStream *s) { return word_of(s->sampleRate); }
ZephWord stream_channels(const CodecStream *s) { return word_of(s->channels); }
ZephWord stream_sample_width(const CodecStream *s) { return word_of(s->info.bitsPerSample); }
// Widened from unsigned, so on a 64-bit build a position of 2^31 or more stays positive.
ZephWord stream_position(const CodecStream *s) { return static_cast<ZephWord>(s->position); }
ZephWord stream_requested_rate(const CodecStream *s) { return word_of(s->requestedRate); }
ZephWord stream_requested_width(const CodecStream *s) { return word_of(s->requestedWidth); }
ZephWord stream_requested_channels(const CodecStream *s) { return word_of(s->requestedChannels); }

namespace {

// Keeps only the low 32 bits of the host's word.
ZephWord replace_word(int32_t *member, const ZephWord *value) {
  int32_t previous = *member;
  *member = static_cast<int32_t>(*value);
  return word_of(previous);
}

}  // namespace

ZephWord stream_set_requested_rate(CodecStream *s, const ZephWord *value) {
  return replace_word(&s->requestedRate, value);
}
ZephWord stream_set_requested_width(CodecStream *s, const ZephWord *value) {
  return replace_word(&s->requestedWidth, value);
}
ZephWord stream_set_requested_channels(CodecStream *s, const ZephWord *value) {
  return replace_word(&s->requestedChannels, value);
}

// Matches on number alone, whatever the entry type, and the first entry with a getter wins. The -1
// for an unknown number is also what a requested value reads before it is set.
ZephWord stream_attribute(const StreamValue *table, int32_t count, const CodecStream *s,
                          int32_t number) {
  for (int32_t i = 0; i < count; ++i) {
    if (table[i].number == number && table[i].get) return table[i].get(s);
  }
  return -1;
}

ZephWord stream_set_preference(const StreamValue *table, int32_t count, CodecStream *s,
                               int32_t number, const ZephWord *value) {
  for (int32_t i = 0; i < count; ++i) {
    // The type test matters because an attribute and a preference can share a number, as the
    // decoder's warp factor does; the attribute entry has no setter.
    if (table[i].entryType == ZEPH_ENTRY_PREFERENCE && table[i].number == number && table[i].set) {
      return table[i].set(s, value);
    }
  }
  return -1;
}
