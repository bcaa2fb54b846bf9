// SPDX-License-Identifier: BSD-2-Clause
// The stream record shared by the decoder and encoder streams, and the
// pieces of their work that are the same for both.
#ifndef TQ8_PLUGIN_INTERNAL_CODEC_STREAM_H
#define TQ8_PLUGIN_INTERNAL_CODEC_STREAM_H

#include <cstdint>

#include <tq8/lbc.h>
#include "host_interface.h"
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
  ZephWord user;  // the host's value, passed back to every fetch
  ZubFetchFn fetch;
  int32_t totalSize;      // bytes of the whole input, for "Percent done"
  int32_t requestedRate;  // preferences 18, 19, 20: stored and reported only
  int32_t requestedWidth;
  int32_t requestedChannels;
  int32_t pendingSeek;  // position to apply at the next refill; -1 none
  uint32_t position;    // input bytes fetched (since the last seek target)
  int32_t bitRate;
  int32_t sampleRate;
  int32_t channels;
  uint8_t *outBuffer;
  int32_t outAvail;  // valid bytes in outBuffer
  int32_t outRead;   // bytes of outBuffer already handed out
  uint8_t *inBuffer;
  LbcFrameBuffer frame;
  LbcInfo info;
  LbcHandle *codec;
  int32_t slotBytes;       // 6
  int32_t pcmBytes;        // 360
  float warp;              // decoder: preference and attribute 21
  int32_t comfortFrames;   // decoder: preference 22
  int32_t bitsLastCall;    // encoder: attribute 17
  int32_t processing;      // a process call runs: its fetch may call back in
  int32_t closeRequested;  // closed from inside a fetch: released when process returns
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
// ZUB_stream_close of either stream: destroys the codec handle, releases
// both buffers and the record; from inside a fetch of the stream's own
// process call it only marks the stream, which that call releases as it
// returns. Returns 0.
int32_t stream_close(CodecStream *stream);

// ZUB_stream_process of either stream: runs serve(stream, destination,
// count) unless a process call of the stream is already running (a call from
// inside its fetch), which gets 0 with its destination zero-filled and
// changes nothing; releases the stream afterwards when it was closed from
// inside a fetch.
typedef int32_t (*StreamServeFn)(CodecStream *stream, uint8_t *destination, int32_t count);
int32_t stream_process(CodecStream *stream, void *destination, int32_t count, StreamServeFn serve);

// One fetch of up to `count` bytes into inBuffer, counted into the position.
// A count the host's callback returns outside 0..count is the host's fault
// and is taken as the nearest bound, so the stream never reads past what it
// asked for nor moves its position backward; a count above the request moves
// the position no further than totalSize (when that is above 0), so that
// "Position" and "Percent done" stay within the declared input. A fetch
// that closed the stream counts as 0 (the input ends there).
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

// ZUB_stream_attribute of a stream with the given value table: the get of
// the first row with the number that has one, or -1.
ZephWord stream_attribute(const StreamValue *table, int32_t count, const CodecStream *stream,
                          int32_t number);
// ZUB_stream_set_preference: the set of the preference row with the
// number, or -1 when there is none.
ZephWord stream_set_preference(const StreamValue *table, int32_t count, CodecStream *stream,
                               int32_t number, const ZephWord *value);

// The entry points ZUB_stream_attribute and ZUB_stream_set_preference of a
// stream whose values are in Table (*Count rows).
template <const StreamValue *Table, const int32_t *Count>
ZephWord TQ8_HOSTCALL table_attribute(ZubStream stream, int32_t number) {
  return stream_attribute(Table, *Count, stream, number);
}
template <const StreamValue *Table, const int32_t *Count>
ZephWord TQ8_HOSTCALL table_set_preference(ZubStream stream, int32_t number,
                                           const ZephWord *value) {
  return stream_set_preference(Table, *Count, stream, number, value);
}

// Answers both streams give alike.
ZephWord stream_sample_rate(const CodecStream *stream);
ZephWord stream_channels(const CodecStream *stream);
ZephWord stream_sample_width(const CodecStream *stream);
ZephWord stream_position(const CodecStream *stream);
ZephWord stream_requested_rate(const CodecStream *stream);
ZephWord stream_requested_width(const CodecStream *stream);
ZephWord stream_requested_channels(const CodecStream *stream);
ZephWord stream_set_requested_rate(CodecStream *stream, const ZephWord *value);
ZephWord stream_set_requested_width(CodecStream *stream, const ZephWord *value);
ZephWord stream_set_requested_channels(CodecStream *stream, const ZephWord *value);

// The rows both stream tables share. The preferences 18..20 are stored and
// reported only.
const ZephWord ATTRIBUTE = ZEPH_ENTRY_ATTRIBUTE, PREFERENCE = ZEPH_ENTRY_PREFERENCE;
// The names of the rows both tables carry, each with its own stream's answer.
inline constexpr char kInputBitRateName[] = "Input bit rate";
inline constexpr char kInputSampleWidthName[] = "Input sample width";
inline constexpr char kOutputBitRateName[] = "Output bit rate";
inline constexpr char kMinInputBlockName[] = "Minimum input block size";
inline constexpr StreamValue kInputSampleRateValue = {
    ATTRIBUTE,          "Input sample rate", ATTR_INPUT_SAMPLE_RATE,
    ZEPH_VALUE_INTEGER, stream_sample_rate,  nullptr};
inline constexpr StreamValue kInputChannelsValue = {
    ATTRIBUTE, "Input channels", ATTR_INPUT_CHANNELS, ZEPH_VALUE_INTEGER, stream_channels, nullptr};
inline constexpr StreamValue kOutputSampleRateValue = {
    ATTRIBUTE,          "Output sample rate", ATTR_OUTPUT_SAMPLE_RATE,
    ZEPH_VALUE_INTEGER, stream_sample_rate,   nullptr};
inline constexpr StreamValue kOutputSampleWidthValue = {
    ATTRIBUTE,          "Output sample width", ATTR_OUTPUT_SAMPLE_WIDTH,
    ZEPH_VALUE_INTEGER, stream_sample_width,   nullptr};
inline constexpr StreamValue kOutputChannelsValue = {
    ATTRIBUTE,          "Output channels", ATTR_OUTPUT_CHANNELS,
    ZEPH_VALUE_INTEGER, stream_channels,   nullptr};
inline constexpr StreamValue kPositionValue = {ATTRIBUTE,          "Position",      ATTR_POSITION,
                                               ZEPH_VALUE_INTEGER, stream_position, nullptr};
inline constexpr StreamValue kPercentDoneValue = {
    ATTRIBUTE, "Percent done", ATTR_PERCENT_DONE, ZEPH_VALUE_PERCENT, stream_percent_done, nullptr};
inline constexpr StreamValue kRequestedRateValue = {
    PREFERENCE,         "Requested sample rate", PREF_REQUESTED_RATE,
    ZEPH_VALUE_INTEGER, stream_requested_rate,   stream_set_requested_rate};
inline constexpr StreamValue kRequestedWidthValue = {
    PREFERENCE,         "Requested bit width",  PREF_REQUESTED_WIDTH,
    ZEPH_VALUE_INTEGER, stream_requested_width, stream_set_requested_width};
inline constexpr StreamValue kRequestedChannelsValue = {
    PREFERENCE,         "Requested # of channels", PREF_REQUESTED_CHANNELS,
    ZEPH_VALUE_INTEGER, stream_requested_channels, stream_set_requested_channels};

#endif
