// SPDX-License-Identifier: BSD-2-Clause
// tq8oggmux: TQ8 slots into an Ogg TQ8 (.tq8) stream, written with the
// container library's writer (the same as tq8 encode's), with its default
// serial, packet and page durations and pre-skip.
//
// The headers go out with the first slots, so that the stream's tags
// (TITLE, ARTIST, ... from tag events) are in them. The stated length is
// the input's when the buffers' times give it: tq8enc codes the padding
// this element asks for past its input (TQ8_GST_END_PADDING_QUERY), and
// its last buffer ends where the input does. Slots from elsewhere (a .tqs
// file through tq8parse) fill their frames whole: every decoded sample
// after the pre-skip plays.
#include <tq8client/coded_file.h>
#include <tq8container/ogg_tq8.h>

#include <vector>

#include "tq8gst.h"

#define GST_CAT_DEFAULT tq8_gst_debug

struct GstTq8OggMux {
  GstElement parent;
  GstPad *sinkpad;
  GstPad *srcpad;
  Tq8OggWriter *writer;
  Tq8OggWriterOptions options;
  GstTagList *tags;    // merged from the tag events before the first slots
  GstFlowReturn flow;  // the last push's result
  guint64 offset;      // bytes pushed
  GstClockTime first;  // the first buffer's time
  GstClockTime end;    // the latest end of a buffer
  gboolean timed;      // every buffer had a time and a duration
  gboolean startSent;  // stream-start, caps and segment went out
  gboolean encoder;    // an encoder upstream asked for the end padding
};

struct GstTq8OggMuxClass {
  GstElementClass parent_class;
};

G_DEFINE_TYPE(GstTq8OggMux, gst_tq8_ogg_mux, GST_TYPE_ELEMENT)

static GstStaticPadTemplate mux_sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(TQ8_GST_CODED_CAPS));

static GstStaticPadTemplate mux_src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(TQ8_GST_OGG_CAPS));

const Tq8GstTagName tq8_gst_tag_names[] = {
    {GST_TAG_TITLE, "TITLE"},
    {GST_TAG_ARTIST, "ARTIST"},
    {GST_TAG_ALBUM, "ALBUM"},
    {GST_TAG_PERFORMER, "PERFORMER"},
    {GST_TAG_COMPOSER, "COMPOSER"},
    {GST_TAG_GENRE, "GENRE"},
    {GST_TAG_COMMENT, "COMMENT"},
    {GST_TAG_DESCRIPTION, "DESCRIPTION"},
    {GST_TAG_COPYRIGHT, "COPYRIGHT"},
    {GST_TAG_LICENSE, "LICENSE"},
    {GST_TAG_ORGANIZATION, "ORGANIZATION"},
    {GST_TAG_LOCATION, "LOCATION"},
    {GST_TAG_CONTACT, "CONTACT"},
    {GST_TAG_LANGUAGE_CODE, "LANGUAGE"},
};
const size_t tq8_gst_tag_name_count = G_N_ELEMENTS(tq8_gst_tag_names);

static void mux_send_start(GstTq8OggMux *self) {
  if (self->startSent) return;
  self->startSent = TRUE;
  gchar *id = gst_pad_create_stream_id(self->srcpad, GST_ELEMENT(self), nullptr);
  gst_pad_push_event(self->srcpad, gst_event_new_stream_start(id));
  g_free(id);
  GstCaps *caps = gst_caps_from_string(TQ8_GST_OGG_CAPS);
  gst_pad_push_event(self->srcpad, gst_event_new_caps(caps));
  gst_caps_unref(caps);
  GstSegment segment;
  gst_segment_init(&segment, GST_FORMAT_BYTES);
  gst_pad_push_event(self->srcpad, gst_event_new_segment(&segment));
}

// The writer's sink: each page goes downstream as one buffer.
static int mux_sink(void *user, const uint8_t *data, size_t size) {
  GstTq8OggMux *self = static_cast<GstTq8OggMux *>(user);
  mux_send_start(self);
  GstBuffer *buffer = gst_buffer_new_memdup(data, size);
  GST_BUFFER_OFFSET(buffer) = self->offset;
  self->offset += size;
  GST_BUFFER_OFFSET_END(buffer) = self->offset;
  self->flow = gst_pad_push(self->srcpad, buffer);
  return self->flow == GST_FLOW_OK ? 0 : 1;
}

static GstFlowReturn mux_fault(GstTq8OggMux *self, Tq8cStatus status) {
  if (status == TQ8C_E_SINK && self->flow != GST_FLOW_OK) return self->flow;
  GST_ELEMENT_ERROR(self, STREAM, MUX, ("Cannot write the Ogg TQ8 stream"),
                    ("%s", tq8c_status_text(status)));
  return GST_FLOW_ERROR;
}

