// SPDX-License-Identifier: BSD-2-Clause
// Coded files of either kind (.TQS slots, Ogg TQ8) for the JavaScript
// interface, over the client's coded-file reader and writer: a reader fed
// in pieces that hands out the slots to decode (each passed through the
// Decoder's channel, each lost frame concealed by it) and trims the decoded
// output to the file's length; what a file holds as tq8 info --json gives
// it; a writer of whole files.
#include <emscripten/emscripten.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <tq8/lbc.h>
#include <tq8client/coded_file.h>
#include <tq8client/coded_info.h>

#include "channel_session.h"
#include "wasm_status.h"

namespace {

// The most bytes the interface hands the reader at once: whole slots that,
// with a partial slot left from before, fit the reader's first buffer
// (4096 bytes), so that a Decoder's memory does not grow with its input.
constexpr int32_t kReadPieceBytes = 680 * LBC_SLOT_BYTES;

struct CodedSession {
  CodedReader reader;
  SlotChannel clear;           // for callers without a channel: conceals by repeating
  std::vector<uint8_t> slots;  // delivered since the last take
  CodedTrim trim;
  double warp;
  int64_t lead;  // comfort-noise samples ahead of the frames
};

// The reader's refusal as the interface reports it: WASM_E_CONTAINER for a
// damaged or invalid Ogg TQ8 stream, WASM_E_REFUSED for input of another
// kind; *fault its text.
WasmStatus refusal(const CodedReader *r, const char **fault) {
  if (r->status == CODED_E_NO_MEMORY) return WASM_E_NO_MEMORY;
  *fault = coded_reader_error_text(r);
  return r->status == CODED_E_CONTAINER ? WASM_E_CONTAINER : WASM_E_REFUSED;
}

// The figures of a reader, as doubles: kind, headers read (0/1), pre-skip,
// length stated (0/1), that length, input rate, codec version, frames read,
// frames lost, damaged regions, bytes skipped, packets garbled, frames
// unchecked, truncated (0/1). The Ogg header fields are 0 for a .TQS file.
constexpr int kFacts = 14;

void reader_facts(const CodedReader *r, double *out) {
  Tq8OggInfo info{};
  coded_reader_ogg_info(r, &info);
  Tq8OggCounters c{};
  if (r->ogg) tq8_ogg_reader_counters(r->ogg, &c);
  bool known = r->lengthKnown && r->length != TQ8_OGG_LENGTH_ALL;
  const double facts[kFacts] = {static_cast<double>(r->kind),
                                r->headersGiven ? 1.0 : 0.0,
                                static_cast<double>(r->preSkip),
                                known ? 1.0 : 0.0,
                                known ? static_cast<double>(r->length) : 0.0,
                                static_cast<double>(info.inputRate),
                                static_cast<double>(info.codecVersion),
                                static_cast<double>(r->counts.frames),
                                static_cast<double>(r->counts.lost),
                                static_cast<double>(r->counts.damagedRegions),
                                static_cast<double>(c.bytesSkipped),
                                static_cast<double>(r->counts.garbledPackets),
                                static_cast<double>(r->counts.unchecked),
                                r->counts.truncated ? 1.0 : 0.0};
  std::memcpy(out, facts, sizeof facts);
}

// Hands a copy of text to the caller (to free with free).
WasmStatus hand_out(const void *data, size_t size, uint8_t **out, int32_t *outSize) {
  *out = static_cast<uint8_t *>(std::malloc(size + 1));
  if (!*out) return WASM_E_NO_MEMORY;
  if (size) std::memcpy(*out, data, size);
  (*out)[size] = 0;
  *outSize = static_cast<int32_t>(size);
  return WASM_OK;
}

int collect(void *user, const uint8_t *data, size_t size) {
  auto *out = static_cast<std::vector<uint8_t> *>(user);
  out->insert(out->end(), data, data + size);
  return 0;
}

}  // namespace

