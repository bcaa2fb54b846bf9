// The stream record shared by the decoder and encoder streams, and the
// pieces of their work that are the same for both.
#ifndef TQ8_PLUGIN_CODEC_STREAM_H
#define TQ8_PLUGIN_CODEC_STREAM_H

#include <cstdint>

#include "host_interface.h"
#include "lbc.h"
#include "providers.h"

// The bit rate of the compressed side that both streams report.
enum { STREAM_BIT_RATE = 1244 };

// The codec operations a stream calls, taken at open.
struct StreamCodecOps {
  LbcStatus (*create)(LbcHandle **);
  LbcStatus (*destroy)(LbcHandle **);
  LbcStatus (*encode)(LbcHandle *, LbcFrameBuffer *);
  LbcStatus (*decode)(LbcHandle *, LbcFrameBuffer *);
  LbcStatus (*setWarp)(LbcHandle *, float);
  LbcStatus (*requestComfortNoise)(LbcHandle *);
  LbcStatus (*needsInput)(LbcHandle *, uint8_t *);
};

// One open stream. Decoder: outBuffer holds the PCM of the last decode call
// and inBuffer the current compressed slot. Encoder: outBuffer holds the
// slot of the last encoded frame and inBuffer the PCM block being encoded.
struct CodecStream {
  ZephWord user;             // the host's value, passed back to every fetch
  ZubFetchFn fetch;
  int32_t totalSize;         // bytes of the whole input, for "Percent done"
  int32_t requestedRate;     // preferences 18, 19, 20: stored and reported only
  int32_t requestedWidth;
  int32_t requestedChannels;
  int32_t pendingSeek;       // position to apply at the next refill; -1 none
  uint32_t position;         // input bytes fetched (since the last seek target)
  int32_t bitRate;
  int32_t sampleRate;
  int32_t channels;
  uint8_t *outBuffer;
  int32_t outAvail;          // valid bytes in outBuffer
  int32_t outRead;           // bytes of outBuffer already handed out
  uint8_t *inBuffer;
  LbcFrameBuffer frame;
  LbcInfo info;
  LbcHandle *codec;
  int32_t slotBytes;         // 6
  int32_t pcmBytes;          // 360
  float warp;                // decoder: preference and attribute 21
  int32_t comfortFrames;     // decoder: preference 22
  int32_t bitsLastCall;      // encoder: attribute 17
  StreamCodecOps ops;
};

// Opens a stream: the record and both buffers from the host's allocator,
// the codec handle from ops.create, the fixed format values. outBytes and
// inBytes are the sizes of outBuffer and inBuffer as functions of the slot
// and PCM sizes. On any failure writes "Out of memory" into the provider's
// error text, releases what was allocated and returns null.
CodecStream *stream_open(ProviderState *provider, const StreamCodecOps *ops, ZephWord user,
                         ZubFetchFn fetch, int32_t totalSize, bool decoder);
// The format values a stream starts with and returns to at a seek: 8000 Hz,
// one channel, STREAM_BIT_RATE.
void stream_reset_format(CodecStream *stream);
// Destroys the codec handle, releases both buffers and the record.
void stream_close(CodecStream *stream);

// One fetch of up to `count` bytes into inBuffer, counted into the position.
// A count the host's callback returns outside 0..count is the host's fault
// and is taken as the nearest bound, so the stream never reads past what it
// asked for nor moves its position backward.
int32_t stream_fetch(CodecStream *stream, int32_t count);

// Records a failed codec call in the calling thread's error text of the
// provider ("<what>: <status text>"). Returns false, for the caller's
// return statement.
bool stream_codec_failed(ProviderState *provider, const char *what, LbcStatus status);

// Copies buffered output to destination + *delivered, at most *remaining
// bytes, advancing outRead and both counters.
void stream_hand_out(CodecStream *stream, uint8_t *destination, int32_t *delivered,
                     int32_t *remaining);
// Zero-fills the destination from delivered to count.
void stream_zero_rest(uint8_t *destination, int32_t delivered, int32_t count);

// "Percent done": position * 100 / totalSize as float bits, 0 when either is 0.
ZephWord stream_percent_done(const CodecStream *stream);
// The 32-bit word of an attribute or preference value, widened to a word.
ZephWord word_of(int32_t value);
ZephWord word_of_float(float value);

// The attributes both streams answer alike (input and output sample rate,
// channels, output sample width, position, percent done, the requested
// values 18..20); sets *handled to false for any other number.
ZephWord stream_common_attribute(const CodecStream *stream, int32_t number, bool *handled);

// Preferences 18, 19, 20: stores the word and returns the previous one;
// sets *handled to false for any other number.
ZephWord stream_set_requested(CodecStream *stream, int32_t number, const ZephWord *value,
                              bool *handled);

#endif
