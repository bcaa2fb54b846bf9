// SPDX-License-Identifier: BSD-2-Clause
// The frame operations: validate, then chain analysis, quantization and
// packing (encode) or unpacking, time scaling, reconstruction, comfort noise
// and synthesis (decode). The slot operations wrap them for one ".TQS" slot
// per call.
#include <cstring>

#include "analysis/analysis_state.h"
#include "codec/base/frame_bits.h"
#include "codec/lbc_handle.h"
#include "quant/quantize.h"
#include "synthesis/decoder_state.h"
#include "synthesis/time_scaling.h"

namespace {

// Whether the decoder's next call reads a frame: it asks for input and no
// comfort noise was requested.
bool reads_input(const DecoderState *s) {
  return s->needsInput == 1 && s->comfort->frameAvailable != 0;
}

// The encoder's analysis and quantization of one frame: the indices to pack.
void code_frame(LbcHandle *handle, const int16_t *pcm) {
  AnalysisState *analysis = static_cast<AnalysisState *>(handle->state);
  analyze_frame(pcm, analysis);
  quantize_frame(handle->quant, analysis->params);
}

}  // namespace

extern "C" {

LbcStatus lbc_encode_frame(LbcHandle *handle, LbcFrameBuffer *frame) {
  LbcStatus status = check_handle(handle, LBC_KIND_ENCODER);
  if (status == LBC_OK) status = check_frame_buffer(frame);
  if (status != LBC_OK) return status;
  code_frame(handle, frame->pcm);
  pack_frame(&handle->quant->indices, frame->bits, frame->size, &frame->writeByte,
             &frame->writeBit);
  return LBC_OK;
}

LbcStatus lbc_decode_frame(LbcHandle *handle, LbcFrameBuffer *frame) {
  LbcStatus status = check_handle(handle, LBC_KIND_DECODER);
  if (status == LBC_OK) status = check_frame_buffer(frame);
  if (status != LBC_OK) return status;
  DecoderState *s = static_cast<DecoderState *>(handle->state);

  if (reads_input(s)) {
    uint16_t frames = 0;
    count_frames(frame, &frames);
    if (frames == 0) return LBC_E_NO_FRAMES;
    unpack_frame(&handle->quant->indices, frame->bits, frame->size, &frame->readByte,
                 &frame->readBit);
  }

  if (warp_step(s->warp, &s->effectiveWarp, &s->dropCounter) != 0) {
    s->writeFlag = 0;
    frame->sampleCount = 0;
    return LBC_OK;
  }

  dequantize_frame(handle->quant, s->params);
  comfort_update(s->comfort, s->params);
  synthesize_frame(frame->pcm, s);

  if (s->needsInput == 0 && s->comfort->prevAvailable == 0) s->comfort->frameAvailable = 0;
  frame->sampleCount = s->writeFlag != 0 ? LBC_FRAME_SAMPLES : 0;
  return LBC_OK;
}

LbcStatus lbc_encode_slot(LbcHandle *handle, const int16_t *pcm, uint8_t *slot) {
  LbcStatus status = check_handle(handle, LBC_KIND_ENCODER);
  if (status != LBC_OK) return status;
  if (pcm == nullptr || slot == nullptr) return LBC_E_NULL_ARGUMENT;
  // A zeroed ring written from (0, 0): the frame at the start, the padding 0.
  uint8_t ring[LBC_SLOT_BYTES] = {};
  uint16_t writeByte = 0;
  uint8_t writeBit = 0;
  code_frame(handle, pcm);
  pack_frame(&handle->quant->indices, ring, LBC_SLOT_BYTES, &writeByte, &writeBit);
  std::memcpy(slot, ring, LBC_SLOT_BYTES);
  return LBC_OK;
}

LbcStatus lbc_decode_slot(LbcHandle *handle, const uint8_t *slot, int16_t *pcm,
                          uint16_t *sampleCount, uint8_t *consumed) {
  LbcStatus status = check_handle(handle, LBC_KIND_DECODER);
  if (status != LBC_OK) return status;
  if (pcm == nullptr || sampleCount == nullptr || consumed == nullptr) return LBC_E_NULL_ARGUMENT;
  bool reads = reads_input(static_cast<const DecoderState *>(handle->state));
  if (reads && slot == nullptr) return LBC_E_NULL_ARGUMENT;
  // One slot in a 6-byte ring, read from (0, 0) with the write position on
  // its last bit: 47 bits available, more than the largest frame, so the
  // frame call finds a complete frame in any slot.
  uint8_t ring[LBC_SLOT_BYTES] = {};
  if (reads) std::memcpy(ring, slot, LBC_SLOT_BYTES);
  LbcFrameBuffer frame = {pcm, 0, ring, LBC_SLOT_BYTES, 0, 0, LBC_SLOT_BYTES - 1, 7};
  status = lbc_decode_frame(handle, &frame);
  if (status != LBC_OK) return status;
  *sampleCount = frame.sampleCount;
  *consumed = reads ? 1 : 0;
  return LBC_OK;
}

}  // extern "C"
