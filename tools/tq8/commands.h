// The tq8 commands that run speech through the plug-in.
#ifndef TQ8_TOOL_COMMANDS_H
#define TQ8_TOOL_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "codec_client.h"

struct EncodeResult {
  int64_t inputSamples = 0;
  std::vector<uint8_t> tqs;
  double seconds = 0;  // time the encoding took
};

struct DecodeOptions {
  float warp = 1.0f;
  int32_t comfortFrames = 0;
};

struct DecodeResult {
  std::vector<int16_t> pcm;
  double seconds = 0;
};

// Core of both directions on data in memory.
bool encode_pcm(CodecClient *client, const std::vector<int16_t> &pcm, EncodeResult *result,
                std::string *error);
bool decode_tqs(CodecClient *client, const std::vector<uint8_t> &tqs, const DecodeOptions &options,
                DecodeResult *result, std::string *error);

// The encode and decode commands: files or - for the standard streams.
bool encode_file(const char *argv0, const std::string &input, const std::string &output,
                 EncodeResult *result, std::string *error);
bool decode_file(const char *argv0, const std::string &input, const std::string &output,
                 const DecodeOptions &options, DecodeResult *result, std::string *error);

int cmd_trace(const std::vector<std::string> &args, const char *argv0);
int cmd_demo(const std::string &outdir, const char *argv0);

#endif
