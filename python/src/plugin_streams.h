// The plug-in's encoder and decoder streams driven from memory: the module
// is loaded once per process through the host stand-in, as tq8 loads it,
// and its streams are found by their registered names.
#ifndef TQ8_PYTHON_PLUGIN_STREAMS_H
#define TQ8_PYTHON_PLUGIN_STREAMS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include <tq8/lbc.h>
#include "memory_stream.h"
#include "plinth_client.h"
#include "stop_check.h"

// Loads the plug-in module at path unless one is loaded already. Safe to
// call from several threads.
bool plugin_load(const char *path, std::string *error);

// Unloads the module. The host stand-in's broker is torn down with the
// other static objects at process exit, before the module's own unload
// notification would run, so the module must be unloaded first, and only
// when no call is inside its code: the extension does it when the
// interpreter has finished and every call in flight has ended.
void plugin_unload();

// How a feed or finish ended. A stopped or failed one has handed out what
// it made; the stream is left between two pieces of its input.
enum SessionStatus {
  SESSION_OK = 0,
  SESSION_STOPPED,    // the stop check said stop
  SESSION_NO_MEMORY,  // a queue or the output could not grow
  SESSION_FAULT       // the stream delivered a count outside its request
};

const char *session_status_text(SessionStatus status);

// An open encoder stream of the plug-in, driven from memory
// (tools/memory_stream): only finish shows it the end of its input.
struct EncoderSession {
  MemoryStream memory;
};

// A text of the provider's last error goes to *error on failure.
bool encoder_session_open(EncoderSession *session, int32_t totalSize, std::string *error);
// Encodes every whole block of the kept bytes and pcm; keeps the rest
// (less than a block). Writes the slots at out + *written (room for a slot
// per block begun by the rest and pcm together) and adds their byte count
// to *written. check (may be null) is asked between pieces.
SessionStatus encoder_session_feed(EncoderSession *session, const int16_t *pcm, size_t count, uint8_t *out,
                                   const StopCheck *check, size_t *written);
// Encodes the kept rest, padded with zero samples, into a last slot at
// out + *written (room for two slots) and adds the bytes written (0 or 6)
// to *written. The stream has then ended.
SessionStatus encoder_session_finish(EncoderSession *session, uint8_t *out, size_t *written);
void encoder_session_close(EncoderSession *session);

// Samples in a block that grows with realloc, which moves a large block by
// remapping its pages rather than copying them; free releases data.
struct SampleBuffer {
  int16_t *data;
  size_t size;
  size_t capacity;
};

void sample_buffer_free(SampleBuffer *buffer);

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
// noise asked for), appending the samples to pcm. check (may be null) is
// asked between pieces.
SessionStatus decoder_session_feed(DecoderSession *session, const uint8_t *data, size_t size, SampleBuffer *pcm,
                                   const StopCheck *check);
void decoder_session_close(DecoderSession *session);

#endif
