// SPDX-License-Identifier: BSD-2-Clause
// A stream of the plug-in driven from memory (the client layer's driver),
// for the JavaScript interface. The streams are reached through the entry tables
// the plug-in registered with the broker, by their names, as a host
// application reaches them.
#ifndef TQ8_WASM_STREAM_SESSION_H
#define TQ8_WASM_STREAM_SESSION_H

#include <cstdint>

#include <tq8client/memory_stream.h>
#include <tq8client/stream_setup.h>

#include "wasm_status.h"

enum SessionKind : int32_t { SESSION_ENCODER = 0, SESSION_DECODER = 1 };

struct StreamSession {
  SessionKind kind;
  MemoryStream memory;
  OutputEnhancer enhancer;  // a decoder's, applied to every sample it delivers
};

extern "C" {

// Opens an encoder (kind 0) or decoder (kind 1) stream.
WasmStatus tq8_session_open(int32_t kind, StreamSession **session);
// Decoder only: the warp factor (refused outside the codec's range) and the
// comfort-noise frames to start with. Both apply before the first run.
WasmStatus tq8_session_set_warp(StreamSession *session, float warp);
WasmStatus tq8_session_set_comfort_noise(StreamSession *session, int32_t frames);
// Decoder only, before the first run: enhances the output for listening
// (lbc_enhance) when enhance is set; a decoder's output is exact without it.
WasmStatus tq8_session_set_enhance(StreamSession *session, int32_t enhance);
// Makes room for bytes more input at the end of the queue and hands back
// where the caller writes them; they count as input at once.
WasmStatus tq8_session_append(StreamSession *session, int32_t bytes, uint8_t **destination);
// Runs the stream over the input it has. Until ended is set, only whole
// slots and whole PCM blocks are fetched and the rest waits for more input;
// with ended set the stream is run to its end, its last partial block or
// slot included.
WasmStatus tq8_session_run(StreamSession *session, int32_t ended);
// The output delivered since the last take; take empties it.
WasmStatus tq8_session_output(StreamSession *session, uint8_t **data, int32_t *size);
WasmStatus tq8_session_take(StreamSession *session);
void tq8_session_close(StreamSession *session);

}  // extern "C"

#endif
