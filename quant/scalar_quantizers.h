// SPDX-License-Identifier: BSD-2-Clause
// Scalar quantizers of voicing, pitch period and residual energy.
#ifndef TQ8_QUANT_SCALAR_QUANTIZERS_H
#define TQ8_QUANT_SCALAR_QUANTIZERS_H

#include <cstdint>

// Eight voicing levels 0.05 + k * 13/140, k = 0..7, with decision
// thresholds a quarter step below the midpoints. Not clamped: callers pass
// 0.05 < pv < 0.7 (the mixed class), which gives 0..7.
int16_t quantize_voicing(float pv);
float dequantize_voicing(int16_t index);

// 128 levels 160 * r^-k with r^127 = 20 (160 down to 8 samples); periods
// outside the range clamp to index 0 or 127 (a non-positive or NaN period
// to 127). Dequantization halves levels above 125 samples.
int16_t quantize_pitch(float period);
float dequantize_pitch(int16_t index);

// Index of the table entry nearest to value (squared difference rounded to
// float; ties go to the lower index).
int16_t nearest_level(float value, const float *table, int16_t size);

// Gain index of a residual power: nearest entry to log10(energy) in a table
// of log10 powers (an energy of 0 counts as 1e-7).
void quantize_gain(float energy, const float *table, int16_t size, int16_t *index);
// 10^table[index]; an index (read as unsigned) outside the table reads
// entry 0.
float dequantize_gain(const float *table, int16_t size, int16_t index);

#endif
