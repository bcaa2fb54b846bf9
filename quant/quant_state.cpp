// SPDX-License-Identifier: BSD-2-Clause
// Creation and release of the per-handle quantizer state.
#include "quant/quant_state.h"

#include "codec/base/memory.h"
#include "quant/lsf_codebooks.h"

// Builds and tears down the quantizer state that one codec handle keeps between frames. Creation
// fills a single record in stages and stops at the first failure, leaving the finished stages in
// place; destruction takes the same record, whether complete or partial.
const float kGainTable[GAIN_LEVELS] = {
    -1.4249218f, -0.6010224f, 0.046603892f, 0.58741033f, 0.9535603f, 1.2534847f, 1.5551304f,
    1.8263704f,  2.095708f,   2.3581624f,   2.6476603f,  2.828759f,  2.9883573f, 3.1667707f,
    3.3803682f,  3.592564f,   3.8049915f,   4.0102024f,  4.2032614f, 4.387501f,  4.5641527f,
    4.731277f,   4.8959837f,  5.0549154f,   5.2147107f,  5.3798375f, 5.5544653f, 5.7317924f,
    5.9264736f,  6.142257f,   6.3995786f,   6.7543626f};

namespace {
// Initial envelope of the decoder's silent-frame histories, Hz.
const float kInitialLsf[LPC_ORDER] = {343, 752, 1176, 1536, 1841, 2189, 2463, 2854, 3171, 3555};
}  // namespace

uint16_t quant_state_create(QuantState **out, LbcProbeRegistry *registry) {
  QuantState *q = static_cast<QuantState *>(codec_alloc(sizeof(QuantState)));
  *out = q;
  if (!q) return 1;
  // Both gain pointers refer to the same static table, so the state does not own it and
  // destruction leaves it alone.
  q->voicedGains = kGainTable;
  q->voicedGainCount = GAIN_LEVELS;
  q->unvoicedGains = kGainTable;
  q->unvoicedGainCount = GAIN_LEVELS;
  // Lies outside classes 0 to 2, so it cannot match a decoded class.
  q->prevClass = 999;
  q->noiseSeed = 55;
  q->noiseLevel = 1000000.0f;
  if (lsf_codebooks_create(&q->codebooks) != 0) return 1;
  if (msvq_workspace_create(&q->workspace) != 0) return 1;
  q->prevLsf = static_cast<float *>(codec_alloc(LPC_ORDER * sizeof(float)));
  q->smoothLsf = static_cast<float *>(codec_alloc(LPC_ORDER * sizeof(float)));
  if (!q->prevLsf || !q->smoothLsf) return 1;
  for (int i = 0; i < LPC_ORDER; ++i) q->prevLsf[i] = q->smoothLsf[i] = kInitialLsf[i];
  q->registry = registry;
  // Registration follows every allocation, so running out of memory above leaves no probes behind
  // in the registry.
  q->postQuanProbe = probe_register(registry, "post quan");
  if (!q->postQuanProbe) return 1;
  q->postUnquanProbe = probe_register(registry, "post unquan");
  if (!q->postUnquanProbe) return 1;
  value_register_constant(registry, 160, "max pitch");
  value_register_constant(registry, 8, "min pitch");
  return 0;
}

// Members go before the record, which holds the pointers to them. Clearing *state makes a repeated
// call return at once.
void quant_state_destroy(QuantState **state) {
  if (!state || !*state) return;
  QuantState *q = *state;
  lsf_codebooks_release(&q->codebooks);
  msvq_workspace_destroy(&q->workspace);
  codec_free(q->prevLsf);
  codec_free(q->smoothLsf);
  codec_free(q);
  *state = nullptr;
}
