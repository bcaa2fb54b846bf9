// SPDX-License-Identifier: BSD-2-Clause
// Where tq8 writes a result. A regular file (or one still to be made) is
// written to a temporary file beside it that replaces it only when
// complete, keeping its permission bits; a symbolic link is followed and
// its target replaced. Standard output ("-"), devices and FIFOs are written
// directly. Writes go through a buffer of kOutputBufferBytes; a direct
// output is also sent on whenever the input may wait (output_flush, called
// before such a read), so a live pipe sees each block about a block after
// its input, and an interrupted run keeps everything made before its input
// last waited.
#ifndef TQ8_TOOL_OUTPUT_FILE_H
#define TQ8_TOOL_OUTPUT_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "byte_buffer.h"
#include "platform.h"

constexpr size_t kOutputBufferBytes = 65536;

struct OutputFile {
  std::string name;    // as given, for messages
  std::string target;  // the file replaced (a symlink resolved)
  std::string temp;    // the temporary file, empty when written directly
  FILE *file = nullptr;
  bool direct = false;      // standard output, a device or a FIFO
  bool seekable = false;    // a temporary file: headers can be patched at the end
  ByteBuffer<char> buffer;  // the stream's buffer (standard output has its own)
  int flushError = 0;       // errno of a failed output_flush, for the next write
  bool flushFailed = false;
};

// Opens the output. Refuses, before anything is written, an output that is
// the same file as the input (input may be null or unknown).
bool output_open(const std::string &name, const FileId *input, OutputFile *out, std::string *error);
bool output_write(OutputFile *out, const void *data, size_t size, std::string *error);
// Sends the buffered bytes of a direct output on (nothing for a file still
// to replace its target). A failure is reported by the next write or the
// commit. Its form fits ByteInput's beforeWait.
void output_flush(void *out);
// Writes at a position of a seekable output (a header patched at the end).
bool output_patch(OutputFile *out, long position, const void *data, size_t size,
                  std::string *error);
// Completes the output: the temporary file replaces the target.
bool output_commit(OutputFile *out, std::string *error);
// Removes the temporary file; a direct output keeps what was written.
void output_abandon(OutputFile *out);

// Refuses an output that is a terminal, for binary data (what as "slots"
// or "samples", for the message); before anything is written.
bool output_refuse_terminal(const OutputFile &out, const char *what, std::string *error);

// True when two output names name one regular file (or one still to be
// made): the same name, two links to it, or two paths of one folder.
bool same_output_file(const std::string &a, const std::string &b);

// Writes text to standard output; false (with a message) when it fails,
// a full disk or a closed pipe included.
bool write_stdout_text(const std::string &text, std::string *error);

// The most sample bytes a plain WAV file holds: its RIFF size, 36 bytes
// more, must fit in 32 bits.
constexpr uint64_t kWavPlainDataLimit = 0xFFFFFFFFull - 36;

// 8000 Hz 16-bit mono WAV: the header is written first with the sizes of
// a stream of unknown length and patched at the end when the output can
// seek. Samples past plainLimit make the file RF64 (the 64-bit WAV that
// libsndfile and most audio programs read): its ds64 chunk goes in before
// the samples, which move up to make room for it, once, when the file is
// complete. A stream that cannot seek keeps the sizes of unknown length.
struct WavWriter {
  OutputFile *out = nullptr;
  uint64_t dataBytes = 0;
  uint64_t plainLimit = kWavPlainDataLimit;  // lowered by tests alone
};
bool wav_begin(WavWriter *wav, OutputFile *out, std::string *error);
bool wav_write(WavWriter *wav, const uint8_t *pcmBytes, size_t size, std::string *error);
bool wav_end(WavWriter *wav, std::string *error);

#endif
