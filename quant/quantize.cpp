// Class decision and the per-frame quantizer driver.
#include "quantize.h"

// Until the class decision and the quantizers exist every frame is coded
// as silent.
uint16_t quantize_frame(QuantState *state, FrameParams *) {
  state->indices.frameClass = FRAME_CLASS_SILENT;
  probe_fire(state->postQuanProbe);
  return 0;
}
