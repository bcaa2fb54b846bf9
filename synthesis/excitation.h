// SPDX-License-Identifier: BSD-2-Clause
// Harmonic and noise excitation: one period of the signal is built per block
// in a 256-point waveform table by an inverse FFT and read out at the pitch
// rate with cubic B-spline weights; blocks are joined by a running pitch
// phase and a linear cross-fade.
#ifndef TQ8_SYNTHESIS_EXCITATION_H
#define TQ8_SYNTHESIS_EXCITATION_H

#include <cstdint>

#include <tq8/lbc.h>

enum {
  WAVE_POINTS = 256,         // points of one waveform period
  WAVE_TABLE_ENTRIES = 260,  // guard entry, 256 points, 3 wrap entries
  SPLINE_GAIN_ENTRIES = 128,
  SINE_TABLE_ENTRIES = 321,
  SPLINE_ROWS = 64,
  EXCITATION_GRID = 90,              // grid amplitude and phase arrays
  WAVE_FFT_ORDER = 8,                // 2^8 = WAVE_POINTS: the period's inverse transform
  CROSSFADE_MAX = LBC_FRAME_SAMPLES  // a cross-fade spans one block of one call at most
};

struct WaveState {
  float *table;      // 260 floats: table[0] is the guard (point -1), point i
                     // is table[i + 1], points 256..258 wrap around
  float step;        // table points per output sample (256 / P2)
  float tablePhase;  // where the current waveform continues, table cycles
  float pitchPhase;  // running pitch phase in cycles, [0, 1)
  int32_t seed;      // generator state of the noise phases
  // The gains of the last cross-fade length used, as crossfade_add steps
  // them: fadeOut[k] = a, fadeIn[k] = b at sample k of the fade. Made again
  // only when the length changes.
  int32_t fadeLength;  // -1: none yet
  float fadeOut[CROSSFADE_MAX];
  float fadeIn[CROSSFADE_MAX];
};

// Allocates a zeroed record (seed 1) and its table. The record is stored
// through *out as soon as it exists. Returns 0, or 1 when an allocation
// fails (the partial record is left for wave_state_destroy).
uint16_t wave_state_create(WaveState **out);
// Frees the table and the record and clears *state; null is accepted.
void wave_state_destroy(WaveState **state);

// 0.5 / sinc^4(pi (j + 1) / 256): pre-compensation of the B-spline readout
// for bin j + 1 of the table.
extern const float SplineGain[SPLINE_GAIN_ENTRIES];
// sin(2 pi k / 256), k = 0..320; the cosine of index r is entry r + 64.
extern const float SineTable[SINE_TABLE_ENTRIES];
// Row q: cubic B-spline weights at t = q / 64 for points i-1, i, i+1, i+2.
extern const float SplineWeights[SPLINE_ROWS][4];

// The excitation of one synthesis call: `length` samples (a multiple of
// `blocks`, 1..3 blocks) added into out, which is zero on entry. The
// current and previous values are those of this and of the previous call;
// both amplitude arrays hold 90 entries, entry h for harmonic h + 1.
void synthesize_excitation(WaveState *wave, const float *amplitudes, const float *prevAmplitudes,
                           float pitch, float prevPitch, float pv, float prevPv, int16_t length,
                           int16_t blocks, float *out);

// One block of blk samples: reads the old waveform on, builds the new one
// from the grid amplitudes A and phase indices ph (n2 entries, grid period
// p2, block pitch p, previous block's pitch last), reads it from the
// continued pitch phase and cross-fades the two over ov samples into out.
void synthesize_block(const float *A, const int32_t *ph, float p2, float p, float last, int32_t n2,
                      WaveState *wave, float *out, int32_t blk, int32_t ov);

// Builds one period in the 260-entry table (points 0..255 = table[1..256])
// from n2 grid components: amplitude A[j] and phase index ph[j] (0..255)
// for bin j + 1.
void build_waveform(const float *A, const int32_t *ph, int32_t n2, float *table);

// Reads count samples from the 260-entry table with cubic B-spline weights,
// starting at `phase` (table cycles) and advancing `step` points a sample,
// positions in 16.16 fixed point wrapping at 256 points. Fills the wrap and
// guard entries first. Returns the phase after the last sample.
float read_waveform(float *out, int32_t count, float *table, float step, float phase);

// Adds into out (blk samples): (blk - ov) / 2 samples of old, ov samples
// fading linearly from old to fresh, then (blk - ov) / 2 samples of fresh.
// old and fresh hold ov + (blk - ov) / 2 samples each.
void crossfade_add(const float *old, const float *fresh, int32_t ov, int32_t blk, float *out);
// The same sums, with the gains taken from wave's cache of them (made first
// when ov is not its length); ov at most CROSSFADE_MAX.
void crossfade_add_cached(WaveState *wave, const float *old, const float *fresh, int32_t ov,
                          int32_t blk, float *out);

// Maps the amplitudes src (entry k for harmonic k + 1 of srcPitch) onto the
// first n harmonics of dstPitch by linear interpolation in 8.24 fixed point,
// with a ramp from 0 Hz below the first source harmonic; dst[n..total-1] = 0.
void resample_amplitudes(float srcPitch, float dstPitch, int32_t n, const float *src, float *dst,
                         int32_t total);

// Scales x[0..count-1] so that its summed square becomes target; a band
// without energy is left alone.
void normalize_noise_band(float *x, int32_t count, float target);

#endif
