// The frame operations: validate, then chain analysis, quantization and
// packing (encode) or unpacking, time scaling, reconstruction, comfort noise
// and synthesis (decode).
#include "analysis_state.h"
#include "decoder_state.h"
#include "frame_bits.h"
#include "lbc_handle.h"
#include "quantize.h"
#include "time_scaling.h"

extern "C" {

LbcStatus lbc_encode_frame(LbcHandle *handle, LbcFrameBuffer *frame) {
  LbcStatus status = check_handle(handle, LBC_KIND_ENCODER);
  if (status == LBC_OK) status = check_frame_buffer(frame);
  if (status != LBC_OK) return status;
  AnalysisState *analysis = static_cast<AnalysisState *>(handle->state);
  analyze_frame(frame->pcm, analysis);
  quantize_frame(handle->quant, analysis->params);
  pack_frame(&handle->quant->indices, frame->bits, frame->size, &frame->writeByte,
             &frame->writeBit);
  return LBC_OK;
}

LbcStatus lbc_decode_frame(LbcHandle *handle, LbcFrameBuffer *frame) {
  LbcStatus status = check_handle(handle, LBC_KIND_DECODER);
  if (status == LBC_OK) status = check_frame_buffer(frame);
  if (status != LBC_OK) return status;
  DecoderState *s = static_cast<DecoderState *>(handle->state);

  if (s->needsInput == 1 && s->comfort->frameAvailable != 0) {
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

}  // extern "C"
