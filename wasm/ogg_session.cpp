// Ogg TQ8 files for the JavaScript interface: a reader that turns a stream
// fed piece by piece into ".TQS" slots, a concealment slot in place of each
// lost frame, and a writer that packs slots into a whole stream. Decoding,
// the channel and the trimming to the stream's length stay with the
// interface, which treats these slots as it treats a ".TQS" file's.
#include <emscripten/emscripten.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <tq8/lbc.h>
#include <tq8client/tqs_info.h>
#include <tq8container/ogg_tq8.h>

#include "wasm_status.h"

namespace {

// The reader's state as the interface sees it.
enum OggState : int32_t {
  OGG_HEADERS_PENDING = 0,
  OGG_AUDIO = 1,
  OGG_ENDED = 2,
  OGG_TRUNCATED = 3
};

struct OggSession {
  Tq8OggReader *reader;
  OggState state;
  Tq8cStatus failure;          // the reader's error, once it failed
  std::vector<uint8_t> slots;  // delivered since the last take
  uint8_t lastSlot[LBC_SLOT_BYTES];
  bool haveSlot;
  uint64_t concealed;  // slots made for lost frames
  TqsInfo frames;      // the frames the stream holds, lost ones not counted
};

// Appends the slots standing in for lost frames: lbc_conceal_slot from the
// last good slot (the silent frame when none came yet).
void conceal(OggSession *s, uint64_t lost) {
  uint8_t slot[LBC_SLOT_BYTES];
  for (uint64_t k = 1; k <= lost; ++k) {
    if (s->haveSlot) {
      uint32_t run = k > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(k);
      lbc_conceal_slot(s->lastSlot, run, slot);
    } else {
      std::memset(slot, 0, sizeof slot);
      slot[0] = LBC_CLASS_SILENT;
    }
    s->slots.insert(s->slots.end(), slot, slot + LBC_SLOT_BYTES);
  }
  s->concealed += lost;
}

WasmStatus fail(OggSession *s, Tq8cStatus status) {
  s->failure = status;
  return status == TQ8C_E_NO_MEMORY ? WASM_E_NO_MEMORY : WASM_E_CONTAINER;
}

// Collects the writer's pages.
int collect(void *user, const uint8_t *data, size_t size) {
  auto *out = static_cast<std::vector<uint8_t> *>(user);
  out->insert(out->end(), data, data + size);
  return 0;
}

}  // namespace

