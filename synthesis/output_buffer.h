// SPDX-License-Identifier: BSD-2-Clause
// Regroups the 90..180 samples of each synthesis call into 180-sample
// 16-bit output frames, alternating between two buffers.
#ifndef TQ8_SYNTHESIS_OUTPUT_BUFFER_H
#define TQ8_SYNTHESIS_OUTPUT_BUFFER_H

#include <cstdint>

#include <tq8/lbc.h>

enum { OUTPUT_FRAME = LBC_FRAME_SAMPLES };

struct OutputBuffer {
  int16_t *bufferA;  // 180 samples
  int16_t *bufferB;  // 180 samples
  int16_t fill;      // samples already in *current
  int16_t *current;  // bufferA or bufferB: the one being filled
  int16_t ready;     // 1: the last call completed bufferA, 2: bufferB, 0: none
};

// Allocates the record and both buffers (current = bufferA). The record is
// stored through *out as soon as it exists. Returns 0, or 1 when an
// allocation fails (the partial record is left for output_buffer_destroy).
uint16_t output_buffer_create(OutputBuffer **out);
// Frees the buffers and the record and clears *buffer; null is accepted.
void output_buffer_destroy(OutputBuffer **buffer);

// Appends length (1..180) samples, already clipped to the 16-bit range.
// Samples that complete the current buffer are rounded to nearest (halves
// to even); samples carried into the next buffer are truncated toward zero.
// Sets ready as described above.
void store_output(OutputBuffer *output, int16_t length, const float *samples);

#endif
