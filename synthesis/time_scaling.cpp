// SPDX-License-Identifier: BSD-2-Clause
// Arithmetic is done in double on the float inputs, and every value kept in
// a float is rounded to float once, where it is stored: with float
// intermediates warps 0.7 and 0.9 would give 126 and 162 samples instead of
// 124 and 160.
#include "synthesis/time_scaling.h"

#include <cmath>

#include <tq8/lbc.h>
#include "codec/base/memory.h"
#include "dsp/numeric.h"
#include "quant/frame_params.h"
#include "synthesis/excitation.h"

uint16_t frame_history_create(FrameHistory **out) {
  FrameHistory *q = static_cast<FrameHistory *>(codec_alloc(sizeof(FrameHistory)));
  *out = q;
  if (!q) return 1;
  q->pitch = 100.0f;
  q->amplitudes = static_cast<float *>(codec_alloc(MAX_HARMONICS * sizeof(float)));
  q->lsf = static_cast<float *>(codec_alloc(LPC_ORDER * sizeof(float)));
  if (!q->amplitudes || !q->lsf) return 1;
  initial_envelope(q->lsf, LPC_ORDER);
  return 0;
}

void frame_history_destroy(FrameHistory **history) {
  if (!history || !*history) return;
  FrameHistory *q = *history;
  codec_free(q->amplitudes);
  codec_free(q->lsf);
  codec_free(q);
  *history = nullptr;
}

uint16_t warp_step(float warp, float *effectiveWarp, int16_t *dropCounter) {
  if (*dropCounter != 0) {
    --*dropCounter;
    return 1;
  }
  if (warp >= 1.0f) {
    *dropCounter = 0;
  } else {
    // In double on the float warp: 1 / 0.2f is just below 5, so the
    // smallest warp gives a cycle of 4 calls at effectiveWarp 0.8.
    int32_t cycle = static_cast<int32_t>(std::floor(1.0 / static_cast<double>(warp)));
    *dropCounter = static_cast<int16_t>(cycle - 1);
  }
  *effectiveWarp = static_cast<float>((*dropCounter + 1) * static_cast<double>(warp));
  return 0;
}

void interpolate_lsf(const float *current, const float *previous, float t, float *out) {
  for (int i = 0; i < LPC_ORDER; ++i)
    out[i] = static_cast<float>(previous[i] + (static_cast<double>(current[i]) - previous[i]) * t);
  const float spacing = 45.0f;
  for (int i = 1; i < LPC_ORDER; ++i) {
    double floorHz = static_cast<double>(out[i - 1]) + spacing;
    if (floorHz > out[i]) out[i] = static_cast<float>(floorHz);
  }
  // The cap wins over the spacing: the top LSF may end up closer than 45 Hz
  // to its neighbour.
  if (out[LPC_ORDER - 1] > 3999.0f) out[LPC_ORDER - 1] = 3999.0f;
}

// Schedules the calls of a new input frame from the effective warp.
static void schedule_frame(SynthParams *s, float effectiveWarp) {
  double warp = effectiveWarp;
  s->subframes = warp < 1.0 ? 1 : static_cast<int16_t>(std::ceil(warp));
  s->remaining = s->subframes;
  const float frame = static_cast<float>(LBC_FRAME_SAMPLES);
  int32_t length = static_cast<int32_t>(frame * warp / s->subframes);
  const float blockLength = 60.0f;
  int32_t blocks = static_cast<int32_t>(std::floor(length / static_cast<double>(blockLength)));
  // effectiveWarp lies in (0.5, 5.0], so length is 90..180 and blocks 1..3;
  // the guard only keeps a stray warp from dividing by zero.
  if (blocks < 1) blocks = 1;
  s->blocks = static_cast<int16_t>(blocks);
  s->length = static_cast<int16_t>(length / blocks * blocks);
}

void interpolate_subframe(const FrameParams *current, SynthParams *synth, FrameHistory *history,
                          float effectiveWarp, uint8_t *needsInput) {
  if (synth->remaining == 0) schedule_frame(synth, effectiveWarp);

  const int32_t subframes = synth->subframes;
  const int32_t done = subframes - synth->remaining;  // calls of this frame already made
  float t;
  const bool onset = history->pv == 0.0f && current->pv > 0.0f;
  const bool offset = history->pv > 0.0f && current->pv == 0.0f;
  if (onset || offset) {
    // Voicing transitions jump from the old to the new frame half-way
    // through the frame's calls instead of gliding.
    t = done < subframes / 2 ? 0.0f : 1.0f;
  } else {
    t = static_cast<float>(static_cast<double>(done + 1) / subframes);
  }

  synth->pitch = static_cast<float>(history->pitch +
                                    (static_cast<double>(current->pitch) - history->pitch) * t);
  int32_t n = harmonic_count(synth->pitch);
  if (n > MAX_HARMONICS) n = MAX_HARMONICS;

  float from[MAX_HARMONICS];
  float to[MAX_HARMONICS];
  resample_amplitudes(history->pitch, synth->pitch, n, history->amplitudes, from, MAX_HARMONICS);
  resample_amplitudes(current->pitch, synth->pitch, n, current->amplitudes, to, MAX_HARMONICS);
  for (int32_t h = 0; h < n; ++h)
    synth->amplitudes[h] = static_cast<float>(from[h] + (static_cast<double>(to[h]) - from[h]) * t);
  for (int32_t h = n > 0 ? n : 0; h < MAX_HARMONICS; ++h) synth->amplitudes[h] = 0.0f;

  interpolate_lsf(current->lsf, history->lsf, t, synth->lsf);
  synth->pv = t < 0.5f ? history->pv : current->pv;

  --synth->remaining;
  *needsInput = synth->remaining == 0 ? 1 : 0;
  if (synth->remaining == 0) {
    for (int h = 0; h < MAX_HARMONICS; ++h) history->amplitudes[h] = current->amplitudes[h];
    for (int i = 0; i < LPC_ORDER; ++i) history->lsf[i] = current->lsf[i];
    history->pv = current->pv;
    history->pitch = current->pitch;
  }
}
