/*
 * Builds and fills the per-type dispatch tables, which hold one method environment per dispatch
 * id. A table is created with its traits and base, then resolved once: environments of unchanged
 * methods are shared from the base's table and new ones are made for the rest. That sharing needs
 * the base resolved first, and inheritFromResolvedBase fills the gaps where that order was not
 * possible. The two tables of a Vector type go through the same steps together. The execution
 * manager is told when a table is made and again when it is resolved.
 */
#include "vm/core/model/dispatch_table.h"

#include <algorithm>
#include <atomic>

#include "vm/core/domains/domain.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/method_env.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/core/pool/verify_error.h"
#include "vm/core/traits/method_info.h"
#include "vm/core/traits/traits.h"
#include "vm/core/traits/traits_bindings.h"

namespace tq {

namespace {

std::atomic<TraitsResolvedHook> gTraitsResolvedHook{nullptr};

Atom noImplementation(MethodEnv* env, int32_t, Atom*) {
  env->toplevel()->throwVerifyError(error_ids::kCorrupt);
}

uint64_t noTypedImplementation(MethodEnv* env, int32_t, uint64_t*) {
  env->toplevel()->throwVerifyError(error_ids::kCorrupt);
}

}  // namespace

MethodImpl ExecutionManager::prepareEnv(MethodEnv* /*env*/) {
  return noImplementation;
}

TypedEntry ExecutionManager::prepareTypedEntry(MethodEnv* /*env*/) {
  return noTypedImplementation;
}

// A core without a manager, or no core at all, gets the one static base manager, so callers use
// the result without a null check.
ExecutionManager* executionManagerOf(ScriptCore* core) {
  static ExecutionManager none;
  auto* m = static_cast<ExecutionManager*>(core ? core->executionManager() : nullptr);
  return m ? m : &none;
}

void setTraitsResolvedHook(TraitsResolvedHook hook) {
  gTraitsResolvedHook.store(hook);
}

void prepareTraits(Toplevel* toplevel, Traits* t) {
  if (t->hasFlag(tflags::kResolvedHookRan)) return;
  t->resolveWithBases(toplevel ? toplevel->raiser() : nullptr);
  if (t->hasFlag(tflags::kResolvedHookRan)) return;
  // Set before the call, so a hook that comes back here for the same type returns at the first
  // test instead of running twice.
  t->setFlags(tflags::kResolvedHookRan);
  if (TraitsResolvedHook hook = gTraitsResolvedHook.load())
    hook(t->pool() ? t->pool()->hookContext : nullptr, t);
}

DispatchTable* DispatchTable::create(Toplevel* toplevel, Traits* traits, DispatchTable* base,
                                     uint32_t minMethods) {
  Collector* c = Collector::collectorOf(traits);
  TraitsBindings* tb = traits->fetchBindings(toplevel ? toplevel->raiser() : nullptr);
  // The larger request wins: 12 dispatch ids with minMethods 0 give 12 entries, and a type with no
  // methods still gets 1.
  uint32_t n = std::max({tb->totalDispatchIds, minMethods, 1u});
  void* mem = c->allocExtra(sizeof(DispatchTable), 0, kGCTracedObjectFlags);
  auto* t = ::new (mem) DispatchTable(c, n);
  t->toplevel_.set(c, t, toplevel);
  t->traits_.set(c, t, traits);
  t->base_.set(c, t, base);
  // A subclass is constructed with its base's creator until setCreator replaces it; valuesCreator_
  // is not inherited and starts null.
  if (base) t->creator_ = base->creator_;
  executionManagerOf(toplevel ? toplevel->core() : nullptr)->initInterfaceTable(t);
  return t;
}

bool DispatchTable::gcTrace(Collector* c, size_t) {
  toplevel_.trace(c);
  init_.trace(c);
  base_.trace(c);
  instanceTable_.trace(c);
  traits_.trace(c);
  slotInfos_.trace(c);
  for (const auto& b : imt_) b.trace(c);
  methods_.trace(c);
  return false;  // the method table's nodes trace themselves
}

// Nothing is stored while the type is unresolved, so a later call can still build the array.
// Reference slots are counted first to size the single allocation: with three slots, of which 0
// and 2 hold references, refs is 2, words is 5 and the array holds the infos of slots 0, 1, 2, 0,
// 2.
const uint32_t* DispatchTable::buildSlotInfos() {
  Traits* t = traits_;
  if (!t || !t->isResolved()) return nullptr;
  TraitsBindings* tb = t->fetchBindings();
  auto n = uint32_t(tb->slotCount());
  uint32_t refs = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t info = tb->slot(i).info;
    if (info && holdsReference(slotKind(info))) ++refs;
  }
  Collector* c = Collector::collectorOf(this);
  // Pointer-free: offsets and kinds only, every slot by id, then the slots
  // that hold references (value words and counted pointers) once more.
  uint32_t words = n + refs;
  // At least one word is allocated, so a type without slots still gets a non-null array and
  // slotInfos does not rebuild it on each call.
  auto* infos = static_cast<uint32_t*>(c->alloc(sizeof(uint32_t) * (words ? words : 1), kGCZero));
  for (uint32_t i = 0, r = n; i < n; ++i) {
    infos[i] = tb->slot(i).info;
    if (infos[i] && holdsReference(slotKind(infos[i]))) infos[r++] = infos[i];
  }
  slotInfoCount_ = n;
  referenceSlotCount_ = refs;
  slotInfos_.set(c, this, infos);
  return infos;
}

