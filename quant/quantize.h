// SPDX-License-Identifier: BSD-2-Clause
// The encoder's per-frame quantizer and the decoder's reconstruction.
#ifndef TQ8_QUANT_QUANTIZE_H
#define TQ8_QUANT_QUANTIZE_H

#include <cstdint>

#include "quant/frame_params.h"
#include "quant/quant_state.h"

// Class of a frame: 3 (silent) without speech, else 2 (unvoiced) for pv up
// to 0.05, 1 (mixed) below 0.7, 0 (voiced) from 0.7 on. The float pv is
// compared with the double constants 0.05 and 0.7.
int16_t decide_frame_class(const FrameParams *params);

// Decides the frame class and quantizes params into state->indices (only
// the members the class carries); rewrites params->lsf with its quantized
// value for classes 0 to 2 and fires "post quan".
void quantize_frame(QuantState *state, FrameParams *params);
// Rebuilds pv, pitch, resEnergy, lsf and amplitudes of params from
// state->indices (silent frames from the histories), updates the histories
// and fires "post unquan".
void dequantize_frame(QuantState *state, FrameParams *params);

#endif
