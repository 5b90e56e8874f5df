// Dispatch tables: the per-type table every script object points to. It
// names the toplevel, the type, the base type's table, for a class object's
// table the table of its instances, the instance creator that construction
// calls, and one method environment per dispatch id (a getter at its id, its
// setter at id + 1), filled once by `resolveMethodEnvs`. The environments are
// kept in a table shared with the base type's dispatch table (a persistent
// vector): a class adds what it defines or overrides, so making the class
// objects of a deep chain costs each class its own methods, not its depth.
//
// Also here: the execution manager, the narrow interface through which the
// execution engine takes part (it gives each method environment its
// implementation entry), and the process-wide hook called once per type
// when it is resolved, before the first object of the type is made.
#pragma once

#include <cstdint>

#include "gc/collector/gc_object.h"
#include "vm/core/traits/method_info.h"
#include "vm/core/traits/shared_table.h"
#include "vm/core/values/atom.h"

namespace tq {

class AbcEnv;
class ClassClosure;
class ConstantPool;
class DispatchTable;
class MethodEnv;
class MethodInfo;
class ScopeChain;
class ScriptCore;
class ScriptObject;
class String;
class Toplevel;
class Traits;

// The implementation entry of a method environment: argv[0] is the
// receiver, argv[1..argc] the arguments.
using MethodImpl = Atom (*)(MethodEnv* env, int32_t argc, Atom* argv);

// The execution engine's part in the object model. The script core's
// execution manager (made by ScriptCore::createExecutionManager) is one of
// these. Seam: interpretation, verification and compiled code are the
// engine's; the base answers each environment with an entry that raises
// VerifyError 1107 (a method with no implementation cannot run).
class ExecutionManager {
 public:
  virtual ~ExecutionManager() = default;
  // A method description was made (its first implementation entry).
  virtual void registerMethod(MethodInfo* /*m*/) {}
  // Gives a new environment its implementation entry.
  virtual MethodImpl prepareEnv(MethodEnv* env);
  // Gives a new environment its typed entry.
  virtual TypedEntry prepareTypedEntry(MethodEnv* env);
  // A method's signature was resolved.
  virtual void signatureResolved(MethodInfo* /*m*/) {}
  // A dispatch table was made: every interface bucket gets the table's
  // resolve stub (interface_table.h).
  virtual void initInterfaceTable(DispatchTable* table);
  // A dispatch table was resolved: every environment is in place.
  virtual void tableResolved(DispatchTable* /*table*/) {}
  // A block's scripts have their environments and are about to run: an
  // engine that verifies whole blocks ahead of time does it here.
  virtual void notifyBlockReady(Toplevel* /*toplevel*/, AbcEnv* /*abcEnv*/) {}
};

// The core's execution manager, or a process-wide base one when the core
// has none.
ExecutionManager* executionManagerOf(ScriptCore* core);

// Called once per type, after it is resolved and before any instance,
// class object, global, activation or catch scope of it exists: where the
// loader fills what the type's precompiled code links to. Process-wide
// function; each pool carries its own context (ConstantPool::hookContext).
using TraitsResolvedHook = void (*)(void* poolContext, Traits* t);
void setTraitsResolvedHook(TraitsResolvedHook hook);
// Resolves the type with its bases (errors raised through the toplevel)
// and runs the hook the first time.
void prepareTraits(Toplevel* toplevel, Traits* t);

// The instance creator of a class: a new instance whose delegate is the
// class's prototype. Data, so native class records can name one with the
// native sizes it needs.
using InstanceCreatorFn = ScriptObject* (*)(ClassClosure* cls);
// A new instance holding `count` values at indexes 0 up (the array
// literal's and the rest arguments' array), sized once.
using ValuesCreatorFn = ScriptObject* (*)(ClassClosure* cls, const Atom* values, int32_t count);
// The class-object creator of a class type.
using ClassCreatorFn = ClassClosure* (*)(DispatchTable* classTable, ScriptObject* delegate);

class DispatchTable final : public GCTraceableObject {
 public:
  // One method entry per dispatch id of the type's bindings (at least one,
  // and at least `minMethods`).
  static DispatchTable* create(Toplevel* toplevel, Traits* traits, DispatchTable* base,
                               uint32_t minMethods = 0);
  bool gcTrace(Collector* c, size_t cursor) override;

