// SPDX-License-Identifier: BSD-2-Clause
// Internal state shared by the stand-in host's broker and loader.
#ifndef TQ8_HOST_BROKER_STATE_H
#define TQ8_HOST_BROKER_STATE_H

#include "host_interface.h"

// The loader names the provider handle of the module it is loading, so
// that the module's ZEPH_provider_library_handle call during its load
// notification receives it; 0 outside a load.
void broker_set_loading_provider(ZephProvider provider);
// A fresh provider handle (never 0).
ZephProvider broker_new_provider();

#endif
