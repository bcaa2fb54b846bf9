// SPDX-License-Identifier: BSD-2-Clause
// Ogg TQ8: writer to reader round trips, damaged and truncated files,
// refused headers, detection and seeking.
#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "speech_slots.h"
#include "tq8/lbc.h"
#include "tq8/version.h"
#include "tq8container/ogg_tq8.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Receives the writer's output in as many calls as it makes and adds each piece at the end, so the
// vector ends up holding the whole file. A return of 0 tells the writer the bytes were taken; the
// failing sink further down returns 1 and gets TQ8C_E_SINK.
int append_sink(void *user, const uint8_t *data, size_t size) {
  static_cast<Bytes *>(user)->insert(static_cast<Bytes *>(user)->end(), data, data + size);
  return 0;
}

// Runs one writer through its full order of calls: create, write, finish, destroy. Failures are
// recorded as expectations and not thrown, so the bytes come back even when a step went wrong. The
// default length keeps what was decoded less the pre-skip, for example 10 * 180 - 270 = 1530
// samples.
Bytes write_stream(const Bytes &slots, Tq8OggWriterOptions options,
                   uint64_t samples = TQ8_OGG_LENGTH_ALL) {
  // The sink writes here from the moment of creation, because create already sends output, so this
  // must outlive the writer.
  Bytes out;
  Tq8OggWriter *w = nullptr;
  EXPECT_EQ(tq8_ogg_writer_create(&w, &options, append_sink, &out), TQ8C_OK);
  if (w == nullptr) return out;
  EXPECT_EQ(tq8_ogg_writer_write(w, slots.data(), slots.size() / LBC_SLOT_BYTES), TQ8C_OK);
  EXPECT_EQ(tq8_ogg_writer_finish(w, samples), TQ8C_OK);
  tq8_ogg_writer_destroy(&w);
  return out;
}

// Starts from the library defaults so that a test states only the packing it depends on; serial,
// pre-skip and tags keep their default values until a caller changes them.
Tq8OggWriterOptions options_with(uint32_t perPacket, uint32_t perPage) {
  Tq8OggWriterOptions o;
  tq8_ogg_writer_options_default(&o);
  o.framesPerPacket = perPacket;
  o.framesPerPage = perPage;
  return o;
}

// What a reader gave for a whole input.
struct ReadResult {
  Tq8cStatus end = TQ8C_OK;  // the status that stopped the reading
  bool headers = false;
  Bytes slots;  // frames in order, lost ones as 0xFF slots
  uint64_t lost = 0;
  bool positionsRight = true;  // every chunk's firstFrame where expected
  Tq8OggInfo info{};
  std::vector<std::string> tags;
  std::string vendor;
  uint64_t length = UINT64_MAX;
  Tq8OggCounters counters{};
};

// Drives a reader as an application would: ask for a chunk, feed one more piece when it wants
// data, and signal the end of input once the pieces run out. piece must not be 0, or the loop
// would make no progress. With restartGranule the data starts in mid-stream, and with reuse the
// caller keeps ownership of the reader, which goes on using the headers it has already read.
ReadResult read_stream(const Bytes &data, size_t piece, uint64_t restartGranule = UINT64_MAX,
                       Tq8OggReader *reuse = nullptr) {
  ReadResult r;
  Tq8OggReader *reader = reuse;
  if (reader == nullptr) {
    EXPECT_EQ(tq8_ogg_reader_create(&reader), TQ8C_OK);
  }
  uint64_t position = 0;
  if (restartGranule != UINT64_MAX) {
    EXPECT_EQ(tq8_ogg_reader_restart(reader, restartGranule), TQ8C_OK);
    // A granule counts samples, so dividing gives the number of the first frame expected: 72000 /
    // 180 = frame 400.
    position = restartGranule / LBC_FRAME_SAMPLES;
  }
  size_t fed = 0;
  for (;;) {
    Tq8OggChunk chunk;
    Tq8cStatus s = tq8_ogg_reader_read(reader, &chunk);
    if (s == TQ8C_NEED_DATA) {
      if (fed == data.size()) {
        // The reader cannot know by itself that nothing more will come. Only after this call does
        // it settle on a final status, which is what ends the loop. Empty data gets here on the
        // first pass.
        tq8_ogg_reader_end_input(reader);
      } else {
        size_t n = std::min(piece, data.size() - fed);
        EXPECT_EQ(tq8_ogg_reader_feed(reader, data.data() + fed, n), TQ8C_OK);
        fed += n;
      }
      continue;
    }
    // Headers are reported once they are complete, before any frames, and are no reason to stop.
    // The text pointers belong to the reader, so the strings are copied at once.
    if (s == TQ8C_HEADERS) {
      r.headers = true;
      tq8_ogg_reader_info(reader, &r.info);
      const char *text = nullptr;
      tq8_ogg_reader_vendor(reader, &text);
      r.vendor = text;
      size_t count = 0;
      tq8_ogg_reader_tag_count(reader, &count);
      for (size_t i = 0; i < count; ++i) {
        tq8_ogg_reader_tag(reader, i, &text);
        r.tags.push_back(text);
      }
      continue;
    }
    // Any other status is final, whether a normal end, a warning about truncation or an error.
    // Frames gathered before it stay in the result.
    if (s != TQ8C_OK) {
      r.end = s;
      break;
    }
    // firstFrame numbers the first frame delivered, after the gap. If 400 frames have been seen
    // and 100 are lost before the chunk, it has to be 500.
    if (chunk.firstFrame != position + chunk.lostBefore) r.positionsRight = false;
    // Lost frames take up slots too, so every later frame keeps its index and the result can be
    // compared with the input slot by slot.
    r.slots.insert(r.slots.end(), chunk.lostBefore * LBC_SLOT_BYTES, 0xFF);
    r.slots.insert(r.slots.end(), chunk.slots, chunk.slots + chunk.count * LBC_SLOT_BYTES);
    r.lost += chunk.lostBefore;
    position += chunk.lostBefore + chunk.count;
  }
  tq8_ogg_reader_length(reader, &r.length);
  tq8_ogg_reader_counters(reader, &r.counters);
  if (reuse == nullptr) tq8_ogg_reader_destroy(&reader);
  return r;
}

