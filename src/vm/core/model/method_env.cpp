#include "vm/core/model/method_env.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "gc/collector/trace_chunks.h"
#include "vm/core/domains/domain_env.h"
#include "vm/core/errors/debugger_hooks.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/finddef_table.h"
#include "vm/core/model/slot_site_table.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/multiname.h"
#include "vm/core/objects/diagnostics_hooks.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/core/tables/atom_table_object.h"
#include "vm/core/traits/method_info.h"
#include "vm/core/traits/traits.h"

namespace tq {

namespace {

constexpr uint32_t kEnvFlags = kGCZero | kGCContainsPointers | kGCFinalize | kGCExactlyTraced;

// The type a message names for any value: null and undefined have the
// builtin null and void types.
Traits* typeOfAnyValue(Toplevel* top, Atom value) {
  if (atomIsNull(value)) return top->core()->builtinTraits()[builtin_types::kNull];
  if (atomIsUndefined(value)) return top->core()->builtinTraits()[builtin_types::kVoid];
  return top->toTraits(value);
}

}  // namespace

// --- block environment -------------------------------------------------------

AbcEnv* AbcEnv::create(ConstantPool* pool, DomainEnv* domainEnv) {
  Collector* c = pool->collector();
  uint32_t n = pool->methodCount();
  void* mem = c->allocExtra(sizeof(AbcEnv), size_t(n) * (sizeof(GCMember<MethodEnv>) + sizeof(GCMember<GCWeakRef>)),
                            kEnvFlags);
  auto* e = ::new (mem) AbcEnv(n);
  for (uint32_t i = 0; i < n; ++i) ::new (&e->methods()[i]) GCMember<MethodEnv>();
  for (uint32_t i = 0; i < n; ++i) ::new (&e->functions()[i]) GCMember<GCWeakRef>();
  e->pool_.set(c, e, pool);
  e->domainEnv_.set(c, e, domainEnv);
  // Indexed by multiname index; entry 0 is the pool's implicit empty name,
  // so a pool without multinames gets an empty table.
  uint32_t names = pool->multinameCount() > 1 ? pool->multinameCount() : 0;
  // Then one entry per class of the pool: precompiled code finds its own
  // library's classes there once their scripts have run.
  e->definitionCache_.set(c, e, FinddefTable::create(c, names, uint32_t(pool->instanceTraits.size())));
  // An empty slot-site table until the first fill: the hit test then needs
  // no null test, only the index's.
  e->slotSites_.set(c, e, SlotSiteTable::create(c, 0));
  e->callSites_.set(c, e, SlotSiteTable::create(c, 0));
  return e;
}

bool AbcEnv::gcTrace(Collector* c, size_t cursor) {
  if (cursor == 0) {
    pool_.trace(c);
    domainEnv_.trace(c);
    definitionCache_.trace(c);
    slotSites_.trace(c);
    callSites_.trace(c);
    heldContext_.trace(c);
  }
  GCMember<MethodEnv>* envs = methods();
  GCMember<GCWeakRef>* cells = functions();
  // The weak entries' cells are kept; what they name is not.
  return traceChunk(cursor, methodCount_, [&](size_t i) {
    envs[i].trace(c);
    cells[i].trace(c);
  });
}

namespace {

// A site table of every name of the pool, made on the first fill.
SlotSiteTable* sitesOfEveryName(AbcEnv* abc, GCMember<SlotSiteTable>& member, uint32_t names) {
  if (SlotSiteTable* t = member; t && t->count() == names) return t;
  Collector* c = Collector::collectorOf(abc);
  SlotSiteTable* t = SlotSiteTable::create(c, names);
  member.set(c, abc, t);
  return t;
}

}  // namespace

SlotSiteTable* AbcEnv::slotSitesFor() { return sitesOfEveryName(this, slotSites_, pool_->multinameCount()); }

SlotSiteTable* AbcEnv::callSitesFor() { return sitesOfEveryName(this, callSites_, pool_->multinameCount()); }

void AbcEnv::holdCodeContext(GCTraceableObject* context) {
  codeContext_ = context;
  heldContext_.set(Collector::collectorOf(this), this, context);
}

MethodEnv* AbcEnv::methodEnv(uint32_t id) const {
  if (id >= methodCount_) return nullptr;
  if (MethodEnv* e = methods()[id].get()) return e;
  GCWeakRef* cell = functions()[id].get();
  return cell ? static_cast<MethodEnv*>(cell->get()) : nullptr;
}

bool AbcEnv::registerMethodEnv(uint32_t id, MethodEnv* env) {
  if (id >= methodCount_) return false;
  if (methodEnv(id)) return false;
  methods()[id].set(Collector::collectorOf(this), this, env);
  return true;
}

bool AbcEnv::registerFunctionEnv(uint32_t id, MethodEnv* env) {
  if (id >= methodCount_) return false;
  if (methodEnv(id)) return false;
  functions()[id].set(Collector::collectorOf(this), this, gcGetWeakRef(env));
  return true;
}

// --- method environments ---------------------------------------------------------

MethodEnv::MethodEnv(MethodInfo* method, ScopeChain* scope) {
  Collector* c = Collector::collectorOf(this);
  method_.set(c, this, method);
  scope_.set(c, this, scope);
}

namespace {

// The environment's implementation comes from the execution manager; the
// declaring type must be the one whose table the scope runs in.
void finishEnv(MethodEnv* env) {
  Toplevel* top = env->toplevel();
  ExecutionManager* manager = executionManagerOf(top ? top->core() : nullptr);
  env->setImpl(manager->prepareEnv(env));
  env->setTypedEntry(manager->prepareTypedEntry(env));
  MethodInfo* m = env->method();
  Traits* scopeTraits = env->vtable()->traits();
  // An instantiated generic (Vector.<T>) runs the methods its generic
  // declares: the same declaration.
  Traits* declarer = m->declarer();
  bool sameDeclaration = declarer && declarer->pool() == scopeTraits->pool() &&
                         declarer->declOffset() == scopeTraits->declOffset();
  if (declarer && declarer != scopeTraits && !sameDeclaration) {
    std::string line = "ERROR " + m->getName() + " " + Traits::print(m->declarer()) + " " +
                       Traits::print(scopeTraits) + "\n";
    // The core's console, where the host collects the VM's own reports.
    top->core()->console().writeCString(line.c_str());
    top->throwVerifyError(1107);
  }
}

}  // namespace

Atom MethodEnv::scopesArray() const {
  ScopeChain* s = scope();
  const int32_t n = s->size();
  if (n == 0) return kNullObjectAtom;
  Atom argv[1] = {kNullObjectAtom};
  Atom array = toplevel()->builtinClass(builtin_classes::kArray)->construct(0, argv);
  auto* a = static_cast<ScriptObject*>(atomPointer(array));
  for (int32_t i = 0; i < n; ++i) a->setUintProperty(uint32_t(i), s->getScope(n - 1 - i));
  return array;
}

MethodEnv* MethodEnv::create(MethodInfo* method, ScopeChain* scope) {
  auto* e = new (Collector::collectorOf(scope), kEnvFlags) MethodEnv(method, scope);
  finishEnv(e);
  return e;
}

bool MethodEnv::gcTrace(Collector* c, size_t /*cursor*/) {
  method_.trace(c);
  scope_.trace(c);
  closures_.trace(c);
  activationTable_.trace(c);
  return false;
}

ScriptCore* MethodEnv::findCore() const {
  core_ = toplevel()->core();
  return core_;
}

namespace {

// The frame's entry and count, and its end (a caller that held a line
// gets -1: it resumes), shared by the invokers and the typed entry.
inline void linkFrame(MethodEnv* env, ScriptCore* core, MethodInfo* method, CallStackEntry& entry,
                      void* frameBase, Atom value0, Atom value1) {
  entry.link(core, env, method, frameBase, value0, value1);
  if (DebuggerHooks* hooks = core->debuggerHooks()) [[unlikely]] {
    // A precompiled body without lines is never a place to stop: unless
    // entries are traced or mail waits, its linked frame is all it needs.
    const uint8_t extra = method->extraFlags();
    if ((extra & (mextra::kPrecompiled | mextra::kDebugLines)) != mextra::kPrecompiled || hooks->wantsEveryEntry())
      hooks->debugMethod(env);
  }
  const int32_t id = method->id();
  if (id < 0) [[unlikely]]
    return;
  std::vector<uint32_t>& counts = method->pool()->invocationCounts;
  if (counts.size() <= size_t(id)) [[unlikely]]
    counts.resize(std::max<size_t>(method->pool()->methodCount(), size_t(id) + 1));
  ++counts[size_t(id)];
}

inline void unlinkFrame(ScriptCore* core, CallStackEntry& entry) {
  CallStackEntry* caller = entry.previous();
  if (entry.linked()) entry.unlink();
  if (caller && caller->line() > 0) [[unlikely]] {
    // The caller's line again as a first line. A debugger with no use for
    // lines would only store it back (a first line neither traces nor
    // stops without a step).
    DebuggerHooks* hooks = core->debuggerHooks();
    if (!hooks || hooks->wantsEveryLine()) {
      int32_t line = caller->line();
      caller->setLine(-1);
      if (hooks) hooks->debugLine(line);
    }
  } else if (DebuggerHooks* hooks = core->debuggerHooks(); hooks && hooks->wantsReturns()) [[unlikely]] {
    // No line to return to: a step waiting for one hears of the return.
    hooks->debugReturn(entry.depth());
  }
}

}  // namespace

void MethodEnv::enterFrame(CallStackEntry& entry, void* frameBase, Atom value0, Atom value1) {
  linkFrame(this, core(), method_, entry, frameBase, value0, value1);
}

void MethodEnv::exitFrame(CallStackEntry& entry) { unlinkFrame(core(), entry); }

uint64_t MethodEnv::callInFrame(int32_t argc, uint64_t* a) {
  ScriptCore* c = core();
  MethodInfo* m = method_;
  // The entry unlinks itself when a throw leaves it.
  CallStackEntry frame;
  if (m->extraFlags() & mextra::kPrecompiled)
    linkFrame(this, c, m, frame, a, atomFromInt32(argc), 0);
  else
    linkFrame(this, c, m, frame, nullptr, 0, 0);
  const uint64_t r = m->thunk()(this, argc, a);
  unlinkFrame(c, frame);
  return r;
}

uint32_t MethodEnv::invocationCount() const {
  int32_t id = method_->id();
  const std::vector<uint32_t>& counts = method_->pool()->invocationCounts;
  return id >= 0 && size_t(id) < counts.size() ? counts[size_t(id)] : 0;
}

WeakKeyAtomTableObject* MethodEnv::methodClosureTable() {
  if (!closures_) closures_.set(Collector::collectorOf(this), this,
                                WeakKeyAtomTableObject::create(Collector::collectorOf(this), 2));
  return closures_;
}

void MethodEnv::nullcheckFailure(Atom value) {
  toplevel()->throwTypeError(atomIsUndefined(value) ? 1010 : 1009);
}

FunctionEnv* FunctionEnv::create(MethodInfo* method, ScopeChain* scope) {
  auto* e = new (Collector::collectorOf(scope), kEnvFlags) FunctionEnv(method, scope);
  finishEnv(e);
  return e;
}

bool FunctionEnv::gcTrace(Collector* c, size_t cursor) {
  owner_.trace(c);
  return MethodEnv::gcTrace(c, cursor);
}

void FunctionEnv::setOwner(FunctionObject* f) {
  owner_ = f;
}

ScriptEnv* ScriptEnv::create(MethodInfo* method, ScopeChain* scope) {
  auto* e = new (Collector::collectorOf(scope), kEnvFlags) ScriptEnv(method, scope);
  finishEnv(e);
  return e;
}

bool ScriptEnv::gcTrace(Collector* c, size_t cursor) {
  global_.trace(c);
  return MethodEnv::gcTrace(c, cursor);
}

ScriptObject* ScriptEnv::initGlobal() {
  // Running: a cyclic reference from the initializer sees the unfinished
  // global.
  if (state_ != kNotRun) return global_;
  Toplevel* top = toplevel();
  DispatchTable* table = vtable();
  table->resolveMethodEnvs(scope());
  ScriptObject* proto = top->objectClass() ? top->objectClass()->prototype() : nullptr;
  ScriptObject* global = ScriptObject::create(table, proto);
  global_ = global;
  state_ = kRunning;
  ScriptCore* c = core();
  bool threw = false;
  Exception* caught = nullptr;
  runTryCatch(
      c,
      [&] {
        Atom argv[1] = {global->toAtom()};
        invoke(0, argv);
      },
      [&](Exception* e) {
        threw = true;
        caught = e;
      });
  if (threw) {
    // Not initialized: the next reference runs the initializer again.
    global_ = nullptr;
    state_ = kNotRun;
    throwException(c, caught);
  }
  state_ = kDone;
  return global;
}

// --- lookups ---------------------------------------------------------------------

ScriptObject* MethodEnv::finddef(const Multiname& m) {
  bool completed;
  return finddef(m, &completed);
}

namespace {

// The environment of a script found for a name: the domain environment's
// own table answers a script it has seen (the common case, no domain
// search); the first time, the defining domain is looked for.
ScriptEnv* scriptEnvFor(AbcEnv* abc, const Multiname& m, MethodInfo* script) {
  DomainEnv* denv = abc->domainEnv();
  if (auto* env = static_cast<ScriptEnv*>(denv->lookupScriptEnvironment(script, nullptr))) return env;
  Domain* where = nullptr;
  lookupScriptInPoolByMultiname(abc->pool()->definitions(), m, nullptr, &where);
  return static_cast<ScriptEnv*>(denv->lookupScriptEnvironment(script, where));
}

}  // namespace

ScriptObject* MethodEnv::finddef(const Multiname& m, bool* completed) {
  *completed = false;
  AbcEnv* abc = abcEnv();
  MethodInfo* script = lookupScriptInPoolByMultiname(abc->pool()->definitions(), m);
  if (script == ambiguousScript()) toplevel()->throwReferenceErrorForName(1008, m);
  if (!script) toplevel()->throwReferenceErrorForName(1065, m);
  ScriptEnv* env = scriptEnvFor(abc, m, script);
  if (!env) toplevel()->throwReferenceErrorForName(1065, m);
  ScriptObject* g = env->initGlobal();
  *completed = env->initialized();
  return g;
}

Atom MethodEnv::findGlobalProperty(Atom global, const Multiname& m) {
  if (!m.isRuntimeNamespace() && m.namespaceCount() > 0 && m.name()) {
    AbcEnv* abc = abcEnv();
    MethodInfo* script = lookupScriptInPoolByMultiname(abc->pool()->definitions(), m);
    if (script == ambiguousScript()) toplevel()->throwReferenceErrorForName(1008, m);
    if (script) {
      if (ScriptEnv* env = scriptEnvFor(abc, m, script)) return env->initGlobal()->toAtom();
    }
  }
  if (atomIsObject(global)) {
    for (auto* o = static_cast<ScriptObject*>(atomPointer(global)); o; o = o->delegate())
      if (o->hasMultinameProperty(m)) return global;
  }
  return 0;
}

namespace {

// A with-scope level holds the name when the value or one of its delegates
// binds it or has it.
bool withHas(Toplevel* top, Atom value, const Multiname& m) {
  if (!atomIsObject(value)) {
    if (top->getBinding(top->toTraits(value), m)) return true;
    for (ScriptObject* o = top->toPrototype(value); o; o = o->delegate())
      if (o->hasMultinameProperty(m)) return true;
    return false;
  }
  for (auto* o = static_cast<ScriptObject*>(atomPointer(value)); o; o = o->delegate())
    if (top->getBinding(o->traits(), m) || o->hasMultinameProperty(m)) return true;
  return false;
}

}  // namespace

Atom MethodEnv::findProperty(const Atom* scopeStack, int32_t depth, const Multiname& m, bool strict,
                             int32_t withBase) {
  Toplevel* top = toplevel();
  ScopeChain* outer = scope();
  int32_t outerSize = outer->size();
  int32_t bottom = outerSize > 0 ? 0 : 1;
  int32_t i = depth - 1;
  // With-scopes of the frame, top down to the with-base.
  if (withBase >= 0) {
    for (; i >= withBase; --i)
      if (withHas(top, scopeStack[i], m)) return scopeStack[i];
  }
  // The other frame levels above the bottom one, by binding.
  for (; i >= bottom; --i)
    if (top->getBinding(top->toTraits(scopeStack[i]), m)) return scopeStack[i];
  // The bottom frame level, against the type the outer shape reserves for
  // the method's first scope when it has one.
  if (outerSize > 0 && depth > 0) {
    ScopeShape* shape = outer->shape();
    Traits* t = shape->fullSize() > shape->size() ? shape->levelTraits(shape->size())
                                                   : top->toTraits(scopeStack[0]);
    if (top->getBinding(t, m)) return scopeStack[0];
  }
  // The captured levels, innermost down to 1.
  for (int32_t k = outerSize - 1; k >= 1; --k) {
    Atom v = outer->getScope(k);
    if (outer->shape()->isWithLevel(k) ? withHas(top, v, m)
                                       : top->getBinding(outer->shape()->levelTraits(k), m) != 0)
      return v;
  }
  Atom global = outerSize > 0 ? outer->getScope(0) : (depth > 0 ? scopeStack[0] : 0);
  if (m.isAttribute()) {
    if (!strict) return kUndefinedAtom;
  } else {
    if (Atom hit = findGlobalProperty(global, m)) return hit;
    if (!strict) return global;
  }
  top->throwReferenceErrorForName(1065, m);
}

// --- index access and enumeration ------------------------------------------------------

namespace {

ScriptObject* objectOf(Atom v) {
  return atomIsObject(v) ? static_cast<ScriptObject*>(atomPointer(v)) : nullptr;
}

// An index that is a whole number from 0 to 2^32 - 1.
bool uintIndex(double d, uint32_t* out) {
  if (!(d >= 0 && d <= 4294967295.0) || d != double(uint32_t(d))) return false;
  *out = uint32_t(d);
  return true;
}

}  // namespace

Atom MethodEnv::getPropertyByIndex(Atom receiver, double index) {
  Toplevel* top = toplevel();
  ScriptCore* c = core();
  uint32_t u;
  bool whole = uintIndex(index, &u);
  if (ScriptObject* o = objectOf(receiver)) {
    if (whole) return o->getUintProperty(u);
    return o->getAtomProperty(c->internDouble(index)->toAtom());
  }
  // A primitive: its prototype chain by the index's name.
  String* name = whole ? c->internUint32(u) : c->internDouble(index);
  Atom v;
  if (ScriptObject::findOnChain(top->toPrototype(receiver), ScriptObject::normalizeKey(name->toAtom()), &v))
    return v;
  top->throwReferenceError(1069, Multiname(top->publicNamespace(), name), top->toTraits(receiver));
}

void MethodEnv::setPropertyByIndex(Atom receiver, double index, Atom value) {
  Toplevel* top = toplevel();
  ScriptCore* c = core();
  uint32_t u;
  bool whole = uintIndex(index, &u);
  ScriptObject* o = objectOf(receiver);
  if (!o) {
    String* name = whole ? c->uintToString(u) : c->internDouble(index);
    top->throwReferenceError(1056, Multiname(top->publicNamespace(), name), top->toTraits(receiver));
  }
  if (whole)
    o->setUintProperty(u, value);
  else
    o->setAtomProperty(c->internDouble(index)->toAtom(), value);
}

int32_t MethodEnv::hasnext(Atom value, int32_t index) {
  if (index < 0 || atomIsNull(value) || atomIsUndefined(value)) return 0;
  ScriptObject* o = objectOf(value);
  if (!o) o = toplevel()->toPrototype(value);
  return o ? o->nextNameIndex(index) : 0;
}

Atom MethodEnv::nextname(Atom value, int32_t index) {
  if (index < 1) return kNullStringAtom;
  if (atomIsNull(value) || atomIsUndefined(value)) nullcheckFailure(value);
  ScriptObject* o = objectOf(value);
  if (!o) o = toplevel()->toPrototype(value);
  return o ? o->nextName(index) : kUndefinedAtom;
}

Atom MethodEnv::nextvalue(Atom value, int32_t index) {
  if (index < 1) return kUndefinedAtom;
  if (atomIsNull(value) || atomIsUndefined(value)) nullcheckFailure(value);
  ScriptObject* o = objectOf(value);
  if (!o) o = toplevel()->toPrototype(value);
  return o ? o->nextValue(index) : kUndefinedAtom;
}

bool MethodEnv::hasnext2(Atom* object, int32_t* index) {
  if (*index < 0) return false;
  if (atomIsNull(*object) || atomIsUndefined(*object)) {
    *index = 0;
    *object = kNullObjectAtom;
    return false;
  }
  // A primitive enumerates its prototype's properties, staying the current
  // object until the chain is entered.
  ScriptObject* o = objectOf(*object);
  if (!o) o = toplevel()->toPrototype(*object);
  int32_t next = o ? o->nextNameIndex(*index) : 0;
  ScriptObject* current = o;
  while (next == 0 && current && current->delegate()) {
    current = current->delegate();
    *object = current->toAtom();
    next = current->nextNameIndex(0);
  }
  if (next == 0) *object = kNullObjectAtom;
  *index = next;
  return next != 0;
}

// --- super access ------------------------------------------------------------------

namespace {

DispatchTable* superTable(MethodEnv* env, Toplevel* top) {
  DispatchTable* base = env->vtable()->base();
  if (!base) top->throwVerifyError(1107);
  return base;
}

}  // namespace

Atom MethodEnv::getSuper(Atom receiver, const Multiname& m) {
  Toplevel* top = toplevel();
  DispatchTable* base = superTable(this, top);
  Binding b = top->getBinding(base->traits(), m);
  switch (bindingKind(b)) {
    case BindingKind::None:
      top->throwReferenceError(1069, m, base->traits());
    case BindingKind::Method:
      return MethodClosure::create(base->methodEnv(bindingIndex(b)), receiver)->toAtom();
    default:
      return top->getPropertyByBinding(receiver, m, base, b);
  }
}

void MethodEnv::setSuper(Atom receiver, const Multiname& m, Atom value) {
  Toplevel* top = toplevel();
  DispatchTable* base = superTable(this, top);
  Binding b = top->getBinding(base->traits(), m);
  if (bindingKind(b) == BindingKind::None) top->throwReferenceError(1056, m, base->traits());
  top->setPropertyByBinding(receiver, m, value, base, b);
}

Atom MethodEnv::callSuper(Atom receiver, const Multiname& m, int32_t argc, Atom* argv) {
  Toplevel* top = toplevel();
  DispatchTable* base = superTable(this, top);
  Binding b = top->getBinding(base->traits(), m);
  if (bindingKind(b) == BindingKind::None) top->throwReferenceError(1070, m, base->traits());
  return top->callPropertyByBinding(receiver, m, argc, argv, base, b);
}

// --- property operations ---------------------------------------------------------

void MethodEnv::initProperty(Atom object, const Multiname& m, Atom value, DispatchTable* vtable) {
  Toplevel* top = toplevel();
  Traits* t = vtable->traits();
  Binding b = top->getBinding(t, m);
  if (bindingKind(b) != BindingKind::Const) {
    top->setProperty(object, m, value, vtable);
    return;
  }
  // The declaring type: the topmost of the chain whose bases no longer bind
  // the name the same way.
  Traits* declarer = t;
  while (declarer->base() && top->getBinding(declarer->base(), m) == b) declarer = declarer->base();
  if (method() != declarer->init()) top->throwReferenceError(1074, m, t);
  top->setPropertyByBinding(object, m, value, vtable, makeBinding(BindingKind::Var, bindingIndex(b)));
}

Atom MethodEnv::deleteProperty(Atom value, const Multiname& m) {
  if (atomIsNull(value) || atomIsUndefined(value)) nullcheckFailure(value);
  Toplevel* top = toplevel();
  if (!atomIsObject(value)) top->throwReferenceError(1120, m, top->toTraits(value));
  ScriptObject* o = objectOf(value);
  // Fixed properties stay, except that an XML value's public names are its
  // children even where a method of that name exists.
  BindingKind kind = bindingKind(top->getBinding(o->traits(), m));
  bool xmlChild = kind == BindingKind::Method && Toplevel::isXMLValue(value) &&
                  ScriptObject::isPublicPlainName(m);
  if (kind != BindingKind::None && !xmlChild) return kFalseAtom;
  return o->deleteMultinameProperty(m) ? kTrueAtom : kFalseAtom;
}

Atom MethodEnv::getDescendants(Atom value, const Multiname& m) {
  if (atomIsObject(value)) return objectOf(value)->getDescendants(m);
  Toplevel* top = toplevel();
  top->throwTypeError(1016, {top->className(typeOfAnyValue(top, value))});
}

void MethodEnv::checkFilter(Atom value) {
  if (Toplevel::isXMLValue(value)) return;
  Toplevel* top = toplevel();
  top->throwTypeError(1123, {top->className(typeOfAnyValue(top, value))});
}

Namespace* MethodEnv::internNamespace(Atom value) {
  if (!atomIsNamespace(value)) toplevel()->throwTypeError(1080);
  return core()->internNamespace(static_cast<Namespace*>(atomPointer(value)));
}

// --- creation ------------------------------------------------------------------------

ScriptObject* MethodEnv::newObject(int32_t argc, const Atom* sp) {
  Toplevel* top = toplevel();
  ClassClosure* objectClass = top->objectClass();
  ScriptObject* o = ScriptObject::create(objectClass->instanceVTable(), objectClass->prototype());
  ScriptCore* c = core();
  for (int32_t i = 0; i < argc; ++i, sp -= 2) {
    Atom name = sp[-1];
    if (!atomIsString(name)) top->throwTypeError(1009);
    String* key = c->internString(static_cast<String*>(atomPointer(name)));
    o->setAtomProperty(key->toAtom(), sp[0]);
  }
  return o;
}

FunctionObject* MethodEnv::newFunction(MethodInfo* m, const Atom* scopeValues, int32_t scopeCount) {
  Toplevel* top = toplevel();
  ClassClosure* functionClass = top->functionClass();
  DispatchTable* functionTable = functionClass->instanceVTable();
  // What a function constructs is a plain Object.
  if (!functionTable->instanceTable()) functionTable->setInstanceTable(top->objectClass()->instanceVTable());
  // The caller's scope with the scope-stack values appended, over the
  // Function table.
  ScopeChain* chain = top->extendScope(functionTable, functionTable->traits(), scope(), scopeValues, scopeCount);
  FunctionEnv* env = FunctionEnv::create(m, chain);
  if (m->id() >= 0 && chain->abcEnv()) chain->abcEnv()->registerFunctionEnv(uint32_t(m->id()), env);
  return FunctionObject::create(functionTable, env, functionClass->prototype());
}

ClassClosure* MethodEnv::newClass(Traits* instanceTraits, ClassClosure* baseClass, ScopeChain* outer,
                                  const Atom* scopeValues, int32_t scopeCount) {
  // A sampler sees the time spent making the class (initializer included)
  // as a frame of its own.
  CallStackEntry frame(core(), samplerPseudoFrameName(core(), "[newclass]"));
  return toplevel()->newClass(instanceTraits, baseClass, outer, scopeValues, scopeCount);
}

DispatchTable* MethodEnv::activationVTable() {
  if (DispatchTable* t = activationTable_) return t;
  Toplevel* top = toplevel();
  Traits* act = method()->activationTraits();
  if (!act) top->throwVerifyError(1107);
  prepareTraits(top, act);
  if (act->fetchBindings(top->raiser())->methods.size() != 0) top->throwVerifyError(1107);
  DispatchTable* objectTable = top->objectClass()->instanceVTable();
  DispatchTable* t = DispatchTable::create(top, act, nullptr, objectTable->methodCount());
  t->resolveMethodEnvs(scope()->cloneWithNewVTable(t, abcEnv(), nullptr));
  // Activation objects answer Object's methods.
  for (uint32_t i = 0; i < objectTable->methodCount(); ++i)
    if (MethodEnv* e = objectTable->methodEnv(i)) t->setMethodEnv(i, e);
  activationTable_.set(Collector::collectorOf(this), this, t);
  return t;
}

ScriptObject* MethodEnv::newActivation(bool runInit) {
  if (!method()->hasFlag(mflags::kNeedActivation)) return nullptr;
  ScriptObject* o;
  {
    CallStackEntry frame(core(), samplerPseudoFrameName(core(), "[activation-object]"));
    o = ScriptObject::create(activationVTable(), nullptr);
  }
  if (runInit) {
    DispatchTable* t = o->vtable();
    if (MethodEnv* init = t->init()) {
      Atom argv[1] = {o->toAtom()};
      init->invoke(0, argv);
    }
  }
  return o;
}

ScriptObject* MethodEnv::newCatch(Traits* catchTraits) {
  Toplevel* top = toplevel();
  ClassClosure* objectClass = top->objectClass();
  if (catchTraits == objectClass->instanceTraits())
    return ScriptObject::create(objectClass->instanceVTable(), objectClass->prototype());
  DispatchTable* t = DispatchTable::create(top, catchTraits, nullptr);
  t->resolveMethodEnvs(scope()->cloneWithNewVTable(t, abcEnv(), nullptr));
  return ScriptObject::create(t, nullptr);
}

}  // namespace tq
