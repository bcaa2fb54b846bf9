// SPDX-License-Identifier: BSD-2-Clause
// Speech for the encoder, read in blocks: any audio file libsndfile reads,
// headerless raw samples of a described layout, or standard input (read as
// the audio file libsndfile recognises in its first bytes, else raw),
// converted to the codec's format by the client layer's conversion (mixed
// down, resampled, rounded), in blocks. Memory does not grow with the input.
#ifndef TQ8_TOOL_SPEECH_INPUT_H
#define TQ8_TOOL_SPEECH_INPUT_H

#include <cstdint>
#include <string>
#include <vector>

#include <tq8/lbc.h>
#include <tq8client/speech_convert.h>

#include "input_file.h"

// How headerless input is laid out.
enum RawFormat { RAW_S16LE, RAW_S16BE, RAW_S24LE, RAW_S32LE, RAW_U8, RAW_F32LE };

struct RawLayout {
  bool forced = false;  // read the input as raw whatever its name
  int rate = LBC_SAMPLE_RATE;
  int channels = 1;
  RawFormat format = RAW_S16LE;
};

// The raw format named by text ("s16le", ...); false when there is none.
bool parse_raw_format(const char *text, RawFormat *format);

// A source of interleaved float frames at its own rate and channel count:
// a table of operations and the state they work on.
struct AudioSource;
struct AudioSourceOps {
  // Up to maxFrames frames into buffer; *got is 0 only at the end.
  bool (*read)(AudioSource *source, float *buffer, size_t maxFrames, size_t *got,
               std::string *error);
  void (*close)(AudioSource *source);
};

struct AudioSource {
  const AudioSourceOps *ops = nullptr;
  void *state = nullptr;
  int rate = 0;
  int channels = 0;
  long long frames = -1;  // frames in all, -1 when unknown
};

struct SpeechInput {
  ByteInput bytes;  // the file or standard input
  AudioSource source;
  SpeechConverter converter{};
  bool converting = false;  // converter is open
  std::vector<float> frames;
  std::vector<int16_t> pcm;  // 8000 Hz samples made and not yet handed out
  size_t pcmRead = 0;
  long long framesRead = 0;  // of the source, for progress
  bool sourceEnded = false, flushed = false;
  std::string rawWarning;  // audio taken for raw samples, or empty
};

bool speech_open(const std::string &path, const RawLayout &raw, SpeechInput *in,
                 std::string *error);
// Up to max samples at 8000 Hz; *got is 0 only at the end.
bool speech_read(SpeechInput *in, int16_t *pcm, size_t max, size_t *got, std::string *error);
void speech_close(SpeechInput *in);
// The share of the input read so far, 0 to 1, or -1 when unknown.
double speech_progress(const SpeechInput &in);
// The warnings about the input: audio read as raw samples, NaN and
// infinite samples met.
std::vector<std::string> speech_warnings(const SpeechInput &in);

#endif
