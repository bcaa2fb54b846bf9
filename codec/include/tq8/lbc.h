// SPDX-License-Identifier: BSD-2-Clause
/* TQ8 low-bit-rate speech codec: the public interface of the codec core.
 *
 * A harmonic speech coder (about 1500 bit/s on recorded speech, less with
 * pauses; 2133 bit/s in 6-byte slots). Each call codes one frame of
 * LBC_FRAME_SAMPLES (180) 16-bit mono samples at 8000 Hz (22.5 ms) into a
 * frame of 2, 15, 38 or 41 bits, or decodes one frame back into samples. In
 * a ".TQS" file every frame sits at the start of its own slot of
 * LBC_SLOT_BYTES (6) bytes, least significant bit first, the rest of the
 * slot zero.
 *
 * Conventions that hold for every function below unless its own text says
 * otherwise:
 *
 *  - Status. Every operation returns an LbcStatus: LBC_OK (0) or one of the
 *    LBC_E_* codes; lbc_status_text gives a text for each. Argument checks
 *    come first, in the order listed for the function, and the first failing
 *    check decides the code. A refused call changes nothing: no handle state,
 *    no LbcFrameBuffer member, no out argument (except lbc_get_level, which
 *    sets its out to -1 first).
 *  - Handles. An LbcHandle is an encoder or a decoder. Create stores the new
 *    handle through a reference, destroy clears it. Operations check the
 *    handle first: null or destroyed -> LBC_E_BAD_HANDLE; then, for an
 *    operation of one kind, the wrong kind -> LBC_E_NOT_ENCODER or
 *    LBC_E_NOT_DECODER. (A destroyed handle's memory is freed; the check
 *    catches a cleared reference, not a stale copy of the pointer.)
 *  - Ownership. The caller owns every record it passes (LbcFrameBuffer, the
 *    PCM array, the bit ring, out arguments); the codec keeps no pointer to
 *    any of them after the call returns. The codec owns the handle and what
 *    the handle refers to (its registry, its tables) until destroy.
 *  - Allocation. Only the create operations and lbc_extensions_create
 *    allocate. The frame operations allocate nothing.
 *  - Threading. None of the functions may be called on one handle from two
 *    threads at the same time; a handle may move between threads between
 *    calls. Different handles share nothing but the FFT tables: one set per
 *    transform size for the whole process, built by the first create that
 *    needs it (create fails with LBC_E_NO_MEMORY if it cannot be allocated),
 *    never changed afterwards and freed when the last handle using it is
 *    destroyed. Only create and destroy take a lock, to build, count and
 *    free the sets; the frame operations take none and read the tables
 *    their handle holds. Handles on several threads are therefore safe
 *    without any locking by the caller. The functions that need no handle
 *    (lbc_get_info, lbc_get_capabilities, lbc_status_text, lbc_frame_class,
 *    lbc_class_bits, lbc_class_name, lbc_frame_gain_index, lbc_conceal_slot,
 *    lbc_query_version, lbc_get_query_version) may be called from any
 *    thread at any time.
 *
 * Usable from C (C99 or later) and C++. A complete encode and decode loop is
 * in examples/encode_decode.c; it codes one ".TQS" slot per call with
 * lbc_encode_slot and lbc_decode_slot. The decode protocol is described at
 * lbc_decode_frame. */
#ifndef TQ8_LBC_H
#define TQ8_LBC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int16_t LbcStatus;

enum {
  LBC_OK = 0,
  LBC_E_NO_MEMORY = 6000,    /* a create operation or table allocation failed */
  LBC_E_BAD_HANDLE = 6100,   /* null handle or wrong magic (destroyed) */
  LBC_E_NOT_ENCODER = 6110,  /* an encoder operation on a decoder */
  LBC_E_NOT_DECODER = 6115,  /* a decoder operation on an encoder */
  LBC_E_NO_PCM = 6125,       /* LbcFrameBuffer has no PCM array */
  LBC_E_NO_BITS = 6130,      /* LbcFrameBuffer has no bit buffer */
  LBC_E_READ_BIT = 6135,     /* read bit index above 7 */
  LBC_E_WRITE_BIT = 6140,    /* write bit index above 7 */
  LBC_E_READ_BYTE = 6145,    /* read byte index not below the buffer size */
  LBC_E_WRITE_BYTE = 6150,   /* write byte index not below the buffer size */
  LBC_E_NO_FRAMES = 6155,    /* not enough complete frames in the bit buffer */
  LBC_E_WARP_RANGE = 6165,   /* warp factor outside 0.2 .. 5.0, or NaN */
  LBC_E_NULL_ARGUMENT = 6170 /* a required pointer argument is null */
};

