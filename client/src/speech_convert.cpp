// SPDX-License-Identifier: BSD-2-Clause
#include <tq8client/speech_convert.h>

#include <tq8client/audio_libraries.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <tq8/lbc.h>

namespace {

// Frames handed to the rate converter at a time.
const size_t kConvertFrames = 1024;
// Frames converted or read between two stop checks of a whole input.
const size_t kPieceFrames = 65536;
// 2^31 samples, the most that convert_whole lets a conversion make.
const double kMaxConvertedSamples = 2147483648.0;
// 2^28 samples, or 1 GiB as floats: the most that read_audio_file reserves on the word of a file's
// header.
const double kMaxReservedSamples = 1 << 28;

// A float sample as 16 bits, rounded to nearest (ties to even) and
// saturated. Saturating first gives the same results as rounding first,
// and within +-32768 adding and taking away 1.5 * 2^52 rounds exactly as
// nearbyint does in the default rounding mode (every double in
// [2^52, 2^53) is an integer), without a library call per sample.
int16_t to_sample(float v) {
  const double kRound = 6755399441055744.0;  // 1.5 * 2^52
  double s = static_cast<double>(v) * 32768.0;
  // Full scale is not symmetric: 1.0 scales to 32768 and is cut to 32767, while -1.0 gives -32768
  // exactly. A tie such as 2.5 then rounds to 2, and 3.5 to 4.
  if (s > 32767.0) s = 32767.0;
  if (s < -32768.0) s = -32768.0;
  s = (s + kRound) - kRound;
  return static_cast<int16_t>(s);
}

// Replaces NaN by 0 and an infinity by full scale of its sign, counting each. Without this one
// such sample would spoil the whole mix-down of its frame and, through the resampler's filter, its
// neighbours.
float finite_sample(float v, long long *nonFinite) {
  if (std::isfinite(v)) return v;
  *nonFinite += 1;
  return std::isnan(v) ? 0.0f : (v > 0 ? 1.0f : -1.0f);
}

// Divides by the same 32768 that to_sample multiplies by, so a 16-bit sample that is not mixed or
// resampled comes back exactly.
float finite_sample(int16_t v, long long *) { return static_cast<float>(v) / 32768.0f; }

std::string rate_error(const std::string &what, const char *reason) {
  return "cannot convert " + what + " to " + std::to_string(LBC_SAMPLE_RATE) + " Hz: " + reason;
}

// One block of at most kConvertFrames frames: mixed down, then converted
// or rounded.
template <typename Sample>
bool convert_block(SpeechConverter *c, const Sample *in, size_t frames, std::vector<int16_t> *pcm,
                   std::string *error) {
  size_t channels = static_cast<size_t>(c->channels);
  if (channels == 1 && !c->resampler) {
    // Mono at the codec's rate: the mix-down would give each sample back
    // unchanged (0 + v, divided by 1), so it is rounded at once.
    size_t start = pcm->size();
    // The pointer is taken after the resize, which may move the vector's data.
    pcm->resize(start + frames);
    int16_t *out = pcm->data() + start;
    for (size_t i = 0; i < frames; ++i) out[i] = to_sample(finite_sample(in[i], &c->nonFinite));
    return true;
  }
  for (size_t i = 0; i < frames; ++i) {
    // The mean, not the sum, goes on, so channels at full scale cannot clip: 1.0 and 0.5 give
    // 0.75. Index i stays inside mono because frames is at most kConvertFrames.
    double sum = 0;
    for (size_t k = 0; k < channels; ++k) sum += finite_sample(in[i * channels + k], &c->nonFinite);
    c->mono[i] = static_cast<float>(sum / static_cast<double>(channels));
  }
  if (!c->resampler) {
    for (size_t i = 0; i < frames; ++i) pcm->push_back(to_sample(c->mono[i]));
    return true;
  }
  soxr_t r = static_cast<soxr_t>(c->resampler);
  const SoxrFunctions *soxr = soxr_functions(nullptr);  // loaded when r was made
  size_t done = 0, made = 0;
  // The resampler may take only part of the input: if it uses 600 of 1024 frames, the next call
  // offers the other 424. What it made is appended before the offset moves on.
  for (size_t used = 0; used < frames; used += done) {
    soxr_error_t e = soxr->process(r, c->mono.data() + used, frames - used, &done,
                                   c->converted.data(), c->converted.size(), &made);
    if (e) {
      *error = rate_error(c->what, e);
      return false;
    }
    for (size_t i = 0; i < made; ++i) pcm->push_back(to_sample(c->converted[i]));
    // A call that neither took nor made anything would repeat for ever.
    if (done == 0 && made == 0) break;
  }
  return true;
}

// Cuts the input to the size of c->mono: 2500 frames go as 1024, 1024 and 452. The offset counts
// frames, so it is multiplied by the channels to index interleaved samples.
template <typename Sample>
bool convert(SpeechConverter *c, const Sample *in, size_t frames, std::vector<int16_t> *pcm,
             std::string *error) {
  size_t channels = static_cast<size_t>(c->channels);
  for (size_t at = 0; at < frames; at += kConvertFrames) {
    size_t n = std::min(kConvertFrames, frames - at);
    if (!convert_block(c, in + at * channels, n, pcm, error)) return false;
  }
  return true;
}

std::string quoted(const std::string &path) { return "'" + path + "'"; }

// Refuses NaN as well, since both comparisons in speech_rate_supported are then false.
bool valid_rate(double rate, std::string *error) {
  if (speech_rate_supported(rate)) return true;
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", rate);
  *error = std::string("the sample rate of ") + text + " Hz is outside " + speech_rate_range_text();
  return false;
}

// A whole input in pieces, with a stop check between them.
template <typename Sample>
bool convert_whole(const Sample *in, size_t frames, int channels, double rate,
                   std::vector<int16_t> *pcm, long long *nonFinite, const StopCheck *check,
                   std::string *error) {
  // An upper estimate that serves both the limit and the reservation. At twice the codec's rate,
  // 1001 frames give ceil(500.5) + 16 = 517. It is worked out in double, so a huge frame count
  // cannot wrap.
  double length = rate == LBC_SAMPLE_RATE
                      ? static_cast<double>(frames)
                      : std::ceil(static_cast<double>(frames) * LBC_SAMPLE_RATE / rate) + 16;
  // Written as a negation so that a NaN length is refused too.
  if (!(length <= kMaxConvertedSamples)) {
    *error = "the rate conversion would make more than 2**31 samples";
    return false;
  }
  SpeechConverter c;
  // A failed open leaves no resampler behind, so returning without a close leaks nothing.
  if (!speech_converter_open(&c, channels, rate, "the rate", error)) return false;
  pcm->clear();
  pcm->reserve(static_cast<size_t>(length));
  bool ok = true;
  for (size_t at = 0; ok && at < frames; at += kPieceFrames) {
    // A stop returns false without writing to error, which is how it differs from a failed
    // conversion. The samples made so far stay in pcm.
    if (at > 0 && stop_requested(check)) ok = false;
    size_t n = std::min(kPieceFrames, frames - at);
    if (ok) ok = convert(&c, in + at * static_cast<size_t>(channels), n, pcm, error);
  }
  // The resampler's tail is wanted only when the whole input went in.
  if (ok) ok = speech_converter_end(&c, pcm, error);
  // Added to the caller's count, also after a failure or a stop, so the caller must have set it to
  // a starting value.
  if (nonFinite) *nonFinite += c.nonFinite;
  speech_converter_close(&c);
  return ok;
}

}  // namespace

