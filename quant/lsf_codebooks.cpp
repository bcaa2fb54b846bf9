// SPDX-License-Identifier: BSD-2-Clause
// The per-state table of stage codebook pointers.
#include "quant/lsf_codebooks.h"

#include "codec/base/memory.h"

// Builds and frees a heap table of pointers into the constant stage codebooks.
uint16_t lsf_codebooks_create(const float ***out) {
  const float **table =
      static_cast<const float **>(codec_alloc(LSF_CODEBOOK_STAGES * sizeof(const float *)));
  *out = table;
  if (!table) return 1;
  // Stores the address of stage k's 160 floats without copying them, so release frees the pointers
  // alone.
  for (int k = 0; k < LSF_CODEBOOK_STAGES; ++k) table[k] = kLsfCodebookTables[k];
  return 0;
}

void lsf_codebooks_release(const float ***codebooks) {
  if (!codebooks || !*codebooks) return;
  codec_free(static_cast<void *>(*codebooks));
  *codebooks = nullptr;
}
