// SPDX-License-Identifier: BSD-2-Clause
// Handle lifecycle, info and capability queries, decoder controls, level
// meter, frame counting and the function tables.
#include <cmath>
#include <cstring>

#include "analysis/analysis_state.h"
#include "analysis/harmonic_analysis.h"
#include "codec/base/frame_bits.h"
#include "codec/base/memory.h"
#include "codec/lbc_handle.h"
#include "synthesis/decoder_state.h"

// The member widths of the frame descriptor are part of the interface.
static_assert(sizeof(LbcFrameBuffer::sampleCount) == 2 && sizeof(LbcFrameBuffer::size) == 2 &&
                  sizeof(LbcFrameBuffer::readByte) == 2 && sizeof(LbcFrameBuffer::readBit) == 1 &&
                  sizeof(LbcFrameBuffer::writeByte) == 2 && sizeof(LbcFrameBuffer::writeBit) == 1,
              "LbcFrameBuffer positions are 16-bit byte and 8-bit bit indices");

// A kind of 0 accepts an encoder or a decoder. On a mismatch the status names the kind that was
// wanted, not the one found: a decoder handle passed to an encoder call gives LBC_E_NOT_ENCODER.
// The null test must stay first, since the magic is read through the pointer.
LbcStatus check_handle(const LbcHandle *handle, uint8_t kind) {
  if (!handle || handle->magic != LBC_MAGIC) return LBC_E_BAD_HANDLE;
  if (kind != 0 && handle->kind != kind)
    return kind == LBC_KIND_ENCODER ? LBC_E_NOT_ENCODER : LBC_E_NOT_DECODER;
  return LBC_OK;
}

// The first failing test decides the status. The read and the write position must both be valid,
// even for a call that uses just one of them. An index equal to the size is refused: with size 6,
// readByte 5 passes and 6 gives LBC_E_READ_BYTE. A size of 0 therefore fails at the read byte
// whatever its value.
LbcStatus check_frame_buffer(const LbcFrameBuffer *frame) {
  if (!frame) return LBC_E_NULL_ARGUMENT;
  if (!frame->bits) return LBC_E_NO_BITS;
  if (!frame->pcm) return LBC_E_NO_PCM;
  if (frame->readByte >= frame->size) return LBC_E_READ_BYTE;
  if (frame->writeByte >= frame->size) return LBC_E_WRITE_BYTE;
  if (frame->readBit > 7) return LBC_E_READ_BIT;
  if (frame->writeBit > 7) return LBC_E_WRITE_BIT;
  return LBC_OK;
}

namespace {

// The cast holds only for a handle of the decoder kind, because an encoder keeps an AnalysisState
// behind the same pointer. Check the kind before calling this.
DecoderState *decoder_of(LbcHandle *handle) { return static_cast<DecoderState *>(handle->state); }

// Encoder and decoder handles get the same full table. Calling the wrong coding entry is caught
// later by check_handle inside that function, not by a missing pointer.
LbcStatus create_function_table(LbcHandle *handle) {
  LbcFunctionTable *t = static_cast<LbcFunctionTable *>(codec_alloc(sizeof(LbcFunctionTable)));
  if (!t) return LBC_E_NO_MEMORY;
  t->get_info = lbc_get_info;
  t->encode_frame = lbc_encode_frame;
  t->decode_frame = lbc_decode_frame;
  t->encoder_create = lbc_encoder_create;
  t->decoder_create = lbc_decoder_create;
  t->encoder_destroy = lbc_encoder_destroy;
  t->decoder_destroy = lbc_decoder_destroy;
  handle->functions = t;
  return LBC_OK;
}

// Steps shared by both create operations: the zero-filled handle with its
// identity, then its registry. The states follow.
LbcStatus create_handle(LbcHandle **ref, uint8_t kind) {
  if (!ref) return LBC_E_NULL_ARGUMENT;
  LbcHandle *h = static_cast<LbcHandle *>(codec_alloc(sizeof(LbcHandle)));
  *ref = h;
  // A null handle has been stored in the caller's pointer by now, and the create operations test
  // for that to tell this failure from a missing registry.
  if (!h) return LBC_E_NO_MEMORY;
  h->kind = kind;
  // Kind and magic are set before the registry is requested, so that a handle whose registry
  // failed still passes check_handle and can be released by the ordinary destroy operation.
  h->magic = LBC_MAGIC;
  h->version = LBC_VERSION;
  h->revision = LBC_REVISION;
  h->registry = registry_create();
  return h->registry ? LBC_OK : LBC_E_NO_MEMORY;
}

// Checks of both destroy operations, then the registry, which goes first.
LbcStatus begin_destroy(LbcHandle **ref, uint8_t kind) {
  if (!ref) return LBC_E_NULL_ARGUMENT;
  LbcStatus status = check_handle(*ref, kind);
  if (status != LBC_OK) return status;
  LbcHandle *h = *ref;
  // From here on check_handle refuses the handle, so the rest of the teardown must work on the
  // fields directly and not through the checked public calls.
  h->magic = 0;
  registry_destroy(h->registry);
  h->registry = nullptr;
  return LBC_OK;
}

// Second half of both destroy operations. The caller must have released the analysis or decoder
// state before this, since the handle holding that pointer is freed here.
void finish_destroy(LbcHandle **ref) {
  LbcHandle *h = *ref;
  quant_state_destroy(&h->quant);
  codec_free(h->functions);
  // Releasing the extension table is the owner's duty; one still present is
  // released here rather than leaked.
  codec_free(h->extensions);
  codec_free(h);
  *ref = nullptr;
}

}  // namespace

