// SPDX-License-Identifier: BSD-2-Clause
// The Ogg TQ8 reader: libogg finds the pages (checking their CRC) and
// assembles the packets; the reader checks the headers, bounds what a page
// may make it store, hands the frames out in chunks and counts the frames
// of pages it never saw from the granule positions around them.
#include <ogg/ogg.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "frame_walk.h"
#include "ogg_header.h"
#include "tq8/lbc.h"
#include "tq8container/ogg_tq8.h"

namespace {

enum Phase { PHASE_START, PHASE_TAGS, PHASE_AUDIO, PHASE_DONE };

const int kMaxPagePackets = 256;  // packets ending on one page: < 256 lacing values
const size_t kPageHeaderBytes = 27;

}  // namespace

struct Tq8OggReader {
  ogg_sync_state sync;
  ogg_stream_state stream;
  bool streamReady;
  Phase phase;
  Tq8cStatus final;  // the status repeated once the reader is done
  bool inputEnded;
  uint8_t firstBytes[4];
  size_t firstBytesSeen;
  Tq8OggInfo info;
  CommentBlock comments;
  uint64_t consumed;  // input bytes passed over by the page search
  uint64_t audioOffset;
  // The page being handed out.
  ogg_packet packets[kMaxPagePackets];
  int packetCount;
  int packetIndex;
  size_t packetBit;
  bool tailPage;  // packets of an incomplete last page: cuts are expected
  uint64_t pendingLost;
  uint64_t timeline;  // frames handed out or reported lost
  bool sawAudioPage;
  bool inDamagedRun;
  uint64_t skippedSinceGood;
  uint64_t largestPageFrames;
  uint64_t openPacketBytes;  // bytes of a packet that continues on the next page
  int64_t lastPageNumber;    // sequence number of the last audio page taken
  bool eosSeen;
  uint64_t endGranule;
  Tq8OggCounters counters;
  uint8_t chunk[TQ8_OGG_CHUNK_FRAMES * LBC_SLOT_BYTES];
};

