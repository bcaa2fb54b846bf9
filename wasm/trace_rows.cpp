#include "trace_rows.h"

#include <emscripten/emscripten.h>

#include <cstring>

#include <tq8/lbc.h>
#include <tq8client/frame_tracer.h>

extern "C" {

EMSCRIPTEN_KEEPALIVE WasmStatus tq8_trace(const int16_t *pcm, int32_t samples, TraceRow *rows,
                                          int32_t capacity) {
  if (samples < 0 || capacity < (samples + LBC_FRAME_SAMPLES - 1) / LBC_FRAME_SAMPLES)
    return WASM_E_ARGUMENT;
  FrameTracer t;
  int status = frame_tracer_open(&t);
  if (status == LBC_E_NO_MEMORY) return WASM_E_NO_MEMORY;
  if (status != LBC_OK) return WASM_E_NO_STREAM;
  int16_t block[LBC_FRAME_SAMPLES];
  int32_t frames = 0;
  for (int32_t start = 0; start < samples; start += LBC_FRAME_SAMPLES) {
    int32_t n = samples - start < LBC_FRAME_SAMPLES ? samples - start : LBC_FRAME_SAMPLES;
    std::memset(block, 0, sizeof block);
    std::memcpy(block, pcm + start, static_cast<size_t>(n) * sizeof(int16_t));
    if (frame_tracer_code(&t, block, nullptr) != LBC_OK) {
      frame_tracer_close(&t);
      return WASM_E_NO_STREAM;
    }
    const TraceFrame &f = t.frame;
    TraceRow &row = rows[frames++];
    row.frameClass = f.frameClass;
    row.level = f.level;
    row.pitch = f.pitch;
    row.pv = f.pv;
    row.resEnergy = f.resEnergy;
    row.energy = f.energy;
    std::memcpy(row.lpc, f.lpc, sizeof row.lpc);
  }
  frame_tracer_close(&t);
  return WASM_OK;
}

}  // extern "C"
