#include "vm/core/domains/domain.h"

#include <algorithm>
#include <vector>

#include "vm/core/names/multiname.h"

namespace tq {

Domain* Domain::create(Collector* c, Domain* base) {
  uint32_t n = base ? base->baseCount_ + 1 : 1;
  void* mem = c->allocExtra(sizeof(Domain), size_t(n) * sizeof(GCMember<Domain>), kGCTracedObjectFlags);
  Domain* d = ::new (mem) Domain(n);
  d->namedTraits_.set(c, d, TraitsTable::create(c, 8));
  d->traitsCache_.set(c, d, TraitsTable::create(c, 8));
  d->namedScripts_.set(c, d, ScriptTable::create(c, 8));
  d->scriptsCache_.set(c, d, ScriptTable::create(c, 8));
  d->parameterizedTypes_.set(c, d, WeakKeyAtomTableObject::create(c, 2));
  GCMember<Domain>* b = d->basesArray();
  ::new (&b[0]) GCMember<Domain>();
  b[0].set(c, d, d);
  for (uint32_t k = 1; k < n; ++k) {
    ::new (&b[k]) GCMember<Domain>();
    b[k].set(c, d, base->bases(k - 1));
  }
  return d;
}

Domain::~Domain() = default;

bool Domain::gcTrace(Collector* c, size_t /*cursor*/) {
  namedTraits_.trace(c);
  traitsCache_.trace(c);
  namedScripts_.trace(c);
  scriptsCache_.trace(c);
  parameterizedTypes_.trace(c);
  for (uint32_t k = 0; k < baseCount_; ++k) basesArray()[k].trace(c);
  return false;
}

Atom Domain::findParameterizedType(Atom key) const {
  if (atomIsNull(key)) return 0;
  Atom found = AtomTableObject::unwrapWeak(parameterizedTypes_->get(key));
  return found == kUndefinedAtom ? 0 : found;
}

void Domain::storeParameterizedType(Atom key, Atom type) {
  if (atomIsNull(key) || atomIsNull(type)) return;
  // The value is held weakly too: the type object keeps its key alive, so a
  // strong value would keep the entry forever.
  parameterizedTypes_->put(key, AtomTableObject::wrapWeak(type));
}

PoolDefinitions::PoolDefinitions(Collector* c, Domain* domain) {
  domain_.set(c, this, domain);
  traits_.set(c, this, TraitsTable::create(c, 8));
  traitsCache_.set(c, this, TraitsTable::create(c, 8));
  scripts_.set(c, this, ScriptTable::create(c, 8));
  scriptsCache_.set(c, this, ScriptTable::create(c, 8));
}

PoolDefinitions* PoolDefinitions::create(Collector* c, Domain* domain) {
  return new (c, kGCTracedObjectFlags) PoolDefinitions(c, domain);
}

bool PoolDefinitions::gcTrace(Collector* c, size_t /*cursor*/) {
  domain_.trace(c);
  traits_.trace(c);
  traitsCache_.trace(c);
  scripts_.trace(c);
  scriptsCache_.trace(c);
  return false;
}

namespace {

// The two tables of a domain for one kind of definition.
struct TraitsKind {
  using T = Traits;
  static TraitsTable* named(Domain* d) { return d->namedTraits(); }
  static TraitsTable* cache(Domain* d) { return d->traitsCache(); }
  static TraitsTable* own(PoolDefinitions* p) { return p->traits(); }
  static TraitsTable* poolCache(PoolDefinitions* p) { return p->traitsCache(); }
};
struct ScriptKind {
  using T = MethodInfo;
  static ScriptTable* named(Domain* d) { return d->namedScripts(); }
  static ScriptTable* cache(Domain* d) { return d->scriptsCache(); }
  static ScriptTable* own(PoolDefinitions* p) { return p->scripts(); }
  static ScriptTable* poolCache(PoolDefinitions* p) { return p->scriptsCache(); }
};

// The caches first, nearest domain first; then the definitions, root first,
// so a base's definition always wins.
template <class K>
typename K::T* domainLookup(Domain* d, String* name, Namespace* ns, bool cache, Domain** outDomain) {
  using T = typename K::T;
  uint32_t n = d->baseCount();
  for (uint32_t k = 0; k < n; ++k) {
    Domain* b = d->bases(k);
    if (T* hit = K::cache(b)->get(name, ns)) {
      if (k > 0 && cache) K::cache(d)->put(name, ns, hit);
      // A cache entry came from the named table of the defining domain or
      // of one of its bases; find which for the caller that asks.
      if (outDomain) {
        *outDomain = nullptr;
        for (uint32_t j = n; j-- > 0;)
          if (K::named(d->bases(j))->get(name, ns) == hit) {
            *outDomain = d->bases(j);
            break;
          }
      }
      return hit;
    }
  }
  for (uint32_t k = n; k-- > 0;) {
    Domain* b = d->bases(k);
    if (T* hit = K::named(b)->get(name, ns)) {
      if (cache) {
        if (k > 0) K::cache(b)->put(name, ns, hit);
        K::cache(d)->put(name, ns, hit);
      }
      if (outDomain) *outDomain = b;
      return hit;
    }
  }
  return nullptr;
}

// The pool's cache (by the exact name and namespace it was filled under),
// then its domain, then its own table.
template <class K>
typename K::T* poolLookup(PoolDefinitions* pool, String* name, Namespace* ns, bool cache,
                          bool domainCache, Domain** outDomain) {
  using T = typename K::T;
  if (T* hit = K::poolCache(pool)->get(name, ns)) {
    if (outDomain) {
      Domain* where = nullptr;
      if (domainLookup<K>(pool->domain(), name, ns, false, &where) != hit) where = pool->domain();
      *outDomain = where;
    }
    return hit;
  }
  T* hit = domainLookup<K>(pool->domain(), name, ns, domainCache && cache, outDomain);
  if (!hit) {
    hit = K::own(pool)->get(name, ns);
    if (hit && outDomain) *outDomain = pool->domain();
  }
  if (hit && cache) K::poolCache(pool)->put(name, ns, hit);
  return hit;
}

bool plainNameForLookup(const Multiname& m) {
  if (m.isAttribute() || m.isRuntimeName() || m.isRuntimeNamespace()) return false;
  if (!m.name()) return false;
  if (m.isNamespaceSet()) return m.nsSet() && m.nsSet()->count() > 0;
  return m.getNamespace() != nullptr;
}

// Every table a lookup of a name in one namespace may read: the domain
// chain's caches and definitions, and the pool's cache and own table when
// the lookup goes through a pool.
template <class K, class F>
void forEachLookupTable(Domain* d, PoolDefinitions* pool, F f) {
  for (uint32_t k = 0, n = d->baseCount(); k < n; ++k) {
    f(K::cache(d->bases(k)));
    f(K::named(d->bases(k)));
  }
  if (pool) {
    f(K::poolCache(pool));
    f(K::own(pool));
  }
}

// The positions of `set`, ascending, whose namespace could find `name` in
// one of those tables: a namespace no entry of the name matches finds
// nothing, so a lookup may skip it. False when the name has more entries
// than the set has namespaces (trying each namespace is then as cheap).
template <class K>
bool candidatePositions(Domain* d, PoolDefinitions* pool, String* name, const NamespaceSet* set,
                        std::vector<int32_t>* out) {
  uint32_t budget = uint32_t(set->count());
  bool within = true;
  forEachLookupTable<K>(d, pool, [&](const NameTable* table) {
    if (!within) return;
    within = table->forEachNamespaceOf(name, &budget, [&](const Namespace* ns) {
      auto [from, to] = set->positionsFor(ns);
      for (; from != to; ++from) out->push_back(from->position);
    });
  });
  if (!within) return false;
  std::sort(out->begin(), out->end());
  out->erase(std::unique(out->begin(), out->end()), out->end());
  return true;
}

// Calls visit(namespace) for the namespaces of `set` in order, leaving out
// (for a large set) those no table holds an entry of `name` for; stops when
// visit answers false.
template <class K, class Visit>
void forEachSetNamespace(Domain* d, PoolDefinitions* pool, String* name, const NamespaceSet* set,
                         Visit visit) {
  int32_t n = set->count();
  std::vector<int32_t> positions;
  if (n >= NameTable::kIndexedSetSize && candidatePositions<K>(d, pool, name, set, &positions)) {
    for (int32_t i : positions)
      if (!visit(set->at(i))) return;
    return;
  }
  for (int32_t i = 0; i < n; ++i)
    if (!visit(set->at(i))) return;
}

// A multiname: its one namespace, or each namespace of its set in order;
// two namespaces that find different definitions are ambiguous. `pool`
// (may be null) and `d` are where the probe looks.
template <class K, class Probe>
typename K::T* multinameLookup(Domain* d, PoolDefinitions* pool, const Multiname& m,
                               Namespace** outNs, Domain** outDomain, Probe probe) {
  using T = typename K::T;
  if (outNs) *outNs = nullptr;
  if (outDomain) *outDomain = nullptr;
  if (!plainNameForLookup(m)) return nullptr;
  T* found = nullptr;
  bool ambiguous = false;
  auto visit = [&](Namespace* ns) {
    if (!ns) return true;
    Domain* where = nullptr;
    // Only a caller that asks where a name is defined pays for finding the
    // domain: on a pool-cache hit that takes a second, full domain lookup.
    T* hit = probe(ns, outDomain ? &where : nullptr);
    if (!hit) return true;
    if (found && found != hit) {
      ambiguous = true;
      return false;
    }
    if (!found) {
      found = hit;
      if (outNs) *outNs = ns;
      if (outDomain) *outDomain = where;
    }
    return true;
  };
  if (m.isNamespaceSet())
    forEachSetNamespace<K>(d, pool, m.name(), m.nsSet(), visit);
  else
    visit(m.getNamespace(0));
  if (!ambiguous) return found;
  if (outNs) *outNs = nullptr;
  if (outDomain) *outDomain = nullptr;
  return reinterpret_cast<T*>(NameTable::kAmbiguous);
}

// The first entry of this name in any namespace: the domain's tables, root
// first, then the pool's own.
template <class K>
typename K::T* domainLookupByName(Domain* d, String* name, Namespace** outNs, Domain** outDomain) {
  using T = typename K::T;
  for (uint32_t k = d->baseCount(); k-- > 0;) {
    Domain* b = d->bases(k);
    Namespace* ns = nullptr;
    if (T* hit = K::named(b)->getName(name, &ns)) {
      if (outNs) *outNs = ns;
      if (outDomain) *outDomain = b;
      return hit;
    }
  }
  return nullptr;
}

}  // namespace

bool defineClassInDomain(PoolDefinitions* pool, String* name, Namespace* ns, Traits* t) {
  Domain* d = pool->domain();
  if (lookupClassInDomain(d, name, ns, false)) return false;
  d->namedTraits()->put(name, ns, t);
  return true;
}

bool defineClassInPool(PoolDefinitions* pool, String* name, Namespace* ns, Traits* t) {
  if (lookupClassInPool(pool, name, ns, false)) return false;
  pool->traits()->put(name, ns, t);
  return true;
}

bool defineScript(PoolDefinitions* pool, String* name, Namespace* ns, MethodInfo* script,
                  bool keepInPool) {
  if (keepInPool) {
    if (lookupScriptInPool(pool, name, ns, false)) return false;
    pool->scripts()->put(name, ns, script);
    return true;
  }
  Domain* d = pool->domain();
  if (lookupScriptInDomain(d, name, ns, false)) return false;
  d->namedScripts()->put(name, ns, script);
  return true;
}

Traits* lookupClassInDomain(Domain* d, String* name, Namespace* ns, bool cache) {
  return domainLookup<TraitsKind>(d, name, ns, cache, nullptr);
}

Traits* lookupClassInDomainBySet(Domain* d, String* name, const NamespaceSet* set, bool cache) {
  if (!name || !set) return nullptr;
  Traits* found = nullptr;
  forEachSetNamespace<TraitsKind>(d, nullptr, name, set, [&](Namespace* ns) {
    if (!ns) return true;
    Traits* hit = domainLookup<TraitsKind>(d, name, ns, cache, nullptr);
    if (hit && found && hit != found) {
      found = ambiguousTraits();
      return false;
    }
    if (hit) found = hit;
    return true;
  });
  return found;
}

Traits* lookupClassInPool(PoolDefinitions* pool, String* name, Namespace* ns, bool cache) {
  return poolLookup<TraitsKind>(pool, name, ns, cache, false, nullptr);
}

Traits* lookupClassByMultiname(PoolDefinitions* pool, const Multiname& m) {
  return multinameLookup<TraitsKind>(pool->domain(), pool, m, nullptr, nullptr,
                                     [&](Namespace* ns, Domain**) {
    return lookupClassInPool(pool, m.name(), ns, true);
  });
}

Traits* lookupClassAnyNamespace(PoolDefinitions* pool, String* name, Namespace** outNs) {
  if (Traits* t = domainLookupByName<TraitsKind>(pool->domain(), name, outNs, nullptr)) return t;
  Namespace* ns = nullptr;
  Traits* t = pool->traits()->getName(name, &ns);
  if (outNs) *outNs = t ? ns : nullptr;
  return t;
}

MethodInfo* lookupScriptInDomain(Domain* d, String* name, Namespace* ns, bool cache,
                                 Domain** outDomain) {
  if (outDomain) *outDomain = nullptr;
  return domainLookup<ScriptKind>(d, name, ns, cache, outDomain);
}

MethodInfo* lookupScriptInPool(PoolDefinitions* pool, String* name, Namespace* ns, bool cache,
                               Domain** outDomain) {
  if (outDomain) *outDomain = nullptr;
  return poolLookup<ScriptKind>(pool, name, ns, cache, true, outDomain);
}

MethodInfo* lookupScriptInDomainByMultiname(Domain* d, const Multiname& m, Namespace** outNs,
                                            Domain** outDomain) {
  return multinameLookup<ScriptKind>(d, nullptr, m, outNs, outDomain,
                                     [&](Namespace* ns, Domain** where) {
    return lookupScriptInDomain(d, m.name(), ns, true, where);
  });
}

MethodInfo* lookupScriptInPoolByMultiname(PoolDefinitions* pool, const Multiname& m,
                                          Namespace** outNs, Domain** outDomain) {
  return multinameLookup<ScriptKind>(pool->domain(), pool, m, outNs, outDomain,
                                     [&](Namespace* ns, Domain** where) {
    return lookupScriptInPool(pool, m.name(), ns, true, where);
  });
}

MethodInfo* lookupScriptInDomainByName(Domain* d, String* name, Namespace** outNs,
                                       Domain** outDomain) {
  if (outNs) *outNs = nullptr;
  if (outDomain) *outDomain = nullptr;
  return domainLookupByName<ScriptKind>(d, name, outNs, outDomain);
}

MethodInfo* lookupScriptInPoolByName(PoolDefinitions* pool, String* name, Namespace** outNs,
                                     Domain** outDomain) {
  // The cache is keyed by (name, namespace): it cannot answer "any
  // namespace" without possibly answering another namespace's script, so
  // this form goes to the tables and caches what it found under the pair.
  Namespace* ns = nullptr;
  Domain* where = nullptr;
  MethodInfo* s = domainLookupByName<ScriptKind>(pool->domain(), name, &ns, &where);
  if (!s) {
    s = pool->scripts()->getName(name, &ns);
    if (s) where = pool->domain();
  }
  if (s) pool->scriptsCache()->put(name, ns, s);
  if (outNs) *outNs = s ? ns : nullptr;
  if (outDomain) *outDomain = s ? where : nullptr;
  return s;
}

}  // namespace tq