namespace {

Tq8cStatus fail(Tq8OggReader *r, Tq8cStatus status) {
  r->phase = PHASE_DONE;
  r->final = status;
  r->packetCount = 0;
  r->pendingLost = 0;
  return status;
}

// The next page of the input: 1 with *page set, 0 when more input is
// needed. Bytes skipped on the way are a damaged region.
int next_page(Tq8OggReader *r, ogg_page *page) {
  for (;;) {
    long n = ogg_sync_pageseek(&r->sync, page);
    if (n > 0) {
      r->consumed += static_cast<uint64_t>(n);
      r->inDamagedRun = false;
      return 1;
    }
    if (n == 0) return 0;
    uint64_t skipped = static_cast<uint64_t>(-n);
    r->consumed += skipped;
    r->skippedSinceGood += skipped;
    r->counters.bytesSkipped += skipped;
    if (!r->inDamagedRun) ++r->counters.damagedRegions;
    r->inDamagedRun = true;
    if (r->phase == PHASE_START) return -1;
  }
}

// Bounds the packets a page would make libogg store: every packet ending on
// it, and the one it leaves open, within TQ8_OGG_MAX_PACKET_BYTES.
bool page_sizes_ok(Tq8OggReader *r, const ogg_page *page) {
  uint64_t open = ogg_page_continued(page) ? r->openPacketBytes : 0;
  int segments = page->header[26];
  for (int i = 0; i < segments; ++i) {
    uint8_t lacing = page->header[kPageHeaderBytes + i];
    open += lacing;
    if (open > TQ8_OGG_MAX_PACKET_BYTES) return false;
    if (lacing < 255) open = 0;
  }
  r->openPacketBytes = open;
  return true;
}

uint64_t frames_ending_at(uint64_t granule) {
  return (granule + LBC_FRAME_SAMPLES - 1) / LBC_FRAME_SAMPLES;
}

Tq8cStatus take_id_page(Tq8OggReader *r, ogg_page *page) {
  if (!ogg_page_bos(page)) return fail(r, TQ8C_E_NOT_TQ8);
  if (ogg_stream_init(&r->stream, ogg_page_serialno(page)) != 0) return fail(r, TQ8C_E_NO_MEMORY);
  r->streamReady = true;
  if (!page_sizes_ok(r, page)) return fail(r, TQ8C_E_TOO_LARGE);
  if (ogg_stream_pagein(&r->stream, page) != 0) return fail(r, TQ8C_E_NOT_TQ8);
  ogg_packet packet;
  if (ogg_stream_packetout(&r->stream, &packet) != 1) return fail(r, TQ8C_E_NOT_TQ8);
  Tq8cStatus s = parse_id_header(packet.packet, static_cast<size_t>(packet.bytes), &r->info);
  if (s != TQ8C_OK) return fail(r, s);
  // The header is alone on its page.
  if (ogg_stream_packetpeek(&r->stream, nullptr) != 0 || r->openPacketBytes != 0) {
    return fail(r, TQ8C_E_BAD_HEADER);
  }
  r->info.serial = static_cast<uint32_t>(ogg_page_serialno(page));
  r->phase = PHASE_TAGS;
  r->skippedSinceGood = 0;
  return TQ8C_OK;
}

// TQ8C_OK when the comment header is complete, TQ8C_NEED_DATA while it
// continues on further pages, or an error.
Tq8cStatus take_tags_page(Tq8OggReader *r, ogg_page *page) {
  if (ogg_page_serialno(page) != static_cast<int>(r->info.serial)) {
    return fail(r, TQ8C_E_MULTIPLE_STREAMS);
  }
  if (r->skippedSinceGood > 0) return fail(r, TQ8C_E_BAD_TAGS);
  if (!page_sizes_ok(r, page)) return fail(r, TQ8C_E_TOO_LARGE);
  if (ogg_stream_pagein(&r->stream, page) != 0) return fail(r, TQ8C_E_BAD_TAGS);
  ogg_packet packet;
  int got = ogg_stream_packetout(&r->stream, &packet);
  if (got == 0) return TQ8C_NEED_DATA;
  if (got < 0) return fail(r, TQ8C_E_BAD_TAGS);
  Tq8cStatus s =
      parse_comment_header(packet.packet, static_cast<size_t>(packet.bytes), &r->comments);
  if (s != TQ8C_OK) return fail(r, s);
  // The audio starts on a page of its own.
  if (ogg_stream_packetpeek(&r->stream, nullptr) != 0 || r->openPacketBytes != 0 ||
      ogg_page_eos(page)) {
    free_comment_block(&r->comments);
    return fail(r, TQ8C_E_BAD_TAGS);
  }
  r->phase = PHASE_AUDIO;
  r->audioOffset = r->consumed;
  r->lastPageNumber = ogg_page_pageno(page);
  return TQ8C_OK;
}

uint64_t count_frames(const ogg_packet &packet, bool *garbled) {
  size_t bit = 0, n = 0;
  Tq8cStatus s =
      unpack_from(packet.packet, static_cast<size_t>(packet.bytes), &bit, nullptr, 0, &n);
  *garbled = s != TQ8C_OK;
  return n;
}

Tq8cStatus take_audio_page(Tq8OggReader *r, ogg_page *page) {
  if (ogg_page_serialno(page) != static_cast<int>(r->info.serial) || ogg_page_bos(page)) {
    return fail(r, TQ8C_E_MULTIPLE_STREAMS);
  }
  if (!page_sizes_ok(r, page)) return fail(r, TQ8C_E_TOO_LARGE);
  if (ogg_stream_pagein(&r->stream, page) != 0) return fail(r, TQ8C_E_NO_MEMORY);
  r->packetCount = 0;
  r->packetIndex = 0;
  r->packetBit = 0;
  r->tailPage = false;
  uint64_t pageFrames = 0;
  for (;;) {
    ogg_packet packet;
    int got = ogg_stream_packetout(&r->stream, &packet);
    if (got == 0) break;
    if (got < 0) continue;  // a hole: the granule positions count what it lost
    if (r->packetCount == kMaxPagePackets) break;
    bool garbled = false;
    pageFrames += count_frames(packet, &garbled);
    r->packets[r->packetCount++] = packet;
  }
  int64_t granule = ogg_page_granulepos(page);
  if (granule >= 0) {
    uint64_t expected = frames_ending_at(static_cast<uint64_t>(granule));
    uint64_t before = r->timeline + pageFrames;
    if (expected > before) {
      uint64_t gap = expected - before;
      if (!r->sawAudioPage && r->skippedSinceGood == 0) {
        // The stream starts later than frame 0 (cut from a longer one).
        r->timeline += gap;
      } else {
        // At most what the bytes lost could hold (2 bits a frame) plus one
        // page of the largest size seen: a bad granule cannot claim more.
        // And all losses together never more than the bytes read so far
        // could hold, so that forged granules on many small pages cannot
        // add up to hours of concealment.
        uint64_t cap = 4 * r->skippedSinceGood + r->largestPageFrames;
        uint64_t budget = 4 * r->consumed;
        uint64_t left = budget > r->counters.framesLost ? budget - r->counters.framesLost : 0;
        r->pendingLost = std::min({gap, cap, left});
      }
    }
  }
  r->sawAudioPage = true;
  r->lastPageNumber = ogg_page_pageno(page);
  r->skippedSinceGood = 0;
  r->largestPageFrames = std::max(r->largestPageFrames, pageFrames);
  if (ogg_page_eos(page)) {
    r->eosSeen = true;
    uint64_t played = (r->timeline + r->pendingLost + pageFrames) * LBC_FRAME_SAMPLES;
    r->endGranule = granule >= 0 ? std::min(static_cast<uint64_t>(granule), played) : played;
  }
  return TQ8C_OK;
}

// The input ended without the last page: the packets that begin in what
// is there of an incomplete page of the stream are handed out up to their
// last whole frame (the page's CRC cannot be checked: a cut, not damage).
void take_tail(Tq8OggReader *r) {
  r->packetCount = 0;
  r->packetIndex = 0;
  r->packetBit = 0;
  r->tailPage = true;
  const uint8_t *data = r->sync.data + r->sync.returned;
  size_t size = static_cast<size_t>(r->sync.fill - r->sync.returned);
  if (size < kPageHeaderBytes || std::memcmp(data, "OggS", 4) != 0 || data[4] != 0) return;
  auto word = [&](size_t at) {
    return data[at] | (data[at + 1] << 8) | (data[at + 2] << 16) |
           (static_cast<uint32_t>(data[at + 3]) << 24);
  };
  // Only the page that follows the last one taken, with nothing lost
  // between them.
  size_t segments = data[26];
  if (word(14) != r->info.serial || (data[5] & 0x02) != 0 || r->skippedSinceGood != 0 ||
      (r->lastPageNumber >= 0 && word(18) != static_cast<uint32_t>(r->lastPageNumber + 1)) ||
      size < kPageHeaderBytes + segments) {
    return;
  }
  const uint8_t *body = data + kPageHeaderBytes + segments;
  size_t present = size - kPageHeaderBytes - segments;
  bool skipFirst = (data[5] & 0x01) != 0;  // its start is on the page before
  size_t start = 0, length = 0;
  for (size_t i = 0; i < segments && start < present; ++i) {
    length += data[kPageHeaderBytes + i];
    bool ends = data[kPageHeaderBytes + i] < 255 || i + 1 == segments;
    if (!ends) continue;
    if (!skipFirst && r->packetCount < kMaxPagePackets) {
      ogg_packet &p = r->packets[r->packetCount++];
      p = ogg_packet{};
      p.packet = const_cast<uint8_t *>(body + start);
      p.bytes = static_cast<long>(std::min(length, present - start));
    }
    skipFirst = false;
    start += length;
    length = 0;
  }
}

Tq8cStatus finish_input(Tq8OggReader *r) {
  switch (r->phase) {
    case PHASE_START:
      return fail(r, r->firstBytesSeen >= 4 && std::memcmp(r->firstBytes, "OggS", 4) == 0
                         ? TQ8C_E_BAD_HEADER
                         : TQ8C_E_NOT_OGG);
    case PHASE_TAGS: return fail(r, TQ8C_E_BAD_TAGS);
    default: break;
  }
  take_tail(r);
  r->phase = PHASE_DONE;
  r->final = TQ8C_W_TRUNCATED;
  return TQ8C_OK;
}

// Fills the chunk from the page being handed out; false when it has
// nothing more (no slots and no lost frames).
bool fill_chunk(Tq8OggReader *r, Tq8OggChunk *chunk) {
  size_t count = 0;
  while (count < TQ8_OGG_CHUNK_FRAMES && r->packetIndex < r->packetCount) {
    const ogg_packet &p = r->packets[r->packetIndex];
    size_t n = 0;
    Tq8cStatus s = unpack_from(p.packet, static_cast<size_t>(p.bytes), &r->packetBit,
                               r->chunk + count * LBC_SLOT_BYTES, TQ8_OGG_CHUNK_FRAMES - count, &n);
    count += n;
    if (s == TQ8C_E_NO_ROOM) break;
    if (s != TQ8C_OK && !r->tailPage) ++r->counters.packetsGarbled;
    ++r->packetIndex;
    r->packetBit = 0;
  }
  if (count == 0 && r->pendingLost == 0) return false;
  chunk->slots = r->chunk;
  chunk->count = count;
  chunk->lostBefore = r->pendingLost;
  chunk->firstFrame = r->timeline + r->pendingLost;
  r->counters.framesLost += r->pendingLost;
  r->counters.framesRead += count;
  if (r->tailPage) r->counters.framesUnchecked += count;
  r->timeline += r->pendingLost + count;
  r->pendingLost = 0;
  return true;
}

}  // namespace

