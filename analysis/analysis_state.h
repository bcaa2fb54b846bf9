// SPDX-License-Identifier: BSD-2-Clause
// The encoder's analysis state and frame driver.
#ifndef TQ8_ANALYSIS_ANALYSIS_STATE_H
#define TQ8_ANALYSIS_ANALYSIS_STATE_H

#include <cstdint>

#include "analysis/input_conditioning.h"
#include "analysis/pitch_estimator.h"
#include "analysis/voicing.h"
#include "codec/base/probe_registry.h"
#include "quant/frame_params.h"

enum {
  AUTOCORRELATION_LAGS = LPC_ORDER + 1,
  ANALYSIS_FRAME_LENGTH = LBC_FRAME_SAMPLES,
  ANALYSIS_WINDOW_COUNT = 3,  // lengths 221, 241, 261
  ANALYSIS_MAX_WINDOW = 261,
  ANALYSIS_SPECTRUM_BINS = 256
};

// The three analysis window lengths, shortest first.
extern const int16_t ANALYSIS_WINDOW_LENGTHS[ANALYSIS_WINDOW_COUNT];

struct AnalysisState {
  SampleRing *ring;  // the last 401 conditioned input samples
  DcBlocker *dcBlocker;
  VoicingState *voicing;
  PitchState *pitch;    // pitch tracker with its voice-activity state
  FrameParams *params;  // output of the analysis
  float *spectrumReal;  // bins 0..255 of the current frame's transform
  float *spectrumImag;
  float *windows[ANALYSIS_WINDOW_COUNT];  // half windows of 111, 121, 131 floats
  int16_t windowLength;                   // length used for the current frame
  float *autocorrelation;                 // R[0..10] of the current windowed frame over its length;
                                          // R[0] is "energy"
  float prevVoicing;                      // final pv of the previous frame
  bool spectrumFftHeld;                   // the 512-point transform's tables are prepared
  LbcProbeRegistry *registry;
  LbcListNode *postEncodeProbe;
  LbcListNode *postCalcResAmpsProbe;  // registered only, never fired
};

// Builds the state in its fixed order, preparing the 512-point transform and
// registering its probes and values.
// The record is stored through *out as soon as it exists. Returns 0, or 1 at
// the first failure; the caller then destroys the partial record.
uint16_t analysis_create(AnalysisState **out, LbcProbeRegistry *registry);
// Frees whatever members exist and the record, undoes the FFT preparation
// it made and clears *state. Null and a null *state are accepted.
uint16_t analysis_destroy(AnalysisState **state);
// Analyzes 180 samples into the state's FrameParams: pv, pitch, resEnergy,
// lpcPoly, lpc and speechFlag, describing the speech centred 270 samples
// before the newest one. Fires "post encode". Cannot fail.
void analyze_frame(const int16_t *pcm, AnalysisState *state);

// Window length for a pitch period (samples): 261 above 60, 241 above 43,
// else 221.
int16_t select_window_length(float pitch);

#endif
