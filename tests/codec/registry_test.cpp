// SPDX-License-Identifier: BSD-2-Clause
// Probe and parameter registry: lists, probes and hooks by priority, values
// by kind, the operation table, and clean failure at every allocation.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "codec/base/memory.h"
#include "codec/base/probe_registry.h"
#include "codec/base/registry_list.h"

namespace {

// Tests the doubly linked list, then the registry of probes, hooks and values built on it.
// Attaching a hook to a probe creates one attachment record that appears in the lists of both, and
// firing the probe calls its hooks in the order of its list. Callbacks append to global logs,
// which the fixture clears before each test, so that call order and release counts can be
// compared. Failure tests arm the allocation switch, run one operation, disarm it, and check that
// the lists and the live block count are unchanged.
std::vector<void *> forward_items(const RegistryList *list) {
  std::vector<void *> items;
  for (LbcListNode *node = list_first(list); node; node = list_next(node))
    items.push_back(node->item);
  return items;
}

// Checks the list holds `expected` walking forward and its reverse walking
// backward from the last node, with consistent end references.
void expect_chain(const RegistryList *list, const std::vector<void *> &expected) {
  // A fatal assertion here leaves only this helper, and the calling test carries on.
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(forward_items(list), expected);
  std::vector<void *> backward;
  // Starts from list->last and follows the previous links, so a broken back link shows up even
  // when the forward walk is right.
  for (LbcListNode *node = list->last; node; node = list_previous(node))
    backward.push_back(node->item);
  EXPECT_EQ(backward, std::vector<void *>(expected.rbegin(), expected.rend()));
  // An empty list must have both ends null, while otherwise the outer links of the end nodes must
  // be null.
  if (expected.empty()) {
    EXPECT_EQ(list->first, nullptr);
    EXPECT_EQ(list->last, nullptr);
  } else {
    EXPECT_EQ(list->first->prev, nullptr);
    EXPECT_EQ(list->last->next, nullptr);
  }
}

// Counts by walking the whole list, so it reflects the links and not a stored size.
size_t length(const RegistryList *list) { return forward_items(list).size(); }

// Every hook call and release, in order.
struct Call {
  // The value given at registration or by hook_set_user, which the tests use to tell hooks apart.
  intptr_t user;
  // The probe's node for a fired call, but the hook's own node for a release.
  LbcListNode *node;
  bool operator==(const Call &other) const { return user == other.user && node == other.node; }
};
// Shared by all tests in the program, so tests that do not use the fixture clear the log
// themselves before relying on it.
std::vector<Call> g_fired;
std::vector<Call> g_released;

void record_fire(intptr_t user, LbcListNode *probeNode) { g_fired.push_back({user, probeNode}); }
void record_release(intptr_t user, LbcListNode *hookNode) {
  g_released.push_back({user, hookNode});
}

// Drops the nodes and keeps the order, for tests that care only about which hooks ran and when.
std::vector<intptr_t> fired_users() {
  std::vector<intptr_t> users;
  for (const Call &call : g_fired) users.push_back(call.user);
  return users;
}

// These three casts do not check the record's tag, so the caller must know what kind of node it
// passes.
Probe *probe_at(LbcListNode *node) { return static_cast<Probe *>(node->item); }
Hook *hook_at(LbcListNode *node) { return static_cast<Hook *>(node->item); }
ValueEntry *value_at(LbcListNode *node) { return static_cast<ValueEntry *>(node->item); }

// Gives each test a new registry and checks at the end that every block allocated since setup was
// freed.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read before the registry is created, so the comparison in TearDown covers the registry's own
    // blocks too.
    liveAtStart = codec_alloc_live();
    g_fired.clear();
    g_released.clear();
    registry = registry_create();
    ASSERT_NE(registry, nullptr);
  }
  void TearDown() override {
    // A test that stops early at a fatal assertion may leave the failure switch armed, so it is
    // turned off here.
    codec_alloc_fail_after(-1);
    // Runs before the leak check because it frees whatever the test left registered. It also
    // accepts null, which is the case when creation failed in SetUp.
    registry_destroy(registry);
    EXPECT_EQ(codec_alloc_live(), liveAtStart);
  }
  // Registers a hook that logs both its calls and its release, which covers most tests here.
  LbcListNode *add_hook(const char *name, intptr_t user) {
    return hook_register(registry, name, record_fire, record_release, user);
  }

  long liveAtStart = 0;
  LbcProbeRegistry *registry = nullptr;
};

// Builds one list with each kind of insertion, including at both ends, then takes it apart again
// until it is empty.
TEST(RegistryList, InsertionsUnlinkAndFindKeepBothDirectionsConsistent) {
  long live = codec_alloc_live();
  int a = 0, b = 0, c = 0, d = 0, e = 0;
  RegistryList *list = list_create();
  ASSERT_NE(list, nullptr);
  expect_chain(list, {});

  // Appending to an empty list makes this node both the first and the last.
  LbcListNode *nodeB = list_append(list, &b);
  expect_chain(list, {&b});
  LbcListNode *nodeA = list_prepend(list, &a);
  LbcListNode *nodeD = list_append(list, &d);
  expect_chain(list, {&a, &b, &d});
  // Inserts between two existing nodes, so four links have to change: two in the new node and one
  // in each neighbour.
  LbcListNode *nodeC = list_insert_after(list, nodeB, &c);
  list_insert_before(list, nodeA, &e);  // becomes the new first node
  expect_chain(list, {&e, &a, &b, &c, &d});
  list_insert_after(list, nodeD, &e);  // becomes the new last node
  expect_chain(list, {&e, &a, &b, &c, &d, &e});

  // Forward and backward find return the nearest node from their own end.
  EXPECT_EQ(list_find_forward(list, &e), list->first);
  // The item &e is now in the list twice, once at each end, so the two search directions must give
  // different nodes.
  EXPECT_EQ(list_find_backward(list, &e), list->last);
  EXPECT_EQ(list_find_forward(list, &c), nodeC);
  EXPECT_EQ(list_find_backward(list, &c), nodeC);
  int absent = 0;
  EXPECT_EQ(list_find_forward(list, &absent), nullptr);
  EXPECT_EQ(list_find_backward(list, &absent), nullptr);

  // Removes the first node, the last node and then one from the middle, so each position of an
  // unlink is covered. From e a b c d e this leaves a b d.
  list_unlink(list, list->first);
  list_unlink(list, list->last);
  list_unlink(list, nodeC);
  expect_chain(list, {&a, &b, &d});
  EXPECT_EQ(c, 0);  // items are not touched
  list_unlink(list, nodeA);
  list_unlink(list, nodeD);
  // B is the only node left at this point, so removing it must set both ends of the list to null.
  list_unlink(list, nodeB);
  expect_chain(list, {});
  // An emptied list must accept new nodes again.
  EXPECT_NE(list_append(list, &a), nullptr);
  expect_chain(list, {&a});

  list_release(list);  // frees the remaining node too
  EXPECT_EQ(codec_alloc_live(), live);
}

