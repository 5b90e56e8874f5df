/*
 * Implements the script-visible class, function and method closure objects: how they are called,
 * how they construct instances, and how their prototypes are set up. Each class object keeps its
 * real instance creator, while the instance table first holds a creator that settles the prototype
 * and then steps aside. Functions add a method environment and a replaceable call entry, and
 * method closures use that entry to run with a bound receiver. Method closures are shared through
 * a weak table in their environment, and a small ring of recent ones holds them for a while, so
 * repeated lookups can find the same object.
 */
#include "vm/core/model/class_closure.h"

#include "vm/core/model/toplevel.h"
#include "vm/core/names/multiname.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"
#include "vm/core/tables/atom_table_object.h"
#include "vm/core/traits/method_info.h"
#include "vm/core/traits/traits.h"

namespace tq {

static_assert(sizeof(ClassClosure) == kClassClosureSize, "class types lay slots out after 48 bytes");
static_assert(sizeof(FunctionObject) == kFunctionObjectSize, "functions lay slots out after 64 bytes");
static_assert(sizeof(MethodClosure) == kMethodClosureSize, "method closures are 96 bytes");

// --- class objects -------------------------------------------------------------

ClassClosure::ClassClosure(DispatchTable* classTable, ScriptObject* delegate)
    : ScriptObject(classTable, delegate) {
  if (DispatchTable* itable = classTable->instanceTable()) {
    InstanceCreatorFn c = itable->creator();
    // If another class object was already made over this table, it may still hold firstUseCreator.
    // Keeping that as creator_ would make firstUseCreator call itself without end, so plainCreator
    // takes its place.
    creator_ = c && c != firstUseCreator ? c : plainCreator;
    // A base that restricts subclassing to its own block: a class of
    // another block cannot be instantiated (checked once, here).
    Traits* t = itable->traits();
    Traits* base = t ? t->base() : nullptr;
    if (base && base->hasFlag(tflags::kRestrictedSubclassing) && base->pool() != t->pool())
      creator_ = restrictedCreator;
    // The table gets the first-use step even for a restricted class; the refusal then comes from
    // creator_ when an instance is asked for.
    itable->setCreator(firstUseCreator);
  } else {
    creator_ = plainCreator;
  }
}

ClassClosure::~ClassClosure() = default;

bool ClassClosure::gcTrace(Collector* c, size_t cursor) {
  prototype_.trace(c);
  return ScriptObject::gcTrace(c, cursor);
}

Traits* ClassClosure::instanceTraits() const {
  DispatchTable* itable = vtable()->instanceTable();
  return itable ? itable->traits() : nullptr;
}

// Reads the prototype at each creation, so replacing it affects later instances and leaves
// existing ones as they are.
ScriptObject* ClassClosure::plainCreator(ClassClosure* cls) {
  return ScriptObject::create(cls->instanceVTable(), cls->prototype());
}

ScriptObject* ClassClosure::restrictedCreator(ClassClosure* cls) {
  Traits* t = cls->instanceTraits();
  ScriptCore* c = cls->core();
  cls->toplevel()->throwArgumentError(
      2012, {t ? c->newStringUTF8(Traits::print(t).c_str()) : c->newStringFromCString("?")});
}

// Runs for the first instance after the class object is made, or after its prototype is set to
// null. It fills a missing prototype from the Object class, puts creator_ in the table so that
// later instances skip this step, and then creates the instance asked for. The prototype stays
// null if there is no Object class yet.
ScriptObject* ClassClosure::firstUseCreator(ClassClosure* cls) {
  if (!cls->prototype_) {
    ClassClosure* object = cls->toplevel()->objectClass();
    cls->prototype_ = object ? object->prototype() : nullptr;
  }
  cls->instanceVTable()->setCreator(cls->creator_);
  return cls->creator_(cls);
}

void ClassClosure::setPrototype(ScriptObject* p) {
  prototype_ = p;
  if (!p) {
    // Brings the first-use step back, so the next instance finds Object's prototype again. A
    // non-null prototype needs no such step and leaves the table alone.
    if (DispatchTable* itable = instanceVTable()) itable->setCreator(firstUseCreator);
  }
}

ScriptObject* ClassClosure::constructNoArgsChecked() {
  // One slot is enough: argv[0] is the receiver, which argc does not count, and construct
  // overwrites it with the new instance.
  Atom argv[1] = {kNullObjectAtom};
  Atom result = construct(0, argv);
  // The cast below holds only for an object atom, so any other result becomes an error here.
  if (!atomIsObject(result)) {
    Traits* t = instanceTraits();
    ScriptCore* c = core();
    toplevel()->throwArgumentError(2012, {t ? c->newStringUTF8(Traits::print(t).c_str())
                                            : c->newStringFromCString("?")});
  }
  return static_cast<ScriptObject*>(atomPointer(result));
}

// The prototype is itself a plain Object instance. The Object class must exist before this runs,
// because it is used without a null check.
void ClassClosure::createPrototypeObject() {
  Toplevel* top = toplevel();
  ClassClosure* object = top->objectClass();
  prototype_ = ScriptObject::create(object->instanceVTable(), object->prototype());
}

void ClassClosure::setPrototypeConstructor() {
  ScriptObject* p = prototype_;
  // Only a dynamic prototype can take a property that its type does not declare.
  if (!p || !p->isDynamic()) return;
  ScriptCore* c = core();
  Atom name = c->internConstantString("constructor")->toAtom();
  p->setAtomProperty(name, toAtom());
  // Keeps "constructor" out of script loops over the prototype's properties.
  p->setAtomPropertyIsEnumerable(name, false);
}

// Builds the class object for a type whose creator comes from its base class, then gives it a
// fresh prototype.
ClassClosure* ClassClosure::createGeneric(DispatchTable* classTable, ScriptObject* delegate) {
  DispatchTable* itable = classTable->instanceTable();
  Toplevel* top = classTable->toplevel();
  // A subclass inherits the creator of the class object its initializer's
  // scope holds innermost (the base class), so native instances stay
  // native; a non-class value there is a corrupt block.
  InstanceCreatorFn creator = plainCreator;
  MethodEnv* init = classTable->init();
  if (itable && itable->base() && init && init->scope()->size() > 0) {
    Atom innermost = init->scope()->getScope(init->scope()->size() - 1);
    ClassClosure* base = atomIsObject(innermost)
                             ? static_cast<ScriptObject*>(atomPointer(innermost))->asClassClosure()
                             : nullptr;
    if (!base) top->throwVerifyError(1107);
    // Taken from the base class object and not from its instance table, which may still hold
    // firstUseCreator.
    creator = base->creator_;
  }
  // Must come before the constructor below, which reads the creator from this table, saves it in
  // creator_ and replaces it with firstUseCreator.
  if (itable) itable->setCreator(creator);
  void* mem = ScriptObject::allocate(classTable, sizeof(ClassClosure));
  auto* cls = ::new (mem) ClassClosure(classTable, delegate);
  cls->createPrototypeObject();
  return cls;
}

// Calling a class is a conversion of exactly one argument, unless the type is flagged to
// construct. Arguments start at argv[1], since argv[0] is the receiver.
Atom ClassClosure::call(int32_t argc, Atom* argv) {
  if (traits()->hasFlag(tflags::kCallConstructs)) return construct(argc, argv);
  if (argc != 1) toplevel()->throwArgumentError(1112, {core()->intToString(argc)});
  return coerce(argv[1]);
}

Atom ClassClosure::construct(int32_t argc, Atom* argv) {
  DispatchTable* itable = instanceVTable();
  if (!itable) toplevel()->throwTypeError(1007);
  // Goes through the table and not through creator_, so the first-use step gets its turn.
  ScriptObject* instance = itable->creator()(this);
  argv[0] = instance->toAtom();
  // The initializer's result is dropped; the instance is the answer whatever it returns.
  if (MethodEnv* init = itable->init()) init->invoke(argc, argv);
  return instance->toAtom();
}

String* ClassClosure::toObjectString() {
  // The instance type's own name without its namespace, whatever package
  // the class is in: "[class Vector$int]", "[class ByteArray]".
  Traits* t = instanceTraits();
  Toplevel* top = toplevel();
  String* text = top->text("[class ");
  if (t && t->name()) text = core()->concatStrings(text, t->name());
  return core()->concatStrings(text, top->text("]"));
}

Atom ClassClosure::coerce(Atom value) {
  Traits* t = instanceTraits();
  // Without instance traits there is no type to convert to, so the value passes unchanged; isType
  // likewise accepts every value then.
  if (!t) return value;
  return toplevel()->coerce(value, t);
}

bool ClassClosure::isType(Atom value) const {
  Traits* t = instanceTraits();
  return !t || atomIsType(value, t);
}

// --- functions -------------------------------------------------------------------

namespace {

Atom plainFunctionCall(FunctionObject* f, int32_t argc, Atom* argv) {
  argv[0] = f->coerceReceiver(argv[0]);
  return f->getMethodEnv()->invoke(argc, argv);
}

}  // namespace

FunctionObject::FunctionObject(DispatchTable* table, MethodEnv* env, ScriptObject* delegate)
    : ClassClosure(table, delegate), callEntry_(plainFunctionCall) {
  env_.set(Collector::collectorOf(this), this, env);
}

// Tells whether a caller may do plainFunctionCall's work itself. It is false for a MethodClosure,
// whose constructor installs another entry.
bool FunctionObject::callsPlainly() const { return callEntry_ == plainFunctionCall; }

FunctionObject::~FunctionObject() {
  env_.set(Collector::collectorOf(this), this, nullptr);
}

bool FunctionObject::gcTrace(Collector* c, size_t cursor) {
  env_.trace(c);
  return ClassClosure::gcTrace(c, cursor);
}

FunctionObject* FunctionObject::create(DispatchTable* functionTable, FunctionEnv* env,
                                       ScriptObject* delegate) {
  void* mem = ScriptObject::allocate(functionTable, sizeof(FunctionObject));
  auto* f = ::new (mem) FunctionObject(functionTable, env, delegate);
  env->setOwner(f);
  // The order matters: setPrototypeConstructor does nothing while there is no prototype.
  f->createPrototypeObject();
  f->setPrototypeConstructor();
  return f;
}

// The instance is an Object whatever the function is; only its prototype comes from the function,
// or from Object when the function has none.
Atom FunctionObject::construct(int32_t argc, Atom* argv) {
  Toplevel* top = toplevel();
  ScriptObject* proto = prototype();
  if (!proto) proto = top->objectClass()->prototype();
  ScriptObject* instance = ScriptObject::create(top->objectClass()->instanceVTable(), proto);
  argv[0] = instance->toAtom();
  Atom r = getMethodEnv()->invoke(argc, argv);
  // An object result, or an atom word below 4, replaces the new instance. Any other return value
  // is ignored and the instance is returned.
  if (atomTag(r) == kAtomObject || r < 4) return r;
  return instance->toAtom();
}

String* FunctionObject::toObjectString() {
  MethodEnv* env = getMethodEnv();
  // Method id 12 gives "[object Function-12]"; without an environment the id is -1 and the text is
  // "[object Function--1]".
  int32_t id = env ? env->method()->id() : -1;
  return toplevel()->text("[object Function-" + std::to_string(id) + "]");
}

// A call without a real receiver runs on the outermost scope object, entry 0. With an empty scope
// chain the null or undefined receiver is passed on as it is.
Atom FunctionObject::coerceReceiver(Atom receiver) {
  if (atomIsNull(receiver) || atomIsUndefined(receiver)) {
    ScopeChain* scope = getMethodEnv()->scope();
    if (scope->size() > 0) return scope->getScope(0);
  }
  return receiver;
}

// --- method closures ---------------------------------------------------------------

MethodClosure::MethodClosure(DispatchTable* table, MethodEnv* env, ScriptObject* delegate)
    : FunctionObject(table, env, delegate) {
  // Set in the body because the FunctionObject constructor has just stored plainFunctionCall.
  callEntry_ = callEntry;
}

MethodClosure::~MethodClosure() {
  weakEnv_ = nullptr;
  weakReceiver_ = nullptr;
  gcClearAtomSlot(&receiver_);
}

bool MethodClosure::gcTrace(Collector* c, size_t cursor) {
  c->markAtom(receiver_);
  // Marks the weak reference objects themselves, not the environment or receiver they point to.
  c->markPointer(weakEnv_);
  c->markPointer(weakReceiver_);
  return FunctionObject::gcTrace(c, cursor);
}

RecentClosures* RecentClosures::create(Collector* c) {
  return new (c, kGCZero | kGCContainsPointers | kGCFinalize | kGCExactlyTraced) RecentClosures();
}

RecentClosures::~RecentClosures() = default;

bool RecentClosures::gcTrace(Collector* c, size_t /*cursor*/) {
  for (const auto& item : items_) item.trace(c);
  return false;
}

// Adds at the young end of the ring; head_ is the oldest entry. When full with head_ at 0, slot 0
// is cleared, head_ becomes 1, and the new closure lands in slot 0 again as the youngest.
void RecentClosures::append(MethodClosure* mc) {
  if (count_ == kCapacity) {
    items_[head_] = nullptr;
    head_ = (head_ + 1) % kCapacity;
    --count_;
  }
  items_[(head_ + count_) % kCapacity] = mc;
  ++count_;
}

void RecentClosures::touched(MethodClosure* mc) {
  mc->setUsed(true);
  // Only the oldest entry is moved to the young end, since it is the next one append would drop.
  // Entries elsewhere keep their place and rely on the used mark to get through prune.
  if (count_ > 1 && at(0) == mc) {
    // Cleared before the write below, because in a full ring both are the same slot.
    items_[head_] = nullptr;
    head_ = (head_ + 1) % kCapacity;
    items_[(head_ + count_ - 1) % kCapacity] = mc;
  }
}

// Keeps the closures used since the last prune and clears their marks, so each must be used again
// to survive the next one. With A used, B unused and C used, A and C remain, in that order.
void RecentClosures::prune() {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count_; ++i) {
    uint32_t from = (head_ + i) % kCapacity;
    MethodClosure* mc = items_[from];
    bool keep = mc && mc->used();
    if (mc) mc->setUsed(false);
    if (keep) {
      uint32_t to = (head_ + kept) % kCapacity;
      // kept never exceeds i, so a move goes to a slot already read and cannot overwrite an entry
      // still to be visited.
      if (to != from) {
        items_[to] = mc;
        items_[from] = nullptr;
      }
      ++kept;
    } else {
      items_[from] = nullptr;
    }
  }
  count_ = kept;
}

