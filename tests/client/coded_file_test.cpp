// SPDX-License-Identifier: BSD-2-Clause
// The coded-file reader and writer: either kind written and read back in
// pieces of any size, the kind told by content, damaged and cut Ogg files,
// the trimming of the decoded output to the stated length.
#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <cstring>
#include <string>
#include <vector>

#include "speech_slots.h"

#include <tq8/lbc.h>
#include <tq8client/coded_file.h>

namespace {

// The user pointer must be the std::vector<uint8_t> given to coded_writer_open. Output is
// appended, so a vector used for a second writer keeps the first one's bytes.
int append_sink(void *user, const uint8_t *data, size_t size) {
  static_cast<std::vector<uint8_t> *>(user)->insert(
      static_cast<std::vector<uint8_t> *>(user)->end(), data, data + size);
  return 0;
}

// Writes slots as a file of the kind, fed in pieces of piece bytes.
std::vector<uint8_t> write_file(int32_t kind, const std::vector<uint8_t> &slots, size_t piece,
                                uint64_t samples, std::vector<const char *> tags = {}) {
  // The piece size must not be zero, or the write loop would never advance. Empty slots skip that
  // loop and go straight to the finish.
  std::vector<uint8_t> out;
  CodedWriterOptions options;
  coded_writer_options_default(&options, kind);
  options.ogg.tags = tags.data();
  options.ogg.tagCount = tags.size();
  options.ogg.inputRate = 44100;
  CodedWriter w;
  EXPECT_EQ(coded_writer_open(&w, &options, append_sink, &out), CODED_OK);
  // Pieces need not end on a slot: with 5-byte pieces the first 6-byte slot is split over two
  // writes, and the last piece is whatever remains.
  for (size_t at = 0; at < slots.size(); at += piece)
    EXPECT_EQ(coded_writer_write(&w, slots.data() + at, std::min(piece, slots.size() - at)),
              CODED_OK);
  EXPECT_EQ(coded_writer_finish(&w, samples), CODED_OK) << coded_writer_error_text(&w);
  // The writer's byte count is compared only after the finish, which can still send output to the
  // sink.
  EXPECT_EQ(w.bytes, out.size());
  coded_writer_close(&w);
  return out;
}

struct ReadBack {
  CodedStatus status = CODED_OK;  // the last read's
  int32_t kind = CODED_KIND_UNKNOWN;
  std::vector<uint8_t> slots;    // lost frames as silent slots
  std::vector<uint64_t> lostAt;  // slot index of each lost run
  CodedCounters counts{};
  bool lengthKnown = false;
  uint64_t length = 0;
  uint16_t preSkip = 0;
  std::vector<std::string> tags;
};

// Pulls from the reader until it gives a status other than data, headers or a chunk, and feeds it
// only when it asks. Everything the tests look at is copied into the result before the reader is
// closed.
ReadBack read_file(const std::vector<uint8_t> &bytes, size_t piece) {
  ReadBack r;
  CodedReader reader;
  EXPECT_EQ(coded_reader_open(&reader), CODED_OK);
  size_t at = 0;
  for (;;) {
    CodedChunk chunk;
    CodedStatus s = coded_reader_read(&reader, &chunk);
    // The end of input is announced only once all bytes are fed and the reader asks again. An
    // empty file therefore gets no feed at all, just the end. After that the reader has to answer
    // with something else, or this loop would not finish.
    if (s == CODED_NEED_DATA) {
      if (at == bytes.size()) {
        coded_reader_end_input(&reader);
      } else {
        size_t n = std::min(piece, bytes.size() - at);
        EXPECT_EQ(coded_reader_feed(&reader, bytes.data() + at, n), CODED_OK);
        at += n;
      }
      continue;
    }
    if (s == CODED_HEADERS) {
      for (size_t t = 0; t < coded_reader_tag_count(&reader); ++t)
        r.tags.push_back(coded_reader_tag(&reader, t));
      continue;
    }
    // The regular end arrives here too, as CODED_END, so a caller tells success from refusal by
    // the stored status.
    if (s != CODED_OK) {
      r.status = s;
      break;
    }
    if (chunk.lostBefore > 0) r.lostAt.push_back(r.slots.size() / LBC_SLOT_BYTES);
    for (uint64_t k = 0; k < chunk.lostBefore; ++k)
      r.slots.insert(r.slots.end(), {LBC_CLASS_SILENT, 0, 0, 0, 0, 0});
    r.slots.insert(r.slots.end(), chunk.slots, chunk.slots + chunk.count * LBC_SLOT_BYTES);
  }
  r.kind = reader.kind;
  r.counts = reader.counts;
  r.lengthKnown = reader.lengthKnown;
  r.length = reader.length;
  r.preSkip = reader.preSkip;
  coded_reader_close(&reader);
  return r;
}

// The pieces cover single bytes, sizes that do not divide into slots (5 and 4096), exactly one
// slot (6), and the whole file at once.
TEST(CodedFile, BothKindsRoundTripInAnyPieces) {
  const std::vector<uint8_t> slots = speech_slots(7, 700);
  // The extra 77 samples make the length differ from what 700 frames less the delay would give, so
  // the reader can return it only if the file carries it.
  const uint64_t samples = 700 * LBC_FRAME_SAMPLES - LBC_ANALYSIS_DELAY - 77;
  for (size_t piece : {1, 5, 6, 4096, 1 << 20}) {
    SCOPED_TRACE(piece);
    std::vector<uint8_t> tqs = write_file(CODED_KIND_TQS, slots, piece, samples);
    // This kind is the bare slots with no header, so the stated length and the pre-skip have
    // nowhere to be kept; the reader reports the length as unknown and the pre-skip as 0.
    EXPECT_EQ(tqs, slots);
    ReadBack t = read_file(tqs, piece);
    EXPECT_EQ(t.status, CODED_END);
    EXPECT_EQ(t.kind, CODED_KIND_TQS);
    EXPECT_EQ(t.slots, slots);
    EXPECT_FALSE(t.lengthKnown);
    EXPECT_EQ(t.preSkip, 0);

    std::vector<uint8_t> ogg =
        write_file(CODED_KIND_OGG, slots, piece, samples, {"TITLE=Test", "ARTIST=\xc3\xa9"});
    // Even with its headers and page framing, the Ogg file must be smaller than the 4200 bytes of
    // the 700 slots.
    EXPECT_LT(ogg.size(), slots.size());
    ReadBack o = read_file(ogg, piece);
    EXPECT_EQ(o.status, CODED_END);
    EXPECT_EQ(o.kind, CODED_KIND_OGG);
    EXPECT_EQ(o.slots, slots);
    EXPECT_TRUE(o.lengthKnown);
    EXPECT_EQ(o.length, samples);
    EXPECT_EQ(o.preSkip, LBC_ANALYSIS_DELAY);
    EXPECT_EQ(o.tags, (std::vector<std::string>{"TITLE=Test", "ARTIST=\xc3\xa9"}));
    EXPECT_EQ(o.counts.frames, 700u);
    EXPECT_EQ(o.counts.lost + o.counts.unchecked + o.counts.damagedRegions, 0u);
  }
}

// One Ogg page holding a packet of another codec.
std::vector<uint8_t> other_ogg() {
  // libogg builds the page, checksum included, so the reader meets an intact Ogg file and can
  // refuse it only for what the packet holds.
  ogg_stream_state os;
  ogg_stream_init(&os, 5);
  unsigned char head[19] = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1};
  ogg_packet p{};
  p.packet = head;
  p.bytes = sizeof head;
  p.b_o_s = 1;
  ogg_stream_packetin(&os, &p);
  ogg_page page;
  std::vector<uint8_t> out;
  // Flushing forces the page out although the packet is tiny; ogg_stream_pageout could hold it
  // back for more data. The page points into the stream's own memory, so it is copied before the
  // clear.
  while (ogg_stream_flush(&os, &page)) {
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
  }
  ogg_stream_clear(&os);
  return out;
}

