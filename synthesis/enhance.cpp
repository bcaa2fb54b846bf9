// SPDX-License-Identifier: BSD-2-Clause
// The enhancement of decoded speech (see enhance.h). The envelope comes from
// the latest ENHANCE_WINDOW samples every ENHANCE_UPDATE samples, so the
// filter follows the speech without looking ahead.
#include "synthesis/enhance.h"

#include <cmath>

namespace {

const double kPi = 3.14159265358979323846;
// Below this mean power per sample (about -90 dBFS) the signal is treated
// as silence: the filter goes flat instead of shaping rounding noise.
const double kSilencePower = 1.0;
// The gain control's power smoothing per sample (a time constant of 64
// samples, 8 ms) and its gain smoothing.
const double kPowerSmoothing = 1.0 / 64.0;
const double kGainSmoothing = 1.0 / 32.0;
const int kTiltTaps = 24;  // impulse-response samples that estimate the filter's tilt

void flat_filter(EnhanceState *s) {
  for (int k = 0; k <= ENHANCE_ORDER; ++k) {
    s->numerator[k] = k == 0 ? 1.0f : 0.0f;
    s->denominator[k] = k == 0 ? 1.0f : 0.0f;
  }
  s->tiltCoefficient = 0.0f;
}

// Levinson-Durbin on R[0..ENHANCE_ORDER]: a[0] = 1. Returns false when the
// recursion meets a non-positive error (no usable envelope).
bool levinson(const double *R, double *a) {
  double error = R[0];
  a[0] = 1.0;
  for (int k = 1; k <= ENHANCE_ORDER; ++k) a[k] = 0.0;
  for (int i = 1; i <= ENHANCE_ORDER; ++i) {
    double acc = R[i];
    for (int j = 1; j < i; ++j) acc += a[j] * R[i - j];
    double k = -acc / error;
    double next[ENHANCE_ORDER + 1];
    for (int j = 1; j < i; ++j) next[j] = a[j] + k * a[i - j];
    for (int j = 1; j < i; ++j) a[j] = next[j];
    a[i] = k;
    error *= 1.0 - k * k;
    if (!(error > 0.0)) return false;
  }
  return true;
}

// A new envelope from the ring, and the filter and tilt correction made
// from it.
void update_filter(EnhanceState *s) {
  double x[ENHANCE_WINDOW];
  for (int i = 0; i < ENHANCE_WINDOW; ++i) {
    int32_t at = (s->historyNext + i) % ENHANCE_WINDOW;
    x[i] = static_cast<double>(s->history[at]) * s->window[i];
  }
  double R[ENHANCE_ORDER + 1];
  for (int k = 0; k <= ENHANCE_ORDER; ++k) {
    double acc = 0.0;
    for (int i = k; i < ENHANCE_WINDOW; ++i) acc += x[i] * x[i - k];
    R[k] = acc;
  }
  if (!(R[0] > kSilencePower * static_cast<double>(ENHANCE_WINDOW))) {
    flat_filter(s);
    return;
  }
  // A Gaussian lag window (60 Hz) and a white-noise floor of -40 dB keep
  // the envelope smooth and its poles inside the circle.
  R[0] *= 1.0001;
  for (int k = 1; k <= ENHANCE_ORDER; ++k) {
    double w = 2.0 * kPi * 60.0 * k / 8000.0;
    R[k] *= std::exp(-0.5 * w * w);
  }
  double a[ENHANCE_ORDER + 1];
  if (!levinson(R, a)) {
    flat_filter(s);
    return;
  }
  double g1 = 1.0, g2 = 1.0;
  for (int k = 0; k <= ENHANCE_ORDER; ++k) {
    s->numerator[k] = static_cast<float>(a[k] * g1);
    s->denominator[k] = static_cast<float>(a[k] * g2);
    g1 *= s->settings.numeratorGamma;
    g2 *= s->settings.denominatorGamma;
  }
  // The filter's tilt: the first normalized autocorrelation of its impulse
  // response. Only a low-pass tilt (positive) is corrected.
  double h[kTiltTaps];
  for (int n = 0; n < kTiltTaps; ++n) {
    double acc = n <= ENHANCE_ORDER ? s->numerator[n] : 0.0;
    for (int k = 1; k <= ENHANCE_ORDER && k <= n; ++k) acc -= s->denominator[k] * h[n - k];
    h[n] = acc;
  }
  double r0 = 0.0, r1 = 0.0;
  for (int n = 0; n < kTiltTaps; ++n) {
    r0 += h[n] * h[n];
    if (n + 1 < kTiltTaps) r1 += h[n] * h[n + 1];
  }
  double k1 = r0 > 0.0 ? r1 / r0 : 0.0;
  s->tiltCoefficient = k1 > 0.0 ? static_cast<float>(s->settings.tilt * k1) : 0.0f;
}

}  // namespace

