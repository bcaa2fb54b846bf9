#include "commands.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "codec_client.h"
#include "output_file.h"
#include "platform.h"

#include <tq8/lbc.h>
#include <tq8client/audio_probe.h>

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// 16-bit little-endian byte order.
void pcm_to_bytes(const int16_t *pcm, size_t n, uint8_t *bytes) {
  for (size_t i = 0; i < n; ++i) {
    uint16_t v = static_cast<uint16_t>(pcm[i]);
    bytes[2 * i] = static_cast<uint8_t>(v & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
}

struct SpeechFetch {
  SpeechInput *in;
  int64_t samples;
};

bool speech_fetch(void *state, uint8_t *destination, size_t size, size_t *got, std::string *error) {
  SpeechFetch *f = static_cast<SpeechFetch *>(state);
  int16_t pcm[1024];
  size_t done = 0;
  while (done + 2 <= size) {
    size_t want = std::min(sizeof pcm / sizeof pcm[0], (size - done) / 2), n = 0;
    if (!speech_read(f->in, pcm, want, &n, error)) return false;
    pcm_to_bytes(pcm, n, destination + done);
    done += 2 * n;
    f->samples += static_cast<int64_t>(n);
    if (n < want) break;
  }
  *got = done;
  return true;
}

// A loss pattern read as the slots come, one entry per slot, so that no
// more of it is read than there are slots (it may be endless: a pipe, a
// device).
struct PatternInput {
  ByteInput in;
  std::string path;
  uint8_t buffer[4096];
  size_t at = 0, size = 0;
  bool ended = false;
};

bool pattern_fault(const PatternInput &p, const std::string &reason, std::string *error) {
  *error = "cannot use the loss pattern '" + p.path + "': " + reason;
  return false;
}

// Skips white space; afterwards the next byte is an entry, or the pattern
// has ended.
bool pattern_skip_space(PatternInput *p, std::string *error) {
  while (!p->ended) {
    if (p->at == p->size) {
      p->at = 0;
      if (!byte_input_read_some(&p->in, p->buffer, sizeof p->buffer, &p->size, error))
        return pattern_fault(*p, *error, error);
      p->ended = p->size == 0;
      continue;
    }
    int entry = loss_pattern_byte(static_cast<char>(p->buffer[p->at]));
    if (entry == -2) return pattern_fault(*p, kLossPatternFault, error);
    if (entry >= 0) break;
    ++p->at;
  }
  return true;
}

// Opens the pattern and reads up to its first entry: one that holds none
// is refused.
bool pattern_open(const std::string &path, PatternInput *p, std::string *error) {
  p->path = path;
  if (!byte_input_open(path, &p->in, error)) return pattern_fault(*p, *error, error);
  if (!pattern_skip_space(p, error)) return false;
  if (p->ended) return pattern_fault(*p, "it holds no slot", error);
  return true;
}

// The entry of the next slot; slots past the pattern's end are kept.
bool pattern_next(PatternInput *p, bool *lost, std::string *error) {
  if (!pattern_skip_space(p, error)) return false;
  *lost = !p->ended && p->buffer[p->at++] == '1';
  return true;
}

struct SlotInput {
  ByteInput *in;
  TqsInfo *info;
  SlotChannel *channel;   // the simulated channel, or null
  PatternInput *pattern;  // the slots the channel loses, or null
};

// The stream fetches a slot at a time; with a channel, each whole slot is
// replaced by the slot the channel delivers (a short read at the end passes
// as it is).
bool slot_fetch(void *state, uint8_t *destination, size_t size, size_t *got, std::string *error) {
  SlotInput *s = static_cast<SlotInput *>(state);
  if (!byte_input_read(s->in, destination, size, got, error)) return false;
  tqs_info_add(s->info, destination, *got);
  if (s->channel) {
    for (size_t k = 0; k + LBC_SLOT_BYTES <= *got; k += LBC_SLOT_BYTES) {
      bool lost = false;
      if (!s->pattern)
        channel_pass(s->channel, destination + k, destination + k);
      else if (pattern_next(s->pattern, &lost, error))
        channel_pass_marked(s->channel, destination + k, lost, destination + k);
      else
        return false;
    }
  }
  return true;
}

struct OutputSink {
  OutputFile *out;
  WavWriter *wav;  // null for raw bytes
  TqsInfo *info;   // slots written, or null
  int64_t bytes;
};

bool output_sink_write(void *state, const uint8_t *data, size_t size, std::string *error) {
  OutputSink *s = static_cast<OutputSink *>(state);
  if (s->info) tqs_info_add(s->info, data, size);
  s->bytes += static_cast<int64_t>(size);
  return s->wav ? wav_write(s->wav, data, size, error) : output_write(s->out, data, size, error);
}

// Progress on standard error while it is a terminal: the share of the
// input, or the seconds of speech done when its length is unknown.
struct Progress {
  const char *label;
  const SpeechInput *speech;
  const ByteInput *bytes;
  const int64_t *samples;
  bool quiet;
  bool shown;
};

void show_progress(void *user) {
  Progress *p = static_cast<Progress *>(user);
  if (p->quiet || !stderr_is_terminal()) return;
  double share = -1;
  if (p->speech) share = speech_progress(*p->speech);
  if (p->bytes && p->bytes->size > 0)
    share = static_cast<double>(p->bytes->consumed) / static_cast<double>(p->bytes->size);
  if (share >= 0)
    std::fprintf(stderr, "\r%s: %3d%%", p->label, static_cast<int>(100 * std::min(share, 1.0)));
  else
    std::fprintf(stderr, "\r%s: %.1f s", p->label,
                 static_cast<double>(*p->samples) / LBC_SAMPLE_RATE);
  p->shown = true;
}

void end_progress(Progress *p) {
  if (p->quiet || !stderr_is_terminal()) return;
  std::fprintf(stderr, "\r%s: 100%%\n", p->label);
}

std::string speed_text(double speechSeconds, double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0fx real time", seconds > 0 ? speechSeconds / seconds : 0.0);
  return text;
}

}  // namespace

bool tqs_input_open(const std::string &path, const char *verb, ByteInput *in, std::string *error) {
  if (!byte_input_open(path, in, error)) return false;
  int format = 0;
  bool ok = byte_input_audio_format(in, &format, error);
  if (ok && (in->head.empty() || format != 0)) {
    *error = std::string("cannot ") + verb + " " + in->name + ": " +
             (format != 0 ? "it holds " + audio_format_name(format) +
                                " audio, not .TQS slots (encode it first)"
                          : std::string("the input is empty"));
    ok = false;
  }
  if (!ok) byte_input_close(in);
  return ok;
}

bool encode_file(const char *argv0, const std::string &input, const std::string &output,
                 const EncodeOptions &options, RunSummary *summary, std::string *error) {
  auto start = std::chrono::steady_clock::now();
  std::string extension;
  if (output != "-" && audio_format_extension(output, &extension)) {
    *error = "cannot write '" + output + "': its " + extension +
             " name says audio, but encode writes .TQS slots; give it a .tqs name";
    return false;
  }
  SpeechInput in;
  if (!speech_open(input, options.raw, &in, error)) return false;
  CodecClient client;
  if (!codec_client_open(&client, argv0, error)) {
    speech_close(&in);
    return false;
  }
  OutputFile out;
  bool ok =
      output_open(output, &in.bytes.id, &out, error) && output_refuse_terminal(out, "slots", error);
  if (ok) {
    SpeechFetch fetch{&in, 0};
    ByteSource source;
    source.read = speech_fetch;
    source.state = &fetch;
    OutputSink sinkState{&out, nullptr, &summary->slots, 0};
    ByteSink sink;
    sink.write = output_sink_write;
    sink.state = &sinkState;
    Progress progress{"encoding", &in, nullptr, &fetch.samples, options.quiet, false};
    StreamOptions streamOptions;
    streamOptions.progress = show_progress;
    streamOptions.progressUser = &progress;
    ok = run_encoder(client.host.encoder, &source, &sink, streamOptions, error);
    summary->inputSamples = fetch.samples;
    if (ok && fetch.samples == 0) {
      *error = "cannot encode " + in.bytes.name + ": the input is empty";
      ok = false;
    }
    if (ok) ok = output_commit(&out, error);
    if (ok) end_progress(&progress);
  }
  if (!ok) output_abandon(&out);
  for (const std::string &warning : speech_warnings(in))
    std::fprintf(stderr, "tq8: warning: %s\n", warning.c_str());
  speech_close(&in);
  codec_client_close(&client);
  tqs_info_end(&summary->slots);
  summary->seconds = seconds_since(start);
  if (ok && !options.quiet) {
    const TqsInfo &t = summary->slots;
    double speech = static_cast<double>(summary->inputSamples) / LBC_SAMPLE_RATE;
    std::fprintf(stderr,
                 "tq8: encoded %.2f s of speech into %lld frames, %.1f bit/s coded, %.1f bit/s on "
                 "disk, %s\n",
                 speech, static_cast<long long>(t.frames), t.bitRate, t.diskBitRate,
                 speed_text(speech, summary->seconds).c_str());
  }
  return ok;
}

bool decode_file(const char *argv0, const std::string &input, const std::string &output,
                 const DecodeOptions &options, RunSummary *summary, std::string *error) {
  auto start = std::chrono::steady_clock::now();
  std::string extension;
  bool wrongName = has_extension(output, ".tqs") ||
                   (audio_format_extension(output, &extension) && !has_extension(output, ".wav") &&
                    !has_extension(output, ".raw"));
  if (wrongName) {
    *error = "cannot write '" + output + "': its name says " +
             (extension.empty() ? std::string(".tqs slots") : extension + " audio") +
             ", but decode writes 16-bit samples as .wav or .raw";
    return false;
  }
  bool wav = has_extension(output, ".wav"), raw = output == "-" || has_extension(output, ".raw");
  if (!wav && !raw) {
    OutputPath path;
    resolve_output_path(output, &path);
    raw = path.exists && !path.regular;  // a device or a FIFO takes raw samples
  }
  if (!wav && !raw) {
    *error = "cannot write '" + output + "': give an output ending in .wav or .raw, or -";
    return false;
  }
  PatternInput pattern;
  bool usePattern = !options.lossPattern.empty();
  if (usePattern && !pattern_open(options.lossPattern, &pattern, error)) return false;
  ByteInput in;
  bool ok = tqs_input_open(input, "decode", &in, error);
  if (ok && in.head.size() < LBC_SLOT_BYTES) {
    *error = "cannot decode " + in.name + ": it holds no complete frame";
    byte_input_close(&in);
    ok = false;
  }
  if (!ok) {
    byte_input_close(&pattern.in);
    return false;
  }
  CodecClient client;
  if (!codec_client_open(&client, argv0, error)) {
    byte_input_close(&in);
    byte_input_close(&pattern.in);
    return false;
  }
  OutputFile out;
  WavWriter writer;
  ok = output_open(output, &in.id, &out, error) && output_refuse_terminal(out, "samples", error);
  if (ok && wav) ok = wav_begin(&writer, &out, error);
  if (ok) {
    SlotChannel channel;
    bool simulate = options.simulate && channel_start(&channel, &options.channel);
    SlotInput slots{&in, &summary->slots, simulate ? &channel : nullptr,
                    usePattern ? &pattern : nullptr};
    ByteSource source;
    source.read = slot_fetch;
    source.state = &slots;
    OutputSink sinkState{&out, wav ? &writer : nullptr, nullptr, 0};
    ByteSink sink;
    sink.write = output_sink_write;
    sink.state = &sinkState;
    Progress progress{"decoding", nullptr, &in, &summary->outputSamples, options.quiet, false};
    StreamOptions streamOptions;
    streamOptions.decoder = options.decoder;
    streamOptions.progress = show_progress;
    streamOptions.progressUser = &progress;
    ok = run_decoder(client.host.decoder, &source, &sink, streamOptions, error);
    summary->outputSamples = sinkState.bytes / 2;
    if (simulate) summary->channel = channel.counts;
    if (ok && wav) ok = wav_end(&writer, error);
    if (ok) ok = output_commit(&out, error);
    if (ok) end_progress(&progress);
  }
  if (!ok) output_abandon(&out);
  byte_input_close(&in);
  byte_input_close(&pattern.in);
  codec_client_close(&client);
  tqs_info_end(&summary->slots);
  summary->seconds = seconds_since(start);
  if (ok && !options.quiet) {
    double speech = static_cast<double>(summary->outputSamples) / LBC_SAMPLE_RATE;
    std::fprintf(
        stderr, "tq8: decoded %lld frames (%.2f s) into %.2f s of speech at warp %.2f, %s\n",
        static_cast<long long>(summary->slots.frames), summary->slots.seconds, speech,
        static_cast<double>(options.decoder.warp), speed_text(speech, summary->seconds).c_str());
    if (options.simulate) {
      const ChannelCounts &c = summary->channel;
      std::fprintf(
          stderr,
          "tq8: channel: %llu of %llu slots lost, %llu bits flipped, %llu taken for lost by the "
          "guard, "
          "%llu concealed (%s)\n",
          static_cast<unsigned long long>(c.lost), static_cast<unsigned long long>(c.slots),
          static_cast<unsigned long long>(c.flippedBits),
          static_cast<unsigned long long>(c.guarded), static_cast<unsigned long long>(c.concealed),
          kConcealModeNames[options.channel.conceal]);
    }
  }
  return ok;
}

bool convert_to_wav(const std::string &input, const std::string &output, RunSummary *summary,
                    std::string *error) {
  SpeechInput in;
  if (!speech_open(input, RawLayout{}, &in, error)) return false;
  OutputFile out;
  WavWriter writer;
  bool ok = output_open(output, &in.bytes.id, &out, error) && wav_begin(&writer, &out, error);
  int16_t pcm[1024];
  uint8_t bytes[2048];
  for (size_t n = 1; ok && n > 0;) {
    ok = speech_read(&in, pcm, 1024, &n, error);
    pcm_to_bytes(pcm, n, bytes);
    if (ok) ok = wav_write(&writer, bytes, 2 * n, error);
    summary->inputSamples += static_cast<int64_t>(n);
  }
  if (ok) ok = wav_end(&writer, error) && output_commit(&out, error);
  if (!ok) output_abandon(&out);
  speech_close(&in);
  return ok;
}