TEST(RegistryList, FailedInsertionLeavesListUnchanged) {
  long live = codec_alloc_live();
  int a = 0, b = 0, x = 0;
  RegistryList *list = list_create();
  ASSERT_NE(list, nullptr);
  LbcListNode *nodeA = list_append(list, &a);
  list_append(list, &b);
  using Insert = LbcListNode *(*)(RegistryList *, LbcListNode *, void *);
  // Append and prepend take no reference node, so small wrappers give all four operations the same
  // signature.
  const Insert inserts[] = {
      [](RegistryList *l, LbcListNode *, void *item) { return list_append(l, item); },
      [](RegistryList *l, LbcListNode *, void *item) { return list_prepend(l, item); },
      list_insert_before,
      list_insert_after,
  };
  for (Insert insert : inserts) {
    // With no allocation allowed, the insertion fails at its first one.
    codec_alloc_fail_after(0);
    EXPECT_EQ(insert(list, nodeA, &x), nullptr);
    codec_alloc_fail_after(-1);
    // Compares both directions, so a neighbour's link changed before the failed allocation would
    // be noticed.
    expect_chain(list, {&a, &b});
  }
  list_release(list);
  EXPECT_EQ(codec_alloc_live(), live);
}

// Code that picks operations by position finds them in this order.
TEST_F(RegistryTest, OperationTableHoldsThirtyEntriesInOrder) {
  using Entry = void (*)();
  // The size equals 30 function pointers exactly, so there is no padding and no extra member, and
  // an entry's position follows from its offset.
  static_assert(sizeof(LbcRegistryOps) == 30 * sizeof(Entry));
  // Lists the members in their required order. For example, hook_attach is entry 12, so with
  // 8-byte pointers its offset must be 96.
  const size_t offsets[30] = {
      offsetof(LbcRegistryOps, probe_remove),
      offsetof(LbcRegistryOps, probe_register),
      offsetof(LbcRegistryOps, probe_fire),
      offsetof(LbcRegistryOps, probe_disable),
      offsetof(LbcRegistryOps, probe_enable),
      offsetof(LbcRegistryOps, probe_find),
      offsetof(LbcRegistryOps, reserved6),
      offsetof(LbcRegistryOps, hook_remove),
      offsetof(LbcRegistryOps, hook_register),
      offsetof(LbcRegistryOps, hook_find),
      offsetof(LbcRegistryOps, hook_disable),
      offsetof(LbcRegistryOps, hook_enable),
      offsetof(LbcRegistryOps, hook_attach),
      offsetof(LbcRegistryOps, hook_detach),
      offsetof(LbcRegistryOps, hook_get_callback),
      offsetof(LbcRegistryOps, hook_set_callback),
      offsetof(LbcRegistryOps, hook_get_user),
      offsetof(LbcRegistryOps, hook_set_user),
      offsetof(LbcRegistryOps, reserved18),
      offsetof(LbcRegistryOps, value_remove),
      offsetof(LbcRegistryOps, value_register_array),
      offsetof(LbcRegistryOps, value_register_readonly_array),
      offsetof(LbcRegistryOps, value_register),
      offsetof(LbcRegistryOps, value_register_block),
      offsetof(LbcRegistryOps, value_register_pointer),
      offsetof(LbcRegistryOps, value_register_constant),
      offsetof(LbcRegistryOps, value_find),
      offsetof(LbcRegistryOps, value_read),
      offsetof(LbcRegistryOps, value_write),
      offsetof(LbcRegistryOps, reserved29),
  };
  for (size_t i = 0; i < 30; ++i) EXPECT_EQ(offsets[i], i * sizeof(Entry)) << "entry " << i;

  const LbcRegistryOps *ops = registry->ops;
  ASSERT_NE(ops, nullptr);
  Entry entries[30];
  // Copies the table into an array of plain function pointers so that each slot, including the
  // reserved ones, can be checked by position.
  std::memcpy(entries, ops, sizeof entries);
  for (size_t i = 0; i < 30; ++i) EXPECT_NE(entries[i], nullptr) << "entry " << i;
  EXPECT_EQ(ops->probe_fire, probe_fire);
  EXPECT_EQ(ops->hook_attach, hook_attach);
  EXPECT_EQ(ops->value_write, value_write);
  // The reserved slots hold callable functions, so calling one by mistake does not jump through a
  // null pointer.
  ops->reserved6();
  ops->reserved18();
  ops->reserved29();

  // Driving the registry through the table alone.
  LbcListNode *probe = ops->probe_register(registry, "post quan");
  LbcListNode *hook = ops->hook_register(registry, "trace", record_fire, nullptr, 42);
  ASSERT_NE(probe, nullptr);
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ(ops->hook_attach(probe, hook, 3), 0);
  EXPECT_EQ(ops->probe_fire(ops->probe_find(registry, "post quan")), 0);
  // The callback receives the probe's node and not the hook's, together with the user value 42.
  EXPECT_EQ(g_fired, (std::vector<Call>{{42, probe}}));
}

// Priorities 5, 10, 5 fire as 10, first 5, second 5; a later 7 lands between.
TEST_F(RegistryTest, HooksFireInDescendingPriorityAndEqualOnesInAttachOrder) {
  // The user values number the hooks as 1 for "first 5", 2 for "ten", 3 for "second 5" and 4 for
  // "seven".
  LbcListNode *probe = probe_register(registry, "post decode");
  LbcListNode *first5 = add_hook("first 5", 1);
  LbcListNode *ten = add_hook("ten", 2);
  LbcListNode *second5 = add_hook("second 5", 3);
  LbcListNode *seven = add_hook("seven", 4);
  ASSERT_TRUE(probe && first5 && ten && second5 && seven);

  EXPECT_EQ(hook_attach(probe, first5, 5), 0);
  EXPECT_EQ(hook_attach(probe, ten, 10), 0);
  // Goes behind the first hook of priority 5, since equal priorities keep the order in which they
  // were attached.
  EXPECT_EQ(hook_attach(probe, second5, 5), 0);
  EXPECT_EQ(probe_fire(probe), 0);
  EXPECT_EQ(fired_users(), (std::vector<intptr_t>{2, 1, 3}));
  for (const Call &call : g_fired) EXPECT_EQ(call.node, probe);

  // Priority 7 belongs after 10 and before both fives, which turns the firing order 2, 1, 3 into
  // 2, 4, 1, 3.
  EXPECT_EQ(hook_attach(probe, seven, 7), 0);
  g_fired.clear();
  EXPECT_EQ(probe_fire(probe), 0);
  EXPECT_EQ(fired_users(), (std::vector<intptr_t>{2, 4, 1, 3}));

  // The probe's list, walked both ways, holds the attachments of exactly
  // that order; each hook's list holds its one attachment, shared with it.
  std::vector<void *> attachments = forward_items(probe_at(probe)->attachments);
  ASSERT_EQ(attachments.size(), 4u);
  expect_chain(probe_at(probe)->attachments, attachments);
  const LbcListNode *hooksInOrder[] = {ten, seven, first5, second5};
  const uint16_t priorities[] = {10, 7, 5, 5};
  for (size_t i = 0; i < 4; ++i) {
    const Attachment *attachment = static_cast<const Attachment *>(attachments[i]);
    // An attachment refers to the Hook and Probe records themselves, not to the list nodes that
    // hold them.
    EXPECT_EQ(attachment->hook, hook_at(const_cast<LbcListNode *>(hooksInOrder[i])));
    EXPECT_EQ(attachment->probe, probe_at(probe));
    EXPECT_EQ(attachment->priority, priorities[i]);
    // Compares the pointer itself, so the hook's list must hold the same attachment record as the
    // probe's list and not a copy.
    expect_chain(attachment->hook->attachments, {attachments[i]});
  }
}

