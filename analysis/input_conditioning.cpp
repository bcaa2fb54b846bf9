// SPDX-License-Identifier: BSD-2-Clause
// DC blocker and sample ring of the encoder's input.
#include "analysis/input_conditioning.h"

#include <cmath>
#include <cstring>

#include "codec/base/memory.h"

uint16_t dc_blocker_create(DcBlocker **out) {
  DcBlocker *blocker = static_cast<DcBlocker *>(codec_alloc(sizeof(DcBlocker)));
  *out = blocker;
  if (!blocker) return 1;
  blocker->coefficient = 0.99f;
  return 0;
}

void dc_blocker_destroy(DcBlocker **blocker) {
  if (!blocker) return;
  codec_free(*blocker);
  *blocker = nullptr;
}

void dc_block(DcBlocker *blocker, const int16_t *pcm, int32_t count, float *out) {
  // A decayed output is flushed once per call, so that silence after speech
  // does not leave the filter running on denormal values.
  float y = blocker->prevOutput;
  if (std::fabs(y) < 0.00001) y = 0.0f;
  float previous = blocker->prevInput;
  const double c = blocker->coefficient;
  for (int32_t i = 0; i < count; ++i) {
    const float x = static_cast<float>(pcm[i]);
    y = static_cast<float>((static_cast<double>(x) - previous) + c * y);
    out[i] = y;
    previous = x;
  }
  blocker->prevInput = previous;
  blocker->prevOutput = y;
}

uint16_t sample_ring_create(SampleRing **out, int32_t capacity) {
  SampleRing *ring = static_cast<SampleRing *>(codec_alloc(sizeof(SampleRing)));
  *out = ring;
  if (!ring) return 1;
  ring->capacity = capacity;
  ring->samples = static_cast<float *>(codec_alloc(sizeof(float) * static_cast<size_t>(capacity)));
  return ring->samples ? 0 : 1;
}

void sample_ring_destroy(SampleRing **ring) {
  if (!ring || !*ring) return;
  codec_free((*ring)->samples);
  codec_free(*ring);
  *ring = nullptr;
}

// (base + (offset mod N) + N) mod N with truncating remainders, so negative
// offsets of any size wrap correctly.
static int32_t ring_position(int32_t base, int32_t offset, int32_t capacity) {
  return (base + offset % capacity + capacity) % capacity;
}

// The ring is copied in runs that end at its end or at the count's.
void ring_write(SampleRing *ring, int32_t offset, int32_t count, const float *source) {
  const int32_t n = ring->capacity;
  int32_t at = ring_position(ring->position, offset, n);
  for (int32_t i = 0; i < count;) {
    const int32_t run = count - i < n - at ? count - i : n - at;
    std::memcpy(ring->samples + at, source + i, sizeof(float) * static_cast<size_t>(run));
    i += run;
    at += run;
    if (at == n) at = 0;
  }
  ring->position = ring_position(ring->position, count, n);
}

void ring_read(const SampleRing *ring, int32_t delay, int32_t count, float *destination) {
  const int32_t n = ring->capacity;
  int32_t at = ring_position(ring->position, -(delay + (count + 1) / 2), n);
  for (int32_t i = 0; i < count;) {
    const int32_t run = count - i < n - at ? count - i : n - at;
    std::memcpy(destination + i, ring->samples + at, sizeof(float) * static_cast<size_t>(run));
    i += run;
    at += run;
    if (at == n) at = 0;
  }
}
