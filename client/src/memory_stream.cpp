// SPDX-License-Identifier: BSD-2-Clause
#include <tq8client/memory_stream.h>

#include <cstdlib>
#include <cstring>

namespace {

// Grows the queue so that bytes more fit after size, first moving the
// unread part to the front.
bool queue_reserve(ByteQueue *q, int32_t bytes) {
  // With size 100 and read 60, the 40 unread bytes move to offset 0, size becomes 40 and read 0.
  // The regions may overlap, hence memmove.
  if (q->read > 0) {
    int32_t unread = q->size - q->read;
    if (unread > 0) std::memmove(q->data, q->data + q->read, static_cast<size_t>(unread));
    q->size = unread;
    q->read = 0;
  }
  // Compared by subtraction, since adding first could overflow int32_t.
  if (bytes > INT32_MAX - q->size) return false;
  int32_t needed = q->size + bytes;
  if (needed <= q->capacity) return true;
  // Doubling in 64 bits cannot overflow: an empty queue that needs 10000 bytes goes 4096, 8192,
  // 16384. The cap below still covers needed, which fits in an int32_t.
  int64_t capacity = q->capacity > 0 ? q->capacity : 4096;
  while (capacity < needed) capacity *= 2;
  if (capacity > INT32_MAX) capacity = INT32_MAX;
  // A failed realloc leaves the old block valid, so q->data is replaced only on success.
  uint8_t *grown = static_cast<uint8_t *>(std::realloc(q->data, static_cast<size_t>(capacity)));
  if (!grown) return false;
  q->data = grown;
  q->capacity = static_cast<int32_t>(capacity);
  return true;
}

// The stream's input callback. Until the input has ended it gives the full count or nothing: with
// 100 bytes unread and 160 asked for, it returns 0 now and 100 once inputEnded is set.
int32_t TQ8_HOSTCALL queue_fetch(ZephWord user, void *destination, int32_t count, int32_t) {
  MemoryStream *s = reinterpret_cast<MemoryStream *>(user);
  if (count <= 0) return 0;
  int32_t unread = s->input.size - s->input.read;
  int32_t n = unread >= count ? count : (s->inputEnded ? unread : 0);
  if (n > 0) std::memcpy(destination, s->input.data + s->input.read, static_cast<size_t>(n));
  s->input.read += n;
  return n;
}

}  // namespace

// The stream is given the address of s for its callback, so s must not move while the stream is
// open. Clearing s first lets memory_stream_close work after a failed open.
bool memory_stream_open(MemoryStream *s, const StreamApi &api, int32_t piece, int32_t totalSize) {
  std::memset(s, 0, sizeof *s);
  // A run asks for piece bytes until a call gives less: that needs a piece
  // of at least one byte.
  if (piece < 1) return false;
  s->api = api;
  s->piece = piece;
  s->outputLimit = INT32_MAX;
  s->stream = api.open(reinterpret_cast<ZephWord>(s), queue_fetch, totalSize);
  if (!s->stream) return false;
  ZephWord unit = api.get(s->stream, plugin_name::kMinimumInputBlock);
  // An unusable unit becomes 0, which turns off the failure test in memory_stream_run.
  s->inputUnit = unit > 0 && unit <= INT32_MAX ? static_cast<int32_t>(unit) : 0;
  return true;
}

// Counts the bytes as queued at once, so the caller must fill them before the next run. A later
// reserve may move the data and leave the pointer stale.
bool memory_stream_reserve_input(MemoryStream *s, int32_t bytes, uint8_t **destination) {
  *destination = nullptr;
  if (bytes < 0 || !queue_reserve(&s->input, bytes)) return false;
  *destination = s->input.data + s->input.size;
  s->input.size += bytes;
  return true;
}

// Before the end of input, a short piece ends the run. After it, only two empty pieces in a row
// do, and a piece with data resets the count. Once ended is passed, it stays in force.
MemoryStreamStatus memory_stream_run(MemoryStream *s, bool ended) {
  if (ended) s->inputEnded = true;
  for (int zeros = 0; zeros < 2;) {
    // An empty output is exempt, so a limit below one piece still lets every run make progress.
    if (s->output.size > 0 && s->piece > s->outputLimit - s->output.size)
      return MEMORY_STREAM_OUTPUT_FULL;
    if (!queue_reserve(&s->output, s->piece)) return MEMORY_STREAM_NO_MEMORY;
    int32_t n = s->api.process(s->stream, s->output.data + s->output.size, s->piece);
    if (n < 0 || n > s->piece) return MEMORY_STREAM_FAULT;
    s->output.size += n;
    // A short piece is normal when input is lacking; with a whole unit still pending it can only
    // mean that the stream failed.
    if (n < s->piece && s->inputUnit > 0 && memory_stream_pending(s) >= s->inputUnit)
      return MEMORY_STREAM_FAILED;
    if (!s->inputEnded) {
      if (n < s->piece) break;  // waiting for input
      continue;
    }
    zeros = n == 0 ? zeros + 1 : 0;
  }
  return MEMORY_STREAM_OK;
}

const char *memory_stream_status_text(const MemoryStream *s, MemoryStreamStatus status) {
  switch (status) {
    case MEMORY_STREAM_OK: return "ok";
    case MEMORY_STREAM_NO_MEMORY: return "out of memory for the stream's input or output";
    case MEMORY_STREAM_FAULT: return "the plug-in's stream delivered more than it was asked for";
    case MEMORY_STREAM_OUTPUT_FULL: return "the output reached its limit";
    case MEMORY_STREAM_FAILED: {
      const char *text = s->api.error ? s->api.error() : nullptr;
      return text && *text ? text : "the plug-in's stream failed";
    }
  }
  return "unknown status";
}

void memory_stream_set_output_limit(MemoryStream *s, int32_t bytes) { s->outputLimit = bytes; }

// Forgets the output but keeps its buffer for the next run.
void memory_stream_take(MemoryStream *s) { s->output.size = s->output.read = 0; }

// The stream goes first because its callback reads s->input. The cleared pointers make a second
// call do nothing.
void memory_stream_close(MemoryStream *s) {
  if (s->stream) s->api.close(s->stream);
  s->stream = nullptr;
  std::free(s->input.data);
  std::free(s->output.data);
  s->input = ByteQueue{};
  s->output = ByteQueue{};
}