TEST(CodedFile, KindToldByContent) {
  std::string text = "root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1:daemon:/usr/sbin\n";
  std::vector<uint8_t> slots = speech_slots(3, 10);
  std::vector<uint8_t> laterBad = slots;
  laterBad[6 * 4 + 5] |= 0x80;  // the fifth slot's last bit: counted, not refused
  std::vector<uint8_t> trailing = slots;
  trailing.push_back(0);
  const struct {
    const char *name;
    std::vector<uint8_t> bytes;
    CodedStatus status;
    int32_t kind;
  } cases[] = {
      {"empty", {}, CODED_E_EMPTY, CODED_KIND_UNKNOWN},
      {"text", std::vector<uint8_t>(text.begin(), text.end()), CODED_E_NOT_SLOTS,
       CODED_KIND_UNKNOWN},
      {"other Ogg", other_ogg(), CODED_E_OTHER_OGG, CODED_KIND_UNKNOWN},
      {"one slot", {LBC_CLASS_SILENT, 0, 0, 0, 0, 0}, CODED_END, CODED_KIND_TQS},
      {"short bytes", {LBC_CLASS_SILENT, 0}, CODED_END, CODED_KIND_TQS},
      {"a later bad slot", laterBad, CODED_END, CODED_KIND_TQS},
      {"trailing byte", trailing, CODED_END, CODED_KIND_TQS},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // One byte at a time, the kind has to be settled from input that trickles in; 1000 bytes hold
    // any of these cases in a single feed.
    for (size_t piece : {1, 1000}) {
      ReadBack r = read_file(c.bytes, piece);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.kind, c.kind);
    }
  }
  EXPECT_EQ(read_file(laterBad, 3).counts.paddingSlots, 1u);
  EXPECT_EQ(read_file(trailing, 3).counts.trailingBytes, 1u);
  EXPECT_EQ(read_file(trailing, 3).slots, slots);
}

