// SPDX-License-Identifier: BSD-2-Clause
// The learned filter of the enhancement: every LEARNED_HOP samples a small
// network predicts, from the band log energies of the latest decoded
// samples, per band the gain that brings the next samples' band energies
// to those of the encoder's input; the gains become a short minimum-phase
// FIR, to which the filter moves from the previous one over the hop. It looks only at
// samples already delivered, so it adds no delay, and its arithmetic (no
// libm transcendental functions, fixed orders of summation) gives the same
// output on every platform. The tables come from
// bench/quality/train_enhancer.py.
#ifndef TQ8_SYNTHESIS_LEARNED_FILTER_H
#define TQ8_SYNTHESIS_LEARNED_FILTER_H

#include <cstdint>

enum {
  LEARNED_HOP = 120,     // samples between predictions (15 ms)
  LEARNED_WINDOW = 128,  // analysis window over the latest samples (16 ms), a DFT of this size
  LEARNED_BANDS = 16,
  LEARNED_INPUTS = 3 * LEARNED_BANDS,  // band energies, the previous hop's, their slow average
  LEARNED_HIDDEN = 16,
  LEARNED_TAPS = 16
};

struct LearnedFilterState {
  // The latest LEARNED_WINDOW samples before the current hop, then the
  // hop's samples so far.
  float history[LEARNED_WINDOW + LEARNED_HOP];
  int32_t position;  // samples of the current hop so far
  float previousFeatures[LEARNED_BANDS];
  float slowFeatures[LEARNED_BANDS];
  float gainsDb[LEARNED_BANDS];  // the latest prediction
  float previousFilter[LEARNED_TAPS];
  float filter[LEARNED_TAPS];
  // The FFT's twiddle factors stage by stage (from kLearnedCos, kLearnedSin).
  float twiddleRe[LEARNED_WINDOW / 2 - 1];
  float twiddleIm[LEARNED_WINDOW / 2 - 1];
};

void learned_filter_reset(LearnedFilterState *state);
// Filters count samples in place.
void learned_filter_samples(LearnedFilterState *state, int16_t *pcm, uint32_t count);

// The tables (learned_filter_tables.cpp).
extern const float kLearnedWindow[LEARNED_WINDOW];
// cos and sin of 2 pi k / LEARNED_WINDOW, k = 0..LEARNED_WINDOW / 2.
extern const float kLearnedCos[LEARNED_WINDOW / 2 + 1];
extern const float kLearnedSin[LEARNED_WINDOW / 2 + 1];
// Band gains (dB) to the minimum-phase cepstrum, a row of LEARNED_TAPS per band.
extern const float kLearnedCepstrum[LEARNED_BANDS * LEARNED_TAPS];
extern const float kLearnedLog2[6];
extern const float kLearnedExp2[7];
extern const float kLearnedEnvelope[LEARNED_BANDS * LEARNED_TAPS];
extern const float kLearnedEnvelopeOffset[LEARNED_TAPS];
extern const float kLearnedResponse[LEARNED_BANDS * LEARNED_TAPS];
extern const float kLearnedW1[LEARNED_INPUTS * LEARNED_HIDDEN];
extern const float kLearnedB1[LEARNED_HIDDEN];
extern const float kLearnedW2[LEARNED_HIDDEN * LEARNED_HIDDEN];
extern const float kLearnedB2[LEARNED_HIDDEN];
extern const float kLearnedW3[LEARNED_HIDDEN * LEARNED_BANDS];
extern const float kLearnedB3[LEARNED_BANDS];

#endif
