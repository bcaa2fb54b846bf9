// SPDX-License-Identifier: BSD-2-Clause
// Time scaling: which decode calls synthesize, how an input frame is spread
// over calls, and the parameters interpolated for each call.
#ifndef TQ8_SYNTHESIS_TIME_SCALING_H
#define TQ8_SYNTHESIS_TIME_SCALING_H

#include <cstdint>

#include "quant/frame_params.h"
#include "synthesis/synth_params.h"

// The previous input frame: the start point of the interpolation.
struct FrameHistory {
  float pitch;  // samples
  float pv;
  float *amplitudes;  // 90 floats
  float *lsf;         // 10 floats, Hz
};

// Allocates the record and its arrays (pitch 100, pv 0, amplitudes 0, lsf
// 300, 700, ..., 3900 Hz). The record is stored through *out as soon as it
// exists. Returns 0, or 1 when an allocation fails (the partial record is
// left for frame_history_destroy).
uint16_t frame_history_create(FrameHistory **out);
// Frees the arrays and the record and clears *history; null is accepted.
void frame_history_destroy(FrameHistory **history);

// Decides at the start of a decode call whether it is dropped (1) or
// synthesizes (0). Warps below 1 synthesize one call in N = floor(1 / warp)
// with effectiveWarp = N * warp and drop the other N - 1; warps of 1 and
// above drop nothing and apply the warp as is.
uint16_t warp_step(float warp, float *effectiveWarp, int16_t *dropCounter);

// Start of a synthesizing call: schedules a new input frame when the last
// one is used up (subframes, length, blocks), then interpolates pitch,
// amplitudes, envelope and voicing between the previous frame (history) and
// the current one (current) into synth. needsInput becomes 1 on the frame's
// last call, which also makes the current frame the history.
void interpolate_subframe(const FrameParams *current, SynthParams *synth, FrameHistory *history,
                          float effectiveWarp, uint8_t *needsInput);

// out = previous + (current - previous) * t, then at least 45 Hz between
// neighbours (pushing upward) and the top frequency at most 3999 Hz.
void interpolate_lsf(const float *current, const float *previous, float t, float *out);

#endif