enum { LBC_KIND_ENCODER = 10, LBC_KIND_DECODER = 11 };

/* Frame classes: the 2-bit field at the start of every frame. */
enum {
  LBC_CLASS_VOICED = 0,   /* 38 bits: pitch, envelope, gain */
  LBC_CLASS_MIXED = 1,    /* 41 bits: voicing, pitch, envelope, gain */
  LBC_CLASS_UNVOICED = 2, /* 15 bits: coarse envelope, gain */
  LBC_CLASS_SILENT = 3    /* 2 bits: the class field alone */
};

#define LBC_MAGIC 0xFACEu
#define LBC_VERSION 0x1000012u
#define LBC_REVISION 0x1000020u
#define LBC_SAMPLE_RATE 8000
#define LBC_FRAME_SAMPLES 180                         /* samples per frame */
#define LBC_BLOCK_BYTES (LBC_FRAME_SAMPLES * 2)       /* 360: PCM bytes per frame */
#define LBC_MAX_FRAME_BITS 41                         /* the largest frame (mixed) */
#define LBC_MIN_FRAME_BITS 2                          /* the smallest frame (silent) */
#define LBC_SLOT_BYTES ((LBC_MAX_FRAME_BITS + 7) / 8) /* 6: a ".TQS" slot */
/* The encoder works one frame behind its input: the parameters of the frame
 * coded by a call describe the speech centred this many samples before the
 * call's newest input sample, so slot k's analysis is centred on sample
 * 180 k + 179 - 270 of the input. */
#define LBC_ANALYSIS_DELAY 270
#define LBC_LPC_ORDER 10 /* predictor order of every frame's envelope */
#define LBC_MIN_WARP 0.2f
#define LBC_MAX_WARP 5.0f
#define LBC_CONCEAL_FRAMES 6 /* lost frames concealed before silence */

/* Opaque codec handle (encoder or decoder). */
typedef struct LbcHandle LbcHandle;

/* The fixed info block. The unnamed constants keep their positions. */
typedef struct LbcInfo {
  uint16_t reserved0;        /* 4 */
  char versionText[34];      /* "RT.03.01.00" */
  uint32_t version;          /* LBC_VERSION */
  uint32_t revision;         /* LBC_REVISION */
  uint16_t sampleRate;       /* 8000 */
  uint16_t bitsPerSample;    /* 16 */
  uint16_t samplesPerFrame;  /* 180 */
  uint16_t reserved1;        /* 1 */
  uint16_t reserved2;        /* 1 */
  uint32_t bitRate;          /* 1260: average frame bits 28.35 at 8000/180 frames/s */
  uint32_t reserved3;        /* 2 */
  uint32_t averageFrameBits; /* 28 */
  uint32_t maxFrameBits;     /* 41 */
  uint16_t minFrameBits;     /* 2 */
  uint16_t maxHarmonics;     /* 90 */
} LbcInfo;

/* Descriptor of one frame call, filled by the caller.
 *
 * bits is a ring of size bytes. A position is a byte index (0..size-1) and a
 * bit index (0..7); bit b of byte k is ring bit 8k + b, and positions wrap
 * from the last bit of the ring to bit 0 of byte 0. The data not yet
 * consumed are the bits from the read position up to, not including, the
 * write position; equal positions mean an empty ring, so a ring holds at
 * most 8 * size - 1 bits. The decoder consumes frames at the read position
 * and advances it; the encoder appends at the write position and advances
 * it. Neither moves the other position. */
typedef struct LbcFrameBuffer {
  int16_t *pcm;         /* encode: the 180 input samples; decode: room for 180 */
  uint16_t sampleCount; /* decode: set to 180 when samples were delivered, else 0 */
  uint8_t *bits;
  uint16_t size; /* bytes in bits */
  uint16_t readByte;
  uint8_t readBit;
  uint16_t writeByte;
  uint8_t writeBit;
} LbcFrameBuffer;

/* Capability record: flag word 0x3B and the warp range. */
typedef struct LbcCapabilities {
  uint16_t flags;
  float minWarp;
  float maxWarp;
} LbcCapabilities;

