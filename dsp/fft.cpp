// Real FFT of power-of-two sizes with process-wide tables.
//
// A real transform of n = 2N points runs a complex transform of N points on
// the buffer read as N interleaved (real, imaginary) pairs and then splits
// (forward) or first merges (inverse) the half spectrum. The complex kernels
// compute in single precision: every butterfly result is stored in the
// caller's float buffer anyway, and the transforms match the exact DFT to
// float rounding. The tables are computed in double precision and stored as
// float.
#include "fft.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

namespace {

// Complex sizes up to this use the split-radix kernel, larger ones the
// blocked radix-4 kernel, which also works through its first stages in
// blocks of this many points.
constexpr size_t kSplitRadixMax = 1024;
constexpr size_t kBlock = 1024;
constexpr int kSlots = 32;
constexpr float kSqrtHalf = 0.70710677f;
constexpr double kPi = 3.14159265358979323846;

// The tables of one complex size N = 2^b.
//   twiddle: 3N/2 (cos, -sin) pairs.
//     [0, N/2): N <= 1024: W^m, W^3m for m = 1..N/4 at pairs 2(m-1), 2(m-1)+1;
//               N > 1024: W^m for m = 0..N/2-1.  W = e^(-2 pi j / N).
//     [N/2, N): split coefficients (0.5 cos t, 0.5 - 0.5 sin t),
//               t = (m + 1) pi / N, of the forward real transform.
//     [N, 3N/2): (cos(m pi / N), -sin(m pi / N)) of the inverse real transform.
//   bitReverse: N entries, i with its b bits reversed; null for N <= 4, where
//     the permutation needs no table, or when it could not be allocated, in
//     which case the permutation computes the reversed indices itself.
//
// Sharing between threads: the slots are read and written only under
// gTableLock. A record counts its references: one held by its slot while it
// is cached, one per transform using it. A transform takes its reference
// under the lock, computes without it and drops the reference afterwards;
// fft_release_tables empties the slots and drops their references. Whoever
// drops the last reference frees the record, so a release never frees
// tables that a transform on another thread is still reading, and a
// transform in flight keeps its record even when a newer one of the same
// size has been built meanwhile. Once the tables exist a transform costs one
// uncontended lock and two atomic counter updates, and allocates nothing.
struct FftTables {
  std::atomic<int32_t> refs;
  float *twiddle;
  int32_t *bitReverse;
};

std::mutex gTableLock;
FftTables *gTables[kSlots];

void free_tables(FftTables *tables) {
  std::free(tables->twiddle);
  std::free(tables->bitReverse);
  tables->~FftTables();
  std::free(tables);
}

void drop_tables(FftTables *tables) {
  if (tables->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) free_tables(tables);
}

void fill_twiddles(float *tw, size_t N) {
  const size_t half = N / 2;
  if (N <= kSplitRadixMax) {
    for (size_t m = 1; m <= N / 4; ++m) {
      const double t1 = 2.0 * kPi * static_cast<double>(m) / static_cast<double>(N);
      const double t3 = 3.0 * t1;
      float *entry = tw + 4 * (m - 1);
      entry[0] = static_cast<float>(std::cos(t1));
      entry[1] = static_cast<float>(-std::sin(t1));
      entry[2] = static_cast<float>(std::cos(t3));
      entry[3] = static_cast<float>(-std::sin(t3));
    }
  } else {
    for (size_t m = 0; m < half; ++m) {
      const double t = 2.0 * kPi * static_cast<double>(m) / static_cast<double>(N);
      tw[2 * m] = static_cast<float>(std::cos(t));
      tw[2 * m + 1] = static_cast<float>(-std::sin(t));
    }
  }
  for (size_t m = 0; m < half; ++m) {
    const double t = static_cast<double>(m + 1) * kPi / static_cast<double>(N);
    float *entry = tw + 2 * (half + m);
    entry[0] = static_cast<float>(0.5 * std::cos(t));
    entry[1] = static_cast<float>(0.5 - 0.5 * std::sin(t));
  }
  for (size_t m = 0; m < half; ++m) {
    const double t = static_cast<double>(m) * kPi / static_cast<double>(N);
    float *entry = tw + 2 * (N + m);
    entry[0] = static_cast<float>(std::cos(t));
    entry[1] = static_cast<float>(-std::sin(t));
  }
}

FftTables *build_tables(int b) {
  const size_t N = static_cast<size_t>(1) << b;
  if (N > SIZE_MAX / (3 * sizeof(float))) return nullptr;
  void *record = std::calloc(1, sizeof(FftTables));
  if (!record) return nullptr;
  FftTables *tables = new (record) FftTables();
  tables->refs.store(1, std::memory_order_relaxed);
  tables->twiddle = static_cast<float *>(std::calloc(3 * N, sizeof(float)));
  if (!tables->twiddle) {
    free_tables(tables);
    return nullptr;
  }
  fill_twiddles(tables->twiddle, N);
  if (N > 4) {
    tables->bitReverse = static_cast<int32_t *>(std::calloc(N, sizeof(int32_t)));
    if (tables->bitReverse) {
      for (size_t i = 0; i < N; ++i) {
        uint32_t r = 0;
        for (int bit = 0; bit < b; ++bit) r |= ((static_cast<uint32_t>(i) >> bit) & 1u) << (b - 1 - bit);
        tables->bitReverse[i] = static_cast<int32_t>(r);
      }
    }
  }
  return tables;
}

// Returns the tables of complex size 2^b with a reference taken, building
// them if the slot is empty; null if they cannot be allocated.
FftTables *acquire_tables(int b) {
  std::lock_guard<std::mutex> guard(gTableLock);
  FftTables *tables = gTables[b];
  if (!tables) {
    tables = build_tables(b);
    if (!tables) return nullptr;
    gTables[b] = tables;
  }
  tables->refs.fetch_add(1, std::memory_order_relaxed);
  return tables;
}

// ---------------------------------------------------------------------------
// Bit-reversal permutation of N complex values (N >= 8 with a table).

inline void swap_complex(float *x, size_t i, size_t j) {
  const float re = x[2 * i];
  const float im = x[2 * i + 1];
  x[2 * i] = x[2 * j];
  x[2 * i + 1] = x[2 * j + 1];
  x[2 * j] = re;
  x[2 * j + 1] = im;
}

void bit_reverse(float *x, size_t N, const int32_t *table) {
  if (N <= 2) return;
  if (N == 4) {
    swap_complex(x, 1, 2);
    return;
  }
  if (table) {
    for (size_t i = 0; i < N; ++i) {
      const size_t r = static_cast<uint32_t>(table[i]);
      if (i < r) swap_complex(x, i, r);
    }
    return;
  }
  // No table: step a reversed counter alongside i (add 1 from the top bit).
  size_t r = 0;
  for (size_t i = 0; i < N; ++i) {
    if (i < r) swap_complex(x, i, r);
    size_t bit = N >> 1;
    while (r & bit) {
      r ^= bit;
      bit >>= 1;
    }
    r |= bit;
  }
}

// ---------------------------------------------------------------------------
// Complex kernels. Fwd selects the sign of the exponent: e^(-2 pi j / N) when
// true, e^(+2 pi j / N) otherwise. Twiddles are read from the table as
// (cos, -sin) and conjugated for the positive sign.

// One L-shaped split-radix butterfly stage on a block of L >= 8 complex
// points: points n, n + L/4, n + L/2, n + 3L/4 for n < L/4. The first half
// then holds the input of the even outputs, the third quarter that of the
// outputs 4k + 1 (times W^n) and the last quarter that of 4k + 3 (times
// W^3n). tw holds the W^m, W^3m pairs of the full size; stride = full / L.
template <bool Fwd>
void split_radix_stage(float *x, size_t L, const float *tw, size_t stride) {
  const size_t q = L / 4;
  float *x0 = x;
  float *x1 = x + 2 * q;
  float *x2 = x + 4 * q;
  float *x3 = x + 6 * q;

  // t1 - s j t2 and t1 + s j t2, s the sign of the exponent, each multiplied
  // by its twiddle.
  auto butterfly = [&](size_t n, float w1r, float w1i, float w3r, float w3i) {
    const size_t i = 2 * n;
    const float ar = x0[i], ai = x0[i + 1];
    const float br = x1[i], bi = x1[i + 1];
    const float cr = x2[i], ci = x2[i + 1];
    const float dr = x3[i], di = x3[i + 1];
    x0[i] = ar + cr;
    x0[i + 1] = ai + ci;
    x1[i] = br + dr;
    x1[i + 1] = bi + di;
    const float t1r = ar - cr, t1i = ai - ci;
    const float t2r = br - dr, t2i = bi - di;
    float ur, ui, vr, vi;
    if (Fwd) {
      ur = t1r + t2i;
      ui = t1i - t2r;
      vr = t1r - t2i;
      vi = t1i + t2r;
    } else {
      ur = t1r - t2i;
      ui = t1i + t2r;
      vr = t1r + t2i;
      vi = t1i - t2r;
    }
    x2[i] = ur * w1r - ui * w1i;
    x2[i + 1] = ur * w1i + ui * w1r;
    x3[i] = vr * w3r - vi * w3i;
    x3[i + 1] = vr * w3i + vi * w3r;
  };

  butterfly(0, 1.0f, 0.0f, 1.0f, 0.0f);
  const size_t eighth = q / 2;
  for (size_t n = 1; n < eighth; ++n) {
    const float *w = tw + 4 * (n * stride - 1);
    if (Fwd) {
      butterfly(n, w[0], w[1], w[2], w[3]);
    } else {
      butterfly(n, w[0], -w[1], w[2], -w[3]);
    }
  }
  // n = L/8: W^n = sqrt(1/2) (1 + s j), W^3n = sqrt(1/2) (-1 + s j).
  {
    const float s = Fwd ? -kSqrtHalf : kSqrtHalf;
    butterfly(eighth, kSqrtHalf, s, -kSqrtHalf, s);
  }
  for (size_t n = eighth + 1; n < q; ++n) {
    const float *w = tw + 4 * (n * stride - 1);
    if (Fwd) {
      butterfly(n, w[0], w[1], w[2], w[3]);
    } else {
      butterfly(n, w[0], -w[1], w[2], -w[3]);
    }
  }
}

// In-place split-radix decimation in frequency: natural order in,
// bit-reversed order out.
template <bool Fwd>
void split_radix(float *x, size_t L, const float *tw, size_t stride) {
  if (L <= 1) return;
  if (L == 2) {
    const float ar = x[0], ai = x[1];
    x[0] = ar + x[2];
    x[1] = ai + x[3];
    x[2] = ar - x[2];
    x[3] = ai - x[3];
    return;
  }
  if (L == 4) {
    const float ar = x[0], ai = x[1], br = x[2], bi = x[3];
    const float cr = x[4], ci = x[5], dr = x[6], di = x[7];
    const float s0r = ar + cr, s0i = ai + ci;
    const float s1r = br + dr, s1i = bi + di;
    const float t1r = ar - cr, t1i = ai - ci;
    const float t2r = br - dr, t2i = bi - di;
    x[0] = s0r + s1r;
    x[1] = s0i + s1i;
    x[2] = s0r - s1r;
    x[3] = s0i - s1i;
    if (Fwd) {
      x[4] = t1r + t2i;
      x[5] = t1i - t2r;
      x[6] = t1r - t2i;
      x[7] = t1i + t2r;
    } else {
      x[4] = t1r - t2i;
      x[5] = t1i + t2r;
      x[6] = t1r + t2i;
      x[7] = t1i - t2r;
    }
    return;
  }
  split_radix_stage<Fwd>(x, L, tw, stride);
  split_radix<Fwd>(x, L / 2, tw, stride * 2);
  split_radix<Fwd>(x + L, L / 4, tw, stride * 4);
  split_radix<Fwd>(x + 3 * (L / 2), L / 4, tw, stride * 4);
}

// W^m of the large-size table (W^m for m < N/2), for any m < N.
template <bool Fwd>
inline void large_twiddle(const float *tw, size_t N, size_t m, float *wr, float *wi) {
  float r, i;
  if (m < N / 2) {
    r = tw[2 * m];
    i = tw[2 * m + 1];
  } else {
    r = -tw[2 * (m - N / 2)];
    i = -tw[2 * (m - N / 2) + 1];
  }
  *wr = r;
  *wi = Fwd ? i : -i;
}

// Radix-2 decimation-in-time stage on blocks of 2 points.
void radix2_pairs(float *x, size_t count) {
  for (size_t i = 0; i < count; i += 2) {
    float *p = x + 2 * i;
    const float ar = p[0], ai = p[1];
    p[0] = ar + p[2];
    p[1] = ai + p[3];
    p[2] = ar - p[2];
    p[3] = ai - p[3];
  }
}

// One radix-4 decimation-in-time stage on the complex points [0, count) of
// x: every block of 4Q points holds four transforms of Q points (of the
// input samples 4t, 4t + 2, 4t + 1, 4t + 3 of the block) and becomes the
// transform of 4Q points. Twiddles W_4Q^k = W_N^(k N / 4Q).
template <bool Fwd>
void radix4_stage(float *x, size_t count, size_t Q, const float *tw, size_t N) {
  const size_t step = N / (4 * Q);
  for (size_t base = 0; base < count; base += 4 * Q) {
    float *p0 = x + 2 * base;
    float *p1 = p0 + 2 * Q;
    float *p2 = p1 + 2 * Q;
    float *p3 = p2 + 2 * Q;
    for (size_t k = 0; k < Q; ++k) {
      const size_t i = 2 * k;
      float w1r, w1i, w2r, w2i, w3r, w3i;
      large_twiddle<Fwd>(tw, N, k * step, &w1r, &w1i);
      large_twiddle<Fwd>(tw, N, 2 * k * step, &w2r, &w2i);
      large_twiddle<Fwd>(tw, N, 3 * k * step, &w3r, &w3i);
      const float ar = p0[i], ai = p0[i + 1];
      const float br = p1[i] * w2r - p1[i + 1] * w2i;
      const float bi = p1[i] * w2i + p1[i + 1] * w2r;
      const float cr = p2[i] * w1r - p2[i + 1] * w1i;
      const float ci = p2[i] * w1i + p2[i + 1] * w1r;
      const float dr = p3[i] * w3r - p3[i + 1] * w3i;
      const float di = p3[i] * w3i + p3[i + 1] * w3r;
      const float t0r = ar + br, t0i = ai + bi;
      const float t1r = ar - br, t1i = ai - bi;
      const float t2r = cr + dr, t2i = ci + di;
      // t3 = s j (c - d)
      float t3r, t3i;
      if (Fwd) {
        t3r = ci - di;
        t3i = dr - cr;
      } else {
        t3r = di - ci;
        t3i = cr - dr;
      }
      p0[i] = t0r + t2r;
      p0[i + 1] = t0i + t2i;
      p2[i] = t0r - t2r;
      p2[i + 1] = t0i - t2i;
      p1[i] = t1r + t3r;
      p1[i + 1] = t1i + t3i;
      p3[i] = t1r - t3r;
      p3[i + 1] = t1i - t3i;
    }
  }
}

// Complex transform of N > 1024 points: bit reversal, then radix-4
// decimation in time (one radix-2 stage first when log2 N is odd). The
// stages whose blocks fit in 1024 points run block by block, so that each
// block stays in the cache through all of them.
template <bool Fwd>
void large_transform(float *x, size_t N, const float *tw, const int32_t *bitReverse) {
  bit_reverse(x, N, bitReverse);
  size_t firstQ = 1;
  bool odd = false;
  for (size_t s = N; s > 1; s >>= 2) {
    if (s == 2) odd = true;
  }
  if (odd) firstQ = 2;
  for (size_t block = 0; block < N; block += kBlock) {
    float *xb = x + 2 * block;
    if (odd) radix2_pairs(xb, kBlock);
    for (size_t Q = firstQ; 4 * Q <= kBlock; Q *= 4) radix4_stage<Fwd>(xb, kBlock, Q, tw, N);
  }
  size_t Q = firstQ;
  while (4 * Q <= kBlock) Q *= 4;
  for (; 4 * Q <= N; Q *= 4) radix4_stage<Fwd>(x, N, Q, tw, N);
}

template <bool Fwd>
void complex_transform(float *x, size_t N, const FftTables *tables) {
  if (N <= kSplitRadixMax) {
    split_radix<Fwd>(x, N, tables->twiddle, 1);
    bit_reverse(x, N, tables->bitReverse);
  } else {
    large_transform<Fwd>(x, N, tables->twiddle, tables->bitReverse);
  }
}

void scale_floats(float *x, size_t count, float factor) {
  for (size_t i = 0; i < count; ++i) x[i] *= factor;
}

bool wants_scaling(int32_t flags) {
  return (flags & FFT_SCALE) != 0 && (flags & FFT_NO_SCALE) == 0;
}

}  // namespace

