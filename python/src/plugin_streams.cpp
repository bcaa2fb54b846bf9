#include "plugin_streams.h"

#include <cstring>
#include <mutex>

namespace {

std::mutex g_loadLock;
PluginHost g_host;
bool g_loaded = false;

const size_t kBlockBytes = LBC_FRAME_SAMPLES * 2;
// Blocks or slots asked of a stream per process call.
const size_t kBlocksPerCall = 1024;

int32_t TQ8_HOSTCALL input_fetch(ZephWord user, void *destination, int32_t count, int32_t) {
  StreamInput *in = reinterpret_cast<StreamInput *>(user);
  if (count <= 0) return 0;
  size_t wanted = static_cast<size_t>(count);
  size_t available = in->carryBytes + (in->size - in->pos);
  if (available < wanted && !in->allowShort) return 0;
  size_t n = available < wanted ? available : wanted;
  uint8_t *out = static_cast<uint8_t *>(destination);
  size_t fromCarry = n < in->carryBytes ? n : in->carryBytes;
  std::memcpy(out, in->carry, fromCarry);
  std::memmove(in->carry, in->carry + fromCarry, in->carryBytes - fromCarry);
  in->carryBytes -= fromCarry;
  size_t fromData = n - fromCarry;
  if (fromData > 0) std::memcpy(out + fromCarry, in->data + in->pos, fromData);
  in->pos += fromData;
  return static_cast<int32_t>(n);
}

void input_begin(StreamInput *in, const uint8_t *data, size_t size) {
  in->data = data;
  in->size = size;
  in->pos = 0;
}

// Keeps what the stream did not take for the next call.
void input_keep_rest(StreamInput *in) {
  size_t rest = in->size - in->pos;
  std::memcpy(in->carry + in->carryBytes, in->data + in->pos, rest);
  in->carryBytes += rest;
  input_begin(in, nullptr, 0);
}

bool open_stream(const StreamApi &api, StreamInput *input, int32_t totalSize, ZubStream *stream,
                 std::string *error) {
  std::memset(input, 0, sizeof *input);
  *stream = api.open(reinterpret_cast<ZephWord>(input), input_fetch, totalSize);
  if (*stream) return true;
  const char *text = api.error ? api.error() : nullptr;
  *error = text ? text : "Out of memory";
  return false;
}

}  // namespace

bool plugin_load(const char *path, std::string *error) {
  std::lock_guard<std::mutex> guard(g_loadLock);
  if (g_loaded) return true;
  if (!plugin_host_load(&g_host, path, error)) return false;
  g_loaded = true;
  return true;
}

void plugin_unload() {
  std::lock_guard<std::mutex> guard(g_loadLock);
  if (!g_loaded) return;
  plugin_host_unload(&g_host);
  g_loaded = false;
}

bool encoder_session_open(EncoderSession *s, int32_t totalSize, std::string *error) {
  return open_stream(g_host.encoder, &s->input, totalSize, &s->stream, error);
}

size_t encoder_session_capacity(const EncoderSession *s, size_t bytes) {
  return (s->input.carryBytes + bytes) / kBlockBytes * LBC_SLOT_BYTES;
}

size_t encoder_session_feed(EncoderSession *s, const int16_t *pcm, size_t count, uint8_t *out) {
  size_t bytes = count * sizeof(int16_t);
  size_t blocks = (s->input.carryBytes + bytes) / kBlockBytes;
  input_begin(&s->input, reinterpret_cast<const uint8_t *>(pcm), bytes);
  size_t written = 0;
  while (blocks > 0) {
    size_t n = blocks < kBlocksPerCall ? blocks : kBlocksPerCall;
    // Whole blocks only: every fetch of this call is served in full.
    written += static_cast<size_t>(
        g_host.encoder.process(s->stream, out + written, static_cast<int32_t>(n * LBC_SLOT_BYTES)));
    blocks -= n;
  }
  input_keep_rest(&s->input);
  return written;
}

size_t encoder_session_finish(EncoderSession *s, uint8_t *out) {
  // A short fetch ends the input: the call that encodes the padded block
  // returns without it and the next one hands it out, so the stream has
  // ended only at the second call in a row that delivers nothing.
  s->input.allowShort = true;
  uint8_t slot[LBC_SLOT_BYTES];
  size_t written = 0;
  for (int empty = 0; empty < 2;) {
    int32_t n = g_host.encoder.process(s->stream, slot, LBC_SLOT_BYTES);
    if (n <= 0) {
      ++empty;
      continue;
    }
    empty = 0;
    std::memcpy(out + written, slot, static_cast<size_t>(n));
    written += static_cast<size_t>(n);
  }
  return written;
}

void encoder_session_close(EncoderSession *s) {
  if (s->stream) g_host.encoder.close(s->stream);
  s->stream = nullptr;
}

bool decoder_session_open(DecoderSession *s, int32_t totalSize, std::string *error) {
  return open_stream(g_host.decoder, &s->input, totalSize, &s->stream, error);
}

void decoder_session_set_warp(DecoderSession *s, float warp) {
  g_host.decoder.set_float(s->stream, "Warp factor", warp);
}

void decoder_session_set_comfort_noise(DecoderSession *s, int32_t frames) {
  ZephWord value = frames;
  const StreamApi &api = g_host.decoder;
  api.setPreference(s->stream, api.number("Comfort noise frames", ZEPH_ENTRY_PREFERENCE), &value);
}

void decoder_session_feed(DecoderSession *s, const uint8_t *data, size_t size,
                          std::vector<int16_t> *pcm) {
  input_begin(&s->input, data, size);
  const size_t piece = kBlocksPerCall * kBlockBytes;
  for (;;) {
    size_t at = pcm->size();
    pcm->resize(at + piece / sizeof(int16_t));
    int32_t n = g_host.decoder.process(s->stream, pcm->data() + at, static_cast<int32_t>(piece));
    size_t got = n > 0 ? static_cast<size_t>(n) : 0;
    pcm->resize(at + got / sizeof(int16_t));
    // A short delivery: the stream ran out of whole slots.
    if (got < piece) break;
  }
  input_keep_rest(&s->input);
}

void decoder_session_close(DecoderSession *s) {
  if (s->stream) g_host.decoder.close(s->stream);
  s->stream = nullptr;
}
