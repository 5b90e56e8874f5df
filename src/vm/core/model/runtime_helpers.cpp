/*
 * Carries the slow-path work behind script operators and calls: adding and negating tagged values,
 * checking coercions, finding the code that defined an object, and constructing what a property
 * holds. Operations on a value first sort it by its tag, since an atom may be treated as an object
 * only after atomIsObject has accepted it. Errors leave through the toplevel's raisers, which do
 * not return, so the code after a raise relies on the check having passed. The two addition
 * routines share the string concatenation and the XML hook, but differ in how they treat integer
 * sums.
 */
#include "vm/core/model/runtime_helpers.h"

#include <atomic>

#include "platform/port/port.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/method_env.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/multiname.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/type_env.h"
#include "vm/core/traits/method_info.h"
#include "vm/core/traits/traits.h"

namespace tq {

namespace {

namespace bc = builtin_classes;

// Null until a hook is installed. Each addition loads it once into a local, so the pointer tested
// is the pointer called.
std::atomic<XmlListConcatHook> gXmlListConcat{nullptr};

// Unchecked cast: callers test atomIsObject first, because other atoms carry no ScriptObject
// pointer.
ScriptObject* asObject(Atom v) {
  return static_cast<ScriptObject*>(atomPointer(v));
}

Traits* classTraitsOf(Toplevel* top, uint32_t index) {
  ClassClosure* cls = top->builtinClass(index);
  return cls ? cls->instanceTraits() : nullptr;
}

// Null on either side answers false, so callers can pass an empty slot or the traits of a class
// that was not found.
bool isInstanceOf(ScriptObject* o, Traits* t) {
  return o && t && o->traits() && o->traits()->subtypeOf(t);
}

// The delay before a call made on behalf of an event: a random part of the
// configured interval, busy-waited, so the moment of the call does not
// reveal timing the script could measure.
void eventJitter(ScriptCore* core) {
  int32_t us = core->config().eventJitterMicros;
  // Zero or a negative setting turns the delay off, and the return also keeps a negative value
  // from becoming a huge unsigned interval below.
  if (us <= 0) return;
  uint32_t first = 0, second = 0;
  randomTimingJitter(uint32_t(us), &first, &second);
  spinWaitTicks(first);
}

[[noreturn]] void notAFunction(Toplevel* top) {
  top->throwTypeError(1006, {top->text("value")});
}

// --- addition ----------------------------------------------------------------------

bool isNumeric(Atom v) {
  return atomIsInteger(v) || atomIsDouble(v) || atomIsFloat(v);
}

bool isXmlOrList(Atom v) {
  return atomAsXML(v) || atomAsXMLList(v);
}

bool isDate(Atom v) {
  return atomIsObject(v) && atomObjectBuiltinType(v) == 4;
}

Atom concat(ScriptCore* core, Atom left, Atom right) {
  return core->concatStrings(core->atomToString(left), core->atomToString(right))->toAtom();
}

// Adds two integer words without loss: an integer word while the sum is a
// safe integer, else the nearest double.
Atom addIntegers(ScriptCore* core, Atom left, Atom right) {
  // The 64-bit sum is exact, so the range test sees the true value: 2^52 + 2^52 = 2^53 is one past
  // the upper limit and becomes a boxed double.
  int64_t sum = atomGetInt(left) + atomGetInt(right);
  constexpr int64_t kSafe = int64_t(1) << 53;
  if (sum >= -kSafe && sum <= kSafe - 1) return atomFromInt64(sum);
  return atomBoxDouble(core->collector(), double(sum));
}

Atom interpretedAdd(ScriptCore* core, Atom left, Atom right, bool withFloat) {
  if (atomIsInteger(left) && atomIsInteger(right)) return addIntegers(core, left, right);
  if (!isNumeric(left) || !isNumeric(right)) {
    // Tested before any primitive conversion, so a date joins as text even when the other operand
    // is a number.
    if (atomIsString(left) || atomIsString(right) || isDate(left) || isDate(right))
      return concat(core, left, right);
    if (isXmlOrList(left) && isXmlOrList(right))
      if (XmlListConcatHook hook = gXmlListConcat.load()) return hook(core, left, right);
    // An object may turn into a string here, which is why the string test is repeated afterwards.
    // Separate statements fix the order, left before right.
    left = atomToPrimitive(left);
    right = atomToPrimitive(right);
    if (atomIsString(left) || atomIsString(right)) return concat(core, left, right);
  }
  // Only a pair of floats stays float: 1.5f + 2.25f gives float 3.75 here, but a double when
  // withFloat is false, and float 1.5 + integer 1 gives the double 2.5.
  if (withFloat && atomIsFloat(left) && atomIsFloat(right))
    return atomBoxFloat(core->collector(), atomFloatValue(left) + atomFloatValue(right));
  return atomFromDouble(core->collector(), atomToNumber(left) + atomToNumber(right));
}

}  // namespace

// --- queries of the host's natives ----------------------------------------------------

bool ScriptObject::isFunction(const ScriptObject* o) {
  if (!o) return false;
  Toplevel* top = o->toplevel();
  return isInstanceOf(const_cast<ScriptObject*>(o), top->functionClass()->instanceTraits());
}

// Answers for functions only, through the function's own environment; definingContext answers for
// the other objects, so at most one of the two is non-null for the same object.
void* ScriptObject::functionDefiningContext(ScriptObject* o) {
  if (!isFunction(o)) return nullptr;
  MethodEnv* env = o->functionEnv();
  AbcEnv* abc = env ? env->abcEnv() : nullptr;
  return abc ? abc->codeContext() : nullptr;
}

void* ScriptObject::definingContext(const ScriptObject* o) {
  if (!o || isFunction(o)) return nullptr;
  Traits* t = o->traits();
  // Catch and activation objects are scope holders and report no context.
  if (t && (t->kind() == TraitsKind::Catch || t->kind() == TraitsKind::Activation)) return nullptr;
  MethodEnv* init = o->vtable()->init();
  AbcEnv* abc = init ? init->abcEnv() : nullptr;
  return abc ? abc->codeContext() : nullptr;
}

Atom ScriptObject::callWithEventJitter(int32_t argc, Atom* argv) {
  eventJitter(core());
  return call(argc, argv);
}

Atom ScriptObject::callNoArgsWithEventJitter() {
  eventJitter(core());
  // Element 0 is the receiver and is not counted in argc, so a call without arguments still needs
  // an array of one.
  Atom argv[1] = {kNullObjectAtom};
  return call(0, argv);
}

Atom Toplevel::callValueWithEventJitter(Atom f, int32_t argc, Atom* argv) {
  // Rejected before the delay is spent. An object that is not a function passes this test, and its
  // own call decides the outcome.
  if (!atomIsObject(f)) notAFunction(this);
  return asObject(f)->callWithEventJitter(argc, argv);
}

// --- dispatch tables, construction ---------------------------------------------------

DispatchTable* Toplevel::toDispatchTable(Atom v) {
  if (atomIsObject(v)) return asObject(v)->vtable();
  // Undefined has its own error, so it must be tested before the special-tag check below, which
  // would report it as 1009. Floats are exempted there and get their table from vtableOf.
  if (v == kUndefinedAtom) throwTypeError(1010);
  if (atomIsNull(v) || (atomTag(v) == kAtomSpecial && !atomIsFloat(v))) throwTypeError(1009);
  return vtableOf(v);
}

DispatchTable* aotToDispatchTable(MethodEnv* env, Atom value) {
  return env->toplevel()->toDispatchTable(value);
}

// Constructs the value that property m of argv[0] yields; argv holds the receiver followed by argc
// arguments. The binding found in vt decides how that value is read, and getter results and
// dynamic properties meet at the object check at the end.
Atom Toplevel::constructPropertyByBinding(const Multiname& m, int32_t argc, Atom* argv,
                                          DispatchTable* vt) {
  Atom receiver = argv[0];
  Binding b = getBindingForCall(vt->traits(), m);
  uint32_t idx = bindingIndex(b);
  Atom target;
  switch (bindingKind(b)) {
    case BindingKind::Method:
      throwTypeError(1064, {text(vt->methodEnv(idx)->method()->getName())});
    case BindingKind::Var:
    case BindingKind::Const: {
      ScriptObject* slot = atomIsObject(receiver) ? asObject(receiver)->getSlotObject(idx) : nullptr;
      // Classes and functions construct under any compatibility setting. For a slot holding the
      // integer 7, getSlotObject gives no object, so the result is error 1115, or 1007 when
      // compatibility bit 0x2 is set.
      if (isInstanceOf(slot, classTraitsOf(this, bc::kClass)) ||
          isInstanceOf(slot, functionClass()->instanceTraits()))
        return slot->construct(argc, argv);
      // Older content may construct any object a slot holds.
      if (!(core()->currentCompatibilityBits() & 0x2)) throwTypeError(1115, {formatName(m)});
      if (!slot) throwTypeError(1007);
      return slot->construct(argc, argv);
    }
    case BindingKind::Get:
    case BindingKind::GetSet: {
      // The getter runs with an argument array of its own, leaving argv intact for the construct
      // call that follows.
      Atom self[1] = {receiver};
      target = vt->methodEnv(idx)->invoke(0, self);
      break;
    }
    case BindingKind::Set:
      throwReferenceError(1077, m, vt->traits());
    default: {
      // With no usable trait binding the property is looked up by name, starting from the
      // prototype when the receiver is a primitive. That holder then replaces the receiver in
      // argv[0].
      ScriptObject* holder = atomIsObject(receiver) ? asObject(receiver) : toPrototype(receiver);
      if (!holder) throwTypeError(1007);
      argv[0] = holder->toAtom();
      target = holder->getMultinameProperty(m);
      break;
    }
  }
  if (!atomIsObject(target)) throwTypeError(1007);
  return asObject(target)->construct(argc, argv);
}

// --- type application, raisers, coercion checks ---------------------------------------

Atom applyTypeArguments(Toplevel* toplevel, Atom factory, int32_t argc, Atom* args) {
  if (!atomIsObject(factory)) toplevel->throwTypeError(1127);
  return asObject(factory)->applyTypeArgs(argc, args);
}

Atom applyTypeArguments(MethodEnv* env, Atom factory, int32_t argc, Atom* args) {
  return applyTypeArguments(env->toplevel(), factory, argc, args);
}

void throwNotAFunction(Toplevel* toplevel) {
  notAFunction(toplevel);
}

void throwNotAFunction(MethodEnv* env) {
  notAFunction(env->toplevel());
}

void throwCoercionError(MethodEnv* env, Atom value, const Traits* type) {
  Toplevel* top = env->toplevel();
  top->throwTypeError(1034, {top->valueText(value), top->className(type)});
}

void aotCoerceToClass(MethodEnv* env, Atom value, const Traits* type) {
  if (atomIsNull(value) || atomIsUndefined(value)) return;
  // Only object atoms can match, so a string atom fails even when type is the String class.
  if (atomIsObject(value) && asObject(value)->traits()->subtypeOf(type)) return;
  throwCoercionError(env, value, type);
}

void aotCoerceToNamespace(MethodEnv* env, Atom value) {
  if (atomIsNull(value) || atomIsUndefined(value) || atomIsNamespace(value)) return;
  // The Namespace traits serve only to name the target type in the message.
  throwCoercionError(env, value, classTraitsOf(env->toplevel(), bc::kNamespace));
}

void throwDomainMemoryRangeError(MethodEnv* env) {
  env->toplevel()->throwRangeError(1506);
}

// --- arithmetic ----------------------------------------------------------------------

Atom negateNumeric(ScriptCore* core, Atom value) {
  Atom v = atomToPrimitive(value);
  if (atomIsFloat(v)) return atomBoxFloat(core->collector(), -atomFloatValue(v));
  // Zero is left to the double path because an integer word cannot hold -0. The negation of -2^53
  // is 2^53, just outside the safe range, so it also ends as a double.
  if (atomIsInteger(v) && atomGetInt(v) != 0) {
    int64_t n = -atomGetInt(v);
    constexpr int64_t kSafe = int64_t(1) << 53;
    if (n >= -kSafe && n <= kSafe - 1) return atomFromInt64(n);
  }
  return atomFromDouble(core->collector(), -atomToNumber(v));
}

Atom addWithFloat(ScriptCore* core, Atom left, Atom right) {
  return interpretedAdd(core, left, right, true);
}

Atom addWithoutFloat(ScriptCore* core, Atom left, Atom right) {
  return interpretedAdd(core, left, right, false);
}

Atom atomAdd(ScriptCore* core, Atom left, Atom right) {
  Collector* c = core->collector();
  // Floats are left out on purpose of this test: a float pair must reach the later branch that
  // boxes a float.
  bool leftNumber = atomIsInteger(left) || atomIsDouble(left);
  bool rightNumber = atomIsInteger(right) || atomIsDouble(right);
  // The sum passes through atomFromDouble even for two integers: 3 + 4 gives the integer word 7,
  // while 2^30 + 2^30 gives a double.
  if (leftNumber && rightNumber) return atomFromDouble(c, atomToNumber(left) + atomToNumber(right));
  if (atomIsString(left) && atomIsString(right)) {
    auto* l = static_cast<String*>(atomPointer(left));
    // Returns the right atom itself, with no new string made.
    if (l->length() == 0) return right;
    return core->concatStrings(l, static_cast<String*>(atomPointer(right)))->toAtom();
  }
  // Only a string on the left skips the conversions. In 1 + "a" both operands go through
  // atomToPrimitive, then the string on the right leads to the concatenation at the end.
  bool stringWithOther = atomIsString(left) && !atomIsString(right);
  if (!stringWithOther && !isDate(left) && !isDate(right)) {
    if (isXmlOrList(left) && isXmlOrList(right))
      if (XmlListConcatHook hook = gXmlListConcat.load()) return hook(core, left, right);
    left = atomToPrimitive(left);
    right = atomToPrimitive(right);
    if (!atomIsString(left) && !atomIsString(right)) {
      if (atomIsFloat(left) && atomIsFloat(right))
        return atomBoxFloat(c, atomFloatValue(left) + atomFloatValue(right));
      return atomFromDouble(c, atomToNumber(left) + atomToNumber(right));
    }
  }
  return concat(core, left, right);
}

void setXmlListConcatHook(XmlListConcatHook hook) {
  gXmlListConcat.store(hook);
}

}  // namespace tq
