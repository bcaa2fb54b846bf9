// SPDX-License-Identifier: BSD-2-Clause
// The enhancement of decoded speech (see enhance.h). The envelope comes from
// the latest ENHANCE_WINDOW samples every ENHANCE_UPDATE samples, so the
// filter follows the speech without looking ahead.
#include "synthesis/enhance.h"

#include <algorithm>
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
const int kTiltTaps = 16;  // impulse-response samples that estimate the filter's tilt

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
  const int32_t start = s->historyNext;
  for (int i = 0; i < ENHANCE_WINDOW - start; ++i)
    x[i] = static_cast<double>(s->history[start + i]) * s->window[i];
  for (int i = ENHANCE_WINDOW - start; i < ENHANCE_WINDOW; ++i)
    x[i] = static_cast<double>(s->history[i - (ENHANCE_WINDOW - start)]) * s->window[i];
  // Four partial sums per lag, added in a fixed order.
  double R[ENHANCE_ORDER + 1];
  for (int k = 0; k <= ENHANCE_ORDER; ++k) {
    double acc[4] = {0.0, 0.0, 0.0, 0.0};
    int i = k;
    for (; i + 3 < ENHANCE_WINDOW; i += 4) {
      acc[0] += x[i] * x[i - k];
      acc[1] += x[i + 1] * x[i + 1 - k];
      acc[2] += x[i + 2] * x[i + 2 - k];
      acc[3] += x[i + 3] * x[i + 3 - k];
    }
    for (; i < ENHANCE_WINDOW; ++i) acc[0] += x[i] * x[i - k];
    R[k] = (acc[0] + acc[1]) + (acc[2] + acc[3]);
  }
  if (!(R[0] > kSilencePower * static_cast<double>(ENHANCE_WINDOW))) {
    flat_filter(s);
    return;
  }
  // A Gaussian lag window (60 Hz) and a white-noise floor of -40 dB keep
  // the envelope smooth and its poles inside the circle.
  R[0] *= 1.0001;
  for (int k = 1; k <= ENHANCE_ORDER; ++k) R[k] *= s->lagWindow[k];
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

// Without a postfilter (both gammas 0: a flat filter) the gain control has
// nothing to correct: the samples are scaled by the level gain alone.
void scale_samples(const EnhanceState *s, int16_t *pcm, uint32_t count) {
  const double levelGain = s->settings.levelGain;
  for (uint32_t i = 0; i < count; ++i) {
    double out = pcm[i] * levelGain;
    if (out > 32767.0) out = 32767.0;
    if (out < -32768.0) out = -32768.0;
    pcm[i] = static_cast<int16_t>(out >= 0.0 ? out + 0.5 : out - 0.5);
  }
}

}  // namespace

EnhanceSettings enhance_default_settings() {
  EnhanceSettings s;
  // The learned filter alone (its own postfilter included): the pole-zero
  // postfilter after it costs half the decoder's time again, and alone every
  // setting of it that raised PESQ lowered ViSQOL (bench/quality/README.md).
  s.learned = 1;
  s.numeratorGamma = 0.0f;
  s.denominatorGamma = 0.0f;
  s.tilt = 0.0f;
  s.levelGain = 1.0f;
  return s;
}

void enhance_reset(EnhanceState *s, const EnhanceSettings &settings) {
  s->settings = settings;
  learned_filter_reset(&s->learned);
  for (int i = 0; i < ENHANCE_WINDOW; ++i) {
    s->window[i] = static_cast<float>(
        0.54 - 0.46 * std::cos(2.0 * kPi * (i + 0.5) / static_cast<double>(ENHANCE_WINDOW)));
    s->history[i] = 0.0f;
  }
  s->historyNext = 0;
  for (int k = 0; k <= ENHANCE_ORDER; ++k) {
    double w = 2.0 * kPi * 60.0 * k / 8000.0;
    s->lagWindow[k] = static_cast<float>(std::exp(-0.5 * w * w));
  }
  flat_filter(s);
  for (int k = 0; k < ENHANCE_ORDER; ++k) {
    s->inputMemory[k] = 0.0f;
    s->outputMemory[k] = 0.0f;
  }
  s->tiltMemory = 0.0f;
  s->inputPower = 0.0f;
  s->outputPower = 0.0f;
  s->gain = 1.0f;
  s->gainTarget = 1.0f;
  s->untilUpdate = ENHANCE_UPDATE;
  s->untilGainTarget = 0;
}

