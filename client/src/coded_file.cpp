// SPDX-License-Identifier: BSD-2-Clause
#include <tq8client/coded_file.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <tq8/lbc.h>
#include <tq8container/frame_pack.h>

namespace {

// The most slots one read of a ".TQS" file hands out.
constexpr size_t kTqsChunkSlots = TQ8_OGG_CHUNK_FRAMES;
// Bytes tq8_ogg_detect may want before it can tell.
constexpr size_t kDetectBytes = 290;

// Both lookups take the first match, so the order matters: CODED_KIND_OGG is named "ogg", while
// "tq8" is only a second spelling that coded_kind_parse accepts.
const struct {
  int32_t kind;
  const char *name;
} kKindNames[] = {{CODED_KIND_OGG, "ogg"}, {CODED_KIND_OGG, "tq8"}, {CODED_KIND_TQS, "tqs"}};

// Makes room for more bytes behind heldSize, first by dropping those already read, then by
// growing. Either step can move the bytes, so slots that read_tqs handed out earlier are no longer
// valid after this call.
bool held_reserve(CodedReader *r, size_t more) {
  if (r->heldRead > 0 && r->heldSize + more > r->heldCapacity) {
    std::memmove(r->held, r->held + r->heldRead, r->heldSize - r->heldRead);
    r->heldSize -= r->heldRead;
    r->heldRead = 0;
  }
  if (r->heldSize + more <= r->heldCapacity) return true;
  // Doubling keeps the number of reallocations low over many small feeds: with 4000 bytes held and
  // 5000 more to come, 4096 grows to 8192 and then to 16384.
  size_t capacity = r->heldCapacity ? r->heldCapacity : 4096;
  while (capacity < r->heldSize + more) capacity *= 2;
  // On failure realloc leaves the old block as it was; the reader still owns it, and
  // coded_reader_close frees it.
  uint8_t *grown = static_cast<uint8_t *>(std::realloc(r->held, capacity));
  if (!grown) return false;
  r->held = grown;
  r->heldCapacity = capacity;
  return true;
}

// A failure sticks: feed and read return the stored status from then on, and the container status
// is kept for the error text.
CodedStatus reader_fail(CodedReader *r, CodedStatus status, Tq8cStatus container = TQ8C_OK) {
  r->status = status;
  r->container = container;
  return status;
}

// Tells the kind from the bytes held; CODED_NEED_DATA while they cannot.
CodedStatus tell_kind(CodedReader *r) {
  const uint8_t *bytes = r->held + r->heldRead;
  size_t size = r->heldSize - r->heldRead;
  // No bytes is an error only once the input has ended; before that, detection runs on nothing and
  // may ask for more.
  if (size == 0 && r->inputEnded) return reader_fail(r, CODED_E_EMPTY);
  int found = tq8_ogg_detect(bytes, size);
  // Waiting stops at kDetectBytes or at the end of the input. A result still short by then falls
  // through to the checks below, which treat anything not starting like an Ogg page as slots.
  if (found == TQ8_DETECT_SHORT && !r->inputEnded && size < kDetectBytes) return CODED_NEED_DATA;
  if (found == TQ8_DETECT_OTHER_OGG) return reader_fail(r, CODED_E_OTHER_OGG);
  // An Ogg page cut short before it shows its first packet: a cut file.
  if (found == TQ8_DETECT_SHORT && size >= 4 && std::memcmp(bytes, "OggS", 4) == 0)
    return reader_fail(r, CODED_E_CONTAINER, TQ8C_W_TRUNCATED);
  if (found == TQ8_DETECT_OGG_TQ8) {
    Tq8cStatus s = tq8_ogg_reader_create(&r->ogg);
    if (s != TQ8C_OK) return reader_fail(r, CODED_E_NO_MEMORY, s);
    // The Ogg reader takes over all the bytes held so far. Later feeds go straight to it, so the
    // held buffer is emptied and stays unused for this kind.
    s = tq8_ogg_reader_feed(r->ogg, bytes, size);
    if (s != TQ8C_OK) return reader_fail(r, CODED_E_CONTAINER, s);
    // If the input ended before the kind was known, coded_reader_end_input had no Ogg reader to
    // tell, so the end is passed on here.
    if (r->inputEnded) tq8_ogg_reader_end_input(r->ogg);
    r->heldSize = r->heldRead = 0;
    r->kind = CODED_KIND_OGG;
    return CODED_OK;
  }
  // Slots: the first must be one an encoder writes.
  if (size < LBC_SLOT_BYTES && !r->inputEnded) return CODED_NEED_DATA;
  // With anySlots set the first slot is not checked. An ended input shorter than one slot also
  // passes, and read_tqs then reports it as trailing bytes.
  if (!r->anySlots && size >= LBC_SLOT_BYTES && tq8_check_slot(bytes) != TQ8C_OK)
    return reader_fail(r, CODED_E_NOT_SLOTS);
  r->kind = CODED_KIND_TQS;
  return CODED_OK;
}

// Hands out whole slots in place, without copying: chunk->slots points into the held buffer and
// must be used before the next feed. A partial slot at the end waits there for the rest of its
// bytes.
CodedStatus read_tqs(CodedReader *r, CodedChunk *chunk) {
  size_t size = r->heldSize - r->heldRead;
  size_t count = std::min(size / LBC_SLOT_BYTES, kTqsChunkSlots);
  if (count == 0) {
    if (!r->inputEnded) return CODED_NEED_DATA;
    // The leftover bytes are counted but not consumed, so they can still be found at heldRead; the
    // drain of coded_info.cpp picks them up there.
    r->counts.trailingBytes = size;
    r->ended = true;
    return CODED_END;
  }
  const uint8_t *slots = r->held + r->heldRead;
  // A slot that fails the check is only counted. It is still handed out and still counts as a
  // frame.
  for (size_t k = 0; k < count; ++k)
    if (tq8_check_slot(slots + k * LBC_SLOT_BYTES) != TQ8C_OK) r->counts.paddingSlots += 1;
  chunk->slots = slots;
  chunk->count = count;
  r->heldRead += count * LBC_SLOT_BYTES;
  r->counts.frames += count;
  return CODED_OK;
}

// The counters are running totals of the Ogg reader, so they are assigned rather than added;
// calling this after every read counts nothing twice.
void take_ogg_counters(CodedReader *r) {
  Tq8OggCounters c{};
  tq8_ogg_reader_counters(r->ogg, &c);
  r->counts.frames = c.framesRead;
  r->counts.lost = c.framesLost;
  r->counts.damagedRegions = c.damagedRegions;
  r->counts.garbledPackets = c.packetsGarbled;
  r->counts.unchecked = c.framesUnchecked;
  uint64_t length = 0;
  // The length may become known only some way into the stream, so it is asked for after each read
  // until it is there, and then stays fixed.
  if (!r->lengthKnown && tq8_ogg_reader_length(r->ogg, &length) == TQ8C_OK) {
    r->lengthKnown = true;
    r->length = length;
  }
}

CodedStatus read_ogg(CodedReader *r, CodedChunk *chunk) {
  Tq8OggChunk got{};
  Tq8cStatus s = tq8_ogg_reader_read(r->ogg, &got);
  // Taken before the status is looked at, so that the counts are also current when the read ends
  // or fails.
  take_ogg_counters(r);
  switch (s) {
    case TQ8C_HEADERS: {
      Tq8OggInfo info{};
      tq8_ogg_reader_info(r->ogg, &info);
      r->preSkip = info.preSkip;
      // From here on coded_reader_ogg_info answers, and preSkip holds the value that
      // coded_trim_start needs.
      r->headersGiven = true;
      return CODED_HEADERS;
    }
    case TQ8C_OK:
      chunk->slots = got.slots;
      chunk->count = got.count;
      chunk->lostBefore = got.lostBefore;
      return CODED_OK;
    case TQ8C_NEED_DATA: return CODED_NEED_DATA;
    // A cut file is no failure: it ends like a whole one, with the truncated flag as the only
    // difference, and the frames read before the cut remain usable.
    case TQ8C_W_TRUNCATED: r->counts.truncated = true; [[fallthrough]];
    case TQ8C_END: r->ended = true; return CODED_END;
    case TQ8C_E_NOT_TQ8: return reader_fail(r, CODED_E_OTHER_OGG, s);
    case TQ8C_E_NO_MEMORY: return reader_fail(r, CODED_E_NO_MEMORY, s);
    default: return reader_fail(r, CODED_E_CONTAINER, s);
  }
}

// As in the reader, the first failure sticks: writing and finishing return it without touching the
// sink again.
CodedStatus writer_fail(CodedWriter *w, CodedStatus status, Tq8cStatus container = TQ8C_OK) {
  w->status = status;
  w->container = container;
  return status;
}

// Whole slots to the file.
CodedStatus write_slots(CodedWriter *w, const uint8_t *slots, size_t count) {
  if (count == 0) return CODED_OK;
  if (w->kind == CODED_KIND_OGG) {
    Tq8cStatus s = tq8_ogg_writer_write(w->ogg, slots, count);
    if (s != TQ8C_OK) return writer_fail(w, CODED_E_CONTAINER, s);
  } else {
    // Bytes are added here for slots only. For Ogg, ogg_sink counts them as the pages come out,
    // since headers and page framing make them differ from the slot bytes.
    if (w->sink(w->user, slots, count * LBC_SLOT_BYTES) != 0)
      return writer_fail(w, CODED_E_CONTAINER, TQ8C_E_SINK);
    w->bytes += count * LBC_SLOT_BYTES;
  }
  // Reached only when the write succeeded, so a failed batch adds no frames.
  w->frames += count;
  return CODED_OK;
}

// The Ogg writer's pages on their way to the caller's sink, counted.
int ogg_sink(void *user, const uint8_t *data, size_t size) {
  CodedWriter *w = static_cast<CodedWriter *>(user);
  w->bytes += size;
  return w->sink(w->user, data, size);
}

}  // namespace

