/*
 * Loads the plug-in module once per process and runs its encoder and decoder streams over memory
 * buffers. plugin_load fills the shared g_host, from which the session opens take their stream
 * interfaces, so it must succeed before a session is opened. A feed goes through feed_pieces,
 * which queues one piece of input, runs the stream and hands the output on before the next piece.
 * Input short of a whole block or slot stays queued in the session; encoder_session_finish runs
 * the encoder with the end flag set to flush it.
 */
#include "plugin_streams.h"

#include <cstring>
#include <mutex>

namespace {

// Held while g_host is loaded or unloaded and g_loaded changes; the session opens read g_host
// without it.
std::mutex g_loadLock;
PluginHost g_host;
bool g_loaded = false;

// Blocks or slots asked of a stream per process call, and the input handed
// to it at a time, so that its queues stay small whatever the input: a
// megabyte of PCM gives 17 KB of slots, 1024 slots at most 1.8 MB of PCM
// (at warp 5).
const int32_t kBlocksPerCall = 1024;
const size_t kEncoderFeedBytes = 1 << 20;
const size_t kDecoderFeedBytes = 1024 * LBC_SLOT_BYTES;

bool open_stream(const StreamApi &api, int32_t piece, int32_t totalSize, MemoryStream *memory,
                 std::string *error) {
  if (memory_stream_open(memory, api, piece, totalSize)) return true;
  // The provider may have no error function or no text, and the fixed message covers both.
  const char *text = api.error ? api.error() : nullptr;
  *error = text ? text : "Out of memory";
  return false;
}

// Appends output the stream made to out and empties it.
void move_output(MemoryStream *memory, uint8_t *out, size_t *written) {
  // The caller must have room for all n bytes at out + *written.
  size_t n = static_cast<size_t>(memory_stream_output_size(memory));
  std::memcpy(out + *written, memory_stream_output(memory), n);
  *written += n;
  memory_stream_take(memory);
}

// Hands data to the stream in pieces and runs it after each; false when
// its input queue cannot grow.
template <typename Take>
bool feed_pieces(MemoryStream *memory, const uint8_t *data, size_t size, size_t pieceBytes, Take take) {
  // The second condition gives an empty feed one pass, so the stream still runs and can deliver
  // output that needs no new input.
  for (size_t at = 0; at < size || size == 0;) {
    size_t n = size - at < pieceBytes ? size - at : pieceBytes;
    uint8_t *destination = nullptr;
    if (!memory_stream_reserve_input(memory, static_cast<int32_t>(n), &destination)) return false;
    // data may be null when size is 0, and memcpy must not get a null pointer even for zero bytes.
    if (n > 0) std::memcpy(destination, data + at, n);
    at += n;
    if (memory_stream_run(memory, false) != MEMORY_STREAM_OK) return false;
    take(memory);
    if (size == 0) break;
  }
  return true;
}

}  // namespace

bool plugin_load(const char *path, std::string *error) {
  std::lock_guard<std::mutex> guard(g_loadLock);
  if (g_loaded) return true;
  if (!plugin_host_load(&g_host, path, error)) return false;
  // Set only after success, so a failed load can be tried again.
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
  return open_stream(g_host.encoder, kBlocksPerCall * LBC_SLOT_BYTES, totalSize, &s->memory, error);
}

size_t encoder_session_capacity(const EncoderSession *s, size_t bytes) {
  // Dividing first drops a partial block: one byte short of two blocks gives one slot.
  return (static_cast<size_t>(memory_stream_pending(&s->memory)) + bytes) / LBC_BLOCK_BYTES * LBC_SLOT_BYTES;
}

size_t encoder_session_feed(EncoderSession *s, const int16_t *pcm, size_t count, uint8_t *out) {
  size_t written = 0;
  feed_pieces(&s->memory, reinterpret_cast<const uint8_t *>(pcm), count * sizeof(int16_t), kEncoderFeedBytes,
              [&](MemoryStream *m) { move_output(m, out, &written); });
  return written;
}

size_t encoder_session_finish(EncoderSession *s, uint8_t *out) {
  size_t written = 0;
  if (memory_stream_run(&s->memory, true) == MEMORY_STREAM_OK) move_output(&s->memory, out, &written);
  return written;
}

void encoder_session_close(EncoderSession *s) { memory_stream_close(&s->memory); }

bool decoder_session_open(DecoderSession *s, int32_t totalSize, std::string *error) {
  return open_stream(g_host.decoder, kBlocksPerCall * LBC_BLOCK_BYTES, totalSize, &s->memory, error);
}

void decoder_session_set_warp(DecoderSession *s, float warp) {
  s->memory.api.set_float(s->memory.stream, "Warp factor", warp);
}

void decoder_session_set_comfort_noise(DecoderSession *s, int32_t frames) {
  // The setter takes the address of a ZephWord, so the count goes into a local first.
  ZephWord value = frames;
  const StreamApi &api = s->memory.api;
  api.setPreference(s->memory.stream, api.number("Comfort noise frames", ZEPH_ENTRY_PREFERENCE), &value);
}

void decoder_session_feed(DecoderSession *s, const uint8_t *data, size_t size,
                          std::vector<int16_t> *pcm) {
  feed_pieces(&s->memory, data, size, kDecoderFeedBytes, [&](MemoryStream *m) {
    const int16_t *samples = reinterpret_cast<const int16_t *>(memory_stream_output(m));
    // The size is in bytes, hence the division; the samples are copied before the take empties
    // their buffer.
    pcm->insert(pcm->end(), samples, samples + memory_stream_output_size(m) / sizeof(int16_t));
    memory_stream_take(m);
  });
}

void decoder_session_close(DecoderSession *s) { memory_stream_close(&s->memory); }
