// SPDX-License-Identifier: BSD-2-Clause
// The tq8 program's use of the plug-in: locating and loading the module
// through the host stand-in, and running whole inputs through its encoder
// and decoder streams.
#ifndef TQ8_TOOL_CODEC_CLIENT_H
#define TQ8_TOOL_CODEC_CLIENT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <tq8client/plinth_client.h>
#include <tq8client/stream_setup.h>

struct CodecClient {
  PluginHost host;
  std::string path;  // the module that was loaded
};

// Loads the plug-in: the file named by the TQ8_PLUGIN environment variable
// if set, else tq8codec beside the program, in the build tree, in the
// installation's library folder relative to the program or in the
// configured installation folder. The message of a failure names every
// place looked in.
bool codec_client_open(CodecClient *client, const char *argv0, std::string *error);
void codec_client_close(CodecClient *client);

// Input of a stream, pulled as the stream fetches: read fills the buffer
// except at the end of the input. A read that fails ends the stream and
// keeps its message.
struct ByteSource {
  bool (*read)(void *state, uint8_t *destination, size_t size, size_t *got, std::string *error);
  void *state = nullptr;
  bool failed = false;
  std::string error;
};

// Output of a stream: each piece as the stream delivers it.
struct ByteSink {
  bool (*write)(void *state, const uint8_t *data, size_t size, std::string *error);
  void *state = nullptr;
};

struct StreamOptions {
  DecoderStart decoder;  // the decoder's first warp and comfort noise, and enhancement
  // Called now and then while the stream runs, for progress.
  void (*progress)(void *user) = nullptr;
  void *progressUser = nullptr;
};

// Runs the source through a stream to its end. The encoder ends its output
// with a call that encodes the padded last block and delivers nothing; its
// slot comes with the next call, so the run ends only at a call that
// delivers nothing after one that delivered less than asked.
bool run_encoder(const StreamApi &api, ByteSource *source, ByteSink *sink,
                 const StreamOptions &options, std::string *error);
bool run_decoder(const StreamApi &api, ByteSource *source, ByteSink *sink,
                 const StreamOptions &options, std::string *error);

#endif
