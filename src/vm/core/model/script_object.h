// Script objects and scope chains.
//
// `ScriptObject` is the base of every value with the object tag: plain
// objects, class and function objects, method closures, activation and
// catch scopes, script globals and every native class. Its layout is fixed
// because types lay their slots out after it: vtable, count word, dispatch
// table, delegate (the prototype, counted), then the typed slots of the
// instance type, then (for dynamic classes) the table of dynamic
// properties, embedded or held through a pointer.
//
// Dynamic property keys are interned Strings or int values: a String that
// spells an array index below 2^28 is keyed by its int value, so "7" and 7
// reach one entry. Reading by index never interns a String: a name that was
// never interned cannot be a key anywhere.
#pragma once

#include <cstdint>

#include "vm/core/model/dispatch_table.h"
#include "vm/core/objects/script_object.h"
#include "vm/core/tables/atom_hashtable.h"
#include "vm/core/traits/traits_bindings.h"

namespace tq {

class Multiname;
class Namespace;
class StackTrace;
class String;

class ScriptObject : public ScriptObjectBase {
 public:
  // A plain instance of the table's type (sized by the type), whose
  // delegate is `delegate`. The table must be resolved.
  static ScriptObject* create(DispatchTable* table, ScriptObject* delegate);
  // Room for a subclass of `cppSize` bytes in an instance of the table's
  // type; construct with placement new.
  static void* allocate(DispatchTable* table, size_t cppSize);

  ScriptObject(DispatchTable* table, ScriptObject* delegate);
  ~ScriptObject() override;
  bool gcTrace(Collector* c, size_t cursor) override;
  size_t bytesUsed() const override;
  // The dynamic property table (its blocks, keys and values; a table
  // object's weak keys or values as weak), when there is one. Subclasses
  // report what they own first, then call this.
  void visitReferences(HeapGraphVisitor& visitor) override;

  DispatchTable* vtable() const { return vtable_; }
  Traits* traits() const override;
  Toplevel* toplevel() const;
  ScriptCore* core() const;
  ScriptObject* delegate() const { return delegate_; }
  void setDelegate(ScriptObject* d) {
    if (chainFlags_) keySetChanged();
    delegate_ = d;
  }

  // --- typed slots ---------------------------------------------------------
  // Inline for the kinds a read answers without allocating (a value word,
  // an int, a Boolean) once the table's slot infos are built; every other
  // case takes the general path.
  Atom getSlotAtom(uint32_t slotIndex) const {
    const DispatchTable* table = vtable_;
    const uint32_t* infos = table->builtSlotInfos();
    if (infos && slotIndex < table->slotInfoCount()) [[likely]]
      return getSlotAtomByInfo(infos[slotIndex]);
    return getSlotAtomGeneral(slotIndex);
  }
  // The slot whose info word (offset and kind) is `info`, which must be
  // one of this object's type: a slot site's read once its type matched.
  Atom getSlotAtomByInfo(uint32_t info) const {
    const uint8_t* p = slotAddress(info);
    switch (slotKind(info)) {
      case SlotRepresentation::Atom:
        return *reinterpret_cast<const Atom*>(p);
      case SlotRepresentation::Int:
        return atomFromInt32(*reinterpret_cast<const int32_t*>(p));
      case SlotRepresentation::Boolean:
        return *reinterpret_cast<const int32_t*>(p) ? kTrueAtom : kFalseAtom;
      default:
        return getSlotAtomByInfoGeneral(info);
    }
  }
  // The info word of a slot of this object's type.
  uint32_t slotInfoOf(uint32_t slotIndex) const;
  // Coerced by the slot's kind; an incompatible object or a non-namespace
  // value for a Namespace slot raises TypeError 1034.
  void setSlotAtom(uint32_t slotIndex, Atom value);
  // The object held in a slot (for fetching a function to call), or null.
  ScriptObject* getSlotObject(uint32_t slotIndex) const;

