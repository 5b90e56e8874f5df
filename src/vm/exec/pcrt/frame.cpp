// The out-of-line half of the authoring API: everything a body asks of the
// VM, over the object model.
#include "vm/exec/pc/frame.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "gc/collector/enter_scope.h"
#include "vm/core/errors/call_stack.h"
#include "vm/core/errors/error_messages.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/finddef_table.h"
#include "vm/core/model/method_env.h"
#include "vm/core/model/slot_site_table.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/abc_cursor.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/core/strings/string.h"
#include "vm/core/traits/method_info.h"
#include "vm/core/traits/traits.h"
#include "vm/core/traits/traits_bindings.h"
#include "vm/exec/pc/builtin_handles.h"
#include "vm/core/model/runtime_helpers.h"
#include "vm/exec/invoke/native_invoker.h"
#include "vm/exec/support/aot_support.h"
#include "vm/exec/pcrt/support.h"
#include "vm/exec/loader/block_loader.h"
#include "vm/core/pool/verify_error.h"
#include "vm/core/model/dispatch_table.h"
#include "vm/core/model/script_object.h"

namespace tq::pc {

// The support headers repeat the VM's word layout; these keep them honest.
static_assert(Atom(Value::kObjectTag) == kAtomObject && Atom(Value::kStringTag) == kAtomString &&
              Atom(Value::kNamespaceTag) == kAtomNamespace &&
              Atom(Value::kIntegerTag) == kAtomInteger && Atom(Value::kDoubleTag) == kAtomDouble &&
              Atom(Value::kBooleanTag) == kAtomBoolean);
static_assert(Value::kUndefinedWord == kUndefinedAtom && Value::kTrueWord == kTrueAtom &&
              Value::kFalseWord == kFalseAtom);
static_assert(Value::null().word() == kNullObjectAtom);
static_assert(Value::of(int32_t(-3)).word() == atomFromInt32(-3));
static_assert(sizeof(Value) == sizeof(Atom) && std::is_standard_layout_v<Value>);
static_assert(sizeof(CallFrameLink) == 3 * sizeof(uintptr_t) && alignof(CallFrameLink) <= alignof(uintptr_t));
static_assert(sizeof(TryFrame) <= 48 && alignof(TryFrame) <= 8);

namespace {

Atom* atoms(Value* v) {
  return reinterpret_cast<Atom*>(v);
}
const Atom* atoms(const Value* v) { return reinterpret_cast<const Atom*>(v); }

CallFrameLink* linkOf(uintptr_t* storage) {
  return reinterpret_cast<CallFrameLink*>(storage);
}

ScriptObject* objectOf(Atom a) {
  return atomIsObject(a) ? static_cast<ScriptObject*>(atomPointer(a)) : nullptr;
}

[[noreturn]] void throwWithArgs(Toplevel* t, uint32_t classIndex, int32_t id, String* const* a, int32_t n) {
  switch (n) {
    case 0: t->throwError(classIndex, id);
    case 1: t->throwError(classIndex, id, {a[0]});
    case 2: t->throwError(classIndex, id, {a[0], a[1]});
    default: t->throwError(classIndex, id, {a[0], a[1], a[2]});
  }
}

}  // namespace

[[noreturn]] void unfilledLinkCell() {
  std::fprintf(stderr, "internal error: a link cell was read before its class was resolved\n");
  std::abort();
}

// --- the frame ------------------------------------------------------------------

namespace {

// What entering a precompiled method or native does to its core: the stack
// check, the call frame link pushed, the sampling point. Shared by Frame and
// the direct native call, so both make the same frame.
inline __attribute__((always_inline)) void enterMethod(ScriptCore* core, MethodEnv* env, void* storage) {
  // The stack check of checkStack, with the toplevel (three loads away)
  // found only on its slow path.
  char probe;
  asm volatile("" ::"r"(&probe) : "memory");
  if (reinterpret_cast<uintptr_t>(&probe) + 8 < core->effectiveStackLimit())
    core->stackOverflowOrInterrupt(env->toplevel());
  auto* link = ::new (storage) CallFrameLink();
  link->previous = core->callFrames();
  link->frameWord = reinterpret_cast<uintptr_t>(env);
  core->setCallFrames(link);
  core->sampleCheck();  // precompiled code's entry is a sampling point
}

// A native's frame for the direct call: popped on return and on a throw.
class NativeFrame {
 public:
  NativeFrame(ScriptCore* core, MethodEnv* env) : core_(core) { enterMethod(core, env, link_); }
  ~NativeFrame() { core_->setCallFrames(reinterpret_cast<CallFrameLink*>(link_)->previous); }
  NativeFrame(const NativeFrame&) = delete;
  NativeFrame& operator=(const NativeFrame&) = delete;

