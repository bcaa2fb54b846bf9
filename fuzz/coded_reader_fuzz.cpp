// SPDX-License-Identifier: BSD-2-Clause
// Fuzzes the coded-file reader of the client layer (either kind, told by
// content), the info reader built on it and the trimming of the decoded
// output: fuzzed bytes, or a file the coded writer made from fuzzed slots
// and then damaged, fed in fuzzed pieces against feeding it at once.
//
// Input layout:
//   byte 0       flags: bit 0 the payload is slots for the writer (their
//                padding cleared) instead of the file's bytes, bit 1 the
//                writer writes Ogg TQ8 (else .TQS), bit 2 the reader takes
//                any bytes for slots (anySlots)
//   bytes 1-2    length L of the operation list, little-endian
//   bytes 3..    L bytes of operations, then the payload
//
// Operations: with flag bit 0 first the Ogg writer's frames per packet
// (1 + b % 60), frames per page (1 + b) and tags (b % 4 of them, each a
// value of b % 24 bytes), a length choice (b % 2: every sample, or the
// exact input of the frames) and the number n of damages (b % 8), then n
// damages (u16 offset, byte to xor); then the trim's warp (b, from a
// table) and lead samples (u16 % 4000); then the piece sizes of the
// feeding (op % 4: 0 one byte, 1 1 + b bytes, 2 1 + u16 bytes, 3 the
// rest), which the info reader is fed in as well, then the sizes the trim
// looks at (the same coding).
//
// What must hold: CODED_HEADERS once and before any slot; the final status
// is CODED_END or an error, repeats, has a text, and feeding after the end
// is refused; every slot of an Ogg file passes tq8_check_slot, and of a
// .TQS file exactly those counted otherwise fail it (never the first unless
// anySlots); the counters add up, frames and lost frames are bounded by
// what the bytes can hold; the pieces change nothing (slots,
// lost runs, tags, counts, status) against feeding at once, for the reader
// and the info reader alike, and the info reader agrees with the reader;
// the trim keeps exactly the lead and, after the pre-skip, never more than
// the stated length, in memory as in steps, and a trim started before the
// length was known ends as one started after. From the writer: the
// undamaged file gives back its slots, tags and length and ends cleanly.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <tq8client/coded_file.h>
#include <tq8client/coded_info.h>
#include "fuzz_support.h"
#include "tq8container/frame_pack.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Warps the trim scales the pre-skip and the length by.
const double kWarps[] = {1.0, 0.5, 2.0, 0.2, 5.0, 0.7, 1.5, 3.3};

struct Outcome {
  CodedStatus end = CODED_OK;
  Tq8cStatus container = TQ8C_OK;
  int32_t kind = CODED_KIND_UNKNOWN;
  bool headers = false;
  Bytes slots;
  // (slot position, frames lost before it), adjacent runs merged.
  std::vector<std::pair<uint64_t, uint64_t>> lost;
  std::string vendor;
  std::vector<std::string> tags;
  CodedCounters counts{};
  bool lengthKnown = false;
  uint64_t length = 0;
  uint16_t preSkip = 0;
  CodedTrim early{};  // started at the headers, updated at the end
  CodedTrim late{};   // started at the end
};

int append(void *user, const uint8_t *data, size_t size) {
  static_cast<Bytes *>(user)->insert(static_cast<Bytes *>(user)->end(), data, data + size);
  return 0;
}

