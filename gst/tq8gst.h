// SPDX-License-Identifier: BSD-2-Clause
// The TQ8 GStreamer plug-in: what its elements share.
#ifndef TQ8_GST_TQ8GST_H
#define TQ8_GST_TQ8GST_H

#include <gst/gst.h>

#include <tq8/lbc.h>

// Coded TQ8: one LBC_SLOT_BYTES slot per frame, frames in whole buffers.
// "framed" tells a parsed stream from a byte stream of slots.
#define TQ8_GST_CODED_CAPS                                           \
  "audio/x-tq8, framed = (boolean) true, rate = (int) " G_STRINGIFY( \
      LBC_SAMPLE_RATE) ", channels = (int) 1"
// An Ogg stream whose first packet is a TQ8 header.
#define TQ8_GST_OGG_CAPS "application/x-tq8-ogg"

// The query tq8enc sends downstream when its input ends: a muxer whose
// stream drops a pre-skip from the front answers with the zero samples to
// code past the input ("samples", guint), so that the frames cover the
// pre-skip and the whole input. Unanswered, nothing is added.
#define TQ8_GST_END_PADDING_QUERY "tq8-end-padding"

// The duration of one frame: 22.5 ms.
inline GstClockTime tq8_gst_frames_duration(guint64 frames) {
  return gst_util_uint64_scale_int(frames * LBC_FRAME_SAMPLES, GST_SECOND, LBC_SAMPLE_RATE);
}

// Whole frames in a duration, rounded to the nearest.
inline guint64 tq8_gst_duration_frames(GstClockTime duration) {
  return gst_util_uint64_scale_round(duration, LBC_SAMPLE_RATE, GST_SECOND * LBC_FRAME_SAMPLES);
}

// GStreamer's text tags and the Ogg tag names they are stored under, for
// the muxer and the demuxer.
struct Tq8GstTagName {
  const char *gst;
  const char *ogg;
};
extern const Tq8GstTagName tq8_gst_tag_names[];
extern const size_t tq8_gst_tag_name_count;

GST_DEBUG_CATEGORY_EXTERN(tq8_gst_debug);

gboolean tq8_gst_register_enc(GstPlugin *plugin);
gboolean tq8_gst_register_dec(GstPlugin *plugin);
gboolean tq8_gst_register_parse(GstPlugin *plugin);
gboolean tq8_gst_register_ogg(GstPlugin *plugin);
gboolean tq8_gst_register_ogg_mux(GstPlugin *plugin);
gboolean tq8_gst_register_rtp(GstPlugin *plugin);

#endif