// The hook's own list is sorted by priority as well. Attaching with 1, 9 and 4 gives the order
// high, mid, low.
TEST_F(RegistryTest, HookListIsOrderedByPriorityAcrossProbes) {
  LbcListNode *low = probe_register(registry, "low");
  LbcListNode *high = probe_register(registry, "high");
  LbcListNode *mid = probe_register(registry, "mid");
  LbcListNode *hook = add_hook("h", 0);
  EXPECT_EQ(hook_attach(low, hook, 1), 0);
  EXPECT_EQ(hook_attach(high, hook, 9), 0);
  EXPECT_EQ(hook_attach(mid, hook, 4), 0);
  std::vector<Probe *> order;
  for (void *item : forward_items(hook_at(hook)->attachments)) {
    order.push_back(static_cast<Attachment *>(item)->probe);
  }
  EXPECT_EQ(order, (std::vector<Probe *>{probe_at(high), probe_at(mid), probe_at(low)}));
}

TEST_F(RegistryTest, DisabledHookIsSkippedAndDisabledProbeCallsNothing) {
  LbcListNode *probe = probe_register(registry, "pre decode");
  LbcListNode *a = add_hook("a", 1);
  LbcListNode *b = add_hook("b", 2);
  // A hook may be registered without a callback. It can be attached, and firing passes over it
  // without failing.
  LbcListNode *noCallback = hook_register(registry, "none", nullptr, nullptr, 3);
  hook_attach(probe, a, 1);
  hook_attach(probe, b, 1);
  hook_attach(probe, noCallback, 1);

  EXPECT_EQ(hook_disable(a), 0);
  EXPECT_EQ(probe_fire(probe), 0);
  // Only b remains: a is disabled and the third hook has no callback. The probe still reports 0.
  EXPECT_EQ(fired_users(), (std::vector<intptr_t>{2}));

  EXPECT_EQ(probe_disable(probe), 0);
  g_fired.clear();
  // A disabled probe returns 1, the same code that is used for a refused node.
  EXPECT_EQ(probe_fire(probe), 1);
  EXPECT_TRUE(g_fired.empty());

  EXPECT_EQ(probe_enable(probe), 0);
  EXPECT_EQ(hook_enable(a), 0);
  EXPECT_EQ(probe_fire(probe), 0);
  // Disabling did not remove any attachment, so both hooks run again in their attach order.
  EXPECT_EQ(fired_users(), (std::vector<intptr_t>{1, 2}));

  // A probe with no hooks fires without effect.
  LbcListNode *empty = probe_register(registry, "post unquan");
  g_fired.clear();
  EXPECT_EQ(probe_fire(empty), 0);
  EXPECT_TRUE(g_fired.empty());
}

TEST_F(RegistryTest, CallbackAndUserCanBeReplaced) {
  LbcListNode *probe = probe_register(registry, "p");
  // Starts without a callback, so the call recorded at the end can only come from the replacement.
  LbcListNode *hook = hook_register(registry, "h", nullptr, nullptr, 5);
  hook_attach(probe, hook, 0);
  EXPECT_EQ(hook_get_callback(hook), nullptr);
  EXPECT_EQ(hook_get_user(hook), 5);
  EXPECT_EQ(hook_set_callback(hook, record_fire), 0);
  // Pointer-sized user values survive unchanged.
  intptr_t pointerUser = reinterpret_cast<intptr_t>(&g_fired);
  // Stores an address as the user value, which would be cut short if it were kept in a 32-bit
  // field on a 64-bit platform.
  EXPECT_EQ(hook_set_user(hook, pointerUser), 0);
  EXPECT_EQ(hook_get_callback(hook), record_fire);
  EXPECT_EQ(hook_get_user(hook), pointerUser);
  probe_fire(probe);
  // The attachment was made before the replacement, so firing must read the callback and user
  // value from the hook at call time.
  EXPECT_EQ(g_fired, (std::vector<Call>{{pointerUser, probe}}));
}

// Operations on a node without an item, or no node at all.
TEST_F(RegistryTest, NodesWithoutItemAreRefused) {
  // A node that exists but carries no record, as opposed to a null node. Both must be refused in
  // the same way.
  LbcListNode empty = {nullptr, nullptr, nullptr};
  LbcListNode *hook = add_hook("h", 1);
  LbcListNode *probe = probe_register(registry, "p");
  // The cast gives both list elements one type, since a bare nullptr would stop the compiler from
  // deducing it.
  for (LbcListNode *node : {static_cast<LbcListNode *>(nullptr), &empty}) {
    EXPECT_EQ(probe_fire(node), 1);
    EXPECT_EQ(probe_disable(node), 1);
    EXPECT_EQ(probe_enable(node), 1);
    EXPECT_EQ(hook_disable(node), 1);
    EXPECT_EQ(hook_enable(node), 1);
    EXPECT_EQ(hook_get_callback(node), nullptr);
    EXPECT_EQ(hook_set_callback(node, record_fire), 1);
    // A refused node gives 0, which a caller cannot tell apart from a hook whose user value really
    // is 0.
    EXPECT_EQ(hook_get_user(node), 0);
    EXPECT_EQ(hook_set_user(node, 1), 1);
    // Each pair of calls makes one argument invalid while the other is valid, so both arguments
    // are checked on their own.
    EXPECT_EQ(hook_attach(node, hook, 1), 1);
    EXPECT_EQ(hook_attach(probe, node, 1), 1);
    EXPECT_EQ(hook_detach(node, hook), 1);
    EXPECT_EQ(hook_detach(probe, node), 1);
    EXPECT_EQ(hook_remove(registry, node), 1);
    uint8_t buffer[8] = {};
    EXPECT_EQ(value_read(node, buffer), 1);
    EXPECT_EQ(value_write(node, buffer), 1);
    // These two removals return nothing, so the list lengths checked after the loop have to show
    // that nothing was taken out.
    probe_remove(registry, node);
    value_remove(registry, node);
  }
  EXPECT_EQ(length(registry->hooks), 1u);
  EXPECT_EQ(length(registry->probes), 1u);
  EXPECT_EQ(probe_register(nullptr, "p"), nullptr);
  EXPECT_EQ(probe_register(registry, nullptr), nullptr);
  EXPECT_EQ(probe_find(registry, nullptr), nullptr);
  EXPECT_EQ(hook_find(nullptr, "h"), nullptr);
  // Only has to return without crashing. The fixture's TearDown relies on this when creation has
  // failed.
  registry_destroy(nullptr);
}

