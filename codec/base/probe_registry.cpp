// SPDX-License-Identifier: BSD-2-Clause
// Probe and parameter registry.
#include "codec/base/probe_registry.h"

#include <cstring>

#include "codec/base/memory.h"
#include "codec/base/registry_list.h"

namespace {

// The node's record when it is one of the expected kind, else null.
template <typename Record>
Record *record_of(const LbcListNode *node, uint32_t tag) {
  if (!node || !node->item) return nullptr;
  Record *record = static_cast<Record *>(node->item);
  return record->tag == tag ? record : nullptr;
}

Probe *probe_of(const LbcListNode *node) { return record_of<Probe>(node, RECORD_PROBE); }

Hook *hook_of(const LbcListNode *node) { return record_of<Hook>(node, RECORD_HOOK); }

ValueEntry *value_of(const LbcListNode *node) { return record_of<ValueEntry>(node, RECORD_VALUE); }

char *copy_name(const char *name) {
  size_t length = std::strlen(name);
  char *copy = static_cast<char *>(codec_alloc(length + 1));
  if (copy) std::memcpy(copy, name, length + 1);
  return copy;
}

// First node of `list` whose record is named exactly `name` (byte-wise,
// case-sensitive); earlier registrations win over later ones of the same name.
template <typename Record>
LbcListNode *find_named(const RegistryList *list, const char *name) {
  if (!name) return nullptr;
  for (LbcListNode *node = list_first(list); node; node = list_next(node)) {
    const Record *record = static_cast<const Record *>(node->item);
    if (record && record->name && std::strcmp(record->name, name) == 0) return node;
  }
  return nullptr;
}

// Inserts `attachment` before the first attachment of lower priority, or at
// the end: the list stays in descending priority and equal priorities keep
// their attachment order. False when the node cannot be allocated.
bool insert_by_priority(RegistryList *list, Attachment *attachment) {
  for (LbcListNode *node = list_first(list); node; node = list_next(node)) {
    const Attachment *other = static_cast<const Attachment *>(node->item);
    if (other->priority < attachment->priority) {
      return list_insert_before(list, node, attachment) != nullptr;
    }
  }
  return list_append(list, attachment) != nullptr;
}

// Unlinks one attachment from its hook's and its probe's list and frees it;
// while the probe fires it only leaves the hook's list and is marked, and
// the fire that ends last frees it. Works on the records directly, so a hook
// attached to a probe of another registry is detached as well when either
// side goes away.
void detach_attachment(Attachment *attachment) {
  RegistryList *hookList = attachment->hook->attachments;
  list_unlink(hookList, list_find_forward(hookList, attachment));
  Probe *probe = attachment->probe;
  if (probe->firing > 0) {
    attachment->detached = 1;
    return;
  }
  list_unlink(probe->attachments, list_find_forward(probe->attachments, attachment));
  codec_free(attachment);
}

// Frees the attachments marked while the probe fired.
void sweep_detached(Probe *probe) {
  LbcListNode *node = list_first(probe->attachments);
  while (node) {
    LbcListNode *next = list_next(node);
    Attachment *attachment = static_cast<Attachment *>(node->item);
    if (attachment->detached) {
      list_unlink(probe->attachments, node);
      codec_free(attachment);
    }
    node = next;
  }
}

// Detaches every attachment of the probe from its hook, then frees the
// attachments, their list, the name and the record.
void release_probe(Probe *probe) {
  if (probe->attachments) {
    for (LbcListNode *node = list_first(probe->attachments); node; node = list_next(node)) {
      Attachment *attachment = static_cast<Attachment *>(node->item);
      if (!attachment->detached) {
        RegistryList *hookList = attachment->hook->attachments;
        list_unlink(hookList, list_find_forward(hookList, attachment));
      }
      codec_free(attachment);
    }
    list_release(probe->attachments);
  }
  codec_free(probe->name);
  codec_free(probe);
}

// A probe removed while it fires leaves the registry at once; its record
// stays, with every attachment detached, until the outermost fire ends.
void discard_probe(LbcProbeRegistry *lists, LbcListNode *probeNode) {
  if (!lists || !list_contains(lists->probes, probeNode)) return;
  Probe *probe = probe_of(probeNode);
  if (probe && probe->firing > 0) {
    for (LbcListNode *node = list_first(probe->attachments); node; node = list_next(node)) {
      Attachment *attachment = static_cast<Attachment *>(node->item);
      if (!attachment->detached) detach_attachment(attachment);
    }
    probe->removed = 1;
  } else if (probe) {
    release_probe(probe);
  }
  list_unlink(lists->probes, probeNode);
}

// Removes a hook, running its release callback when runRelease is set.
uint16_t discard_hook(LbcProbeRegistry *lists, LbcListNode *hookNode, bool runRelease) {
  if (!lists || !list_contains(lists->hooks, hookNode)) return 1;
  Hook *hook = hook_of(hookNode);
  if (hook) {
    if (hook->attachments) {
      while (LbcListNode *first = list_first(hook->attachments)) {
        detach_attachment(static_cast<Attachment *>(first->item));
      }
      list_release(hook->attachments);
      hook->attachments = nullptr;
    }
    if (runRelease && hook->release) hook->release(hook->user, hookNode);
    codec_free(hook->name);
    codec_free(hook);
  }
  list_unlink(lists->hooks, hookNode);
  return 0;
}

LbcListNode *register_value(LbcProbeRegistry *lists, void *data, int16_t constant, int32_t count,
                            int32_t elementType, int32_t kind, const char *name) {
  if (!lists || !lists->values || !name) return nullptr;
  ValueEntry *entry = static_cast<ValueEntry *>(codec_alloc(sizeof(ValueEntry)));
  if (!entry) return nullptr;
  entry->tag = RECORD_VALUE;
  LbcListNode *node = list_append(lists->values, entry);
  if (!node) {
    codec_free(entry);
    return nullptr;
  }
  entry->name = copy_name(name);
  if (!entry->name) {
    value_remove(lists, node);
    return nullptr;
  }
  entry->data = data;
  entry->constant = constant;
  entry->count = count;
  entry->elementType = elementType;
  entry->kind = kind;
  return node;
}

// Bytes per element of a type code; 0 for an invalid code.
size_t element_size(int32_t elementType) {
  if (elementType == 1 || elementType == 2) return 1;
  if (elementType == 3 || elementType == 4) return 2;
  if (elementType >= 5 && elementType <= 9) return 4;
  if (elementType == 10) return 8;
  return 0;
}

// Bytes an entry of kind 0, 3, 4 or 5 covers at `data`, or -1 when the
// entry cannot be copied (invalid type, negative count, no variable).
long long value_bytes(const ValueEntry *entry) {
  size_t size = element_size(entry->elementType);
  if (size == 0 || !entry->data) return -1;
  switch (entry->kind) {
    case VALUE_KIND_SCALAR: return static_cast<long long>(size);
    case VALUE_KIND_ARRAY:
    case VALUE_KIND_READONLY_ARRAY:
      return entry->count < 0 ? -1
                              : static_cast<long long>(entry->count) * static_cast<long long>(size);
    case VALUE_KIND_BLOCK: return entry->count < 0 ? -1 : entry->count;
    default: return -1;
  }
}

bool kind_is_known(int32_t kind) { return kind >= VALUE_KIND_SCALAR && kind <= VALUE_KIND_BLOCK; }

void registry_no_operation() {}

}  // namespace

