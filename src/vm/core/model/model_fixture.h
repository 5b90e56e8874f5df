// The object model's test fixtures over ModelWorld.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "vm/core/model/model_world.h"

namespace tq::testing {

class ModelTest : public ::testing::Test, public ModelWorld {
 protected:
  void SetUp() override { setUp(); }
  void TearDown() override {
    c()->collect(true, false);
    EXPECT_EQ(c()->verifierFailures(), 0u);
    tearDown();
  }
};

// A test over one block read into the world: its environment, a scope over
// the builtin global, and its classes made by name on first use (a base
// from the same block first, else Object).
class BlockModelTest : public ModelTest {
 protected:
  void readTestBlock(const bw::Bytes& bytes) {
    pool_ = read(bytes);
    env_ = std::make_unique<GCRoot<AbcEnv>>(c(), AbcEnv::create(pool_, domainEnv_->get()));
    ScopeChain* b = top()->builtinScope();
    scope_ = std::make_unique<GCRoot<ScopeChain>>(
        c(), ScopeChain::create(b->vtable(), env_->get(), b->shape(), b, top()->publicNamespace()));
  }
  void TearDown() override {
    classes_.clear();
    scope_.reset();
    env_.reset();
    ModelTest::TearDown();
  }
  ClassClosure* cls(const std::string& n) {
    for (uint32_t i = 0; i < pool_->classCount(); ++i) {
      Traits* t = pool_->instanceTraits[i];
      if (utf8Text(t->name()) != n) continue;
      auto& held = classes_[i];
      if (!held) {
        Traits* bt = t->base();
        ClassClosure* base = bt->pool() == pool_ ? cls(utf8Text(bt->name())) : top()->objectClass();
        held = std::make_unique<RcRoot<ClassClosure>>(c());
        *held = top()->newClass(t, base, scope_->get());
      }
      return held->get();
    }
    return nullptr;
  }
  ScriptObject* make(const std::string& n) {
    Atom argv[1] = {kNullObjectAtom};
    return static_cast<ScriptObject*>(atomPointer(cls(n)->construct(0, argv)));
  }

  ConstantPool* pool_ = nullptr;
  std::unique_ptr<GCRoot<AbcEnv>> env_;
  std::unique_ptr<GCRoot<ScopeChain>> scope_;
  std::map<uint32_t, std::unique_ptr<RcRoot<ClassClosure>>> classes_;
};

}  // namespace tq::testing