// Gives the same closure object for the same environment and receiver for as long as that object
// lives. The table holds it weakly; once it is gone the lookup finds no object and a new closure
// is made.
MethodClosure* MethodClosure::create(MethodEnv* env, Atom receiver) {
  WeakKeyAtomTableObject* table = env->methodClosureTable();
  Atom found = AtomTableObject::unwrapWeak(table->get(receiver));
  Toplevel* top = env->toplevel();
  if (atomIsObject(found)) {
    auto* hit = static_cast<MethodClosure*>(atomPointer(found));
    top->recentClosures()->touched(hit);
    return hit;
  }
  ClassClosure* mcClass = top->builtinClass(builtin_classes::kMethodClosure);
  // The closure's prototype and delegate are Function's prototype.
  ScriptObject* proto = top->functionClass()->prototype();
  DispatchTable* vt = mcClass->instanceVTable();
  void* mem = ScriptObject::allocate(vt, sizeof(MethodClosure));
  auto* mc = ::new (mem) MethodClosure(vt, env, proto);
  mc->setPrototype(proto);
  gcWriteBarrierAtom(Collector::collectorOf(mc), mc, &mc->receiver_, receiver);
  table->put(receiver, AtomTableObject::wrapWeak(mc->toAtom()));
  // The ring traces its entries, so a closure that nothing else holds survives until it is dropped
  // from there.
  top->recentClosures()->append(mc);
  return mc;
}