LbcProbeRegistry *registry_create() {
  LbcProbeRegistry *registry =
      static_cast<LbcProbeRegistry *>(codec_alloc(sizeof(LbcProbeRegistry)));
  if (!registry) return nullptr;
  registry->probes = list_create();
  registry->hooks = registry->probes ? list_create() : nullptr;
  registry->values = registry->hooks ? list_create() : nullptr;
  LbcRegistryOps *ops = registry->values
                            ? static_cast<LbcRegistryOps *>(codec_alloc(sizeof(LbcRegistryOps)))
                            : nullptr;
  if (!ops) {
    registry_destroy(registry);
    return nullptr;
  }
  ops->probe_remove = probe_remove;
  ops->probe_register = probe_register;
  ops->probe_fire = probe_fire;
  ops->probe_disable = probe_disable;
  ops->probe_enable = probe_enable;
  ops->probe_find = probe_find;
  ops->reserved6 = registry_no_operation;
  ops->hook_remove = hook_remove;
  ops->hook_register = hook_register;
  ops->hook_find = hook_find;
  ops->hook_disable = hook_disable;
  ops->hook_enable = hook_enable;
  ops->hook_attach = hook_attach;
  ops->hook_detach = hook_detach;
  ops->hook_get_callback = hook_get_callback;
  ops->hook_set_callback = hook_set_callback;
  ops->hook_get_user = hook_get_user;
  ops->hook_set_user = hook_set_user;
  ops->reserved18 = registry_no_operation;
  ops->value_remove = value_remove;
  ops->value_register_array = value_register_array;
  ops->value_register_readonly_array = value_register_readonly_array;
  ops->value_register = value_register;
  ops->value_register_block = value_register_block;
  ops->value_register_pointer = value_register_pointer;
  ops->value_register_constant = value_register_constant;
  ops->value_find = value_find;
  ops->value_read = value_read;
  ops->value_write = value_write;
  ops->reserved29 = registry_no_operation;
  registry->ops = ops;
  return registry;
}

