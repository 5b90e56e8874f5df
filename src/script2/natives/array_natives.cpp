// The Array class (row 252): construction, push/pop/shift/unshift, concat,
// slice, join, splice, reverse and the two sorts. Methods act on any object
// receiver through its "length" and index-named members. Lengths script
// controls are bounded: above kScriptLengthCeiling a method builds nothing,
// changes nothing and warns.
#include <cmath>
#include <string>
#include <vector>

#include "script2/core/coerce.h"
#include "script2/natives/array_sorter.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/names.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "script2/objects/string.h"

namespace tq::script2 {

namespace {

// The longest text join builds (the string layer's limit on a length).
constexpr size_t kJoinTextLimit = 0x3fffffff;

// Returns true once it has warned, and the caller must then return at once, before it allocates or
// changes anything. A length equal to the ceiling passes. The 64-bit parameter lets concat and
// splice hand in sums that would overflow int32_t. The number in the warning is spelled out
// separately from kScriptLengthCeiling, so the two must change together.
bool arrayTooLong(Script2Runtime& rt, int64_t length, const char* method) {
  if (length <= kScriptLengthCeiling) return false;
  std::string text = std::string("Array.") + method + ": the length is above 16777216; nothing is done.\n";
  rt.host().reportWarning(text.c_str());
  return true;
}

// Either the object is of the shared kind itself or its extras carry a tracking list. Extras can
// be null, hence the test before the list is read.
bool isSharedData(Script2Object* o) {
  return o->kind() == kObjectSharedData || (o->extras() && o->extras()->trackingList);
}

// Turns a script position into an offset from 0 to length, counting a negative one from the end.
// With length 3, -2 gives 1, -9 gives 0 and 7 gives 3. In 64 bits, p + length cannot overflow.
int64_t normalise(int64_t p, int64_t length) {
  return p < 0 ? std::max<int64_t>(p + length, 0) : std::min(p, length);
}


// Reads a negative length as 0, so the casts to uint32_t and the loop bounds in the methods below
// never start from a negative number.
int32_t lengthOf(Script2Object* o) {
  int32_t n = o->getLength();
  return n < 0 ? 0 : n;
}

// Copies the half-open range [begin, end). The result of getElement is ignored and a push happens
// for every index, so a missing element still takes up a place and the later ones keep their
// distance.
void appendElements(Script2Object* to, Script2Object* from, int64_t begin, int64_t end) {
  for (int64_t i = begin; i < end; ++i) {
    Script2Value e;
    from->getElement(int32_t(i), &e);
    to->push(e);
  }
}

// A construct call turns the plain object in self into the array, in place, and leaves an object
// that is not plain as it was. A plain function call makes a new array and hands it back as the
// result.
void constructArray(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  Script2Object* a;
  if (r->construct) {
    a = r->self.object();
    if (!a || !isPlainObject(a)) return;
  } else {
    r->result = Script2Value::newArray(rt);
    a = r->result.object();
  }
  // Keeps the object referenced while only the raw pointer a is in use, even when the refusal
  // below drops the record's own value.
  Script2Value hold = Script2Value::fromObject(rt, a);
  a->setKind(kObjectArray);
  // Only a single argument of a number kind is a length. The text "3" falls through to the element
  // path and gives an array with one element.
  int k = r->argc == 1 ? r->args[0].kind() : -1;
  if (k == kKindInt || k == kKindDouble) {
    // A negative length counts as 0; one above the ceiling builds nothing.
    double n = r->args[0].doubleValue();
    // NaN and the limits are sorted out before the cast, because converting an out-of-range double
    // to an integer is undefined. So -5 gives 0, 2.9 gives 2, and 3e9 gives INT32_MAX, which the
    // check below then refuses.
    int64_t length = std::isnan(n) ? 0 : n < 0 ? 0 : n > 2147483647.0 ? INT32_MAX : int64_t(n);
    if (arrayTooLong(rt, length, "constructor")) {
      // Clears whichever slot holds the array, so the caller receives undefined and not a
      // half-made object.
      if (!r->construct) r->result = Script2Value();
      else r->self = Script2Value();
      return;
    }
    a->setLength(int32_t(length), true);
    return;
  }
  if (r->argc == 0) {
    a->setLength(0, true);
    return;
  }
  // The object may come from the caller, so the length is put to 0 first and the pushes start at
  // index 0.
  a->setLength(0, true);
  for (int i = 0; i < r->argc; ++i) a->push(r->args[i]);
}

// Takes the separator as a C string. An empty receiver gives the empty text; a refused length or
// an overlong text gives undefined.
Script2Value join(Script2Runtime& rt, Script2Object* o, const char* separator) {
  int32_t L = lengthOf(o);
  if (arrayTooLong(rt, L, "join")) return Script2Value();
  std::string text;
  size_t sepLength = std::strlen(separator);
  for (int32_t i = 0; i < L; ++i) {
    if (i) text.append(separator, sepLength);
    Script2Value e;
    o->getElement(i, &e);
    // toCString hands over a buffer that this loop must release with std::free, once its text has
    // been appended.
    char* t = toCString(rt, e);
    text += t;
    std::free(t);
    // Tested after each element, so a long list of big texts stops soon after it passes the limit
    // and not at the end.
    if (text.size() > kJoinTextLimit) {
      rt.host().reportWarning("Array.join: the text is above the string length limit.\n");
      return Script2Value();
    }
  }
  return nativeText(rt, text.c_str());
}

// Builds the new contents and the removed part as two separate arrays before it touches the
// receiver. For [1,2,3] with arguments -2, 1, x, y: s is 1 and d is 1, rest becomes [1,x,y,3] and
// removed becomes [2].
void splice(NativeCallRecord* r, Script2Object* o) {
  Script2Runtime& rt = *r->rt;
  if (!argumentPresent(r, 0)) return;
  int64_t L = lengthOf(o);
  if (arrayTooLong(rt, L, "splice")) return;
  int64_t s = normalise(script2ToInt32(rt, r->args[0]), L);
  // Without a count argument, everything from s to the end is removed.
  int64_t d = L - s;
  if (r->argc >= 2) {
    // A count that is given but undefined, or negative, ends the call with no result and the
    // receiver unchanged.
    if (r->args[1].kind() == kKindUndefined) return;
    int64_t want = script2ToInt32(rt, r->args[1]);
    if (want < 0) return;
    d = std::min(want, L - s);
  }
  // An upper bound on the new length: it counts all arguments and does not subtract the d elements
  // that leave.
  if (arrayTooLong(rt, L + r->argc, "splice")) return;
  Script2Value rest = Script2Value::fromObject(rt, newArrayObject(rt, uint32_t(L)));
  Script2Value removed = Script2Value::fromObject(rt, newArrayObject(rt, uint32_t(d)));
  appendElements(rest.object(), o, 0, s);
  for (int i = 2; i < r->argc; ++i) rest.object()->push(r->args[i]);
  appendElements(rest.object(), o, s + d, L);
  appendElements(removed.object(), o, s, s + d);
  // From here on the receiver changes. It is emptied and refilled from rest, which is complete by
  // now and does not depend on it.
  o->setLength(0, true);
  appendElements(o, rest.object(), 0, lengthOf(rest.object()));
  r->result = removed;
}

// Holds the calling timeline's clip while a sort runs and sets its sort
// flag; the flag is cleared only when the clip is still alive, also when a
// comparator unwinds.
class SortFlag {
 public:
  // Without a timeline or a script object for it, clipObject_ stays null and the destructor does
  // nothing. The reference is taken before the flag is set.
  SortFlag(Script2Runtime& rt, Script2Timeline* t) : rt_(rt), timeline_(t) {
    if (!t) return;
    Script2Object* clip = rt.host().scriptObjectOf(t);
    if (!clip) return;
    clip_ = Script2Value::fromObject(rt, clip);
    clipObject_ = clip;
    rt.host().setTimelineStateFlag(t, 0x1000, true);
  }
  // The order of the tests matters: the object is asked first whether it is torn down and whether
  // it still stands for this timeline, and only then is timeline_ passed to the host.
  ~SortFlag() {
    if (clipObject_ && !clipObject_->tornDown() && clipObject_->getTimeline() == timeline_)
      rt_.host().setTimelineStateFlag(timeline_, 0x1000, false);
  }
  // A copy would clear the flag a second time, possibly while the sort still runs.
  SortFlag(const SortFlag&) = delete;
  SortFlag& operator=(const SortFlag&) = delete;

