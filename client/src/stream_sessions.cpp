// SPDX-License-Identifier: BSD-2-Clause
#include <tq8client/stream_sessions.h>

#include <cstdlib>
#include <cstring>

namespace {

// The input handed to a stream at a time: a megabyte of PCM gives 17 KB
// of slots, 1024 slots at most 1.8 MB of PCM (at warp 5). Comfort noise
// needs no input, so a run also stops once 4 MB of output are held, which
// then go to the caller's buffer.
const size_t kEncoderFeedBytes = 1 << 20;
const size_t kDecoderFeedBytes = kMemoryPieceFrames * LBC_SLOT_BYTES;
const int32_t kHeldOutputBytes = 4 << 20;

bool open_stream(const StreamApi &api, int32_t piece, int32_t totalSize, MemoryStream *memory,
                 std::string *error) {
  // When the plug-in has no error text to give, the failure is reported as a lack of memory.
  if (!memory_stream_open(memory, api, piece, totalSize)) {
    const char *text = api.error ? api.error() : nullptr;
    *error = text ? text : "Out of memory";
    return false;
  }
  // Must follow the open, which resets the limit to INT32_MAX.
  memory_stream_set_output_limit(memory, kHeldOutputBytes);
  return true;
}

// A full output has no session status of its own and would fall to the default; run_and_take deals
// with it before calling this.
SessionStatus session_status(MemoryStreamStatus status) {
  switch (status) {
    case MEMORY_STREAM_OK: return SESSION_OK;
    case MEMORY_STREAM_NO_MEMORY: return SESSION_NO_MEMORY;
    case MEMORY_STREAM_FAILED: return SESSION_FAILED;
    default: return SESSION_FAULT;
  }
}

// Runs the stream over its input, handing each run's output to take (false
// when it cannot keep it) until the stream waits for more input.
template <typename Take>
SessionStatus run_and_take(MemoryStream *memory, const StopCheck *check, Take take) {
  for (;;) {
    MemoryStreamStatus status = memory_stream_run(memory, false);
    // Taken before the status is looked at, so output made ahead of a failure still reaches the
    // caller. Clearing it afterwards makes room for the next run.
    bool kept = take(memory);
    memory_stream_take(memory);
    if (!kept) return SESSION_NO_MEMORY;
    // Only a full output means that the stream has more to give right now; any other status ends
    // the loop.
    if (status != MEMORY_STREAM_OUTPUT_FULL) return session_status(status);
    if (stop_requested(check)) return SESSION_STOPPED;
  }
}

// Hands data to the stream in pieces and runs it after each.
template <typename Take>
SessionStatus feed_pieces(MemoryStream *memory, const uint8_t *data, size_t size, size_t pieceBytes,
                          const StopCheck *check, Take take) {
  // The end is tested after the run, so empty data still runs the stream once, which lets a
  // decoder deliver comfort noise. With pieces of 1048576 bytes, 2621440 bytes go as two full
  // pieces and one of 524288.
  for (size_t at = 0;;) {
    size_t n = size - at < pieceBytes ? size - at : pieceBytes;
    uint8_t *destination = nullptr;
    if (!memory_stream_reserve_input(memory, static_cast<int32_t>(n), &destination))
      return SESSION_NO_MEMORY;
    if (n > 0) std::memcpy(destination, data + at, n);
    at += n;
    SessionStatus status = run_and_take(memory, check, take);
    // Tested before the stop check, so a stop that comes after the last piece does not turn a
    // finished feed into a stopped one.
    if (status != SESSION_OK || at == size) return status;
    if (stop_requested(check)) return SESSION_STOPPED;
  }
}

// Appends the slots a run delivered to out.
bool move_slots(MemoryStream *memory, uint8_t *out, size_t *written) {
  // Nothing here knows the size of out: the caller must provide room for all slots its input can
  // give.
  size_t n = static_cast<size_t>(memory_stream_output_size(memory));
  if (n > 0) std::memcpy(out + *written, memory_stream_output(memory), n);
  *written += n;
  return true;
}

// Grows by half, or to the exact need if that is more: with capacity 1000 and size 900, adding 200
// gives 1500 and adding 2000 gives 2900. If realloc fails, the old samples stay valid and owned by
// b.
bool sample_buffer_append(SampleBuffer *b, const int16_t *samples, size_t n) {
  if (n > b->capacity - b->size) {
    size_t capacity = b->capacity + b->capacity / 2;
    if (capacity < b->size + n) capacity = b->size + n;
    void *grown = std::realloc(b->data, capacity * sizeof(int16_t));
    if (!grown) return false;
    b->data = static_cast<int16_t *>(grown);
    b->capacity = capacity;
  }
  if (n > 0) std::memcpy(b->data + b->size, samples, n * sizeof(int16_t));
  b->size += n;
  return true;
}

}  // namespace

