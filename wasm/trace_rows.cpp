// SPDX-License-Identifier: BSD-2-Clause
#include "trace_rows.h"

#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstring>

#include <tq8/lbc.h>
#include <tq8client/frame_tracer.h>

// JavaScript reads the members through 32-bit views of the heap.
static_assert(sizeof(TraceRow::frameClass) == 4 && sizeof(TraceRow::level) == 4 &&
                  sizeof(TraceRow::pitch) == 4 && sizeof(TraceRow::pv) == 4 &&
                  sizeof(TraceRow::resEnergy) == 4 && sizeof(TraceRow::energy) == 4 &&
                  sizeof(TraceRow::lpc[0]) == 4 && sizeof(TraceRow) % 4 == 0,
              "every member of a trace row is a 32-bit word");

extern "C" {

// Cuts the PCM into frame-sized blocks, codes them in order through a single tracer and copies the
// parameters of each frame into a caller-owned row. The second function tells JavaScript where
// each member of such a row lies. Rows written before a coding failure stay filled, but only the
// error status is returned.
EMSCRIPTEN_KEEPALIVE WasmStatus tq8_trace(const int16_t *pcm, int32_t samples, TraceRow *rows,
                                          int32_t capacity) {
  // Rounds up to whole frames: 361 samples at 180 a frame need (361 + 179) / 180 = 3 rows. Zero
  // samples need none and succeed without writing a row.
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
    // Clearing first supplies the padding: of 400 samples the third block gets 40, and its other
    // 140 stay zero.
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
    // The row's array takes its length from TraceFrame's, so this size fits both sides.
    std::memcpy(row.lpc, f.lpc, sizeof row.lpc);
  }
  frame_tracer_close(&t);
  return WASM_OK;
}

EMSCRIPTEN_KEEPALIVE void tq8_trace_row_layout(int32_t *layout) {
  layout[TRACE_LAYOUT_ROW_BYTES] = sizeof(TraceRow);
  layout[TRACE_LAYOUT_FRAME_CLASS] = offsetof(TraceRow, frameClass);
  layout[TRACE_LAYOUT_LEVEL] = offsetof(TraceRow, level);
  layout[TRACE_LAYOUT_PITCH] = offsetof(TraceRow, pitch);
  layout[TRACE_LAYOUT_PV] = offsetof(TraceRow, pv);
  layout[TRACE_LAYOUT_RES_ENERGY] = offsetof(TraceRow, resEnergy);
  layout[TRACE_LAYOUT_ENERGY] = offsetof(TraceRow, energy);
  layout[TRACE_LAYOUT_LPC] = offsetof(TraceRow, lpc);
  // This word is a number of elements, not bytes like the ones before it.
  layout[TRACE_LAYOUT_LPC_COUNT] = std::extent_v<decltype(TraceRow::lpc)>;
}

}  // extern "C"
