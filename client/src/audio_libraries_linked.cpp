// SPDX-License-Identifier: BSD-2-Clause
// The audio libraries' tables for a program that links them.
#include <tq8client/audio_libraries.h>

namespace {

const SndfileFunctions kSndfile = {sf_open,     sf_open_virtual, sf_readf_float, sf_error,
                                   sf_strerror, sf_command,      sf_close};
const SoxrFunctions kSoxr = {soxr_quality_spec, soxr_create, soxr_process, soxr_delete};

}  // namespace

const SndfileFunctions *sndfile_functions(std::string *) { return &kSndfile; }
const SoxrFunctions *soxr_functions(std::string *) { return &kSoxr; }