// Stopping is known only to sessions; the failures share the texts of memory_stream_status_text,
// which may ask the plug-in for its own message.
const char *session_status_text(const MemoryStream *memory, SessionStatus status) {
  switch (status) {
    case SESSION_OK: return "ok";
    case SESSION_STOPPED: return "stopped";
    case SESSION_NO_MEMORY: return memory_stream_status_text(memory, MEMORY_STREAM_NO_MEMORY);
    case SESSION_FAILED: return memory_stream_status_text(memory, MEMORY_STREAM_FAILED);
    default: return memory_stream_status_text(memory, MEMORY_STREAM_FAULT);
  }
}

bool encoder_session_open(EncoderSession *s, const StreamApi &api, int32_t totalSize,
                          std::string *error) {
  return open_stream(api, stream_piece_bytes(PROVIDER_ENCODER, STREAM_PACING_MEMORY), totalSize,
                     &s->memory, error);
}

// Adds to *written and stores behind it, so one counter, set to 0 at the start, can serve a whole
// series of feeds into the same buffer.
SessionStatus encoder_session_feed(EncoderSession *s, const int16_t *pcm, size_t count,
                                   uint8_t *out, const StopCheck *check, size_t *written) {
  return feed_pieces(&s->memory, reinterpret_cast<const uint8_t *>(pcm), count * sizeof(int16_t),
                     kEncoderFeedBytes, check,
                     [&](MemoryStream *m) { return move_slots(m, out, written); });
}

// Marks the input as ended, which cannot be taken back, and collects the slots the stream still
// gives. They are moved out even when the run failed.
SessionStatus encoder_session_finish(EncoderSession *s, uint8_t *out, size_t *written) {
  MemoryStreamStatus status = memory_stream_run(&s->memory, true);
  move_slots(&s->memory, out, written);
  memory_stream_take(&s->memory);
  return session_status(status);
}

void encoder_session_close(EncoderSession *s) { memory_stream_close(&s->memory); }

// Resetting the struct makes a second call harmless and leaves the buffer ready for new samples.
void sample_buffer_free(SampleBuffer *b) {
  std::free(b->data);
  *b = SampleBuffer{};
}

// On failure nothing stays open: if the enhancer cannot be made, the stream opened just before is
// closed again. The start settings are sent last, when both exist.
bool decoder_session_open(DecoderSession *s, const StreamApi &api, int32_t totalSize,
                          const DecoderStart &start, std::string *error) {
  if (!open_stream(api, stream_piece_bytes(PROVIDER_DECODER, STREAM_PACING_MEMORY), totalSize,
                   &s->memory, error))
    return false;
  if (!output_enhancer_open(&s->enhancer, start)) {
    memory_stream_close(&s->memory);
    *error = "Out of memory";
    return false;
  }
  decoder_stream_start(api, s->memory.stream, start);
  return true;
}

void decoder_session_set_warp(DecoderSession *s, float warp) {
  decoder_stream_set_warp(s->memory.api, s->memory.stream, warp);
}

// Only sets the parameter; the noise itself comes out of a later decoder_session_feed, which may
// be given no data.
void decoder_session_set_comfort_noise(DecoderSession *s, int32_t frames) {
  decoder_stream_set_comfort_noise(s->memory.api, s->memory.stream, frames);
}

SessionStatus decoder_session_feed(DecoderSession *s, const uint8_t *data, size_t size,
                                   SampleBuffer *pcm, const StopCheck *check) {
  return feed_pieces(&s->memory, data, size, kDecoderFeedBytes, check, [&](MemoryStream *m) {
    size_t count = static_cast<size_t>(memory_stream_output_size(m)) / sizeof(int16_t);
    // Kept as an index, because the append may move the data to a new address.
    size_t at = pcm->size;
    if (!sample_buffer_append(pcm, reinterpret_cast<const int16_t *>(memory_stream_output(m)),
                              count))
      return false;
    // Works in place on the new samples alone, so each passes through the enhancer once and in
    // order.
    output_enhancer_apply(&s->enhancer, reinterpret_cast<uint8_t *>(pcm->data + at),
                          count * sizeof(int16_t));
    return true;
  });
}

void decoder_session_close(DecoderSession *s) {
  output_enhancer_close(&s->enhancer);
  memory_stream_close(&s->memory);
}