void enhance_samples(EnhanceState *s, int16_t *pcm, uint32_t count) {
  if (s->settings.learned) learned_filter_samples(&s->learned, pcm, count);
  if (s->settings.numeratorGamma == 0.0f && s->settings.denominatorGamma == 0.0f) {
    if (s->settings.levelGain != 1.0f) scale_samples(s, pcm, count);
    return;
  }
  uint32_t i = 0;
  while (i < count) {
    if (s->untilUpdate == 0) {
      update_filter(s);
      s->untilUpdate = ENHANCE_UPDATE;
    }
    // A run of samples under one filter, its memories in locals.
    const uint32_t end = i + std::min<uint32_t>(count - i, static_cast<uint32_t>(s->untilUpdate));
    s->untilUpdate -= static_cast<int32_t>(end - i);
    double num[ENHANCE_ORDER + 1], den[ENHANCE_ORDER + 1];
    // The delay lines twice over, so that the last ENHANCE_ORDER values
    // are contiguous from p (newest first) without shifting. Their values
    // are rounded to float as the stored memories are.
    double inLine[2 * ENHANCE_ORDER], outLine[2 * ENHANCE_ORDER];
    for (int k = 0; k <= ENHANCE_ORDER; ++k) {
      num[k] = s->numerator[k];
      den[k] = s->denominator[k];
    }
    for (int k = 0; k < ENHANCE_ORDER; ++k) {
      inLine[k] = inLine[k + ENHANCE_ORDER] = s->inputMemory[k];
      outLine[k] = outLine[k + ENHANCE_ORDER] = s->outputMemory[k];
    }
    int p = 0;
    const double tilt = s->tiltCoefficient, levelGain = s->settings.levelGain;
    double tiltMemory = s->tiltMemory, pin = s->inputPower, pout = s->outputPower;
    double gain = s->gain, target = s->gainTarget;
    int32_t next = s->historyNext, untilTarget = s->untilGainTarget;
    for (; i < end; ++i) {
      const double x = pcm[i];
      s->history[next] = pcm[i];
      if (++next == ENHANCE_WINDOW) next = 0;

      // Zeros, poles, tilt correction.
      const double *pastIn = inLine + p, *pastOut = outLine + p;
      double v = x;
#pragma GCC unroll 10
      for (int k = 1; k <= ENHANCE_ORDER; ++k) v += num[k] * pastIn[k - 1];
#pragma GCC unroll 10
      for (int k = 1; k <= ENHANCE_ORDER; ++k) v -= den[k] * pastOut[k - 1];
      p = p == 0 ? ENHANCE_ORDER - 1 : p - 1;
      inLine[p] = inLine[p + ENHANCE_ORDER] = x;
      outLine[p] = outLine[p + ENHANCE_ORDER] = static_cast<float>(v);
      const double y = v - tilt * tiltMemory;
      tiltMemory = static_cast<float>(v);

      // Gain control: the filtered power follows the input's; the target
      // is renewed every ENHANCE_GAIN_STEP samples, the gain moves to it
      // sample by sample.
      pin = static_cast<float>(pin + kPowerSmoothing * (x * x - pin));
      pout = static_cast<float>(pout + kPowerSmoothing * (y * y - pout));
      if (--untilTarget <= 0) {
        double t = pout > 0.0 ? std::sqrt(pin / pout) : 1.0;
        target = static_cast<float>((t > 4.0 ? 4.0 : t) * levelGain);
        untilTarget = ENHANCE_GAIN_STEP;
      }
      gain = static_cast<float>(gain + kGainSmoothing * (target - gain));

      double out = y * gain;
      if (out > 32767.0) out = 32767.0;
      if (out < -32768.0) out = -32768.0;
      pcm[i] = static_cast<int16_t>(out >= 0.0 ? out + 0.5 : out - 0.5);
    }
    for (int k = 0; k < ENHANCE_ORDER; ++k) {
      s->inputMemory[k] = static_cast<float>(inLine[p + k]);
      s->outputMemory[k] = static_cast<float>(outLine[p + k]);
    }
    s->tiltMemory = static_cast<float>(tiltMemory);
    s->inputPower = static_cast<float>(pin);
    s->outputPower = static_cast<float>(pout);
    s->gain = static_cast<float>(gain);
    s->gainTarget = static_cast<float>(target);
    s->historyNext = next;
    s->untilGainTarget = untilTarget;
  }
}