void fft_real_forward(float *buffer, int32_t a, int32_t flags) {
  if (a < 1 || a > kSlots - 1) return;
  const size_t n = static_cast<size_t>(1) << a;
  const size_t N = n / 2;
  const bool forward = (flags & FFT_FORWARD) != 0;

  if (N == 1) {
    if (flags & FFT_TABLES_ONLY) return;
    const float x0 = buffer[0], x1 = buffer[1];
    buffer[0] = x0 + x1;
    buffer[1] = 0.0f;
    buffer[2] = x0 - x1;
    buffer[3] = 0.0f;
  } else {
    FftTables *tables = acquire_tables(a - 1);
    if (!tables) return;
    if (flags & FFT_TABLES_ONLY) {
      drop_tables(tables);
      return;
    }
    // The kernel always runs with the negative sign: for a real signal the
    // positive-sign spectrum is its conjugate, applied during the split.
    complex_transform<true>(buffer, N, tables);

    // Split Z into the spectrum of the real signal, bins k and N - k at a
    // time: with Z[k] = (ar, ai), Z[N - k] = (br, bi) and the coefficients
    // (hc, hs) = (0.5 cos t, 0.5 - 0.5 sin t), t = k pi / N,
    //   X[k]     = (br + u, v - bi)
    //   X[N - k] = (ar - u, v - ai)
    // where u = hs (ar - br) + hc (ai + bi), v = hs (ai + bi) - hc (ar - br).
    const float *split = tables->twiddle + N;
    const float z0r = buffer[0], z0i = buffer[1];
    buffer[0] = z0r + z0i;
    buffer[1] = 0.0f;
    buffer[2 * N] = z0r - z0i;
    buffer[2 * N + 1] = 0.0f;
    const float imagSign = forward ? 1.0f : -1.0f;
    for (size_t k = 1; k < N / 2; ++k) {
      float *zk = buffer + 2 * k;
      float *zm = buffer + 2 * (N - k);
      const float hc = split[2 * (k - 1)];
      const float hs = split[2 * (k - 1) + 1];
      const float ar = zk[0], ai = zk[1];
      const float br = zm[0], bi = zm[1];
      const float dr = ar - br;
      const float si = ai + bi;
      const float u = hs * dr + hc * si;
      const float v = hs * si - hc * dr;
      zk[0] = br + u;
      zk[1] = (v - bi) * imagSign;
      zm[0] = ar - u;
      zm[1] = (v - ai) * imagSign;
    }
    // k = N/2 pairs with itself: X[N/2] = conj Z[N/2].
    if (forward) buffer[N + 1] = -buffer[N + 1];
    drop_tables(tables);
  }
  if (wants_scaling(flags)) scale_floats(buffer, n + 2, 1.0f / static_cast<float>(n));
}

