// SPDX-License-Identifier: BSD-2-Clause
// How a client sets up a stream of the plug-in: how much each process
// call asks for, and the decoder's state before its first slot.
#ifndef TQ8_CLIENT_STREAM_SETUP_H
#define TQ8_CLIENT_STREAM_SETUP_H

#include <cstddef>
#include <cstdint>

#include <tq8/lbc.h>
#include <tq8client/plinth_client.h>

// How much of its output a stream is asked for per process call.
enum StreamPacing {
  // One slot (encoder) or one frame of samples (decoder) a call, so that a
  // live pipe gets each as soon as it is made and an interrupted run keeps
  // every one made: tq8 encode and decode.
  STREAM_PACING_LIVE,
  // kMemoryPieceFrames slots or frames a call, for input held in memory:
  // fewer calls, and queues that stay small whatever the input.
  STREAM_PACING_MEMORY
};

constexpr int32_t kMemoryPieceFrames = 1024;

// The bytes a process call of a stream of that kind asks for.
int32_t stream_piece_bytes(ProviderKind kind, StreamPacing pacing);

// The decoder's state before its first slot: the plug-in's own defaults
// unless a client asks otherwise.
struct DecoderStart {
  float warp = 1.0f;          // from LBC_MIN_WARP to LBC_MAX_WARP
  int32_t comfortFrames = 0;  // comfort-noise frames before the first slot
  bool enhance = false;       // the output enhanced for listening (lbc_enhance)
};

// Applies start to a decoder stream just opened: the one place a client
// sets a decoder's first warp and comfort noise.
void decoder_stream_start(const StreamApi &api, ZubStream stream, const DecoderStart &start);
// Changes of a running decoder stream; both take effect at its next
// refills. The plug-in stores the warp as given and refuses one outside
// the codec's range there, so a client checks the range first.
void decoder_stream_set_warp(const StreamApi &api, ZubStream stream, float warp);
void decoder_stream_set_comfort_noise(const StreamApi &api, ZubStream stream, int32_t frames);

// The enhancement of a decoder stream's output when its start asks for it:
// every sample the stream delivers goes through one LbcEnhancer, in order.
// Without enhance it does nothing, and the output stays the decoder's.
struct OutputEnhancer {
  LbcEnhancer *enhancer = nullptr;
};

// False only when start asks for enhancement and the enhancer cannot be
// allocated.
bool output_enhancer_open(OutputEnhancer *enhancer, const DecoderStart &start);
// Enhances the samples of a piece of the stream's output in place (host
// byte order, as the stream delivers them; size in bytes, even).
void output_enhancer_apply(OutputEnhancer *enhancer, uint8_t *samples, size_t size);
void output_enhancer_close(OutputEnhancer *enhancer);

#endif
