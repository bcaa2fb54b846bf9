// SPDX-License-Identifier: BSD-2-Clause
// tq8dec: TQ8 slots into 16-bit mono PCM at 8000 Hz. The decode calls are
// made as the tq8 command's decoder makes them, so the output matches
// tq8 decode --warp W --comfort-noise N sample for sample:
//  - comfort-noise frames first: each asks the codec for comfort noise
//    and hands out the samples of the previous call again (silence at the
//    start), after which the codec's next call makes the noise in place
//    of the slot it is given (which is skipped);
//  - then per slot: decode calls until the codec wants its next input,
//    the time warp set before each (a warp above 1 stretches a frame over
//    calls that take no input, one below 1 drops calls).
// A lost frame is decoded as lbc_conceal_slot makes it from the last good
// slot, so the timing and the decoder's state go on. Loss shows as a gap
// in the timestamps, or as the base class's concealment request (an empty
// buffer covering a GAP event's duration).
// With the enhance property set, every sample made goes through one
// LbcEnhancer in order, before a demuxer's trim, as tq8 decode --enhance
// enhances it; off (the default), the output is the decoder's exact one.
#include <gst/audio/audio.h>
#include <gst/audio/gstaudiodecoder.h>

#include <cstring>
#include <vector>

#include "tq8gst.h"

#define GST_CAT_DEFAULT tq8_gst_debug

namespace {

// A timestamp gap of more frames than this is a jump (a seek, a restart),
// not loss: the decoder resynchronises without concealing.
const guint64 kMaxConcealFrames = 10 * LBC_SAMPLE_RATE / LBC_FRAME_SAMPLES;
const uint8_t kSilentSlot[LBC_SLOT_BYTES] = {LBC_CLASS_SILENT, 0, 0, 0, 0, 0};
// Unless asked, the output is the decoder's exact one.
const gboolean kDefaultEnhance = FALSE;

enum { PROP_0, PROP_WARP, PROP_COMFORT_NOISE, PROP_ENHANCE };

}  // namespace

struct GstTq8Dec {
  GstAudioDecoder parent;
  LbcHandle *codec;
  LbcEnhancer *enhancer;  // from start to stop when enhance is set, else null
  // Properties, taken under the object lock.
  gfloat warp;
  gint comfortNoise;
  gboolean enhance;  // read at start, so changed only in NULL or READY
  // Comfort-noise frames still to make before the next slot.
  gint comfortLeft;
  // The last decode call's samples, handed out again by a comfort-noise call.
  int16_t last[LBC_FRAME_SAMPLES];
  uint16_t lastCount;
  uint8_t lastGood[LBC_SLOT_BYTES];
  uint32_t lostRun;
  GstClockTime expected;          // the timestamp the next slot should have
  std::vector<int16_t> *pending;  // samples made for the current input
};

struct GstTq8DecClass {
  GstAudioDecoderClass parent_class;
};

G_DEFINE_TYPE(GstTq8Dec, gst_tq8_dec, GST_TYPE_AUDIO_DECODER)

static GstStaticPadTemplate dec_sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(TQ8_GST_CODED_CAPS));

static GstStaticPadTemplate dec_src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-raw, format = (string) S16LE, layout = (string) interleaved, "
                    "rate = (int) " G_STRINGIFY(LBC_SAMPLE_RATE) ", channels = (int) 1"));

static void dec_reset(GstTq8Dec *self) {
  std::memset(self->last, 0, sizeof self->last);
  self->lastCount = LBC_FRAME_SAMPLES;
  std::memcpy(self->lastGood, kSilentSlot, LBC_SLOT_BYTES);
  self->lostRun = 0;
  self->expected = GST_CLOCK_TIME_NONE;
  GST_OBJECT_LOCK(self);
  self->comfortLeft = self->comfortNoise;
  GST_OBJECT_UNLOCK(self);
}

static gboolean dec_start(GstAudioDecoder *decoder) {
  GstTq8Dec *self = reinterpret_cast<GstTq8Dec *>(decoder);
  if (lbc_decoder_create(&self->codec) != LBC_OK) {
    GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("Cannot create the TQ8 decoder"), (nullptr));
    return FALSE;
  }
  GST_OBJECT_LOCK(self);
  gboolean enhance = self->enhance;
  GST_OBJECT_UNLOCK(self);
  if (enhance && lbc_enhancer_create(&self->enhancer) != LBC_OK) {
    lbc_decoder_destroy(&self->codec);
    GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("Cannot create the TQ8 enhancer"), (nullptr));
    return FALSE;
  }
  dec_reset(self);
  self->pending->clear();
  // The base class forgets this when it resets at start.
  gst_audio_decoder_set_plc_aware(decoder, TRUE);
  return TRUE;
}

