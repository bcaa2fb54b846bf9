// SPDX-License-Identifier: BSD-2-Clause
// A coded file of either kind, read and written in one place for every
// client (tq8, the Python package, the WebAssembly module): a ".TQS" slot
// file (6-byte slots, no header) or an Ogg TQ8 stream (.tq8).
//
// The reader is fed bytes in pieces and tells the kind by content: an Ogg
// TQ8 stream by its first page, another Ogg stream is refused, and anything
// else is taken for slots. Slot files have no magic, but every slot a TQ8
// encoder writes has zero bits after its frame: an input whose first slot
// fails that check is refused (text, for one, nearly always does), and later
// slots that fail it are counted. Audio files are not told here (that needs
// libsndfile, which this reader does without): a client refuses them first.
//
// The length rule. The decoder's output lags the encoder's input by about
// LBC_ANALYSIS_DELAY samples. An Ogg TQ8 file states its pre-skip (the
// writer sets LBC_ANALYSIS_DELAY) and its exact length: a reader drops the
// first pre-skip samples of the decoded output and plays the stated length.
// So that the whole input comes out again, an encoder writing Ogg feeds
// coded_encoder_padding(...) zero samples after its input: its frames then
// cover pre-skip + input, and the stated length is the input's. A ".TQS"
// file states nothing: its decoded output is played whole, as always. The
// two kinds carry the same frames, so a file converted either way decodes
// to the same samples, trimmed as its header states.
//
// Plain records and functions, no exceptions; allocation when opened and
// as the input buffer grows (and libogg's as pages come), never per frame.
#ifndef TQ8_CLIENT_CODED_FILE_H
#define TQ8_CLIENT_CODED_FILE_H

#include <cstddef>
#include <cstdint>

#include <tq8container/ogg_tq8.h>

#include "channel.h"

enum CodedKind : int32_t {
  CODED_KIND_UNKNOWN = 0,  // not yet told (too few bytes)
  CODED_KIND_TQS = 1,      // ".TQS" slots
  CODED_KIND_OGG = 2       // Ogg TQ8
};

enum CodedStatus : int32_t {
  CODED_OK = 0,               // read: a chunk of slots and/or lost frames
  CODED_NEED_DATA = 1,        // read: feed more bytes, or end the input
  CODED_HEADERS = 2,          // read: once, the kind is told (and an Ogg file's headers read)
  CODED_END = 3,              // read: every frame handed out (repeated)
  CODED_E_EMPTY = 10,         // the input holds no byte
  CODED_E_OTHER_OGG = 11,     // an Ogg stream of another codec
  CODED_E_NOT_SLOTS = 12,     // the first slot has bits set after its frame
  CODED_E_CONTAINER = 13,     // the Ogg layer refused: see the container status
  CODED_E_NO_MEMORY = 14,     // an allocation failed
  CODED_E_STATE = 15,         // the call does not fit the record's state
  CODED_E_PARTIAL_SLOT = 16,  // writer: bytes that do not fill a slot at the end
  CODED_E_BAD_ARGUMENT = 17   // an option out of range, or a null pointer
};

// "ogg" and "tqs", the names of the kinds for the command line and the
// bindings; null for CODED_KIND_UNKNOWN.
const char *coded_kind_name(int32_t kind);
// The kind of a name ("ogg", "tq8" or "tqs"), CODED_KIND_UNKNOWN otherwise.
int32_t coded_kind_parse(const char *name);

// The kind tq8 writes for an output name: Ogg TQ8 for a name ending in
// .tq8 (any case), .TQS slots for any other.
int32_t coded_kind_of_name(const char *path);

// Zero samples an encoder feeds after an input of a coded file of that kind
// so that its frames cover the pre-skip and the whole input (see the length
// rule above): the writer's pre-skip for Ogg, 0 for ".TQS".
uint32_t coded_encoder_padding(int32_t kind, uint16_t preSkip);

// ---- Reading ----

struct CodedCounters {
  uint64_t frames;          // slots handed out
  uint64_t lost;            // frames lost in damaged pages (Ogg)
  uint64_t damagedRegions;  // runs of bytes that were not a valid page (Ogg)
  uint64_t garbledPackets;  // packets of valid pages that did not unpack (Ogg)
  uint64_t unchecked;       // frames of a cut last page, whose CRC cannot be checked (Ogg)
  uint64_t paddingSlots;    // slots after the first with bits set after their frame (.TQS)
  uint64_t trailingBytes;   // bytes after the last whole slot (.TQS)
  uint64_t bytes;           // bytes fed
  bool truncated;           // the input ended inside the Ogg stream
};

struct CodedChunk {
  const uint8_t *slots;  // count slots, valid until the next call on the reader
  size_t count;
  uint64_t lostBefore;  // frames lost just before these slots (conceal them)
};

