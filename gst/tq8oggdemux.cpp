// SPDX-License-Identifier: BSD-2-Clause
// tq8oggdemux: the frames of an Ogg TQ8 stream as timestamped slots, and
// the typefinder that tells an Ogg TQ8 file from other Ogg streams. The
// stream's tags go out as a tag event (TITLE as the title, ...).
//
// GStreamer's oggdemux knows its codecs' mappings at build time, so it
// cannot take this one: this element reads the stream with the container
// library's reader (the same as tq8 decode's). Frames of a page lost to a
// failed CRC go out as a GAP event and a gap in the timestamps, which
// tq8dec conceals; a cut
// stream ends after its last whole frame with a warning. In pull mode (a
// file) it seeks: a seek to a time bisects the pages' granule positions
// for the page holding it and reads on from there; the segment starts at
// that time, so the decoder clips what comes before it.
#include <gst/audio/audio.h>

#include <tq8container/ogg_tq8.h>

#include <cstring>

#include "tq8gst.h"

#define GST_CAT_DEFAULT tq8_gst_debug

struct GstTq8OggDemux {
  GstElement parent;
  GstPad *sinkpad;
  GstPad *srcpad;
  Tq8OggReader *reader;
  gboolean headers;  // both headers read, caps and segment sent
  gboolean ended;    // the end-of-stream page was read
  // Output is held back one buffer, so that the last one can carry the
  // trim of the stream's stated length when the end-of-stream page comes.
  GstBuffer *held;
  guint64 skipLeft;  // pre-skip samples still to drop from the front
  guint64 samples;   // decoded samples of the buffers handed out and held
  gboolean pull;     // the sink pad reads the file at offsets
  guint64 offset;    // pull mode: the next byte to read
  GstSegment segment;
  GstEvent *pendingSegment;  // after a seek: goes out before the next buffer
  GstClockTime duration;     // pull mode: the last page's end, once the headers are read
};

struct GstTq8OggDemuxClass {
  GstElementClass parent_class;
};

G_DEFINE_TYPE(GstTq8OggDemux, gst_tq8_ogg_demux, GST_TYPE_ELEMENT)

static GstStaticPadTemplate demux_sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(TQ8_GST_OGG_CAPS));

static GstStaticPadTemplate demux_src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(TQ8_GST_CODED_CAPS));

static void demux_send_start(GstTq8OggDemux *self) {
  gchar *id = gst_pad_create_stream_id(self->srcpad, GST_ELEMENT(self), nullptr);
  gst_pad_push_event(self->srcpad, gst_event_new_stream_start(id));
  g_free(id);
  GstCaps *caps = gst_caps_from_string(TQ8_GST_CODED_CAPS);
  gst_pad_push_event(self->srcpad, gst_event_new_caps(caps));
  gst_caps_unref(caps);
  gst_pad_push_event(self->srcpad, gst_event_new_segment(&self->segment));
  // The stream's tags whose names GStreamer knows, as a tag event.
  GstTagList *tags = gst_tag_list_new_empty();
  size_t count = 0;
  tq8_ogg_reader_tag_count(self->reader, &count);
  for (size_t i = 0; i < count; ++i) {
    const char *tag = nullptr;
    if (tq8_ogg_reader_tag(self->reader, i, &tag) != TQ8C_OK) continue;
    const char *equals = std::strchr(tag, '=');
    if (!equals) continue;
    for (size_t t = 0; t < tq8_gst_tag_name_count; ++t) {
      const Tq8GstTagName &name = tq8_gst_tag_names[t];
      size_t n = std::strlen(name.ogg);
      if (static_cast<size_t>(equals - tag) == n && g_ascii_strncasecmp(tag, name.ogg, n) == 0 &&
          g_utf8_validate(equals + 1, -1, nullptr))
        gst_tag_list_add(tags, GST_TAG_MERGE_APPEND, name.gst, equals + 1, nullptr);
    }
  }
  if (gst_tag_list_is_empty(tags))
    gst_tag_list_unref(tags);
  else
    gst_pad_push_event(self->srcpad, gst_event_new_tag(tags));
}

static GstFlowReturn demux_push_held(GstTq8OggDemux *self) {
  if (self->pendingSegment) {
    gst_pad_push_event(self->srcpad, self->pendingSegment);
    self->pendingSegment = nullptr;
  }
  GstBuffer *buffer = self->held;
  self->held = nullptr;
  return buffer ? gst_pad_push(self->srcpad, buffer) : GST_FLOW_OK;
}