static gboolean dec_stop(GstAudioDecoder *decoder) {
  GstTq8Dec *self = reinterpret_cast<GstTq8Dec *>(decoder);
  lbc_decoder_destroy(&self->codec);
  if (self->enhancer) lbc_enhancer_destroy(&self->enhancer);
  return TRUE;
}

static gboolean dec_set_format(GstAudioDecoder *decoder, GstCaps *caps) {
  (void)caps;
  GstAudioInfo info;
  gst_audio_info_init(&info);
  gst_audio_info_set_format(&info, GST_AUDIO_FORMAT_S16LE, LBC_SAMPLE_RATE, 1, nullptr);
  return gst_audio_decoder_set_output_format(decoder, &info);
}

static void dec_flush(GstAudioDecoder *decoder, gboolean hard) {
  GstTq8Dec *self = reinterpret_cast<GstTq8Dec *>(decoder);
  // After a seek (a hard flush) the next slot is not the one after the
  // last: no gap to fill. The base class also flushes softly at a
  // discontinuity, which is where loss shows: the timeline stays.
  if (hard) {
    self->expected = GST_CLOCK_TIME_NONE;
    self->lostRun = 0;
    if (self->enhancer) lbc_enhancer_reset(self->enhancer);
  }
}

// Runs the decode calls for one slot (the comfort noise asked for first),
// appending their samples to pending. False when the codec refused a call.
static bool dec_decode(GstTq8Dec *self, const uint8_t *slot) {
  GST_OBJECT_LOCK(self);
  gfloat warp = self->warp;
  gint comfort = self->comfortLeft;
  self->comfortLeft = 0;
  GST_OBJECT_UNLOCK(self);
  std::vector<int16_t> &out = *self->pending;
  for (; comfort > 0; --comfort) {
    if (lbc_request_comfort_noise(self->codec) != LBC_OK) return false;
    out.insert(out.end(), self->last, self->last + self->lastCount);
  }
  bool taken = false;
  for (;;) {
    uint8_t needsInput = 0;
    if (lbc_needs_input(self->codec, &needsInput) != LBC_OK) return false;
    if (needsInput && taken) return true;
    // A warp outside the codec's range is refused and the previous one stays.
    lbc_set_warp(self->codec, warp);
    uint16_t count = 0;
    uint8_t consumed = 0;
    if (lbc_decode_slot(self->codec, needsInput ? slot : nullptr, self->last, &count, &consumed) !=
        LBC_OK)
      return false;
    // The tq8 command's decoder takes the slot whenever the codec wants
    // input, also for the call that makes the requested comfort noise
    // instead of reading it: that slot is then skipped, here as there.
    taken = taken || consumed || needsInput;
    self->lastCount = count;
    out.insert(out.end(), self->last, self->last + count);
  }
}

// dec_decode, its samples then enhanced when the element enhances.
static bool dec_run(GstTq8Dec *self, const uint8_t *slot) {
  std::vector<int16_t> &out = *self->pending;
  size_t from = out.size();
  if (!dec_decode(self, slot)) return false;
  return !self->enhancer || lbc_enhance(self->enhancer, out.data() + from,
                                        static_cast<uint32_t>(out.size() - from)) == LBC_OK;
}

static bool dec_conceal(GstTq8Dec *self, guint64 frames) {
  for (guint64 i = 0; i < frames; ++i) {
    uint8_t slot[LBC_SLOT_BYTES];
    self->lostRun += self->lostRun < G_MAXUINT32 ? 1 : 0;
    if (lbc_conceal_slot(self->lastGood, self->lostRun, slot) != LBC_OK) return false;
    if (!dec_run(self, slot)) return false;
  }
  return true;
}

static GstFlowReturn dec_push_pending(GstTq8Dec *self) {
  GstAudioDecoder *decoder = GST_AUDIO_DECODER(self);
  std::vector<int16_t> &pcm = *self->pending;
  if (pcm.empty()) return gst_audio_decoder_finish_frame(decoder, nullptr, 1);
  gsize bytes = pcm.size() * sizeof(int16_t);
  GstBuffer *out = gst_audio_decoder_allocate_output_buffer(decoder, bytes);
  if (!out) return GST_FLOW_ERROR;
  gst_buffer_fill(out, 0, pcm.data(), bytes);
  GST_LOG_OBJECT(self, "%" G_GSIZE_FORMAT " samples out", pcm.size());
  pcm.clear();
  return gst_audio_decoder_finish_frame(decoder, out, 1);
}

