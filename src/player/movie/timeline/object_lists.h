// The two list forms the frame step walks while the scripts and handlers it
// calls add and remove entries of the same lists.
//
// ObjectArray: slots that a removal only empties; iterators walk the slots
// backwards (objects appended during a walk are not visited), and the array
// compacts once no iterator is active. Every member records its slot in a
// field of its own as slot + 1, so 0 always means "not registered" and the
// object in the first slot can be removed like any other. The array holds no
// reference: it never keeps a member alive, and a member leaves it before its
// memory is freed (a collected member does so in its finalizer).
//
// ObjectList: a singly linked list whose removal moves any iterator standing
// on the removed node to its successor.
//
// Player thread only. Iterators end in the reverse order of their start.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace tq {

// The process cookie that guards an array's length against stray writes.
uintptr_t objectArrayCookie();

// T provides `int32_t& objectArraySlot()` (0 = unregistered, else slot + 1).
template <class T>
class ObjectArray {
 public:
  class Iterator {
   public:
    explicit Iterator(ObjectArray& array) : array_(array), next_(array.iterators_) {
      array.iterators_ = this;
      index_ = int32_t(array.length()) - 1;
    }
    ~Iterator() {
      if (array_.iterators_ == this) array_.iterators_ = next_;
      else std::abort();  // iterators must end in reverse order
      array_.compact();
    }
    Iterator(const Iterator&) = delete;
    Iterator& operator=(const Iterator&) = delete;
    T* next() {
      while (index_ >= 0) {
        T* object = array_.slots_[size_t(index_--)];
        if (object) return object;
      }
      return nullptr;
    }

   private:
    ObjectArray& array_;
    Iterator* next_;
    int32_t index_;
  };

  ObjectArray() { setLength(0); }
  ObjectArray(const ObjectArray&) = delete;
  ObjectArray& operator=(const ObjectArray&) = delete;

  void add(T* object) {
    slots_.push_back(object);
    setLength(slots_.size());
    object->objectArraySlot() = int32_t(slots_.size());
    ++live_;
  }
  // Nothing for an unregistered object or one whose slot holds another.
  void remove(T* object) {
    int32_t slot = object->objectArraySlot();
    if (slot <= 0 || uint32_t(slot) > length() || slots_[size_t(slot - 1)] != object) return;
    slots_[size_t(slot - 1)] = nullptr;
    object->objectArraySlot() = 0;
    --live_;
  }
  void clear() {
    for (T* object : slots_)
      if (object) object->objectArraySlot() = 0;
    slots_.clear();
    setLength(0);
    live_ = 0;
  }
  // Squeezes the empty slots out when at least 30% are empty and no
  // iterator is active.
  void compact() {
    uint32_t n = length();
    if (iterators_ || n == 0) return;
    if ((n - live_) * 10u / n < 3u) return;
    size_t out = 0;
    for (size_t i = 0; i < n; ++i) {
      if (T* object = slots_[i]) {
        slots_[out++] = object;
        object->objectArraySlot() = int32_t(out);
      }
    }
    slots_.resize(out);
    setLength(out);
  }

  // The guarded length: a mismatch with its cookie copy ends the process.
  uint32_t length() const {
    if ((length_ ^ objectArrayCookie()) != lengthCheck_) std::abort();
    return uint32_t(length_);
  }
  // The member an iterator would visit first among those pred accepts, or
  // null; for a pred that changes no list (no iterator is registered, so
  // the walk neither guards against removals nor compacts afterwards).
  template <class Pred>
  T* findLast(const Pred& pred) const {
    for (uint32_t i = length(); i-- > 0;)
      if (T* object = slots_[i]; object && pred(object)) return object;
    return nullptr;
  }
  // The same from the other end: the first member in list order.
  template <class Pred>
  T* findFirst(const Pred& pred) const {
    for (uint32_t i = 0, n = length(); i < n; ++i)
      if (T* object = slots_[i]; object && pred(object)) return object;
    return nullptr;
  }
  uint32_t liveCount() const { return live_; }
  bool iterating() const { return iterators_ != nullptr; }

 private:
  void setLength(size_t n) {
    length_ = n;
    lengthCheck_ = n ^ objectArrayCookie();
  }

  std::vector<T*> slots_;  // weak: see the file comment
  uintptr_t length_ = 0;
  uintptr_t lengthCheck_ = 0;
  uint32_t live_ = 0;
  Iterator* iterators_ = nullptr;
};

template <class T>
class ObjectList {
  struct Node {
    T* value;
    Node* next;
  };

 public:
  class Iterator {
   public:
    explicit Iterator(ObjectList& list) : list_(list), current_(list.head_), next_(list.iterators_) {
      list.iterators_ = this;
    }
    ~Iterator() {
      if (list_.iterators_ == this) list_.iterators_ = next_;
      else std::abort();
    }
    Iterator(const Iterator&) = delete;
    Iterator& operator=(const Iterator&) = delete;
    T* next() {
      if (!current_) return nullptr;
      T* value = current_->value;
      current_ = current_->next;
      return value;
    }
    void restart() { current_ = list_.head_; }

   private:
    friend class ObjectList;
    ObjectList& list_;
    Node* current_;
    Iterator* next_;
  };

  ObjectList() = default;
  ~ObjectList() {
    while (Node* n = head_) {
      head_ = n->next;
      delete n;
    }
  }
  ObjectList(const ObjectList&) = delete;
  ObjectList& operator=(const ObjectList&) = delete;

  void push(T* value) { head_ = new Node{value, head_}; }
  void remove(T* value) {
    for (Node** link = &head_; *link; link = &(*link)->next) {
      Node* n = *link;
      if (n->value != value) continue;
      for (Iterator* it = iterators_; it; it = it->next_)
        if (it->current_ == n) it->current_ = n->next;
      *link = n->next;
      delete n;
      return;
    }
  }
  bool empty() const { return head_ == nullptr; }

 private:
  Node* head_ = nullptr;
  Iterator* iterators_ = nullptr;
};

}  // namespace tq
