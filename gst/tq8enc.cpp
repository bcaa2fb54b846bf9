// SPDX-License-Identifier: BSD-2-Clause
// tq8enc: 16-bit mono PCM at 8000 Hz into one slot per frame, as tq8
// encode writes a .tqs file: every block of LBC_FRAME_SAMPLES samples is
// one frame, and a last partial block is padded with zero samples. When a
// muxer downstream asks for it (TQ8_GST_END_PADDING_QUERY, sent when the
// format is set), as tq8oggmux does, that many zero samples are coded past the input first, as tq8
// encode does for a .tq8 file: the frames then cover the stream's pre-skip
// and the whole input. They go out with the last frame's buffer, which
// still stands for the input samples only, so its end time is the input's.
#include <gst/audio/gstaudioencoder.h>

#include <cstring>

#include "tq8gst.h"

#define GST_CAT_DEFAULT tq8_gst_debug

struct GstTq8Enc {
  GstAudioEncoder parent;
  LbcHandle *codec;
  guint64 samplesIn;  // input samples coded since the start or the last end
  guint padding;      // zero samples to code past the input, as asked downstream
  gboolean padded;    // the end padding went out
  gboolean padOnly;   // the buffer being finished holds end padding alone
};

struct GstTq8EncClass {
  GstAudioEncoderClass parent_class;
};

G_DEFINE_TYPE(GstTq8Enc, gst_tq8_enc, GST_TYPE_AUDIO_ENCODER)

static GstStaticPadTemplate enc_sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-raw, format = (string) S16LE, layout = (string) interleaved, "
                    "rate = (int) " G_STRINGIFY(LBC_SAMPLE_RATE) ", channels = (int) 1"));

static GstStaticPadTemplate enc_src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(TQ8_GST_CODED_CAPS));

static gboolean enc_start(GstAudioEncoder *encoder) {
  GstTq8Enc *self = reinterpret_cast<GstTq8Enc *>(encoder);
  if (lbc_encoder_create(&self->codec) != LBC_OK) {
    GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("Cannot create the TQ8 encoder"), (nullptr));
    return FALSE;
  }
  self->samplesIn = 0;
  self->padding = 0;
  self->padded = FALSE;
  self->padOnly = FALSE;
  return TRUE;
}

static gboolean enc_stop(GstAudioEncoder *encoder) {
  GstTq8Enc *self = reinterpret_cast<GstTq8Enc *>(encoder);
  lbc_encoder_destroy(&self->codec);
  return TRUE;
}

// Zero samples to code past the input, as the muxer downstream asks; 0
// when nothing answers.
static guint enc_end_padding(GstTq8Enc *self) {
  GstQuery *query =
      gst_query_new_custom(GST_QUERY_CUSTOM, gst_structure_new_empty(TQ8_GST_END_PADDING_QUERY));
  guint samples = 0;
  if (gst_pad_peer_query(GST_AUDIO_ENCODER_SRC_PAD(self), query))
    gst_structure_get_uint(gst_query_get_structure(query), "samples", &samples);
  gst_query_unref(query);
  return samples;
}

static gboolean enc_set_format(GstAudioEncoder *encoder, GstAudioInfo *info) {
  (void)info;  // the template admits the codec's one format only
  GstCaps *caps = gst_caps_from_string(TQ8_GST_CODED_CAPS);
  gboolean ok = gst_audio_encoder_set_output_format(encoder, caps);
  gst_caps_unref(caps);
  GstTq8Enc *self = reinterpret_cast<GstTq8Enc *>(encoder);
  self->padding = enc_end_padding(self);
  // Exactly one frame a call; the remainder at the end comes as a shorter one.
  gst_audio_encoder_set_frame_samples_min(encoder, LBC_FRAME_SAMPLES);
  gst_audio_encoder_set_frame_samples_max(encoder, LBC_FRAME_SAMPLES);
  gst_audio_encoder_set_hard_min(encoder, FALSE);
  gst_audio_encoder_set_frame_max(encoder, 1);
  return ok;
}

