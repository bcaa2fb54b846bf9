// SPDX-License-Identifier: BSD-2-Clause
// Comfort noise: on request a synthesizing call replaces the decoded
// parameters by background noise (the tracked background level and
// envelope), and the first real frames afterwards fade in.
#ifndef TQ8_SYNTHESIS_COMFORT_NOISE_H
#define TQ8_SYNTHESIS_COMFORT_NOISE_H

#include <cstdint>

#include "quant/frame_params.h"

struct ComfortState {
  int16_t frameAvailable;  // 0: the next synthesizing call makes comfort noise
  int16_t prevAvailable;   // frameAvailable at the previous comfort_update
  float level;             // tracked background energy, squared sample units
  float *lsf;              // 10 floats, Hz: tracked background envelope
  int16_t fadeIn;          // frames of fade-in still to come
};

// Once per synthesizing decode call, after dequantization: makes comfort
// noise when it was requested, otherwise tracks the background from
// unvoiced and silent frames; applies the fade-in after comfort noise.
void comfort_update(ComfortState *comfort, FrameParams *params);

#endif
