// SPDX-License-Identifier: BSD-2-Clause
// A long run of one encoder and one decoder handle: the encoder takes an
// endless speech-like signal frame by frame, and the decoder takes the
// encoder's slots, as the decoder stream drives it (one slot whenever it
// asks for input), with the warp factor changing every hundred slots,
// comfort-noise requests sprinkled in and, in every seventh block of a
// hundred slots, random bits in place of the encoder's (a damaged file).
//
// After every call it checks what must hold however long the run: statuses
// LBC_OK, frame lengths of the format, decoded samples within +-32000, every
// float of both handles' states finite, and no codec allocation after the
// handles were created (codec_alloc calls and live blocks unchanged). It
// stops at the first violation. Every `blockFrames` frames it hands a block
// record to the caller: times per call, the largest sample, the largest
// state value and where it sits, the allocation counters and the resident
// memory of the process.
#ifndef TQ8_TESTS_LONG_RUN_H
#define TQ8_TESTS_LONG_RUN_H

#include <cstdint>

struct LongRunOptions {
  int64_t frames;       // input frames: encoded, and slots decoded
  int64_t blockFrames;  // frames per block record
  uint32_t seed;        // of the signal, the damaged slots and the comfort requests
};

struct LongRunBlock {
  int64_t firstFrame;          // input frames before this block
  int64_t frames;              // input frames in this block
  int64_t decodeCalls;         // lbc_decode_frame calls in this block
  int64_t outputFrames;        // calls that delivered 180 samples
  int64_t comfortRequests;     // lbc_request_comfort_noise calls
  double encodeMicros;         // mean time of one lbc_encode_frame call
  double decodeMicros;         // mean time of one lbc_decode_frame call
  int32_t maxSample;           // largest |sample| decoded
  double maxDecoderValue;      // largest |float| in the decoder's state
  const char *maxDecoderName;  // and the member holding it
  double maxEncoderValue;
  const char *maxEncoderName;
  long allocCalls;   // codec_alloc_calls() at the end of the block
  long liveBlocks;   // codec_alloc_live() at the end of the block
  long residentKiB;  // resident memory of the process, -1 where unknown
};

struct LongRunResult {
  bool ok;
  char failure[256];  // what failed and where, when !ok
  int64_t frames;     // input frames completed
  int64_t decodeCalls;
  int64_t outputFrames;
  int64_t comfortRequests;
  int64_t damagedSlots;
  int32_t warpsUsed;  // distinct warp factors applied
};

typedef void (*LongRunReportFn)(const LongRunBlock *block, void *user);

// Runs the whole length (or up to the first violation) and fills *result.
// report may be null. Returns result->ok.
bool long_run(const LongRunOptions *options, LongRunResult *result, LongRunReportFn report,
              void *user);

// Resident memory of this process in KiB, or -1 where the platform gives
// no cheap answer (only Linux is read).
long long_run_resident_kib();

#endif
