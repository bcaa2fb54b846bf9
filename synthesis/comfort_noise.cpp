// SPDX-License-Identifier: BSD-2-Clause
// Products are formed in double and rounded to float where they are stored.
#include "synthesis/comfort_noise.h"

#include <cmath>

#include "dsp/numeric.h"

// Background-noise parameters: flat harmonics at the tracked level on a
// pitch of 125 samples, the tracked envelope with its LSFs at least 45 Hz
// apart.
static void make_comfort_noise(const ComfortState *comfort, FrameParams *params) {
  params->resEnergy = comfort->level;
  params->pitch = 125.0f;
  params->pv = 0.0f;
  const int32_t n = harmonic_count(125.0f);
  const float two = 2.0f;
  const float a = static_cast<float>(std::sqrt(two * static_cast<double>(params->resEnergy) / n));
  for (int32_t h = 0; h < MAX_HARMONICS; ++h) params->amplitudes[h] = h < n ? a : 0.0f;
  for (int i = 0; i < LPC_ORDER; ++i) params->lsf[i] = comfort->lsf[i];
  for (int i = 1; i < LPC_ORDER; ++i) {
    double floorHz = static_cast<double>(params->lsf[i - 1]) + 45.0;
    if (floorHz > params->lsf[i]) params->lsf[i] = static_cast<float>(floorHz);
  }
}

// Unvoiced and silent frames pull the background envelope slowly towards
// theirs; the level drops at once to a quieter frame and otherwise rises by
// 1 % a call.
static void track_background(ComfortState *comfort, const FrameParams *params) {
  const float keep = 0.97f;
  const double follow = 1.0 - static_cast<double>(keep);  // 0.029999971389770508
  for (int i = 0; i < LPC_ORDER; ++i)
    comfort->lsf[i] =
        static_cast<float>(follow * params->lsf[i] + keep * static_cast<double>(comfort->lsf[i]));
  if (params->resEnergy < comfort->level) {
    comfort->level = params->resEnergy;
  } else {
    const float rise = 1.01f;
    comfort->level = static_cast<float>(static_cast<double>(comfort->level) * rise);
  }
}

void comfort_update(ComfortState *comfort, FrameParams *params) {
  if (comfort->frameAvailable == 0) {
    make_comfort_noise(comfort, params);
  } else if (params->pv == 0.0f) {
    track_background(comfort, params);
  }

  if (comfort->frameAvailable == 1 && comfort->prevAvailable == 0) comfort->fadeIn = 3;
  if (comfort->fadeIn > 0) {
    --comfort->fadeIn;
    const float third = 0.33333334f;
    const float g = static_cast<float>((3 - comfort->fadeIn) * static_cast<double>(third));
    for (int h = 0; h < MAX_HARMONICS; ++h)
      params->amplitudes[h] = static_cast<float>(static_cast<double>(params->amplitudes[h]) * g);
  }

  comfort->prevAvailable = comfort->frameAvailable;
  comfort->frameAvailable = 1;
}
