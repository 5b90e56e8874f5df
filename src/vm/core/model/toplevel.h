// The toplevel: one set of builtin class objects and the services script
// code shares through them. Every dispatch table names its toplevel, so
// every object reaches one.
//
// Property access through class bindings (methods give method closures,
// accessors are called, slots read and written, everything else goes to
// the object's own operations), the type and prototype of any value,
// instanceof and `in`, coercion to a declared type, and the raising of
// every script error the object model reports: each error is a new
// instance of its builtin error class, constructed with (message, number)
// and thrown as a script exception.
//
// The toplevel is also the error raiser of pools, traits and the reader
// (`raiser()`): their errors become script errors of this toplevel.
//
// Also the registry of class aliases (serialisation names of classes, seen
// per domain environment) and the weak tables from native objects to their
// script wrappers.
//
// Seams the builtin library fills (builtin_seams.h): the object codec behind
// readObject/writeObject and the QName objects the XML name conversions
// read and make. Not built yet: the host's subclass operations.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "vm/core/model/class_closure.h"
#include "vm/core/model/dispatch_table.h"
#include "vm/core/model/method_env.h"
#include "vm/core/pool/verify_error.h"
#include "vm/core/tables/atom_table_object.h"
#include "vm/core/traits/traits_bindings.h"

namespace tq {

class DomainEnv;
class Multiname;

// Positions of the builtin classes in the builtin library's class table.
namespace builtin_classes {
inline constexpr uint32_t kObject = 0;
inline constexpr uint32_t kClass = 1;
inline constexpr uint32_t kFunction = 2;
inline constexpr uint32_t kNamespace = 3;
inline constexpr uint32_t kBoolean = 4;
inline constexpr uint32_t kNumber = 5;
inline constexpr uint32_t kInt = 6;
inline constexpr uint32_t kUint = 7;
inline constexpr uint32_t kFloat = 8;
inline constexpr uint32_t kString = 9;
inline constexpr uint32_t kArray = 10;
inline constexpr uint32_t kMethodClosure = 17;
inline constexpr uint32_t kMath = 18;
inline constexpr uint32_t kError = 19;
inline constexpr uint32_t kRangeError = 22;
inline constexpr uint32_t kReferenceError = 23;
inline constexpr uint32_t kTypeError = 26;
inline constexpr uint32_t kVerifyError = 28;
inline constexpr uint32_t kArgumentError = 30;
inline constexpr uint32_t kIOError = 31;
inline constexpr uint32_t kMemoryError = 32;
inline constexpr uint32_t kIllegalOperationError = 33;
inline constexpr uint32_t kEOFError = 34;
inline constexpr uint32_t kQName = 42;
}  // namespace builtin_classes

// Class objects of one pool's classes by class index, made on first use.
class LazyClassTable final : public GCTraceableObject {
 public:
  static LazyClassTable* create(Toplevel* toplevel, AbcEnv* env, ScopeChain* scope);
  ~LazyClassTable() override;
  bool gcTrace(Collector* c, size_t cursor) override;
  uint32_t count() const { return count_; }
  ClassClosure* lookup(uint32_t index) const {
    return index < count_ ? classes()[index].get() : nullptr;
  }
  // Makes the class (and its bases) when it does not exist yet; null past
  // the table.
  ClassClosure* getClass(uint32_t index);
  void setClass(uint32_t index, ClassClosure* cls);

 private:
  explicit LazyClassTable(uint32_t count) : count_(count) {}
  GCMemberRC<ClassClosure>* classes() const {
    return reinterpret_cast<GCMemberRC<ClassClosure>*>(const_cast<LazyClassTable*>(this) + 1);
  }
  GCMember<Toplevel> toplevel_;
  GCMember<AbcEnv> env_;
  GCMember<ScopeChain> scope_;
  uint32_t count_;
};

class Toplevel final : public GCTraceableObject {
 public:
  // A toplevel over the builtin library's pool: makes its environment in
  // `domainEnv` (which gets this toplevel when it has none), the builtin
  // script's global object and the class objects of Object, Class and
  // Function; the other classes come on first use.
  static Toplevel* create(ConstantPool* builtinPool, DomainEnv* domainEnv);
  // What a builtin toplevel's creator adds to the bootstrap: the code
  // context of the builtin code (set on its environment before any builtin
  // code runs) and a step between making Object and Class and running their
  // class initializers.
  struct BootstrapSteps {
    void* codeContext = nullptr;
    void (*beforeClassInits)(ScriptCore* core) = nullptr;
  };
  static Toplevel* create(ConstantPool* builtinPool, DomainEnv* domainEnv,
                          const BootstrapSteps& steps);
  ~Toplevel() override;
  bool gcTrace(Collector* c, size_t cursor) override;

