// Method descriptions: where a method's declaration and body lie in its
// block, who declares it, its flags, and its typed view (the signature),
// built on demand from the declaration bytes.
//
// Method descriptions and their signatures are collected objects, reachable
// from their pool. Not built yet: typed frames, the debug record and the
// signature cache of the core. The signature is kept by the method itself and rebuilt when
// dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vm/core/pool/constant_pool.h"

namespace tq {

class MethodEnv;
class ScopeShape;
class TextPrinter;
class Traits;

// The typed entry of a method: receiver in a[0], declared arguments after it
// in the buffer encoding, the result in the same encoding.
using TypedEntry = uint64_t (*)(MethodEnv* env, int32_t argc, uint64_t* a);

namespace mflags {
// Declaration flags of the block format.
inline constexpr uint32_t kNeedArguments = 0x01;
inline constexpr uint32_t kNeedActivation = 0x02;
inline constexpr uint32_t kNeedRest = 0x04;
inline constexpr uint32_t kHasOptional = 0x08;
inline constexpr uint32_t kIgnoreRest = 0x10;  // also: accepts extra arguments
inline constexpr uint32_t kNative = 0x20;
inline constexpr uint32_t kSetDxns = 0x40;
inline constexpr uint32_t kHasParamNames = 0x80;
// Builtin library code: interrupts wait until it returns.
inline constexpr uint32_t kBuiltinMethod = 0x800;
// Run-time flags.
inline constexpr uint32_t kGetter = 0x100;
inline constexpr uint32_t kSetter = 0x200;
inline constexpr uint32_t kOverridesObjectReceiver = 0x1000;
inline constexpr uint32_t kNativeHandler = 0x2000;
inline constexpr uint32_t kCompiledBody = 0x4000;
inline constexpr uint32_t kHasExceptions = 0x8000;
// Ahead-of-time verification (verify-all): verified, and waiting in a queue.
inline constexpr uint32_t kVerified = 0x10000;
inline constexpr uint32_t kVerifyQueued = 0x20000;
inline constexpr uint32_t kFinal = 0x40000;
inline constexpr uint32_t kBoundToClass = 0x80000;
inline constexpr uint32_t kNoMachineCode = 0x100000;
inline constexpr uint32_t kResolved = 0x200000;
inline constexpr uint32_t kTypedFrame = 0x800000;
inline constexpr uint32_t kAllUntyped = 0x40000000;
inline constexpr uint32_t kClosure = 0x80000000;
}  // namespace mflags

namespace mextra {
inline constexpr uint8_t kAllOptional = 0x01;
inline constexpr uint8_t kOfferedToClass = 0x02;
inline constexpr uint8_t kPrecompiled = 0x04;
// The threshold came from the method's own policy metadata: the core's
// default, given once the block is read, leaves it alone.
inline constexpr uint8_t kOwnOsrPolicy = 0x08;
inline constexpr uint8_t kPerMethodEntry = 0x20;
// A precompiled body a debugger read a line record for: its entry may be
// a place to stop, so the debugger hears of every one.
inline constexpr uint8_t kDebugLines = 0x40;
}  // namespace mextra

class MethodSignature final : public GCTraceableObject {
 public:
  explicit MethodSignature(Collector* c) : types(c), optionalValues(c) {}
  bool gcTrace(Collector* c, size_t cursor) override;

  GCMember<Traits> returnType;  // null: untyped
  int32_t paramCount = 0;
  int32_t optionalCount = 0;
  int32_t maxStack = 0;
  int32_t localCount = 0;
  int32_t scopeDepth = 0;
  int32_t frameSize = 0;
  bool native = false;
  bool acceptsExtra = false;
  size_t codeOffset = 0;     // first instruction in the block, 0 when none
  TracedList<Traits> types;  // [0] receiver, [1..paramCount] parameters (null = untyped)
  AtomList optionalValues;   // checked against the parameter types

  int32_t requiredCount() const { return paramCount - optionalCount; }
  Traits* paramType(int32_t i) const { return types[size_t(i)]; }
};

class MethodInfo final : public GCTraceableObject {
 public:
  // A method of a block: `declOffset` is its declaration record.
  static MethodInfo* create(ConstantPool* pool, int32_t id, size_t declOffset, uint32_t flags,
                            bool hasMachineCode);
  // A method made at run time (a synthetic initializer): no declaration, no
  // parameters, id -1.
  static MethodInfo* createSynthetic(ConstantPool* pool, Traits* declarer);
  bool gcTrace(Collector* c, size_t cursor) override;

