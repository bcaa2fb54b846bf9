// SPDX-License-Identifier: BSD-2-Clause
// tq8parse: a byte stream of .tqs slots (a file, a pipe) into one slot per
// buffer, timestamped from its position: slot k starts at k frames of
// 22.5 ms. Slots stay on the 6-byte grid from the start of the stream,
// after a seek too. Framed input (a demuxer's, a depayloader's) keeps its
// own timing and needs no parser, so only unframed caps are taken.
//
// A slot whose bits after its frame are not zero cannot have come from the
// encoder: it is damaged. The parser drops it as lost (the decoder then
// conceals it from the gap in the timestamps) and posts a warning at the
// start of each run of damaged slots; random bytes thus play as
// concealment, never as garbage. A run that ends the stream has no slot
// after it to show the gap, so it goes out as a GAP event, which the
// decoder conceals the same way: the output keeps the stream's length.
#include <gst/base/gstbaseparse.h>

#include <tq8container/frame_pack.h>

#include "tq8gst.h"

#define GST_CAT_DEFAULT tq8_gst_debug

struct GstTq8Parse {
  GstBaseParse parent;
  gboolean capsSent;
  gboolean inDamage;  // the previous slot was damaged
  guint64 damaged;    // damaged slots dropped since the start
  guint64 runStart;   // the current run of damaged slots: its first slot
  guint64 runEnd;     // and the slot after its last
  gboolean passed;    // a slot went out (caps and segment with it)
};

struct GstTq8ParseClass {
  GstBaseParseClass parent_class;
};

G_DEFINE_TYPE(GstTq8Parse, gst_tq8_parse, GST_TYPE_BASE_PARSE)

static GstStaticPadTemplate parse_sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/x-tq8, framed = (boolean) false"));

static GstStaticPadTemplate parse_src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(TQ8_GST_CODED_CAPS));

static gboolean parse_start(GstBaseParse *parse) {
  GstTq8Parse *self = reinterpret_cast<GstTq8Parse *>(parse);
  self->capsSent = FALSE;
  self->inDamage = FALSE;
  self->damaged = 0;
  self->runStart = 0;
  self->runEnd = 0;
  self->passed = FALSE;
  gst_base_parse_set_min_frame_size(parse, LBC_SLOT_BYTES);
  gst_base_parse_set_syncable(parse, TRUE);
  gst_base_parse_set_has_timing_info(parse, FALSE);
  return TRUE;
}

// Bytes and time convert exactly: LBC_SLOT_BYTES per frame.
static gboolean parse_convert(GstBaseParse *parse, GstFormat from, gint64 value, GstFormat to,
                              gint64 *result) {
  (void)parse;
  if (from == to) {
    *result = value;
    return TRUE;
  }
  if (value < 0) return FALSE;
  if (from == GST_FORMAT_BYTES && to == GST_FORMAT_TIME) {
    *result =
        static_cast<gint64>(tq8_gst_frames_duration(static_cast<guint64>(value) / LBC_SLOT_BYTES));
    return TRUE;
  }
  if (from == GST_FORMAT_TIME && to == GST_FORMAT_BYTES) {
    guint64 frames = gst_util_uint64_scale(static_cast<guint64>(value), LBC_SAMPLE_RATE,
                                           GST_SECOND * LBC_FRAME_SAMPLES);
    *result = static_cast<gint64>(frames * LBC_SLOT_BYTES);
    return TRUE;
  }
  return FALSE;
}

// A run of damaged slots that ends the stream goes out as a GAP event
// (after a slot went out, so that caps and segment precede it).
static void parse_end_run(GstTq8Parse *self) {
  if (!self->inDamage || !self->passed) return;
  self->inDamage = FALSE;
  gst_pad_push_event(GST_BASE_PARSE_SRC_PAD(self),
                     gst_event_new_gap(tq8_gst_frames_duration(self->runStart),
                                       tq8_gst_frames_duration(self->runEnd - self->runStart)));
}

// In push mode the last slots are parsed as they come, before EOS.
static gboolean parse_sink_event(GstBaseParse *parse, GstEvent *event) {
  if (GST_EVENT_TYPE(event) == GST_EVENT_EOS) parse_end_run(reinterpret_cast<GstTq8Parse *>(parse));
  return GST_BASE_PARSE_CLASS(gst_tq8_parse_parent_class)->sink_event(parse, event);
}

