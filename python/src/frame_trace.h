// The parameters of every encoded frame, as tq8 trace reads them.
#ifndef TQ8_PYTHON_FRAME_TRACE_H
#define TQ8_PYTHON_FRAME_TRACE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frame_tracer.h"
#include "stop_check.h"

// One row per 180-sample block of 8000 Hz speech, the last block padded
// with zero samples. Returns LBC_OK, the status of a failed encoder
// creation or frame call, or FRAME_TRACER_NO_PARAMETERS; on failure with a
// message. check (may be null) is asked between pieces; a stop returns
// LBC_OK with the rows made so far.
int trace_speech(const int16_t *pcm, size_t count, std::vector<TraceFrame> *rows, const StopCheck *check,
                 std::string *error);

#endif
