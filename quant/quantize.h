// The encoder's per-frame quantizer and the decoder's reconstruction.
#ifndef TQ8_QUANT_QUANTIZE_H
#define TQ8_QUANT_QUANTIZE_H

#include <cstdint>

#include "frame_params.h"
#include "quant_state.h"

// Decides the frame class and quantizes params into state->indices;
// rewrites params->lsf with its quantized value for classes 0 to 2 and
// fires "post quan". Returns 0.
uint16_t quantize_frame(QuantState *state, FrameParams *params);
// Rebuilds params from state->indices (silent frames from the histories)
// and fires "post unquan". Returns 0.
uint16_t dequantize_frame(QuantState *state, FrameParams *params);

#endif