// Gives null for a kind without a name, CODED_KIND_UNKNOWN included, so callers must check before
// printing.
const char *coded_kind_name(int32_t kind) {
  for (const auto &k : kKindNames)
    if (k.kind == kind) return k.name;
  return nullptr;
}

// The comparison is case-sensitive, and a null name gives CODED_KIND_UNKNOWN.
int32_t coded_kind_parse(const char *name) {
  for (const auto &k : kKindNames)
    if (name && std::strcmp(name, k.name) == 0) return k.kind;
  return CODED_KIND_UNKNOWN;
}

int32_t coded_kind_of_name(const char *path) {
  size_t n = std::strlen(path);
  // Setting bit 0x20 folds the two letters to lower case, so "call.TQ8" and "call.tq8" both give
  // Ogg. Every other name, even one without an extension, gives slots.
  bool ogg = n >= 4 && path[n - 4] == '.' && (path[n - 3] | 0x20) == 't' &&
             (path[n - 2] | 0x20) == 'q' && path[n - 1] == '8';
  return ogg ? CODED_KIND_OGG : CODED_KIND_TQS;
}

// Only Ogg has a pre-skip that tells the decoder what to drop; a slot file records none, so
// padding there would stay audible as delay.
uint32_t coded_encoder_padding(int32_t kind, uint16_t preSkip) {
  return kind == CODED_KIND_OGG ? preSkip : 0;
}

