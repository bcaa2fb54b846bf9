// tq8: encode, decode and inspect TQ8 speech files through the plug-in.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio_files.h"
#include "codec_client.h"
#include "commands.h"
#include "platform.h"
#include "tqs_info.h"

namespace {

const char kUsage[] =
    "usage: tq8 encode INPUT OUTPUT.tqs\n"
    "       tq8 decode INPUT.tqs OUTPUT [--warp F] [--comfort-noise N]\n"
    "       tq8 info INPUT.tqs [--json]\n"
    "       tq8 trace INPUT [--csv FILE] [--svg FILE] [--start S] [--end S]\n"
    "       tq8 demo [OUTDIR]\n"
    "       tq8 --help | --version\n"
    "\n"
    "encode  compresses speech (any audio file libsndfile reads, or .raw 16-bit\n"
    "        8000 Hz mono; - reads raw PCM from standard input) into .TQS\n"
    "        (- writes it to standard output)\n"
    "decode  decodes .TQS (- from standard input) to .wav or .raw by OUTPUT's\n"
    "        extension, or raw PCM to standard output for -; --warp stretches\n"
    "        (above 1) or compresses time, 0.2 to 5.0; --comfort-noise N starts\n"
    "        with N comfort-noise frames\n"
    "info    prints frames, duration, classes and bit rate of a .TQS file\n"
    "trace   encodes INPUT as encode does and writes the parameters of every frame\n"
    "        as CSV (to standard output unless --csv or --svg is given) and a\n"
    "        picture (--svg); --start and --end (seconds) keep the frames whose\n"
    "        analysis is centred in that span\n"
    "demo    encodes and decodes a spoken sentence into OUTDIR (tq8-demo/)\n";

int usage_error(const std::string &message) {
  std::fprintf(stderr, "tq8: %s\n%s", message.c_str(), kUsage);
  return 2;
}

int fail(const std::string &message) {
  std::fprintf(stderr, "tq8: %s\n", message.c_str());
  return 1;
}

bool parse_float(const char *text, float *value) {
  char *end = nullptr;
  errno = 0;
  double v = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0' || !std::isfinite(v)) return false;
  *value = static_cast<float>(v);
  return true;
}

bool parse_count(const char *text, int32_t *value) {
  char *end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < 0 || v > 1000000) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

int cmd_encode(const std::vector<std::string> &args, const char *argv0) {
  if (args.size() != 2) return usage_error("encode takes INPUT and OUTPUT");
  const std::string &input = args[0], &output = args[1];
  EncodeResult result;
  std::string error;
  if (!encode_file(argv0, input, output, &result, &error)) return fail(error);
  return 0;
}

int cmd_decode(const std::vector<std::string> &args, const char *argv0) {
  std::vector<std::string> files;
  DecodeOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--warp" || args[i] == "--comfort-noise") {
      if (i + 1 >= args.size()) return usage_error(args[i] + " needs a value");
      const char *value = args[++i].c_str();
      if (args[i - 1] == "--warp") {
        if (!parse_float(value, &options.warp) || !(options.warp >= 0.2f && options.warp <= 5.0f))
          return fail(std::string("warp factor '") + value + "' is out of range: give 0.2 to 5.0");
      } else if (!parse_count(value, &options.comfortFrames)) {
        return fail(std::string("comfort-noise frames '") + value +
                    "' is not a whole number from 0 to 1000000");
      }
    } else if (args[i].size() > 2 && args[i].compare(0, 2, "--") == 0) {
      return usage_error("unknown option " + args[i]);
    } else {
      files.push_back(args[i]);
    }
  }
  if (files.size() != 2) return usage_error("decode takes INPUT.tqs and OUTPUT");
  std::string error;
  DecodeResult result;
  if (!decode_file(argv0, files[0], files[1], options, &result, &error)) return fail(error);
  return 0;
}

int cmd_info(const std::vector<std::string> &args) {
  bool json = false;
  std::vector<std::string> files;
  for (const std::string &a : args) {
    if (a == "--json")
      json = true;
    else if (a.size() > 2 && a.compare(0, 2, "--") == 0)
      return usage_error("unknown option " + a);
    else
      files.push_back(a);
  }
  if (files.size() != 1) return usage_error("info takes one INPUT.tqs");
  std::vector<uint8_t> bytes;
  std::string error;
  if (!read_bytes(files[0], &bytes, &error)) return fail(error);
  if (bytes.empty()) return fail("cannot inspect '" + files[0] + "': the file is empty");
  TqsInfo info;
  tqs_info(bytes, &info);
  std::fputs((json ? tqs_info_json(info) : tqs_info_text(info, files[0])).c_str(), stdout);
  return 0;
}

int cmd_version(const char *argv0) {
  CodecClient client;
  std::string error;
  std::printf("tq8 %s\n", TQ8_VERSION);
  if (!codec_client_open(&client, argv0, &error)) return fail(error);
  std::printf("plug-in %s\n", client.path.c_str());
  codec_client_close(&client);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return usage_error("no command given");
  use_binary_stdio();
  std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "--version") return cmd_version(argv[0]);
  if (command == "encode") return cmd_encode(args, argv[0]);
  if (command == "decode") return cmd_decode(args, argv[0]);
  if (command == "info") return cmd_info(args);
  if (command == "trace") return cmd_trace(args, argv[0]);
  if (command == "demo") {
    if (args.size() > 1) return usage_error("demo takes at most OUTDIR");
    return cmd_demo(args.empty() ? std::string("tq8-demo") : args[0], argv[0]);
  }
  return usage_error("unknown command '" + command + "'");
}