// At the end of the stream: the last buffer drops the decoded samples past
// the stated length (the decoder applies the clipping), then goes out.
static GstFlowReturn demux_finish(GstTq8OggDemux *self, gboolean exact) {
  uint64_t length = 0;
  Tq8OggInfo info;
  if (exact && self->held && tq8_ogg_reader_length(self->reader, &length) == TQ8C_OK &&
      tq8_ogg_reader_info(self->reader, &info) == TQ8C_OK) {
    guint64 played = length + info.preSkip;
    guint64 heldSamples = gst_buffer_get_size(self->held) / LBC_SLOT_BYTES * LBC_FRAME_SAMPLES;
    guint64 start = 0;
    GstAudioClippingMeta *meta = gst_buffer_get_audio_clipping_meta(self->held);
    if (meta) start = meta->start;
    if (played < self->samples && self->samples - played < heldSamples - start) {
      guint64 end = self->samples - played;
      if (meta)
        meta->end = end;
      else
        gst_buffer_add_audio_clipping_meta(self->held, GST_FORMAT_DEFAULT, 0, end);
    }
  }
  return demux_push_held(self);
}

static void demux_find_duration(GstTq8OggDemux *self);

// Hands out what the reader holds. GST_FLOW_OK when it wants more input.
static GstFlowReturn demux_drain(GstTq8OggDemux *self) {
  for (;;) {
    Tq8OggChunk chunk;
    Tq8cStatus status = tq8_ogg_reader_read(self->reader, &chunk);
    if (status == TQ8C_NEED_DATA) return GST_FLOW_OK;
    if (status == TQ8C_HEADERS) {
      demux_send_start(self);
      self->headers = TRUE;
      if (self->pull) demux_find_duration(self);
      Tq8OggInfo info;
      if (tq8_ogg_reader_info(self->reader, &info) == TQ8C_OK) self->skipLeft = info.preSkip;
      continue;
    }
    if (status == TQ8C_END) {
      self->ended = TRUE;
      GstFlowReturn flow = demux_finish(self, TRUE);
      return flow == GST_FLOW_OK ? GST_FLOW_EOS : flow;
    }
    if (status == TQ8C_W_TRUNCATED) {
      // No stated length: every decoded sample after the pre-skip plays.
      self->ended = TRUE;
      GST_ELEMENT_WARNING(self, STREAM, DEMUX, ("The Ogg TQ8 stream is cut short"),
                          ("it ends inside a page; every whole frame before the cut is played"));
      GstFlowReturn flow = demux_finish(self, FALSE);
      return flow == GST_FLOW_OK ? GST_FLOW_EOS : flow;
    }
    if (status != TQ8C_OK) {
      GST_ELEMENT_ERROR(self, STREAM, DEMUX, ("Cannot read the Ogg TQ8 stream"),
                        ("%s", tq8c_status_text(status)));
      return GST_FLOW_ERROR;
    }
    if (chunk.count == 0) {
      // Loss alone: the next slots' timestamps show it.
      self->samples += chunk.lostBefore * LBC_FRAME_SAMPLES;
      continue;
    }
    if (chunk.lostBefore > 0) {
      // Said as a GAP too, which tq8dec conceals even before the first slot.
      GstFlowReturn flow = demux_push_held(self);
      if (flow != GST_FLOW_OK) return flow;
      gst_pad_push_event(
          self->srcpad,
          gst_event_new_gap(tq8_gst_frames_duration(chunk.firstFrame - chunk.lostBefore),
                            tq8_gst_frames_duration(chunk.lostBefore)));
    }
    gsize bytes = chunk.count * LBC_SLOT_BYTES;
    GstBuffer *buffer = gst_buffer_new_memdup(chunk.slots, bytes);
    GST_BUFFER_PTS(buffer) = tq8_gst_frames_duration(chunk.firstFrame);
    GST_BUFFER_DURATION(buffer) = tq8_gst_frames_duration(chunk.count);
    guint64 decoded = (chunk.lostBefore + chunk.count) * LBC_FRAME_SAMPLES;
    if (self->skipLeft > 0) {
      // The pre-skip: the encoder's delay, dropped from the decoded front.
      guint64 skip = self->skipLeft < chunk.count * LBC_FRAME_SAMPLES
                         ? self->skipLeft
                         : chunk.count * LBC_FRAME_SAMPLES;
      gst_buffer_add_audio_clipping_meta(buffer, GST_FORMAT_DEFAULT, skip, 0);
      self->skipLeft -= skip;
    }
    self->samples += decoded;
    GstFlowReturn flow = demux_push_held(self);
    self->held = buffer;
    if (flow != GST_FLOW_OK) return flow;
  }
}

