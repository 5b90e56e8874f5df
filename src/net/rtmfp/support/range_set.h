#pragma once
// Sets of 64-bit sequence numbers as sorted closed ranges. RangeSet merges
// ranges that overlap or touch; CountedRangeSet counts for every number how
// many added ranges hold it (how many neighbours hold an object). The end
// 2^64 - 1 stands for everything from the start upward.

#include <cstdint>

#include "net/rtmfp/support/ref_object.h"

namespace tq::rtmfp {

class Range : public RefObject {
 public:
  static constexpr uint64_t kLargest = UINT64_MAX;
  Range(uint64_t start, uint64_t end) : start(start), end(end) {}
  void extend(uint64_t s, uint64_t e);
  bool touches(uint64_t s, uint64_t e) const;
  uint64_t start;
  uint64_t end;
};

class CountedRange : public Range {
 public:
  CountedRange(uint64_t start, uint64_t end, int32_t coverage) : Range(start, end), coverage(coverage) {}
  int32_t coverage;
};

class RangeSet : public RefObject {
 public:
  using RangeVisitor = bool (*)(uint64_t start, uint64_t end, void* context);
  using ValueVisitor = bool (*)(uint64_t n, void* context);

  RangeSet() : ranges_(&RefObject::retainHook, &RefObject::releaseHook) {}

  bool contains(uint64_t n) const;
  void add(uint64_t n) { addRange(n, n); }
  void addRange(uint64_t start, uint64_t end);
  void removeValue(uint64_t n) { removeRange(n, n); }
  void removeRange(uint64_t start, uint64_t end);
  void addAll(const RangeSet* other);
  void removeAll(const RangeSet* other);
  void addComplementOf(const RangeSet* other);
  void intersectWith(const RangeSet* other);
  void clear() { ranges_.clear(); }
  uint64_t lowest() const;
  uint64_t highest() const;
  const Range* firstRange() const { return static_cast<const Range*>(ranges_.first()); }
  const Range* lastRange() const { return static_cast<const Range*>(ranges_.last()); }
  bool isEmpty() const { return ranges_.count() == 0; }
  uint32_t rangeCount() const { return ranges_.count(); }
  // The count of numbers; the whole range [0, largest] answers 2^64 - 1.
  uint64_t size() const;
  bool forEachRange(RangeVisitor visitor, void* context) const;
  bool forEachValue(ValueVisitor visitor, void* context) const;
  const ObjectList& ranges() const { return ranges_; }

 private:
  Range* at(int32_t p) const { return static_cast<Range*>(ranges_.itemAt(p)); }
  bool insertNew(uint64_t start, uint64_t end, int32_t position, bool after);
  ObjectList ranges_;
};

class CountedRangeSet : public RefObject {
 public:
  CountedRangeSet() : ranges_(&RefObject::retainHook, &RefObject::releaseHook) {}
  void addRange(uint64_t start, uint64_t end);
  void addAllRanges(const RangeSet* set);
  void clear() { ranges_.clear(); }
  // Appends CountedRange pieces covering every number of the query once, in
  // order, each with the coverage of its numbers (0 where nothing counts).
  void coverageOver(const RangeSet* query, ObjectList* out) const;
  const ObjectList& ranges() const { return ranges_; }

 private:
  CountedRange* at(int32_t p) const { return static_cast<CountedRange*>(ranges_.itemAt(p)); }
  bool insertNew(uint64_t start, uint64_t end, int32_t coverage, int32_t position, bool after);
  ObjectList ranges_;
};

}  // namespace tq::rtmfp