// Where a page starts in the file, its full size with header, and the granule position stored in
// it.
struct Page {
  size_t offset, size;
  int64_t granule;
};

// The pages of a stream, as a reader of the bytes finds them.
std::vector<Page> pages_of(const Bytes &data) {
  std::vector<Page> pages;
  // Walks from page to page by computed size and does not look for the capture pattern, so the
  // data must be whole, undamaged pages starting at offset 0. A page header has 27 fixed bytes,
  // the last of which is the number of segments.
  for (size_t at = 0; at + 27 <= data.size();) {
    size_t header = 27 + data[at + 26], body = 0;
    // The segment table follows the fixed bytes with one length for each segment, and their sum is
    // the body size.
    for (size_t i = 0; i < data[at + 26]; ++i) body += data[at + 27 + i];
    int64_t granule = 0;
    // The granule position is stored low byte first in bytes 6 to 13, so it is built from the
    // highest byte down.
    for (int i = 7; i >= 0; --i) granule = granule * 256 + data[at + 6 + i];
    pages.push_back({at, header + body, granule});
    at += header + body;
  }
  return pages;
}

// The piece size must not show in the result: single bytes split every page header and packet, 13
// falls at odd places, and the last size hands over the file in one go. The tags cover a value
// that itself contains an equals sign and a value that is empty.
TEST(OggTq8, RoundTripIsByteIdenticalInAnyPieces) {
  Bytes slots = speech_slots(11, 2500);
  const char *tags[] = {"TITLE=A test", "ARTIST=Someone=else", "COMMENT="};
  Tq8OggWriterOptions o = options_with(20, 150);
  o.tags = tags;
  o.tagCount = 3;
  o.inputRate = 44100;
  o.serial = 0x87654321u;
  // 450000 - 370 = 449630 samples. With the pre-skip added back the stream ends at 449900, inside
  // the last frame, which runs from 449820 to 450000.
  const uint64_t samples = 2500 * 180 - 270 - 100;  // ends 100 samples before the last frame's end
  Bytes file = write_stream(slots, o, samples);
  for (size_t piece : {size_t(1), size_t(13), size_t(4096), file.size()}) {
    ReadResult r = read_stream(file, piece);
    EXPECT_EQ(r.end, TQ8C_END) << tq8c_status_text(r.end);
    EXPECT_TRUE(r.slots == slots) << "piece " << piece;
    EXPECT_EQ(r.lost, 0u);
    EXPECT_TRUE(r.positionsRight);
    EXPECT_EQ(r.length, samples);
    EXPECT_EQ(r.vendor, std::string("tq8 ") + TQ8_VERSION_STRING);
    EXPECT_EQ(r.tags,
              (std::vector<std::string>{"TITLE=A test", "ARTIST=Someone=else", "COMMENT="}));
    EXPECT_EQ(r.info.preSkip, LBC_ANALYSIS_DELAY);
    EXPECT_EQ(r.info.inputRate, 44100u);
    EXPECT_EQ(r.info.serial, 0x87654321u);
    EXPECT_EQ(r.info.sampleRate, uint32_t(LBC_SAMPLE_RATE));
    EXPECT_EQ(r.info.frameSamples, LBC_FRAME_SAMPLES);
  }
  // Granule positions: whole frames on every page but the last, which ends
  // at pre-skip + length; the end-of-stream flag on the last page alone.
  std::vector<Page> pages = pages_of(file);
  ASSERT_GE(pages.size(), 4u);
  // The first two pages hold the identification and comment headers. They carry no audio, hence
  // granule 0, and the loop below starts at page 2.
  EXPECT_EQ(pages[0].granule, 0);
  EXPECT_EQ(pages[1].granule, 0);
  for (size_t i = 2; i + 1 < pages.size(); ++i) {
    EXPECT_EQ(pages[i].granule % LBC_FRAME_SAMPLES, 0) << "page " << i;
    // Byte 5 of a page header holds the flags, and the bit of value 4 marks the end of the stream.
    EXPECT_EQ(file[pages[i].offset + 5] & 4, 0) << "page " << i;
  }
  EXPECT_EQ(pages.back().granule, int64_t(samples + 270));
  EXPECT_NE(file[pages.back().offset + 5] & 4, 0);
}

