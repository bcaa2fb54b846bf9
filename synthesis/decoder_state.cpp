#include "decoder_state.h"

#include "memory.h"

uint16_t decoder_state_create(DecoderState **out, ProbeRegistry *registry) {
  DecoderState *s = static_cast<DecoderState *>(codec_alloc(sizeof(DecoderState)));
  *out = s;
  if (!s) return 1;
  if (frame_params_create(&s->params, registry) != 0) return 1;
  s->warp = 1.0f;
  s->needsInput = 1;
  s->registry = registry;
  s->preDecodeProbe = probe_register(registry, "pre decode");
  if (!s->preDecodeProbe) return 1;
  s->postDecodeProbe = probe_register(registry, "post decode");
  if (!s->postDecodeProbe) return 1;
  value_register_constant(registry, 8000, "rate");
  value_register_constant(registry, 180, "frame length");
  value_register(registry, &s->writeFlag, VALUE_TYPE_U8, "write flag");
  return 0;
}

void decoder_state_destroy(DecoderState **state) {
  if (!state || !*state) return;
  DecoderState *s = *state;
  frame_params_destroy(&s->params);
  codec_free(s);
  *state = nullptr;
}

uint16_t comfort_state_create(DecoderState *state) {
  ComfortState *c = static_cast<ComfortState *>(codec_alloc(sizeof(ComfortState)));
  state->comfort = c;
  if (!c) return 1;
  c->frameAvailable = 1;
  c->prevAvailable = 1;
  c->level = 500.0f;
  c->lsf = static_cast<float *>(codec_alloc(LPC_ORDER * sizeof(float)));
  if (!c->lsf) return 1;
  for (int i = 0; i < LPC_ORDER; ++i) c->lsf[i] = static_cast<float>(300 + 400 * i);
  return 0;
}

void comfort_state_destroy(DecoderState *state) {
  if (!state || !state->comfort) return;
  codec_free(state->comfort->lsf);
  codec_free(state->comfort);
  state->comfort = nullptr;
}

void comfort_update(ComfortState *comfort, FrameParams *) {
  comfort->prevAvailable = comfort->frameAvailable;
  comfort->frameAvailable = 1;
}

uint16_t synthesize_frame(int16_t *pcm, DecoderState *state) {
  probe_fire(state->preDecodeProbe);
  for (int i = 0; i < 180; ++i) pcm[i] = 0;
  probe_fire(state->postDecodeProbe);
  return 0;
}
