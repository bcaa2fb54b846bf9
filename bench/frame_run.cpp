// SPDX-License-Identifier: BSD-2-Clause
// tq8_frame_run: drives the codec core frame by frame, without the plug-in,
// for instruction counts (valgrind --tool=callgrind) and quick timings.
//
//   tq8_frame_run [--simd=PATH] encode INPUT OUTPUT.tqs   INPUT: .wav or .raw, 16-bit 8000 Hz mono
//   tq8_frame_run [--simd=PATH] decode INPUT.tqs OUTPUT.raw [WARP]
//
// --simd=scalar, sse2 or avx2 makes the codec's vector kernels take that
// path instead of the widest one the CPU has (the output is the same).
// Encoding cuts the input into 180-sample frames (a last partial frame is
// padded with zeros) and writes one 6-byte slot per frame; decoding feeds
// the slots to the decoder as its streams do and writes every 180-sample
// frame it delivers. Prints the number of codec calls.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <tq8/lbc.h>
#include "bench_speech.h"
#include "codec/base/simd.h"

namespace {

int usage() {
  std::fprintf(
      stderr,
      "usage: tq8_frame_run [--simd=scalar|sse2|avx2] encode INPUT OUTPUT.tqs\n"
      "       tq8_frame_run [--simd=scalar|sse2|avx2] decode INPUT.tqs OUTPUT.raw [WARP]\n");
  return 2;
}

bool write_file(const char *path, const void *data, size_t bytes) {
  FILE *f = std::fopen(path, "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, bytes, f) == bytes;
  return std::fclose(f) == 0 && ok;
}

int encode(const char *input, const char *output) {
  std::vector<int16_t> pcm;
  if (!read_speech_file(input, &pcm)) {
    std::fprintf(stderr, "tq8_frame_run: cannot read %s\n", input);
    return 1;
  }
  const size_t frames = (pcm.size() + LBC_FRAME_SAMPLES - 1) / LBC_FRAME_SAMPLES;
  pcm.resize(frames * LBC_FRAME_SAMPLES, 0);
  std::vector<uint8_t> slots(frames * LBC_SLOT_BYTES, 0);
  LbcHandle *encoder = nullptr;
  if (lbc_encoder_create(&encoder) != LBC_OK) return 1;
  for (size_t i = 0; i < frames; ++i) {
    lbc_encode_slot(encoder, pcm.data() + i * LBC_FRAME_SAMPLES, slots.data() + i * LBC_SLOT_BYTES);
  }
  lbc_encoder_destroy(&encoder);
  std::printf("%zu encoder calls\n", frames);
  return write_file(output, slots.data(), slots.size()) ? 0 : 1;
}

int decode(const char *input, const char *output, float warp) {
  FILE *f = std::fopen(input, "rb");
  if (!f) {
    std::fprintf(stderr, "tq8_frame_run: cannot read %s\n", input);
    return 1;
  }
  std::vector<uint8_t> slots;
  uint8_t buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    slots.insert(slots.end(), buffer, buffer + n);
  std::fclose(f);
  const size_t count = slots.size() / LBC_SLOT_BYTES;

  LbcHandle *decoder = nullptr;
  if (lbc_decoder_create(&decoder) != LBC_OK) return 1;
  std::vector<int16_t> out;
  int16_t pcm[LBC_FRAME_SAMPLES];
  uint8_t slot[LBC_SLOT_BYTES] = {};
  size_t next = 0, calls = 0;
  for (;;) {
    uint8_t needsInput = 0;
    lbc_needs_input(decoder, &needsInput);
    if (needsInput == 1) {
      if (next == count) break;
      std::memcpy(slot, slots.data() + next * LBC_SLOT_BYTES, LBC_SLOT_BYTES);
      ++next;
    }
    if (lbc_set_warp(decoder, warp) != LBC_OK) {
      std::fprintf(stderr, "tq8_frame_run: warp %g refused\n", warp);
      return 2;
    }
    uint16_t samples = 0;
    uint8_t consumed = 0;
    lbc_decode_slot(decoder, slot, pcm, &samples, &consumed);
    ++calls;
    if (samples != 0) out.insert(out.end(), pcm, pcm + samples);
  }
  lbc_decoder_destroy(&decoder);
  std::printf("%zu decoder calls, %zu frames out\n", calls, out.size() / LBC_FRAME_SAMPLES);
  return write_file(output, out.data(), out.size() * sizeof(int16_t)) ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  const char kSimd[] = "--simd=";
  if (argc >= 2 && std::strncmp(argv[1], kSimd, sizeof kSimd - 1) == 0) {
    const std::string name = argv[1] + sizeof kSimd - 1;
    const SimdPath path = name == "scalar" ? SIMD_SCALAR : name == "sse2" ? SIMD_SSE2 : SIMD_AVX2;
    if ((name != "scalar" && name != "sse2" && name != "avx2") || simd_force_path(path) != 0) {
      std::fprintf(stderr, "tq8_frame_run: no %s path here\n", name.c_str());
      return 2;
    }
    --argc;
    ++argv;
  }
  if (argc >= 4 && std::strcmp(argv[1], "encode") == 0 && argc == 4)
    return encode(argv[2], argv[3]);
  if (argc >= 4 && std::strcmp(argv[1], "decode") == 0 && argc <= 5)
    return decode(argv[2], argv[3], argc == 5 ? static_cast<float>(std::atof(argv[4])) : 1.0f);
  return usage();
}