bool speech_rate_supported(double rate) { return rate >= kMinInputRate && rate <= kMaxInputRate; }

std::string speech_rate_range_text() {
  return std::to_string(kMinInputRate) + " to " + std::to_string(kMaxInputRate) + " Hz";
}

// Prepares a converter for feed calls followed by one end and one close. The resampler gets a
// single channel whatever the input has, because convert_block mixes down first.
bool speech_converter_open(SpeechConverter *c, int channels, double rate, const std::string &what,
                           std::string *error) {
  *c = SpeechConverter{};
  c->channels = channels;
  c->rate = rate;
  c->what = what;
  c->mono.resize(kConvertFrames);
  // A null resampler marks input already at the codec's rate; convert_block, speech_converter_end
  // and speech_converter_close all test for it.
  if (rate == LBC_SAMPLE_RATE) return true;
  std::string why;
  const SoxrFunctions *soxr = soxr_functions(&why);
  if (!soxr) {
    *error = rate_error(what, why.c_str());
    return false;
  }
  soxr_error_t e = nullptr;
  // The null I/O spec passed below selects soxr's default of 32-bit float in and out, which
  // matches the mono and converted buffers.
  soxr_quality_spec_t quality = soxr->quality_spec(SOXR_HQ, 0);
  c->resampler = soxr->create(rate, LBC_SAMPLE_RATE, 1, &e, nullptr, &quality, nullptr);
  if (e || !c->resampler) {
    // Cleared after deletion, so that a close after the failed open does not delete it twice.
    if (c->resampler) soxr->delete_(static_cast<soxr_t>(c->resampler));
    c->resampler = nullptr;
    *error = rate_error(what, e ? e : "out of memory");
    return false;
  }
  // Room for what one full block becomes, plus a margin: at twice the codec's rate that is 512 +
  // 1024 samples. Output that does not fit is fetched by further turns of the loop in
  // convert_block.
  c->converted.resize(static_cast<size_t>(kConvertFrames * LBC_SAMPLE_RATE / rate) + 1024);
  return true;
}