  ScriptCore* core() const { return core_ ? core_ : findCore(); }
  AbcEnv* builtinEnv() const { return builtinEnv_; }
  LazyClassTable* classTable() const { return classTable_; }
  ClassClosure* builtinClass(uint32_t index) { return classTable_->getClass(index); }
  // A builtin class by its name (null when the library has none).
  ClassClosure* builtinClassNamed(const char* name);
  ClassClosure* objectClass() const { return objectClass_; }
  ClassClosure* classClass() const { return classClass_; }
  ClassClosure* functionClass() const { return functionClass_; }
  ScriptObject* builtinGlobal() const { return builtinGlobal_; }
  // The scope the builtin classes are made in: the builtin global.
  ScopeChain* builtinScope() const { return builtinScope_; }
  ErrorRaiser* raiser() { return &raiser_; }
  RecentClosures* recentClosures() const { return recentClosures_; }
  // Called by the player once per frame.
  void pruneRecentClosures() { recentClosures_->prune(); }
  // The public namespace of unversioned code: the one loaded blocks define
  // their public names in.
  Namespace* publicNamespace() const { return publicNs_; }

  // Makes a class of the instance type: dispatch tables, scopes, the class
  // object (by the class type's creator), prototype, then the class
  // initializer. `baseClass` must be the class of the type's base (1108),
  // and a type with a base needs one (1009).
  ClassClosure* newClass(Traits* instanceTraits, ClassClosure* baseClass, ScopeChain* outer,
                         const Atom* scopeValues = nullptr, int32_t scopeCount = 0);
  // The XML name a value stands for, in the public namespace: text "@x" is
  // the attribute x, "*" any name; a namespace stands for its URI, other
  // values for their String (null and undefined: TypeError 1010). A QName
  // gives its own namespace (any namespace without a URI), local name and
  // attribute mark.
  void toXMLName(Atom value, Multiname* out);
  // The attribute QName a value names: an attribute QName as it is, else a
  // new one made from the value's String (a namespace's URI); null,
  // undefined and other primitives raise TypeError 1010.
  Atom toAttributeName(Atom value);
  // The name an XML operation looks for: a qualified name as it is; a name
  // with a namespace set also looks in the default XML namespace (TypeError
  // 1082 when none is set); "*" is any name, "@x" the attribute x.
  void toXMLMultiname(const Multiname& name, Multiname* out);
  // The default XML namespace of the running code (TypeError 1082 when none
  // is set).
  Namespace* defaultXMLNamespace();
  // Whether a value is an XML or XMLList object.
  static bool isXMLValue(Atom value);

  // --- serialisation ---------------------------------------------------------
  // One value read from or written to a data input or output object in the
  // object encoding `encoding`; encodings below 3 go to the player's codec
  // (builtin_seams.h) and otherwise raise ArgumentError 1508 naming
  // "objectEncoding". Class aliases are this toplevel's.
  Atom readObject(uint32_t encoding, ScriptObject* input);
  void writeObject(uint32_t encoding, ScriptObject* output, Atom value);
  // A scope chain over `table`: the outer chain's values, then `values`
  // (their levels typed by the values' types).
  ScopeChain* extendScope(DispatchTable* table, Traits* shapeTraits, ScopeChain* outer,
                          const Atom* values, int32_t count);
  // The environment of a pool's script (made once, registered with the
  // domain environment); its global comes on first use.
  ScriptEnv* scriptEnv(AbcEnv* env, uint32_t scriptIndex);

  // --- types of values -----------------------------------------------------
  Traits* toTraits(Atom value);
  ScriptObject* toPrototype(Atom value);
  Atom coerce(Atom value, Traits* type);

