// Multi-stage vector quantizer of line spectral frequencies.
//
// The encoder searches the stages as a tree, keeping the best `survivors`
// partial paths under a perceptually weighted squared error; the decoder
// sums the chosen rows. Both finish a reconstruction with the same two
// steps (make it non-decreasing, then spread neighbours closer than
// kMsvqMinSpacing), so that the encoder's quantized vector and the
// decoder's reconstruction of the same indices are bit-identical.
#include "msvq.h"

#include <cmath>

#include "memory.h"

const float kMsvqMinSpacing = 0.01f;

namespace {

float to_float(double v) { return static_cast<float>(v); }

// Initial candidate distance (stored as float); the envelope power limits
// below are compared as double constants.
const float kLargestDistance = 3.40282e38f;
const double kSmallestPower = 1.17549e-38;
const double kLargestPower = 3.40282e38;
const double kPi = 3.141592654;
const float kWeightSlope = 0.02247f;

// Weights of `order` frequencies for a[0..order-1] = a1..a(order). g is the
// order + 1 plus twice the phase derivative of H(omega) = A(e^(j omega)).
void weights_of_order(const float *lsfHz, const float *a, int order, float *w) {
  const double orderPlusOne = order + 1;
  for (int i = 0; i < order; ++i) {
    const float u = to_float(lsfHz[i] / 4000.0);
    const float omega = to_float(kPi * u);
    const float c = to_float(std::cos(static_cast<double>(omega)));
    const float s = to_float(std::sin(static_cast<double>(omega)));
    // Horner's scheme in z = e^(-j omega) = c - j s for
    // sum_k a_k z^k (accumulated in hr, hi) and sum_k k a_k z^k (dr, di).
    float hr = a[order - 1], hi = 0.0f;
    float dr = to_float(static_cast<double>(order) * a[order - 1]), di = 0.0f;
    for (int k = order - 1; k >= 0; --k) {
      // Multiply by z, then add the next coefficient (none after k = 0).
      const float nhr = to_float(static_cast<double>(hr) * c + static_cast<double>(hi) * s);
      const float nhi = to_float(static_cast<double>(hi) * c - static_cast<double>(hr) * s);
      const float ndr = to_float(static_cast<double>(dr) * c + static_cast<double>(di) * s);
      const float ndi = to_float(static_cast<double>(di) * c - static_cast<double>(dr) * s);
      hr = nhr;
      hi = nhi;
      dr = ndr;
      di = ndi;
      if (k > 0) {
        hr = to_float(static_cast<double>(hr) + a[k - 1]);
        dr = to_float(static_cast<double>(dr) + static_cast<double>(k) * a[k - 1]);
      }
    }
    hr = to_float(static_cast<double>(hr) + 1.0);
    // H = hr + j hi; H' = -j (dr + j di) = di - j dr;
    // Im(conj(H) H') = -(hr dr + hi di).
    const float power = to_float(static_cast<double>(hr) * hr + static_cast<double>(hi) * hi);
    float weight;
    if (!(power > kSmallestPower)) {
      weight = 1.0f;
    } else if (power >= kLargestPower) {
      weight = to_float(orderPlusOne * kWeightSlope);
    } else {
      const double im = -(static_cast<double>(hr) * dr + static_cast<double>(hi) * di);
      const float g = to_float(orderPlusOne + 2.0 * im / power);
      if (g > 180.0) {
        weight = 1.0f;
      } else if (g > orderPlusOne) {
        weight = to_float(std::sqrt(g / 180.0));
      } else {
        weight = to_float(static_cast<double>(g) * kWeightSlope);
      }
    }
    if (u > 0.25) weight = to_float(weight * (1.0 - (u - 0.25) * 2.0 / 3.0));
    w[i] = weight;
  }
}

// Makes y non-decreasing: each element becomes the largest of itself and
// the elements before it.
void make_non_decreasing(float *y, int n) {
  for (int i = 1; i < n; ++i) {
    if (y[i] < y[i - 1]) y[i] = y[i - 1];
  }
}

// Neighbours closer than the minimum spacing: the upper one moves up to
// exactly that distance, cascading upward. The difference is taken in
// double (exact for two floats) and the new value rounded to float.
void enforce_spacing(float *y, int n) {
  for (int i = 1; i < n; ++i) {
    if (static_cast<double>(y[i]) - y[i - 1] < kMsvqMinSpacing) {
      y[i] = to_float(static_cast<double>(y[i - 1]) + kMsvqMinSpacing);
    }
  }
}

bool is_spaced(const float *y, int n) {
  for (int i = 1; i < n; ++i) {
    if (!(static_cast<double>(y[i]) - y[i - 1] >= kMsvqMinSpacing)) return false;
  }
  return true;
}

// y = the sum of the chosen rows, in stage order starting from zeros.
void sum_rows(const int16_t *path, const float *const *codebooks, int dimension, int stages,
              float *y) {
  for (int i = 0; i < dimension; ++i) y[i] = 0.0f;
  for (int k = 0; k < stages; ++k) {
    const float *row = codebooks[k] + static_cast<uint16_t>(path[k]) * dimension;
    for (int i = 0; i < dimension; ++i) y[i] = to_float(static_cast<double>(y[i]) + row[i]);
  }
}

// Distances of every row of one stage from one residual, the rows taking
// the lanes: d[e] = weighted_distance(w, row e, residual) for every lane e.
// columns[i][e] is element i of row e as a double (lanes past the last row
// hold zeros), w the weights as doubles. Each lane does weighted_distance's
// operations in its order, so the results are the same; the lane loops are
// written for the compiler's loop vectorizer.
void stage_distances(const double (*columns)[MSVQ_MAX_ENTRIES], const double *w,
                     const float *residual, int dimension, float *d) {
  double sums[MSVQ_MAX_ENTRIES];
  for (int e = 0; e < MSVQ_MAX_ENTRIES; ++e) sums[e] = 0.0;
  for (int i = 0; i < dimension; ++i) {
    const double wi = w[i];
    const double ri = residual[i];
    const double *column = columns[i];
#pragma GCC unroll 16
    for (int e = 0; e < MSVQ_MAX_ENTRIES; ++e) {
      const double diff = column[e] - ri;
      sums[e] += wi * diff * diff;
    }
  }
  for (int e = 0; e < MSVQ_MAX_ENTRIES; ++e) d[e] = to_float(sums[e]);
}

}  // namespace

