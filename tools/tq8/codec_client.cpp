#include "codec_client.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

std::string directory_of_program(const char *argv0) {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  std::string path = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string(argv0);
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool file_exists(const std::string &path) { return access(path.c_str(), R_OK) == 0; }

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
  if (!options.progressLabel || !isatty(STDERR_FILENO)) return;
  int percent = static_cast<int>(api.get_float(s, "Percent done"));
  if (percent == *shown) return;
  *shown = percent;
  std::fprintf(stderr, "\r%s: %3d%%", options.progressLabel, percent);
}

void end_progress(const StreamOptions &options, int shown) {
  if (options.progressLabel && isatty(STDERR_FILENO) && shown >= 0) std::fprintf(stderr, "\n");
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
    std::string dir = directory_of_program(argv0);
    candidates = {dir + "/tq8codec.so", dir + "/../plugin/tq8codec.so",
                  dir + "/../../plugin/tq8codec.so", dir + "/../lib/tq8/tq8codec.so"};
  }
  for (const std::string &path : candidates) {
    if (!file_exists(path)) continue;
    if (!plugin_host_load(&client->host, path.c_str(), error)) return false;
    client->path = path;
    return true;
  }
  *error = "cannot find the plug-in module tq8codec.so (looked for " + candidates[0] +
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
