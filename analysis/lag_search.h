// SPDX-License-Identifier: BSD-2-Clause
// The pitch lag search at 4000 Hz: a normalized, lag-weighted correlation
// function over lags 5..90, the choice between a global and a tracking
// candidate, and the fractional refinement of the chosen lag.
#ifndef TQ8_ANALYSIS_LAG_SEARCH_H
#define TQ8_ANALYSIS_LAG_SEARCH_H

#include <cstdint>

#include "analysis/pitch_estimator.h"

// x holds 180 decimated samples: x[0..89] the previous frame's, x[90..179]
// the newest. x[0..89] are modified (ramped). Writes the 86-entry
// correlation function (entry k for lag k + 5) into out, which may be x: it
// is written only after every read of x. Uses the state's tables only.
void correlation_function(float *x, float *out, const PitchState *state);

// Chooses a lag (5..90) from the current correlation function and the
// state's previous one and track. Updates lag, previous lag, correlation,
// previous correlation and the previous correlation function (which becomes
// a copy of current). current is not modified.
int16_t select_lag(const float *current, PitchState *state);

// Refines lag to a fraction of a sample on a window centred on the middle of
// the previous frame (the state's history followed by the newest 90
// decimated samples). Returns the fractional lag and writes its normalized,
// lag-weighted correlation through correlation.
float refine_lag(const PitchState *state, const float *newest, int16_t lag, float *correlation);

#endif
