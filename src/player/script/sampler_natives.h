// What the script's sampler functions need of the core's sampler and of the
// VM: the sampler (only for privileged callers where the functions say so),
// sizes, the class a new-object sample names, a sample's object while it
// lives and a method frame's name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/core/values/atom.h"

namespace tq {

class ClassClosure;
class Namespace;
class ScriptObject;
class ScriptSampler;
class String;
class Toplevel;

// The core's sampler, or null (a player that does not debug has none).
ScriptSampler* scriptSamplerOf(Toplevel* toplevel);
// The sampler when the calling code is local-trusted, application or
// runtime content; null otherwise or without one.
ScriptSampler* privilegedSamplerOf(Toplevel* toplevel);
// Bytes a value uses: an object, string or namespace its own size (a null
// one 4), a boxed double 8, any other value 4. Measured by the sampler, so
// deep: an XML value counts its tree.
double sampledSizeOf(const ScriptSampler& sampler, Atom value);
// The class a new-object sample names for a live object, string or
// namespace: String, Namespace, Class for a class object, Function for a
// function, else from the object's dispatch table (the class object its
// initializer's innermost scope holds; Class when that scope has one
// entry; else Object).
ScriptObject* sampledTypeOf(Toplevel* toplevel, Atom value);
// The object of the typed new-object record at `position` while it lives
// and the samples are those of `generation`; 0 otherwise. `size` (may be
// null) gets the recorded size, or the object's own (deep) when none was.
Atom sampledObjectAt(const ScriptSampler* sampler, double generation, size_t position, double* size);
// A method frame's name (the method's readable name); null for none.
String* sampledMethodName(Toplevel* toplevel, uint64_t methodWord);

// getMemberNames: `sink` hears the namespace and name of every binding of
// the object's class, then of each base, level by level (of a class's
// instance type when `instanceNames`); false when the value is no object.
using MemberNameSink = void (*)(void* context, Namespace* ns, String* name);
bool forEachMemberName(Atom value, bool instanceNames, MemberNameSink sink, void* context);

// isGetterSetter and _getInvocationCount resolve uri::name along the
// object's class chain; the first level that binds it decides.
bool bindsAccessor(Atom object, const String* uri, const String* name);
// The answer of the chain walk: a count, or what the caller must read as
// a property first (a slot of the object's own class, or no binding at any
// level) and count when it holds a function.
struct InvocationLookup {
  enum Kind { kCount, kNone, kReadProperty } kind = kNone;
  double count = -1;
};
// kind: 0 method, 1 getter, 2 setter. Without a name, a class object's
// static initializer.
InvocationLookup invocationCountOf(Atom object, const String* uri, const String* name, int32_t kind);
// The global object of the script of the calling code's domain that
// defines uri::name, its initializer run first (what it throws goes on);
// null when none does. ReferenceError 1008 when more than one does.
ScriptObject* definingGlobalOf(Toplevel* toplevel, const String* uri, const String* name);
// A function's own invocation count; -1 for a value that is no function.
double functionInvocationCount(Atom value);

// A function's captured scope objects, innermost first (0 past the last).
int32_t lexicalScopeCount(Atom function);
Atom lexicalScope(Atom function, int32_t innermostFirst);
// The receiver bound into a method closure; undefined for anything else.
Atom savedThisOf(Atom function);
// The string whose characters a dependent string shares, else null.
String* masterStringOf(String* s);

}  // namespace tq
