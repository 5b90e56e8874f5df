#include "vm/builtins/array/array_sort.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "gc/collector/enter_scope.h"
#include "gc/lists/managed_lists.h"
#include "vm/builtins/array/array_class.h"
#include "vm/builtins/array/array_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/multiname.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"
#include "vm/core/traits/traits.h"

namespace tq {

namespace {

using Kind = ArraySortSpec::Kind;

constexpr uint32_t kMaxSortLength = 0x0FFFFFFF;
constexpr uint32_t kStackEntries = 1000;
constexpr uint32_t kMissingBit = 0x80000000u;

int sign(double d) { return d > 0 ? 1 : (d < 0 ? -1 : 0); }

// Iterative quicksort over entries: the smaller part is sorted next and the
// larger one waits on a fixed stack, so 32 pending ranges always suffice.
// The generic engine runs it over index entries and the typed numeric sort
// over the numbers themselves, so both leave equal keys in the same order.
template <class T, class Compare>
void quicksortEntries(T* idx, int64_t count, Compare compare) {
  struct Range {
    int64_t lo, hi;
  };
  Range stack[32];
  int sp = 0;
  int64_t lo = 0, hi = count - 1;
  auto swap = [idx](int64_t a, int64_t b) { std::swap(idx[a], idx[b]); };
  for (;;) {
    int64_t size = hi - lo + 1;
    if (size == 2) {
      if (compare(idx[lo], idx[hi]) > 0) swap(lo, hi);
    } else if (size == 3) {
      if (compare(idx[lo], idx[lo + 1]) > 0) swap(lo, lo + 1);
      if (compare(idx[lo + 1], idx[lo + 2]) > 0) {
        swap(lo + 1, lo + 2);
        if (compare(idx[lo], idx[lo + 1]) > 0) swap(lo, lo + 1);
      }
    } else if (size > 3) {
      swap(lo, lo + size / 2);
      T pivot = idx[lo];
      int64_t i = lo + 1, j = hi;
      for (;;) {
        // Both scans stay inside the range whatever the comparison answers:
        // equal keys or a comparison that contradicts itself must not carry
        // them past either end.
        while (i <= hi && compare(idx[i], pivot) <= 0) ++i;
        while (j > lo && compare(idx[j], pivot) >= 0) --j;
        if (j < i) break;
        swap(i, j);
        ++i;
        --j;
      }
      swap(lo, j);
      Range left{lo, j - 1}, right{j + 1, hi};
      Range small = left.hi - left.lo < right.hi - right.lo ? left : right;
      Range large = left.hi - left.lo < right.hi - right.lo ? right : left;
      if (large.hi > large.lo) stack[sp++] = large;
      lo = small.lo;
      hi = small.hi;
      continue;
    }
    if (sp == 0) return;
    --sp;
    lo = stack[sp].lo;
    hi = stack[sp].hi;
  }
}

// The generic engine's numeric order on plain numbers: NaN after every
// number, NaNs equal to each other, -0 equal to 0.
template <class T>
int compareNumbersOf(T a, T b) {
  if constexpr (std::is_floating_point_v<T>) {
    bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb) return na && nb ? 0 : (na ? 1 : -1);
  }
  return a < b ? -1 : (a > b ? 1 : 0);
}

template <class T>
void sortNumbersInPlace(T* values, uint32_t n, bool descending) {
  if (n < 2) return;
  // The generic engine gathers from the last index down; starting from the
  // same sequence keeps the order of equal keys (0 and -0) identical.
  std::reverse(values, values + n);
  // Without NaNs the plain comparison answers the same, and faster.
  bool nan = false;
  if constexpr (std::is_floating_point_v<T>)
    nan = std::any_of(values, values + n, [](T v) { return std::isnan(v); });
  auto plain = [](T x, T y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (nan && descending)
    quicksortEntries(values, n, [](T x, T y) { return compareNumbersOf(y, x); });
  else if (nan)
    quicksortEntries(values, n, [](T x, T y) { return compareNumbersOf(x, y); });
  else if (descending)
    quicksortEntries(values, n, [plain](T x, T y) { return plain(y, x); });
  else
    quicksortEntries(values, n, plain);
}

class SortRun {
 public:
  SortRun(Toplevel* top, ScriptObject* receiver, const ArraySortSpec& spec, uint32_t n)
      : top_(top),
        core_(top->core()),
        receiver_(receiver),
        spec_(spec),
        values_(Collector::collectorOf(receiver), n),
        keys_(Collector::collectorOf(receiver), 4),
        elements_(Collector::collectorOf(receiver), 4) {
    uint32_t bits = core_->currentCompatibilityBits();
    level2_ = bits & kArrayCompatLevel2;
    level4_ = bits & kArrayCompatLevel4;
    oneField_ = spec.fieldSort && spec.fieldCount == 1;
    kind_ = spec.kind;
    int32_t flags = spec.options;
    if (oneField_) {
      flags = spec.fieldFlags[0];
      kind_ = (flags & array_sort::kNumeric)           ? Kind::kNumeric
              : (flags & array_sort::kCaseInsensitive) ? Kind::kCaseInsensitive
                                                       : Kind::kString;
    }
    descending_ = kind_ != Kind::kFields && (flags & array_sort::kDescending);
    values_.resize(n);
    if (oneField_) elements_.resize(n);
    if (kind_ == Kind::kString || kind_ == Kind::kCaseInsensitive) keys_.resize(n);
  }

  Atom run(uint32_t* idx, uint32_t n);

 private:
  Atom fieldOf(Atom object, uint32_t field) {
    Multiname m(top_->publicNamespace(), static_cast<String*>(atomPointer(spec_.fieldNames->get(field))));
    return top_->getProperty(object, m, top_->vtableOf(object));
  }
  bool hasField(Atom object, uint32_t field) {
    auto* o = static_cast<ScriptObject*>(atomPointer(object));
    Multiname m(top_->publicNamespace(), static_cast<String*>(atomPointer(spec_.fieldNames->get(field))));
    return top_->getBinding(o->traits(), m) != 0 || o->hasAtomProperty(m.name()->toAtom());
  }
  String* keyOf(Atom v, bool lower) {
    String* s = core_->atomToString(v);
    return lower ? s->toLowerCase(core_) : s;
  }

  // Answers the number of sorted entries; `missing_` counts the missing.
  uint32_t gather(uint32_t* idx, uint32_t n);
  int compare(uint32_t x, uint32_t y) { return descending_ ? compareBase(y, x) : compareBase(x, y); }
  int compareBase(uint32_t x, uint32_t y);
  int compareNumbers(Atom a, Atom b);
  int compareByFunction(Atom a, Atom b);
  int compareFields(Atom a, Atom b);
  void quicksort(uint32_t* idx, int64_t count);

  Toplevel* top_;
  ScriptCore* core_;
  ScriptObject* receiver_;
  const ArraySortSpec& spec_;
  // By original index: the values compared, their string keys (string
  // comparisons), and for a one-field sort the elements themselves.
  AtomList values_;
  AtomList keys_;
  AtomList elements_;
  Kind kind_;
  uint32_t missing_ = 0;
  bool oneField_ = false;
  bool descending_ = false;
  bool level2_ = true;
  bool level4_ = true;
};

uint32_t SortRun::gather(uint32_t* idx, uint32_t n) {
  uint32_t m = 0, top = n;
  bool strings = kind_ == Kind::kString || kind_ == Kind::kCaseInsensitive;
  bool lower = kind_ == Kind::kCaseInsensitive;
  for (uint32_t i = n; i-- > 0;) {
    Atom e = receiver_->getUintProperty(i);
    bool sorted;
    if (oneField_) {
      elements_.set(i, e);
      sorted = atomIsObject(e);
      values_.set(i, sorted ? fieldOf(e, 0) : kUndefinedAtom);
    } else {
      if (kind_ == Kind::kNumeric && !atomIsNumber(e) && std::isnan(atomToNumber(e)))
        top_->throwTypeError(1034, {top_->valueText(e), top_->text("Number")});
      sorted = !atomIsUndefined(e);
      values_.set(i, sorted ? e : kUndefinedAtom);
    }
    if (strings) keys_.set(i, keyOf(values_.get(i), lower)->toAtom());
    if (sorted) {
      idx[m++] = i;
    } else if (receiver_->hasUintProperty(i)) {
      idx[--top] = i;
    } else {
      idx[--top] = i | kMissingBit;
      ++missing_;
    }
  }
  // Existing unsorted elements go before the missing ones, each group in
  // index order.
  std::stable_partition(idx + top, idx + n, [](uint32_t e) { return !(e & kMissingBit); });
  for (uint32_t k = top; k < n; ++k) idx[k] &= ~kMissingBit;
  return m;
}

int SortRun::compareNumbers(Atom a, Atom b) {
  if (atomIsInteger(a) && atomIsInteger(b)) {
    int64_t d = atomGetInt(a) - atomGetInt(b);
    // Old content ordered integers by their difference times 8 taken as a
    // 32-bit value; the product is formed in 64 bits and wrapped, as that
    // content saw it.
    if (!level2_) return sign(double(int32_t(uint32_t(uint64_t(d) * 8))));
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
  }
  double da = atomToNumber(a), db = atomToNumber(b);
  bool na = std::isnan(da), nb = std::isnan(db);
  if (na || nb) return na && nb ? 0 : (na ? 1 : -1);
  return da < db ? -1 : (da > db ? 1 : 0);
}

int SortRun::compareByFunction(Atom a, Atom b) {
  Atom argv[3] = {receiver_->toAtom(), a, b};
  Atom r = spec_.function->call(2, argv);
  if (!level4_) {
    if (atomIsInteger(r)) return atomGetInt(r) < 0 ? -1 : (atomGetInt(r) > 0 ? 1 : 0);
    double d = atomToNumber(r);
    return std::isnan(d) ? 0 : sign(std::trunc(d));
  }
  double d = atomToNumber(r);
  return std::isnan(d) ? 0 : sign(d);
}

int SortRun::compareFields(Atom a, Atom b) {
  bool oa = atomIsObject(a), ob = atomIsObject(b);
  if (!oa || !ob) {
    int r = oa == ob ? 0 : (oa ? -1 : 1);
    return (spec_.options & array_sort::kDescending) ? -r : r;
  }
  for (uint32_t f = 0; f < spec_.fieldCount; ++f) {
    int32_t flags = spec_.fieldFlags[f];
    Atom va = fieldOf(a, f), vb = fieldOf(b, f);
    bool ua = atomIsUndefined(va), ub = atomIsUndefined(vb);
    int r;
    if (ua && ub) {
      bool ha = hasField(a, f), hb = hasField(b, f);
      if (ha == hb) continue;
      r = ha ? -1 : 1;
    } else if (ua || ub) {
      r = ua ? 1 : -1;
    } else if (flags & array_sort::kNumeric) {
      double da = atomToNumber(va), db = atomToNumber(vb);
      bool na = std::isnan(da), nb = std::isnan(db);
      if (na && nb) continue;
      r = na ? 1 : (nb ? -1 : (da < db ? -1 : (da > db ? 1 : 0)));
    } else {
      bool lower = flags & array_sort::kCaseInsensitive;
      String* sa = keyOf(va, lower);
      String* sb = keyOf(vb, lower);
      int32_t c = sb->compare(sa);
      r = c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (r != 0) return (flags & array_sort::kDescending) ? -r : r;
  }
  return 0;
}

int SortRun::compareBase(uint32_t x, uint32_t y) {
  switch (kind_) {
    case Kind::kString:
    case Kind::kCaseInsensitive: {
      // String::compare answers how its argument's part sorts against the
      // receiver: positive when the receiver comes first.
      auto* kx = static_cast<String*>(atomPointer(keys_.get(x)));
      auto* ky = static_cast<String*>(atomPointer(keys_.get(y)));
      int32_t c = kx->compare(ky);
      return c > 0 ? -1 : (c < 0 ? 1 : 0);
    }
    case Kind::kNumeric:
      return compareNumbers(values_.get(x), values_.get(y));
    case Kind::kFunction:
      return compareByFunction(values_.get(x), values_.get(y));
    case Kind::kFields:
      return compareFields(values_.get(x), values_.get(y));
  }
  return 0;
}

void SortRun::quicksort(uint32_t* idx, int64_t count) {
  quicksortEntries(idx, count, [this](uint32_t x, uint32_t y) { return compare(x, y); });
}

Atom SortRun::run(uint32_t* idx, uint32_t n) {
  uint32_t m = gather(idx, n);
  if (m > 1) quicksort(idx, m);

  int32_t options = spec_.options;
  if (options & array_sort::kUniqueSort) {
    for (uint32_t k = 0; k + 1 < n; ++k)
      if (compare(idx[k], idx[k + 1]) == 0) return atomFromInt32(0);
  }
  if (options & array_sort::kReturnIndexedArray) {
    ArrayObject* result = newArrayOf(top_, n);
    for (uint32_t k = 0; k < n; ++k) {
      Atom v = atomFromUint32(idx[k]);
      result->push(1, &v);
    }
    return result->toAtom();
  }
  // Everything but the missing elements is written back, then the missing
  // positions at the end are deleted.
  uint32_t present = n - missing_;
  const AtomList& source = oneField_ ? elements_ : values_;
  for (uint32_t k = 0; k < present; ++k) receiver_->setUintProperty(k, source.get(idx[k]));
  for (uint32_t k = present; k < n; ++k) receiver_->delUintProperty(k);
  return receiver_->toAtom();
}

}  // namespace

void arraySortNumbers(int32_t* values, uint32_t n, bool descending) {
  sortNumbersInPlace(values, n, descending);
}
void arraySortNumbers(uint32_t* values, uint32_t n, bool descending) {
  sortNumbersInPlace(values, n, descending);
}
void arraySortNumbers(double* values, uint32_t n, bool descending) {
  sortNumbersInPlace(values, n, descending);
}
void arraySortNumbers(float* values, uint32_t n, bool descending) {
  sortNumbersInPlace(values, n, descending);
}

Atom arraySort(Toplevel* top, ScriptObject* receiver, const ArraySortSpec& spec) {
  uint32_t n = receiver->getLengthProperty();
  if (n == 0 || n > kMaxSortLength) return receiver->toAtom();
  SortRun run(top, receiver, spec, n);
  if (n <= kStackEntries) {
    uint32_t entries[kStackEntries];
    return run.run(entries, n);
  }
  ScannedTempScope temp(Collector::collectorOf(receiver), size_t(n) * sizeof(uint32_t));
  return run.run(static_cast<uint32_t*>(temp.data()), n);
}

}  // namespace tq
