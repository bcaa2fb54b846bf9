// SPDX-License-Identifier: BSD-2-Clause
// Voice-activity detection. Levels and thresholds are kept in floats; the
// arithmetic between stores is done in double precision.
#include "analysis/voice_activity.h"

#include <cmath>

#include "codec/base/memory.h"

uint16_t vad_state_create(VadState **out) {
  VadState *s = static_cast<VadState *>(codec_alloc(sizeof(VadState)));
  *out = s;
  if (!s) return 1;
  s->prevLevel = 50.0f;
  s->frameCount = 0;
  s->speechLevel = 70.0f;
  s->backgroundLevel = 50.0f;
  s->hangover = 0;
  s->voicingHangover = 0;
  s->prevDecision = 1;
  s->spread = 20.0f;
  return 0;
}

void vad_state_destroy(VadState **state) {
  if (!state || !*state) return;
  codec_free(*state);
  *state = nullptr;
}

void detect_voice_activity(VadState *state, float framePower, float correlation,
                           int16_t *speechFlag, int16_t *voicingPermission) {
  const float p = state->prevLevel;
  const float level = static_cast<float>(10.0 * std::log10(static_cast<double>(framePower)));
  state->prevLevel = level;

  // A strongly periodic frame: the speech level decays slowly and jumps up
  // to the level of such frames.
  if (correlation > 0.7) {
    state->speechLevel = static_cast<float>(state->speechLevel - 0.1125);
    if (p > state->speechLevel) state->speechLevel = p;
  }
  // A clearly aperiodic frame: the background level rises by about 1 dB per
  // frame and drops at once to the level of such frames.
  if (state->frameCount > 4 && correlation < 0.5) {
    state->backgroundLevel = static_cast<float>(state->backgroundLevel + 0.99999905);
    if (p < state->backgroundLevel && p > 10.0f) state->backgroundLevel = p;
  }

  const float spread = static_cast<float>(
      0.85 * state->spread +
      0.14999998 * (static_cast<double>(state->speechLevel) - state->backgroundLevel));
  const double share = state->prevDecision == 1 ? 0.2 : 0.3;
  const float threshold = static_cast<float>(state->backgroundLevel + spread * share);
  // Keep the background within 15 dB of the speech level once adapting.
  if (state->frameCount > 4 && spread < 15.0f) {
    state->backgroundLevel = static_cast<float>(state->speechLevel - 15.0);
  }

  const int16_t decision = (p > threshold || level > threshold) ? 1 : 0;
  int16_t flag = decision;
  if (decision == 0) {
    if (state->prevDecision == 1) {
      // Speech has just ended: the closer the levels, the longer the hangover.
      if (spread <= 15.0f) {
        state->hangover = 40;
      } else if (spread >= 35.0f) {
        state->hangover = 10;
      } else {
        state->hangover = static_cast<int16_t>(62.5 - 1.5 * spread);
      }
    }
    state->hangover = static_cast<int16_t>(state->hangover - 1);
    if (state->hangover > 0) {
      flag = 1;
    } else {
      state->hangover = 0;
    }
  }

  int16_t permission = decision;
  if (spread > 10.0f && correlation > 0.513) permission = 1;
  if (permission == 1) {
    state->voicingHangover = 0;
  } else {
    if (state->voicingHangover <= 4) permission = 1;
    if (state->voicingHangover < 5)
      state->voicingHangover = static_cast<int16_t>(state->voicingHangover + 1);
  }

  if (state->frameCount < 5) state->frameCount = static_cast<int16_t>(state->frameCount + 1);
  state->prevDecision = decision;
  state->spread = spread;
  *speechFlag = flag;
  *voicingPermission = permission;
}
