// SPDX-License-Identifier: BSD-2-Clause
// The Ogg TQ8 writer. Audio packets are held back one at a time, so that
// the last one can carry the end-of-stream flag and the exact length when
// the stream is finished. Pages are closed by the writer itself (flush), at
// the page duration or before a packet would overflow 255 lacing values,
// so every page ends with a packet and carries a granule position.
#include <ogg/ogg.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ogg_header.h"
#include "tq8/lbc.h"
#include "tq8/version.h"
#include "tq8container/frame_pack.h"
#include "tq8container/ogg_tq8.h"

struct Tq8OggWriter {
  ogg_stream_state stream;
  Tq8OggSink sink;
  void *user;
  uint32_t framesPerPacket;
  uint32_t framesPerPage;
  uint16_t preSkip;
  uint8_t *slots;  // the packet being filled: framesPerPacket slots
  uint32_t slotCount;
  uint8_t *held;  // the packed packet held back
  size_t heldBytes;
  uint32_t heldFrames;
  bool holding;
  uint64_t framesSubmitted;  // frames in packets given to libogg
  uint32_t pageFrames;       // frames in the page being filled
  int pageLacing;            // lacing values in it
  int64_t packetNumber;
  bool finished;
  bool failed;
};

namespace {

const char kVendor[] = "tq8 " TQ8_VERSION_STRING;

// Closes the page being filled (and any header page) and hands it over.
Tq8cStatus emit_pages(Tq8OggWriter *w) {
  ogg_page page;
  while (ogg_stream_flush_fill(&w->stream, &page, INT_MAX)) {
    if (w->sink(w->user, page.header, static_cast<size_t>(page.header_len)) != 0 ||
        w->sink(w->user, page.body, static_cast<size_t>(page.body_len)) != 0) {
      w->failed = true;
      return TQ8C_E_SINK;
    }
  }
  w->pageFrames = 0;
  w->pageLacing = 0;
  return TQ8C_OK;
}

Tq8cStatus submit(Tq8OggWriter *w, uint8_t *data, size_t bytes, uint32_t frames, bool last,
                  int64_t granule) {
  int lacing = static_cast<int>(bytes / 255 + 1);
  if (w->pageLacing > 0 && w->pageLacing + lacing > 255) {
    Tq8cStatus s = emit_pages(w);
    if (s != TQ8C_OK) return s;
  }
  ogg_packet packet{};
  packet.packet = data;
  packet.bytes = static_cast<long>(bytes);
  packet.e_o_s = last ? 1 : 0;
  packet.granulepos = granule;
  packet.packetno = w->packetNumber++;
  if (ogg_stream_packetin(&w->stream, &packet) != 0) return TQ8C_E_NO_MEMORY;
  w->framesSubmitted += frames;
  w->pageFrames += frames;
  w->pageLacing += lacing;
  if (last || w->pageFrames >= w->framesPerPage) return emit_pages(w);
  return TQ8C_OK;
}

// Packs the slots gathered into the held packet (the caller has submitted
// the one held before).
void hold_slots(Tq8OggWriter *w) {
  tq8_pack_frames(w->slots, w->slotCount, w->held, tq8_packed_bytes_max(w->framesPerPacket),
                  &w->heldBytes);
  w->heldFrames = w->slotCount;
  w->holding = true;
  w->slotCount = 0;
}

Tq8cStatus submit_held(Tq8OggWriter *w, bool last, int64_t granule) {
  if (!w->holding) return TQ8C_OK;
  w->holding = false;
  if (!last)
    granule = static_cast<int64_t>((w->framesSubmitted + w->heldFrames) * LBC_FRAME_SAMPLES);
  return submit(w, w->held, w->heldBytes, w->heldFrames, last, granule);
}

}  // namespace

void tq8_ogg_writer_options_default(Tq8OggWriterOptions *options) {
  if (options == nullptr) return;
  *options = Tq8OggWriterOptions{};
  options->serial = 1;
  options->framesPerPacket = TQ8_OGG_DEFAULT_FRAMES_PER_PACKET;
  options->framesPerPage = TQ8_OGG_DEFAULT_FRAMES_PER_PAGE;
  options->preSkip = LBC_ANALYSIS_DELAY;
}

