/* TQ8 low-bit-rate speech codec: the public interface of the codec core.
 *
 * Every operation returns a 16-bit status (LBC_OK or one of the LBC_E_*
 * codes) and hands its results back through pointers. Handles are created
 * and destroyed through a reference: create stores the new handle through it,
 * destroy clears it. A handle and everything it owns belong to one thread at
 * a time; different handles are independent.
 *
 * Usable from C and C++. */
#ifndef TQ8_LBC_H
#define TQ8_LBC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int16_t LbcStatus;

enum {
  LBC_OK = 0,
  LBC_E_NO_MEMORY = 6000,       /* a create operation or table allocation failed */
  LBC_E_BAD_HANDLE = 6100,      /* null handle or wrong magic */
  LBC_E_NOT_ENCODER = 6110,
  LBC_E_NOT_DECODER = 6115,
  LBC_E_NO_PCM = 6125,          /* FrameBuffer has no PCM array */
  LBC_E_NO_BITS = 6130,         /* FrameBuffer has no bit buffer */
  LBC_E_READ_BIT = 6135,        /* read bit index above 7 */
  LBC_E_WRITE_BIT = 6140,       /* write bit index above 7 */
  LBC_E_READ_BYTE = 6145,       /* read byte index not below the buffer size */
  LBC_E_WRITE_BYTE = 6150,      /* write byte index not below the buffer size */
  LBC_E_NO_FRAMES = 6155,       /* not enough complete frames in the bit buffer */
  LBC_E_WARP_RANGE = 6165,      /* warp factor outside 0.2 .. 5.0 */
  LBC_E_NULL_ARGUMENT = 6170    /* a required pointer argument is null */
};

enum {
  LBC_KIND_ENCODER = 10,
  LBC_KIND_DECODER = 11
};

#define LBC_MAGIC 0xFACEu
#define LBC_VERSION 0x1000012u
#define LBC_REVISION 0x1000020u
#define LBC_SAMPLE_RATE 8000
#define LBC_FRAME_SAMPLES 180
#define LBC_SLOT_BYTES 6
#define LBC_MIN_WARP 0.2f
#define LBC_MAX_WARP 5.0f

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
  uint32_t bitRate;          /* 1260 */
  uint32_t reserved3;        /* 2 */
  uint32_t averageFrameBits; /* 28 */
  uint32_t maxFrameBits;     /* 41 */
  uint16_t minFrameBits;     /* 2 */
  uint16_t maxHarmonics;     /* 90 */
} LbcInfo;

/* Descriptor of one frame call: the PCM array and a ring of compressed bytes
 * with a read and a write position (byte index, bit index 0..7). The decoder
 * consumes frames at the read position, the encoder appends at the write
 * position. */
typedef struct FrameBuffer {
  int16_t *pcm;
  uint16_t sampleCount; /* decode: 180 when samples were delivered, else 0 */
  uint8_t *bits;
  uint16_t size;
  uint16_t readByte;
  uint8_t readBit;
  uint16_t writeByte;
  uint8_t writeBit;
} FrameBuffer;

/* Capability record: flag word 0x3B and the warp range. */
typedef struct LbcCapabilities {
  uint16_t flags;
  float minWarp;
  float maxWarp;
} LbcCapabilities;

/* Lifecycle. */
LbcStatus lbc_get_info(LbcInfo *info);
LbcStatus lbc_encoder_create(LbcHandle **ref);
LbcStatus lbc_decoder_create(LbcHandle **ref);
LbcStatus lbc_encoder_destroy(LbcHandle **ref);
LbcStatus lbc_decoder_destroy(LbcHandle **ref);

/* Frame operations. */
LbcStatus lbc_encode_frame(LbcHandle *handle, FrameBuffer *frame);
LbcStatus lbc_decode_frame(LbcHandle *handle, FrameBuffer *frame);

/* Decoder controls. */
LbcStatus lbc_set_warp(LbcHandle *handle, float factor);
LbcStatus lbc_get_warp(LbcHandle *handle, float *factor);
LbcStatus lbc_needs_input(LbcHandle *handle, uint8_t *needsInput);
LbcStatus lbc_request_comfort_noise(LbcHandle *handle);

/* Other operations. */
LbcStatus lbc_get_level(LbcHandle *handle, int16_t *level);
LbcStatus lbc_count_frames(LbcHandle *handle, const FrameBuffer *frame, uint16_t *count,
                           uint16_t *byteIndex, uint8_t *bitIndex);
LbcStatus lbc_skip_frames(LbcHandle *handle, const FrameBuffer *frame, uint16_t n,
                          uint16_t *byteIndex, uint8_t *bitIndex);
LbcStatus lbc_get_capabilities(LbcCapabilities *caps);
LbcStatus lbc_extensions_create(LbcHandle *handle);
LbcStatus lbc_extensions_destroy(LbcHandle *handle);

