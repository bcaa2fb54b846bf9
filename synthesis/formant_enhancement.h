// SPDX-License-Identifier: BSD-2-Clause
// Formant enhancement in the harmonic domain: harmonics in the valleys of
// the spectral envelope are attenuated (down to a factor 0.3).
#ifndef TQ8_SYNTHESIS_FORMANT_ENHANCEMENT_H
#define TQ8_SYNTHESIS_FORMANT_ENHANCEMENT_H

#include <cstdint>

// The envelope is sampled by a 2^6-point transform.
enum { FORMANT_FFT_ORDER = 6 };

// a[0..10]: the inverse-filter polynomial of the call's envelope; n: the
// number of harmonics (at most 90) of amplitudes[90]. Does nothing when n
// is 0 or a coefficient a[1..10] is 0.
void enhance_formants(const float *a, float pv, float pitch, int16_t n, float *amplitudes);

// x^y for x > 0 as 2^(y log2 x), split into an integer and a fractional
// power of two.
float fast_pow(float x, float y);

#endif
