// SPDX-License-Identifier: BSD-2-Clause
// The parameters synthesized by one decode call and by the call before it,
// the subframe schedule of the current input frame, and the slow envelope
// used through long unvoiced stretches.
#ifndef TQ8_SYNTHESIS_SYNTH_PARAMS_H
#define TQ8_SYNTHESIS_SYNTH_PARAMS_H

#include <cstdint>

struct SynthParams {
  float pitch;            // pitch period of this call, samples
  float pv;               // degree of voicing of this call
  float *amplitudes;      // 90 floats, entry h for harmonic h + 1
  float *lsf;             // 10 floats, Hz: envelope of this call
  float prevPitch;        // pitch of the previous call
  float prevPv;           // pv of the previous call
  float *prevAmplitudes;  // 90 floats: amplitudes of the previous call
  int16_t remaining;      // calls still to come from the current input frame
  int16_t subframes;      // calls the current input frame is spread over
  int16_t length;         // samples per call for the current input frame
  int16_t blocks;         // synthesis blocks per call; length is a multiple
  float *slowLsf;         // 10 floats, Hz: smoothed envelope
  int32_t slowCount;      // countdown of smooth_unvoiced_lsf
};

// Allocates the record and its four arrays with their initial values
// (prevPitch 50, subframes 1, length 180, blocks 3, slowCount 10, the rest
// 0). The record is stored through *out as soon as it exists. Returns 0, or
// 1 when an allocation fails (the partial record is left for
// synth_params_destroy).
uint16_t synth_params_create(SynthParams **out);
// Frees the arrays and the record and clears *params; null is accepted.
void synth_params_destroy(SynthParams **params);

// After ten consecutive unvoiced calls (pv 0) replaces lsf by a slowly
// following copy, slowLsf, built up from the first unvoiced call on; a
// voiced call restarts the count.
void smooth_unvoiced_lsf(float *lsf, float *slowLsf, int32_t *slowCount, float pv);

// The call's pitch, voicing and amplitudes become the previous call's.
void shift_synth_history(SynthParams *params);

#endif