Tq8cStatus tq8_ogg_writer_create(Tq8OggWriter **ref, const Tq8OggWriterOptions *options,
                                 Tq8OggSink sink, void *user) {
  if (ref == nullptr) return TQ8C_E_NULL_ARGUMENT;
  *ref = nullptr;
  if (options == nullptr || sink == nullptr ||
      (options->tagCount > 0 && options->tags == nullptr)) {
    return TQ8C_E_NULL_ARGUMENT;
  }
  if (options->framesPerPacket < 1 || options->framesPerPacket > TQ8_OGG_MAX_FRAMES_PER_PACKET ||
      options->framesPerPage < 1) {
    return TQ8C_E_BAD_ARGUMENT;
  }
  Tq8cStatus status = TQ8C_OK;
  size_t commentBytes = comment_header_size(kVendor, options->tags, options->tagCount, &status);
  if (commentBytes == 0) return status;

  Tq8OggWriter *w = static_cast<Tq8OggWriter *>(std::calloc(1, sizeof(Tq8OggWriter)));
  if (w == nullptr) return TQ8C_E_NO_MEMORY;
  w->sink = sink;
  w->user = user;
  w->framesPerPacket = options->framesPerPacket;
  w->framesPerPage = options->framesPerPage;
  w->preSkip = options->preSkip;
  w->slots = static_cast<uint8_t *>(std::malloc(size_t{options->framesPerPacket} * LBC_SLOT_BYTES));
  w->held = static_cast<uint8_t *>(std::malloc(tq8_packed_bytes_max(options->framesPerPacket)));
  uint8_t *comment = static_cast<uint8_t *>(std::malloc(commentBytes));
  bool streamReady = ogg_stream_init(&w->stream, static_cast<int>(options->serial)) == 0;
  if (w->slots == nullptr || w->held == nullptr || comment == nullptr || !streamReady) {
    std::free(comment);
    if (!streamReady) std::memset(&w->stream, 0, sizeof w->stream);
    tq8_ogg_writer_destroy(&w);
    return TQ8C_E_NO_MEMORY;
  }

  Tq8OggInfo info{};
  info.version = TQ8_OGG_MAPPING_VERSION;
  info.channels = 1;
  info.preSkip = options->preSkip;
  info.sampleRate = LBC_SAMPLE_RATE;
  info.frameSamples = LBC_FRAME_SAMPLES;
  info.inputRate = options->inputRate;
  info.codecVersion = LBC_VERSION;
  uint8_t id[TQ8_OGG_ID_HEADER_BYTES];
  build_id_header(&info, id);
  build_comment_header(kVendor, options->tags, options->tagCount, comment);

  // Each header ends its page; the audio starts on a page of its own.
  ogg_packet packet{};
  packet.packet = id;
  packet.bytes = TQ8_OGG_ID_HEADER_BYTES;
  packet.b_o_s = 1;
  packet.packetno = w->packetNumber++;
  status =
      ogg_stream_packetin(&w->stream, &packet) == 0 ? emit_pages(w) : Tq8cStatus{TQ8C_E_NO_MEMORY};
  if (status == TQ8C_OK) {
    packet = ogg_packet{};
    packet.packet = comment;
    packet.bytes = static_cast<long>(commentBytes);
    packet.packetno = w->packetNumber++;
    status = ogg_stream_packetin(&w->stream, &packet) == 0 ? emit_pages(w)
                                                           : Tq8cStatus{TQ8C_E_NO_MEMORY};
  }
  std::free(comment);
  if (status != TQ8C_OK) {
    tq8_ogg_writer_destroy(&w);
    return status;
  }
  *ref = w;
  return TQ8C_OK;
}

Tq8cStatus tq8_ogg_writer_write(Tq8OggWriter *w, const uint8_t *slots, size_t count) {
  if (w == nullptr || (count > 0 && slots == nullptr)) return TQ8C_E_NULL_ARGUMENT;
  if (w->finished || w->failed) return TQ8C_E_STATE;
  for (size_t k = 0; k < count; ++k) {
    if (tq8_check_slot(slots + k * LBC_SLOT_BYTES) != TQ8C_OK) return TQ8C_E_SLOT_PADDING;
  }
  for (size_t k = 0; k < count; ++k) {
    std::memcpy(w->slots + size_t{w->slotCount} * LBC_SLOT_BYTES, slots + k * LBC_SLOT_BYTES,
                LBC_SLOT_BYTES);
    if (++w->slotCount == w->framesPerPacket) {
      Tq8cStatus s = submit_held(w, false, 0);
      if (s != TQ8C_OK) return s;
      hold_slots(w);
    }
  }
  return TQ8C_OK;
}

Tq8cStatus tq8_ogg_writer_finish(Tq8OggWriter *w, uint64_t samples) {
  if (w == nullptr) return TQ8C_E_NULL_ARGUMENT;
  if (w->finished || w->failed) return TQ8C_E_STATE;
  uint64_t frames = tq8_ogg_writer_frames(w);
  uint64_t decoded = frames * LBC_FRAME_SAMPLES;
  uint64_t granule = decoded;
  if (samples != TQ8_OGG_LENGTH_ALL) {
    if (samples > decoded) return TQ8C_E_BAD_LENGTH;
    granule = samples + w->preSkip;
    bool inLastFrame =
        frames == 0 ? granule == 0 : granule > decoded - LBC_FRAME_SAMPLES && granule <= decoded;
    if (!inLastFrame) return TQ8C_E_BAD_LENGTH;
  }
  w->finished = true;
  Tq8cStatus s = TQ8C_OK;
  if (w->slotCount > 0) {
    s = submit_held(w, false, 0);
    if (s != TQ8C_OK) return s;
    hold_slots(w);
  }
  if (!w->holding) {
    // No frames at all: an empty last packet carries the end of stream.
    w->heldBytes = 0;
    w->heldFrames = 0;
    w->holding = true;
  }
  return submit_held(w, true, static_cast<int64_t>(granule));
}

uint64_t tq8_ogg_writer_frames(const Tq8OggWriter *w) {
  if (w == nullptr) return 0;
  return w->framesSubmitted + (w->holding ? w->heldFrames : 0) + w->slotCount;
}

Tq8cStatus tq8_ogg_writer_destroy(Tq8OggWriter **ref) {
  if (ref == nullptr) return TQ8C_E_NULL_ARGUMENT;
  Tq8OggWriter *w = *ref;
  if (w == nullptr) return TQ8C_OK;
  ogg_stream_clear(&w->stream);
  std::free(w->slots);
  std::free(w->held);
  std::free(w);
  *ref = nullptr;
  return TQ8C_OK;
}
