// Domains: where loaded blocks define their classes (by Traits) and scripts
// (by initializer MethodInfo) under qualified names.
//
// A domain is layered on a chain of base domains, the builtin domain at the
// root; a definition of a base always wins over one of a child, so a loaded
// block cannot replace a builtin class. Each domain and each pool keeps a
// cache of the answers it gave; lookups with the cache flag off leave every
// cache as it was (the loader's own lookups use that, so a failed load
// leaves nothing cached).
//
// This layer sits below the pools and the types: Traits and MethodInfo are
// only named here. A pool holds its `PoolDefinitions` (its domain and its
// own four tables: definitions kept in the pool, for names whose namespace
// is private to the block, and the pool's caches).
#pragma once

#include <cstdint>

#include "gc/collector/gc_object.h"
#include "vm/core/names/name_table.h"
#include "vm/core/tables/atom_table_object.h"

namespace tq {

class MethodInfo;
class Multiname;
class NamespaceSet;
class Traits;

using TraitsTable = PointerNameTable<Traits>;
using ScriptTable = PointerNameTable<MethodInfo>;

class Domain final : public GCTraceableObject {
 public:
  static Domain* create(Collector* c, Domain* base);
  ~Domain() override;
  bool gcTrace(Collector* c, size_t cursor) override;

  // bases(0) is the domain itself, bases(k) its k-th ancestor, the last the
  // root.
  uint32_t baseCount() const { return baseCount_; }
  Domain* bases(uint32_t k) const { return basesArray()[k].get(); }
  Domain* base() const { return baseCount_ > 1 ? bases(1) : nullptr; }

  TraitsTable* namedTraits() const { return namedTraits_; }
  TraitsTable* traitsCache() const { return traitsCache_; }
  ScriptTable* namedScripts() const { return namedScripts_; }
  ScriptTable* scriptsCache() const { return scriptsCache_; }

  // Parameterized types of this domain by their key object; neither key nor
  // type is kept alive by the table. A null key is ignored; so is a null
  // type when storing.
  Atom findParameterizedType(Atom key) const;
  void storeParameterizedType(Atom key, Atom type);

 private:
  explicit Domain(uint32_t baseCount) : baseCount_(baseCount) {}
  GCMember<Domain>* basesArray() const {
    return reinterpret_cast<GCMember<Domain>*>(const_cast<Domain*>(this) + 1);
  }

  GCMember<TraitsTable> namedTraits_;
  GCMember<TraitsTable> traitsCache_;
  GCMember<ScriptTable> namedScripts_;
  GCMember<ScriptTable> scriptsCache_;
  GCMember<WeakKeyAtomTableObject> parameterizedTypes_;
  uint32_t baseCount_;
  [[maybe_unused]] uint32_t pad_ = 0;
};

// What a constant pool keeps of definitions: its domain, the definitions it
// keeps to itself and its two caches.
class PoolDefinitions final : public GCTraceableObject {
 public:
  static PoolDefinitions* create(Collector* c, Domain* domain);
  bool gcTrace(Collector* c, size_t cursor) override;

  Domain* domain() const { return domain_; }
  void setDomain(Domain* d) { domain_ = d; }
  TraitsTable* traits() const { return traits_; }
  TraitsTable* traitsCache() const { return traitsCache_; }
  ScriptTable* scripts() const { return scripts_; }
  ScriptTable* scriptsCache() const { return scriptsCache_; }

 private:
  explicit PoolDefinitions(Collector* c, Domain* domain);
  GCMember<Domain> domain_;
  GCMember<TraitsTable> traits_;
  GCMember<TraitsTable> traitsCache_;
  GCMember<ScriptTable> scripts_;
  GCMember<ScriptTable> scriptsCache_;
};

// The answer of a multiname lookup whose namespaces find different
// definitions (the caller raises 1008).
inline Traits* ambiguousTraits() { return TraitsTable::ambiguousPointer(); }
inline MethodInfo* ambiguousScript() { return ScriptTable::ambiguousPointer(); }

// --- definitions ------------------------------------------------------------

// Each adds the definition only when the lookup (cache flag off) does not
// find the name already; answers whether it was added.
bool defineClassInDomain(PoolDefinitions* pool, String* name, Namespace* ns, Traits* t);
bool defineClassInPool(PoolDefinitions* pool, String* name, Namespace* ns, Traits* t);
// `keepInPool`: the namespace is private to the block (its prefix is a typed
// null); such a script stays in the pool, any other goes to the domain.
bool defineScript(PoolDefinitions* pool, String* name, Namespace* ns, MethodInfo* script,
                  bool keepInPool);

// --- class lookups ----------------------------------------------------------

Traits* lookupClassInDomain(Domain* d, String* name, Namespace* ns, bool cache);
// The first class `name` finds through the namespaces of `set` in order
// (each namespace as lookupClassInDomain); ambiguousTraits() when another
// namespace of the set finds a different class; null for none.
Traits* lookupClassInDomainBySet(Domain* d, String* name, const NamespaceSet* set, bool cache);
Traits* lookupClassInPool(PoolDefinitions* pool, String* name, Namespace* ns, bool cache);
// Null for attribute and run-time names, for names without a name or a
// namespace and for an empty set; ambiguousTraits() when two namespaces of a
// set find different classes. Caches on.
Traits* lookupClassByMultiname(PoolDefinitions* pool, const Multiname& m);
Traits* lookupClassAnyNamespace(PoolDefinitions* pool, String* name, Namespace** outNs = nullptr);

// --- script lookups ---------------------------------------------------------

// `outDomain`, when given, receives the domain whose table defined the
// script (the pool's domain for a script the pool keeps).
MethodInfo* lookupScriptInDomain(Domain* d, String* name, Namespace* ns, bool cache,
                                 Domain** outDomain = nullptr);
MethodInfo* lookupScriptInPool(PoolDefinitions* pool, String* name, Namespace* ns, bool cache,
                               Domain** outDomain = nullptr);
// Namespace sets are looked up namespace by namespace, so an entry cached
// for one namespace never hides a definition in another: two different
// scripts answer ambiguousScript().
MethodInfo* lookupScriptInDomainByMultiname(Domain* d, const Multiname& m,
                                            Namespace** outNs = nullptr,
                                            Domain** outDomain = nullptr);
MethodInfo* lookupScriptInPoolByMultiname(PoolDefinitions* pool, const Multiname& m,
                                          Namespace** outNs = nullptr,
                                          Domain** outDomain = nullptr);
MethodInfo* lookupScriptInDomainByName(Domain* d, String* name, Namespace** outNs = nullptr,
                                       Domain** outDomain = nullptr);
MethodInfo* lookupScriptInPoolByName(PoolDefinitions* pool, String* name,
                                     Namespace** outNs = nullptr, Domain** outDomain = nullptr);

}  // namespace tq
