/*
 * Keeps reference-counted items in key order in a skip list, and builds maps on top of it by
 * storing key/value entries as the items. Every lookup, insertion and keyed removal starts with
 * one descent, search(), which also records the predecessors that insertKeyed() and unlinkNode()
 * then relink, so the list must not change between the two steps. Order and equality are separate
 * functions: order may be as coarse as a 32-bit hash, and equality then decides among neighbours
 * of the same order. Nodes hold the key by pointer, so a key must stay alive and keep its order
 * for as long as its node is linked.
 */
#include "net/rtmfp/support/ordered_set.h"

#include <cstring>

#include "net/rtmfp/support/byte_buffer.h"
#include "net/rtmfp/support/small_block_allocator.h"
#include "net/rtmfp/support/socket_address.h"
#include "platform/containers/native_memory.h"

namespace tq::rtmfp {

// Compares as integers because the built-in < on pointers to unrelated objects has no specified
// result in C++.
bool identityLess(const void* a, const void* b) {
  return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
}
bool identityEqual(const void* a, const void* b) { return a == b; }

// Orders by hash, not by content, so a walk is not in byte order and different buffers may tie.
// Buffers that are equal must have equal hashes, or search() would look in the wrong run.
bool byteBufferLess(const void* a, const void* b) {
  return static_cast<const ByteBuffer*>(a)->hash() < static_cast<const ByteBuffer*>(b)->hash();
}
bool byteBufferEqual(const void* a, const void* b) {
  return static_cast<const ByteBuffer*>(a)->equalsBuffer(static_cast<const ByteBuffer*>(b));
}

bool socketAddressLess(const void* a, const void* b) {
  return static_cast<const SocketAddress*>(a)->addressHash() <
         static_cast<const SocketAddress*>(b)->addressHash();
}
bool socketAddressEqual(const void* a, const void* b) {
  return SocketAddress::equal(static_cast<const SocketAddress*>(a),
                              static_cast<const SocketAddress*>(b));
}

// Keys are pointers to 64-bit integers; the integers are compared, not the addresses.
bool uint64PointerLess(const void* a, const void* b) {
  return *static_cast<const uint64_t*>(a) < *static_cast<const uint64_t*>(b);
}
bool uint64PointerEqual(const void* a, const void* b) {
  return *static_cast<const uint64_t*>(a) == *static_cast<const uint64_t*>(b);
}

namespace {

uint32_t byteBufferWord(const void* key) { return static_cast<const ByteBuffer*>(key)->hash(); }
uint32_t socketAddressWord(const void* key) {
  return static_cast<const SocketAddress*>(key)->addressHash();
}

// Recognises an order function by its address and returns the 32-bit word that gives exactly the
// same order, which lets search() compare cached integers instead of calling through to the keys.
// Any other function yields null and the set falls back to calling it; 64-bit integer keys, for
// one, would not fit the word.
KeyOrderWord knownOrderWord(KeyLess less) {
  if (less == &byteBufferLess) return &byteBufferWord;
  if (less == &socketAddressLess) return &socketAddressWord;
  return nullptr;
}

}  // namespace

Comparator::Comparator(KeyLess less, KeyEqual equal)
    : less_(less), equal_(equal), word_(knownOrderWord(less)) {}

OrderedSet::Node* OrderedSet::newNode(int level) {
  // Node itself already has room for the level 0 link, so a node of level 2 gets two more pointers
  // and uses forward[0] to forward[2].
  const size_t bytes = sizeof(Node) + size_t(level) * sizeof(Node*);
  return static_cast<Node*>(SmallBlockAllocator::allocate(bytes));
}

OrderedSet::OrderedSet(KeyLess less, KeyEqual equal, bool unique, ItemHook retainHook,
                       ItemHook releaseHook)
    : OrderedSet((less && equal) ? new Comparator(less, equal) : nullptr, true, unique, retainHook,
                 releaseHook) {
  // The new comparator's creation reference is the set's own.
  if (comparator_) release(comparator_);
}

OrderedSet::OrderedSet(Comparator* comparator, bool ownsComparator, bool unique, ItemHook retainHook,
                       ItemHook releaseHook)
    : comparator_(comparator),
      ownsComparator_(ownsComparator),
      replaceEqual_(unique),
      retainHook_(retainHook),
      releaseHook_(releaseHook) {
  // Also reached when the other constructor was given a null order or equality function.
  if (!comparator_) nativeOutOfMemory();
  if (ownsComparator_) retain(comparator_);
  less_ = comparator_->lessFunction();
  equal_ = comparator_->equalFunction();
  word_ = comparator_->orderWord();
  // The head has one slot more than the highest level a node can have, and clear() resets all of
  // them.
  head_ = newNode(kMaxLevel + 1);
  if (!head_) nativeOutOfMemory();
}

OrderedSet::~OrderedSet() {
  // Must come before the head is freed, since clear() starts from it.
  clear();
  SmallBlockAllocator::free(head_);
  if (ownsComparator_) release(comparator_);
}

// Fills predecessors[0..topLevel_] with the last node ordered strictly before the key, then scans
// the run of equal order on level 0. With identity set, a node matches only if it holds the very
// same key pointer, but the key is still read to find the run. passedEqualOrder reports that at
// least one node of equal order did not match.
OrderedSet::Node* OrderedSet::search(const void* key, Node** predecessors, bool* passedEqualOrder,
                                     bool identity) const {
  Node* p = head_;
  Node* n = nullptr;
  bool passed = false;
  if (word_) {
    const uint32_t w = word_(key);
    for (int level = topLevel_; level >= 0; --level) {
      while (p->forward[level] && p->forward[level]->word < w) p = p->forward[level];
      predecessors[level] = p;
    }
    // With words 3, 7, 7, 9 and w = 7, the descent stops at 3 and both 7s are tested for equality.
    // If neither matches, the scan halts on 9, which the check after the loop turns into null.
    for (n = p->forward[0]; n && n->word == w; n = n->forward[0]) {
      if (identity ? n->key == key : equal_(n->key, key)) break;
      passed = true;
    }
    if (n && n->word != w) n = nullptr;
  } else {
    for (int level = topLevel_; level >= 0; --level) {
      while (p->forward[level] && less_(p->forward[level]->key, key)) p = p->forward[level];
      predecessors[level] = p;
    }
    // Nothing before this point is ordered after the key, so a node is in the run for as long as
    // the key is not less than it.
    for (n = p->forward[0]; n && !less_(key, n->key); n = n->forward[0]) {
      if (identity ? n->key == key : equal_(n->key, key)) break;
      passed = true;
    }
    if (n && less_(key, n->key)) n = nullptr;
  }
  if (passedEqualOrder) *passedEqualOrder = passed;
  return n;
}

// Each further level is taken with a chance of about one in three, so roughly one node in nine
// reaches level 2.
int OrderedSet::drawLevel() {
  int level = 0;
  while (level < kMaxLevel && levelRandom_.next() < ParkMillerRandom::kMaximum / 3) ++level;
  return level;
}

// In a set that replaces, an equal key swaps the item inside the existing node and leaves links
// and count alone. Otherwise a new node goes in front of its run, so find() and remove() meet the
// newest duplicate first. Returns false, with nothing retained or changed, when no node can be
// allocated.
bool OrderedSet::insertKeyed(const void* key, RefObject* item) {
  Node* predecessors[kMaxLevel + 1];
  bool passed = false;
  Node* found = search(key, predecessors, &passed, false);
  if (found && replaceEqual_) {
    // Retained before the old item is released, because both may be the same object with the set
    // holding its last reference.
    if (retainHook_) retainHook_(item);
    RefObject* old = found->item;
    found->item = item;
    // The old key may be part of the old item, so the node must point at the new key before that
    // item is released.
    found->key = key;
    found->word = word_ ? word_(key) : 0;
    if (releaseHook_) releaseHook_(old);
    return true;
  }
  // A key that shares its order with nodes it does not equal stays on level 0. Long runs of
  // colliding keys therefore do not crowd the upper levels, where the descent cannot tell them
  // apart.
  int level = passed ? 0 : drawLevel();
  if (level > topLevel_) {
    // The list grows by at most one level per insertion: with topLevel_ at 1, a draw of 4 becomes
    // 2. The descent did not fill that slot, so the head is set as its predecessor.
    level = topLevel_ + 1;
    predecessors[level] = head_;
  }
  Node* node = newNode(level);
  if (!node) return false;
  if (level > topLevel_) topLevel_ = level;
  node->item = item;
  node->key = key;
  node->word = word_ ? word_(key) : 0;
  node->level = uint32_t(level);
  if (retainHook_) retainHook_(item);
  // Every insertion goes in front of any run of equal-order nodes, at the
  // predecessors of the descent.
  for (int l = level; l >= 0; --l) {
    node->forward[l] = predecessors[l]->forward[l];
    predecessors[l]->forward[l] = node;
  }
  ++count_;
  return true;
}

// Expects the predecessors from a search for this node's key with no change since. They stand
// before the whole run, so each level may still have to step over nodes of equal order to reach
// this one.
void OrderedSet::unlinkNode(Node* node, Node** predecessors) {
  const void* key = node->key;
  for (int l = 0; l <= topLevel_; ++l) {
    // The node may sit behind other equal-order nodes on this level.
    Node* p = predecessors[l];
    while (p->forward[l] && p->forward[l] != node &&
           (word_ ? p->forward[l]->word == node->word : !less_(key, p->forward[l]->key)))
      p = p->forward[l];
    // A node is linked on every level from 0 to its own, so the first level without it ends the
    // work.
    if (p->forward[l] != node) break;
    p->forward[l] = node->forward[l];
  }
  RefObject* item = node->item;
  SmallBlockAllocator::free(node);
  --count_;
  while (topLevel_ > 0 && !head_->forward[topLevel_]) --topLevel_;
  // Runs last because the hook may destroy the item and with it the key; by now the node is gone
  // and the links, count and top level agree again.
  if (releaseHook_) releaseHook_(item);
}

RefObject* OrderedSet::find(const void* key) const {
  Node* predecessors[kMaxLevel + 1];
  Node* n = search(key, predecessors, nullptr, false);
  return n ? n->item : nullptr;
}

bool OrderedSet::remove(const void* key) {
  Node* predecessors[kMaxLevel + 1];
  Node* n = search(key, predecessors, nullptr, false);
  if (!n) return false;
  unlinkNode(n, predecessors);
  return true;
}

// Removes the node holding this exact key pointer, even when other keys compare equal to it.
bool OrderedSet::removeItem(const void* key) {
  Node* predecessors[kMaxLevel + 1];
  Node* n = search(key, predecessors, nullptr, true);
  if (!n) return false;
  unlinkNode(n, predecessors);
  return true;
}

RefObject* OrderedSet::first() const { return head_->forward[0] ? head_->forward[0]->item : nullptr; }

bool OrderedSet::removeFirst() {
  Node* n = head_->forward[0];
  if (!n) return false;
  // Draining a set walks it in order, one cache miss per node, item and key
  // when nothing is fetched ahead. The node after this one was fetched by the
  // previous call: start on the one after it, and on the next node's item
  // and key, while this one's item is given back.
  if (Node* following = n->forward[0]) {
    if (Node* after = following->forward[0]) __builtin_prefetch(after);
    __builtin_prefetch(following->item);
    __builtin_prefetch(following->key);
  }
  // The first node is directly behind the head on every level it has.
  for (int l = 0; l <= topLevel_ && head_->forward[l] == n; ++l) head_->forward[l] = n->forward[l];
  // Read before the node is freed; the release waits until the set is consistent again.
  RefObject* item = n->item;
  SmallBlockAllocator::free(n);
  --count_;
  while (topLevel_ > 0 && !head_->forward[topLevel_]) --topLevel_;
  if (releaseHook_) releaseHook_(item);
  return true;
}

void OrderedSet::clear() {
  // The chain is detached and the set made empty first, so a release hook that looks at the set
  // finds no half-freed nodes.
  Node* n = head_->forward[0];
  for (int l = 0; l <= kMaxLevel + 1; ++l) head_->forward[l] = nullptr;
  count_ = 0;
  topLevel_ = 0;
  while (n) {
    Node* following = n->forward[0];
    RefObject* item = n->item;
    SmallBlockAllocator::free(n);
    if (releaseHook_) releaseHook_(item);
    n = following;
  }
}

// The next link is read after the visitor returns, so the visitor must not remove the current node
// unless it then returns false to stop the walk. Use forEachSafe() when the set may change.
void OrderedSet::forEach(Visitor visitor, void* context) const {
  for (Node* n = head_->forward[0]; n; n = n->forward[0]) {
    // A walk is a chain of cache misses; a node with a second level knows the
    // next such node, a few steps ahead: fetch it while the ones between are
    // walked. Only the current node is read, as the walk itself does.
    if (n->level > 0) __builtin_prefetch(n->forward[1]);
    if (!visitor(n->item, context)) return;
  }
}

// Visits a snapshot, so items removed meanwhile are still visited and items added are not. If the
// snapshot cannot be completed, nothing is visited. The hooks must be given as a pair, since a
// retain hook alone would lead to a call through a null release hook.
void OrderedSet::forEachSafe(Visitor visitor, void* context, ItemHook retainHook,
                             ItemHook releaseHook) const {
  ObjectList snapshot(retainHook, releaseHook);
  if (!copyToList(&snapshot)) return;
  while (snapshot.count() > 0) {
    RefObject* item = snapshot.first();
    // Keep the item alive for the visit even when the visitor drops it.
    RefObject* held = retainHook ? item : nullptr;
    if (held) retainHook(held);
    snapshot.removeFirst();
    const bool goOn = visitor(item, context);
    if (held) releaseHook(held);
    if (!goOn) return;
  }
}

bool OrderedSet::copyToList(ObjectList* list) const {
  if (!list) return false;
  const uint32_t before = list->count();
  for (Node* n = head_->forward[0]; n; n = n->forward[0]) {
    if (list->append(n->item) < 0) break;
  }
  // Counts what was really appended: a list of 2 and a set of 3 must end at 5. On failure the
  // items already appended stay in the list.
  return list->count() == before + uint32_t(count_);
}

// Stops at the first item that cannot be added; those added before it stay.
bool OrderedSet::addAllFromList(const ObjectList* list) {
  if (!list) return false;
  bool result = true;
  for (int32_t p = list->firstPosition(); p > 0 && result; p = list->next(p)) result = add(list->itemAt(p));
  return result;
}

namespace {

struct AddAllContext {
  OrderedSet* target;
  bool result;
};

bool addAllVisitor(RefObject* item, void* context) {
  auto* c = static_cast<AddAllContext*>(context);
  c->result = c->target->add(item);
  return c->result;
}

}  // namespace

bool OrderedSet::addAll(const OrderedSet* other) {
  if (!other) return false;
  // Adding a set to itself counts as success and changes nothing.
  if (other == this) return true;
  AddAllContext context{this, true};
  other->forEachSafe(&addAllVisitor, &context);
  return context.result;
}

// Gives up the caller's reference whatever the outcome. After a successful insertion the entry
// lives on through the reference taken by the retain hook; after a failed one nothing was
// retained.
bool ObjectMap::setEntry(const void* key, MapEntry* entry) {
  const bool ok = insertKeyed(key, entry);
  release(entry);
  return ok;
}

bool ObjectMap::set(RefObject* key, RefObject* value) {
  auto* entry = new MapEntry(key, value);
  return setEntry(entry->key(), entry);
}

RefObject* ObjectMap::get(const void* key) const {
  const RefObject* entry = find(key);
  return entry ? static_cast<const MapEntry*>(entry)->value() : nullptr;
}

namespace {

struct EntryVisit {
  ObjectMap::EntryVisitor visitor;
  void* context;
};

bool entryVisitor(RefObject* item, void* context) {
  auto* v = static_cast<EntryVisit*>(context);
  // The cast relies on set() putting nothing but entries into the map.
  auto* entry = static_cast<MapEntry*>(item);
  return v->visitor(entry->key(), entry->value(), v->context);
}

struct IntEntryVisit {
  IntMap::IntVisitor visitor;
  void* context;
};

bool intEntryVisitor(RefObject* item, void* context) {
  auto* v = static_cast<IntEntryVisit*>(context);
  auto* entry = static_cast<IntMapEntry*>(item);
  return v->visitor(entry->intKey(), entry->value(), v->context);
}

}  // namespace

void ObjectMap::forEach(EntryVisitor visitor, void* context) const {
  // Can live on the stack because the walk ends before this method returns.
  EntryVisit v{visitor, context};
  OrderedSet::forEach(&entryVisitor, &v);
}

void ObjectMap::forEachSafe(EntryVisitor visitor, void* context) const {
  EntryVisit v{visitor, context};
  OrderedSet::forEachSafe(&entryVisitor, &v);
}

bool IntMap::set(uint64_t key, RefObject* value) {
  auto* entry = new IntMapEntry(key, value);
  // The key pointer comes from the entry, not from the parameter, whose address would dangle once
  // this method returns.
  return setEntry(entry->key(), entry);
}

void IntMap::forEach(IntVisitor visitor, void* context) const {
  IntEntryVisit v{visitor, context};
  OrderedSet::forEach(&intEntryVisitor, &v);
}

void IntMap::forEachSafe(IntVisitor visitor, void* context) const {
  IntEntryVisit v{visitor, context};
  OrderedSet::forEachSafe(&intEntryVisitor, &v);
}

}  // namespace tq::rtmfp
