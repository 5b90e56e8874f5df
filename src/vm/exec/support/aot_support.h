// The support layer of precompiled code: the flat entries that precompiled
// method bodies call for everything that needs the runtime (late-bound
// property access, calls by name, construction, type tests and coercions,
// conversions, equality and comparison, enumeration, object, closure,
// activation and catch-scope creation, and raising errors). Simple things
// (tag tests, slot loads and stores, int arithmetic, calls through method
// environments) the bodies do themselves.
//
// Most entries take the innermost call-frame link of the calling code first
// and find the method environment, toplevel and core from it; a few take
// the method environment or a pool instead, and the pure conversions
// ignore their first argument. Every entry runs on the thread of the core
// of the calling code; nothing here locks (aotGetPoolForCore reads the
// core's own list of record pools, not the record's shared one).
//
// Every double-to-integer conversion here is defined for every input: the
// "fast" conversions trust no promise that the value fits.
//
// Not here: the typed vector element accessors (they come with the vector
// classes), the handler-table walk of the position-variable scheme (bodies
// catch with the authoring API's try scopes), and the definition cache's
// slow path, class coercion and `+` (runtime helpers shared with the
// interpreter).
#pragma once

#include <cstdint>

#include "vm/core/errors/call_stack.h"
#include "vm/core/values/atom.h"

