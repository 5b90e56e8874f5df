// The sort engine behind Array's sort and sortOn.
//
// The engine permutes 32-bit index entries, not values: the values to
// compare are gathered once into a list (from the last index down), the
// entries are ordered by an iterative quicksort with a fixed stack of pending
// ranges, and only the last step writes anything back. A comparison that
// throws therefore leaves the receiver as it was.
//
// Entries of fewer than 1001 elements sit on the machine stack, longer ones
// on the collector's scanned temporaries. Elements whose value is undefined
// (or, for a one-field sortOn, that are not objects) are not sorted: they
// follow the sorted ones, and missing elements come last and stay missing.
#pragma once

#include <cstdint>

#include "vm/core/values/atom.h"

namespace tq {

class AtomList;
class ScriptObject;
class Toplevel;

struct ArraySortSpec {
  enum class Kind { kString, kCaseInsensitive, kNumeric, kFunction, kFields };
  Kind kind = Kind::kString;
  // Overall options (the array_sort bits).
  int32_t options = 0;
  // The comparison function (kFunction).
  ScriptObject* function = nullptr;
  // sortOn's fields: interned names and their option bits. With exactly one
  // field the engine compares that field's values with the comparison its
  // bits choose; with zero or several it compares objects field by field.
  const AtomList* fieldNames = nullptr;
  const int32_t* fieldFlags = nullptr;
  uint32_t fieldCount = 0;
  bool fieldSort = false;
};

// Sorts `receiver` (any object); answers the receiver, the number 0 (a
// unique sort met equal elements) or a new array of indexes.
Atom arraySort(Toplevel* toplevel, ScriptObject* receiver, const ArraySortSpec& spec);

// The NUMERIC sort (with or without DESCENDING) of plain numbers in place,
// leaving exactly the order arraySort leaves the same numbers in: NaNs last
// (first when descending), and equal keys (0 and -0, NaNs) where its
// quicksort puts them. Callers whose content runs under the old integer
// rule (no kArrayCompatLevel2) take arraySort instead.
void arraySortNumbers(int32_t* values, uint32_t n, bool descending);
void arraySortNumbers(uint32_t* values, uint32_t n, bool descending);
void arraySortNumbers(double* values, uint32_t n, bool descending);
void arraySortNumbers(float* values, uint32_t n, bool descending);

}  // namespace tq
