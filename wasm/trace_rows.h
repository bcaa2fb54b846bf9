// SPDX-License-Identifier: BSD-2-Clause
// The parameters of every frame the encoder codes, read from a codec
// handle's probe registry as the tq8 trace command reads them.
#ifndef TQ8_WASM_TRACE_ROWS_H
#define TQ8_WASM_TRACE_ROWS_H

#include <cstdint>
#include <type_traits>

#include <tq8client/frame_tracer.h>
#include "wasm_status.h"

// One frame. The JavaScript interface reads it by the sizes and offsets
// tq8_trace_row_layout gives, every member a 32-bit word.
struct TraceRow {
  int32_t frameClass;  // as coded in the slot
  int32_t level;
  float pitch;
  float pv;
  float resEnergy;
  float energy;
  float lpc[std::extent_v<decltype(TraceFrame::lpc)>];
};

// The words tq8_trace_row_layout writes, in this order: the row's size in
// bytes, the byte offset of each member, then the number of coefficients.
enum {
  TRACE_LAYOUT_ROW_BYTES,
  TRACE_LAYOUT_FRAME_CLASS,
  TRACE_LAYOUT_LEVEL,
  TRACE_LAYOUT_PITCH,
  TRACE_LAYOUT_PV,
  TRACE_LAYOUT_RES_ENERGY,
  TRACE_LAYOUT_ENERGY,
  TRACE_LAYOUT_LPC,
  TRACE_LAYOUT_LPC_COUNT,
  TRACE_LAYOUT_WORDS
};

extern "C" {

// Encodes samples 16-bit samples (the last block padded with zeros) and
// writes a row for each of its ceil(samples / 180) frames; capacity is the
// number of rows at rows.
WasmStatus tq8_trace(const int16_t *pcm, int32_t samples, TraceRow *rows, int32_t capacity);

// Writes the TRACE_LAYOUT_WORDS words of TraceRow's layout at layout.
void tq8_trace_row_layout(int32_t *layout);

}  // extern "C"

#endif