/* ---- Texts and the frame format ---- */

/* A short English text for a status: "ok" for LBC_OK, a text for each
 * LBC_E_* code, "unknown status" for anything else. Never null; the text is
 * static. */
const char *lbc_status_text(LbcStatus status);

/* The class (LBC_CLASS_*) of the frame at the start of a slot: the two low
 * bits of slot[0]. slot must point to at least one byte. */
int lbc_frame_class(const uint8_t *slot);

/* Bits of a frame of the class (class field included): 38, 41, 15 or 2;
 * 0 for a value that is no class. */
int lbc_class_bits(int frameClass);

/* The class's name: "voiced", "mixed", "unvoiced" or "silent"; null for a
 * value that is no class. Static text. */
const char *lbc_class_name(int frameClass);

/* The gain index (0..31) of the frame at the start of a slot, as the decoder
 * unpacks it; -1 for a silent frame, which carries no gain. slot points to
 * LBC_SLOT_BYTES bytes, of which only the frame's bits are read.
 *   slot null or gainIndex null  -> LBC_E_NULL_ARGUMENT
 *   otherwise                    -> LBC_OK, *gainIndex set */
LbcStatus lbc_frame_gain_index(const uint8_t *slot, int16_t *gainIndex);

/* ---- Concealment ----
 *
 * A channel that loses slots (a dropped packet, a frame a receiver found
 * damaged) leaves the decoder without input. lbc_conceal_slot makes the slot
 * to decode in place of each lost one: a slot the encoder could have sent,
 * so any decoder plays it, and the decoder's state runs on without a break,
 * so the first good slot after the gap decodes normally. Nothing in the
 * decoder changes; the caller decides which slots are missing.
 *
 * For lost slot k of a run (lostRun 1 for the first slot lost after the
 * good slot previousSlot, 2 for the next, ...) the result is:
 *
 *  - previousSlot silent (class 3), or lostRun above LBC_CONCEAL_FRAMES
 *    (6): the silent slot 03 00 00 00 00 00, which the decoder plays as its
 *    background noise; a long outage thus fades into it instead of
 *    repeating a vowel;
 *  - otherwise previousSlot's frame with every index kept but its gain
 *    index g replaced by the index whose gain is nearest to g's less 3 dB
 *    per lost frame (k * 0.3 in log10 power), and at most g - k, never
 *    below 0: the level falls by one gain entry or more each frame until
 *    entry 0.
 *
 * lostRun 0 gives previousSlot's frame itself. Only the bits of
 * previousSlot's frame are read (lbc_class_bits of its class), so its
 * padding may hold anything; the result's padding is zero. Feed the result
 * to the decoder as any slot. previousSlot stays the last good slot for the
 * whole run (do not chain results). A caller that has had no good slot yet
 * passes the silent slot.
 *
 *   previousSlot null or outSlot null  -> LBC_E_NULL_ARGUMENT, outSlot
 *                                         unchanged
 *   otherwise                          -> LBC_OK, the 6 bytes at outSlot
 *                                         written
 * Both point to LBC_SLOT_BYTES bytes and may be the same array. */
LbcStatus lbc_conceal_slot(const uint8_t *previousSlot, uint32_t lostRun, uint8_t *outSlot);

/* ---- Lifecycle ---- */

/* Fills the info block. info null -> LBC_E_NULL_ARGUMENT; otherwise LBC_OK. */
LbcStatus lbc_get_info(LbcInfo *info);

/* Create an encoder or a decoder and store it through ref.
 *   ref null                     -> LBC_E_NULL_ARGUMENT (nothing written)
 *   an allocation failed         -> LBC_E_NO_MEMORY, *ref = NULL, nothing left
 *                                   allocated
 *   otherwise                    -> LBC_OK, *ref = the new handle
 * A new decoder has warp 1.0 and needs input (lbc_needs_input gives 1). The
 * handle and everything it owns are released by the matching destroy. */
LbcStatus lbc_encoder_create(LbcHandle **ref);
LbcStatus lbc_decoder_create(LbcHandle **ref);

/* Destroy a handle made by the matching create and clear *ref.
 *   ref null                     -> LBC_E_NULL_ARGUMENT
 *   *ref null or destroyed       -> LBC_E_BAD_HANDLE (so destroying through
 *                                   the same reference twice is harmless)
 *   *ref of the other kind       -> LBC_E_NOT_ENCODER / LBC_E_NOT_DECODER
 *   otherwise                    -> LBC_OK, *ref = NULL
 * Releases the handle's registry (hooks get their release callbacks), its
 * states, its function table and, if it still exists, its extension table.
 * Every node and table pointer obtained from the handle is invalid
 * afterwards. */