// Ids at or past methodCount_ are ignored. Null past the filled part needs no entry, since
// methodEnv already reads null there; an environment at id 5 grows a table of 3 entries to 6.
void DispatchTable::setMethodEnv(uint32_t dispId, MethodEnv* e) {
  if (dispId >= methodCount_) return;
  GCTraceableObject* entry = e;
  // methodEnv reads the entry back as the environment's own address.
  if (static_cast<void*>(entry) != static_cast<void*>(e)) {
    internalError("method environment layout");
  }
  if (dispId >= methods_.size()) {
    if (!e) return;
    methods_.resize(dispId + 1);
  }
  methods_.set(dispId, entry, 0);
}

// Bucket and mask bit change together, because interfaceBucketIsEnv tells readers whether the
// bucket is an environment or a stub. For bucket 2 the bit is 4. The index must be below
// kInterfaceBuckets.
void DispatchTable::setInterfaceBucket(uint32_t i, GCTraceableObject* bucket, bool isEnv) {
  imt_[i].set(Collector::collectorOf(this), this, bucket);
  imtEnvMask_ = uint8_t(isEnv ? imtEnvMask_ | (1u << i) : imtEnvMask_ & ~(1u << i));
}

MethodEnv* DispatchTable::newMethodEnv(MethodInfo* m, ScopeChain* scope) {
  MethodEnv* env = MethodEnv::create(m, scope);
  // A method with a negative id, or a scope without a block environment, skips registration. When
  // registration is refused, the new environment is still returned and used by the caller.
  if (m->id() >= 0 && scope->abcEnv()) {
    if (!scope->abcEnv()->registerMethodEnv(uint32_t(m->id()), env)) {
      TypeEnv* te = m->pool() ? m->pool()->env() : nullptr;
      if (te && te->core()->isVerboseFor(kVerboseTraits))
        te->print("WARNING: tried to re-register global MethodEnv for " + m->getName() + "\n");
    }
  }
  return env;
}

DispatchTable* DispatchTable::newParameterizedClass(ClassClosure* vectorClass, Traits* parameter,
                                                   String* typeName) {
  Toplevel* top = vectorClass->toplevel();
  ScriptCore* core = top->core();
  Traits* generic = vectorClass->instanceTraits();
  ClassClosure* vo = top->builtinClassNamed("Vector$object");
  if (!generic || !vo) top->throwVerifyError(error_ids::kCorrupt);
  Domain* domain = generic->pool()->domain();
  String* name = core->internStringUTF8((utf8Text(typeName) + "$").c_str());
  Namespace* ns = vectorClass->traits()->ns();
  // The instance type is the parameter's own (kept on it); a class type
  // found by name serves only when it is over that instance type, since
  // element classes of the same name in two domains share the name.
  Traits* itraits = Traits::instantiateVector(top->raiser(), generic, parameter);
  if (!itraits) top->throwVerifyError(error_ids::kCorrupt);
  Traits* ctraits = lookupClassInDomain(domain, name, ns, false);
  if (!ctraits || ctraits->instanceTraits() != itraits) {
    // A name held by a class type over another instance type stays with that type: the new class
    // type serves this call's tables but is not put in the domain.
    bool nameTaken = ctraits != nullptr;
    Traits* voClass = vo->traits();
    ctraits = voClass->instantiateGeneric(voClass->base(), ns, name, nullptr);
    ctraits->setInstanceTraits(itraits);
    if (!nameTaken) domain->namedTraits()->put(name, ns, ctraits);
  }
  DispatchTable* voClassTable = vo->vtable();
  DispatchTable* voInstanceTable = vo->instanceVTable();
  Toplevel* owner = voClassTable->toplevel();
  DispatchTable* ctable = create(owner, ctraits, top->classClass()->instanceVTable());
  DispatchTable* itable = create(owner, itraits, voInstanceTable);
  ScopeChain* voClassScope = voClassTable->init()->scope();
  ScopeChain* voInstanceScope = voInstanceTable->init()->scope();
  ScopeChain* cscope = voClassScope->cloneWithNewVTable(ctable, voClassScope->abcEnv(), nullptr);
  ScopeChain* iscope = voInstanceScope->cloneWithNewVTable(itable, voInstanceScope->abcEnv(), nullptr);
  ctable->setInstanceTable(itable);
  // Both initializers are set before resolving, because resolveMethodEnvs makes one only where
  // init_ is empty; this way the tables keep those of Vector$object.
  ctable->setInit(voClassTable->init());
  itable->setInit(voInstanceTable->init());
  ctable->resolveMethodEnvs(cscope);
  itable->resolveMethodEnvs(iscope);
  return ctable;
}

