#include "vm/core/pool/type_env.h"

#include "vm/core/pool/constant_pool.h"

namespace tq::abc {

// What the environment keeps alive: its pools (listed and failed), the
// builtin types and every defined type.
class TypeEnv::Roots final : public GCTraceableObject {
 public:
  static constexpr int kBuiltins = 29;
  explicit Roots(Collector* c) : pools(c), failedPools(c), types(c) {}
  bool gcTrace(Collector* c, size_t) override {
    pools.trace(c);
    failedPools.trace(c);
    types.trace(c);
    for (const auto& b : builtins) b.trace(c);
    return false;
  }

  TracedList<ConstantPool> pools;
  TracedList<ConstantPool> failedPools;
  TracedList<Traits> types;
  GCMember<Traits> builtins[kBuiltins];
};

TypeEnv::TypeEnv(Collector* c) : collector_(c), roots_(c, new (c) Roots(c)) {}

TypeEnv::~TypeEnv() = default;

const AbcNamespace* TypeEnv::internNamespace(Namespace::Kind kind, std::string_view uri) {
  if (kind == Namespace::kPrivate) {
    auto ns = std::make_unique<AbcNamespace>();
    ns->kind = kind;
    ns->uri = std::string(uri);
    ns->serial = ++serial_;
    privates_.push_back(std::move(ns));
    return privates_.back().get();
  }
  auto key = std::make_pair(kind, std::string(uri));
  auto it = namespaces_.find(key);
  if (it != namespaces_.end()) return it->second.get();
  auto ns = std::make_unique<AbcNamespace>();
  ns->kind = kind;
  ns->uri = key.second;
  ns->serial = ++serial_;
  return namespaces_.emplace(std::move(key), std::move(ns)).first->second.get();
}

Traits* TypeEnv::findType(const AbcNamespace* ns, std::string_view name) const {
  auto it = types_.find(std::make_pair(ns, std::string(name)));
  return it == types_.end() ? nullptr : roots_->types[it->second.typeIndex];
}

void TypeEnv::defineType(const AbcNamespace* ns, std::string_view name, Traits* t,
                         const ConstantPool* from) {
  uint32_t index = uint32_t(roots_->types.size());
  roots_->types.push_back(t);
  types_[std::make_pair(ns, std::string(name))] = Definition{index, from ? from->serial() : 0};
}

Traits* TypeEnv::builtin(uint8_t number) const {
  return number < Roots::kBuiltins ? roots_->builtins[number].get() : nullptr;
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
  for (auto it = types_.begin(); it != types_.end();) {
    if (it->second.fromSerial == pool->serial()) {
      r->types.set(it->second.typeIndex, nullptr);
      it = types_.erase(it);
    } else {
      ++it;
    }
  }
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

}  // namespace tq::abc
