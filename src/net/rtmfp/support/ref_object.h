#pragma once
// The counted object base of the peer-to-peer library and its one list.
//
// Every library object is a RefObject: created with a count of 1 (the
// creator's reference), destroyed when `release` brings the count to 0.
// The library runs on one thread: counts are plain integers, nothing here is
// locked. No collected pointer is ever held by these objects.
//
// ObjectList is an array-backed doubly linked list of object pointers whose
// positions are array indexes: position 0 is the item ring's sentinel,
// position 1 the free ring's, items sit at 2 and above, and a position stays
// valid while its item is in the list even when the array moves. Freed
// positions are reused first in, first out. Growth runs the capacity 4, 16,
// 26, 41, 63, ... and stops at 2^30 nodes (`insert` answers -1, never wraps).

#include <cstddef>
#include <cstdint>

namespace tq::rtmfp {

class RefObject {
 public:
  RefObject() = default;
  virtual ~RefObject() = default;
  RefObject(const RefObject&) = delete;
  RefObject& operator=(const RefObject&) = delete;

  // Library objects take their memory from the platform's native memory; a
  // failure is the project's out-of-memory road (never null).
  static void* operator new(size_t size);
  static void operator delete(void* memory);

  // Adds one reference; the object must not be null.
  static RefObject* retain(RefObject* object);
  // Drops one reference: the object while it survives; null once it has
  // been destroyed (count reached 0) or when the count was already 0 or less.
  static RefObject* release(RefObject* object);
  static RefObject* retainIfAny(RefObject* object);
  static RefObject* releaseIfAny(RefObject* object);
  // Hook-shaped forms for containers.
  static void retainHook(RefObject* object) { retainIfAny(object); }
  static void releaseHook(RefObject* object) { releaseIfAny(object); }

  int32_t refCount() const { return refCount_; }

 private:
  int32_t refCount_ = 1;
};

using ItemHook = void (*)(RefObject* item);

class ObjectList : public RefObject {
 public:
  static constexpr uint32_t kMaxCapacity = uint32_t(1) << 30;

  // Null hooks do nothing.
  explicit ObjectList(ItemHook retainHook = nullptr, ItemHook releaseHook = nullptr);
  ~ObjectList() override;

  // The item goes directly behind (`after`) or in front of `position`, which
  // is 0 or an item position; behind 0 is the front, in front of 0 the back.
  // The new position, or -1 (bad position, or no memory for the array).
  virtual int32_t insert(RefObject* item, int32_t position, bool after);
  // True when an item was removed; the node goes to the back of the free ring.
  virtual bool removeAt(int32_t position);

  int32_t insertAfter(RefObject* item, int32_t position) { return insert(item, position, true); }
  int32_t insertBefore(RefObject* item, int32_t position) { return insert(item, position, false); }
  int32_t append(RefObject* item) { return insert(item, 0, false); }
  int32_t prepend(RefObject* item) { return insert(item, 0, true); }

  RefObject* first() const { return nodes_[nodes_[0].next].item; }
  RefObject* last() const { return nodes_[nodes_[0].previous].item; }
  int32_t firstPosition() const { return int32_t(nodes_[0].next); }
  int32_t lastPosition() const { return int32_t(nodes_[0].previous); }
  // Neighbours (0 at either end); -1 for a position out of range or free.
  int32_t next(int32_t position) const;
  int32_t previous(int32_t position) const;
  RefObject* itemAt(int32_t position) const;
  bool isItemPosition(int32_t position) const;
  uint32_t count() const { return count_; }
  uint32_t capacity() const { return capacity_; }

  int32_t find(const RefObject* item) const;
  bool removeFirst() { return count_ > 0 && removeAt(int32_t(nodes_[0].next)); }
  bool removeLast() { return count_ > 0 && removeAt(int32_t(nodes_[0].previous)); }
  void clear();
  bool appendAll(const ObjectList* other);
  bool moveToFront(int32_t position);
  bool moveToBack(int32_t position);
  // Moves the sentinel so that the item becomes the last and the one that
  // followed it the first, keeping the cyclic order (round-robin service).
  bool rotateToBack(int32_t position);

