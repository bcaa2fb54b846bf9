// SPDX-License-Identifier: BSD-2-Clause
// Small numeric helpers shared by the encoder's analysis and the decoder's
// reconstruction and synthesis. No state, no allocation.
#ifndef TQ8_DSP_NUMERIC_H
#define TQ8_DSP_NUMERIC_H

#include <cstdint>

// Sum of a[i] * b[i] for i < n, accumulated in double precision. Callers
// round the result to float where they store it. n <= 0 gives 0.
//
// Four independent double accumulators: the products of two floats are
// exact in double, and the split sums keep the loop free of one long
// dependency chain. Defined here so that callers with a fixed n (the
// decoder's ten-tap synthesis filter, the encoder's 30-sample correlations)
// get it unrolled in place; the sums are the same wherever it is compiled.
inline double dot_product(const float *a, const float *b, int32_t n) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  const int32_t whole = n > 0 ? n - n % 4 : 0;  // elements in groups of four
  for (int32_t i = 0; i < whole; i += 4) {
    s0 += static_cast<double>(a[i]) * b[i];
    s1 += static_cast<double>(a[i + 1]) * b[i + 1];
    s2 += static_cast<double>(a[i + 2]) * b[i + 2];
    s3 += static_cast<double>(a[i + 3]) * b[i + 3];
  }
  for (int32_t i = whole; i < n; ++i) s0 += static_cast<double>(a[i]) * b[i];
  return (s0 + s1) + (s2 + s3);
}

// Harmonics of the pitch period P below 255/256 of the Nyquist frequency:
// floor(P * 0.5 * 0.99609375). Not limited to 90.
int16_t harmonic_count(float period);

// floor(harmonic_count(P) * voicing + 0.5): the voiced share, halves up.
int16_t voiced_harmonic_count(float period, float voicing);

// a / b rounded to float and capped at 1.0; a non-positive b gives 0.0.
float capped_ratio(int16_t a, int16_t b);

// Park-Miller minimal standard generator: *state = 16807 * *state mod
// (2^31 - 1), computed without division. Returns the new state. A state of
// 0 stays 0. Inline: the noise phases take one value per harmonic.
inline int32_t next_random(int32_t *state) {
  if (*state >= 0) {
    // The 46-bit product folded twice: a shorter chain from one state to
    // the next, the same values for every non-negative state.
    const uint64_t p = UINT64_C(16807) * static_cast<uint32_t>(*state);
    uint64_t r = (p & 0x7fffffffu) + (p >> 31);
    r = (r & 0x7fffffffu) + (r >> 31);
    *state = static_cast<int32_t>(r);
    return *state;
  }
  // 16807 * state = 16807 * hi * 2^16 + 16807 * lo, and 2^31 = 1 modulo
  // 2^31 - 1, so the bits of the product above bit 30 fold back onto the
  // low ones.
  uint32_t lo = static_cast<uint32_t>(*state) & 65535u;
  uint32_t hi = static_cast<uint32_t>(*state >> 16);
  uint32_t t = 16807u * hi;
  uint32_t low = ((t & 32767u) << 16) + 16807u * lo;
  uint32_t high = (t >> 15) + (low >> 31);
  low &= 0x7fffffffu;
  uint32_t r = high + low;
  r = (r + (r >> 31)) & 0x7fffffffu;
  *state = static_cast<int32_t>(r);
  return *state;
}

enum { LSF_TO_LPC_MAX_ORDER = 20 };

// Line spectral frequencies lsf[0..order-1] (ascending; scale turns them
// into cycles per sample, 0.000125 for Hz) to the inverse-filter polynomial
// a[0..order] with a[0] = 1. Returns 0, or 1 without writing anything when
// order is odd or outside 2..LSF_TO_LPC_MAX_ORDER.
int lsf_to_lpc(const float *lsf, int32_t order, float scale, float *a);

#endif
