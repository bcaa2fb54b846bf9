// SPDX-License-Identifier: BSD-2-Clause
/* Ogg TQ8: TQ8 frames in an Ogg stream (docs/ogg-tq8.md describes the
 * format byte by byte).
 *
 * A stream is one logical Ogg bitstream: an identification header packet
 * ("TQ8Head") alone on the first page, a comment header packet ("TQ8Tags",
 * vendor string and NAME=VALUE tags) on the following page(s), then audio
 * packets, each a whole number of frames packed as tq8_pack_frames packs
 * them. The granule position of a page is the number of 8000 Hz samples
 * decoded up to the end of its last packet (180 per frame, counted from the
 * first frame of the stream, pre-skip included); the last page carries the
 * end-of-stream flag and a granule position that may stop inside the last
 * frame, which gives the exact length. A player drops the first pre-skip
 * samples of the decoded output and plays (last granule - pre-skip)
 * samples.
 *
 * libogg allocates inside the writer and reader as pages come and go; the
 * objects themselves allocate only when created and when the headers are
 * read. Usable from C and C++. */
#ifndef TQ8CONTAINER_OGG_TQ8_H
#define TQ8CONTAINER_OGG_TQ8_H

#include <stddef.h>
#include <stdint.h>

#include "tq8container/status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TQ8_OGG_MAPPING_VERSION 1      /* the version this library writes */
#define TQ8_OGG_ID_HEADER_BYTES 32     /* size of the identification header */
#define TQ8_OGG_MAX_PACKET_BYTES 65536 /* larger packets are refused by readers */
#define TQ8_OGG_MAX_FRAMES_PER_PACKET 1000
#define TQ8_OGG_CHUNK_FRAMES 256 /* the most slots one read hands out */
/* Writer defaults, chosen by measuring overhead against seek granularity
 * on recorded speech (bench/README.md). */
#define TQ8_OGG_DEFAULT_FRAMES_PER_PACKET 20 /* 450 ms */
#define TQ8_OGG_DEFAULT_FRAMES_PER_PAGE 222  /* 5 s: 4.4 % over the coded bits */
/* tq8_ogg_writer_finish: no exact length, play every decoded sample. */
#define TQ8_OGG_LENGTH_ALL UINT64_MAX

/* The identification header's fields. */
typedef struct Tq8OggInfo {
  uint8_t version;       /* mapping version (TQ8_OGG_MAPPING_VERSION) */
  uint8_t channels;      /* 1 */
  uint16_t preSkip;      /* samples to drop from the start of the decoded output */
  uint32_t sampleRate;   /* LBC_SAMPLE_RATE */
  uint16_t frameSamples; /* LBC_FRAME_SAMPLES */
  uint32_t inputRate;    /* the sample rate of the encoder's original input, 0 unknown */
  uint32_t codecVersion; /* LBC_VERSION of the encoder */
  uint32_t serial;       /* the logical stream's serial number */
} Tq8OggInfo;

/* What tq8_ogg_detect finds at the start of a file. */
enum {
  TQ8_DETECT_SHORT = -1,   /* too few bytes to tell */
  TQ8_DETECT_NOT_OGG = 0,  /* no Ogg page at byte 0 */
  TQ8_DETECT_OGG_TQ8 = 1,  /* an Ogg stream whose first packet is a TQ8 header */
  TQ8_DETECT_OTHER_OGG = 2 /* an Ogg stream of another codec */
};

/* Looks at the first bytes of a file. Reads at most size bytes; data may
 * be null when size is 0. Decides from the first page's header and the
 * first 8 bytes of its first packet: 290 bytes always suffice (an Ogg TQ8
 * stream needs 36). */
int tq8_ogg_detect(const uint8_t *data, size_t size);

/* ---- Writer ---- */

/* Receives the stream's bytes, page by page (header then body). Returns 0
 * when it took them, nonzero to stop the writer (TQ8C_E_SINK). */
typedef int (*Tq8OggSink)(void *user, const uint8_t *data, size_t size);

typedef struct Tq8OggWriterOptions {
  uint32_t serial;          /* the stream's serial number */
  uint32_t framesPerPacket; /* 1..TQ8_OGG_MAX_FRAMES_PER_PACKET */
  uint32_t framesPerPage;   /* >= 1: a page closes once it holds this many
                               frames (or 255 lacing values) */
  uint16_t preSkip;         /* written into the header */
  uint32_t inputRate;       /* informational, 0 unknown */
  const char *const *tags;  /* tagCount "NAME=VALUE" texts (UTF-8) */
  size_t tagCount;
} Tq8OggWriterOptions;

/* The defaults: serial 1, the default packet and page durations, pre-skip
 * LBC_ANALYSIS_DELAY (the encoder's delay: the decoded output of a frame
 * describes the input that many samples earlier), no input rate, no tags. */
