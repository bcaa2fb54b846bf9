/*
 * Cuts speech into frame-sized blocks, codes them in order through a single tracer and collects
 * one row per block.
 */
#include "frame_trace.h"

#include <cstring>

#include "frame_tracer.h"
#include <tq8/lbc.h>

namespace {

// Frames traced between two stop checks.
const size_t kPieceFrames = 1024;

}  // namespace

int trace_speech(const int16_t *pcm, size_t count, std::vector<TraceFrame> *rows, const StopCheck *check,
                 std::string *error) {
  FrameTracer t;
  int status = frame_tracer_open(&t);
  if (status != LBC_OK) {
    *error = status == FRAME_TRACER_NO_PARAMETERS ? "the encoder does not offer the parameters to trace"
                                                  : "cannot create an encoder";
    return status;
  }
  // Rounds up for a partial last block: 361 samples at 180 per frame give 3 rows.
  rows->reserve((count + LBC_FRAME_SAMPLES - 1) / LBC_FRAME_SAMPLES);
  int16_t block[LBC_FRAME_SAMPLES];
  for (size_t start = 0; start < count; start += LBC_FRAME_SAMPLES) {
    // With 180-sample frames the first check falls at sample 184320; stopping leaves status at
    // LBC_OK.
    if (start > 0 && start % (kPieceFrames * LBC_FRAME_SAMPLES) == 0 && stop_requested(check)) break;
    size_t n = count - start < LBC_FRAME_SAMPLES ? count - start : LBC_FRAME_SAMPLES;
    // Clearing first keeps the previous block's samples out of a short last one.
    std::memset(block, 0, sizeof block);
    std::memcpy(block, pcm + start, n * sizeof(int16_t));
    status = frame_tracer_code(&t, block, nullptr);
    if (status != LBC_OK) {
      *error = "the encoder failed";
      // Leaves the loop instead of returning, so the tracer is still closed; earlier rows stay.
      break;
    }
    rows->push_back(t.frame);
  }
  frame_tracer_close(&t);
  return status;
}
