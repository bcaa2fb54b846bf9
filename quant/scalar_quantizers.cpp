// SPDX-License-Identifier: BSD-2-Clause
// Scalar quantizers of voicing, pitch period and residual energy.
#include "quant/scalar_quantizers.h"

#include <cmath>

namespace {
const double kPitchRatio = 1.023868851;  // 20^(1/127)

// A floored value to 16 bits: through 32 bits (saturating, NaN as 0, so
// the conversion is always defined), then modulo 2^16.
int16_t truncate_to_16(double floored) {
  if (!(floored == floored)) return 0;
  if (floored >= 2147483647.0) floored = 2147483647.0;
  if (floored <= -2147483648.0) floored = -2147483648.0;
  return static_cast<int16_t>(static_cast<int32_t>(floored));
}
}  // namespace

int16_t quantize_voicing(float pv) {
  const float x = static_cast<float>((pv - 0.05) * 10.76923076923077 + 0.25);
  return truncate_to_16(std::floor(x + 0.5));
}

float dequantize_voicing(int16_t index) {
  return static_cast<float>(static_cast<uint16_t>(index) * 0.09285714285714285 + 0.05);
}

int16_t quantize_pitch(float period) {
  const double level = std::floor(std::log10(160.0 / period) / std::log10(kPitchRatio) + 0.5);
  // Clamped before the integer conversion; for every positive float period
  // the level fits in 16 bits, so this equals clamping the 16-bit index.
  if (!(level < 128.0)) return 127;
  if (level < 0.0) return 0;
  return static_cast<int16_t>(level);
}

float dequantize_pitch(int16_t index) {
  float p = static_cast<float>(160.0 * std::pow(kPitchRatio, -static_cast<double>(index)));
  if (p < 8.0f) p = 8.0f;
  if (p > 160.0f) p = 160.0f;
  if (p > 125.0f) p = static_cast<float>(p * 0.5);
  return p;
}

int16_t nearest_level(float value, const float *table, int16_t size) {
  const double d0 = static_cast<double>(value) - table[0];
  float best = static_cast<float>(d0 * d0);
  int16_t bestIndex = 0;
  for (int16_t i = 1; i < size; ++i) {
    const double d = static_cast<double>(value) - table[i];
    const float squared = static_cast<float>(d * d);
    if (squared < best) {
      best = squared;
      bestIndex = i;
    }
  }
  return bestIndex;
}

void quantize_gain(float energy, const float *table, int16_t size, int16_t *index) {
  if (energy == 0.0f) energy = 1e-7f;
  const float x = static_cast<float>(std::log10(static_cast<double>(energy)));
  *index = nearest_level(x, table, size);
}

float dequantize_gain(const float *table, int16_t size, int16_t index) {
  const uint16_t i = static_cast<uint16_t>(index);
  const float level = size > 0 && i < static_cast<uint16_t>(size) ? table[i] : table[0];
  return static_cast<float>(std::pow(10.0, static_cast<double>(level)));
}