void tq8_ogg_writer_options_default(Tq8OggWriterOptions *options);

typedef struct Tq8OggWriter Tq8OggWriter;

/* Creates a writer and hands both header packets' pages to the sink.
 *   ref, options or sink null    -> TQ8C_E_NULL_ARGUMENT
 *   framesPerPacket or framesPerPage out of range -> TQ8C_E_BAD_ARGUMENT
 *   a tag without '=', an empty NAME, or a NAME with a byte outside
 *   0x20..0x7D or '='            -> TQ8C_E_BAD_TAG
 *   the comment header larger than TQ8_OGG_MAX_PACKET_BYTES -> TQ8C_E_TOO_LARGE
 *   allocation failed            -> TQ8C_E_NO_MEMORY
 *   the sink failed              -> TQ8C_E_SINK
 * On any failure *ref is null and nothing is left allocated. */
Tq8cStatus tq8_ogg_writer_create(Tq8OggWriter **ref, const Tq8OggWriterOptions *options,
                                 Tq8OggSink sink, void *user);

/* Appends count slots (LBC_SLOT_BYTES each). Full pages go to the sink.
 *   slots null with count > 0    -> TQ8C_E_NULL_ARGUMENT
 *   writer null                  -> TQ8C_E_NULL_ARGUMENT
 *   after tq8_ogg_writer_finish or a sink failure -> TQ8C_E_STATE
 *   a slot with nonzero padding  -> TQ8C_E_SLOT_PADDING, none of the
 *                                   call's slots taken
 *   the sink failed              -> TQ8C_E_SINK (the writer is then stopped) */
Tq8cStatus tq8_ogg_writer_write(Tq8OggWriter *writer, const uint8_t *slots, size_t count);

/* Ends the stream: the last packet and page, with the end-of-stream flag.
 * samples is the exact length to play (the encoder's input length):
 * pre-skip + samples must end inside the last frame: above 180 (F - 1)
 * and at most 180 F for F frames written (the encoder is run on zero
 * padding until its frames cover pre-skip + samples). TQ8_OGG_LENGTH_ALL
 * plays every decoded sample after the pre-skip.
 *   writer null                  -> TQ8C_E_NULL_ARGUMENT
 *   finished already or stopped  -> TQ8C_E_STATE
 *   samples that do not fit      -> TQ8C_E_BAD_LENGTH (nothing changed)
 *   the sink failed              -> TQ8C_E_SINK */
Tq8cStatus tq8_ogg_writer_finish(Tq8OggWriter *writer, uint64_t samples);

/* Frames written so far. */
uint64_t tq8_ogg_writer_frames(const Tq8OggWriter *writer);

/* Releases the writer (without finishing the stream) and clears *ref.
 * ref null -> TQ8C_E_NULL_ARGUMENT; *ref null -> TQ8C_OK. */
Tq8cStatus tq8_ogg_writer_destroy(Tq8OggWriter **ref);

/* ---- Reader ----
 *
 * Streaming: feed bytes in pieces of any size, and call read until it asks
 * for more. read hands out the stream's frames as slots, in order, with the
 * number of frames lost before them (a page whose CRC fails is dropped and
 * its frames counted as lost, from the granule positions around it: make
 * each lost slot with lbc_conceal_slot). */

typedef struct Tq8OggReader Tq8OggReader;

typedef struct Tq8OggChunk {
  const uint8_t *slots; /* count slots, valid until the next reader call */
  size_t count;
  uint64_t lostBefore; /* frames lost just before these slots */
  uint64_t firstFrame; /* stream position of slots[0], in frames */
} Tq8OggChunk;

typedef struct Tq8OggCounters {
  uint64_t framesRead;     /* frames handed out */
  uint64_t framesLost;     /* frames reported lost (sum of lostBefore) */
  uint64_t damagedRegions; /* runs of bytes skipped for want of a valid page */
  uint64_t bytesSkipped;
  uint64_t packetsGarbled;  /* audio packets in valid pages that did not unpack */
  uint64_t framesUnchecked; /* frames (the last ones of a truncated stream) from
                               an incomplete page, whose CRC cannot be checked */
} Tq8OggCounters;

/* ref null -> TQ8C_E_NULL_ARGUMENT; allocation failed -> TQ8C_E_NO_MEMORY. */
Tq8cStatus tq8_ogg_reader_create(Tq8OggReader **ref);
/* ref null -> TQ8C_E_NULL_ARGUMENT; *ref null -> TQ8C_OK; clears *ref. */
Tq8cStatus tq8_ogg_reader_destroy(Tq8OggReader **ref);

/* Copies size bytes into the reader. Feed when read gives TQ8C_NEED_DATA:
 * the reader keeps what it has not yet read.
 *   reader null, or data null with size > 0 -> TQ8C_E_NULL_ARGUMENT
 *   after tq8_ogg_reader_end_input -> TQ8C_E_STATE
 *   allocation failed              -> TQ8C_E_NO_MEMORY */