static GstFlowReturn demux_chain(GstPad *pad, GstObject *parent, GstBuffer *buffer) {
  (void)pad;
  GstTq8OggDemux *self = reinterpret_cast<GstTq8OggDemux *>(parent);
  if (self->ended) {
    gst_buffer_unref(buffer);
    return GST_FLOW_EOS;
  }
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    gst_buffer_unref(buffer);
    return GST_FLOW_ERROR;
  }
  Tq8cStatus status = tq8_ogg_reader_feed(self->reader, map.data, map.size);
  gst_buffer_unmap(buffer, &map);
  gst_buffer_unref(buffer);
  if (status != TQ8C_OK) {
    GST_ELEMENT_ERROR(self, STREAM, DEMUX, ("Cannot read the Ogg TQ8 stream"),
                      ("%s", tq8c_status_text(status)));
    return GST_FLOW_ERROR;
  }
  GstFlowReturn flow = demux_drain(self);
  if (flow == GST_FLOW_EOS) gst_pad_push_event(self->srcpad, gst_event_new_eos());
  return flow;
}

static gboolean demux_sink_event(GstPad *pad, GstObject *parent, GstEvent *event) {
  GstTq8OggDemux *self = reinterpret_cast<GstTq8OggDemux *>(parent);
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_EOS: {
      gst_event_unref(event);
      if (self->ended) return TRUE;  // sent already
      tq8_ogg_reader_end_input(self->reader);
      GstFlowReturn flow = demux_drain(self);
      self->ended = TRUE;
      if (flow == GST_FLOW_OK) {
        // The input ended before the headers were complete.
        GST_ELEMENT_ERROR(self, STREAM, DEMUX, ("Cannot read the Ogg TQ8 stream"),
                          ("the input ended before the stream's headers"));
        return FALSE;
      }
      if (flow == GST_FLOW_EOS || flow == GST_FLOW_NOT_LINKED || flow == GST_FLOW_FLUSHING)
        return gst_pad_push_event(self->srcpad, gst_event_new_eos());
      return FALSE;
    }
    case GST_EVENT_CAPS:
    case GST_EVENT_SEGMENT:
    case GST_EVENT_STREAM_START:
      // The element makes its own from the stream it reads.
      gst_event_unref(event);
      return TRUE;
    default: return gst_pad_event_default(pad, parent, event);
  }
}

// ---- Pull mode: the file read at offsets, and seeking ----

static const guint kPullBytes = 4096;

static void demux_loop(GstPad *pad) {
  GstTq8OggDemux *self = reinterpret_cast<GstTq8OggDemux *>(GST_PAD_PARENT(pad));
  GstBuffer *buffer = nullptr;
  GstFlowReturn flow = gst_pad_pull_range(pad, self->offset, kPullBytes, &buffer);
  if (flow == GST_FLOW_OK) {
    GstMapInfo map;
    Tq8cStatus status = TQ8C_OK;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      status = tq8_ogg_reader_feed(self->reader, map.data, map.size);
      self->offset += map.size;
      gst_buffer_unmap(buffer, &map);
    }
    gsize size = gst_buffer_get_size(buffer);
    gst_buffer_unref(buffer);
    if (status != TQ8C_OK) {
      GST_ELEMENT_ERROR(self, STREAM, DEMUX, ("Cannot read the Ogg TQ8 stream"),
                        ("%s", tq8c_status_text(status)));
      flow = GST_FLOW_ERROR;
    } else if (size == 0) {
      flow = GST_FLOW_EOS;  // a short file read to its end
    } else {
      flow = demux_drain(self);
    }
  }
  if (flow == GST_FLOW_EOS && !self->ended) {
    // The file ended: what the reader holds finishes the stream.
    tq8_ogg_reader_end_input(self->reader);
    flow = demux_drain(self);
    self->ended = TRUE;
    if (flow == GST_FLOW_OK) {
      GST_ELEMENT_ERROR(self, STREAM, DEMUX, ("Cannot read the Ogg TQ8 stream"),
                        ("the input ended before the stream's headers"));
      flow = GST_FLOW_ERROR;
    }
  }
  if (flow == GST_FLOW_OK) return;
  GST_DEBUG_OBJECT(self, "pausing: %s", gst_flow_get_name(flow));
  gst_pad_pause_task(pad);
  if (flow == GST_FLOW_FLUSHING) return;
  self->ended = TRUE;
  if (flow == GST_FLOW_NOT_LINKED) GST_ELEMENT_FLOW_ERROR(self, flow);
  gst_pad_push_event(self->srcpad, gst_event_new_eos());
}

