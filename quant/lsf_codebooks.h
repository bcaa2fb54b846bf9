// SPDX-License-Identifier: BSD-2-Clause
// The six stage codebooks of the spectral quantizer and the per-state table
// of stage pointers built from them.
#ifndef TQ8_QUANT_LSF_CODEBOOKS_H
#define TQ8_QUANT_LSF_CODEBOOKS_H

#include <cstdint>

enum { LSF_CODEBOOK_STAGES = 6, LSF_CODEBOOK_ENTRIES = 16, LSF_DIMENSION = 10 };

// Normalized frequencies (1.0 = 4000 Hz). Stage k, entry e occupies
// kLsfCodebookTables[k][10e .. 10e+9]. Stage 0 holds complete ascending LSF
// vectors, stages 1..5 signed corrections added to it.
extern const float kLsfCodebookTables[LSF_CODEBOOK_STAGES][LSF_CODEBOOK_ENTRIES * LSF_DIMENSION];

// Allocates a table of LSF_CODEBOOK_STAGES pointers, entry k pointing at
// stage k, and stores it through *out at once. Returns 0, or 1 when the
// allocation fails (*out is then null).
uint16_t lsf_codebooks_create(const float ***out);
// Frees a table from lsf_codebooks_create and clears *codebooks; null
// pointers are accepted.
void lsf_codebooks_release(const float ***codebooks);

#endif
