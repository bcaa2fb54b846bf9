// SPDX-License-Identifier: BSD-2-Clause
// Spectral analysis of the windowed frame: the 512-point spectrum, the
// harmonic model built from the window's own transform, and the
// quarter-sample pitch refinement that matches the spectrum against it.
#ifndef TQ8_ANALYSIS_HARMONIC_ANALYSIS_H
#define TQ8_ANALYSIS_HARMONIC_ANALYSIS_H

#include <cstdint>

enum {
  SPECTRUM_FFT_ORDER = 9,  // 512-point transform
  SPECTRUM_FFT_SIZE = 512,
  SPECTRUM_BUFFER_LENGTH = 514,  // the transform with its Nyquist bin
  SPECTRUM_BINS = 256,           // bins 0..255 are kept
  SPECTRUM_MAX_HARMONICS = 90,
  // |W(r/32)| / W(0) of the 221-point window for r = 0..1023, then zeros.
  WINDOW_TRANSFORM_ENTRIES = 1036,
  // Zero padding: a band reaches at most half a spacing plus half a bin
  // from its harmonic, so the index stays below d (256/P + 1/2) + 1, which
  // the step rule keeps under 1036 + d/2 + 1: 1056 for the codec's lengths
  // (whose largest index is 1052, at L = 261 and P = 9.4068), 1074 for any
  // length up to 512 (table step d up to 74).
  WINDOW_TRANSFORM_PADDED = 1080
};

// The window transform table: WINDOW_TRANSFORM_PADDED floats, constant. Its
// values are those of compute_window_transform, written out as source
// (analysis/window_transform_table.cpp, made by tools/window_table) so that
// no process spends the 112,640 cosines of the formula on its first frame.
const float *window_transform_table();
extern const float kWindowTransformTable[WINDOW_TRANSFORM_PADDED];

// Computes the window transform table from its formula into `values`
// (WINDOW_TRANSFORM_PADDED floats): what the generator writes out, and what
// a test compares the table with, bit for bit.
void compute_window_transform(float *values);

// Places the windowed frame x[0..L-1] (L <= 512) with its middle sample
// x[L/2] at index 0 of `buffer` (514 floats), zero-pads, runs the forward
// real transform of size 2^order (9) and splits bins 0..255 into re, im and
// power = re^2 + im^2.
void compute_spectrum(const float *x, int32_t L, float *buffer, int32_t order, float *re, float *im,
                      float *power);

// Sum of the absolute differences between the spectrum and the harmonic
// model of period P over the bins firstBin..lastBin (3 and 64 in the codec),
// plus 0.000001. P >= 8 and finite; L <= 512.
float harmonic_match_cost(float P, const float *re, const float *im, int32_t L, int32_t firstBin,
                          int32_t lastBin);

// Normalized squared model error of each harmonic m + 1 into errors[m] for
// m < min(90, harmonic_count(P)) (bins up to 254). Returns the count used.
// P >= 8 and finite; L <= 512.
int16_t harmonic_errors(float P, const float *re, const float *im, const float *power, int32_t L,
                        float *errors);

// Refines *pitch to a quarter sample in two stages (offsets +-1.5, +-0.75, 0,
// then +-0.5, +-0.25 around the first stage's best), keeping the first
// candidate of the lowest cost; the result lies in 8..182. Fills the
// harmonic errors of the result.
void refine_pitch(float *pitch, const float *re, const float *im, const float *power, int32_t L,
                  float *errors);

#endif
