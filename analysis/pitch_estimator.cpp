// SPDX-License-Identifier: BSD-2-Clause
// The pitch estimator's state and pre-processing. Samples, tables and filter
// states are floats; arithmetic between stores is done in double precision.
#include "analysis/pitch_estimator.h"

#include <cmath>

#include "analysis/analysis_helpers.h"
#include "analysis/lag_search.h"
#include "codec/base/memory.h"
#include "dsp/numeric.h"
#include "quant/lsf_conversion.h"

// At 8000 Hz: about -5 dB at 100 Hz, -19 dB at 80 Hz, below -36 dB under
// 60 Hz, within 0.1 dB of unity above 150 Hz. Its DC gain (about 0.0048)
// depends on these exact float values.
const float PITCH_HIGH_PASS_COEFFICIENTS[2 * PITCH_HIGH_PASS_ORDER + 1] = {
    0.8966984f,  -3.584562f, 5.3757277f,  -3.584562f, 0.8966984f,
    -3.7907722f, 5.3968248f, -3.4197028f, 0.8137243f};

// Anti-aliasing before decimation: about -3 dB at 1400 Hz, -25 dB or less
// from 2000 Hz up.
const float PITCH_LOW_PASS_COEFFICIENTS[2 * PITCH_LOW_PASS_ORDER + 1] = {
    0.13209632f, 0.16441597f, 0.16441597f, 0.13209632f, -1.0045757f, 0.75391006f, -0.15630969f};

namespace {

const double kPi = 3.14159265358979323846;
const float kInitialLsfStep = 363.6f;
const float kExpansion = 0.9921875f;        // numerator expansion, LSFs well apart
const float kCloseExpansion = 0.98828125f;  // numerator expansion, two LSFs within 64 Hz
const double kDenominatorExpansion = 0.8;
const float kSubframeStep = 0.33333334f;
const int32_t kSubframeLength = 60;

float *alloc_floats(int32_t n) {
  return static_cast<float *>(codec_alloc(static_cast<size_t>(n) * sizeof(float)));
}

void fill_neighbourhoods(LagNeighbourhoods *table, double factor) {
  for (int32_t k = 0; k < PITCH_LAG_COUNT; ++k) {
    const int32_t t = static_cast<int32_t>((k + PITCH_MIN_LAG) * factor + 0.5);
    const int32_t start = k - t > 0 ? k - t : 0;
    const int32_t last = k + t < PITCH_LAG_COUNT - 1 ? k + t : PITCH_LAG_COUNT - 1;
    table->start[k] = static_cast<int16_t>(start);
    table->count[k] = static_cast<int16_t>(last - start + 1);
  }
}

// A(z/gamma) / A(z/0.8) from the frame's own envelope, with the LSFs
// interpolated from the previous frame's over three 60-sample subframes,
// then the low-pass filter; each subframe goes through both in one pass.
void weighting_and_low_pass(PitchState *state, float *x) {
  float windowed[PITCH_FRAME_LENGTH];
  for (int32_t i = 0; i < PITCH_FRAME_LENGTH; ++i) {
    windowed[i] = static_cast<float>(static_cast<double>(x[i]) * state->lpcWindow[i]);
  }
  float R[PITCH_WEIGHTING_ORDER + 1];
  autocorrelation(PITCH_WEIGHTING_ORDER + 1, windowed, PITCH_FRAME_LENGTH, R);
  float a[PITCH_WEIGHTING_ORDER + 1];
  levinson_durbin(R, PITCH_WEIGHTING_ORDER, a, nullptr, nullptr);
  bandwidth_expand(a, a, PITCH_WEIGHTING_ORDER, kExpansion);
  float lsf[PITCH_WEIGHTING_ORDER];
  // A failed conversion writes an evenly spaced fallback set, which serves
  // as well as any.
  (void)lpc_to_lsf(a, PITCH_WEIGHTING_ORDER, 8000.0f, lsf);

  float gamma = kExpansion;
  for (int32_t i = 1; i < PITCH_WEIGHTING_ORDER; ++i) {
    if (static_cast<double>(lsf[i]) - lsf[i - 1] < 64.0) gamma = kCloseExpansion;
  }

  float phi = kSubframeStep;
  for (int32_t s = 0; s < 3; ++s) {
    float lsfInterpolated[PITCH_WEIGHTING_ORDER];
    for (int32_t i = 0; i < PITCH_WEIGHTING_ORDER; ++i) {
      const double previous = state->prevLsf[i];
      lsfInterpolated[i] = static_cast<float>((lsf[i] - previous) * phi + previous);
    }
    float poly[PITCH_WEIGHTING_ORDER + 1];
    lsf_to_lpc(lsfInterpolated, PITCH_WEIGHTING_ORDER, 0.000125f, poly);
    // b0..b10 = a[i] gamma^i, then a1..a10 = a[i] 0.8^i: products in
    // double with the powers of the double constants, each rounded to float.
    float coefficients[2 * PITCH_WEIGHTING_ORDER + 1];
    double gammaPower = 1.0, denominatorPower = 1.0;
    for (int32_t i = 0; i <= PITCH_WEIGHTING_ORDER; ++i) {
      coefficients[i] = static_cast<float>(poly[i] * gammaPower);
      if (i > 0)
        coefficients[PITCH_WEIGHTING_ORDER + i] = static_cast<float>(poly[i] * denominatorPower);
      gammaPower *= gamma;
      denominatorPower *= kDenominatorExpansion;
    }
    float *sub = x + kSubframeLength * s;
    iir_filter_cascade(sub, sub, kSubframeLength, coefficients, PITCH_WEIGHTING_ORDER,
                       state->weightingState, state->lowPassCoefficients, PITCH_LOW_PASS_ORDER,
                       state->lowPassState);
    phi = static_cast<float>(static_cast<double>(phi) + kSubframeStep);
  }
  for (int32_t i = 0; i < PITCH_WEIGHTING_ORDER; ++i) state->prevLsf[i] = lsf[i];
}

}  // namespace

