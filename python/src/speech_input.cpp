#include "speech_input.h"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <tq8/lbc.h>
#include "tq8/speech_input.h"  // the command's rate limits

namespace {

// Frames mixed down, converted or read between two stop checks.
const size_t kPieceFrames = 65536;
// Frames tq8 asks libsndfile for at a time, and its bound on the floats of
// one read. Whether a damaged file fails depends on them: libsndfile
// reports damage with the read that meets it and clears it with the next.
const size_t kReadFrames = 1024, kReadFloats = 65536;
// Frames handed to the rate converter at a time.
const size_t kConvertFrames = 1024;
const double kMaxConvertedSamples = 2147483648.0;
const double kMaxReservedSamples = 1 << 28;

int16_t to_sample(double v) {
  double s = std::nearbyint(v * 32768.0);
  if (s > 32767.0) s = 32767.0;
  if (s < -32768.0) s = -32768.0;
  return static_cast<int16_t>(s);
}

std::string quoted(const std::string &path) { return "'" + path + "'"; }

std::string rate_range_text() {
  return std::to_string(kMinInputRate) + " to " + std::to_string(kMaxInputRate) + " Hz";
}

bool valid_rate(double rate, std::string *error) {
  if (rate >= kMinInputRate && rate <= kMaxInputRate) return true;
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", rate);
  *error = std::string("the sample rate of ") + text + " Hz is outside " + rate_range_text();
  return false;
}

// Mono float samples converted to 8000 Hz in blocks, as tq8 converts them.
bool convert_rate(const std::vector<float> &mono, double rate, std::vector<float> *out,
                  const StopCheck *check, std::string *error) {
  double length = std::ceil(static_cast<double>(mono.size()) * LBC_SAMPLE_RATE / rate) + 16;
  if (!(length <= kMaxConvertedSamples)) {
    *error = "the rate conversion would make more than 2**31 samples";
    return false;
  }
  soxr_error_t e = nullptr;
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_t r = soxr_create(rate, LBC_SAMPLE_RATE, 1, &e, nullptr, &quality, nullptr);
  if (e || !r) {
    *error = std::string("cannot convert the rate to 8000 Hz: ") + (e ? e : "out of memory");
    return false;
  }
  out->reserve(static_cast<size_t>(length));
  std::vector<float> block(static_cast<size_t>(kConvertFrames * LBC_SAMPLE_RATE / rate) + 1024);
  bool ok = true;
  size_t used = 0;
  for (size_t sinceCheck = 0; ok;) {
    // The input in blocks, then with no input until the converter has
    // delivered the last of it.
    size_t n = mono.size() - used < kConvertFrames ? mono.size() - used : kConvertFrames;
    size_t done = 0, made = 0;
    e = soxr_process(r, n > 0 ? mono.data() + used : nullptr, n, &done, block.data(), block.size(), &made);
    if (e) {
      *error = std::string("cannot convert the rate to 8000 Hz: ") + e;
      ok = false;
      break;
    }
    out->insert(out->end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(made));
    used += done;
    if (n == 0 && made == 0) break;
    sinceCheck += done;
    if (sinceCheck >= kPieceFrames) {
      sinceCheck = 0;
      if (stop_requested(check)) ok = false;
    }
  }
  soxr_delete(r);
  return ok;
}

// The rate conversion of mono float samples, then rounding.
bool finish_speech(std::vector<float> *mono, double rate, std::vector<int16_t> *pcm, const StopCheck *check,
                   std::string *error) {
  if (rate != LBC_SAMPLE_RATE && !mono->empty()) {
    std::vector<float> resampled;
    if (!convert_rate(*mono, rate, &resampled, check, error)) return false;
    mono->swap(resampled);
  }
  pcm->resize(mono->size());
  for (size_t i = 0; i < mono->size(); ++i) (*pcm)[i] = to_sample((*mono)[i]);
  return true;
}

// A sample as tq8 mixes it: NaN as silence and infinities as full scale,
// which would otherwise spread through the rate converter's filter.
float finite_sample(float v, long long *nonFinite) {
  if (std::isfinite(v)) return v;
  *nonFinite += 1;
  return std::isnan(v) ? 0.0f : (v > 0 ? 1.0f : -1.0f);
}

float finite_sample(int16_t v, long long *) { return static_cast<float>(v) / 32768.0f; }

// The mean of the channels of every frame, summed in double; false when
// the check says stop.
template <typename Sample>
bool mix_down(const Sample *in, size_t frames, int channels, std::vector<float> *mono, long long *nonFinite,
              const StopCheck *check) {
  mono->resize(frames);
  size_t c = static_cast<size_t>(channels);
  for (size_t start = 0; start < frames; start += kPieceFrames) {
    if (start > 0 && stop_requested(check)) return false;
    size_t end = frames - start < kPieceFrames ? frames : start + kPieceFrames;
    for (size_t i = start; i < end; ++i) {
      double sum = 0;
      for (size_t k = 0; k < c; ++k) sum += finite_sample(in[i * c + k], nonFinite);
      (*mono)[i] = static_cast<float>(sum / channels);
    }
  }
  return true;
}

}  // namespace