// Has an independent tool parse the container, which catches mistakes that the writer and reader
// might share. It needs a shell and is skipped where the tool is not installed.
TEST(OggTq8, ValidForOgginfo) {
  if (std::system("command -v ogginfo >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ogginfo not installed (vorbis-tools)";
  Bytes file = write_stream(speech_slots(5, 1000), options_with(20, 200));
  std::string path = testing::TempDir() + "ogginfo_check.tq8";
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
  // Standard error is merged into the pipe, so warnings end up in the report whichever stream they
  // are printed to.
  std::string command = "ogginfo '" + path + "' 2>&1";
  FILE *p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string report;
  char line[512];
  while (std::fgets(line, sizeof line, p)) report += line;
  int status = pclose(p);
  // Removed before the checks, so a failed expectation does not leave the file behind.
  std::remove(path.c_str());
  // The exit status alone is not relied on. The report must also be free of warnings and errors,
  // and must name a stream, which shows that the tool really found one.
  EXPECT_EQ(status, 0) << report;
  EXPECT_EQ(report.find("WARNING"), std::string::npos) << report;
  EXPECT_EQ(report.find("ERROR"), std::string::npos) << report;
  EXPECT_NE(report.find("New logical stream"), std::string::npos) << report;
}

// The length may cut samples off the last frame but must leave it at least one. Ten frames decode
// to 1800 samples, less 270 of pre-skip is 1530, so 1351 to 1530 are accepted. 1350 would leave
// the last frame unused and 1531 asks for more than there is. With no frames and a pre-skip of
// 270, even an explicit 0 is refused, as 270 samples were never decoded, while TQ8_OGG_LENGTH_ALL
// settles on 0.
TEST(OggTq8, LengthMustEndInTheLastFrame) {
  struct Case {
    size_t frames;
    uint16_t preSkip;
    uint64_t samples;
    Tq8cStatus want;
    uint64_t length;  // what the reader reports
  } cases[] = {
      {10, 270, TQ8_OGG_LENGTH_ALL, TQ8C_OK, 1800 - 270},
      {10, 270, 1800 - 270, TQ8C_OK, 1800 - 270},
      {10, 270, 1800 - 270 - 179, TQ8C_OK, 1800 - 270 - 179},
      {10, 270, 1800 - 270 - 180, TQ8C_E_BAD_LENGTH, 0},  // a whole frame too many
      {10, 270, 1800 - 270 + 1, TQ8C_E_BAD_LENGTH, 0},    // more than decoded
      {10, 0, 1800, TQ8C_OK, 1800},
      {1, 270, TQ8_OGG_LENGTH_ALL, TQ8C_OK, 0},  // shorter than the pre-skip
      {0, 0, 0, TQ8C_OK, 0},
      {0, 270, TQ8_OGG_LENGTH_ALL, TQ8C_OK, 0},
      {0, 270, 0, TQ8C_E_BAD_LENGTH, 0},
  };
  Bytes slots = speech_slots(2, 10);
  for (const Case &c : cases) {
    // Ten frames do not divide evenly into packets of 4 or pages of 8, so finish has to write out
    // a short remainder.
    Tq8OggWriterOptions o = options_with(4, 8);
    o.preSkip = c.preSkip;
    Bytes out;
    Tq8OggWriter *w = nullptr;
    ASSERT_EQ(tq8_ogg_writer_create(&w, &o, append_sink, &out), TQ8C_OK);
    ASSERT_EQ(tq8_ogg_writer_write(w, slots.data(), c.frames), TQ8C_OK);
    EXPECT_EQ(tq8_ogg_writer_finish(w, c.samples), c.want) << c.frames << " frames, " << c.samples;
    if (c.want == TQ8C_OK) {
      // A finished writer is closed for good: neither a second finish nor another frame is
      // accepted, and the bytes read back below show the stream as the first finish left it.
      EXPECT_EQ(tq8_ogg_writer_finish(w, c.samples), TQ8C_E_STATE);
      EXPECT_EQ(tq8_ogg_writer_write(w, slots.data(), 1), TQ8C_E_STATE);
      ReadResult r = read_stream(out, 100);
      EXPECT_EQ(r.end, TQ8C_END);
      EXPECT_EQ(r.slots.size(), c.frames * LBC_SLOT_BYTES);
      EXPECT_EQ(r.length, c.length) << c.frames << " frames, " << c.samples;
    }
    tq8_ogg_writer_destroy(&w);
  }
}

// A flipped byte anywhere in an audio page drops exactly that page; its
// frames are counted as lost at their place and every other frame comes
// through.
TEST(OggTq8, DamagedPageIsDroppedWithItsFramesCounted) {
  Bytes slots = speech_slots(4, 1200);
  Bytes file = write_stream(slots, options_with(10, 100));
  std::vector<Page> pages = pages_of(file);
  ASSERT_GE(pages.size(), 12u);
  // The victims are the first audio page, one in the middle and the last but one. Each has a page
  // after it whose granule position tells the reader how many frames went missing.
  for (size_t victim : {size_t(2), size_t(6), pages.size() - 2}) {
    // Byte 5 is the flags and byte 22 the start of the checksum; the other two lie in the middle
    // and at the end of the page. The checksum covers the whole page, so a change at any of these
    // places makes it fail.
    for (size_t where : {size_t(5), size_t(22), pages[victim].size / 2, pages[victim].size - 1}) {
      Bytes damaged = file;
      damaged[pages[victim].offset + where] ^= 0x20;
      ReadResult r = read_stream(damaged, 997);
      // A page's granule is the position at its end, so the victim's frames run from the end of
      // the page before it to its own end. For the first audio page the page before is the comment
      // header with granule 0, which gives first = 0.
      uint64_t first = uint64_t(pages[victim - 1].granule) / LBC_FRAME_SAMPLES;
      uint64_t last = uint64_t(pages[victim].granule) / LBC_FRAME_SAMPLES;
      EXPECT_EQ(r.end, TQ8C_END);
      // The search for the next page start must count as one region, however many bytes it skips.
      EXPECT_EQ(r.counters.damagedRegions, 1u);
      EXPECT_EQ(r.lost, last - first) << "page " << victim << " byte " << where;
      // An assertion, because the fill below and the comparison rely on both vectors having the
      // same length.
      ASSERT_EQ(r.slots.size(), slots.size());
      Bytes expected = slots;
      std::fill(expected.begin() + long(first * LBC_SLOT_BYTES),
                expected.begin() + long(last * LBC_SLOT_BYTES), 0xFF);
      EXPECT_TRUE(r.slots == expected) << "page " << victim << " byte " << where;
      EXPECT_TRUE(r.positionsRight);
    }
  }
  // The last page: its frames cannot be placed, and the stream has no end.
  Bytes damaged = file;
  damaged[pages.back().offset + pages.back().size - 1] ^= 1;
  ReadResult r = read_stream(damaged, 4096);
  EXPECT_EQ(r.end, TQ8C_W_TRUNCATED);
  // With 100 frames on a page, 1100 of the 1200 frames remain. No lost slots are added for the
  // others, since no later page tells where the stream went on.
  EXPECT_EQ(r.slots.size(),
            size_t(pages[pages.size() - 2].granule / LBC_FRAME_SAMPLES) * LBC_SLOT_BYTES);
}

// A granule position on the page after a damaged one that claims a huge
// gap is bounded by what the lost bytes could have held.
TEST(OggTq8, LostFramesAreBoundedByTheLostBytes) {
  Bytes slots = speech_slots(4, 400);
  Bytes file = write_stream(slots, options_with(10, 100));
  std::vector<Page> pages = pages_of(file);
  ASSERT_GE(pages.size(), 6u);
  // Page 4 gets the granule of billions of frames (its CRC recomputed), page
  // 3 is damaged.
  Bytes forged = file;
  // 2^40 samples are about 6.1 billion frames of 180. A reader that believed this would report
  // them as lost, and read_stream would try to fill a slot for each.
  uint64_t huge = uint64_t(1) << 40;
  for (int i = 0; i < 8; ++i) forged[pages[4].offset + 6 + i] = uint8_t(huge >> (8 * i));
  // libogg computes the checksum over the header and body that this struct points to. Both point
  // into forged, so the new checksum is stored in place. It has to come after the granule is
  // changed, or page 4 would be dropped as damaged and its claim never looked at.
  ogg_page page;
  page.header = &forged[pages[4].offset];
  page.header_len = long(27 + forged[pages[4].offset + 26]);
  page.body = page.header + page.header_len;
  page.body_len = long(pages[4].size) - page.header_len;
  ogg_page_checksum_set(&page);
  forged[pages[3].offset + 30] ^= 0x55;
  ReadResult r = read_stream(forged, 4096);
  // A silent frame is the shortest and takes two bits, so a byte holds at most four frames, and
  // the lost page can account for no more than four times its size.
  EXPECT_LE(r.lost, 4 * pages[3].size + 100) << "a forged granule is believed";
  // The bound must not hide real losses either: page 3 held 100 frames.
  EXPECT_GE(r.lost, 100u);

  // Valid pages that each claim a gap as large as the largest page cannot
  // add up to more frames than the file's bytes could hold: one page of
  // 16000 silent frames, then 200 pages of one frame whose granules each
  // jump 16000 frames further.
  Bytes many(file.begin(), file.begin() + long(pages[2].offset));
  // The serial has to match the one in the copied headers, or the new pages would count as a
  // second stream. The page number goes on from 2 because the header pages are 0 and 1, so no page
  // seems to be missing between them.
  ogg_stream_state os;
  ogg_stream_init(&os, 1);
  os.pageno = 2;
  os.b_o_s = 1;  // the headers came first: no beginning-of-stream flag
  // 4000 bytes of set bits are 16000 silent frames at two bits each. 0x03 is a single silent frame
  // in the low two bits, with zero bits as padding.
  Bytes big(4000, 0xFF), tiny = {0x03};
  uint64_t frames = 0;
  for (int k = 0; k <= 200; ++k) {
    // Each later page advances by 16000 frames that do not exist plus the one it carries, so the
    // 200 pages together claim 3200000 lost frames.
    frames += k == 0 ? 16000 : 16001;
    ogg_packet p{};
    p.packet = k == 0 ? big.data() : tiny.data();
    p.bytes = k == 0 ? long(big.size()) : 1;
    p.e_o_s = k == 200;
    p.packetno = 2 + k;
    p.granulepos = int64_t(frames * LBC_FRAME_SAMPLES);
    ogg_stream_packetin(&os, &p);
    // Flushing after each packet forces a page out although it is nearly empty. The page points
    // into libogg's own buffers, so it is copied before the next call on the stream.
    while (ogg_stream_flush(&os, &page)) {
      many.insert(many.end(), page.header, page.header + page.header_len);
      many.insert(many.end(), page.body, page.body + page.body_len);
    }
  }
  ogg_stream_clear(&os);
  r = read_stream(many, 4096);
  EXPECT_EQ(r.end, TQ8C_END);
  // 16000 frames from the big page and 200 single ones: the valid frames are delivered even though
  // their positions are not believed.
  EXPECT_EQ(r.counters.framesRead, 16200u);
  // The file is roughly 10 kB, which allows about 40000 lost frames in total. A limit applied to
  // each page alone would let millions through.
  EXPECT_LE(r.lost, 4 * many.size()) << "forged granules add up";
}

// The cuts fall at the start of page 3, within its fixed header bytes, just into its body, one
// byte before its end, and one byte before the end of the file. The end-of-stream flag counts only
// on a complete page, so each of them must be reported as truncated.
TEST(OggTq8, TruncatedFileEndsAtTheLastWholeFrame) {
  Bytes slots = speech_slots(8, 600);
  Bytes file = write_stream(slots, options_with(10, 100));
  std::vector<Page> pages = pages_of(file);
  for (size_t cut : {pages[3].offset, pages[3].offset + 10, pages[3].offset + 40,
                     pages[4].offset - 1, file.size() - 1}) {
    ReadResult r = read_stream(Bytes(file.begin(), file.begin() + long(cut)), 512);
    EXPECT_EQ(r.end, TQ8C_W_TRUNCATED) << "cut at " << cut;
    // Frames cut off at the end are not counted as lost, because no later page shows that they
    // existed.
    EXPECT_EQ(r.lost, 0u);
    ASSERT_LE(r.slots.size(), slots.size());
    EXPECT_TRUE(std::equal(r.slots.begin(), r.slots.end(), slots.begin())) << "cut at " << cut;
    // At least the complete pages, and (from a page cut in its body) more.
    size_t page = 0;
    while (page + 1 < pages.size() && pages[page + 1].offset + pages[page + 1].size <= cut) ++page;
    // page is now the last page lying wholly before the cut. For the cuts within page 3 that is
    // page 2, so at least 100 frames must come out.
    EXPECT_GE(r.slots.size() / LBC_SLOT_BYTES, size_t(pages[page].granule / LBC_FRAME_SAMPLES));
    if (cut == pages[4].offset - 1) {
      // Page 3 lacks only its last byte, so nine of its ten packets are complete and could give 90
      // frames. More than 80 beyond page 2 shows that whole packets are taken from an incomplete
      // page.
      EXPECT_GT(r.slots.size() / LBC_SLOT_BYTES, size_t(pages[2].granule / LBC_FRAME_SAMPLES) + 80);
    }
  }
}

// A stream put together packet by packet, for the headers a writer never makes.
Bytes stream_of(const std::vector<Bytes> &packets, int serial = 5, int secondSerial = -1) {
  Bytes out;
  ogg_stream_state os, other;
  ogg_stream_init(&os, serial);
  ogg_stream_init(&other, secondSerial);
  ogg_page page;
  auto put = [&](ogg_stream_state *s) {
    while (ogg_stream_flush(s, &page)) {
      out.insert(out.end(), page.header, page.header + page.header_len);
      out.insert(out.end(), page.body, page.body + page.body_len);
    }
  };
  for (size_t i = 0; i < packets.size(); ++i) {
    ogg_packet p{};
    // ogg_packet has no const pointer, but ogg_stream_packetin only copies the bytes, so the
    // caller's packet is not changed.
    p.packet = const_cast<uint8_t *>(packets[i].data());
    p.bytes = long(packets[i].size());
    p.b_o_s = i == 0;
    p.e_o_s = i + 1 == packets.size();
    p.packetno = long(i);
    ogg_stream_packetin(&os, &p);
    put(&os);
    // Packet 1 is sent again as the opening packet of the other stream. It lands between the
    // comment header and the audio, so the reader can refuse the file before it has handed out a
    // frame.
    if (i == 1 && secondSerial >= 0) {
      p.b_o_s = 1;
      p.e_o_s = 0;
      p.packetno = 0;
      ogg_stream_packetin(&other, &p);
      put(&other);
    }
  }
  ogg_stream_clear(&os);
  ogg_stream_clear(&other);
  return out;
}

// A valid header that the tests change byte by byte. Byte 7 is the version, byte 8 the channel
// count, and the sample rate starts at byte 12, low byte first: 0x40, 0x1F is 0x1F40 = 8000. The
// frame size of 180 is at byte 16.
Bytes id_header() {
  Bytes h = {'T', 'Q', '8', 'H', 'e', 'a', 'd', 1, 1, 0, 14, 1, 0x40, 0x1F, 0, 0, 180, 0};
  h.resize(TQ8_OGG_ID_HEADER_BYTES, 0);
  return h;
}

// The smallest useful comment header: the mark, a vendor length of 1 in bytes 8 to 11, the vendor
// text x, and a tag count of 0 in bytes 13 to 16. All numbers are low byte first.
Bytes tags_header() { return {'T', 'Q', '8', 'T', 'a', 'g', 's', 0, 1, 0, 0, 0, 'x', 0, 0, 0, 0}; }

TEST(OggTq8, BadStreamsAreRefused) {
  // 16 set bits are eight silent frames, which the check on the good stream below counts.
  Bytes audio = {0xFF, 0xFF};
  Bytes good = stream_of({id_header(), tags_header(), audio});
  // The unchanged stream has to pass first; otherwise a refusal further down could come from the
  // helpers and not from the change being tested.
  ASSERT_EQ(read_stream(good, 64).end, TQ8C_END);
  ASSERT_EQ(read_stream(good, 64).slots.size(), 8u * LBC_SLOT_BYTES);

  // Overwrites bytes of the valid header from position at, so a refusal can be put down to that
  // one field.
  auto with = [](size_t at, std::initializer_list<uint8_t> bytes) {
    Bytes h = id_header();
    std::copy(bytes.begin(), bytes.end(), h.begin() + long(at));
    return h;
  };
  Bytes hugeTags = tags_header();
  // The vendor now claims 255 bytes where only five are left in the packet.
  hugeTags[8] = 0xFF;  // vendor longer than the packet
  Bytes manyTags = tags_header();
  manyTags[13] = 0xFF;
  manyTags[14] = 0xFF;
  manyTags[15] = 0xFF;
  // The count becomes 0x7FFFFFFF. It must be checked against the bytes present before anything is
  // reserved for that many tags.
  manyTags[16] = 0x7F;  // two billion tags
  Bytes opus = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1, 0, 0};
  Bytes big(TQ8_OGG_MAX_PACKET_BYTES + 1, 0xFF);
  Bytes shortId = id_header();
  shortId.resize(20);
  struct Case {
    const char *what;
    Bytes data;
    Tq8cStatus want;
  } cases[] = {
      {"empty input", {}, TQ8C_E_NOT_OGG},
      {"a .tqs file", speech_slots(1, 100), TQ8C_E_NOT_OGG},
      {"another codec", stream_of({opus, tags_header(), audio}), TQ8C_E_NOT_TQ8},
      {"major version 1", stream_of({with(7, {0x10}), tags_header(), audio}), TQ8C_E_VERSION},
      {"version 0", stream_of({with(7, {0}), tags_header(), audio}), TQ8C_E_BAD_HEADER},
      {"two channels", stream_of({with(8, {2}), tags_header(), audio}), TQ8C_E_BAD_HEADER},
      {"16000 Hz", stream_of({with(12, {0x80, 0x3E}), tags_header(), audio}), TQ8C_E_BAD_HEADER},
      {"160-sample frames", stream_of({with(16, {160}), tags_header(), audio}), TQ8C_E_BAD_HEADER},
      {"short header", stream_of({shortId, tags_header(), audio}), TQ8C_E_BAD_HEADER},
      {"no comment header", stream_of({id_header(), audio, audio}), TQ8C_E_BAD_TAGS},
      {"vendor past the packet", stream_of({id_header(), hugeTags, audio}), TQ8C_E_BAD_TAGS},
      {"two billion tags", stream_of({id_header(), manyTags, audio}), TQ8C_E_BAD_TAGS},
      {"cut in the first page", Bytes(good.begin(), good.begin() + 40), TQ8C_E_BAD_HEADER},
      {"cut in the comment page", Bytes(good.begin(), good.begin() + 70), TQ8C_E_BAD_TAGS},
      {"a second stream", stream_of({id_header(), tags_header(), audio}, 5, 6),
       TQ8C_E_MULTIPLE_STREAMS},
      {"a packet over the limit", stream_of({id_header(), tags_header(), big}), TQ8C_E_TOO_LARGE},
      {"damaged first page",
       [&] {
         // Byte 30 lies in the first packet, after 27 fixed bytes and one segment length. The
         // checksum fails and the page is dropped, so the result is a missing header and not a
         // file that is no Ogg at all.
         Bytes b = good;
         b[30] ^= 1;
         return b;
       }(),
       TQ8C_E_BAD_HEADER},
  };
  for (const Case &c : cases) {
    // Refusal must not depend on how much input is at hand: one byte at a time, then large pieces.
    for (size_t piece : {size_t(1), size_t(100000)}) {
      ReadResult r = read_stream(c.data, piece);
      EXPECT_EQ(r.end, c.want) << c.what << ": " << tq8c_status_text(r.end);
      // Bad headers are found before the first chunk, so a caller never gets frames from a refused
      // stream.
      EXPECT_TRUE(r.slots.empty()) << c.what;
    }
  }
}

// 36 bytes are just enough: 27 fixed header bytes, one segment length and the first eight bytes of
// the packet. With 35 the seven letters of the mark are there but the byte after them is not, so
// the answer is still that more is needed. No bytes at all also count as too short, not as another
// format.
TEST(OggTq8, DetectsTheStreamFromItsFirstBytes) {
  Bytes file = write_stream(speech_slots(1, 20), options_with(10, 10));
  Bytes opus = stream_of({{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1, 0, 0}, tags_header()});
  struct Case {
    const char *what;
    Bytes data;
    size_t size;
    int want;
  } cases[] = {
      {"Ogg TQ8", file, 36, TQ8_DETECT_OGG_TQ8},
      {"Ogg TQ8, whole", file, file.size(), TQ8_DETECT_OGG_TQ8},
      {"cut in the packet", file, 35, TQ8_DETECT_SHORT},
      {"three bytes", file, 3, TQ8_DETECT_SHORT},
      {"Ogg Opus", opus, opus.size(), TQ8_DETECT_OTHER_OGG},
      {".tqs slots", speech_slots(1, 20), 120, TQ8_DETECT_NOT_OGG},
      {"nothing", {}, 0, TQ8_DETECT_SHORT},
  };
  for (const Case &c : cases) EXPECT_EQ(tq8_ogg_detect(c.data.data(), c.size), c.want) << c.what;
}

TEST(OggTq8, WriterRefusesBadInput) {
  Tq8OggWriterOptions o = options_with(20, 100);
  Bytes out;
  // Starts as a non-null value that is never dereferenced, so the first refused create proves that
  // it sets the pointer to null itself.
  Tq8OggWriter *w = reinterpret_cast<Tq8OggWriter *>(1);
  const char *noEquals[] = {"TITLE"};
  const char *emptyName[] = {"=x"};
  const char *badName[] = {"TI~TLE=x"};
  struct Case {
    const char *what;
    Tq8OggWriterOptions options;
    Tq8cStatus want;
  } cases[] = {
      {"0 frames a packet",
       [&] {
         auto x = o;
         x.framesPerPacket = 0;
         return x;
       }(),
       TQ8C_E_BAD_ARGUMENT},
      {"too many frames a packet",
       [&] {
         auto x = o;
         x.framesPerPacket = TQ8_OGG_MAX_FRAMES_PER_PACKET + 1;
         return x;
       }(),
       TQ8C_E_BAD_ARGUMENT},
      {"0 frames a page",
       [&] {
         auto x = o;
         x.framesPerPage = 0;
         return x;
       }(),
       TQ8C_E_BAD_ARGUMENT},
      {"tag without =",
       [&] {
         auto x = o;
         x.tags = noEquals;
         x.tagCount = 1;
         return x;
       }(),
       TQ8C_E_BAD_TAG},
      {"empty tag name",
       [&] {
         auto x = o;
         x.tags = emptyName;
         x.tagCount = 1;
         return x;
       }(),
       TQ8C_E_BAD_TAG},
      {"~ in a tag name",
       [&] {
         auto x = o;
         x.tags = badName;
         x.tagCount = 1;
         return x;
       }(),
       TQ8C_E_BAD_TAG},
      {"tags missing",
       [&] {
         auto x = o;
         // Only the count is set, so it promises two tags while the tag array is still the default
         // one.
         x.tagCount = 2;
         return x;
       }(),
       TQ8C_E_NULL_ARGUMENT},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(tq8_ogg_writer_create(&w, &c.options, append_sink, &out), c.want) << c.what;
    EXPECT_EQ(w, nullptr) << c.what;
  }
  // The options are checked before the headers are written, so a refused create has sent nothing
  // to the sink.
  EXPECT_TRUE(out.empty());

  // Slots with padding are refused whole; a failing sink stops the writer.
  ASSERT_EQ(tq8_ogg_writer_create(&w, &o, append_sink, &out), TQ8C_OK);
  Bytes slots = speech_slots(1, 3);
  // The third slot gets a bit outside its frame. The two slots before it are good, yet the frame
  // count must stay 0: a write takes all its slots or none.
  slots[2 * LBC_SLOT_BYTES + 5] |= 0x80;
  EXPECT_EQ(tq8_ogg_writer_write(w, slots.data(), 3), TQ8C_E_SLOT_PADDING);
  EXPECT_EQ(tq8_ogg_writer_frames(w), 0u);
  tq8_ogg_writer_destroy(&w);
  EXPECT_EQ(w, nullptr);

  auto failing = [](void *, const uint8_t *, size_t) { return 1; };
  // Create itself reports the sink's failure, because it writes the headers, and leaves no writer
  // behind to destroy.
  EXPECT_EQ(tq8_ogg_writer_create(&w, &o, failing, nullptr), TQ8C_E_SINK);
  EXPECT_EQ(w, nullptr);
}

// Bisection finds the page holding any sample; a reader restarted there
// gives the frames from that page on.
TEST(OggTq8, SeekFindsThePageHoldingASample) {
  Bytes slots = speech_slots(21, 8000);  // three minutes
  Bytes file = write_stream(slots, Tq8OggWriterOptions{[] {
                              Tq8OggWriterOptions o;
                              tq8_ogg_writer_options_default(&o);
                              return o;
                            }()});
  Tq8OggReader *reader = nullptr;
  ASSERT_EQ(tq8_ogg_reader_create(&reader), TQ8C_OK);
  // This full read also prepares the shared reader: it now holds the headers, which the later
  // restarts need, since their data begins at an audio page.
  ReadResult whole = read_stream(file, 4096, UINT64_MAX, reader);
  ASSERT_EQ(whole.end, TQ8C_END);
  uint64_t audio = 0;
  ASSERT_EQ(tq8_ogg_reader_audio_offset(reader, &audio), TQ8C_OK);

  struct Source {
    const Bytes *file;
  } src{&file};
  Tq8OggSource source{&src, file.size(),
                      [](void *user, uint64_t offset, uint8_t *buffer, size_t size, size_t *got) {
                        // A read past the end gives 0 bytes and still succeeds. Testing the offset
                        // first also keeps the unsigned subtraction from wrapping around.
                        const Bytes &f = *static_cast<Source *>(user)->file;
                        *got = offset >= f.size() ? 0 : std::min(size, size_t(f.size() - offset));
                        std::memcpy(buffer, f.data() + offset, *got);
                        return 0;
                      }};
  std::vector<Page> pages = pages_of(file);
  // Targets are granule positions: the first and last sample of frame 0, the start of frame 400
  // and the sample after it, a place in the middle, the very last sample, and a position far
  // beyond the end.
  for (uint64_t target : {uint64_t(0), uint64_t(179), uint64_t(72000), uint64_t(72001),
                          uint64_t(700000), uint64_t(8000 * 180 - 1), uint64_t(1) << 40}) {
    Tq8OggSeekResult result;
    // The serial 1 is the one the default options write. The audio offset keeps the search clear
    // of the header pages.
    ASSERT_EQ(tq8_ogg_seek(&source, 1, audio, target, &result), TQ8C_OK);
    size_t i = 0;
    while (pages[i].offset != result.offset) ASSERT_LT(++i, pages.size());
    // The result carries the end of the page before the one found, which is where the found page's
    // first frame starts and what a restart needs. For the first audio page that is the comment
    // header's 0.
    EXPECT_EQ(result.granule, uint64_t(pages[i - 1].granule)) << target;
    if (target < 8000 * 180) {
      // The found page covers the half-open range from result.granule up to its own granule, so a
      // target right at a page's end belongs to the next page.
      EXPECT_LE(result.granule, target);
      EXPECT_GT(uint64_t(pages[i].granule), target);
    } else {
      // A target beyond the end gives the last page and is not an error.
      EXPECT_EQ(i + 1, pages.size());
    }
    ReadResult from = read_stream(Bytes(file.begin() + long(result.offset), file.end()), 1000,
                                  result.granule, reader);
    EXPECT_EQ(from.end, TQ8C_END);
    EXPECT_TRUE(from.positionsRight);
    EXPECT_EQ(from.lost, 0u);
    // Comparing both full ranges also checks the length: the frames must run from the restart
    // point to the very end of the input.
    EXPECT_TRUE(std::equal(
        from.slots.begin(), from.slots.end(),
        slots.begin() + long(result.granule / LBC_FRAME_SAMPLES * LBC_SLOT_BYTES), slots.end()))
        << target;
  }
  tq8_ogg_reader_destroy(&reader);
}

}  // namespace
