// The fixture every test program of the declared builtin library starts
// from: a worker-test core that loaded the library's block as its builtin
// library and a toplevel made over it. Fixtures derive from it and add the
// call helpers their tests need. `BuiltinLibraryBlockTest` adds a test's
// own block whose methods run host code.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "vm/core/domains/domain.h"
#include "vm/core/domains/domain_env.h"
#include "vm/core/errors/call_stack.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/method_env.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/core/pool/type_env.h"
#include "vm/core/pool/verify_error.h"
#include "vm/exec/reader/abc_reader.h"
#include "vm/exec/loader/builtin_loading.h"
#include "vm/exec/manager/execution_manager.h"
#include "vm/exec/toplevel/builtin_toplevel.h"
#include "vm/exec/workers/test_support.h"
#include "vm/library/builtin/builtin_block.h"

namespace tq {

// Methods run as the manager runs them, but for those a test put host code
// in place of; with `quietRest`, a method of a block that is not the
// library's (a test block's) and has no host code runs nothing.
class LibraryStandInExecution final : public exec::ExecutionManager {
 public:
  MethodImpl prepareEnv(MethodEnv* env) override {
    auto it = standIns.find(env->method());
    if (it != standIns.end()) return it->second;
    if (quietRest && !env->method()->pool()->hookContext) return nothing;
    return exec::ExecutionManager::prepareEnv(env);
  }
  static Atom nothing(MethodEnv*, int32_t, Atom*) { return kUndefinedAtom; }
  std::map<const MethodInfo*, MethodImpl> standIns;
  bool quietRest = false;
};

class BuiltinLibraryCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    heap_ = std::make_unique<testing::ThreadHeap>();
    installRecordBuiltinLibraryLoader();
    core_ = std::make_unique<testing::WorkerTestCore>(heap_->c(), nullptr, &exec_);
    core_->builtinCompatibilityLevel = compatibilityLevel();
    builtin_library::initBuiltinsOf(*core_);
    top_ = std::make_unique<GCRoot<Toplevel>>(heap_->c(), createBuiltinToplevel(core_.get(), nullptr));
  }
  void TearDown() override {
    top_.reset();
    core_.reset();
    heap_.reset();
  }

  // The builtin compatibility set's level (-1: the core's own, every flag
  // on); a fixture returns an older one to run the builtins' other branch.
  virtual int32_t compatibilityLevel() const { return -1; }

  Toplevel* top() { return top_->get(); }
  ClassClosure* cls(uint32_t number) { return top()->builtinClass(number); }

  LibraryStandInExecution exec_;
  std::unique_ptr<testing::ThreadHeap> heap_;
  std::unique_ptr<testing::WorkerTestCore> core_;
  std::unique_ptr<GCRoot<Toplevel>> top_;
};

// The library's core with a test's own block (`readTestBlock`) in a domain
// over the library's, read at API version 81: its classes are made by
// `newClass` (kept until tear-down) and its methods run the host code
// `standIn` gives them, else nothing. A script frame is open and the stack
// limit set, so host code may call into script and script may throw.
class BuiltinLibraryBlockTest : public BuiltinLibraryCoreTest {
 protected:
  void SetUp() override {
    BuiltinLibraryCoreTest::SetUp();
    exec_.quietRest = true;
    char probe;
    core_->setStackLimit(reinterpret_cast<uintptr_t>(&probe) - 256 * 1024);
    frame_ = std::make_unique<CallFrameScope>(core_.get(), 0);
  }
  void TearDown() override {
    classes_.clear();
    scope_.reset();
    abc_.reset();
    domainEnv_.reset();
    frame_.reset();
    typeEnv_.reset();
    BuiltinLibraryCoreTest::TearDown();
  }

  void readTestBlock(std::vector<uint8_t> bytes) {
    block_ = std::move(bytes);
    Collector* c = heap_->c();
    DomainEnv* builtinDomain = top()->builtinEnv()->domainEnv();
    Domain* domain = Domain::create(c, builtinDomain->domain());
    domainEnv_ = std::make_unique<GCRoot<DomainEnv>>(c, DomainEnv::create(c, domain, builtinDomain));
    typeEnv_ = std::make_unique<TypeEnv>(core_.get(), domain);
    pool_ = readBlock(typeEnv_.get(), block_, &raiser_, nullptr, 81);
    abc_ = std::make_unique<GCRoot<AbcEnv>>(c, AbcEnv::create(pool_, domainEnv_->get()));
    ScopeChain* b = top()->builtinScope();
    scope_ = std::make_unique<GCRoot<ScopeChain>>(
        c, ScopeChain::create(b->vtable(), abc_->get(), b->shape(), b, top()->publicNamespace()));
  }
  // The block's class `index` over `base` (Object when null).
  ClassClosure* newClass(uint32_t index, ClassClosure* base = nullptr) {
    classes_.push_back(std::make_unique<GCRootRC<ClassClosure>>(
        heap_->c(), top()->newClass(pool_->instanceTraits[index], base ? base : top()->objectClass(), scope_->get())));
    return classes_.back()->get();
  }
  void standIn(uint32_t method, MethodImpl impl) { exec_.standIns[pool_->methods[method]] = impl; }

  std::vector<uint8_t> block_;
  ThrowingRaiser raiser_;
  std::unique_ptr<CallFrameScope> frame_;
  std::unique_ptr<GCRoot<DomainEnv>> domainEnv_;
  std::unique_ptr<TypeEnv> typeEnv_;
  ConstantPool* pool_ = nullptr;
  std::unique_ptr<GCRoot<AbcEnv>> abc_;
  std::unique_ptr<GCRoot<ScopeChain>> scope_;
  std::vector<std::unique_ptr<GCRootRC<ClassClosure>>> classes_;
};

}  // namespace tq
