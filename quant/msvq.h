// SPDX-License-Identifier: BSD-2-Clause
// Multi-stage vector quantizer of line spectral frequencies: perceptual
// weights, the weighted distance, the M-survivor tree search and the
// decoder's reconstruction.
#ifndef TQ8_QUANT_MSVQ_H
#define TQ8_QUANT_MSVQ_H

#include <cstdint>

// Bounds of the search that MsvqWorkspace is sized for.
enum {
  MSVQ_MAX_SURVIVORS = 16,
  MSVQ_MAX_DIMENSION = 10,
  MSVQ_MAX_STAGES = 8,
  MSVQ_MAX_ENTRIES = 16
};

// Minimum spacing of reconstructed normalized frequencies (a float
// constant, used alike by the search and the reconstruction so that both
// produce bit-identical vectors).
extern const float kMsvqMinSpacing;

// Where a candidate of the current stage comes from.
struct MsvqOrigin {
  int16_t survivor;  // the survivor it extends
  int16_t entry;     // the codebook entry it adds
};

// Scratch of the search, allocated once so that a frame allocates nothing.
// Residual rows have MSVQ_MAX_DIMENSION floats, path rows MSVQ_MAX_STAGES
// indices.
struct MsvqWorkspace {
  float *distances;      // MSVQ_MAX_SURVIVORS candidate distances, ascending
  MsvqOrigin *origins;   // MSVQ_MAX_SURVIVORS
  float *residuals;      // MSVQ_MAX_SURVIVORS x MSVQ_MAX_DIMENSION, current
  float *nextResiduals;  // the same for the survivors being formed
  int16_t *paths;        // MSVQ_MAX_SURVIVORS x MSVQ_MAX_STAGES, current
  int16_t *nextPaths;    // the same for the survivors being formed
};

// Allocates the workspace and its buffers, zero-filled, storing the record
// through *out at once. Returns 0, or 1 when an allocation fails; the
// partial record is then left for msvq_workspace_destroy.
uint16_t msvq_workspace_create(MsvqWorkspace **out);
// Frees whatever buffers exist and the record, clears *workspace; null
// pointers are accepted.
void msvq_workspace_destroy(MsvqWorkspace **workspace);

// Perceptual weights of the ten frequencies lsfHz (Hz) for the polynomial
// a[0..9] = a1..a10 of A(z): high where the group delay of A is large
// (near formants), lowered linearly above 1000 Hz to half at 4000 Hz.
void lsf_weights(const float *lsfHz, const float *a, float *w);

// Sum of w[i] * (u[i] - v[i])^2 for i < n, accumulated in double, rounded
// to float.
float weighted_distance(const float *w, const float *u, const float *v, int n);

// Quantizes lsf (Hz, `dimension` values; the target on entry, the quantized
// vector on return) with a tree search keeping `survivors` paths over
// `stages` codebooks of `entries` rows each. a holds a1..a(dimension) of
// A(z) for the weights. Writes indices[0..stages-1] only. Bounds: survivors
// <= MSVQ_MAX_SURVIVORS, dimension <= MSVQ_MAX_DIMENSION, stages <=
// MSVQ_MAX_STAGES, entries <= MSVQ_MAX_ENTRIES; arguments outside them leave
// lsf and indices untouched and return 1. Returns 0 otherwise.
uint16_t msvq_encode(float *lsf, const float *a, int16_t *indices, MsvqWorkspace *workspace,
                     int stages, int survivors, int dimension, int entries,
                     const float *const *codebooks);

// Rebuilds lsf (Hz) from indices[0..stages-1] (read as unsigned, each below
// the number of entries of its stage): sum of the chosen rows, made
// non-decreasing, neighbours spread to at least kMsvqMinSpacing, times 4000.
void msvq_decode(const int16_t *indices, float *lsf, const float *const *codebooks, int dimension,
                 int stages);

#endif
