// SPDX-License-Identifier: BSD-2-Clause
// The plug-in's encoder and decoder streams driven from memory for a
// client that hands over whole inputs or pieces of any size (the Python
// package): the input goes to the stream in pieces, so that its queues
// stay small whatever the input, with a stop check between them.
#ifndef TQ8_CLIENT_STREAM_SESSIONS_H
#define TQ8_CLIENT_STREAM_SESSIONS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include <tq8/lbc.h>
#include <tq8client/memory_stream.h>
#include <tq8client/stop_check.h>
#include <tq8client/stream_setup.h>

// How a feed or finish ended. A stopped or failed one has handed out what
// it made; the stream is left between two pieces of its input.
enum SessionStatus {
  SESSION_OK = 0,
  SESSION_STOPPED,    // the stop check said stop
  SESSION_NO_MEMORY,  // a queue or the output could not grow
  SESSION_FAULT,      // the stream delivered a count outside its request
  SESSION_FAILED      // the stream stopped with whole input unread: a codec call failed
};

// An open encoder stream, driven from memory: only finish shows it the
// end of its input.
struct EncoderSession {
  MemoryStream memory;
};

// The text of a status; for SESSION_FAILED the provider's error text.
const char *session_status_text(const MemoryStream *memory, SessionStatus status);

// Opens a stream of api. A text of the provider's last error goes to
// *error on failure.
bool encoder_session_open(EncoderSession *session, const StreamApi &api, int32_t totalSize,
                          std::string *error);
// Encodes every whole block of the kept bytes and pcm; keeps the rest
// (less than a block). Writes the slots at out + *written (room for a slot
// per block begun by the rest and pcm together) and adds their byte count
// to *written. check (may be null) is asked between pieces.
SessionStatus encoder_session_feed(EncoderSession *session, const int16_t *pcm, size_t count,
                                   uint8_t *out, const StopCheck *check, size_t *written);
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
  OutputEnhancer enhancer;  // applied to every sample fed out (start.enhance)
};

// Opens a decoder stream of api in the state start gives.
bool decoder_session_open(DecoderSession *session, const StreamApi &api, int32_t totalSize,
                          const DecoderStart &start, std::string *error);
// The stream's warp factor and comfort-noise frames; both take effect at
// its next refills. The warp must lie in the codec's range.
void decoder_session_set_warp(DecoderSession *session, float warp);
void decoder_session_set_comfort_noise(DecoderSession *session, int32_t frames);
// Decodes every whole slot of the kept bytes and data (and any comfort
// noise asked for), appending the samples to pcm. check (may be null) is
// asked between pieces.
SessionStatus decoder_session_feed(DecoderSession *session, const uint8_t *data, size_t size,
                                   SampleBuffer *pcm, const StopCheck *check);
void decoder_session_close(DecoderSession *session);

#endif
