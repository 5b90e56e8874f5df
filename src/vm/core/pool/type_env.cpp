#include "vm/core/pool/type_env.h"

#include "vm/core/names/name_table.h"
#include "vm/core/pool/constant_pool.h"

namespace tq {

// What the environment keeps alive: its pools (listed and failed), the
// builtin types and the defined types with the serial of the pool each
// depends on.
class TypeEnv::Roots final : public GCTraceableObject {
 public:
  static constexpr int kBuiltins = 29;
  Roots(Collector* c, Domain* d) : pools(c), failedPools(c) {
    domain = d ? d : Domain::create(c, nullptr);
    origins = NameTable::create(c, 64);
  }
  bool gcTrace(Collector* c, size_t) override {
    pools.trace(c);
    failedPools.trace(c);
    domain.trace(c);
    origins.trace(c);
    for (const auto& b : builtins) b.trace(c);
    return false;
  }

  TracedList<ConstantPool> pools;
  TracedList<ConstantPool> failedPools;
  GCMember<Domain> domain;
  // Plain values: the serial of the pool a definition depends on (0: none).
  GCMember<NameTable> origins;
  GCMember<Traits> builtins[kBuiltins];
};

namespace {

class ToolCore final : public ScriptCore {
 public:
  explicit ToolCore(Collector* c) : ScriptCore(c, 0) {}
  void* createToplevel(void*) override { return nullptr; }
  int32_t defaultApiVersion() override { return 0; }
  void interrupt(Toplevel*, int32_t) override {}
};

}  // namespace

TypeEnv::TypeEnv(ScriptCore* core, Domain* domain)
    : core_(core),
      roots_(core->collector(), new (core->collector()) Roots(core->collector(), domain)) {}

TypeEnv::TypeEnv(Collector* c)
    : ownedCore_(new ToolCore(c)), core_(ownedCore_.get()), roots_(c, new (c) Roots(c, nullptr)) {}

Domain* TypeEnv::domain() const {
  return roots_->domain;
}

TypeEnv::~TypeEnv() = default;

String* TypeEnv::intern(std::string_view text) {
  return core_->internStringUTF8(text.data(), int32_t(text.size()));
}

Namespace* TypeEnv::internNamespace(Namespace::Kind kind, String* uri) {
  if (kind == Namespace::kPrivate)
    return Namespace::create(collector(), kNullStringAtom, uri, kind, 0);
  return core_->internNamespace(core_->newNamespaceForUri(uri, kind));
}

Traits* TypeEnv::findType(const Namespace* ns, const String* name) const {
  if (!ns || !name) return nullptr;
  // The loader never fills caches: a read that fails takes its definitions
  // back, and nothing may remember them.
  return lookupClassInDomain(roots_->domain, const_cast<String*>(name), const_cast<Namespace*>(ns),
                             false);
}

Traits* TypeEnv::findType(const NamespaceSet* set, const String* name) const {
  if (!set || !name) return nullptr;
  return lookupClassInDomainBySet(roots_->domain, const_cast<String*>(name), set, false);
}

void TypeEnv::defineType(Namespace* ns, String* name, Traits* t, const ConstantPool* from) {
  roots_->domain->namedTraits()->put(name, ns, t);
  roots_->origins->put(name, ns, from ? from->serial() : 0);
}

void TypeEnv::defineScript(Namespace* ns, String* name, MethodInfo* init, ConstantPool* from) {
  bool privateToBlock = ns->kind() == Namespace::kPrivate;
  if (tq::defineScript(from->definitions(), name, ns, init, privateToBlock) && !privateToBlock)
    roots_->origins->put(name, ns, from->serial());
}

Traits* TypeEnv::builtin(uint8_t number) const {
  if (number >= Roots::kBuiltins) return nullptr;
  if (Traits* own = roots_->builtins[number].get()) return own;
  // Every block after the builtin library's builds on the core's builtin
  // types: its class sides on Class, its scripts on Object, as the
  // library's own do (an environment made before the library is read, or a
  // tool's, finds none and reads the library's from its block).
  static_assert(Roots::kBuiltins <= ScriptCore::kBuiltinTraitsCount);
  return core_->builtinTraits()[number];
}

void TypeEnv::setBuiltin(uint8_t number, Traits* t) {
  if (number < Roots::kBuiltins) roots_->builtins[number] = t;
}

void TypeEnv::addPool(ConstantPool* pool) {
  roots_->pools.push_back(pool);
}

size_t TypeEnv::poolCount() const {
  return roots_->pools.size();
}

void TypeEnv::dropPool(ConstantPool* pool) {
  Roots* r = roots_;
  // Name tables keep their entries; a taken-back definition answers null.
  NameTable* origins = r->origins;
  for (int32_t i = origins->next(0); i != 0; i = origins->next(i)) {
    if (origins->valueAt(i) != pool->serial()) continue;
    // The origins table is left as it is: a store could grow it under
    // this walk, and a later definition of the name overwrites it anyway.
    Domain* d = r->domain;
    d->namedTraits()->put(origins->nameAt(i), origins->namespaceAt(i), nullptr);
    if (d->namedScripts()->get(origins->nameAt(i), origins->namespaceAt(i)))
      d->namedScripts()->put(origins->nameAt(i), origins->namespaceAt(i), nullptr);
  }
  for (ConstantPool* p : r->pools) p->forgetTypeNames();
  for (auto& b : r->builtins) {
    for (Traits* t : pool->instanceTraits)
      if (b.get() == t) b = nullptr;
  }
  for (size_t i = 0; i < r->pools.size(); ++i) {
    if (r->pools[i] != pool) continue;
    r->failedPools.push_back(pool);
    // Keep the order of the rest.
    for (size_t j = i + 1; j < r->pools.size(); ++j) r->pools.set(j - 1, r->pools[j]);
    r->pools.pop_back();
    break;
  }
}

}  // namespace tq
