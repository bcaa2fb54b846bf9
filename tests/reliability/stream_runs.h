// SPDX-License-Identifier: BSD-2-Clause
// Whole inputs through the plug-in's streams, as a host application runs
// them: PCM into ".TQS" bytes, ".TQS" bytes into PCM at a warp factor, and
// both chained (the decoder's fetch pulling from the encoder's stream).
#ifndef TQ8_TESTS_STREAM_RUNS_H
#define TQ8_TESTS_STREAM_RUNS_H

#include <cstdint>
#include <vector>

#include <tq8client/plinth_client.h>
#include "speech_signal.h"

// frames * 180 samples of the speech-like signal of a seed.
inline std::vector<int16_t> speech_samples(uint32_t seed, int32_t frames) {
  SpeechSignal signal;
  speech_signal_init(&signal, seed);
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * 180);
  speech_signal_generate(&signal, pcm.data(), static_cast<int32_t>(pcm.size()));
  return pcm;
}

// 16-bit little-endian bytes, the layout of "*.RAW" files.
inline std::vector<uint8_t> pcm_bytes(const std::vector<int16_t> &pcm) {
  std::vector<uint8_t> bytes(pcm.size() * 2);
  for (size_t i = 0; i < pcm.size(); ++i) {
    uint16_t v = static_cast<uint16_t>(pcm[i]);
    bytes[2 * i] = static_cast<uint8_t>(v & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
  return bytes;
}

// Reads a stream to its end in requests of `piece` bytes. The encoder's
// call that encodes the padded last block delivers less than asked (maybe
// nothing) and the next call hands out that slot, so the end is a call
// that delivers nothing after one that delivered less than asked. Returns
// false if the stream could not be opened.
inline bool read_stream(const StreamApi &api, ZubStream s, int32_t piece,
                        std::vector<uint8_t> *out) {
  if (!s) return false;
  std::vector<uint8_t> buffer(static_cast<size_t>(piece));
  for (bool previousShort = false;;) {
    int32_t n = api.process(s, buffer.data(), piece);
    out->insert(out->end(), buffer.begin(), buffer.begin() + n);
    if (n == 0 && previousShort) break;
    previousShort = n < piece;
  }
  api.close(s);
  return true;
}

inline bool stream_encode(const StreamApi &encoder, const std::vector<uint8_t> &pcm,
                          std::vector<uint8_t> *slots) {
  MemoryInput in;
  in.data = pcm;
  return read_stream(encoder, open_stream(encoder, &in), 6 * 64, slots);
}

inline bool stream_decode(const StreamApi &decoder, const std::vector<uint8_t> &slots, float warp,
                          std::vector<uint8_t> *pcm) {
  MemoryInput in;
  in.data = slots;
  ZubStream s = open_stream(decoder, &in);
  if (s) decoder.set_float(s, plugin_name::kWarpFactor, warp);
  return read_stream(decoder, s, 360 * 16, pcm);
}

// The decoder's input is the encoder's output, fetched slot by slot as the
// decoder asks; every slot fetched is also kept in *slots.
struct ChainedEncoder {
  const StreamApi *api;
  ZubStream stream;
  std::vector<uint8_t> *slots;
  bool previousShort = false, ended = false;
};

// Fills the decoder's request from the encoder, past the call that
// encodes the padded last block (see read_stream).
inline int32_t TQ8_HOSTCALL chained_fetch(ZephWord user, void *destination, int32_t count,
                                          int32_t /*offset*/) {
  ChainedEncoder *e = reinterpret_cast<ChainedEncoder *>(user);
  uint8_t *p = static_cast<uint8_t *>(destination);
  int32_t got = 0;
  while (got < count && !e->ended) {
    int32_t n = e->api->process(e->stream, p + got, count - got);
    e->ended = n == 0 && e->previousShort;
    e->previousShort = n < count - got;
    got += n;
  }
  e->slots->insert(e->slots->end(), p, p + got);
  return got;
}

// Encodes pcm and decodes the result at the warp factor with both streams
// open at once. Returns false if a stream could not be opened.
inline bool stream_transcode(const PluginHost &host, const std::vector<uint8_t> &pcm, float warp,
                             std::vector<uint8_t> *slots, std::vector<uint8_t> *decoded) {
  MemoryInput in;
  in.data = pcm;
  ChainedEncoder chain{&host.encoder, open_stream(host.encoder, &in), slots, false, false};
  if (!chain.stream) return false;
  ZubStream d = host.decoder.open(reinterpret_cast<ZephWord>(&chain), chained_fetch, 0);
  if (d) host.decoder.set_float(d, plugin_name::kWarpFactor, warp);
  bool ok = read_stream(host.decoder, d, 360 * 4, decoded);
  host.encoder.close(chain.stream);
  return ok;
}

#endif
