// SPDX-License-Identifier: BSD-2-Clause
// Doubly linked lists of the probe and parameter registry. A list is a
// header with first and last node; each node refers to an item it does not
// own. Nodes come from codec_alloc.
#ifndef TQ8_CODEC_BASE_REGISTRY_LIST_H
#define TQ8_CODEC_BASE_REGISTRY_LIST_H

#include "codec/base/probe_registry.h"

// A new empty list header, or null when the allocation fails.
RegistryList *list_create();
// Frees every node that is still linked and the header; the items are left
// alone. A null list is ignored.
void list_release(RegistryList *list);

// Each insertion allocates one node for `item` and returns it, or null when
// the allocation fails (the list is then unchanged). Inserting before or
// after a null node, or into a null list, also returns null.
LbcListNode *list_append(RegistryList *list, void *item);
LbcListNode *list_prepend(RegistryList *list, void *item);
LbcListNode *list_insert_before(RegistryList *list, LbcListNode *node, void *item);
LbcListNode *list_insert_after(RegistryList *list, LbcListNode *node, void *item);

// Unlinks `node` from `list` and frees it; the item is not freed. The node
// must belong to the list.
void list_unlink(RegistryList *list, LbcListNode *node);

// The first node holding `item`, searching from the first node forward or
// from the last node backward; null if no node holds it.
LbcListNode *list_find_forward(const RegistryList *list, const void *item);
LbcListNode *list_find_backward(const RegistryList *list, const void *item);
// True when `node` is linked in `list` (compares nodes, not items).
bool list_contains(const RegistryList *list, const LbcListNode *node);

LbcListNode *list_first(const RegistryList *list);
LbcListNode *list_next(const LbcListNode *node);
LbcListNode *list_previous(const LbcListNode *node);

#endif