namespace tq {

class ClassClosure;
class ConstantPool;
class FunctionObject;
class MethodEnv;
class MethodInfo;
class Multiname;
class ScriptCore;
class ScriptObject;
class String;
class Traits;

namespace pc {
struct AotAbcInfo;
}

// One entry of a precompiled method's handler table: the protected range
// (in the numbering of the method's position points) and the multiname
// index of the catch variable (0: none), in 24 bytes.
struct AotHandlerEntry {
  int32_t from = 0;
  int32_t to = 0;
  int32_t nameIndex = 0;
  int32_t reserved[3] = {};
};
static_assert(sizeof(AotHandlerEntry) == 24);

// --- conversions and tests ----------------------------------------------------

Atom aotDoubleToAtom(ScriptCore* core, double d);
int32_t aotDoubleToInt32(CallFrameLink*, double d);
double aotDoubleModulo(CallFrameLink*, double a, double b);
int32_t aotDoubleToBoolean(CallFrameLink*, double d);
uint32_t aotDoubleToUintFast(CallFrameLink*, double d);
Atom aotToPrimitive(CallFrameLink*, Atom v);
double aotToNumber(CallFrameLink*, Atom v);
int32_t aotToInt32(CallFrameLink*, Atom v);
uint32_t aotToUint32(CallFrameLink*, Atom v);
int32_t aotToBoolean(CallFrameLink*, Atom v);
int32_t aotIsTrue(CallFrameLink*, Atom v);
void* aotAtomToPointer(CallFrameLink*, Atom v);
int32_t aotAtomToIntFast(CallFrameLink*, Atom v);
uint32_t aotAtomToUintFast(CallFrameLink*, Atom v);
double aotAtomToDoubleFast(CallFrameLink*, Atom v);
Atom aotUintToAtom(CallFrameLink* link, uint32_t u);
Atom aotCoerceToObject(CallFrameLink*, Atom v);
String* aotCoerceToString(CallFrameLink* link, Atom v);
String* aotConvertToString(CallFrameLink* link, Atom v);
void* aotCheckNamespace(CallFrameLink* link, Atom v);
String* aotTypeOf(CallFrameLink* link, Atom v);
String* aotEscapeXmlElement(CallFrameLink* link, Atom v);
String* aotConcatStrings(CallFrameLink* link, String* a, String* b);
int32_t aotStringEquals(CallFrameLink*, String* a, String* b);
int32_t aotEquals(CallFrameLink* link, Atom a, Atom b);
int32_t aotStrictEquals(CallFrameLink*, Atom a, Atom b);
int32_t aotLessEquals(CallFrameLink*, Atom a, Atom b);
int32_t aotGreaterEquals(CallFrameLink*, Atom a, Atom b);
int32_t aotInstanceOf(CallFrameLink* link, Atom v, Atom classValue);
int32_t aotIn(CallFrameLink* link, Atom name, Atom object);
int32_t aotIsTypeLate(CallFrameLink* link, Atom v, Atom classValue);
Atom aotAsTypeLate(CallFrameLink* link, Atom v, Atom classValue);

// --- property access ---------------------------------------------------------------

// A copy of `tmpl` whose name comes from `name`: a QName object gives its
// name and namespace (the attribute mark stays), any other value its
// interned string; the run-time-name mark is cleared.
void aotMakeRuntimeMultiname(ScriptCore* core, const Multiname& tmpl, Atom name, Multiname* out);

Atom aotGetPropertyLate(CallFrameLink* link, const Multiname* m, Atom object);
Atom aotGetPropertyRuntimeName(CallFrameLink* link, const Multiname* tmpl, Atom name, Atom object);
Atom aotGetPropertyRuntimeNs(CallFrameLink* link, const Multiname* tmpl, Atom ns, Atom object);
void aotSetPropertyLate(CallFrameLink* link, const Multiname* m, Atom object, Atom value);
void aotSetPropertyRuntimeName(CallFrameLink* link, const Multiname* tmpl, Atom name, Atom object,
                               Atom value);
void aotInitProperty(CallFrameLink* link, const Multiname* m, Atom object, Atom value);
void aotInitPropertyRuntimeName(CallFrameLink* link, const Multiname* tmpl, Atom name, Atom object,
                                Atom value);
int32_t aotDeleteProperty(CallFrameLink* link, const Multiname* tmpl, Atom name, Atom object);
Atom aotGetUintProperty(CallFrameLink* link, uint32_t index, Atom object);
Atom aotGetIntProperty(CallFrameLink* link, int32_t index, Atom object);
Atom aotGetNumberIndexProperty(CallFrameLink* link, Atom object, double index);
void aotSetUintProperty(CallFrameLink* link, uint32_t index, Atom object, Atom value);
void aotSetIntProperty(CallFrameLink* link, int32_t index, Atom object, Atom value);
void aotSetNumberIndexProperty(CallFrameLink* link, Atom object, Atom value, double index);
// The object is known to be a non-null object.
Atom aotGetUintPropertyFast(CallFrameLink*, uint32_t index, Atom object);
void aotSetUintPropertyFast(CallFrameLink*, uint32_t index, Atom object, Atom value);
Atom aotGetIntPropertyFast(CallFrameLink*, int32_t index, Atom object);
void aotSetIntPropertyFast(CallFrameLink*, int32_t index, Atom object, Atom value);
Atom aotGetNumberIndexPropertyFast(CallFrameLink*, Atom object, double index);
Atom aotGetSuper(CallFrameLink* link, const Multiname* m, Atom object);
void aotSetSuper(CallFrameLink* link, const Multiname* m, Atom object, Atom value);
Atom aotGetDescendants(CallFrameLink* link, const Multiname* m, Atom object);
Atom aotFindPropStrict(CallFrameLink*, const Multiname* m, MethodEnv* env, int32_t withBase,
                       int32_t depth, const Atom* scopeValues);
Atom aotNextName(CallFrameLink* link, Atom object, int32_t index);
Atom aotNextValue(CallFrameLink* link, Atom object, int32_t index);

// --- calls and construction (values[0] is the receiver, counted in argc) ----------

Atom aotCallPropertyLate(CallFrameLink* link, const Multiname* m, int32_t argc, Atom* values);
Atom aotCallPropLex(CallFrameLink* link, const Multiname* m, int32_t argc, Atom* values);
Atom aotCallSuper(CallFrameLink* link, const Multiname* m, int32_t argc, Atom* values);
Atom aotCallValue(CallFrameLink* link, Atom function, int32_t argc, Atom* values);
Atom aotConstruct(CallFrameLink* link, Atom value, int32_t argc, Atom* values);
Atom aotApplyType(CallFrameLink* link, int32_t argc, Atom* values);
MethodEnv* aotGetMethodEnvForValue(CallFrameLink* link, uint32_t dispId, Atom value);
MethodEnv* aotGetStringMethodEnv(CallFrameLink* link, uint32_t dispId);
MethodEnv* aotGetNumberMethodEnv(CallFrameLink* link, uint32_t dispId);
MethodEnv* aotGetNamespaceMethodEnv(CallFrameLink* link, uint32_t dispId);
MethodEnv* aotFindInterfaceMethod(CallFrameLink*, MethodInfo* iface, Atom receiver);

// --- object and closure creation ---------------------------------------------------

ScriptObject* aotNewObject(CallFrameLink* link, int32_t argc, const Atom* values);
ScriptObject* aotNewArray(CallFrameLink* link, int32_t count, const Atom* values);
ScriptObject* aotCreateRestArray(MethodEnv* env, const Atom* values, int32_t count);
ScriptObject* aotCreateArguments(MethodEnv* env, const Atom* values, int32_t count);
FunctionObject* aotNewFunction(MethodEnv* env, uint32_t methodNumber, const Atom* scopeValues,
                               int32_t withBase, int32_t scopeCount, const Atom* closureValues);
ClassClosure* aotNewClass(MethodEnv* env, uint32_t classNumber, const Atom* scopeValues,
                          Atom baseClass, int32_t withBase, int32_t scopeCount,
                          const Atom* closureValues);
ScriptObject* aotNewActivation(MethodEnv* env);
Traits* aotNewCatchTraits(MethodEnv* env, const AotHandlerEntry* handler);
ScriptObject* aotNewCatch(CallFrameLink* link, Traits* traits);
String* aotGetStringConstant(ConstantPool* pool, uint32_t index);
ConstantPool* aotGetPoolForCore(ConstantPool* callerPool, const pc::AotAbcInfo* record);

// --- errors and exceptions ---------------------------------------------------------

[[noreturn]] void aotThrowNullReference(MethodEnv* env);
[[noreturn]] void aotThrowNullOrUndefined(MethodEnv* env, Atom v);
Atom aotMakeNullReferenceError(CallFrameLink* link, Atom v);
[[noreturn]] void aotThrow(CallFrameLink* link, Atom v);

// The code context (the host's record of the running code) of the core's
// innermost call: a host link's own context, else the context of the
// innermost script method's block; null when no call is active.
void* codeContextOfInnermostLink(ScriptCore* core);

}  // namespace tq
