// The language core's bodies: Object's K3 methods and the functions its
// _init puts on Object.prototype, Function.prototype's functions,
// createEmptyFunction, Class's refusal of `new Class` and script S22's tail.
#include "bodies/Core.bodies.h"
#include "builtin/Array.h"
#include "builtin/Class.h"
#include "builtin/Function.h"
#include "builtin/Namespace.h"
#include "builtin/Object.h"
#include "builtin/XML.h"
#include "vm/builtins/core/object_natives.h"
#include "vm/builtins/core/root_natives.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/namespace.h"

namespace builtin::impl {

// --- Object -----------------------------------------------------------------------

bool Object_isPrototypeOf(pc::Frame& f, pc::Value self, pc::Value V) {
  return tq::objectIsPrototypeOf(f.toplevel(), self.word(), V.word());
}
bool Object_hasOwnProperty(pc::Frame& f, pc::Value self, pc::Value V) {
  return tq::objectHasOwnProperty(f.toplevel(), self.word(), f.coerceString(V));
}
bool Object_propertyIsEnumerable(pc::Frame& f, pc::Value self, pc::Value V) {
  return tq::objectPropertyIsEnumerable(f.toplevel(), self.word(), f.coerceString(V));
}

// Every name a for-in over proto visits, made non-enumerable on proto.
void Object_static__dontEnumPrototype(pc::Frame& f, NN<builtin::Object::Class>, pc::Value proto) {
  tq::ScriptObject* o = f.deref(proto).p;
  for (int32_t i = o->nextNameIndex(0); i > 0; i = o->nextNameIndex(i))
    tq::objectSetPropertyIsEnumerable(f.toplevel(), proto.word(), f.toString(pc::Value::fromWord(o->nextName(i))),
                                      false);
}

pc::Value Object_static_init(pc::Frame&, NN<builtin::Object::Class>) { return pc::Value::undefined(); }

// Object.prototype's functions, each stored after reading the prototype
// again; toString and toLocaleString are one function.
pc::Value Object_static__init(pc::Frame& f, NN<builtin::Object::Class> self) {
  auto proto = [&] { return f.classOf<builtin::Object>().prototype(); };
  auto store = [&](pc::NameLit name, pc::Value fn) {
    pc::Value p = proto();
    if (p.isNullOrUndefined()) f.nullError(p);
    f.set(p, name, fn);
  };
  store("hasOwnProperty"_n, f.newClosure(kFn_Object_static__init_hasOwnProperty));
  store("propertyIsEnumerable"_n, f.newClosure(kFn_Object_static__init_propertyIsEnumerable));
  store("setPropertyIsEnumerable"_n, f.newClosure(kFn_Object_static__init_setPropertyIsEnumerable));
  store("isPrototypeOf"_n, f.newClosure(kFn_Object_static__init_isPrototypeOf));
  pc::Value toString = f.newClosure(kFn_Object_static__init_toString);
  store("toLocaleString"_n, toString);
  store("toString"_n, toString);
  store("valueOf"_n, f.newClosure(kFn_Object_static__init_valueOf));
  Object_static__dontEnumPrototype(f, self, proto());
  return pc::Value::undefined();
}

// They call through the receiver, so a class's own K3 method answers.
bool Object_static__init_hasOwnProperty(pc::Frame& f, pc::Value self, pc::Value V) {
  return f.toBoolean(f.call(self, "K3::hasOwnProperty"_n, V));
}
bool Object_static__init_propertyIsEnumerable(pc::Frame& f, pc::Value self, pc::Value V) {
  return f.toBoolean(f.call(self, "K3::propertyIsEnumerable"_n, V));
}
void Object_static__init_setPropertyIsEnumerable(pc::Frame& f, pc::Value self, String* name, bool enumerable) {
  tq::objectSetPropertyIsEnumerable(f.toplevel(), self.word(), name, enumerable);
}
bool Object_static__init_isPrototypeOf(pc::Frame& f, pc::Value self, pc::Value V) {
  return f.toBoolean(f.call(self, "K3::isPrototypeOf"_n, V));
}
String* Object_static__init_toString(pc::Frame& f, pc::Value self) {
  return tq::objectToString(f.toplevel(), self.word());
}
pc::Value Object_static__init_valueOf(pc::Frame&, pc::Value self) { return self; }

// --- Class --------------------------------------------------------------------------

void Class_cinit_call(pc::Frame&, NN<builtin::K3_Class::Class> self) { tq::refuseClassInstances(self.p); }

// --- Namespace ----------------------------------------------------------------------

String* Namespace_valueOf(pc::Frame&, Namespace* self) { return self->uri(); }
String* Namespace_toString(pc::Frame&, Namespace* self) { return self->uri(); }

namespace {
// The prototype functions coerce their receiver (1034 for what is no
// namespace; null and undefined pass as null and raise 1009 when used).
pc::Value namespaceReceiver(pc::Frame& f, pc::Value self) {
  tq::Toplevel* top = f.toplevel();
  return pc::Value::fromWord(top->coerce(self.word(), top->builtinClass(3)->instanceTraits()));
}
bool isNamespacePrototype(pc::Frame& f, pc::Value self) {
  return f.strictEquals(self, f.classOf<builtin::K3_Namespace>().prototype());
}
}  // namespace

String* Namespace_proto_valueOf(pc::Frame& f, pc::Value self) {
  if (isNamespacePrototype(f, self)) return f.str(""_s);
  return f.toString(f.get(namespaceReceiver(f, self), "uri"_n));
}
String* Namespace_proto_toString(pc::Frame& f, pc::Value self) {
  if (isNamespacePrototype(f, self)) return f.str(""_s);
  return f.toString(f.call(namespaceReceiver(f, self), "K3::toString"_n));
}

// --- Function -----------------------------------------------------------------------

void Function_cinit_call(pc::Frame&, NN<builtin::Function::Class> self) {
  tq::refuseGenericInstances(self.p);
  tq::constructWhenCalled(self.p);
}

String* Function_proto_toString(pc::Frame& f, pc::Value) { return f.str("function Function() {}"_s); }

pc::Value Function_proto_call(pc::Frame& f, pc::Value self, pc::Value receiver, NN<builtin::Array> args) {
  pc::Value fn = f.coerce<builtin::Function>(self);
  return f.call(fn, "K3::apply"_n, receiver, pc::Value(args));
}
pc::Value Function_proto_apply(pc::Frame& f, pc::Value self, pc::Value receiver, pc::Value argumentArray) {
  pc::Value fn = f.coerce<builtin::Function>(self);
  return f.call(fn, "K3::apply"_n, receiver, argumentArray);
}

// A new function on every call, each over a fresh activation.
builtin::Function Function_static_createEmptyFunction(pc::Frame& f, NN<builtin::Function::Class>) {
  return f.coerce<builtin::Function>(f.newClosure(kFn_Function_static_createEmptyFunction_empty, f.newActivation()));
}
pc::Value Function_static_createEmptyFunction_empty(pc::Frame&, pc::Value) { return pc::Value::undefined(); }

// --- script S22 ---------------------------------------------------------------------

// Object.prototype's functions, once the core classes exist; then the
// twelve template elements of describeType. XML is reached by name: the
// look-up runs script S8 nested inside this one (this global is not
// complete yet, so nothing may read it through a cached slot).
void script_S22_call(pc::Frame& f, NN<builtin::Script_S22> self) {
  Object_static__init(f, f.classOf<builtin::Object>());
  pc::Value xmlClass = f.getDefinition("XML"_n);
  auto make = [&](String* literal) { return f.coerce<builtin::XML>(f.construct(xmlClass, literal)); };
  self.init_extendsXml(make(f.str("<extendsClass/>"_s)));
  self.init_implementsXml(make(f.str("<implementsInterface/>"_s)));
  self.init_constructorXml(make(f.str("<constructor/>"_s)));
  self.init_constantXml(make(f.str("<constant/>"_s)));
  self.init_variableXml(make(f.str("<variable/>"_s)));
  self.init_accessorXml(make(f.str("<accessor/>"_s)));
  self.init_methodXml(make(f.str("<method/>"_s)));
  self.init_parameterXml(make(f.str("<parameter/>"_s)));
  self.init_metadataXml(make(f.str("<metadata/>"_s)));
  self.init_argXml(make(f.str("<arg/>"_s)));
  self.init_typeXml(make(f.str("<type/>"_s)));
  self.init_factoryXml(make(f.str("<factory/>"_s)));
}

// --- package functions -------------------------------------------------------------

}  // namespace builtin::impl
