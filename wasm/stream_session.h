// A stream of the plug-in driven from memory: the caller appends input,
// runs the stream and takes the output it has produced. The streams are
// reached through the entry tables the plug-in registered with the broker,
// by their names, as a host application reaches them.
#ifndef TQ8_WASM_STREAM_SESSION_H
#define TQ8_WASM_STREAM_SESSION_H

#include <cstdint>

#include "plinth_client.h"
#include "wasm_status.h"

// Bytes waiting to be read from read to size, in a block that grows.
struct ByteQueue {
  uint8_t *data;
  int32_t size;
  int32_t capacity;
  int32_t read;
};

enum SessionKind : int32_t { SESSION_ENCODER = 0, SESSION_DECODER = 1 };

struct StreamSession {
  StreamApi api;
  ZubStream stream;
  SessionKind kind;
  int32_t piece;     // bytes asked of each process call
  ByteQueue input;   // fetched by the stream
  bool inputEnded;   // no more input will come: short fetches end the stream
  ByteQueue output;  // what the stream delivered since the last take
};

extern "C" {

// Opens an encoder (kind 0) or decoder (kind 1) stream.
WasmStatus tq8_session_open(int32_t kind, StreamSession **session);
// Decoder only: the warp factor (refused outside the codec's range) and the
// comfort-noise frames to start with. Both apply before the first run.
WasmStatus tq8_session_set_warp(StreamSession *session, float warp);
WasmStatus tq8_session_set_comfort_noise(StreamSession *session, int32_t frames);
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
