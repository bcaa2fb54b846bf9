// tq8 trace: encodes speech on a codec handle of its own and reads the
// parameters of every frame by name from the handle's probe registry, in a
// hook on the "post encode" probe. Each frame's CSV row is written as it is
// coded and the picture keeps a fixed-size summary, so memory does not grow
// with the input.
#include "trace.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "audio_files.h"
#include "commands.h"
#include "input_conditioning.h"
#include "lbc.h"
#include "platform.h"

namespace {

const char kTraceUsage[] =
    "usage: tq8 trace INPUT [--csv FILE] [--svg FILE] [--start S] [--end S]\n";

int trace_usage_error(const std::string &message) {
  std::fprintf(stderr, "tq8: %s\n%s", message.c_str(), kTraceUsage);
  return 2;
}

struct TraceOptions {
  std::string input, csv, svg;
  // Rows whose analysis centre lies in [startSample, endSample) are traced.
  bool hasStart = false;
  int64_t startSample = INT64_MIN, endSample = INT64_MAX;
};

// Seconds from 0 to a billion, as a sample position.
bool parse_seconds(const std::string &text, int64_t *sample) {
  char *end = nullptr;
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || end == text.c_str() || *end != '\0' || !(v >= 0 && v <= 1e9)) return false;
  *sample = std::llround(v * LBC_SAMPLE_RATE);
  return true;
}

// Returns 0, or the exit status of a usage error it has reported.
int parse_options(const std::vector<std::string> &args, TraceOptions *o) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (a == "--csv" || a == "--svg" || a == "--start" || a == "--end") {
      if (i + 1 >= args.size()) return trace_usage_error(a + " needs a value");
      const std::string &value = args[++i];
      if (a == "--csv") {
        o->csv = value;
      } else if (a == "--svg") {
        o->svg = value;
      } else if (!parse_seconds(value, a == "--start" ? &o->startSample : &o->endSample)) {
        return trace_usage_error(a + " '" + value + "' is not a number of seconds from 0 to 1e9");
      } else if (a == "--start") {
        o->hasStart = true;
      }
    } else if (a.size() > 1 && a[0] == '-') {
      return trace_usage_error("unknown option " + a);
    } else if (o->input.empty()) {
      o->input = a;
    } else {
      return trace_usage_error("trace takes one INPUT");
    }
  }
  if (o->input.empty()) return trace_usage_error("trace takes one INPUT");
  if (o->endSample <= o->startSample) return trace_usage_error("--end must lie after --start");
  if (o->csv == "-" && o->svg == "-")
    return trace_usage_error("only one of --csv and --svg can be -");
  return 0;
}

// --- input ---

// Raw 16-bit little-endian samples read from a file or standard input as
// they are pulled; a last odd byte is dropped, as encode does.
struct RawSource {
  FILE *file;
  std::string name;
};

long pull_raw(void *user, int16_t *samples, size_t wanted, std::string *error) {
  RawSource *r = static_cast<RawSource *>(user);
  uint8_t bytes[2 * LBC_FRAME_SAMPLES];
  if (wanted > LBC_FRAME_SAMPLES) wanted = LBC_FRAME_SAMPLES;
  size_t n = std::fread(bytes, 1, 2 * wanted, r->file);
  if (n < 2 * wanted && std::ferror(r->file)) {
    *error = "cannot read " + r->name + ": " + std::strerror(errno);
    return -1;
  }
  for (size_t i = 0; i < n / 2; ++i)
    samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return static_cast<long>(n / 2);
}

// Samples already in memory.
struct MemorySource {
  std::vector<int16_t> pcm;
  size_t pos;
};

long pull_memory(void *user, int16_t *samples, size_t wanted, std::string *) {
  MemorySource *m = static_cast<MemorySource *>(user);
  size_t n = std::min(wanted, m->pcm.size() - m->pos);
  std::memcpy(samples, m->pcm.data() + m->pos, n * sizeof(int16_t));
  m->pos += n;
  return static_cast<long>(n);
}