bool speech_from_float(const float *in, size_t frames, int channels, double rate,
                       std::vector<int16_t> *pcm, long long *nonFinite, const StopCheck *check,
                       std::string *error) {
  if (!valid_rate(rate, error)) return false;
  std::vector<float> mono;
  if (!mix_down(in, frames, channels, &mono, nonFinite, check)) return false;
  return finish_speech(&mono, rate, pcm, check, error);
}

std::string non_finite_warning(long long nonFinite) {
  if (nonFinite == 0) return "";
  return "the input held " + std::to_string(nonFinite) +
         " samples that are not numbers or infinite; NaN was read as 0, infinities as full scale";
}

bool speech_from_int16(const int16_t *in, size_t frames, int channels, double rate,
                       std::vector<int16_t> *pcm, const StopCheck *check, std::string *error) {
  if (!valid_rate(rate, error)) return false;
  if (channels == 1 && rate == LBC_SAMPLE_RATE) {
    pcm->assign(in, in + frames);
    return true;
  }
  std::vector<float> mono;
  long long none = 0;
  if (!mix_down(in, frames, channels, &mono, &none, check)) return false;
  return finish_speech(&mono, rate, pcm, check, error);
}

bool read_audio_file(const std::string &path, AudioFile *file, bool *missing, const StopCheck *check,
                     std::string *error) {
  *missing = false;
  FILE *probe = std::fopen(path.c_str(), "rb");
  if (!probe) {
    *missing = true;
    *error = "cannot open " + quoted(path) + ": " + std::strerror(errno);
    return false;
  }
  bool empty = std::fgetc(probe) == EOF;
  std::fclose(probe);
  if (empty) {
    *error = "cannot encode " + quoted(path) + ": the input is empty";
    return false;
  }
  SF_INFO info{};
  SNDFILE *sf = sf_open(path.c_str(), SFM_READ, &info);
  if (!sf) {
    *error = "cannot read " + quoted(path) + ": not a supported audio file (" + sf_strerror(nullptr) + ")";
    return false;
  }
  if (info.channels <= 0 || info.samplerate <= 0) {
    sf_close(sf);
    *error = "cannot read " + quoted(path) + ": it declares no channels or no sample rate";
    return false;
  }
  if (info.samplerate < kMinInputRate || info.samplerate > kMaxInputRate) {
    sf_close(sf);
    *error = "cannot read " + quoted(path) + ": its sample rate of " + std::to_string(info.samplerate) +
             " Hz is outside " + rate_range_text();
    return false;
  }
  // Blocks as tq8 reads them until a read delivers nothing, which ends the
  // file or, with the file's error set, reports damage. The declared length
  // only reserves room, and only as much as a real file may need.
  size_t channels = static_cast<size_t>(info.channels);
  size_t block = std::max<size_t>(1, std::min(kReadFrames, kReadFloats / channels));
  if (info.frames > 0 && static_cast<double>(info.frames) * info.channels <= kMaxReservedSamples)
    file->samples.reserve((static_cast<size_t>(info.frames) + block) * channels);
  size_t frames = 0;
  bool ok = true;
  for (size_t sinceCheck = 0;;) {
    file->samples.resize((frames + block) * channels);
    sf_count_t n = sf_readf_float(sf, file->samples.data() + frames * channels, static_cast<sf_count_t>(block));
    if (n <= 0) {
      if (sf_error(sf) != SF_ERR_NO_ERROR) {
        *error = "cannot read " + quoted(path) + ": the audio data is corrupt (" + sf_strerror(sf) + ")";
        ok = false;
      }
      break;
    }
    frames += static_cast<size_t>(n);
    sinceCheck += static_cast<size_t>(n);
    if (sinceCheck >= kPieceFrames) {
      sinceCheck = 0;
      if (stop_requested(check)) {
        ok = false;
        break;
      }
    }
  }
  sf_close(sf);
  if (!ok) return false;
  file->samples.resize(frames * channels);
  file->frames = static_cast<int64_t>(frames);
  file->channels = info.channels;
  file->rate = info.samplerate;
  return true;
}
