// SPDX-License-Identifier: BSD-2-Clause
// Numeric helpers of the encoder analysis: correlation, the Levinson-Durbin
// recursion, filters, peak search and windows. All work on caller-provided
// float arrays and never allocate.
#ifndef TQ8_ANALYSIS_HELPERS_H
#define TQ8_ANALYSIS_HELPERS_H

#include <cstdint>

// R[k] = dot_product(x, x + k, n - k) rounded to float, for k = 0..K-1.
void autocorrelation(int32_t K, const float *x, int32_t n, float *R);

// Levinson-Durbin recursion of order M on R[0..M]. Writes the prediction-
// error polynomial a[0..M] (a[0] = 1, A(z) = sum a[i] z^-i), the reflection
// coefficients reflection[0..M-1] (each clamped to +-0.9999) and the final
// prediction error through error. Any of reflection and error may be null.
void levinson_durbin(const float *R, int32_t M, float *a, float *reflection, float *error);

// out[i] = in[i] * g^i for i = 0..M, g^i by repeated float multiplication.
// in and out may be the same array.
void bandwidth_expand(const float *in, float *out, int32_t M, float g);

// out[i] = c * in[i] for i < n; in and out may be the same array.
void scale_vector(const float *in, int32_t n, float c, float *out);

// IIR filter of order N in transposed direct form II. coefficients holds
// b0..bN, a1..aN (2N + 1 floats) of (b0 + b1 z^-1 + ...)/(1 + a1 z^-1 + ...);
// state holds N floats and is updated. in and out may be the same array.
void iir_filter(const float *in, float *out, int32_t n, const float *coefficients, int32_t order,
                float *state);

// iir_filter with the first filter, then iir_filter with the second on its
// output, in one pass: each sample goes through the first filter and
// straight on through the second. The results are those of the two calls;
// the two recursions do not wait for each other, so the processor overlaps
// them. in and out may be the same array.
void iir_filter_cascade(const float *in, float *out, int32_t n, const float *first,
                        int32_t firstOrder, float *firstState, const float *second,
                        int32_t secondOrder, float *secondState);

struct DcBlocker;

// dc_block(blocker, pcm, n, blocked) and, in the same pass,
// iir_filter(x, filtered, n, coefficients, 4, state) of x[t] =
// blocked[t] + offset rounded to float: the two recursions are independent
// and run side by side. Results are those of the separate calls.
void dc_block_and_filter(DcBlocker *blocker, const int16_t *pcm, int32_t n, float *blocked,
                         double offset, const float *coefficients, float *state, float *filtered);

// First index of the largest of x[0..n-1] (n >= 1) and that value; -0.0
// ranks below +0.0. Either output may be null.
void find_max(const float *x, int32_t n, int32_t *index, float *value);

// Vertex of the parabola through (-1, ym1), (0, y0), (1, y1): returns its
// offset (not clamped; 0 for a flat parabola) and writes its value through
// peak (may be null).
float parabolic_peak(float ym1, float y0, float y1, float *peak);

// Multiplies x[0..n-1] in place by b - c * cos(2 pi i / (n - 1)).
void raised_cosine_window(float *x, int32_t n, float b, float c);

#endif