  // --- dynamic properties and lookups --------------------------------------
  virtual Atom getAtomProperty(Atom name);
  virtual void setAtomProperty(Atom name, Atom value);
  virtual bool deleteAtomProperty(Atom name);
  virtual bool hasAtomProperty(Atom name);
  virtual bool getAtomPropertyIsEnumerable(Atom name);
  virtual void setAtomPropertyIsEnumerable(Atom name, bool enumerable);
  virtual Atom getMultinameProperty(const Multiname& m);
  virtual void setMultinameProperty(const Multiname& m, Atom value);
  virtual bool deleteMultinameProperty(const Multiname& m);
  virtual bool hasMultinameProperty(const Multiname& m);
  virtual Atom getUintProperty(uint32_t index);
  virtual void setUintProperty(uint32_t index, Atom value);
  virtual bool delUintProperty(uint32_t index);
  virtual bool hasUintProperty(uint32_t index);
  virtual Atom getDescendants(const Multiname& m);
  // Calls the property's value with argv[0] = this.
  virtual Atom callProperty(const Multiname& m, int32_t argc, Atom* argv);
  // The key's value in this object's own storage. The prototype lookup
  // cache reads the dynamic table itself for every object on a chain but
  // arrays (which answer their dense part here): a subclass answering from
  // elsewhere must be left out of cached chains the same way.
  virtual bool getOwnDynamicProperty(Atom key, Atom* out);

  // --- conversion, calls, enumeration ---------------------------------------
  Atom defaultValue() override;
  String* toStringValue() override;
  virtual Atom call(int32_t argc, Atom* argv);
  virtual Atom construct(int32_t argc, Atom* argv);
  virtual Atom applyTypeArgs(int32_t argc, Atom* argv);
  virtual Atom nextName(int32_t index);
  virtual Atom nextValue(int32_t index);
  virtual int32_t nextNameIndex(int32_t index);
  virtual String* toObjectString();

  // --- what the host's natives ask (runtime_helpers.cpp) ---------------------
  // An instance of Function (false for null).
  static bool isFunction(const ScriptObject* o);
  // For a function: the host context of the block environment of the method
  // environment it calls; null for anything else.
  static void* functionDefiningContext(ScriptObject* o);
  // The host context of the code that defined the object's class (through
  // its table's initializer environment); null for null, functions, catch
  // scopes, activations and a table without initializer.
  static void* definingContext(const ScriptObject* o);
  // The call operation after the core's event jitter delay (listeners,
  // timers, responders); the second with no arguments and a null receiver.
  Atom callWithEventJitter(int32_t argc, Atom* argv);
  Atom callNoArgsWithEventJitter();

  // --- what subclasses answer for themselves --------------------------------
  // The array behind this object (arrays answer themselves), else null.
  virtual class ArrayObject* toArrayObject() { return nullptr; }
  // The length the generic array operations work with: the public property
  // "length" read as ToUint32, and stored as a uint. Arrays answer their own.
  virtual uint32_t getLengthProperty();
  virtual void setLengthProperty(uint32_t length);
  virtual ClassClosure* asClassClosure() { return nullptr; }
  virtual class MethodClosure* asMethodClosure() { return nullptr; }
  virtual MethodEnv* functionEnv() { return nullptr; }
  // Error objects answer true and the call stack they captured when made
  // (null when they captured none): a throw of one carries that trace.
  virtual bool errorStackTrace(StackTrace** /*trace*/) { return false; }

  // The dynamic property table, null for a sealed class or before first
  // use unless `create`.
  AtomHashtable* dynamicTable(bool create);
  // An interned String key spelling an index below 2^28 becomes its int.
  static Atom normalizeKey(Atom name);
  // A public plain name: not an attribute, not run-time, with a name, in
  // the public namespace (or a set holding it).
  static bool isPublicPlainName(const Multiname& m);
  bool isDynamic() const;

  // The prototype-chain lookup from `start` (the same objects the name
  // read walks); true with the value when one holds the key. `start`'s own
  // storage is read directly; the objects after it through the toplevel's
  // prototype lookup cache.
  static bool findOnChain(ScriptObject* start, Atom key, Atom* out);
  // The same for a chain beginning at `first` (not null), wholly through
  // the cache: an answer, found or not, holds until the key-set epoch moves.
  static bool findOnDelegates(ScriptObject* first, Atom key, Atom* out);
  // The key-set epoch: it moves whenever an object some cached answer went
  // through gains or loses a key, changes its delegate or dies, which makes
  // every cached answer stale at once.
  static uint64_t keySetEpoch();

 protected:
  [[noreturn]] void throwNotFound(Atom name);
  [[noreturn]] void throwCannotCreate(Atom name);

 private:
  // The slots that hold references: value words and counted pointers.
  template <class AtomSlotFn, class PointerSlotFn>
  void forEachReferenceSlot(Traits* t, AtomSlotFn atomSlot, PointerSlotFn pointerSlot);
  Atom getSlotAtomGeneral(uint32_t slotIndex) const;
  Atom getSlotAtomByInfoGeneral(uint32_t info) const;
  uint8_t* slotAddress(uint32_t info) const {
    return reinterpret_cast<uint8_t*>(const_cast<ScriptObject*>(this)) + (info >> 4);
  }
  static void keySetChanged();
  // The walk behind findOnDelegates; fills `entry` when every object on the
  // chain keeps its keys in its dynamic table.
  static bool walkAndFill(ScriptObject* first, Atom key, Atom* out, struct ChainCacheEntry* entry,
                          uint64_t epoch);