  ConstantPool* pool() const { return pool_; }
  int32_t id() const { return id_; }
  size_t declOffset() const { return declOffset_; }
  uint32_t flags() const { return flags_; }
  bool hasFlag(uint32_t f) const { return flags_ & f; }
  void setFlags(uint32_t f) { flags_ |= f; }
  void clearFlags(uint32_t f) { flags_ &= ~f; }
  uint8_t extraFlags() const { return extra_; }
  void setExtraFlags(uint8_t f) { extra_ |= f; }
  void clearExtraFlags(uint8_t f) { extra_ = uint8_t(extra_ & ~f); }

  bool isNative() const { return hasFlag(mflags::kNative); }
  bool isGetter() const { return hasFlag(mflags::kGetter); }
  bool isSetter() const { return hasFlag(mflags::kSetter); }
  bool isFinal() const { return hasFlag(mflags::kFinal); }

  // Body record offset in the block; 0 when the method has none.
  size_t bodyOffset() const { return bodyOffset_; }
  void setBodyOffset(size_t off) { bodyOffset_ = off; }

  // On-stack replacement threshold from execution-policy metadata; the flag
  // is set for a threshold other than 0.
  uint32_t osrThreshold() const { return osrThreshold_; }
  bool osrEnabled() const { return osrThreshold_ != 0; }
  void setOsrThreshold(uint32_t n) { osrThreshold_ = n; }

  // The native thunk or precompiled function bound to the method (null for
  // bytecode), and the typed entry the execution manager installed in it
  // (null until its first call).
  TypedEntry thunk() const { return thunk_; }
  void setThunk(TypedEntry f) { thunk_ = f; }
  TypedEntry typedEntry() const { return typedEntry_; }
  void setTypedEntry(TypedEntry f) { typedEntry_ = f; }

  // The declaring traits (null until bound; a closure has none).
  Traits* declarer() const { return declarer_; }
  bool isBound() const { return declarer_ != nullptr; }
  // Binds to a class, instance or script: marks the method as offered to a
  // class even when it refuses; refuses (answers false) when already bound,
  // with a console warning under verbose output.
  bool setDeclarer(Traits* t);
  // Makes the method a function closure: refused with 1107 when it was
  // offered to a class; the signature is resolved.
  void makeFunction(ErrorRaiser* raiser);
  // A function's declaring scope (the static types of the scope it closes
  // over), once known: recorded by the verifier when it checks the code
  // that makes the function, or from the first environment of it. A
  // method bound to a type uses the type's instead (declarer()).
  ScopeShape* declaringScope() const { return declaringScope_; }
  void setDeclaringScope(ScopeShape* s) { declaringScope_ = s; }
  Traits* activationTraits() const { return activation_; }
  void setActivationTraits(Traits* t) { activation_ = t; }

  // The signature, built on first use. `raiser` receives type errors; null
  // makes them internal errors.
  const MethodSignature* getSignature(ErrorRaiser* raiser = nullptr);
  // Once: builds the signature with type resolution and checks the frame.
  void resolveSignature(ErrorRaiser* raiser);
  // Lets the signature be rebuilt (it is a cache).
  void dropSignature() { signature_ = nullptr; }

  // The readable name: the declarer's name, "/get ", "/set " or "/", then
  // the method's own; "cinit" and "$init" for class and script initializers.
  void print(TextPrinter& out) const;
  std::string getName() const;
  // The memory estimate the collector's accounting includes: 112 bytes,
  // 16 per parameter, and the code (none without a debug record yet).
  size_t bytesUsed();
  bool isInitializerOf(const Traits* t) const;

 private:
  MethodInfo(ConstantPool* pool, int32_t id, size_t declOffset, uint32_t flags);
  MethodSignature* build(ErrorRaiser* raiser);

  GCMember<ConstantPool> pool_;
  int32_t id_;
  size_t declOffset_;
  size_t bodyOffset_ = 0;
  uint32_t flags_;
  uint8_t extra_ = 0;
  uint32_t osrThreshold_ = 0;
  TypedEntry thunk_ = nullptr;
  TypedEntry typedEntry_ = nullptr;
  GCMember<Traits> declarer_;
  GCMember<Traits> activation_;
  GCMember<ScopeShape> declaringScope_;
  GCMember<MethodSignature> signature_;
};

}  // namespace tq