  Toplevel* toplevel() const { return toplevel_; }
  Traits* traits() const { return traits_; }
  DispatchTable* base() const { return base_; }
  MethodEnv* init() const { return init_; }
  void setInit(MethodEnv* e) { init_ = e; }
  DispatchTable* instanceTable() const { return instanceTable_; }
  void setInstanceTable(DispatchTable* t) { instanceTable_ = t; }
  InstanceCreatorFn creator() const { return creator_; }
  void setCreator(InstanceCreatorFn f) { creator_ = f; }
  // Null: the creator's instance, each value stored by index.
  ValuesCreatorFn valuesCreator() const { return valuesCreator_; }
  void setValuesCreator(ValuesCreatorFn f) { valuesCreator_ = f; }
  bool isResolved() const { return resolved_; }

  // The slot infos (offset and kind) of the resolved type as a plain array
  // read without a call (the bindings keep theirs in a guarded list); null
  // while the type is unresolved. Made on first use.
  const uint32_t* slotInfos() {
    if (const uint32_t* s = slotInfos_.get()) return s;
    return buildSlotInfos();
  }
  uint32_t slotInfoCount() const { return slotInfoCount_; }
  const uint32_t* builtSlotInfos() const { return slotInfos_.get(); }
  // The reference slots' infos follow the slotInfoCount() infos by id.
  uint32_t referenceSlotCount() const { return referenceSlotCount_; }

  uint32_t methodCount() const { return methodCount_; }
  // Entries past the table's filled part read null. Only method
  // environments are stored (setMethodEnv), whose collected-object base lies
  // at their start, so the entry is the environment's address.
  MethodEnv* methodEnv(uint32_t dispId) const {
    return dispId < methods_.size() ? reinterpret_cast<MethodEnv*>(methods_.ref(dispId)) : nullptr;
  }
  void setMethodEnv(uint32_t dispId, MethodEnv* e);

  // The interface table (interface_table.h): bucket i holds a resolve stub,
  // a search stub or, when one interface method of the type falls into it,
  // the implementing method environment itself (then `isEnv` is true).
  static constexpr uint32_t kInterfaceBuckets = 7;
  GCTraceableObject* interfaceBucket(uint32_t i) const { return imt_[i].get(); }
  bool interfaceBucketIsEnv(uint32_t i) const { return (imtEnvMask_ >> i) & 1; }
  void setInterfaceBucket(uint32_t i, GCTraceableObject* bucket, bool isEnv);

  // Fills the table once: resolves the type (its definition scope becomes
  // the chain's scope shape), makes the initializer's environment, shares
  // the base's environment for every method the type does not override and
  // makes one for each it does, then tells the execution manager.
  void resolveMethodEnvs(ScopeChain* scope);
  // Fills every entry the type inherits unchanged from its base and still
  // lacks, from the base's table. A table resolved before its base (Object's
  // and Class's class tables, the builtin script's, while the two root
  // classes are made by hand) has nothing to share at that time.
  void inheritFromResolvedBase();
  // A method environment in this table and scope, registered with the
  // scope's block environment under the method id when it has none yet.
  MethodEnv* newMethodEnv(MethodInfo* m, ScopeChain* scope);
  // Bytes for the memory report of class objects: the table with its entries,
  // a class table's instance table, and each method the base does not share.
  size_t memorySize();

  // The class-side table of Vector.<T> (with its instance table), made from
  // the generic Vector class object: `typeName` is the type's name
  // ("Vector.<T>"). A class type of that name already in the generic's
  // domain is reused, so one domain makes each Vector type once.
  static DispatchTable* newParameterizedClass(ClassClosure* vectorClass, Traits* parameter,
                                              String* typeName);

 private:
  DispatchTable(Collector* c, uint32_t methodCount) : methods_(c), methodCount_(methodCount) {}

  GCMember<Toplevel> toplevel_;
  GCMember<MethodEnv> init_;
  const uint32_t* buildSlotInfos();

  GCMember<DispatchTable> base_;
  GCMember<DispatchTable> instanceTable_;
  GCMember<Traits> traits_;
  GCMember<GCTraceableObject> imt_[kInterfaceBuckets];
  InstanceCreatorFn creator_ = nullptr;
  ValuesCreatorFn valuesCreator_ = nullptr;
  bool resolved_ = false;
  uint8_t imtEnvMask_ = 0;
  // Method environments by dispatch id: null entries up to methodCount_ are
  // left out (methodEnv answers null past the filled part). Sealed once
  // resolved, so a subclass's table shares it and later writes copy.
  SharedTable methods_;
  uint32_t methodCount_;
  uint32_t slotInfoCount_ = 0;
  uint32_t referenceSlotCount_ = 0;
  GCMember<uint32_t> slotInfos_;
};

}  // namespace tq