static gboolean demux_sink_activate(GstPad *pad, GstObject *parent) {
  (void)parent;
  GstQuery *query = gst_query_new_scheduling();
  gboolean pull =
      gst_pad_peer_query(pad, query) && gst_query_has_scheduling_mode_with_flags(
                                            query, GST_PAD_MODE_PULL, GST_SCHEDULING_FLAG_SEEKABLE);
  gst_query_unref(query);
  return gst_pad_activate_mode(pad, pull ? GST_PAD_MODE_PULL : GST_PAD_MODE_PUSH, TRUE);
}

static gboolean demux_sink_activate_mode(GstPad *pad, GstObject *parent, GstPadMode mode,
                                         gboolean active) {
  GstTq8OggDemux *self = reinterpret_cast<GstTq8OggDemux *>(parent);
  if (mode != GST_PAD_MODE_PULL) {
    if (active) self->pull = FALSE;
    return TRUE;
  }
  if (!active) return gst_pad_stop_task(pad);
  self->pull = TRUE;
  self->offset = 0;
  return gst_pad_start_task(pad, reinterpret_cast<GstTaskFunction>(demux_loop), pad, nullptr);
}

static int demux_read_at(void *user, uint64_t offset, uint8_t *buffer, size_t size, size_t *got) {
  GstTq8OggDemux *self = static_cast<GstTq8OggDemux *>(user);
  GstBuffer *data = nullptr;
  *got = 0;
  GstFlowReturn flow = gst_pad_pull_range(self->sinkpad, offset, static_cast<guint>(size), &data);
  if (flow == GST_FLOW_EOS) return 0;
  if (flow != GST_FLOW_OK) return 1;
  *got = gst_buffer_extract(data, 0, buffer, size);
  gst_buffer_unref(data);
  return 0;
}

// The file's size, for the bisection.
static gboolean demux_source(GstTq8OggDemux *self, Tq8OggSource *source) {
  gint64 size = 0;
  if (!gst_pad_peer_query_duration(self->sinkpad, GST_FORMAT_BYTES, &size) || size <= 0)
    return FALSE;
  *source = Tq8OggSource{self, static_cast<uint64_t>(size), demux_read_at};
  return TRUE;
}

// The duration, from the granule position of the last page: read by the
// streaming thread, which alone pulls from the file while it runs.
static void demux_find_duration(GstTq8OggDemux *self) {
  Tq8OggInfo info;
  uint64_t audioOffset = 0;
  Tq8OggSource source;
  Tq8OggSeekResult last;
  uint8_t header[14];
  size_t got = 0;
  if (tq8_ogg_reader_info(self->reader, &info) != TQ8C_OK ||
      tq8_ogg_reader_audio_offset(self->reader, &audioOffset) != TQ8C_OK ||
      !demux_source(self, &source) ||
      tq8_ogg_seek(&source, info.serial, audioOffset, UINT64_MAX, &last) != TQ8C_OK ||
      demux_read_at(self, last.offset, header, sizeof header, &got) != 0 || got != sizeof header)
    return;
  guint64 granule = 0;  // little-endian, after "OggS", version and flags
  for (int b = 7; b >= 0; --b) granule = granule << 8 | header[6 + b];
  self->duration = gst_util_uint64_scale(granule, GST_SECOND, LBC_SAMPLE_RATE);
  gst_element_post_message(GST_ELEMENT(self), gst_message_new_duration_changed(GST_OBJECT(self)));
}

