// Class objects, function objects and method closures.
//
// A class object (`ClassClosure`) carries its prototype and the instance
// creator; it constructs with `new`, converts when called with one value,
// and prints as "[class Name]". A `FunctionObject` also holds the method
// environment its call runs and coerces the receiver first. A
// `MethodClosure` is a function bound to a receiver: what reading a method
// as a value gives; its weak form holds method and receiver weakly.
#pragma once

#include <cstdint>

#include "vm/core/model/method_env.h"
#include "vm/core/model/script_object.h"

namespace tq {

class ClassClosure : public ScriptObject {
 public:
  // The generic class-object creator: a class object of the table's type
  // whose prototype is a new plain Object.
  static ClassClosure* createGeneric(DispatchTable* classTable, ScriptObject* delegate);

  ClassClosure(DispatchTable* classTable, ScriptObject* delegate);
  ~ClassClosure() override;
  bool gcTrace(Collector* c, size_t cursor) override;

  ScriptObject* prototype() const { return prototype_; }
  // Storing null re-arms the first-use hook, so the next instance takes
  // Object's prototype.
  void setPrototype(ScriptObject* p);
  void createPrototypeObject();
  // The prototype's "constructor" (not enumerable) is this class object.
  void setPrototypeConstructor();
  InstanceCreatorFn instanceCreator() const { return creator_; }
  void setInstanceCreator(InstanceCreatorFn f) { creator_ = f; }
  DispatchTable* instanceVTable() const { return vtable()->instanceTable(); }
  Traits* instanceTraits() const;

  // The conversion call (exactly one argument, else ArgumentError 1112),
  // or construction when the class type has tflags::kCallConstructs
  // (Error("x") is new Error("x")).
  Atom call(int32_t argc, Atom* argv) override;
  // Creator, then the instance initializer; its result is ignored.
  Atom construct(int32_t argc, Atom* argv) override;
  String* toObjectString() override;
  ClassClosure* asClassClosure() override { return this; }

  // Construction with no arguments and a null receiver, for natives that
  // make instances of a class they were handed: a result that is not an
  // object raises ArgumentError 2012 with the class's qualified name.
  ScriptObject* constructNoArgsChecked();

  Atom coerce(Atom value);
  bool isType(Atom value) const;

  // The plain-object creator: a ScriptObject of the instance table whose
  // delegate is the class's prototype.
  static ScriptObject* plainCreator(ClassClosure* cls);

 private:
  static ScriptObject* firstUseCreator(ClassClosure* cls);
  // The creator of a subclass of a restricted base from another block:
  // ArgumentError 2012 with the class's qualified name.
  [[noreturn]] static ScriptObject* restrictedCreator(ClassClosure* cls);
  GCMemberRC<ScriptObject> prototype_;
  InstanceCreatorFn creator_ = nullptr;
};

class FunctionObject : public ClassClosure {
 public:
  using CallEntry = Atom (*)(FunctionObject* f, int32_t argc, Atom* argv);
  // A function of the Function class whose own prototype is a new Object
  // with "constructor" set to the function.
  static FunctionObject* create(DispatchTable* functionTable, FunctionEnv* env,
                                ScriptObject* delegate);

  FunctionObject(DispatchTable* table, MethodEnv* env, ScriptObject* delegate);
  ~FunctionObject() override;
  bool gcTrace(Collector* c, size_t cursor) override;

  Atom call(int32_t argc, Atom* argv) override { return callEntry_(this, argc, argv); }
  Atom construct(int32_t argc, Atom* argv) override;
  String* toObjectString() override;
  MethodEnv* functionEnv() override { return getMethodEnv(); }
  // Null or undefined become the global object of the defining scope; then
  // the value is coerced to the method's receiver type.
  virtual Atom coerceReceiver(Atom receiver);
  virtual MethodEnv* getMethodEnv() { return env_; }
  // Whether call() is the plain function call (the receiver coerced, then
  // the method environment invoked), not a method closure's or a host
  // function's own entry.
  bool callsPlainly() const;

 protected:
  CallEntry callEntry_;
  GCMember<MethodEnv> env_;
};

class MethodClosure final : public FunctionObject {
 public:
  // The closure of env's method bound to the receiver: the same object
  // while it lives (cached by receiver, held weakly).
  static MethodClosure* create(MethodEnv* env, Atom receiver);
  ~MethodClosure() override;
  bool gcTrace(Collector* c, size_t cursor) override;

  Atom construct(int32_t argc, Atom* argv) override;
  MethodClosure* asMethodClosure() override { return this; }
  Atom coerceReceiver(Atom) override { return getReceiver(); }
  MethodEnv* getMethodEnv() override;
  // False once the receiver or (weak form) the method environment died.
  bool isAlive() const;
  // A weak-form closure of the same method and receiver (itself when the
  // receiver is not an object or it is weak already).
  MethodClosure* weakened();
  Atom getReceiver() const;
  bool isWeak() const { return weakEnv_ != nullptr; }
  bool equals(const MethodClosure* other) const;
  bool used() const { return used_; }
  void setUsed(bool u) { used_ = u; }

 private:
  MethodClosure(DispatchTable* table, MethodEnv* env, ScriptObject* delegate);
  static Atom callEntry(FunctionObject* f, int32_t argc, Atom* argv);
  Atom receiver_ = kNullObjectAtom;
  GCWeakRef* weakEnv_ = nullptr;
  GCWeakRef* weakReceiver_ = nullptr;
  bool used_ = true;
};

// The closures made most recently, kept alive between prunes (the player
// prunes once per frame): a closure read and dropped within a frame is
// found again by the cache. At most 256, oldest first.
class RecentClosures final : public GCTraceableObject {
 public:
  static constexpr uint32_t kCapacity = 256;
  static RecentClosures* create(Collector* c);
  ~RecentClosures() override;
  bool gcTrace(Collector* c, size_t cursor) override;
  uint32_t count() const { return count_; }
  MethodClosure* at(uint32_t i) const { return items_[(head_ + i) % kCapacity]; }
  // A new closure: the oldest goes when the list is full.
  void append(MethodClosure* mc);
  // A cache hit on the oldest closure moves it to the end.
  void touched(MethodClosure* mc);
  // Entries not used since the last prune leave; the others' marks clear.
  void prune();

 private:
  RecentClosures() = default;
  GCMemberRC<MethodClosure> items_[kCapacity];
  uint32_t head_ = 0;
  uint32_t count_ = 0;
};

// Layouts the types rely on: slots of plain objects start at 32, of class
// objects at 48, of functions at 64.
inline constexpr uint32_t kClassClosureSize = 48;
inline constexpr uint32_t kFunctionObjectSize = 64;
inline constexpr uint32_t kMethodClosureSize = 96;

}  // namespace tq
