#include "codec_client.h"

#include <cstdlib>
#include <cstring>

#include "platform.h"

namespace {

int32_t TQ8_HOSTCALL source_fetch(ZephWord user, void *destination, int32_t count, int32_t) {
  ByteSource *s = reinterpret_cast<ByteSource *>(user);
  if (count <= 0) return 0;
  size_t n = 0;
  if (s->file) {
    n = std::fread(destination, 1, static_cast<size_t>(count), s->file);
  } else {
    size_t left = s->size - s->pos;
    n = static_cast<size_t>(count) < left ? static_cast<size_t>(count) : left;
    std::memcpy(destination, s->data + s->pos, n);
    s->pos += n;
  }
  s->fetched += static_cast<int64_t>(n);
  return static_cast<int32_t>(n);
}

void sink_write(ByteSink *sink, const uint8_t *data, size_t n) {
  if (n == 0) return;
  if (sink->file) {
    if (std::fwrite(data, 1, n, sink->file) != n) sink->failed = true;
  } else {
    sink->bytes.insert(sink->bytes.end(), data, data + n);
  }
}

void show_progress(const StreamApi &api, ZubStream s, const StreamOptions &options, int *shown) {
  if (!options.progressLabel || !stderr_is_terminal()) return;
  int percent = static_cast<int>(api.get_float(s, "Percent done"));
  if (percent == *shown) return;
  *shown = percent;
  std::fprintf(stderr, "\r%s: %3d%%", options.progressLabel, percent);
}

void end_progress(const StreamOptions &options, int shown) {
  if (options.progressLabel && stderr_is_terminal() && shown >= 0) std::fprintf(stderr, "\n");
}

// Both streams end their output with calls that deliver less than asked;
// the encoder hands out its last slot one call later, so the loop stops
// only at a call that delivers nothing.
void run_stream(const StreamApi &api, ZubStream s, ByteSink *sink, int32_t piece,
                const StreamOptions &options) {
  std::vector<uint8_t> buffer(static_cast<size_t>(piece));
  int shown = -1, calls = 0;
  for (;;) {
    int32_t n = api.process(s, buffer.data(), piece);
    if (n <= 0) break;
    sink_write(sink, buffer.data(), static_cast<size_t>(n));
    if (++calls % 64 == 0) show_progress(api, s, options, &shown);
  }
  end_progress(options, shown);
}

}  // namespace

bool codec_client_open(CodecClient *client, const char *argv0, std::string *error) {
  std::vector<std::string> candidates;
  if (const char *env = std::getenv("TQ8_PLUGIN")) {
    candidates.push_back(env);
  } else {
    std::string dir = program_directory(argv0), name = plugin_file_name();
    candidates = {dir + "/" + name, dir + "/../plugin/" + name, dir + "/../../plugin/" + name,
                  dir + "/../lib/tq8/" + name};
  }
  for (const std::string &path : candidates) {
    if (!file_readable(path)) continue;
    if (!plugin_host_load(&client->host, path.c_str(), error)) return false;
    client->path = path;
    return true;
  }
  *error = std::string("cannot find the plug-in module ") + plugin_file_name() + " (looked for " + candidates[0] +
           (candidates.size() > 1 ? " and beside it" : "") + ")";
  return false;
}

void codec_client_close(CodecClient *client) { plugin_host_unload(&client->host); }

void run_encoder(const StreamApi &api, ByteSource *source, int32_t totalSize, ByteSink *sink,
                 const StreamOptions &options) {
  ZubStream s = api.open(reinterpret_cast<ZephWord>(source), source_fetch, totalSize);
  if (!s) {
    sink->failed = true;
    return;
  }
  run_stream(api, s, sink, 6 * 256, options);
  api.close(s);
}

void run_decoder(const StreamApi &api, ByteSource *source, int32_t totalSize, ByteSink *sink,
                 const StreamOptions &options) {
  ZubStream s = api.open(reinterpret_cast<ZephWord>(source), source_fetch, totalSize);
  if (!s) {
    sink->failed = true;
    return;
  }
  api.set_float(s, "Warp factor", options.warp);
  if (options.comfortFrames > 0) {
    ZephWord frames = options.comfortFrames;
    api.setPreference(s, api.number("Comfort noise frames", ZEPH_ENTRY_PREFERENCE), &frames);
  }
  run_stream(api, s, sink, 360 * 16, options);
  api.close(s);
}
