// SPDX-License-Identifier: BSD-2-Clause
// Class decision and the per-frame quantizer driver.
#include "quant/quantize.h"

#include "quant/lsf_codebooks.h"
#include "quant/lsf_conversion.h"
#include "quant/msvq.h"
#include "quant/scalar_quantizers.h"

namespace {

// Turns one frame's parameters into indices. The class is decided first, from the speech flag and
// pv, and selects which quantizers run, how many envelope stages are used and which gain table is
// searched. Indices a class does not use are not written here, so a reader must go by frameClass.
enum { UNVOICED_LSF_STAGES = 2, MSVQ_SURVIVORS = 16 };

// lpcPoly to LSFs (the fallback set if the conversion fails), then their
// quantized value with `stages` stages into lsf and lsfIndices.
void quantize_envelope(QuantState *state, FrameParams *params, int stages) {
  lpc_to_lsf(params->lpcPoly, LPC_ORDER, 8000.0f, params->lsf);
  msvq_encode(params->lsf, params->lpcPoly + 1, state->indices.lsfIndices, state->workspace, stages,
              MSVQ_SURVIVORS, LSF_DIMENSION, LSF_CODEBOOK_ENTRIES, state->codebooks);
}

}  // namespace

int16_t decide_frame_class(const FrameParams *params) {
  if (params->speechFlag == 0) return FRAME_CLASS_SILENT;
  // The negated test sends a NaN pv to unvoiced. The float is widened to double, so 0.05f (about
  // 0.0500000007) already counts as mixed and 0.7f (about 0.69999999) still does.
  if (!(params->pv > 0.05)) return FRAME_CLASS_UNVOICED;
  if (params->pv < 0.7) return FRAME_CLASS_MIXED;
  return FRAME_CLASS_VOICED;
}

void quantize_frame(QuantState *state, FrameParams *params) {
  FrameIndices *indices = &state->indices;
  indices->frameClass = decide_frame_class(params);
  switch (indices->frameClass) {
    case FRAME_CLASS_UNVOICED:
      quantize_envelope(state, params, UNVOICED_LSF_STAGES);
      quantize_gain(params->resEnergy, state->unvoicedGains, state->unvoicedGainCount,
                    &indices->gainIndex);
      break;
    case FRAME_CLASS_MIXED:
      indices->pitchIndex = quantize_pitch(params->pitch);
      quantize_envelope(state, params, LSF_CODEBOOK_STAGES);
      // Only this class sends pv, which lies inside the quantizer's range here: 0.5 gives 0.45 *
      // 10.769 + 0.25 = 5.096, and adding 0.5 and flooring yields 5.
      indices->voicingIndex = quantize_voicing(params->pv);
      quantize_gain(params->resEnergy, state->voicedGains, state->voicedGainCount,
                    &indices->gainIndex);
      break;
    case FRAME_CLASS_VOICED:
      indices->pitchIndex = quantize_pitch(params->pitch);
      quantize_envelope(state, params, LSF_CODEBOOK_STAGES);
      quantize_gain(params->resEnergy, state->voicedGains, state->voicedGainCount,
                    &indices->gainIndex);
      break;
    default:  // silent: only the class travels
      break;
  }
  probe_fire(state->postQuanProbe);
}
