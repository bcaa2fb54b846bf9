// SPDX-License-Identifier: BSD-2-Clause
// The encoder's analysis state and its per-frame driver.
#include "analysis/analysis_state.h"

#include "analysis/analysis_helpers.h"
#include "analysis/envelope_fit.h"
#include "analysis/harmonic_analysis.h"
#include "codec/base/memory.h"
#include "dsp/fft.h"

// Owns the encoder's analysis state and turns each block of PCM into frame parameters. Conditioned
// samples enter a ring shared by successive frames, while a filtered copy drives the pitch
// estimate, which in turn picks the window length and the delay at which the ring is read back.
// The windowed segment then yields the envelope and the spectrum, and the spectrum refines the
// pitch and gives the voicing. Creation must succeed before frames are analyzed, since the
// scratch, windows and transform tables are set up there.
const int16_t ANALYSIS_WINDOW_LENGTHS[ANALYSIS_WINDOW_COUNT] = {221, 241, 261};

namespace {

constexpr float kKaiserBeta = 6.0f;
constexpr float kEnvelopeExpansion = 0.994f;

float *alloc_floats(int32_t count) {
  return static_cast<float *>(codec_alloc(sizeof(float) * static_cast<size_t>(count)));
}

// An unknown length falls back to the longest window; select_window_length returns only listed
// lengths, so the frame path always finds an exact match.
const float *window_for_length(const AnalysisState *s, int32_t length) {
  for (int32_t i = 0; i < ANALYSIS_WINDOW_COUNT; ++i) {
    if (ANALYSIS_WINDOW_LENGTHS[i] == length) return s->windows[i];
  }
  return s->windows[ANALYSIS_WINDOW_COUNT - 1];
}

}  // namespace

// Both bounds are exclusive: a pitch of exactly 60 gives 241 and exactly 43 gives 221.
int16_t select_window_length(float pitch) {
  if (pitch > 60.0f) return 261;
  if (pitch > 43.0f) return 241;
  return 221;
}

// analysis_destroy reads every member even after an early return here, so members not yet reached
// must read as null or false; this relies on codec_alloc returning zeroed memory.
uint16_t analysis_create(AnalysisState **out, LbcProbeRegistry *registry) {
  AnalysisState *s = static_cast<AnalysisState *>(codec_alloc(sizeof(AnalysisState)));
  *out = s;
  if (!s) return 1;
  if (sample_ring_create(&s->ring, INPUT_RING_CAPACITY) != 0) return 1;
  if (dc_blocker_create(&s->dcBlocker) != 0) return 1;
  if (voicing_state_create(&s->voicing) != 0) return 1;
  if (pitch_state_create(&s->pitch) != 0) return 1;
  s->spectrumReal = alloc_floats(ANALYSIS_SPECTRUM_BINS);
  if (!s->spectrumReal) return 1;
  s->spectrumImag = alloc_floats(ANALYSIS_SPECTRUM_BINS);
  if (!s->spectrumImag) return 1;
  for (int32_t i = 0; i < ANALYSIS_WINDOW_COUNT; ++i) {
    const int32_t length = ANALYSIS_WINDOW_LENGTHS[i];
    if (kaiser_half_window(&s->windows[i], length, kKaiserBeta) != 0) return 1;
    normalize_half_window(s->windows[i], length);
  }
  if (frame_params_create(&s->params, registry) != 0) return 1;
  s->autocorrelation = alloc_floats(AUTOCORRELATION_LAGS);
  if (!s->autocorrelation) return 1;
  if (fft_prepare(SPECTRUM_FFT_ORDER) != 0) return 1;
  // Set only once the preparation has succeeded, so that analysis_destroy undoes no preparation
  // this state did not make.
  s->spectrumFftHeld = true;
  s->registry = registry;
  s->postEncodeProbe = probe_register(registry, "post encode");
  if (!s->postEncodeProbe) return 1;
  s->postCalcResAmpsProbe = probe_register(registry, "post calc res amps rt");
  if (!s->postCalcResAmpsProbe) return 1;
  // A failed value registration leaves the encoder without that value.
  value_register_constant(registry, LBC_SAMPLE_RATE, "rate");
  value_register_constant(registry, MAX_HARMONICS, "max harmonics");
  value_register_constant(registry, ANALYSIS_FRAME_LENGTH, "frame length");
  // Registered by address, because R[0] is recomputed for each frame; the array must therefore
  // stay where it is.
  value_register(registry, &s->autocorrelation[0], VALUE_TYPE_FLOAT, "energy");
  return 0;
}