struct CodedReader {
  int32_t kind;
  CodedStatus status;    // the error that stopped the reader, or CODED_OK
  Tq8cStatus container;  // the Ogg layer's status behind CODED_E_CONTAINER
  Tq8OggReader *ogg;     // Ogg TQ8 only
  uint8_t *held;         // bytes fed and not yet read (until told; .TQS slots)
  size_t heldSize, heldRead, heldCapacity;
  bool inputEnded, headersGiven, ended;
  // Takes whatever is not Ogg for slots, without the first slot's check:
  // for callers that have always decoded any bytes as slots (the Python
  // package); set it after opening.
  bool anySlots;
  bool lengthKnown;  // an Ogg file's end-of-stream page was read
  uint64_t length;   // then: the samples to play after the pre-skip
  uint16_t preSkip;  // samples to drop from the decoded output (0 for .TQS)
  CodedCounters counts;
};

// Opens a reader; CODED_E_NO_MEMORY when it cannot. Close it in any case.
CodedStatus coded_reader_open(CodedReader *reader);
void coded_reader_close(CodedReader *reader);
// Copies size bytes in; CODED_E_STATE after the input ended.
CodedStatus coded_reader_feed(CodedReader *reader, const uint8_t *data, size_t size);
void coded_reader_end_input(CodedReader *reader);
// The next step: CODED_HEADERS once, then chunks (CODED_OK), CODED_NEED_DATA
// or CODED_END; an error is repeated on later calls.
CodedStatus coded_reader_read(CodedReader *reader, CodedChunk *chunk);
// After CODED_HEADERS of an Ogg file: the header fields, the vendor string
// and the tags ("NAME=VALUE" as stored); false otherwise.
bool coded_reader_ogg_info(const CodedReader *reader, Tq8OggInfo *info);
const char *coded_reader_vendor(const CodedReader *reader);
size_t coded_reader_tag_count(const CodedReader *reader);
const char *coded_reader_tag(const CodedReader *reader, size_t index);
// A text for the reader's error, naming the fault ("an Ogg stream of
// another codec, not Ogg TQ8"); "" while there is none.
const char *coded_reader_error_text(const CodedReader *reader);

// The slots to decode for a chunk into out ((lostBefore + count) slots):
// each lost frame replaced through the channel's concealment, then each
// slot passed through the channel (a clear one leaves it as it is).
void coded_chunk_slots(SlotChannel *channel, const CodedChunk *chunk, uint8_t *out);

// ---- Trimming the decoded output ----

// What to keep of a decoder's output: lead samples first (comfort noise
// asked for before the first frame), then the pre-skip dropped, then the
// stated length kept and the rest dropped. At a warp other than 1 the
// pre-skip and the length are scaled by the warp, rounded.
struct CodedTrim {
  int64_t lead;  // samples kept before the pre-skip
  int64_t skip;  // samples dropped after the lead
  int64_t keep;  // samples kept after the skip; -1 until the length is known
  int64_t seen;  // samples looked at so far
};

void coded_trim_start(CodedTrim *trim, const CodedReader *reader, double warp, int64_t leadSamples);
// Sets keep once the reader knows the length (call it whenever convenient:
// it does nothing before then or after the first time).
void coded_trim_update(CodedTrim *trim, const CodedReader *reader, double warp);
// Looks at up to n of the next samples and returns how many it looked at
// (fewer than n only where the lead ends: call again for the rest); of
// them, *count samples from offset *first are kept.
size_t coded_trim_take(CodedTrim *trim, size_t n, size_t *first, size_t *count);
// The same over n samples held in memory: the kept ones moved to the front;
// returns how many.
size_t coded_trim_samples(CodedTrim *trim, int16_t *samples, size_t n);

// ---- Writing ----

typedef int (*CodedSink)(void *user, const uint8_t *data, size_t size);

struct CodedWriterOptions {
  int32_t kind;             // CODED_KIND_TQS or CODED_KIND_OGG
  Tq8OggWriterOptions ogg;  // for Ogg: tq8_ogg_writer_options_default, then tags, rate...
};

void coded_writer_options_default(CodedWriterOptions *options, int32_t kind);

struct CodedWriter {
  int32_t kind;
  CodedStatus status;
  Tq8cStatus container;
  Tq8OggWriter *ogg;
  CodedSink sink;
  void *user;
  uint8_t partial[8];  // a slot split between pieces (LBC_SLOT_BYTES used)
  size_t partialSize;
  uint64_t frames;
  uint64_t bytes;  // bytes handed to the sink
};

// Opens a writer; an Ogg writer hands its header pages to the sink at once.
// On failure the status says why (CODED_E_CONTAINER: see container, e.g.
// TQ8C_E_BAD_TAG); close it in any case.
CodedStatus coded_writer_open(CodedWriter *writer, const CodedWriterOptions *options,
                              CodedSink sink, void *user);
// Slot bytes in pieces of any size.
CodedStatus coded_writer_write(CodedWriter *writer, const uint8_t *bytes, size_t size);
// Ends the file. samples: the encoder's input length (Ogg: the stated
// length), or TQ8_OGG_LENGTH_ALL to play every decoded sample.
CodedStatus coded_writer_finish(CodedWriter *writer, uint64_t samples);
void coded_writer_close(CodedWriter *writer);
const char *coded_writer_error_text(const CodedWriter *writer);

#endif