// A node of another collection is not removed (nor misread as this
// collection's record).
TEST_F(RegistryTest, RemovalIgnoresNodesOfOtherCollections) {
  LbcListNode *probe = probe_register(registry, "p");
  LbcListNode *hook = add_hook("h", 1);
  float x = 0;
  LbcListNode *value = value_register(registry, &x, VALUE_TYPE_FLOAT, "x");
  // Each removal is given a node that belongs to one of the other two lists of the same registry.
  value_remove(registry, probe);
  probe_remove(registry, hook);
  // Of the three removals, hook_remove is the one that reports the refusal, by returning 1.
  EXPECT_EQ(hook_remove(registry, value), 1);
  EXPECT_EQ(probe_find(registry, "p"), probe);
  EXPECT_EQ(hook_find(registry, "h"), hook);
  EXPECT_EQ(value_find(registry, "x"), value);
  // An empty log shows that the hook was not released when its node was passed to probe_remove.
  EXPECT_TRUE(g_released.empty());
}

TEST_F(RegistryTest, DetachRemovesOneAttachmentPerCall) {
  LbcListNode *probe = probe_register(registry, "p");
  LbcListNode *other = probe_register(registry, "other");
  LbcListNode *hook = add_hook("h", 1);
  EXPECT_EQ(hook_detach(probe, hook), 1);  // not attached
  // Two attachments of one hook to one probe, plus a third to another probe that has to survive
  // the detaching below.
  hook_attach(probe, hook, 2);
  hook_attach(probe, hook, 1);  // the same hook twice: called twice
  hook_attach(other, hook, 1);
  probe_fire(probe);
  EXPECT_EQ(g_fired.size(), 2u);

  // The first two calls each take away one attachment and return 0. The third finds none left on
  // this probe and returns 1.
  EXPECT_EQ(hook_detach(probe, hook), 0);
  g_fired.clear();
  probe_fire(probe);
  EXPECT_EQ(g_fired.size(), 1u);
  EXPECT_EQ(hook_detach(probe, hook), 0);
  EXPECT_EQ(hook_detach(probe, hook), 1);
  g_fired.clear();
  probe_fire(probe);
  EXPECT_TRUE(g_fired.empty());
  expect_chain(probe_at(probe)->attachments, {});

  // The attachment to the other probe is untouched, in both lists.
  ASSERT_EQ(length(hook_at(hook)->attachments), 1u);
  // Checks that the remaining attachment is the same record in the other probe's list and in the
  // hook's list.
  expect_chain(probe_at(other)->attachments, forward_items(hook_at(hook)->attachments));
  probe_fire(other);
  EXPECT_EQ(g_fired.size(), 1u);
  // Detaching never releases a hook, even after it has lost several attachments.
  EXPECT_TRUE(g_released.empty());
}

// A callback may detach its own attachment while its probe fires.
void detach_self(intptr_t user, LbcListNode *probeNode) {
  g_fired.push_back({user, probeNode});
  // The user value carries the hook's own node, as a callback is not told which hook it was called
  // for.
  hook_detach(probeNode, reinterpret_cast<LbcListNode *>(user));
}

TEST_F(RegistryTest, CallbackMayDetachItselfWhileFiring) {
  LbcListNode *probe = probe_register(registry, "p");
  // Registered with user value 0 at first, because the node it needs as its user value is known
  // only after registration.
  LbcListNode *self = hook_register(registry, "self", detach_self, nullptr, 0);
  hook_set_user(self, reinterpret_cast<intptr_t>(self));
  LbcListNode *after = add_hook("after", 7);
  hook_attach(probe, self, 2);
  hook_attach(probe, after, 1);
  probe_fire(probe);
  // The hook behind the removed one still runs, so the walk must not depend on the attachment that
  // was just freed.
  EXPECT_EQ(fired_users(), (std::vector<intptr_t>{reinterpret_cast<intptr_t>(self), 7}));
  g_fired.clear();
  probe_fire(probe);
  // On the second firing only the remaining hook is left.
  EXPECT_EQ(fired_users(), (std::vector<intptr_t>{7}));
}

// Removal must clear all attachments of a hook, on different probes and repeated on the same one.
TEST_F(RegistryTest, HookRemoveDetachesEverywhereThenReleasesOnce) {
  LbcListNode *p1 = probe_register(registry, "p1");
  LbcListNode *p2 = probe_register(registry, "p2");
  LbcListNode *keep = add_hook("keep", 1);
  LbcListNode *gone = add_hook("gone", 2);
  hook_attach(p1, gone, 3);
  hook_attach(p1, keep, 3);
  hook_attach(p2, gone, 1);
  // The second attachment to p1 sits behind "keep", so removal cannot stop at the first match in a
  // probe's list.
  hook_attach(p1, gone, 0);

  EXPECT_EQ(hook_remove(registry, gone), 0);
  // One release is logged although the hook had three attachments.
  EXPECT_EQ(g_released, (std::vector<Call>{{2, gone}}));
  EXPECT_EQ(hook_find(registry, "gone"), nullptr);
  expect_chain(registry->hooks, {hook_at(keep)});
  ASSERT_EQ(length(probe_at(p1)->attachments), 1u);
  expect_chain(probe_at(p2)->attachments, {});
  probe_fire(p1);
  // Firing p2 adds nothing, since its only attachment belonged to the removed hook.
  probe_fire(p2);
  EXPECT_EQ(fired_users(), (std::vector<intptr_t>{1}));

  // Removing a probe detaches its hooks without releasing them.
  probe_remove(registry, p1);
  EXPECT_EQ(probe_find(registry, "p1"), nullptr);
  expect_chain(hook_at(keep)->attachments, {});
  // The count is still the one release of "gone", and "keep" stays registered.
  EXPECT_EQ(g_released.size(), 1u);
}

// At release time the hook must already be detached from both probes.
LbcProbeRegistry *g_destroying = nullptr;
// Logs the release and checks that the probe list is already empty, which means every probe of
// this registry went before the first hook was released.
void check_detached_release(intptr_t user, LbcListNode *hookNode) {
  g_released.push_back({user, hookNode});
  EXPECT_EQ(g_destroying->probes->first, nullptr);
}