extern "C" {

// What tq8_ogg_detect finds at the start of size bytes (TQ8_DETECT_*).
EMSCRIPTEN_KEEPALIVE int32_t tq8_container_detect(const uint8_t *bytes, int32_t size) {
  return tq8_ogg_detect(bytes, size < 0 ? 0 : static_cast<size_t>(size));
}

// The text of a container status.
EMSCRIPTEN_KEEPALIVE const char *tq8_container_status_text(int32_t status) {
  return tq8c_status_text(static_cast<Tq8cStatus>(status));
}

// The writer's default pre-skip: the samples a player drops from the start
// of the decoded output.
EMSCRIPTEN_KEEPALIVE int32_t tq8_ogg_default_pre_skip() {
  Tq8OggWriterOptions options;
  tq8_ogg_writer_options_default(&options);
  return options.preSkip;
}

EMSCRIPTEN_KEEPALIVE WasmStatus tq8_ogg_open(OggSession **session) {
  *session = nullptr;
  auto *s = new (std::nothrow) OggSession{};
  if (!s) return WASM_E_NO_MEMORY;
  if (tq8_ogg_reader_create(&s->reader) != TQ8C_OK) {
    delete s;
    return WASM_E_NO_MEMORY;
  }
  *session = s;
  return WASM_OK;
}

// Takes size more bytes of the stream, then reads what it can (to the end
// once ended is set): the slots delivered, the lost frames concealed.
// WASM_E_CONTAINER when the reader refuses the stream (the reason from
// tq8_ogg_facts).
EMSCRIPTEN_KEEPALIVE WasmStatus tq8_ogg_run(OggSession *s, const uint8_t *bytes, int32_t size,
                                            int32_t ended) {
  if (s->failure != TQ8C_OK) return fail(s, s->failure);
  if (size < 0) return WASM_E_ARGUMENT;
  if (s->state == OGG_ENDED || s->state == OGG_TRUNCATED) return WASM_OK;
  Tq8cStatus status = tq8_ogg_reader_feed(s->reader, bytes, static_cast<size_t>(size));
  if (status == TQ8C_OK && ended) status = tq8_ogg_reader_end_input(s->reader);
  if (status != TQ8C_OK) return fail(s, status);
  for (;;) {
    Tq8OggChunk chunk;
    status = tq8_ogg_reader_read(s->reader, &chunk);
    if (status == TQ8C_NEED_DATA) return WASM_OK;
    if (status == TQ8C_HEADERS) {
      s->state = OGG_AUDIO;
    } else if (status == TQ8C_END || status == TQ8C_W_TRUNCATED) {
      // Input that ends before both headers is no stream to play.
      if (s->state == OGG_HEADERS_PENDING) return fail(s, TQ8C_E_BAD_HEADER);
      s->state = status == TQ8C_END ? OGG_ENDED : OGG_TRUNCATED;
      return WASM_OK;
    } else if (status == TQ8C_OK) {
      conceal(s, chunk.lostBefore);
      size_t bytesIn = chunk.count * LBC_SLOT_BYTES;
      s->slots.insert(s->slots.end(), chunk.slots, chunk.slots + bytesIn);
      tqs_info_add(&s->frames, chunk.slots, bytesIn);
      if (chunk.count > 0) {
        std::memcpy(s->lastSlot, chunk.slots + bytesIn - LBC_SLOT_BYTES, LBC_SLOT_BYTES);
        s->haveSlot = true;
      }
    } else {
      return fail(s, status);
    }
  }
}

// The slots delivered since the last take; take empties them.
EMSCRIPTEN_KEEPALIVE void tq8_ogg_output(OggSession *s, uint8_t **data, int32_t *size) {
  *data = s->slots.data();
  *size = static_cast<int32_t>(s->slots.size());
}

EMSCRIPTEN_KEEPALIVE void tq8_ogg_take(OggSession *s) { s->slots.clear(); }

// The stream's facts, as doubles: state (OggState), failure status,
// pre-skip, length known (0/1), length in samples after the pre-skip,
// input rate, codec version, frames read, frames lost, damaged regions,
// bytes skipped, packets garbled, frames unchecked, slots concealed,
// serial. The header fields are 0 until the headers are read.
EMSCRIPTEN_KEEPALIVE void tq8_ogg_facts(const OggSession *s, double *out) {
  Tq8OggInfo info{};
  tq8_ogg_reader_info(s->reader, &info);
  uint64_t length = 0;
  bool known = tq8_ogg_reader_length(s->reader, &length) == TQ8C_OK;
  Tq8OggCounters c{};
  tq8_ogg_reader_counters(s->reader, &c);
  const double facts[] = {static_cast<double>(s->state),
                          static_cast<double>(s->failure),
                          static_cast<double>(info.preSkip),
                          known ? 1.0 : 0.0,
                          static_cast<double>(length),
                          static_cast<double>(info.inputRate),
                          static_cast<double>(info.codecVersion),
                          static_cast<double>(c.framesRead),
                          static_cast<double>(c.framesLost),
                          static_cast<double>(c.damagedRegions),
                          static_cast<double>(c.bytesSkipped),
                          static_cast<double>(c.packetsGarbled),
                          static_cast<double>(c.framesUnchecked),
                          static_cast<double>(s->concealed),
                          static_cast<double>(info.serial)};
  std::memcpy(out, facts, sizeof facts);
}

// The vendor string, the number of tags and tag index ("NAME=VALUE"), once
// the headers are read (else null and 0).
EMSCRIPTEN_KEEPALIVE const char *tq8_ogg_vendor(const OggSession *s) {
  const char *vendor = nullptr;
  return tq8_ogg_reader_vendor(s->reader, &vendor) == TQ8C_OK ? vendor : nullptr;
}

EMSCRIPTEN_KEEPALIVE int32_t tq8_ogg_tag_count(const OggSession *s) {
  size_t count = 0;
  tq8_ogg_reader_tag_count(s->reader, &count);
  return static_cast<int32_t>(count);
}

EMSCRIPTEN_KEEPALIVE const char *tq8_ogg_tag(const OggSession *s, int32_t index) {
  const char *tag = nullptr;
  if (index < 0 || tq8_ogg_reader_tag(s->reader, static_cast<size_t>(index), &tag) != TQ8C_OK)
    return nullptr;
  return tag;
}

// The record tq8_info_json writes, over the frames read so far.
EMSCRIPTEN_KEEPALIVE WasmStatus tq8_ogg_frames_json(const OggSession *s, char *text,
                                                    int32_t capacity) {
  if (capacity <= 0) return WASM_E_ARGUMENT;
  TqsInfo info = s->frames;
  tqs_info_end(&info);
  std::string json = tqs_info_json(info, "");
  if (json.size() >= static_cast<size_t>(capacity)) return WASM_E_ARGUMENT;
  std::memcpy(text, json.c_str(), json.size() + 1);
  return WASM_OK;
}

EMSCRIPTEN_KEEPALIVE void tq8_ogg_close(OggSession *s) {
  if (!s) return;
  tq8_ogg_reader_destroy(&s->reader);
  delete s;
}

// Writes count slots as a whole stream whose length after the pre-skip is
// samples (negative: every decoded sample), with tagCount NUL-terminated
// "NAME=VALUE" tags one after the other at tags, and the input rate for
// information. On success *data (to free with free) and *size hold the
// stream; WASM_E_CONTAINER when the writer refuses, its reason in *failure.
EMSCRIPTEN_KEEPALIVE WasmStatus tq8_ogg_write(const uint8_t *slots, int32_t count, double samples,
                                              const char *tags, int32_t tagCount, int32_t inputRate,
                                              uint8_t **data, int32_t *size, int32_t *failure) {
  *data = nullptr;
  *size = 0;
  *failure = TQ8C_OK;
  if (count < 0 || tagCount < 0 || inputRate < 0) return WASM_E_ARGUMENT;
  std::vector<const char *> tagList;
  for (int32_t k = 0; k < tagCount; ++k) {
    tagList.push_back(tags);
    tags += std::strlen(tags) + 1;
  }
  Tq8OggWriterOptions options;
  tq8_ogg_writer_options_default(&options);
  options.tags = tagList.data();
  options.tagCount = tagList.size();
  options.inputRate = static_cast<uint32_t>(inputRate);
  std::vector<uint8_t> out;
  Tq8OggWriter *writer = nullptr;
  Tq8cStatus status = tq8_ogg_writer_create(&writer, &options, collect, &out);
  if (status == TQ8C_OK) status = tq8_ogg_writer_write(writer, slots, static_cast<size_t>(count));
  if (status == TQ8C_OK) {
    status = tq8_ogg_writer_finish(
        writer, samples < 0 ? TQ8_OGG_LENGTH_ALL : static_cast<uint64_t>(samples));
  }
  tq8_ogg_writer_destroy(&writer);
  if (status != TQ8C_OK) {
    *failure = status;
    return status == TQ8C_E_NO_MEMORY ? WASM_E_NO_MEMORY : WASM_E_CONTAINER;
  }
  *data = static_cast<uint8_t *>(std::malloc(out.size()));
  if (!*data) return WASM_E_NO_MEMORY;
  std::memcpy(*data, out.data(), out.size());
  *size = static_cast<int32_t>(out.size());
  return WASM_OK;
}

}  // extern "C"