// The offsets of the pages of an Ogg file.
std::vector<size_t> page_starts(const std::vector<uint8_t> &bytes) {
  // Walks from page to page by size: 27 fixed header bytes, a segment table whose entry count is
  // byte 26, and a body as long as the sum of the entries. One entry of 19 gives 27 + 1 + 19 = 47.
  // Neither the capture pattern nor the table's bounds are checked, so the input must be whole
  // pages from offset 0.
  std::vector<size_t> starts;
  for (size_t at = 0; at + 27 <= bytes.size();) {
    starts.push_back(at);
    size_t body = 0;
    for (int i = 0; i < bytes[at + 26]; ++i) body += bytes[at + 27 + i];
    at += 27 + bytes[at + 26] + body;
  }
  return starts;
}

// The granule position of the page at offset at.
uint64_t granule(const std::vector<uint8_t> &bytes, size_t at) {
  // The eight bytes at offset 6 are little-endian, so they are gathered from the highest down:
  // 0x20, 0x03 and six zeros give 0x320, or 800.
  uint64_t g = 0;
  for (int i = 7; i >= 0; --i) g = (g << 8) | bytes[at + 6 + static_cast<size_t>(i)];
  return g;
}

TEST(CodedFile, DamagedAndCutOggFiles) {
  const int frames = 800;
  std::vector<uint8_t> slots = speech_slots(11, frames);
  std::vector<uint8_t> ogg = write_file(CODED_KIND_OGG, slots, 4096, TQ8_OGG_LENGTH_ALL);
  std::vector<size_t> pages = page_starts(ogg);
  ASSERT_GE(pages.size(), 5u);  // two header pages, three or more audio pages

  // A byte flipped inside the second audio page: its frames are lost, the
  // rest read as written.
  std::vector<uint8_t> damaged = ogg;
  // The page checksum covers header, segment table and body, so the page fails it wherever in the
  // page this byte lies.
  damaged[pages[3] + 40] ^= 0x10;
  ReadBack d = read_file(damaged, 1000);
  EXPECT_EQ(d.status, CODED_END);
  // A granule position counts samples up to the end of its page. If these two pages ended after
  // 300 and 600 frames, 300 frames would come before the damage and 300 would be lost.
  size_t before = granule(ogg, pages[2]) / LBC_FRAME_SAMPLES;
  size_t lost = granule(ogg, pages[3]) / LBC_FRAME_SAMPLES - before;
  EXPECT_EQ(d.counts.lost, lost);
  ASSERT_EQ(d.lostAt, std::vector<uint64_t>{before});
  ASSERT_EQ(d.slots.size(), slots.size());
  size_t end = (before + lost) * LBC_SLOT_BYTES;
  EXPECT_TRUE(std::equal(slots.begin(), slots.begin() + before * LBC_SLOT_BYTES, d.slots.begin()));
  EXPECT_TRUE(std::equal(slots.begin() + end, slots.end(), d.slots.begin() + end));
  EXPECT_TRUE(d.lengthKnown);

  // Cut inside the last page: every whole frame before the cut, no length.
  std::vector<uint8_t> cut(ogg.begin(), ogg.begin() + (pages.back() + ogg.size()) / 2);
  ReadBack c = read_file(cut, 333);
  EXPECT_EQ(c.status, CODED_END);
  EXPECT_TRUE(c.counts.truncated);
  EXPECT_FALSE(c.lengthKnown);
  EXPECT_GT(c.counts.unchecked, 0u);
  // Frames from beyond the second audio page must have arrived; this also keeps the prefix
  // comparison below from passing on an empty result.
  EXPECT_GT(c.slots.size(), end);
  EXPECT_TRUE(std::equal(c.slots.begin(), c.slots.end(), slots.begin()));

  // A header cut short, or broken, is refused.
  std::vector<uint8_t> badHeader = ogg;
  // The first page's body starts at 28, after the 27 fixed bytes and a single segment entry. The
  // checksum is not renewed, so the page is damaged as well as its value changed.
  badHeader[28 + 8] = 2;  // channel count
  for (const auto &bytes : {std::vector<uint8_t>(ogg.begin(), ogg.begin() + 40), badHeader}) {
    ReadBack r = read_file(bytes, 7);
    EXPECT_NE(r.status, CODED_END);
    EXPECT_TRUE(r.slots.empty());
  }
}