 private:
  struct Node {
    uint32_t next;
    uint32_t previous;
    RefObject* item;
    uint8_t flags;
  };
  static constexpr uint8_t kFree = 1;
  static constexpr uint32_t kInline = 4;

  bool reserve(uint32_t n);
  void formatFree();
  void unlink(uint32_t position);
  void linkAfter(uint32_t position, uint32_t anchor);
  bool validItem(int32_t position) const {
    return position >= 2 && uint32_t(position) < initialized_ && !(nodes_[position].flags & kFree);
  }

  uint32_t capacity_ = kInline;
  uint32_t initialized_ = kInline;
  uint32_t count_ = 0;
  ItemHook retainHook_;
  ItemHook releaseHook_;
  Node* nodes_;
  Node inline_[kInline];
};

// Holds one reference per object and gives them all back when destroyed.
// Operations that call out to code which may drop the last reference to the
// object they work on retain it, hold it in a pool on their stack, and the
// pool's end releases it.
class ReleasePool : public ObjectList {
 public:
  ReleasePool() : ObjectList(nullptr, &RefObject::releaseHook) {}
  // Takes over one reference the caller passes in; null is ignored.
  void hold(RefObject* object) {
    if (object) append(object);
  }
};

// An ObjectList that keeps the sum of its items' sizes.
class SizedObjectList : public ObjectList {
 public:
  using SizeOf = int32_t (*)(const RefObject* item);
  SizedObjectList(SizeOf sizeOf, ItemHook retainHook = nullptr, ItemHook releaseHook = nullptr)
      : ObjectList(retainHook, releaseHook), sizeOf_(sizeOf) {}
  ~SizedObjectList() override { clear(); }
  int32_t insert(RefObject* item, int32_t position, bool after) override;
  bool removeAt(int32_t position) override;
  int32_t total() const { return total_; }

 private:
  SizeOf sizeOf_;
  int32_t total_ = 0;
};

// The flow-signature record (its byte codec lives with the flows).
class FlowSignature : public RefObject {
 public:
  static constexpr int32_t kKindTc = 1;
  static constexpr int32_t kKindGroup = -1;

  FlowSignature() = default;
  // A kind-1 ("TC") record.
  FlowSignature(uint8_t flag, uint64_t value) : kind_(kKindTc), value_(value), flag_(flag), hasValue_(true) {}

  // Only a record of kind 0 takes a kind, and never kind 1.
  bool setKind(int32_t kind);
  int32_t kind() const { return kind_; }
  uint64_t value() const { return value_; }
  uint8_t flag() const { return flag_; }
  bool hasValue() const { return hasValue_; }

 private:
  friend class FlowSignatureCodec;
  int32_t kind_ = 0;
  uint64_t value_ = 0;
  uint8_t flag_ = 0;
  bool hasValue_ = false;
};

// The record-level operations of the flow-signature codec; the byte codec
// derives from it.
class FlowSignatureCodec : public RefObject {
 public:
  virtual void releaseSignature(FlowSignature* signature) { releaseIfAny(signature); }
  // True and the value for a group record (kind -1); a null `value` only asks.
  virtual bool groupFlowId(const FlowSignature* signature, uint64_t* value) const;
  // A new group record with that value in *out; false for a null out.
  virtual bool makeGroupSignature(uint64_t value, FlowSignature** out) const;

 protected:
  // A kind-1 record with or without its value (the byte codec's decoding).
  static FlowSignature* makeTcSignature(uint8_t flag, uint64_t value, bool hasValue) {
    auto* s = new FlowSignature(flag, value);
    s->hasValue_ = hasValue;
    return s;
  }
};

}  // namespace tq::rtmfp
