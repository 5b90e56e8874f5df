/*
 * Builds and converts the tagged words behind script values, binds values to variable paths, and
 * runs the growable stack that holds them. Makers choose a tag and box a number only when the
 * inline integer form cannot hold it. Readers first look through a bound cell to the word it
 * wraps. Wherever a word is replaced, the new one is retained and stored before the old one is
 * released, because a release can run a reap that reaches the same slot.
 */
#include "script2/objects/value.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gc/heap/page_heap.h"
#include "platform/numeric/double_to_int.h"
#include "platform/text/glint_string.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "script2/objects/string.h"

namespace tq::script2 {

// A null cell reads as undefined. The recursion ends after one level, because setValue unwraps a
// word before the cell stores it.
int kindOfBoundWord(uintptr_t w) {
  auto* cell = static_cast<BoundVariableCell*>(wordPointer(w));
  return cell ? kindOfWord(cell->value()) : kKindUndefined;
}

uintptr_t unwrapBoundWord(uintptr_t w) {
  auto* cell = static_cast<BoundVariableCell*>(wordPointer(w));
  return cell ? cell->value() : kWordUndefined;
}

namespace {

// Widening to pointer size before the shift keeps the sign: 5 becomes 40, and -1 becomes a word
// with all bits set but the low three. Those three bits stay zero, which is the integer tag.
uintptr_t inlineInt(int32_t v) {
  return uintptr_t(intptr_t(v)) << 3;
}

uintptr_t boxDouble(Collector* c, double d) {
  auto* p = static_cast<double*>(c->alloc(sizeof(double), 0));
  *p = d;
  return reinterpret_cast<uintptr_t>(p) | kTagDouble;
}

}  // namespace

// The count is stored one higher than its meaning: 2 is one reference and 1 is none. Subtracting 1
// therefore leaves a live object at count zero.
void releaseLastCount(RcObjectBase* o) {
  if (std::uncaught_exceptions() > 0) {
    rcWord(o) -= 1;  // count zero, outside the table: the next sweep decides
    return;
  }
  rcDecrement(o);
}

Script2Value Script2Value::boxedInt(Script2Runtime& rt, int32_t v) {
  return Script2Value(boxDouble(rt.collector(), double(v)), 0);
}

Script2Value Script2Value::fromNumber(Script2Runtime& rt, double d) {
  // Truncate (saturating, NaN gives 0), keep the low 29 bits sign-extended,
  // and use the integer form only when it is the same number.
  int32_t i = numeric::saturatingDoubleToInt32(d);
  // For 268435456 the shift reaches the sign bit and comes back as -268435456, which differs from
  // d, so the number is boxed. NaN equals nothing and is boxed too, while -0.0 equals 0 and
  // becomes the integer 0.
  int32_t low = int32_t(uint32_t(i) << 3) >> 3;
  if (double(low) == d) return Script2Value(inlineInt(low), 0);
  return Script2Value(boxDouble(rt.collector(), d), 0);
}

Script2Value Script2Value::fromSignedNumber(Script2Runtime& rt, double d) {
  // The sign bit has to be tested, since -0.0 == 0 holds and fromNumber would drop the sign.
  if (d == 0 && std::signbit(d)) return Script2Value(boxDouble(rt.collector(), d), 0);
  return fromNumber(rt, d);
}

Script2Value Script2Value::fromCString(Script2Runtime& rt, const char* text, int version) {
  if (!text) {
    if (version < 6) return Script2Value();
    return fromStringObject(rt.emptyString());
  }
  return fromStringObject(Script2String::fromUtf8(rt, text, version));
}

Script2Value Script2Value::fromGlintString(Script2Runtime& rt, const GlintString& text,
                                           int version) {
  return fromCString(rt, text.isCleared() ? nullptr : text.text(), version);
}

// String words are not counted, so the raw constructor is enough and no retain is needed.
Script2Value Script2Value::fromStringObject(Script2String* s) {
  return Script2Value(reinterpret_cast<uintptr_t>(s) | kTagString, 0);
}

Script2Value Script2Value::fromObject(Script2Runtime& rt, Script2Object* o) {
  if (!o) return Script2Value();
  if (!rt.host().mayAccessObject(o)) return Script2Value();
  if (Script2Timeline* t = o->getTimeline()) {
    Script2Object* clip = rt.host().scriptObjectOf(t);
    // When the host has no script object for the timeline, the object passed in supplies the
    // handle.
    if (!clip) clip = o;
    ClipHandle* h = clip->getClipHandle();
    if (!h) return Script2Value();
    return Script2Value(reinterpret_cast<uintptr_t>(h) | kTagClip, 0);
  }
  // Object words are counted, so this goes through fromWord, which takes the reference the result
  // will later release.
  return fromWord(reinterpret_cast<uintptr_t>(o) | kTagObject);
}

Script2Value Script2Value::fromClipObject(Script2Runtime& rt, Script2Object* o) {
  if (!o || !o->getTimeline()) return fromObject(rt, o);
  if (!rt.host().canAccessObject(o)) return Script2Value();
  ClipHandle* h = o->getClipHandle();
  if (!h) return Script2Value();
  return Script2Value(reinterpret_cast<uintptr_t>(h) | kTagClip, 0);
}

Script2Value Script2Value::newObject(Script2Runtime& rt) {
  Script2Object* o = Script2Object::create(rt);
  recordNewObject(rt, o);
  return fromObject(rt, o);
}

Script2Value Script2Value::newArray(Script2Runtime& rt) {
  Script2Object* a = Script2Object::create(rt, 4, kObjectArray);
  recordNewObject(rt, a);
  // The value is made before the length member is added, so it can hold its reference to the array
  // while setMember runs.
  Script2Value v = fromObject(rt, a);
  a->setMember(Script2Value::fromName(rt.nameLength()), Script2Value::fromInt(rt, 0),
               kAttrDontEnum | kAttrDontDelete);
  return v;
}

bool Script2Value::isNonEmptyName() const {
  uintptr_t w = unwrapped();
  return (w & 7) == kTagName && wordPointer(w) &&
         static_cast<Script2String*>(wordPointer(w))->length() > 0;
}

// Meant for integer and double kinds only: any other tag's pointer bits would be read as the
// address of a double.
double Script2Value::doubleValue() const {
  uintptr_t w = unwrapped();
  if ((w & 7) == kTagInt) return double(intValue());
  auto* p = static_cast<double*>(wordPointer(w));
  return p ? *p : 0.0;
}

namespace {
char* newEmptyText() {
  char* r = static_cast<char*>(std::malloc(1));
  if (!r) heapOutOfMemory();
  r[0] = 0;
  return r;
}
}  // namespace

char* Script2Value::copyStringText() const {
  if (Script2String* s = string()) return s->toCodePageOrUtf8();
  return newEmptyText();
}

char* Script2Value::copyStringUtf8() const {
  if (Script2String* s = string()) return s->toUtf8();
  return newEmptyText();
}

Script2Value Script2Value::getBoundPath() const {
  if ((w_ & 7) != kTagBound || !wordPointer(w_)) return Script2Value();
  return fromWord(static_cast<BoundVariableCell*>(wordPointer(w_))->path());
}

void storeAtomIfChanged(uintptr_t* slot, uintptr_t w) {
  // Comparing unwrapped words keeps a binding in place: a slot bound to a cell wrapping 5 is left
  // alone when a plain 5 is stored. Boxed doubles compare by address, so an equal number in
  // another box is still stored.
  if (unwrapWord(*slot) == unwrapWord(w)) return;
  retainWord(w);
  if (isTracedWord(w)) {
    Collector* c = Collector::collectorOf(wordPointer(w));
    // Only the slot address is known here, so the collector looks up the object containing it.
    if (c->marking()) gcWriteBarrierFindContainerSlow(c, slot);
  }
  uintptr_t old = *slot;
  *slot = w;
  releaseWord(old);
}

// Clearing both fields here gives back their references, and the field destructors that follow
// find nothing left to release.
BoundVariableCell::~BoundVariableCell() {
  path_.setIfChanged(kWordUndefined);
  value_.setIfChanged(kWordUndefined);
}

bool BoundVariableCell::gcTrace(Collector* c, size_t) {
  path_.trace(c);
  value_.trace(c);
  return false;
}

uintptr_t boundWordFor(Script2Runtime& rt, uintptr_t current, const Script2Value& path) {
  if (path.kind() == kKindName) {
    auto* cell = new (rt.collector()) BoundVariableCell();
    // Unwrapping first means that rebinding a bound slot makes a new cell around the plain value,
    // never a cell inside a cell.
    cell->setValue(unwrapWord(current));
    cell->setPath(path.unwrapped());
    return reinterpret_cast<uintptr_t>(cell) | kTagBound;
  }
  return unwrapWord(current);
}

void bindVariablePath(Script2Runtime& rt, Script2Value& slot, const Script2Value& path) {
  // With no name to bind and no cell to remove, the slot is already in its final state.
  if (path.kind() != kKindName && (slot.word() & 7) != kTagBound) return;
  slot.assignWord(boundWordFor(rt, slot.word(), path));
}

bool Script2Host::deleteMemberTracked(Script2Object* o, const Script2Value& name) {
  return o->deleteMember(name);
}

// --- value stack --------------------------------------------------------------

ValueStack::ValueStack(Collector* c, bool* abortFlag) : root_(c, nullptr, 0), abortFlag_(abortFlag) {}

ValueStack::~ValueStack() {
  for (uint32_t i = 0; i < length_; ++i) {
    uintptr_t w = slots_[i];
    // The slot is cleared before the release, so nothing that runs during a reap finds the
    // released word still on the stack.
    slots_[i] = kWordUndefined;
    releaseWord(w);
  }
  root_.setRange(nullptr, 0);
  std::free(slots_ ? slots_ - 2 : nullptr);
}

bool ValueStack::reserve(uint32_t n) {
  // 64-bit sums: a count near 2^32 must not wrap into a small request.
  uint64_t needed = uint64_t(length_) + n;
  if (needed <= capacity_) return true;
  if (needed > kMaxValues) {
    // Too many values for one script-2 call: the call ends, the process
    // does not.
    if (abortFlag_) *abortFlag_ = true;
    return false;
  }
  // Growth doubles unless the request needs more: from 200 full slots, 100 more gives 400, but 300
  // more gives 500.
  uint64_t next =
      (capacity_ != 0 && needed <= uint64_t(capacity_) * 2) ? uint64_t(capacity_) * 2 : needed;
  if (next < 128) next = 128;
  // Doubling may pass the ceiling, but needed was checked against it above, so the clamped size
  // still fits the request.
  if (next > kMaxValues) next = kMaxValues;
  // Two header words (element size, count) precede the values.
  auto* block = static_cast<uintptr_t*>(std::malloc((next + 2) * sizeof(uintptr_t)));
  if (!block) heapOutOfMemory();
  block[0] = sizeof(uintptr_t);
  block[1] = next;
  uintptr_t* fresh = block + 2;
  // The whole capacity is registered as a root, so the unused slots must hold valid words too.
  for (uint64_t i = 0; i < next; ++i) fresh[i] = kWordUndefined;
  // The references move with the bits: nothing is retained here, and the old block is freed
  // without releases.
  if (length_) std::memcpy(fresh, slots_, length_ * sizeof(uintptr_t));
  // The new range is registered before the old storage goes, so the values
  // are never outside a root.
  root_.setRange(fresh, next * sizeof(uintptr_t));
  if (slots_) std::free(slots_ - 2);
  slots_ = fresh;
  capacity_ = uint32_t(next);
  return true;
}

uint32_t ValueStack::pushUndefined(uint32_t n) {
  uint32_t old = length_;
  if (!reserve(n)) return old;
  for (uint32_t i = 0; i < n; ++i) slots_[old + i] = kWordUndefined;
  length_ += n;
  return old;
}

void ValueStack::pushGrowing(const Script2Value& v) {
  // Reserving comes first because it may replace slots_. On failure the value is dropped before
  // its count is touched.
  if (!reserve(1)) return;
  retainWord(v.word());
  slots_[length_++] = v.word();
}

void ValueStack::drop(uint32_t n) {
  // Asking for more than the stack holds just empties it.
  while (n-- && length_) {
    uintptr_t w = slots_[--length_];
    slots_[length_] = kWordUndefined;
    releaseWord(w);
  }
}

void ValueStack::set(uint32_t i, const Script2Value& v) {
  if (i >= length_) return;
  retainWord(v.word());
  uintptr_t old = slots_[i];
  slots_[i] = v.word();
  releaseWord(old);
}

}  // namespace tq::script2