  // Bit 0: some cached chain answer went through this object. It sits in
  // the count word's padding, so the layout stays 32 bytes.
  uint32_t chainFlags_ = 0;
  GCMember<DispatchTable> vtable_;
  GCMemberRC<ScriptObject> delegate_;
};

// Types lay their slots out after these sizes.
inline constexpr uint32_t kScriptObjectSize = 32;

// One answer of the prototype lookup cache: the chain from `start` finds
// `key` at pair `pair` of `table` (null: nowhere on the chain), valid while
// the key-set epoch is `epoch`. The pointers are not references: every
// object they reach is flagged, and its death moves the epoch on.
struct ChainCacheEntry {
  ScriptObject* start;
  Atom key;
  AtomHashtable* table;
  uint64_t epoch;  // 0: empty (the epoch starts at 1)
  int32_t pair;
  int32_t pad;
};
inline constexpr uint32_t kChainCacheEntries = 256;

// The static description of a captured scope: the type of each level, bit 0
// set on a with-scope level; `fullSize` adds the level reserved for the
// object being created.
class ScopeShape final : public GCTraceableObject {
 public:
  static ScopeShape* create(Collector* c, Traits* traits, int32_t size, int32_t fullSize);
  // The outer shape's levels (its size, not its full size), then `extra`
  // (counted in the size), then `reserved` (in the full size only).
  static ScopeShape* extend(Collector* c, const ScopeShape* outer, Traits* traits,
                            Traits* const* extra, const bool* withFlags, int32_t extraCount,
                            Traits* reserved);
  bool gcTrace(Collector* c, size_t cursor) override;
  ScopeShape* cloneWithNewTraits(Traits* t);
  bool equals(const ScopeShape* other) const;

  int32_t size() const { return size_; }
  int32_t fullSize() const { return fullSize_; }
  Traits* traits() const { return traits_; }
  Traits* levelTraits(int32_t i) const {
    return reinterpret_cast<Traits*>(entries()[i] & ~uintptr_t(1));
  }
  bool isWithLevel(int32_t i) const { return entries()[i] & 1; }
  void setLevel(int32_t i, Traits* t, bool with);

 private:
  ScopeShape(int32_t size, int32_t fullSize) : size_(size), fullSize_(fullSize) {}
  uintptr_t* entries() const {
    return reinterpret_cast<uintptr_t*>(const_cast<ScopeShape*>(this) + 1);
  }
  int32_t size_;
  int32_t fullSize_;
  GCMember<Traits> traits_;
};

// The captured scope values of a closure or method, outermost first.
class AbcEnv;
class ScopeChain final : public GCTraceableObject {
 public:
  // Copies the outer chain's values (as many as its size); the rest are
  // set with setScope.
  static ScopeChain* create(DispatchTable* table, AbcEnv* abcEnv, ScopeShape* shape,
                            const ScopeChain* outer, Namespace* defaultXmlNs);
  ~ScopeChain() override;
  bool gcTrace(Collector* c, size_t cursor) override;
  ScopeChain* cloneWithNewVTable(DispatchTable* table, AbcEnv* abcEnv, ScopeShape* shape);

  DispatchTable* vtable() const { return vtable_; }
  AbcEnv* abcEnv() const { return abcEnv_; }
  ScopeShape* shape() const { return shape_; }
  Namespace* defaultXmlNamespace() const { return defaultXmlNs_; }
  int32_t size() const { return count_; }
  Atom getScope(int32_t i) const { return values()[i]; }
  void setScope(int32_t i, Atom value);

 private:
  ScopeChain() = default;
  Atom* values() const { return reinterpret_cast<Atom*>(const_cast<ScopeChain*>(this) + 1); }
  GCMember<DispatchTable> vtable_;
  GCMember<AbcEnv> abcEnv_;
  GCMember<ScopeShape> shape_;
  GCMemberRC<Namespace> defaultXmlNs_;
  // The number of values (the shape's size), kept here: a finalizer must not
  // read another collected object.
  int32_t count_ = 0;
  [[maybe_unused]] int32_t pad_ = 0;
};

}  // namespace tq
