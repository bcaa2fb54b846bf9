// SPDX-License-Identifier: BSD-2-Clause
// The SoX format handler of TQ8 coded files, built as the module
// libsox_fmt_tq8.so: "tq8" (Ogg TQ8) and "tqs" (.TQS slots).
//
// Reading tells the kind by content through the client layer's coded-file
// reader, whatever the name says; frames lost in damaged pages are
// concealed through the channel's receiver, as tq8 decode does, and the
// damage is reported with SoX's warnings when reading stops. Writing picks
// the kind by the format's name (-t, else the file's extension). Both take
// and give 8000 Hz mono 16-bit samples: the handler declares that rate and
// channel count, so SoX's effects chain converts other input on its way in.
//
// The codec core is driven one slot at a time (lbc_encode_slot,
// lbc_decode_slot), which makes the bytes and samples of the plug-in's
// streams: the output is that of tq8 encode and tq8 decode. The file's tags
// are SoX's comments, both ways.
//
// The file's name is the subsystem SoX names in its messages ("sox WARN
// tq8: ...").
#include <sox.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <tq8/lbc.h>
#include <tq8client/coded_file.h>
#include <tq8client/coded_info.h>
#include "channel.h"

namespace {

// Bytes read from the file at a time, and slots prepared for the decoder
// at a time (a damaged page may lose any number of frames: they are
// concealed in pieces of this size).
constexpr size_t kReadBytes = 65536;
constexpr size_t kPreparedSlots = 256;

// Ogg TQ8 tags are NAME=VALUE; a SoX comment of plain text (SoX's own
// "Processed by SoX", for one) is stored under this name.
constexpr char kPlainCommentName[] = "COMMENT=";

struct ReadState {
  CodedReader reader;
  SlotChannel channel;  // clear: passes slots as they are, conceals the lost
  CodedTrim trim;
  LbcHandle *decoder = nullptr;
  // The reader's current chunk, not yet prepared.
  const uint8_t *chunkSlots = nullptr;
  size_t chunkCount = 0;
  uint64_t chunkLost = 0;
  // Slots to decode, from the chunk: passed or concealed.
  uint8_t prepared[kPreparedSlots * LBC_SLOT_BYTES];
  size_t preparedCount = 0, preparedNext = 0;
  // Kept samples of the last decode call not yet handed out.
  int16_t pcm[LBC_FRAME_SAMPLES];
  size_t pcmNext = 0, pcmCount = 0;
  bool ended = false;
  bool readError = false;  // the file could not be read
  uint8_t input[kReadBytes];
};

struct WriteState {
  CodedWriter writer;
  int32_t kind = CODED_KIND_UNKNOWN;
  uint16_t preSkip = 0;
  LbcHandle *encoder = nullptr;
  int16_t block[LBC_FRAME_SAMPLES];
  size_t blockFill = 0;
  uint64_t samples = 0;  // of the input, padding not counted
  std::vector<std::string> tags;
};

// SoX allocates priv (zeroed) and frees it after stop; it holds the state,
// made value-initialized so that closing a half-opened one is safe.
struct Private {
  ReadState *read;
  WriteState *write;
};

Private *private_of(sox_format_t *ft) { return static_cast<Private *>(ft->priv); }

// Sets the failure SoX reports for the file ("can't open input file ...:
// text" when it comes from a start).
int fail(sox_format_t *ft, int code, const char *text) {
  ft->sox_errno = code;
  std::snprintf(ft->sox_errstr, sizeof ft->sox_errstr, "%s", text);
  return SOX_EOF;
}

void set_signal(sox_format_t *ft) {
  ft->signal.rate = LBC_SAMPLE_RATE;
  ft->signal.channels = 1;
  ft->signal.precision = 16;
  ft->encoding.encoding = SOX_ENCODING_SIGN2;
  ft->encoding.bits_per_sample = 16;
}

// ---- Reading ----

// The reader's next step, fed from the file as it asks; CODED_E_STATE with
// readError set when the file cannot be read.
CodedStatus next_step(sox_format_t *ft, ReadState *s, CodedChunk *chunk) {
  FILE *file = static_cast<FILE *>(ft->fp);
  for (;;) {
    CodedStatus status = coded_reader_read(&s->reader, chunk);
    if (status != CODED_NEED_DATA) return status;
    size_t n = std::fread(s->input, 1, sizeof s->input, file);
    if (n > 0) {
      coded_reader_feed(&s->reader, s->input, n);
    } else {
      if (std::ferror(file)) {
        s->readError = true;
        return CODED_E_STATE;
      }
      coded_reader_end_input(&s->reader);
    }
  }
}

void read_failed(sox_format_t *ft, ReadState *s) {
  s->ended = true;
  if (s->readError) {
    fail(ft, SOX_EOF, "read error");
  } else {
    fail(ft, SOX_EHDR, coded_reader_error_text(&s->reader));
  }
  lsx_fail("%s: %s", ft->filename, ft->sox_errstr);
}

// Prepares the next piece of slots to decode: the current chunk's lost
// frames concealed, then its slots passed. False at the end of the frames
// or on a failure (reported).
bool prepare_slots(sox_format_t *ft, ReadState *s) {
  s->preparedCount = s->preparedNext = 0;
  while (s->chunkLost == 0 && s->chunkCount == 0) {
    CodedChunk chunk;
    CodedStatus status = next_step(ft, s, &chunk);
    if (status == CODED_END) return false;
    if (status == CODED_HEADERS) continue;
    if (status != CODED_OK) {
      read_failed(ft, s);
      return false;
    }
    s->chunkSlots = chunk.slots;
    s->chunkCount = chunk.count;
    s->chunkLost = chunk.lostBefore;
  }
  CodedChunk piece{nullptr, 0, 0};
  if (s->chunkLost > 0) {
    piece.lostBefore = s->chunkLost < kPreparedSlots ? s->chunkLost : kPreparedSlots;
    s->chunkLost -= piece.lostBefore;
    s->preparedCount = static_cast<size_t>(piece.lostBefore);
  } else {
    piece.slots = s->chunkSlots;
    piece.count = s->chunkCount < kPreparedSlots ? s->chunkCount : kPreparedSlots;
    s->chunkSlots += piece.count * LBC_SLOT_BYTES;
    s->chunkCount -= piece.count;
    s->preparedCount = piece.count;
  }
  coded_chunk_slots(&s->channel, &piece, s->prepared);
  return true;
}

// One decode call: its kept samples go to pcm. False at the end of the
// output.
bool decode_call(sox_format_t *ft, ReadState *s) {
  uint8_t needsInput = 1;
  if (lbc_needs_input(s->decoder, &needsInput) != LBC_OK) return false;
  const uint8_t *slot = nullptr;
  if (needsInput) {
    if (s->preparedNext == s->preparedCount && !prepare_slots(ft, s)) return false;
    slot = s->prepared + s->preparedNext * LBC_SLOT_BYTES;
  }
  uint16_t count = 0;
  uint8_t consumed = 0;
  LbcStatus status = lbc_decode_slot(s->decoder, slot, s->pcm, &count, &consumed);
  if (status != LBC_OK) {
    fail(ft, SOX_EOF, lbc_status_text(status));
    lsx_fail("%s: %s", ft->filename, ft->sox_errstr);
    return false;
  }
  s->preparedNext += consumed;
  coded_trim_update(&s->trim, &s->reader, 1.0);
  s->pcmNext = 0;
  s->pcmCount = coded_trim_samples(&s->trim, s->pcm, count);
  return true;
}

// The samples a seekable Ogg TQ8 file states it holds, read ahead from
// start without decoding (the pages alone); the file is left where it
// was. False where the file states none (cut short) or cannot be read.
bool stated_length(FILE *file, long start, uint64_t *length) {
  CodedInfoReader info;
  long at = std::ftell(file);
  bool ok = coded_info_open(&info) == CODED_OK && at >= 0 && std::fseek(file, start, SEEK_SET) == 0;
  uint8_t buffer[4096];
  for (size_t n = 0; ok && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
    ok = coded_info_add(&info, buffer, n) == CODED_OK;
  ok = ok && !std::ferror(file) && coded_info_end(&info) == CODED_OK && info.info.lengthKnown &&
       !info.info.counts.truncated;
  if (ok) *length = info.info.length;
  coded_info_close(&info);
  return std::fseek(file, at, SEEK_SET) == 0 && ok;
}

void read_close(sox_format_t *ft) {
  ReadState *s = private_of(ft)->read;
  if (!s) return;
  coded_reader_close(&s->reader);
  lbc_decoder_destroy(&s->decoder);
  delete s;
  private_of(ft)->read = nullptr;
}

// A start that fails is not followed by a stop: the state goes at once.
int read_refused(sox_format_t *ft, int code, const char *text) {
  fail(ft, code, text);
  read_close(ft);
  return SOX_EOF;
}

int tq8_startread(sox_format_t *ft) {
  ReadState *s = new (std::nothrow) ReadState();
  if (!s) return fail(ft, SOX_ENOMEM, "out of memory");
  private_of(ft)->read = s;
  ChannelOptions clear = channel_default_options();
  channel_start(&s->channel, &clear);
  if (coded_reader_open(&s->reader) != CODED_OK || lbc_decoder_create(&s->decoder) != LBC_OK)
    return read_refused(ft, SOX_ENOMEM, "out of memory");

  // Up to the headers: the kind is told and a bad header refused before
  // any sample is made.
  CodedChunk chunk;
  CodedStatus status = next_step(ft, s, &chunk);
  if (s->readError) return read_refused(ft, SOX_EOF, "read error");
  if (status != CODED_HEADERS)
    return read_refused(ft, SOX_EHDR, coded_reader_error_text(&s->reader));
  if (s->reader.kind == CODED_KIND_TQS && s->reader.inputEnded &&
      s->reader.counts.bytes < LBC_SLOT_BYTES)
    return read_refused(ft, SOX_EHDR, "it holds no complete frame");
  coded_trim_start(&s->trim, &s->reader, 1.0, 0);

  set_signal(ft);
  // The length, where a regular file tells it: every whole slot of a .TQS
  // file decodes to one frame of samples; an Ogg TQ8 file states its own.
  ft->signal.length = SOX_UNSPEC;
  FILE *file = static_cast<FILE *>(ft->fp);
  struct stat st;
  long at = std::ftell(file), start = at - static_cast<long>(s->reader.counts.bytes);
  if (at >= 0 && start >= 0 && fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size >= at) {
    uint64_t length = 0;
    if (s->reader.kind == CODED_KIND_TQS)
      ft->signal.length =
          static_cast<sox_uint64_t>(st.st_size - start) / LBC_SLOT_BYTES * LBC_FRAME_SAMPLES;
    else if (stated_length(file, start, &length))
      ft->signal.length = length;
  }
  for (size_t t = 0; t < coded_reader_tag_count(&s->reader); ++t)
    sox_append_comment(&ft->oob.comments, coded_reader_tag(&s->reader, t));
  return SOX_SUCCESS;
}

size_t tq8_read(sox_format_t *ft, sox_sample_t *buffer, size_t length) {
  ReadState *s = private_of(ft)->read;
  size_t done = 0;
  while (done < length) {
    if (s->pcmNext < s->pcmCount) {
      size_t n = s->pcmCount - s->pcmNext;
      if (n > length - done) n = length - done;
      for (size_t i = 0; i < n; ++i)
        buffer[done + i] = SOX_SIGNED_16BIT_TO_SAMPLE(s->pcm[s->pcmNext + i], ft->clips);
      s->pcmNext += n;
      done += n;
      continue;
    }
    if (s->ended || !decode_call(ft, s)) {
      s->ended = true;
      break;
    }
  }
  return done;
}

int tq8_stopread(sox_format_t *ft) {
  ReadState *s = private_of(ft)->read;
  if (!s) return SOX_SUCCESS;
  if (s->reader.headersGiven && ft->sox_errno == 0)
    for (const std::string &text :
         {coded_loss_warning(s->reader.counts), coded_cut_warning(s->reader.counts)})
      if (!text.empty()) lsx_warn("%s: %s", ft->filename, text.c_str());
  read_close(ft);
  return SOX_SUCCESS;
}

// ---- Writing ----

int write_sink(void *user, const uint8_t *data, size_t size) {
  sox_format_t *ft = static_cast<sox_format_t *>(user);
  return std::fwrite(data, 1, size, static_cast<FILE *>(ft->fp)) == size ? 0 : 1;
}

// The kind the format's name asks for: the type SoX was given or took from
// the extension, else the file's name.
int32_t kind_of_file(const sox_format_t *ft) {
  std::string type = ft->filetype ? ft->filetype : "";
  for (char &c : type)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  int32_t kind = coded_kind_parse(type.c_str());
  return kind != CODED_KIND_UNKNOWN ? kind : coded_kind_of_name(ft->filename);
}

// Encodes the full block into one slot and hands it to the writer.
bool encode_block(sox_format_t *ft, WriteState *s) {
  uint8_t slot[LBC_SLOT_BYTES];
  LbcStatus status = lbc_encode_slot(s->encoder, s->block, slot);
  s->blockFill = 0;
  if (status != LBC_OK) {
    fail(ft, SOX_EOF, lbc_status_text(status));
  } else if (coded_writer_write(&s->writer, slot, LBC_SLOT_BYTES) != CODED_OK) {
    fail(ft, SOX_EOF, coded_writer_error_text(&s->writer));
  } else {
    return true;
  }
  lsx_fail("%s: %s", ft->filename, ft->sox_errstr);
  return false;
}

void write_close(sox_format_t *ft) {
  WriteState *s = private_of(ft)->write;
  if (!s) return;
  coded_writer_close(&s->writer);
  lbc_encoder_destroy(&s->encoder);
  delete s;
  private_of(ft)->write = nullptr;
}

int write_refused(sox_format_t *ft, int code, const char *text) {
  fail(ft, code, text);
  write_close(ft);
  return SOX_EOF;
}

int discard_sink(void *, const uint8_t *, size_t) { return 0; }

// The first tag the Ogg writer refuses on its own, or null: to name it in
// the message.
const char *refused_tag(const std::vector<const char *> &tags) {
  for (const char *tag : tags) {
    Tq8OggWriterOptions alone;
    tq8_ogg_writer_options_default(&alone);
    alone.tags = &tag;
    alone.tagCount = 1;
    Tq8OggWriter *writer = nullptr;
    Tq8cStatus status = tq8_ogg_writer_create(&writer, &alone, discard_sink, nullptr);
    tq8_ogg_writer_destroy(&writer);
    if (status == TQ8C_E_BAD_TAG) return tag;
  }
  return nullptr;
}

int tq8_startwrite(sox_format_t *ft) {
  WriteState *s = new (std::nothrow) WriteState();
  if (!s) return fail(ft, SOX_ENOMEM, "out of memory");
  private_of(ft)->write = s;
  if (ft->signal.rate != LBC_SAMPLE_RATE || ft->signal.channels != 1)
    return write_refused(ft, SOX_EFMT, "TQ8 takes 8000 Hz mono only");
  s->kind = kind_of_file(ft);
  if (lbc_encoder_create(&s->encoder) != LBC_OK)
    return write_refused(ft, SOX_ENOMEM, "out of memory");

  CodedWriterOptions options;
  coded_writer_options_default(&options, s->kind);
  // The rate the encoder's input has; what SoX converted it from is not
  // known here.
  options.ogg.inputRate = LBC_SAMPLE_RATE;
  size_t comments = sox_num_comments(ft->oob.comments);
  for (size_t i = 0; i < comments; ++i) {
    const char *text = ft->oob.comments[i];
    if (*text == '\0') continue;
    s->tags.push_back(std::strchr(text, '=') ? text : std::string(kPlainCommentName) + text);
  }
  std::vector<const char *> tags;
  for (const std::string &t : s->tags) tags.push_back(t.c_str());
  options.ogg.tags = tags.data();
  options.ogg.tagCount = tags.size();
  s->preSkip = options.ogg.preSkip;
  if (coded_writer_open(&s->writer, &options, write_sink, ft) != CODED_OK) {
    if (const char *bad = refused_tag(tags)) {
      std::string text = std::string("the comment '") + bad +
                         "' is no Ogg TQ8 tag (NAME=VALUE, the NAME printable ASCII)";
      return write_refused(ft, SOX_EHDR, text.c_str());
    }
    return write_refused(ft, SOX_EHDR, coded_writer_error_text(&s->writer));
  }
  set_signal(ft);
  return SOX_SUCCESS;
}

size_t tq8_write(sox_format_t *ft, const sox_sample_t *buffer, size_t length) {
  WriteState *s = private_of(ft)->write;
  SOX_SAMPLE_LOCALS;
  for (size_t i = 0; i < length; ++i) {
    s->block[s->blockFill++] = SOX_SAMPLE_TO_SIGNED_16BIT(buffer[i], ft->clips);
    if (s->blockFill == LBC_FRAME_SAMPLES && !encode_block(ft, s)) return i;
  }
  s->samples += length;
  return length;
}

int tq8_stopwrite(sox_format_t *ft) {
  WriteState *s = private_of(ft)->write;
  if (!s) return SOX_SUCCESS;
  bool ok = s->writer.status == CODED_OK && ft->sox_errno == 0;
  // Zero samples after the input so that the frames cover the pre-skip and
  // the whole input; the last block padded with zeros.
  for (uint32_t pad = coded_encoder_padding(s->kind, s->preSkip); ok && pad > 0; --pad) {
    s->block[s->blockFill++] = 0;
    if (s->blockFill == LBC_FRAME_SAMPLES) ok = encode_block(ft, s);
  }
  if (ok && s->blockFill > 0) {
    std::memset(s->block + s->blockFill, 0, (LBC_FRAME_SAMPLES - s->blockFill) * sizeof(int16_t));
    ok = encode_block(ft, s);
  }
  if (ok && coded_writer_finish(&s->writer, s->samples) != CODED_OK) {
    fail(ft, SOX_EOF, coded_writer_error_text(&s->writer));
    lsx_fail("%s: %s", ft->filename, ft->sox_errstr);
    ok = false;
  }
  write_close(ft);
  return ok ? SOX_SUCCESS : SOX_EOF;
}

}  // namespace

// The entry SoX looks up by the module's name; the only symbol the module
// exports (exports.map).
extern "C" __attribute__((visibility("default"))) const sox_format_handler_t *lsx_tq8_format_fn(
    void);

const sox_format_handler_t *lsx_tq8_format_fn(void) {
  static const char *const names[] = {"tq8", "tqs", nullptr};
  static const unsigned writeEncodings[] = {SOX_ENCODING_SIGN2, 16, 0, 0};
  static const sox_rate_t writeRates[] = {LBC_SAMPLE_RATE, 0};
  static const sox_format_handler_t handler = {SOX_LIB_VERSION_CODE,
                                               "TQ8 speech codec: Ogg TQ8 (.tq8), .TQS slots",
                                               names,
                                               SOX_FILE_MONO,
                                               tq8_startread,
                                               tq8_read,
                                               tq8_stopread,
                                               tq8_startwrite,
                                               tq8_write,
                                               tq8_stopwrite,
                                               nullptr,
                                               writeEncodings,
                                               writeRates,
                                               sizeof(Private)};
  return &handler;
}
