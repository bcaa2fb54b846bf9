// SPDX-License-Identifier: BSD-2-Clause
#include "synthesis/synth_params.h"

#include <tq8/lbc.h>
#include "codec/base/memory.h"
#include "quant/frame_params.h"

// Keeps the values one synthesis call passes on to the next. Creation gives the record a starting
// pitch history and schedule, and shift_synth_history later copies the current values over the
// previous ones, so it must run before new current values are written. smooth_unvoiced_lsf keeps
// its state in the slow envelope and countdown its caller passes in.
uint16_t synth_params_create(SynthParams **out) {
  SynthParams *s = static_cast<SynthParams *>(codec_alloc(sizeof(SynthParams)));
  *out = s;
  if (!s) return 1;
  s->prevPitch = 50.0f;
  s->subframes = 1;
  s->length = LBC_FRAME_SAMPLES;
  s->blocks = 3;
  s->slowCount = 10;
  s->amplitudes = static_cast<float *>(codec_alloc(MAX_HARMONICS * sizeof(float)));
  s->lsf = static_cast<float *>(codec_alloc(LPC_ORDER * sizeof(float)));
  s->prevAmplitudes = static_cast<float *>(codec_alloc(MAX_HARMONICS * sizeof(float)));
  s->slowLsf = static_cast<float *>(codec_alloc(LPC_ORDER * sizeof(float)));
  if (!s->amplitudes || !s->lsf || !s->prevAmplitudes || !s->slowLsf) return 1;
  return 0;
}

void synth_params_destroy(SynthParams **params) {
  if (!params || !*params) return;
  SynthParams *s = *params;
  codec_free(s->amplitudes);
  codec_free(s->lsf);
  codec_free(s->prevAmplitudes);
  codec_free(s->slowLsf);
  codec_free(s);
  *params = nullptr;
}

void smooth_unvoiced_lsf(float *lsf, float *slowLsf, int32_t *slowCount, float pv) {
  if (pv > 0.0f) {
    *slowCount = 10;
  } else {
    --*slowCount;
  }
  // The first unvoiced call after a voiced one (or after creation) starts
  // the smoothed copy from its own envelope.
  if (*slowCount == 9) {
    for (int i = 0; i < LPC_ORDER; ++i) slowLsf[i] = lsf[i];
  }
  // Right after the copy this blends equal values; later an entry at 1000 Hz meeting 2000 Hz moves
  // to 1200.
  if (*slowCount < 10) {
    const double keep = 0.8f, follow = 0.2f;
    for (int i = 0; i < LPC_ORDER; ++i)
      slowLsf[i] = static_cast<float>(keep * slowLsf[i] + follow * lsf[i]);
  }
  // Ten unvoiced calls take the count from 9 to 0 and leave lsf alone; the eleventh reaches -1 and
  // is the first replaced. Going back to 0 makes each further unvoiced call do the same.
  if (*slowCount < 0) {
    *slowCount = 0;
    for (int i = 0; i < LPC_ORDER; ++i) lsf[i] = slowLsf[i];
  }
}

void shift_synth_history(SynthParams *params) {
  // Values are copied, not pointers swapped, so the current amplitudes stay readable.
  for (int h = 0; h < MAX_HARMONICS; ++h) params->prevAmplitudes[h] = params->amplitudes[h];
  params->prevPv = params->pv;
  params->prevPitch = params->pitch;
}