// Reads the input through a CodedReader in pieces (null: at once).
Outcome read_all(const Bytes &input, FuzzReader *pieces, bool anySlots, double warp, int64_t lead) {
  Outcome o;
  CodedReader r;
  FUZZ_CHECK(coded_reader_open(&r) == CODED_OK, "open");
  r.anySlots = anySlots;
  size_t fed = 0;
  uint64_t position = 0, padded = 0;
  bool ended = false;
  for (int guard = 0;; ++guard) {
    FUZZ_CHECK(guard < 10000000, "the reader does not finish");
    CodedChunk chunk;
    CodedStatus s = coded_reader_read(&r, &chunk);
    if (s == CODED_NEED_DATA) {
      FUZZ_CHECK(!ended, "more data asked for after the end of the input");
      if (fed == input.size()) {
        coded_reader_end_input(&r);
        ended = true;
        continue;
      }
      size_t n = next_piece(pieces, input.size() - fed);
      FUZZ_CHECK(coded_reader_feed(&r, input.data() + fed, n) == CODED_OK, "feed");
      fed += n;
      continue;
    }
    if (s == CODED_HEADERS) {
      FUZZ_CHECK(!o.headers && o.slots.empty() && o.lost.empty(), "headers twice or after frames");
      FUZZ_CHECK(r.kind == CODED_KIND_OGG || r.kind == CODED_KIND_TQS, "kind %d", r.kind);
      o.headers = true;
      o.kind = r.kind;
      Tq8OggInfo info;
      FUZZ_CHECK(coded_reader_ogg_info(&r, &info) == (r.kind == CODED_KIND_OGG), "ogg info");
      const char *vendor = coded_reader_vendor(&r);
      FUZZ_CHECK((vendor != nullptr) == (r.kind == CODED_KIND_OGG), "vendor");
      o.vendor = vendor ? vendor : "";
      for (size_t t = 0; t < coded_reader_tag_count(&r); ++t) {
        const char *tag = coded_reader_tag(&r, t);
        FUZZ_CHECK(tag != nullptr, "tag %zu", t);
        o.tags.push_back(tag);
      }
      coded_trim_start(&o.early, &r, warp, lead);
      continue;
    }
    if (s != CODED_OK) {
      FUZZ_CHECK(s == CODED_END || (s >= CODED_E_EMPTY && s <= CODED_E_NO_MEMORY), "status %d", s);
      FUZZ_CHECK(coded_reader_read(&r, &chunk) == s, "the final status does not repeat");
      FUZZ_CHECK((s == CODED_END) == (*coded_reader_error_text(&r) == '\0'), "error text");
      if (s == CODED_END) {
        FUZZ_CHECK(fed == input.size() || r.kind == CODED_KIND_OGG, "slots end early");
        if (!ended) coded_reader_end_input(&r);
        FUZZ_CHECK(coded_reader_feed(&r, input.data(), 0) == CODED_E_STATE, "fed after the end");
      }
      o.end = s;
      o.container = r.container;
      break;
    }
    FUZZ_CHECK(o.headers, "frames before the headers");
    FUZZ_CHECK(chunk.count > 0 || chunk.lostBefore > 0, "empty chunk");
    FUZZ_CHECK(chunk.lostBefore <= 8 * uint64_t(input.size()) + 8, "lost %llu of %zu bytes",
               (unsigned long long)chunk.lostBefore, input.size());
    for (size_t k = 0; k < chunk.count; ++k) {
      bool clean = tq8_check_slot(chunk.slots + k * LBC_SLOT_BYTES) == TQ8C_OK;
      FUZZ_CHECK(clean || r.kind == CODED_KIND_TQS, "slot with padding from Ogg");
      FUZZ_CHECK(clean || anySlots || position + k > 0, "a first slot with padding taken");
      padded += clean ? 0 : 1;
    }
    if (chunk.lostBefore > 0) {
      if (!o.lost.empty() && o.lost.back().first == position)
        o.lost.back().second += chunk.lostBefore;
      else
        o.lost.emplace_back(position, chunk.lostBefore);
    }
    o.slots.insert(o.slots.end(), chunk.slots, chunk.slots + chunk.count * LBC_SLOT_BYTES);
    position += chunk.count;
  }
  o.counts = r.counts;
  o.lengthKnown = r.lengthKnown;
  o.length = r.length;
  o.preSkip = r.preSkip;
  const CodedCounters &c = r.counts;
  uint64_t lost = 0;
  for (const auto &run : o.lost) lost += run.second;
  FUZZ_CHECK(c.bytes == fed && fed <= input.size(), "bytes");
  FUZZ_CHECK(c.frames == position && c.lost == lost, "counters");
  if (o.kind == CODED_KIND_TQS) {
    FUZZ_CHECK(
        c.paddingSlots == padded && c.lost == 0 && !c.truncated && !r.lengthKnown && r.preSkip == 0,
        "slot counters");
    if (o.end == CODED_END)
      FUZZ_CHECK(c.frames == input.size() / LBC_SLOT_BYTES &&
                     c.trailingBytes == input.size() % LBC_SLOT_BYTES,
                 "slots of %zu bytes", input.size());
  } else {
    FUZZ_CHECK(c.paddingSlots == 0 && c.trailingBytes == 0, "Ogg counters");
    FUZZ_CHECK(c.frames <= 4 * uint64_t(input.size()), "more frames than bytes hold");
    FUZZ_CHECK(c.unchecked <= c.frames && (c.unchecked == 0 || c.truncated), "unchecked frames");
    FUZZ_CHECK(c.lost <= 4 * uint64_t(fed), "%llu frames lost in %zu bytes",
               (unsigned long long)c.lost, fed);
  }
  if (o.headers) coded_trim_update(&o.early, &r, warp);
  coded_trim_start(&o.late, &r, warp, lead);
  coded_reader_close(&r);
  return o;
}