void fft_real_inverse(float *buffer, int32_t a, int32_t flags) {
  if (a < 1 || a > kSlots - 1) return;
  const size_t n = static_cast<size_t>(1) << a;
  const size_t N = n / 2;
  // With the negative sign the result is the positive-sign transform of the
  // conjugate spectrum: the conjugation is applied while merging.
  const float imagSign = (flags & FFT_FORWARD) ? -1.0f : 1.0f;

  if (N == 1) {
    const float x0 = buffer[0], x1 = buffer[2];
    buffer[0] = x0 + x1;
    buffer[1] = x0 - x1;
  } else {
    FftTables *tables = acquire_tables(a - 1);
    if (!tables) return;
    // Merge the half spectrum into the N complex values whose transform,
    // read as interleaved even and odd samples, is the result:
    //   Z[k] = (X[k] + conj X[N - k]) + j T^k (X[k] - conj X[N - k]),
    // T = e^(j pi / N), Z[N - k] the same with k and N - k exchanged.
    const float *rotation = tables->twiddle + 2 * N;
    const float x0 = buffer[0], xn = buffer[2 * N];
    buffer[0] = x0 + xn;
    buffer[1] = x0 - xn;
    for (size_t k = 1; k < N / 2; ++k) {
      float *xk = buffer + 2 * k;
      float *xm = buffer + 2 * (N - k);
      const float c = rotation[2 * k];
      const float s = -rotation[2 * k + 1];
      const float ar = xk[0], ai = xk[1] * imagSign;
      const float br = xm[0], bi = xm[1] * imagSign;
      const float sr = ar + br, si = ai - bi;
      const float dr = ar - br, di = ai + bi;
      const float p = c * di + s * dr;
      const float q = c * dr - s * di;
      xk[0] = sr - p;
      xk[1] = si + q;
      xm[0] = sr + p;
      xm[1] = q - si;
    }
    // k = N/2: T^(N/2) = j, so Z[N/2] = 2 conj X[N/2].
    buffer[N] = 2.0f * buffer[N];
    buffer[N + 1] = -2.0f * buffer[N + 1] * imagSign;
    complex_transform<false>(buffer, N, tables);
    drop_tables(tables);
  }
  if (wants_scaling(flags)) scale_floats(buffer, n, 1.0f / static_cast<float>(n));
}

void fft_release_tables() {
  std::lock_guard<std::mutex> guard(gTableLock);
  for (int b = 0; b < kSlots; ++b) {
    FftTables *tables = gTables[b];
    gTables[b] = nullptr;
    if (tables) drop_tables(tables);
  }
}