// Clears the whole struct without freeing anything, so a reader in use must be closed before it is
// opened again. For the same reason anySlots has to be set after this call, not before.
CodedStatus coded_reader_open(CodedReader *reader) {
  std::memset(reader, 0, sizeof *reader);
  reader->kind = CODED_KIND_UNKNOWN;
  reader->status = CODED_OK;
  reader->container = TQ8C_OK;
  return held_reserve(reader, 4096) ? CODED_OK : reader_fail(reader, CODED_E_NO_MEMORY);
}

// Also ends the life of any slots still pointing into the held buffer.
void coded_reader_close(CodedReader *reader) {
  tq8_ogg_reader_destroy(&reader->ogg);
  std::free(reader->held);
  reader->held = nullptr;
  reader->heldSize = reader->heldRead = reader->heldCapacity = 0;
}

CodedStatus coded_reader_feed(CodedReader *r, const uint8_t *data, size_t size) {
  // Feeding after the end is refused without storing a failure, so what was fed before can still
  // be read.
  if (r->inputEnded) return CODED_E_STATE;
  if (r->status != CODED_OK) return r->status;
  r->counts.bytes += size;
  if (size == 0) return CODED_OK;
  if (r->kind == CODED_KIND_OGG) {
    Tq8cStatus s = tq8_ogg_reader_feed(r->ogg, data, size);
    return s == TQ8C_OK ? CODED_OK : reader_fail(r, CODED_E_CONTAINER, s);
  }
  if (!held_reserve(r, size)) return reader_fail(r, CODED_E_NO_MEMORY);
  std::memcpy(r->held + r->heldSize, data, size);
  r->heldSize += size;
  return CODED_OK;
}

void coded_reader_end_input(CodedReader *r) {
  r->inputEnded = true;
  if (r->ogg) tq8_ogg_reader_end_input(r->ogg);
}

