// The parameters of every frame the encoder codes, read from a codec
// handle's probe registry as the tq8 trace command reads them.
#ifndef TQ8_WASM_TRACE_ROWS_H
#define TQ8_WASM_TRACE_ROWS_H

#include <cstdint>

#include "wasm_status.h"

// One frame: 16 words, read by the JavaScript interface in this order.
struct TraceRow {
  int32_t frameClass;  // as coded in the slot
  int32_t level;
  float pitch;
  float pv;
  float resEnergy;
  float energy;
  float lpc[10];
};

extern "C" {

// Encodes samples 16-bit samples (the last block padded with zeros) and
// writes a row for each of its ceil(samples / 180) frames; capacity is the
// number of rows at rows.
WasmStatus tq8_trace(const int16_t *pcm, int32_t samples, TraceRow *rows, int32_t capacity);

}  // extern "C"

#endif