void registry_destroy(LbcProbeRegistry *registry) {
  if (!registry) return;
  // Probes first (kept ones too), so that every hook is detached before its
  // release runs.
  while (LbcListNode *node = list_first(registry->probes)) discard_probe(registry, node);
  while (LbcListNode *node = list_first(registry->hooks)) hook_remove(registry, node);
  while (LbcListNode *node = list_first(registry->values)) value_remove(registry, node);
  list_release(registry->probes);
  list_release(registry->hooks);
  list_release(registry->values);
  codec_free(const_cast<LbcRegistryOps *>(registry->ops));
  codec_free(registry);
}

void registry_keep_probes(LbcProbeRegistry *registry) {
  if (!registry) return;
  for (LbcListNode *node = list_first(registry->probes); node; node = list_next(node)) {
    if (Probe *probe = probe_of(node)) probe->kept = 1;
  }
}

// ---- Probes ----

void probe_remove(LbcProbeRegistry *lists, LbcListNode *probeNode) {
  const Probe *probe = probe_of(probeNode);
  if (probe && probe->kept) return;
  discard_probe(lists, probeNode);
}

LbcListNode *probe_register(LbcProbeRegistry *lists, const char *name) {
  if (!lists || !lists->probes || !name) return nullptr;
  Probe *probe = static_cast<Probe *>(codec_alloc(sizeof(Probe)));
  if (!probe) return nullptr;
  probe->tag = RECORD_PROBE;
  probe->enabled = 1;
  LbcListNode *node = list_append(lists->probes, probe);
  if (!node) {
    codec_free(probe);
    return nullptr;
  }
  probe->name = copy_name(name);
  if (probe->name) probe->attachments = list_create();
  if (!probe->attachments) {
    discard_probe(lists, node);
    return nullptr;
  }
  return node;
}

// Calls the enabled hooks from the highest priority down. No node of the
// probe's list is freed while it fires (detached attachments are only
// marked), so the walk stays valid whatever the callbacks remove.
uint16_t probe_fire(LbcListNode *probeNode) {
  Probe *probe = probe_of(probeNode);
  if (!probe || probe->enabled == 0 || probe->removed) return 1;
  probe->firing += 1;
  for (LbcListNode *node = list_first(probe->attachments); node; node = list_next(node)) {
    const Attachment *attachment = static_cast<const Attachment *>(node->item);
    if (attachment->detached) continue;
    const Hook *hook = attachment->hook;
    if (hook->enabled == 1 && hook->callback) hook->callback(hook->user, probeNode);
  }
  probe->firing -= 1;
  if (probe->firing == 0) {
    if (probe->removed) {
      release_probe(probe);
    } else {
      sweep_detached(probe);
    }
  }
  return 0;
}

uint16_t probe_disable(LbcListNode *probeNode) {
  Probe *probe = probe_of(probeNode);
  if (!probe) return 1;
  probe->enabled = 0;
  return 0;
}