  // --- bindings --------------------------------------------------------------
  // 0 for a null type and for attribute, run-time and namespace-less
  // names; an ambiguous set raises TypeError 1008.
  Binding getBinding(Traits* t, const Multiname& m);
  Atom getProperty(Atom receiver, const Multiname& m, DispatchTable* vtable);
  void setProperty(Atom receiver, const Multiname& m, Atom value, DispatchTable* vtable);
  // A slot of an object is read inline; every other binding (and a slot
  // of a primitive receiver) takes the general path.
  Atom getPropertyByBinding(Atom receiver, const Multiname& m, DispatchTable* vtable, Binding b) {
    BindingKind kind = bindingKind(b);
    if ((kind == BindingKind::Var || kind == BindingKind::Const) && atomIsObject(receiver)) [[likely]]
      return static_cast<ScriptObject*>(atomPointer(receiver))->getSlotAtom(bindingIndex(b));
    return getPropertyByBindingGeneral(receiver, m, vtable, b);
  }
  Atom getPropertyByBindingGeneral(Atom receiver, const Multiname& m, DispatchTable* vtable, Binding b);
  // The late-bound read and write of the name at `index` of `abc`'s pool
  // (`m`, a compile-time name) through that name's slot site
  // (slot_site_table.h): the hit paths there first, then these, which look
  // the binding up as getProperty and setProperty do and, for a slot of an
  // object, fill the site with the receiver's type.
  Atom getPropertyAtSite(AbcEnv* abc, uint32_t index, Atom receiver, const Multiname& m);
  void setPropertyAtSite(AbcEnv* abc, uint32_t index, Atom receiver, const Multiname& m, Atom value);
  // The late-bound call of that name with `argc` arguments after the
  // receiver in argv[1..] (argv[0] is overwritten with the receiver, as
  // callPropertyByBinding does): through the name's call site, which a
  // declared method of an object fills with the receiver's type.
  Atom callPropertyAtSite(AbcEnv* abc, uint32_t index, Atom receiver, const Multiname& m, int32_t argc,
                          Atom* argv);
  void setPropertyByBinding(Atom receiver, const Multiname& m, Atom value, DispatchTable* vtable,
                            Binding b);
  // A method gets the receiver in argv[0]; a function value fetched from a
  // slot or getter gets it too, unless `keepArgv0` (the lexical call form,
  // whose caller put null there).
  Atom callPropertyByBinding(Atom receiver, const Multiname& m, int32_t argc, Atom* argv,
                             DispatchTable* vtable, Binding b, bool keepArgv0 = false);
  Atom callProperty(Atom receiver, const Multiname& m, int32_t argc, Atom* argv);
  // The binding lookup of the call and construct paths (as getBinding).
  Binding getBindingForCall(Traits* t, const Multiname& m) { return getBinding(t, m); }
  // `new` of a property: argv[0] is the receiver, `vtable` its table
  // (runtime_helpers.cpp).
  Atom constructPropertyByBinding(const Multiname& m, int32_t argc, Atom* argv,
                                  DispatchTable* vtable);
  // Calls a function value after the core's event jitter delay; a value
  // that is no object raises TypeError 1006.
  Atom callValueWithEventJitter(Atom f, int32_t argc, Atom* argv);
  bool hasProperty(Atom receiver, const Multiname& m, DispatchTable* vtable);
  // The dispatch table of any value: its own for an object, its class's
  // instance table for a primitive.
  DispatchTable* vtableOf(Atom value);
  // As vtableOf, for the late-bound operations: null and any word below 4
  // raise TypeError 1009, undefined 1010, and a tag-4 word that is no boxed
  // float 1009.
  DispatchTable* toDispatchTable(Atom value);
  Atom getPublicProperty(Atom object, const char* name);
  void setPublicProperty(Atom object, const char* name, Atom value);
  Atom instanceOf(Atom value, Atom classValue);
  // The instance Traits of a class value, for is and as with a run-time
  // class: another object raises TypeError 1041, undefined 1010 and null or
  // any other value 1009.
  Traits* classInstanceTraits(Atom classValue);
  bool in(Atom name, Atom object);

  // --- raising ---------------------------------------------------------------
  [[noreturn]] void throwError(uint32_t classIndex, int32_t id,
                               std::initializer_list<String*> args = {});
  [[noreturn]] void throwTypeError(int32_t id, std::initializer_list<String*> args = {}) {
    throwError(builtin_classes::kTypeError, id, args);
  }
  [[noreturn]] void throwArgumentError(int32_t id, std::initializer_list<String*> args = {}) {
    throwError(builtin_classes::kArgumentError, id, args);
  }
  [[noreturn]] void throwRangeError(int32_t id, std::initializer_list<String*> args = {}) {
    throwError(builtin_classes::kRangeError, id, args);
  }
  [[noreturn]] void throwReferenceError(int32_t id, const Multiname& m, const Traits* t);
  [[noreturn]] void throwReferenceErrorForName(int32_t id, const Multiname& m);
  // With the core's verify-failure switch on, prints "VERIFY FAILED: " and
  // the message to the console and ends the process with status 1.
  [[noreturn]] void throwVerifyError(int32_t id, std::initializer_list<String*> args = {});
  [[noreturn]] void throwIOError(int32_t id) { throwError(builtin_classes::kIOError, id); }
  [[noreturn]] void throwMemoryError(int32_t id) { throwError(builtin_classes::kMemoryError, id); }
  [[noreturn]] void throwEOFError(int32_t id) { throwError(builtin_classes::kEOFError, id); }
  [[noreturn]] void throwIllegalOperationError(int32_t id) {
    throwError(builtin_classes::kIllegalOperationError, id);
  }

