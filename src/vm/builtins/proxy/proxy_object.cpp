/*
 * Turns every dynamic property operation on a proxy into a call of a script-visible handler
 * method. Multiname operations first build a QName and index operations a decimal String. Reads,
 * writes, has and delete then pass through the plain-name forms, while descendants and calls go
 * straight to callHandler. That method joins two tables: the bindings createClass stored in the
 * class object, and the receiver's own dispatch table. Each argument vector keeps slot 0 free for
 * the receiver, so argument counts never include it.
 */
#include "vm/builtins/proxy/proxy_object.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "gc/collector/collector.h"
#include "gc/collector/enter_scope.h"
#include "gc/collector/gc_floor.h"
#include "vm/core/model/builtin_seams.h"
#include "vm/core/model/method_env.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/multiname.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/traits/traits.h"

namespace tq {

// The order must match ProxyClass::Handler, because createClass stores the binding of entry h
// under index h. Entry 4, for instance, is "callProperty" and kCallProperty is 4; swapping two
// names would send one operation to another's handler.
const char* const ProxyClass::kHandlerNames[kHandlerCount] = {
    "getProperty",    "setProperty", "hasProperty", "deleteProperty", "callProperty",
    "getDescendants", "nextNameIndex", "nextName",  "nextValue"};

ClassClosure* ProxyClass::createClass(DispatchTable* classTable, ScriptObject* delegate) {
  DispatchTable* itable = classTable->instanceTable();
  if (itable) itable->setCreator(&ProxyObject::createInstance);
  // The size is that of ProxyClass, not ClassClosure, so that the bindings array fits in the block
  // the object is constructed in.
  void* mem = ScriptObject::allocate(classTable, sizeof(ProxyClass));
  auto* cls = ::new (mem) ProxyClass(classTable, delegate);
  cls->setInstanceCreator(&ProxyObject::createInstance);
  cls->createPrototypeObject();
  if (itable) {
    ScriptCore* core = cls->core();
    // The lookup is qualified by the proxy namespace, so a public method that happens to be called
    // "getProperty" is not taken for the handler.
    Namespace* ns = core->internNamespace(
        core->newNamespace(core->internStringLatin1(kProxyNamespaceUri), Namespace::kNamespace, 0));
    for (uint32_t h = 0; h < kHandlerCount; ++h) {
      Multiname m(ns, core->internStringLatin1(kHandlerNames[h]));
      cls->bindings_[h] = cls->toplevel()->getBinding(itable->traits(), m);
    }
  }
  return cls;
}

// The table comes from the class being instantiated. For a script subclass it is the subclass's
// table, which is how callHandler later finds the overrides.
ScriptObject* ProxyObject::createInstance(ClassClosure* cls) {
  DispatchTable* itable = cls->instanceVTable();
  void* mem = ScriptObject::allocate(itable, sizeof(ProxyObject));
  return ::new (mem) ProxyObject(itable, cls->prototype());
}

// The vector must hold argc + 1 atoms, and slot 0 is overwritten whatever it held. The binding is
// looked up on the base Proxy class but its index is used in the receiver's table, which works
// because an override keeps the dispatch index of the method it replaces.
Atom ProxyObject::callHandler(ProxyClass::Handler h, int32_t argc, Atom* argv) {
  auto* cls = static_cast<ProxyClass*>(toplevel()->builtinClass(ProxyClass::kClassNumber));
  Binding b = cls->binding(h);
  MethodEnv* env = bindingKind(b) == BindingKind::Method ? vtable()->methodEnv(bindingIndex(b)) : nullptr;
  if (!env) {
    // The builtin library declares every handler; a library without them
    // is a build fault.
    std::fprintf(stderr, "internal error: the Proxy class has no handler %s\n",
                 ProxyClass::kHandlerNames[h]);
    std::abort();
  }
  argv[0] = toAtom();
  return env->invoke(argc, argv);
}

// Needs the makeQName seam to be installed and aborts the process otherwise; the plain-name and
// index operations do not depend on it. A multiname without a name becomes "*".
Atom ProxyObject::qnameOf(const Multiname& m) {
  auto make = builtinSeams().makeQName.load(std::memory_order_acquire);
  if (!make) {
    std::fprintf(stderr, "internal error: a proxy needs QName objects and no QName class is installed\n");
    std::abort();
  }
  ScriptCore* c = core();
  String* name = m.name() ? m.name() : c->internStringLatin1("*");
  return make(toplevel(), name->toAtom(), m.isAttribute())->toAtom();
}

// Index 3 becomes the String "3", so a handler cannot tell an index operation from one on the
// equivalent String name.
Atom ProxyObject::indexName(uint32_t index) {
  return core()->internStringLatin1(std::to_string(index).c_str())->toAtom();
}

namespace {
// Only the boolean false counts as a refusal.
bool notFalse(Atom result) { return result != kFalseAtom; }
}  // namespace

Atom ProxyObject::getAtomProperty(Atom name) {
  Atom argv[2] = {0, name};
  return callHandler(ProxyClass::kGetProperty, 1, argv);
}

// Whatever the handler returns is dropped.
void ProxyObject::setAtomProperty(Atom name, Atom value) {
  Atom argv[3] = {0, name, value};
  callHandler(ProxyClass::kSetProperty, 2, argv);
}

// A handler that returns nothing yields undefined, which reports the deletion as done; 0 and null
// do so too.
bool ProxyObject::deleteAtomProperty(Atom name) {
  Atom argv[2] = {0, name};
  return notFalse(callHandler(ProxyClass::kDeleteProperty, 1, argv));
}

bool ProxyObject::hasAtomProperty(Atom name) {
  Atom argv[2] = {0, name};
  return notFalse(callHandler(ProxyClass::kHasProperty, 1, argv));
}

Atom ProxyObject::getMultinameProperty(const Multiname& m) { return getAtomProperty(qnameOf(m)); }

void ProxyObject::setMultinameProperty(const Multiname& m, Atom value) { setAtomProperty(qnameOf(m), value); }

bool ProxyObject::deleteMultinameProperty(const Multiname& m) { return deleteAtomProperty(qnameOf(m)); }

bool ProxyObject::hasMultinameProperty(const Multiname& m) { return hasAtomProperty(qnameOf(m)); }

Atom ProxyObject::getUintProperty(uint32_t index) { return getAtomProperty(indexName(index)); }

void ProxyObject::setUintProperty(uint32_t index, Atom value) { setAtomProperty(indexName(index), value); }

bool ProxyObject::delUintProperty(uint32_t index) { return deleteAtomProperty(indexName(index)); }

bool ProxyObject::hasUintProperty(uint32_t index) { return hasAtomProperty(indexName(index)); }

Atom ProxyObject::getDescendants(const Multiname& m) {
  Atom argv[2] = {0, qnameOf(m)};
  return callHandler(ProxyClass::kGetDescendants, 1, argv);
}

Atom ProxyObject::callProperty(const Multiname& m, int32_t argc, Atom* argv) {
  // The receiver, the QName, then the call's arguments: on the machine
  // stack up to 4000 bytes, else in the collector's scanned temporaries.
  // A count no caller could have passed is the too-large failure.
  if (argc < 0 || (uint64_t(argc) + 2) * sizeof(Atom) >= (uint64_t(1) << 32)) gcfloor::abortTooLarge();
  // The sum is taken in size_t, after the range check, so a large argc cannot overflow int32_t.
  const size_t count = size_t(argc) + 2;
  // With 8-byte atoms this is 500 entries: 498 arguments still fit on the stack, while 600 need
  // 602 entries and go to the temporaries.
  constexpr size_t kOnStack = 4000 / sizeof(Atom);
  Atom onStack[kOnStack];
  // Declared outside the branch so that the long vector outlives the handler call; it is released
  // when the function returns.
  std::optional<ScannedTempScope> temps;
  Atom* args = onStack;
  if (count > kOnStack) {
    temps.emplace(Collector::collectorOf(this), count * sizeof(Atom));
    args = static_cast<Atom*>(temps->data());
  }
  args[0] = toAtom();
  args[1] = qnameOf(m);
  // The caller's own slot 0 is skipped and the rest move up by one to make room for the QName. For
  // argc 2 the vector is receiver, QName, argv[1], argv[2], and the handler is told it has 3
  // arguments.
  for (int32_t k = 1; k <= argc; ++k) args[k + 1] = argv[k];
  return callHandler(ProxyClass::kCallProperty, argc + 1, args);
}

// The handler's answer is converted to an int32. Enumeration feeds each answer back in, so answers
// of 1, 2 and 0 visit two names and stop.
int32_t ProxyObject::nextNameIndex(int32_t index) {
  Atom argv[2] = {0, atomFromInt32(index)};
  return atomToInt32(callHandler(ProxyClass::kNextNameIndex, 1, argv));
}

Atom ProxyObject::nextName(int32_t index) {
  Atom argv[2] = {0, atomFromInt32(index)};
  return callHandler(ProxyClass::kNextName, 1, argv);
}

Atom ProxyObject::nextValue(int32_t index) {
  Atom argv[2] = {0, atomFromInt32(index)};
  return callHandler(ProxyClass::kNextValue, 1, argv);
}

// Gives false for non-objects, null, an empty seam and objects the seam does not recognise as a
// QName. The String "@id" is therefore not an attribute name. The mark is read only after the seam
// reports success.
bool ProxyObject::isAttribute(pc::Value name) {
  if (!name.isObject() || !name.object()) return false;
  auto parts = builtinSeams().qnameParts.load(std::memory_order_acquire);
  Atom uri;
  String* local;
  bool attribute = false;
  return parts && parts(name.object(), &uri, &local, &attribute) && attribute;
}

}  // namespace tq
