// SPDX-License-Identifier: BSD-2-Clause
// Input conditioning of the encoder: the DC blocker and the ring of past
// conditioned samples from which each frame's analysis window is read.
#ifndef TQ8_ANALYSIS_INPUT_CONDITIONING_H
#define TQ8_ANALYSIS_INPUT_CONDITIONING_H

#include <cstdint>

#include <tq8/lbc.h>

enum {
  INPUT_RING_CAPACITY = 401,           // 270 + 131: the longest window centred 270 samples back
  ANALYSIS_DELAY = LBC_ANALYSIS_DELAY  // the window centre, in samples before the newest one
};

// First-order DC removal H(z) = (1 - z^-1) / (1 - c z^-1).
struct DcBlocker {
  float prevInput;
  float prevOutput;
  float coefficient;  // 0.99
};

// The last `capacity` samples; `position` is the next slot to be written,
// which is also the oldest sample once the ring has been filled.
struct SampleRing {
  int32_t capacity;
  int32_t position;
  float *samples;
};

// Allocates a DC blocker (0, 0, coefficient 0.99) and stores it through
// *out. Returns 0, or 1 on allocation failure.
uint16_t dc_blocker_create(DcBlocker **out);
// Frees the blocker and clears *blocker; null is accepted.
void dc_blocker_destroy(DcBlocker **blocker);

// Filters count samples into out: y = (x - previous input) + c * y, with the
// stored output flushed to 0 first when its magnitude is below 0.00001. The
// last input and output stay in the blocker.
void dc_block(DcBlocker *blocker, const int16_t *pcm, int32_t count, float *out);

// Allocates a ring of `capacity` zero samples, write position 0, and stores
// it through *out as soon as the record exists. Returns 0, or 1 on
// allocation failure (the partial record is left for sample_ring_destroy).
uint16_t sample_ring_create(SampleRing **out, int32_t capacity);
// Frees the samples and the record and clears *ring; null is accepted.
void sample_ring_destroy(SampleRing **ring);

// Copies count samples to positions (position + offset) onward, wrapping,
// then advances the write position by count from its old value.
void ring_write(SampleRing *ring, int32_t offset, int32_t count, const float *source);

// Copies count samples starting delay + (count + 1) / 2 samples before the
// write position, wrapping; the write position is unchanged. For odd count
// the middle sample copied is the one delay samples before the newest.
void ring_read(const SampleRing *ring, int32_t delay, int32_t count, float *destination);

#endif
