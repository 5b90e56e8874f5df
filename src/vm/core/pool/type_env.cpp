#include "vm/core/pool/type_env.h"

#include <algorithm>

#include "vm/core/pool/constant_pool.h"

namespace tq::abc {

TypeEnv::TypeEnv() = default;

TypeEnv::~TypeEnv() {
  // Newest first: a later pool's types may refer to an earlier pool's.
  while (!failedPools_.empty()) failedPools_.pop_back();
  while (!pools_.empty()) pools_.pop_back();
}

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
  return it == types_.end() ? nullptr : it->second.type;
}

void TypeEnv::defineType(const AbcNamespace* ns, std::string_view name, Traits* t,
                         const ConstantPool* from) {
  types_[std::make_pair(ns, std::string(name))] = Definition{t, from};
}

ConstantPool* TypeEnv::adoptPool(std::unique_ptr<ConstantPool> pool) {
  pools_.push_back(std::move(pool));
  return pools_.back().get();
}

void TypeEnv::dropPool(ConstantPool* pool) {
  for (auto it = types_.begin(); it != types_.end();)
    it = it->second.from == pool ? types_.erase(it) : std::next(it);
  for (auto& b : builtins_) {
    for (Traits* t : pool->instanceTraits)
      if (b == t) b = nullptr;
  }
  auto it = std::find_if(pools_.begin(), pools_.end(), [&](auto& p) { return p.get() == pool; });
  if (it != pools_.end()) {
    failedPools_.push_back(std::move(*it));
    pools_.erase(it);
  }
}

}  // namespace tq::abc
