// SPDX-License-Identifier: BSD-2-Clause
#include "speech_signal.h"

#include <cmath>

namespace {

const double kPi = 3.141592653589793;
const double kRate = 8000.0;
const int32_t kRamp = 80;         // samples over which levels move to a new segment's
const int32_t kFormantStep = 40;  // samples between formant coefficient updates
const double kPowerKeep = 0.998;  // running mean square: about 60 ms

uint32_t next_seed(uint32_t seed) { return seed * 1664525u + 1013904223u; }

// Uniform in [0, 1).
double uniform(SpeechSignal *s) {
  s->seed = next_seed(s->seed);
  return static_cast<double>(s->seed >> 8) / 16777216.0;
}

double uniform_in(SpeechSignal *s, double low, double high) {
  return low + (high - low) * uniform(s);
}

int32_t pick(SpeechSignal *s, int32_t count) {
  int32_t i = static_cast<int32_t>(uniform(s) * count);
  return i < count ? i : count - 1;
}

// cos(x) for 0 <= x <= pi by its series; a few units in the last place are
// plenty for a test signal, and the result is the same everywhere.
double series_cos(double x) {
  if (x > kPi / 2) return -series_cos(kPi - x);
  double x2 = x * x, term = 1.0, sum = 1.0;
  for (int k = 1; k <= 12; ++k) {
    term = -term * x2 / ((2.0 * k - 1.0) * (2.0 * k));
    sum += term;
  }
  return sum;
}

// exp(x) for -1 <= x <= 0 by its series.
double series_exp(double x) {
  double term = 1.0, sum = 1.0;
  for (int k = 1; k <= 20; ++k) {
    term = term * x / k;
    sum += term;
  }
  return sum;
}

void tune(Resonator *r, double frequency, double bandwidth) {
  double radius = series_exp(-kPi * bandwidth / kRate);
  r->b = 2.0 * radius * series_cos(2.0 * kPi * frequency / kRate);
  r->c = -radius * radius;
  r->a = 1.0 - r->b - r->c;
}

double resonate(Resonator *r, double x) {
  double y = r->a * x + r->b * r->y1 + r->c * r->y2;
  r->y2 = r->y1;
  r->y1 = y;
  return y;
}

void tune_formants(SpeechSignal *s) {
  double t = static_cast<double>(s->position) / s->length;
  for (int i = 0; i < 3; ++i)
    tune(&s->formants[i], s->formantFrom[i] + (s->formantTo[i] - s->formantFrom[i]) * t,
         s->bandwidth[i]);
}

// Chooses the next segment. Pitch and formants continue from where the
// last segment left them and glide to new targets.
void start_segment(SpeechSignal *s, int32_t kind) {
  static const double kVoicedLevels[] = {300, 700, 1400, 2500, 4000, 5500, 7000};
  static const double kNoiseLevels[] = {150, 400, 900, 1800, 3500};
  static const double kBackgroundLevels[] = {8, 15, 30};
  s->kind = kind;
  s->position = 0;
  s->f0From = s->f0To;
  // A random glide of up to a third either way, pulled halfway (in the log)
  // towards 150 Hz so that the pitch wanders but does not stick at a bound.
  double f0 = s->f0From * uniform_in(s, 0.75, 1.33) * std::sqrt(150.0 / s->f0From);
  s->f0To = f0 < 75 ? 75 : (f0 > 330 ? 330 : f0);
  for (int i = 0; i < 3; ++i) s->formantFrom[i] = s->formantTo[i];
  s->formantTo[0] = uniform_in(s, 250, 850);
  s->formantTo[1] = uniform_in(s, s->formantTo[0] + 250, 2500);
  s->formantTo[2] = uniform_in(s, s->formantTo[1] + 300, 3500);
  s->bandwidth[0] = uniform_in(s, 60, 150);
  s->bandwidth[1] = uniform_in(s, 80, 200);
  s->bandwidth[2] = uniform_in(s, 120, 300);
  tune(&s->hiss, uniform_in(s, 1500, 3600), uniform_in(s, 800, 2000));

  double voiced = kVoicedLevels[pick(s, 7)];
  s->voicedTarget = s->noiseTarget = 0;
  switch (kind) {
    case SEGMENT_VOICED:
      s->length = static_cast<int32_t>(uniform_in(s, 1200, 4800));
      s->voicedTarget = voiced;
      break;
    case SEGMENT_MIXED:
      s->length = static_cast<int32_t>(uniform_in(s, 1200, 4000));
      s->voicedTarget = voiced;
      s->noiseTarget = voiced * uniform_in(s, 0.2, 0.6);
      break;
    case SEGMENT_UNVOICED:
      s->length = static_cast<int32_t>(uniform_in(s, 400, 2000));
      s->noiseTarget = kNoiseLevels[pick(s, 5)];
      break;
    case SEGMENT_BACKGROUND:
      s->length = static_cast<int32_t>(uniform_in(s, 800, 6400));
      s->noiseTarget = kBackgroundLevels[pick(s, 3)];
      break;
    default: s->length = static_cast<int32_t>(uniform_in(s, 400, 4000)); break;
  }
  tune_formants(s);
}

int32_t next_kind(SpeechSignal *s) {
  // Weights out of 100: voiced 40, mixed 15, unvoiced 20, background 18, zero 7.
  double u = uniform(s) * 100;
  if (u < 40) return SEGMENT_VOICED;
  if (u < 55) return SEGMENT_MIXED;
  if (u < 75) return SEGMENT_UNVOICED;
  if (u < 93) return SEGMENT_BACKGROUND;
  return SEGMENT_ZERO;
}

double next_sample(SpeechSignal *s) {
  if (s->position == s->length) start_segment(s, next_kind(s));
  if (s->position % kFormantStep == 0) tune_formants(s);
  // Levels move linearly to the segment's targets over kRamp samples and
  // then sit exactly on them (digital silence is exactly 0).
  if (s->position < kRamp) {
    s->voicedLevel += (s->voicedTarget - s->voicedLevel) / (kRamp - s->position);
    s->noiseLevel += (s->noiseTarget - s->noiseLevel) / (kRamp - s->position);
  } else {
    s->voicedLevel = s->voicedTarget;
    s->noiseLevel = s->noiseTarget;
  }
  double t = static_cast<double>(s->position) / s->length;
  double f0 = s->f0From + (s->f0To - s->f0From) * t;
  s->position += 1;

  // Voiced path: a DC-free pulse train through the formant cascade. It runs
  // all the time, so that a voiced segment starts with settled filters.
  s->phase += f0 / kRate;
  double pulse = -f0 / kRate;
  if (s->phase >= 1.0) {
    s->phase -= 1.0;
    pulse += 1.0;
  }
  double v = pulse;
  for (int i = 0; i < 3; ++i) v = resonate(&s->formants[i], v);
  s->voicedPower = kPowerKeep * s->voicedPower + (1 - kPowerKeep) * v * v;

  double u1 = uniform(s);
  double u2 = uniform(s);
  double n = resonate(&s->hiss, u1 + u2 - 1.0);
  s->noisePower = kPowerKeep * s->noisePower + (1 - kPowerKeep) * n * n;

  double y = 0;
  if (s->voicedLevel != 0) y += s->voicedLevel * v / std::sqrt(s->voicedPower + 1e-30);
  if (s->noiseLevel != 0) y += s->noiseLevel * n / std::sqrt(s->noisePower + 1e-30);
  return y;
}

}  // namespace

void speech_signal_init(SpeechSignal *s, uint32_t seed) {
  *s = SpeechSignal{};
  s->seed = seed;
  s->f0To = 120;
  s->formantTo[0] = 500;
  s->formantTo[1] = 1500;
  s->formantTo[2] = 2500;
  start_segment(s, SEGMENT_VOICED);
  // Settle the filters and the running powers before the first sample.
  for (int i = 0; i < 2000; ++i) {
    if (s->position == s->length) s->position = 0;
    next_sample(s);
  }
  start_segment(s, SEGMENT_VOICED);
  s->voicedLevel = s->voicedTarget;
}

void speech_signal_generate(SpeechSignal *s, int16_t *out, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    double y = next_sample(s);
    if (y > 32767) y = 32767;
    if (y < -32767) y = -32767;
    out[i] = static_cast<int16_t>(y < 0 ? y - 0.5 : y + 0.5);
  }
}
