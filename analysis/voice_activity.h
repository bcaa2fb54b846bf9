// SPDX-License-Identifier: BSD-2-Clause
// Voice-activity detection of the encoder: tracks the speech and background
// levels of the input in dB and decides per frame whether it holds speech,
// with hangovers for the speech flag and for the voicing permission.
#ifndef TQ8_ANALYSIS_VOICE_ACTIVITY_H
#define TQ8_ANALYSIS_VOICE_ACTIVITY_H

#include <cstdint>

// Levels are 10 log10 of the mean square of the high-passed input, in
// 16-bit sample units.
struct VadState {
  float prevLevel;          // level of the previous call (50.0 at first)
  int16_t frameCount;       // calls so far, saturating at 5
  float speechLevel;        // tracked level of voiced speech (70.0 at first)
  float backgroundLevel;    // tracked background level (50.0 at first)
  int16_t hangover;         // speech-flag frames still to add after speech ends
  int16_t voicingHangover;  // frames since the signal last permitted voicing, saturating at 5
  int16_t prevDecision;     // raw decision of the previous call (1 at first)
  float spread;             // smoothed speech-to-background distance (20.0 at first)
};

// Allocates the state with its initial values and stores it through *out.
// Returns 0, or 1 when the allocation fails.
uint16_t vad_state_create(VadState **out);
// Frees the state and clears *state; null and a null *state are accepted.
void vad_state_destroy(VadState **state);

// One frame's decision from its power (mean square, > 0) and the pitch
// tracker's normalized correlation r (the lag weight removed). Writes the
// speech flag (1 = speech, hangover included) and the voicing permission
// (1 = voicing allowed).
void detect_voice_activity(VadState *state, float framePower, float correlation,
                           int16_t *speechFlag, int16_t *voicingPermission);

#endif
