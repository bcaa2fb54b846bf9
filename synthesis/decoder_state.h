// SPDX-License-Identifier: BSD-2-Clause
// The decoder's synthesis state, its creation and destruction, and the
// driver that runs one synthesis call per synthesizing decode call.
#ifndef TQ8_SYNTHESIS_DECODER_STATE_H
#define TQ8_SYNTHESIS_DECODER_STATE_H

#include <cstdint>

#include "codec/base/probe_registry.h"
#include "quant/frame_params.h"
#include "synthesis/comfort_noise.h"
#include "synthesis/excitation.h"
#include "synthesis/lpc_synthesis.h"
#include "synthesis/output_buffer.h"
#include "synthesis/synth_params.h"
#include "synthesis/time_scaling.h"

struct DecoderState {
  ComfortState *comfort;  // created by the handle after the rest of the state
  LpcSynthState *lpcSynth;
  OutputBuffer *output;
  SynthParams *synth;     // this call's and the previous call's parameters
  FrameHistory *history;  // the previous input frame
  FrameParams *params;    // dequantized parameters of the current input frame
  WaveState *wave;
  float warp;           // requested time-warp factor
  int16_t dropCounter;  // decode calls still to be dropped
  float effectiveWarp;  // warp applied to the synthesized frames
  uint8_t writeFlag;    // the last call delivered an output frame ("write flag")
  uint8_t needsInput;   // the next call consumes a compressed frame
  bool formantFftHeld;  // the transform tables of the two sizes are prepared
  bool waveFftHeld;
  LbcProbeRegistry *registry;
  LbcListNode *preDecodeProbe;
  LbcListNode *postDecodeProbe;
};

// Builds the state in its fixed order (waveform synthesizer, synthesis
// filter, output buffer, synthesis parameters, frame history, frame
// parameters, probes, registered values); the record is stored through *out
// as soon as it exists. Returns 0, or 1 at the first allocation, FFT table or
// probe failure (the caller then destroys the partial state).
uint16_t decoder_state_create(DecoderState **out, LbcProbeRegistry *registry);
// Frees whatever members exist and the record, undoes the FFT preparations
// it made and clears *state. The comfort state is destroyed before, separately.
void decoder_state_destroy(DecoderState **state);
// Creates the comfort-noise state into state->comfort. Returns 0 or 1.
uint16_t comfort_state_create(DecoderState *state);
// Frees state->comfort if it exists and clears it.
void comfort_state_destroy(DecoderState *state);

// One synthesis call: writes 180 samples into pcm and sets writeFlag when an
// output frame completes, otherwise leaves pcm alone and clears writeFlag.
void synthesize_frame(int16_t *pcm, DecoderState *state);

#endif
