#include "commands.h"

#include <chrono>
#include <cstdio>

#include "audio_files.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int32_t clamp_size(size_t n) { return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(n); }

bool write_stdout(const std::vector<uint8_t> &bytes, std::string *error) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
    *error = "cannot write to standard output";
    return false;
  }
  return true;
}

}  // namespace

bool encode_pcm(CodecClient *client, const std::vector<int16_t> &pcm, EncodeResult *result,
                std::string *error) {
  std::vector<uint8_t> bytes = pcm_to_bytes(pcm);
  ByteSource source;
  source.data = bytes.data();
  source.size = bytes.size();
  ByteSink sink;
  StreamOptions options;
  options.progressLabel = "encoding";
  auto start = std::chrono::steady_clock::now();
  run_encoder(client->host.encoder, &source, clamp_size(bytes.size()), &sink, options);
  result->seconds = seconds_since(start);
  if (sink.failed) {
    *error = "the encoder stream could not be opened (out of memory)";
    return false;
  }
  result->inputSamples = static_cast<int64_t>(pcm.size());
  result->tqs.swap(sink.bytes);
  return true;
}

bool decode_tqs(CodecClient *client, const std::vector<uint8_t> &tqs, const DecodeOptions &options,
                DecodeResult *result, std::string *error) {
  ByteSource source;
  source.data = tqs.data();
  source.size = tqs.size();
  ByteSink sink;
  StreamOptions streamOptions;
  streamOptions.warp = options.warp;
  streamOptions.comfortFrames = options.comfortFrames;
  streamOptions.progressLabel = "decoding";
  auto start = std::chrono::steady_clock::now();
  run_decoder(client->host.decoder, &source, clamp_size(tqs.size()), &sink, streamOptions);
  result->seconds = seconds_since(start);
  if (sink.failed) {
    *error = "the decoder stream could not be opened (out of memory)";
    return false;
  }
  result->pcm = bytes_to_pcm(sink.bytes);
  return true;
}

bool encode_file(const char *argv0, const std::string &input, const std::string &output,
                 EncodeResult *result, std::string *error) {
  std::vector<int16_t> pcm;
  if (input == "-") {
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0)
      bytes.insert(bytes.end(), buffer, buffer + n);
    if (bytes.size() < 2) {
      *error = "cannot encode standard input: the input is empty";
      return false;
    }
    pcm = bytes_to_pcm(bytes);
  } else if (!read_speech(input, &pcm, error)) {
    return false;
  }
  CodecClient client;
  if (!codec_client_open(&client, argv0, error)) return false;
  bool ok = encode_pcm(&client, pcm, result, error);
  codec_client_close(&client);
  if (!ok) return false;
  return output == "-" ? write_stdout(result->tqs, error)
                       : write_bytes_atomically(output, result->tqs, error);
}

bool decode_file(const char *argv0, const std::string &input, const std::string &output,
                 const DecodeOptions &options, DecodeResult *result, std::string *error) {
  bool wav = has_extension(output, ".wav"), raw = has_extension(output, ".raw");
  if (output != "-" && !wav && !raw) {
    *error = "cannot write '" + output + "': give an output ending in .wav or .raw, or -";
    return false;
  }
  std::vector<uint8_t> tqs;
  if (input == "-") {
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) tqs.insert(tqs.end(), buffer, buffer + n);
  } else if (!read_bytes(input, &tqs, error)) {
    return false;
  }
  if (tqs.size() < 6) {
    *error = "cannot decode " + (input == "-" ? std::string("standard input") : "'" + input + "'") +
             ": " + (tqs.empty() ? "the input is empty" : "it holds no complete frame");
    return false;
  }
  CodecClient client;
  if (!codec_client_open(&client, argv0, error)) return false;
  bool ok = decode_tqs(&client, tqs, options, result, error);
  codec_client_close(&client);
  if (!ok) return false;
  if (output == "-") return write_stdout(pcm_to_bytes(result->pcm), error);
  if (wav) return write_wav_atomically(output, result->pcm, error);
  return write_bytes_atomically(output, pcm_to_bytes(result->pcm), error);
}
