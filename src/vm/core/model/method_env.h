// Method environments: a method bound to the scope it runs in. Calls go
// through an environment: its implementation entry (given by the execution
// manager) is called with (env, argc, argv), argv[0] the receiver.
//
// `AbcEnv` is the run-time environment of one loaded block: its pool, its
// domain environment and the method environment registered for each method
// id. `MethodEnv` is also the home of the operations the running method
// needs: finding names through the scope chain and the domain, super
// access, the cache of method closures.
#pragma once

#include <cstdint>

#include "gc/collector/gc_object.h"
#include "vm/core/errors/call_stack_entry.h"
#include "vm/core/model/dispatch_table.h"
#include "vm/core/model/script_object.h"

namespace tq {

class ClassClosure;
class DomainEnv;
class FinddefTable;
class FunctionObject;
class SlotSiteTable;
class Multiname;
class WeakKeyAtomTableObject;

class AbcEnv final : public GCTraceableObject {
 public:
  static AbcEnv* create(ConstantPool* pool, DomainEnv* domainEnv);
  bool gcTrace(Collector* c, size_t cursor) override;

  ConstantPool* pool() const { return pool_; }
  DomainEnv* domainEnv() const { return domainEnv_; }
  // The definition cache: one entry per multiname of the pool.
  FinddefTable* definitionCache() const { return definitionCache_; }
  // The slot sites of the pool's names (slot_site_table.h): an empty
  // table until a late-bound access first fills one (`slotSitesFor` makes
  // the table of every name then).
  SlotSiteTable* slotSites() const { return slotSites_; }
  SlotSiteTable* slotSitesFor();
  // The call sites of the pool's names: the same kind of table, whose
  // entries remember the last receiver type whose binding of the name was
  // a declared method (the interpreter's callproperty and callpropvoid,
  // precompiled bodies' calls by a name of their own library). Kept apart
  // from the slot sites so that neither hit test needs the binding's kind.
  SlotSiteTable* callSites() const { return callSites_; }
  SlotSiteTable* callSitesFor();
  // The host's context of the code of this block (its player or worker
  // record); not traced, owned by the host.
  void* codeContext() const { return codeContext_; }
  void setCodeContext(void* c) { codeContext_ = c; }
  // A host whose context is a collected object may let the code hold it:
  // the context then lives as long as this block does (code that outlives
  // the host's own record of it still finds its context, and no later
  // context takes its address meanwhile).
  void holdCodeContext(GCTraceableObject* context);
  uint32_t methodCount() const { return methodCount_; }
  MethodEnv* methodEnv(uint32_t id) const;
  // The first environment made for a method id stays registered. A
  // function closure's environment is held weakly: it holds its function
  // and the scope values the function captured, and the block lives as
  // long as its code, so a strong entry would keep the first closure of
  // every function (and all it captured) for good. Once that closure has
  // gone, the next one made registers in its place.
  bool registerMethodEnv(uint32_t id, MethodEnv* env);
  bool registerFunctionEnv(uint32_t id, MethodEnv* env);

 private:
  explicit AbcEnv(uint32_t n) : methodCount_(n) {}
  GCMember<MethodEnv>* methods() const {
    return reinterpret_cast<GCMember<MethodEnv>*>(const_cast<AbcEnv*>(this) + 1);
  }
  // The weak entries, after the strong ones.
  GCMember<GCWeakRef>* functions() const {
    return reinterpret_cast<GCMember<GCWeakRef>*>(methods() + methodCount_);
  }
  GCMember<ConstantPool> pool_;
  GCMember<DomainEnv> domainEnv_;
  GCMember<FinddefTable> definitionCache_;
  GCMember<SlotSiteTable> slotSites_;
  GCMember<SlotSiteTable> callSites_;
  GCMember<GCTraceableObject> heldContext_;
  void* codeContext_ = nullptr;
  uint32_t methodCount_;
};

class MethodEnv : public GCTraceableObject {
 public:
  // Raises VerifyError 1107 when the method's declaring type is not the
  // type of the scope's dispatch table.
  static MethodEnv* create(MethodInfo* method, ScopeChain* scope);
  bool gcTrace(Collector* c, size_t cursor) override;

