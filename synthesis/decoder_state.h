// The decoder's synthesis state, comfort noise and frame driver.
#ifndef TQ8_SYNTHESIS_DECODER_STATE_H
#define TQ8_SYNTHESIS_DECODER_STATE_H

#include <cstdint>

#include "frame_params.h"
#include "probe_registry.h"

struct ComfortState {
  int16_t frameAvailable;  // 0: the next synthesizing call makes comfort noise
  int16_t prevAvailable;   // frameAvailable at the previous comfort_update
  float level;             // tracked background energy
  float *lsf;              // 10 floats, Hz: tracked background envelope
  int16_t fadeIn;          // frames of fade-in still to come
};

struct DecoderState {
  ComfortState *comfort;
  FrameParams *params;     // dequantized parameters of the current input frame
  float warp;              // requested time-warp factor
  int16_t dropCounter;     // decode calls still to be dropped
  float effectiveWarp;     // warp applied to the synthesized frames
  uint8_t writeFlag;       // the last call delivered an output frame ("write flag")
  uint8_t needsInput;      // the next call consumes a compressed frame
  ProbeRegistry *registry;
  ListNode *preDecodeProbe;
  ListNode *postDecodeProbe;
};

// Builds the state in its fixed order; the record is stored through *out as
// soon as it exists. Returns 0, or 1 at the first failure (the caller then
// destroys the partial state).
uint16_t decoder_state_create(DecoderState **out, ProbeRegistry *registry);
// Frees whatever members exist and the record; clears *state.
void decoder_state_destroy(DecoderState **state);
// Creates the comfort-noise state into state->comfort. Returns 0 or 1.
uint16_t comfort_state_create(DecoderState *state);
void comfort_state_destroy(DecoderState *state);

// Applies a comfort-noise request and the fade-in to the dequantized
// parameters; runs once per synthesizing decode call.
void comfort_update(ComfortState *comfort, FrameParams *params);

// One synthesis call into 180 samples of pcm.
uint16_t synthesize_frame(int16_t *pcm, DecoderState *state);

#endif