LbcStatus lbc_encoder_destroy(LbcHandle **ref);
LbcStatus lbc_decoder_destroy(LbcHandle **ref);

/* ---- Frame operations ----
 *
 * Both check, in this order: handle (LBC_E_BAD_HANDLE), kind
 * (LBC_E_NOT_ENCODER / LBC_E_NOT_DECODER), frame null (LBC_E_NULL_ARGUMENT),
 * bits null (LBC_E_NO_BITS), pcm null (LBC_E_NO_PCM), readByte >= size
 * (LBC_E_READ_BYTE), writeByte >= size (LBC_E_WRITE_BYTE), readBit > 7
 * (LBC_E_READ_BIT), writeBit > 7 (LBC_E_WRITE_BIT). A size of 0 therefore
 * always fails with LBC_E_READ_BYTE. */

/* Encodes the 180 samples at frame->pcm into one frame appended at the write
 * position, and advances the write position by the frame's bits (2, 15, 38
 * or 41: the advance tells the caller the frame's length). sampleCount and
 * the read position are untouched. Returns LBC_OK after the checks.
 *
 * The encoder does not look at the read position: when the ring has less
 * than 41 free bits it writes over unread data (wrapping at size). Keeping
 * room is the caller's duty. A field that starts at bit 0 of a byte
 * replaces the byte, one that starts inside it is or-ed in: write into
 * zeroed bytes. For ".TQS" slots use lbc_encode_slot, which does this: a
 * zeroed 6-byte ring, both positions (0, 0), one call per slot. */
LbcStatus lbc_encode_frame(LbcHandle *handle, LbcFrameBuffer *frame);

/* Decodes one call's worth of output into frame->pcm.
 *
 * The protocol. Each call produces at most one frame of 180 samples, and
 * consumes at most one compressed frame from the read position:
 *
 *  1. Input. The call consumes a frame exactly when lbc_needs_input reports
 *     1 before it and no comfort noise was requested. It then needs a
 *     complete frame between the read and the write position; if there is
 *     none it returns LBC_E_NO_FRAMES and changes nothing. Otherwise the
 *     read position advances past that frame (it is not moved to the next
 *     slot boundary: the caller positions the read position for each slot).
 *     With the warp factor above 1 the decoder stretches each frame over
 *     several calls and reports 0 between them; those calls read nothing.
 *  2. No output. A call may deliver no samples: sampleCount is then 0 and
 *     pcm is not written. This happens when the warp factor is below 1
 *     (whole calls are dropped to shorten the output; a frame consumed by a
 *     dropped call is discarded) and when the stretched synthesis has not
 *     yet completed 180 samples. Otherwise sampleCount is 180.
 *  3. Comfort noise. After lbc_request_comfort_noise the next call that is
 *     not dropped reads no input and synthesizes comfort noise shaped by the
 *     recent frames; lbc_needs_input then reports whether the call after it
 *     needs a frame again.
 *
 * Buffer positions. For ".TQS" slots use lbc_decode_slot, which sets them.
 * With one slot in a 6-byte ring the natural settings fail: read (0, 0) with
 * write (0, 0) is an empty ring (LBC_E_NO_FRAMES, 6155), and write (6, 0)
 * is outside it (LBC_E_WRITE_BYTE, 6150). The write position goes on the
 * ring's last bit, (5, 7): 47 bits are then available, enough for the
 * largest frame of 41; the read position goes back to (0, 0) for every new
 * slot. For frames packed back to back in a larger ring, set the write
 * position to the end of the data and let the read position advance from
 * frame to frame. */
LbcStatus lbc_decode_frame(LbcHandle *handle, LbcFrameBuffer *frame);

/* ---- Slot operations ----
 *
 * One ".TQS" slot of LBC_SLOT_BYTES (6) bytes per call, without a bit ring:
 * each call sets up the ring for its slot and makes one frame call, so the
 * slots and samples are those of lbc_encode_frame and lbc_decode_frame used
 * as described there. Both check, in this order: handle (LBC_E_BAD_HANDLE),
 * kind (LBC_E_NOT_ENCODER / LBC_E_NOT_DECODER), then the pointer arguments
 * (LBC_E_NULL_ARGUMENT). They may be mixed with the frame calls on one
 * handle. */

