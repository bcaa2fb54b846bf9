// Per-handle probe and parameter registry: named probes fired at fixed
// points of the processing, named hooks attached to probes by priority, and
// named views of internal variables read and written by name.
#ifndef TQ8_CODEC_PROBE_REGISTRY_H
#define TQ8_CODEC_PROBE_REGISTRY_H

#include <cstdint>

#include "lbc.h"  // HookCallback, HookRelease and the operation table RegistryOps

// Doubly linked list: a header with first and last node.
struct ListNode {
  void *item;
  ListNode *next;
  ListNode *prev;
};

struct RegistryList {
  ListNode *first;
  ListNode *last;
};

struct ProbeRegistry {
  RegistryList *probes;
  RegistryList *hooks;
  RegistryList *values;
  const RegistryOps *ops;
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
  uint32_t tag;         // RECORD_PROBE
  char *name;
  RegistryList *attachments;
  int32_t enabled;
  int32_t firing;       // nesting depth of probe_fire on this probe
  int32_t removed;      // removed while firing: freed when the outermost fire ends
};

struct Hook {
  uint32_t tag;         // RECORD_HOOK
  char *name;
  HookCallback callback;
  HookRelease release;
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
enum {
  VALUE_TYPE_U8 = 2,
  VALUE_TYPE_I16 = 3,
  VALUE_TYPE_FLOAT = 9
};

// Access kinds.
enum {
  VALUE_KIND_SCALAR = 0,         // one element at data, read and write
  VALUE_KIND_POINTER = 1,        // a stored pointer, read only
  VALUE_KIND_CONSTANT = 2,       // a 16-bit constant held in the entry, read only
  VALUE_KIND_ARRAY = 3,          // count elements at data, read and write
  VALUE_KIND_READONLY_ARRAY = 4, // count elements at data, read only
  VALUE_KIND_BLOCK = 5           // count bytes at data, read and write
};

struct ValueEntry {
  uint32_t tag;       // RECORD_VALUE
  char *name;
  void *data;         // the variable; kind 1: the stored pointer
  int16_t constant;   // kind 2: the constant itself
  int32_t count;      // elements (kinds 3, 4) or bytes (kind 5)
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
ProbeRegistry *registry_create();
void registry_destroy(ProbeRegistry *registry);

void probe_remove(ProbeRegistry *lists, ListNode *probeNode);
ListNode *probe_register(ProbeRegistry *lists, const char *name);
uint16_t probe_fire(ListNode *probeNode);
uint16_t probe_disable(ListNode *probeNode);
uint16_t probe_enable(ListNode *probeNode);
ListNode *probe_find(ProbeRegistry *lists, const char *name);

uint16_t hook_remove(ProbeRegistry *lists, ListNode *hookNode);
// A null result leaves nothing registered and never calls `release`: the
// caller still owns whatever `user` stands for.
ListNode *hook_register(ProbeRegistry *lists, const char *name, HookCallback callback,
                        HookRelease release, intptr_t user);
ListNode *hook_find(ProbeRegistry *lists, const char *name);
uint16_t hook_disable(ListNode *hookNode);
uint16_t hook_enable(ListNode *hookNode);
uint16_t hook_attach(ListNode *probeNode, ListNode *hookNode, uint16_t priority);
uint16_t hook_detach(ListNode *probeNode, ListNode *hookNode);
HookCallback hook_get_callback(ListNode *hookNode);
uint16_t hook_set_callback(ListNode *hookNode, HookCallback callback);
intptr_t hook_get_user(ListNode *hookNode);
uint16_t hook_set_user(ListNode *hookNode, intptr_t user);

void value_remove(ProbeRegistry *lists, ListNode *valueNode);
ListNode *value_register_array(ProbeRegistry *lists, void *data, int32_t elementType,
                               int32_t count, const char *name);
ListNode *value_register_readonly_array(ProbeRegistry *lists, void *data, int32_t elementType,
                                        int32_t count, const char *name);
ListNode *value_register(ProbeRegistry *lists, void *data, int32_t elementType, const char *name);
// A block records element type 2 (one byte) and counts bytes.
ListNode *value_register_block(ProbeRegistry *lists, void *data, int32_t byteCount,
                               const char *name);
ListNode *value_register_pointer(ProbeRegistry *lists, void *pointer, const char *name);
ListNode *value_register_constant(ProbeRegistry *lists, int16_t value, const char *name);
ListNode *value_find(ProbeRegistry *lists, const char *name);
// Kind 1 stores the pointer as a pointer-sized value (uintptr_t).
uint16_t value_read(ListNode *valueNode, void *destination);
uint16_t value_write(ListNode *valueNode, const void *source);

#endif
