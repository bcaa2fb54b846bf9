// The tq8 program's use of the plug-in: locating and loading the module
// through the host stand-in, and running whole inputs through its encoder
// and decoder streams.
#ifndef TQ8_TOOL_CODEC_CLIENT_H
#define TQ8_TOOL_CODEC_CLIENT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "plinth_client.h"

struct CodecClient {
  PluginHost host;
  std::string path;  // the module that was loaded
};

// Loads the plug-in: the file named by the TQ8_PLUGIN environment variable
// if set, else tq8codec next to the program, in the build tree or in the
// installed library folder.
bool codec_client_open(CodecClient *client, const char *argv0, std::string *error);
void codec_client_close(CodecClient *client);

// Input of a stream: bytes in memory, or read from a file as fetched.
struct ByteSource {
  const uint8_t *data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  FILE *file = nullptr;
  int64_t fetched = 0;
};

struct StreamOptions {
  float warp = 1.0f;
  int32_t comfortFrames = 0;
  const char *progressLabel = nullptr;  // progress on standard error when it is a terminal
};

// Output of a stream: appended to the vector, or written to the file if set.
struct ByteSink {
  std::vector<uint8_t> bytes;
  FILE *file = nullptr;
  bool failed = false;
};

// Runs the whole source through a stream until it delivers nothing more.
void run_encoder(const StreamApi &api, ByteSource *source, int32_t totalSize, ByteSink *sink,
                 const StreamOptions &options);
void run_decoder(const StreamApi &api, ByteSource *source, int32_t totalSize, ByteSink *sink,
                 const StreamOptions &options);

#endif
