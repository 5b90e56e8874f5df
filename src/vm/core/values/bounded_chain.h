// A bounded set of derived objects kept reachable up to a fixed count,
// dropping a random one when full (what falls out is rebuilt on demand).
//
// The items are chained newest first through a link word inside each item,
// so the chain needs no storage of its own. How the link words and the head
// are read and written is up to the Links policy: the collected cache of the
// script core stores them with the collector's write barriers, tests use
// plain pointers. The policy provides
//   Item* next(const Item* item) const;
//   void setNext(Item* item, Item* next);      // item's link word
//   void setHead(Item** headSlot, Item* item); // the chain's head field
//
// The collected BoundedCache of the script core (a collected object with its
// tracer, holding one of these with barrier-applying links) comes with the
// collector; it adds nothing to the behaviour here.
#pragma once

#include <cstdint>
#include <utility>

#include "vm/core/values/random_state.h"

namespace tq {

template <typename Item, typename Links>
class BoundedChain {
 public:
  static constexpr uint32_t kUnlimited = 0xFFFFFFFFu;

  // Empty and seeded; capacity 0 means unlimited.
  explicit BoundedChain(uint32_t capacity, Links links = Links())
      : links_(std::move(links)), capacity_(capacity ? capacity : kUnlimited) {
    random_.seed();
  }
  ~BoundedChain() { clear(); }
  BoundedChain(const BoundedChain&) = delete;
  BoundedChain& operator=(const BoundedChain&) = delete;

  // Adds item (which must not be in any chain) at the head. When the chain
  // is full, a randomly chosen item is unlinked first and returned.
  Item* add(Item* item) {
    Item* evicted = nullptr;
    if (count_ >= capacity_) {
      int32_t position =
          random_.nextBelow(static_cast<int32_t>(count_ > 0x7FFFFFFFu ? 0x7FFFFFFFu : count_));
      Item* previous = nullptr;
      Item* current = head_;
      for (int32_t i = 0; i < position; ++i) {
        previous = current;
        current = links_.next(current);
      }
      Item* successor = links_.next(current);
      if (previous) {
        links_.setNext(previous, successor);
      } else {
        links_.setHead(&head_, successor);
      }
      links_.setNext(current, nullptr);
      --count_;
      evicted = current;
    }
    links_.setNext(item, head_);
    links_.setHead(&head_, item);
    ++count_;
    return evicted;
  }

  // Unlinks every item and sets a new capacity (0 meaning unlimited): a
  // smaller capacity empties the chain rather than trimming it.
  void resize(uint32_t capacity) {
    clear();
    capacity_ = capacity ? capacity : kUnlimited;
  }

  // Unlinks every item; the capacity stays.
  void clear() {
    Item* current = head_;
    while (current) {
      Item* next = links_.next(current);
      links_.setNext(current, nullptr);
      current = next;
    }
    links_.setHead(&head_, nullptr);
    count_ = 0;
  }

  Item* head() const { return head_; }
  uint32_t count() const { return count_; }
  uint32_t capacity() const { return capacity_; }
  RandomState& random() { return random_; }
  Links& links() { return links_; }

 private:
  Links links_;
  Item* head_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_;
  RandomState random_;
};

}  // namespace tq
