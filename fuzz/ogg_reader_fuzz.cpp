// SPDX-License-Identifier: BSD-2-Clause
// Fuzzes the Ogg TQ8 reader (container/): fuzzed bytes, or a stream the
// writer made from fuzzed slots and then damaged, fed in fuzzed pieces.
//
// Input layout:
//   byte 0       flags: bit 0 the payload is slots for the writer (their
//                padding cleared) instead of the stream's bytes
//   bytes 1-2    length L of the operation list, little-endian
//   bytes 3..    L bytes of operations, then the payload
//
// Operations: with flag bit 0 first the writer's frames per packet
// (1 + b % 60) and frames per page (1 + b), a length choice (b % 3: every
// sample, the exact last frame, one frame short) and the number n of
// damages (b % 8), then n damages (u16 offset, byte to xor); then the
// piece sizes of the feeding (op % 4: 0 one byte, 1 1 + b bytes, 2 1 + u16
// bytes, 3 the rest).
//
// What must hold: a read gives TQ8C_HEADERS at most once and before any
// frame; the final status is END, W_TRUNCATED or an error, and repeats;
// every slot handed out has zero padding; chunks hold at most
// TQ8_OGG_CHUNK_FRAMES slots and their positions follow the frames and the
// losses; the counters add up; frames and losses are bounded by what the
// input's bytes can hold; the length is at most what the frames give; the
// pieces change nothing against feeding the input at once; a stream with
// headers is detected as Ogg TQ8. From the writer: the undamaged stream
// gives back the slots, its length and END; a damaged one gives only
// original slots, each at its own position.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "tq8container/frame_pack.h"
#include "tq8container/ogg_tq8.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Outcome {
  Tq8cStatus end = TQ8C_OK;
  bool headers = false;
  Bytes slots;  // lost frames as 0xFF slots
  std::vector<uint64_t> positions;
  uint64_t lost = 0;
  uint64_t unchecked = 0;
  uint64_t length = UINT64_MAX;
  Tq8OggInfo info{};
};

int append(void *user, const uint8_t *data, size_t size) {
  static_cast<Bytes *>(user)->insert(static_cast<Bytes *>(user)->end(), data, data + size);
  return 0;
}