void DispatchTable::resolveMethodEnvs(ScopeChain* scope) {
  if (resolved_) return;
  Traits* t = traits_;
  prepareTraits(toplevel_, t);
  if (MethodInfo* init = t->init(); init && !init_) init_.set(Collector::collectorOf(this), this, newMethodEnv(init, scope));
  TraitsBindings* tb = t->fetchBindings(toplevel_ ? toplevel_->raiser() : nullptr);
  TraitsBindings* bb = t->base() ? t->base()->fetchBindings() : nullptr;
  const uint32_t filled = std::min(tb->totalDispatchIds, methodCount_);
  TypeEnv* te = t->pool() ? t->pool()->env() : nullptr;
  const bool verbose = te && te->core()->isVerboseFor(kVerboseTraits);
  // Every method the type does not override shares the base's environment:
  // start from the base's resolved table, shared whole, and make an
  // environment for each dispatch id whose method differs from the base
  // type's (the bindings' method tables share their unchanged parts too, so
  // finding those ids costs what the type defines). The verbose trace names
  // every empty id and takes the full walk.
  if (base_ && bb && !verbose && base_->resolved_ && base_->traits() == t->base() &&
      methods_.size() == 0 && base_->methods_.size() <= filled) {
    // Reached only when this table is empty and the base's has no more than `filled` entries, so
    // sharing it whole neither drops an entry nor exceeds this type's ids.
    methods_.shareFrom(base_->methods_);
    // With base methods A, B, C and this type's A, D, C, E, ids 1 and 3 get new environments while
    // 0 and 2 keep the base's.
    tb->methods.forEachChanged(bb->methods, [&](size_t i) {
      if (i >= filled) return;
      MethodInfo* m = tb->methods[i];
      // A changed id without a method has to be overwritten with null, or it would keep the base's
      // environment.
      setMethodEnv(uint32_t(i), m ? newMethodEnv(m, scope) : nullptr);
    });
  } else {
    for (uint32_t i = 0; i < filled; ++i) {
      MethodInfo* m = i < tb->methods.size() ? tb->methods[i] : nullptr;
      if (bb && base_ && i < bb->methods.size() && bb->methods[i] == m && m) {
        setMethodEnv(i, base_->methodEnv(i));
      } else if (m) {
        setMethodEnv(i, newMethodEnv(m, scope));
      } else if (verbose) {
        te->print("WARNING: empty disp_id " + std::to_string(i) + " on " + Traits::print(t) + "\n");
      }
    }
  }
  methods_.seal();
  if (base_ && base_->traits()->hasFlag(tflags::kTableByPointer)) t->setFlags(tflags::kTableByPointer);
  resolved_ = true;
  executionManagerOf(toplevel_ ? toplevel_->core() : nullptr)->tableResolved(this);
}

// Does nothing while the base is unresolved. Only ids that are empty here and name the same method
// in both types are filled, so environments made for this table stay in place.
void DispatchTable::inheritFromResolvedBase() {
  if (!base_ || !base_->resolved_) return;
  TraitsBindings* tb = traits_->fetchBindings(toplevel_ ? toplevel_->raiser() : nullptr);
  TraitsBindings* bb = traits_->base() ? traits_->base()->fetchBindings() : nullptr;
  if (!bb) return;
  const uint32_t filled = std::min(tb->totalDispatchIds, methodCount_);
  for (uint32_t i = 0; i < filled && i < tb->methods.size() && i < bb->methods.size(); ++i) {
    MethodInfo* m = tb->methods[i];
    if (m && bb->methods[i] == m && !methodEnv(i)) setMethodEnv(i, base_->methodEnv(i));
  }
}

// Ten entries count as 136 + 80 = 216 bytes. A class table adds its instance table's whole figure,
// and methods identical to the base type's are skipped, so they are not counted again for each
// subclass.
size_t DispatchTable::memorySize() {
  // 136 bytes for the table record itself, 8 per entry.
  size_t bytes = 136 + size_t(methodCount_) * 8;
  if (instanceTable_) bytes += instanceTable_->memorySize();
  Traits* t = traits_;
  TraitsBindings* tb = t->fetchBindings(toplevel_ ? toplevel_->raiser() : nullptr);
  TraitsBindings* bb = t->base() ? t->base()->fetchBindings() : nullptr;
  for (uint32_t i = 0; i < tb->totalDispatchIds && i < tb->methods.size(); ++i) {
    MethodInfo* m = tb->methods[i];
    if (!m) continue;
    if (bb && i < bb->methods.size() && bb->methods[i] == m) continue;
    bytes += m->bytesUsed();
  }
  return bytes;
}

}  // namespace tq
