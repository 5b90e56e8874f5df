// The script-2 value word: eight bytes whose low three bits are the tag.
//
//   0 integer (-2^28 .. 2^28-1, shifted left by 3)   4 string
//   1 boxed double                                   5 interned name
//   2 constant: 2 undefined, 10 null, 18/50 false/true 6 object (counted)
//   3 clip reference (a ClipHandle)                  7 bound cell (counted)
//
// Tags 1 and 3-7 carry a collected pointer; 6 and 7 also hold one counted
// reference. Every holder of a Script2Value counts - locals and value-stack
// slots too - so a value kept anywhere keeps its object out of the reaper's
// hands. Fields inside collected objects are HeapScript2Value, whose stores
// carry the collector's barrier; native memory never holds these words.
#pragma once

#include <cstdint>
#include <exception>

#include "gc/collector/gc_object.h"

namespace tq {
class GlintString;
}

namespace tq::script2 {

class Script2Runtime;
class Script2String;
class Script2Object;
class ClipHandle;
class BoundVariableCell;

enum : uintptr_t {
  kTagInt = 0,
  kTagDouble = 1,
  kTagConst = 2,
  kTagClip = 3,
  kTagString = 4,
  kTagName = 5,
  kTagObject = 6,
  kTagBound = 7,
};

enum : uintptr_t {
  kWordUndefined = 2,
  kWordNull = 10,
  kWordFalse = 18,
  kWordTrue = 50,
};

// Kind codes: the tag, or the low five bits of a constant (18 for both
// booleans), or for a bound cell the kind of what it wraps.
enum Script2Kind : int {
  kKindInt = 0,
  kKindDouble = 1,
  kKindUndefined = 2,
  kKindClip = 3,
  kKindString = 4,
  kKindName = 5,
  kKindObject = 6,
  kKindNull = 10,
  kKindBoolean = 18,
};

inline constexpr int32_t kInlineIntMin = -(1 << 28);
inline constexpr int32_t kInlineIntMax = (1 << 28) - 1;

inline bool isCountedWord(uintptr_t w) {
  return (w & 6) == 6 && w >= 8;
}
// Tags 1, 3, 4, 5, 6 and 7: a collected pointer the tracer must see.
inline bool isTracedWord(uintptr_t w) {
  return (w & 5) != 0 && (w & ~uintptr_t(7)) != 0;
}
inline void* wordPointer(uintptr_t w) {
  return reinterpret_cast<void*>(w & ~uintptr_t(7));
}

// Reference counting of a counted word. The retain always comes before the
// matching release of a replaced word: a release can reap at once (a full
// zero-count table reaps on entry), which must never take the new value with
// it. During a C++ unwind (an out-of-memory abort or a script throw) a count
// that reaches zero leaves the object to the sweep instead of entering the
// table, so unwinding never reaps or allocates.
inline void retainWord(uintptr_t w) {
  if (isCountedWord(w)) rcIncrement(static_cast<RcObjectBase*>(wordPointer(w)));
}
// The release that takes a count to zero (the count word's low byte is 2).
[[gnu::noinline]] void releaseLastCount(RcObjectBase* o);
inline void releaseCountedWord(uintptr_t w) {
  auto* o = static_cast<RcObjectBase*>(wordPointer(w));
  uint32_t& word = rcWord(o);
  uint32_t c = word;
  if (c == 0 || (c & kRcSticky) || (c & kRcCountMask) == 1) return;
  // Above a count of one nothing but the count changes.
  if ((c & kRcCountMask) > 2) {
    word = c - 1;
    return;
  }
  releaseLastCount(o);
}
[[gnu::always_inline]] inline void releaseWord(uintptr_t w) {
  if (isCountedWord(w)) releaseCountedWord(w);
}

// Marks the collected pointer of a value word. Our own marker: the virtual
// machine's markAtom reads its own tags and would skip names and objects.
inline void markValueWord(Collector* c, uintptr_t w) {
  if (isTracedWord(w)) c->markPointer(wordPointer(w));
}

int kindOfBoundWord(uintptr_t w);
inline int kindOfWord(uintptr_t w) {
  switch (w & 7) {
    case kTagBound:
      return kindOfBoundWord(w);
    case kTagConst:
      return int(w & 31);
    default:
      return int(w & 7);
  }
}
// The word itself, or for a bound cell the word the cell wraps.
uintptr_t unwrapBoundWord(uintptr_t w);
inline uintptr_t unwrapWord(uintptr_t w) {
  return (w & 7) != kTagBound ? w : unwrapBoundWord(w);
}

// A counted value held by native code or a stack frame.
class Script2Value {
 public:
  Script2Value() = default;
  // Adopts a raw word, taking a reference of its own.
  static Script2Value fromWord(uintptr_t w) {
    retainWord(w);
    return Script2Value(w, 0);
  }
  Script2Value(const Script2Value& o) : w_(o.w_) { retainWord(w_); }
  Script2Value(Script2Value&& o) noexcept : w_(o.w_) { o.w_ = kWordUndefined; }
  Script2Value& operator=(const Script2Value& o) {
    assign(o);
    return *this;
  }
  Script2Value& operator=(Script2Value&& o) noexcept {
    if (this != &o) {
      uintptr_t old = w_;
      w_ = o.w_;
      o.w_ = kWordUndefined;
      releaseWord(old);
    }
    return *this;
  }
  // Release, then the zero word.
  ~Script2Value() { releaseAndZero(); }

