// SPDX-License-Identifier: BSD-2-Clause
// Real FFTs of power-of-two sizes, transformed in place, with process-wide
// tables shared by every caller.
//
// Tables and threads: the tables of a size are built once and never change
// afterwards; a transform reads them without any lock. A caller that
// prepares a size (fft_prepare) keeps its tables until it undoes that
// (fft_unprepare), whatever other threads prepare, undo or release
// meanwhile, so its transforms never allocate. A transform of a size that
// nobody has prepared builds the tables itself (under a lock) and leaves
// them cached until fft_release_tables; such a transform must not run while
// another thread undoes the last preparation of its size or releases the
// tables.
#ifndef TQ8_DSP_FFT_H
#define TQ8_DSP_FFT_H

#include <cstdint>

// Flags, combined by bitwise or.
enum {
  FFT_FORWARD = 1,      // negative exponent; without it the sign is positive
  FFT_SCALE = 2,        // multiply the result by 1/n
  FFT_TABLES_ONLY = 4,  // forward only: build the tables for this size, touch nothing
  FFT_NO_SCALE = 8      // suppress the 1/n even when FFT_SCALE is given
};

// Forward real transform of n = 2^a points, 1 <= a <= 31 (any other a does
// nothing). The buffer holds n + 2 floats: the signal x[0..n-1] on input
// (floats n and n + 1 ignored), the packed half spectrum on output: bin k
// (k = 0..n/2) in floats 2k (real) and 2k + 1 (imaginary); the imaginary
// parts of bins 0 and n/2 are exactly 0. If the tables for the size cannot
// be allocated the buffer is left unchanged. The transforms use up to about
// 20 KB of stack.
void fft_real_forward(float *buffer, int32_t a, int32_t flags);

// Inverse real transform of n = 2^a points: a packed half spectrum in, the n
// samples of the conjugate-symmetric spectrum's transform out in floats
// 0..n-1. The imaginary parts of bins 0 and n/2 are ignored; floats n and
// n + 1 keep their input values. For a = 0 nothing happens. FFT_TABLES_ONLY
// has no effect here.
void fft_real_inverse(float *buffer, int32_t a, int32_t flags);

// Builds (or finds) the tables of the 2^a-point transforms, 1 <= a <= 31,
// and holds them for the caller until the matching fft_unprepare. Returns
// 0, or 1 when they cannot be allocated (or a is out of range; nothing is
// held then). Creating a codec state calls this for its sizes, so that a
// failure is reported there and its frames never allocate.
int fft_prepare(int32_t a);

// Undoes one successful fft_prepare(a): the last one frees the size's tables
// unless a transform without preparation had built them (then they stay
// cached until fft_release_tables).
void fft_unprepare(int32_t a);

// Frees the tables of every size that nobody holds; those held are freed
// when their last holder lets go. Later transforms rebuild what they need.
void fft_release_tables();

// Test switch: makes the table allocation n calls from now fail (0 is the
// very next one: a size's record, then its twiddle table, then its
// bit-reversal table); a negative n turns it off.
void fft_table_alloc_fail_after(long n);

#endif
