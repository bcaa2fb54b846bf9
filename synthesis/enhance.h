// SPDX-License-Identifier: BSD-2-Clause
// The optional enhancement of decoded speech: the learned filter
// (learned_filter.h: per band the level the decoder loses, and a mild
// postfilter on the envelope, as one short FIR), and, when the settings ask
// for them (the default does not; they are for bench/quality's searches),
// a fixed gain and a short-term pole-zero postfilter A(z/g1) / A(z/g2) over
// an envelope estimated from the decoded signal itself, with a first-order
// tilt correction and a gain control that keeps the filtered signal's
// power. It works on the PCM alone, sample by sample, so any output the
// decoder delivers (warped, comfort noise) is enhanced in the same way
// without delay, whatever the pieces it arrives in.
#ifndef TQ8_SYNTHESIS_ENHANCE_H
#define TQ8_SYNTHESIS_ENHANCE_H

#include <cstdint>

#include "synthesis/learned_filter.h"

enum {
  ENHANCE_ORDER = 10,    // envelope order
  ENHANCE_WINDOW = 160,  // analysis window over the latest samples (20 ms)
  ENHANCE_UPDATE = 80,   // samples between envelope updates (10 ms)
  ENHANCE_GAIN_STEP = 8  // samples between gain-control targets
};

struct EnhanceSettings {
  int32_t learned;         // nonzero: the learned filter first
  float numeratorGamma;    // g1: bandwidth expansion of the zeros
  float denominatorGamma;  // g2: bandwidth expansion of the poles
  float tilt;              // share of the filter's tilt that is undone (0..1)
  float levelGain;         // a fixed gain (linear)
};

// The settings lbc_enhance uses.
EnhanceSettings enhance_default_settings();

struct EnhanceState {
  EnhanceSettings settings;
  LearnedFilterState learned;
  float window[ENHANCE_WINDOW];  // analysis window
  float lagWindow[ENHANCE_ORDER + 1];
  float history[ENHANCE_WINDOW];  // ring of the latest input samples
  int32_t historyNext;            // where the next sample goes in the ring
  float numerator[ENHANCE_ORDER + 1];
  float denominator[ENHANCE_ORDER + 1];
  float tiltCoefficient;
  float inputMemory[ENHANCE_ORDER];   // past filter inputs, newest first
  float outputMemory[ENHANCE_ORDER];  // past pole-filter outputs, newest first
  float tiltMemory;                   // the previous pole-filter output
  float inputPower;                   // smoothed powers for the gain control
  float outputPower;
  float gain;
  float gainTarget;
  int32_t untilUpdate;      // samples left before the next envelope update
  int32_t untilGainTarget;  // samples left before the next gain target
};

// Sets the state to its start: settings kept, filter flat, memories zero.
void enhance_reset(EnhanceState *state, const EnhanceSettings &settings);
// Enhances count samples in place.
void enhance_samples(EnhanceState *state, int16_t *pcm, uint32_t count);

#endif