static GstFlowReturn dec_failed(GstTq8Dec *self) {
  self->pending->clear();
  GST_ELEMENT_ERROR(self, STREAM, DECODE, ("TQ8 decoding failed"), (nullptr));
  return GST_FLOW_ERROR;
}

static GstFlowReturn dec_handle_frame(GstAudioDecoder *decoder, GstBuffer *buffer) {
  GstTq8Dec *self = reinterpret_cast<GstTq8Dec *>(decoder);
  if (!buffer) return GST_FLOW_OK;  // draining: every slot was decoded when it came
  GstClockTime pts = GST_BUFFER_PTS(buffer);
  gsize size = gst_buffer_get_size(buffer);

  if (size == 0) {
    // The base class asks for concealment over the buffer's duration.
    GST_DEBUG_OBJECT(self, "concealing a gap of %" GST_TIME_FORMAT,
                     GST_TIME_ARGS(GST_BUFFER_DURATION(buffer)));
    guint64 frames = GST_BUFFER_DURATION_IS_VALID(buffer)
                         ? tq8_gst_duration_frames(GST_BUFFER_DURATION(buffer))
                         : 1;
    if (frames > kMaxConcealFrames) frames = kMaxConcealFrames;
    if (!dec_conceal(self, frames)) return dec_failed(self);
    if (GST_CLOCK_TIME_IS_VALID(pts))
      self->expected = pts + tq8_gst_frames_duration(frames);
    else if (GST_CLOCK_TIME_IS_VALID(self->expected))
      self->expected += tq8_gst_frames_duration(frames);
    return dec_push_pending(self);
  }

  // Frames missing between the last slot and this one are concealed.
  if (GST_CLOCK_TIME_IS_VALID(pts) && GST_CLOCK_TIME_IS_VALID(self->expected) &&
      pts > self->expected) {
    guint64 missing = tq8_gst_duration_frames(pts - self->expected);
    if (missing > 0 && missing <= kMaxConcealFrames) {
      GST_DEBUG_OBJECT(self, "concealing %" G_GUINT64_FORMAT " lost frames", missing);
      if (!dec_conceal(self, missing)) return dec_failed(self);
    }
  }

  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_FLOW_ERROR;
  gsize slots = map.size / LBC_SLOT_BYTES;
  bool ok = true;
  for (gsize i = 0; i < slots && ok; ++i) {
    const uint8_t *slot = map.data + i * LBC_SLOT_BYTES;
    ok = dec_run(self, slot);
    std::memcpy(self->lastGood, slot, LBC_SLOT_BYTES);
    self->lostRun = 0;
  }
  gst_buffer_unmap(buffer, &map);
  if (!ok) return dec_failed(self);
  if (map.size % LBC_SLOT_BYTES != 0)
    GST_WARNING_OBJECT(self, "%" G_GSIZE_FORMAT " bytes after the last whole slot ignored",
                       map.size % LBC_SLOT_BYTES);
  if (GST_CLOCK_TIME_IS_VALID(pts)) self->expected = pts + tq8_gst_frames_duration(slots);
  // A demuxer's trim (the pre-skip, the stated length) in samples of the
  // decoded output of this buffer.
  GstAudioClippingMeta *clip = gst_buffer_get_audio_clipping_meta(buffer);

  if (clip && clip->format == GST_FORMAT_DEFAULT) {
    std::vector<int16_t> &pcm = *self->pending;
    gsize start = clip->start < pcm.size() ? static_cast<gsize>(clip->start) : pcm.size();
    pcm.erase(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(start));
    gsize end = clip->end < pcm.size() ? static_cast<gsize>(clip->end) : pcm.size();
    pcm.resize(pcm.size() - end);
  }
  return dec_push_pending(self);
}

