// SPDX-License-Identifier: BSD-2-Clause
// Facts the JavaScript interface asks the module for: the format's
// constants and the memory figures the module's tests watch.
#include <emscripten/emscripten.h>
#include <malloc.h>

#include <tq8/lbc.h>

#include "plinth_host.h"
#include "wasm_status.h"

extern "C" {

// Sample rate, samples per frame, bytes per slot and the encoder's analysis
// delay; the warp range.
EMSCRIPTEN_KEEPALIVE void tq8_format(int32_t *sizes, float *warpRange) {
  sizes[0] = LBC_SAMPLE_RATE;
  sizes[1] = LBC_FRAME_SAMPLES;
  sizes[2] = LBC_SLOT_BYTES;
  sizes[3] = LBC_ANALYSIS_DELAY;
  warpRange[0] = LBC_MIN_WARP;
  warpRange[1] = LBC_MAX_WARP;
}

// The name of a frame class (LBC_CLASS_*), or null.
EMSCRIPTEN_KEEPALIVE const char *tq8_class_name(int32_t frameClass) {
  return lbc_class_name(frameClass);
}

// Blocks the plug-in holds from the host allocator, and bytes in use of
// the module's own heap.
EMSCRIPTEN_KEEPALIVE void tq8_memory_in_use(int32_t *hostBlocks, int32_t *heapBytes) {
  *hostBlocks = static_cast<int32_t>(plinth_mem_live_blocks());
  *heapBytes = static_cast<int32_t>(mallinfo().uordblks);
}

}  // extern "C"
