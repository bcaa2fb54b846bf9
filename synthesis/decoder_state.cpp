// SPDX-License-Identifier: BSD-2-Clause
#include "synthesis/decoder_state.h"

#include "codec/base/memory.h"
#include "dsp/fft.h"
#include "dsp/numeric.h"
#include "synthesis/formant_enhancement.h"

// Builds and frees the decoder's state and synthesizes one subframe of speech per call. Creation
// returns 1 at the first failure and leaves the partly built state in *out for the caller to
// destroy. The comfort-noise state hangs off the decoder state but has its own create and destroy;
// release it first, since decoder_state_destroy does not free it. Synthesis passes interpolated
// parameters through excitation, LPC filter and output buffer, with the previous subframe's values
// kept in synth.
uint16_t decoder_state_create(DecoderState **out, LbcProbeRegistry *registry) {
  DecoderState *s = static_cast<DecoderState *>(codec_alloc(sizeof(DecoderState)));
  *out = s;
  if (!s) return 1;
  if (wave_state_create(&s->wave) != 0) return 1;
  if (lpc_synth_state_create(&s->lpcSynth) != 0) return 1;
  if (output_buffer_create(&s->output) != 0) return 1;
  if (synth_params_create(&s->synth) != 0) return 1;
  if (frame_history_create(&s->history) != 0) return 1;
  if (frame_params_create(&s->params, registry) != 0) return 1;
  if (fft_prepare(FORMANT_FFT_ORDER) != 0) return 1;
  s->formantFftHeld = true;
  if (fft_prepare(WAVE_FFT_ORDER) != 0) return 1;
  s->waveFftHeld = true;
  s->warp = 1.0f;
  s->needsInput = 1;
  s->registry = registry;
  s->preDecodeProbe = probe_register(registry, "pre decode");
  if (!s->preDecodeProbe) return 1;
  s->postDecodeProbe = probe_register(registry, "post decode");
  if (!s->postDecodeProbe) return 1;
  // A failed registration only leaves the value unreachable by name.
  value_register_constant(registry, LBC_SAMPLE_RATE, "rate");
  value_register_constant(registry, LBC_FRAME_SAMPLES, "frame length");
  value_register(registry, &s->writeFlag, VALUE_TYPE_U8, "write flag");
  return 0;
}

void decoder_state_destroy(DecoderState **state) {
  if (!state || !*state) return;
  DecoderState *s = *state;
  wave_state_destroy(&s->wave);
  lpc_synth_state_destroy(&s->lpcSynth);
  output_buffer_destroy(&s->output);
  synth_params_destroy(&s->synth);
  frame_history_destroy(&s->history);
  frame_params_destroy(&s->params);
  // Each order is released only if its own prepare succeeded, which keeps the prepare and
  // unprepare calls paired after a creation that stopped halfway.
  if (s->formantFftHeld) fft_unprepare(FORMANT_FFT_ORDER);
  if (s->waveFftHeld) fft_unprepare(WAVE_FFT_ORDER);
  codec_free(s);
  *state = nullptr;
}

uint16_t comfort_state_create(DecoderState *state) {
  ComfortState *c = static_cast<ComfortState *>(codec_alloc(sizeof(ComfortState)));
  // Attached before the checks, so comfort_state_destroy can still reach the struct if the lsf
  // allocation fails.
  state->comfort = c;
  if (!c) return 1;
  // With both flags at 1 the first comfort_update neither makes noise nor starts a fade-in, which
  // needs prevAvailable at 0.
  c->frameAvailable = 1;
  c->prevAvailable = 1;
  // Starting point for the tracking: a background frame of energy 200 pulls it to 200 at once, one
  // of 800 only lifts it to 505.
  c->level = 500.0f;
  c->lsf = static_cast<float *>(codec_alloc(LPC_ORDER * sizeof(float)));
  if (!c->lsf) return 1;
  initial_envelope(c->lsf, LPC_ORDER);
  return 0;
}

void comfort_state_destroy(DecoderState *state) {
  if (!state || !state->comfort) return;
  codec_free(state->comfort->lsf);
  codec_free(state->comfort);
  state->comfort = nullptr;
}

void synthesize_frame(int16_t *pcm, DecoderState *state) {
  probe_fire(state->preDecodeProbe);
  SynthParams *synth = state->synth;

  interpolate_subframe(state->params, synth, state->history, state->effectiveWarp,
                       &state->needsInput);
  const int16_t length = synth->length;
  int16_t n = harmonic_count(synth->pitch);
  // Keeps n within the MAX_HARMONICS entries of the amplitude array.
  if (n > MAX_HARMONICS) n = MAX_HARMONICS;

  smooth_unvoiced_lsf(synth->lsf, synth->slowLsf, &synth->slowCount, synth->pv);
  float a[LPC_ORDER + 1];
  envelope_polynomial(state->lpcSynth, synth->lsf, a);
  enhance_formants(a, synth->pv, synth->pitch, n, synth->amplitudes);

  // Entries 0..9 receive the filter memory, 10.. the excitation of this call.
  float buffer[LPC_SYNTH_ORDER + LPC_SYNTH_MAX_LENGTH] = {};
  // Points into buffer, so the filter works in place: lpc_synthesis gets the whole buffer, and
  // store_output then reads the filtered samples through this pointer.
  float *excitation = buffer + LPC_SYNTH_ORDER;
  synthesize_excitation(state->wave, synth->amplitudes, synth->prevAmplitudes, synth->pitch,
                        synth->prevPitch, synth->pv, synth->prevPv, length, synth->blocks,
                        excitation);
  lpc_synthesis(synth->lsf, buffer, state->lpcSynth, length);
  store_output(state->output, length, excitation);

  OutputBuffer *output = state->output;
  const int16_t *complete = output->ready == 1   ? output->bufferA
                            : output->ready == 2 ? output->bufferB
                                                 : nullptr;
  if (complete) {
    for (int i = 0; i < OUTPUT_FRAME; ++i) pcm[i] = complete[i];
    state->writeFlag = 1;
  } else {
    // No frame was completed and pcm is left untouched, so the caller must check writeFlag before
    // using it.
    state->writeFlag = 0;
  }

  // Has to follow synthesize_excitation, which still reads the previous pitch, pv and amplitudes.
  shift_synth_history(synth);
  probe_fire(state->postDecodeProbe);
}