  // --- makers (each answers a value that holds its own reference) ---
  static Script2Value fromInt(Script2Runtime& rt, int32_t v) {
    if (v >= kInlineIntMin && v <= kInlineIntMax)
      return Script2Value(uintptr_t(intptr_t(v)) << 3, 0);
    return boxedInt(rt, v);
  }
  static Script2Value fromNumber(Script2Runtime& rt, double v);
  // The same, except that negative zero stays a double: for numbers read
  // from a format that keeps the sign, so writing them back keeps it too.
  static Script2Value fromSignedNumber(Script2Runtime& rt, double v);
  static Script2Value fromBoolean(bool b) { return Script2Value(b ? kWordTrue : kWordFalse, 0); }
  static Script2Value undefined() { return Script2Value(); }
  static Script2Value null() { return Script2Value(kWordNull, 0); }
  // A null text leaves undefined below version 6 and gives the shared empty
  // string from version 6.
  static Script2Value fromCString(Script2Runtime& rt, const char* text, int version);
  // The same from the text of a GlintString (a cleared one counts as null).
  static Script2Value fromGlintString(Script2Runtime& rt, const GlintString& text, int version);
  static Script2Value fromStringObject(Script2String* s);
  static Script2Value fromName(Script2String* interned) {
    return Script2Value(reinterpret_cast<uintptr_t>(interned) | kTagName, 0);
  }
  // Null gives undefined, a refused access undefined, a clip object its clip
  // reference, anything else the object.
  static Script2Value fromObject(Script2Runtime& rt, Script2Object* o);
  // fromObject for the script object the host answers for its timeline
  // (scriptObjectOf of o's timeline is o), without asking the host again.
  static Script2Value fromClipObject(Script2Runtime& rt, Script2Object* o);
  static Script2Value newObject(Script2Runtime& rt);
  static Script2Value newArray(Script2Runtime& rt);

  // --- reading ---
  uintptr_t word() const { return w_; }
  uintptr_t unwrapped() const { return unwrapWord(w_); }
  int kind() const { return kindOfWord(w_); }
  bool isUndefined() const { return unwrapped() == kWordUndefined; }
  bool isObject() const { return kind() == kKindObject; }
  void* untaggedPointer() const { return wordPointer(unwrapped()); }
  Script2Object* object() const {
    return kind() == kKindObject ? static_cast<Script2Object*>(untaggedPointer()) : nullptr;
  }
  Script2String* string() const {
    int k = kind();
    return (k == kKindString || k == kKindName) ? static_cast<Script2String*>(untaggedPointer())
                                                : nullptr;
  }
  bool isNonEmptyName() const;
  int32_t intValue() const { return int32_t(intptr_t(unwrapped()) >> 3); }
  double doubleValue() const;  // kind double (a null box reads 0)
  // Kind string or name: new text (code page for legacy strings) or null
  // for the empty string; otherwise a new empty text. Free with std::free.
  char* copyStringText() const;
  char* copyStringUtf8() const;
  // Tag 7: the cell's bound path; otherwise undefined.
  Script2Value getBoundPath() const;

  // --- changing ---
  void release() {
    uintptr_t old = w_;
    w_ = kWordUndefined;
    releaseWord(old);
  }
  void releaseAndZero() {
    uintptr_t old = w_;
    w_ = 0;
    releaseWord(old);
  }
  void setNull() {
    release();
    w_ = kWordNull;
  }
  // Retain the source, then release the target: a source held only by the
  // target's dying object survives the release.
  void assign(const Script2Value& source) { assignWord(source.w_); }
  void assignWord(uintptr_t w) {
    if (w == w_) return;
    retainWord(w);
    uintptr_t old = w_;
    w_ = w;
    releaseWord(old);
  }
  // Takes over a word whose reference the caller already holds.
  void adoptWord(uintptr_t w) {
    uintptr_t old = w_;
    w_ = w;
    releaseWord(old);
  }
  uintptr_t detachWord() {
    uintptr_t w = w_;
    w_ = kWordUndefined;
    return w;
  }

