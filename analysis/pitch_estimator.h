// SPDX-License-Identifier: BSD-2-Clause
// The encoder's pitch estimator: high-pass, spectral weighting and low-pass
// filtering of each frame, decimation to 4000 Hz, the lag search over lags
// 5..90 with tracking across frames, and the voice-activity detector.
#ifndef TQ8_ANALYSIS_PITCH_ESTIMATOR_H
#define TQ8_ANALYSIS_PITCH_ESTIMATOR_H

#include <cstdint>

#include <tq8/lbc.h>
#include "analysis/voice_activity.h"
#include "quant/frame_params.h"

enum {
  PITCH_FRAME_LENGTH = LBC_FRAME_SAMPLES,  // input samples per call, 8000 Hz
  PITCH_DECIMATED_LENGTH = 90,             // decimated samples per call, 4000 Hz
  PITCH_HISTORY_LENGTH = 135,              // decimated samples kept from earlier calls
  PITCH_MIN_LAG = 5,                       // lags in samples at 4000 Hz
  PITCH_MAX_LAG = 90,
  PITCH_LAG_COUNT = 86,  // per-lag arrays: entry k belongs to lag k + 5
  PITCH_HIGH_PASS_ORDER = 4,
  PITCH_LOW_PASS_ORDER = 3,
  PITCH_WEIGHTING_ORDER = 10
};

// Per-lag neighbourhoods: entries start[k] .. start[k] + count[k] - 1 of a
// per-lag array surround entry k by trunc((k + 5) f + 0.5) on each side,
// clipped to 0..85.
struct LagNeighbourhoods {
  int16_t start[PITCH_LAG_COUNT];
  int16_t count[PITCH_LAG_COUNT];
};

struct PitchState {
  float *highPassState;               // 4 floats
  float *lowPassState;                // 3 floats
  float *history;                     // 135 decimated samples: 0..44 end the frame before
                                      // the previous one, 45..134 are the previous frame
  float *prevCorrelationFunction;     // 86 floats, the correlation function of the last call
  float *prevLsf;                     // 10 weighting-filter LSFs of the previous frame, Hz
  float *weightingState;              // 10 floats
  int32_t lag;                        // lag chosen in the last call (4000 Hz samples)
  int32_t prevLag;                    // lag chosen in the call before
  float correlation;                  // correlation belonging to lag, lag weight included
  float prevCorrelation;              // its value one call earlier
  const float *lowPassCoefficients;   // b0..b3, a1..a3
  const float *highPassCoefficients;  // b0..b4, a1..a4
  float *lpcWindow;                   // 180 floats, window of the weighting filter's analysis
  float *lagWeights;                  // 86 floats, (5 / lag)^(5/18)
  LagNeighbourhoods *narrow;          // factor 0.155: combining segments
  LagNeighbourhoods *wide;            // factor 0.25: candidate selection and tracking
  VadState *vad;
};

// The filter tables (float constants).
// Added to the DC-blocked samples before the high-pass filter: it keeps the
// frame power positive even for digital silence.
constexpr double PITCH_INPUT_OFFSET = 0.1;

extern const float PITCH_HIGH_PASS_COEFFICIENTS[2 * PITCH_HIGH_PASS_ORDER + 1];
extern const float PITCH_LOW_PASS_COEFFICIENTS[2 * PITCH_LOW_PASS_ORDER + 1];

// Builds the state: lag and previous lag 40, correlations -1.0, previous
// correlation function -1.0 everywhere, initial LSFs 363.6 k Hz, and all
// tables. The record is stored through *out as soon as it exists. Returns 0,
// or 1 at the first failed allocation, leaving the partial record for
// pitch_state_destroy.
uint16_t pitch_state_create(PitchState **out);
// Frees the VAD state, every array and the record, skipping what is absent,
// and clears *state; null and a null *state are accepted.
void pitch_state_destroy(PitchState **state);

// Estimates the pitch of one frame of `count` (180) DC-blocked samples. The
// frame buffer is used as scratch and its contents are lost. Writes the
// pitch period in samples at 8000 Hz (twice the lag found at 4000 Hz; it
// describes the frame centred 270 samples before the newest sample), the
// analysis delay (always 270.0), params->speechFlag and the voicing
// permission (1 = voicing allowed). Afterwards state->lag,
// state->correlation and state->lagWeights are what the voicing correction
// reads. Cannot fail.
void estimate_pitch(float *frame, int32_t count, PitchState *state, FrameParams *params,
                    float *pitch, float *delay, int16_t *voicingPermission);

// estimate_pitch after its first step: frame holds the DC-blocked samples
// plus 0.1, already through the high-pass filter (state->highPassState
// updated), as dc_block_and_filter leaves them.
void estimate_pitch_filtered(float *frame, int32_t count, PitchState *state, FrameParams *params,
                             float *pitch, float *delay, int16_t *voicingPermission);

#endif