typedef LbcStatus (*LbcQueryVersionFn)(uint16_t selector, uint32_t *version);
LbcStatus lbc_query_version(uint16_t selector, uint32_t *version);
LbcStatus lbc_get_query_version(LbcQueryVersionFn *fn);

/* Codec function table: created with every handle, seven entries in order. */
typedef struct LbcFunctionTable {
  LbcStatus (*get_info)(LbcInfo *);
  LbcStatus (*encode_frame)(LbcHandle *, FrameBuffer *);
  LbcStatus (*decode_frame)(LbcHandle *, FrameBuffer *);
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
  LbcStatus (*count_frames)(LbcHandle *, const FrameBuffer *, uint16_t *, uint16_t *, uint8_t *);
  LbcStatus (*skip_frames)(LbcHandle *, const FrameBuffer *, uint16_t, uint16_t *, uint8_t *);
} LbcExtensionTable;

/* Instrumentation: every handle carries a registry of named probes (fired
 * at fixed points of the processing), hooks (callbacks attached to probes by
 * priority) and values (views of internal variables, read and written by
 * name). Its operations are reached through the table below, 30 entries in
 * this order; 6, 18 and 29 are no-operations. Nodes are the registry's list
 * nodes returned by the register and find operations. */
typedef struct ProbeRegistry ProbeRegistry;
typedef struct ListNode ListNode;

/* A hook's callback receives its user value (pointer-sized, for the
 * caller's own context) and the fired probe's node; its release callback
 * the user value and the hook's own node. */
typedef void (*HookCallback)(intptr_t user, ListNode *probeNode);
typedef void (*HookRelease)(intptr_t user, ListNode *hookNode);

typedef struct RegistryOps {
  void (*probe_remove)(ProbeRegistry *, ListNode *);                                   /* 0 */
  ListNode *(*probe_register)(ProbeRegistry *, const char *);                          /* 1 */
  uint16_t (*probe_fire)(ListNode *);                                                  /* 2 */
  uint16_t (*probe_disable)(ListNode *);                                               /* 3 */
  uint16_t (*probe_enable)(ListNode *);                                                /* 4 */
  ListNode *(*probe_find)(ProbeRegistry *, const char *);                              /* 5 */
  void (*reserved6)(void);                                                             /* 6 */
  uint16_t (*hook_remove)(ProbeRegistry *, ListNode *);                                /* 7 */
  ListNode *(*hook_register)(ProbeRegistry *, const char *, HookCallback, HookRelease,
                             intptr_t);                                                /* 8 */
  ListNode *(*hook_find)(ProbeRegistry *, const char *);                               /* 9 */
  uint16_t (*hook_disable)(ListNode *);                                                /* 10 */
  uint16_t (*hook_enable)(ListNode *);                                                 /* 11 */
  uint16_t (*hook_attach)(ListNode *, ListNode *, uint16_t);                           /* 12 */
  uint16_t (*hook_detach)(ListNode *, ListNode *);                                     /* 13 */
  HookCallback (*hook_get_callback)(ListNode *);                                       /* 14 */
  uint16_t (*hook_set_callback)(ListNode *, HookCallback);                             /* 15 */
  intptr_t (*hook_get_user)(ListNode *);                                               /* 16 */
  uint16_t (*hook_set_user)(ListNode *, intptr_t);                                     /* 17 */
  void (*reserved18)(void);                                                            /* 18 */
  void (*value_remove)(ProbeRegistry *, ListNode *);                                   /* 19 */
  ListNode *(*value_register_array)(ProbeRegistry *, void *, int32_t, int32_t,
                                    const char *);                                     /* 20 */
  ListNode *(*value_register_readonly_array)(ProbeRegistry *, void *, int32_t, int32_t,
                                             const char *);                            /* 21 */
  ListNode *(*value_register)(ProbeRegistry *, void *, int32_t, const char *);         /* 22 */
  ListNode *(*value_register_block)(ProbeRegistry *, void *, int32_t, const char *);   /* 23 */
  ListNode *(*value_register_pointer)(ProbeRegistry *, void *, const char *);          /* 24 */
  ListNode *(*value_register_constant)(ProbeRegistry *, int16_t, const char *);        /* 25 */
  ListNode *(*value_find)(ProbeRegistry *, const char *);                              /* 26 */
  uint16_t (*value_read)(ListNode *, void *);                                          /* 27 */
  uint16_t (*value_write)(ListNode *, const void *);                                   /* 28 */
  void (*reserved29)(void);                                                            /* 29 */
} RegistryOps;

/* The handle's registry and the registry's operation table. */
LbcStatus lbc_get_registry(LbcHandle *handle, ProbeRegistry **registry);
const RegistryOps *lbc_registry_operations(const ProbeRegistry *registry);

/* The handle's tables: null when absent (the extension table exists only
 * between lbc_extensions_create and lbc_extensions_destroy). */
const LbcFunctionTable *lbc_function_table(const LbcHandle *handle);
const LbcExtensionTable *lbc_extension_table(const LbcHandle *handle);

#ifdef __cplusplus
}
#endif

#endif /* TQ8_LBC_H */