bool same(const Outcome &a, const Outcome &b) {
  const CodedCounters &x = a.counts, &y = b.counts;
  return a.end == b.end && a.container == b.container && a.kind == b.kind &&
         a.headers == b.headers && a.slots == b.slots && a.lost == b.lost && a.vendor == b.vendor &&
         a.tags == b.tags && a.lengthKnown == b.lengthKnown && a.length == b.length &&
         a.preSkip == b.preSkip && x.frames == y.frames && x.lost == y.lost &&
         x.damagedRegions == y.damagedRegions && x.garbledPackets == y.garbledPackets &&
         x.unchecked == y.unchecked && x.paddingSlots == y.paddingSlots &&
         x.trailingBytes == y.trailingBytes && x.truncated == y.truncated;
}

// Reads the input through a CodedInfoReader in pieces (null: at once).
CodedStatus info_all(const Bytes &input, FuzzReader *pieces, bool anySlots, CodedInfo *info) {
  CodedInfoReader r;
  FUZZ_CHECK(coded_info_open(&r) == CODED_OK, "info open");
  r.reader.anySlots = anySlots;
  CodedStatus s = CODED_OK;
  for (size_t fed = 0; s == CODED_OK && fed < input.size();) {
    size_t n = next_piece(pieces, input.size() - fed);
    s = coded_info_add(&r, input.data() + fed, n);
    fed += n;
  }
  if (s == CODED_OK) s = coded_info_end(&r);
  *info = r.info;
  coded_info_close(&r);
  return s;
}

