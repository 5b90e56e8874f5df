// The natives of Object, Class and Function in the shape the declared
// builtin library's thunks call: free functions of the receiver (the class
// object for a static, the function or class for an accessor) and the
// declared parameters. These classes' objects are made by the VM itself
// (Object and Class by hand at bootstrap, functions by closure creation),
// so the handlers are not members of a native class.
#pragma once

#include <cstdint>

#include "vm/core/model/class_closure.h"
#include "vm/exec/pc/value.h"

namespace tq {

class Namespace;
class String;

// Object's private statics (receiver: the Object class object).
bool objectHasOwnPropertyNative(ScriptObject* self, pc::Value o, String* name);
bool objectPropertyIsEnumerableNative(ScriptObject* self, pc::Value o, String* name);
void objectSetPropertyIsEnumerableNative(ScriptObject* self, pc::Value o, String* name, bool enumerable);
bool objectIsPrototypeOfNative(ScriptObject* self, pc::Value o, pc::Value v);
String* objectToStringNative(ScriptObject* self, pc::Value o);

// Class/get prototype (shared by Function): undefined when there is none.
pc::Value classPrototypeNative(ScriptObject* self);
// Function/set prototype: null or undefined store null and re-arm the
// first-use hook; another non-object raises TypeError 1049.
void functionSetPrototypeNative(ScriptObject* self, pc::Value value);
// MethodClosure/get prototype: null. MethodClosure/set prototype:
// ReferenceError 1074 ("prototype", "MethodClosure").
pc::Value methodClosurePrototypeNative(ScriptObject* self);
void methodClosureSetPrototypeNative(ScriptObject* self, pc::Value value);
// Function/get length: the declared parameter count.
int32_t functionLengthNative(ScriptObject* self);
// Function/get declaration: the method's readable name, "(", the declared
// parameter types joined by ", " ("*" for an untyped one), ") : " and the
// declared return type ("void" when none is declared).
String* functionDeclarationNative(ScriptObject* self);
// Function/K3::call: the receiver coerced by the function, then the rest
// values as arguments.
pc::Value functionCallNative(ScriptObject* self, pc::Value receiver, int32_t count, const uint64_t* rest);
// Function/K3::apply: the elements of an Array as arguments (null or
// undefined: none; any other value TypeError 1116).
pc::Value functionApplyNative(ScriptObject* self, pc::Value receiver, pc::Value arguments);

// The global functions of the alias table (package glint.net, script S0),
// receiver the script's global object: registerClassAlias(name, class)
// and getClassByAlias(name), over the toplevel's table. A class argument
// that is no class raises TypeError 1034, a missing one 2007.
void registerClassAliasNative(ScriptObject* global, String* alias, pc::Value cls);
pc::Value getClassByAliasNative(ScriptObject* global, String* alias);
// bugzilla(n): the toplevel's compatibility query.
bool bugzillaNative(ScriptObject* global, int32_t n);

// The Class class's instances cannot be made by `new Class`: TypeError
// 1115 with "Class$". Installed by Class's class initializer.
void refuseClassInstances(ScriptObject* classClass);
// Function, Namespace, Boolean and Number instances are never made by the
// generic path: TypeError 1107.
void refuseGenericInstances(ScriptObject* cls);
// Calling the class object constructs (Function, whose class object is a
// plain one the VM makes: its initializer sets the class type's flag).
void constructWhenCalled(ScriptObject* cls);

// Namespace's getters: the prefix (undefined when it has none) and the URI.
pc::Value namespacePrefixNative(Namespace* self);
String* namespaceUriNative(Namespace* self);

// The MethodClosure class object (class 17): calling or constructing it
// answers null (method closures are made only by extracting a method).
class MethodClosureClass final : public ClassClosure {
 public:
  static ClassClosure* createClass(DispatchTable* classTable, ScriptObject* delegate);
  MethodClosureClass(DispatchTable* classTable, ScriptObject* delegate) : ClassClosure(classTable, delegate) {}
  Atom call(int32_t, Atom*) override { return kNullObjectAtom; }
  Atom construct(int32_t, Atom*) override { return kNullObjectAtom; }
};

}  // namespace tq
