// SPDX-License-Identifier: BSD-2-Clause
// All-pole synthesis filter with the envelope stepped from the previous
// call's to the current one over five blocks.
#include "synthesis/lpc_synthesis.h"

#include <cstring>

#include "codec/base/memory.h"
#include "dsp/numeric.h"
#include "quant/frame_params.h"

namespace {

const float kLsfScale = 0.000125f;  // Hz to cycles per sample
const float kClip = 32000.0f;
// Bound on the filter's internal values. A stable envelope never comes near
// it; it keeps an unstable one (badly ordered LSFs) finite, so that neither
// the memory nor later calls can reach infinity or NaN.
const float kStateBound = 1e9f;

// The predictor coefficients in the order the dot product over the ten
// preceding outputs (oldest first) needs: -a[10], ..., -a[1].
// A value outside +-kStateBound clamped to it; NaN becomes 0.
float bounded(float value) {
  if (value > kStateBound) return kStateBound;
  if (value < -kStateBound) return -kStateBound;
  return 0.0f;
}

void reverse_coefficients(const float *a, float *reversed) {
  for (int k = 0; k < LPC_SYNTH_ORDER; ++k) reversed[k] = -a[LPC_SYNTH_ORDER - k];
}

void load_coefficients(const float *lsf, float *reversed) {
  float a[LPC_SYNTH_ORDER + 1];
  lsf_to_lpc(lsf, LPC_SYNTH_ORDER, kLsfScale, a);
  reverse_coefficients(a, reversed);
}

}  // namespace

uint16_t lpc_synth_state_create(LpcSynthState **out) {
  LpcSynthState *s = static_cast<LpcSynthState *>(codec_alloc(sizeof(LpcSynthState)));
  *out = s;
  if (!s) return 1;
  s->lastLsf = static_cast<float *>(codec_alloc(LPC_SYNTH_ORDER * sizeof(float)));
  if (!s->lastLsf) return 1;
  initial_envelope(s->lastLsf, LPC_SYNTH_ORDER);
  s->memory = static_cast<float *>(codec_alloc(LPC_SYNTH_ORDER * sizeof(float)));
  if (!s->memory) return 1;
  for (EnvelopePolynomial &e : s->converted) e.valid = false;
  s->nextConverted = 0;
  return 0;
}

void envelope_polynomial(LpcSynthState *state, const float *lsf, float *a) {
  for (int32_t i = 0; i < 2; ++i) {
    const EnvelopePolynomial &e = state->converted[i];
    if (e.valid && std::memcmp(e.lsf, lsf, sizeof e.lsf) == 0) {
      std::memcpy(a, e.a, sizeof e.a);
      state->nextConverted = 1 - i;
      return;
    }
  }
  lsf_to_lpc(lsf, LPC_SYNTH_ORDER, kLsfScale, a);
  EnvelopePolynomial &e = state->converted[state->nextConverted];
  std::memcpy(e.lsf, lsf, sizeof e.lsf);
  std::memcpy(e.a, a, sizeof e.a);
  e.valid = true;
  state->nextConverted = 1 - state->nextConverted;
}

void lpc_synth_state_destroy(LpcSynthState **state) {
  if (!state || !*state) return;
  codec_free((*state)->lastLsf);
  codec_free((*state)->memory);
  codec_free(*state);
  *state = nullptr;
}

void lpc_synthesis(const float *lsf, float *buffer, LpcSynthState *state, int16_t length) {
  if (length <= 0) return;
  if (length > LPC_SYNTH_MAX_LENGTH) length = LPC_SYNTH_MAX_LENGTH;
  // Block lengths q/2, q, q, q and the rest (22, 45, 45, 45, 23 for 180).
  int32_t q = static_cast<int32_t>(length * 0.25);
  int32_t blockLength[5] = {q >> 1, q, q, q, length - (q >> 1) - 3 * q};

  for (int i = 0; i < LPC_SYNTH_ORDER; ++i) buffer[i] = state->memory[i];
  float coefficients[LPC_SYNTH_ORDER];
  float a[LPC_SYNTH_ORDER + 1];
  envelope_polynomial(state, state->lastLsf, a);
  reverse_coefficients(a, coefficients);
  float t = 0.0f;
  float *y = buffer + LPC_SYNTH_ORDER;
  for (int b = 0; b < 5; ++b) {
    for (int32_t n = 0; n < blockLength[b]; ++n, ++y) {
      float feedback =
          static_cast<float>(dot_product(y - LPC_SYNTH_ORDER, coefficients, LPC_SYNTH_ORDER));
      float value = static_cast<float>(static_cast<double>(*y) + feedback);
      // One test on the path of every sample, taken in practice never: the
      // value goes on to the next sample without waiting for a selection.
      if (__builtin_expect(!(value >= -kStateBound && value <= kStateBound), 0)) {
        value = bounded(value);
      }
      *y = value;
    }
    t = static_cast<float>(t + 0.25);
    if (b == 3) {
      envelope_polynomial(state, lsf, a);
      reverse_coefficients(a, coefficients);
    } else if (b < 3) {
      float lsfI[LPC_SYNTH_ORDER];
      for (int i = 0; i < LPC_SYNTH_ORDER; ++i) {
        lsfI[i] = static_cast<float>(state->lastLsf[i] +
                                     (static_cast<double>(lsf[i]) - state->lastLsf[i]) * t);
      }
      // Only an LSF lying more than 45 Hz below its predecessor is moved up
      // to 45 Hz above it.
      for (int i = 1; i < LPC_SYNTH_ORDER; ++i) {
        if (static_cast<double>(lsfI[i]) + 45.0f < lsfI[i - 1]) {
          lsfI[i] = static_cast<float>(static_cast<double>(lsfI[i - 1]) + 45.0f);
        }
      }
      load_coefficients(lsfI, coefficients);
    }
  }

  for (int i = 0; i < LPC_SYNTH_ORDER; ++i) {
    state->lastLsf[i] = lsf[i];
    state->memory[i] = buffer[length + i];
  }
  for (int32_t n = 0; n < length; ++n) {
    float &v = buffer[LPC_SYNTH_ORDER + n];
    if (v > kClip) v = kClip;
    if (v < -kClip) v = -kClip;
  }
}
