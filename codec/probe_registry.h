// Per-handle probe and parameter registry: named probes fired at fixed
// points of the processing, named hooks attached to probes by priority, and
// named views of internal variables read and written by name.
#ifndef TQ8_CODEC_PROBE_REGISTRY_H
#define TQ8_CODEC_PROBE_REGISTRY_H

#include <cstdint>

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

struct RegistryOps;

struct ProbeRegistry {
  RegistryList *probes;
  RegistryList *hooks;
  RegistryList *values;
  const RegistryOps *ops;
};

// Hook callbacks receive the hook's user value (pointer-sized, so that an
// instrumenting caller can pass its own context) and the fired probe's node.
typedef void (*HookCallback)(intptr_t user, ListNode *probeNode);
typedef void (*HookRelease)(intptr_t user, ListNode *hookNode);

struct Probe {
  char *name;
  RegistryList *attachments;
  int32_t enabled;
};

struct Hook {
  char *name;
  HookCallback callback;
  HookRelease release;
  intptr_t user;
  RegistryList *attachments;
  int32_t enabled;
};

struct Attachment {
  uint16_t priority;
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
  char *name;
  void *data;         // the variable; kind 1: the stored pointer
  int16_t constant;   // kind 2: the constant itself
  int32_t count;      // elements (kinds 3, 4) or bytes (kind 5)
  int32_t elementType;
  int32_t kind;
};

// Registrations return null (with nothing left registered) on allocation
// failure; removals and node operations accept null and ignore, or return 1
// for, a node that is not in the registry's list or holds no item.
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

// The registry's operation table: 30 entries in this order; 6, 18 and 29
// are no-operations.
struct RegistryOps {
  void (*probe_remove)(ProbeRegistry *, ListNode *);                                   // 0
  ListNode *(*probe_register)(ProbeRegistry *, const char *);                          // 1
  uint16_t (*probe_fire)(ListNode *);                                                  // 2
  uint16_t (*probe_disable)(ListNode *);                                               // 3
  uint16_t (*probe_enable)(ListNode *);                                                // 4
  ListNode *(*probe_find)(ProbeRegistry *, const char *);                              // 5
  void (*reserved6)();                                                                 // 6
  uint16_t (*hook_remove)(ProbeRegistry *, ListNode *);                                // 7
  ListNode *(*hook_register)(ProbeRegistry *, const char *, HookCallback, HookRelease,
                             intptr_t);                                                // 8
  ListNode *(*hook_find)(ProbeRegistry *, const char *);                               // 9
  uint16_t (*hook_disable)(ListNode *);                                                // 10
  uint16_t (*hook_enable)(ListNode *);                                                 // 11
  uint16_t (*hook_attach)(ListNode *, ListNode *, uint16_t);                           // 12
  uint16_t (*hook_detach)(ListNode *, ListNode *);                                     // 13
  HookCallback (*hook_get_callback)(ListNode *);                                       // 14
  uint16_t (*hook_set_callback)(ListNode *, HookCallback);                             // 15
  intptr_t (*hook_get_user)(ListNode *);                                               // 16
  uint16_t (*hook_set_user)(ListNode *, intptr_t);                                     // 17
  void (*reserved18)();                                                                // 18
  void (*value_remove)(ProbeRegistry *, ListNode *);                                   // 19
  ListNode *(*value_register_array)(ProbeRegistry *, void *, int32_t, int32_t,
                                    const char *);                                     // 20
  ListNode *(*value_register_readonly_array)(ProbeRegistry *, void *, int32_t, int32_t,
                                             const char *);                            // 21
  ListNode *(*value_register)(ProbeRegistry *, void *, int32_t, const char *);         // 22
  ListNode *(*value_register_block)(ProbeRegistry *, void *, int32_t, const char *);   // 23
  ListNode *(*value_register_pointer)(ProbeRegistry *, void *, const char *);          // 24
  ListNode *(*value_register_constant)(ProbeRegistry *, int16_t, const char *);        // 25
  ListNode *(*value_find)(ProbeRegistry *, const char *);                              // 26
  uint16_t (*value_read)(ListNode *, void *);                                          // 27
  uint16_t (*value_write)(ListNode *, const void *);                                   // 28
  void (*reserved29)();                                                                // 29
};

#endif
