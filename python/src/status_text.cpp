/*
 * Maps a codec status to a fixed English phrase. The phrases are string literals, so the pointer
 * stays valid and must not be freed.
 */
#include "status_text.h"

#include "lbc.h"

const char *status_text(int status) {
  switch (status) {
    case LBC_OK: return "success";
    case LBC_E_NO_MEMORY: return "out of memory";
    case LBC_E_BAD_HANDLE: return "invalid codec handle";
    case LBC_E_NOT_ENCODER: return "the handle is not an encoder";
    case LBC_E_NOT_DECODER: return "the handle is not a decoder";
    case LBC_E_NO_PCM: return "the frame buffer has no PCM array";
    case LBC_E_NO_BITS: return "the frame buffer has no bit buffer";
    case LBC_E_READ_BIT: return "read bit index above 7";
    case LBC_E_WRITE_BIT: return "write bit index above 7";
    case LBC_E_READ_BYTE: return "read byte index beyond the buffer";
    case LBC_E_WRITE_BYTE: return "write byte index beyond the buffer";
    case LBC_E_NO_FRAMES: return "not enough complete frames";
    // The limits are spelled out here, so a change to the codec's warp range must be repeated in
    // this text.
    case LBC_E_WARP_RANGE: return "warp factor outside 0.2 .. 5.0";
    case LBC_E_NULL_ARGUMENT: return "a required argument is null";
    // Keeps the result non-null for any int.
    default: return "unknown status";
  }
}
