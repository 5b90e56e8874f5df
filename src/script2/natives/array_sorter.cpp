/*
 * Sorts element numbers rather than elements: the constructor copies the receiver's elements into
 * values_ and fills index_ with 0, 1, 2 and so on, and sort permutes index_ while values_ stays
 * put. Each comparison goes to the script function if there is one, otherwise to the field or the
 * plain value comparison. reverseOrder and isUnique work on the finished order, which leaves as
 * positions through indexList or as writes to the receiver through applyOrder. The field
 * comparison hands its option bits to compareValues through options_, so that member changes
 * during a sort.
 */
#include "script2/natives/array_sorter.h"

#include <cmath>
#include <utility>

#include "script2/core/coerce.h"
#include "script2/objects/convert.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "script2/objects/string.h"

namespace tq::script2 {

namespace {

bool isNumberWord(uintptr_t w) {
  uintptr_t tag = w & 7;
  return tag == kTagInt || tag == kTagDouble;
}

double numberOfWord(uintptr_t w) {
  // The low three bits are the tag and the integer sits above them. The shift is done on a signed
  // word, so negative numbers keep their sign.
  if ((w & 7) == kTagInt) return double(int32_t(intptr_t(w) >> 3));
  auto* p = static_cast<const double*>(wordPointer(w));
  return p ? *p : 0.0;
}

// Three-way comparison of two texts as NUL-terminated unit sequences: the
// first differing unit decides, a unit 0 ends both.
int compareUnits(Script2String* a, Script2String* b) {
  const char16_t* x = a->length() ? a->chars() : nullptr;
  const char16_t* y = b->length() ? b->chars() : nullptr;
  uint32_t n = a->length() > b->length() ? a->length() : b->length();
  for (uint32_t i = 0; i < n; ++i) {
    // The shorter text reads as 0 past its end, so a prefix sorts first: "ab" against "abc"
    // compares 0 with 'c' at i = 2 and gives -1.
    int cx = i < a->length() ? x[i] : 0;
    int cy = i < b->length() ? y[i] : 0;
    if (cx != cy) return cx < cy ? -1 : 1;
    if (cx == 0) return 0;
  }
  return 0;
}

}  // namespace

ArraySorter::ArraySorter(Script2Runtime& rt, Script2Timeline* timeline, Script2Object* receiver,
                         int32_t count, bool byFields, const ValueStack& fieldNames,
                         const std::vector<uint32_t>& fieldBits, const Script2Value& compareFunction,
                         uint32_t options)
    : rt_(rt),
      timeline_(timeline),
      compareFunction_(compareFunction),
      options_(options),
      byFields_(byFields),
      count_(count < 0 ? 0 : count),
      values_(rt.collector()),
      fields_(rt.collector()),
      fieldBits_(fieldBits) {
  values_.pushUndefined(uint32_t(count_));
  for (int32_t i = 0; i < count_; ++i) {
    Script2Value e;
    if (receiver->getElement(i, &e)) values_.set(uint32_t(i), e);
  }
  for (uint32_t i = 0; i < fieldNames.length(); ++i)
    fields_.push(Script2Value::fromWord(fieldNames.at(i)));
  index_.resize(size_t(count_));
  for (int32_t i = 0; i < count_; ++i) index_[size_t(i)] = uint32_t(i);
}

ArraySorter::~ArraySorter() {
  values_.drop(values_.length());
  fields_.drop(fields_.length());
}

double ArraySorter::compare(uint32_t a, uint32_t b) {
  uintptr_t wa = values_.at(a), wb = values_.at(b);
  if (Script2Object* f = compareFunction_.object()) {
    ValueStack& stack = rt_.argumentStack();
    uint32_t base = stack.length();
    // The second operand is pushed first, which leaves a on top of the stack. The options play no
    // part on this path, so the function's sign alone decides.
    stack.push(Script2Value::fromWord(wb));
    stack.push(Script2Value::fromWord(wa));
    if (rt_.host().callFunction(f, nullptr, 2)) rt_.host().invalidateLookupCaches(true);
    Script2Value r;
    // A call that leaves nothing behind counts as undefined. Whatever else lies above base is
    // dropped, so the stack has its old height before the next comparison.
    if (stack.length() > base) r = stack.pop();
    if (stack.length() > base) stack.drop(stack.length() - base);
    return script2ToNumber(rt_, r);
  }
  return byFields_ ? compareByFields(wa, wb) : compareValues(wa, wb);
}

int ArraySorter::compareValues(uintptr_t a, uintptr_t b) {
  int r;
  uintptr_t ua = unwrapWord(a), ub = unwrapWord(b);
  // Numeric order needs numbers on both sides; otherwise both go through text. 10 against 9 gives
  // 1 as numbers but -1 as strings, since '1' precedes '9'. NaN is neither less nor greater and so
  // yields 0.
  if ((options_ & kSortNumeric) && isNumberWord(ua) && isNumberWord(ub)) {
    double x = numberOfWord(ua), y = numberOfWord(ub);
    r = y < x ? 1 : x < y ? -1 : 0;
  } else {
    Script2Value va = Script2Value::fromWord(a), vb = Script2Value::fromWord(b);
    Script2String* sa = toStringObject(rt_, va);
    // The hold values keep a reference to each string while the other one is converted or
    // upper-cased.
    Script2Value holdA = Script2Value::fromStringObject(sa);
    Script2String* sb = toStringObject(rt_, vb);
    Script2Value holdB = Script2Value::fromStringObject(sb);
    if (options_ & kSortCaseInsensitive) {
      sa = sa->toUpperCase(rt_);
      holdA = Script2Value::fromStringObject(sa);
      sb = sb->toUpperCase(rt_);
      holdB = Script2Value::fromStringObject(sb);
    }
    r = compareUnits(sa, sb);
  }
  return (options_ & kSortDescending) ? -r : r;
}

int ArraySorter::compareByFields(uintptr_t a, uintptr_t b) {
  Script2Value va = Script2Value::fromWord(a), vb = Script2Value::fromWord(b);
  Script2Object* oa = va.object();
  Script2Object* ob = vb.object();
  uint32_t n = fields_.length();
  if (oa && ob) {
    bool cs = rt_.caseSensitive();
    for (uint32_t i = 0; i < n; ++i) {
      // compareValues reads options_, so each field's own bits must be in place before the call.
      // fieldBits_ therefore needs an entry for every name.
      options_ = fieldBits_[i];
      Script2Value name = toNameString(rt_, Script2Value::fromWord(fields_.at(i)));
      Script2Member* ma = oa->findMember(name, cs);
      Script2Value xa = ma ? Script2Value::fromWord(ma->value.word()) : Script2Value();
      Script2Member* mb = ob->findMember(name, cs);
      Script2Value xb = mb ? Script2Value::fromWord(mb->value.word()) : Script2Value();
      // A field missing on both sides decides nothing. Missing on one side only, it is compared as
      // undefined.
      if (!ma && !mb) continue;
      int r = compareValues(xa.word(), xb.word());
      if (r) return r;
    }
    return 0;
  }
  // Unless both elements are objects, the elements themselves are compared, under the first
  // field's bits.
  if (n > 0) options_ = fieldBits_[0];
  return compareValues(a, b);
}

// Both bounds are inclusive positions in index_. The order changes only by swaps, so index_
// remains a permutation even when abortFlag ends the loop early.
void ArraySorter::sort(int32_t low, int32_t high) {
  if (count_ == 0) return;
  // The partitions still to sort, left before right as the recursive form
  // would visit them: a sorted input needs n entries here, not n native
  // frames.
  std::vector<std::pair<int32_t, int32_t>> pending;
  pending.emplace_back(low, high);
  while (!pending.empty() && !rt_.abortFlag) {
    auto [lo, hi] = pending.back();
    pending.pop_back();
    if (lo >= hi) continue;
    uint32_t* ix = index_.data();
    if (hi - lo == 1) {
      if (compare(ix[lo], ix[hi]) > 0) std::swap(index_[size_t(lo)], index_[size_t(hi)]);
      continue;
    }
    // The pivot is an element number, not a position, so it still names the same element after the
    // swaps.
    uint32_t pivot = ix[lo];
    // Values 3 1 4 2: i stops at 4 and j at 2, and the swap gives 3 1 2 4. Then j falls back to
    // position 2, the pivot moves there, and 2 1 3 4 leaves the ranges 0..1 and 3..3.
    int32_t i = lo + 1, j = hi;
    for (;;) {
      while (i < j && compare(pivot, index_[size_t(i)]) > 0) ++i;
      while (j > lo && !(compare(pivot, index_[size_t(j)]) > 0)) --j;
      if (i >= j) break;
      std::swap(index_[size_t(i)], index_[size_t(j)]);
    }
    if (lo != j) std::swap(index_[size_t(lo)], index_[size_t(j)]);
    // The right part is pushed first so that the left one is popped next.
    pending.emplace_back(j + 1, hi);
    pending.emplace_back(lo, j - 1);
  }
}

void ArraySorter::reverseOrder() {
  // The condition stops at the middle without computing k - 1, which would wrap for an empty list.
  // With five entries, 0 and 4, then 1 and 3 are swapped.
  for (size_t i = 0, k = index_.size(); i + 1 < k - i; ++i) std::swap(index_[i], index_[k - 1 - i]);
}

// Looks at neighbours only, so equal elements are found once the order is sorted. It compares by
// value or by fields, even when a script function did the sorting.
bool ArraySorter::isUnique() {
  for (size_t i = 1; i < index_.size(); ++i) {
    uintptr_t a = values_.at(index_[i - 1]), b = values_.at(index_[i]);
    if ((byFields_ ? compareByFields(a, b) : compareValues(a, b)) == 0) return false;
  }
  return true;
}

void ArraySorter::indexList(Script2Object* array) {
  for (uint32_t e : index_) array->push(Script2Value::fromInt(rt_, int32_t(e)));
}

void ArraySorter::applyOrder(Script2Object* receiver) {
  for (size_t i = 0; i < index_.size(); ++i)
    if (index_[i] != i)
      receiver->setElement(int32_t(i), Script2Value::fromWord(values_.at(index_[i])));
}

}  // namespace tq::script2