// The fixture is not used here, because the test has to look at the results of registry_destroy
// itself.
TEST(RegistryDestroy, RemovesProbesFirstThenReleasesEachHookOnce) {
  long live = codec_alloc_live();
  g_released.clear();
  LbcProbeRegistry *registry = registry_create();
  ASSERT_NE(registry, nullptr);
  // Set before the destroy call, since the release callback reads the registry through this
  // pointer.
  g_destroying = registry;
  LbcListNode *p1 = probe_register(registry, "p1");
  LbcListNode *p2 = probe_register(registry, "p2");
  LbcListNode *both = hook_register(registry, "both", record_fire, check_detached_release, 11);
  LbcListNode *unattached =
      hook_register(registry, "unattached", record_fire, check_detached_release, 12);
  // Has no release callback, so it must be freed without leaving an entry in the log.
  hook_register(registry, "no release", record_fire, nullptr, 13);
  hook_attach(p1, both, 1);
  hook_attach(p2, both, 2);
  float x = 0;
  // The two values are there for the block count below: destroying the registry has to free their
  // entries as well.
  value_register(registry, &x, VALUE_TYPE_FLOAT, "x");
  value_register_constant(registry, 8000, "rate");

  registry_destroy(registry);
  // Hooks are released in the order they were registered. "both" appears once despite its two
  // attachments, and "unattached" is released although it was never attached.
  EXPECT_EQ(g_released, (std::vector<Call>{{11, both}, {12, unattached}}));
  EXPECT_EQ(codec_alloc_live(), live);
  // Cleared so that no later test is left with a pointer to the freed registry.
  g_destroying = nullptr;
}

// A hook attached to a probe of another registry is detached when either
// registry goes first.
TEST(RegistryDestroy, HooksAcrossRegistriesAreDetached) {
  long live = codec_alloc_live();
  // Runs the same setup twice, destroying the registry of the probe first in one pass and that of
  // the hook first in the other.
  for (int hookRegistryFirst = 0; hookRegistryFirst < 2; ++hookRegistryFirst) {
    g_fired.clear();
    LbcProbeRegistry *probes = registry_create();
    LbcProbeRegistry *hooks = registry_create();
    LbcListNode *probe = probe_register(probes, "p");
    LbcListNode *hook = hook_register(hooks, "h", record_fire, nullptr, 1);
    ASSERT_EQ(hook_attach(probe, hook, 0), 0);
    if (hookRegistryFirst) {
      registry_destroy(hooks);
      // The hook is gone by now. Firing must find no attachment, since one left behind would point
      // to freed memory.
      probe_fire(probe);
      EXPECT_TRUE(g_fired.empty());
      registry_destroy(probes);
    } else {
      registry_destroy(probes);
      // In this order the hook survives, and its own list must have lost the attachment to the
      // destroyed probe.
      expect_chain(hook_at(hook)->attachments, {});
      registry_destroy(hooks);
    }
  }
  EXPECT_EQ(codec_alloc_live(), live);
}

// Names are compared exactly; of two entries with one name the earlier is
// found, and the later once the earlier is gone.
TEST_F(RegistryTest, FindIsCaseSensitiveAndReturnsEarliestDuplicate) {
  static float a = 0, b = 0;
  // Describes one of the three record types through functions of equal shape, so the same lookup
  // steps can run on each.
  struct Collection {
    const char *label;
    LbcListNode *(*add)(LbcProbeRegistry *, const char *, float *);
    LbcListNode *(*find)(LbcProbeRegistry *, const char *);
    void (*remove)(LbcProbeRegistry *, LbcListNode *);
  };
  // Probes and hooks ignore the float argument. hook_remove returns a status and is wrapped to fit
  // the void signature that the other two removals have.
  const Collection collections[] = {
      {"probe", [](LbcProbeRegistry *r, const char *n, float *) { return probe_register(r, n); },
       probe_find, probe_remove},
      {"hook",
       [](LbcProbeRegistry *r, const char *n, float *) {
         return hook_register(r, n, record_fire, nullptr, 0);
       },
       hook_find, [](LbcProbeRegistry *r, LbcListNode *node) { hook_remove(r, node); }},
      {"value",
       [](LbcProbeRegistry *r, const char *n, float *x) {
         return value_register(r, x, VALUE_TYPE_FLOAT, n);
       },
       value_find, value_remove},
  };
  for (const Collection &c : collections) {
    SCOPED_TRACE(c.label);
    LbcListNode *other = c.add(registry, "pitch", &a);
    LbcListNode *earlier = c.add(registry, "rate", &a);
    // Registering a second entry under an existing name is accepted and creates a node of its own.
    LbcListNode *later = c.add(registry, "rate", &b);
    ASSERT_TRUE(other && earlier && later);
    EXPECT_NE(earlier, later);
    EXPECT_EQ(c.find(registry, "rate"), earlier);
    EXPECT_EQ(c.find(registry, "pitch"), other);
    // Includes names that differ only in case, a shorter prefix and a trailing space, so neither a
    // partial nor a tolerant comparison passes.
    for (const char *miss : {"Rate", "RATE", "rat", "rate ", ""}) {
      EXPECT_EQ(c.find(registry, miss), nullptr) << '"' << miss << '"';
    }
    // Removal goes by node and not by name, so the later entry with the same name stays and
    // becomes the one that is found.
    c.remove(registry, earlier);
    EXPECT_EQ(c.find(registry, "rate"), later);
    c.remove(registry, later);
    c.remove(registry, other);
    EXPECT_EQ(c.find(registry, "rate"), nullptr);
  }
  // The name is the registry's own copy.
  char name[] = "post quan";
  LbcListNode *probe = probe_register(registry, name);
  // Changes the caller's buffer after registration. The lookup below would fail if the registry
  // had kept only the pointer.
  name[0] = 'X';
  EXPECT_EQ(probe_find(registry, "post quan"), probe);
}