static GstFlowReturn parse_handle_frame(GstBaseParse *parse, GstBaseParseFrame *frame,
                                        gint *skipsize) {
  GstTq8Parse *self = reinterpret_cast<GstTq8Parse *>(parse);
  guint64 offset = frame->offset;
  if (offset % LBC_SLOT_BYTES != 0) {
    // Back onto the slot grid (a seek by bytes may land inside a slot).
    *skipsize = static_cast<gint>(LBC_SLOT_BYTES - offset % LBC_SLOT_BYTES);
    return GST_FLOW_OK;
  }
  if (!self->capsSent) {
    GstCaps *caps = gst_caps_from_string(TQ8_GST_CODED_CAPS);
    gst_pad_set_caps(GST_BASE_PARSE_SRC_PAD(parse), caps);
    gst_caps_unref(caps);
    self->capsSent = TRUE;
  }
  GstMapInfo map;
  if (!gst_buffer_map(frame->buffer, &map, GST_MAP_READ)) return GST_FLOW_ERROR;
  gsize size = map.size;
  Tq8cStatus status = TQ8C_OK;
  if (size >= LBC_SLOT_BYTES) status = tq8_check_slot(map.data);
  gst_buffer_unmap(frame->buffer, &map);
  if (size < LBC_SLOT_BYTES) {
    // The end of the stream inside a slot: an incomplete slot is not decoded.
    GST_WARNING_OBJECT(self, "%" G_GSIZE_FORMAT " bytes after the last whole slot dropped", size);
    frame->flags |= GST_BASE_PARSE_FRAME_FLAG_DROP;
    return gst_base_parse_finish_frame(parse, frame, static_cast<gint>(size));
  }

  guint64 index = offset / LBC_SLOT_BYTES;
  GstBuffer *buffer = frame->buffer;
  GST_BUFFER_PTS(buffer) = tq8_gst_frames_duration(index);
  GST_BUFFER_DTS(buffer) = GST_BUFFER_PTS(buffer);
  GST_BUFFER_DURATION(buffer) = tq8_gst_frames_duration(1);
  if (status != TQ8C_OK) {
    self->damaged += 1;
    if (!self->inDamage)
      GST_ELEMENT_WARNING(self, STREAM, DECODE, ("Damaged TQ8 slots dropped as lost"),
                          ("slot %" G_GUINT64_FORMAT " at byte %" G_GUINT64_FORMAT
                           " has nonzero bits after its frame",
                           index, offset));
    if (!self->inDamage) self->runStart = index;
    self->runEnd = index + 1;
    self->inDamage = TRUE;
    frame->flags |= GST_BASE_PARSE_FRAME_FLAG_DROP;
    // Draining the last whole slot (pull mode): the stream ends with the run.
    if (GST_BASE_PARSE_DRAINING(parse) && size < 2 * LBC_SLOT_BYTES) parse_end_run(self);
  } else {
    self->inDamage = FALSE;
    self->passed = TRUE;
  }
  return gst_base_parse_finish_frame(parse, frame, LBC_SLOT_BYTES);
}

static void gst_tq8_parse_class_init(GstTq8ParseClass *klass) {
  GstElementClass *element = GST_ELEMENT_CLASS(klass);
  GstBaseParseClass *base = GST_BASE_PARSE_CLASS(klass);
  gst_element_class_add_static_pad_template(element, &parse_sink_template);
  gst_element_class_add_static_pad_template(element, &parse_src_template);
  gst_element_class_set_static_metadata(
      element, "TQ8 slot parser", "Codec/Parser/Audio",
      "Frames a byte stream of 6-byte TQ8 slots (.tqs) into one timestamped slot per buffer; "
      "damaged slots are dropped as lost",
      "TQ8");
  base->start = parse_start;
  base->convert = parse_convert;
  base->handle_frame = parse_handle_frame;
  base->sink_event = parse_sink_event;
}

static void gst_tq8_parse_init(GstTq8Parse *self) {
  self->capsSent = FALSE;
  self->inDamage = FALSE;
  self->damaged = 0;
  self->runStart = 0;
  self->runEnd = 0;
  self->passed = FALSE;
}

gboolean tq8_gst_register_parse(GstPlugin *plugin) {
  return gst_element_register(plugin, "tq8parse", GST_RANK_PRIMARY + 1, gst_tq8_parse_get_type());
}