// Opens the writer with the tags gathered so far.
static GstFlowReturn mux_open(GstTq8OggMux *self) {
  std::vector<gchar *> texts;
  if (self->tags) {
    for (size_t t = 0; t < tq8_gst_tag_name_count; ++t) {
      const Tq8GstTagName &name = tq8_gst_tag_names[t];
      guint n = gst_tag_list_get_tag_size(self->tags, name.gst);
      for (guint i = 0; i < n; ++i) {
        const gchar *value = nullptr;
        if (gst_tag_list_peek_string_index(self->tags, name.gst, i, &value) && value)
          texts.push_back(g_strdup_printf("%s=%s", name.ogg, value));
      }
    }
  }
  Tq8OggWriterOptions options = self->options;
  // The rate of the encoder's input, as tq8 encode states it (tq8enc
  // takes the codec's own rate only); unknown for slots from elsewhere, as
  // tq8 convert states it.
  options.inputRate = self->encoder ? LBC_SAMPLE_RATE : 0;
  options.tags = texts.data();
  options.tagCount = texts.size();
  Tq8cStatus status = tq8_ogg_writer_create(&self->writer, &options, mux_sink, self);
  for (gchar *text : texts) g_free(text);
  return status == TQ8C_OK ? GST_FLOW_OK : mux_fault(self, status);
}

static GstFlowReturn mux_chain(GstPad *pad, GstObject *parent, GstBuffer *buffer) {
  (void)pad;
  GstTq8OggMux *self = reinterpret_cast<GstTq8OggMux *>(parent);
  GstFlowReturn flow = self->writer ? GST_FLOW_OK : mux_open(self);
  if (flow != GST_FLOW_OK) {
    gst_buffer_unref(buffer);
    return flow;
  }
  GstClockTime pts = GST_BUFFER_PTS(buffer), duration = GST_BUFFER_DURATION(buffer);
  if (GST_CLOCK_TIME_IS_VALID(pts) && GST_CLOCK_TIME_IS_VALID(duration)) {
    if (!GST_CLOCK_TIME_IS_VALID(self->first)) self->first = pts;
    if (!GST_CLOCK_TIME_IS_VALID(self->end) || pts + duration > self->end)
      self->end = pts + duration;
  } else {
    self->timed = FALSE;
  }
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    gst_buffer_unref(buffer);
    return GST_FLOW_ERROR;
  }
  Tq8cStatus status = TQ8C_OK;
  if (map.size % LBC_SLOT_BYTES != 0) {
    GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("TQ8 input is not whole slots"),
                      ("a buffer of %" G_GSIZE_FORMAT " bytes", map.size));
    flow = GST_FLOW_ERROR;
  } else {
    status = tq8_ogg_writer_write(self->writer, map.data, map.size / LBC_SLOT_BYTES);
  }
  gst_buffer_unmap(buffer, &map);
  gst_buffer_unref(buffer);
  if (status != TQ8C_OK) flow = mux_fault(self, status);
  return flow;
}

// The stated length: the input samples the buffers' times span, when they
// fit the frames written; otherwise every decoded sample plays.
static uint64_t mux_length(GstTq8OggMux *self) {
  if (!self->timed || !GST_CLOCK_TIME_IS_VALID(self->first) || !GST_CLOCK_TIME_IS_VALID(self->end))
    return TQ8_OGG_LENGTH_ALL;
  uint64_t samples =
      gst_util_uint64_scale_round(self->end - self->first, LBC_SAMPLE_RATE, GST_SECOND);
  uint64_t covered = tq8_ogg_writer_frames(self->writer) * LBC_FRAME_SAMPLES;
  uint64_t played = samples + self->options.preSkip;
  if (played > covered || played + LBC_FRAME_SAMPLES <= covered) return TQ8_OGG_LENGTH_ALL;
  return samples;
}

static gboolean mux_finish(GstTq8OggMux *self) {
  if (!self->writer && mux_open(self) != GST_FLOW_OK) return FALSE;
  uint64_t length = mux_length(self);
  GST_DEBUG_OBJECT(self, "stated length %" G_GUINT64_FORMAT, length);
  Tq8cStatus status = tq8_ogg_writer_finish(self->writer, length);
  if (status != TQ8C_OK) {
    mux_fault(self, status);
    return FALSE;
  }
  mux_send_start(self);
  return gst_pad_push_event(self->srcpad, gst_event_new_eos());
}

