// SPDX-License-Identifier: BSD-2-Clause
#include "stream_session.h"

#include <emscripten/emscripten.h>

#include <cstdlib>
#include <cstring>

#include <tq8/lbc.h>

extern "C" {

// Wraps one in-memory plug-in stream, encoder or decoder, in a heap-allocated session whose
// pointer JavaScript passes to the other calls. Input is written straight into the space append
// hands back, run turns it into output, and output and take read and then empty what has gathered.
// The decoder settings check the session's kind first and belong between open and the first run.
// Append is refused once the memory stream has its input marked as ended.
EMSCRIPTEN_KEEPALIVE WasmStatus tq8_session_open(int32_t kind, StreamSession **session) {
  *session = nullptr;
  if (kind != SESSION_ENCODER && kind != SESSION_DECODER) return WASM_E_ARGUMENT;
  // Zeroed memory leaves the enhancer pointer null, which set_enhance reads as not yet opened.
  StreamSession *s = static_cast<StreamSession *>(std::calloc(1, sizeof(StreamSession)));
  if (!s) return WASM_E_NO_MEMORY;
  s->kind = static_cast<SessionKind>(kind);
  bool decoder = s->kind == SESSION_DECODER;
  StreamApi api{};
  // The whole size is not known to a stream fed piece by piece; it only
  // serves the "Percent done" attribute.
  ProviderKind provider = decoder ? PROVIDER_DECODER : PROVIDER_ENCODER;
  // The lookup must succeed first, since it fills the api that the open uses. If either fails, the
  // session is freed and the caller's pointer stays null.
  if (!plugin_find_stream_api(provider, &api) ||
      !memory_stream_open(&s->memory, api, stream_piece_bytes(provider, STREAM_PACING_MEMORY), 0)) {
    std::free(s);
    return WASM_E_NO_STREAM;
  }
  *session = s;
  return WASM_OK;
}

EMSCRIPTEN_KEEPALIVE WasmStatus tq8_session_set_warp(StreamSession *s, float warp) {
  if (s->kind != SESSION_DECODER) return WASM_E_ARGUMENT;
  // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
  if (!(warp >= LBC_MIN_WARP && warp <= LBC_MAX_WARP)) return WASM_E_WARP_RANGE;
  decoder_stream_set_warp(s->memory.api, s->memory.stream, warp);
  return WASM_OK;
}

EMSCRIPTEN_KEEPALIVE WasmStatus tq8_session_set_comfort_noise(StreamSession *s, int32_t frames) {
  if (s->kind != SESSION_DECODER || frames < 0) return WASM_E_ARGUMENT;
  decoder_stream_set_comfort_noise(s->memory.api, s->memory.stream, frames);
  return WASM_OK;
}

EMSCRIPTEN_KEEPALIVE WasmStatus tq8_session_set_enhance(StreamSession *s, int32_t enhance) {
  if (s->kind != SESSION_DECODER || s->enhancer.enhancer) return WASM_E_ARGUMENT;
  DecoderStart start;
  start.enhance = enhance != 0;
  return output_enhancer_open(&s->enhancer, start) ? WASM_OK : WASM_E_NO_MEMORY;
}

EMSCRIPTEN_KEEPALIVE WasmStatus tq8_session_append(StreamSession *s, int32_t bytes,
                                                   uint8_t **destination) {
  *destination = nullptr;
  if (bytes < 0 || s->memory.inputEnded) return WASM_E_ARGUMENT;
  if (!memory_stream_reserve_input(&s->memory, bytes, destination)) return WASM_E_NO_MEMORY;
  return WASM_OK;
}

// Output is enhanced in place exactly once: with 320 bytes waiting and 960 after the run, only the
// 640 from offset 320 on are processed. The status is looked at afterwards, so bytes delivered by
// a run that then failed are enhanced as well.
EMSCRIPTEN_KEEPALIVE WasmStatus tq8_session_run(StreamSession *s, int32_t ended) {
  // The output not yet taken stays; what this run adds is enhanced.
  int32_t before = memory_stream_output_size(&s->memory);
  MemoryStreamStatus status = memory_stream_run(&s->memory, ended != 0);
  int32_t after = memory_stream_output_size(&s->memory);
  if (after > before)
    output_enhancer_apply(&s->enhancer,
                          const_cast<uint8_t *>(memory_stream_output(&s->memory)) + before,
                          static_cast<size_t>(after - before));
  switch (status) {
    case MEMORY_STREAM_OK: return WASM_OK;
    case MEMORY_STREAM_NO_MEMORY: return WASM_E_NO_MEMORY;
    default: return WASM_E_STREAM;
  }
}

EMSCRIPTEN_KEEPALIVE WasmStatus tq8_session_output(StreamSession *s, uint8_t **data,
                                                   int32_t *size) {
  *data = const_cast<uint8_t *>(memory_stream_output(&s->memory));
  *size = memory_stream_output_size(&s->memory);
  return WASM_OK;
}

EMSCRIPTEN_KEEPALIVE WasmStatus tq8_session_take(StreamSession *s) {
  memory_stream_take(&s->memory);
  return WASM_OK;
}

EMSCRIPTEN_KEEPALIVE void tq8_session_close(StreamSession *s) {
  // Null is accepted here, so a caller can close after a failed open.
  if (!s) return;
  output_enhancer_close(&s->enhancer);
  memory_stream_close(&s->memory);
  std::free(s);
}

}  // extern "C"