Tq8cStatus tq8_ogg_reader_create(Tq8OggReader **ref) {
  if (ref == nullptr) return TQ8C_E_NULL_ARGUMENT;
  *ref = nullptr;
  Tq8OggReader *r = static_cast<Tq8OggReader *>(std::calloc(1, sizeof(Tq8OggReader)));
  if (r == nullptr) return TQ8C_E_NO_MEMORY;
  ogg_sync_init(&r->sync);
  r->phase = PHASE_START;
  *ref = r;
  return TQ8C_OK;
}

Tq8cStatus tq8_ogg_reader_destroy(Tq8OggReader **ref) {
  if (ref == nullptr) return TQ8C_E_NULL_ARGUMENT;
  Tq8OggReader *r = *ref;
  if (r == nullptr) return TQ8C_OK;
  ogg_sync_clear(&r->sync);
  if (r->streamReady) ogg_stream_clear(&r->stream);
  free_comment_block(&r->comments);
  std::free(r);
  *ref = nullptr;
  return TQ8C_OK;
}

Tq8cStatus tq8_ogg_reader_feed(Tq8OggReader *r, const uint8_t *data, size_t size) {
  if (r == nullptr || (size > 0 && data == nullptr)) return TQ8C_E_NULL_ARGUMENT;
  if (r->inputEnded) return TQ8C_E_STATE;
  if (size == 0) return TQ8C_OK;
  if (size > static_cast<size_t>(LONG_MAX / 2)) return TQ8C_E_BAD_ARGUMENT;
  // (Kept to tell "not Ogg" from a damaged first page.)
  for (size_t i = 0; r->firstBytesSeen < 4 && i < size; ++i)
    r->firstBytes[r->firstBytesSeen++] = data[i];
  char *buffer = ogg_sync_buffer(&r->sync, static_cast<long>(size));
  if (buffer == nullptr) return TQ8C_E_NO_MEMORY;
  std::memcpy(buffer, data, size);
  ogg_sync_wrote(&r->sync, static_cast<long>(size));
  return TQ8C_OK;
}

