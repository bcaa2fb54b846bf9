// SPDX-License-Identifier: BSD-2-Clause
// Per-handle probe and parameter registry: named probes fired at fixed
// points of the processing, named hooks attached to probes by priority, and
// named views of internal variables read and written by name.
#ifndef TQ8_CODEC_BASE_PROBE_REGISTRY_H
#define TQ8_CODEC_BASE_PROBE_REGISTRY_H

#include <cstdint>

#include <tq8/lbc.h>  // the node, registry, callback and operation table types

// Doubly linked list: a header with first and last node.
struct LbcListNode {
  void *item;
  LbcListNode *next;
  LbcListNode *prev;
};

struct RegistryList {
  LbcListNode *first;
  LbcListNode *last;
};

struct LbcProbeRegistry {
  RegistryList *probes;
  RegistryList *hooks;
  RegistryList *values;
  const LbcRegistryOps *ops;
};

// The first member of every record a registry node holds: which kind of
// record it is, so that a node of one kind passed where another is expected
// is refused instead of misread.
enum : uint32_t {
  RECORD_PROBE = 0x50524F42u,  // "PROB"
  RECORD_HOOK = 0x484F4F4Bu,   // "HOOK"
  RECORD_VALUE = 0x56414C55u   // "VALU"
};

struct Probe {
  uint32_t tag;  // RECORD_PROBE
  char *name;
  RegistryList *attachments;
  int32_t enabled;
  int32_t firing;   // nesting depth of probe_fire on this probe
  int32_t removed;  // removed while firing: freed when the outermost fire ends
  int32_t kept;     // the codec's own: probe_remove leaves it, registry_destroy frees it
};

struct Hook {
  uint32_t tag;  // RECORD_HOOK
  char *name;
  LbcHookCallback callback;
  LbcHookRelease release;
  intptr_t user;
  RegistryList *attachments;
  int32_t enabled;
};

// An attachment detached while its probe fires stays in the probe's list,
// marked detached (its hook may already be gone), until the outermost fire
// of that probe ends; it is already out of the hook's list.
struct Attachment {
  uint16_t priority;
  uint8_t detached;
  Hook *hook;
  Probe *probe;
};

// Element type codes: 1, 2 one byte; 3, 4 two bytes; 5..9 four bytes;
// 10 eight bytes. The codec registers 8-bit values as 2, 16-bit integers as
// 3 and floats as 9.
enum { VALUE_TYPE_U8 = 2, VALUE_TYPE_I16 = 3, VALUE_TYPE_FLOAT = 9 };

// Access kinds.
enum {
  VALUE_KIND_SCALAR = 0,          // one element at data, read and write
  VALUE_KIND_POINTER = 1,         // a stored pointer, read only
  VALUE_KIND_CONSTANT = 2,        // a 16-bit constant held in the entry, read only
  VALUE_KIND_ARRAY = 3,           // count elements at data, read and write
  VALUE_KIND_READONLY_ARRAY = 4,  // count elements at data, read only
  VALUE_KIND_BLOCK = 5            // count bytes at data, read and write
};

struct ValueEntry {
  uint32_t tag;  // RECORD_VALUE
  char *name;
  void *data;        // the variable; kind 1: the stored pointer
  int16_t constant;  // kind 2: the constant itself
  int32_t count;     // elements (kinds 3, 4) or bytes (kind 5)
  int32_t elementType;
  int32_t kind;
};

// Registrations return null (with nothing left registered) on allocation
// failure; removals and node operations accept null and ignore, or return 1
// for, a node that is not in the registry's list, holds no item or holds a
// record of another kind (a probe node given to a value operation, ...).
//
// While a probe fires, its hooks may detach or remove any hook (themselves
// included, attached once or several times), attach hooks, fire probes and
// remove probes (the firing one included): the walk skips what was detached
// and frees it when the outermost fire of that probe ends. Destroying the
// registry from a hook is not allowed.
LbcProbeRegistry *registry_create();
void registry_destroy(LbcProbeRegistry *registry);
// Marks every probe registered so far as kept: the states that registered
// them hold their nodes and fire them for the handle's life, so probe_remove
// leaves them (and their attachments) as they are. registry_destroy still
// frees them.
void registry_keep_probes(LbcProbeRegistry *registry);

// Ignored for a kept probe.
void probe_remove(LbcProbeRegistry *lists, LbcListNode *probeNode);
LbcListNode *probe_register(LbcProbeRegistry *lists, const char *name);
uint16_t probe_fire(LbcListNode *probeNode);
uint16_t probe_disable(LbcListNode *probeNode);
uint16_t probe_enable(LbcListNode *probeNode);
LbcListNode *probe_find(LbcProbeRegistry *lists, const char *name);

uint16_t hook_remove(LbcProbeRegistry *lists, LbcListNode *hookNode);
// A null result leaves nothing registered and never calls `release`: the
// caller still owns whatever `user` stands for.
LbcListNode *hook_register(LbcProbeRegistry *lists, const char *name, LbcHookCallback callback,
                           LbcHookRelease release, intptr_t user);
LbcListNode *hook_find(LbcProbeRegistry *lists, const char *name);
uint16_t hook_disable(LbcListNode *hookNode);
uint16_t hook_enable(LbcListNode *hookNode);
uint16_t hook_attach(LbcListNode *probeNode, LbcListNode *hookNode, uint16_t priority);
uint16_t hook_detach(LbcListNode *probeNode, LbcListNode *hookNode);
LbcHookCallback hook_get_callback(LbcListNode *hookNode);
uint16_t hook_set_callback(LbcListNode *hookNode, LbcHookCallback callback);
intptr_t hook_get_user(LbcListNode *hookNode);
uint16_t hook_set_user(LbcListNode *hookNode, intptr_t user);

void value_remove(LbcProbeRegistry *lists, LbcListNode *valueNode);
LbcListNode *value_register_array(LbcProbeRegistry *lists, void *data, int32_t elementType,
                                  int32_t count, const char *name);
LbcListNode *value_register_readonly_array(LbcProbeRegistry *lists, void *data, int32_t elementType,
                                           int32_t count, const char *name);
LbcListNode *value_register(LbcProbeRegistry *lists, void *data, int32_t elementType,
                            const char *name);
// A block records element type 2 (one byte) and counts bytes.
LbcListNode *value_register_block(LbcProbeRegistry *lists, void *data, int32_t byteCount,
                                  const char *name);
LbcListNode *value_register_pointer(LbcProbeRegistry *lists, void *pointer, const char *name);
LbcListNode *value_register_constant(LbcProbeRegistry *lists, int16_t value, const char *name);
LbcListNode *value_find(LbcProbeRegistry *lists, const char *name);
// Kind 1 stores the pointer as a pointer-sized value (uintptr_t).
uint16_t value_read(LbcListNode *valueNode, void *destination);
uint16_t value_write(LbcListNode *valueNode, const void *source);

#endif