Atom MethodClosure::callEntry(FunctionObject* f, int32_t argc, Atom* argv) {
  auto* mc = static_cast<MethodClosure*>(f);
  // A weak closure whose method environment died has nothing to run.
  MethodEnv* env = mc->getMethodEnv();
  if (!env) return kUndefinedAtom;
  mc->used_ = true;
  // The bound receiver replaces whatever the caller passed. For a weak closure whose receiver is
  // gone, this is the null atom.
  argv[0] = mc->getReceiver();
  return env->invoke(argc, argv);
}

Atom MethodClosure::construct(int32_t, Atom*) {
  MethodEnv* env = getMethodEnv();
  toplevel()->throwTypeError(1064, {toplevel()->text(env ? env->method()->getName() : "")});
}

// The weak form has a null env_, so the reference must be asked first; it answers null once the
// environment has died.
MethodEnv* MethodClosure::getMethodEnv() {
  if (weakEnv_) return static_cast<MethodEnv*>(weakEnv_->get());
  return env_;
}

bool MethodClosure::isAlive() const {
  if (!weakEnv_) return true;
  // Both halves must survive: losing either the method environment or the receiver makes a weak
  // closure dead.
  return weakEnv_->get() && weakReceiver_ && weakReceiver_->get();
}

Atom MethodClosure::getReceiver() const {
  if (!weakEnv_) return receiver_;
  void* r = weakReceiver_ ? weakReceiver_->get() : nullptr;
  return r ? static_cast<ScriptObject*>(r)->toAtom() : kNullObjectAtom;
}

