// The typed-entry calling convention, in one place: every typed entry
// (generated invokers, native thunks, first-call stubs, the debugger
// wrapper) has the signature below, and the native atom invoker, the typed
// call helpers and generated code all read and write its argument buffer
// and its result with these functions.
//
// The buffer has one 8-byte slot per argument, the receiver in slot 0 and
// declared parameter i in slot i; arguments beyond the declared ones follow
// as value words. A slot and the result hold, by declared type:
//   Boolean, int, uint   the 32-bit value in the low half (high half 0)
//   float                its 32-bit pattern in the low half
//   Number               the double's 64 bits
//   String, Namespace,   the untagged pointer, 0 for null
//   class types
//   untyped, Object,     the value word
//   void (result)
// Nothing comes back in a floating-point register.
//
// Depends on nothing of the virtual machine, so generated code can include
// it without pulling in the object model.
#pragma once

#include <bit>
#include <cstdint>

namespace tq {

class MethodEnv;

// Also declared by the method description; both spell the same type.
using TypedEntry = uint64_t (*)(MethodEnv* env, int32_t argc, uint64_t* a);

namespace typed {

inline constexpr uint64_t fromBool(bool b) { return b ? 1 : 0; }
inline constexpr uint64_t fromInt32(int32_t v) { return uint64_t(uint32_t(v)); }
inline constexpr uint64_t fromUint32(uint32_t v) { return uint64_t(v); }
inline constexpr uint64_t fromDouble(double d) { return std::bit_cast<uint64_t>(d); }
inline constexpr uint64_t fromFloat(float f) { return uint64_t(std::bit_cast<uint32_t>(f)); }
inline uint64_t fromPointer(const void* p) { return uint64_t(reinterpret_cast<uintptr_t>(p)); }

// Only the low half counts for the 32-bit kinds: a writer may leave the
// high half as it was.
inline constexpr bool toBool(uint64_t s) { return uint32_t(s) != 0; }
inline constexpr int32_t toInt32(uint64_t s) { return int32_t(uint32_t(s)); }
inline constexpr uint32_t toUint32(uint64_t s) { return uint32_t(s); }
inline constexpr double toDouble(uint64_t s) { return std::bit_cast<double>(s); }
inline constexpr float toFloat(uint64_t s) { return std::bit_cast<float>(uint32_t(s)); }
template <class T>
inline T* toPointer(uint64_t s) {
  return reinterpret_cast<T*>(uintptr_t(s));
}

}  // namespace typed

namespace exec {

// How a declared type travels in a typed buffer.
enum class TypedKind : uint8_t {
  kValue,      // untyped: the value word as it is
  kObject,     // Object: the value word, undefined turned into null
  kVoid,       // void and the null type: 0 as an argument, undefined as a result
  kBoolean,
  kInt,
  kUint,
  kNumber,
  kFloat,
  kString,     // untagged pointers, 0 for null
  kNamespace,
  kClass,
};

// An argument a native caller already holds in the buffer encoding of
// `kind` (an object or string as its pointer, 0 for null).
struct TypedArgument {
  TypedKind kind;
  uint64_t bits;
};

}  // namespace exec

}  // namespace tq