uint16_t pitch_state_create(PitchState **out) {
  PitchState *s = static_cast<PitchState *>(codec_alloc(sizeof(PitchState)));
  *out = s;
  if (!s) return 1;
  if (!(s->highPassState = alloc_floats(PITCH_HIGH_PASS_ORDER))) return 1;
  if (!(s->lowPassState = alloc_floats(PITCH_LOW_PASS_ORDER))) return 1;
  if (!(s->history = alloc_floats(PITCH_HISTORY_LENGTH))) return 1;
  if (!(s->prevCorrelationFunction = alloc_floats(PITCH_LAG_COUNT))) return 1;
  for (int32_t k = 0; k < PITCH_LAG_COUNT; ++k) s->prevCorrelationFunction[k] = -1.0f;
  if (!(s->prevLsf = alloc_floats(PITCH_WEIGHTING_ORDER))) return 1;
  // 363.6, 727.2, ..., 3636.0 accumulated in single precision.
  float f = 0.0f;
  for (int32_t i = 0; i < PITCH_WEIGHTING_ORDER; ++i) {
    f = static_cast<float>(static_cast<double>(f) + kInitialLsfStep);
    s->prevLsf[i] = f;
  }
  if (!(s->weightingState = alloc_floats(PITCH_WEIGHTING_ORDER))) return 1;
  s->lag = 40;
  s->prevLag = 40;
  s->correlation = -1.0f;
  s->prevCorrelation = -1.0f;
  s->lowPassCoefficients = PITCH_LOW_PASS_COEFFICIENTS;
  s->highPassCoefficients = PITCH_HIGH_PASS_COEFFICIENTS;

  if (!(s->lpcWindow = alloc_floats(PITCH_FRAME_LENGTH))) return 1;
  // Rising half of a 270-point Hamming window, falling half of a 90-point one.
  for (int32_t i = 0; i < 135; ++i) {
    s->lpcWindow[i] = static_cast<float>(0.54 - 0.46 * std::cos(2.0 * kPi * i / 269.0));
  }
  for (int32_t m = 0; m < 45; ++m) {
    s->lpcWindow[135 + m] = static_cast<float>(0.54 - 0.46 * std::cos(2.0 * kPi * (45 + m) / 89.0));
  }

  if (!(s->lagWeights = alloc_floats(PITCH_LAG_COUNT))) return 1;
  // (5 / lag)^e with e = 5/18 in single precision and 5^e rounded to float.
  const float e = static_cast<float>(5.0 / 18.0);
  const float c = static_cast<float>(std::pow(5.0, static_cast<double>(e)));
  s->lagWeights[0] = 1.0f;
  for (int32_t j = PITCH_MIN_LAG + 1; j <= PITCH_MAX_LAG; ++j) {
    s->lagWeights[j - PITCH_MIN_LAG] =
        static_cast<float>(c / std::pow(static_cast<double>(j), static_cast<double>(e)));
  }

  s->narrow = static_cast<LagNeighbourhoods *>(codec_alloc(sizeof(LagNeighbourhoods)));
  if (!s->narrow) return 1;
  fill_neighbourhoods(s->narrow, 0.155);
  s->wide = static_cast<LagNeighbourhoods *>(codec_alloc(sizeof(LagNeighbourhoods)));
  if (!s->wide) return 1;
  fill_neighbourhoods(s->wide, 0.25);

  if (vad_state_create(&s->vad) != 0) return 1;
  return 0;
}

