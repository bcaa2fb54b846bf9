// SPDX-License-Identifier: BSD-2-Clause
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

#include <tq8/lbc.h>
#include "command_line.h"
#include "commands.h"
#include "output_file.h"
#include "speech_input.h"

namespace {

struct TraceOptions {
  std::string input, csv, svg;
  RawLayout raw;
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

// Returns 0, or the exit status of a usage error it has reported (or of
// the help it printed when asked for; *done is then set).
int parse_options(const std::vector<std::string> &args, TraceOptions *o, bool *done) {
  Parsed p;
  *done = false;
  if (int status = parse("trace", args, &p)) return status;
  if (p.help) {
    *done = true;
    return help_of("trace");
  }
  if (int status = parse_speech_options("trace", p, &o->raw, nullptr)) return status;
  for (const auto &[name, value] : p.options) {
    if (name == "--csv") {
      o->csv = value;
    } else if (name == "--svg") {
      o->svg = value;
    } else if (name == "--start" || name == "--end") {
      if (!parse_seconds(value, name == "--start" ? &o->startSample : &o->endSample))
        return usage_error("trace",
                           name + " '" + value + "' is not a number of seconds from 0 to 1e9");
      if (name == "--start") o->hasStart = true;
    }
  }
  if (p.operands.size() != 1) return usage_error("trace", "trace takes one INPUT");
  o->input = p.operands[0];
  if (o->endSample <= o->startSample) return usage_error("trace", "--end must lie after --start");
  if (o->csv == "-" && o->svg == "-")
    return usage_error("trace", "only one of --csv and --svg can be -");
  if (!o->csv.empty() && !o->svg.empty() && same_output_file(o->csv, o->svg))
    return usage_error("trace", "--csv and --svg name the same file: give each its own");
  return 0;
}

// --- input ---

// The speech reader of encode, as a pull source.
long pull_speech(void *user, int16_t *samples, size_t wanted, std::string *error) {
  size_t got = 0;
  if (!speech_read(static_cast<SpeechInput *>(user), samples, wanted, &got, error)) return -1;
  return static_cast<long>(got);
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

// --- coding ---

// Codes the input block by block, as encode does (the last block padded
// with zeros), and hands every frame in range to the CSV and the picture.
// Stops once the rest lies after the range; *inputEnd is the position after
// the last sample read.
bool trace_input(const PcmSource &source, const TraceOptions &o, OutputFile *csv,
                 TracePicture *picture, int64_t *inputEnd, std::string *error) {
  FrameTracer t;
  int status = frame_tracer_open(&t);
  if (status != LBC_OK) {
    *error = status == FRAME_TRACER_NO_PARAMETERS
                 ? std::string("the encoder does not offer the parameters to trace")
                 : std::string("cannot create an encoder: ") +
                       lbc_status_text(static_cast<LbcStatus>(status));
    return false;
  }
  bool ok = true;
  int16_t block[LBC_FRAME_SAMPLES];
  int64_t samplesRead = 0;
  for (int64_t k = 0;; ++k) {
    int64_t centre = frame_centre(k);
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
    LbcStatus coded = frame_tracer_code(&t, block, nullptr);
    if (coded != LBC_OK) {
      *error = std::string("the encoder failed: ") + lbc_status_text(coded);
      ok = false;
      break;
    }
    if (centre >= o.startSample) {
      // A direct output (standard output, a FIFO) gets the rows made
      // whenever the input waits.
      if (csv) {
        std::string row = trace_csv_row(t.frame);
        if (!output_write(csv, row.data(), row.size(), error)) {
          ok = false;
          break;
        }
      }
      if (picture) picture_add_frame(picture, t.frame);
    }
    if (got < LBC_FRAME_SAMPLES) break;
  }
  frame_tracer_close(&t);
  *inputEnd = samplesRead;
  return ok;
}

std::string seconds_text(int64_t sample) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(sample) / LBC_SAMPLE_RATE);
  return text;
}

// Traces an open input into the outputs the options name.
bool run_trace(const TraceOptions &o, SpeechInput *in, std::string *error) {
  OutputFile csv, svg;
  bool useCsv = !o.csv.empty(), useSvg = !o.svg.empty();
  TracePicture *picture = nullptr;
  bool ok = (!useCsv || output_open(o.csv, &in->bytes.id, &csv, error)) &&
            (!useSvg || output_open(o.svg, &in->bytes.id, &svg, error));
  if (ok && useSvg) {
    picture = new (std::nothrow) TracePicture;
    if (!picture) {
      *error = "out of memory";
      ok = false;
    } else {
      picture_start(picture, o.hasStart ? o.startSample : 0);
    }
  }
  if (useCsv) {
    in->bytes.beforeWait = output_flush;
    in->bytes.beforeWaitUser = &csv;
  }
  if (ok && useCsv) ok = output_write(&csv, kTraceCsvHeader, std::strlen(kTraceCsvHeader), error);
  int64_t inputEnd = 0;
  PcmSource source{pull_speech, in};
  if (ok) ok = trace_input(source, o, useCsv ? &csv : nullptr, picture, &inputEnd, error);
  if (ok && inputEnd == 0) {
    *error = "cannot trace " + in->bytes.name + ": the input is empty";
    ok = false;
  } else if (ok && o.hasStart && inputEnd <= o.startSample) {
    *error = "nothing to trace: the input ends at " + seconds_text(inputEnd) + ", before --start";
    ok = false;
  }
  if (ok && picture) {
    std::string name = o.input == "-" ? "standard input" : o.input;
    std::string text = trace_svg(*picture, std::min(inputEnd, o.endSample), name);
    ok = output_write(&svg, text.data(), text.size(), error) && output_commit(&svg, error);
  }
  delete picture;
  if (ok && useCsv) ok = output_commit(&csv, error);
  if (!ok) {
    output_abandon(&csv);
    output_abandon(&svg);
  }
  in->bytes.beforeWait = nullptr;
  return ok;
}

}  // namespace

int cmd_trace(const std::vector<std::string> &args, const char *) {
  TraceOptions o;
  bool done = false;
  if (int status = parse_options(args, &o, &done)) return status;
  if (done) return 0;
  // The CSV goes to standard output when no file is named for either.
  if (o.csv.empty() && o.svg.empty()) o.csv = "-";
  SpeechInput in;
  std::string error;
  if (!speech_open(o.input, o.raw, &in, &error)) return fail(error);
  bool ok = run_trace(o, &in, &error);
  for (const std::string &warning : speech_warnings(in))
    std::fprintf(stderr, "tq8: warning: %s\n", warning.c_str());
  speech_close(&in);
  if (!ok) return fail(error);
  return 0;
}