  MethodInfo* method() const { return method_; }
  ScopeChain* scope() const { return scope_; }
  DispatchTable* vtable() const { return scope_->vtable(); }
  Toplevel* toplevel() const { return vtable()->toplevel(); }
  AbcEnv* abcEnv() const { return scope_->abcEnv(); }
  // The captured scope's values for the sampler's lexical-scope query: null
  // when there are none, else a new Array of them, innermost first.
  Atom scopesArray() const;
  // Kept once known: every call of precompiled code asks for it (the
  // toplevel's own answer is four loads away).
  ScriptCore* core() const { return core_ ? core_ : findCore(); }
  MethodImpl impl() const { return impl_; }
  void setImpl(MethodImpl f) { impl_ = f; }

  Atom invoke(int32_t argc, Atom* argv) { return impl_(this, argc, argv); }
  // The typed entry: starts as the execution manager's first-call stub,
  // which installs the method's real entry here.
  TypedEntry typedEntry() const { return typedEntry_; }
  void setTypedEntry(TypedEntry f) { typedEntry_ = f; }
  uint64_t callTyped(int32_t argc, uint64_t* a) { return typedEntry_(this, argc, a); }

  // The invokers push `entry` on the core's debugger call stack for the
  // call (frame base and two values of their own) and count the call;
  // exitFrame pops it, and a caller that held a line gets -1 (it resumes).
  void enterFrame(CallStackEntry& entry, void* frameBase = nullptr, Atom value0 = 0,
                  Atom value1 = 0);
  void exitFrame(CallStackEntry& entry);
  // The debugger's typed entry of a method: its body (the method's own
  // entry) called inside a frame entry, one function for the whole call.
  // A precompiled method's entry holds its typed arguments (the buffer
  // and their count) for the debugger's frame view; an interpreted one
  // gets its register area from the interpreter.
  uint64_t callInFrame(int32_t argc, uint64_t* a);
  // Frame entries of this method so far (0 for a method without an id).
  uint32_t invocationCount() const;

  // The scope-chain search for the object that has the name; see .cpp.
  Atom findProperty(const Atom* scopeStack, int32_t depth, const Multiname& m, bool strict,
                    int32_t withBase);
  // The global object of the script that defines the name (initialized
  // first); 1008 when ambiguous, 1065 when absent.
  ScriptObject* finddef(const Multiname& m);
  // As finddef, also saying whether the script's initializer has completed
  // (a definition cache may keep only a completed global).
  ScriptObject* finddef(const Multiname& m, bool* completed);
  // A name with a namespace is looked for among the domain's scripts;
  // otherwise the global object and its delegates are asked.
  Atom findGlobalProperty(Atom global, const Multiname& m);

  Atom getSuper(Atom receiver, const Multiname& m);
  void setSuper(Atom receiver, const Multiname& m, Atom value);
  Atom callSuper(Atom receiver, const Multiname& m, int32_t argc, Atom* argv);

  // Property access by index on any value: primitives read their
  // prototype's properties by the index's name (ReferenceError 1069 at the
  // end) and cannot be written (1056).
  Atom getPropertyByIndex(Atom receiver, double index);
  void setPropertyByIndex(Atom receiver, double index, Atom value);

  // Enumeration steps (index 0 starts, 0 ends). hasnext2 moves `object` to
  // the delegate whose properties come next, null at the end.
  int32_t hasnext(Atom value, int32_t index);
  Atom nextname(Atom value, int32_t index);
  Atom nextvalue(Atom value, int32_t index);
  bool hasnext2(Atom* object, int32_t* index);

  // The closures made of this method, by receiver (held weakly).
  WeakKeyAtomTableObject* methodClosureTable();

  // --- property operations ---------------------------------------------------

