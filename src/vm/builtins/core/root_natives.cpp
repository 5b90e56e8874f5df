/*
 * Adapts natives to the form in which they are called: the receiver arrives as an object and
 * untyped arguments as pc::Value, whose raw words are passed on to the object natives or the
 * toplevel. The toplevel is found through the receiver. Function's length, declaration, call and
 * apply work on the receiver's MethodEnv, reached through functionOf and the check in classOf. The
 * last functions set up classes: two install a creator that raises an error in place of making an
 * instance.
 */
#include "vm/builtins/core/root_natives.h"

#include <new>

#include "vm/builtins/core/object_natives.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/method_env.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/traits/method_info.h"
#include "vm/core/traits/traits.h"
#include "vm/core/names/namespace.h"
#include "vm/core/printer/text_printer.h"
#include "vm/exec/invoke/native_invoker.h"

namespace tq {

namespace {

Toplevel* topOf(ScriptObject* self) { return self->toplevel(); }

// A receiver that is not a class closure raises TypeError 1034, so callers can use the result
// without a null test.
ClassClosure* classOf(ScriptObject* self) {
  ClassClosure* c = self->asClassClosure();
  if (!c) self->toplevel()->throwTypeError(1034);
  return c;
}

FunctionObject* functionOf(ScriptObject* self) {
  // Every instance of Function (plain functions and method closures) is a
  // FunctionObject: the records size them so.
  return static_cast<FunctionObject*>(classOf(self));
}

// Has the form of an instance creator but ends in the raise, so there is no object to return.
ScriptObject* refuseClass(ClassClosure* cls) {
  cls->toplevel()->throwTypeError(1115, {cls->core()->newStringFromCString("Class$")});
}

ScriptObject* refuseGeneric(ClassClosure* cls) {
  cls->toplevel()->throwTypeError(1107);
}

}  // namespace

bool objectHasOwnPropertyNative(ScriptObject* self, pc::Value o, String* name) {
  return objectHasOwnProperty(topOf(self), o.word(), name);
}
bool objectPropertyIsEnumerableNative(ScriptObject* self, pc::Value o, String* name) {
  return objectPropertyIsEnumerable(topOf(self), o.word(), name);
}
void objectSetPropertyIsEnumerableNative(ScriptObject* self, pc::Value o, String* name, bool enumerable) {
  objectSetPropertyIsEnumerable(topOf(self), o.word(), name, enumerable);
}
bool objectIsPrototypeOfNative(ScriptObject* self, pc::Value o, pc::Value v) {
  return objectIsPrototypeOf(topOf(self), o.word(), v.word());
}
String* objectToStringNative(ScriptObject* self, pc::Value o) { return objectToString(topOf(self), o.word()); }

pc::Value classPrototypeNative(ScriptObject* self) { return pc::Value::fromWord(classGetPrototype(classOf(self))); }

void functionSetPrototypeNative(ScriptObject* self, pc::Value value) {
  functionSetPrototype(classOf(self), value.word());
}

// Reads as null, unlike a class without a prototype, for which classGetPrototype gives undefined.
pc::Value methodClosurePrototypeNative(ScriptObject*) { return pc::Value::null(); }

// The assigned value is ignored: any assignment raises ReferenceError 1074.
void methodClosureSetPrototypeNative(ScriptObject* self, pc::Value) {
  ScriptCore* c = self->core();
  self->toplevel()->throwError(builtin_classes::kReferenceError, 1074,
                                {c->newStringFromCString("prototype"), c->newStringFromCString("MethodClosure")});
}

// A function object without a method environment counts as taking no parameters.
int32_t functionLengthNative(ScriptObject* self) {
  MethodEnv* env = functionOf(self)->getMethodEnv();
  if (!env) return 0;
  return env->method()->getSignature(self->toplevel()->raiser())->paramCount;
}

// Builds the method's printed name, the parameter types in parentheses and the return type. Two
// parameters A and B and a result R end in "(A, B) : R"; a null return type is written as void.
String* functionDeclarationNative(ScriptObject* self) {
  FunctionObject* fn = functionOf(self);
  MethodEnv* env = fn->getMethodEnv();
  ScriptCore* core = self->core();
  if (!env) return core->emptyString();
  MethodInfo* m = env->method();
  const MethodSignature* sig = m->getSignature(self->toplevel()->raiser());
  TextPrinter out;
  // The printer writes into its own buffer, which out.text() reads at the end, so this must come
  // before the first print.
  out.setOutputStream(&out.buffer());
  m->print(out);
  out.writeChar('(');
  // Parameter types are numbered from 1, so the last index is paramCount itself.
  for (int32_t i = 1; i <= sig->paramCount; ++i) {
    if (i > 1) out.write(", ");
    Traits::print(out, sig->paramType(i));
  }
  out.write(") : ");
  if (Traits* r = sig->returnType.get())
    Traits::print(out, r);
  else
    out.write("void");
  std::string_view t = out.text();
  return core->newStringUTF8(t.data(), int32_t(t.size()));
}

// The rest arguments come as 64-bit words that are already atoms; the cast reads them in place and
// relies on Atom having that size.
pc::Value functionCallNative(ScriptObject* self, pc::Value receiver, int32_t count, const uint64_t* rest) {
  FunctionObject* fn = functionOf(self);
  Atom r = fn->coerceReceiver(receiver.word());
  return pc::Value::fromWord(
      exec::callWithArgumentArray(fn->getMethodEnv(), r, count, reinterpret_cast<const Atom*>(rest)));
}

pc::Value functionApplyNative(ScriptObject* self, pc::Value receiver, pc::Value arguments) {
  FunctionObject* fn = functionOf(self);
  // The receiver is coerced before the arguments are looked at, so an error from the coercion
  // would come ahead of TypeError 1116.
  Atom r = fn->coerceReceiver(receiver.word());
  Toplevel* top = self->toplevel();
  if (arguments.isNullOrUndefined())
    return pc::Value::fromWord(exec::callWithArgumentArray(fn->getMethodEnv(), r, 0, nullptr));
  ClassClosure* array = top->builtinClass(10);
  // The order matters: the class must exist before isType is called on it, and isObject keeps
  // primitives away from arguments.object() below.
  if (!array || !arguments.isObject() || !array->isType(arguments.word())) top->throwTypeError(1116);
  return pc::Value::fromWord(exec::callWithArgumentSource(fn->getMethodEnv(), r, arguments.object()));
}

void registerClassAliasNative(ScriptObject* global, String* alias, pc::Value cls) {
  Toplevel* top = topOf(global);
  ClassClosure* c = nullptr;
  // Null and undefined skip the check and pass a null class on for the alias. Other values must be
  // class closures; a plain object or a primitive raises TypeError 1034 with its text.
  if (!cls.isNullOrUndefined()) {
    ScriptObject* o = cls.object();
    c = o ? o->asClassClosure() : nullptr;
    if (!c) top->throwTypeError(1034, {top->valueText(cls.word()), top->text("Class")});
  }
  top->registerClassAlias(alias, c);
}

pc::Value getClassByAliasNative(ScriptObject* global, String* alias) {
  return pc::Value::ofObject(topOf(global)->getClassByAlias(alias));
}

bool bugzillaNative(ScriptObject* global, int32_t n) { return topOf(global)->bugzilla(n); }

// The memory is sized for this class and the object is built in it by placement new. The prototype
// object is created last, on the finished class.
ClassClosure* MethodClosureClass::createClass(DispatchTable* classTable, ScriptObject* delegate) {
  void* mem = ScriptObject::allocate(classTable, sizeof(MethodClosureClass));
  auto* cls = ::new (mem) MethodClosureClass(classTable, delegate);
  cls->createPrototypeObject();
  return cls;
}

// Works on the class object passed in: its instance creator is replaced, so later constructions
// that go through it raise TypeError 1115.
void refuseClassInstances(ScriptObject* classClass) { classOf(classClass)->setInstanceCreator(&refuseClass); }

void refuseGenericInstances(ScriptObject* cls) { classOf(cls)->setInstanceCreator(&refuseGeneric); }

pc::Value namespacePrefixNative(Namespace* self) {
  // A namespace without a prefix holds the undefined word.
  return pc::Value::fromWord(self->prefix());
}
String* namespaceUriNative(Namespace* self) { return self->uri(); }

void constructWhenCalled(ScriptObject* cls) { classOf(cls)->traits()->setFlags(tflags::kCallConstructs); }

}  // namespace tq
