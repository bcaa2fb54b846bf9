// SPDX-License-Identifier: BSD-2-Clause
// The audio libraries' tables for a program that loads the libraries when
// it first needs them (dlopen), so that one which never reads an audio
// file or converts a rate starts without them.
#include <tq8client/audio_libraries.h>

#include <dlfcn.h>

#include <cstddef>
#include <cstring>

namespace {

// The libraries by their run-time names (the soname of the ABI that
// <sndfile.h> and <soxr.h> describe). The program is not linked to them,
// so a package of it must name them among its dependencies itself
// (Debian's ${shlibs:Depends} finds only linked libraries): libsndfile1
// and libsoxr0.
const char kSndfileLibrary[] = "libsndfile.so.1";
const char kSoxrLibrary[] = "libsoxr.so.0";

const char *const kSndfileNames[] = {"sf_open",     "sf_open_virtual", "sf_readf_float", "sf_error",
                                     "sf_strerror", "sf_command",      "sf_close"};
const char *const kSoxrNames[] = {"soxr_quality_spec", "soxr_create", "soxr_process",
                                  "soxr_delete"};
static_assert(sizeof(SndfileFunctions) ==
                  sizeof kSndfileNames / sizeof kSndfileNames[0] * sizeof(void (*)()),
              "a name for every function of the table");
static_assert(sizeof(SoxrFunctions) ==
                  sizeof kSoxrNames / sizeof kSoxrNames[0] * sizeof(void (*)()),
              "a name for every function of the table");

// A table filled from a library once: its functions in the order of the
// names, or the reason it could not be loaded.
template <typename Table>
struct Loaded {
  Table table{};
  bool ok = false;
  std::string error;
};

template <typename Table, size_t N>
Loaded<Table> load(const char *library, const char *const (&names)[N]) {
  Loaded<Table> loaded;
  void *handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char *why = dlerror();
    loaded.error = std::string(library) + " could not be loaded (" + (why ? why : "unknown") + ")";
    return loaded;
  }
  // The table is the functions' pointers in order, which POSIX lets
  // dlsym's void * stand for.
  void *slots[N];
  for (size_t i = 0; i < N; ++i) {
    slots[i] = dlsym(handle, names[i]);
    if (!slots[i]) {
      loaded.error = std::string(library) + " lacks " + names[i];
      dlclose(handle);
      return loaded;
    }
  }
  static_assert(sizeof slots == sizeof(Table), "one slot per function");
  std::memcpy(&loaded.table, slots, sizeof slots);
  loaded.ok = true;  // kept loaded to the end of the program
  return loaded;
}

template <typename Table>
const Table *answer(const Loaded<Table> &loaded, std::string *error) {
  if (loaded.ok) return &loaded.table;
  if (error) *error = loaded.error;
  return nullptr;
}

}  // namespace

const SndfileFunctions *sndfile_functions(std::string *error) {
  static const Loaded<SndfileFunctions> loaded =
      load<SndfileFunctions>(kSndfileLibrary, kSndfileNames);
  return answer(loaded, error);
}

const SoxrFunctions *soxr_functions(std::string *error) {
  static const Loaded<SoxrFunctions> loaded = load<SoxrFunctions>(kSoxrLibrary, kSoxrNames);
  return answer(loaded, error);
}
