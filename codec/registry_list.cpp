// Doubly linked lists of the probe and parameter registry.
#include "registry_list.h"

#include "memory.h"

// codec_alloc zeroes the header, so both ends start null, which is how the other functions
// recognise an empty list.
RegistryList *list_create() {
  return static_cast<RegistryList *>(codec_alloc(sizeof(RegistryList)));
}

// Frees the nodes and the header but leaves the items alone; whoever stored them must still
// release them.
void list_release(RegistryList *list) {
  if (!list) return;
  ListNode *node = list->first;
  while (node) {
    // Read before the free, since node's links are gone afterwards.
    ListNode *next = node->next;
    codec_free(node);
    node = next;
  }
  codec_free(list);
}

static ListNode *new_node(void *item) {
  ListNode *node = static_cast<ListNode *>(codec_alloc(sizeof(ListNode)));
  if (node) node->item = item;
  return node;
}

ListNode *list_append(RegistryList *list, void *item) {
  if (!list) return nullptr;
  // An empty list has no neighbour to insert beside, so this case sets both ends itself.
  if (!list->last) {
    ListNode *node = new_node(item);
    if (!node) return nullptr;
    list->first = node;
    list->last = node;
    return node;
  }
  return list_insert_after(list, list->last, item);
}

ListNode *list_prepend(RegistryList *list, void *item) {
  if (!list) return nullptr;
  if (!list->first) return list_append(list, item);
  return list_insert_before(list, list->first, item);
}

ListNode *list_insert_before(RegistryList *list, ListNode *node, void *item) {
  if (!list || !node) return nullptr;
  // Allocated before any link changes, so a failure leaves the list as it was.
  ListNode *added = new_node(item);
  if (!added) return nullptr;
  added->next = node;
  added->prev = node->prev;
  if (node->prev) {
    node->prev->next = added;
  } else {
    list->first = added;
  }
  node->prev = added;
  return added;
}

ListNode *list_insert_after(RegistryList *list, ListNode *node, void *item) {
  if (!list || !node) return nullptr;
  ListNode *added = new_node(item);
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

// The node must belong to this list, as membership is not checked: a missing neighbour makes it
// overwrite the list's own end. The node is freed, its item is not, so a walk must fetch the next
// node first.
void list_unlink(RegistryList *list, ListNode *node) {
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

// Compares item pointers, not contents; if an item is stored twice, the node nearest the front
// wins.
ListNode *list_find_forward(const RegistryList *list, const void *item) {
  if (!list) return nullptr;
  for (ListNode *node = list->first; node; node = node->next) {
    if (node->item == item) return node;
  }
  return nullptr;
}

// Same match from the other end, so a repeated item gives its last node.
ListNode *list_find_backward(const RegistryList *list, const void *item) {
  if (!list) return nullptr;
  for (ListNode *node = list->last; node; node = node->prev) {
    if (node->item == item) return node;
  }
  return nullptr;
}

// Compares addresses without reading through node; the cost grows with the list's length.
bool list_contains(const RegistryList *list, const ListNode *node) {
  if (!list || !node) return false;
  for (const ListNode *at = list->first; at; at = at->next) {
    if (at == node) return true;
  }
  return false;
}

ListNode *list_first(const RegistryList *list) { return list ? list->first : nullptr; }

ListNode *list_next(const ListNode *node) { return node ? node->next : nullptr; }

ListNode *list_previous(const ListNode *node) { return node ? node->prev : nullptr; }
