// SPDX-License-Identifier: BSD-2-Clause
// The tq8 commands that run speech through the plug-in, streaming: input
// is read, converted, coded and written in blocks.
#ifndef TQ8_TOOL_COMMANDS_H
#define TQ8_TOOL_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

#include <tq8client/coded_file.h>
#include <tq8client/stream_setup.h>
#include <tq8client/tqs_info.h>
#include "channel.h"
#include "speech_input.h"

// How a coded file is written: its kind (--format, else by the output's
// name) and, for Ogg TQ8, its tags and its packet and page durations.
struct CodedOutputOptions {
  int32_t format = CODED_KIND_UNKNOWN;  // --format; unknown: by the name
  std::vector<std::string> tags;        // --tag NAME=VALUE, checked
  uint32_t framesPerPacket = TQ8_OGG_DEFAULT_FRAMES_PER_PACKET;
  uint32_t framesPerPage = TQ8_OGG_DEFAULT_FRAMES_PER_PAGE;
};

// The kind written to output: the --format given, else Ogg TQ8 for a .tq8
// name and .TQS slots for any other (standard output included).
int32_t coded_output_kind(const std::string &output, const CodedOutputOptions &options);
// Null when the tag is NAME=VALUE with a NAME of printable ASCII other
// than '=' (0x20 to 0x7D), else a static text of the fault.
const char *tag_fault(const std::string &tag);

struct EncodeOptions {
  RawLayout raw;
  CodedOutputOptions coded;
  bool quiet = false;  // no progress and no summary
};

struct ConvertOptions {
  CodedOutputOptions coded;
  bool allowLoss = false;  // lost frames of damaged pages become silent slots
};

struct DecodeOptions {
  DecoderStart decoder;  // warp and comfort noise
  bool quiet = false;
  bool simulate = false;  // slots pass the channel below
  ChannelOptions channel = channel_default_options();
  std::string lossPattern;  // the file of the slots to lose, or empty
};

// What a run did, for the summary line.
struct RunSummary {
  int64_t inputSamples = 0;   // 8000 Hz samples read (encode)
  int64_t outputSamples = 0;  // samples written (decode)
  TqsInfo slots;              // the slots written (encode) or read (decode)
  ChannelCounts channel{};    // what the simulated channel did (decode)
  double seconds = 0;         // time the run took
};

// Opens a coded input, .TQS or Ogg TQ8 (a file or - for standard input),
// for a command that verb names ("decode"); false with a message when it
// cannot be read, is empty or holds audio, which neither kind starts as.
bool coded_input_open(const std::string &path, const char *verb, ByteInput *in, std::string *error);

// The encode and decode commands: files or - for the standard streams.
// On failure no output file is left and an existing one is untouched.
bool encode_file(const char *argv0, const std::string &input, const std::string &output,
                 const EncodeOptions &options, RunSummary *summary, std::string *error);
bool decode_file(const char *argv0, const std::string &input, const std::string &output,
                 const DecodeOptions &options, RunSummary *summary, std::string *error);
// tq8 convert: the frames of a coded file into a coded file of the other
// kind (or the same kind, retagged), unchanged.
bool convert_coded_file(const std::string &input, const std::string &output,
                        const ConvertOptions &options, std::string *error);
// The input as read by encode, written as 8000 Hz mono WAV.
bool convert_to_wav(const std::string &input, const std::string &output, RunSummary *summary,
                    std::string *error);

int cmd_trace(const std::vector<std::string> &args, const char *argv0);
int cmd_demo(const std::vector<std::string> &args, const char *argv0);

#endif