 private:
  Script2Value(uintptr_t w, int) : w_(w) {}
  static Script2Value boxedInt(Script2Runtime& rt, int32_t v);
  uintptr_t w_ = kWordUndefined;
};

// The barrier store of a value word into a field of a collected container:
// retain the new word, re-grey the container while marking (every traced
// tag, clip references included), store, then release the old word.
inline void storeInHeap(Collector* c, const void* container, uintptr_t* slot, uintptr_t w) {
  retainWord(w);
  if (isTracedWord(w) && c->marking()) c->barrierSlow(container);
  uintptr_t old = *slot;
  *slot = w;
  releaseWord(old);
}
// The same, with the container found from the slot; nothing when the
// unwrapped words already agree.
void storeAtomIfChanged(uintptr_t* slot, uintptr_t w);

// A Script2Value field of a collected object.
class HeapScript2Value {
 public:
  HeapScript2Value() = default;
  HeapScript2Value(const HeapScript2Value&) = delete;
  HeapScript2Value& operator=(const HeapScript2Value&) = delete;
  ~HeapScript2Value() {
    uintptr_t old = w_;
    w_ = 0;
    releaseWord(old);
  }
  uintptr_t word() const { return w_; }
  uintptr_t* slot() { return &w_; }
  void set(Collector* c, const void* container, uintptr_t w) { storeInHeap(c, container, &w_, w); }
  void setIfChanged(uintptr_t w) { storeAtomIfChanged(&w_, w); }
  void trace(Collector* c) const { markValueWord(c, w_); }
  // For freshly allocated records no marker has seen yet.
  void initUndefined() { w_ = kWordUndefined; }
  // Moves the word out without touching counts; the slot is left undefined.
  uintptr_t take() {
    uintptr_t w = w_;
    w_ = kWordUndefined;
    return w;
  }
  void putMoved(uintptr_t w) { w_ = w; }

 private:
  uintptr_t w_ = kWordUndefined;
};

// The cell behind a bound value: the variable path under which a text field
// watches this variable, and the value the member really holds.
class BoundVariableCell : public RcObjectBase {
 public:
  BoundVariableCell() { path_.initUndefined(), value_.initUndefined(); }
  ~BoundVariableCell() override;
  bool gcTrace(Collector* c, size_t cursor) override;
  uintptr_t toAtom() const override { return reinterpret_cast<uintptr_t>(this) | kTagBound; }
  uintptr_t value() const { return value_.word(); }
  uintptr_t path() const { return path_.word(); }
  void setValue(uintptr_t w) { value_.setIfChanged(unwrapWord(w)); }
  void setPath(uintptr_t w) { path_.setIfChanged(w); }

 private:
  HeapScript2Value path_;
  HeapScript2Value value_;
};

// Binds or unbinds a value to a variable path: a name path wraps the slot's
// value in a new cell; any other path unwraps a bound slot.
void bindVariablePath(Script2Runtime& rt, Script2Value& slot, const Script2Value& path);
// The word bindVariablePath would leave, for a heap slot.
uintptr_t boundWordFor(Script2Runtime& rt, uintptr_t current, const Script2Value& path);

// The player's growable value stack: storage outside the collected heap,
// registered with the collector as the range of a dynamic root, every slot
// holding one counted reference; slots beyond the length hold undefined.
// A growable stack of counted value words in native memory registered as a
// collector root. It holds at most kMaxValues: a reservation beyond that
// changes nothing, sets the abort flag given at construction (the running
// script-2 call ends) and answers false; push and pushUndefined then add
// nothing, so no slot beyond the length is ever written.
class ValueStack {
 public:
  static constexpr uint32_t kMaxValues = uint32_t(1) << 24;
  explicit ValueStack(Collector* c, bool* abortFlag = nullptr);
  ~ValueStack();
  ValueStack(const ValueStack&) = delete;
  ValueStack& operator=(const ValueStack&) = delete;

  // Room for n more values; false (and the abort flag) beyond kMaxValues.
  bool reserve(uint32_t n);
  // Reserves n slots, fills them with undefined, answers the old length
  // (nothing is added when the reservation fails).
  uint32_t pushUndefined(uint32_t n);
  void push(const Script2Value& v) {
    if (length_ >= capacity_) [[unlikely]] {
      pushGrowing(v);
      return;
    }
    retainWord(v.word());
    slots_[length_++] = v.word();
  }
  // Moves the top value out (undefined when the stack is empty).
  Script2Value pop() {
    Script2Value r;
    if (length_ == 0) return r;
    uintptr_t w = slots_[--length_];
    slots_[length_] = kWordUndefined;
    r.adoptWord(w);
    return r;
  }
  void drop(uint32_t n);
  uint32_t length() const { return length_; }
  uint32_t capacity() const { return capacity_; }
  uintptr_t at(uint32_t i) const { return slots_[i]; }
  void set(uint32_t i, const Script2Value& v);

 private:
  void pushGrowing(const Script2Value& v);
  DynamicCollectorRoot root_;
  bool* abortFlag_;
  uint32_t length_ = 0;
  uint32_t capacity_ = 0;
  uintptr_t* slots_ = nullptr;
};

}  // namespace tq::script2