 private:
  Script2Runtime& rt_;
  Script2Timeline* timeline_;
  Script2Value clip_;  // keeps the object (not the clip) from being freed
  Script2Object* clipObject_ = nullptr;
};

// Goes by the object's kind, not by its members. A plain object with a "length" is no array here,
// so concat adds it as one element.
bool isArrayObject(const Script2Value& v) {
  Script2Object* o = v.object();
  return o && o->kind() == kObjectArray;
}

bool isNumber(const Script2Value& v) { return v.kind() == kKindInt || v.kind() == kKindDouble; }

// Reads the arguments of sort or sortOn into one set of options, lets the sorter order an index
// list, then delivers it as 0, as indexes or as the reordered receiver. A descending sort is an
// ascending one whose finished order is reversed.
void sortArray(NativeCallRecord* r, Script2Object* o, bool byFields) {
  Script2Runtime& rt = *r->rt;
  Script2Value compareFunction;
  uint32_t options = 0;
  bool reverse = false;
  ValueStack names(rt.collector());  // field names: strings must stay rooted
  std::vector<uint32_t> bits;
  if (!byFields) {
    if (r->argc > 0) {
      const Script2Value& a0 = r->args[0];
      if (a0.kind() == kKindObject) {
        if (!a0.object()) return;
        compareFunction = a0;
      } else if (isNumber(a0)) {
        options = uint32_t(script2ToInt32(rt, a0));
      } else {
        // Any other kind of first argument, such as a text or undefined, means no sort and no
        // result.
        return;
      }
    }
    // A number in second place replaces options taken from the first argument.
    if (r->argc > 1 && isNumber(r->args[1])) options = uint32_t(script2ToInt32(rt, r->args[1]));
    reverse = (options & kSortDescending) != 0;
    options &= ~uint32_t(kSortDescending);
  } else {
    if (r->argc < 1) return;
    const Script2Value& a0 = r->args[0];
    const Script2Value& a1 = r->arg(1);
    if (Script2Object* list = a0.object()) {
      if (isArrayObject(a0) && lengthOf(list) > 0) {
        int32_t n = lengthOf(list);
        if (arrayTooLong(rt, n, "sortOn")) return;
        for (int32_t i = 0; i < n; ++i) {
          Script2Value e;
          list->getElement(i, &e);
          names.push(script2ToStringValue(rt, e));
        }
        bits.assign(size_t(n), 0);
        Script2Object* bitList = a1.object();
        // A list of options counts only if it is as long as the list of names; otherwise the bits
        // stay 0.
        if (bitList && isArrayObject(a1) && lengthOf(bitList) == n) {
          for (int32_t i = 0; i < n; ++i) {
            Script2Value e;
            bitList->getElement(i, &e);
            // The descending bit stays in each field's entry and is left to the sorter. For {2,
            // 0}, bits is {2, 0}, options is 0 and reverse stays false.
            bits[size_t(i)] = uint32_t(script2ToInt32(rt, e));
          }
          options = bits[0] & ~uint32_t(kSortDescending);
        } else if (isNumber(a1)) {
          uint32_t b = uint32_t(script2ToInt32(rt, a1));
          for (uint32_t& x : bits) x = b & ~uint32_t(kSortDescending);
          options = b & ~uint32_t(kSortDescending);
          reverse = (b & kSortDescending) != 0;
        }
      }
    } else {
      names.push(script2ToStringValue(rt, a0));
      uint32_t b = isNumber(a1) ? uint32_t(script2ToInt32(rt, a1)) : 0;
      bits.push_back(b & ~uint32_t(kSortDescending));
      options = b & ~uint32_t(kSortDescending);
      reverse = (b & kSortDescending) != 0;
    }
  }
  int32_t L = lengthOf(o);
  // A length script controls: above the ceiling no index list is built
  // (it was a fatal allocation error above 2^30).
  if (arrayTooLong(rt, L, byFields ? "sortOn" : "sort")) return;
  // Declared before the sorter, so it is destroyed after it and the flag covers the comparisons
  // and the write-back.
  SortFlag flag(rt, r->timeline);
  ArraySorter sorter(rt, r->timeline, o, L, byFields, names, bits, compareFunction, options);
  sorter.sort(0, L - 1);
  if (reverse) sorter.reverseOrder();
  // With duplicates the result is 0 and applyOrder is not reached, so the receiver keeps its
  // order.
  if ((options & kSortUnique) && !sorter.isUnique()) {
    r->result = Script2Value::fromInt(rt, 0);
    return;
  }
  if (options & kSortReturnIndexes) {
    Script2Value list = Script2Value::fromObject(rt, newArrayObject(rt, uint32_t(L)));
    sorter.indexList(list.object());
    r->result = list;
    return;
  }
  // A comparator may have torn the receiver down. The write-back is then skipped, but the object
  // is still the result.
  if (!o->tornDown()) sorter.applyOrder(o);
  r->result = Script2Value::fromObject(rt, o);
}

}  // namespace

// Method 0 goes first because the constructor, called as a function, needs no receiver. The other
// methods need one that converts to an object, or the call ends without a result.
void arrayNativeDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  uintptr_t method = r->method;
  if (method == 0) return constructArray(r);
  if (method > 12) return;
  Script2Object* o = toObject(rt, r->self);
  if (!o) return;
  // Keeps the receiver alive while comparators run; reverse also returns this value.
  Script2Value hold = Script2Value::fromObject(rt, o);
  switch (method) {
    // These are the methods that can change the receiver. The host is told before the change, even
    // if the method then declines to make it.
    case 1: case 2: case 4: case 5: case 8: case 10: case 11: case 12:
      if (isSharedData(o)) rt.host().sharedObjectChanged(o);
      break;
    default:
      break;
  }
  int32_t L = lengthOf(o);
  switch (method) {
    case 1:
      for (int i = 0; i < r->argc; ++i) o->push(r->args[i]);
      r->result = Script2Value::fromInt(rt, o->getLength());
      return;
    case 2: {
      Script2Value v;
      o->pop(&v);
      r->result = v;
      return;
    }
    // Array arguments are flattened by one level. For [1] with 4 and [5,[6]], the total is 1 + 1 +
    // 2 = 4 and the inner array stays an element. The total is checked before anything is
    // allocated.
    case 3: {
      int64_t total = L;
      for (int i = 0; i < r->argc; ++i)
        total += isArrayObject(r->args[i]) ? lengthOf(r->args[i].object()) : 1;
      if (arrayTooLong(rt, total, "concat")) return;
      Script2Value out = Script2Value::fromObject(rt, newArrayObject(rt, uint32_t(total)));
      appendElements(out.object(), o, 0, L);
      for (int i = 0; i < r->argc; ++i) {
        if (isArrayObject(r->args[i])) {
          Script2Object* a = r->args[i].object();
          appendElements(out.object(), a, 0, lengthOf(a));
        } else {
          out.object()->push(r->args[i]);
        }
      }
      r->result = out;
      return;
    }
    case 4: {
      Script2Value first;
      // Must be read before the shift, which moves index 1 onto index 0.
      o->getElement(0, &first);
      o->shiftElements(-1);
      r->result = first;
      return;
    }
    case 5:
      if (r->argc > 0) {
        // Opens argc places at the front, which the loop then fills: [2,3,4] with 8 and 9 becomes
        // [8,9,2,3,4].
        o->shiftElements(r->argc);
        for (int i = 0; i < r->argc; ++i) o->setElement(i, r->args[i]);
      }
      r->result = Script2Value::fromInt(rt, o->getLength());
      return;
    case 6: {
      if (arrayTooLong(rt, L, "slice")) return;
      int64_t s = argumentPresent(r, 0) ? normalise(script2ToInt32(rt, r->args[0]), L) : 0;
      int64_t e = argumentPresent(r, 1) ? normalise(script2ToInt32(rt, r->args[1]), L) : L;
      // An end before the start counts as an empty range: with length 3, (2, 1) gives 0 and (-2)
      // gives 3 - 1 = 2.
      int64_t count = std::max(e, s) - s;
      // The copy is kept as pending values on an array that makes the
      // records it would have been made with only when they are needed;
      // when that cannot stand for the element stores below, the array
      // is made again as they need it (no debugger sees a second one).
      if (count > 0 && !rt.debuggerAttached) {
        Script2Value copy = Script2Value::fromObject(rt, newArrayObject(rt, 0));
        copy.object()->setLength(int32_t(count), true);
        if (copy.object()->copyElementsPending(o, int32_t(s), uint32_t(count),
                                               arrayRecordCapacity(uint32_t(count)))) {
          r->result = copy;
          return;
        }
      }
      Script2Value out = Script2Value::fromObject(rt, newArrayObject(rt, uint32_t(count)));
      out.object()->setLength(int32_t(count), true);
      for (int64_t i = 0; i < count; ++i) {
        Script2Value v;
        // Only elements that exist are stored, so holes stay holes, and the length set above still
        // counts those at the end.
        if (o->getElement(int32_t(s + i), &v)) out.object()->setElement(int32_t(i), v);
      }
      r->result = out;
      return;
    }
    case 7:
    case 9: {
      std::string separator = ",";
      // Method 9 ignores its arguments and joins with a comma.
      if (method == 7 && r->argc > 0) {
        char* t = toCString(rt, r->args[0]);
        separator = t;
        std::free(t);
      }
      r->result = join(rt, o, separator.c_str());
      return;
    }
    case 8:
      return splice(r, o);
    case 10:
    case 12:
      return sortArray(r, o, method == 12);
    case 11: {
      if (arrayTooLong(rt, L, "reverse")) return;
      // Swaps pairs from both ends inwards. Both values are read before either is written, and the
      // middle element of an odd length stays. For length 0, k starts at -1 and the loop does not
      // run.
      for (int32_t i = 0, k = L - 1; i < k; ++i, --k) {
        Script2Value a, b;
        bool ha = o->getElement(i, &a), hb = o->getElement(k, &b);
        (void)ha;
        (void)hb;
        o->setElement(i, b);
        o->setElement(k, a);
      }
      r->result = hold;
      return;
    }
    default:
      return;
  }
}

}  // namespace tq::script2