static GstFlowReturn enc_handle_frame(GstAudioEncoder *encoder, GstBuffer *buffer) {
  GstTq8Enc *self = reinterpret_cast<GstTq8Enc *>(encoder);
  gsize samples = 0;
  int16_t first[LBC_FRAME_SAMPLES] = {0};
  if (buffer) {
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_FLOW_ERROR;
    samples = map.size / sizeof(int16_t);
    if (samples > LBC_FRAME_SAMPLES) samples = LBC_FRAME_SAMPLES;
    std::memcpy(first, map.data, samples * sizeof(int16_t));
    gst_buffer_unmap(buffer, &map);
  }
  // A short block or none is the end of the input: the end padding, asked
  // for once, follows it in the same buffer.
  guint64 frames = buffer ? 1 : 0;
  if (samples < LBC_FRAME_SAMPLES && !self->padded && self->samplesIn + samples > 0) {
    self->padded = TRUE;
    guint64 total = samples + self->padding;
    frames = (total + LBC_FRAME_SAMPLES - 1) / LBC_FRAME_SAMPLES;
  }
  if (frames == 0) return GST_FLOW_OK;
  self->samplesIn += samples;

  // The log's times mark when each block reaches the codec (latency figures).
  GST_LOG_OBJECT(self, "frame of %" G_GSIZE_FORMAT " samples in", samples);
  GstBuffer *out = gst_audio_encoder_allocate_output_buffer(encoder, frames * LBC_SLOT_BYTES);
  GstMapInfo outMap;
  if (!out || !gst_buffer_map(out, &outMap, GST_MAP_WRITE)) {
    if (out) gst_buffer_unref(out);
    return GST_FLOW_ERROR;
  }
  static const int16_t silence[LBC_FRAME_SAMPLES] = {0};
  LbcStatus status = LBC_OK;
  for (guint64 f = 0; f < frames && status == LBC_OK; ++f)
    status =
        lbc_encode_slot(self->codec, f == 0 ? first : silence, outMap.data + f * LBC_SLOT_BYTES);
  gst_buffer_unmap(out, &outMap);
  if (status != LBC_OK) {
    gst_buffer_unref(out);
    GST_ELEMENT_ERROR(self, STREAM, ENCODE, ("TQ8 encoding failed"),
                      ("%s", lbc_status_text(status)));
    return GST_FLOW_ERROR;
  }
  self->padOnly = samples == 0;
  return gst_audio_encoder_finish_frame(encoder, out, static_cast<gint>(samples));
}

// The base class gives a buffer of no input samples a frame's duration:
// end padding alone stands for no input, so that the last end is the input's.
static GstFlowReturn enc_pre_push(GstAudioEncoder *encoder, GstBuffer **buffer) {
  GstTq8Enc *self = reinterpret_cast<GstTq8Enc *>(encoder);
  if (self->padOnly) {
    self->padOnly = FALSE;
    *buffer = gst_buffer_make_writable(*buffer);
    GST_BUFFER_DURATION(*buffer) = 0;
  }
  return GST_FLOW_OK;
}

static void gst_tq8_enc_class_init(GstTq8EncClass *klass) {
  GstElementClass *element = GST_ELEMENT_CLASS(klass);
  GstAudioEncoderClass *base = GST_AUDIO_ENCODER_CLASS(klass);
  gst_element_class_add_static_pad_template(element, &enc_sink_template);
  gst_element_class_add_static_pad_template(element, &enc_src_template);
  gst_element_class_set_static_metadata(
      element, "TQ8 speech encoder", "Codec/Encoder/Audio",
      "Encodes 16-bit mono speech at 8000 Hz into TQ8 frames, one 6-byte slot each", "TQ8");
  base->start = enc_start;
  base->stop = enc_stop;
  base->set_format = enc_set_format;
  base->handle_frame = enc_handle_frame;
  base->pre_push = enc_pre_push;
}

static void gst_tq8_enc_init(GstTq8Enc *self) {
  self->codec = nullptr;
  self->samplesIn = 0;
  self->padding = 0;
  self->padded = FALSE;
  self->padOnly = FALSE;
}

gboolean tq8_gst_register_enc(GstPlugin *plugin) {
  return gst_element_register(plugin, "tq8enc", GST_RANK_SECONDARY, gst_tq8_enc_get_type());
}
