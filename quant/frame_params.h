// SPDX-License-Identifier: BSD-2-Clause
// The unquantized parameters of one frame.
#ifndef TQ8_QUANT_FRAME_PARAMS_H
#define TQ8_QUANT_FRAME_PARAMS_H

#include <cstdint>

#include <tq8/lbc.h>
#include "codec/base/probe_registry.h"

enum { LPC_ORDER = LBC_LPC_ORDER, MAX_HARMONICS = 90 };

struct FrameParams {
  float pv;            // degree of voicing 0..1
  float pitch;         // period in samples at 8000 Hz
  float resEnergy;     // residual power (mean square)
  float *lsf;          // 10 line spectral frequencies, Hz, ascending
  float *amplitudes;   // 90 harmonic amplitudes
  float *lpcPoly;      // a0..a10 of A(z), a0 = 1
  float *lpc;          // predictor coefficients -a1..-a10
  int16_t speechFlag;  // voice activity: non-zero for speech
};

// Allocates a zeroed record and its four arrays; with a registry, registers
// "amplitudes", "lpc order", "lpc", "pv", "pitch", "resEnergy". The record
// is stored through *out as soon as it exists. Returns 0, or 1 when an
// allocation fails (registration failures are not reported).
uint16_t frame_params_create(FrameParams **out, LbcProbeRegistry *registry);
// Frees the arrays and the record and clears *params; null is accepted.
void frame_params_destroy(FrameParams **params);

// The spectral envelope a decoder starts from: lsf[i] = 300 + 400 i Hz for
// i < order.
void initial_envelope(float *lsf, int order);

#endif
