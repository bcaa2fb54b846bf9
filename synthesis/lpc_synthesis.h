// SPDX-License-Identifier: BSD-2-Clause
// The all-pole synthesis filter 1/A(z) with the envelope interpolated from
// the previous call's in five blocks, and clipping to +-32000.
#ifndef TQ8_SYNTHESIS_LPC_SYNTHESIS_H
#define TQ8_SYNTHESIS_LPC_SYNTHESIS_H

#include <cstdint>

#include <tq8/lbc.h>

enum {
  LPC_SYNTH_ORDER = 10,
  LPC_SYNTH_MAX_LENGTH = LBC_FRAME_SAMPLES  // samples per call at most
};

// An envelope's polynomial kept for reuse: a[0..10] = lsf_to_lpc of lsf.
struct EnvelopePolynomial {
  float lsf[LPC_SYNTH_ORDER];  // Hz
  float a[LPC_SYNTH_ORDER + 1];
  bool valid;
};

struct LpcSynthState {
  float *lastLsf;  // 10 floats, Hz: envelope of the previous call
  float *memory;   // 10 floats: last filter outputs of the previous call, oldest first
  // The last two envelopes converted by envelope_polynomial: each call's
  // envelope is converted for the formant enhancement, for the end of its
  // filtering and for the start of the next call's.
  EnvelopePolynomial converted[2];
  int32_t nextConverted;  // the entry the next new envelope replaces: the one used less recently
};

// Allocates the record and its arrays (lastLsf 300, 700, ..., 3900 Hz,
// memory 0). The record is stored through *out as soon as it exists.
// Returns 0, or 1 when an allocation fails (the partial record is left for
// lpc_synth_state_destroy).
uint16_t lpc_synth_state_create(LpcSynthState **out);
// Frees the arrays and the record and clears *state; null is accepted.
void lpc_synth_state_destroy(LpcSynthState **state);

// a[0..10] = lsf_to_lpc(lsf, 10, 0.000125, a) for lsf in Hz, taken from
// state's two last conversions when lsf is bit for bit one of theirs.
void envelope_polynomial(LpcSynthState *state, const float *lsf, float *a);

// Filters in place: buffer holds 10 + length floats, the excitation in
// entries 10..10+length-1 (length 1..180); entries 0..9 are overwritten
// with the filter memory. Afterwards entries 10.. hold the filtered samples
// clipped to +-32000. lsf: the call's 10 LSFs in Hz.
void lpc_synthesis(const float *lsf, float *buffer, LpcSynthState *state, int16_t length);

#endif
