/*
 * Answers questions about sampled values and live script objects: their size and type, the names
 * they bind, how often their methods ran, and the scopes a function closed over. Sample lookups
 * start from the sampler held by the player's core, and read records by generation and position.
 * Member lookups go from an atom to its object, then through the traits chain from the object's
 * own level to its bases, and use the binding found to pick a method environment in the dispatch
 * table. Atoms of the wrong kind yield null, 0, -1, false or undefined, not an error.
 */
#include "player/script/sampler_natives.h"

#include <string>

#include "gc/collector/collector.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "vm/core/model/dispatch_table.h"
#include "vm/core/model/method_env.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/domains/domain.h"
#include "vm/core/domains/domain_env.h"
#include "vm/core/names/multiname.h"
#include "vm/core/names/namespace.h"
#include "vm/core/strings/string.h"
#include "vm/core/traits/traits.h"
#include "vm/core/traits/traits_bindings.h"
#include "vm/core/traits/method_info.h"
#include "vm/exec/debug/sampler.h"

namespace tq {

// The checked cast matters because a toplevel may run on a core that is not the player's; that
// case gives null, as a player core without a sampler does.
ScriptSampler* scriptSamplerOf(Toplevel* toplevel) {
  auto* core = dynamic_cast<PlayerScriptCore*>(toplevel->core());
  return core ? core->scriptSampler() : nullptr;
}

// Null covers both a missing sampler and a security context that isTrustedSandbox turns down, so a
// caller cannot tell the two apart.
ScriptSampler* privilegedSamplerOf(Toplevel* toplevel) {
  ScriptSampler* sampler = scriptSamplerOf(toplevel);
  if (!sampler) return nullptr;
  return isTrustedSandbox(currentSecurityContext(toplevel)) ? sampler : nullptr;
}

double sampledSizeOf(const ScriptSampler& sampler, Atom value) {
  if (atomIsDouble(value)) return 8;
  if (atomIsObject(value)) return double(sampler.measureSize(static_cast<const ScriptObject*>(atomPointer(value))));
  if (atomIsString(value)) return double(sampler.measureSize(static_cast<const String*>(atomPointer(value))));
  if (atomIsNamespace(value)) return double(sampler.measureSize(static_cast<const Namespace*>(atomPointer(value))));
  return 4;  // also a null object, string or namespace
}

// Null means the value is neither a string, a namespace nor an object, for example a number or a
// boolean.
ScriptObject* sampledTypeOf(Toplevel* toplevel, Atom value) {
  if (atomIsString(value)) return toplevel->builtinClassNamed("String");
  if (atomIsNamespace(value)) return toplevel->builtinClassNamed("Namespace");
  if (!atomIsObject(value)) return nullptr;
  auto* o = static_cast<ScriptObject*>(atomPointer(value));
  // (A function is a class object too: asked first.)
  if (ScriptObject::isFunction(o)) return toplevel->functionClass();
  if (o->asClassClosure()) return toplevel->classClass();
  DispatchTable* table = o->vtable();
  MethodEnv* init = table ? table->init() : nullptr;
  ScopeChain* scope = init ? init->scope() : nullptr;
  // An instance's class is taken from the innermost scope its initializer closed over, when that
  // entry is a class closure. Failing that, a chain of exactly one scope is answered with the
  // class type, and everything else with the object type.
  if (scope && scope->size() > 0) {
    const Atom inner = scope->getScope(scope->size() - 1);
    if (atomIsObject(inner))
      if (ClassClosure* cls = static_cast<ScriptObject*>(atomPointer(inner))->asClassClosure()) return cls;
    if (scope->size() == 1) return toplevel->classClass();
  }
  return toplevel->objectClass();
}

// A position only means something within the generation it was taken from, so a mismatch gives 0
// before the record is read. Reading advances a local copy, leaving the caller's position alone.
Atom sampledObjectAt(const ScriptSampler* sampler, double generation, size_t position, double* size) {
  if (size) *size = 0;
  if (!sampler || double(sampler->generation()) != generation) return 0;
  SampleRecord record;
  size_t at = position;
  if (!sampler->readSample(&at, &record) || record.type != SampleRecord::kNewObjectTyped) return 0;
  // Only reference-counted objects get typed records; the address word is
  // cleared when the object is freed or left unmarked by a collection.
  const auto* object = reinterpret_cast<const RcObjectBase*>(static_cast<uintptr_t>(record.address));
  // The recorded size wins and is reported even when the object is gone: a record with size 48 and
  // a cleared address gives size 48 and atom 0. Measuring needs a live object.
  if (size) *size = record.size ? double(record.size) : object ? double(sampler->measureSize(object)) : 0;
  return object ? object->toAtom() : 0;
}

String* sampledMethodName(Toplevel* toplevel, uint64_t methodWord) {
  // The words 0 and 1 are not addresses of a method and must be turned away before the cast below.
  if (methodWord <= 1) return nullptr;
  const std::string name = reinterpret_cast<const MethodInfo*>(static_cast<uintptr_t>(methodWord))->getName();
  return toplevel->core()->newStringUTF8(name.data(), int32_t(name.size()));
}

namespace {

ScriptObject* objectOf(Atom value) {
  return atomIsObject(value) ? static_cast<ScriptObject*>(atomPointer(value)) : nullptr;
}

Traits* traitsOf(ScriptObject* o) { return o && o->vtable() ? o->vtable()->traits() : nullptr; }

// Namespaces match by the text of their URI alone, so their kind plays no part.
bool sameName(const TraitsBindings::Entry& e, const String* uri, const String* name) {
  return e.name && e.ns && e.name->equals(name) && e.ns->uri() && e.ns->uri()->equals(uri);
}

// The first level of the chain (from `t`) whose own entries bind uri::name.
bool findLevel(Traits* t, const String* uri, const String* name, Traits** level, Binding* binding) {
  for (; t; t = t->base()) {
    TraitsBindings* b = t->fetchBindings();
    if (!b) continue;
    for (size_t i = 0; i < b->entryCount(); ++i) {
      const TraitsBindings::Entry e = b->entry(i);
      if (sameName(e, uri, name)) {
        *level = t;
        *binding = e.binding;
        return true;
      }
    }
  }
  return false;
}

// -1 says there is no environment to count, as distinct from 0, a method that has not run.
double envCount(MethodEnv* env) { return env ? double(env->invocationCount()) : -1; }

}  // namespace

bool forEachMemberName(Atom value, bool instanceNames, MemberNameSink sink, void* context) {
  ScriptObject* o = objectOf(value);
  if (!o) return false;
  Traits* t = traitsOf(o);
  // For a class object the walk can describe its instances instead of its static side. Functions
  // are excluded because they are class objects too.
  if (instanceNames && o->asClassClosure() && !ScriptObject::isFunction(o) && t && t->instanceTraits())
    t = t->instanceTraits();
  for (; t; t = t->base()) {
    TraitsBindings* b = t->fetchBindings();
    if (!b) continue;
    for (size_t i = 0; i < b->entryCount(); ++i) {
      const TraitsBindings::Entry e = b->entry(i);
      // Names come from the most derived level first, and one bound on several levels reaches the
      // sink once for each.
      if (e.ns && e.name) sink(context, e.ns, e.name);
    }
  }
  return true;
}

// The first level that binds the name decides, so a derived method hides an inherited accessor.
bool bindsAccessor(Atom object, const String* uri, const String* name) {
  Traits* level = nullptr;
  Binding binding = 0;
  if (!uri || !name || !findLevel(traitsOf(objectOf(object)), uri, name, &level, &binding)) return false;
  return isAccessor(bindingKind(binding));
}

InvocationLookup invocationCountOf(Atom object, const String* uri, const String* name, int32_t kind) {
  InvocationLookup answer;
  ScriptObject* o = objectOf(object);
  if (!o) return answer;
  if (!name) {
    // A class object's own type's initializer: its static initializer.
    if (o->asClassClosure() && !ScriptObject::isFunction(o) && o->vtable()) {
      answer.kind = InvocationLookup::kCount;
      answer.count = envCount(o->vtable()->init());
    }
    return answer;
  }
  Traits* own = traitsOf(o);
  Traits* level = nullptr;
  Binding binding = 0;
  if (!uri || !findLevel(own, uri, name, &level, &binding)) {
    // No level binds it: a dynamic property holding a function.
    answer.kind = InvocationLookup::kReadProperty;
    return answer;
  }
  const BindingKind k = bindingKind(binding);
  // This table is not null here: findLevel succeeded, which needs traits, and traitsOf gets them
  // only through the vtable.
  DispatchTable* table = o->vtable();
  answer.kind = InvocationLookup::kCount;
  if (isAccessor(k)) {
    // An accessor pair takes two neighbouring slots, getter first: with binding index 6, kind 1
    // counts slot 6 and kind 2 counts slot 7. Asking for a half that the binding lacks leaves the
    // count at its initial value.
    if (kind == 2 && (k == BindingKind::Set || k == BindingKind::GetSet))
      answer.count = envCount(table->methodEnv(bindingIndex(binding) + 1));
    else if (kind == 1 && (k == BindingKind::Get || k == BindingKind::GetSet))
      answer.count = envCount(table->methodEnv(bindingIndex(binding)));
  } else if (k == BindingKind::Method) {
    answer.count = envCount(table->methodEnv(bindingIndex(binding)));
  } else if ((k == BindingKind::Var || k == BindingKind::Const) && level == own) {
    // Only a variable or constant bound at the object's own level sends the caller to read the
    // property; an inherited one keeps kCount with the initial count.
    answer.kind = InvocationLookup::kReadProperty;
  }
  return answer;
}

// Needs running code, since the search starts from the domain of the current code context; without
// one the answer is null. An ambiguous name throws a ReferenceError instead of picking a script.
ScriptObject* definingGlobalOf(Toplevel* toplevel, const String* uri, const String* name) {
  auto* player = dynamic_cast<PlayerScriptCore*>(toplevel->core());
  if (!player || !uri || !name || !player->currentCodeContext()) return nullptr;
  DomainEnv* domain = player->currentDomainEnv(toplevel);
  if (!domain) return nullptr;
  ScriptCore* core = toplevel->core();
  Namespace* ns = core->internNamespace(core->newNamespaceForUri(core->internString(const_cast<String*>(uri)),
                                                                 Namespace::kNamespace));
  const Multiname m(ns, core->internString(const_cast<String*>(name)));
  MethodInfo* script = nullptr;
  MethodEnv* env = domain->lookupScriptEnvironmentByMultiname(m, &script);
  if (script == ambiguousScript()) toplevel->throwReferenceErrorForName(1008, m);
  return env ? static_cast<ScriptEnv*>(env)->initGlobal() : nullptr;
}

double functionInvocationCount(Atom value) {
  ScriptObject* o = objectOf(value);
  if (!o || !ScriptObject::isFunction(o)) return -1;
  return envCount(o->functionEnv());
}

int32_t lexicalScopeCount(Atom function) {
  ScriptObject* o = objectOf(function);
  MethodEnv* env = o && ScriptObject::isFunction(o) ? o->functionEnv() : nullptr;
  return env && env->scope() ? env->scope()->size() : 0;
}

// Index 0 is the innermost scope, while the chain stores the outermost first: with three scopes, 0
// reads entry 2 and 2 reads entry 0.
Atom lexicalScope(Atom function, int32_t innermostFirst) {
  const int32_t n = lexicalScopeCount(function);
  if (innermostFirst < 0 || innermostFirst >= n) return 0;
  // The unchecked cast relies on the range test above: a value that is not a function has a count
  // of 0, so no index gets this far.
  return static_cast<ScriptObject*>(atomPointer(function))->functionEnv()->scope()->getScope(n - 1 - innermostFirst);
}

// Only a method closure carries a receiver; plain functions and other values give undefined.
Atom savedThisOf(Atom function) {
  ScriptObject* o = objectOf(function);
  MethodClosure* closure = o ? o->asMethodClosure() : nullptr;
  return closure ? closure->getReceiver() : kUndefinedAtom;
}

String* masterStringOf(String* s) { return s ? s->getMaster() : nullptr; }

}  // namespace tq