TEST(CodedFile, TrimKeepsTheStatedLength) {
  CodedReader reader;
  ASSERT_EQ(coded_reader_open(&reader), CODED_OK);
  // The reader is never fed here; it only carries the pre-skip and length that the trim takes from
  // it, set by hand.
  reader.preSkip = 270;
  // Pre-skip and length are stretched by the warp, while the lead is kept whole in front of them:
  // at warp 2 the first 270 * 2 = 540 samples go and 1000 * 2 = 2000 stay. An unknown length keeps
  // all 4730 after the pre-skip, but a known length of 0 keeps none.
  const struct {
    double warp;
    int64_t lead;
    bool known;
    uint64_t length;
    int64_t firstKept, kept;  // of the samples after the lead
  } cases[] = {
      {1.0, 0, true, 1000, 270, 1000}, {1.0, 360, true, 1000, 270, 1000},
      {2.0, 0, true, 1000, 540, 2000}, {1.0, 0, false, 0, 270, 5000 - 270},
      {1.0, 0, true, 0, 270, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.warp * 1000 + static_cast<double>(c.lead));
    reader.lengthKnown = c.known;
    reader.length = c.length;
    CodedTrim trim;
    coded_trim_start(&trim, &reader, c.warp, c.lead);
    std::vector<int64_t> kept;
    const int64_t total = c.lead + 5000;
    for (int64_t at = 0; at < total;) {
      // Blocks of 179 put the edges inside a block: sample 270 is 91 into the second one. The call
      // may look at fewer samples than offered, so the position advances by its return value, and
      // first and count are relative to the current block.
      size_t n = static_cast<size_t>(std::min<int64_t>(179, total - at)), first = 0, count = 0;
      size_t looked = coded_trim_take(&trim, n, &first, &count);
      ASSERT_GT(looked, 0u);
      for (size_t k = 0; k < count; ++k) kept.push_back(at + static_cast<int64_t>(first + k));
      at += static_cast<int64_t>(looked);
    }
    ASSERT_EQ(static_cast<int64_t>(kept.size()), c.lead + c.kept);
    for (int64_t k = 0; k < c.lead; ++k) EXPECT_EQ(kept[static_cast<size_t>(k)], k);
    // With nothing kept and no lead the vector is empty, and reading its first or last element
    // would be out of range. Otherwise the first case runs from 270 to 270 + 1000 - 1 = 1269.
    if (c.kept > 0) {
      EXPECT_EQ(kept[static_cast<size_t>(c.lead)], c.lead + c.firstKept);
      EXPECT_EQ(kept.back(), c.lead + c.firstKept + c.kept - 1);
    }
  }
  coded_reader_close(&reader);
}