// Copying values of every copyable kind: exactly the entry's bytes move,
// and read-only kinds refuse writes without change.
TEST_F(RegistryTest, ValuesCopyExactlyTheirSizeAndReadOnlyKindsRefuseWrites) {
  // One row describes an entry and the exact number of bytes that reading or writing it must move.
  struct CopyCase {
    const char *label;
    int32_t kind;
    int32_t elementType;
    // Number of elements for an array but of bytes for a block. Scalars do not use it.
    int32_t count;
    size_t bytes;
  };
  // The byte counts follow from element size times count: 90 floats give 90 * 4 = 360, and seven
  // elements of type 3 give 7 * 2 = 14. An empty array copies nothing and still succeeds.
  const CopyCase cases[] = {
      {"write flag: 8-bit scalar", VALUE_KIND_SCALAR, VALUE_TYPE_U8, 0, 1},
      {"type 1 scalar", VALUE_KIND_SCALAR, 1, 0, 1},
      {"16-bit scalar", VALUE_KIND_SCALAR, VALUE_TYPE_I16, 0, 2},
      {"type 4 scalar", VALUE_KIND_SCALAR, 4, 0, 2},
      {"type 5 scalar", VALUE_KIND_SCALAR, 5, 0, 4},
      {"pitch: float scalar", VALUE_KIND_SCALAR, VALUE_TYPE_FLOAT, 0, 4},
      {"type 10 scalar", VALUE_KIND_SCALAR, 10, 0, 8},
      {"amplitudes: 90 floats", VALUE_KIND_ARRAY, VALUE_TYPE_FLOAT, 90, 360},
      {"16-bit array", VALUE_KIND_ARRAY, 3, 7, 14},
      {"empty array", VALUE_KIND_ARRAY, VALUE_TYPE_FLOAT, 0, 0},
      {"read-only float array", VALUE_KIND_READONLY_ARRAY, VALUE_TYPE_FLOAT, 10, 40},
      {"block of 13 bytes", VALUE_KIND_BLOCK, 0, 13, 13},
  };
  // Larger than the biggest case of 360 bytes, so at least 40 guard bytes follow every copy.
  constexpr size_t kSize = 400;
  for (const CopyCase &c : cases) {
    SCOPED_TRACE(c.label);
    uint8_t variable[kSize], original[kSize], source[kSize], destination[kSize];
    for (size_t i = 0; i < kSize; ++i) {
      // The two patterns tell old content from written content: at index 1, for example, they give
      // 8 and 0xA1.
      original[i] = static_cast<uint8_t>(i * 7 + 1);
      source[i] = static_cast<uint8_t>(0xA0 ^ i);
    }
    std::memcpy(variable, original, kSize);
    std::memset(destination, 0xEE, kSize);
    LbcListNode *node = nullptr;
    switch (c.kind) {
      case VALUE_KIND_SCALAR:
        node = value_register(registry, variable, c.elementType, c.label);
        break;
      case VALUE_KIND_ARRAY:
        node = value_register_array(registry, variable, c.elementType, c.count, c.label);
        break;
      case VALUE_KIND_READONLY_ARRAY:
        node = value_register_readonly_array(registry, variable, c.elementType, c.count, c.label);
        break;
      // Blocks are the only kind left in the table, and they take no element type.
      default: node = value_register_block(registry, variable, c.count, c.label); break;
    }
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(value_at(node)->kind, c.kind);

    EXPECT_EQ(value_read(node, destination), 0);
    EXPECT_EQ(std::memcmp(destination, variable, c.bytes), 0);
    // Everything behind the copied bytes must still hold the fill value, so copying even one byte
    // too many fails.
    for (size_t i = c.bytes; i < kSize; ++i) ASSERT_EQ(destination[i], 0xEE) << "byte " << i;

    bool writable = c.kind != VALUE_KIND_READONLY_ARRAY;
    EXPECT_EQ(value_write(node, source), writable ? 0 : 1);
    // A refused write counts as zero bytes, so the comparison with the untouched pattern then
    // covers the whole buffer.
    size_t written = writable ? c.bytes : 0;
    EXPECT_EQ(std::memcmp(variable, source, written), 0);
    EXPECT_EQ(std::memcmp(variable + written, original + written, kSize - written), 0);
    value_remove(registry, node);
    // Removing the entry must not touch the caller's variable, which the registry refers to but
    // does not own.
    EXPECT_EQ(std::memcmp(variable + written, original + written, kSize - written), 0);
  }
}

TEST_F(RegistryTest, ConstantAndPointerValuesAreReadOnly) {
  // A constant has no variable behind it: the value is passed in at registration and later read
  // back from the entry.
  LbcListNode *rate = value_register_constant(registry, 8000, "rate");
  LbcListNode *negative = value_register_constant(registry, -5, "negative");
  float target = 0;
  LbcListNode *pointer = value_register_pointer(registry, &target, "table");
  ASSERT_TRUE(rate && negative && pointer);
  EXPECT_EQ(value_at(rate)->elementType, VALUE_TYPE_I16);
  EXPECT_EQ(value_at(pointer)->elementType, VALUE_TYPE_FLOAT);

  uint8_t bytes[16];
  // Filled with a marker so that the byte right after the copied value shows whether too much was
  // stored.
  std::memset(bytes, 0xEE, sizeof bytes);
  EXPECT_EQ(value_read(rate, bytes), 0);
  int16_t word;
  std::memcpy(&word, bytes, 2);
  EXPECT_EQ(word, 8000);
  EXPECT_EQ(bytes[2], 0xEE);  // exactly 16 bits stored
  // Checks that the sign survives in the 16-bit form.
  EXPECT_EQ(value_read(negative, &word), 0);
  EXPECT_EQ(word, -5);

  std::memset(bytes, 0xEE, sizeof bytes);
  // Reading this kind yields the registered address itself and not the float stored there.
  EXPECT_EQ(value_read(pointer, bytes), 0);
  uintptr_t stored;
  std::memcpy(&stored, bytes, sizeof stored);
  EXPECT_EQ(stored, reinterpret_cast<uintptr_t>(&target));
  EXPECT_EQ(bytes[sizeof stored], 0xEE);

  const uint8_t zeros[16] = {};
  EXPECT_EQ(value_write(rate, zeros), 1);
  EXPECT_EQ(value_write(pointer, zeros), 1);
  // Reads both entries again, because a return value of 1 alone would not show that the stored
  // contents stayed the same.
  EXPECT_EQ(value_read(rate, &word), 0);
  EXPECT_EQ(word, 8000);
  EXPECT_EQ(value_read(pointer, &stored), 0);
  EXPECT_EQ(stored, reinterpret_cast<uintptr_t>(&target));
  EXPECT_EQ(target, 0.0f);
}