 private:
  ScriptCore* core_;
  alignas(CallFrameLink) unsigned char link_[sizeof(CallFrameLink)];
};

}  // namespace

Frame::Frame(MethodEnv* env) : env_(env), core_(env->core()) { enterMethod(core_, env, link_); }

Frame::~Frame() {
  core_->setCallFrames(reinterpret_cast<CallFrameLink*>(link_)->previous);
}

AbcEnv* Frame::abc() const { return env_->abcEnv(); }
Toplevel* Frame::toplevel() const { return env_->toplevel(); }
ScriptCore* Frame::core() const { return core_; }

void Frame::poll() {
  core_->checkStack(toplevel());
  core_->pollInterrupt(env_);
}

// --- null checks and conversions ----------------------------------------------------

void Frame::throwNullReference() { aotThrowNullReference(env_); }

void Frame::nullError(Value v) { aotThrowNullOrUndefined(env_, v.word()); }

ScriptObject* Frame::derefObject(Value v) {
  if (v.isNullOrUndefined()) nullError(v);
  if (!v.isObject())
    toplevel()->throwTypeError(1034, {toplevel()->valueText(v.word()), toplevel()->text("Object")});
  return v.object();
}

Value Frame::number(double d) { return Value::fromWord(aotDoubleToAtom(core_, d)); }
double Frame::toNumber(Value v) { return aotToNumber(linkOf(link_), v.word()); }
int32_t Frame::toInt32(Value v) { return aotToInt32(linkOf(link_), v.word()); }
uint32_t Frame::toUint32(Value v) { return aotToUint32(linkOf(link_), v.word()); }
bool Frame::toBoolean(Value v) { return aotToBoolean(linkOf(link_), v.word()) != 0; }
String* Frame::toString(Value v) { return aotConvertToString(linkOf(link_), v.word()); }
String* Frame::toString(int32_t v) { return core_->intToString(v); }
String* Frame::coerceString(Value v) { return aotCoerceToString(linkOf(link_), v.word()); }
Value Frame::toValue(uint32_t v) { return Value::fromWord(aotUintToAtom(linkOf(link_), v)); }

Value Frame::add(Value a, Value b) { return Value::fromWord(atomAdd(core_, a.word(), b.word())); }
bool Frame::equals(Value a, Value b) { return aotEquals(linkOf(link_), a.word(), b.word()) != 0; }
bool Frame::strictEquals(Value a, Value b) { return aotStrictEquals(linkOf(link_), a.word(), b.word()) != 0; }
String* Frame::concat(String* a, String* b) { return aotConcatStrings(linkOf(link_), a, b); }
bool Frame::stringEquals(String* a, String* b) {
  return a && b && aotStringEquals(linkOf(link_), a, b) != 0;
}

// --- types and classes ---------------------------------------------------------------

Traits* instanceTraitsOf(Frame& f, const ClassRef& cls) {
  if (cls.lib) {
    // Another library's class (game code naming an API class): the core's
    // cache, not a search of its pools by record on every coerce, is or as.
    // Taken only where the digests differ in their first word, so the class
    // is surely not the running library's (nor of a copy of its record,
    // which reads the running pool below).
    const auto* own = static_cast<const AotAbcInfo*>(f.env()->abcEnv()->pool()->hookContext);
    uint64_t a = 0, b = 0;
    if (own) std::memcpy(&a, own->digest.bytes, sizeof a);
    std::memcpy(&b, cls.lib->digest.bytes, sizeof b);
    if (own != cls.lib && (!own || a != b))
      if (Traits* t = libraryInstanceTraits(f.core(), *cls.lib, cls.index)) return t;
  }
  ConstantPool* pool = cls.lib ? libraryPoolOf(f, cls.lib) : f.toplevel()->builtinEnv()->pool();
  if (cls.index >= pool->instanceTraits.size()) {
    std::fprintf(stderr, "internal error: class %u is not in its library\n", cls.index);
    std::abort();
  }
  return pool->instanceTraits[cls.index];
}

ScriptObject* Frame::coerceObject(Value v, const ClassRef& cls) {
  Traits* t = instanceTraitsOf(*this, cls);
  // An object of the class or below passes unchanged, as the general
  // coercion would pass it: the usual case skips its conversions.
  if (v.isObject() && atomIsType(v.word(), t)) return v.object();
  return objectOf(toplevel()->coerce(v.word(), t));
}

bool Frame::isType(Value v, const ClassRef& cls) {
  return atomIsType(v.word(), instanceTraitsOf(*this, cls));
}

ScriptObject* Frame::classObject(const ClassRef& cls) {
  if (!cls.lib) {
    ScriptObject* builtin = toplevel()->builtinClass(cls.index);
    if (!builtin) throwNullReference();
    return builtin;
  }
  // A class of the running code's own library is kept in its block
  // environment once found: the lookup by name (the defining script's
  // global, then the class constant on it) would otherwise run for every
  // object made.
  AbcEnv* abc = env_->abcEnv();
  FinddefTable* cache = abc->definitionCache();
  const bool own = libraryPoolOf(*this, cls.lib) == abc->pool();
  if (own)
    if (ScriptObject* kept = cache->getClass(cls.index)) return kept;
  Traits* t = instanceTraitsOf(*this, cls);
  ScriptObject* found = classOfTraits(*this, t);
  // A class whose script has not stored it yet (its own initializer, or one
  // it runs, looking it up) is null by name, as in script: 1009 rather than
  // a handle that reads through null.
  if (!found) throwNullReference();
  if (own) {
    // Kept only once the defining script's initializer has completed (its
    // global is in the definition cache): until then a throwing initializer
    // may run again and store another class.
    uint32_t nameIndex = 0;
    decodeU30(t->pool()->at(t->declOffset()), t->pool()->abcEnd(), &nameIndex);
    if (cache->get(nameIndex)) cache->setClass(cls.index, found);
  }
  return found;
}

String* Frame::str(StrLit s) {
  ConstantPool* pool = libraryPoolOf(*this, s.lib);
  String* text = pool->internedString(s.index);
  return text ? text : core_->internStringLatin1("");
}

// --- errors -------------------------------------------------------------------------

void Frame::raiseError(const ClassRef& cls, int32_t id, String* const* args, int32_t n) {
  if (!cls.lib) throwWithArgs(toplevel(), cls.index, id, args, n);
  throwErrorOf(classObject(cls), id, args, n);
}

void Frame::throwErrorOf(ScriptObject* cls, int32_t id, String* const* args, int32_t n) {
  String* a[3] = {nullptr, nullptr, nullptr};
  for (int32_t i = 0; i < n && i < 3; ++i) a[i] = args[i];
  String* line = core_->newStringUTF8(errorMessageLine(id, true).c_str());
  String* message = formatErrorMessage(core_, line, a[0], a[1], a[2]);
  Atom argv[3] = {kNullObjectAtom, message->toAtom(), atomFromInt32(id)};
  throwAtom(core_, cls->construct(2, argv));
}

void Frame::throwValueOf(Value v) { aotThrow(linkOf(link_), v.word()); }

void throwArgumentCount(Frame& f, int32_t argc, int32_t min, int32_t max) {
  Toplevel* t = f.toplevel();
  ScriptCore* c = f.core();
  std::string name = f.env()->method()->getName();
  // The message names the required count whichever bound was passed, as the
  // native invoker's check (which a late-bound call meets first) does.
  t->throwArgumentError(1063, {c->internStringUTF8(name.c_str(), int32_t(name.size())),
                               c->intToString(min), c->intToString(argc)});
}

// A run-time bit of the method's own (per-core) record: its stub has written
// its line to this core's console. The block's declaration flags end at 0x80
// and mflags names no 0x20000000.
static constexpr uint32_t kPendingReported = 0x20000000;

void notImplemented(Frame& f, const char* methodName) {
  // The console line comes once per stub and core: a stub reached in a loop
  // must not flood the console, and every core (worker) learns it once.
  MethodInfo* info = f.env()->method();
  if (!info->hasFlag(kPendingReported)) {
    info->setFlags(kPendingReported);
    std::string line = "not implemented yet: ";
    line += methodName;
    line += '\n';
    f.core()->console().write(line);
  }
  f.toplevel()->throwError(builtin_classes::kError, 1001, {f.core()->internStringUTF8(methodName)});
}

// Both initializers of a placeholder class (a class number a library
// declares no class for): declgen's function table names it for each (and
// declares it there; nothing else calls it).
uint64_t placeholderInit(MethodEnv* env, int32_t argc, uint64_t* a);
uint64_t placeholderInit(MethodEnv*, int32_t, uint64_t*) {
  // A placeholder class has no members and extends Object, whose
  // constructor does nothing: neither initializer has work.
  return kUndefinedBits;
}

// --- late-bound access --------------------------------------------------------------------

// A name of the body's own library reads and writes through its slot site
// in this core's block environment (a name of another library, or of a
// copy of this one's record, takes the plain late-bound path).
Value Frame::get(Value object, NameLit name) {
  AbcEnv* own = abc();
  if (own->pool()->hookContext != name.lib) own = nullptr;
  Atom v;
  if (own && slotSiteRead(own->slotSites(), name.index, object.word(), &v)) return Value::fromWord(v);
  if (object.isNullOrUndefined()) nullError(object);
  AbcName m;
  multinameOf(*this, name, &m);
  if (own) return Value::fromWord(toplevel()->getPropertyAtSite(own, name.index, object.word(), m));
  return Value::fromWord(aotGetPropertyLate(linkOf(link_), &m, object.word()));
}

void Frame::set(Value object, NameLit name, Value value) {
  AbcEnv* own = abc();
  if (own->pool()->hookContext != name.lib) own = nullptr;
  if (own && slotSiteWrite(own->slotSites(), name.index, object.word(), value.word())) return;
  if (object.isNullOrUndefined()) nullError(object);
  AbcName m;
  multinameOf(*this, name, &m);
  if (own) return toplevel()->setPropertyAtSite(own, name.index, object.word(), m, value.word());
  aotSetPropertyLate(linkOf(link_), &m, object.word(), value.word());
}

Value Frame::getIndex(Value object, uint32_t index) {
  if (object.isNullOrUndefined()) nullError(object);
  return Value::fromWord(aotGetUintProperty(linkOf(link_), index, object.word()));
}

void Frame::setIndex(Value object, uint32_t index, Value value) {
  if (object.isNullOrUndefined()) nullError(object);
  aotSetUintProperty(linkOf(link_), index, object.word(), value.word());
}

Value Frame::newArrayOf(int32_t count, const Value* values) {
  return Value::ofObject(aotNewArray(linkOf(link_), count, atoms(values)));
}

Value Frame::getByValue(Value object, Value key) {
  if (object.isNullOrUndefined()) nullError(object);
  if (key.isInt() && atomGetInt(key.word()) >= 0 && atomGetInt(key.word()) <= int64_t(UINT32_MAX))
    return getIndex(object, uint32_t(atomGetInt(key.word())));
  // The run-time name path script code takes: an object key of a table
  // keyed by objects stays an object, a qualified name keeps its namespace.
  Multiname any(toplevel()->publicNamespace(), core_->internStringLatin1(""));
  return Value::fromWord(aotGetPropertyRuntimeName(linkOf(link_), &any, key.word(), object.word()));
}

void Frame::setByValue(Value object, Value key, Value value) {
  if (object.isNullOrUndefined()) nullError(object);
  if (key.isInt() && atomGetInt(key.word()) >= 0 && atomGetInt(key.word()) <= int64_t(UINT32_MAX))
    return setIndex(object, uint32_t(atomGetInt(key.word())), value);
  Multiname any(toplevel()->publicNamespace(), core_->internStringLatin1(""));
  aotSetPropertyRuntimeName(linkOf(link_), &any, key.word(), object.word(), value.word());
}

Value Frame::callByName(NameLit name, int32_t argc, Value* a) {
  AbcEnv* own = abc();
  if (own->pool()->hookContext != name.lib) own = nullptr;
  if (own)
    if (MethodEnv* env = callSiteMethod(own->callSites(), name.index, a[0].word()))
      return Value::fromWord(env->invoke(argc, atoms(a)));
  if (a[0].isNullOrUndefined()) nullError(a[0]);
  AbcName m;
  multinameOf(*this, name, &m);
  if (own) return Value::fromWord(toplevel()->callPropertyAtSite(own, name.index, a[0].word(), m, argc, atoms(a)));
  // The support entry counts the receiver among the values.
  return Value::fromWord(aotCallPropertyLate(linkOf(link_), &m, argc + 1, atoms(a)));
}

Value Frame::constructValue(int32_t argc, Value* a) {
  if (a[0].isNullOrUndefined()) nullError(a[0]);
  return Value::fromWord(aotConstruct(linkOf(link_), a[0].word(), argc + 1, atoms(a)));
}

const DispatchTable* Frame::superTable(ScriptObject* self) {
  if (!self) throwNullReference();
  Traits* declarer = env_->method()->declarer();
  if (!declarer) internalError("a base version asked for by a body of no class");
  // An inherited method runs with a subclass's receiver: its class's table
  // is further up self's chain, and the base is the one above that.
  DispatchTable* vt = self->vtable();
  while (vt && vt->traits() != declarer) vt = vt->base();
  if (!vt) {
    Toplevel* t = toplevel();
    t->throwTypeError(1034, {t->valueText(self->toAtom()), t->className(declarer)});
  }
  return vt->base();
}

const DispatchTable* Frame::superTableOf(ScriptObject* self, const ClassRef& base) {
  const DispatchTable* table = superTable(self);
  Traits* want = instanceTraitsOf(*this, base);
  if (!table || table->traits() != want) {
    Traits* declarer = env_->method()->declarer();
    internalError("f.super_<" + Traits::print(want) + "> in a body of " + Traits::print(declarer) + ", whose base is " +
                  (table ? Traits::print(table->traits()) : std::string("none")));
  }
  return table;
}

void Frame::superConstructValues(int32_t argc, Value* a) {
  const DispatchTable* base = superTable(a[0].object());
  if (MethodEnv* init = base ? base->init() : nullptr) init->invoke(argc, atoms(a));
}

bool Frame::superConstructTyped(ScriptObject* self, int32_t argc, const exec::TypedArgument* args) {
  const DispatchTable* base = superTable(self);
  MethodEnv* init = base ? base->init() : nullptr;
  return !init || exec::callConstructorTyped(init, self, argc, args);
}

// --- classes and functions of generated initializers ------------------------------------

void Frame::initClass(Value global, uint32_t classNumber) {
  ConstantPool* pool = abc()->pool();
  if (classNumber >= pool->classCount()) toplevel()->throwVerifyError(1107);
  Traits* itraits = pool->instanceTraits[classNumber];
  Toplevel* t = toplevel();
  // The base class is read first: a missing one ends the initializer (1009).
  Atom base = kNullObjectAtom;
  if (Traits* b = itraits->base()) {
    ScriptObject* found = classOfTraits(*this, b);
    if (!found) t->throwTypeError(1009);
    base = found->toAtom();
  }
  ClassClosure* cls = aotNewClass(env_, classNumber, nullptr, base, -1, 0, nullptr);
  ScriptObject* g = derefObject(global);
  Multiname m(itraits->ns(), itraits->name());
  Binding b = t->getBinding(g->traits(), m);
  if (bindingKind(b) == BindingKind::Var || bindingKind(b) == BindingKind::Const)
    g->setSlotAtom(bindingIndex(b), cls->toAtom());
}

Value Frame::newFunction(uint32_t method) {
  return Value::ofObject(aotNewFunction(env_, method, nullptr, -1, 0, nullptr));
}

Value Frame::newFunction(uint32_t method, NameLit name) {
  Value holder = Value::ofObject(toplevel()->objectClass()->constructNoArgsChecked());
  Value fn = newClosure(method, holder);
  set(holder, name, fn);
  return fn;
}

namespace {

ScriptObject* prototypeOf(Frame& f, const ClassHandle::Ops& cls) {
  ClassClosure* c = cls.p->asClassClosure();
  ScriptObject* proto = c ? c->prototype() : nullptr;
  if (!proto) f.throwNullReference();
  return proto;
}

}  // namespace

void Frame::protoStore(const ClassHandle::Ops& cls, NameLit name, Value fn) {
  ScriptObject* proto = prototypeOf(*this, cls);
  AbcName m;
  multinameOf(*this, name, &m);
  proto->setMultinameProperty(m, fn.word());
}

void Frame::dontEnumPrototype(const ClassHandle::Ops& cls) {
  ScriptObject* proto = prototypeOf(*this, cls);
  for (int32_t i = proto->nextNameIndex(0); i > 0; i = proto->nextNameIndex(i))
    proto->setAtomPropertyIsEnumerable(proto->nextName(i), false);
}

Value ClassHandle::Ops::prototype() const {
  ClassClosure* c = p->asClassClosure();
  return Value::ofObject(c ? c->prototype() : nullptr);
}

// --- invoker helpers ----------------------------------------------------------------------

String* stringDefault(Frame& f, const char* utf8) { return f.core()->internStringUTF8(utf8); }

Namespace* namespaceDefault(Frame& f, const char* uri) {
  ScriptCore* core = f.core();
  return core->internNamespace(core->newNamespace(core->internStringUTF8(uri), Namespace::kNamespace, 0));
}

ScriptObject* restArray(Frame& f, int32_t argc, const uint64_t* a, int32_t declared) {
  // The extra arguments are value words already.
  int32_t count = argc > declared ? argc - declared : 0;
  const Atom* extra = reinterpret_cast<const Atom*>(a + declared + 1);
  return aotCreateRestArray(f.env(), extra, count);
}

ScriptObject* createArguments(Frame& f, int32_t argc, const uint64_t* a) {
  MethodEnv* env = f.env();
  const MethodSignature* sig = env->method()->getSignature(f.toplevel()->raiser());
  // The receiver and every argument as value words, where the collector
  // sees them; a long argument list goes to the scanned temporaries rather
  // than the stack.
  TempValues values(f, uint32_t(argc) + 1);
  // Each slot back as the value word it encodes, by its declared type.
  for (int32_t i = 0; i <= argc; ++i)
    values[uint32_t(i)] = Value::fromWord(i <= sig->paramCount ? exec::resultAtom(f.core(), a[i], sig->paramType(i))
                                                                 : Atom(a[i]));
  return aotCreateArguments(env, atoms(values.data()), argc);
}

void checkSlotDefaultsOf(Frame& f, ScriptObject* self) {
  Traits* declarer = f.env()->method()->declarer();
  if (!declarer) return;
  declarer->visitSlotDefaults(f.toplevel()->raiser(), [&](Atom def, uint32_t slot, Traits*) {
    Atom have = self->getSlotAtom(slot);
    bool same = atomStrictEquals(have, def) == kTrueAtom ||
                (atomIsNumber(have) && atomIsNumber(def) && std::isnan(atomToNumber(have)) &&
                 std::isnan(atomToNumber(def)));
    if (!same) {
      std::fprintf(stderr, "internal error: %s: slot %u does not hold its declared default\n",
                   Traits::print(declarer).c_str(), slot);
      std::abort();
    }
  });
}

uint64_t callDispatch(ScriptObject* receiver, uint32_t dispId, int32_t argc, uint64_t* a) {
  return receiver->vtable()->methodEnv(dispId)->callTyped(argc, a);
}

uint64_t callNative(ScriptObject* receiver, uint32_t dispId, TypedEntry thunk, DirectNative direct, int32_t argc,
                    uint64_t* a) {
  MethodEnv* env = receiver->vtable()->methodEnv(dispId);
  if (env->typedEntry() != thunk) [[unlikely]]
    return env->callTyped(argc, a);
  NativeFrame frame(env->core(), env);
  return direct(argc, a);
}

uint64_t callInTable(const DispatchTable* table, uint32_t dispId, int32_t argc, uint64_t* a) {
  return table->methodEnv(dispId)->callTyped(argc, a);
}

uintptr_t loadRefWord(const ScriptObject* p, uint32_t offset) {
  uintptr_t w;
  std::memcpy(&w, reinterpret_cast<const char*>(p) + offset, sizeof w);
  return w;
}

void storeRefWord(ScriptObject* p, uint32_t offset, uintptr_t word, bool valueWord) {
  Collector* c = Collector::collectorOf(p);
  char* at = reinterpret_cast<char*>(p) + offset;
  if (valueWord)
    gcWriteBarrierAtom(c, p, reinterpret_cast<Atom*>(at), Atom(word));
  else
    gcWriteBarrierRC(c, p, at, reinterpret_cast<void*>(word));
}

// --- catching -------------------------------------------------------------------------------

TryScope::TryScope(Frame& f) : core_(f.core()) {
  auto* frame = ::new (static_cast<void*>(storage_)) TryFrame();
  frame->beginTry(core_);
  frame->setCatchAction(TryFrame::kCatchIfHandled);
}

TryScope::~TryScope() { reinterpret_cast<TryFrame*>(storage_)->~TryFrame(); }

void TryScope::end() { reinterpret_cast<TryFrame*>(storage_)->endTry(); }

bool TryScope::beginCatch() {
  auto* frame = reinterpret_cast<TryFrame*>(storage_);
  try {
    throw;
  } catch (const ScriptException&) {
    frame->beginCatch();
    exception_ = core_->currentException();
    frame->endTry();
    return true;
  } catch (...) {
    return false;
  }
}

Value TryScope::thrownValue() const { return Value::fromWord(static_cast<Exception*>(exception_)->value()); }

bool TryScope::catchable() const {
  return !(static_cast<Exception*>(exception_)->flags() & Exception::kNotCatchableByScript);
}

void TryScope::rethrow() { throwException(core_, static_cast<Exception*>(exception_)); }

}  // namespace tq::pc

