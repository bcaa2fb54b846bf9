// SPDX-License-Identifier: BSD-2-Clause
// Speech for the whole-frame benchmarks and the frame driver.
#ifndef TQ8_BENCH_SPEECH_H
#define TQ8_BENCH_SPEECH_H

#include <cstdint>
#include <string>
#include <vector>

// Reads 16-bit 8000 Hz mono samples from a .wav file (PCM, those three
// properties checked) or a headerless .raw file. Returns false if the file
// cannot be read or is of another kind.
bool read_speech_file(const std::string &path, std::vector<int16_t> *samples);

// At least `seconds` of speech: the file named by the environment variable
// TQ8_BENCH_SPEECH if set; else the English prompts of Debian's
// asterisk-core-sounds-en-wav in name order (tones and beeps left out) when
// installed; else a generated speech-like signal. *source says which.
std::vector<int16_t> bench_speech(double seconds, std::string *source);

// A speech-like signal: syllables of pulse trains with gliding pitch through
// three formant resonators, noise bursts and pauses, the same on every call.
std::vector<int16_t> generated_speech(double seconds);

#endif