  // Initializes a property: a const slot only from the initializer of the
  // type that declares it (else ReferenceError 1074), then written as a
  // variable slot; anything else as Toplevel::setProperty.
  void initProperty(Atom object, const Multiname& m, Atom value, DispatchTable* vtable);
  // The delete operator: true or false as a value word. Null and undefined
  // raise 1009 and 1010, other primitives ReferenceError 1120; a name bound
  // by the type (fixed) is not deleted.
  Atom deleteProperty(Atom value, const Multiname& m);
  // The interned form of a namespace value (TypeError 1080 for others).
  Namespace* internNamespace(Atom value);
  // The descendants operator (..): the object's getDescendants; a primitive
  // raises TypeError 1016 with its type's name.
  Atom getDescendants(Atom value, const Multiname& m);
  // The filter operator accepts XML and XMLList values only (TypeError
  // 1123 with the value's type name).
  void checkFilter(Atom value);

  // --- creation ----------------------------------------------------------------

  // A plain Object from `argc` (name, value) pairs whose last value is at
  // sp[0] (name at sp[-1]), taken from the top downward. Each name must be
  // a String (TypeError 1009).
  ScriptObject* newObject(int32_t argc, const Atom* sp);
  // A function closure of `m` over this method's scope with the scope-stack
  // values appended; its environment is registered with the block's
  // environment when that has none for the method yet.
  FunctionObject* newFunction(MethodInfo* m, const Atom* scopeValues, int32_t scopeCount);
  // The class of an instance type over `outer` and the scope-stack values
  // (Toplevel::newClass: 1108 for a wrong base, 1009 for a missing one).
  ClassClosure* newClass(Traits* instanceTraits, ClassClosure* baseClass, ScopeChain* outer,
                         const Atom* scopeValues, int32_t scopeCount);
  // The method's activation object (null when the method needs none), with
  // no delegate; `runInit` also runs the activation type's initializer.
  ScriptObject* newActivation(bool runInit = false);
  // The scope object of a catch block: a plain Object for Object's type,
  // else an object of a table of its own for the catch type, no delegate.
  ScriptObject* newCatch(Traits* catchTraits);
  // The dispatch table of this method's activation objects, made once: the
  // activation type must have no methods (VerifyError 1107); it answers
  // Object's methods.
  DispatchTable* activationVTable();

  [[noreturn]] void nullcheckFailure(Atom value);

 protected:
  MethodEnv(MethodInfo* method, ScopeChain* scope);

 private:
  GCMember<MethodInfo> method_;
  GCMember<ScopeChain> scope_;
  GCMember<WeakKeyAtomTableObject> closures_;
  GCMember<DispatchTable> activationTable_;
  ScriptCore* findCore() const;

  MethodImpl impl_ = nullptr;
  TypedEntry typedEntry_ = nullptr;
  mutable ScriptCore* core_ = nullptr;  // not collected
};

// The environment of a function closure: also the function that owns it.
class FunctionEnv final : public MethodEnv {
 public:
  static FunctionEnv* create(MethodInfo* method, ScopeChain* scope);
  bool gcTrace(Collector* c, size_t cursor) override;
  FunctionObject* owner() const { return owner_; }
  void setOwner(FunctionObject* f);

 private:
  using MethodEnv::MethodEnv;
  GCMemberRC<FunctionObject> owner_;
};

// The environment of a script: its global object once made, and whether
// its initializer has completed.
class ScriptEnv final : public MethodEnv {
 public:
  static ScriptEnv* create(MethodInfo* method, ScopeChain* scope);
  bool gcTrace(Collector* c, size_t cursor) override;
  ScriptObject* global() const { return global_; }
  bool initialized() const { return state_ == kDone; }
  // The global object, made (and the initializer run) on first use. The
  // global is stored before the initializer runs, so a cyclic reference
  // from the initializer sees it unfinished; when the initializer throws,
  // the global is cleared and the next reference runs it again.
  ScriptObject* initGlobal();
  // A global made by other means, complete as it stands (the builtin
  // script's, whose definitions are its classes, made on first use).
  void adoptGlobal(ScriptObject* g) {
    global_ = g;
    state_ = kDone;
  }

 private:
  using MethodEnv::MethodEnv;
  enum State : uint8_t { kNotRun, kRunning, kDone };
  GCMemberRC<ScriptObject> global_;
  State state_ = kNotRun;
};

}  // namespace tq