// A seek in time, forward at rate 1: the reader restarts at the page that
// holds the target and the new segment starts at the target.
static gboolean demux_seek(GstTq8OggDemux *self, GstEvent *event) {
  gdouble rate;
  GstFormat format;
  GstSeekFlags flags;
  GstSeekType startType, stopType;
  gint64 start, stop;
  gst_event_parse_seek(event, &rate, &format, &flags, &startType, &start, &stopType, &stop);
  Tq8OggInfo info;
  uint64_t audioOffset = 0;
  if (!self->pull || format != GST_FORMAT_TIME || rate != 1.0 ||
      tq8_ogg_reader_info(self->reader, &info) != TQ8C_OK ||
      tq8_ogg_reader_audio_offset(self->reader, &audioOffset) != TQ8C_OK) {
    GST_DEBUG_OBJECT(self, "refusing the seek: pull mode, time, rate 1 and the headers read only");
    return FALSE;
  }
  Tq8OggSource source;
  if (!demux_source(self, &source)) return FALSE;

  guint32 seqnum = gst_event_get_seqnum(event);
  gboolean flush = (flags & GST_SEEK_FLAG_FLUSH) != 0;
  if (flush) {
    GstEvent *flushStart = gst_event_new_flush_start();
    gst_event_set_seqnum(flushStart, seqnum);
    gst_pad_push_event(self->srcpad, flushStart);
  } else {
    gst_pad_pause_task(self->sinkpad);
  }
  GST_PAD_STREAM_LOCK(self->sinkpad);
  if (flush) {
    GstEvent *flushStop = gst_event_new_flush_stop(TRUE);
    gst_event_set_seqnum(flushStop, seqnum);
    gst_pad_push_event(self->srcpad, flushStop);
  }

  GstSegment segment = self->segment;
  gboolean update = FALSE;
  gst_segment_do_seek(&segment, rate, format, flags, startType, start, stopType, stop, &update);
  Tq8OggSeekResult result;
  uint64_t target = gst_util_uint64_scale(segment.start, LBC_SAMPLE_RATE, GST_SECOND);
  Tq8cStatus status = tq8_ogg_seek(&source, info.serial, audioOffset, target, &result);
  if (status == TQ8C_OK) status = tq8_ogg_reader_restart(self->reader, result.granule);
  if (status == TQ8C_OK) {
    GST_DEBUG_OBJECT(self,
                     "seek to %" GST_TIME_FORMAT ": page at byte %" G_GUINT64_FORMAT
                     ", granule %" G_GUINT64_FORMAT,
                     GST_TIME_ARGS(segment.start), result.offset, result.granule);
    self->segment = segment;
    self->offset = result.offset;
    self->samples = result.granule;
    self->skipLeft = result.granule < info.preSkip ? info.preSkip - result.granule : 0;
    self->ended = FALSE;
    gst_clear_buffer(&self->held);
    gst_clear_event(&self->pendingSegment);
    self->pendingSegment = gst_event_new_segment(&self->segment);
    gst_event_set_seqnum(self->pendingSegment, seqnum);
  } else {
    GST_ELEMENT_WARNING(self, STREAM, DEMUX, ("Cannot seek in the Ogg TQ8 stream"),
                        ("%s", tq8c_status_text(status)));
  }
  gst_pad_start_task(self->sinkpad, reinterpret_cast<GstTaskFunction>(demux_loop), self->sinkpad,
                     nullptr);
  GST_PAD_STREAM_UNLOCK(self->sinkpad);
  return status == TQ8C_OK;
}

static gboolean demux_src_event(GstPad *pad, GstObject *parent, GstEvent *event) {
  GstTq8OggDemux *self = reinterpret_cast<GstTq8OggDemux *>(parent);
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK && self->pull) {
    gboolean ok = demux_seek(self, event);
    gst_event_unref(event);
    return ok;
  }
  return gst_pad_event_default(pad, parent, event);
}

static gboolean demux_src_query(GstPad *pad, GstObject *parent, GstQuery *query) {
  if (GST_QUERY_TYPE(query) == GST_QUERY_DURATION) {
    GstTq8OggDemux *self = reinterpret_cast<GstTq8OggDemux *>(parent);
    GstFormat format;
    gst_query_parse_duration(query, &format, nullptr);
    if (format == GST_FORMAT_TIME && GST_CLOCK_TIME_IS_VALID(self->duration)) {
      gst_query_set_duration(query, format, static_cast<gint64>(self->duration));
      return TRUE;
    }
  }
  if (GST_QUERY_TYPE(query) == GST_QUERY_SEEKING) {
    GstFormat format;
    gst_query_parse_seeking(query, &format, nullptr, nullptr, nullptr);
    GstTq8OggDemux *self = reinterpret_cast<GstTq8OggDemux *>(parent);
    gst_query_set_seeking(query, format, self->pull && format == GST_FORMAT_TIME, 0, -1);
    return TRUE;
  }
  return gst_pad_query_default(pad, parent, query);
}