// An element type outside 1..10 is accepted at registration but never
// copied; an unknown kind copies nothing and reports success.
TEST_F(RegistryTest, InvalidElementTypeAndUnknownKind) {
  uint8_t variable[16], destination[16];
  const uint8_t source[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::memset(variable, 0x55, sizeof variable);
  // Covers the values just outside both ends of the range, 0 and 11, and two that are further
  // away.
  for (int32_t type : {0, 11, -1, 1000}) {
    SCOPED_TRACE(type);
    LbcListNode *nodes[] = {
        value_register(registry, variable, type, "scalar"),
        value_register_array(registry, variable, type, 4, "array"),
        value_register_readonly_array(registry, variable, type, 4, "read-only array"),
    };
    for (LbcListNode *node : nodes) {
      // Registration succeeds in spite of the bad type, and the refusal comes only when a copy is
      // attempted.
      ASSERT_NE(node, nullptr);
      std::memset(destination, 0xEE, sizeof destination);
      EXPECT_EQ(value_read(node, destination), 1);
      EXPECT_EQ(value_write(node, source), 1);
      for (size_t i = 0; i < 16; ++i) {
        ASSERT_EQ(destination[i], 0xEE);
        // Checked after both calls, so neither the read nor the write may have moved a byte before
        // being refused.
        ASSERT_EQ(variable[i], 0x55);
      }
      value_remove(registry, node);
    }
  }
  for (int32_t kind : {6, 100, -1}) {
    LbcListNode *node = value_register_array(registry, variable, VALUE_TYPE_U8, 4, "odd kind");
    // The register functions choose the kind themselves, so an unknown one can be set only by
    // changing the entry directly.
    value_at(node)->kind = kind;
    std::memset(destination, 0xEE, sizeof destination);
    EXPECT_EQ(value_read(node, destination), 0);
    // Reports success without copying, unlike a bad element type, which returns 1.
    EXPECT_EQ(value_write(node, source), 0);
    for (size_t i = 0; i < 16; ++i) {
      ASSERT_EQ(destination[i], 0xEE);
      ASSERT_EQ(variable[i], 0x55);
    }
    value_remove(registry, node);
  }
  // Nothing to copy from or into.
  LbcListNode *scalar = value_register(registry, variable, VALUE_TYPE_FLOAT, "x");
  EXPECT_EQ(value_read(scalar, nullptr), 1);
  EXPECT_EQ(value_write(scalar, nullptr), 1);
  // A null variable is accepted at registration as well, and it is the copy in either direction
  // that fails.
  LbcListNode *noVariable = value_register(registry, nullptr, VALUE_TYPE_FLOAT, "none");
  EXPECT_EQ(value_read(noVariable, destination), 1);
  EXPECT_EQ(value_write(noVariable, source), 1);
  // A negative count is refused when copying, whereas a count of zero is a valid empty copy.
  LbcListNode *negative = value_register_array(registry, variable, VALUE_TYPE_U8, -3, "negative");
  EXPECT_EQ(value_read(negative, destination), 1);
  EXPECT_EQ(value_write(negative, source), 1);
  EXPECT_EQ(variable[0], 0x55);
}

// Every allocation of every registration, failed in turn: null, nothing
// registered (earlier entries intact), no block left. A hook whose
// registration fails after its node exists (name copy, attachment list) is
// undone by removal, which runs its release callback.
TEST_F(RegistryTest, RegistrationsFailCleanlyAtEveryAllocation) {
  static float variable = 0;
  // Describes one way to register an entry, so the same failure loop can run over all of them.
  struct Registration {
    const char *label;
    // A pointer to member that selects the registry list in which the new entry should appear.
    RegistryList *LbcProbeRegistry::*list;
    // Number of allocations a successful registration makes, and so the number of failure points
    // to try.
    long allocations;
    LbcListNode *(*add)(LbcProbeRegistry *);
  };
  // Probes and hooks need four allocations and every form of value needs three. The loop below
  // confirms these numbers.
  const Registration registrations[] = {
      {"probe", &LbcProbeRegistry::probes, 4,
       [](LbcProbeRegistry *r) { return probe_register(r, "probe"); }},
      {"hook", &LbcProbeRegistry::hooks, 4,
       [](LbcProbeRegistry *r) {
         return hook_register(r, "hook", record_fire, record_release, 9);
       }},
      {"scalar", &LbcProbeRegistry::values, 3,
       [](LbcProbeRegistry *r) { return value_register(r, &variable, VALUE_TYPE_FLOAT, "v"); }},
      {"array", &LbcProbeRegistry::values, 3,
       [](LbcProbeRegistry *r) { return value_register_array(r, &variable, 9, 1, "v"); }},
      {"read-only array", &LbcProbeRegistry::values, 3,
       [](LbcProbeRegistry *r) { return value_register_readonly_array(r, &variable, 9, 1, "v"); }},
      {"block", &LbcProbeRegistry::values, 3,
       [](LbcProbeRegistry *r) { return value_register_block(r, &variable, 4, "v"); }},
      {"pointer", &LbcProbeRegistry::values, 3,
       [](LbcProbeRegistry *r) { return value_register_pointer(r, &variable, "v"); }},
      {"constant", &LbcProbeRegistry::values, 3,
       [](LbcProbeRegistry *r) { return value_register_constant(r, 90, "v"); }},
  };
  // One entry of each collection already present.
  LbcListNode *keptProbe = probe_register(registry, "kept");
  LbcListNode *keptHook = hook_register(registry, "kept", record_fire, record_release, 1);
  LbcListNode *keptValue = value_register_constant(registry, 1, "kept");
  for (const Registration &r : registrations) {
    SCOPED_TRACE(r.label);
    RegistryList *list = registry->*r.list;
    // Snapshot of the list with its kept entries, against which each failed attempt is compared.
    std::vector<void *> before = forward_items(list);
    for (long failAt = 0; failAt < r.allocations; ++failAt) {
      // Taken again on every round, so each failure point is judged by itself.
      long live = codec_alloc_live();
      codec_alloc_fail_after(failAt);
      LbcListNode *node = r.add(registry);
      codec_alloc_fail_after(-1);
      EXPECT_EQ(node, nullptr) << "allocation " << failAt;
      EXPECT_EQ(codec_alloc_live(), live) << "allocation " << failAt;
      expect_chain(list, before);
    }
    long calls = codec_alloc_calls();
    LbcListNode *node = r.add(registry);
    ASSERT_NE(node, nullptr);
    // Guards the table above: if a registration began to allocate more, the failure loop would
    // miss the added points, and this check would show it.
    EXPECT_EQ(codec_alloc_calls() - calls, r.allocations);
    EXPECT_EQ(list->last, node);
  }
  // Of the four failures for the hook, the two that come after its node exists run the release
  // callback. The kept hook has user value 1 and must not appear here.
  ASSERT_EQ(g_released.size(), 2u);
  EXPECT_EQ(g_released[0].user, 9);
  EXPECT_EQ(g_released[1].user, 9);
  // The entries registered at the start are still found as the same nodes after all failed and
  // successful attempts.
  EXPECT_EQ(probe_find(registry, "kept"), keptProbe);
  EXPECT_EQ(hook_find(registry, "kept"), keptHook);
  EXPECT_EQ(value_find(registry, "kept"), keptValue);
}

TEST_F(RegistryTest, AttachFailsCleanlyAtEveryAllocation) {
  LbcListNode *probe = probe_register(registry, "p");
  LbcListNode *hook = add_hook("h", 1);
  LbcListNode *earlier = add_hook("earlier", 2);
  // Gives the probe one attachment of the same priority, so a failed attempt could damage a list
  // that is in use.
  ASSERT_EQ(hook_attach(probe, earlier, 5), 0);
  std::vector<void *> probeBefore = forward_items(probe_at(probe)->attachments);
  // An attach needs three allocations, which matches one attachment record and a list node for
  // each of the two lists that share it.
  for (long failAt = 0; failAt < 3; ++failAt) {
    long live = codec_alloc_live();
    codec_alloc_fail_after(failAt);
    EXPECT_EQ(hook_attach(probe, hook, 5), 1) << "allocation " << failAt;
    codec_alloc_fail_after(-1);
    EXPECT_EQ(codec_alloc_live(), live) << "allocation " << failAt;
    // Both sides must be rolled back. An attachment left in just one of the lists would point to a
    // freed record.
    expect_chain(hook_at(hook)->attachments, {});
    expect_chain(probe_at(probe)->attachments, probeBefore);
  }
  EXPECT_EQ(hook_attach(probe, hook, 5), 0);
  probe_fire(probe);
  // The hook runs once, so none of the failed attempts left an attachment behind, and it comes
  // after the earlier hook of equal priority.
  EXPECT_EQ(fired_users(), (std::vector<intptr_t>{2, 1}));
}

TEST(RegistryCreate, FailsCleanlyAtEveryAllocation) {
  long live = codec_alloc_live();
  // Five allocations match the registry record, its three lists and its operation table.
  for (long failAt = 0; failAt < 5; ++failAt) {
    codec_alloc_fail_after(failAt);
    LbcProbeRegistry *registry = registry_create();
    codec_alloc_fail_after(-1);
    EXPECT_EQ(registry, nullptr) << "allocation " << failAt;
    EXPECT_EQ(codec_alloc_live(), live) << "allocation " << failAt;
  }
  long calls = codec_alloc_calls();
  LbcProbeRegistry *registry = registry_create();
  ASSERT_NE(registry, nullptr);
  // Ties the loop limit above to the real number of allocations, so an added one cannot go
  // untested.
  EXPECT_EQ(codec_alloc_calls() - calls, 5);
  ASSERT_TRUE(registry->probes && registry->hooks && registry->values && registry->ops);
  expect_chain(registry->probes, {});
  expect_chain(registry->hooks, {});
  expect_chain(registry->values, {});
  registry_destroy(registry);
  EXPECT_EQ(codec_alloc_live(), live);
}

}  // namespace

