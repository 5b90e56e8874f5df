/*
 * Supplies the out-of-line helpers that generated code calls for conversions, comparisons,
 * property access, calls, object creation and errors. A helper that needs context gets the
 * caller's frame link, from which the method environment, and through it the toplevel and the
 * core, is found; others are handed the environment or core directly or need neither. Property
 * entries with a runtime name first complete a stack copy of the shared multiname template and
 * then join the path for fixed names, unless the object takes the name itself as a key. In the
 * call entries argc counts slot 0 of the value block, so the callee is told argc - 1 arguments.
 * Failures leave as script errors, or as an internal error when the caller broke the calling
 * contract.
 */
#include "vm/exec/support/aot_support.h"

#include <cmath>

#include "platform/numeric/double_to_int.h"
#include "vm/core/errors/error_messages.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/dispatch_table.h"
#include "vm/core/model/interface_table.h"
#include "vm/core/model/method_env.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/multiname.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/core/pool/type_env.h"
#include "vm/core/pool/verify_error.h"
#include "vm/core/traits/method_info.h"
#include "vm/core/traits/traits.h"
#include "vm/exec/loader/block_loader.h"
#include "vm/exec/loader/script_init.h"

namespace tq {

namespace {

namespace bc = builtin_classes;

// The method environment of the calling code: the link's own, or (for a
// host link) the nearest outer one.
MethodEnv* envOf(CallFrameLink* link) {
  // Links without an environment are skipped. A null link, or a chain that has none at all, falls
  // through to the internal error, so callers may use the result without a null test.
  for (; link; link = link->previous)
    if (MethodEnv* env = link->methodEnv()) return env;
  internalError("a support entry was called without a script frame");
}

Toplevel* toplevelOf(CallFrameLink* link) {
  return envOf(link)->toplevel();
}

ScriptCore* coreOf(CallFrameLink* link) {
  return envOf(link)->core();
}

// Unchecked cast: the tag is not tested here, so the caller must already know that v is an object
// atom.
ScriptObject* asObject(Atom v) {
  return static_cast<ScriptObject*>(atomPointer(v));
}

// An integral double in [0, 2^32): its unsigned value.
bool wholeUint(double d, uint32_t* out) {
  // NaN fails the first range comparison and is rejected. 4294967295.0 passes, 4294967296.0 is out
  // of range, 2.5 differs from its truncation, and -0.0 passes as 0. On false, out is left
  // unwritten.
  if (!(d >= 0.0 && d < 4294967296.0) || d != std::trunc(d)) return false;
  *out = numeric::saturatingDoubleToUint32(d);
  return true;
}

// Whether a name value goes to the object's own table as a key: an object
// key of an object whose class keys by object (a dictionary).
bool objectKeyed(Atom name, Atom object) {
  // Both tags are tested before the object is dereferenced for its traits. A string or number name
  // therefore gives false even on a dictionary and takes the multiname path.
  return atomIsObject(name) && atomIsObject(object) &&
         asObject(object)->traits()->hasFlag(tflags::kTableByPointer);
}

[[noreturn]] void throwNotAFunction(Toplevel* top) {
  top->throwTypeError(1006, {top->text("value")});
}

// values[0] is the receiver and argc counts it: for o.f(1, 2) argc is 3 and two arguments are
// passed on.
Atom lateCall(CallFrameLink* link, const Multiname* m, int32_t argc, Atom* values, bool lexical) {
  Toplevel* top = toplevelOf(link);
  Atom receiver = values[0];
  DispatchTable* vt = top->vtableOf(receiver);
  Binding b = top->getBinding(vt->traits(), *m);
  // The receiver was copied out and its binding looked up before this write, so clearing the slot
  // changes what a function sees as its receiver but not which property is called.
  if (lexical) values[0] = kNullObjectAtom;
  // The lexical form keeps the null receiver for function values; methods
  // still get the object.
  return top->callPropertyByBinding(receiver, *m, argc - 1, values, vt, b, lexical);
}

// Builtin class c's instance method environment at the dispatch id.
MethodEnv* builtinInstanceEnv(CallFrameLink* link, uint32_t cls, uint32_t dispId) {
  // A null class gives a null environment instead of an error, and the three entries built on this
  // hand that null on to their caller.
  ClassClosure* c = toplevelOf(link)->builtinClass(cls);
  return c ? c->instanceVTable()->methodEnv(dispId) : nullptr;
}

// A new Array (builtin class 10) of the values, filled through the index
// write every Array answers. Made by the class's instance creator without
// its constructor: the constructor takes its own arguments as a rest array,
// which is made here.
ScriptObject* newArrayOf(Toplevel* top, const Atom* values, int32_t count) {
  ClassClosure* array = top->builtinClass(bc::kArray);
  // When the class offers a creator that takes the values, it does the whole job in one call.
  // Otherwise an empty array is made and written at indices 0 to count - 1; a count of 0 writes
  // nothing.
  if (ValuesCreatorFn make = array->instanceVTable()->valuesCreator()) return make(array, values, count);
  ScriptObject* a = array->instanceVTable()->creator()(array);
  for (int32_t i = 0; i < count; ++i) a->setUintProperty(uint32_t(i), values[i]);
  return a;
}

}  // namespace

// --- conversions and tests ----------------------------------------------------

Atom aotDoubleToAtom(ScriptCore* core, double d) {
  return atomFromDouble(core->collector(), d);
}

// Out-of-range values wrap modulo 2^32 instead of saturating: 4294967297.0 gives 1.
int32_t aotDoubleToInt32(CallFrameLink*, double d) {
  return numeric::modularDoubleToInt32(d);
}

double aotDoubleModulo(CallFrameLink*, double a, double b) {
  // The result takes the sign of a, so -5 modulo 3 is -2, and a zero divisor gives NaN, as
  // script's % requires.
  return std::fmod(a, b);
}

int32_t aotDoubleToBoolean(CallFrameLink*, double d) {
  // The comparison with 0.0 also catches -0.0. NaN needs its own test because it compares unequal
  // to everything.
  return !(d == 0.0 || std::isnan(d));
}

// Generated code calls this where it believes the value fits; the modular
// conversion agrees with the machine's wherever it does and stays defined
// where it does not.
uint32_t aotDoubleToUintFast(CallFrameLink*, double d) {
  return numeric::modularDoubleToUint32(d);
}

Atom aotToPrimitive(CallFrameLink*, Atom v) {
  return atomToPrimitive(v);
}

double aotToNumber(CallFrameLink*, Atom v) {
  return atomToNumber(v);
}

int32_t aotToInt32(CallFrameLink*, Atom v) {
  return atomToInt32(v);
}

uint32_t aotToUint32(CallFrameLink*, Atom v) {
  // The signed and unsigned conversions share the same low 32 bits, so the cast is enough: -1
  // becomes 4294967295.
  return uint32_t(atomToInt32(v));
}

int32_t aotToBoolean(CallFrameLink*, Atom v) {
  return atomToBoolean(v) ? 1 : 0;
}

int32_t aotIsTrue(CallFrameLink*, Atom v) {
  // An identity test with no conversion: a value other than the true atom gives 0, even a nonzero
  // number. Use aotToBoolean where script truthiness is wanted.
  return v == kTrueAtom;
}

void* aotAtomToPointer(CallFrameLink*, Atom v) {
  return atomPointer(v);
}

// Integers, doubles and null are answered directly; the general conversion handles the rest. The
// order is free, since the tags exclude each other, but each tag must be tested before its payload
// is read.
int32_t aotAtomToIntFast(CallFrameLink*, Atom v) {
  // Going through unsigned types keeps the low 32 bits without a signed overflow: 4294967301 gives
  // 5.
  if (atomIsInteger(v)) return int32_t(uint32_t(uint64_t(atomGetInt(v))));  // wraps like ToInt32
  if (atomIsDouble(v)) return numeric::modularDoubleToInt32(atomDoubleValue(v));
  if (atomIsNull(v)) return 0;
  return atomToInt32(v);
}

uint32_t aotAtomToUintFast(CallFrameLink*, Atom v) {
  if (atomIsInteger(v)) return uint32_t(uint64_t(atomGetInt(v)));
  if (atomIsDouble(v)) return numeric::modularDoubleToUint32(atomDoubleValue(v));
  if (atomIsNull(v)) return 0;
  return uint32_t(atomToInt32(v));
}

double aotAtomToDoubleFast(CallFrameLink*, Atom v) {
  if (atomIsInteger(v)) return double(atomGetInt(v));
  if (atomIsDouble(v)) return atomDoubleValue(v);
  return atomToNumber(v);
}

Atom aotUintToAtom(CallFrameLink*, uint32_t u) {
  return atomFromUint32(u);
}

Atom aotCoerceToObject(CallFrameLink*, Atom v) {
  // Only undefined is changed. Other values, primitives included, pass through as they are, with
  // no type check.
  return atomIsUndefined(v) ? kNullObjectAtom : v;
}

String* aotCoerceToString(CallFrameLink* link, Atom v) {
  return coreOf(link)->atomToStringOrNull(v);
}

String* aotConvertToString(CallFrameLink* link, Atom v) {
  return coreOf(link)->atomToString(v);
}

void* aotCheckNamespace(CallFrameLink* link, Atom v) {
  // Null and undefined are accepted along with real namespaces; any other value raises TypeError
  // 1034, naming the value and the expected type.
  if (atomIsNull(v) || atomIsUndefined(v) || atomIsNamespace(v)) return atomPointer(v);
  Toplevel* top = toplevelOf(link);
  top->throwTypeError(1034, {top->valueText(v), top->text("Namespace")});
}

String* aotTypeOf(CallFrameLink* link, Atom v) {
  return coreOf(link)->atomTypeOf(v);
}

String* aotEscapeXmlElement(CallFrameLink* link, Atom v) {
  ScriptCore* core = coreOf(link);
  // XML values are serialized as markup and must not reach the escaping below, which would turn
  // their own tags into text.
  if (atomAsXML(v) || atomAsXMLList(v)) return core->toXMLString(v);
  return core->escapeElementValue(core->atomToString(v), false);
}

String* aotConcatStrings(CallFrameLink* link, String* a, String* b) {
  ScriptCore* core = coreOf(link);
  // A null operand is replaced by the constant for null, so the concatenation receives two real
  // strings.
  return core->concatStrings(a ? a : core->constant(kStrNull), b ? b : core->constant(kStrNull));
}

int32_t aotStringEquals(CallFrameLink*, String* a, String* b) {
  // The identity test also makes two nulls equal. With just one null the next line gives 0 before
  // anything is dereferenced.
  if (a == b) return 1;
  return a && b && a->equals(b);
}

int32_t aotEquals(CallFrameLink* link, Atom a, Atom b) {
  return atomEquals(coreOf(link), a, b) == kTrueAtom;
}

int32_t aotStrictEquals(CallFrameLink*, Atom a, Atom b) {
  return atomStrictEquals(a, b) == kTrueAtom;
}

// a <= b is "not (b < a)", where an undefined comparison (NaN) counts as
// false, so a NaN operand gives false.
int32_t aotLessEquals(CallFrameLink*, Atom a, Atom b) {
  // For 1 <= 2 this asks whether 2 < 1, gets false and returns 1. The test must be for the false
  // atom: "not true" would also accept the undefined result that NaN gives.
  return atomLessThan(b, a) == kFalseAtom;
}

int32_t aotGreaterEquals(CallFrameLink*, Atom a, Atom b) {
  // The operands keep their order here: 3 >= 2 asks whether 3 < 2, which is false, so the result
  // is 1. NaN gives 0 for the same reason as in aotLessEquals.
  return atomLessThan(a, b) == kFalseAtom;
}

int32_t aotInstanceOf(CallFrameLink* link, Atom v, Atom classValue) {
  return toplevelOf(link)->instanceOf(v, classValue) == kTrueAtom;
}

int32_t aotIn(CallFrameLink* link, Atom name, Atom object) {
  return toplevelOf(link)->in(name, object);
}

int32_t aotIsTypeLate(CallFrameLink* link, Atom v, Atom classValue) {
  return atomIsType(v, toplevelOf(link)->classInstanceTraits(classValue));
}

Atom aotAsTypeLate(CallFrameLink* link, Atom v, Atom classValue) {
  // Nothing is converted: the result is the same atom, or null when the type test fails.
  return atomIsType(v, toplevelOf(link)->classInstanceTraits(classValue)) ? v : kNullObjectAtom;
}

// --- property access ---------------------------------------------------------------

void aotMakeRuntimeMultiname(ScriptCore* core, const Multiname& tmpl, Atom name, Multiname* out) {
  *out = tmpl;
  const ObjectModelHooks& hooks = objectModelHooks();
  // A QName brings its own local name and namespace, which replace those of the template. Without
  // the local name hook it is converted to a string like any other value.
  if (atomAsQName(name) && hooks.qnameLocalName) {
    String* uri = hooks.qnameUri ? hooks.qnameUri(name) : nullptr;
    out->setName(hooks.qnameLocalName(name));
    // A null URI is any namespace.
    out->setNamespace(uri ? core->newNamespaceForUri(uri, Namespace::kNamespace) : nullptr);
  } else {
    out->setName(core->atomToInternedString(name));
  }
  // The name is now filled in, so the flag must go, or the multiname would still claim to be
  // waiting for one. The other flags stay as the template had them.
  out->setFlags(out->flags() & ~uint32_t(Multiname::kRuntimeName));
}

Atom aotGetPropertyLate(CallFrameLink* link, const Multiname* m, Atom object) {
  Toplevel* top = toplevelOf(link);
  return top->getProperty(object, *m, top->vtableOf(object));
}

Atom aotGetPropertyRuntimeName(CallFrameLink* link, const Multiname* tmpl, Atom name, Atom object) {
  // A dictionary receives the object itself as the key. Turning it into a string first would make
  // distinct objects with the same text share one entry.
  if (objectKeyed(name, object)) return asObject(object)->getAtomProperty(name);
  Multiname m;
  aotMakeRuntimeMultiname(coreOf(link), *tmpl, name, &m);
  return aotGetPropertyLate(link, &m, object);
}

Atom aotGetPropertyRuntimeNs(CallFrameLink* link, const Multiname* tmpl, Atom ns, Atom object) {
  Namespace* n = envOf(link)->internNamespace(ns);  // TypeError 1080 for a non-namespace
  // The template belongs to the calling code and is used again with other namespaces, so the
  // changes are made on a copy.
  Multiname m = *tmpl;
  m.setNamespace(n);
  // The copy now holds one known namespace, so it must be marked neither as awaiting one nor as
  // carrying a set.
  m.setFlags(m.flags() & ~uint32_t(Multiname::kRuntimeNamespace | Multiname::kNamespaceSet));
  return aotGetPropertyLate(link, &m, object);
}

void aotSetPropertyLate(CallFrameLink* link, const Multiname* m, Atom object, Atom value) {
  Toplevel* top = toplevelOf(link);
  top->setProperty(object, *m, value, top->vtableOf(object));
}

void aotSetPropertyRuntimeName(CallFrameLink* link, const Multiname* tmpl, Atom name, Atom object,
                               Atom value) {
  if (objectKeyed(name, object)) return asObject(object)->setAtomProperty(name, value);
  Multiname m;
  aotMakeRuntimeMultiname(coreOf(link), *tmpl, name, &m);
  aotSetPropertyLate(link, &m, object, value);
}

void aotInitProperty(CallFrameLink* link, const Multiname* m, Atom object, Atom value) {
  MethodEnv* env = envOf(link);
  env->initProperty(object, *m, value, env->toplevel()->vtableOf(object));
}

void aotInitPropertyRuntimeName(CallFrameLink* link, const Multiname* tmpl, Atom name, Atom object,
                                Atom value) {
  Multiname m;
  aotMakeRuntimeMultiname(coreOf(link), *tmpl, name, &m);
  aotInitProperty(link, &m, object, value);
}

int32_t aotDeleteProperty(CallFrameLink* link, const Multiname* tmpl, Atom name, Atom object) {
  // This comes before the XMLList test, so a dictionary entry keyed by an XMLList can be deleted
  // instead of raising error 1119.
  if (objectKeyed(name, object)) return asObject(object)->deleteAtomProperty(name);
  MethodEnv* env = envOf(link);
  // The test must precede the multiname step, which would otherwise convert the list to a string
  // and delete the property of that name.
  if (atomAsXMLList(name)) {
    Toplevel* top = env->toplevel();
    top->throwTypeError(1119, {top->className(top->toTraits(name))});
  }
  Multiname m;
  aotMakeRuntimeMultiname(env->core(), *tmpl, name, &m);
  return env->deleteProperty(object, m) == kTrueAtom;
}

Atom aotGetUintProperty(CallFrameLink* link, uint32_t index, Atom object) {
  // A double represents each uint32_t exactly, so integer and fractional indices can share one
  // environment method without loss.
  return envOf(link)->getPropertyByIndex(object, double(index));
}

// A negative index reads the property named by its decimal text ("-1").
Atom aotGetIntProperty(CallFrameLink* link, int32_t index, Atom object) {
  return envOf(link)->getPropertyByIndex(object, double(index));
}

Atom aotGetNumberIndexProperty(CallFrameLink* link, Atom object, double index) {
  return envOf(link)->getPropertyByIndex(object, index);
}

void aotSetUintProperty(CallFrameLink* link, uint32_t index, Atom object, Atom value) {
  envOf(link)->setPropertyByIndex(object, double(index), value);
}

void aotSetIntProperty(CallFrameLink* link, int32_t index, Atom object, Atom value) {
  envOf(link)->setPropertyByIndex(object, double(index), value);
}

void aotSetNumberIndexProperty(CallFrameLink* link, Atom object, Atom value, double index) {
  // The order differs on the two sides: this entry takes the index last, while the environment
  // wants it before the value.
  envOf(link)->setPropertyByIndex(object, index, value);
}

// The fast index entries go straight to the object's own accessors with no tag or null check, so
// the caller must have established that the atom is an object. Otherwise the entries without Fast
// apply.
Atom aotGetUintPropertyFast(CallFrameLink*, uint32_t index, Atom object) {
  return asObject(object)->getUintProperty(index);
}

void aotSetUintPropertyFast(CallFrameLink*, uint32_t index, Atom object, Atom value) {
  asObject(object)->setUintProperty(index, value);
}

Atom aotGetIntPropertyFast(CallFrameLink*, int32_t index, Atom object) {
  ScriptObject* o = asObject(object);
  // A negative index must not reach the cast, which would turn -1 into element 4294967295. It is
  // looked up by its interned decimal text instead.
  if (index >= 0) return o->getUintProperty(uint32_t(index));
  return o->getAtomProperty(o->core()->intToInternedString(index)->toAtom());
}

void aotSetIntPropertyFast(CallFrameLink*, int32_t index, Atom object, Atom value) {
  ScriptObject* o = asObject(object);
  // Same split as in the read, so a value stored at -1 is found again under the same key.
  if (index >= 0) return o->setUintProperty(uint32_t(index), value);
  o->setAtomProperty(o->core()->intToInternedString(index)->toAtom(), value);
}

Atom aotGetNumberIndexPropertyFast(CallFrameLink*, Atom object, double index) {
  ScriptObject* o = asObject(object);
  uint32_t u;
  // 3.0 reads element 3, while 2.5, -1.0 and NaN are looked up by their text. u is set only when
  // the test succeeds.
  if (wholeUint(index, &u)) return o->getUintProperty(u);
  return o->getAtomProperty(o->core()->internDouble(index)->toAtom());
}

Atom aotGetSuper(CallFrameLink* link, const Multiname* m, Atom object) {
  return envOf(link)->getSuper(object, *m);
}

void aotSetSuper(CallFrameLink* link, const Multiname* m, Atom object, Atom value) {
  envOf(link)->setSuper(object, *m, value);
}

Atom aotGetDescendants(CallFrameLink* link, const Multiname* m, Atom object) {
  if (atomIsObject(object)) return asObject(object)->getDescendants(*m);
  MethodEnv* env = envOf(link);
  // The order selects the error: null and undefined get the null check's failure, and remaining
  // primitives, such as a number, get TypeError 1016 with their class name.
  if (atomIsNull(object) || atomIsUndefined(object)) env->nullcheckFailure(object);
  Toplevel* top = env->toplevel();
  top->throwTypeError(1016, {top->className(top->toTraits(object))});
}

Atom aotFindPropStrict(CallFrameLink*, const Multiname* m, MethodEnv* env, int32_t withBase,
                       int32_t depth, const Atom* scopeValues) {
  return env->findProperty(scopeValues, depth, *m, true, withBase);
}

Atom aotNextName(CallFrameLink* link, Atom object, int32_t index) {
  // Enumeration indices start at 1. A lower one is answered without looking at the object, so even
  // a null object raises nothing here.
  if (index < 1) return kNullStringAtom;
  return envOf(link)->nextname(object, index);
}

Atom aotNextValue(CallFrameLink* link, Atom object, int32_t index) {
  // Same bound as in aotNextName, but a missing value is undefined where a missing name is the
  // null string.
  if (index < 1) return kUndefinedAtom;
  return envOf(link)->nextvalue(object, index);
}

// --- calls and construction --------------------------------------------------------

Atom aotCallPropertyLate(CallFrameLink* link, const Multiname* m, int32_t argc, Atom* values) {
  return lateCall(link, m, argc, values, false);
}

Atom aotCallPropLex(CallFrameLink* link, const Multiname* m, int32_t argc, Atom* values) {
  return lateCall(link, m, argc, values, true);
}

Atom aotCallSuper(CallFrameLink* link, const Multiname* m, int32_t argc, Atom* values) {
  return envOf(link)->callSuper(values[0], *m, argc - 1, values);
}

Atom aotCallValue(CallFrameLink* link, Atom function, int32_t argc, Atom* values) {
  // Only non-objects are refused here. An object that cannot be called is left to its own call
  // method to deal with.
  if (!atomIsObject(function)) throwNotAFunction(toplevelOf(link));
  return asObject(function)->call(argc - 1, values);
}

Atom aotConstruct(CallFrameLink* link, Atom value, int32_t argc, Atom* values) {
  if (!atomIsObject(value)) toplevelOf(link)->throwTypeError(1007);
  return asObject(value)->construct(argc - 1, values);
}

Atom aotApplyType(CallFrameLink* link, int32_t argc, Atom* values) {
  if (!atomIsObject(values[0])) toplevelOf(link)->throwTypeError(1127);
  // Here slot 0 holds the generic type itself, so the arguments start one slot later, unlike in
  // the calls above, which pass the whole block. One type argument arrives as argc 2.
  return asObject(values[0])->applyTypeArgs(argc - 1, values + 1);
}

MethodEnv* aotGetMethodEnvForValue(CallFrameLink* link, uint32_t dispId, Atom value) {
  return toplevelOf(link)->vtableOf(value)->methodEnv(dispId);
}

MethodEnv* aotGetStringMethodEnv(CallFrameLink* link, uint32_t dispId) {
  return builtinInstanceEnv(link, bc::kString, dispId);
}

MethodEnv* aotGetNumberMethodEnv(CallFrameLink* link, uint32_t dispId) {
  return builtinInstanceEnv(link, bc::kNumber, dispId);
}

MethodEnv* aotGetNamespaceMethodEnv(CallFrameLink* link, uint32_t dispId) {
  return builtinInstanceEnv(link, bc::kNamespace, dispId);
}

MethodEnv* aotFindInterfaceMethod(CallFrameLink*, MethodInfo* iface, Atom receiver) {
  if (!atomIsObject(receiver)) internalError("interface call on a value that is not an object");
  DispatchTable* vt = asObject(receiver)->vtable();
  // The index of the interface method selects a bucket of the receiver's table. The method is
  // passed along as well, because the bucket alone does not say which method is wanted.
  return findInterfaceMethodEnv(vt->interfaceBucket(interfaceBucketIndex(iface)), vt, iface);
}

// --- object and closure creation ---------------------------------------------------

// Pairs are stored from the last to the first, so of two equal names the
// first pair's value stays.
ScriptObject* aotNewObject(CallFrameLink* link, int32_t argc, const Atom* values) {
  int32_t pairs = argc / 2;
  // With no pairs the pointer below would be values - 1, before the start of the block, so the
  // empty object has its own path.
  if (pairs == 0) return envOf(link)->newObject(0, values);
  // The pointer names the last value, from which the pairs are read backwards: with argc 4 there
  // are two pairs and it is values + 3.
  return envOf(link)->newObject(pairs, values + 2 * pairs - 1);
}

ScriptObject* aotNewArray(CallFrameLink* link, int32_t count, const Atom* values) {
  return newArrayOf(toplevelOf(link), values, count);
}

ScriptObject* aotCreateRestArray(MethodEnv* env, const Atom* values, int32_t count) {
  return newArrayOf(env->toplevel(), values, count);
}

ScriptObject* aotCreateArguments(MethodEnv* env, const Atom* values, int32_t count) {
  Toplevel* top = env->toplevel();
  // values[0] is the receiver and count leaves it out: with a count of 2 the array takes values[1]
  // and values[2].
  ScriptObject* args = newArrayOf(top, values + 1, count);
  // A method of a class is called as a closure bound to its receiver; a
  // function closure as itself.
  Atom callee;
  Traits* declarer = env->method()->declarer();
  if (declarer && (declarer->kind() == TraitsKind::Instance || declarer->kind() == TraitsKind::Class)) {
    callee = MethodClosure::create(env, values[0])->toAtom();
  } else {
    // The cast gives null for an environment that is not a function's. In that case, or when it
    // has no owner, callee is null.
    auto* fenv = dynamic_cast<FunctionEnv*>(env);
    callee = fenv && fenv->owner() ? fenv->owner()->toAtom() : kNullObjectAtom;
  }
  Atom key = env->core()->constant(kStrCallee)->toAtom();
  args->setAtomProperty(key, callee);
  // The property is stored first and then hidden, so that for-in over the arguments meets only the
  // values.
  args->setAtomPropertyIsEnumerable(key, false);
  return args;
}

FunctionObject* aotNewFunction(MethodEnv* env, uint32_t methodNumber, const Atom* /*scopeValues*/,
                               int32_t /*withBase*/, int32_t scopeCount, const Atom* closureValues) {
  ConstantPool* pool = env->abcEnv()->pool();
  // The number comes from bytecode, so it is checked before it indexes the method list. Being
  // unsigned, it needs just the upper bound.
  if (methodNumber >= pool->methods.size()) env->toplevel()->throwVerifyError(error_ids::kCorrupt);
  MethodInfo* m = pool->methods[methodNumber];
  // Attached before the closure is made, so that it is in place before the function can first run
  // through it.
  attachActivationInitializer(env->toplevel(), m);
  FunctionObject* fn = env->newFunction(m, closureValues, scopeCount);
  // The first closure of a function its maker's code was not verified for
  // records the scope it closes over as the function's declaring list.
  if (!m->declaringScope() && !m->declarer())
    if (MethodEnv* made = fn->getMethodEnv(); made && made->scope()) m->setDeclaringScope(made->scope()->shape());
  return fn;
}

ClassClosure* aotNewClass(MethodEnv* env, uint32_t classNumber, const Atom* /*scopeValues*/,
                          Atom baseClass, int32_t /*withBase*/, int32_t scopeCount,
                          const Atom* closureValues) {
  Toplevel* top = env->toplevel();
  ConstantPool* pool = env->abcEnv()->pool();
  // This one check covers both uses of classNumber as an index, in the instance traits here and
  // the class traits further down.
  if (classNumber >= pool->classCount()) top->throwVerifyError(error_ids::kCorrupt);
  Traits* itraits = pool->instanceTraits[classNumber];
  // The builtin script's Object and Class exist from the toplevel's start.
  for (ClassClosure* made : {top->objectClass(), top->classClass()})
    if (made && made->instanceTraits() == itraits) return made;
  // Every other builtin class is the toplevel's too: one class object per
  // class, kept in its class table, which the VM's own lookups (the error
  // classes among them) also use.
  if (top->builtinEnv() && pool == top->builtinEnv()->pool() && top->classTable())
    return top->classTable()->getClass(classNumber);
  // A base that is not an object, such as null, means no base class. An object that is not a class
  // is refused with error 1108.
  ClassClosure* base = atomIsObject(baseClass) ? asObject(baseClass)->asClassClosure() : nullptr;
  if (atomIsObject(baseClass) && !base) top->throwVerifyError(1108);
  ClassClosure* cls = env->newClass(itraits, base, env->scope(), closureValues, scopeCount);
  // A class its maker's code was not verified for: the scopes it was made
  // in become its declaring lists (the class's and the instance's).
  Traits* ctraits = pool->classTraits[classNumber];
  // Only the first creation fills these in; a later one finds the list present and leaves it. The
  // instance's list has its own guard, since it may already be set when the class's is not.
  if (!ctraits->declaringScope()) {
    MethodEnv* cinit = cls->vtable()->init();
    MethodEnv* iinit = cls->instanceVTable() ? cls->instanceVTable()->init() : nullptr;
    if (cinit && cinit->scope()) ctraits->setDeclaringScope(cinit->scope()->shape());
    if (iinit && iinit->scope() && !itraits->declaringScope()) itraits->setDeclaringScope(iinit->scope()->shape());
  }
  return cls;
}

ScriptObject* aotNewActivation(MethodEnv* env) {
  // A method that is not created through aotNewFunction arrives here without the initializer,
  // which has to be attached before the activation is made.
  attachActivationInitializer(env->toplevel(), env->method());
  return env->newActivation(true);
}

Traits* aotNewCatchTraits(MethodEnv* env, const AotHandlerEntry* handler) {
  Toplevel* top = env->toplevel();
  // Without a handler or a variable name there is nothing to declare, so the catch scope is typed
  // as a plain Object.
  if (!handler || handler->nameIndex == 0) return top->objectClass()->instanceTraits();
  ConstantPool* pool = env->abcEnv()->pool();
  // The cast also catches negative indices: -1 becomes 4294967295 and fails the range check.
  if (uint32_t(handler->nameIndex) >= pool->multinameCount())
    top->throwVerifyError(error_ids::kCpoolIndexRange);
  AbcName name;
  pool->multinameAt(uint32_t(handler->nameIndex), &name);
  return Traits::makeCatchScopeType(top->raiser(), pool, 0, name.firstNamespace(), name.name());
}

ScriptObject* aotNewCatch(CallFrameLink* link, Traits* traits) {
  return envOf(link)->newCatch(traits);
}

String* aotGetStringConstant(ConstantPool* pool, uint32_t index) {
  if (index == 0) return pool->env()->core()->internStringLatin1("", 0);
  return pool->internedString(index);
}

ConstantPool* aotGetPoolForCore(ConstantPool* callerPool, const pc::AotAbcInfo* record) {
  // The caller's own library: its pool is already this core's one.
  if (callerPool->hookContext == record) return callerPool;
  return libraryPool(callerPool->env()->core(), *record);
}

// --- errors and exceptions ---------------------------------------------------------

void aotThrowNullReference(MethodEnv* env) {
  env->toplevel()->throwTypeError(1009);
}

void aotThrowNullOrUndefined(MethodEnv* env, Atom v) {
  // The caller must already know that v is null or undefined, since any other value would be
  // reported as null.
  env->toplevel()->throwTypeError(atomIsUndefined(v) ? 1010 : 1009);
}

// Builds the error and returns it instead of throwing, so the caller decides when to raise it. The
// ids follow the same rule as in aotThrowNullOrUndefined.
Atom aotMakeNullReferenceError(CallFrameLink* link, Atom v) {
  Toplevel* top = toplevelOf(link);
  ScriptCore* core = top->core();
  int32_t id = atomIsUndefined(v) ? 1010 : 1009;
  String* line = core->newStringUTF8(errorMessageLine(id, true).c_str());
  String* message = formatErrorMessage(core, line, nullptr, nullptr, nullptr);
  // Slot 0 is the receiver's place, which the count of 2 passed below leaves out; the real
  // arguments are the message and the id.
  Atom argv[3] = {kNullObjectAtom, message->toAtom(), atomFromInt32(id)};
  return top->builtinClass(bc::kTypeError)->construct(2, argv);
}

void aotThrow(CallFrameLink* link, Atom v) {
  // The core is found through the link, so a throw with no script frame around it ends in the
  // internal error of envOf.
  throwAtom(coreOf(link), v);
}

void* codeContextOfInnermostLink(ScriptCore* core) {
  return core->currentCodeContext();
}

}  // namespace tq
