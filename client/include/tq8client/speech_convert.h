// SPDX-License-Identifier: BSD-2-Clause
// Speech into the codec's input format (16-bit mono at 8000 Hz): the one
// conversion of tq8 encode, the Python package and every other client, so
// that all of them code the same samples from the same input.
//
// Interleaved float samples (full scale -1..1) of any channel count and
// rate are mixed down (the mean of the channels, summed in double),
// converted to 8000 Hz by libsoxr's high-quality resampler when the rate
// differs, and rounded to 16 bits with saturation. 16-bit samples count as
// s / 32768.
//
// Samples that are not finite: NaN is read as 0 and an infinity as full
// scale of its sign, since either would otherwise spread through the rate
// converter's filter. The converter counts them (nonFinite) and goes on;
// the client tells its user (tq8 and Python warn with
// non_finite_warning).
#ifndef TQ8_CLIENT_SPEECH_CONVERT_H
#define TQ8_CLIENT_SPEECH_CONVERT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <tq8client/stop_check.h>

// The input sample rates the conversion takes.
const int kMinInputRate = 1000, kMaxInputRate = 384000;

// True for a rate from kMinInputRate to kMaxInputRate; "1000 to 384000 Hz".
bool speech_rate_supported(double rate);
std::string speech_rate_range_text();

// A conversion in progress, fed in blocks of any size; memory does not
// grow with the input.
struct SpeechConverter {
  int channels;
  double rate;
  std::string what;  // the input as messages name it
  void *resampler;   // soxr_t when the rate is not 8000 Hz
  std::vector<float> mono, converted;
  long long nonFinite;  // NaN and infinite samples met
  bool ended;           // the resampler has delivered its last samples
};

// Starts a conversion of `channels` channels at `rate` Hz (a supported
// rate). False with a message naming `what` ("cannot convert what to 8000
// Hz: ...") when the resampler cannot be made; *c then holds nothing to end.
bool speech_converter_open(SpeechConverter *c, int channels, double rate, const std::string &what,
                           std::string *error);
// Converts `frames` frames, appending the samples made to *pcm.
bool speech_converter_feed(SpeechConverter *c, const float *interleaved, size_t frames,
                           std::vector<int16_t> *pcm, std::string *error);
bool speech_converter_feed_int16(SpeechConverter *c, const int16_t *interleaved, size_t frames,
                                 std::vector<int16_t> *pcm, std::string *error);
// The input has ended: appends the samples the resampler still holds.
bool speech_converter_end(SpeechConverter *c, std::vector<int16_t> *pcm, std::string *error);
void speech_converter_close(SpeechConverter *c);

// The warning about non-finite samples in `what` ("the input"), empty for
// none.
std::string non_finite_warning(const std::string &what, long long nonFinite);

// A whole input converted in one call (the Python package's): fails with
// a message for a rate outside the range, or when check (may be null),
// asked between pieces, says stop (then without a message).
bool speech_from_float(const float *interleaved, size_t frames, int channels, double rate,
                       std::vector<int16_t> *pcm, long long *nonFinite, const StopCheck *check,
                       std::string *error);
bool speech_from_int16(const int16_t *interleaved, size_t frames, int channels, double rate,
                       std::vector<int16_t> *pcm, const StopCheck *check, std::string *error);

struct AudioFile {
  std::vector<float> samples;  // interleaved, as libsndfile reads them as float
  int64_t frames;
  int channels;
  int rate;
};

// Reads every frame of a file libsndfile reads, in the blocks tq8 encode
// reads, so that damaged data fails as it fails there. On failure returns
// false with tq8's message naming the file; *missing tells a file that
// cannot be opened at all.
bool read_audio_file(const std::string &path, AudioFile *file, bool *missing,
                     const StopCheck *check, std::string *error);

// Frames tq8 asks libsndfile for at a time, and its bound on the floats of
// one read. Whether a damaged file fails depends on them: libsndfile
// reports damage with the read that meets it and clears it with the next.
const size_t kAudioReadFrames = 1024, kAudioReadFloats = 65536;
inline size_t audio_read_block(int channels) {
  size_t block = kAudioReadFloats / static_cast<size_t>(channels);
  return block < 1 ? 1 : block < kAudioReadFrames ? block : kAudioReadFrames;
}

#endif
