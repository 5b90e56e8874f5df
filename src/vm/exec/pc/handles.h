// Handles: the C++ types of script objects in precompiled code.
//
// Every class is a nullable handle type without members (one word: the
// object pointer, null for null); its typed operations live on `NN<T>`, the
// non-null form that only `f.deref` (1009) or the invokers (receivers are
// never null) produce. Handles convert implicitly to their bases and to
// Value; a Value becomes a handle only through f.coerce, f.as or f.is.
//
// Slot accessors read and write at the byte offsets the VM computed for the
// class, held in process-wide link cells (all cores compute the same
// numbers); a sealed class's accessors carry the offsets declgen computed
// as constants too, used once the link found the VM's layout the same
// (LayoutState). Reference slots are written through the VM's store helper
// (write barrier and reference count), out of line.
//
// No VM header is included: this header is in every body file.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "vm/exec/pc/value.h"

namespace tq::pc {

// A class by library and class number: `lib` names the library record
// (null for the builtin library, whose classes come from the toplevel's
// class table).
struct ClassRef {
  const AotAbcInfo* lib;
  uint32_t index;
};

// --- link cells ---------------------------------------------------------------

// A cell nobody filled yet: dispatch id 0 and offset 0 are valid numbers.
inline constexpr uint32_t kUnfilled = 0xFFFFFFFFu;

// A link cell: a number every core computes alike (a slot's byte offset or
// a dispatch id), read and filled with relaxed atomic operations. They are
// the compiler's builtins rather than std::atomic, whose header brings
// every body file tens of thousands of lines.
class LinkCell {
 public:
  constexpr LinkCell(uint32_t v = kUnfilled) : v_(v) {}  // NOLINT(google-explicit-constructor)
  LinkCell(const LinkCell&) = delete;
  LinkCell& operator=(const LinkCell&) = delete;
  uint32_t load() const { return __atomic_load_n(&v_, __ATOMIC_RELAXED); }
  // Stores v when the cell holds `expected`; otherwise answers false with
  // what it holds in `expected`.
  bool fill(uint32_t& expected, uint32_t v) {
    return __atomic_compare_exchange_n(&v_, &expected, v, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
  }

 private:
  uint32_t v_;
};

[[noreturn]] void unfilledLinkCell();

// Debug builds refuse a cell that was never filled: its class was never
// resolved in this process, so the access has no object of that class.
inline uint32_t cellValue(const LinkCell& cell) {
  uint32_t v = cell.load();
#ifndef NDEBUG
  if (v == kUnfilled) unfilledLinkCell();
#endif
  return v;
}

// Whether a sealed class's accessors may use the slot offsets declgen
// computed: unknown until the class's first link, then fixed (the VM's
// layout is the tool's) or named (it differs; the cells serve). Set once
// per process by the link hook, read with a relaxed load like the cells.
class LayoutState {
 public:
  enum : uint8_t { kUnknown = 0, kFixed = 1, kNamed = 2 };
  constexpr LayoutState() = default;
  LayoutState(const LayoutState&) = delete;
  LayoutState& operator=(const LayoutState&) = delete;
  bool fixed() const { return __atomic_load_n(&v_, __ATOMIC_RELAXED) == kFixed; }
  uint8_t load() const { return __atomic_load_n(&v_, __ATOMIC_RELAXED); }
  // Stores v when nothing was decided yet; otherwise answers false with the
  // decision in `expected`.
  bool decide(uint8_t& expected, uint8_t v) {
    return __atomic_compare_exchange_n(&v_, &expected, v, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
  }
  // Tests only: forget the decision.
  void resetForTesting() { __atomic_store_n(&v_, kUnknown, __ATOMIC_RELAXED); }

 private:
  uint8_t v_ = kUnknown;
};

// --- slot loads and stores ------------------------------------------------------

template <class T>
inline T loadScalar(const ScriptObject* p, const LinkCell& cell) {
  T v;
  std::memcpy(&v, reinterpret_cast<const char*>(p) + cellValue(cell), sizeof v);
  return v;
}
template <class T>
inline void storeScalar(ScriptObject* p, const LinkCell& cell, T v) {
  std::memcpy(reinterpret_cast<char*>(p) + cellValue(cell), &v, sizeof v);
}

template <class T>
inline T loadI32(const ScriptObject* p, const LinkCell& c) { return loadScalar<int32_t>(p, c); }
template <class T>
inline T loadU32(const ScriptObject* p, const LinkCell& c) { return loadScalar<uint32_t>(p, c); }
template <class T>
inline T loadF64(const ScriptObject* p, const LinkCell& c) { return loadScalar<double>(p, c); }
template <class T>
inline T loadF32(const ScriptObject* p, const LinkCell& c) { return loadScalar<float>(p, c); }
// Boolean slots are 32-bit words.
template <class T>
inline T loadBool(const ScriptObject* p, const LinkCell& c) { return loadScalar<int32_t>(p, c) != 0; }
inline void storeI32(ScriptObject* p, const LinkCell& c, int32_t v) { storeScalar(p, c, v); }
inline void storeU32(ScriptObject* p, const LinkCell& c, uint32_t v) { storeScalar(p, c, v); }
inline void storeF64(ScriptObject* p, const LinkCell& c, double v) { storeScalar(p, c, v); }
inline void storeF32(ScriptObject* p, const LinkCell& c, float v) { storeScalar(p, c, v); }
inline void storeBool(ScriptObject* p, const LinkCell& c, bool v) { storeScalar(p, c, int32_t(v)); }

// A sealed class's slot at its constant offset `at` once the link found the
// class laid out as declgen computed; through its cell otherwise. The same
// value either way: a subclass's instance keeps its bases' offsets.
// The constant offset is the expected path and stays a straight line: the
// load at `at` right after the state's test (merged, the two paths cost a
// select of the offset on every read).
template <class T>
inline T loadScalarAt(const ScriptObject* p, const LinkCell& cell, const LayoutState& s, uint32_t at) {
  T v;
  if (__builtin_expect(s.fixed(), 1))
    std::memcpy(&v, reinterpret_cast<const char*>(p) + at, sizeof v);
  else
    v = loadScalar<T>(p, cell);
  return v;
}
template <class T>
inline void storeScalarAt(ScriptObject* p, const LinkCell& cell, const LayoutState& s, uint32_t at, T v) {
  std::memcpy(reinterpret_cast<char*>(p) + (s.fixed() ? at : cellValue(cell)), &v, sizeof v);
}
template <class T>
inline T loadI32(const ScriptObject* p, const LinkCell& c, const LayoutState& s, uint32_t at) {
  return loadScalarAt<int32_t>(p, c, s, at);
}
template <class T>
inline T loadU32(const ScriptObject* p, const LinkCell& c, const LayoutState& s, uint32_t at) {
  return loadScalarAt<uint32_t>(p, c, s, at);
}
template <class T>
inline T loadF64(const ScriptObject* p, const LinkCell& c, const LayoutState& s, uint32_t at) {
  return loadScalarAt<double>(p, c, s, at);
}
template <class T>
inline T loadF32(const ScriptObject* p, const LinkCell& c, const LayoutState& s, uint32_t at) {
  return loadScalarAt<float>(p, c, s, at);
}
template <class T>
inline T loadBool(const ScriptObject* p, const LinkCell& c, const LayoutState& s, uint32_t at) {
  return loadScalarAt<int32_t>(p, c, s, at) != 0;
}
inline void storeI32(ScriptObject* p, const LinkCell& c, const LayoutState& s, uint32_t at, int32_t v) {
  storeScalarAt(p, c, s, at, v);
}
inline void storeU32(ScriptObject* p, const LinkCell& c, const LayoutState& s, uint32_t at, uint32_t v) {
  storeScalarAt(p, c, s, at, v);
}
inline void storeF64(ScriptObject* p, const LinkCell& c, const LayoutState& s, uint32_t at, double v) {
  storeScalarAt(p, c, s, at, v);
}
inline void storeF32(ScriptObject* p, const LinkCell& c, const LayoutState& s, uint32_t at, float v) {
  storeScalarAt(p, c, s, at, v);
}
inline void storeBool(ScriptObject* p, const LinkCell& c, const LayoutState& s, uint32_t at, bool v) {
  storeScalarAt(p, c, s, at, int32_t(v));
}

// Reference slots: String*, Namespace*, a handle (untagged pointer) or a
// Value (a value word).
uintptr_t loadRefWord(const ScriptObject* p, uint32_t offset);
// Through the VM's store helper: write barrier and reference count. The
// slot's kind decides how the word is stored.
void storeRefWord(ScriptObject* p, uint32_t offset, uintptr_t word, bool valueWord);

// --- handles --------------------------------------------------------------------

struct ObjectHandle {
  ScriptObject* p = nullptr;
  struct Ops;
  struct Class;
  struct Super;
  bool isNull() const { return p == nullptr; }
  operator Value() const { return Value::ofObject(p); }  // NOLINT(google-explicit-constructor)
};
// Members of a non-null object.
struct ObjectHandle::Ops {
  ScriptObject* p;
  ScriptObject* object() const { return p; }
  operator Value() const { return Value::ofObject(p); }  // NOLINT(google-explicit-constructor)
};
// The base versions of a class's methods and accessors on a non-null
// receiver (`f.super_<B>(self)`): each member calls through `table_`, the
// dispatch table of the running method's class's base, by the same dispatch
// id its Ops member uses on the receiver's own table. Made only by the frame.
struct ObjectHandle::Super {
  ScriptObject* p = nullptr;
  const DispatchTable* table_ = nullptr;
};

struct InterfaceHandle : ObjectHandle {
  struct Ops;
  struct Class;
};
struct InterfaceHandle::Ops : ObjectHandle::Ops {};

// A class object.
struct ClassHandle : ObjectHandle {
  struct Ops;
};
struct ClassHandle::Ops : ObjectHandle::Ops {
  // The class's prototype object.
  Value prototype() const;
};

// A script's global object.
struct ScriptHandle : ObjectHandle {
  struct Ops;
};
struct ScriptHandle::Ops : ObjectHandle::Ops {};

template <class T>
T handleOf(ScriptObject* o) {
  T h;
  h.p = o;
  return h;
}

// A reference slot as String*, Namespace*, a handle or a Value.
template <class T>
inline T loadRef(const ScriptObject* p, const LinkCell& c) {
  uintptr_t w = loadRefWord(p, cellValue(c));
  if constexpr (std::is_same_v<T, Value>)
    return Value::fromWord(w);
  else if constexpr (std::is_pointer_v<T>)
    return std::bit_cast<T>(w);
  else
    return handleOf<T>(std::bit_cast<ScriptObject*>(w));
}
template <class T>
inline void storeRef(ScriptObject* p, const LinkCell& c, T v) {
  if constexpr (std::is_same_v<T, Value>)
    storeRefWord(p, cellValue(c), v.word(), true);
  else if constexpr (std::is_pointer_v<T>)
    storeRefWord(p, cellValue(c), std::bit_cast<uintptr_t>(v), false);
  else
    storeRefWord(p, cellValue(c), std::bit_cast<uintptr_t>(v.p), false);
}

// A reference slot of a sealed class (see loadScalarAt): the load inline at
// the constant offset; the store still through the store helper, so the
// barrier and the count stay.
template <class T>
inline T fromRefWord(uintptr_t w) {
  if constexpr (std::is_same_v<T, Value>)
    return Value::fromWord(w);
  else if constexpr (std::is_pointer_v<T>)
    return std::bit_cast<T>(w);
  else
    return handleOf<T>(std::bit_cast<ScriptObject*>(w));
}
template <class T>
inline T loadRef(const ScriptObject* p, const LinkCell& c, const LayoutState& s, uint32_t at) {
  if (!s.fixed()) return loadRef<T>(p, c);
  uintptr_t w;
  std::memcpy(&w, reinterpret_cast<const char*>(p) + at, sizeof w);
  return fromRefWord<T>(w);
}
template <class T>
inline void storeRef(ScriptObject* p, const LinkCell& c, const LayoutState& s, uint32_t at, T v) {
  uint32_t offset = s.fixed() ? at : cellValue(c);
  if constexpr (std::is_same_v<T, Value>)
    storeRefWord(p, offset, v.word(), true);
  else if constexpr (std::is_pointer_v<T>)
    storeRefWord(p, offset, std::bit_cast<uintptr_t>(v), false);
  else
    storeRefWord(p, offset, std::bit_cast<uintptr_t>(v.p), false);
}

// The non-null form of handle type T: T's members.
template <class T>
struct NN : T::Ops {
  explicit NN(ScriptObject* o) { this->p = o; }
  template <class U>
    requires(std::is_base_of_v<T, U> && !std::is_same_v<T, U>)
  NN(const NN<U>& o) {  // NOLINT(google-explicit-constructor): to a base
    this->p = o.p;
  }
  operator T() const { return handleOf<T>(this->p); }  // NOLINT(google-explicit-constructor)
  // To any handle T converts to: its bases and the interfaces it declares.
  template <class U>
    requires(std::is_base_of_v<ObjectHandle, U> && !std::is_same_v<T, U> && std::is_convertible_v<T, U>)
  operator U() const {  // NOLINT(google-explicit-constructor)
    return handleOf<U>(this->p);
  }
};

template <class T>
inline constexpr bool isHandle = std::is_base_of_v<ObjectHandle, T>;

// --- literals -----------------------------------------------------------------

// A string or name literal of one library ("x"_s, "x"_n): the literal's
// library and its index in that library's pool, the same in every core.
struct StrLit {
  const AotAbcInfo* lib;
  uint32_t index;
};
struct NameLit {
  const AotAbcInfo* lib;
  uint32_t index;  // multiname index
};

// The text of a literal operator template.
template <size_t N>
struct FixedText {
  char text[N];
  constexpr FixedText(const char (&s)[N]) {  // NOLINT(google-explicit-constructor)
    for (size_t i = 0; i < N; ++i) text[i] = s[i];
  }
};

// Whether a literal operator's text is `read` exactly (same bytes, same
// length).
template <size_t N>
constexpr bool literalTextIs(const FixedText<N>& t, const char* read) {
  for (size_t i = 0; i + 1 < N; ++i)
    if (read[i] != t.text[i]) return false;
  return read[N - 1] == '\0';
}
// Outside a library's own body files nothing is checked; a body file's
// header declares a better match (kind as int) listing what the tool read in
// that file.
template <size_t N>
consteval bool literalScanned(const FixedText<N>&, long) {
  return true;
}

// One literal as the `pclit` section lists it: a check walks the section and
// finds every literal text in its library's pool.
struct PclitEntry {
  const AotAbcInfo* lib;
  uint64_t kind;  // 0 string, 1 name
  const char* text;
};

// Lists one literal in the `pclit` section (an entry per emitted copy of the
// operator; repeats are harmless). g++ ignores section attributes on
// template-dependent variables, so there the entry is written by the
// assembler; clang keeps the attribute but refuses a template parameter
// object's address as an immediate operand, so there it is a variable.
#if defined(__clang__)
#define TQ_PC_LIST_LITERAL(lib, kind, text)                                                       \
  [[maybe_unused]] static const ::tq::pc::PclitEntry tqPclitEntry                                 \
      __attribute__((section("pclit"), used)) = {lib, kind, text}
#else
#define TQ_PC_LIST_LITERAL(lib, kind, text)                                              \
  asm volatile(".pushsection pclit,\"aw\"\n\t.balign 8\n\t.quad %c0\n\t.quad %c1\n\t.quad %c2\n\t" \
               ".popsection" ::"i"(lib),                                                  \
               "i"(kind), "i"(text))
#endif

}  // namespace tq::pc

// Handle member signatures name VM types unqualified.
using tq::Namespace;
using tq::String;
using tq::MethodEnv;
using tq::pc::NN;

// The builtin classes (`builtin::Object`, `builtin::Array`, ...) come from
// the builtin library's handle header for a library that depends on it, else
// from the fallback in vm/exec/pc/builtin_handles.h. The support layer
// names neither, so it links with both.