void pitch_state_destroy(PitchState **state) {
  if (!state || !*state) return;
  PitchState *s = *state;
  vad_state_destroy(&s->vad);
  codec_free(s->highPassState);
  codec_free(s->lowPassState);
  codec_free(s->history);
  codec_free(s->prevCorrelationFunction);
  codec_free(s->prevLsf);
  codec_free(s->weightingState);
  codec_free(s->lpcWindow);
  codec_free(s->lagWeights);
  codec_free(s->narrow);
  codec_free(s->wide);
  codec_free(s);
  *state = nullptr;
}

void estimate_pitch(float *frame, int32_t count, PitchState *state, FrameParams *params,
                    float *pitch, float *delay, int16_t *voicingPermission) {
  float *x = frame;
  // The offset keeps the frame power positive even for digital silence.
  for (int32_t i = 0; i < count; ++i) x[i] = static_cast<float>(x[i] + PITCH_INPUT_OFFSET);
  iir_filter(x, x, count, state->highPassCoefficients, PITCH_HIGH_PASS_ORDER, state->highPassState);
  estimate_pitch_filtered(frame, count, state, params, pitch, delay, voicingPermission);
}

void estimate_pitch_filtered(float *frame, int32_t count, PitchState *state, FrameParams *params,
                             float *pitch, float *delay, int16_t *voicingPermission) {
  float *x = frame;
  const float framePower = static_cast<float>(dot_product(x, x, count) / count);

  weighting_and_low_pass(state, x);

  // Keep the even samples in x[90..179], from the top down so that no
  // sample is overwritten before it is read.
  for (int32_t m = PITCH_DECIMATED_LENGTH - 1; m >= 0; --m)
    x[PITCH_DECIMATED_LENGTH + m] = x[2 * m];
  for (int32_t i = 0; i < PITCH_DECIMATED_LENGTH; ++i) x[i] = state->history[45 + i];

  const float *newest = x + PITCH_DECIMATED_LENGTH;
  correlation_function(x, x, state);
  const int16_t candidate = select_lag(x, state);
  float c = 0.0f;
  float lambda = refine_lag(state, newest, candidate, &c);

  if (c > state->correlation) state->correlation = c;
  if (c <= 0.01) {
    // Nothing periodic: keep the previous track.
    state->correlation = -1.0f;
    state->lag = state->prevLag;
    lambda = static_cast<float>(state->prevLag);
  }

  for (int32_t i = 0; i < 45; ++i) state->history[i] = state->history[90 + i];
  for (int32_t i = 0; i < PITCH_DECIMATED_LENGTH; ++i) state->history[45 + i] = newest[i];

  *delay = static_cast<float>(LBC_ANALYSIS_DELAY);
  const int32_t rounded = static_cast<int32_t>(lambda + 0.5);
  const float r =
      static_cast<float>(c / static_cast<double>(state->lagWeights[rounded - PITCH_MIN_LAG]));
  detect_voice_activity(state->vad, framePower, r, &params->speechFlag, voicingPermission);
  *pitch = static_cast<float>(2.0 * lambda);
}