  // The block format's variable-length unsigned number at p (1-5 bytes, 7
  // bits each, lowest group first, the high bit asking for another byte),
  // advancing p. A value of 2^30 or more, or data ending inside the number,
  // raises VerifyError 1107; nothing at or past `end` is read.
  uint32_t readU30(const uint8_t*& p, const uint8_t* end);

  // --- class aliases ---------------------------------------------------------
  // The key this toplevel's aliases are registered under: the domain
  // environment of its builtin library.
  DomainEnv* aliasScope() const;
  // Raises TypeError 2007 for a null class or name, ArgumentError 2085 for
  // an empty name. `current` is the domain environment of the running code
  // (null when none runs).
  void registerClassAlias(String* alias, ClassClosure* cls, DomainEnv* current = nullptr);
  // The class registered under the name as the running code sees it;
  // ReferenceError 1014 when there is none.
  ClassClosure* getClassByAlias(String* alias, DomainEnv* current = nullptr);
  ClassClosure* findClassByAlias(String* alias, bool registering, DomainEnv* current);
  String* getAliasForTraits(Traits* instanceTraits);
  // For reading serialized objects: the class, or Object's when none.
  ClassClosure* findClassByAliasName(String* alias, DomainEnv* current = nullptr);
  // Drops every alias (in every scope) of a class whose instance traits
  // `bound` accepts, and the alias name of those traits (content being
  // stopped for good takes its bound classes out of the tables).
  template <class Bound>
  void dropClassAliases(Bound bound) {
    dropClassAliasesWhere([](Traits* t, void* b) { return (*static_cast<Bound*>(b))(t); }, &bound);
  }

  // --- compatibility ---------------------------------------------------------
  // Whether the running code's compatibility flags (the builtin set when no
  // script runs) hold the behaviour a query number stands for: 504525 is
  // bit 3, 574600 bit 12, 661330 bit 17; any other number answers false.
  bool bugzilla(int32_t n);

  // --- wrappers of native objects (held weakly) -----------------------------
  Atom getOrAddSharedObjectWrapper(const void* native, ScriptObject* candidate);
  Atom findSharedObjectWrapper(const void* native);
  Atom getOrAddNumberedWrapper(uint32_t key, ScriptObject* candidate);
  Atom findNumberedWrapper(uint32_t key);

  String* formatName(const Multiname& m);
  // A value as error messages show it: an object by its class ("[object
  // Foo]"), never by calling script code while an error is being raised.
  String* valueText(Atom v);
  String* className(const Traits* t);
  String* text(const char* s);
  String* text(const std::string& s) { return text(s.c_str()); }

  // The prototype lookup cache (kChainCacheEntries entries, made on first
  // use): a pointer-free block, so it keeps nothing alive.
  ChainCacheEntry* chainCache() {
    if (ChainCacheEntry* e = chainCache_.get()) return e;
    return makeChainCache();
  }

 private:
  class Raiser final : public ErrorRaiser {
   public:
    explicit Raiser(Toplevel* t) : toplevel_(t) {}

   protected:
    void doRaise(ErrorClass cls, int id, std::vector<std::string> args) override;

   private:
    Toplevel* toplevel_;
  };

  Toplevel() : raiser_(this) {}
  void bootstrap(ConstantPool* builtinPool, DomainEnv* domainEnv, const BootstrapSteps& steps);
  ClassClosure* makeClassObject(DispatchTable* itable, DispatchTable* ctable,
                                ClassClosure* baseClass, ScopeChain* classScope,
                                ScopeChain* instanceScope, bool runClassInit = true);
  void runClassInit(ClassClosure* cls);
  ChainCacheEntry* makeChainCache();
  void dropClassAliasesWhere(bool (*bound)(Traits*, void*), void* data);
  ScriptCore* findCore() const;

  Raiser raiser_;
  GCMember<AbcEnv> builtinEnv_;
  GCMember<LazyClassTable> classTable_;
  GCMemberRC<ClassClosure> objectClass_;
  GCMemberRC<ClassClosure> classClass_;
  GCMemberRC<ClassClosure> functionClass_;
  GCMemberRC<ScriptObject> builtinGlobal_;
  GCMember<ScopeChain> builtinScope_;
  GCMemberRC<Namespace> publicNs_;
  GCMember<RecentClosures> recentClosures_;
  GCMember<AtomTableObject> aliases_;
  GCMember<AtomTableObject> aliasNames_;
  GCMember<WeakValueAtomTableObject> wrappersByPointer_;
  GCMember<WeakValueAtomTableObject> wrappersByNumber_;
  GCMember<ChainCacheEntry> chainCache_;
  mutable ScriptCore* core_ = nullptr;  // not collected; kept once known
};

}  // namespace tq
