#include "analysis_state.h"

#include "memory.h"

uint16_t analysis_create(AnalysisState **out, ProbeRegistry *registry) {
  AnalysisState *s = static_cast<AnalysisState *>(codec_alloc(sizeof(AnalysisState)));
  *out = s;
  if (!s) return 1;
  if (frame_params_create(&s->params, registry) != 0) return 1;
  s->autocorrelation = static_cast<float *>(codec_alloc(AUTOCORRELATION_LAGS * sizeof(float)));
  if (!s->autocorrelation) return 1;
  s->registry = registry;
  s->postEncodeProbe = probe_register(registry, "post encode");
  if (!s->postEncodeProbe) return 1;
  s->postCalcResAmpsProbe = probe_register(registry, "post calc res amps rt");
  if (!s->postCalcResAmpsProbe) return 1;
  value_register_constant(registry, 8000, "rate");
  value_register_constant(registry, MAX_HARMONICS, "max harmonics");
  value_register_constant(registry, 180, "frame length");
  value_register(registry, &s->autocorrelation[0], VALUE_TYPE_FLOAT, "energy");
  return 0;
}

uint16_t analysis_destroy(AnalysisState **state) {
  if (!state || !*state) return 0;
  AnalysisState *s = *state;
  frame_params_destroy(&s->params);
  codec_free(s->autocorrelation);
  codec_free(s);
  *state = nullptr;
  return 0;
}

uint16_t analyze_frame(const int16_t *, AnalysisState *state) {
  probe_fire(state->postEncodeProbe);
  return 0;
}