static gboolean mux_sink_event(GstPad *pad, GstObject *parent, GstEvent *event) {
  GstTq8OggMux *self = reinterpret_cast<GstTq8OggMux *>(parent);
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_TAG: {
      GstTagList *list = nullptr;
      gst_event_parse_tag(event, &list);
      if (self->writer) {
        GST_WARNING_OBJECT(self, "tags after the headers were written are not stored");
      } else if (self->tags) {
        gst_tag_list_insert(self->tags, list, GST_TAG_MERGE_REPLACE);
      } else {
        self->tags = gst_tag_list_copy(list);
      }
      gst_event_unref(event);
      return TRUE;
    }
    case GST_EVENT_EOS: gst_event_unref(event); return mux_finish(self);
    case GST_EVENT_CAPS:
    case GST_EVENT_SEGMENT:
    case GST_EVENT_STREAM_START:
      // The element makes its own for the stream it writes.
      gst_event_unref(event);
      return TRUE;
    default: return gst_pad_event_default(pad, parent, event);
  }
}

static gboolean mux_sink_query(GstPad *pad, GstObject *parent, GstQuery *query) {
  GstTq8OggMux *self = reinterpret_cast<GstTq8OggMux *>(parent);
  if (GST_QUERY_TYPE(query) == GST_QUERY_CUSTOM &&
      gst_structure_has_name(gst_query_get_structure(query), TQ8_GST_END_PADDING_QUERY)) {
    self->encoder = TRUE;
    GstStructure *s = gst_query_writable_structure(query);
    gst_structure_set(s, "samples", G_TYPE_UINT,
                      coded_encoder_padding(CODED_KIND_OGG, self->options.preSkip), nullptr);
    return TRUE;
  }
  return gst_pad_query_default(pad, parent, query);
}

static void mux_reset(GstTq8OggMux *self) {
  tq8_ogg_writer_destroy(&self->writer);
  if (self->tags) gst_tag_list_unref(self->tags);
  self->tags = nullptr;
  self->flow = GST_FLOW_OK;
  self->offset = 0;
  self->first = GST_CLOCK_TIME_NONE;
  self->end = GST_CLOCK_TIME_NONE;
  self->timed = TRUE;
  self->startSent = FALSE;
  self->encoder = FALSE;
}

static GstStateChangeReturn mux_change_state(GstElement *element, GstStateChange transition) {
  GstTq8OggMux *self = reinterpret_cast<GstTq8OggMux *>(element);
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) mux_reset(self);
  GstStateChangeReturn result =
      GST_ELEMENT_CLASS(gst_tq8_ogg_mux_parent_class)->change_state(element, transition);
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) mux_reset(self);
  return result;
}

static void mux_finalize(GObject *object) {
  mux_reset(reinterpret_cast<GstTq8OggMux *>(object));
  G_OBJECT_CLASS(gst_tq8_ogg_mux_parent_class)->finalize(object);
}

static void gst_tq8_ogg_mux_class_init(GstTq8OggMuxClass *klass) {
  GstElementClass *element = GST_ELEMENT_CLASS(klass);
  G_OBJECT_CLASS(klass)->finalize = mux_finalize;
  gst_element_class_add_static_pad_template(element, &mux_sink_template);
  gst_element_class_add_static_pad_template(element, &mux_src_template);
  gst_element_class_set_static_metadata(
      element, "Ogg TQ8 muxer", "Codec/Muxer",
      "Writes TQ8 frames as an Ogg TQ8 (.tq8) stream, with the stream's tags and, after tq8enc, "
      "the input's exact length",
      "TQ8");
  element->change_state = mux_change_state;
}

static void gst_tq8_ogg_mux_init(GstTq8OggMux *self) {
  self->writer = nullptr;
  self->tags = nullptr;
  tq8_ogg_writer_options_default(&self->options);
  mux_reset(self);
  self->sinkpad = gst_pad_new_from_static_template(&mux_sink_template, "sink");
  gst_pad_set_chain_function(self->sinkpad, mux_chain);
  gst_pad_set_event_function(self->sinkpad, mux_sink_event);
  gst_pad_set_query_function(self->sinkpad, mux_sink_query);
  gst_element_add_pad(GST_ELEMENT(self), self->sinkpad);
  self->srcpad = gst_pad_new_from_static_template(&mux_src_template, "src");
  gst_pad_use_fixed_caps(self->srcpad);
  gst_element_add_pad(GST_ELEMENT(self), self->srcpad);
}

gboolean tq8_gst_register_ogg_mux(GstPlugin *plugin) {
  return gst_element_register(plugin, "tq8oggmux", GST_RANK_PRIMARY, gst_tq8_ogg_mux_get_type());
}
