// SPDX-License-Identifier: BSD-2-Clause
// The functions of libsndfile and libsoxr that the clients call, reached
// through a table of each. Clients link the libraries, and the tables hold
// their functions; the tq8 program on Linux loads each library only when a
// table is first asked for (an audio file to read, a rate to convert), so
// that coded files and raw 8000 Hz samples start without them and the
// libraries they bring (FLAC, Vorbis, Opus, MPEG, OpenMP). Which of the two
// a program gets is set by the TQ8_LOAD_AUDIO_LIBRARIES property of its
// target.
#ifndef TQ8_CLIENT_AUDIO_LIBRARIES_H
#define TQ8_CLIENT_AUDIO_LIBRARIES_H

#include <string>

#include <sndfile.h>
#include <soxr.h>

struct SndfileFunctions {
  decltype(&sf_open) open;
  decltype(&sf_open_virtual) open_virtual;
  decltype(&sf_readf_float) readf_float;
  decltype(&sf_error) error;
  decltype(&sf_strerror) strerror;
  decltype(&sf_command) command;
  decltype(&sf_close) close;
};

struct SoxrFunctions {
  decltype(&soxr_quality_spec) quality_spec;
  decltype(&soxr_create) create;
  decltype(&soxr_process) process;
  decltype(&soxr_delete) delete_;
};

// The table, or null with the reason in *error (may be null) when the
// library cannot be loaded: "libsndfile.so.1 could not be loaded (...)".
// Once loaded (or failed), every later call gives the same answer.
const SndfileFunctions *sndfile_functions(std::string *error);
const SoxrFunctions *soxr_functions(std::string *error);

#endif
