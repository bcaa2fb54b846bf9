// Parameter reconstruction in the decoder.
#include "quantize.h"

uint16_t dequantize_frame(QuantState *state, FrameParams *) {
  state->prevClass = state->indices.frameClass;
  probe_fire(state->postUnquanProbe);
  return 0;
}
