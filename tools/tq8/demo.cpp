// tq8 demo: a spoken sentence encoded and decoded at three warp factors.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio_files.h"
#include "commands.h"
#include "platform.h"
#include "tqs_info.h"

namespace {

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

void print_classes(const TqsInfo &info) {
  std::printf("  frames      %lld: %lld voiced, %lld mixed, %lld unvoiced, %lld silent\n",
              static_cast<long long>(info.frames), static_cast<long long>(info.classes[0]),
              static_cast<long long>(info.classes[1]), static_cast<long long>(info.classes[2]),
              static_cast<long long>(info.classes[3]));
}

}  // namespace

int cmd_demo(const std::string &outdir, const char *argv0) {
  if (!make_directory(outdir)) {
    std::fprintf(stderr, "tq8: cannot create '%s': %s\n", outdir.c_str(), std::strerror(errno));
    return 1;
  }
  std::string spoken = outdir + "/input.wav";
  std::string source = spoken;
  if (!speak(spoken)) {
    source = recorded_prompt();
    if (source.empty()) {
      std::fprintf(stderr,
                   "tq8: demo needs espeak-ng or the asterisk-core-sounds-en-wav package\n");
      return 1;
    }
  }
  std::vector<int16_t> pcm;
  std::string error;
  if (!read_speech(source, &pcm, &error)) {
    std::fprintf(stderr, "tq8: %s\n", error.c_str());
    return 1;
  }
  CodecClient client;
  if (!codec_client_open(&client, argv0, &error)) {
    std::fprintf(stderr, "tq8: %s\n", error.c_str());
    return 1;
  }
  double speech = static_cast<double>(pcm.size()) / 8000.0;
  EncodeResult encoded;
  bool ok = write_wav_atomically(outdir + "/input-8k.wav", pcm, &error) &&
            encode_pcm(&client, pcm, &encoded, &error) &&
            write_bytes_atomically(outdir + "/speech.tqs", encoded.tqs, &error);
  TqsInfo info;
  if (ok) {
    tqs_info(encoded.tqs, &info);
    std::printf("tq8 demo: %s\n", source.c_str());
    std::printf("  speech      %.2f s, %zu bytes compressed\n", speech, encoded.tqs.size());
    print_classes(info);
    std::printf("  bit rate    %.1f bit/s (%.2f bits per frame)\n", info.bitRate, info.frameBits);
    std::printf("  encode      %.0f x real time\n",
                encoded.seconds > 0 ? speech / encoded.seconds : 0.0);
  }
  const float warps[] = {1.0f, 0.7f, 1.5f};
  for (float warp : warps) {
    if (!ok) break;
    DecodeOptions options;
    options.warp = warp;
    DecodeResult decoded;
    char name[64];
    std::snprintf(name, sizeof name, "/decoded-warp-%.1f.wav", warp);
    ok = decode_tqs(&client, encoded.tqs, options, &decoded, &error) &&
         write_wav_atomically(outdir + name, decoded.pcm, &error);
    if (!ok) break;
    double out = static_cast<double>(decoded.pcm.size()) / 8000.0;
    std::printf("  decode %.1f  %.2f s of output, %.0f x real time -> %s%s\n", warp, out,
                decoded.seconds > 0 ? out / decoded.seconds : 0.0, outdir.c_str(), name);
  }
  codec_client_close(&client);
  if (!ok) {
    std::fprintf(stderr, "tq8: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