// Fills block with up to `wanted` samples; fewer only at the end of input.
long pull_block(const PcmSource &source, int16_t *block, size_t wanted, std::string *error) {
  size_t got = 0;
  while (got < wanted) {
    long n = source.pull(source.user, block + got, wanted - got, error);
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<long>(got);
}

// --- output ---

std::string output_name(const std::string &path) {
  return path == "-" ? std::string("standard output") : "'" + path + "'";
}

// A text output: standard output for -, else a temporary file beside the
// path that replaces it only when complete.
struct TextOutput {
  std::string path, temp;
  FILE *file = nullptr;
};

bool output_open(TextOutput *out, const std::string &path, std::string *error) {
  out->path = path;
  if (path == "-") {
    out->file = stdout;
    return true;
  }
  int fd = create_temp_beside(path, &out->temp);
  if (fd >= 0) out->file = fdopen(fd, "wb");
  if (!out->file) {
    *error = "cannot write " + output_name(path) + ": " + std::strerror(errno);
    if (fd >= 0) remove_file(out->temp);
    return false;
  }
  return true;
}

// Completes the output when ok (false with a message if that fails), or
// discards it.
bool output_finish(TextOutput *out, bool ok, std::string *error) {
  if (!out->file) return ok;
  if (out->file == stdout) {
    out->file = nullptr;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      if (ok) *error = "cannot write to standard output: " + std::string(std::strerror(errno));
      return false;
    }
    return ok;
  }
  bool written = std::fclose(out->file) == 0;
  out->file = nullptr;
  if (ok && (!written || !replace_file(out->temp, out->path))) {
    *error = "cannot write " + output_name(out->path) + ": " + std::strerror(errno);
    ok = false;
  }
  if (!ok) remove_file(out->temp);
  return ok;
}

// --- coding ---

// What the hook needs: the registry's operations, the value nodes, and the
// frame they are read into.
struct TraceContext {
  const RegistryOps *ops;
  ListNode *pitch, *pv, *resEnergy, *energy, *lpc;
  TraceFrame frame;
};

void read_parameters(intptr_t user, ListNode *) {
  TraceContext *t = reinterpret_cast<TraceContext *>(user);
  t->ops->value_read(t->pitch, &t->frame.pitch);
  t->ops->value_read(t->pv, &t->frame.pv);
  t->ops->value_read(t->resEnergy, &t->frame.resEnergy);
  t->ops->value_read(t->energy, &t->frame.energy);
  t->ops->value_read(t->lpc, t->frame.lpc);
}

bool open_traced_encoder(LbcHandle **encoder, TraceContext *t, std::string *error) {
  ProbeRegistry *registry = nullptr;
  if (lbc_encoder_create(encoder) != LBC_OK || lbc_get_registry(*encoder, &registry) != LBC_OK) {
    lbc_encoder_destroy(encoder);
    *error = "cannot create an encoder (out of memory)";
    return false;
  }
  t->ops = lbc_registry_operations(registry);
  t->pitch = t->ops->value_find(registry, "pitch");
  t->pv = t->ops->value_find(registry, "pv");
  t->resEnergy = t->ops->value_find(registry, "resEnergy");
  t->energy = t->ops->value_find(registry, "energy");
  t->lpc = t->ops->value_find(registry, "lpc");
  ListNode *probe = t->ops->probe_find(registry, "post encode");
  ListNode *hook = t->ops->hook_register(registry, "trace", read_parameters, nullptr,
                                         reinterpret_cast<intptr_t>(t));
  if (!t->pitch || !t->pv || !t->resEnergy || !t->energy || !t->lpc || !probe || !hook ||
      t->ops->hook_attach(probe, hook, 0) != 0) {
    lbc_encoder_destroy(encoder);
    *error = "the encoder does not offer the parameters to trace";
    return false;
  }
  return true;
}

// Codes one block into a slot as encode does; the frame's parameters land
// in t->frame.
bool code_block(LbcHandle *encoder, int16_t *block, TraceContext *t, std::string *error) {
  uint8_t slot[LBC_SLOT_BYTES] = {};
  FrameBuffer frame{};
  frame.pcm = block;
  frame.bits = slot;
  frame.size = sizeof slot;
  int16_t level = 0;
  LbcStatus status = lbc_encode_frame(encoder, &frame);
  if (status == LBC_OK) status = lbc_get_level(encoder, &level);
  if (status != LBC_OK) {
    *error = "the encoder failed (status " + std::to_string(status) + ")";
    return false;
  }
  t->frame.frameClass = slot[0] & 3;  // the class as coded
  t->frame.level = level;
  return true;
}