// Appends to pcm. The resampler keeps its state between calls, so an input may be split at any
// frame; its last samples come out only with speech_converter_end.
bool speech_converter_feed(SpeechConverter *c, const float *interleaved, size_t frames,
                           std::vector<int16_t> *pcm, std::string *error) {
  return convert(c, interleaved, frames, pcm, error);
}

bool speech_converter_feed_int16(SpeechConverter *c, const int16_t *interleaved, size_t frames,
                                 std::vector<int16_t> *pcm, std::string *error) {
  return convert(c, interleaved, frames, pcm, error);
}

// Drains what the resampler still holds. Without a resampler, or after an earlier successful end,
// there is nothing to drain and it succeeds at once.
bool speech_converter_end(SpeechConverter *c, std::vector<int16_t> *pcm, std::string *error) {
  if (!c->resampler || c->ended) return true;
  soxr_t r = static_cast<soxr_t>(c->resampler);
  const SoxrFunctions *soxr = soxr_functions(nullptr);
  // Null input tells soxr that the input is over; made starts at 1 only to enter the loop, which
  // runs until a call delivers nothing.
  for (size_t made = 1; made > 0;) {
    soxr_error_t e =
        soxr->process(r, nullptr, 0, nullptr, c->converted.data(), c->converted.size(), &made);
    if (e) {
      *error = rate_error(c->what, e);
      return false;
    }
    for (size_t i = 0; i < made; ++i) pcm->push_back(to_sample(c->converted[i]));
  }
  c->ended = true;
  return true;
}

// The function table is fetched only when a resampler exists, so closing a converter that never
// needed soxr does not load it.
void speech_converter_close(SpeechConverter *c) {
  if (c->resampler) soxr_functions(nullptr)->delete_(static_cast<soxr_t>(c->resampler));
  c->resampler = nullptr;
}

// Gives an empty string when there is nothing to warn about, so callers can test for that.
std::string non_finite_warning(const std::string &what, long long nonFinite) {
  if (nonFinite == 0) return "";
  return what + " held " + std::to_string(nonFinite) +
         " samples that are not numbers or infinite; NaN was read as 0, infinities as full scale";
}

// Replaces the contents of pcm, and nonFinite may be null. A false result with error untouched
// means that the check asked to stop.
bool speech_from_float(const float *in, size_t frames, int channels, double rate,
                       std::vector<int16_t> *pcm, long long *nonFinite, const StopCheck *check,
                       std::string *error) {
  if (!valid_rate(rate, error)) return false;
  return convert_whole(in, frames, channels, rate, pcm, nonFinite, check, error);
}

