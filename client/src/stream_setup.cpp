// SPDX-License-Identifier: BSD-2-Clause
#include <tq8client/stream_setup.h>

#include <tq8/lbc.h>

// Turns stream settings into plug-in calls and piece sizes, and wraps an optional enhancer whose
// null pointer means that output passes through unchanged.
int32_t stream_piece_bytes(ProviderKind kind, StreamPacing pacing) {
  int32_t unit = kind == PROVIDER_ENCODER ? LBC_SLOT_BYTES : LBC_BLOCK_BYTES;
  // Live use asks for one unit at a time to keep the delay short; work in memory asks for
  // kMemoryPieceFrames units per call.
  return pacing == STREAM_PACING_LIVE ? unit : kMemoryPieceFrames * unit;
}

void decoder_stream_start(const StreamApi &api, ZubStream stream, const DecoderStart &start) {
  decoder_stream_set_warp(api, stream, start.warp);
  // A count of 0 or less sends nothing, leaving the stream's own setting alone.
  if (start.comfortFrames > 0) decoder_stream_set_comfort_noise(api, stream, start.comfortFrames);
}

void decoder_stream_set_warp(const StreamApi &api, ZubStream stream, float warp) {
  api.set_float(stream, plugin_name::kWarpFactor, warp);
}

void decoder_stream_set_comfort_noise(const StreamApi &api, ZubStream stream, int32_t frames) {
  api.set(stream, plugin_name::kComfortNoiseFrames, frames);
}

bool output_enhancer_open(OutputEnhancer *e, const DecoderStart &start) {
  e->enhancer = nullptr;
  // An enhancer that is not wanted counts as success.
  return !start.enhance || lbc_enhancer_create(&e->enhancer) == LBC_OK;
}

// Takes bytes but enhances whole samples in place: 321 bytes are 160 samples, and the odd byte is
// left alone.
void output_enhancer_apply(OutputEnhancer *e, uint8_t *samples, size_t size) {
  if (e->enhancer)
    lbc_enhance(e->enhancer, reinterpret_cast<int16_t *>(samples),
                static_cast<uint32_t>(size / sizeof(int16_t)));
}

void output_enhancer_close(OutputEnhancer *e) {
  if (e->enhancer) lbc_enhancer_destroy(&e->enhancer);
}