// Codes the input block by block, as encode does (the last block padded
// with zeros), and hands every frame in range to the CSV and the picture.
// Stops once the rest lies after the range; *inputEnd is the position after
// the last sample read.
bool trace_input(const PcmSource &source, const TraceOptions &o, FILE *csv, TracePicture *picture,
                 int64_t *inputEnd, std::string *error) {
  LbcHandle *encoder = nullptr;
  TraceContext t{};
  if (!open_traced_encoder(&encoder, &t, error)) return false;
  bool ok = true;
  int16_t block[LBC_FRAME_SAMPLES];
  int64_t samplesRead = 0;
  for (int64_t k = 0;; ++k) {
    // Slot k's analysis is centred ANALYSIS_DELAY samples before its newest sample.
    int64_t centre = LBC_FRAME_SAMPLES * k + (LBC_FRAME_SAMPLES - 1) - ANALYSIS_DELAY;
    if (centre >= o.endSample) break;
    long got = pull_block(source, block, LBC_FRAME_SAMPLES, error);
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    std::memset(block + got, 0, (LBC_FRAME_SAMPLES - static_cast<size_t>(got)) * sizeof(int16_t));
    if (picture) {
      int64_t from = std::max(samplesRead, picture->firstSample);
      int64_t to = std::min(samplesRead + got, o.endSample);
      if (from < to)
        picture_add_samples(picture, from, block + (from - samplesRead),
                            static_cast<size_t>(to - from));
    }
    samplesRead += got;
    if (!code_block(encoder, block, &t, error)) {
      ok = false;
      break;
    }
    t.frame.index = k;
    t.frame.centre = centre;
    if (centre >= o.startSample) {
      // Rows on standard output go out as they are made, for live pipes.
      if (csv && (!trace_csv_row(csv, t.frame) || (csv == stdout && std::fflush(stdout) != 0))) {
        *error = "cannot write " + output_name(o.csv) + ": " + std::strerror(errno);
        ok = false;
        break;
      }
      if (picture) picture_add_frame(picture, t.frame);
    }
    if (got < LBC_FRAME_SAMPLES) break;
  }
  lbc_encoder_destroy(&encoder);
  *inputEnd = samplesRead;
  return ok;
}

bool open_source(const std::string &input, RawSource *raw, MemorySource *memory, PcmSource *source,
                 std::string *error) {
  if (input == "-" || has_extension(input, ".raw")) {
    raw->name = input == "-" ? "standard input" : "'" + input + "'";
    raw->file = input == "-" ? stdin : std::fopen(input.c_str(), "rb");
    if (!raw->file) {
      *error = "cannot open " + raw->name + ": " + std::strerror(errno);
      return false;
    }
    *source = PcmSource{pull_raw, raw};
    return true;
  }
  if (!read_speech(input, &memory->pcm, error)) return false;
  memory->pos = 0;
  *source = PcmSource{pull_memory, memory};
  return true;
}

std::string seconds_text(int64_t sample) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(sample) / LBC_SAMPLE_RATE);
  return text;
}

}  // namespace

int cmd_trace(const std::vector<std::string> &args, const char *) {
  TraceOptions o;
  if (int status = parse_options(args, &o)) return status;
  if (o.csv.empty() && o.svg.empty()) o.csv = "-";
  std::string error;
  RawSource raw{nullptr, ""};
  MemorySource memory{{}, 0};
  PcmSource source{};
  if (!open_source(o.input, &raw, &memory, &source, &error)) {
    std::fprintf(stderr, "tq8: %s\n", error.c_str());
    return 1;
  }
  TextOutput csv, svg;
  TracePicture *picture = nullptr;
  bool ok = (o.csv.empty() || output_open(&csv, o.csv, &error)) &&
            (o.svg.empty() || output_open(&svg, o.svg, &error));
  if (ok && !o.svg.empty()) {
    picture = new (std::nothrow) TracePicture;
    if (!picture) {
      error = "out of memory";
      ok = false;
    } else {
      picture_start(picture, o.hasStart ? o.startSample : 0);
    }
  }
  if (ok && csv.file && !trace_csv_header(csv.file)) {
    error = "cannot write " + output_name(o.csv) + ": " + std::strerror(errno);
    ok = false;
  }
  int64_t inputEnd = 0;
  if (ok) ok = trace_input(source, o, csv.file, picture, &inputEnd, &error);
  if (ok && inputEnd == 0) {
    error = "cannot trace " +
            (o.input == "-" ? std::string("standard input") : "'" + o.input + "'") +
            ": the input is empty";
    ok = false;
  } else if (ok && o.hasStart && inputEnd <= o.startSample) {
    error = "nothing to trace: the input ends at " + seconds_text(inputEnd) + ", before --start";
    ok = false;
  }
  if (ok && picture) {
    std::string name = o.input == "-" ? "standard input" : o.input;
    std::string text = trace_svg(*picture, std::min(inputEnd, o.endSample), name);
    if (std::fwrite(text.data(), 1, text.size(), svg.file) != text.size()) {
      error = "cannot write " + output_name(o.svg) + ": " + std::strerror(errno);
      ok = false;
    }
  }
  delete picture;
  if (raw.file && raw.file != stdin) std::fclose(raw.file);
  ok = output_finish(&csv, ok, &error);
  ok = output_finish(&svg, ok, &error);
  if (!ok) {
    std::fprintf(stderr, "tq8: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