// --- the builtin fallback handles ---------------------------------------------------------

namespace builtin::fallback {

uint32_t Array::Ops::length() const {
  // The core's own interned "length": interning it again on every read
  // hashed and looked the text up each time.
  tq::Atom name = p->core()->constant(tq::kStrLength)->toAtom();
  return uint32_t(tq::atomToInt32(p->getAtomProperty(name)));
}

tq::pc::Value Array::Ops::at(uint32_t i) const { return tq::pc::Value::fromWord(p->getUintProperty(i)); }

// Error's properties by their public names, as script reads them (the
// getter of errorID, the message and name the constructor or class set).
int32_t Error::Ops::errorID() const {
  return tq::atomToInt32(p->vtable()->toplevel()->getPublicProperty(p->toAtom(), "errorID"));
}
tq::pc::Value Error::Ops::message() const {
  return tq::pc::Value::fromWord(p->vtable()->toplevel()->getPublicProperty(p->toAtom(), "message"));
}
tq::pc::Value Error::Ops::name() const {
  return tq::pc::Value::fromWord(p->vtable()->toplevel()->getPublicProperty(p->toAtom(), "name"));
}

}  // namespace builtin::fallback

namespace tq::pc {

Value Frame::callSuperByName(NameLit name, int32_t argc, Value* a) {
  if (a[0].isNullOrUndefined()) nullError(a[0]);
  AbcName m;
  multinameOf(*this, name, &m);
  return Value::fromWord(aotCallSuper(linkOf(link_), &m, argc + 1, atoms(a)));
}

Value Frame::getDefinition(NameLit name) {
  AbcName m;
  multinameOf(*this, name, &m);
  // The definition cache is indexed by the running block's own multinames.
  ScriptObject* global = libraryPoolOf(*this, name.lib) == abc()->pool() ? findDefCached(env_, name.index)
                                                                          : env_->finddef(m);
  return Value::fromWord(aotGetPropertyLate(linkOf(link_), &m, global->toAtom()));
}

Value Frame::callValueOf(Value fn, int32_t argc, Value* a) {
  if (fn.isNullOrUndefined()) nullError(fn);
  return Value::fromWord(aotCallValue(linkOf(link_), fn.word(), argc + 1, atoms(a)));
}

bool Frame::deleteProperty(Value object, Value name) {
  if (object.isNullOrUndefined()) nullError(object);
  // The run-time name path of getByValue: an object key of a table keyed
  // by objects is deleted as that key, not as its text.
  Multiname any(toplevel()->publicNamespace(), core_->internStringLatin1(""));
  return aotDeleteProperty(linkOf(link_), &any, name.word(), object.word()) != 0;
}

bool Frame::hasProperty(Value object, Value name) {
  return aotIn(linkOf(link_), name.word(), object.word()) != 0;
}

Value Frame::newActivation() { return Value::ofObject(aotNewActivation(env_)); }

Value Frame::newClosure(uint32_t method, Value scope) {
  Atom values[1] = {scope.word()};
  return Value::ofObject(aotNewFunction(env_, method, nullptr, -1, 1, values));
}

Value Frame::closureScope() {
  ScopeChain* s = env_->scope();
  if (!s || s->size() == 0) internalError("a closure body asked for a scope it was not made with");
  return Value::fromWord(s->getScope(s->size() - 1));
}

uint64_t callInterface(ScriptObject* receiver, const AotAbcInfo* lib, uint32_t method, int32_t argc,
                       uint64_t* a) {
  ScriptCore* core = receiver->vtable()->toplevel()->core();
  ConstantPool* pool = libraryPool(core, *lib);
  if (!pool || method >= pool->methods.size()) internalError("interface call of a library this core has not loaded");
  MethodEnv* env = aotFindInterfaceMethod(nullptr, pool->methods[method], Atom(Value::ofObject(receiver).word()));
  return env->callTyped(argc, a);
}

namespace {

// The declared arguments of `a` and the rest values in one buffer, on the
// stack or the core's scanned temporaries (the collector sees both), for
// the length of `call`.
template <class Call>
uint64_t withRest(ScriptObject* receiver, int32_t declared, const uint64_t* a, Rest rest, Call&& call) {
  constexpr size_t kInline = 4000 / sizeof(uint64_t);
  size_t total = size_t(declared) + 1 + rest.count;
  if (total > size_t(INT32_MAX)) internalError("a typed call with more than 2^31 arguments");
  auto fill = [&](uint64_t* buf) {
    std::memcpy(buf, a, (size_t(declared) + 1) * sizeof(uint64_t));
    for (uint32_t i = 0; i < rest.count; ++i) buf[size_t(declared) + 1 + i] = rest.values[i].word();
    return call(int32_t(total - 1), buf);
  };
  if (total <= kInline) {
    uint64_t buf[kInline];
    return fill(buf);
  }
  ScannedTempScope scope(receiver->core()->callStackCollector(), total * sizeof(uint64_t));
  return fill(static_cast<uint64_t*>(scope.data()));
}

ScriptObject* receiverOf(const uint64_t* a) { return typed::toPointer<ScriptObject>(a[0]); }

}  // namespace

uint64_t callDispatchRest(ScriptObject* receiver, uint32_t dispId, int32_t declared, const uint64_t* a, Rest rest) {
  return withRest(receiver, declared, a, rest,
                  [&](int32_t argc, uint64_t* buf) { return callDispatch(receiver, dispId, argc, buf); });
}

uint64_t callInTableRest(const DispatchTable* table, uint32_t dispId, int32_t declared, const uint64_t* a,
                         Rest rest) {
  return withRest(receiverOf(a), declared, a, rest,
                  [&](int32_t argc, uint64_t* buf) { return callInTable(table, dispId, argc, buf); });
}

uint64_t callInterfaceRest(ScriptObject* receiver, const AotAbcInfo* lib, uint32_t method, int32_t declared,
                           const uint64_t* a, Rest rest) {
  return withRest(receiver, declared, a, rest,
                  [&](int32_t argc, uint64_t* buf) { return callInterface(receiver, lib, method, argc, buf); });
}

}  // namespace tq::pc
