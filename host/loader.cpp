// SPDX-License-Identifier: BSD-2-Clause
// Loads and unloads plug-in modules at run time. The module's own load
// notification registers its providers; the provider handle it asks for
// with ZEPH_provider_library_handle is the one named here for the load.
#include <cstdio>
#include <cstring>
#include <new>

#include "broker_state.h"
#include "plinth_host.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

struct PlinthModule {
  void *library;
  ZephProvider provider;
};

namespace {

void set_error(char *error, const char *path, const char *reason) {
  if (error) std::snprintf(error, 256, "cannot load plug-in '%s': %s", path, reason);
}

}  // namespace

extern "C" {

int32_t plinth_load_module(const char *path, PlinthModule **module, char *error) {
  if (!module) return -1;
  *module = nullptr;
  if (!path) {
    set_error(error, "", "no path");
    return -1;
  }
  PlinthModule *m = new (std::nothrow) PlinthModule{};
  if (!m) {
    set_error(error, path, "out of memory");
    return -1;
  }
  m->provider = broker_new_provider();
  broker_set_loading_provider(m->provider);
#if defined(_WIN32)
  m->library = reinterpret_cast<void *>(LoadLibraryA(path));
  const char *reason = "LoadLibrary failed";
#else
  m->library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  const char *reason = m->library ? "" : dlerror();
#endif
  broker_set_loading_provider(0);
  if (!m->library) {
    set_error(error, path, reason ? reason : "unknown error");
    delete m;
    return -1;
  }
  *module = m;
  return 0;
}

void plinth_unload_module(PlinthModule **module) {
  if (!module || !*module) return;
#if defined(_WIN32)
  FreeLibrary(reinterpret_cast<HMODULE>((*module)->library));
#else
  dlclose((*module)->library);
#endif
  delete *module;
  *module = nullptr;
}

}  // extern "C"