uint16_t msvq_workspace_create(MsvqWorkspace **out) {
  MsvqWorkspace *ws = static_cast<MsvqWorkspace *>(codec_alloc(sizeof(MsvqWorkspace)));
  *out = ws;
  if (!ws) return 1;
  const size_t rows = MSVQ_MAX_SURVIVORS;
  ws->distances = static_cast<float *>(codec_alloc(rows * sizeof(float)));
  if (!ws->distances) return 1;
  ws->origins = static_cast<MsvqOrigin *>(codec_alloc(rows * sizeof(MsvqOrigin)));
  if (!ws->origins) return 1;
  ws->residuals = static_cast<float *>(codec_alloc(rows * MSVQ_MAX_DIMENSION * sizeof(float)));
  if (!ws->residuals) return 1;
  ws->nextResiduals =
      static_cast<float *>(codec_alloc(rows * MSVQ_MAX_DIMENSION * sizeof(float)));
  if (!ws->nextResiduals) return 1;
  ws->paths = static_cast<int16_t *>(codec_alloc(rows * MSVQ_MAX_STAGES * sizeof(int16_t)));
  if (!ws->paths) return 1;
  ws->nextPaths = static_cast<int16_t *>(codec_alloc(rows * MSVQ_MAX_STAGES * sizeof(int16_t)));
  if (!ws->nextPaths) return 1;
  return 0;
}

void msvq_workspace_destroy(MsvqWorkspace **workspace) {
  if (!workspace || !*workspace) return;
  MsvqWorkspace *ws = *workspace;
  codec_free(ws->distances);
  codec_free(ws->origins);
  codec_free(ws->residuals);
  codec_free(ws->nextResiduals);
  codec_free(ws->paths);
  codec_free(ws->nextPaths);
  codec_free(ws);
  *workspace = nullptr;
}

void lsf_weights(const float *lsfHz, const float *a, float *w) {
  weights_of_order(lsfHz, a, MSVQ_MAX_DIMENSION, w);
}

float weighted_distance(const float *w, const float *u, const float *v, int n) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    const double diff = static_cast<double>(u[i]) - v[i];
    sum += static_cast<double>(w[i]) * diff * diff;
  }
  return to_float(sum);
}