bool speech_from_int16(const int16_t *in, size_t frames, int channels, double rate,
                       std::vector<int16_t> *pcm, const StopCheck *check, std::string *error) {
  if (!valid_rate(rate, error)) return false;
  // Mono at the codec's rate needs no arithmetic and is copied as it is, without a stop check.
  if (channels == 1 && rate == LBC_SAMPLE_RATE) {
    pcm->assign(in, in + frames);
    return true;
  }
  return convert_whole(in, frames, channels, rate, pcm, nullptr, check, error);
}

// Sets missing only when the file cannot be opened at all, for whatever reason. The frames,
// channels and rate of file are set only on success; after a failure or a stop, samples may hold
// part of the audio.
bool read_audio_file(const std::string &path, AudioFile *file, bool *missing,
                     const StopCheck *check, std::string *error) {
  *missing = false;
  // Opened with plain stdio first, so that a missing or empty file gets its own message even where
  // the sound library cannot be loaded.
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
  std::string why;
  const SndfileFunctions *sndfile = sndfile_functions(&why);
  if (!sndfile) {
    *error = "cannot read " + quoted(path) + ": " + why;
    return false;
  }
  SF_INFO info{};
  SNDFILE *sf = sndfile->open(path.c_str(), SFM_READ, &info);
  if (!sf) {
    *error = "cannot read " + quoted(path) + ": not a supported audio file (" +
             sndfile->strerror(nullptr) + ")";
    return false;
  }
  // Checked before use, because the channel count sizes every buffer below.
  if (info.channels <= 0 || info.samplerate <= 0) {
    sndfile->close(sf);
    *error = "cannot read " + quoted(path) + ": it declares no channels or no sample rate";
    return false;
  }
  if (!speech_rate_supported(info.samplerate)) {
    sndfile->close(sf);
    *error = "cannot read " + quoted(path) + ": its sample rate of " +
             std::to_string(info.samplerate) + " Hz is outside " + speech_rate_range_text();
    return false;
  }
  // Blocks as tq8 reads them until a read delivers nothing, which ends the
  // file or, with the file's error set, reports damage. The declared length
  // only reserves room, and only as much as a real file may need.
  size_t channels = static_cast<size_t>(info.channels);
  size_t block = audio_read_block(info.channels);
  // The product is taken in double so that a false header cannot overflow it. The extra block
  // leaves room for the final read that delivers nothing, so the vector need not grow for it.
  if (info.frames > 0 && static_cast<double>(info.frames) * info.channels <= kMaxReservedSamples)
    file->samples.reserve((static_cast<size_t>(info.frames) + block) * channels);
  size_t frames = 0;
  bool ok = true;
  for (size_t sinceCheck = 0;;) {
    // Makes room for one full block behind the frames read so far. This may move the data, so its
    // address is taken anew for each read.
    file->samples.resize((frames + block) * channels);
    sf_count_t n = sndfile->readf_float(sf, file->samples.data() + frames * channels,
                                        static_cast<sf_count_t>(block));
    if (n <= 0) {
      // A count of 0 stands for both the end and damage; only the file's error state tells them
      // apart.
      if (sndfile->error(sf) != SF_ERR_NO_ERROR) {
        *error = "cannot read " + quoted(path) + ": the audio data is corrupt (" +
                 sndfile->strerror(sf) + ")";
        ok = false;
      }
      break;
    }
    frames += static_cast<size_t>(n);
    sinceCheck += static_cast<size_t>(n);
    // Reads are smaller than a check interval may be: with blocks of 4096 frames, the check runs
    // after every 16 full reads.
    if (sinceCheck >= kPieceFrames) {
      sinceCheck = 0;
      if (stop_requested(check)) {
        ok = false;
        break;
      }
    }
  }
  sndfile->close(sf);
  if (!ok) return false;
  // Cuts off the unused room that the last resize added.
  file->samples.resize(frames * channels);
  file->frames = static_cast<int64_t>(frames);
  file->channels = info.channels;
  file->rate = info.samplerate;
  return true;
}