uint16_t probe_enable(LbcListNode *probeNode) {
  Probe *probe = probe_of(probeNode);
  if (!probe) return 1;
  probe->enabled = 1;
  return 0;
}

LbcListNode *probe_find(LbcProbeRegistry *lists, const char *name) {
  return lists ? find_named<Probe>(lists->probes, name) : nullptr;
}

// ---- Hooks ----

uint16_t hook_remove(LbcProbeRegistry *lists, LbcListNode *hookNode) {
  return discard_hook(lists, hookNode, true);
}

LbcListNode *hook_register(LbcProbeRegistry *lists, const char *name, LbcHookCallback callback,
                           LbcHookRelease release, intptr_t user) {
  if (!lists || !lists->hooks || !name) return nullptr;
  Hook *hook = static_cast<Hook *>(codec_alloc(sizeof(Hook)));
  if (!hook) return nullptr;
  hook->tag = RECORD_HOOK;
  hook->callback = callback;
  hook->release = release;
  hook->user = user;
  hook->enabled = 1;
  LbcListNode *node = list_append(lists->hooks, hook);
  if (!node) {
    codec_free(hook);
    return nullptr;
  }
  hook->name = copy_name(name);
  if (hook->name) hook->attachments = list_create();
  if (!hook->attachments) {
    // Undone like any removal: a hook that got as far as its node has its
    // release callback run.
    discard_hook(lists, node, true);
    return nullptr;
  }
  return node;
}

LbcListNode *hook_find(LbcProbeRegistry *lists, const char *name) {
  return lists ? find_named<Hook>(lists->hooks, name) : nullptr;
}

uint16_t hook_disable(LbcListNode *hookNode) {
  Hook *hook = hook_of(hookNode);
  if (!hook) return 1;
  hook->enabled = 0;
  return 0;
}

uint16_t hook_enable(LbcListNode *hookNode) {
  Hook *hook = hook_of(hookNode);
  if (!hook) return 1;
  hook->enabled = 1;
  return 0;
}

uint16_t hook_attach(LbcListNode *probeNode, LbcListNode *hookNode, uint16_t priority) {
  Probe *probe = probe_of(probeNode);
  Hook *hook = hook_of(hookNode);
  if (!probe || !hook || !probe->attachments || !hook->attachments) return 1;
  Attachment *attachment = static_cast<Attachment *>(codec_alloc(sizeof(Attachment)));
  if (!attachment) return 1;
  attachment->priority = priority;
  attachment->hook = hook;
  attachment->probe = probe;
  if (!insert_by_priority(hook->attachments, attachment)) {
    codec_free(attachment);
    return 1;
  }
  if (!insert_by_priority(probe->attachments, attachment)) {
    // Leave no half attachment behind in the hook's list.
    list_unlink(hook->attachments, list_find_forward(hook->attachments, attachment));
    codec_free(attachment);
    return 1;
  }
  return 0;
}

// Detaches the hook's earliest attachment to the probe (the first in the
// hook's list; a hook attached twice needs two detaches).
uint16_t hook_detach(LbcListNode *probeNode, LbcListNode *hookNode) {
  Probe *probe = probe_of(probeNode);
  Hook *hook = hook_of(hookNode);
  if (!probe || !hook) return 1;
  for (LbcListNode *node = list_first(hook->attachments); node; node = list_next(node)) {
    Attachment *attachment = static_cast<Attachment *>(node->item);
    if (attachment->probe == probe) {
      detach_attachment(attachment);
      return 0;
    }
  }
  return 1;
}

LbcHookCallback hook_get_callback(LbcListNode *hookNode) {
  Hook *hook = hook_of(hookNode);
  return hook ? hook->callback : nullptr;
}

uint16_t hook_set_callback(LbcListNode *hookNode, LbcHookCallback callback) {
  Hook *hook = hook_of(hookNode);
  if (!hook) return 1;
  hook->callback = callback;
  return 0;
}

intptr_t hook_get_user(LbcListNode *hookNode) {
  Hook *hook = hook_of(hookNode);
  return hook ? hook->user : 0;
}