Tq8cStatus tq8_ogg_reader_end_input(Tq8OggReader *r) {
  if (r == nullptr) return TQ8C_E_NULL_ARGUMENT;
  r->inputEnded = true;
  return TQ8C_OK;
}

Tq8cStatus tq8_ogg_reader_read(Tq8OggReader *r, Tq8OggChunk *chunk) {
  if (r == nullptr || chunk == nullptr) return TQ8C_E_NULL_ARGUMENT;
  *chunk = Tq8OggChunk{};
  for (;;) {
    if (fill_chunk(r, chunk)) return TQ8C_OK;
    if (r->phase == PHASE_DONE) return r->final;
    if (r->eosSeen) {
      r->phase = PHASE_DONE;
      r->final = TQ8C_END;
      return TQ8C_END;
    }
    ogg_page page;
    int got = next_page(r, &page);
    if (got < 0) {
      bool oggStart = r->firstBytesSeen >= 4 && std::memcmp(r->firstBytes, "OggS", 4) == 0;
      return fail(r, oggStart ? TQ8C_E_BAD_HEADER : TQ8C_E_NOT_OGG);
    }
    if (got == 0) {
      if (!r->inputEnded) return TQ8C_NEED_DATA;
      Tq8cStatus s = finish_input(r);
      if (s != TQ8C_OK) return s;
      continue;
    }
    switch (r->phase) {
      case PHASE_START: {
        Tq8cStatus s = take_id_page(r, &page);
        if (s != TQ8C_OK) return s;
        break;
      }
      case PHASE_TAGS: {
        Tq8cStatus s = take_tags_page(r, &page);
        if (s == TQ8C_OK) return TQ8C_HEADERS;
        if (s != TQ8C_NEED_DATA) return s;
        break;
      }
      case PHASE_AUDIO: {
        Tq8cStatus s = take_audio_page(r, &page);
        if (s != TQ8C_OK) return s;
        break;
      }
      case PHASE_DONE: break;
    }
  }
}

