// tq8enc: 16-bit mono PCM at 8000 Hz into one slot per frame, as tq8
// encode writes a .tqs file: every block of LBC_FRAME_SAMPLES samples is
// one frame, and a last partial block is padded with zero samples.
#include <gst/audio/gstaudioencoder.h>

#include <cstring>

#include "tq8gst.h"

#define GST_CAT_DEFAULT tq8_gst_debug

struct GstTq8Enc {
  GstAudioEncoder parent;
  LbcHandle *codec;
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
  return TRUE;
}

static gboolean enc_stop(GstAudioEncoder *encoder) {
  GstTq8Enc *self = reinterpret_cast<GstTq8Enc *>(encoder);
  lbc_encoder_destroy(&self->codec);
  return TRUE;
}

static gboolean enc_set_format(GstAudioEncoder *encoder, GstAudioInfo *info) {
  (void)info;  // the template admits the codec's one format only
  GstCaps *caps = gst_caps_from_string(TQ8_GST_CODED_CAPS);
  gboolean ok = gst_audio_encoder_set_output_format(encoder, caps);
  gst_caps_unref(caps);
  // Exactly one frame a call; the remainder at the end comes as a shorter one.
  gst_audio_encoder_set_frame_samples_min(encoder, LBC_FRAME_SAMPLES);
  gst_audio_encoder_set_frame_samples_max(encoder, LBC_FRAME_SAMPLES);
  gst_audio_encoder_set_hard_min(encoder, FALSE);
  gst_audio_encoder_set_frame_max(encoder, 1);
  return ok;
}

static GstFlowReturn enc_handle_frame(GstAudioEncoder *encoder, GstBuffer *buffer) {
  GstTq8Enc *self = reinterpret_cast<GstTq8Enc *>(encoder);
  if (!buffer) return GST_FLOW_OK;  // draining: nothing is held back
  int16_t pcm[LBC_FRAME_SAMPLES] = {0};
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_FLOW_ERROR;
  gsize samples = map.size / sizeof(int16_t);
  if (samples > LBC_FRAME_SAMPLES) samples = LBC_FRAME_SAMPLES;
  std::memcpy(pcm, map.data, samples * sizeof(int16_t));
  gst_buffer_unmap(buffer, &map);

  // The log's times mark when each block reaches the codec (latency figures).
  GST_LOG_OBJECT(self, "frame of %" G_GSIZE_FORMAT " samples in", samples);
  GstBuffer *out = gst_audio_encoder_allocate_output_buffer(encoder, LBC_SLOT_BYTES);
  GstMapInfo outMap;
  if (!out || !gst_buffer_map(out, &outMap, GST_MAP_WRITE)) {
    if (out) gst_buffer_unref(out);
    return GST_FLOW_ERROR;
  }
  LbcStatus status = lbc_encode_slot(self->codec, pcm, outMap.data);
  gst_buffer_unmap(out, &outMap);
  if (status != LBC_OK) {
    gst_buffer_unref(out);
    GST_ELEMENT_ERROR(self, STREAM, ENCODE, ("TQ8 encoding failed"),
                      ("%s", lbc_status_text(status)));
    return GST_FLOW_ERROR;
  }
  return gst_audio_encoder_finish_frame(encoder, out, static_cast<gint>(samples));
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
}

static void gst_tq8_enc_init(GstTq8Enc *self) { self->codec = nullptr; }

gboolean tq8_gst_register_enc(GstPlugin *plugin) {
  return gst_element_register(plugin, "tq8enc", GST_RANK_SECONDARY, gst_tq8_enc_get_type());
}
