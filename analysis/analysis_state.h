// The encoder's analysis state and frame driver.
#ifndef TQ8_ANALYSIS_ANALYSIS_STATE_H
#define TQ8_ANALYSIS_ANALYSIS_STATE_H

#include <cstdint>

#include "frame_params.h"
#include "probe_registry.h"

enum { AUTOCORRELATION_LAGS = LPC_ORDER + 1 };

struct AnalysisState {
  FrameParams *params;       // output of the analysis
  float *autocorrelation;    // R[0..10] of the current windowed frame; R[0] is "energy"
  float prevVoicing;         // final pv of the previous frame
  ProbeRegistry *registry;
  ListNode *postEncodeProbe;
  ListNode *postCalcResAmpsProbe;  // registered only, never fired
};

// Builds the state in its fixed order, registering its probes and values.
// The record is stored through *out as soon as it exists. Returns 0, or 1 at
// the first failure; the caller then destroys the partial record.
uint16_t analysis_create(AnalysisState **out, ProbeRegistry *registry);
// Frees whatever members exist and the record; clears *state.
uint16_t analysis_destroy(AnalysisState **state);
// Analyzes 180 samples into the state's FrameParams.
uint16_t analyze_frame(const int16_t *pcm, AnalysisState *state);

#endif
