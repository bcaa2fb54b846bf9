// SPDX-License-Identifier: BSD-2-Clause
// Whole-frame figures of the codec core: one lbc_encode_frame, one
// lbc_decode_frame at warps 1.0, 0.5 and 2.0, on speech (see
// bench_speech.h for where it comes from), and the heap held by one encoder
// and one decoder handle, the process-wide FFT tables counted separately.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <tq8/lbc.h>
#include "bench_speech.h"
#include "codec/base/memory.h"
#include "dsp/fft.h"

namespace {

struct Speech {
  std::string source;
  std::vector<int16_t> pcm;    // whole frames
  std::vector<uint8_t> slots;  // the encoded frames, 6 bytes each
  size_t frames = 0;
};

void encode_into(LbcHandle *encoder, int16_t *pcm, uint8_t *slot) {
  lbc_encode_slot(encoder, pcm, slot);
}

const Speech &speech() {
  static Speech s = [] {
    Speech t;
    t.pcm = bench_speech(60.0, &t.source);
    t.frames = t.pcm.size() / LBC_FRAME_SAMPLES;
    t.pcm.resize(t.frames * LBC_FRAME_SAMPLES);
    t.slots.resize(t.frames * LBC_SLOT_BYTES);
    LbcHandle *encoder = nullptr;
    lbc_encoder_create(&encoder);
    for (size_t i = 0; i < t.frames; ++i)
      encode_into(encoder, t.pcm.data() + i * LBC_FRAME_SAMPLES,
                  t.slots.data() + i * LBC_SLOT_BYTES);
    lbc_encoder_destroy(&encoder);
    std::fprintf(stderr, "speech: %s, %zu frames (%.1f s)\n", t.source.c_str(), t.frames,
                 t.frames * LBC_FRAME_SAMPLES / 8000.0);
    return t;
  }();
  return s;
}

// One encoder call per iteration on the next frame of the speech (from the
// start again after the last); the handle carries its state throughout.
void BM_encode_frame(benchmark::State &state) {
  const Speech &s = speech();
  std::vector<int16_t> pcm = s.pcm;  // the encoder reads, never writes, but takes int16_t *
  LbcHandle *encoder = nullptr;
  lbc_encoder_create(&encoder);
  uint8_t slot[LBC_SLOT_BYTES];
  size_t i = 0;
  for (auto _ : state) {
    encode_into(encoder, pcm.data() + i * LBC_FRAME_SAMPLES, slot);
    benchmark::DoNotOptimize(slot);
    if (++i == s.frames) i = 0;
  }
  lbc_encoder_destroy(&encoder);
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// One decoder call per iteration, fed as the decoder stream feeds it. A
// call at warp 0.5 may be dropped (no output), one at warp 2.0 may repeat
// without input; "out frames/s" counts the 180-sample frames delivered.
void BM_decode_frame(benchmark::State &state) {
  const Speech &s = speech();
  const float warp = static_cast<float>(state.range(0)) / 10.0f;
  LbcHandle *decoder = nullptr;
  lbc_decoder_create(&decoder);
  int16_t pcm[LBC_FRAME_SAMPLES];
  uint8_t slot[LBC_SLOT_BYTES] = {};
  size_t next = 0, delivered = 0;
  for (auto _ : state) {
    uint8_t needsInput = 0;
    lbc_needs_input(decoder, &needsInput);
    if (needsInput == 1) {
      std::memcpy(slot, s.slots.data() + next * LBC_SLOT_BYTES, LBC_SLOT_BYTES);
      if (++next == s.frames) next = 0;
    }
    lbc_set_warp(decoder, warp);
    uint16_t samples = 0;
    uint8_t consumed = 0;
    lbc_decode_slot(decoder, slot, pcm, &samples, &consumed);
    if (samples != 0) ++delivered;
    benchmark::DoNotOptimize(pcm);
  }
  lbc_decoder_destroy(&decoder);
  state.counters["out frames/s"] =
      benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
  state.SetLabel("warp " + std::to_string(warp).substr(0, 3));
}

// Bytes in use on the C heap, allocator overhead included (glibc only).
double heap_in_use() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  return static_cast<double>(mallinfo2().uordblks);
#else
  return -1.0;
#endif
}

// The heap one handle holds after it has run 50 frames of speech (nothing
// is allocated per frame, so it is what creation allocated): "bytes" are the
// bytes requested through codec_alloc, "blocks" their number, "heap" the
// C heap's growth with the allocator's own overhead (glibc only). The FFT
// tables are built before the handle is created and so are not counted;
// BM_fft_tables_heap counts them.
void BM_handle_heap(benchmark::State &state) {
  const Speech &s = speech();
  const bool isEncoder = state.range(0) == 0;
  // The tables of every transform size, built before the handle exists.
  float buffer[514] = {};
  fft_real_forward(buffer, 9, FFT_FORWARD | FFT_TABLES_ONLY);
  fft_real_forward(buffer, 8, FFT_FORWARD | FFT_TABLES_ONLY);
  fft_real_forward(buffer, 6, FFT_FORWARD | FFT_TABLES_ONLY);
  double bytes = 0, blocks = 0, heap = 0;
  for (auto _ : state) {
    const long bytes0 = codec_alloc_live_bytes(), blocks0 = codec_alloc_live();
    const double heap0 = heap_in_use();
    LbcHandle *h = nullptr;
    if (isEncoder) {
      lbc_encoder_create(&h);
      std::vector<int16_t> pcm(s.pcm.begin(), s.pcm.begin() + 50 * LBC_FRAME_SAMPLES);
      uint8_t slot[LBC_SLOT_BYTES];
      for (int i = 0; i < 50; ++i) encode_into(h, pcm.data() + i * LBC_FRAME_SAMPLES, slot);
    } else {
      lbc_decoder_create(&h);
      int16_t pcm[LBC_FRAME_SAMPLES];
      for (int i = 0; i < 50; ++i) {
        uint16_t samples = 0;
        uint8_t consumed = 0;
        lbc_decode_slot(h, s.slots.data() + i * LBC_SLOT_BYTES, pcm, &samples, &consumed);
      }
    }
    bytes = static_cast<double>(codec_alloc_live_bytes() - bytes0);
    blocks = static_cast<double>(codec_alloc_live() - blocks0);
    heap = heap0 < 0 ? -1.0 : heap_in_use() - heap0;
    if (isEncoder)
      lbc_encoder_destroy(&h);
    else
      lbc_decoder_destroy(&h);
  }
  state.counters["bytes"] = bytes;
  state.counters["blocks"] = blocks;
  state.counters["heap"] = heap;
  state.SetLabel(isEncoder ? "encoder handle" : "decoder handle");
}

// The process-wide FFT tables of the three transform sizes the codec uses
// (512-point forward: encoder; 256-point inverse and 64-point forward:
// decoder), as the C heap's growth when they are built.
void BM_fft_tables_heap(benchmark::State &state) {
  const int sizes[3] = {9, 8, 6};
  double heap[3] = {0, 0, 0};
  for (auto _ : state) {
    float buffer[514] = {};
    for (int k = 0; k < 3; ++k) {
      fft_release_tables();
      const double heap0 = heap_in_use();
      fft_real_forward(buffer, sizes[k], FFT_FORWARD | FFT_TABLES_ONLY);
      heap[k] = heap0 < 0 ? -1.0 : heap_in_use() - heap0;
    }
  }
  state.counters["heap 512"] = heap[0];
  state.counters["heap 256"] = heap[1];
  state.counters["heap 64"] = heap[2];
}

}  // namespace

BENCHMARK(BM_encode_frame);
BENCHMARK(BM_decode_frame)->Arg(10)->Arg(5)->Arg(20);
BENCHMARK(BM_handle_heap)->Arg(0)->Arg(1)->Iterations(1);
BENCHMARK(BM_fft_tables_heap)->Iterations(1);
BENCHMARK_MAIN();
