// SPDX-License-Identifier: BSD-2-Clause
#include "speech_input.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include <tq8client/audio_libraries.h>
#include <tq8client/audio_probe.h>

namespace {

// ---- raw samples ----

struct RawState {
  ByteInput *in;
  RawFormat format;
  int channels;
  std::vector<uint8_t> bytes;
  size_t held;  // bytes of an incomplete frame kept from the last read
};

size_t raw_sample_bytes(RawFormat format) {
  switch (format) {
    case RAW_U8: return 1;
    case RAW_S16LE:
    case RAW_S16BE: return 2;
    case RAW_S24LE: return 3;
    default: return 4;
  }
}

float raw_sample(RawFormat format, const uint8_t *p) {
  switch (format) {
    case RAW_S16LE: return static_cast<float>(static_cast<int16_t>(p[0] | (p[1] << 8)) / 32768.0);
    case RAW_S16BE: return static_cast<float>(static_cast<int16_t>(p[1] | (p[0] << 8)) / 32768.0);
    case RAW_S24LE: {
      int32_t v =
          static_cast<int32_t>(static_cast<uint32_t>(p[0] << 8 | p[1] << 16 | p[2] << 24)) / 256;
      return static_cast<float>(v / 8388608.0);
    }
    case RAW_S32LE: {
      int32_t v = static_cast<int32_t>(
          static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
          static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
      return static_cast<float>(v / 2147483648.0);
    }
    case RAW_U8: return static_cast<float>((p[0] - 128) / 128.0);
    case RAW_F32LE: {
      uint32_t bits = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                      static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
      float f;
      std::memcpy(&f, &bits, sizeof f);
      return f;
    }
  }
  return 0;
}

bool raw_read(AudioSource *source, float *buffer, size_t maxFrames, size_t *got,
              std::string *error) {
  RawState *s = static_cast<RawState *>(source->state);
  size_t frameBytes = raw_sample_bytes(s->format) * static_cast<size_t>(s->channels);
  s->bytes.resize(maxFrames * frameBytes);
  // What the input has at hand, at least one frame unless it has ended: a
  // live pipe's samples go on at once.
  size_t have = s->held;
  while (have < frameBytes) {
    size_t n = 0;
    if (!byte_input_read_some(s->in, s->bytes.data() + have, s->bytes.size() - have, &n, error))
      return false;
    if (n == 0) break;
    have += n;
  }
  *got = have / frameBytes;  // an incomplete last frame is dropped
  size_t sampleBytes = raw_sample_bytes(s->format);
  for (size_t i = 0; i < *got * static_cast<size_t>(s->channels); ++i)
    buffer[i] = raw_sample(s->format, &s->bytes[i * sampleBytes]);
  s->held = have - *got * frameBytes;
  std::memmove(s->bytes.data(), s->bytes.data() + *got * frameBytes, s->held);
  return true;
}

void raw_close(AudioSource *source) { delete static_cast<RawState *>(source->state); }

const AudioSourceOps kRawOps = {raw_read, raw_close};

bool open_raw(SpeechInput *in, const RawLayout &raw, std::string *) {
  RawState *s = new RawState{&in->bytes, raw.format, raw.channels, {}, 0};
  in->source.ops = &kRawOps;
  in->source.state = s;
  in->source.rate = raw.rate;
  in->source.channels = raw.channels;
  long long frameBytes = static_cast<long long>(raw_sample_bytes(raw.format)) * raw.channels;
  in->source.frames = in->bytes.size >= 0 ? in->bytes.size / frameBytes : -1;
  return true;
}

// ---- libsndfile ----

// An audio file on a pipe, offered to libsndfile's virtual I/O as an input
// that seeks: the first bytes are kept, so that the parsers that go back
// into their header (FLAC, CAF, RF64, VOC, ...) can, and a seek forward is
// followed by reading as far as the kept bytes reach. One further ahead is
// refused, as on a pipe: it is a parser looking past the samples for
// chunks after them (WAV, AIFF, W64) or for the length (Ogg), which on a
// pipe does without. A read of bytes no longer kept, or a failed read, is
// an error, not the end of the input.
struct Rewindable {
  ByteInput *in;
  std::vector<uint8_t> history;  // bytes [0, history.size()) of the input
  long long pos = 0, pulled = 0;
  std::string error;  // why a read failed
};
const size_t kHistoryBytes = 1 << 20;

// An input that ended while it was looked at is all in its head, of a
// known length, which spares libsndfile's parsers the end of a stream of
// unknown length (some spin there on a header cut short).
sf_count_t rewindable_length(void *user) {
  const ByteInput *in = static_cast<Rewindable *>(user)->in;
  return in->ended ? static_cast<sf_count_t>(in->head.size()) : 0x7FFFFFFFFFFFFFFFLL;
}
sf_count_t rewindable_tell(void *user) { return static_cast<Rewindable *>(user)->pos; }

sf_count_t rewindable_pull(Rewindable *r, uint8_t *d, size_t n) {
  size_t got = 0;
  if (!byte_input_read(r->in, d, n, &got, &r->error)) return 0;
  if (r->history.size() == static_cast<size_t>(r->pulled) && r->history.size() < kHistoryBytes)
    r->history.insert(r->history.end(), d, d + std::min(got, kHistoryBytes - r->history.size()));
  r->pulled += static_cast<long long>(got);
  return static_cast<sf_count_t>(got);
}

sf_count_t rewindable_read(void *destination, sf_count_t count, void *user) {
  Rewindable *r = static_cast<Rewindable *>(user);
  uint8_t *d = static_cast<uint8_t *>(destination);
  sf_count_t n = 0;
  while (n < count && r->pos < static_cast<long long>(r->history.size()) && r->pos < r->pulled)
    d[n++] = r->history[static_cast<size_t>(r->pos++)];
  if (n < count && r->pos == r->pulled) {
    sf_count_t m = rewindable_pull(r, d + n, static_cast<size_t>(count - n));
    n += m;
    r->pos += m;
  } else if (n < count && r->error.empty()) {
    r->error = "the audio file needs bytes a pipe cannot give again (tq8 keeps its first " +
               std::to_string(kHistoryBytes) + "); give the file's name";
  }
  return n;
}

sf_count_t rewindable_seek(sf_count_t offset, int whence, void *user) {
  Rewindable *r = static_cast<Rewindable *>(user);
  long long target = whence == SEEK_SET ? offset : whence == SEEK_CUR ? r->pos + offset : -1;
  if (target < 0) return -1;
  if (target <= r->pulled &&
      (target < static_cast<long long>(r->history.size()) || target == r->pulled)) {
    r->pos = target;
    return target;
  }
  if (target < r->pulled) return -1;                              // behind the kept bytes
  if (target > static_cast<long long>(kHistoryBytes)) return -1;  // past them: as on a pipe
  uint8_t buffer[4096];
  r->pos = r->pulled;
  while (r->pulled < target) {
    sf_count_t m = rewindable_pull(
        r, buffer, static_cast<size_t>(std::min<long long>(sizeof buffer, target - r->pulled)));
    if (m <= 0) return -1;
  }
  r->pos = r->pulled;
  return target;
}

// A regular file offered to libsndfile's virtual I/O, so that its reads
// go through the input's buffer rather than one system call each.
struct SeekableInput {
  ByteInput *in;
  std::string error;  // why a read failed
};

sf_count_t seekable_length(void *user) { return static_cast<SeekableInput *>(user)->in->size; }
sf_count_t seekable_tell(void *user) { return static_cast<SeekableInput *>(user)->in->position; }

sf_count_t seekable_read(void *destination, sf_count_t count, void *user) {
  SeekableInput *f = static_cast<SeekableInput *>(user);
  size_t got = 0;
  if (count <= 0 ||
      !byte_input_read(f->in, destination, static_cast<size_t>(count), &got, &f->error))
    return 0;
  return static_cast<sf_count_t>(got);
}

sf_count_t seekable_seek(sf_count_t offset, int whence, void *user) {
  ByteInput *in = static_cast<SeekableInput *>(user)->in;
  long long target = whence == SEEK_SET   ? offset
                     : whence == SEEK_CUR ? in->position + offset
                                          : in->size + offset;
  return byte_input_seek(in, target) ? target : -1;
}

struct SndState {
  const SndfileFunctions *sf = nullptr;
  SNDFILE *file = nullptr;
  Rewindable *rewindable = nullptr;
  SeekableInput *seekable = nullptr;
};

bool snd_read(AudioSource *source, float *buffer, size_t maxFrames, size_t *got,
              std::string *error) {
  SndState *s = static_cast<SndState *>(source->state);
  sf_count_t n = s->sf->readf_float(s->file, buffer, static_cast<sf_count_t>(maxFrames));
  if (n < 0) n = 0;
  *got = static_cast<size_t>(n);
  const std::string *ioError = s->rewindable ? &s->rewindable->error : &s->seekable->error;
  if (!ioError->empty()) {
    *error = *ioError;
    return false;
  }
  if (n == 0 && s->sf->error(s->file) != SF_ERR_NO_ERROR) {
    *error = std::string("the audio data is corrupt (") + s->sf->strerror(s->file) + ")";
    return false;
  }
  return true;
}

void snd_close(AudioSource *source) {
  SndState *s = static_cast<SndState *>(source->state);
  if (s->file) s->sf->close(s->file);
  delete s->rewindable;
  delete s->seekable;
  delete s;
}

const AudioSourceOps kSndOps = {snd_read, snd_close};

// format: the input's format as probed.
bool open_sndfile(SpeechInput *in, int format, std::string *error) {
  const SndfileFunctions *sf = sndfile_functions(error);
  if (!sf) return false;
  SndState *s = new SndState;
  s->sf = sf;
  SF_INFO info{};
  bool seekable = in->bytes.id.regular && byte_input_seek(&in->bytes, 0);
  // On a pipe, libsndfile spins on an IFF header cut short, and reads SDS
  // blocks misaligned (with its complaints on standard output): they are
  // looked at whole as far as the probe reaches, and SDS is read only when
  // it ends there.
  if (!seekable && (format == SF_FORMAT_SVX || format == SF_FORMAT_SDS) &&
      !byte_input_look_ahead(&in->bytes, kAudioProbeBytes, error)) {
    delete s;
    return false;
  }
  if (seekable) {
    s->seekable = new SeekableInput{&in->bytes, {}};
    SF_VIRTUAL_IO io{seekable_length, seekable_seek, seekable_read, nullptr, seekable_tell};
    s->file = sf->open_virtual(&io, SFM_READ, &info, s->seekable);
  } else if (format == SF_FORMAT_SDS && !in->bytes.ended) {
    *error = "libsndfile cannot read " + audio_format_name(format) +
             " audio from a pipe; give the file's name";
    delete s;
    return false;
  } else {
    s->rewindable = new Rewindable{&in->bytes, {}, 0, 0, {}};
    SF_VIRTUAL_IO io{rewindable_length, rewindable_seek, rewindable_read, nullptr, rewindable_tell};
    s->file = sf->open_virtual(&io, SFM_READ, &info, s->rewindable);
  }
  in->source.ops = &kSndOps;
  in->source.state = s;
  if (!s->file) {
    *error = std::string("not a supported audio file (") + sf->strerror(nullptr) + ")";
    return false;
  }
  in->source.rate = info.samplerate;
  in->source.channels = info.channels;
  in->source.frames = info.frames >= 0 && info.frames < (1LL << 50) ? info.frames : -1;
  return true;
}

// Reads the next block of the source into in->pcm, converted; at the end
// of the source, what the converter still holds.
bool fill(SpeechInput *in, std::string *error) {
  in->pcm.clear();
  in->pcmRead = 0;
  AudioSource &src = in->source;
  size_t frames = 0;
  if (!in->sourceEnded) {
    // Blocks small enough that a live pipe at 8000 Hz reaches the encoder
    // in an eighth of a second.
    if (!src.ops->read(&src, in->frames.data(), audio_read_block(src.channels), &frames, error)) {
      *error = "cannot read " + in->bytes.name + ": " + *error;
      return false;
    }
    if (frames == 0) in->sourceEnded = true;
    in->framesRead += static_cast<long long>(frames);
  }
  if (frames > 0)
    return speech_converter_feed(&in->converter, in->frames.data(), frames, &in->pcm, error);
  in->flushed = true;
  return speech_converter_end(&in->converter, &in->pcm, error);
}

}  // namespace

bool parse_raw_format(const char *text, RawFormat *format) {
  static const struct {
    const char *name;
    RawFormat format;
  } kFormats[] = {{"s16le", RAW_S16LE}, {"s16be", RAW_S16BE}, {"s24le", RAW_S24LE},
                  {"s32le", RAW_S32LE}, {"u8", RAW_U8},       {"f32le", RAW_F32LE}};
  for (const auto &f : kFormats)
    if (std::strcmp(text, f.name) == 0) {
      *format = f.format;
      return true;
    }
  return false;
}

bool speech_open(const std::string &path, const RawLayout &raw, SpeechInput *in,
                 std::string *error) {
  if (!byte_input_open(path, &in->bytes, error)) return false;
  bool rawByName = raw.forced || has_extension(path, ".raw");
  // Standard input is raw unless it is audio; a pipe's format decides how
  // it is read; input taken for raw by its name or the options is looked
  // at too, to warn when it is audio.
  int format = 0;
  bool probe = rawByName || path == "-" || !in->bytes.id.regular;
  if (probe && !byte_input_audio_format(&in->bytes, &format, error)) {
    speech_close(in);
    return false;
  }
  bool isRaw = rawByName || (path == "-" && format == 0);
  if (isRaw && format != 0)
    in->rawWarning = in->bytes.name + " starts with the header of " + audio_format_name(format) +
                     " audio but is read as raw samples (" +
                     (raw.forced ? "as the --raw- options ask" : "by its .raw name") + ")";
  if (!isRaw && in->bytes.head.empty()) {
    *error = "cannot encode " + in->bytes.name + ": the input is empty";
    speech_close(in);
    return false;
  }
  bool ok;
  if (isRaw) {
    ok = open_raw(in, raw, error);
  } else {
    ok = open_sndfile(in, format, error);
  }
  if (ok && (in->source.channels <= 0 || in->source.rate <= 0)) {
    *error = "it declares no channels or no sample rate";
    ok = false;
  }
  if (ok && !speech_rate_supported(in->source.rate)) {
    *error = "its sample rate of " + std::to_string(in->source.rate) + " Hz is outside " +
             speech_rate_range_text();
    ok = false;
  }
  if (!ok) {
    *error = "cannot read " + in->bytes.name + ": " + *error;
    speech_close(in);
    return false;
  }
  in->frames.resize(audio_read_block(in->source.channels) *
                    static_cast<size_t>(in->source.channels));
  if (!speech_converter_open(&in->converter, in->source.channels, in->source.rate, in->bytes.name,
                             error)) {
    speech_close(in);
    return false;
  }
  in->converting = true;
  return true;
}

bool speech_read(SpeechInput *in, int16_t *pcm, size_t max, size_t *got, std::string *error) {
  size_t n = 0;
  while (n < max) {
    if (in->pcmRead == in->pcm.size()) {
      if (in->flushed) break;
      if (!fill(in, error)) return false;
      continue;
    }
    size_t take = std::min(max - n, in->pcm.size() - in->pcmRead);
    std::memcpy(pcm + n, in->pcm.data() + in->pcmRead, take * sizeof(int16_t));
    in->pcmRead += take;
    n += take;
  }
  *got = n;
  return true;
}

void speech_close(SpeechInput *in) {
  if (in->converting) speech_converter_close(&in->converter);
  in->converting = false;
  if (in->source.ops) in->source.ops->close(&in->source);
  in->source.ops = nullptr;
  byte_input_close(&in->bytes);
}

double speech_progress(const SpeechInput &in) {
  if (in.source.frames <= 0) return -1;
  double share = static_cast<double>(in.framesRead) / static_cast<double>(in.source.frames);
  return share > 1 ? 1 : share;
}

std::vector<std::string> speech_warnings(const SpeechInput &in) {
  std::vector<std::string> warnings;
  if (!in.rawWarning.empty()) warnings.push_back(in.rawWarning);
  std::string nonFinite = non_finite_warning(in.bytes.name, in.converter.nonFinite);
  if (!nonFinite.empty()) warnings.push_back(nonFinite);
  return warnings;
}