static GstStateChangeReturn demux_change_state(GstElement *element, GstStateChange transition) {
  GstTq8OggDemux *self = reinterpret_cast<GstTq8OggDemux *>(element);
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
    if (tq8_ogg_reader_create(&self->reader) != TQ8C_OK) {
      GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Out of memory"), (nullptr));
      return GST_STATE_CHANGE_FAILURE;
    }
    self->headers = FALSE;
    self->ended = FALSE;
    self->held = nullptr;
    self->skipLeft = 0;
    self->samples = 0;
    self->offset = 0;
    self->duration = GST_CLOCK_TIME_NONE;
    gst_segment_init(&self->segment, GST_FORMAT_TIME);
  }
  GstStateChangeReturn result =
      GST_ELEMENT_CLASS(gst_tq8_ogg_demux_parent_class)->change_state(element, transition);
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
    tq8_ogg_reader_destroy(&self->reader);
    gst_clear_buffer(&self->held);
    gst_clear_event(&self->pendingSegment);
  }
  return result;
}

static void gst_tq8_ogg_demux_class_init(GstTq8OggDemuxClass *klass) {
  GstElementClass *element = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(element, &demux_sink_template);
  gst_element_class_add_static_pad_template(element, &demux_src_template);
  gst_element_class_set_static_metadata(
      element, "Ogg TQ8 demuxer", "Codec/Demuxer",
      "Reads the TQ8 frames of an Ogg TQ8 (.tq8) stream; lost pages leave timestamp gaps", "TQ8");
  element->change_state = demux_change_state;
}

static void gst_tq8_ogg_demux_init(GstTq8OggDemux *self) {
  self->reader = nullptr;
  self->headers = FALSE;
  self->ended = FALSE;
  self->held = nullptr;
  self->skipLeft = 0;
  self->samples = 0;
  self->pull = FALSE;
  self->offset = 0;
  gst_segment_init(&self->segment, GST_FORMAT_TIME);
  self->pendingSegment = nullptr;
  self->duration = GST_CLOCK_TIME_NONE;
  self->sinkpad = gst_pad_new_from_static_template(&demux_sink_template, "sink");
  gst_pad_set_activate_function(self->sinkpad, demux_sink_activate);
  gst_pad_set_activatemode_function(self->sinkpad, demux_sink_activate_mode);
  gst_pad_set_chain_function(self->sinkpad, demux_chain);
  gst_pad_set_event_function(self->sinkpad, demux_sink_event);
  gst_element_add_pad(GST_ELEMENT(self), self->sinkpad);
  self->srcpad = gst_pad_new_from_static_template(&demux_src_template, "src");
  gst_pad_set_query_function(self->srcpad, demux_src_query);
  gst_pad_set_event_function(self->srcpad, demux_src_event);
  gst_pad_use_fixed_caps(self->srcpad);
  gst_element_add_pad(GST_ELEMENT(self), self->srcpad);
}

// Ogg TQ8 files: an Ogg page at byte 0 whose first packet is a TQ8 header.
// Ranked above GStreamer's Ogg typefinder, which would claim the file as
// plain Ogg first.
static void ogg_tq8_typefind(GstTypeFind *find, gpointer user) {
  (void)user;
  static const guint sizes[] = {290, 128, 36};
  for (guint size : sizes) {
    const guint8 *data = gst_type_find_peek(find, 0, size);
    if (!data) continue;
    if (tq8_ogg_detect(data, size) == TQ8_DETECT_OGG_TQ8) {
      GstCaps *caps = gst_caps_from_string(TQ8_GST_OGG_CAPS);
      gst_type_find_suggest(find, GST_TYPE_FIND_MAXIMUM, caps);
      gst_caps_unref(caps);
    }
    return;
  }
}

gboolean tq8_gst_register_ogg(GstPlugin *plugin) {
  GstCaps *caps = gst_caps_from_string(TQ8_GST_OGG_CAPS);
  gboolean ok = gst_type_find_register(plugin, "tq8ogg", GST_RANK_PRIMARY + 1, ogg_tq8_typefind,
                                       "tq8", caps, nullptr, nullptr);
  gst_caps_unref(caps);
  return ok && gst_element_register(plugin, "tq8oggdemux", GST_RANK_PRIMARY,
                                    gst_tq8_ogg_demux_get_type());
}
