// SPDX-License-Identifier: BSD-2-Clause
// The degree of voicing of a frame: a harmonic-by-harmonic decision on the
// model errors of the spectrum, and its correction by the pitch tracker's
// normalized correlation.
#ifndef TQ8_ANALYSIS_VOICING_H
#define TQ8_ANALYSIS_VOICING_H

#include <cstdint>

enum { VOICING_HARMONICS = 90 };

struct VoicingState {
  int16_t harmonicFlags[VOICING_HARMONICS];  // 1 where the harmonic was voiced last frame
  float referenceLevel;                      // fast-rising, slowly falling spectral level
  float previousVoicing;                     // raw result of the previous call
};

// Allocates the state (flags 0, reference level 1000000.0, previous voicing
// 0) and stores it through *out. Returns 0, or 1 when the allocation fails.
uint16_t voicing_state_create(VoicingState **out);
// Frees the state and clears *state; null and a null *state are accepted.
void voicing_state_destroy(VoicingState **state);

// Raw degree of voicing (0..1) of the frame with refined pitch P, from its
// power spectrum (bins 0..255), the harmonic errors of harmonic_errors, the
// window length L and the speech flag; 0 when the frame is too weak, too
// dark or not speech. Updates the flags, the reference level and the
// previous voicing. Cannot fail.
void estimate_voicing(float P, VoicingState *state, float *voicing, const float *power,
                      const float *errors, int32_t L, int16_t speechFlag);

// Blends the raw voicing v with the tracker's correlation at `lag` (4000 Hz
// samples, 5..90) divided by its lag weight; previousFinal is the final
// voicing of the previous frame. Returns the corrected voicing.
float correct_voicing(float v, float previousFinal, float lag, float correlation,
                      const float *lagWeights);

#endif