Tq8cStatus tq8_ogg_reader_feed(Tq8OggReader *reader, const uint8_t *data, size_t size);
/* No more input will come; read then finishes what it holds. */
Tq8cStatus tq8_ogg_reader_end_input(Tq8OggReader *reader);

/* The next step of the stream:
 *   TQ8C_HEADERS     once, when both headers are read: info and tags ready
 *   TQ8C_OK          *chunk holds slots (count >= 1) and/or lost frames
 *   TQ8C_NEED_DATA   feed more bytes, or end the input
 *   TQ8C_END         the end-of-stream page was read and all its frames
 *                    handed out (repeated on later calls; bytes after it
 *                    are not read)
 *   TQ8C_W_TRUNCATED the input ended inside the stream: every whole frame
 *                    before the cut was handed out (repeated)
 *   errors           TQ8C_E_NOT_OGG (no Ogg page at the start),
 *                    TQ8C_E_NOT_TQ8 (first packet not a TQ8 header),
 *                    TQ8C_E_BAD_HEADER, TQ8C_E_VERSION, TQ8C_E_BAD_TAGS,
 *                    TQ8C_E_MULTIPLE_STREAMS, TQ8C_E_TOO_LARGE (a packet
 *                    over TQ8_OGG_MAX_PACKET_BYTES, refused before it is
 *                    stored), TQ8C_E_NO_MEMORY; repeated on later calls. */
Tq8cStatus tq8_ogg_reader_read(Tq8OggReader *reader, Tq8OggChunk *chunk);

/* After TQ8C_HEADERS: the header fields (else TQ8C_E_STATE). */
Tq8cStatus tq8_ogg_reader_info(const Tq8OggReader *reader, Tq8OggInfo *info);
/* After TQ8C_HEADERS: the vendor string and the tags, each NUL-terminated
 * ("NAME=VALUE" as stored), owned by the reader. */
Tq8cStatus tq8_ogg_reader_vendor(const Tq8OggReader *reader, const char **vendor);
Tq8cStatus tq8_ogg_reader_tag_count(const Tq8OggReader *reader, size_t *count);
Tq8cStatus tq8_ogg_reader_tag(const Tq8OggReader *reader, size_t index, const char **tag);
/* Once the end-of-stream page is read: the samples to play after the
 * pre-skip, never more than the frames read and lost give (else
 * TQ8C_E_STATE). */
Tq8cStatus tq8_ogg_reader_length(const Tq8OggReader *reader, uint64_t *samples);
/* The byte offset where the audio pages begin (after TQ8C_HEADERS). */
Tq8cStatus tq8_ogg_reader_audio_offset(const Tq8OggReader *reader, uint64_t *offset);
Tq8cStatus tq8_ogg_reader_counters(const Tq8OggReader *reader, Tq8OggCounters *counters);

/* After a seek: forgets the bytes and the page held, keeps the headers, and
 * expects the page that begins at the given granule position next (feed
 * from tq8_ogg_seek's offset). After TQ8C_HEADERS only (else TQ8C_E_STATE). */
Tq8cStatus tq8_ogg_reader_restart(Tq8OggReader *reader, uint64_t granule);

/* ---- Seeking in a file ---- */

typedef struct Tq8OggSource {
  void *user;
  uint64_t size; /* bytes in the file */
  /* Reads up to size bytes at offset into buffer, *got = bytes read (0 at
   * the end); returns 0, or nonzero on failure. */
  int (*read_at)(void *user, uint64_t offset, uint8_t *buffer, size_t size, size_t *got);
} Tq8OggSource;

typedef struct Tq8OggSeekResult {
  uint64_t offset;  /* start of the page holding the target */
  uint64_t granule; /* granule position where that page's first frame begins */
  uint32_t reads;   /* read_at calls made */
} Tq8OggSeekResult;

/* Finds the page whose frames hold granule position target (a sample of
 * the decoded output, pre-skip included) by bisection over the pages'
 * granule positions, in the stream of the serial, searching from
 * audioOffset (tq8_ogg_reader_audio_offset). A target past the end gives
 * the last page.
 *   source, read_at or result null -> TQ8C_E_NULL_ARGUMENT
 *   read_at failed               -> TQ8C_E_READ
 *   no audio page of the serial  -> TQ8C_E_NOT_FOUND
 *   allocation failed            -> TQ8C_E_NO_MEMORY */
Tq8cStatus tq8_ogg_seek(const Tq8OggSource *source, uint32_t serial, uint64_t audioOffset,
                        uint64_t target, Tq8OggSeekResult *result);

#ifdef __cplusplus
}
#endif

#endif