// Reads the input in pieces of the sizes the operations give (null: at once).
Outcome read_all(const Bytes &input, FuzzReader *pieces) {
  Outcome o;
  Tq8OggReader *r = nullptr;
  FUZZ_CHECK(tq8_ogg_reader_create(&r) == TQ8C_OK, "create");
  size_t fed = 0;
  uint64_t position = 0;
  int headerCalls = 0;
  for (int guard = 0;; ++guard) {
    FUZZ_CHECK(guard < 10000000, "the reader does not finish");
    Tq8OggChunk chunk;
    Tq8cStatus s = tq8_ogg_reader_read(r, &chunk);
    if (s == TQ8C_NEED_DATA) {
      if (fed == input.size()) {
        tq8_ogg_reader_end_input(r);
        continue;
      }
      size_t n = next_piece(pieces, input.size() - fed);
      FUZZ_CHECK(tq8_ogg_reader_feed(r, input.data() + fed, n) == TQ8C_OK, "feed");
      fed += n;
      continue;
    }
    if (s == TQ8C_HEADERS) {
      FUZZ_CHECK(++headerCalls == 1 && o.slots.empty(), "headers twice or after frames");
      FUZZ_CHECK(tq8_ogg_reader_info(r, &o.info) == TQ8C_OK, "info");
      o.headers = true;
      continue;
    }
    if (s != TQ8C_OK) {
      FUZZ_CHECK(s == TQ8C_END || s == TQ8C_W_TRUNCATED || tq8c_is_error(s), "status %d", s);
      Tq8OggChunk again;
      FUZZ_CHECK(tq8_ogg_reader_read(r, &again) == s, "the final status does not repeat");
      o.end = s;
      break;
    }
    FUZZ_CHECK(o.headers, "frames before the headers");
    FUZZ_CHECK(chunk.count <= TQ8_OGG_CHUNK_FRAMES && (chunk.count > 0 || chunk.lostBefore > 0),
               "chunk of %zu", chunk.count);
    FUZZ_CHECK(chunk.firstFrame == position + chunk.lostBefore, "position");
    for (size_t k = 0; k < chunk.count; ++k) {
      FUZZ_CHECK(tq8_check_slot(chunk.slots + k * LBC_SLOT_BYTES) == TQ8C_OK, "slot with padding");
    }
    FUZZ_CHECK(chunk.lostBefore <= 8 * uint64_t(input.size()) + 8, "lost %llu of %zu bytes",
               (unsigned long long)chunk.lostBefore, input.size());
    o.positions.push_back(chunk.firstFrame);
    o.slots.insert(o.slots.end(), chunk.lostBefore * LBC_SLOT_BYTES, 0xFF);
    o.slots.insert(o.slots.end(), chunk.slots, chunk.slots + chunk.count * LBC_SLOT_BYTES);
    o.lost += chunk.lostBefore;
    position += chunk.lostBefore + chunk.count;
  }
  Tq8OggCounters c;
  tq8_ogg_reader_counters(r, &c);
  FUZZ_CHECK(
      c.framesLost == o.lost && c.framesRead + c.framesLost == o.slots.size() / LBC_SLOT_BYTES,
      "counters");
  FUZZ_CHECK(
      c.framesRead <= 4 * uint64_t(input.size()) && c.framesLost <= 4 * uint64_t(input.size()),
      "more frames than bytes hold");
  FUZZ_CHECK(
      c.framesUnchecked <= c.framesRead && (c.framesUnchecked == 0 || o.end == TQ8C_W_TRUNCATED),
      "unchecked frames");
  o.unchecked = c.framesUnchecked;
  if (tq8_ogg_reader_length(r, &o.length) == TQ8C_OK) {
    FUZZ_CHECK(o.length <= position * LBC_FRAME_SAMPLES, "length beyond the frames");
  }
  tq8_ogg_reader_destroy(&r);
  FUZZ_CHECK(r == nullptr, "destroy");
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in;
  if (!split_input(data, size, &in)) return 0;
  Bytes slots, stream;
  uint64_t samples = TQ8_OGG_LENGTH_ALL;
  bool damaged = false;
  if (in.flags & 1) {
    slots = encoder_slots(in.payload, in.payloadSize, 20000);
    size_t count = slots.size() / LBC_SLOT_BYTES;
    Tq8OggWriterOptions o;
    tq8_ogg_writer_options_default(&o);
    o.framesPerPacket = 1 + in.ops.u8() % 60;
    o.framesPerPage = 1 + in.ops.u8();
    uint8_t lengthChoice = in.ops.u8() % 3;
    if (count > 0 && lengthChoice == 1) samples = count * LBC_FRAME_SAMPLES - o.preSkip - 179;
    if (count > 0 && lengthChoice == 2) samples = count * LBC_FRAME_SAMPLES - o.preSkip - 180;
    if (count * LBC_FRAME_SAMPLES < size_t(o.preSkip) + 180) samples = TQ8_OGG_LENGTH_ALL;
    Tq8OggWriter *w = nullptr;
    FUZZ_CHECK(tq8_ogg_writer_create(&w, &o, append, &stream) == TQ8C_OK, "writer");
    FUZZ_CHECK(tq8_ogg_writer_write(w, slots.data(), count) == TQ8C_OK, "write");
    Tq8cStatus finished = tq8_ogg_writer_finish(w, samples);
    if (lengthChoice == 2 && samples != TQ8_OGG_LENGTH_ALL) {
      FUZZ_CHECK(finished == TQ8C_E_BAD_LENGTH, "a length a frame short accepted");
      samples = TQ8_OGG_LENGTH_ALL;
      FUZZ_CHECK(tq8_ogg_writer_finish(w, samples) == TQ8C_OK, "finish");
    } else {
      FUZZ_CHECK(finished == TQ8C_OK, "finish %d", finished);
    }
    tq8_ogg_writer_destroy(&w);
    int damages = in.ops.u8() % 8;
    for (int i = 0; i < damages; ++i) {
      size_t at = in.ops.u16() % stream.size();
      uint8_t x = in.ops.u8();
      stream[at] ^= x;
      damaged |= x != 0;
    }
  } else {
    stream.assign(in.payload, in.payload + in.payloadSize);
  }

  Outcome whole = read_all(stream, nullptr);
  Outcome pieces = read_all(stream, &in.ops);
  FUZZ_CHECK(whole.end == pieces.end && whole.slots == pieces.slots &&
                 whole.positions == pieces.positions && whole.length == pieces.length,
             "pieces change the result (%d, %d)", whole.end, pieces.end);
  if (whole.headers) {
    FUZZ_CHECK(tq8_ogg_detect(stream.data(), stream.size()) == TQ8_DETECT_OGG_TQ8, "not detected");
  }

  if (in.flags & 1) {
    if (!damaged) {
      FUZZ_CHECK(whole.end == TQ8C_END && whole.slots == slots,
                 "the written stream does not read back");
      uint64_t want = samples == TQ8_OGG_LENGTH_ALL
                          ? (slots.size() / LBC_SLOT_BYTES * LBC_FRAME_SAMPLES > 270
                                 ? slots.size() / LBC_SLOT_BYTES * LBC_FRAME_SAMPLES - 270
                                 : 0)
                          : samples;
      FUZZ_CHECK(whole.length == want, "length");
    } else {
      // Only pages that pass their CRC are read: every frame handed out is
      // the original one at its place.
      // (Frames from an incomplete last page are not checked by a CRC: a
      // damaged length there reads like a cut.)
      size_t checked = whole.slots.size() / LBC_SLOT_BYTES - whole.unchecked;
      FUZZ_CHECK(checked <= slots.size() / LBC_SLOT_BYTES, "more frames than written");
      for (size_t k = 0; k < checked; ++k) {
        const uint8_t *got = &whole.slots[k * LBC_SLOT_BYTES];
        if (got[0] == 0xFF && got[5] == 0xFF) continue;  // lost
        FUZZ_CHECK(std::memcmp(got, &slots[k * LBC_SLOT_BYTES], LBC_SLOT_BYTES) == 0,
                   "frame %zu moved", k);
      }
    }
  }
  return 0;
}
