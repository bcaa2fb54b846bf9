// SPDX-License-Identifier: BSD-2-Clause
// Parameter reconstruction in the decoder.
//
// Speech frames go through the inverse quantizers. Silent frames carry no
// parameters: they get an envelope drawn at random within +-50 Hz around a
// smoothed copy of the last speech envelope, and the tracked background
// energy. Every frame's harmonic amplitudes become a flat set carrying the
// frame's energy; the synthesis applies the envelope later.
#include "quant/quantize.h"

#include <cmath>

#include "dsp/numeric.h"
#include "quant/lsf_codebooks.h"
#include "quant/msvq.h"
#include "quant/scalar_quantizers.h"

namespace {

enum { UNVOICED_LSF_STAGES = 2, NO_PREVIOUS_CLASS = 999 };

const float kUnvoicedPitch = 125.0f;
const float kVoicedPv = 0.94f;
const float kSmoothKeep = 0.6f;
const float kSmoothTake = 0.39999998f;  // the float just below 0.4
const double kJitterHz = 50.0;
const double kMinSilentSpacingHz = 45.0;
const float kSilentDecay = 0.99f;
const float kSpeechRise = 1.01f;

void draw_silent_envelope(QuantState *state, FrameParams *params) {
  float *smooth = state->smoothLsf;
  if (state->prevClass != FRAME_CLASS_SILENT) {
    for (int i = 0; i < LPC_ORDER; ++i) {
      smooth[i] = static_cast<float>(static_cast<double>(kSmoothKeep) * smooth[i] +
                                     static_cast<double>(kSmoothTake) * state->prevLsf[i]);
    }
  }
  float *lsf = params->lsf;
  for (int i = 0; i < LPC_ORDER; ++i) {
    const double r = next_random(&state->noiseSeed);
    lsf[i] = static_cast<float>(smooth[i] + (r * (1.0 / 2147483648.0) - 0.5) * 2.0 * kJitterHz);
  }
  for (int i = 1; i < LPC_ORDER; ++i) {
    if (lsf[i - 1] + kMinSilentSpacingHz > lsf[i]) {
      lsf[i] = static_cast<float>(lsf[i - 1] + kMinSilentSpacingHz);
    }
  }
}

}  // namespace

void dequantize_frame(QuantState *state, FrameParams *params) {
  const FrameIndices *indices = &state->indices;
  const int16_t frameClass = indices->frameClass;
  switch (frameClass) {
    case FRAME_CLASS_UNVOICED:
      params->pitch = kUnvoicedPitch;
      params->pv = 0.0f;
      params->resEnergy =
          dequantize_gain(state->unvoicedGains, state->unvoicedGainCount, indices->gainIndex);
      msvq_decode(indices->lsfIndices, params->lsf, state->codebooks, LSF_DIMENSION,
                  UNVOICED_LSF_STAGES);
      break;
    case FRAME_CLASS_MIXED:
    case FRAME_CLASS_VOICED:
      params->pitch = dequantize_pitch(indices->pitchIndex);
      params->pv =
          frameClass == FRAME_CLASS_MIXED ? dequantize_voicing(indices->voicingIndex) : kVoicedPv;
      params->resEnergy =
          dequantize_gain(state->voicedGains, state->voicedGainCount, indices->gainIndex);
      msvq_decode(indices->lsfIndices, params->lsf, state->codebooks, LSF_DIMENSION,
                  LSF_CODEBOOK_STAGES);
      break;
    default:  // silent (the unpacker yields no other class)
      params->pv = 0.0f;
      params->pitch = kUnvoicedPitch;
      params->resEnergy = state->noiseLevel;
      draw_silent_envelope(state, params);
      break;
  }

  // n sinusoids of amplitude a carry the power resEnergy. The decoded pitch
  // lies in 8..125, so n is 3..62.
  int16_t n = harmonic_count(params->pitch);
  if (n > MAX_HARMONICS) n = MAX_HARMONICS;
  const float amplitude = static_cast<float>(std::sqrt(2.0 * params->resEnergy / n));
  for (int i = 0; i < MAX_HARMONICS; ++i) params->amplitudes[i] = i < n ? amplitude : 0.0f;

  // Background level: decays by 1 % per silent frame; rises by 1 % plus 5
  // per speech frame and drops at once to a lower speech energy (not on
  // the very first frame).
  const bool silent = frameClass != FRAME_CLASS_UNVOICED && frameClass != FRAME_CLASS_MIXED &&
                      frameClass != FRAME_CLASS_VOICED;
  if (silent) {
    state->noiseLevel = static_cast<float>(state->noiseLevel * static_cast<double>(kSilentDecay));
  } else {
    state->noiseLevel =
        static_cast<float>(state->noiseLevel * static_cast<double>(kSpeechRise) + 5.0);
    if (state->prevClass != NO_PREVIOUS_CLASS && params->resEnergy < state->noiseLevel) {
      state->noiseLevel = params->resEnergy;
    }
  }
  state->prevClass = frameClass;
  for (int i = 0; i < LPC_ORDER; ++i) state->prevLsf[i] = params->lsf[i];
  probe_fire(state->postUnquanProbe);
}
