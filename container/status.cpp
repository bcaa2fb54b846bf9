// SPDX-License-Identifier: BSD-2-Clause
#include "tq8container/status.h"

// Turns a status code into a fixed English text for messages, and separately tells errors from
// other outcomes. The texts are string literals, so the caller must not free or modify them, and
// they stay valid for the life of the program.
const char *tq8c_status_text(Tq8cStatus status) {
  switch (status) {
    case TQ8C_OK: return "ok";
    case TQ8C_NEED_DATA: return "more input needed";
    case TQ8C_END: return "end of stream";
    case TQ8C_HEADERS: return "headers read";
    case TQ8C_W_TRUNCATED: return "the input ends inside the stream (truncated file)";
    case TQ8C_E_NULL_ARGUMENT: return "null argument";
    case TQ8C_E_NO_MEMORY: return "out of memory";
    case TQ8C_E_NO_ROOM: return "output capacity too small";
    case TQ8C_E_BAD_ARGUMENT: return "argument out of range";
    case TQ8C_E_SLOT_PADDING: return "slot has nonzero bits after its frame";
    case TQ8C_E_PACKET_TRUNCATED: return "packed frames end inside a frame";
    case TQ8C_E_PACKET_PADDING: return "packed frames end with nonzero padding";
    case TQ8C_E_BAD_TAG: return "tag is not NAME=VALUE";
    case TQ8C_E_BAD_LENGTH: return "length does not fit the frames written";
    case TQ8C_E_SINK: return "output callback failed";
    case TQ8C_E_STATE: return "call out of order";
    case TQ8C_E_NOT_OGG: return "not an Ogg stream";
    case TQ8C_E_NOT_TQ8: return "not an Ogg TQ8 stream";
    case TQ8C_E_BAD_HEADER: return "bad Ogg TQ8 identification header";
    case TQ8C_E_BAD_TAGS: return "bad or missing Ogg TQ8 comment header";
    case TQ8C_E_VERSION: return "unsupported Ogg TQ8 mapping version";
    case TQ8C_E_MULTIPLE_STREAMS: return "more than one logical stream";
    case TQ8C_E_TOO_LARGE: return "packet larger than the reader accepts";
    case TQ8C_E_READ: return "read failed";
    case TQ8C_E_NOT_FOUND: return "no audio page found";
    // Any value without a case ends here, so the result is never null; a newly added code reads as
    // unknown until it gets its own case.
    default: return "unknown status";
  }
}

// Rests on the numeric order of the codes: a new error must be numbered at or above
// TQ8C_E_NULL_ARGUMENT, and a code that is not an error below it.
int tq8c_is_error(Tq8cStatus status) { return status >= TQ8C_E_NULL_ARGUMENT ? 1 : 0; }
