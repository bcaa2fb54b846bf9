// SPDX-License-Identifier: BSD-2-Clause
// The module's load and unload notification. On Windows the loader calls
// DllMain; elsewhere a constructor and destructor pair stands in for
// process attach and detach.
#include "providers.h"

#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  return module_notification(static_cast<uint32_t>(reason)) ? TRUE : FALSE;
}
#else
__attribute__((constructor)) static void module_attach() {
  module_notification(MODULE_PROCESS_ATTACH);
}

__attribute__((destructor)) static void module_detach() {
  module_notification(MODULE_PROCESS_DETACH);
}
#endif