EnhanceSettings enhance_default_settings() {
  EnhanceSettings s;
  // Tuned on held-out recorded speech (bench/quality/README.md): the
  // largest PESQ gain whose high band stays within 2 dB of the plain
  // decoder's and whose STOI does not fall.
  s.numeratorGamma = 0.5f;
  s.denominatorGamma = 0.7f;
  s.tilt = 0.7f;
  // The plain decoder's output is 1.0-1.2 dB quieter than its input on 10 s
  // of recorded speech and 1.7-1.9 dB on short prompts: +1.5 dB brings both
  // within 0.5 dB of the input.
  s.levelGain = 1.1885f;
  return s;
}

void enhance_reset(EnhanceState *s, const EnhanceSettings &settings) {
  s->settings = settings;
  for (int i = 0; i < ENHANCE_WINDOW; ++i) {
    s->window[i] = static_cast<float>(
        0.54 - 0.46 * std::cos(2.0 * kPi * (i + 0.5) / static_cast<double>(ENHANCE_WINDOW)));
    s->history[i] = 0.0f;
  }
  s->historyNext = 0;
  flat_filter(s);
  for (int k = 0; k < ENHANCE_ORDER; ++k) {
    s->inputMemory[k] = 0.0f;
    s->outputMemory[k] = 0.0f;
  }
  s->tiltMemory = 0.0f;
  s->inputPower = 0.0f;
  s->outputPower = 0.0f;
  s->gain = 1.0f;
  s->untilUpdate = ENHANCE_UPDATE;
}

void enhance_samples(EnhanceState *s, int16_t *pcm, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (s->untilUpdate == 0) {
      update_filter(s);
      s->untilUpdate = ENHANCE_UPDATE;
    }
    --s->untilUpdate;
    const double x = pcm[i];
    s->history[s->historyNext] = pcm[i];
    s->historyNext = (s->historyNext + 1) % ENHANCE_WINDOW;

    // Zeros, poles, tilt correction.
    double v = x;
    for (int k = 1; k <= ENHANCE_ORDER; ++k) v += s->numerator[k] * s->inputMemory[k - 1];
    for (int k = 1; k <= ENHANCE_ORDER; ++k) v -= s->denominator[k] * s->outputMemory[k - 1];
    for (int k = ENHANCE_ORDER - 1; k > 0; --k) {
      s->inputMemory[k] = s->inputMemory[k - 1];
      s->outputMemory[k] = s->outputMemory[k - 1];
    }
    s->inputMemory[0] = static_cast<float>(x);
    s->outputMemory[0] = static_cast<float>(v);
    double y = v - s->tiltCoefficient * s->tiltMemory;
    s->tiltMemory = static_cast<float>(v);

    // Gain control: the filtered power follows the input's.
    double pin = s->inputPower + kPowerSmoothing * (x * x - s->inputPower);
    double pout = s->outputPower + kPowerSmoothing * (y * y - s->outputPower);
    s->inputPower = static_cast<float>(pin);
    s->outputPower = static_cast<float>(pout);
    double target = pout > 0.0 ? std::sqrt(pin / pout) : 1.0;
    if (target > 4.0) target = 4.0;
    target *= s->settings.levelGain;
    double gain = s->gain + kGainSmoothing * (target - s->gain);
    s->gain = static_cast<float>(gain);

    double out = std::nearbyint(y * gain);
    if (out > 32767.0) out = 32767.0;
    if (out < -32768.0) out = -32768.0;
    pcm[i] = static_cast<int16_t>(out);
  }
}
