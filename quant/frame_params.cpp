// SPDX-License-Identifier: BSD-2-Clause
#include "quant/frame_params.h"

#include "codec/base/memory.h"

// Allocates and frees one frame's parameter record and fills a starting envelope; the record
// reaches *out before its arrays are allocated, so when one of them fails the caller still owns
// the partly built record.
uint16_t frame_params_create(FrameParams **out, LbcProbeRegistry *registry) {
  FrameParams *p = static_cast<FrameParams *>(codec_alloc(sizeof(FrameParams)));
  *out = p;
  if (!p) return 1;
  p->amplitudes = static_cast<float *>(codec_alloc(MAX_HARMONICS * sizeof(float)));
  p->lsf = static_cast<float *>(codec_alloc(LPC_ORDER * sizeof(float)));
  p->lpcPoly = static_cast<float *>(codec_alloc((LPC_ORDER + 1) * sizeof(float)));
  p->lpc = static_cast<float *>(codec_alloc(LPC_ORDER * sizeof(float)));
  if (!p->amplitudes || !p->lsf || !p->lpcPoly || !p->lpc) return 1;
  if (registry) {
    value_register_array(registry, p->amplitudes, VALUE_TYPE_FLOAT, MAX_HARMONICS, "amplitudes");
    value_register_constant(registry, LPC_ORDER, "lpc order");
    value_register_array(registry, p->lpc, VALUE_TYPE_FLOAT, LPC_ORDER, "lpc");
    value_register(registry, &p->pv, VALUE_TYPE_FLOAT, "pv");
    value_register(registry, &p->pitch, VALUE_TYPE_FLOAT, "pitch");
    value_register(registry, &p->resEnergy, VALUE_TYPE_FLOAT, "resEnergy");
  }
  return 0;
}

void frame_params_destroy(FrameParams **params) {
  if (!params || !*params) return;
  FrameParams *p = *params;
  // The array pointers live in the record, so the record has to be freed last.
  codec_free(p->amplitudes);
  codec_free(p->lsf);
  codec_free(p->lpcPoly);
  codec_free(p->lpc);
  codec_free(p);
  *params = nullptr;
}

// Evenly spaced, strictly ascending values: order 10 gives 300, 700 and so on up to 3900, below
// the 4000 Hz limit of 8000 Hz sampling; order 0 writes nothing.
void initial_envelope(float *lsf, int order) {
  for (int i = 0; i < order; ++i) lsf[i] = static_cast<float>(300 + 400 * i);
}