TEST(CodedFile, WriterRefusals) {
  std::vector<uint8_t> out;
  CodedWriterOptions options;
  coded_writer_options_default(&options, CODED_KIND_OGG);
  // Vorbis comment names may use 0x20 to 0x7D except the equals sign, so the space is allowed and
  // the 0x7E is what spoils this one.
  const char *tags[] = {"BAD NAME\x7e=x"};
  options.ogg.tags = tags;
  options.ogg.tagCount = 1;
  CodedWriter w;
  EXPECT_EQ(coded_writer_open(&w, &options, append_sink, &out), CODED_E_CONTAINER);
  // The status says only that the container refused; the exact reason is in this field.
  EXPECT_EQ(w.container, TQ8C_E_BAD_TAG);
  coded_writer_close(&w);

  std::vector<uint8_t> slots = speech_slots(5, 4);
  // Ogg has to stay last: the cases after the loop open their writers with the options its final
  // round leaves behind. Setting the defaults anew also drops the bad tag.
  for (int32_t kind : {CODED_KIND_TQS, CODED_KIND_OGG}) {
    coded_writer_options_default(&options, kind);
    ASSERT_EQ(coded_writer_open(&w, &options, append_sink, &out), CODED_OK);
    // 23 of the 24 bytes are accepted, since the missing one could still come; only the finish can
    // tell that the last slot is incomplete.
    ASSERT_EQ(coded_writer_write(&w, slots.data(), slots.size() - 1), CODED_OK);
    EXPECT_EQ(coded_writer_finish(&w, TQ8_OGG_LENGTH_ALL), CODED_E_PARTIAL_SLOT);
    coded_writer_close(&w);
  }
  // A stated length the frames do not cover.
  ASSERT_EQ(coded_writer_open(&w, &options, append_sink, &out), CODED_OK);
  ASSERT_EQ(coded_writer_write(&w, slots.data(), slots.size()), CODED_OK);
  // The analysis delay is skipped at the start, so four frames cover at most their samples less
  // that delay, and the full count is too long.
  EXPECT_EQ(coded_writer_finish(&w, 4 * LBC_FRAME_SAMPLES), CODED_E_CONTAINER);
  EXPECT_EQ(w.container, TQ8C_E_BAD_LENGTH);
  coded_writer_close(&w);
  // A slot with bits after its frame cannot go into Ogg.
  std::vector<uint8_t> bad = slots;
  bad[5] = 0x80;
  ASSERT_EQ(coded_writer_open(&w, &options, append_sink, &out), CODED_OK);
  // The write itself refuses, without waiting for the finish, whereas a slot file with such a bit
  // is read to its end and the slot merely counted.
  EXPECT_EQ(coded_writer_write(&w, bad.data(), bad.size()), CODED_E_CONTAINER);
  EXPECT_EQ(w.container, TQ8C_E_SLOT_PADDING);
  coded_writer_close(&w);
}

}  // namespace
