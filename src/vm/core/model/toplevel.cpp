/*
 * Builds the root of one script world and runs the property, call, conversion and error operations
 * that depend on it. create installs the process-wide hooks, then bootstrap makes the block
 * environment, the global, Object and Class in a fixed order; other builtin classes are made when
 * first asked for, through LazyClassTable, newClass and makeClassObject. Property work takes a
 * value's dispatch table, finds the name's binding with getBinding and acts on the binding's kind;
 * the AtSite forms put a remembered type in front of that. The throw helpers format their text
 * with errorText and construct a builtin error class in throwError.
 */
#include "vm/core/model/toplevel.h"

#include <cstdlib>
#include <mutex>

#include "vm/core/domains/domain_env.h"
#include "vm/core/errors/call_stack.h"
#include "vm/core/errors/error_messages.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/builtin_seams.h"
#include "vm/core/model/class_creation_watch.h"
#include "vm/core/model/slot_site_table.h"
#include "vm/core/names/multiname.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/objects/script_object.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/core/strings/string.h"
#include "vm/core/tables/atom_hashtable.h"
#include "vm/core/traits/method_info.h"
#include "vm/core/traits/traits.h"

namespace tq {

namespace {

namespace bc = builtin_classes;

// The hooks the value conversions, the call-stack walk and the tables use
// to ask about types, objects and method environments. Process-wide code,
// installed once: cores on several threads make their first toplevels at
// the same time.
void installObjectModelHooksOnce() {
  ObjectModelHooks& h = objectModelHooks();
  CallStackMethodQueries q;
  q.methodOf = [](const MethodEnv* e) { return e->method(); };
  q.isBuiltinCode = [](const MethodEnv* e) { return e->method()->pool()->hasNatives; };
  q.hostContextOf = [](const MethodEnv* e) { return e->abcEnv() ? e->abcEnv()->codeContext() : nullptr; };
  q.apiVersionOf = [](const MethodEnv* e) { return e->method()->pool()->apiVersion(); };
  q.isBuiltinMethod = [](const MethodEnv* e) { return e->method()->hasFlag(mflags::kBuiltinMethod); };
  q.toplevelOf = [](const MethodEnv* e) { return e->toplevel(); };
  // False until makeClassObject records the Function class, so it is false for the first part of
  // bootstrap.
  q.canRaiseIn = [](const Toplevel* t) { return t->functionClass() != nullptr; };
  q.raiseStackOverflow = [](Toplevel* t) { t->throwError(builtin_classes::kError, 1023); };
  q.methodName = [](const MethodInfo* m) {
    return m->pool()->env()->core()->newStringUTF8(m->getName().c_str());
  };
  q.errorStackTrace = [](Atom v, StackTrace** trace) {
    return atomIsObject(v) && atomPointer(v) && static_cast<ScriptObject*>(atomPointer(v))->errorStackTrace(trace);
  };
  setCallStackMethodQueries(q);
  setTableMemoryErrorHandler([](Toplevel* t) { t->throwMemoryError(1000); });
  // A string past the longest there is raises RangeError 1133 in the
  // innermost script frame's toplevel; with no script frame the caller
  // takes the too-large abort.
  StringCore::setTooLongHandler([](StringCore* sc, int64_t units) {
    auto* core = static_cast<ScriptCore*>(sc);
    // Walks from the innermost frame outward, past frames that have no method environment. The
    // first one found raises, and the raise does not return, so the loop goes on only while there
    // is none.
    for (CallFrameLink* link = core->callFrames(); link; link = link->previous)
      if (MethodEnv* env = link->methodEnv())
        env->toplevel()->throwRangeError(1133, {core->doubleToString(double(units))});
  });
  h.isSubtype = [](const Traits* sub, const Traits* t) { return sub && t && sub->subtypeOf(t); };
  h.isDictionaryKeyed = [](const Traits* t) { return t && t->hasFlag(tflags::kTableByPointer); };
  h.builtinType = [](const Traits* t) { return t ? t->builtinTypeNumber() : uint8_t(28); };
  // An object prints as its class name ("{}" without one), "@" and its address.
  printerHooks().writeObject = [](TextPrinter& out, const ScriptObject* o) {
    // The hook is loaded once into own, so the test and the call use the same pointer even if
    // another thread changes it. A true result means the hook wrote the text itself; a false one
    // falls through to the class name form.
    if (auto own = builtinSeams().writeDiagnosticText.load(std::memory_order_acquire); own && own(out, o)) return;
    const Traits* t = o->traits();
    if (t && t->name())
      out.writeString(t->name());
    else
      out.write("{}");
    out.writeChar('@');
    out.writeHex(reinterpret_cast<uintptr_t>(o));
  };
}

void installObjectModelHooks() {
  static std::once_flag once;
  std::call_once(once, installObjectModelHooksOnce);
}

// The builtin class whose instances a primitive value is.
uint32_t primitiveClassIndex(Atom v) {
  // Integers and doubles both map to Number. The callers here raise on null and undefined before
  // they ask, so those two do not reach the default case.
  switch (atomTag(v)) {
    case kAtomString:
      return bc::kString;
    case kAtomNamespace:
      return bc::kNamespace;
    case kAtomBoolean:
      return bc::kBoolean;
    case kAtomInteger:
    case kAtomDouble:
      return bc::kNumber;
    default:
      return atomIsFloat(v) ? bc::kFloat : bc::kNamespace;
  }
}

// Finds the class index of an instance traits in a pool, or -1 when the pool does not hold it. The
// hint is believed only when it is in range and that element is the same traits; otherwise the
// scan decides.
int32_t poolClassIndex(ConstantPool* pool, const Traits* instanceTraits) {
  // The reader's hint answers in one step (making every class object of a
  // block with many classes would otherwise cost the square of their count).
  if (uint32_t hint = instanceTraits->poolClassIndex();
      hint < pool->classCount() && pool->instanceTraits[hint] == instanceTraits)
    return int32_t(hint);
  for (uint32_t i = 0; i < pool->classCount(); ++i)
    if (pool->instanceTraits[i] == instanceTraits) return int32_t(i);
  return -1;
}

}  // namespace

// --- lazy class table ------------------------------------------------------------

LazyClassTable* LazyClassTable::create(Toplevel* toplevel, AbcEnv* env, ScopeChain* scope) {
  Collector* c = Collector::collectorOf(env);
  uint32_t n = env->pool()->classCount();
  // One block holds the table and n class members behind it, which is why they are constructed by
  // placement new and ended by hand in the destructor. A pool of 3 classes takes the header plus 3
  // members, empty until setClass fills them.
  void* mem = c->allocExtra(sizeof(LazyClassTable), size_t(n) * sizeof(GCMemberRC<ClassClosure>),
                            kGCTracedObjectFlags);
  auto* t = ::new (mem) LazyClassTable(n);
  for (uint32_t i = 0; i < n; ++i) ::new (&t->classes()[i]) GCMemberRC<ClassClosure>();
  t->toplevel_.set(c, t, toplevel);
  t->env_.set(c, t, env);
  t->scope_.set(c, t, scope);
  return t;
}

LazyClassTable::~LazyClassTable() {
  for (uint32_t i = 0; i < count_; ++i) classes()[i].~GCMemberRC<ClassClosure>();
}

bool LazyClassTable::gcTrace(Collector* c, size_t /*cursor*/) {
  toplevel_.trace(c);
  env_.trace(c);
  scope_.trace(c);
  for (uint32_t i = 0; i < count_; ++i) classes()[i].trace(c);
  return false;
}

void LazyClassTable::setClass(uint32_t index, ClassClosure* cls) {
  if (index < count_) classes()[index] = cls;
}

// Returns the class object at the index, making it on first use. The base is made first by
// recursion, so a chain C, B, A with nothing made yet is created A, then B, then C. Null means an
// index past the table or a class with no instance traits.
ClassClosure* LazyClassTable::getClass(uint32_t index) {
  if (index >= count_) return nullptr;
  if (ClassClosure* cls = classes()[index]) return cls;
  ConstantPool* pool = env_->pool();
  Traits* itraits = pool->instanceTraits[index];
  if (!itraits) return nullptr;
  ClassClosure* baseClass = nullptr;
  if (Traits* base = itraits->base()) {
    int32_t bi = poolClassIndex(pool, base);
    if (bi < 0) toplevel_->throwVerifyError(1107);
    baseClass = getClass(uint32_t(bi));
  }
  ClassClosure* cls = toplevel_->newClass(itraits, baseClass, scope_);
  setClass(index, cls);
  return cls;
}

// --- the toplevel ------------------------------------------------------------------

ClassClosure* Toplevel::builtinClassNamed(const char* name) {
  // Compares names by text, one class after another. The first match wins whatever its namespace,
  // and asking for it may make the class and run its initializer.
  ConstantPool* pool = builtinEnv_->pool();
  for (uint32_t i = 0; i < pool->classCount(); ++i) {
    Traits* t = pool->instanceTraits[i];
    if (t && t->name() && utf8Text(t->name()) == name) return classTable_->getClass(i);
  }
  return nullptr;
}

Toplevel* Toplevel::create(ConstantPool* builtinPool, DomainEnv* domainEnv) {
  return create(builtinPool, domainEnv, BootstrapSteps());
}

Toplevel* Toplevel::create(ConstantPool* builtinPool, DomainEnv* domainEnv,
                           const BootstrapSteps& steps) {
  installObjectModelHooks();
  auto* t = new (builtinPool->collector(), kGCTracedObjectFlags) Toplevel();
  t->bootstrap(builtinPool, domainEnv, steps);
  return t;
}

Toplevel::~Toplevel() = default;

bool Toplevel::gcTrace(Collector* c, size_t /*cursor*/) {
  builtinEnv_.trace(c);
  classTable_.trace(c);
  objectClass_.trace(c);
  classClass_.trace(c);
  functionClass_.trace(c);
  builtinGlobal_.trace(c);
  builtinScope_.trace(c);
  publicNs_.trace(c);
  recentClosures_.trace(c);
  aliases_.trace(c);
  aliasNames_.trace(c);
  wrappersByPointer_.trace(c);
  wrappersByNumber_.trace(c);
  chainCache_.trace(c);
  return false;
}

ChainCacheEntry* Toplevel::makeChainCache() {
  Collector* c = Collector::collectorOf(this);
  auto* block = static_cast<ChainCacheEntry*>(
      c->alloc(sizeof(ChainCacheEntry) * kChainCacheEntries, kGCZero));
  chainCache_.set(c, this, block);
  return block;
}

// Reaches the core through the builtin environment and keeps it in core_. It needs builtinEnv_,
// which is why bootstrap sets that before it asks for the core.
ScriptCore* Toplevel::findCore() const {
  core_ = builtinEnv_->pool()->env()->core();
  return core_;
}

String* Toplevel::text(const char* s) {
  return core()->newStringUTF8(s);
}

String* Toplevel::formatName(const Multiname& m) {
  return formatMultiname(core(), &m);
}

String* Toplevel::valueText(Atom v) {
  if (atomIsObject(v)) return static_cast<ScriptObject*>(atomPointer(v))->toObjectString();
  return core()->atomToString(v);
}

String* Toplevel::className(const Traits* t) {
  if (t && t->givenDisplayName()) return t->givenDisplayName();
  return text(t ? Traits::print(t) : std::string("*"));
}

// Object and Class are made by hand (each needs the other's tables); the
// builtin script's global comes first, with no delegate until Object's
// prototype exists, so the class scopes can hold it. Their class
// initializers run only once both exist and are linked, since either may
// make functions or read the other.
void Toplevel::bootstrap(ConstantPool* pool, DomainEnv* domainEnv, const BootstrapSteps& steps) {
  Collector* c = pool->collector();
  AbcEnv* env = AbcEnv::create(pool, domainEnv);
  env->setCodeContext(steps.codeContext);
  builtinEnv_.set(c, this, env);
  ScriptCore* sc = core();
  publicNs_ = sc->internNamespace(sc->newNamespaceForUri(sc->emptyString(), Namespace::kNamespace));
  recentClosures_.set(c, this, RecentClosures::create(c));
  aliases_.set(c, this, AtomTableObject::create(c, 2));
  aliasNames_.set(c, this, AtomTableObject::create(c, 2));
  wrappersByPointer_.set(c, this, WeakValueAtomTableObject::create(c, 2));
  wrappersByNumber_.set(c, this, WeakValueAtomTableObject::create(c, 2));
  if (!domainEnv->toplevel()) domainEnv->setToplevel(this);
  // The pool must reach at least as far as Function's class index and hold one script, because the
  // class arrays and the last script are indexed below without further tests. The class table does
  // not exist yet, so throwError finds no class here and ends the process instead of raising to
  // script.
  if (pool->classCount() <= bc::kFunction || pool->scriptTraits.size() == 0)
    raiser_.raise(ErrorClass::VerifyError, error_ids::kCorrupt);
  // The builtin library's methods are builtin code.
  for (MethodInfo* m : pool->methods)
    if (m) m->setFlags(mflags::kBuiltinMethod);

  Traits* objectT = pool->instanceTraits[bc::kObject];
  Traits* classT = pool->instanceTraits[bc::kClass];
  DispatchTable* objectI = DispatchTable::create(this, objectT, nullptr);
  DispatchTable* classI = DispatchTable::create(this, classT, objectI);

  // The builtin script: its table, scope and environment; the global.
  Traits* scriptT = pool->scriptTraits[pool->scriptTraits.size() - 1];
  DispatchTable* scriptTable = DispatchTable::create(this, scriptT, objectI);
  ScopeShape* scriptShape = ScopeShape::create(c, scriptT, 0, 0);
  ScopeChain* scriptScope = ScopeChain::create(scriptTable, env, scriptShape, nullptr,
                                               publicNamespace());
  ScriptEnv* senv = ScriptEnv::create(scriptT->init(), scriptScope);
  // The script environment is its initializer's, in the block environment
  // and in the table, before the table makes environments of its own.
  env->registerMethodEnv(uint32_t(scriptT->init()->id()), senv);
  scriptTable->setInit(senv);
  scriptTable->resolveMethodEnvs(scriptScope);
  ScriptObject* global = ScriptObject::create(scriptTable, nullptr);
  builtinGlobal_ = global;
  ScopeShape* outerShape = ScopeShape::create(c, scriptT, 1, 1);
  outerShape->setLevel(0, scriptT, false);
  ScopeChain* outer = ScopeChain::create(scriptTable, env, outerShape, nullptr,
                                         publicNamespace());
  outer->setScope(0, global->toAtom());
  builtinScope_.set(c, this, outer);
  // Made before the first class so that setClass can record Object and Class below; later requests
  // for them are then answered from the table.
  classTable_.set(c, this, LazyClassTable::create(this, env, outer));

  // Object is made with no base class and without its initializer. classClass_ is still null, so
  // makeClassObject takes its by-hand branch and leaves the class object's delegate unset.
  ClassClosure* object = makeClassObject(objectI, DispatchTable::create(this, pool->classTraits[bc::kObject], classI),
                                         nullptr, outer, nullptr, false);
  // Recorded before Class is made: makeClassObject tells the two hand-made classes apart by
  // whether objectClass_ is set.
  objectClass_ = object;
  classTable_->setClass(bc::kObject, object);
  global->setDelegate(object->prototype());
  // Class is made on its base like any other class: its scopes hold the
  // Object class above the global.
  DispatchTable* classC = DispatchTable::create(this, pool->classTraits[bc::kClass], classI);
  Atom objectValue = object->toAtom();
  ScopeChain* classOuter = extendScope(classC, classC->traits(), outer, &objectValue, 1);
  ClassClosure* cls = makeClassObject(classI, classC, object, classOuter, nullptr, false);
  classClass_ = cls;
  classTable_->setClass(bc::kClass, cls);
  // makeClassObject sets this delegate only when classClass_ is already known, so for Object and
  // Class it is done here.
  object->setDelegate(cls->prototype());
  cls->setDelegate(cls->prototype());
  // Class's instance table is resolved only now: the tables made on it (and
  // the script's, made on Object's) take the methods they inherit, such as
  // the prototype getter every class object has.
  object->vtable()->inheritFromResolvedBase();
  classC->inheritFromResolvedBase();
  scriptTable->inheritFromResolvedBase();
  if (steps.beforeClassInits) steps.beforeClassInits(sc);
  runClassInit(object);
  runClassInit(cls);
  // Goes through newClass like an ordinary class. makeClassObject has already stored it in
  // functionClass_ by the time this returns, so the assignment repeats the same value.
  functionClass_ = classTable_->getClass(bc::kFunction);

  // The builtin script's definitions are its classes, made on first use;
  // its global is complete as it stands.
  domainEnv->registerScriptEnvironment(scriptT->init(), senv);
  senv->adoptGlobal(global);
}

// Makes the class object for an instance traits: checks the base, builds the instance and class
// dispatch tables, adds the scope values, then leaves the rest to makeClassObject. Object and
// Class are not made again; the recorded ones are returned.
ClassClosure* Toplevel::newClass(Traits* itraits, ClassClosure* baseClass, ScopeChain* outer,
                                 const Atom* scopeValues, int32_t scopeCount) {
  if (objectClass_ && itraits == objectClass_->instanceTraits()) return objectClass_;
  if (classClass_ && itraits == classClass_->instanceTraits()) return classClass_;
  // The base passed in and the base the traits declares must agree: a different one raises
  // VerifyError 1108, a declared but absent one TypeError 1009.
  if (baseClass) {
    if (baseClass->instanceTraits() != itraits->base()) throwVerifyError(1108);
  } else if (itraits->base()) {
    throwTypeError(1009);
  }
  int32_t index = poolClassIndex(itraits->pool(), itraits);
  if (index < 0) throwVerifyError(1107);
  Traits* ctraits = itraits->pool()->classTraits[uint32_t(index)];
  // Instances inherit from the base class's instance table, while the class object itself inherits
  // from Class's, so static members do not come from the base class.
  DispatchTable* itable =
      DispatchTable::create(this, itraits, baseClass ? baseClass->instanceVTable() : nullptr);
  DispatchTable* ctable = DispatchTable::create(this, ctraits, classClass_->instanceVTable());
  // The scope-stack values join the outer scope. Compiled code pushes the
  // base class before making a class; a class made here gets the same.
  Atom baseValue = baseClass ? baseClass->toAtom() : 0;
  // With the global as the sole outer level and a base B, the chain grows from size 1 to 2:
  // global, B. Values the caller passes are used as they are, and a class with neither values nor
  // base keeps the outer chain.
  if (scopeCount == 0 && baseClass) {
    scopeValues = &baseValue;
    scopeCount = 1;
  }
  ScopeChain* withValues =
      scopeCount > 0 ? extendScope(ctable, ctraits, outer, scopeValues, scopeCount) : outer;
  return makeClassObject(itable, ctable, baseClass, withValues, nullptr);
}

ScopeChain* Toplevel::extendScope(DispatchTable* table, Traits* shapeTraits, ScopeChain* outer,
                                  const Atom* values, int32_t count) {
  // An outer chain of size 2 and one value give size 3: levels 0 and 1 are described as in the
  // outer shape and the value goes to level 2. Only the new levels are set by hand, since the
  // outer chain is handed to create.
  int32_t size = outer->size() + count;
  ScopeShape* shape = ScopeShape::create(Collector::collectorOf(this), shapeTraits, size, size);
  for (int32_t i = 0; i < outer->size(); ++i)
    shape->setLevel(i, outer->shape()->levelTraits(i), outer->shape()->isWithLevel(i));
  // toTraits raises on null and undefined, so a scope value of either kind is refused before the
  // chain is made.
  for (int32_t i = 0; i < count; ++i) shape->setLevel(outer->size() + i, toTraits(values[i]), false);
  ScopeChain* chain = ScopeChain::create(table, outer->abcEnv(), shape, outer, outer->defaultXmlNamespace());
  for (int32_t i = 0; i < count; ++i) chain->setScope(outer->size() + i, values[i]);
  return chain;
}

// Turns a pair of dispatch tables into a linked class object: scopes, method environments, the
// object and its prototype, the delegates, the builtin slot and at last the initializer. bootstrap
// passes runInit false and calls runClassInit itself once both of its classes are linked.
ClassClosure* Toplevel::makeClassObject(DispatchTable* itable, DispatchTable* ctable,
                                        ClassClosure* baseClass, ScopeChain* outer,
                                        ScopeChain* /*unused*/, bool runInit) {
  Collector* c = Collector::collectorOf(this);
  Traits* ctraits = ctable->traits();
  Traits* itraits = itable->traits();
  AbcEnv* env = outer->abcEnv();
  if (ctraits->pool() != env->pool() && builtinEnv_->pool() != ctraits->pool()) {
    // A class of another block runs in that block's environment; the
    // caller's scope still provides the values.
  }
  // The class scope: the outer levels; the instance scope adds the class
  // object as its last level.
  ScopeShape* cshape = outer->shape()->cloneWithNewTraits(ctraits);
  ScopeChain* cscope = ScopeChain::create(ctable, env, cshape, outer, outer->defaultXmlNamespace());
  Traits* level = ctraits;
  bool with = false;
  ScopeShape* ishape = ScopeShape::extend(c, cshape, itraits, &level, &with, 1, nullptr);
  ScopeChain* iscope = ScopeChain::create(itable, env, ishape, cscope, outer->defaultXmlNamespace());
  ctable->setInstanceTable(itable);
  ctable->resolveMethodEnvs(cscope);
  itable->resolveMethodEnvs(iscope);

  ClassClosure* cls;
  if (!classClass_) {
    // Object and Class, made by hand: Object's prototype has no delegate.
    void* mem = ScriptObject::allocate(ctable, sizeof(ClassClosure));
    cls = ::new (mem) ClassClosure(ctable, nullptr);
    if (objectClass_)
      cls->createPrototypeObject();
    else
      cls->setPrototype(ScriptObject::create(itable, nullptr));
  } else if (Traits::ClassObjectCreator create = ctraits->classCreator()) {
    cls = create(ctable, nullptr);
  } else {
    cls = ClassClosure::createGeneric(ctable, nullptr);
  }
  if (ScriptObject* proto = cls->prototype()) {
    // This link is how inherited prototype members are found: a lookup that fails on the derived
    // prototype goes on to the base's.
    if (baseClass && baseClass->prototype()) proto->setDelegate(baseClass->prototype());
    cls->setPrototypeConstructor();
  }
  // Fills the last instance level, left open when iscope was made because the class object did not
  // exist yet. With an outer chain of size 2, ishape has size 3 and the class goes to index 2. It
  // has to be in place before the initializer below can make an instance.
  iscope->setScope(ishape->size() - 1, cls->toAtom());
  if (classClass_) cls->setDelegate(classClass_->prototype());
  // The builtin script's slot for the class holds it.
  if (builtinGlobal_ && itraits->pool() == builtinEnv_->pool() && itraits->name()) {
    // Looks the class up among the global's declared names. The slot is written directly, so a
    // Const binding is filled too, though setPropertyByBinding would refuse that write.
    Multiname m(itraits->ns(), itraits->name());
    Binding b = getBinding(builtinGlobal_->traits(), m);
    if (bindingKind(b) == BindingKind::Var || bindingKind(b) == BindingKind::Const)
      builtinGlobal_->setSlotAtom(bindingIndex(b), cls->toAtom());
  }
  // Function's own initializer makes functions (its prototype's), which
  // need the Function class: it is recorded before the initializer runs.
  if (!functionClass_ && itraits->pool() == builtinEnv_->pool() &&
      builtinEnv_->pool()->classCount() > bc::kFunction &&
      itraits == builtinEnv_->pool()->instanceTraits[bc::kFunction])
    functionClass_ = cls;
  // The watch is told before the initializer runs, so it sees a linked class object whose static
  // state is not yet set up.
  ClassCreationWatch::report(cls);
  if (runInit) runClassInit(cls);
  return cls;
}

void Toplevel::runClassInit(ClassClosure* cls) {
  // A class without an initializer is skipped. The count 0 leaves out the receiver, which still
  // has to be in argv[0].
  if (MethodEnv* init = cls->vtable()->init()) {
    Atom argv[1] = {cls->toAtom()};
    init->invoke(0, argv);
  }
}

// Finds or makes the environment of one script of a block. It does not run the script's
// initializer; it only registers the environment, so a second request for the same script finds
// this one.
ScriptEnv* Toplevel::scriptEnv(AbcEnv* env, uint32_t scriptIndex) {
  ConstantPool* pool = env->pool();
  Traits* st = pool->scriptTraits[scriptIndex];
  DomainEnv* denv = env->domainEnv();
  if (auto* found = static_cast<ScriptEnv*>(denv->lookupScriptEnvironment(st->init(), nullptr)))
    return found;
  Collector* c = Collector::collectorOf(this);
  DispatchTable* table = DispatchTable::create(this, st, objectClass_->instanceVTable());
  ScopeChain* scope = ScopeChain::create(table, env, ScopeShape::create(c, st, 0, 0), nullptr,
                                         publicNamespace());
  ScriptEnv* senv = ScriptEnv::create(st->init(), scope);
  // The script environment is its table's initializer environment: the
  // table's resolution must not make a second one for the initializer.
  table->setInit(senv);
  env->registerMethodEnv(uint32_t(st->init()->id()), senv);
  denv->registerScriptEnvironment(st->init(), senv);
  return senv;
}

// --- types of values ----------------------------------------------------------------

Traits* Toplevel::toTraits(Atom v) {
  // Gives an object's own traits, or the builtin type of a primitive. Undefined raises TypeError
  // 1010 and null 1009, provided the pool has a TypeError type to raise. A tag outside those
  // listed below gives null.
  if (atomIsObject(v)) return static_cast<ScriptObject*>(atomPointer(v))->traits();
  if (atomIsNull(v) || atomIsUndefined(v)) {
    if (!builtinEnv_->pool()->instanceTraits[bc::kTypeError]) throwVerifyError(1107);
    throwTypeError(atomIsUndefined(v) ? 1010 : 1009);
  }
  uint32_t t = atomTag(v);
  if (t == kAtomString || t == kAtomNamespace || t == kAtomBoolean || t == kAtomInteger ||
      t == kAtomDouble || atomIsFloat(v))
    return builtinEnv_->pool()->instanceTraits[primitiveClassIndex(v)];
  return nullptr;
}

// For an object this is its delegate, the place where its prototype chain continues, not the
// prototype member of a class object. For a primitive it is the prototype of the builtin class,
// which may be made by this call.
ScriptObject* Toplevel::toPrototype(Atom v) {
  if (atomIsObject(v)) return static_cast<ScriptObject*>(atomPointer(v))->delegate();
  if (atomIsNull(v) || atomIsUndefined(v)) throwTypeError(atomIsUndefined(v) ? 1010 : 1009);
  ClassClosure* cls = builtinClass(primitiveClassIndex(v));
  return cls ? cls->prototype() : nullptr;
}

DispatchTable* Toplevel::vtableOf(Atom v) {
  if (atomIsObject(v)) return static_cast<ScriptObject*>(atomPointer(v))->vtable();
  if (atomIsNull(v) || atomIsUndefined(v)) throwTypeError(atomIsUndefined(v) ? 1010 : 1009);
  ClassClosure* cls = builtinClass(primitiveClassIndex(v));
  return cls ? cls->instanceVTable() : nullptr;
}

// Converts a value to the declared type t; a null t passes the value through. The builtin types
// listed convert, while the default case only checks and raises TypeError 1034 on a mismatch.
Atom Toplevel::coerce(Atom v, Traits* t) {
  if (!t) return v;
  ScriptCore* c = core();
  bool nullish = atomIsNull(v) || atomIsUndefined(v);
  switch (t->builtinTypeNumber()) {
    case builtin_types::kBoolean:
      return atomBooleanOf(v);
    case builtin_types::kFloat:
      return atomIsFloat(v) ? v : atomBoxFloat(c->collector(), atomToFloat(v));
    case builtin_types::kInt:
      return atomFromInt32(atomToInt32(v));
    case builtin_types::kUint:
      // Goes through the int32 conversion, so -1 becomes 4294967295.
      return atomFromUint32(uint32_t(atomToInt32(v)));
    case builtin_types::kNumber:
      return atomIsInteger(v) || atomIsDouble(v) ? v : atomFromDouble(c->collector(), atomToNumber(v));
    case builtin_types::kObject:
      return atomIsUndefined(v) ? kNullObjectAtom : v;
    case builtin_types::kString:
      // Null and undefined both become the null string, not the texts "null" or "undefined".
      return nullish ? kNullStringAtom : c->atomToString(v)->toAtom();
    default:
      // Only the void type keeps undefined; for a class type null and undefined both become null,
      // without a type check.
      if (nullish) return t->builtinTypeNumber() == builtin_types::kVoid ? kUndefinedAtom : kNullObjectAtom;
      if (atomIsType(v, t)) return v;
      throwTypeError(1034, {valueText(v), className(t)});
  }
}

// --- bindings --------------------------------------------------------------------------

Binding Toplevel::getBinding(Traits* t, const Multiname& m) {
  // Binding 0 stands for none. Attribute names, names with a run-time part and unnamed ones are
  // not looked up among the declared members, and callers then take their path for undeclared
  // names.
  if (!t || m.isAttribute() || m.isRuntimeName() || m.isRuntimeNamespace() || !m.name()) return 0;
  TraitsBindings* tb = t->fetchBindings(raiser());
  if (!m.isNamespaceSet()) {
    Namespace* ns = m.getNamespace();
    return ns ? tb->find(ns, m.name()) : 0;
  }
  Binding found = 0;
  // The loop goes on after a hit to notice ambiguity: the same binding reached through two
  // namespaces is accepted, two different ones raise TypeError 1008.
  for (int32_t i = 0; i < m.namespaceCount(); ++i) {
    Namespace* ns = m.getNamespace(i);
    if (!ns) continue;
    Binding b = tb->find(ns, m.name());
    if (!b) continue;
    if (found && found != b) throwTypeError(1008, {formatName(m)});
    found = b;
  }
  return found;
}

Atom Toplevel::getProperty(Atom receiver, const Multiname& m, DispatchTable* vt) {
  return getPropertyByBinding(receiver, m, vt, getBinding(vt->traits(), m));
}

void Toplevel::setProperty(Atom receiver, const Multiname& m, Atom value, DispatchTable* vt) {
  setPropertyByBinding(receiver, m, value, vt, getBinding(vt->traits(), m));
}

namespace {

// Fills the site of a compile-time name whose binding on the receiver's
// type is a slot.
void fillSlotSite(AbcEnv* abc, uint32_t index, Atom receiver, DispatchTable* vt, Binding b) {
  // Only slots are remembered, and only for an object whose own table is the one the binding was
  // found in, so that the info from slotInfoOf fits the type stored with it. Getters and methods
  // leave the entry as it was.
  BindingKind kind = bindingKind(b);
  if ((kind != BindingKind::Var && kind != BindingKind::Const) || !atomIsObject(receiver) || !abc) return;
  auto* o = static_cast<ScriptObject*>(atomPointer(receiver));
  if (o->vtable() != vt || !vt->traits()) return;
  SlotSiteTable* sites = abc->slotSitesFor();
  if (SlotSiteTable::Entry* e = sites->entry(index)) sites->fill(e, vt->traits(), o->slotInfoOf(bindingIndex(b)), b);
}

}  // namespace

// Tries the remembered type first. On a miss it does the full lookup, refills the entry when the
// binding is a slot, and reads by that binding. An entry holds one type, so a site that sees two
// types in turn misses each time but reads the same values.
Atom Toplevel::getPropertyAtSite(AbcEnv* abc, uint32_t index, Atom receiver, const Multiname& m) {
  Atom v;
  if (slotSiteRead(abc->slotSites(), index, receiver, &v)) return v;
  DispatchTable* vt = vtableOf(receiver);
  Binding b = getBinding(vt->traits(), m);
  fillSlotSite(abc, index, receiver, vt, b);
  return getPropertyByBinding(receiver, m, vt, b);
}

Atom Toplevel::callPropertyAtSite(AbcEnv* abc, uint32_t index, Atom receiver, const Multiname& m, int32_t argc,
                                  Atom* argv) {
  if (MethodEnv* env = callSiteMethod(abc->callSites(), index, receiver)) {
    argv[0] = receiver;
    return env->invoke(argc, argv);
  }
  DispatchTable* vt = vtableOf(receiver);
  Binding b = getBinding(vt->traits(), m);
  // Only a declared method of an object: a slot or getter holding a
  // function is read again on every call, and a primitive's or dynamic
  // member has no binding a type fixes.
  if (bindingKind(b) == BindingKind::Method && atomIsObject(receiver) &&
      static_cast<ScriptObject*>(atomPointer(receiver))->vtable() == vt) {
    SlotSiteTable* sites = abc->callSitesFor();
    // The info word stays 0: a call hit uses only the traits and the binding.
    if (SlotSiteTable::Entry* e = sites->entry(index)) sites->fill(e, vt->traits(), 0, b);
  }
  return callPropertyByBinding(receiver, m, argc, argv, vt, b);
}

void Toplevel::setPropertyAtSite(AbcEnv* abc, uint32_t index, Atom receiver, const Multiname& m, Atom value) {
  // The fast write hits only for Var. A Const entry filled below misses again on the next write
  // and reaches setPropertyByBinding, which raises ReferenceError 1074.
  if (slotSiteWrite(abc->slotSites(), index, receiver, value)) return;
  DispatchTable* vt = vtableOf(receiver);
  Binding b = getBinding(vt->traits(), m);
  fillSlotSite(abc, index, receiver, vt, b);
  setPropertyByBinding(receiver, m, value, vt, b);
}

Atom Toplevel::getPropertyByBindingGeneral(Atom receiver, const Multiname& m, DispatchTable* vt,
                                           Binding b) {
  uint32_t idx = bindingIndex(b);
  switch (bindingKind(b)) {
    case BindingKind::None: {
      if (atomIsObject(receiver))
        return static_cast<ScriptObject*>(atomPointer(receiver))->getMultinameProperty(m);
      // A primitive is searched from its class's prototype along the delegates. A name that is not
      // public and plain skips the search and raises ReferenceError 1069 at once, as does a search
      // that finds nothing.
      if (ScriptObject::isPublicPlainName(m)) {
        Atom v;
        if (ScriptObject::findOnChain(toPrototype(receiver), ScriptObject::normalizeKey(m.name()->toAtom()), &v))
          return v;
      }
      throwReferenceError(1069, m, toTraits(receiver));
    }
    case BindingKind::Method:
      // An XML value's public names are its children, not its methods.
      if (isXMLValue(receiver) && ScriptObject::isPublicPlainName(m))
        return static_cast<ScriptObject*>(atomPointer(receiver))->getMultinameProperty(m);
      // Reading a method as a value binds it to the receiver, so a later call through that value
      // still runs on this receiver.
      return MethodClosure::create(vt->methodEnv(idx), receiver)->toAtom();
    case BindingKind::Var:
    case BindingKind::Const:
      if (!atomIsObject(receiver)) return kUndefinedAtom;
      return static_cast<ScriptObject*>(atomPointer(receiver))->getSlotAtom(idx);
    case BindingKind::Get:
    case BindingKind::GetSet: {
      Atom argv[1] = {receiver};
      return vt->methodEnv(idx)->invoke(0, argv);
    }
    case BindingKind::Set:
      throwReferenceError(1077, m, vt->traits());
    default:
      return kUndefinedAtom;
  }
}

void Toplevel::setPropertyByBinding(Atom receiver, const Multiname& m, Atom value,
                                    DispatchTable* vt, Binding b) {
  uint32_t idx = bindingIndex(b);
  switch (bindingKind(b)) {
    case BindingKind::None:
      if (atomIsObject(receiver))
        return static_cast<ScriptObject*>(atomPointer(receiver))->setMultinameProperty(m, value);
      throwReferenceError(1056, m, vt->traits());
    case BindingKind::Method:
      if (isXMLValue(receiver) && ScriptObject::isPublicPlainName(m))
        return static_cast<ScriptObject*>(atomPointer(receiver))->setMultinameProperty(m, value);
      throwReferenceError(1037, m, vt->traits());
    case BindingKind::Var:
      if (atomIsObject(receiver))
        static_cast<ScriptObject*>(atomPointer(receiver))->setSlotAtom(idx, value);
      return;
    case BindingKind::Const:
    case BindingKind::Get:
      throwReferenceError(1074, m, vt->traits());
    case BindingKind::Set:
    case BindingKind::GetSet: {
      Atom argv[2] = {receiver, value};
      // The binding's index names two neighbouring dispatch ids, the getter at idx and the setter
      // at idx + 1, for a Set binding as well. With index 6, a read calls 6 and a write calls 7.
      // The count is 1 because the receiver in argv[0] is not counted.
      vt->methodEnv(idx + 1)->invoke(1, argv);
      return;
    }
    default:
      return;
  }
}

// Calls a named member. A method is invoked straight from the dispatch table; a slot, a getter's
// result or a primitive's prototype member is fetched first and then called as a function. argv
// must have room for the receiver at index 0, with the argc arguments after it.
Atom Toplevel::callPropertyByBinding(Atom receiver, const Multiname& m, int32_t argc, Atom* argv,
                                     DispatchTable* vt, Binding b, bool keepArgv0) {
  uint32_t idx = bindingIndex(b);
  Atom f;
  switch (bindingKind(b)) {
    case BindingKind::Method:
      argv[0] = receiver;
      return vt->methodEnv(idx)->invoke(argc, argv);
    case BindingKind::Var:
    case BindingKind::Const:
    case BindingKind::Get:
    case BindingKind::GetSet:
      f = getPropertyByBinding(receiver, m, vt, b);
      break;
    case BindingKind::Set:
      throwReferenceError(1077, m, vt->traits());
    case BindingKind::None:
      if (atomIsObject(receiver))
        return static_cast<ScriptObject*>(atomPointer(receiver))->callProperty(m, argc, argv);
      // A primitive's methods live on its type's prototype.
      if (ScriptObject* proto = toPrototype(receiver))
        f = proto->getMultinameProperty(m);
      else
        f = kUndefinedAtom;
      break;
    default:
      return kUndefinedAtom;
  }
  // What was fetched is no function; the name is not what was called.
  if (!atomIsObject(f)) throwTypeError(1006, {text("value")});
  // With keepArgv0 a fetched function gets the caller's own argv[0] instead of the receiver.
  // Declared methods ignore the flag and get the receiver.
  if (!keepArgv0) argv[0] = receiver;
  return static_cast<ScriptObject*>(atomPointer(f))->call(argc, argv);
}

Atom Toplevel::callProperty(Atom receiver, const Multiname& m, int32_t argc, Atom* argv) {
  DispatchTable* vt = vtableOf(receiver);
  return callPropertyByBinding(receiver, m, argc, argv, vt, getBinding(vt->traits(), m));
}

bool Toplevel::hasProperty(Atom receiver, const Multiname& m, DispatchTable* vt) {
  Binding b = getBinding(vt->traits(), m);
  if (b) return bindingKind(b) != BindingKind(4);
  // Undeclared names are looked for along the delegates, starting at the object itself or, for a
  // primitive, at its class's prototype. Names that are not public and plain answer false without
  // a search.
  if (!ScriptObject::isPublicPlainName(m)) return false;
  ScriptObject* o = atomIsObject(receiver) ? static_cast<ScriptObject*>(atomPointer(receiver))
                                           : toPrototype(receiver);
  for (; o; o = o->delegate())
    if (o->hasMultinameProperty(m)) return true;
  return false;
}

Atom Toplevel::getPublicProperty(Atom object, const char* name) {
  Multiname m(publicNamespace(), core()->internStringUTF8(name));
  return getProperty(object, m, vtableOf(object));
}

void Toplevel::setPublicProperty(Atom object, const char* name, Atom value) {
  Multiname m(publicNamespace(), core()->internStringUTF8(name));
  setProperty(object, m, value, vtableOf(object));
}

// Looks along the value's delegates for the very prototype object of the class, so the answer
// rests on the prototype chain and not on the declared type. Null gives false; undefined raises
// TypeError 1010 in toPrototype.
Atom Toplevel::instanceOf(Atom value, Atom classValue) {
  ClassClosure* cls = atomIsObject(classValue)
                          ? static_cast<ScriptObject*>(atomPointer(classValue))->asClassClosure()
                          : nullptr;
  if (!cls) throwTypeError(1040);
  if (atomIsNull(value)) return kFalseAtom;
  ScriptObject* target = cls->prototype();
  for (ScriptObject* o = toPrototype(value); o; o = o->delegate())
    if (o == target) return kTrueAtom;
  return kFalseAtom;
}

// Tells wrong operands apart: an object that is no class raises TypeError 1041, undefined raises
// 1010 and the rest 1009.
Traits* Toplevel::classInstanceTraits(Atom classValue) {
  if (atomIsObject(classValue)) {
    ClassClosure* cls = static_cast<ScriptObject*>(atomPointer(classValue))->asClassClosure();
    if (Traits* t = cls ? cls->instanceTraits() : nullptr) return t;
    throwTypeError(1041);
  }
  if (atomIsUndefined(classValue)) throwTypeError(1010);
  throwTypeError(1009);
}

bool Toplevel::in(Atom name, Atom object) {
  ScriptObject* o = atomIsObject(object) ? static_cast<ScriptObject*>(atomPointer(object))
                                         : toPrototype(object);
  // An integer atom holds its value above three tag bits, so the shift by 3 gives it back. A
  // non-negative index is answered by hasUintProperty at once; a negative one goes on as a string
  // name.
  if (atomIsInteger(name) && (int64_t(name) >> 3) >= 0)
    return o && o->hasUintProperty(uint32_t(int64_t(name) >> 3));
  ScriptCore* c = core();
  bool objectKey = atomIsObject(name) && o && o->traits()->hasFlag(tflags::kTableByPointer);
  Atom key = name;
  if (!objectKey) {
    String* s = c->atomToInternedString(name);
    key = s->toAtom();
    Multiname m(publicNamespace(), s);
    if (getBinding(toTraits(object), m)) return true;
  }
  bool first = true;
  for (; o; o = o->delegate()) {
    if (o->hasAtomProperty(key)) return true;
    // Only the first object is asked with the object key itself. Its delegates are asked by
    // string, so the key is converted once before the walk goes on.
    if (first && objectKey) key = c->atomToInternedString(name)->toAtom();
    first = false;
  }
  return false;
}

// --- class aliases and wrappers -------------------------------------------------------

namespace {

// Keys that are not script values: marked plain pointers (tag 7).
Atom plainKey(const void* p) { return reinterpret_cast<Atom>(p) | kAtomDouble; }
// A domain environment as an alias scope: a weak reference to it.
Atom scopeKey(DomainEnv* env) { return plainKey(gcGetWeakRef(env)); }

ClassClosure* asClass(Atom a) {
  return atomIsObject(a) ? static_cast<ScriptObject*>(atomPointer(a))->asClassClosure() : nullptr;
}

}  // namespace

DomainEnv* Toplevel::aliasScope() const {
  return builtinEnv_->domainEnv();
}

// Looks an alias up in two steps: the interned string leads to a table of scopes, kept as a marked
// pointer, and the scope leads to the class. A plain lookup tries the bases of current in order
// and then this toplevel's own entry; with registering set only the first base counts and there is
// no fallback.
ClassClosure* Toplevel::findClassByAlias(String* alias, bool registering, DomainEnv* current) {
  Atom inner = aliases_->get(alias->toAtom());
  // An atom without the mark is no table, and a value below 8 is only tag bits with no address
  // behind them.
  if (!atomIsDouble(inner) || inner < 8) return nullptr;
  auto* scopes = reinterpret_cast<WeakValueAtomTableObject*>(inner & ~Atom(7));
  if (current) {
    uint32_t n = registering ? 1 : current->baseCount();
    for (uint32_t k = 0; k < n; ++k)
      if (ClassClosure* cls = asClass(scopes->get(scopeKey(current->bases(k))))) return cls;
  }
  if (registering) return nullptr;
  return asClass(scopes->get(plainKey(this)));
}

void Toplevel::registerClassAlias(String* alias, ClassClosure* cls, DomainEnv* current) {
  if (!cls) throwTypeError(2007, {text("classObject")});
  if (!alias) throwTypeError(2007, {text("aliasName")});
  if (alias->length() == 0) throwArgumentError(2085, {text("aliasName")});
  ScriptCore* sc = core();
  // Interned before it becomes a key, as the lookups do; another string with equal text would
  // otherwise be a different atom.
  alias = sc->internString(alias);
  // The class that held the alias loses its reverse entry, so getAliasForTraits no longer names it
  // by an alias that now leads elsewhere. If the same class is registered again, the entry is put
  // back below.
  if (ClassClosure* previous = findClassByAlias(alias, true, current ? current : aliasScope()))
    aliasNames_->remove(plainKey(previous->instanceTraits()));
  Collector* c = Collector::collectorOf(this);
  Atom inner = aliases_->get(alias->toAtom());
  WeakValueAtomTableObject* scopes;
  if (atomIsDouble(inner) && inner >= 8) {
    scopes = reinterpret_cast<WeakValueAtomTableObject*>(inner & ~Atom(7));
  } else {
    scopes = WeakValueAtomTableObject::create(c, 2);
    aliases_->put(alias->toAtom(), plainKey(scopes));
  }
  scopes->put(scopeKey(aliasScope()), cls->toAtom());
  aliasNames_->put(plainKey(cls->instanceTraits()), alias->toAtom());
  // The entry under the toplevel itself is the one findClassByAlias falls back on when no domain
  // matches.
  scopes->put(plainKey(this), cls->toAtom());
}

ClassClosure* Toplevel::getClassByAlias(String* alias, DomainEnv* current) {
  if (!alias) throwTypeError(2007, {text("aliasName")});
  if (alias->length() == 0) throwArgumentError(2085, {text("aliasName")});
  alias = core()->internString(alias);
  ClassClosure* cls = findClassByAlias(alias, false, current);
  if (!cls || !cls->traits()->subtypeOf(classClass_->instanceTraits()))
    throwReferenceErrorForName(1014, Multiname(publicNamespace(), alias));
  return cls;
}

String* Toplevel::getAliasForTraits(Traits* instanceTraits) {
  Atom name = aliasNames_->get(plainKey(instanceTraits));
  return atomIsString(name) && !atomIsNull(name) ? static_cast<String*>(atomPointer(name))
                                                 : core()->emptyString();
}

// Each pass removes at most one entry, from the scope tables first and then from the reverse
// table, and the work ends with a pass that removes nothing. bound is asked again about surviving
// entries after each removal, so it must answer the same each time.
void Toplevel::dropClassAliasesWhere(bool (*bound)(Traits*, void*), void* data) {
  // One entry at a time, the enumeration begun again after each removal:
  // the tables are small, and no enumeration runs across a change.
  auto dropOne = [&]() -> bool {
    for (int32_t i = aliases_->nextIndex(0); i > 0; i = aliases_->nextIndex(i)) {
      Atom inner = aliases_->valueAt(i);
      if (!atomIsDouble(inner) || inner < 8) continue;
      auto* scopes = reinterpret_cast<WeakValueAtomTableObject*>(inner & ~Atom(7));
      for (int32_t k = scopes->nextIndex(0); k > 0; k = scopes->nextIndex(k)) {
        ClassClosure* cls = asClass(scopes->valueAt(k));
        if (!cls || !bound(cls->instanceTraits(), data)) continue;
        scopes->remove(scopes->keyAt(k));
        return true;
      }
    }
    for (int32_t i = aliasNames_->nextIndex(0); i > 0; i = aliasNames_->nextIndex(i)) {
      Atom key = aliasNames_->keyAt(i);
      if (!atomIsDouble(key) || key < 8 || !bound(reinterpret_cast<Traits*>(key & ~Atom(7)), data)) continue;
      aliasNames_->remove(key);
      return true;
    }
    return false;
  };
  while (dropOne()) {
  }
}

// Falls back to Object when the alias is null or unknown, where getClassByAlias raises.
ClassClosure* Toplevel::findClassByAliasName(String* alias, DomainEnv* current) {
  ClassClosure* cls = alias ? findClassByAlias(core()->internString(alias), false, current) : nullptr;
  return cls ? cls : objectClass_.get();
}

namespace {

// A wrapper already in the table wins and the candidate is left unused, so a key keeps one script
// object. Callers have to go on with the returned atom, not with their candidate. A key whose
// value is not an object counts as free.
Atom addWrapper(WeakValueAtomTableObject* table, Atom key, ScriptObject* candidate) {
  Atom found = table->get(key);
  if (atomIsObject(found)) return found;
  table->put(key, candidate->toAtom());
  return candidate->toAtom();
}

Atom findWrapper(WeakValueAtomTableObject* table, Atom key) {
  Atom found = table->get(key);
  return atomIsObject(found) ? found : kNullObjectAtom;
}

// A native address as an int-tagged key (addresses are multiples of 8).
Atom addressKey(const void* p) { return reinterpret_cast<Atom>(p) | kAtomInteger; }

}  // namespace

Atom Toplevel::getOrAddSharedObjectWrapper(const void* native, ScriptObject* candidate) {
  return addWrapper(wrappersByPointer_, addressKey(native), candidate);
}

Atom Toplevel::findSharedObjectWrapper(const void* native) {
  return findWrapper(wrappersByPointer_, addressKey(native));
}

// Numbers have a table of their own because both kinds of key are int-tagged: address 4096 and the
// number 512 would be the same atom, 512 being 4096 shifted right by 3.
Atom Toplevel::getOrAddNumberedWrapper(uint32_t key, ScriptObject* candidate) {
  return addWrapper(wrappersByNumber_, atomFromInt64(int64_t(key)), candidate);
}

Atom Toplevel::findNumberedWrapper(uint32_t key) {
  return findWrapper(wrappersByNumber_, atomFromInt64(int64_t(key)));
}

bool Toplevel::bugzilla(int32_t n) {
  int bit;
  switch (n) {
    case 504525:
      bit = 3;
      break;
    case 574600:
      bit = 12;
      break;
    case 661330:
      bit = 17;
      break;
    default:
      return false;
  }
  return (core()->currentCompatibilityBits() >> bit) & 1;
}

// --- raising ------------------------------------------------------------------------

namespace {

String* errorText(ScriptCore* c, int32_t id, std::initializer_list<String*> args) {
  const String* a[9] = {};
  int i = 0;
  // At most 9 arguments are kept and further ones are dropped. An argument may be null, as doRaise
  // passes for those it was not given.
  for (String* s : args)
    if (i < 9) a[i++] = s;
  std::string text = errorMessageLine(id, true);
  if (!errorMessageText(id))
    if (const char* host = hostErrorTemplate(id)) text.append(": ").append(host);
  String* line = c->newStringUTF8(text.c_str());
  return formatErrorMessage(c, line, a, i);
}

}  // namespace

void Toplevel::throwError(uint32_t classIndex, int32_t id, std::initializer_list<String*> args) {
  ScriptCore* c = core();
  String* message = errorText(c, id, args);
  // An error raised while an error object is being made would recurse
  // without end: the builtin error classes are broken, an internal error.
  static thread_local int depth = 0;
  // depth counts the raises in progress on this thread. Nested raises enter at 0, 1 and 2; a
  // fourth finds 3 and aborts.
  if (depth > 2) {
    std::fprintf(stderr, "internal error: raising error %d failed\n", id);
    std::abort();
  }
  ++depth;
  struct Leave {
    ~Leave() { --depth; }
  } leave;
  // A raise from the bootstrap itself may come before the class table.
  ClassClosure* cls = classTable_ ? builtinClass(classIndex) : nullptr;
  if (!cls) {
    std::fprintf(stderr, "internal error: no error class %u for error %d\n", classIndex, id);
    std::abort();
  }
  // argv[0] is the receiver's place and is not counted: the constructor gets two arguments, the
  // message and the id.
  Atom argv[3] = {kNullObjectAtom, message->toAtom(), atomFromInt32(id)};
  Atom error = cls->construct(2, argv);
  throwAtom(c, error);
}

// Reads a variable-length number, seven bits a byte with the lowest first, and moves p past it.
// The bytes AC 02 give 0x2C + (2 << 7) = 300. Running out of input raises VerifyError 1107.
uint32_t Toplevel::readU30(const uint8_t*& p, const uint8_t* end) {
  uint64_t value = 0;
  for (int32_t shift = 0; shift < 35; shift += 7) {
    if (p >= end) throwVerifyError(1107);
    const uint8_t b = *p++;
    value |= uint64_t(b & 0x7F) << shift;
    if (!(b & 0x80)) break;
  }
  // Five bytes can carry 35 bits, which is why value is 64 bits wide; results of 2^30 and above
  // are refused.
  if (value >= (uint64_t{1} << 30)) throwVerifyError(1107);
  return static_cast<uint32_t>(value);
}

void Toplevel::throwReferenceError(int32_t id, const Multiname& m, const Traits* t) {
  throwError(bc::kReferenceError, id, {formatName(m), className(t)});
}

void Toplevel::throwReferenceErrorForName(int32_t id, const Multiname& m) {
  throwError(bc::kReferenceError, id, {formatName(m)});
}

void Toplevel::throwVerifyError(int32_t id, std::initializer_list<String*> args) {
  ScriptCore* c = core();
  // With verifyFailureExits set, the process ends here with status 1 in place of a script error.
  // _Exit runs no destructors or exit handlers and need not flush streams, hence the explicit
  // fflush.
  if (c->config().verifyFailureExits) {
    std::string line = "VERIFY FAILED: " + utf8Text(errorText(c, id, args)) + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(1);
  }
  throwError(bc::kVerifyError, id, args);
}

void Toplevel::Raiser::doRaise(ErrorClass cls, int id, std::vector<std::string> args) {
  // Up to three texts are passed on and missing ones stay null. The cases need no break because
  // the throw calls do not return; a class outside the three goes on to the plain Error at the
  // end.
  String* s[3] = {nullptr, nullptr, nullptr};
  for (size_t i = 0; i < args.size() && i < 3; ++i) s[i] = toplevel_->text(args[i]);
  switch (cls) {
    case ErrorClass::VerifyError:
      toplevel_->throwVerifyError(id, {s[0], s[1], s[2]});
    case ErrorClass::ReferenceError:
      toplevel_->throwError(bc::kReferenceError, id, {s[0], s[1], s[2]});
    case ErrorClass::TypeError:
      toplevel_->throwError(bc::kTypeError, id, {s[0], s[1], s[2]});
  }
  toplevel_->throwError(bc::kError, id, {s[0], s[1], s[2]});
}

}  // namespace tq

namespace tq {

namespace {
thread_local ClassCreationWatch* innermostWatch = nullptr;
}  // namespace

ClassCreationWatch::ClassCreationWatch(Callback callback, void* context)
    : callback_(callback), context_(context), outer_(innermostWatch) {
  innermostWatch = this;
}

// Watches nest on a thread: the newest takes over and its destructor brings the outer one back, so
// they must end in the reverse order of their making.
ClassCreationWatch::~ClassCreationWatch() { innermostWatch = outer_; }

void ClassCreationWatch::report(ClassClosure* cls) {
  // Only the innermost watch of this thread is told; an outer one hears nothing while it is
  // covered.
  if (ClassCreationWatch* w = innermostWatch) w->callback_(w->context_, cls);
}

}  // namespace tq