static void dec_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
  GstTq8Dec *self = reinterpret_cast<GstTq8Dec *>(object);
  GST_OBJECT_LOCK(self);
  switch (id) {
    case PROP_WARP: self->warp = g_value_get_float(value); break;
    case PROP_COMFORT_NOISE:
      self->comfortNoise = g_value_get_int(value);
      self->comfortLeft = self->comfortNoise;
      break;
    case PROP_ENHANCE:
      // Started, the element keeps the enhancer it has (or none), so the
      // property stays what it does.
      if (GST_STATE(self) > GST_STATE_READY || GST_STATE_NEXT(self) > GST_STATE_READY)
        GST_WARNING_OBJECT(self, "enhance is changed only in the NULL or READY state");
      else
        self->enhance = g_value_get_boolean(value);
      break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
  GST_OBJECT_UNLOCK(self);
}

static void dec_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  GstTq8Dec *self = reinterpret_cast<GstTq8Dec *>(object);
  GST_OBJECT_LOCK(self);
  switch (id) {
    case PROP_WARP: g_value_set_float(value, self->warp); break;
    case PROP_COMFORT_NOISE: g_value_set_int(value, self->comfortNoise); break;
    case PROP_ENHANCE: g_value_set_boolean(value, self->enhance); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
  GST_OBJECT_UNLOCK(self);
}

static void dec_finalize(GObject *object) {
  GstTq8Dec *self = reinterpret_cast<GstTq8Dec *>(object);
  delete self->pending;
  G_OBJECT_CLASS(gst_tq8_dec_parent_class)->finalize(object);
}

static void gst_tq8_dec_class_init(GstTq8DecClass *klass) {
  GObjectClass *object = G_OBJECT_CLASS(klass);
  GstElementClass *element = GST_ELEMENT_CLASS(klass);
  GstAudioDecoderClass *base = GST_AUDIO_DECODER_CLASS(klass);
  object->set_property = dec_set_property;
  object->get_property = dec_get_property;
  object->finalize = dec_finalize;
  g_object_class_install_property(
      object, PROP_WARP,
      g_param_spec_float("warp", "Time warp",
                         "Output duration over input duration, pitch kept; applies from the next "
                         "decode call",
                         LBC_MIN_WARP, LBC_MAX_WARP, 1.0f,
                         static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                  GST_PARAM_MUTABLE_PLAYING)));
  g_object_class_install_property(
      object, PROP_COMFORT_NOISE,
      g_param_spec_int("comfort-noise", "Comfort noise",
                       "Frames of comfort noise played before the first frame (set while "
                       "playing: before the next frame)",
                       0, G_MAXINT / LBC_FRAME_SAMPLES, 0,
                       static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                GST_PARAM_MUTABLE_PLAYING)));
  g_object_class_install_property(
      object, PROP_ENHANCE,
      g_param_spec_boolean("enhance", "Enhance",
                           "Enhance the decoded speech for listening, as tq8 decode --enhance: "
                           "restore the level and spectral balance the decoder loses (off: the "
                           "decoder's exact output; "
                           "changed only in the NULL or READY state)",
                           kDefaultEnhance,
                           static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                    GST_PARAM_MUTABLE_READY)));
  gst_element_class_add_static_pad_template(element, &dec_sink_template);
  gst_element_class_add_static_pad_template(element, &dec_src_template);
  gst_element_class_set_static_metadata(
      element, "TQ8 speech decoder", "Codec/Decoder/Audio",
      "Decodes TQ8 frames into 16-bit mono speech at 8000 Hz, concealing lost frames", "TQ8");
  base->start = dec_start;
  base->stop = dec_stop;
  base->set_format = dec_set_format;
  base->flush = dec_flush;
  base->handle_frame = dec_handle_frame;
}

static void gst_tq8_dec_init(GstTq8Dec *self) {
  self->codec = nullptr;
  self->enhancer = nullptr;
  self->warp = 1.0f;
  self->comfortNoise = 0;
  self->enhance = kDefaultEnhance;
  self->pending = new std::vector<int16_t>();
  self->pending->reserve(8 * LBC_FRAME_SAMPLES);
  dec_reset(self);
  GstAudioDecoder *decoder = GST_AUDIO_DECODER(self);
  // Lost frames are concealed here: the base class hands GAP events on as
  // empty buffers to fill.
  gst_audio_decoder_set_plc_aware(decoder, TRUE);
  gst_audio_decoder_set_plc(decoder, TRUE);
  gst_audio_decoder_set_drainable(decoder, FALSE);
}

gboolean tq8_gst_register_dec(GstPlugin *plugin) {
  return gst_element_register(plugin, "tq8dec", GST_RANK_PRIMARY, gst_tq8_dec_get_type());
}