extern "C" {

// The returned strings are literals: they stay valid for the whole program and must not be freed
// or changed.
const char *lbc_status_text(LbcStatus status) {
  switch (status) {
    case LBC_OK: return "ok";
    case LBC_E_NO_MEMORY: return "out of memory";
    case LBC_E_BAD_HANDLE: return "invalid handle";
    case LBC_E_NOT_ENCODER: return "the handle is not an encoder";
    case LBC_E_NOT_DECODER: return "the handle is not a decoder";
    case LBC_E_NO_PCM: return "the frame buffer has no PCM array";
    case LBC_E_NO_BITS: return "the frame buffer has no bit buffer";
    case LBC_E_READ_BIT: return "read bit index above 7";
    case LBC_E_WRITE_BIT: return "write bit index above 7";
    case LBC_E_READ_BYTE: return "read byte index not below the buffer size";
    case LBC_E_WRITE_BYTE: return "write byte index not below the buffer size";
    case LBC_E_NO_FRAMES: return "not enough complete frames in the bit buffer";
    case LBC_E_WARP_RANGE: return "warp factor outside 0.2 .. 5.0";
    case LBC_E_NULL_ARGUMENT: return "a required pointer argument is null";
    default: return "unknown status";
  }
}

LbcStatus lbc_get_info(LbcInfo *info) {
  if (!info) return LBC_E_NULL_ARGUMENT;
  std::memset(info, 0, sizeof(*info));
  info->reserved0 = 4;
  // The text takes 12 bytes with its terminator, which versionText must be able to hold.
  std::strcpy(info->versionText, "RT.03.01.00");
  info->version = LBC_VERSION;
  info->revision = LBC_REVISION;
  info->sampleRate = LBC_SAMPLE_RATE;
  info->bitsPerSample = 16;
  info->samplesPerFrame = LBC_FRAME_SAMPLES;
  info->reserved1 = 1;
  info->reserved2 = 1;
  // Average bits per frame as a float constant, product and quotient in
  // double: 28.35f * 8000 / 180 = 1260.00002.
  const float averageBits = 28.35f;
  // The cast drops the fraction, which leaves 1260.
  info->bitRate =
      static_cast<uint32_t>(static_cast<double>(averageBits) * LBC_SAMPLE_RATE / LBC_FRAME_SAMPLES);
  info->reserved3 = 2;
  // Truncated to 28, so the bit rate cannot be recomputed from this field: 28 * 8000 / 180 gives
  // about 1244, not 1260.
  info->averageFrameBits = static_cast<uint32_t>(averageBits);
  info->maxFrameBits = LBC_MAX_FRAME_BITS;
  info->minFrameBits = LBC_MIN_FRAME_BITS;
  info->maxHarmonics = MAX_HARMONICS;
  return LBC_OK;
}

LbcStatus lbc_encoder_create(LbcHandle **ref) {
  LbcStatus status = create_handle(ref, LBC_KIND_ENCODER);
  // The null-argument test must come first, as the second half reads through ref. A handle that
  // exists without its registry does not return here; it goes on with ok false to the cleanup
  // below.
  if (status == LBC_E_NULL_ARGUMENT || (status != LBC_OK && !*ref)) return status;
  LbcHandle *h = *ref;
  AnalysisState *analysis = nullptr;
  bool ok = status == LBC_OK;
  if (ok) {
    ok = analysis_create(&analysis, h->registry) == 0;
    // Stored whether or not the creation succeeded, so the destroy operation is given whatever
    // pointer analysis_create left.
    h->state = analysis;
  }
  // Each step runs only if the ones before it succeeded. After a failure the later fields keep the
  // zeros of the fresh handle.
  if (ok) ok = quant_state_create(&h->quant, h->registry) == 0;
  if (ok) ok = create_function_table(h) == LBC_OK;
  if (!ok) {
    // Releases the partly built handle and sets the caller's pointer to null, so a failed create
    // never hands out a handle.
    lbc_encoder_destroy(ref);
    return LBC_E_NO_MEMORY;
  }
  registry_keep_probes(h->registry);  // the states fire them
  return LBC_OK;
}

LbcStatus lbc_decoder_create(LbcHandle **ref) {
  LbcStatus status = create_handle(ref, LBC_KIND_DECODER);
  // Same split as in lbc_encoder_create: return when there is no handle to release, otherwise
  // carry on to the shared cleanup.
  if (status == LBC_E_NULL_ARGUMENT || (status != LBC_OK && !*ref)) return status;
  LbcHandle *h = *ref;
  DecoderState *decoder = nullptr;
  bool ok = status == LBC_OK;
  if (ok) {
    ok = decoder_state_create(&decoder, h->registry) == 0;
    h->state = decoder;
  }
  if (ok) ok = quant_state_create(&h->quant, h->registry) == 0;
  // Must follow decoder_state_create, because the comfort noise state is attached to the decoder
  // state.
  if (ok) ok = comfort_state_create(decoder) == 0;
  if (ok) ok = create_function_table(h) == LBC_OK;
  if (!ok) {
    lbc_decoder_destroy(ref);
    return LBC_E_NO_MEMORY;
  }
  registry_keep_probes(h->registry);  // the states fire them
  // Start at unchanged speed and ask for input, so that the first decode call reads a frame unless
  // comfort noise was requested.
  decoder->warp = 1.0f;
  decoder->effectiveWarp = 1.0f;
  decoder->writeFlag = 1;
  decoder->needsInput = 1;
  decoder->dropCounter = 0;
  return LBC_OK;
}

LbcStatus lbc_encoder_destroy(LbcHandle **ref) {
  LbcStatus status = begin_destroy(ref, LBC_KIND_ENCODER);
  if (status != LBC_OK) return status;
  AnalysisState *analysis = static_cast<AnalysisState *>((*ref)->state);
  // Takes the address of a typed local copy, so the field in the handle has to be cleared
  // separately.
  analysis_destroy(&analysis);
  (*ref)->state = nullptr;
  finish_destroy(ref);
  return LBC_OK;
}

LbcStatus lbc_decoder_destroy(LbcHandle **ref) {
  LbcStatus status = begin_destroy(ref, LBC_KIND_DECODER);
  if (status != LBC_OK) return status;
  DecoderState *decoder = decoder_of(*ref);
  // The state is null when create failed before building it. Otherwise the comfort noise state
  // goes first, since it is reached through the decoder state.
  if (decoder) {
    comfort_state_destroy(decoder);
    decoder_state_destroy(&decoder);
  }
  (*ref)->state = nullptr;
  finish_destroy(ref);
  return LBC_OK;
}

LbcStatus lbc_set_warp(LbcHandle *handle, float factor) {
  LbcStatus status = check_handle(handle, LBC_KIND_DECODER);
  if (status != LBC_OK) return status;
  // Float bounds, both inclusive; NaN fails both comparisons below.
  if (!(factor >= LBC_MIN_WARP && factor <= LBC_MAX_WARP)) return LBC_E_WARP_RANGE;
  // Only stores the request. The factor in effect is worked out by warp_step during later decode
  // calls.
  decoder_of(handle)->warp = factor;
  return LBC_OK;
}

LbcStatus lbc_get_warp(LbcHandle *handle, float *factor) {
  LbcStatus status = check_handle(handle, LBC_KIND_DECODER);
  if (status != LBC_OK) return status;
  if (!factor) return LBC_E_NULL_ARGUMENT;
  *factor = decoder_of(handle)->warp;
  return LBC_OK;
}

// Reports the decoder's flag alone. Whether a decode call reads bits also depends on
// comfort->frameAvailable, so after lbc_request_comfort_noise a 1 here does not mean that the next
// call takes a frame.
LbcStatus lbc_needs_input(LbcHandle *handle, uint8_t *needsInput) {
  LbcStatus status = check_handle(handle, LBC_KIND_DECODER);
  if (status != LBC_OK) return status;
  if (!needsInput) return LBC_E_NULL_ARGUMENT;
  *needsInput = decoder_of(handle)->needsInput;
  return LBC_OK;
}

LbcStatus lbc_request_comfort_noise(LbcHandle *handle) {
  LbcStatus status = check_handle(handle, LBC_KIND_DECODER);
  if (status != LBC_OK) return status;
  // With this cleared the next decode call reads no frame, and lbc_decode_slot accepts a null slot
  // and reports nothing consumed.
  decoder_of(handle)->comfort->frameAvailable = 0;
  return LBC_OK;
}

LbcStatus lbc_get_level(LbcHandle *handle, int16_t *level) {
  // Written before the checks, so a caller that ignores the status sees -1 for a bad handle.
  if (level) *level = -1;
  LbcStatus status = check_handle(handle, 0);
  if (status != LBC_OK) return status;
  if (!level) return LBC_E_NULL_ARGUMENT;
  if (handle->kind == LBC_KIND_ENCODER) {
    const AnalysisState *analysis = static_cast<const AnalysisState *>(handle->state);
    // 255/9 rounded to a float: full-scale power maps onto 255, the largest
    // the DC-filtered input allows onto LBC_MAX_ENCODER_LEVEL.
    const float scale = 255.0f / 9.0f;
    // Adding 1 keeps the logarithm defined and makes silence level 0. An energy of 999999 gives
    // log10 of 6, times 28.33, so level 170. A decoder instead reports the gain index held in the
    // indices that lbc_decode_frame unpacks into.
    double energy = analysis->autocorrelation[0];
    *level = static_cast<int16_t>(std::log10(energy + 1.0) * static_cast<double>(scale));
  } else {
    *level = handle->quant->indices.gainIndex;
  }
  return LBC_OK;
}

LbcStatus lbc_count_frames(LbcHandle *handle, const LbcFrameBuffer *frame, uint16_t *count,
                           uint16_t *byteIndex, uint8_t *bitIndex) {
  LbcStatus status = check_handle(handle, 0);
  if (status == LBC_OK) status = check_frame_buffer(frame);
  if (status != LBC_OK) return status;
  if (!count || !byteIndex || !bitIndex) return LBC_E_NULL_ARGUMENT;
  uint16_t frames = 0;
  count_frames(frame, &frames);
  uint16_t totalBits = 0;
  // Walks over the frames just counted to find the position behind the last complete one. The
  // descriptor is const, so its read position does not move.
  skip_frames(frame->readByte, frame->readBit, frame->size, frame->bits, frames, byteIndex,
              bitIndex, &totalBits);
  *count = frames;
  return LBC_OK;
}

LbcStatus lbc_skip_frames(LbcHandle *handle, const LbcFrameBuffer *frame, uint16_t n,
                          uint16_t *byteIndex, uint8_t *bitIndex) {
  LbcStatus status = check_handle(handle, 0);
  if (status == LBC_OK) status = check_frame_buffer(frame);
  if (status != LBC_OK) return status;
  if (!byteIndex || !bitIndex) return LBC_E_NULL_ARGUMENT;
  uint16_t frames = 0;
  count_frames(frame, &frames);
  // Tested before skipping, so asking for 3 frames when 2 are complete fails and leaves both
  // outputs untouched. On success the caller must copy the new position into the descriptor
  // itself.
  if (frames < n) return LBC_E_NO_FRAMES;
  uint16_t totalBits = 0;
  skip_frames(frame->readByte, frame->readBit, frame->size, frame->bits, n, byteIndex, bitIndex,
              &totalBits);
  return LBC_OK;
}

// Needs no handle, so the bounds that lbc_set_warp enforces can be read before a decoder exists.
LbcStatus lbc_get_capabilities(LbcCapabilities *caps) {
  if (!caps) return LBC_E_NULL_ARGUMENT;
  caps->flags = 0x3B;
  caps->minWarp = LBC_MIN_WARP;
  caps->maxWarp = LBC_MAX_WARP;
  return LBC_OK;
}

// Either kind of handle gets the same entries; the warp, input and comfort noise calls refuse an
// encoder when called.
LbcStatus lbc_extensions_create(LbcHandle *handle) {
  LbcStatus status = check_handle(handle, 0);
  if (status != LBC_OK) return status;
  // A second request keeps the table that exists instead of leaking it.
  if (handle->extensions) return LBC_OK;
  LbcExtensionTable *t = static_cast<LbcExtensionTable *>(codec_alloc(sizeof(LbcExtensionTable)));
  if (!t) return LBC_E_NO_MEMORY;
  t->needs_input = lbc_needs_input;
  t->set_warp = lbc_set_warp;
  t->get_warp = lbc_get_warp;
  t->request_comfort_noise = lbc_request_comfort_noise;
  t->get_level = lbc_get_level;
  t->count_frames = lbc_count_frames;
  t->skip_frames = lbc_skip_frames;
  handle->extensions = t;
  return LBC_OK;
}

LbcStatus lbc_extensions_destroy(LbcHandle *handle) {
  LbcStatus status = check_handle(handle, 0);
  if (status != LBC_OK) return status;
  codec_free(handle->extensions);
  // Cleared so that finish_destroy does not release the table again and a later create can build a
  // new one.
  handle->extensions = nullptr;
  return LBC_OK;
}

// The version is written for any selector; only the return value depends on it. Selectors 3 and 4
// store the same version but return 0 and 20.
LbcStatus lbc_query_version(uint16_t selector, uint32_t *version) {
  if (!version) return LBC_E_NULL_ARGUMENT;
  *version = LBC_VERSION;
  return (selector == 1 || selector == 2 || selector == 4) ? 20 : 0;
}

LbcStatus lbc_get_query_version(LbcQueryVersionFn *fn) {
  if (!fn) return LBC_E_NULL_ARGUMENT;
  *fn = lbc_query_version;
  return LBC_OK;
}

// The registry stays owned by the handle and is destroyed with it, so the pointer must not be used
// after that.
LbcStatus lbc_get_registry(LbcHandle *handle, LbcProbeRegistry **registry) {
  LbcStatus status = check_handle(handle, 0);
  if (status != LBC_OK) return status;
  if (!registry) return LBC_E_NULL_ARGUMENT;
  *registry = handle->registry;
  return LBC_OK;
}

const LbcRegistryOps *lbc_registry_operations(const LbcProbeRegistry *registry) {
  return registry ? registry->ops : nullptr;
}

const LbcFunctionTable *lbc_function_table(const LbcHandle *handle) {
  return check_handle(handle, 0) == LBC_OK ? handle->functions : nullptr;
}

// Null for an invalid handle and also while no extension table exists. The pointer goes stale at
// lbc_extensions_destroy or when the handle is destroyed.
const LbcExtensionTable *lbc_extension_table(const LbcHandle *handle) {
  return check_handle(handle, 0) == LBC_OK ? handle->extensions : nullptr;
}

}  // extern "C"
