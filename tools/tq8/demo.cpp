// SPDX-License-Identifier: BSD-2-Clause
// tq8 demo: a spoken sentence encoded and decoded at three warp factors.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli_text.h"
#include "commands.h"
#include "output_file.h"
#include "platform.h"

#include <tq8/lbc.h>

namespace {

// Takes one spoken sentence through the whole codec and prints its sizes and speeds. cmd_demo gets
// a WAV from espeak-ng, or else an installed prompt, has it rewritten at 8000 Hz, encodes that
// file once and decodes the result at three warp factors. From the conversion on, the steps hand
// over through files in the output directory, so each must have finished before the next starts.
// The RunSummary of a step supplies the printed counts and times.
const char kSentence[] =
    "The birch canoe slid on the smooth planks. Glue the sheet to the dark blue background. "
    "It is easy to tell the depth of a well. These days a chicken leg is a rare dish.";

// Speaks the sentence with espeak-ng into a WAV file (its own rate).
bool speak(const std::string &wav) {
  return run_program({"espeak-ng", "-v", "en-us", "-s", "150", "-w", wav, kSentence});
}

// A recorded prompt from the installed speech packages, if any.
std::string recorded_prompt() {
  const char *dirs[] = {"/usr/share/asterisk/sounds/en", "/usr/share/asterisk/sounds/en_US"};
  for (const char *d : dirs) {
    std::string path = std::string(d) + "/tt-weasels.wav";
    if (file_readable(path)) return path;
  }
  return "";
}

// The counts are taken by position, so the words must keep the order of class indices 0 to 3.
std::string classes_line(const TqsInfo &info) {
  char line[256];
  std::snprintf(line, sizeof line,
                "  frames      %lld: %lld voiced, %lld mixed, %lld unvoiced, %lld silent\n",
                static_cast<long long>(info.frames), static_cast<long long>(info.classes[0]),
                static_cast<long long>(info.classes[1]), static_cast<long long>(info.classes[2]),
                static_cast<long long>(info.classes[3]));
  return line;
}

int fail(const std::string &message) {
  std::fprintf(stderr, "tq8: %s\n", message.c_str());
  return 1;
}

}  // namespace

int cmd_demo(const std::vector<std::string> &args, const char *argv0) {
  const CommandText *text = find_command_text("demo");
  std::vector<std::string> operands;
  for (const std::string &a : args) {
    if (a == "--help" || a == "-h") {
      if (!print_command_help(stdout, *text)) return fail("cannot write standard output");
      return 0;
    }
    // A lone "-" is too short for this test and counts as the output directory's name.
    if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "tq8: unknown option %s for demo\n", a.c_str());
      print_usage(stderr, text);
      return 2;
    }
    operands.push_back(a);
  }
  if (operands.size() > 1) {
    std::fprintf(stderr, "tq8: demo takes at most OUTDIR\n");
    print_usage(stderr, text);
    return 2;
  }
  std::string outdir = operands.empty() ? std::string("tq8-demo") : operands[0];
  if (!make_directory(outdir))
    return fail("cannot create '" + outdir + "': " + std::strerror(errno));
  std::string spoken = outdir + "/input.wav";
  // Stays the espeak-ng file unless speaking fails; the conversion reads from here, and the report
  // names it.
  std::string source = spoken;
  if (!speak(spoken)) {
    source = recorded_prompt();
    if (source.empty())
      return fail("demo needs espeak-ng or the asterisk-core-sounds-en-wav package");
  }
  std::string error;
  RunSummary converted, encoded;
  EncodeOptions encodeOptions;
  encodeOptions.quiet = true;
  std::string input8k = outdir + "/input-8k.wav", tqs = outdir + "/speech.tqs";
  // The || makes encoding wait for a successful conversion; whichever fails has filled error.
  if (!convert_to_wav(source, input8k, &converted, &error) ||
      !encode_file(argv0, input8k, tqs, encodeOptions, &encoded, &error))
    return fail(error);
  // Samples over rate give seconds: 40000 samples at 8000 Hz are 5 s.
  double speech = static_cast<double>(encoded.inputSamples) / LBC_SAMPLE_RATE;
  const TqsInfo &info = encoded.slots;
  std::string out = "tq8 demo: " + source + "\n";
  char line[512];
  std::snprintf(line, sizeof line, "  speech      %.2f s, %lld bytes compressed\n", speech,
                static_cast<long long>(info.bytes));
  out += line;
  if (!write_stdout_text(out, &error)) return fail(error);
  std::snprintf(line, sizeof line,
                "  bit rate    %.1f bit/s coded (%.2f bits per frame), %.1f bit/s on disk\n",
                info.bitRate, info.averageFrameBits, info.diskBitRate);
  out = classes_line(info) + line;
  // Speed is speech time over run time: 10 s coded in 0.05 s prints 200. A measured time of zero
  // prints 0 instead of being divided by.
  std::snprintf(line, sizeof line, "  encode      %.0f x real time\n",
                encoded.seconds > 0 ? speech / encoded.seconds : 0.0);
  out += line;
  if (!write_stdout_text(out, &error)) return fail(error);
  const float warps[] = {1.0f, 0.7f, 1.5f};
  for (float warp : warps) {
    // Fresh options for each pass, so the passes differ in warp alone and the channel simulation
    // stays off.
    DecodeOptions options;
    options.decoder.warp = warp;
    options.quiet = true;
    RunSummary decoded;
    char name[64];
    // The warp to one decimal names the file, as in /decoded-warp-0.7.wav. Factors that round to
    // the same decimal would share a name.
    std::snprintf(name, sizeof name, "/decoded-warp-%.1f.wav", warp);
    if (!decode_file(argv0, tqs, outdir + name, options, &decoded, &error)) return fail(error);
    // Measured on the output, whose length the warp may change, so the speed below is relative to
    // what was written and not to the input.
    double seconds = static_cast<double>(decoded.outputSamples) / LBC_SAMPLE_RATE;
    std::snprintf(line, sizeof line, "  decode %.1f  %.2f s of output, %.0f x real time -> %s%s\n",
                  warp, seconds, decoded.seconds > 0 ? seconds / decoded.seconds : 0.0,
                  outdir.c_str(), name);
    if (!write_stdout_text(line, &error)) return fail(error);
  }
  return 0;
}