// Give one CODED_HEADERS first, then chunks, then CODED_END. CODED_NEED_DATA can come in between
// and means feed more, or end the input, and call again.
CodedStatus coded_reader_read(CodedReader *r, CodedChunk *chunk) {
  *chunk = CodedChunk{nullptr, 0, 0};
  if (r->status != CODED_OK) return r->status;
  if (r->kind == CODED_KIND_UNKNOWN) {
    CodedStatus told = tell_kind(r);
    if (told != CODED_OK) return told;
  }
  if (r->kind == CODED_KIND_OGG) return read_ogg(r, chunk);
  // A slot file has no headers, but one CODED_HEADERS is reported all the same, so that callers
  // handle both kinds in one loop.
  if (!r->headersGiven) {
    r->headersGiven = true;
    return CODED_HEADERS;
  }
  return read_tqs(r, chunk);
}

bool coded_reader_ogg_info(const CodedReader *r, Tq8OggInfo *info) {
  return r->ogg && r->headersGiven && tq8_ogg_reader_info(r->ogg, info) == TQ8C_OK;
}

const char *coded_reader_vendor(const CodedReader *r) {
  const char *vendor = nullptr;
  if (!r->ogg || tq8_ogg_reader_vendor(r->ogg, &vendor) != TQ8C_OK) return nullptr;
  return vendor;
}

size_t coded_reader_tag_count(const CodedReader *r) {
  size_t count = 0;
  if (!r->ogg || tq8_ogg_reader_tag_count(r->ogg, &count) != TQ8C_OK) return 0;
  return count;
}

const char *coded_reader_tag(const CodedReader *r, size_t index) {
  const char *tag = nullptr;
  if (!r->ogg || tq8_ogg_reader_tag(r->ogg, index, &tag) != TQ8C_OK) return nullptr;
  return tag;
}

const char *coded_reader_error_text(const CodedReader *r) {
  switch (r->status) {
    case CODED_OK: return "";
    case CODED_E_EMPTY: return "the input is empty";
    case CODED_E_OTHER_OGG: return "it is an Ogg stream of another codec, not Ogg TQ8";
    case CODED_E_NOT_SLOTS:
      return "it is neither Ogg TQ8 nor .TQS slots (its first slot has bits set after its "
             "frame, which no TQ8 encoder writes)";
    case CODED_E_NO_MEMORY: return "out of memory";
    case CODED_E_CONTAINER: return tq8c_status_text(r->container);
    default: return "call out of order";
  }
}

// Writes the lost frames first and then the received ones, keeping stream order for the channel.
// With lostBefore 2 and count 3 it writes five slots, the first two concealed, so out must have
// room for lostBefore + count slots.
void coded_chunk_slots(SlotChannel *channel, const CodedChunk *chunk, uint8_t *out) {
  for (uint64_t k = 0; k < chunk->lostBefore; ++k, out += LBC_SLOT_BYTES)
    channel_conceal(channel, out);
  for (size_t k = 0; k < chunk->count; ++k, out += LBC_SLOT_BYTES)
    channel_pass(channel, chunk->slots + k * LBC_SLOT_BYTES, out);
}

// Call it once the headers have been read, as preSkip is 0 until then. The pre-skip is scaled by
// warp, so 300 samples at 1.5 become 450, while leadSamples is taken as already in output samples.
void coded_trim_start(CodedTrim *trim, const CodedReader *reader, double warp,
                      int64_t leadSamples) {
  trim->lead = leadSamples;
  trim->skip = std::llround(static_cast<double>(reader->preSkip) * warp);
  trim->keep = -1;
  trim->seen = 0;
  coded_trim_update(trim, reader, warp);
}

// A keep of -1 means no limit at the end. It is set once, when the reader knows a definite length,
// so this can be called after every read.
void coded_trim_update(CodedTrim *trim, const CodedReader *reader, double warp) {
  if (trim->keep >= 0 || !reader->lengthKnown || reader->length == TQ8_OGG_LENGTH_ALL) return;
  trim->keep = std::llround(static_cast<double>(reader->length) * warp);
}

// Looks at the next n output samples and tells which to keep, returning how many it looked at,
// which can be fewer than n. With lead 100, skip 50, keep 200 and n 400, the first call returns
// 100 and keeps them all; the next, with n 300, returns 300 with first 50 and count 200.
size_t coded_trim_take(CodedTrim *trim, size_t n, size_t *first, size_t *count) {
  int64_t start = trim->seen, end = trim->seen + static_cast<int64_t>(n);
  if (start < trim->lead) {  // comfort noise ahead of the frames: kept whole
    end = std::min(end, trim->lead);
    trim->seen = end;
    *first = 0;
    *count = static_cast<size_t>(end - start);
    return *count;
  }
  trim->seen = end;
  int64_t from = std::max(start, trim->lead + trim->skip);
  int64_t to = trim->keep < 0 ? end : std::min(end, trim->lead + trim->skip + trim->keep);
  *first = from < to ? static_cast<size_t>(from - start) : 0;
  *count = from < to ? static_cast<size_t>(to - from) : 0;
  return n;
}