MethodClosure* MethodClosure::weakened() {
  // Only an object receiver can be referenced weakly; a closure over a primitive stays strong.
  if (weakEnv_ || !atomIsObject(receiver_)) return this;
  MethodEnv* env = env_;
  DispatchTable* vt = vtable();
  void* mem = ScriptObject::allocate(vt, sizeof(MethodClosure));
  // The constructor stores env strongly, which is why env_ is cleared again below. The new closure
  // joins neither the environment's table nor the recent ring, so each call on a strong closure
  // makes another object.
  auto* mc = ::new (mem) MethodClosure(vt, env, delegate());
  mc->setPrototype(prototype());
  // The weak form holds neither the method nor the receiver.
  Collector* c = Collector::collectorOf(mc);
  gcWriteBarrier(c, mc, &mc->weakEnv_, gcGetWeakRef(env));
  gcWriteBarrier(c, mc, &mc->weakReceiver_, gcGetWeakRef(atomPointer(receiver_)));
  mc->env_.set(c, mc, nullptr);
  return mc;
}

bool MethodClosure::equals(const MethodClosure* other) const {
  if (!other) return false;
  auto* self = const_cast<MethodClosure*>(this);
  auto* o = const_cast<MethodClosure*>(other);
  // Compares what the closures run and on which receiver, not their addresses, so a live weak form
  // equals the strong closure it came from.
  return self->getMethodEnv() == o->getMethodEnv() && getReceiver() == other->getReceiver();
}

}  // namespace tq
