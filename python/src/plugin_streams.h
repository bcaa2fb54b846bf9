// The plug-in's encoder and decoder streams driven from memory: the module
// is loaded once per process through the host stand-in, as tq8 loads it,
// and its streams are found by their registered names.
#ifndef TQ8_PYTHON_PLUGIN_STREAMS_H
#define TQ8_PYTHON_PLUGIN_STREAMS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lbc.h"
#include "memory_stream.h"
#include "plinth_client.h"

// Loads the plug-in module at path unless one is loaded already. Safe to
// call from several threads.
bool plugin_load(const char *path, std::string *error);

// Unloads the module. The host stand-in's broker is torn down with the
// other static objects at process exit, before the module's own unload
// notification would run, so the module must be unloaded first: the
// extension does it when the interpreter has finished.
void plugin_unload();

// An open encoder stream of the plug-in, driven from memory
// (tools/memory_stream): only finish shows it the end of its input.
struct EncoderSession {
  MemoryStream memory;
};

// A text of the provider's last error goes to *error on failure.
bool encoder_session_open(EncoderSession *session, int32_t totalSize, std::string *error);
// Bytes of output that encoding `bytes` more input can produce.
size_t encoder_session_capacity(const EncoderSession *session, size_t bytes);
// Encodes every whole block of the kept bytes and pcm; keeps the rest.
// Writes the slots to out (room for encoder_session_capacity) and returns
// their byte count; 0 also when the input cannot be kept (out of memory).
size_t encoder_session_feed(EncoderSession *session, const int16_t *pcm, size_t count, uint8_t *out);
// Encodes the kept rest, padded with zero samples, into a last slot and
// returns the bytes written (0 or 6). The stream has then ended.
size_t encoder_session_finish(EncoderSession *session, uint8_t *out);
void encoder_session_close(EncoderSession *session);

// An open decoder stream of the plug-in. It decodes whole slots only: a
// partial slot waits for the next feed.
struct DecoderSession {
  MemoryStream memory;
};

bool decoder_session_open(DecoderSession *session, int32_t totalSize, std::string *error);
// The stream's warp factor and comfort-noise frames; both take effect at
// its next refills. The warp must lie in the codec's range.
void decoder_session_set_warp(DecoderSession *session, float warp);
void decoder_session_set_comfort_noise(DecoderSession *session, int32_t frames);
// Decodes every whole slot of the kept bytes and data (and any comfort
// noise asked for), appending the samples to pcm.
void decoder_session_feed(DecoderSession *session, const uint8_t *data, size_t size,
                          std::vector<int16_t> *pcm);
void decoder_session_close(DecoderSession *session);

#endif
