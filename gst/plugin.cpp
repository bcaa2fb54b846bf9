// SPDX-License-Identifier: BSD-2-Clause
// The plug-in's entry: registers every element and the typefinder.
#include "tq8gst.h"

// Defines the debug category that the element code logs to and gives GStreamer one init function
// that registers the elements.
GST_DEBUG_CATEGORY(tq8_gst_debug);

static gboolean plugin_init(GstPlugin *plugin) {
  // Set up first so registration can already log; the && chain below stops at the first failure,
  // which fails the plug-in's load.
  GST_DEBUG_CATEGORY_INIT(tq8_gst_debug, "tq8", 0, "TQ8 speech codec elements");
  return tq8_gst_register_enc(plugin) && tq8_gst_register_dec(plugin) &&
         tq8_gst_register_parse(plugin) && tq8_gst_register_ogg(plugin) &&
         tq8_gst_register_ogg_mux(plugin) && tq8_gst_register_rtp(plugin);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, tq8,
                  "TQ8 low-bit-rate speech: encoder, decoder, parser, Ogg muxer and demuxer, RTP",
                  plugin_init, TQ8_GST_VERSION, "BSD", "tq8", "https://tq8.invalid/")
