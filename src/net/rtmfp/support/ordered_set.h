#pragma once
// The library's one ordered container: a skip list ordered by a `less`
// function and searched with an `equal` function. OrderedSet is a multi-set
// (equal keys side by side) or a unique set (an equal key replaces the item);
// ObjectMap keeps key/value entries in it, IntMap is keyed by 64-bit numbers.
// Levels are drawn from a ParkMillerRandom (one third per level, at most 20).
// Items are counted objects; nodes come from the small-block allocator.

#include <cstdint>

#include "net/rtmfp/support/random_source.h"
#include "net/rtmfp/support/ref_object.h"

namespace tq::rtmfp {

using KeyLess = bool (*)(const void* a, const void* b);
using KeyEqual = bool (*)(const void* a, const void* b);
// For orders that compare one 32-bit word of each key (the hash orders): the
// set keeps each key's word in its node and walks without touching the keys.
using KeyOrderWord = uint32_t (*)(const void* key);

class Comparator : public RefObject {
 public:
  // The hash orders below get their order word by themselves.
  Comparator(KeyLess less, KeyEqual equal);
  Comparator(KeyLess less, KeyEqual equal, KeyOrderWord word) : less_(less), equal_(equal), word_(word) {}
  KeyOrderWord orderWord() const { return word_; }
  bool less(const void* a, const void* b) const { return less_(a, b); }
  bool equal(const void* a, const void* b) const { return equal_(a, b); }
  KeyLess lessFunction() const { return less_; }
  KeyEqual equalFunction() const { return equal_; }

 private:
  KeyLess less_;
  KeyEqual equal_;
  KeyOrderWord word_ = nullptr;
};

// Key functions for set users.
bool identityLess(const void* a, const void* b);
bool identityEqual(const void* a, const void* b);
bool byteBufferLess(const void* a, const void* b);  // by hash
bool byteBufferEqual(const void* a, const void* b);
bool socketAddressLess(const void* a, const void* b);  // by address hash
bool socketAddressEqual(const void* a, const void* b);
bool uint64PointerLess(const void* a, const void* b);
bool uint64PointerEqual(const void* a, const void* b);

class OrderedSet : public RefObject {
 public:
  using Visitor = bool (*)(RefObject* item, void* context);
  static constexpr int kMaxLevel = 19;

  // Null functions are the out-of-memory road's sibling: a programming error
  // that ends the program.
  OrderedSet(KeyLess less, KeyEqual equal, bool unique, ItemHook retainHook, ItemHook releaseHook);
  OrderedSet(Comparator* comparator, bool ownsComparator, bool unique, ItemHook retainHook,
             ItemHook releaseHook);
  ~OrderedSet() override;

  virtual const void* keyOf(const RefObject* item) const { return item; }

  bool add(RefObject* item) { return insertKeyed(keyOf(item), item); }
  // False only when no node could be had. The set keeps `key` for the
  // item's life in it: it must be the item's own (keyOf) or outlive it.
  bool insertKeyed(const void* key, RefObject* item);
  RefObject* find(const void* key) const;
  bool contains(const void* key) const { return find(key) != nullptr; }
  bool remove(const void* key);
  // Removes the item whose key is exactly this pointer.
  bool removeItem(const void* key);
  RefObject* first() const;
  bool removeFirst();
  void clear();
  int32_t count() const { return count_; }
  int32_t topLevel() const { return topLevel_; }
  void forEach(Visitor visitor, void* context) const;
  // Visits a snapshot: the visitor may change the set.
  void forEachSafe(Visitor visitor, void* context, ItemHook retainHook = &RefObject::retainHook,
                   ItemHook releaseHook = &RefObject::releaseHook) const;
  bool copyToList(ObjectList* list) const;
  bool addAllFromList(const ObjectList* list);
  bool addAll(const OrderedSet* other);
  const Comparator* comparator() const { return comparator_; }

 private:
  struct Node {
    RefObject* item;
    const void* key;   // keyOf(item), fixed while the item is in the set
    uint32_t word;     // the key's order word, when the order has one
    uint32_t level;    // forward holds level + 1 entries (the word's padding)
    Node* forward[1];
  };
  static Node* newNode(int level);
  bool lessKey(const void* a, const void* b) const;
  bool equalKey(const void* a, const void* b) const;
  // Predecessors on every level; the first node that matches, or null.
  Node* search(const void* key, Node** predecessors, bool* passedEqualOrder, bool identity) const;
  void unlinkNode(Node* node, Node** predecessors);
  int drawLevel();

  Comparator* comparator_;
  bool ownsComparator_;
  bool replaceEqual_;
  ItemHook retainHook_;
  ItemHook releaseHook_;
  KeyLess less_;
  KeyEqual equal_;
  KeyOrderWord word_;
  int32_t count_ = 0;
  int32_t topLevel_ = 0;
  Node* head_;
  ParkMillerRandom levelRandom_;
};

class MapEntry : public RefObject {
 public:
  MapEntry(RefObject* key, RefObject* value) : key_(retainIfAny(key)), value_(retainIfAny(value)) {}
  ~MapEntry() override {
    releaseIfAny(key_);
    releaseIfAny(value_);
  }
  virtual const void* key() const { return key_; }
  virtual RefObject* value() const { return value_; }

 private:
  RefObject* key_;
  RefObject* value_;
};

class ObjectMap : public OrderedSet {
 public:
  using EntryVisitor = bool (*)(const void* key, RefObject* value, void* context);
  ObjectMap(KeyLess less, KeyEqual equal)
      : OrderedSet(less, equal, true, &RefObject::retainHook, &RefObject::releaseHook) {}
  const void* keyOf(const RefObject* item) const override {
    return static_cast<const MapEntry*>(item)->key();
  }
  // Object keys: the entry holds a reference to key and value.
  bool set(RefObject* key, RefObject* value);
  RefObject* get(const void* key) const;
  void forEach(EntryVisitor visitor, void* context) const;
  void forEachSafe(EntryVisitor visitor, void* context) const;

 protected:
  bool setEntry(const void* key, MapEntry* entry);
};

class IntMapEntry : public MapEntry {
 public:
  IntMapEntry(uint64_t key, RefObject* value) : MapEntry(nullptr, value), intKey_(key) {}
  const void* key() const override { return &intKey_; }
  uint64_t intKey() const { return intKey_; }

 private:
  uint64_t intKey_;
};

class IntMap : public ObjectMap {
 public:
  using IntVisitor = bool (*)(uint64_t key, RefObject* value, void* context);
  IntMap() : ObjectMap(&uint64PointerLess, &uint64PointerEqual) {}
  bool set(uint64_t key, RefObject* value);
  RefObject* get(uint64_t key) const { return ObjectMap::get(&key); }
  bool remove(uint64_t key) { return OrderedSet::remove(&key); }
  void forEach(IntVisitor visitor, void* context) const;
  void forEachSafe(IntVisitor visitor, void* context) const;
};

}  // namespace tq::rtmfp
