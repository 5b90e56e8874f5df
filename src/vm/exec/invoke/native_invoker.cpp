/*
 * Moves calls between two encodings: value words (atoms) and the typed slots that a native or
 * precompiled entry reads. The general path resolves the signature, checks the argument count,
 * converts receiver and arguments into a slot buffer, calls the typed entry and turns its raw
 * result back into an atom. Two shortcuts skip part of that work: the one-argument site remembers
 * the last accepted class, and the constructor calls take arguments that are already typed. Both
 * report a mismatch before calling anything, so the caller can fall back to the general path.
 * Calls from an array or an indexed source build an atom array for interpreted methods instead.
 */
#include "vm/exec/invoke/native_invoker.h"

#include <algorithm>
#include <optional>

#include "gc/collector/enter_scope.h"
#include "gc/collector/gc_floor.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/dispatch_table.h"
#include "vm/core/model/method_env.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/type_env.h"
#include "vm/core/traits/method_info.h"
#include "vm/core/traits/traits.h"

namespace tq::exec {

namespace {

// 4000 bytes of slots on the stack; more on the collector's scanned
// temporaries (which also end the process for a size beyond 32 bits).
class SlotBuffer {
 public:
  // The limit is 4000 / 8 = 500 slots, so a receiver with 499 arguments still fits in local_ and
  // one argument more moves to the collector's temporaries. Neither branch clears the slots here,
  // so users write each slot before the call.
  SlotBuffer(Collector* c, int64_t slots) {
    if (slots <= int64_t(kLocalSlots)) {
      data_ = local_;
    } else {
      // Tested before the multiplication: at most 536870911 slots pass, which is 4294967288 bytes
      // and still fits in 32 bits.
      if (uint64_t(slots) > (uint64_t(UINT32_MAX) >> 3)) gcfloor::abortTooLarge();
      temp_.emplace(c, size_t(slots) * sizeof(uint64_t));
      data_ = static_cast<uint64_t*>(temp_->data());
    }
  }
  // Copying is off because data_ may point into this object's own local_; a copied pointer would
  // still refer to the first object's array.
  SlotBuffer(const SlotBuffer&) = delete;
  SlotBuffer& operator=(const SlotBuffer&) = delete;
  uint64_t* data() const { return data_; }

