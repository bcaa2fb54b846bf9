#include "stream_session.h"

#include <emscripten/emscripten.h>

#include <cstdlib>
#include <cstring>

#include "lbc.h"

namespace {

// The pieces the tq8 command asks for: 256 slots, or 16 frames of PCM.
const int32_t kEncoderPiece = 256 * LBC_SLOT_BYTES;
const int32_t kDecoderPiece = 16 * LBC_FRAME_SAMPLES * 2;

// The registered "Input file types" that tell the providers apart: the
// decoder takes the compressed list (0), the encoder the raw one (2).
const ZephWord kDecoderInputTypes = 0;
const ZephWord kEncoderInputTypes = 2;

bool find_stream_api(ZephWord inputTypes, StreamApi *api) {
  for (int32_t i = 0;; ++i) {
    ZephProvider p = plinth_find_provider("ZUB stream", i);
    if (p == 0) return false;
    const InterfaceEntry *e =
        plinth_find_entry(p, "ZUB codec", "Input file types", ZEPH_ENTRY_ATTRIBUTE);
    if (e && e->token == inputTypes) {
      plugin_stream_api(p, api);
      return api->open && api->process && api->setPreference && api->close;
    }
  }
}

// Grows the queue so that bytes more fit after size, first moving the
// unread part to the front.
bool queue_reserve(ByteQueue *q, int32_t bytes) {
  if (q->read > 0) {
    int32_t unread = q->size - q->read;
    if (unread > 0) std::memmove(q->data, q->data + q->read, static_cast<size_t>(unread));
    q->size = unread;
    q->read = 0;
  }
  if (bytes > INT32_MAX - q->size) return false;
  int32_t needed = q->size + bytes;
  if (needed <= q->capacity) return true;
  int64_t capacity = q->capacity > 0 ? q->capacity : 4096;
  while (capacity < needed) capacity *= 2;
  if (capacity > INT32_MAX) capacity = INT32_MAX;
  uint8_t *grown = static_cast<uint8_t *>(std::realloc(q->data, static_cast<size_t>(capacity)));
  if (!grown) return false;
  q->data = grown;
  q->capacity = static_cast<int32_t>(capacity);
  return true;
}

// The stream's input callback. Before the input has ended a request is
// served whole or not at all: a short fetch would end the stream, while a
// fetch of nothing leaves it where it was, to go on when more input comes.
int32_t TQ8_HOSTCALL session_fetch(ZephWord user, void *destination, int32_t count, int32_t) {
  StreamSession *s = reinterpret_cast<StreamSession *>(user);
  if (count <= 0) return 0;
  int32_t unread = s->input.size - s->input.read;
  int32_t n = unread >= count ? count : (s->inputEnded ? unread : 0);
  if (n > 0) std::memcpy(destination, s->input.data + s->input.read, static_cast<size_t>(n));
  s->input.read += n;
  return n;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE WasmStatus tq8_session_open(int32_t kind, StreamSession **session) {
  *session = nullptr;
  if (kind != SESSION_ENCODER && kind != SESSION_DECODER) return WASM_E_ARGUMENT;
  StreamSession *s = static_cast<StreamSession *>(std::calloc(1, sizeof(StreamSession)));
  if (!s) return WASM_E_NO_MEMORY;
  s->kind = static_cast<SessionKind>(kind);
  bool decoder = s->kind == SESSION_DECODER;
  s->piece = decoder ? kDecoderPiece : kEncoderPiece;
  if (!find_stream_api(decoder ? kDecoderInputTypes : kEncoderInputTypes, &s->api)) {
    std::free(s);
    return WASM_E_NO_STREAM;
  }
  // The whole size is not known to a stream fed piece by piece; it only
  // serves the "Percent done" attribute.
  s->stream = s->api.open(reinterpret_cast<ZephWord>(s), session_fetch, 0);
  if (!s->stream) {
    std::free(s);
    return WASM_E_NO_STREAM;
  }
  *session = s;
  return WASM_OK;
}

EMSCRIPTEN_KEEPALIVE WasmStatus tq8_session_set_warp(StreamSession *s, float warp) {
  if (s->kind != SESSION_DECODER) return WASM_E_ARGUMENT;
  if (!(warp >= LBC_MIN_WARP && warp <= LBC_MAX_WARP)) return WASM_E_WARP_RANGE;
  s->api.set_float(s->stream, "Warp factor", warp);
  return WASM_OK;
}

EMSCRIPTEN_KEEPALIVE WasmStatus tq8_session_set_comfort_noise(StreamSession *s, int32_t frames) {
  if (s->kind != SESSION_DECODER || frames < 0) return WASM_E_ARGUMENT;
  ZephWord value = frames;
  s->api.setPreference(s->stream, s->api.number("Comfort noise frames", ZEPH_ENTRY_PREFERENCE),
                       &value);
  return WASM_OK;
}

EMSCRIPTEN_KEEPALIVE WasmStatus tq8_session_append(StreamSession *s, int32_t bytes,
                                                   uint8_t **destination) {
  *destination = nullptr;
  if (bytes < 0 || s->inputEnded) return WASM_E_ARGUMENT;
  if (!queue_reserve(&s->input, bytes)) return WASM_E_NO_MEMORY;
  *destination = s->input.data + s->input.size;
  s->input.size += bytes;
  return WASM_OK;
}

EMSCRIPTEN_KEEPALIVE WasmStatus tq8_session_run(StreamSession *s, int32_t ended) {
  if (ended) s->inputEnded = true;
  // At the end the encoder stream returns from the call that encodes the
  // last, partial block (perhaps with nothing delivered) and hands out its
  // slot in the next call: the stream has ended only when two calls in a
  // row deliver nothing.
  for (int zeros = 0; zeros < 2;) {
    if (!queue_reserve(&s->output, s->piece)) return WASM_E_NO_MEMORY;
    int32_t n = s->api.process(s->stream, s->output.data + s->output.size, s->piece);
    if (n < 0 || n > s->piece) return WASM_E_STREAM;
    s->output.size += n;
    if (!s->inputEnded) {
      if (n < s->piece) break;  // waiting for input
      continue;
    }
    zeros = n == 0 ? zeros + 1 : 0;
  }
  return WASM_OK;
}

EMSCRIPTEN_KEEPALIVE WasmStatus tq8_session_output(StreamSession *s, uint8_t **data,
                                                   int32_t *size) {
  *data = s->output.data + s->output.read;
  *size = s->output.size - s->output.read;
  return WASM_OK;
}

EMSCRIPTEN_KEEPALIVE WasmStatus tq8_session_take(StreamSession *s) {
  s->output.size = s->output.read = 0;
  return WASM_OK;
}

EMSCRIPTEN_KEEPALIVE void tq8_session_close(StreamSession *s) {
  if (!s) return;
  s->api.close(s->stream);
  std::free(s->input.data);
  std::free(s->output.data);
  std::free(s);
}

}  // extern "C"
