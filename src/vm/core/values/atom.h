// The value word: every script value the VM stores, passes or returns is one
// 64-bit word. Precompiled code and the native tables depend on this layout,
// so it never changes:
//
//   bits 0-2  tag        bits 3-63  payload
//   0 no kind   (only the word 0)        4 undefined (the word 4) or boxed float
//   1 object    pointer | 1              5 boolean   false 5, true 13
//   2 string    pointer | 2              6 integer   value << 3 (61-bit signed)
//   3 namespace pointer | 3              7 double    pointer to an 8-byte box | 7
//
// Every word below 4 is a typed null (0 none, 1 object, 2 string, 3
// namespace); conversions treat them alike. A tag-4 word other than 4 is a
// float when the first byte of its 4 KB block is the float cell tag (1); any
// other tag-4 word reads as undefined.
//
// This header holds what needs no string or object: encoding, boxing and the
// store helpers. Conversions that can meet strings or objects live with the
// script core (vm/core/objects/atom_conversions.h).
#pragma once

#include <cstdint>
#include <cstring>

#include "gc/collector/collector.h"
#include "gc/collector/gc_object.h"
#include "platform/numeric/double_to_int.h"

namespace tq {

using Atom = uintptr_t;
static_assert(sizeof(Atom) == 8, "the value word is 64 bits");

enum AtomTag : uint32_t {
  kAtomNone = 0,
  kAtomObject = 1,
  kAtomString = 2,
  kAtomNamespace = 3,
  kAtomSpecial = 4,  // undefined or boxed float
  kAtomBoolean = 5,
  kAtomInteger = 6,
  kAtomDouble = 7,
};

constexpr Atom kAtomTagMask = 7;
constexpr Atom kNoValueAtom = 0;
constexpr Atom kNullObjectAtom = 1;
constexpr Atom kNullStringAtom = 2;
constexpr Atom kNullNamespaceAtom = 3;
constexpr Atom kUndefinedAtom = 4;
constexpr Atom kFalseAtom = 5;
constexpr Atom kTrueAtom = 13;

// Block tag of the collector's boxed-float cells.
constexpr uint8_t kFloatCellBlockTag = 1;

inline constexpr uint32_t atomTag(Atom a) {
  return uint32_t(a & kAtomTagMask);
}
inline constexpr bool atomIsNull(Atom a) {
  return a < 4;
}
inline constexpr bool atomIsUndefinedWord(Atom a) {
  return a == kUndefinedAtom;
}
inline void* atomPointer(Atom a) {
  return reinterpret_cast<void*>(a & ~kAtomTagMask);
}
inline constexpr bool atomIsBoolean(Atom a) {
  return atomTag(a) == kAtomBoolean;
}
inline constexpr bool atomIsInteger(Atom a) {
  return atomTag(a) == kAtomInteger;
}
inline constexpr bool atomIsDouble(Atom a) {
  return atomTag(a) == kAtomDouble;
}
// Non-null object, string or namespace.
inline constexpr bool atomIsObject(Atom a) {
  return atomTag(a) == kAtomObject && a >= 4;
}
inline constexpr bool atomIsString(Atom a) {
  return atomTag(a) == kAtomString && a >= 4;
}
inline constexpr bool atomIsNamespace(Atom a) {
  return atomTag(a) == kAtomNamespace && a >= 4;
}

// A tag-4 word other than undefined whose block carries the float cell tag.
inline bool atomIsFloat(Atom a) {
  if (atomTag(a) != kAtomSpecial || a == kUndefinedAtom) return false;
  return *reinterpret_cast<const uint8_t*>(a & ~Atom(4095)) == kFloatCellBlockTag;
}
// Undefined, or a tag-4 word that is not a float (read as undefined).
inline bool atomIsUndefined(Atom a) {
  return atomTag(a) == kAtomSpecial && !atomIsFloat(a);
}
inline bool atomIsNumber(Atom a) {
  uint32_t t = atomTag(a);
  return t == kAtomInteger || t == kAtomDouble || atomIsFloat(a);
}

// --- integers -----------------------------------------------------------------

// The payload of an integer or boolean word, read as a signed 61-bit value.
inline constexpr int64_t atomGetInt(Atom a) {
  return int64_t(a) >> 3;
}
inline constexpr Atom atomFromInt32(int32_t v) {
  return (Atom(int64_t(v)) << 3) | kAtomInteger;
}
inline constexpr Atom atomFromUint32(uint32_t v) {
  return (Atom(v) << 3) | kAtomInteger;
}
inline constexpr Atom atomFromInt64(int64_t v) {
  return (Atom(v) << 3) | kAtomInteger;
}
inline constexpr Atom atomFromBool(bool b) {
  return b ? kTrueAtom : kFalseAtom;
}
inline constexpr bool atomIntFitsInt32(Atom a) {
  int64_t v = atomGetInt(a);
  return v >= INT32_MIN && v <= INT32_MAX;
}

// --- boxed numbers ----------------------------------------------------------

inline double atomDoubleValue(Atom a) {
  double d;
  std::memcpy(&d, atomPointer(a), sizeof d);
  return d;
}
inline float atomFloatValue(Atom a) {
  float f;
  std::memcpy(&f, atomPointer(a), sizeof f);
  return f;
}

// An 8-byte pointer-free block holding d, tagged 7 (never shared, immutable).
Atom atomBoxDouble(Collector* c, double d);
// A boxed float in the collector's tagged float cells.
Atom atomBoxFloat(Collector* c, float f);
// Integer word when d is an int32 value other than -0, else a boxed double.
Atom atomFromDouble(Collector* c, double d);

// --- double to int32 ------------------------------------------------------

// ToInt32: NaN, infinities and zeros give 0; otherwise the truncated value
// modulo 2^32 read as signed.
inline int32_t doubleToInt32(double d) {
  return numeric::modularDoubleToInt32(d);
}
// Saturating truncation first (cheap); only the two saturation values are
// recomputed with the modular rule.
inline int32_t doubleToInt32Fast(double d) {
  int32_t i = numeric::saturatingDoubleToInt32(d);
  if (i == INT32_MAX || i == INT32_MIN) return doubleToInt32(d);
  return i;
}

// --- stores into collected memory -------------------------------------------
// Every atom written into a collected object goes through one of these, so
// reference counts and incremental marking stay right.

inline RcObjectBase* atomCountedTarget(Atom a) {
  uint32_t t = atomTag(a);
  if (a < 4 || t == 0 || t > kAtomNamespace) return nullptr;
  return static_cast<RcObjectBase*>(atomPointer(a));
}

inline void gcInitAtomSlot(Collector* c, const void* container, Atom* slot, Atom value) {
  uint32_t t = atomTag(value);
  if (value == 0 || value == kUndefinedAtom || t == kAtomBoolean || t == kAtomInteger) {
    *slot = value;
    return;
  }
  rcIncrement(atomCountedTarget(value));
  if (c->marking()) c->barrierSlow(container);
  *slot = value;
}

inline void gcWriteBarrierAtom(Collector* c, const void* container, Atom* slot, Atom value) {
  rcDecrement(atomCountedTarget(*slot));
  gcInitAtomSlot(c, container, slot, value);
}

inline void gcClearAtomSlot(Atom* slot) {
  rcDecrement(atomCountedTarget(*slot));
  *slot = 0;
}

inline void releaseAtoms(Atom* slots, int32_t n) {
  for (int32_t i = 0; i < n; ++i) gcClearAtomSlot(&slots[i]);
}
inline void releaseAtomsToNull(Atom* slots, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    rcDecrement(atomCountedTarget(slots[i]));
    slots[i] = kNullObjectAtom;
  }
}

}  // namespace tq