 private:
  static constexpr size_t kLocalSlots = 4000 / sizeof(uint64_t);
  uint64_t local_[kLocalSlots];
  std::optional<ScannedTempScope> temp_;
  uint64_t* data_;
};

bool hasNativeBinding(const MethodInfo* m) {
  return m->isNative() || (m->extraFlags() & mextra::kPrecompiled);
}

bool isNullish(Atom v) {
  return atomIsNull(v) || atomIsUndefined(v);
}

// Fills a typed buffer of max(argc, declared) + 1 slots: the receiver, the
// given declared arguments converted, 0 for the missing optional ones (the
// thunk supplies their defaults), extras as value words. `arg(i)` answers
// argument i (1-based).
template <class ArgFn>
void fillTyped(Toplevel* top, const MethodSignature* sig, Atom receiver, int32_t argc,
               uint64_t* a, ArgFn&& arg) {
  const int32_t declared = sig->paramCount;
  a[0] = receiverBits(receiver, sig->paramType(0));
  // One index runs through all three loops, and at most one of the last two does anything. With
  // two declared and one given, a[1] is converted and a[2] is 0; with one declared and three
  // given, a[1] is converted and a[2] and a[3] keep their atoms.
  int32_t i = 1;
  for (; i <= argc && i <= declared; ++i) a[i] = argumentBits(top, arg(i), sig->paramType(i));
  for (; i <= declared; ++i) a[i] = 0;
  for (; i <= argc; ++i) a[i] = arg(i);
}

// The typed call of a method with native binding, arguments from arg(i).
// The toplevel and core are looked up once: the chain to them is long.
template <class ArgFn>
Atom typedCall(MethodEnv* env, Atom receiver, int32_t argc, ArgFn&& arg) {
  Toplevel* top = env->toplevel();
  MethodInfo* m = env->method();
  // The signature has to be resolved before its counts and types are read, and the count is
  // checked before the buffer is sized or any argument is fetched or converted.
  m->resolveSignature(top->raiser());
  const MethodSignature* sig = m->getSignature(top->raiser());
  checkArgumentCount(env, sig, argc);
  ScriptCore* core = top->core();
  // The larger of the two counts leaves room both for missing optional slots and for extras.
  // Widening to 64 bits before adding the receiver's slot keeps a count of INT32_MAX from
  // overflowing.
  SlotBuffer buffer(core->collector(), int64_t(std::max(argc, sig->paramCount)) + 1);
  fillTyped(top, sig, receiver, argc, buffer.data(), arg);
  return resultAtom(core, env->callTyped(argc, buffer.data()), sig->returnType);
}

}  // namespace

TypedKind typedKindOf(const Traits* t) {
  // Null traits mean an untyped declaration, whose slot holds the atom unchanged.
  if (!t) return TypedKind::kValue;
  switch (t->builtinTypeNumber()) {
    case builtin_types::kObject:
      return TypedKind::kObject;
    case builtin_types::kVoid:
    case builtin_types::kNull:
      return TypedKind::kVoid;
    case builtin_types::kBoolean:
      return TypedKind::kBoolean;
    case builtin_types::kInt:
      return TypedKind::kInt;
    case builtin_types::kUint:
      return TypedKind::kUint;
    case builtin_types::kNumber:
      return TypedKind::kNumber;
    case builtin_types::kFloat:
      return TypedKind::kFloat;
    case builtin_types::kString:
      return TypedKind::kString;
    case builtin_types::kNamespace:
      return TypedKind::kNamespace;
    // Every type without a case of its own travels as an object pointer, and argumentBits then
    // checks it against the exact traits.
    default:
      return TypedKind::kClass;
  }
}

void checkArgumentCount(MethodEnv* env, const MethodSignature* sig, int32_t argc) {
  const int32_t required = sig->requiredCount();
  // Extras pass only if the signature accepts them. For (a:int, b:int = 5), one or two arguments
  // pass, while three raise "Expected 1, got 3": the message gives the required count, not the
  // maximum.
  if (argc >= required && (argc <= sig->paramCount || sig->acceptsExtra)) return;
  Toplevel* top = env->toplevel();
  ScriptCore* core = env->core();
  top->throwArgumentError(1063, {top->text(env->method()->getName()), core->intToString(required),
                                 core->intToString(argc)});
}

uint64_t receiverBits(Atom v, const Traits* t) {
  switch (typedKindOf(t)) {
    case TypedKind::kValue:
    case TypedKind::kObject:
    case TypedKind::kVoid:
      return v;
    case TypedKind::kBoolean:
      // Only the true atom gives true here; unlike argumentBits, no general conversion to Boolean
      // takes place.
      return typed::fromBool(v == kTrueAtom);
    case TypedKind::kInt:
    case TypedKind::kUint:
      return typed::fromInt32(atomIsInteger(v) ? int32_t(atomGetInt(v)) : atomToInt32(v));
    case TypedKind::kNumber:
      return typed::fromDouble(atomToNumber(v));
    case TypedKind::kFloat:
      return typed::fromFloat(atomIsFloat(v) ? atomFloatValue(v) : float(atomToNumber(v)));
    default:
      // A null receiver becomes the zero pointer; other values lose their tag without a test of
      // their class.
      return atomIsNull(v) ? 0 : typed::fromPointer(atomPointer(v));
  }
}

uint64_t argumentBits(Toplevel* top, Atom v, const Traits* t) {
  switch (typedKindOf(t)) {
    case TypedKind::kValue:
      return v;
    case TypedKind::kObject:
      // An Object slot has no undefined, so it becomes null; an untyped slot above keeps undefined
      // as it is.
      return atomIsUndefined(v) ? kNullObjectAtom : v;
    case TypedKind::kVoid:
      return 0;
    case TypedKind::kBoolean:
      return typed::fromBool(atomToBoolean(v));
    case TypedKind::kInt:
      return typed::fromInt32(atomToInt32(v));
    case TypedKind::kUint:
      // The 32-bit pattern is kept and read as unsigned, so -1 arrives as 4294967295.
      return typed::fromUint32(uint32_t(atomToInt32(v)));
    case TypedKind::kNumber:
      return typed::fromDouble(atomToNumber(v));
    case TypedKind::kFloat:
      return typed::fromFloat(float(atomToNumber(v)));
    case TypedKind::kString:
      return isNullish(v) ? 0 : typed::fromPointer(top->core()->atomToString(v));
    case TypedKind::kNamespace:
      // Null and undefined become the zero pointer before the type test, so they are accepted for
      // every namespace or class type. Other values that fail the test break out to the shared
      // throw at the end.
      if (isNullish(v)) return 0;
      if (atomIsNamespace(v)) return typed::fromPointer(atomPointer(v));
      break;
    case TypedKind::kClass:
      if (isNullish(v)) return 0;
      if (atomIsObject(v) && atomIsType(v, t)) return typed::fromPointer(atomPointer(v));
      break;
  }
  top->throwTypeError(1034, {top->valueText(v), top->className(t)});
}

Atom resultAtom(ScriptCore* core, uint64_t r, const Traits* t) {
  switch (typedKindOf(t)) {
    case TypedKind::kValue:
    case TypedKind::kObject:
    case TypedKind::kVoid:
      return Atom(r);
    case TypedKind::kBoolean:
      return atomFromBool(typed::toBool(r));
    case TypedKind::kInt:
      return atomFromInt32(typed::toInt32(r));
    case TypedKind::kUint:
      return atomFromUint32(typed::toUint32(r));
    case TypedKind::kNumber:
      // Number and float results need the collector because their atoms may have to be boxed.
      return atomFromDouble(core->collector(), typed::toDouble(r));
    case TypedKind::kFloat:
      return atomBoxFloat(core->collector(), typed::toFloat(r));
    case TypedKind::kString:
      // The slot holds an untagged pointer, so OR-ing in the tag makes the atom. A zero pointer
      // leaves the tag alone, which is the null atom of that type; namespaces and objects below
      // work the same way.
      return Atom(r) | kAtomString;
    case TypedKind::kNamespace:
      return Atom(r) | kAtomNamespace;
    case TypedKind::kClass:
      return Atom(r) | kAtomObject;
  }
  return Atom(r);
}

// Neither checks the count nor converts: `a` must already hold the receiver and arguments in the
// encodings that `sig` declares.
Atom callTypedEntry(MethodEnv* env, int32_t argc, uint64_t* a, const MethodSignature* sig) {
  uint64_t r = env->callTyped(argc, a);
  return resultAtom(env->core(), r, sig->returnType);
}

namespace {

// What the site's function takes; the signature is resolved here first, as
// the atom invoker would (its failure throws, as the call would).
OneArgumentSite::Shape siteShape(FunctionObject* f, OneArgumentSite& site) {
  if (!f->callsPlainly()) return OneArgumentSite::kGeneric;
  MethodEnv* env = f->getMethodEnv();
  MethodInfo* m = env->method();
  if (!hasNativeBinding(m)) return OneArgumentSite::kGeneric;  // an interpreted body takes atoms back
  Toplevel* top = env->toplevel();
  m->resolveSignature(top->raiser());
  const MethodSignature* sig = m->getSignature(top->raiser());
  // Extras need no test here, because the site always passes one argument and that fills the
  // single declared parameter.
  if (sig->paramCount != 1) return OneArgumentSite::kGeneric;
  const TypedKind receiver = typedKindOf(sig->paramType(0));
  // These are the kinds for which receiverBits returns the atom unchanged, so later calls can
  // store it without looking up the signature.
  site.receiverAsValue =
      receiver == TypedKind::kValue || receiver == TypedKind::kObject || receiver == TypedKind::kVoid;
  switch (typedKindOf(sig->paramType(1))) {
    case TypedKind::kClass:
      return OneArgumentSite::kClassParameter;
    case TypedKind::kValue:
    case TypedKind::kObject:
      return OneArgumentSite::kValueParameter;
    default:
      return OneArgumentSite::kGeneric;
  }
}

}  // namespace

bool callWithOneArgumentAtSite(FunctionObject* f, Atom arg, OneArgumentSite& site, Collector* c,
                               const void* owner) {
  // The shape is stored only after siteShape returns. If resolving the signature throws, it stays
  // kUnknown and the next call tries again.
  if (site.shape == OneArgumentSite::kUnknown) site.shape = siteShape(f, site);
  if (site.shape == OneArgumentSite::kGeneric) return false;
  // In the generic call's order: the receiver (null becomes the defining
  // scope's global), the count (one always fits the one parameter), then
  // the argument's conversion.
  const Atom receiver = f->coerceReceiver(kNullObjectAtom);
  MethodEnv* env = f->getMethodEnv();
  // Two slots are enough for receiver and argument, since siteShape lets through only methods with
  // exactly one declared parameter.
  uint64_t a[2];
  if (site.receiverAsValue) {
    a[0] = receiver;
  } else {
    const MethodSignature* sig = env->method()->getSignature(env->toplevel()->raiser());
    a[0] = receiverBits(receiver, sig->paramType(0));
  }
  if (site.shape == OneArgumentSite::kClassParameter && atomIsObject(arg)) {
    // A class test depends on the object's traits alone.
    Traits* traits = static_cast<ScriptObjectBase*>(atomPointer(arg))->traits();
    // The null test keeps a still empty `seen` from matching an object without traits. On a match
    // the pointer goes straight into the slot, with no signature lookup or class test.
    if (traits && traits == site.seen.get()) {
      a[1] = typed::fromPointer(atomPointer(arg));
    } else {
      const MethodSignature* sig = env->method()->getSignature(env->toplevel()->raiser());
      a[1] = argumentBits(env->toplevel(), arg, sig->paramType(1));  // TypeError 1034 for a refused class
      // Stored only after argumentBits has returned, so a refused class, which throws, is never
      // remembered and the earlier entry survives. A subclass that passes replaces the entry.
      site.seen.set(c, owner, traits);
    }
  } else {
    const MethodSignature* sig = env->method()->getSignature(env->toplevel()->raiser());
    a[1] = argumentBits(env->toplevel(), arg, sig->paramType(1));
  }
  // The raw result is dropped without resultAtom, so no result is boxed.
  env->callTyped(1, a);
  return true;
}

Atom nativeAtomInvoker(MethodEnv* env, int32_t argc, Atom* argv) {
  return typedCall(env, argv[0], argc, [argv](int32_t i) { return argv[i]; });
}

namespace {

// env's signature when its typed entry takes `args` as they are: a native
// binding, a count the signature fits, each declared parameter of the
// argument's kind (an object one of the declared class). Null otherwise.
const MethodSignature* typedArgumentsFit(MethodEnv* env, int32_t argc, const TypedArgument* args) {
  MethodInfo* m = env->method();
  if (!hasNativeBinding(m)) return nullptr;
  Toplevel* top = env->toplevel();
  m->resolveSignature(top->raiser());
  const MethodSignature* sig = m->getSignature(top->raiser());
  // Unlike checkArgumentCount, this refuses extras even when the signature accepts them:
  // callFitted sizes its buffer by the declared parameters alone.
  if (argc < sig->requiredCount() || argc > sig->paramCount) return nullptr;
  for (int32_t i = 1; i <= argc; ++i) {
    const TypedArgument& arg = args[i - 1];
    const Traits* t = sig->paramType(i);
    // Kinds must match exactly, since nothing is converted on this path: an int given for a Number
    // parameter is refused.
    if (typedKindOf(t) != arg.kind) return nullptr;
    // Zero bits are a null reference and fit any class, so only a real pointer is tested.
    if (arg.kind == TypedKind::kClass && arg.bits &&
        !atomIsType(typed::toPointer<ScriptObject>(arg.bits)->toAtom(), t))
      return nullptr;
  }
  return sig;
}

// Requires a signature that typedArgumentsFit returned for the same arguments. Its limit on argc
// keeps the copy below inside the buffer.
void callFitted(MethodEnv* env, const MethodSignature* sig, ScriptObject* self, int32_t argc,
                const TypedArgument* args) {
  // The buffer holds self and the arguments' pointers on the stack, where
  // the collector sees them during the call.
  SlotBuffer buffer(env->core()->collector(), int64_t(sig->paramCount) + 1);
  uint64_t* a = buffer.data();
  a[0] = receiverBits(self->toAtom(), sig->paramType(0));
  int32_t i = 1;
  for (; i <= argc; ++i) a[i] = args[i - 1].bits;
  for (; i <= sig->paramCount; ++i) a[i] = 0;
  // Passes the given count, not the declared one, so the entry can tell a missing optional
  // argument from a real 0.
  env->callTyped(argc, a);
}

}  // namespace

ScriptObject* constructTyped(ClassClosure* cls, int32_t argc, const TypedArgument* args) {
  DispatchTable* itable = cls->instanceVTable();
  MethodEnv* init = itable ? itable->init() : nullptr;
  // The fit is decided before the creator runs, so a refusal leaves no half-built instance behind.
  const MethodSignature* sig = init ? typedArgumentsFit(init, argc, args) : nullptr;
  if (!sig) return nullptr;
  ScriptObject* instance = itable->creator()(cls);
  callFitted(init, sig, instance, argc, args);
  return instance;
}

bool callConstructorTyped(MethodEnv* init, ScriptObject* self, int32_t argc, const TypedArgument* args) {
  const MethodSignature* sig = typedArgumentsFit(init, argc, args);
  if (!sig) return false;
  callFitted(init, sig, self, argc, args);
  return true;
}

Atom callWithArgumentArray(MethodEnv* env, Atom receiver, int32_t count, const Atom* values) {
  // `values` is not read on this path, so it may be null when there are no arguments.
  if (count <= 0) {
    Atom self[1] = {receiver};
    return env->invoke(0, self);
  }
  if (hasNativeBinding(env->method()))
    return typedCall(env, receiver, count, [values](int32_t i) { return values[i - 1]; });
  SlotBuffer buffer(env->core()->collector(), int64_t(count) + 1);
  Atom* argv = buffer.data();
  argv[0] = receiver;
  std::copy(values, values + count, argv + 1);
  return env->invoke(count, argv);
}

Atom callWithArgumentSource(MethodEnv* env, Atom receiver, ScriptObject* source) {
  uint32_t length = 0;
  if (source)
    length = uint32_t(atomToInt32(env->toplevel()->getPublicProperty(source->toAtom(), "length")));
  // A count past int32 needs a buffer beyond the 32-bit limit.
  if (length > uint32_t(INT32_MAX)) gcfloor::abortTooLarge();
  // The length is read once and fixes the count, even if reading elements changes the source. It
  // goes through a 32-bit conversion: 2.9 gives 2, while -1 becomes 4294967295 and ends in the
  // limit check above.
  const int32_t count = int32_t(length);
  if (count == 0) {
    Atom self[1] = {receiver};
    return env->invoke(0, self);
  }
  // Argument 1 is element 0. In a typed call each element is read just before its own conversion,
  // so a refused first argument raises its error before the second element is read.
  auto element = [source](int32_t i) { return source->getUintProperty(uint32_t(i - 1)); };
  if (hasNativeBinding(env->method())) return typedCall(env, receiver, count, element);
  SlotBuffer buffer(env->core()->collector(), int64_t(count) + 1);
  Atom* argv = buffer.data();
  argv[0] = receiver;
  // For an interpreted method, all elements are read into the array before the body starts.
  for (int32_t i = 1; i <= count; ++i) argv[i] = element(i);
  return env->invoke(count, argv);
}

}  // namespace tq::exec
