// The sort of the Array class: a quicksort over a list of indexes with the
// first element as pivot, comparing through a script function, by value
// (string order, or numbers with the numeric option) or by named fields of
// object elements. The comparison sequence is the one script code can
// observe; the partitions wait on an explicit stack, not native recursion.
#pragma once

#include <cstdint>
#include <vector>

#include "script2/objects/value.h"

namespace tq::script2 {

class Script2Runtime;
class Script2Object;
struct Script2Timeline;

enum : uint32_t {
  kSortCaseInsensitive = 1,
  kSortDescending = 2,
  kSortUnique = 4,
  kSortReturnIndexes = 8,
  kSortNumeric = 16,
};

class ArraySorter {
 public:
  // Copies the receiver's elements 0..count-1 (undefined for missing ones).
  // fieldNames holds the field names of a sort by fields (may be empty; a
  // rooted stack, as strings are collected, not counted); fieldBits their
  // option bits.
  ArraySorter(Script2Runtime& rt, Script2Timeline* timeline, Script2Object* receiver,
              int32_t count, bool byFields, const ValueStack& fieldNames,
              const std::vector<uint32_t>& fieldBits, const Script2Value& compareFunction,
              uint32_t options);
  ~ArraySorter();
  ArraySorter(const ArraySorter&) = delete;
  ArraySorter& operator=(const ArraySorter&) = delete;

  void sort(int32_t low, int32_t high);
  double compare(uint32_t a, uint32_t b);
  int compareValues(uintptr_t a, uintptr_t b);
  int compareByFields(uintptr_t a, uintptr_t b);
  void reverseOrder();
  bool isUnique();
  void indexList(Script2Object* array);
  void applyOrder(Script2Object* receiver);

  int32_t count() const { return count_; }
  const std::vector<uint32_t>& order() const { return index_; }

 private:
  Script2Runtime& rt_;
  Script2Timeline* timeline_;
  Script2Value compareFunction_;
  uint32_t options_;
  bool byFields_;
  int32_t count_;
  ValueStack values_;  // a rooted copy of the elements
  ValueStack fields_;  // the field names
  std::vector<uint32_t> fieldBits_;
  std::vector<uint32_t> index_;
};

}  // namespace tq::script2
