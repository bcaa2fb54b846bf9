// SPDX-License-Identifier: BSD-2-Clause
#include "codec_client.h"

#include <algorithm>

#include <cstring>

#include "platform.h"

namespace {

// Finds and loads the codec module, then runs a whole input through one of its streams.
// run_encoder and run_decoder open a stream with the ByteSource's address as its user word, and
// run_stream asks that stream for output until it runs dry, while the stream calls source_fetch
// for its input. A fetch can hand back just a byte count, so a failed read is recorded in the
// ByteSource, looks like the end of input to the stream, and becomes an error once the loop is
// over. codec_client_open has to succeed before the stream tables under client->host are used.
int32_t TQ8_HOSTCALL source_fetch(ZephWord user, void *destination, int32_t count, int32_t) {
  ByteSource *s = reinterpret_cast<ByteSource *>(user);
  if (count <= 0 || s->failed) return 0;
  size_t n = 0;
  if (!s->read(s->state, static_cast<uint8_t *>(destination), static_cast<size_t>(count), &n,
               &s->error)) {
    s->failed = true;
    return 0;
  }
  return static_cast<int32_t>(n);
}

// Takes over the stream: s is closed here on success and on failure, so callers must not close it
// again.
bool run_stream(const StreamApi &api, ZubStream s, ProviderKind kind, ByteSource *source,
                ByteSink *sink, const StreamOptions &options, OutputEnhancer *enhancer,
                std::string *error) {
  std::vector<uint8_t> buffer(static_cast<size_t>(stream_piece_bytes(kind, STREAM_PACING_LIVE)));
  int32_t piece = static_cast<int32_t>(buffer.size());
  bool previousShort = false, ok = true;
  for (int calls = 1;; ++calls) {
    int32_t n = api.process(s, buffer.data(), piece);
    if (n > 0 && enhancer) output_enhancer_apply(enhancer, buffer.data(), static_cast<size_t>(n));
    if (n > 0 && !sink->write(sink->state, buffer.data(), static_cast<size_t>(n), error)) {
      ok = false;
      break;
    }
    // With a piece of 640 bytes, results of 640, 0, 80, 0 end at the last call: the first 0
    // follows a full piece, so the 80 bytes after it are still collected.
    if (n <= 0 && previousShort) break;
    previousShort = n < piece;
    if (options.progress && calls % 64 == 0) options.progress(options.progressUser);
  }
  api.close(s);
  // Looked at when the sink did not fail, so a write error keeps its own message.
  if (ok && source->failed) {
    *error = source->error;
    ok = false;
  }
  return ok;
}

}  // namespace

bool codec_client_open(CodecClient *client, const char *argv0, std::string *error) {
  std::vector<std::string> candidates;
  std::string named;
  // A module named in the environment is the sole candidate; if it cannot be read, the usual
  // places are not tried.
  if (plugin_name_from_environment("TQ8_PLUGIN", &named)) {
    candidates.push_back(named);
  } else {
    std::string dir = program_directory(argv0), name = plugin_file_name();
    candidates = {dir + "/" + name, dir + "/../plugin/" + name, dir + "/../../plugin/" + name,
                  dir + "/../" TQ8_PLUGIN_SUBDIR "/" + name};
    // Skipped when the configured folder is already lib/tq8, or the same path would be tried and
    // reported twice.
    if (std::strcmp(TQ8_PLUGIN_SUBDIR, "lib/tq8") != 0)
      candidates.push_back(dir + "/../lib/tq8/" + name);
    candidates.push_back(std::string(TQ8_PLUGIN_INSTALL_DIR) + "/" + name);
    // Beside the host library the program runs with: a copy of an installed
    // tq8 finds the module of the installation its host library comes from.
    std::string hostDir = host_library_directory();
    if (!hostDir.empty()) {
      std::string beside = hostDir + "/tq8/" + name;
      if (std::find(candidates.begin(), candidates.end(), beside) == candidates.end())
        candidates.push_back(beside);
    }
  }
  for (const std::string &path : candidates) {
    if (!file_readable(path)) continue;
    // The first readable candidate decides: if it does not load, the search stops instead of
    // falling through to another copy.
    if (!plugin_host_load(&client->host, path.c_str(), error)) {
      *error = "cannot load the plug-in module " + path + ": " + *error;
      return false;
    }
    client->path = path;
    return true;
  }
  std::string places;
  // Joins the places as "a, b and c" for the message.
  for (size_t i = 0; i < candidates.size(); ++i)
    places += (i == 0 ? "" : i + 1 == candidates.size() ? " and " : ", ") + candidates[i];
  *error = std::string("cannot find the plug-in module ") + plugin_file_name() + " (looked for " +
           places + "; set TQ8_PLUGIN to its path)";
  return false;
}

void codec_client_close(CodecClient *client) { plugin_host_unload(&client->host); }

bool run_encoder(const StreamApi &api, ByteSource *source, ByteSink *sink,
                 const StreamOptions &options, std::string *error) {
  ZubStream s = api.open(reinterpret_cast<ZephWord>(source), source_fetch, 0);
  if (!s) {
    *error = "the encoder stream could not be opened (out of memory)";
    return false;
  }
  return run_stream(api, s, PROVIDER_ENCODER, source, sink, options, nullptr, error);
}

bool run_decoder(const StreamApi &api, ByteSource *source, ByteSink *sink,
                 const StreamOptions &options, std::string *error) {
  ZubStream s = api.open(reinterpret_cast<ZephWord>(source), source_fetch, 0);
  if (!s) {
    *error = "the decoder stream could not be opened (out of memory)";
    return false;
  }
  OutputEnhancer enhancer;
  if (!output_enhancer_open(&enhancer, options.decoder)) {
    // run_stream has not taken the stream over yet, so it has to be closed here.
    api.close(s);
    *error = "the decoder's enhancement could not be set up (out of memory)";
    return false;
  }
  // The start settings go in before run_stream makes the first process call.
  decoder_stream_start(api, s, options.decoder);
  bool ok = run_stream(api, s, PROVIDER_DECODER, source, sink, options, &enhancer, error);
  output_enhancer_close(&enhancer);
  return ok;
}
