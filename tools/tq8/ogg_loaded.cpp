// SPDX-License-Identifier: BSD-2-Clause
// The functions of libogg that the container library calls, defined for
// the command by their own names and forwarded to libogg, which is loaded
// (dlopen) at the first call: a run that reads or writes no Ogg TQ8 file
// starts without it. With these definitions in the program the linker
// takes no libogg into it (--as-needed), so a package of tq8 must name
// libogg0 among its dependencies itself. A function the container starts
// to call must be added here, or the program links libogg again.
#include <dlfcn.h>
#include <ogg/ogg.h>

#include <cstdio>

#include "platform.h"

// Each function: its return type, name, parameters and arguments.
#define TQ8_OGG_FUNCTIONS(X)                                                        \
  X(int, ogg_sync_init, (ogg_sync_state * oy), (oy))                                \
  X(int, ogg_sync_clear, (ogg_sync_state * oy), (oy))                               \
  X(int, ogg_sync_reset, (ogg_sync_state * oy), (oy))                               \
  X(char *, ogg_sync_buffer, (ogg_sync_state * oy, long size), (oy, size))          \
  X(int, ogg_sync_wrote, (ogg_sync_state * oy, long bytes), (oy, bytes))            \
  X(long, ogg_sync_pageseek, (ogg_sync_state * oy, ogg_page * og), (oy, og))        \
  X(int, ogg_stream_init, (ogg_stream_state * os, int serialno), (os, serialno))    \
  X(int, ogg_stream_clear, (ogg_stream_state * os), (os))                           \
  X(int, ogg_stream_reset, (ogg_stream_state * os), (os))                           \
  X(int, ogg_stream_pagein, (ogg_stream_state * os, ogg_page * og), (os, og))       \
  X(int, ogg_stream_packetin, (ogg_stream_state * os, ogg_packet * op), (os, op))   \
  X(int, ogg_stream_packetout, (ogg_stream_state * os, ogg_packet * op), (os, op))  \
  X(int, ogg_stream_packetpeek, (ogg_stream_state * os, ogg_packet * op), (os, op)) \
  X(int, ogg_stream_flush_fill, (ogg_stream_state * os, ogg_page * og, int nfill),  \
    (os, og, nfill))                                                                \
  X(int, ogg_page_bos, (const ogg_page *og), (og))                                  \
  X(int, ogg_page_eos, (const ogg_page *og), (og))                                  \
  X(int, ogg_page_continued, (const ogg_page *og), (og))                            \
  X(ogg_int64_t, ogg_page_granulepos, (const ogg_page *og), (og))                   \
  X(int, ogg_page_serialno, (const ogg_page *og), (og))                             \
  X(long, ogg_page_pageno, (const ogg_page *og), (og))

namespace {

// The run-time name of the ABI that <ogg/ogg.h> describes.
const char kOggLibrary[] = "libogg.so.0";

struct OggFunctions {
#define TQ8_OGG_SLOT(type, name, params, args) decltype(&::name) name;
  TQ8_OGG_FUNCTIONS(TQ8_OGG_SLOT)
#undef TQ8_OGG_SLOT
};

[[noreturn]] void cannot_load(const char *what) {
  std::fprintf(stderr, "tq8: %s could not be loaded (%s)\n", kOggLibrary, what ? what : "unknown");
  exit_removing_temp();
}

OggFunctions load() {
  void *handle = dlopen(kOggLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!handle) cannot_load(dlerror());
  OggFunctions f;
  // POSIX lets dlsym's void * stand for a function's pointer.
#define TQ8_OGG_FIND(type, name, params, args)                       \
  f.name = reinterpret_cast<decltype(f.name)>(dlsym(handle, #name)); \
  if (!f.name) cannot_load("it lacks " #name);
  TQ8_OGG_FUNCTIONS(TQ8_OGG_FIND)
#undef TQ8_OGG_FIND
  return f;  // the library stays loaded to the end of the program
}

const OggFunctions &ogg() {
  static const OggFunctions functions = load();
  return functions;
}

}  // namespace

#define TQ8_OGG_FORWARD(type, name, params, args) \
  extern "C" type name params { return ogg().name args; }
TQ8_OGG_FUNCTIONS(TQ8_OGG_FORWARD)
#undef TQ8_OGG_FORWARD