/* Encodes the 180 samples at pcm into the frame at the start of slot and
 * writes all LBC_SLOT_BYTES bytes of slot, its padding zero.
 *   pcm null or slot null        -> LBC_E_NULL_ARGUMENT, slot unchanged
 *   otherwise                    -> LBC_OK */
LbcStatus lbc_encode_slot(LbcHandle *handle, const int16_t *pcm, uint8_t *slot);

/* One decode call (the protocol of lbc_decode_frame) fed from one slot.
 *
 * The call reads slot exactly when lbc_needs_input gives 1 before it and no
 * comfort noise was requested; *consumed tells which: 1 when the slot's
 * frame was taken (pass the next slot to the next call), 0 when the slot
 * was not looked at (pass the same slot again, or null). The decoder takes
 * no input on the calls that stretch a frame at a warp above 1 and on a
 * comfort-noise call; a call dropped at a warp below 1 still takes its slot
 * and gives no samples. *sampleCount is 180 when the call wrote 180 samples
 * at pcm and 0 when it delivered none (pcm then unwritten).
 *   pcm, sampleCount or consumed null -> LBC_E_NULL_ARGUMENT
 *   slot null and the call would read it -> LBC_E_NULL_ARGUMENT
 *   otherwise                    -> LBC_OK, *sampleCount and *consumed set
 * Nothing is changed by a refused call. Every 6 bytes hold a complete frame,
 * so LBC_E_NO_FRAMES does not occur. A decode loop over n slots:
 *
 *     size_t next = 0;
 *     uint8_t need = 1;
 *     while (next < n || (lbc_needs_input(decoder, &need) == LBC_OK && !need)) {
 *       uint16_t count = 0;
 *       uint8_t consumed = 0;
 *       if (lbc_decode_slot(decoder, next < n ? slots[next] : NULL, pcm, &count,
 *                           &consumed) != LBC_OK) break;
 *       next += consumed;
 *       write the count samples at pcm;
 *     }
 *
 * (after the last slot, the calls that need no input play out its stretch). */
LbcStatus lbc_decode_slot(LbcHandle *handle, const uint8_t *slot, int16_t *pcm,
                          uint16_t *sampleCount, uint8_t *consumed);

/* ---- Decoder controls ----
 * Each checks the handle (LBC_E_BAD_HANDLE), then that it is a decoder
 * (LBC_E_NOT_DECODER). */

/* Sets the time warp: output duration / input duration, LBC_MIN_WARP (0.2)
 * to LBC_MAX_WARP (5.0) inclusive, compared as floats; pitch is kept. Any
 * other value or NaN -> LBC_E_WARP_RANGE and the previous factor stays. It
 * applies from the next decode call. */
LbcStatus lbc_set_warp(LbcHandle *handle, float factor);
/* factor null -> LBC_E_NULL_ARGUMENT; otherwise *factor = the warp factor. */
LbcStatus lbc_get_warp(LbcHandle *handle, float *factor);
/* needsInput null -> LBC_E_NULL_ARGUMENT; otherwise *needsInput = 1 when the
 * next decode call will consume a compressed frame, 0 when it will not. */
LbcStatus lbc_needs_input(LbcHandle *handle, uint8_t *needsInput);
/* The next decode call that is not dropped makes comfort noise instead of
 * reading input (see lbc_decode_frame). LBC_OK after the checks. */
LbcStatus lbc_request_comfort_noise(LbcHandle *handle);

/* ---- Other operations ---- */

/* The handle's level, on a scale that depends on its kind:
 *   encoder: trunc(log10(E + 1) * 255/9), 0..LBC_MAX_ENCODER_LEVEL, from the
 *            energy E (mean power) of the last analysed frame, 0 for a fresh
 *            encoder. E of 32768^2, full-scale power, gives 255; the input's
 *            DC filter can raise loud input with steep steps above that (its
 *            output stays below 65535 in magnitude, so E stays below 65535^2):
 *            full-scale square waves give 256 at 65 Hz, 258 at 20 Hz and 261
 *            at 10 Hz.
 *   decoder: the gain index of the last unpacked frame, 0..31 (0 for a fresh
 *            decoder).
 * If level is not null it is set to -1 first; then handle (LBC_E_BAD_HANDLE,
 * either kind accepted), level null (LBC_E_NULL_ARGUMENT). */
