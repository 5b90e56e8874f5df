// pc::Value: a script value word as precompiled bodies see it, and the typed
// argument buffer's encoding.
//
// A Value has no numeric conversions and no ==: a body says which operation
// it means (f.toInt32, f.equals, f.strictEquals), as the script would.
// Numbers are boxed through the frame (f.number), which owns the collector.
//
// The word layout is the VM's (vm/core/values/atom.h); this header repeats
// only the tag numbers, and the support library checks them against the VM's
// at compile time. Nothing here includes a VM header.
#pragma once

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <limits>

namespace tq {

class AbcEnv;
class DispatchTable;
class MethodEnv;
class Namespace;
class ScriptCore;
class ScriptObject;
class String;
class Toplevel;

namespace pc {

struct AotAbcInfo;

inline constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr float NaNf = std::numeric_limits<float>::quiet_NaN();
inline constexpr double Infinity = std::numeric_limits<double>::infinity();

class Value {
 public:
  enum : uintptr_t {
    kTagMask = 7,
    kObjectTag = 1,
    kStringTag = 2,
    kNamespaceTag = 3,
    kUndefinedWord = 4,
    kBooleanTag = 5,
    kIntegerTag = 6,
    kDoubleTag = 7,
    kFalseWord = 5,
    kTrueWord = 13,
  };

  constexpr Value() = default;  // undefined
  static constexpr Value undefined() { return Value(kUndefinedWord); }
  static constexpr Value null() { return Value(kObjectTag); }
  static constexpr Value of(bool b) { return Value(b ? kTrueWord : kFalseWord); }
  static constexpr Value of(int32_t v) { return Value((uintptr_t(int64_t(v)) << 3) | kIntegerTag); }
  static constexpr Value of(uint32_t v) { return Value((uintptr_t(v) << 3) | kIntegerTag); }
  static Value of(String* s) { return Value(s ? std::bit_cast<uintptr_t>(s) | kStringTag : kStringTag); }
  static Value of(Namespace* n) {
    return Value(n ? std::bit_cast<uintptr_t>(n) | kNamespaceTag : kNamespaceTag);
  }
  static Value ofObject(ScriptObject* o) {
    return Value(o ? std::bit_cast<uintptr_t>(o) | kObjectTag : kObjectTag);
  }
  static constexpr Value fromWord(uintptr_t w) { return Value(w); }

  constexpr uintptr_t word() const { return w_; }
  constexpr uint32_t tag() const { return uint32_t(w_ & kTagMask); }
  // Every word below 4 is a typed null.
  constexpr bool isNull() const { return w_ < 4; }
  constexpr bool isUndefined() const { return w_ == kUndefinedWord; }
  constexpr bool isNullOrUndefined() const { return isNull() || isUndefined(); }
  constexpr bool isObject() const { return tag() == kObjectTag && w_ >= 4; }
  constexpr bool isString() const { return tag() == kStringTag && w_ >= 4; }
  constexpr bool isInt() const { return tag() == kIntegerTag; }
  constexpr bool isBoolean() const { return tag() == kBooleanTag; }
  // The object of an object value, else null.
  ScriptObject* object() const {
    return isObject() ? std::bit_cast<ScriptObject*>(w_ & ~uintptr_t(kTagMask)) : nullptr;
  }
  String* string() const {
    return isString() ? std::bit_cast<String*>(w_ & ~uintptr_t(kTagMask)) : nullptr;
  }

  // Equality is an operation of the frame: abstract or strict.
  bool operator==(const Value&) const = delete;

 private:
  explicit constexpr Value(uintptr_t w) : w_(w) {}
  uintptr_t w_ = kUndefinedWord;
};

// The values a typed call passes to a method's `...rest`:
// `p.sum(1.5, {pc::Value::of(2), v})`, or a TempValues of any length.
struct Rest {
  const Value* values = nullptr;
  uint32_t count = 0;
  Rest() = default;
  Rest(const Value* v, uint32_t n) : values(v), count(n) {}
  // The list's array lives to the end of the call's full expression, which
  // is as long as a Rest is used.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winit-list-lifetime"
  Rest(std::initializer_list<Value> l)  // NOLINT(google-explicit-constructor)
      : values(l.begin()), count(uint32_t(l.size())) {}
#pragma GCC diagnostic pop
};

// The typed buffer's encoding of `undefined` as a method result.
inline constexpr uint64_t kUndefinedBits = Value::kUndefinedWord;

}  // namespace pc
}  // namespace tq

namespace pc = tq::pc;