// Removal from inside a callback while the probe fires: the hook removing
// itself (attached twice, so the walk's next attachment is its own), or the
// hook removing the firing probe. Under ASan a freed node read by the walk
// fails these.
void remove_own_hook(intptr_t user, LbcListNode *probeNode) {
  // Logged before the removal, because the call must be recorded while the hook and its attachment
  // still exist.
  g_fired.push_back({user, probeNode});
  // The user value is the address of the fixture's registry pointer, so it takes one more
  // dereference to reach the registry.
  LbcProbeRegistry *registry = *reinterpret_cast<LbcProbeRegistry **>(user);
  hook_remove(registry, hook_find(registry, "self"));
}

void remove_own_probe(intptr_t user, LbcListNode *probeNode) {
  g_fired.push_back({user, probeNode});
  // The callback is handed the node of the firing probe, so it needs no lookup by name.
  probe_remove(*reinterpret_cast<LbcProbeRegistry **>(user), probeNode);
}

TEST_F(RegistryTest, CallbackMayRemoveItsHookOrItsProbeWhileFiring) {
  // The address of the fixture's member serves as user value for both callbacks. It stays valid
  // for the whole test.
  const intptr_t user = reinterpret_cast<intptr_t>(&registry);
  LbcListNode *probe = probe_register(registry, "p");
  LbcListNode *self = hook_register(registry, "self", remove_own_hook, record_release, user);
  LbcListNode *after = add_hook("after", 7);
  // The priorities 3, 2 and 1 put both attachments of "self" directly after each other and ahead
  // of "after".
  hook_attach(probe, self, 3);
  hook_attach(probe, self, 2);
  hook_attach(probe, after, 1);
  EXPECT_EQ(probe_fire(probe), 0);
  // "self" is logged once although it was attached twice: its first call removed the second
  // attachment too. The walk then has to go on to "after".
  EXPECT_EQ(fired_users(), (std::vector<intptr_t>{user, 7}));
  EXPECT_EQ(g_released.size(), 1u);
  EXPECT_EQ(hook_find(registry, "self"), nullptr);
  // The one attachment left on the probe must be the same record that the hook "after" holds.
  expect_chain(probe_at(probe)->attachments, forward_items(hook_at(after)->attachments));
  g_fired.clear();
  EXPECT_EQ(probe_fire(probe), 0);
  EXPECT_EQ(fired_users(), (std::vector<intptr_t>{7}));

  LbcListNode *doomed = probe_register(registry, "doomed");
  LbcListNode *remover = hook_register(registry, "remover", remove_own_probe, nullptr, user);
  hook_attach(doomed, remover, 5);
  hook_attach(doomed, remover, 4);
  // Has the lowest priority, so it would run last if the walk went on after the probe was removed.
  hook_attach(doomed, after, 1);
  g_fired.clear();
  EXPECT_EQ(probe_fire(doomed), 0);
  // Neither the second attachment of "remover" nor "after" is called, because the probe vanished
  // during the first call. The firing still reports 0.
  EXPECT_EQ(fired_users(), (std::vector<intptr_t>{user}));
  EXPECT_EQ(probe_find(registry, "doomed"), nullptr);
  // Removing the probe cleared both attachments of "remover", but the hook itself stays
  // registered.
  EXPECT_EQ(length(hook_at(remover)->attachments), 0u);
  // The hooks keep their other attachments.
  EXPECT_EQ(length(hook_at(after)->attachments), 1u);
}

// A node of one kind where another is expected is refused, not misread.
TEST_F(RegistryTest, NodesOfAnotherKindAreRefused) {
  LbcListNode *probe = probe_register(registry, "p");
  LbcListNode *hook = add_hook("h", 1);
  float x = 0;
  LbcListNode *value = value_register(registry, &x, VALUE_TYPE_FLOAT, "x");
  uint8_t buffer[64] = {};
  // Each of the three loops passes the two record types that the called functions do not accept.
  for (LbcListNode *node : {probe, hook}) {
    EXPECT_EQ(value_read(node, buffer), 1);
    EXPECT_EQ(value_write(node, buffer), 1);
  }
  for (LbcListNode *node : {probe, value}) {
    // The probe is valid here, so the refusal can only come from the second argument.
    EXPECT_EQ(hook_attach(probe, node, 1), 1);
    EXPECT_EQ(hook_set_user(node, 5), 1);
    EXPECT_EQ(hook_set_callback(node, record_fire), 1);
    EXPECT_EQ(hook_enable(node), 1);
    EXPECT_EQ(hook_disable(node), 1);
    // The getter has no status to return, so 0 stands for the refusal.
    EXPECT_EQ(hook_get_user(node), 0);
    EXPECT_EQ(hook_detach(probe, node), 1);
  }
  for (LbcListNode *node : {hook, value}) {
    // The reverse case: the hook is valid and the node given as the probe is not.
    EXPECT_EQ(hook_attach(node, hook, 1), 1);
    EXPECT_EQ(probe_fire(node), 1);
    EXPECT_EQ(probe_enable(node), 1);
    EXPECT_EQ(probe_disable(node), 1);
  }
  // The refused calls on the value's node must not have changed the variable it refers to.
  EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(probe_fire(probe), 0);
  // The probe still fires normally, and the empty log shows that none of the refused attach calls
  // took effect.
  EXPECT_TRUE(g_fired.empty());
}