uint16_t hook_set_user(LbcListNode *hookNode, intptr_t user) {
  Hook *hook = hook_of(hookNode);
  if (!hook) return 1;
  hook->user = user;
  return 0;
}

// ---- Values ----

void value_remove(LbcProbeRegistry *lists, LbcListNode *valueNode) {
  if (!lists || !list_contains(lists->values, valueNode)) return;
  ValueEntry *entry = value_of(valueNode);
  if (entry) {
    codec_free(entry->name);
    codec_free(entry);
  }
  list_unlink(lists->values, valueNode);
}

LbcListNode *value_register_array(LbcProbeRegistry *lists, void *data, int32_t elementType,
                                  int32_t count, const char *name) {
  return register_value(lists, data, 0, count, elementType, VALUE_KIND_ARRAY, name);
}

LbcListNode *value_register_readonly_array(LbcProbeRegistry *lists, void *data, int32_t elementType,
                                           int32_t count, const char *name) {
  return register_value(lists, data, 0, count, elementType, VALUE_KIND_READONLY_ARRAY, name);
}

LbcListNode *value_register(LbcProbeRegistry *lists, void *data, int32_t elementType,
                            const char *name) {
  return register_value(lists, data, 0, 0, elementType, VALUE_KIND_SCALAR, name);
}

// A block records element type 2 (one byte); its count is in bytes.
LbcListNode *value_register_block(LbcProbeRegistry *lists, void *data, int32_t byteCount,
                                  const char *name) {
  return register_value(lists, data, 0, byteCount, VALUE_TYPE_U8, VALUE_KIND_BLOCK, name);
}

LbcListNode *value_register_pointer(LbcProbeRegistry *lists, void *pointer, const char *name) {
  return register_value(lists, pointer, 0, 0, VALUE_TYPE_FLOAT, VALUE_KIND_POINTER, name);
}

LbcListNode *value_register_constant(LbcProbeRegistry *lists, int16_t value, const char *name) {
  return register_value(lists, nullptr, value, 0, VALUE_TYPE_I16, VALUE_KIND_CONSTANT, name);
}

LbcListNode *value_find(LbcProbeRegistry *lists, const char *name) {
  return lists ? find_named<ValueEntry>(lists->values, name) : nullptr;
}

// Status 1: no entry, no destination, invalid element type, or nothing to
// copy from (no variable, negative count). An unknown kind copies nothing
// and reports 0.
uint16_t value_read(LbcListNode *valueNode, void *destination) {
  const ValueEntry *entry = value_of(valueNode);
  if (!entry || !destination) return 1;
  if (!kind_is_known(entry->kind)) return 0;
  if (element_size(entry->elementType) == 0) return 1;
  if (entry->kind == VALUE_KIND_POINTER) {
    uintptr_t pointer = reinterpret_cast<uintptr_t>(entry->data);
    std::memcpy(destination, &pointer, sizeof pointer);
    return 0;
  }
  if (entry->kind == VALUE_KIND_CONSTANT) {
    std::memcpy(destination, &entry->constant, sizeof entry->constant);
    return 0;
  }
  long long bytes = value_bytes(entry);
  if (bytes < 0) return 1;
  if (bytes > 0) std::memcpy(destination, entry->data, static_cast<size_t>(bytes));
  return 0;
}

// Status 1 as for value_read, and for the read-only kinds 1, 2 and 4, which
// are left unchanged.
uint16_t value_write(LbcListNode *valueNode, const void *source) {
  const ValueEntry *entry = value_of(valueNode);
  if (!entry || !source) return 1;
  if (!kind_is_known(entry->kind)) return 0;
  if (element_size(entry->elementType) == 0) return 1;
  if (entry->kind == VALUE_KIND_POINTER || entry->kind == VALUE_KIND_CONSTANT ||
      entry->kind == VALUE_KIND_READONLY_ARRAY) {
    return 1;
  }
  long long bytes = value_bytes(entry);
  if (bytes < 0) return 1;
  if (bytes > 0) std::memcpy(entry->data, source, static_cast<size_t>(bytes));
  return 0;
}