size_t coded_trim_samples(CodedTrim *trim, int16_t *samples, size_t n) {
  size_t kept = 0;
  // A block that crosses the end of the lead takes two rounds, because coded_trim_take stops at
  // that border.
  for (size_t at = 0; at < n;) {
    size_t first = 0, count = 0;
    size_t looked = coded_trim_take(trim, n - at, &first, &count);
    // Source and target can overlap, hence memmove. The kept samples close up at the front and
    // never overtake those still to be looked at.
    std::memmove(samples + kept, samples + at + first, count * sizeof(int16_t));
    kept += count;
    at += looked;
  }
  return kept;
}

void coded_writer_options_default(CodedWriterOptions *options, int32_t kind) {
  options->kind = kind;
  tq8_ogg_writer_options_default(&options->ogg);
}

CodedStatus coded_writer_open(CodedWriter *w, const CodedWriterOptions *options, CodedSink sink,
                              void *user) {
  std::memset(w, 0, sizeof *w);
  w->status = CODED_OK;
  w->kind = options->kind;
  w->sink = sink;
  w->user = user;
  if (w->kind != CODED_KIND_TQS && w->kind != CODED_KIND_OGG)
    return writer_fail(w, CODED_E_BAD_ARGUMENT);
  if (w->kind == CODED_KIND_OGG) {
    // The Ogg writer keeps w as its sink's user pointer, so the CodedWriter must stay at the same
    // address until it is closed.
    Tq8cStatus s = tq8_ogg_writer_create(&w->ogg, &options->ogg, ogg_sink, w);
    if (s != TQ8C_OK) return writer_fail(w, CODED_E_CONTAINER, s);
  }
  return CODED_OK;
}

// Takes pieces of any size and passes on whole slots only; the rest waits in partial. Two writes
// of half a slot each thus give one slot, written during the second.
CodedStatus coded_writer_write(CodedWriter *w, const uint8_t *bytes, size_t size) {
  if (w->status != CODED_OK) return w->status;
  size_t at = 0;
  if (w->partialSize > 0) {
    while (w->partialSize < LBC_SLOT_BYTES && at < size) w->partial[w->partialSize++] = bytes[at++];
    if (w->partialSize < LBC_SLOT_BYTES) return CODED_OK;
    // Emptied before the write, so the slot is not left pending if the sink fails.
    w->partialSize = 0;
    if (write_slots(w, w->partial, 1) != CODED_OK) return w->status;
  }
  size_t whole = (size - at) / LBC_SLOT_BYTES;
  if (write_slots(w, bytes + at, whole) != CODED_OK) return w->status;
  // Fewer bytes than a slot remain here and partial is empty, so they fit.
  at += whole * LBC_SLOT_BYTES;
  while (at < size) w->partial[w->partialSize++] = bytes[at++];
  return CODED_OK;
}

CodedStatus coded_writer_finish(CodedWriter *w, uint64_t samples) {
  if (w->status != CODED_OK) return w->status;
  // Checked before the Ogg stream is finished, so an input that ends within a slot fails instead
  // of giving a file that looks complete.
  if (w->partialSize > 0) return writer_fail(w, CODED_E_PARTIAL_SLOT);
  if (w->kind == CODED_KIND_OGG) {
    // Only Ogg records the sample count; for slots there is nothing left to write, and samples is
    // ignored.
    Tq8cStatus s = tq8_ogg_writer_finish(w->ogg, samples);
    if (s != TQ8C_OK) return writer_fail(w, CODED_E_CONTAINER, s);
  }
  return CODED_OK;
}

void coded_writer_close(CodedWriter *w) { tq8_ogg_writer_destroy(&w->ogg); }

const char *coded_writer_error_text(const CodedWriter *w) {
  switch (w->status) {
    case CODED_OK: return "";
    case CODED_E_PARTIAL_SLOT: return "the slots end with a partial slot";
    case CODED_E_BAD_ARGUMENT: return "unknown kind of coded file";
    case CODED_E_CONTAINER: return tq8c_status_text(w->container);
    default: return "call out of order";
  }
}
