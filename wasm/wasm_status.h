// SPDX-License-Identifier: BSD-2-Clause
// Status codes of the module's C functions, which the JavaScript interface
// turns into Errors.
#ifndef TQ8_WASM_STATUS_H
#define TQ8_WASM_STATUS_H

#include <cstdint>

enum WasmStatus : int32_t {
  WASM_OK = 0,
  WASM_E_NO_MEMORY = 1,   // an allocation failed
  WASM_E_NO_STREAM = 2,   // the plug-in's providers or a stream could not be opened
  WASM_E_WARP_RANGE = 3,  // warp factor outside the codec's range
  WASM_E_ARGUMENT = 4,    // a count or size out of range, or input after the end
  WASM_E_STREAM = 5,      // a stream call reported failure
  WASM_E_CONTAINER = 6,   // a coded file's Ogg layer refused it (its text says why)
  WASM_E_REFUSED = 7      // a coded file's reader refused it: empty, or another kind
};

#endif
