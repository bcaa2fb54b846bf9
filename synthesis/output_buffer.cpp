// SPDX-License-Identifier: BSD-2-Clause
// Regrouping of the synthesized samples into 180-sample 16-bit frames.
#include "synthesis/output_buffer.h"

#include <cmath>

#include "codec/base/memory.h"

namespace {

// Conversions to 16 bits, saturating and mapping NaN to 0 so that they are
// defined for any input (the samples arrive clipped to +-32000).
int16_t saturate(double v) {
  if (!(v == v)) return 0;
  if (v > 32767.0) return 32767;
  if (v < -32768.0) return -32768;
  return static_cast<int16_t>(v);
}

// Nearest integer, halves to even (the default rounding mode).
int16_t round_sample(float x) { return saturate(std::nearbyint(static_cast<double>(x))); }

int16_t truncate_sample(float x) { return saturate(std::trunc(static_cast<double>(x))); }

}  // namespace

uint16_t output_buffer_create(OutputBuffer **out) {
  OutputBuffer *o = static_cast<OutputBuffer *>(codec_alloc(sizeof(OutputBuffer)));
  *out = o;
  if (!o) return 1;
  o->bufferA = static_cast<int16_t *>(codec_alloc(OUTPUT_FRAME * sizeof(int16_t)));
  if (!o->bufferA) return 1;
  o->bufferB = static_cast<int16_t *>(codec_alloc(OUTPUT_FRAME * sizeof(int16_t)));
  if (!o->bufferB) return 1;
  o->current = o->bufferA;
  return 0;
}

void output_buffer_destroy(OutputBuffer **buffer) {
  if (!buffer || !*buffer) return;
  codec_free((*buffer)->bufferA);
  codec_free((*buffer)->bufferB);
  codec_free(*buffer);
  *buffer = nullptr;
}

void store_output(OutputBuffer *output, int16_t length, const float *samples) {
  // More than one frame per call is never synthesized; any excess is dropped.
  if (length > OUTPUT_FRAME) length = OUTPUT_FRAME;
  if (length < 0) length = 0;
  int32_t fill = output->fill;
  if (fill + length < OUTPUT_FRAME) {
    for (int32_t i = 0; i < length; ++i) output->current[fill + i] = round_sample(samples[i]);
    output->fill = static_cast<int16_t>(fill + length);
    output->ready = 0;
    return;
  }
  int32_t completing = OUTPUT_FRAME - fill;
  for (int32_t i = 0; i < completing; ++i) output->current[fill + i] = round_sample(samples[i]);
  if (output->current == output->bufferA) {
    output->current = output->bufferB;
    output->ready = 1;
  } else {
    output->current = output->bufferA;
    output->ready = 2;
  }
  int32_t carried = length - completing;
  for (int32_t i = 0; i < carried; ++i)
    output->current[i] = truncate_sample(samples[completing + i]);
  output->fill = static_cast<int16_t>(carried);
}