uint16_t analysis_destroy(AnalysisState **state) {
  if (!state || !*state) return 0;
  AnalysisState *s = *state;
  sample_ring_destroy(&s->ring);
  dc_blocker_destroy(&s->dcBlocker);
  voicing_state_destroy(&s->voicing);
  pitch_state_destroy(&s->pitch);
  frame_params_destroy(&s->params);
  for (int32_t i = 0; i < ANALYSIS_WINDOW_COUNT; ++i) {
    codec_free(s->windows[i]);
    s->windows[i] = nullptr;
  }
  codec_free(s->spectrumReal);
  codec_free(s->spectrumImag);
  codec_free(s->autocorrelation);
  if (s->spectrumFftHeld) fft_unprepare(SPECTRUM_FFT_ORDER);
  codec_free(s);
  *state = nullptr;
  return 0;
}

void analyze_frame(const int16_t *pcm, AnalysisState *state) {
  // Fixed scratch of the frame: the longest window, the 512-point transform
  // with its Nyquist bin, the power spectrum and the harmonic errors.
  float frame[ANALYSIS_MAX_WINDOW];
  float transform[SPECTRUM_BUFFER_LENGTH];
  float power[SPECTRUM_BINS];
  float errors[SPECTRUM_MAX_HARMONICS];
  FrameParams *params = state->params;

  // The DC blocker and the pitch estimator's high-pass filter in one pass.
  float filtered[ANALYSIS_FRAME_LENGTH];
  dc_block_and_filter(state->dcBlocker, pcm, ANALYSIS_FRAME_LENGTH, frame, PITCH_INPUT_OFFSET,
                      state->pitch->highPassCoefficients, state->pitch->highPassState, filtered);
  // Must come before the ring_read below, which reuses frame and overwrites the conditioned
  // samples.
  ring_write(state->ring, 0, ANALYSIS_FRAME_LENGTH, frame);

  float pitch = 0.0f;
  float delay = 0.0f;
  int16_t voicingPermission = 0;
  estimate_pitch_filtered(filtered, ANALYSIS_FRAME_LENGTH, state->pitch, params, &pitch, &delay,
                          &voicingPermission);

  // The choice rests on the estimate before refine_pitch; a later change of pitch does not alter
  // the window. An estimate of 50 selects 241.
  const int16_t length = select_window_length(pitch);
  state->windowLength = length;
  // The cast drops the fraction of the delay: 12.7 reads at 12.
  ring_read(state->ring, static_cast<int32_t>(delay), length, frame);
  apply_window(frame, window_for_length(state, length), frame, length);
  fit_envelope(frame, length, params->lpcPoly, &params->resEnergy, kEnvelopeExpansion,
               state->autocorrelation);
  compute_spectrum(frame, length, transform, SPECTRUM_FFT_ORDER, state->spectrumReal,
                   state->spectrumImag, power);
  refine_pitch(&pitch, state->spectrumReal, state->spectrumImag, power, length, errors);

  float voicing = 0.0f;
  estimate_voicing(pitch, state->voicing, &voicing, power, errors, length, params->speechFlag);
  // prevVoicing still holds the previous frame's value here, so it may be updated only after this
  // call.
  voicing = correct_voicing(voicing, state->prevVoicing, static_cast<float>(state->pitch->lag),
                            state->pitch->correlation, state->pitch->lagWeights);
  // Applied before prevVoicing is stored, so a frame without permission also passes 0 to the next
  // frame's correction.
  if (voicingPermission != 1) voicing = 0.0f;
  state->prevVoicing = voicing;
  // Unvoiced frames carry this fixed pitch, whatever the estimator found.
  if (voicing == 0.0f) pitch = 125.0f;
  params->pv = voicing;
  params->pitch = pitch;
  // Skips lpcPoly[0] and flips the sign: lpcPoly[1] = -0.9 gives lpc[0] = 0.9.
  for (int32_t i = 0; i < LPC_ORDER; ++i) params->lpc[i] = -params->lpcPoly[i + 1];

  // Fired last, when all of the frame's parameters are in place.
  probe_fire(state->postEncodeProbe);
}
