// SPDX-License-Identifier: BSD-2-Clause
// A stream of the plug-in (encoder or decoder, through its entry table)
// driven from memory: the caller appends input, runs the stream and takes
// the output it has produced.
//
// Before the input has ended, the stream's fetches are served whole or not
// at all: a short fetch would end the stream, while a fetch of nothing
// leaves it where it was, to go on when more input comes. So only whole
// PCM blocks and whole slots are coded until the caller says the input has
// ended; then the stream runs to its end, the last partial block or slot
// included (the encoder's padded last slot comes out of the call after the
// one that codes it, so the end is two calls in a row that deliver
// nothing).
//
// A stream that stops short while a whole input block or slot is still
// unread has failed (a codec call inside it refused; the provider's error
// text says why): a run reports it instead of taking it for a wait.
#ifndef TQ8_CLIENT_MEMORY_STREAM_H
#define TQ8_CLIENT_MEMORY_STREAM_H

#include <cstdint>

#include <tq8client/plinth_client.h>

// Bytes waiting to be read from read to size, in a block that grows.
struct ByteQueue {
  uint8_t *data;
  int32_t size;
  int32_t capacity;
  int32_t read;
};

struct MemoryStream {
  StreamApi api;
  ZubStream stream;
  int32_t piece;        // bytes asked of each process call
  int32_t inputUnit;    // bytes the stream fetches at a time, 0 when it does not say
  ByteQueue input;      // fetched by the stream
  bool inputEnded;      // no more input will come
  ByteQueue output;     // what the stream delivered since the last take
  int32_t outputLimit;  // a run stops before its output would pass this
};

enum MemoryStreamStatus : int32_t {
  MEMORY_STREAM_OK = 0,
  MEMORY_STREAM_NO_MEMORY = 1,    // a queue could not grow
  MEMORY_STREAM_FAULT = 2,        // the stream delivered a count outside its request
  MEMORY_STREAM_OUTPUT_FULL = 3,  // the output reached its limit: take it and run again
  MEMORY_STREAM_FAILED = 4  // the stream stopped with whole input unread (see the provider's error)
};

// The text of a status; for MEMORY_STREAM_FAILED the provider's error text
// when it has one.
const char *memory_stream_status_text(const MemoryStream *s, MemoryStreamStatus status);

// Opens a stream of api asking for piece bytes a call; totalSize is the
// whole input's size where known (0 otherwise: it only serves "Percent
// done"). False when piece is below 1 or the stream cannot be opened (the
// provider's error text says why); *s then holds nothing to close.
bool memory_stream_open(MemoryStream *s, const StreamApi &api, int32_t piece, int32_t totalSize);
// Makes room for bytes more input at the end of the queue and hands back
// where the caller writes them; they count as input at once. False when
// the queue cannot grow.
bool memory_stream_reserve_input(MemoryStream *s, int32_t bytes, uint8_t **destination);
// Runs the stream over the input it has; with ended set, to its end. A
// run stops early with MEMORY_STREAM_OUTPUT_FULL when one more request
// would take the output held past its limit (a stream making comfort noise
// delivers without input); nothing is lost, and after a take the next run
// goes on where it stopped.
MemoryStreamStatus memory_stream_run(MemoryStream *s, bool ended);
// The output held at which a run stops; open sets it to the most a queue
// holds. A run always makes one request, however small the limit.
void memory_stream_set_output_limit(MemoryStream *s, int32_t bytes);
// The output delivered since the last take; take empties it.
inline const uint8_t *memory_stream_output(const MemoryStream *s) {
  return s->output.data + s->output.read;
}
inline int32_t memory_stream_output_size(const MemoryStream *s) {
  return s->output.size - s->output.read;
}
void memory_stream_take(MemoryStream *s);
// Unread input bytes (less than one block or slot after a run).
inline int32_t memory_stream_pending(const MemoryStream *s) {
  return s->input.size - s->input.read;
}
// Closes the stream and frees the queues; a closed or never opened record
// is accepted.
void memory_stream_close(MemoryStream *s);

#endif
