// Speech into the codec's input format (16-bit mono at 8000 Hz) exactly as
// tq8 encode makes it, and audio files read through libsndfile as tq8
// reads them, with its checks and messages.
#ifndef TQ8_PYTHON_SPEECH_INPUT_H
#define TQ8_PYTHON_SPEECH_INPUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "stop_check.h"

// Interleaved float samples (full scale -1..1) of `channels` channels at
// `rate` Hz: channels mixed down (their mean, summed in double), converted
// to 8000 Hz by libsoxr's high-quality resampler when the rate differs,
// then rounded to 16 bits with clipping. As in tq8, NaN is read as 0 and
// infinities as full scale; *nonFinite counts them. Fails with a message
// for a rate outside the range tq8 accepts. check (may be null) is asked
// between pieces; a stop fails without a message.
bool speech_from_float(const float *interleaved, size_t frames, int channels, double rate,
                       std::vector<int16_t> *pcm, long long *nonFinite, const StopCheck *check,
                       std::string *error);

// The warning tq8 gives for non-finite samples, empty for none.
std::string non_finite_warning(long long nonFinite);

// The same for 16-bit samples, which libsndfile hands to tq8 as s / 32768.
bool speech_from_int16(const int16_t *interleaved, size_t frames, int channels, double rate,
                       std::vector<int16_t> *pcm, const StopCheck *check, std::string *error);

struct AudioFile {
  std::vector<float> samples;  // interleaved, as libsndfile reads them as float
  int64_t frames;
  int channels;
  int rate;
};

// Reads every frame of a file libsndfile reads, in blocks as tq8 does, so
// that damaged data fails as it fails there. On failure returns false with
// tq8's message naming the file; *missing tells a file that cannot be
// opened at all.
bool read_audio_file(const std::string &path, AudioFile *file, bool *missing, const StopCheck *check,
                     std::string *error);

#endif