#define LBC_MAX_ENCODER_LEVEL 272
LbcStatus lbc_get_level(LbcHandle *handle, int16_t *level);

/* Counts the complete frames between the read and the write position
 * (saturating at 65535) and gives the position after them. Checks: handle
 * (either kind), then the frame checks from frame null on, then any out null
 * (LBC_E_NULL_ARGUMENT). The frame is not changed. */
LbcStatus lbc_count_frames(LbcHandle *handle, const LbcFrameBuffer *frame, uint16_t *count,
                           uint16_t *byteIndex, uint8_t *bitIndex);
/* The position n frames after the read position. Checks as lbc_count_frames;
 * fewer than n complete frames -> LBC_E_NO_FRAMES with the outs unset. The
 * frame is not changed. */
LbcStatus lbc_skip_frames(LbcHandle *handle, const LbcFrameBuffer *frame, uint16_t n,
                          uint16_t *byteIndex, uint8_t *bitIndex);

/* caps null -> LBC_E_NULL_ARGUMENT; otherwise fills it (0x3B, 0.2, 5.0). */
LbcStatus lbc_get_capabilities(LbcCapabilities *caps);

/* Creates the handle's extension table (LbcExtensionTable). Handle check
 * (either kind); allocation failure -> LBC_E_NO_MEMORY; a table that already
 * exists is kept (LBC_OK). Release it with lbc_extensions_destroy; destroying
 * the handle releases one still present. */
LbcStatus lbc_extensions_create(LbcHandle *handle);
/* Releases the extension table if present. Handle check; then LBC_OK. */
LbcStatus lbc_extensions_destroy(LbcHandle *handle);

/* *version = LBC_VERSION and returns 20 for selector 1, 2 or 4, 0 (LBC_OK)
 * for any other selector; version null -> LBC_E_NULL_ARGUMENT. */
typedef LbcStatus (*LbcQueryVersionFn)(uint16_t selector, uint32_t *version);
LbcStatus lbc_query_version(uint16_t selector, uint32_t *version);
/* fn null -> LBC_E_NULL_ARGUMENT; otherwise *fn = lbc_query_version. */
LbcStatus lbc_get_query_version(LbcQueryVersionFn *fn);

/* Codec function table: created with every handle, seven entries in order. */
typedef struct LbcFunctionTable {
  LbcStatus (*get_info)(LbcInfo *);
  LbcStatus (*encode_frame)(LbcHandle *, LbcFrameBuffer *);
  LbcStatus (*decode_frame)(LbcHandle *, LbcFrameBuffer *);
  LbcStatus (*encoder_create)(LbcHandle **);
  LbcStatus (*decoder_create)(LbcHandle **);
  LbcStatus (*encoder_destroy)(LbcHandle **);
  LbcStatus (*decoder_destroy)(LbcHandle **);
} LbcFunctionTable;

/* Extension table: created by lbc_extensions_create, seven entries in order. */
typedef struct LbcExtensionTable {
  LbcStatus (*needs_input)(LbcHandle *, uint8_t *);
  LbcStatus (*set_warp)(LbcHandle *, float);
  LbcStatus (*get_warp)(LbcHandle *, float *);
  LbcStatus (*request_comfort_noise)(LbcHandle *);
  LbcStatus (*get_level)(LbcHandle *, int16_t *);
  LbcStatus (*count_frames)(LbcHandle *, const LbcFrameBuffer *, uint16_t *, uint16_t *, uint8_t *);
  LbcStatus (*skip_frames)(LbcHandle *, const LbcFrameBuffer *, uint16_t, uint16_t *, uint8_t *);
} LbcExtensionTable;