namespace {

bool headers_read(const Tq8OggReader *r) {
  return r->phase == PHASE_AUDIO || (r->phase == PHASE_DONE && r->comments.text != nullptr);
}

}  // namespace

Tq8cStatus tq8_ogg_reader_info(const Tq8OggReader *r, Tq8OggInfo *info) {
  if (r == nullptr || info == nullptr) return TQ8C_E_NULL_ARGUMENT;
  if (!headers_read(r)) return TQ8C_E_STATE;
  *info = r->info;
  return TQ8C_OK;
}

Tq8cStatus tq8_ogg_reader_vendor(const Tq8OggReader *r, const char **vendor) {
  if (r == nullptr || vendor == nullptr) return TQ8C_E_NULL_ARGUMENT;
  if (!headers_read(r)) return TQ8C_E_STATE;
  *vendor = r->comments.text;
  return TQ8C_OK;
}

Tq8cStatus tq8_ogg_reader_tag_count(const Tq8OggReader *r, size_t *count) {
  if (r == nullptr || count == nullptr) return TQ8C_E_NULL_ARGUMENT;
  if (!headers_read(r)) return TQ8C_E_STATE;
  *count = r->comments.tagCount;
  return TQ8C_OK;
}

Tq8cStatus tq8_ogg_reader_tag(const Tq8OggReader *r, size_t index, const char **tag) {
  if (r == nullptr || tag == nullptr) return TQ8C_E_NULL_ARGUMENT;
  if (!headers_read(r)) return TQ8C_E_STATE;
  if (index >= r->comments.tagCount) return TQ8C_E_BAD_ARGUMENT;
  *tag = r->comments.text + r->comments.offsets[1 + index];
  return TQ8C_OK;
}

Tq8cStatus tq8_ogg_reader_length(const Tq8OggReader *r, uint64_t *samples) {
  if (r == nullptr || samples == nullptr) return TQ8C_E_NULL_ARGUMENT;
  if (!r->eosSeen) return TQ8C_E_STATE;
  *samples = r->endGranule > r->info.preSkip ? r->endGranule - r->info.preSkip : 0;
  return TQ8C_OK;
}

Tq8cStatus tq8_ogg_reader_audio_offset(const Tq8OggReader *r, uint64_t *offset) {
  if (r == nullptr || offset == nullptr) return TQ8C_E_NULL_ARGUMENT;
  if (!headers_read(r)) return TQ8C_E_STATE;
  *offset = r->audioOffset;
  return TQ8C_OK;
}

Tq8cStatus tq8_ogg_reader_counters(const Tq8OggReader *r, Tq8OggCounters *counters) {
  if (r == nullptr || counters == nullptr) return TQ8C_E_NULL_ARGUMENT;
  *counters = r->counters;
  return TQ8C_OK;
}

Tq8cStatus tq8_ogg_reader_restart(Tq8OggReader *r, uint64_t granule) {
  if (r == nullptr) return TQ8C_E_NULL_ARGUMENT;
  if (!headers_read(r) || (r->phase == PHASE_DONE && tq8c_is_error(r->final))) return TQ8C_E_STATE;
  ogg_sync_reset(&r->sync);
  ogg_stream_reset(&r->stream);
  r->phase = PHASE_AUDIO;
  r->inputEnded = false;
  r->packetCount = 0;
  r->packetIndex = 0;
  r->packetBit = 0;
  r->pendingLost = 0;
  r->timeline = granule / LBC_FRAME_SAMPLES;
  r->sawAudioPage = true;
  r->lastPageNumber = -1;  // unknown: the pages before were not read
  r->inDamagedRun = false;
  r->skippedSinceGood = 0;
  r->openPacketBytes = 0;
  r->eosSeen = false;
  return TQ8C_OK;
}
