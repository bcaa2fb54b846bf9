// SPDX-License-Identifier: BSD-2-Clause
// The codec handle record and the checks shared by the lbc_ operations.
#ifndef TQ8_CODEC_LBC_HANDLE_H
#define TQ8_CODEC_LBC_HANDLE_H

#include <cstdint>

#include <tq8/lbc.h>
#include "codec/base/probe_registry.h"
#include "quant/quant_state.h"

struct LbcHandle {
  uint32_t magic;  // LBC_MAGIC while the handle lives, 0 after destroy
  uint32_t version;
  uint32_t revision;
  uint8_t kind;  // LBC_KIND_ENCODER or LBC_KIND_DECODER
  void *state;   // AnalysisState (encoder) or DecoderState (decoder)
  QuantState *quant;
  LbcProbeRegistry *registry;
  LbcFunctionTable *functions;
  LbcExtensionTable *extensions;
};

// LBC_OK when the handle is live and, for kind 0, of any kind; otherwise
// LBC_E_BAD_HANDLE or the wrong-kind status for the requested kind.
LbcStatus check_handle(const LbcHandle *handle, uint8_t kind);
// Checks of a LbcFrameBuffer in their fixed order (after the handle checks).
LbcStatus check_frame_buffer(const LbcFrameBuffer *frame);

#endif