/* ---- Enhancement ----
 *
 * An optional post-processing of decoded speech, for listening: a small
 * learned filter restores the level the decoder loses (the decoded speech is
 * 1 to 2 dB quieter than the encoder's input; enhanced, within 0.5 dB of it
 * on 10 s of recorded speech) and, band by band, its spectral balance, with
 * a mild postfilter on the envelope. It works on the 16-bit output of any
 * decoder, in place, sample by sample and without delay, so the timing,
 * warps and comfort noise of the output are those of the decoder; its
 * output is the same on every platform. The decoder itself is unchanged: without these
 * calls its output is exact.
 *
 * An LbcEnhancer serves one output stream: feed it every sample the stream
 * delivers, in order, in pieces of any size (the result does not depend on
 * them). It belongs to its caller's thread like a handle: no call may run on
 * one enhancer from two threads at the same time; different enhancers share
 * nothing. The same samples give the same output on every enhancer. Only
 * create allocates.
 *
 *   lbc_enhancer_create:  ref null -> LBC_E_NULL_ARGUMENT; allocation failed
 *                         -> LBC_E_NO_MEMORY, *ref = NULL; otherwise LBC_OK
 *                         and *ref = the new enhancer, as after a reset
 *   lbc_enhancer_destroy: ref null -> LBC_E_NULL_ARGUMENT; *ref null or
 *                         destroyed -> LBC_E_BAD_HANDLE; otherwise LBC_OK,
 *                         *ref = NULL
 *   lbc_enhance:          enhancer null or destroyed -> LBC_E_BAD_HANDLE;
 *                         pcm null with count above 0 -> LBC_E_NULL_ARGUMENT;
 *                         otherwise LBC_OK, the count samples at pcm replaced
 *   lbc_enhancer_reset:   enhancer check; LBC_OK, the state of a new enhancer
 *                         (for a new stream, or after a seek) */
typedef struct LbcEnhancer LbcEnhancer;
LbcStatus lbc_enhancer_create(LbcEnhancer **ref);
LbcStatus lbc_enhancer_destroy(LbcEnhancer **ref);
LbcStatus lbc_enhance(LbcEnhancer *enhancer, int16_t *pcm, uint32_t count);
LbcStatus lbc_enhancer_reset(LbcEnhancer *enhancer);

/* ---- Instrumentation ----
 *
 * Every handle carries a registry of named probes (fired at fixed points of
 * the processing), hooks (callbacks attached to probes by priority) and
 * values (views of internal variables, read and written by name). It is
 * reached through the table below, 30 entries in this order; 6, 18 and 29
 * are no-operations. Nodes are the registry's list nodes returned by the
 * register and find operations; they stay valid until removed or until the
 * handle is destroyed. Registry calls belong to the handle's thread like
 * every other call on the handle.
 *
 * Probes a tool may look up (probe_find), fired during the frame calls:
 *   encoder: "post encode"           end of the analysis, before quantizing
 *            "post quan"             after quantizing (indices final)
 *            "post calc res amps rt" registered, not fired
 *   decoder: "post unquan"           after dequantizing a frame
 *            "pre decode"            before the synthesis of a call
 *   ("post quan" and "post unquan" exist in both kinds; each fires only in
 *   its own.)
 *            "post decode"           after it (the samples are written)
 * These probes are the codec's own and stay registered for the handle's
 * life: probe_remove leaves them and their attached hooks as they are,
 * whether it is called from a hook while the probe fires or at any other
 * time (the frame calls keep firing them). To stop one firing, use
 * probe_disable; to stop a hook, detach or remove the hook. Probes a caller
 * registers itself are removed as usual.
 *
 * Values (value_find, value_read; element type in brackets: 2 = 8-bit
 * unsigned, 3 = 16-bit signed, 9 = float):
 *   both:    "amplitudes" array of 90 [9], "lpc" array of 10 [9], "pv" [9]
 *            (voicing 0..1), "pitch" [9] (samples), "resEnergy" [9],
 *            constants [3] "lpc order" 10, "max pitch" 160, "min pitch" 8,
 *            "rate" 8000, "frame length" 180
 *   encoder: "energy" [9] (the frame energy lbc_get_level reads),
 *            constant [3] "max harmonics" 90
 *   decoder: "write flag" [2] (1 when the last call delivered samples)
 * A constant reads as one int16_t; a scalar as one element; an array as
 * count elements. The values describe the frame of the latest call; read
 * them from a hook on a probe, or after the call.
 *
 * Node operations return null or 1 for a null node, a node that is not in
 * the registry, or a node of another kind (a probe node given to a value
 * operation); they never misread it. Registrations return null with nothing
 * registered on allocation failure. */
typedef struct LbcProbeRegistry LbcProbeRegistry;
typedef struct LbcListNode LbcListNode;

/* A hook's callback receives its user value (pointer-sized, for the
 * caller's own context) and the fired probe's node; its release callback,
 * run once when the hook is removed (or its registry destroyed), the user
 * value and the hook's own node. While a probe fires, its callbacks may
 * detach or remove any hook (their own included: what they detach or remove
 * is not called for the rest of the fire), attach hooks, fire other probes
 * and remove probes (the firing one included; the codec's own probes stay,
 * see above); they must not destroy the handle. */