extern "C" {

// Opens a reader whose output is decoded at warp with leadSamples of
// comfort noise first. Any bytes that are not Ogg are taken for slots, as
// the module has always decoded them.
EMSCRIPTEN_KEEPALIVE WasmStatus tq8_coded_open(double warp, int32_t leadSamples,
                                               CodedSession **session) {
  *session = nullptr;
  auto *s = new (std::nothrow) CodedSession{};
  if (!s) return WASM_E_NO_MEMORY;
  if (coded_reader_open(&s->reader) != CODED_OK) {
    coded_reader_close(&s->reader);
    delete s;
    return WASM_E_NO_MEMORY;
  }
  s->reader.anySlots = true;
  s->slots.reserve(kReadPieceBytes + LBC_SLOT_BYTES);
  ChannelOptions clear = channel_default_options();
  channel_start(&s->clear, &clear);
  s->warp = warp;
  s->lead = leadSamples;
  coded_trim_start(&s->trim, &s->reader, warp, s->lead);
  *session = s;
  return WASM_OK;
}

EMSCRIPTEN_KEEPALIVE int32_t tq8_coded_piece_bytes() { return kReadPieceBytes; }

// The number of figures tq8_coded_facts and tq8_coded_info write.
EMSCRIPTEN_KEEPALIVE int32_t tq8_coded_fact_count() { return kFacts; }

// Takes size more bytes (the last of them if ended) and reads what it can:
// the slots to decode, through channel (null: a clear one); bytes after a
// .TQS file's last whole slot are left out. An empty input gives no slots.
// A refused input: see refusal above.
EMSCRIPTEN_KEEPALIVE WasmStatus tq8_coded_run(CodedSession *s, ChannelSession *channel,
                                              const uint8_t *bytes, int32_t size, int32_t ended,
                                              const char **fault) {
  *fault = nullptr;
  if (size < 0) return WASM_E_ARGUMENT;
  CodedReader *r = &s->reader;
  if (!r->inputEnded) {
    if (coded_reader_feed(r, bytes, static_cast<size_t>(size)) == CODED_E_NO_MEMORY)
      return WASM_E_NO_MEMORY;
    if (ended) coded_reader_end_input(r);
  }
  SlotChannel *through = channel ? &channel->channel : &s->clear;
  for (;;) {
    CodedChunk chunk;
    CodedStatus status = coded_reader_read(r, &chunk);
    if (status == CODED_NEED_DATA) return WASM_OK;
    if (status == CODED_E_EMPTY) return WASM_OK;
    if (status == CODED_HEADERS) {
      // The pre-skip is known now, and no slot has been decoded yet.
      coded_trim_start(&s->trim, r, s->warp, s->lead);
      continue;
    }
    if (status == CODED_END) return WASM_OK;
    if (status != CODED_OK) return refusal(r, fault);
    size_t at = s->slots.size();
    s->slots.resize(at + (chunk.lostBefore + chunk.count) * LBC_SLOT_BYTES);
    coded_chunk_slots(through, &chunk, s->slots.data() + at);
  }
}

// The slots delivered since the last take; take empties them.
EMSCRIPTEN_KEEPALIVE void tq8_coded_output(CodedSession *s, uint8_t **data, int32_t *size) {
  *data = s->slots.data();
  *size = static_cast<int32_t>(s->slots.size());
}

EMSCRIPTEN_KEEPALIVE void tq8_coded_take(CodedSession *s) { s->slots.clear(); }

// Trims n decoded samples in place to what the file plays: returns how
// many are kept, moved to the front.
EMSCRIPTEN_KEEPALIVE int32_t tq8_coded_trim(CodedSession *s, int16_t *samples, int32_t n) {
  if (n <= 0) return 0;
  coded_trim_update(&s->trim, &s->reader, s->warp);
  return static_cast<int32_t>(coded_trim_samples(&s->trim, samples, static_cast<size_t>(n)));
}

// The reader's figures (kFacts doubles, see reader_facts).
EMSCRIPTEN_KEEPALIVE void tq8_coded_facts(const CodedSession *s, double *out) {
  reader_facts(&s->reader, out);
}

// An Ogg TQ8 file's vendor string and tags ("NAME=VALUE"), once its
// headers are read; null otherwise.
EMSCRIPTEN_KEEPALIVE const char *tq8_coded_vendor(const CodedSession *s) {
  return coded_reader_vendor(&s->reader);
}

EMSCRIPTEN_KEEPALIVE int32_t tq8_coded_tag_count(const CodedSession *s) {
  return static_cast<int32_t>(coded_reader_tag_count(&s->reader));
}

EMSCRIPTEN_KEEPALIVE const char *tq8_coded_tag(const CodedSession *s, int32_t index) {
  return index < 0 ? nullptr : coded_reader_tag(&s->reader, static_cast<size_t>(index));
}

EMSCRIPTEN_KEEPALIVE void tq8_coded_close(CodedSession *s) {
  if (!s) return;
  coded_reader_close(&s->reader);
  delete s;
}

// The record of tq8 info --json for a whole file (any bytes that are not
// Ogg taken for slots), without the file name: *json (to free with free)
// and the reader's figures in facts (kFacts doubles). A refused input: see
// refusal above.
EMSCRIPTEN_KEEPALIVE WasmStatus tq8_coded_info(const uint8_t *bytes, int32_t size, uint8_t **json,
                                               int32_t *jsonSize, double *facts,
                                               const char **fault) {
  *json = nullptr;
  *fault = nullptr;
  if (size < 0) return WASM_E_ARGUMENT;
  CodedInfoReader r;
  WasmStatus status = WASM_OK;
  if (coded_info_open(&r) != CODED_OK) {
    status = WASM_E_NO_MEMORY;
  } else {
    r.reader.anySlots = true;
    if (coded_info_add(&r, bytes, static_cast<size_t>(size)) != CODED_OK ||
        coded_info_end(&r) != CODED_OK) {
      status = refusal(&r.reader, fault);
    } else {
      reader_facts(&r.reader, facts);
      std::string text = coded_info_json(r.info, "");
      status = hand_out(text.data(), text.size(), json, jsonSize);
    }
  }
  coded_info_close(&r);
  return status;
}

// Zero samples to feed the encoder after its input for a file of kind
// (0 .TQS, 1 Ogg TQ8), so that its frames cover the pre-skip and the
// whole input.
EMSCRIPTEN_KEEPALIVE int32_t tq8_coded_encoder_padding(int32_t ogg) {
  CodedWriterOptions options;
  coded_writer_options_default(&options, ogg ? CODED_KIND_OGG : CODED_KIND_TQS);
  return static_cast<int32_t>(coded_encoder_padding(options.kind, options.ogg.preSkip));
}

// The pre-skip an Ogg TQ8 file gets from the writer.
EMSCRIPTEN_KEEPALIVE int32_t tq8_coded_default_pre_skip() {
  CodedWriterOptions options;
  coded_writer_options_default(&options, CODED_KIND_OGG);
  return options.ogg.preSkip;
}

// Writes count slots as an Ogg TQ8 file whose length after the pre-skip is
// samples (negative: every decoded sample), with tagCount NUL-terminated
// "NAME=VALUE" tags one after the other at tags, and the input rate for
// information. On success *data (to free with free) and *size hold the
// file; a refusal is WASM_E_CONTAINER with its text in *fault.
EMSCRIPTEN_KEEPALIVE WasmStatus tq8_coded_write(const uint8_t *slots, int32_t count, double samples,
                                                const char *tags, int32_t tagCount,
                                                int32_t inputRate, uint8_t **data, int32_t *size,
                                                const char **fault) {
  *data = nullptr;
  *size = 0;
  *fault = nullptr;
  if (count < 0 || tagCount < 0 || inputRate < 0) return WASM_E_ARGUMENT;
  std::vector<const char *> tagList;
  for (int32_t k = 0; k < tagCount; ++k) {
    tagList.push_back(tags);
    tags += std::strlen(tags) + 1;
  }
  CodedWriterOptions options;
  coded_writer_options_default(&options, CODED_KIND_OGG);
  options.ogg.tags = tagList.data();
  options.ogg.tagCount = tagList.size();
  options.ogg.inputRate = static_cast<uint32_t>(inputRate);
  std::vector<uint8_t> out;
  CodedWriter writer;
  CodedStatus status = coded_writer_open(&writer, &options, collect, &out);
  if (status == CODED_OK)
    status = coded_writer_write(&writer, slots, static_cast<size_t>(count) * LBC_SLOT_BYTES);
  if (status == CODED_OK)
    status = coded_writer_finish(&writer,
                                 samples < 0 ? TQ8_OGG_LENGTH_ALL : static_cast<uint64_t>(samples));
  WasmStatus result = WASM_OK;
  if (status == CODED_E_NO_MEMORY) {
    result = WASM_E_NO_MEMORY;
  } else if (status != CODED_OK) {
    *fault = coded_writer_error_text(&writer);
    result = WASM_E_CONTAINER;
  } else {
    result = hand_out(out.data(), out.size(), data, size);
  }
  coded_writer_close(&writer);
  return result;
}

}  // extern "C"
