#include "speech_input.h"

#include <sndfile.h>
#include <soxr.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "lbc.h"

namespace {

const double kMaxConvertedSamples = 2147483648.0;

int16_t to_sample(double v) {
  double s = std::nearbyint(v * 32768.0);
  if (s > 32767.0) s = 32767.0;
  if (s < -32768.0) s = -32768.0;
  return static_cast<int16_t>(s);
}

std::string quoted(const std::string &path) { return "'" + path + "'"; }

// The mixdown and rate conversion of mono float samples, then rounding.
bool finish_speech(std::vector<float> *mono, double rate, std::vector<int16_t> *pcm,
                   std::string *error) {
  if (rate != LBC_SAMPLE_RATE && !mono->empty()) {
    double length = std::ceil(static_cast<double>(mono->size()) * LBC_SAMPLE_RATE / rate) + 16;
    if (!(length <= kMaxConvertedSamples)) {
      *error = "the rate conversion would make more than 2**31 samples";
      return false;
    }
    size_t outLength = static_cast<size_t>(length);
    std::vector<float> resampled(outLength);
    size_t done = 0;
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t e = soxr_oneshot(rate, LBC_SAMPLE_RATE, 1, mono->data(), mono->size(), nullptr,
                                  resampled.data(), outLength, &done, nullptr, &quality, nullptr);
    if (e) {
      *error = std::string("cannot convert the rate to 8000 Hz: ") + e;
      return false;
    }
    resampled.resize(done);
    mono->swap(resampled);
  }
  pcm->resize(mono->size());
  for (size_t i = 0; i < mono->size(); ++i) (*pcm)[i] = to_sample((*mono)[i]);
  return true;
}

bool valid_rate(double rate, std::string *error) {
  if (std::isfinite(rate) && rate > 0) return true;
  *error = "the sample rate must be a positive number";
  return false;
}

}  // namespace

bool speech_from_float(const float *in, size_t frames, int channels, double rate,
                       std::vector<int16_t> *pcm, std::string *error) {
  if (!valid_rate(rate, error)) return false;
  std::vector<float> mono(frames);
  bool finite = true;
  for (size_t i = 0; i < frames; ++i) {
    double sum = 0;
    for (int c = 0; c < channels; ++c) sum += in[i * static_cast<size_t>(channels) + static_cast<size_t>(c)];
    mono[i] = static_cast<float>(sum / channels);
    finite = finite && std::isfinite(mono[i]);
  }
  if (!finite) {
    *error = "the samples contain NaN or infinity";
    return false;
  }
  return finish_speech(&mono, rate, pcm, error);
}

bool speech_from_int16(const int16_t *in, size_t frames, int channels, double rate,
                       std::vector<int16_t> *pcm, std::string *error) {
  if (!valid_rate(rate, error)) return false;
  if (channels == 1 && rate == LBC_SAMPLE_RATE) {
    pcm->assign(in, in + frames);
    return true;
  }
  const float scale = 1.0f / 32768.0f;
  std::vector<float> mono(frames);
  for (size_t i = 0; i < frames; ++i) {
    double sum = 0;
    for (int c = 0; c < channels; ++c)
      sum += static_cast<float>(in[i * static_cast<size_t>(channels) + static_cast<size_t>(c)]) * scale;
    mono[i] = static_cast<float>(sum / channels);
  }
  return finish_speech(&mono, rate, pcm, error);
}

bool read_audio_file(const std::string &path, AudioFile *file, bool *missing, std::string *error) {
  *missing = false;
  FILE *probe = std::fopen(path.c_str(), "rb");
  if (!probe) {
    *missing = true;
    *error = "cannot open " + quoted(path) + ": " + std::strerror(errno);
    return false;
  }
  std::fclose(probe);
  SF_INFO info{};
  SNDFILE *sf = sf_open(path.c_str(), SFM_READ, &info);
  if (!sf) {
    *error = "cannot read " + quoted(path) + ": not a supported audio file (" +
             sf_strerror(nullptr) + ")";
    return false;
  }
  if (info.frames <= 0 || info.channels <= 0 || info.samplerate <= 0) {
    sf_close(sf);
    *error = "cannot encode " + quoted(path) + ": the input is empty";
    return false;
  }
  file->samples.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  sf_count_t got = sf_readf_float(sf, file->samples.data(), info.frames);
  sf_close(sf);
  if (got <= 0) {
    *error = "cannot read " + quoted(path) + ": the audio data is corrupt";
    return false;
  }
  file->samples.resize(static_cast<size_t>(got) * static_cast<size_t>(info.channels));
  file->frames = got;
  file->channels = info.channels;
  file->rate = info.samplerate;
  return true;
}