typedef void (*LbcHookCallback)(intptr_t user, LbcListNode *probeNode);
typedef void (*LbcHookRelease)(intptr_t user, LbcListNode *hookNode);

/* clang-format off */
typedef struct LbcRegistryOps {
  void (*probe_remove)(LbcProbeRegistry *, LbcListNode *);                           /* 0 */
  LbcListNode *(*probe_register)(LbcProbeRegistry *, const char *);                  /* 1 */
  uint16_t (*probe_fire)(LbcListNode *);                                             /* 2 */
  uint16_t (*probe_disable)(LbcListNode *);                                          /* 3 */
  uint16_t (*probe_enable)(LbcListNode *);                                           /* 4 */
  LbcListNode *(*probe_find)(LbcProbeRegistry *, const char *);                      /* 5 */
  void (*reserved6)(void);                                                           /* 6 */
  uint16_t (*hook_remove)(LbcProbeRegistry *, LbcListNode *);                        /* 7 */
  LbcListNode *(*hook_register)(LbcProbeRegistry *, const char *, LbcHookCallback,
                                LbcHookRelease, intptr_t);                           /* 8 */
  LbcListNode *(*hook_find)(LbcProbeRegistry *, const char *);                       /* 9 */
  uint16_t (*hook_disable)(LbcListNode *);                                           /* 10 */
  uint16_t (*hook_enable)(LbcListNode *);                                            /* 11 */
  uint16_t (*hook_attach)(LbcListNode *probe, LbcListNode *hook, uint16_t priority); /* 12 */
  uint16_t (*hook_detach)(LbcListNode *probe, LbcListNode *hook);                    /* 13 */
  LbcHookCallback (*hook_get_callback)(LbcListNode *);                               /* 14 */
  uint16_t (*hook_set_callback)(LbcListNode *, LbcHookCallback);                     /* 15 */
  intptr_t (*hook_get_user)(LbcListNode *);                                          /* 16 */
  uint16_t (*hook_set_user)(LbcListNode *, intptr_t);                                /* 17 */
  void (*reserved18)(void);                                                          /* 18 */
  void (*value_remove)(LbcProbeRegistry *, LbcListNode *);                           /* 19 */
  LbcListNode *(*value_register_array)(LbcProbeRegistry *, void *, int32_t type,
                                       int32_t count, const char *);                 /* 20 */
  LbcListNode *(*value_register_readonly_array)(LbcProbeRegistry *, void *,
                                                int32_t type, int32_t count,
                                                const char *);                       /* 21 */
  LbcListNode *(*value_register)(LbcProbeRegistry *, void *, int32_t type,
                                 const char *);                                      /* 22 */
  LbcListNode *(*value_register_block)(LbcProbeRegistry *, void *, int32_t bytes,
                                       const char *);                                /* 23 */
  LbcListNode *(*value_register_pointer)(LbcProbeRegistry *, void *, const char *);  /* 24 */
  LbcListNode *(*value_register_constant)(LbcProbeRegistry *, int16_t, const char *);/* 25 */
  LbcListNode *(*value_find)(LbcProbeRegistry *, const char *);                      /* 26 */
  uint16_t (*value_read)(LbcListNode *, void *destination);                          /* 27 */
  uint16_t (*value_write)(LbcListNode *, const void *source);                        /* 28 */
  void (*reserved29)(void);                                                          /* 29 */
} LbcRegistryOps;
/* clang-format on */

/* The handle's registry: handle check (either kind), registry null ->
 * LBC_E_NULL_ARGUMENT. Owned by the handle. */
LbcStatus lbc_get_registry(LbcHandle *handle, LbcProbeRegistry **registry);
/* The registry's operation table; null for a null registry. */
const LbcRegistryOps *lbc_registry_operations(const LbcProbeRegistry *registry);

/* The handle's tables, owned by it: null for a bad handle or an absent
 * table (the extension table exists only between lbc_extensions_create and
 * lbc_extensions_destroy). */
const LbcFunctionTable *lbc_function_table(const LbcHandle *handle);
const LbcExtensionTable *lbc_extension_table(const LbcHandle *handle);

#ifdef __cplusplus
}
#endif

#endif /* TQ8_LBC_H */
