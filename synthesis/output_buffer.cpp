// SPDX-License-Identifier: BSD-2-Clause
// Regrouping of the synthesized samples into 180-sample 16-bit frames.
#include "synthesis/output_buffer.h"

#include <cmath>

#include "codec/base/memory.h"
#include "codec/base/simd.h"

#if defined(TQ8_SIMD_SSE2)
#include <emmintrin.h>
#endif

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

// round_sample of samples[0..count-1] into out. On the vector paths four at
// a time: the conversion rounds to nearest in the current mode, as
// nearbyint does, and the packing saturates to 16 bits; a group with a lane
// the conversion cannot represent (NaN, beyond 32 bits) goes through
// round_sample.
void round_samples(const float *samples, int32_t count, int16_t *out) {
  int32_t i = 0;
#if defined(TQ8_SIMD_SSE2)
  if (simd_path() != SIMD_SCALAR) {
    const __m128i invalid = _mm_set1_epi32(INT32_MIN);
    for (; i + 4 <= count; i += 4) {
      const __m128i r = _mm_cvtps_epi32(_mm_loadu_ps(samples + i));
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(r, invalid)) != 0) {
        for (int32_t j = i; j < i + 4; ++j) out[j] = round_sample(samples[j]);
        continue;
      }
      _mm_storel_epi64(reinterpret_cast<__m128i *>(out + i), _mm_packs_epi32(r, r));
    }
  }
#endif
  for (; i < count; ++i) out[i] = round_sample(samples[i]);
}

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
    round_samples(samples, length, output->current + fill);
    output->fill = static_cast<int16_t>(fill + length);
    output->ready = 0;
    return;
  }
  int32_t completing = OUTPUT_FRAME - fill;
  round_samples(samples, completing, output->current + fill);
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
