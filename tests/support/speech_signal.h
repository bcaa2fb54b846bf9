// SPDX-License-Identifier: BSD-2-Clause
// A deterministic, endless speech-like test signal at 8000 Hz: voiced
// stretches (a pulse train with gliding pitch through three moving formant
// resonators), mixed stretches (voiced plus noise), unvoiced noise bursts,
// quiet background and digital silence, in seeded random order, lengths and
// levels, so that every frame class of the codec turns up.
//
// The same seed gives the same samples on every platform with IEEE double
// arithmetic: the generator uses only +, -, *, / and sqrt (its cosine and
// exponential are series of its own), never the C library's
// transcendental functions, whose last bits differ between libraries.
#ifndef TQ8_TESTS_SPEECH_SIGNAL_H
#define TQ8_TESTS_SPEECH_SIGNAL_H

#include <cstdint>

enum SegmentKind {
  SEGMENT_VOICED = 0,
  SEGMENT_MIXED = 1,
  SEGMENT_UNVOICED = 2,
  SEGMENT_BACKGROUND = 3,  // quiet noise, some 60 dB below speech
  SEGMENT_ZERO = 4,        // digital silence
  SEGMENT_KINDS = 5
};

struct Resonator {
  double a, b, c;  // y = a x + b y1 + c y2 (unit gain at 0 Hz)
  double y1, y2;
};

struct SpeechSignal {
  uint32_t seed;        // generator state of every random choice and the noise
  int32_t kind;         // SegmentKind of the current segment
  int32_t length;       // samples in the current segment
  int32_t position;     // samples of it already generated
  double f0From, f0To;  // pitch glide over the segment, Hz
  double formantFrom[3], formantTo[3];
  double bandwidth[3];
  double voicedTarget, noiseTarget;  // RMS levels the segment aims at
  double voicedLevel, noiseLevel;    // current levels, ramping to the targets
  double phase;                      // pitch phase in cycles
  double voicedPower;                // running mean square of the voiced path
  double noisePower;
  Resonator formants[3];
  Resonator hiss;  // colours the noise
};

// Starts the signal for a seed; the first segment is voiced.
void speech_signal_init(SpeechSignal *signal, uint32_t seed);
// Appends the next count samples to out.
void speech_signal_generate(SpeechSignal *signal, int16_t *out, int32_t count);

#endif
