#pragma once
// The contacts that began during one step of a world, in the order Box2D
// reported them, each with its two bodies in fixture order (A, B). The
// entries copy the records, so a rule replayed after the step reads what
// the bodies carried when they touched even if an earlier rule of the same
// replay had a body listed for removal.
#include <cstddef>
#include <vector>

#include "game/physics/core/body_record.h"
#include "game/physics/core/body_ref.h"

namespace tq::game::physics {

struct ContactEntry {
  BodyRef a, b;
  BodyRecord recordA, recordB;
};

class ContactLog {
 public:
  void add(BodyRef a, const BodyRecord& ra, BodyRef b, const BodyRecord& rb) {
    entries_.push_back(ContactEntry{a, b, ra, rb});
  }
  void clear() { entries_.clear(); }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const ContactEntry& operator[](size_t i) const { return entries_[i]; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<ContactEntry> entries_;
};

}  // namespace tq::game::physics