// The decoded output of the frames (at the warp, after the lead) through
// the trim, in the sizes the operations give: what it keeps must be the
// lead, then after the pre-skip at most the stated length.
void check_trim(const Outcome &o, uint64_t frames, double warp, FuzzReader *steps) {
  const CodedTrim &t = o.late;
  FUZZ_CHECK(t.skip == std::llround(o.preSkip * warp), "skip");
  bool stated = o.lengthKnown && o.length != TQ8_OGG_LENGTH_ALL;
  FUZZ_CHECK(stated ? t.keep == std::llround(double(o.length) * warp) : t.keep == -1, "keep");
  if (o.headers)
    FUZZ_CHECK(o.early.skip == t.skip && o.early.keep == t.keep && o.early.lead == t.lead,
               "a trim started early ends otherwise");
  // Bounded so that a run stays short: about a minute of output.
  if (frames > 4000) return;
  int64_t total = t.lead + std::llround(double(frames * LBC_FRAME_SAMPLES) * warp);
  int64_t after = std::max<int64_t>(0, total - t.lead - t.skip);
  int64_t want = t.lead + (t.keep >= 0 ? std::min(after, t.keep) : after);
  // The k-th sample kept is sample k of the lead, or the pre-skip later.
  auto kept_at = [&](int64_t k) { return k < t.lead ? k : k + t.skip; };

  CodedTrim stepped = t;
  int64_t kept = 0;
  for (int64_t at = 0; at < total;) {
    size_t n = next_piece(steps, static_cast<size_t>(total - at));
    size_t first = 0, count = 0;
    size_t looked = coded_trim_take(&stepped, n, &first, &count);
    FUZZ_CHECK(looked > 0 && looked <= n && first + count <= looked, "take %zu: %zu, %zu+%zu", n,
               looked, first, count);
    for (size_t k = 0; k < count; ++k, ++kept)
      FUZZ_CHECK(at + int64_t(first + k) == kept_at(kept), "sample %lld kept at %lld",
                 (long long)kept, (long long)(at + int64_t(first + k)));
    at += int64_t(looked);
  }
  FUZZ_CHECK(kept == want, "kept %lld, want %lld", (long long)kept, (long long)want);

  CodedTrim memory = t;
  std::vector<int16_t> samples(static_cast<size_t>(total));
  for (size_t k = 0; k < samples.size(); ++k) samples[k] = int16_t(k * 7919);
  size_t n = coded_trim_samples(&memory, samples.data(), samples.size());
  FUZZ_CHECK(int64_t(n) == kept, "in memory %zu, in steps %lld", n, (long long)kept);
  for (size_t k = 0; k < n; ++k)
    FUZZ_CHECK(samples[k] == int16_t(kept_at(int64_t(k)) * 7919), "in memory sample %zu", k);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in;
  if (!split_input(data, size, &in)) return 0;
  bool fromWriter = in.flags & 1, ogg = in.flags & 2, anySlots = in.flags & 4;
  Bytes slots, file;
  std::vector<std::string> tags;
  uint64_t samples = TQ8_OGG_LENGTH_ALL;
  bool damaged = false;
  if (fromWriter) {
    slots = encoder_slots(in.payload, in.payloadSize, 20000);
    size_t count = slots.size() / LBC_SLOT_BYTES;
    CodedWriterOptions options;
    coded_writer_options_default(&options, ogg ? CODED_KIND_OGG : CODED_KIND_TQS);
    options.ogg.framesPerPacket = 1 + in.ops.u8() % 60;
    options.ogg.framesPerPage = 1 + in.ops.u8();
    int tagCount = in.ops.u8() % 4;
    for (int t = 0; t < tagCount; ++t) {
      std::string tag = "T" + std::to_string(t) + "=";
      for (int k = in.ops.u8() % 24; k > 0; --k) tag += char(in.ops.u8() | 1);
      tags.push_back(tag);
    }
    std::vector<const char *> tagTexts;
    for (const std::string &t : tags) tagTexts.push_back(t.c_str());
    options.ogg.tags = tagTexts.data();
    options.ogg.tagCount = ogg ? tagTexts.size() : 0;
    if (!ogg) tags.clear();
    uint32_t padding = coded_encoder_padding(options.kind, options.ogg.preSkip);
    if (ogg && in.ops.u8() % 2 == 1 && count * LBC_FRAME_SAMPLES >= padding)
      samples = count * LBC_FRAME_SAMPLES - padding;
    CodedWriter w;
    FUZZ_CHECK(coded_writer_open(&w, &options, append, &file) == CODED_OK, "writer");
    FUZZ_CHECK(coded_writer_write(&w, slots.data(), slots.size()) == CODED_OK, "write");
    FUZZ_CHECK(coded_writer_finish(&w, samples) == CODED_OK, "finish: %s",
               coded_writer_error_text(&w));
    FUZZ_CHECK(w.frames == count && w.bytes == file.size(), "writer counters");
    coded_writer_close(&w);
    int damages = in.ops.u8() % 8;
    for (int i = 0; i < damages && !file.empty(); ++i) {
      size_t at = in.ops.u16() % file.size();
      uint8_t x = in.ops.u8();
      file[at] ^= x;
      damaged |= x != 0;
    }
  } else {
    file.assign(in.payload, in.payload + in.payloadSize);
  }
  double warp = kWarps[in.ops.u8() % (sizeof kWarps / sizeof kWarps[0])];
  int64_t lead = in.ops.u16() % 4000;

  FuzzReader infoPieces = in.ops;
  Outcome whole = read_all(file, nullptr, anySlots, warp, lead);
  Outcome pieces = read_all(file, &in.ops, anySlots, warp, lead);
  FUZZ_CHECK(same(whole, pieces), "pieces change the result (%d, %d)", whole.end, pieces.end);

  CodedInfo info, infoWhole;
  CodedStatus infoStatus = info_all(file, &infoPieces, anySlots, &info);
  CodedStatus infoWholeStatus = info_all(file, nullptr, anySlots, &infoWhole);
  CodedStatus expected = whole.end == CODED_END ? CODED_OK : whole.end;
  FUZZ_CHECK(infoStatus == expected && infoWholeStatus == expected, "info status %d, %d of %d",
             infoStatus, infoWholeStatus, whole.end);
  if (expected == CODED_OK) {
    for (const CodedInfo *i : {&info, &infoWhole}) {
      FUZZ_CHECK(i->kind == whole.kind && i->tags == whole.tags && i->vendor == whole.vendor,
                 "info kind or tags");
      FUZZ_CHECK(uint64_t(i->slots.frames) == whole.counts.frames &&
                     i->counts.lost == whole.counts.lost &&
                     i->counts.damagedRegions == whole.counts.damagedRegions &&
                     i->counts.paddingSlots == whole.counts.paddingSlots &&
                     i->counts.truncated == whole.counts.truncated,
                 "info counts");
      FUZZ_CHECK(i->lengthKnown == (whole.lengthKnown && whole.length != TQ8_OGG_LENGTH_ALL) &&
                     i->length == (i->lengthKnown ? whole.length : 0),
                 "info length");
      int64_t classes = 0;
      for (int64_t n : i->slots.classes) classes += n;
      FUZZ_CHECK(classes == i->slots.frames, "classes");
    }
    FUZZ_CHECK(info.slots.frameBits == infoWhole.slots.frameBits &&
                   info.counts.bytes == infoWhole.counts.bytes && info.seconds == infoWhole.seconds,
               "info pieces");
  }

  check_trim(whole, whole.counts.frames + whole.counts.lost, warp, &in.ops);

  if (fromWriter && !damaged) {
    FUZZ_CHECK(whole.end == CODED_END || (slots.empty() && !ogg && whole.end == CODED_E_EMPTY),
               "the written file does not read back: %d", whole.end);
    if (whole.end == CODED_END) {
      FUZZ_CHECK(whole.kind == (ogg ? CODED_KIND_OGG : CODED_KIND_TQS), "kind");
      FUZZ_CHECK(whole.slots == slots && whole.lost.empty() && whole.tags == tags, "contents");
      uint64_t frameSamples = slots.size() / LBC_SLOT_BYTES * LBC_FRAME_SAMPLES;
      uint64_t want = samples != TQ8_OGG_LENGTH_ALL  ? samples
                      : frameSamples > whole.preSkip ? frameSamples - whole.preSkip
                                                     : 0;
      if (ogg) FUZZ_CHECK(whole.lengthKnown && whole.length == want, "length");
    }
  }
  return 0;
}
