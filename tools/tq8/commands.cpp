// SPDX-License-Identifier: BSD-2-Clause
#include "commands.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "codec_client.h"
#include "output_file.h"
#include "platform.h"

#include <tq8/lbc.h>
#include <tq8client/audio_probe.h>
#include <tq8client/coded_file.h>
#include <tq8client/coded_info.h>
#include <tq8container/frame_pack.h>
#include "tq8/version.h"

namespace {

// Carries out encoding, decoding and converting of whole files. Encoding pulls samples through
// speech_fetch into the encoder stream, whose slots go through coded_output_write and a
// CodedWriter to an OutputFile. Decoding pulls slots through coded_slot_fetch, where losses and
// concealment come in, and sends samples through trimmed_write to a WAV or raw output; converting
// between coded files moves slots from reader to writer without the codec. The input is opened
// before the output, the container is finished before output_commit, and a failure after the
// output was opened leads to output_abandon. Run times come from the steady clock, so a change of
// the system time does not distort them.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// 16-bit little-endian byte order.
void pcm_to_bytes(const int16_t *pcm, size_t n, uint8_t *bytes) {
  for (size_t i = 0; i < n; ++i) {
    // Going through the unsigned type keeps the bit pattern of negative samples: -2 becomes 0xFFFE
    // and is stored as FE FF.
    uint16_t v = static_cast<uint16_t>(pcm[i]);
    bytes[2 * i] = static_cast<uint8_t>(v & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
}

// What has been written to a direct output goes on before the input waits.
void send_on_wait(ByteInput *in, OutputFile *out) {
  // The input keeps the address of out, so out has to stay alive for as long as the input is read.
  in->beforeWait = output_flush;
  in->beforeWaitUser = out;
}

struct SpeechFetch {
  SpeechInput *in;
  // Padding is left out, so encode_file can use this as the speech length and as its test for an
  // empty input.
  int64_t samples;   // read from the input
  uint32_t padding;  // zero samples still to come after the input
};

// Fills destination with little-endian samples in batches of up to 1024. An odd last byte of the
// request is left alone, and *got falls short of it once speech and padding are both used up.
bool speech_fetch(void *state, uint8_t *destination, size_t size, size_t *got, std::string *error) {
  SpeechFetch *f = static_cast<SpeechFetch *>(state);
  int16_t pcm[1024];
  size_t done = 0;
  while (done + 2 <= size) {
    size_t want = std::min(sizeof pcm / sizeof pcm[0], (size - done) / 2), n = 0;
    if (!speech_read(f->in, pcm, want, &n, error)) return false;
    // Counted before the zeros below raise n.
    f->samples += static_cast<int64_t>(n);
    // A short read means the speech has ended. With 1000 of 1024 samples read and 100 zeros of
    // padding due, 24 go out now and 76 in the next batch.
    for (; n < want && f->padding > 0; --f->padding) pcm[n++] = 0;
    pcm_to_bytes(pcm, n, destination + done);
    done += 2 * n;
    // Still short after padding, so nothing is left to send.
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
  // The bytes from at up to size are unread; starting with both at zero makes the first use read
  // the input.
  size_t at = 0, size = 0;
  bool ended = false;
};

// Returns false so that callers can return its result directly. The reason may be *error itself,
// since the new text is built in full before it is assigned.
bool pattern_fault(const PatternInput &p, const std::string &reason, std::string *error) {
  *error = "cannot use the loss pattern '" + p.path + "': " + reason;
  return false;
}

// Skips white space; afterwards the next byte is an entry, or the pattern
// has ended.
bool pattern_skip_space(PatternInput *p, std::string *error) {
  while (!p->ended) {
    // The buffer is used up: refill it and test again, taking a read of zero bytes as the end of
    // the pattern.
    if (p->at == p->size) {
      p->at = 0;
      if (!byte_input_read_some(&p->in, p->buffer, sizeof p->buffer, &p->size, error))
        return pattern_fault(*p, *error, error);
      p->ended = p->size == 0;
      continue;
    }
    int entry = loss_pattern_byte(static_cast<char>(p->buffer[p->at]));
    if (entry == -2) return pattern_fault(*p, kLossPatternFault, error);
    // Stops on the entry without consuming it; pattern_next takes it.
    if (entry >= 0) break;
    ++p->at;
  }
  return true;
}

// Opens the pattern and reads up to its first entry: one that holds none
// is refused.
bool pattern_open(const std::string &path, PatternInput *p, std::string *error) {
  // Set before opening, because pattern_fault puts the path in its message.
  p->path = path;
  if (!byte_input_open(path, &p->in, error)) return pattern_fault(*p, *error, error);
  if (!pattern_skip_space(p, error)) return false;
  if (p->ended) return pattern_fault(*p, "it holds no slot", error);
  return true;
}

// The entry of the next slot; slots past the pattern's end are kept.
bool pattern_next(PatternInput *p, bool *lost, std::string *error) {
  // After this the next byte is an entry or the pattern has ended. The test below steps past one
  // entry in the first case and leaves the buffer alone in the second: "1 1" gives lost, lost,
  // then kept for the slots that follow.
  if (!pattern_skip_space(p, error)) return false;
  *lost = !p->ended && p->buffer[p->at++] == '1';
  return true;
}

struct OutputSink {
  OutputFile *out;
  WavWriter *wav;  // null for raw bytes
  TqsInfo *info;   // slots written, or null
  // Sample bytes left after trimming, without the WAV header; decode_file halves it to get the
  // sample count.
  int64_t bytes;
};

bool output_sink_write(void *state, const uint8_t *data, size_t size, std::string *error) {
  OutputSink *s = static_cast<OutputSink *>(state);
  if (s->info) tqs_info_add(s->info, data, size);
  s->bytes += static_cast<int64_t>(size);
  return s->wav ? wav_write(s->wav, data, size, error) : output_write(s->out, data, size, error);
}

// A coded file on its way to an output: slots in, the file's bytes out.
struct CodedOutput {
  OutputFile *out;
  TqsInfo *info;  // slots written, or null
  CodedWriter writer;
  // Pointers to strings that belong to the caller of coded_output_open, not copies.
  std::vector<const char *> tags;
  // The writer's callback can return just a number, so the text of a failed write is kept here for
  // coded_output_open and coded_output_fault.
  std::string error;  // the output's failure
};

// The writer wants 0 for success, the reverse of output_write's bool.
int coded_output_sink(void *user, const uint8_t *data, size_t size) {
  CodedOutput *c = static_cast<CodedOutput *>(user);
  return output_write(c->out, data, size, &c->error) ? 0 : 1;
}

// Opens the writer of the kind; tags are those of the options, after
// inherited (the input's, when converting).
bool coded_output_open(CodedOutput *c, int32_t kind, const CodedOutputOptions &options,
                       const Tq8OggWriterOptions *inherited,
                       const std::vector<std::string> &inheritedTags, uint32_t inputRate,
                       std::string *error) {
  CodedWriterOptions w;
  coded_writer_options_default(&w, kind);
  // Replaces the whole block of Ogg settings, so it has to come before the lines that set the
  // packet and page sizes from the options.
  if (inherited) w.ogg = *inherited;
  w.ogg.framesPerPacket = options.framesPerPacket;
  w.ogg.framesPerPage = options.framesPerPage;
  // An inherited header already carries its input rate.
  if (!inherited) w.ogg.inputRate = inputRate;
  for (const std::string &t : inheritedTags) c->tags.push_back(t.c_str());
  for (const std::string &t : options.tags) c->tags.push_back(t.c_str());
  // Taken after the last push_back, because a growing vector moves its array.
  w.ogg.tags = c->tags.data();
  w.ogg.tagCount = c->tags.size();
  if (coded_writer_open(&c->writer, &w, coded_output_sink, c) == CODED_OK) return true;
  *error = "cannot write " + c->out->name + ": " +
           (c->error.empty() ? std::string(coded_writer_error_text(&c->writer)) : c->error);
  return false;
}

// Prefers the output's own message to the writer's general one. Returns false, so callers can join
// it to a status test with ||.
bool coded_output_fault(CodedOutput *c, std::string *error) {
  *error = c->error.empty()
               ? "cannot write " + c->out->name + ": " + coded_writer_error_text(&c->writer)
               : c->error;
  return false;
}

bool coded_output_write(void *state, const uint8_t *data, size_t size, std::string *error) {
  CodedOutput *c = static_cast<CodedOutput *>(state);
  if (c->info) tqs_info_add(c->info, data, size);
  return coded_writer_write(&c->writer, data, size) == CODED_OK || coded_output_fault(c, error);
}

// The sample count is the length handed to the writer: encode_file gives the number of samples
// read, while convert_coded_file gives the input's stated length or TQ8_OGG_LENGTH_ALL.
bool coded_output_finish(CodedOutput *c, uint64_t samples, std::string *error) {
  return coded_writer_finish(&c->writer, samples) == CODED_OK || coded_output_fault(c, error);
}

// A coded input read through the coded-file reader: the slots to decode,
// the lost frames of damaged pages replaced through the channel's
// concealment (and, when simulated, the channel's losses on the way).
struct CodedSlots {
  ByteInput *in;
  CodedReader reader;
  TqsInfo *info;                   // the file's slots, or null
  SlotChannel *channel;            // always: a clear one passes slots unchanged
  PatternInput *pattern;           // the slots the channel loses, or null
  // Points into the reader's last chunk. coded_slot_fetch asks the reader for another one after
  // count has dropped to zero, so the pointer is not used past the next read.
  const uint8_t *slots = nullptr;  // of the current chunk, not yet handed out
  size_t count = 0;
  uint64_t lost = 0;  // lost frames still to conceal before them
  bool ended = false;
  ByteBuffer<uint8_t> buffer = ByteBuffer<uint8_t>(kInputBufferBytes);  // read directly
};

std::string coded_input_fault(const CodedSlots &c, const char *verb) {
  return std::string("cannot ") + verb + " " + c.in->name + ": " +
         coded_reader_error_text(&c.reader);
}

// The reader's next step, fed from the input as it asks; false on a read
// error (message in *error). *status is the reader's.
bool coded_next(CodedSlots *c, CodedChunk *chunk, CodedStatus *status, std::string *error) {
  // Loops until the reader answers with something other than a wish for data. The input is read
  // when the reader asks, so no more is taken from a pipe than the next step needs.
  for (;;) {
    *status = coded_reader_read(&c->reader, chunk);
    if (*status != CODED_NEED_DATA) return true;
    size_t n = 0;
    if (!byte_input_read_some(c->in, c->buffer.data(), c->buffer.size(), &n, error)) return false;
    // The reader must be told of the end, or it would keep asking for data and the loop would not
    // finish.
    if (n == 0)
      coded_reader_end_input(&c->reader);
    else
      coded_reader_feed(&c->reader, c->buffer.data(), n);
  }
}

// Reads up to the headers: the kind is told and a bad header refused
// before any output is made.
bool coded_slots_start(CodedSlots *c, const char *verb, std::string *error) {
  if (coded_reader_open(&c->reader) != CODED_OK) {
    *error = "out of memory";
    return false;
  }
  CodedChunk chunk;
  CodedStatus status = CODED_OK;
  if (!coded_next(c, &chunk, &status, error)) return false;
  // Any other first answer counts as a fault, the end of the input included.
  if (status == CODED_HEADERS) return true;
  *error = coded_input_fault(*c, verb);
  return false;
}

// Hands the decoder whole slots, and leaves a remainder smaller than a slot unfilled. Frames lost
// before a chunk come first, then the chunk's slots, then the next chunk. With room for four slots
// and a chunk of five that has two lost frames before it, one call gives two concealed and two
// real slots, and the next starts with the remaining three.
bool coded_slot_fetch(void *state, uint8_t *destination, size_t size, size_t *got,
                      std::string *error) {
  CodedSlots *c = static_cast<CodedSlots *>(state);
  size_t done = 0;
  while (done + LBC_SLOT_BYTES <= size) {
    // Concealed frames go through no pattern lookup, so the loss pattern stays in step with the
    // slots really present in the file.
    if (c->lost > 0) {
      channel_conceal(c->channel, destination + done);
      --c->lost;
      done += LBC_SLOT_BYTES;
      continue;
    }
    if (c->count > 0) {
      uint8_t *out = destination + done;
      bool lost = false;
      // The pattern is asked for one entry per real slot; a pattern that cannot be read ends the
      // decoding.
      if (!c->pattern)
        channel_pass(c->channel, c->slots, out);
      else if (pattern_next(c->pattern, &lost, error))
        channel_pass_marked(c->channel, c->slots, lost, out);
      else
        return false;
      c->slots += LBC_SLOT_BYTES;
      --c->count;
      done += LBC_SLOT_BYTES;
      continue;
    }
    // Remembered across calls, so the reader is not asked again after its end.
    if (c->ended) break;
    CodedChunk chunk;
    // If the answer is CODED_HEADERS, no branch below takes anything from the chunk and the loop
    // reads on.
    CodedStatus status = CODED_OK;
    if (!coded_next(c, &chunk, &status, error)) return false;
    if (status == CODED_END) {
      c->ended = true;
    } else if (status == CODED_OK) {
      // Counted as read from the file, before the channel changes or drops a slot, so the summary
      // describes the file and not the simulation.
      if (c->info) tqs_info_add(c->info, chunk.slots, chunk.count * LBC_SLOT_BYTES);
      c->slots = chunk.slots;
      c->count = chunk.count;
      c->lost = chunk.lostBefore;
    } else if (status != CODED_HEADERS) {
      *error = coded_input_fault(*c, "decode");
      return false;
    }
  }
  *got = done;
  return true;
}

// The decoded samples on their way out, trimmed to the file's stated length.
struct TrimmedSink {
  OutputSink *sink;
  CodedTrim trim;
  const CodedReader *reader;
  double warp;
};

// Passes on the samples that coded_trim_take marks as kept. It counts in samples while data is in
// bytes, hence the factors of two.
bool trimmed_write(void *state, const uint8_t *data, size_t size, std::string *error) {
  TrimmedSink *t = static_cast<TrimmedSink *>(state);
  // Repeated for each piece because the fetches made during the run move the reader on.
  coded_trim_update(&t->trim, t->reader, t->warp);
  for (size_t at = 0, n = size / 2; at < n;) {
    size_t first = 0, count = 0;
    // For 480 samples looked at with first 312 and count 168, the write starts at byte 624 and is
    // 336 bytes long.
    size_t looked = coded_trim_take(&t->trim, n - at, &first, &count);
    if (count > 0 && !output_sink_write(t->sink, data + 2 * (at + first), 2 * count, error))
      return false;
    // Advances by what was looked at, not by what was written, so trimmed samples are stepped over
    // too.
    at += looked;
  }
  return true;
}

// The warnings of a coded input that was read with damage.
void warn_damage(const CodedCounters &c, const std::string &name) {
  // An empty text means there is nothing to warn about.
  for (const std::string &text : {coded_loss_warning(c), coded_cut_warning(c)})
    if (!text.empty()) std::fprintf(stderr, "tq8: warning: %s: %s\n", name.c_str(), text.c_str());
}

// Progress on standard error while it is a terminal: the share of the
// input, or the seconds of speech done when its length is unknown.
struct Progress {
  // encode_file sets speech and decode_file sets bytes; the share of the input is taken from
  // whichever is not null.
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
  // A negative share means unknown and selects the display in seconds.
  double share = -1;
  if (p->speech) share = speech_progress(*p->speech);
  // A size of zero or less gives no share, which also avoids dividing by zero.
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

// Ten seconds of speech in half a second gives "20x real time"; a measured time of zero gives 0x
// instead of a division by zero.
std::string speed_text(double speechSeconds, double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0fx real time", seconds > 0 ? speechSeconds / seconds : 0.0);
  return text;
}

}  // namespace

// A format given in the options outranks the output's name.
int32_t coded_output_kind(const std::string &output, const CodedOutputOptions &options) {
  if (options.format != CODED_KIND_UNKNOWN) return options.format;
  return coded_kind_of_name(output.c_str());
}

// Returns null for a usable tag, else the reason as a constant text. The first '=' ends the NAME,
// so the VALUE of "a=b=c" is "b=c".
const char *tag_fault(const std::string &tag) {
  size_t equals = tag.find('=');
  if (equals == std::string::npos) return "a tag is NAME=VALUE";
  if (equals == 0) return "the tag's NAME is empty";
  // Bytes above 0x7F are refused whether char is signed or not: they are either negative, and so
  // below 0x20, or above 0x7D.
  for (size_t i = 0; i < equals; ++i)
    if (tag[i] < 0x20 || tag[i] > 0x7D)
      return "a tag's NAME is printable ASCII (space to '}') other than '='";
  return nullptr;
}

// On success the input is left open with its first bytes in in->head, which decode_file looks at
// again. Failures after the opening close it here.
bool coded_input_open(const std::string &path, const char *verb, ByteInput *in,
                      std::string *error) {
  if (!byte_input_open(path, in, error)) return false;
  // An Ogg TQ8 stream is told by its first page (an Ogg stream of another
  // codec counts as audio below; one cut inside its first page goes to the
  // reader, which says so).
  bool ok = byte_input_look_ahead(in, 64, error);
  // A failed look-ahead is treated as not Ogg, so it runs down to the shared failure exit with its
  // message intact.
  int found = ok ? tq8_ogg_detect(in->head.data(), in->head.size()) : TQ8_DETECT_NOT_OGG;
  // An answer of too short counts as Ogg when the four letters "OggS" are there, so the reader
  // gets to explain the cut.
  if (found == TQ8_DETECT_OGG_TQ8 ||
      (found == TQ8_DETECT_SHORT && in->head.size() >= 4 && in->head[0] == 'O' &&
       in->head[1] == 'g' && in->head[2] == 'g' && in->head[3] == 'S'))
    return true;
  int format = 0;
  ok = ok && byte_input_audio_format(in, &format, error);
  // A nonzero format is audio that was recognised, and an empty head is an empty input. Anything
  // else is accepted here as slots.
  if (ok && (in->head.empty() || format != 0)) {
    *error = std::string("cannot ") + verb + " " + in->name + ": " +
             (format != 0 ? "it holds " + audio_format_name(format) +
                                " audio, not .TQS slots or Ogg TQ8 (encode it first)"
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
  int32_t kind = coded_output_kind(output, options.coded);
  bool oggName = has_extension(output, ".ogg") || has_extension(output, ".oga");
  // Checked before a file is opened. A name ending in .ogg or .oga is an audio name too, but
  // passes when the output kind is Ogg; "a.wav" is refused for either kind.
  if (output != "-" && audio_format_extension(output, &extension) &&
      !(kind == CODED_KIND_OGG && oggName)) {
    *error = "cannot write '" + output + "': its " + extension +
             " name says audio, but encode writes TQ8 frames; give it a .tq8 or .tqs name";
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
  send_on_wait(&in.bytes, &out);
  CodedOutput coded{&out, &summary->slots, {}, {}, {}};
  if (ok)
    ok = coded_output_open(&coded, kind, options.coded, nullptr, {},
                           static_cast<uint32_t>(in.source.rate), error);
  if (ok) {
    // The zeros to add after the speech depend on the container kind and the encoder's analysis
    // delay.
    SpeechFetch fetch{&in, 0, coded_encoder_padding(kind, LBC_ANALYSIS_DELAY)};
    ByteSource source;
    source.read = speech_fetch;
    source.state = &fetch;
    ByteSink sink;
    sink.write = coded_output_write;
    sink.state = &coded;
    Progress progress{"encoding", &in, nullptr, &fetch.samples, options.quiet, false};
    StreamOptions streamOptions;
    streamOptions.progress = show_progress;
    streamOptions.progressUser = &progress;
    ok = run_encoder(client.host.encoder, &source, &sink, streamOptions, error);
    summary->inputSamples = fetch.samples;
    // An input without samples, a pipe for example, shows itself after the run. The test stands
    // before the finish and the commit, so such a run leaves no committed output.
    if (ok && fetch.samples == 0) {
      *error = "cannot encode " + in.bytes.name + ": the input is empty";
      ok = false;
    }
    // The writer finishes first, since the commit must cover all of the file's bytes.
    if (ok) ok = coded_output_finish(&coded, static_cast<uint64_t>(fetch.samples), error);
    if (ok) ok = output_commit(&out, error);
    if (ok) end_progress(&progress);
  }
  coded_writer_close(&coded.writer);
  if (!ok) output_abandon(&out);
  // Printed for failed runs as well, and before speech_close because they are read from the open
  // input.
  for (const std::string &warning : speech_warnings(in))
    std::fprintf(stderr, "tq8: warning: %s\n", warning.c_str());
  speech_close(&in);
  codec_client_close(&client);
  // Completes the slot statistics, whose seconds and bit rate are read below.
  tqs_info_end(&summary->slots);
  summary->seconds = seconds_since(start);
  // The file's own bytes (slots or Ogg pages) over the duration tq8 info
  // gives it: an Ogg file's stated length (the input's), a .TQS file's
  // frames.
  double fileSeconds = coded.writer.kind == CODED_KIND_OGG
                           ? static_cast<double>(summary->inputSamples) / LBC_SAMPLE_RATE
                           : summary->slots.seconds;
  // 1000 bytes over 2 seconds give 4000 bit/s. A duration of zero leaves the rate as it is.
  if (fileSeconds > 0)
    summary->slots.diskBitRate = static_cast<double>(coded.writer.bytes) * 8.0 / fileSeconds;
  // The summary goes to standard error, which keeps it apart from slots written to standard
  // output.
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
  // For a .tqs name the lookup of an audio extension is not reached and extension stays empty; the
  // message below tells the two cases apart by that.
  bool wrongName = has_extension(output, ".tqs") ||
                   (!has_extension(output, ".wav") && !has_extension(output, ".raw") &&
                    audio_format_extension(output, &extension));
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
    // Something that exists and is not a regular file needs no telling extension; a new or regular
    // file does.
    raw = path.exists && !path.regular;  // a device or a FIFO takes raw samples
  }
  if (!wav && !raw) {
    *error = "cannot write '" + output + "': give an output ending in .wav or .raw, or -";
    return false;
  }
  PatternInput pattern;
  bool usePattern = !options.lossPattern.empty();
  // Read up to its first entry here, so that an unusable pattern is refused before input and
  // output are opened.
  if (usePattern && !pattern_open(options.lossPattern, &pattern, error)) return false;
  ByteInput in;
  SlotChannel channel;
  channel_start(&channel, &options.channel);
  CodedSlots slots{&in, {}, &summary->slots, &channel, usePattern ? &pattern : nullptr};
  bool ok =
      coded_input_open(input, "decode", &in, error) && coded_slots_start(&slots, "decode", error);
  // Caught before the output is opened; an Ogg input is not judged by its first bytes in this way.
  if (ok && slots.reader.kind == CODED_KIND_TQS && in.head.size() < LBC_SLOT_BYTES) {
    *error = "cannot decode " + in.name + ": it holds no complete frame";
    ok = false;
  }
  CodecClient client;
  ok = ok && codec_client_open(&client, argv0, error);
  // No output has been opened yet, so there is none to abandon.
  if (!ok) {
    coded_reader_close(&slots.reader);
    byte_input_close(&in);
    byte_input_close(&pattern.in);
    return false;
  }
  OutputFile out;
  WavWriter writer;
  ok = output_open(output, &in.id, &out, error) && output_refuse_terminal(out, "samples", error);
  send_on_wait(&in, &out);
  // The pattern may be a pipe too, and waiting for it must not hold back samples already written.
  if (usePattern) send_on_wait(&pattern.in, &out);
  if (ok && wav) ok = wav_begin(&writer, &out, error);
  if (ok) {
    ByteSource source;
    source.read = coded_slot_fetch;
    source.state = &slots;
    OutputSink sinkState{&out, wav ? &writer : nullptr, nullptr, 0};
    TrimmedSink trimmed{&sinkState, {}, &slots.reader, static_cast<double>(options.decoder.warp)};
    // The trim needs the warp, which changes how many samples a frame gives, and the comfort noise
    // in samples: comfortFrames times LBC_FRAME_SAMPLES.
    coded_trim_start(&trimmed.trim, &slots.reader, trimmed.warp,
                     static_cast<int64_t>(options.decoder.comfortFrames) * LBC_FRAME_SAMPLES);
    ByteSink sink;
    sink.write = trimmed_write;
    sink.state = &trimmed;
    Progress progress{"decoding", nullptr, &in, &summary->outputSamples, options.quiet, false};
    StreamOptions streamOptions;
    streamOptions.decoder = options.decoder;
    streamOptions.progress = show_progress;
    streamOptions.progressUser = &progress;
    ok = run_decoder(client.host.decoder, &source, &sink, streamOptions, error);
    // Two bytes per sample, counted after trimming, so this is the length really delivered.
    summary->outputSamples = sinkState.bytes / 2;
    if (options.simulate) summary->channel = channel.counts;
    // The WAV writer ends before the commit, while the output can still be written.
    if (ok && wav) ok = wav_end(&writer, error);
    if (ok) ok = output_commit(&out, error);
    if (ok) end_progress(&progress);
  }
  if (!ok) output_abandon(&out);
  // Reads the reader's counters, so it has to come before coded_reader_close.
  if (ok) warn_damage(slots.reader.counts, in.name);
  coded_reader_close(&slots.reader);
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

bool convert_coded_file(const std::string &input, const std::string &output,
                        const ConvertOptions &options, std::string *error) {
  int32_t kind = coded_output_kind(output, options.coded);
  ByteInput in;
  SlotChannel silent;  // the silent slot for a lost frame (--allow-loss)
  ChannelOptions silentOptions = channel_default_options();
  // With this mode channel_conceal supplies the silent slot used for lost frames instead of one
  // made from earlier slots.
  silentOptions.conceal = CONCEAL_NONE;
  channel_start(&silent, &silentOptions);
  CodedSlots slots{&in, {}, nullptr, &silent, nullptr};
  bool ok =
      coded_input_open(input, "convert", &in, error) && coded_slots_start(&slots, "convert", error);
  OutputFile out;
  CodedOutput coded{&out, nullptr, {}, {}, {}};
  ok = ok && output_open(output, &in.id, &out, error) &&
       output_refuse_terminal(out, "frames", error);
  send_on_wait(&in, &out);
  if (ok) {
    // Ogg to Ogg keeps the header's fields and tags; .TQS to Ogg takes the
    // writer's defaults (the encoder's pre-skip, every frame played).
    Tq8OggInfo info{};
    Tq8OggWriterOptions inherited;
    std::vector<std::string> tags;
    bool fromOgg = coded_reader_ogg_info(&slots.reader, &info);
    if (fromOgg) {
      tq8_ogg_writer_options_default(&inherited);
      inherited.preSkip = info.preSkip;
      inherited.inputRate = info.inputRate;
      inherited.serial = info.serial;
      for (size_t t = 0; t < coded_reader_tag_count(&slots.reader); ++t)
        tags.push_back(coded_reader_tag(&slots.reader, t));
    }
    // The zero input rate matters for .TQS input alone; an inherited header brings its own.
    ok = coded_output_open(&coded, kind, options.coded, fromOgg ? &inherited : nullptr, tags, 0,
                           error);
  }
  uint64_t silentFrames = 0;
  while (ok) {
    CodedChunk chunk;
    CodedStatus status = CODED_OK;
    ok = coded_next(&slots, &chunk, &status, error);
    if (!ok || status == CODED_END) break;
    // Stricter than coded_slot_fetch: a further CODED_HEADERS answer is a failure here.
    if (status != CODED_OK) {
      *error = coded_input_fault(slots, "convert");
      ok = false;
      break;
    }
    if (chunk.lostBefore > 0 && !options.allowLoss) {
      const CodedCounters &c = slots.reader.counts;
      // The counters already include this chunk and the loss before it, so both are taken off
      // again. With 50 frames read, 10 of them in this chunk, and 5 lost, all just before it,
      // first is 50 - 10 + 5 - 5 = 40, and the message names frames 40 to 44.
      uint64_t first = c.frames - chunk.count + c.lost - chunk.lostBefore;
      char text[200];
      std::snprintf(
          text, sizeof text,
          ": a damaged page lost frames %llu to %llu (%.2f s to %.2f s); give "
          "--allow-loss to write silent frames for them",
          static_cast<unsigned long long>(first),
          static_cast<unsigned long long>(first + chunk.lostBefore - 1),
          static_cast<double>(first) * LBC_FRAME_SAMPLES / LBC_SAMPLE_RATE,
          static_cast<double>(first + chunk.lostBefore) * LBC_FRAME_SAMPLES / LBC_SAMPLE_RATE);
      *error = "cannot convert " + in.name + text;
      ok = false;
      break;
    }
    // Written ahead of the chunk's own slots, one for each lost frame, so later frames keep their
    // place in time.
    for (uint64_t k = 0; ok && k < chunk.lostBefore; ++k) {
      uint8_t slot[LBC_SLOT_BYTES];
      channel_conceal(&silent, slot);
      ok = coded_output_write(&coded, slot, LBC_SLOT_BYTES, error);
      ++silentFrames;
    }
    if (ok) ok = coded_output_write(&coded, chunk.slots, chunk.count * LBC_SLOT_BYTES, error);
  }
  // A .TQS input's stray slots cannot go into Ogg: name the first.
  if (!ok && coded.writer.container == TQ8C_E_SLOT_PADDING)
    *error = "cannot convert " + in.name +
             ": a slot has bits set after its frame, which Ogg TQ8 cannot carry";
  // A truncated input may not reach its stated length, so that length is dropped and
  // TQ8_OGG_LENGTH_ALL is passed instead.
  bool lengthKnown = slots.reader.lengthKnown && !slots.reader.counts.truncated;
  if (ok)
    ok = coded_output_finish(&coded, lengthKnown ? slots.reader.length : TQ8_OGG_LENGTH_ALL, error);
  if (ok) ok = output_commit(&out, error);
  coded_writer_close(&coded.writer);
  if (!ok) output_abandon(&out);
  if (ok) warn_damage(slots.reader.counts, in.name);
  if (ok && silentFrames > 0)
    std::fprintf(stderr, "tq8: warning: wrote %llu silent frames for the lost ones\n",
                 static_cast<unsigned long long>(silentFrames));
  if (ok && slots.reader.counts.trailingBytes > 0)
    std::fprintf(stderr, "tq8: warning: %s: %llu trailing bytes after the last slot dropped\n",
                 in.name.c_str(),
                 static_cast<unsigned long long>(slots.reader.counts.trailingBytes));
  coded_reader_close(&slots.reader);
  byte_input_close(&in);
  return ok;
}

// Rewrites a speech input as WAV without the codec, using the default raw layout. The summary
// receives the number of samples read.
bool convert_to_wav(const std::string &input, const std::string &output, RunSummary *summary,
                    std::string *error) {
  SpeechInput in;
  if (!speech_open(input, RawLayout{}, &in, error)) return false;
  OutputFile out;
  WavWriter writer;
  bool ok = output_open(output, &in.bytes.id, &out, error);
  send_on_wait(&in.bytes, &out);
  ok = ok && wav_begin(&writer, &out, error);
  int16_t pcm[1024];
  uint8_t bytes[2048];
  // Starting n at 1 just lets the loop begin. It ends after a read of zero samples, whose write is
  // zero bytes long.
  for (size_t n = 1; ok && n > 0;) {
    ok = speech_read(&in, pcm, 1024, &n, error);
    pcm_to_bytes(pcm, n, bytes);
    if (ok) ok = wav_write(&writer, bytes, 2 * n, error);
    summary->inputSamples += static_cast<int64_t>(n);
  }
  // wav_end comes first, and a failure of either step leads to the abandon below.
  if (ok) ok = wav_end(&writer, error) && output_commit(&out, error);
  if (!ok) output_abandon(&out);
  speech_close(&in);
  return ok;
}
