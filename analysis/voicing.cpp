// SPDX-License-Identifier: BSD-2-Clause
// Voicing decision of the encoder.
#include "analysis/voicing.h"

#include <cmath>

#include "codec/base/memory.h"
#include "dsp/numeric.h"

namespace {

// Conditions on the previous raw voicing q in a rejection row.
enum { PREVIOUS_ANY = 0, PREVIOUS_ZERO = 1, PREVIOUS_BELOW_012 = 2 };

// A frame is rejected (voicing 0) when every condition of one row holds:
// snr below, tilt below, gain below, the condition on q, pitch above. A
// bound that a row does not impose is infinite.
struct RejectionRow {
  double snrBelow;
  double tiltBelow;
  double gainBelow;
  int previous;
  double pitchAbove;
};

constexpr double kNone = HUGE_VAL;

const RejectionRow kRejectionRows[] = {
    {0.0001, kNone, kNone, PREVIOUS_ANY, -kNone},   {0.0005, 150.0, kNone, PREVIOUS_ANY, -kNone},
    {0.0012, 20.0, kNone, PREVIOUS_ANY, -kNone},    {0.021, 1.27, 0.35, PREVIOUS_ZERO, -kNone},
    {0.02, 1.13, 0.22, PREVIOUS_ZERO, -kNone},      {0.02, 1.13, 0.28, PREVIOUS_BELOW_012, -kNone},
    {0.023, 1.0, 0.19, PREVIOUS_BELOW_012, -kNone}, {0.041, 0.3, 0.15, PREVIOUS_ZERO, -kNone},
    {0.115, 0.62, 0.34, PREVIOUS_ZERO, 100.0},      {0.043, 2.1, 0.58, PREVIOUS_ZERO, 110.0},
};

bool rejected(float snr, float tilt, float gain, float q, float P) {
  for (const RejectionRow &row : kRejectionRows) {
    if (!(snr < row.snrBelow && tilt < row.tiltBelow && gain < row.gainBelow && P > row.pitchAbove))
      continue;
    if (row.previous == PREVIOUS_ZERO && !(q == 0.0f)) continue;
    if (row.previous == PREVIOUS_BELOW_012 && !(q < 0.12)) continue;
    return true;
  }
  return false;
}

}  // namespace

uint16_t voicing_state_create(VoicingState **out) {
  VoicingState *state = static_cast<VoicingState *>(codec_alloc(sizeof(VoicingState)));
  *out = state;
  if (!state) return 1;
  state->referenceLevel = 1000000.0f;
  return 0;
}

void voicing_state_destroy(VoicingState **state) {
  if (!state) return;
  codec_free(*state);
  *state = nullptr;
}

// Band sums are accumulated in double and rounded to float once; every
// other intermediate is a float, rounded where it is stored.
void estimate_voicing(float P, VoicingState *state, float *voicing, const float *power,
                      const float *errors, int32_t L, int16_t speechFlag) {
  // P stays within 8..182 in the codec, so n is 3..90; the limit and the
  // test of n below only keep other periods inside the 90 flags and away
  // from a division by 0.
  int32_t n = harmonic_count(P);
  if (n > VOICING_HARMONICS) n = VOICING_HARMONICS;
  float result = 0.0f;
  float rho = state->referenceLevel;

  const float s = static_cast<float>(1.0 / (256.0 * L));
  double lowSum = 0.0, highSum = 0.0;
  for (int32_t k = 0; k < 128; ++k) lowSum += power[k];
  for (int32_t k = 128; k < 256; ++k) highSum += power[k];
  const float lo = static_cast<float>((0.000001 + lowSum) * s);
  const float hi = static_cast<float>((0.000001 + highSum) * s);
  const float total = static_cast<float>(static_cast<double>(lo) + hi);

  if (total >= 0.000001) {
    if (total > rho) {
      rho = static_cast<float>((static_cast<double>(total) + rho) * 0.5);
    } else {
      rho = static_cast<float>(rho + (static_cast<double>(total) - rho) * 0.01);
    }
    if (rho > 40000.0f) rho = 40000.0f;

    const float g1 = static_cast<float>((total + 0.005 * rho) / (total + 0.01 * rho));
    float g2 = static_cast<float>(std::sqrt(lo / (5.0 * hi)));
    if (g2 > 1.0f) g2 = 1.0f;
    float g3 = static_cast<float>(65.0 / P);
    if (g3 > 1.0f) g3 = 1.0f;
    const float t0 = static_cast<float>(static_cast<double>(g3) * g2 * g1);
    const float slope = static_cast<float>(t0 * 1.9452741 / P);

    const float q = state->previousVoicing;
    int32_t count = 0;
    for (int32_t j = 0; j < n; ++j) {
      const bool flagged = state->harmonicFlags[j] == 1;
      double factor = 0.65;
      if (q >= 0.85) {
        factor = 0.95;
      } else if (flagged && q >= 0.65) {
        factor = 0.9;
      } else if (flagged && q >= 0.5) {
        factor = 0.85;
      } else if (flagged) {
        factor = 0.75;
      }
      float threshold = static_cast<float>(t0 - static_cast<double>(j) * slope);
      threshold = static_cast<float>(threshold * factor);
      if (errors[j] < threshold) {
        state->harmonicFlags[j] = 1;
        ++count;
      } else {
        state->harmonicFlags[j] = 0;
      }
    }
    for (int32_t j = n; j < VOICING_HARMONICS; ++j) state->harmonicFlags[j] = 0;

    result = n > 0 ? static_cast<float>(static_cast<double>(count) / n) : 0.0f;
    if (result > 1.0f) result = 1.0f;

    const float snr = static_cast<float>(static_cast<double>(total) / rho);
    const float tilt = static_cast<float>(static_cast<double>(lo) / hi);
    const float gain = static_cast<float>(static_cast<double>(g2) * g1);
    if (rejected(snr, tilt, gain, q, P)) result = 0.0f;
  }
  if (speechFlag == 0) result = 0.0f;

  if (result == 0.0f) {
    for (int32_t j = 0; j < VOICING_HARMONICS; ++j) state->harmonicFlags[j] = 0;
  }
  state->previousVoicing = result;
  state->referenceLevel = rho;
  *voicing = result;
}

float correct_voicing(float v, float previousFinal, float lag, float correlation,
                      const float *lagWeights) {
  // The tracker's lags are 5..90; the index is kept inside the 86 weights.
  int32_t index = static_cast<int32_t>(lag + 0.5) - 5;
  if (index < 0) index = 0;
  if (index > 85) index = 85;
  float c = static_cast<float>(static_cast<double>(correlation) / lagWeights[index]);
  if (c < 0.0f) c = 0.0f;
  if (c > 1.0f) c = 1.0f;

  if (c > 0.6 && v > 0.1) return static_cast<float>((static_cast<double>(v) + c) * 0.5);
  if (static_cast<double>(v) * c < 0.16 && c < 0.6) return previousFinal < 0.4 ? 0.0f : v;
  if (v > 0.4 && c > 0.4) return static_cast<float>(std::sqrt(static_cast<double>(v)));
  return v;
}