uint16_t msvq_encode(float *lsf, const float *a, int16_t *indices, MsvqWorkspace *workspace,
                     int stages, int survivors, int dimension, int entries,
                     const float *const *codebooks) {
  if (stages < 1 || stages > MSVQ_MAX_STAGES || survivors < 1 ||
      survivors > MSVQ_MAX_SURVIVORS || dimension < 1 || dimension > MSVQ_MAX_DIMENSION ||
      entries < 1 || entries > MSVQ_MAX_ENTRIES) {
    return 1;
  }
  float *distances = workspace->distances;
  MsvqOrigin *origins = workspace->origins;
  float *residuals = workspace->residuals;
  float *nextResiduals = workspace->nextResiduals;
  int16_t *paths = workspace->paths;
  int16_t *nextPaths = workspace->nextPaths;

  float w[MSVQ_MAX_DIMENSION];
  weights_of_order(lsf, a, dimension, w);
  double weights[MSVQ_MAX_DIMENSION];
  for (int i = 0; i < dimension; ++i) weights[i] = w[i];
  for (int i = 0; i < dimension; ++i) residuals[i] = to_float(lsf[i] / 4000.0);
  for (int j = 0; j < MSVQ_MAX_SURVIVORS * MSVQ_MAX_STAGES; ++j) paths[j] = nextPaths[j] = 0;

  int count = 1;
  for (int k = 0; k < stages; ++k) {
    for (int q = 0; q < survivors; ++q) distances[q] = kLargestDistance;
    const float *codebook = codebooks[k];
    double columns[MSVQ_MAX_DIMENSION][MSVQ_MAX_ENTRIES];
    for (int e = 0; e < MSVQ_MAX_ENTRIES; ++e) {
      const float *row = codebook + e * dimension;
      for (int i = 0; i < dimension; ++i) columns[i][e] = e < entries ? row[i] : 0.0;
    }
    for (int s = 0; s < count; ++s) {
      const float *residual = residuals + s * MSVQ_MAX_DIMENSION;
      float entryDistances[MSVQ_MAX_ENTRIES];
      stage_distances(columns, weights, residual, dimension, entryDistances);
      for (int e = 0; e < entries; ++e) {
        const float d = entryDistances[e];
        if (!(d < distances[survivors - 1])) continue;
        // Sorted insertion; a new candidate goes ahead of equal distances.
        int slot = survivors - 1;
        while (slot > 0 && distances[slot - 1] >= d) {
          distances[slot] = distances[slot - 1];
          origins[slot] = origins[slot - 1];
          --slot;
        }
        distances[slot] = d;
        origins[slot].survivor = static_cast<int16_t>(s);
        origins[slot].entry = static_cast<int16_t>(e);
      }
    }
    count = count * entries < survivors ? count * entries : survivors;
    for (int q = 0; q < count; ++q) {
      const int s = origins[q].survivor;
      const int e = origins[q].entry;
      const int16_t *from = paths + s * stages;
      int16_t *to = nextPaths + q * stages;
      for (int j = 0; j < k; ++j) to[j] = from[j];
      to[k] = static_cast<int16_t>(e);
      const float *residual = residuals + s * MSVQ_MAX_DIMENSION;
      const float *row = codebook + e * dimension;
      float *next = nextResiduals + q * MSVQ_MAX_DIMENSION;
      for (int i = 0; i < dimension; ++i) {
        next[i] = to_float(static_cast<double>(residual[i]) - row[i]);
      }
    }
    float *swapResiduals = residuals;
    residuals = nextResiduals;
    nextResiduals = swapResiduals;
    int16_t *swapPaths = paths;
    paths = nextPaths;
    nextPaths = swapPaths;
  }

  // The best survivor, made non-decreasing, is the reference; the first
  // survivor (best first) whose reconstruction is spaced wins; if none is,
  // the best one is spread.
  float best[MSVQ_MAX_DIMENSION];
  sum_rows(paths, codebooks, dimension, stages, best);
  make_non_decreasing(best, dimension);
  int chosen = -1;
  float candidate[MSVQ_MAX_DIMENSION];
  const float *result = best;
  if (is_spaced(best, dimension)) {
    chosen = 0;
  } else {
    for (int q = 1; q < count && chosen < 0; ++q) {
      sum_rows(paths + q * stages, codebooks, dimension, stages, candidate);
      if (is_spaced(candidate, dimension)) {
        chosen = q;
        result = candidate;
      }
    }
  }
  if (chosen < 0) {
    chosen = 0;
    enforce_spacing(best, dimension);
  }
  for (int i = 0; i < dimension; ++i) lsf[i] = to_float(static_cast<double>(result[i]) * 4000.0);
  for (int k = 0; k < stages; ++k) indices[k] = paths[chosen * stages + k];
  return 0;
}

void msvq_decode(const int16_t *indices, float *lsf, const float *const *codebooks,
                 int dimension, int stages) {
  float y[MSVQ_MAX_DIMENSION];
  sum_rows(indices, codebooks, dimension, stages, y);
  make_non_decreasing(y, dimension);
  enforce_spacing(y, dimension);
  for (int i = 0; i < dimension; ++i) lsf[i] = to_float(static_cast<double>(y[i]) * 4000.0);
}
