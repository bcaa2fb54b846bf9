// SPDX-License-Identifier: BSD-2-Clause
// Kaiser analysis windows and the 10th-order envelope fit of a windowed
// frame.
#ifndef TQ8_ANALYSIS_ENVELOPE_FIT_H
#define TQ8_ANALYSIS_ENVELOPE_FIT_H

#include <cstdint>

enum { ENVELOPE_ORDER = 10 };

// Allocates (length + 1) / 2 floats, stores them through *out and fills them
// with the first half of a Kaiser window of the given length and parameter
// beta (value i serves samples i and length - 1 - i). Returns 0, or 1 on
// allocation failure (*out is then null).
uint16_t kaiser_half_window(float **out, int32_t length, float beta);
// The same window written into w[0 .. (length + 1) / 2 - 1], no allocation.
void fill_kaiser_half_window(float *w, int32_t length, float beta);

// Scales the half window so that the squares of the full window sum to
// length.
void normalize_half_window(float *half, int32_t length);

// out[i] = in[i] * w(i) for the symmetric window of the given length held as
// its first half; out may equal in.
void apply_window(const float *in, const float *half, float *out, int32_t length);

// Envelope of a windowed frame of `length` samples: autocorrelation R[0..10]
// (written to autocorr, divided by length), the Levinson-Durbin polynomial
// expanded by `expansion` (lpcPoly[0..10], lpcPoly[0] = 1) and the residual
// power (the final prediction error over length, before expansion).
void fit_envelope(const float *frame, int32_t length, float *lpcPoly, float *resEnergy,
                  float expansion, float *autocorr);

#endif
