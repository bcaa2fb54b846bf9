// SPDX-License-Identifier: BSD-2-Clause
// Doubly linked lists of the probe and parameter registry.
#include "codec/base/registry_list.h"

#include "codec/base/memory.h"

// Keeps doubly linked lists whose ends hold null outward links, so walks from either end stop at
// null. Insertions at the ends reduce to list_insert_before and list_insert_after, except that
// list_append starts an empty list itself. Nothing here clears a new header or a new node's links,
// so the code depends on codec_alloc returning zeroed memory.
RegistryList *list_create() {
  return static_cast<RegistryList *>(codec_alloc(sizeof(RegistryList)));
}

void list_release(RegistryList *list) {
  if (!list) return;
  LbcListNode *node = list->first;
  while (node) {
    // Read the link before the node that holds it is freed.
    LbcListNode *next = node->next;
    codec_free(node);
    node = next;
  }
  codec_free(list);
}

static LbcListNode *new_node(void *item) {
  LbcListNode *node = static_cast<LbcListNode *>(codec_alloc(sizeof(LbcListNode)));
  if (node) node->item = item;
  return node;
}

LbcListNode *list_append(RegistryList *list, void *item) {
  if (!list) return nullptr;
  // An empty list has no neighbour to insert beside; the single node becomes both ends.
  if (!list->last) {
    LbcListNode *node = new_node(item);
    if (!node) return nullptr;
    list->first = node;
    list->last = node;
    return node;
  }
  return list_insert_after(list, list->last, item);
}

LbcListNode *list_prepend(RegistryList *list, void *item) {
  if (!list) return nullptr;
  if (!list->first) return list_append(list, item);
  return list_insert_before(list, list->first, item);
}

LbcListNode *list_insert_before(RegistryList *list, LbcListNode *node, void *item) {
  if (!list || !node) return nullptr;
  LbcListNode *added = new_node(item);
  if (!added) return nullptr;
  added->next = node;
  added->prev = node->prev;
  // node->prev must still be the old predecessor here: inserting B before C in A, C links A to B
  // first, then C back to B.
  if (node->prev) {
    node->prev->next = added;
  } else {
    list->first = added;
  }
  node->prev = added;
  return added;
}

LbcListNode *list_insert_after(RegistryList *list, LbcListNode *node, void *item) {
  if (!list || !node) return nullptr;
  LbcListNode *added = new_node(item);
  if (!added) return nullptr;
  added->prev = node;
  added->next = node->next;
  if (node->next) {
    node->next->prev = added;
  } else {
    list->last = added;
  }
  node->next = added;
  return added;
}

// Removing the only node takes both else branches, leaving first and last null, so list_append
// sees an empty list again.
void list_unlink(RegistryList *list, LbcListNode *node) {
  if (!list || !node) return;
  if (node->prev) {
    node->prev->next = node->next;
  } else {
    list->first = node->next;
  }
  if (node->next) {
    node->next->prev = node->prev;
  } else {
    list->last = node->prev;
  }
  codec_free(node);
}

LbcListNode *list_find_forward(const RegistryList *list, const void *item) {
  if (!list) return nullptr;
  for (LbcListNode *node = list->first; node; node = node->next) {
    if (node->item == item) return node;
  }
  return nullptr;
}

// With items X, Y, X, a search for X gives the third node, where list_find_forward gives the
// first.
LbcListNode *list_find_backward(const RegistryList *list, const void *item) {
  if (!list) return nullptr;
  for (LbcListNode *node = list->last; node; node = node->prev) {
    if (node->item == item) return node;
  }
  return nullptr;
}

// Walks the whole list if needed and never dereferences node, so a node of another list just gives
// false.
bool list_contains(const RegistryList *list, const LbcListNode *node) {
  if (!list || !node) return false;
  for (const LbcListNode *at = list->first; at; at = at->next) {
    if (at == node) return true;
  }
  return false;
}

LbcListNode *list_first(const RegistryList *list) { return list ? list->first : nullptr; }

// Reads the node, so a loop that unlinks must fetch the successor before list_unlink frees it.
LbcListNode *list_next(const LbcListNode *node) { return node ? node->next : nullptr; }

LbcListNode *list_previous(const LbcListNode *node) { return node ? node->prev : nullptr; }
