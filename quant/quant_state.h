// SPDX-License-Identifier: BSD-2-Clause
// Per-handle quantizer state: gain tables, spectral codebooks and search
// workspace, the current frame's indices, and the decoder's silent-frame
// histories.
#ifndef TQ8_QUANT_QUANT_STATE_H
#define TQ8_QUANT_QUANT_STATE_H

#include <cstdint>

#include "codec/base/frame_bits.h"
#include "codec/base/probe_registry.h"
#include "quant/frame_params.h"
#include "quant/msvq.h"

enum { GAIN_LEVELS = 32 };

struct QuantState {
  const float *voicedGains;  // gain table of classes 0 and 1
  int16_t voicedGainCount;
  const float *unvoicedGains;  // gain table of class 2
  int16_t unvoicedGainCount;
  FrameIndices indices;      // the current frame
  const float **codebooks;   // LSF_CODEBOOK_STAGES stage pointers
  MsvqWorkspace *workspace;  // scratch of the encoder's spectral search
  int16_t prevClass;         // 999 until a frame has been decoded
  float *prevLsf;            // 10 floats, Hz
  float *smoothLsf;          // 10 floats, Hz
  int32_t noiseSeed;         // random generator state, 55 at creation
  float noiseLevel;          // tracked background energy
  LbcProbeRegistry *registry;
  LbcListNode *postQuanProbe;
  LbcListNode *postUnquanProbe;
};

// The 32 ascending log10 residual powers of the gain quantizer.
extern const float kGainTable[GAIN_LEVELS];

// Builds the state (gain tables, the codebook pointer table, the search
// workspace, the decoder histories at their starting values), creates the
// probes "post quan" and "post unquan" and registers "max pitch" = 160 and
// "min pitch" = 8. The record is stored
// through *out as soon as it exists. Returns 0, or 1 when an allocation or
// a probe creation fails; the caller then destroys the partial record.
uint16_t quant_state_create(QuantState **out, LbcProbeRegistry *registry);
// Frees every member that exists and the record, clears *state. Accepts a
// partly built record and a null *state. The probes belong to the
// registry and are released with it.
void quant_state_destroy(QuantState **state);

#endif
