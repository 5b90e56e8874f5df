// The execution layer's world for tests and benchmarks: the object model's
// test world whose builtin methods keep their C++ test entries, plus one
// library read with a library record (precompiled functions, native
// records) whose methods go through the execution manager.
#pragma once

#include <memory>
#include <vector>

#include "vm/core/model/model_world.h"
#include "vm/exec/manager/execution_manager.h"
#include "vm/exec/pc/record.h"

namespace tq::testing {

// Methods of pools read with a record (the hook context) run through the
// manager; the world's builtins keep their test entries.
class WorldExecution final : public exec::ExecutionManager {
 public:
  explicit WorldExecution(TestExecution* builtins) : builtins_(builtins) {}
  MethodImpl prepareEnv(MethodEnv* env) override {
    if (env->method()->pool()->hookContext) return exec::ExecutionManager::prepareEnv(env);
    return builtins_->prepareEnv(env);
  }

 private:
  TestExecution* builtins_;
};

class LibraryWorld : public ModelWorld {
 public:
  // Sets up the world and reads `block` with the record.
  void setUpLibrary(const bw::Bytes& block, const PrecompiledFn* functions, uint32_t methodCount,
                    const NativeMethodRecord* natives) {
    record_.block = block.data();
    record_.blockLength = block.size();
    record_.functions = functions;
    record_.methodCount = methodCount;
    record_.nativeMethods = natives;
    execution_ = &manager_;
    setUp();
    AbcLoadContext ctx = AbcLoadContext::forRecord(record_, true);
    pool_ = readBlock(env_.get(), block, &raiser_, &ctx);
    pool_->hookContext = &record_;  // as the loader does
    abc_ = std::make_unique<GCRoot<AbcEnv>>(c(), AbcEnv::create(pool_, domainEnv_->get()));
    ScopeChain* b = top()->builtinScope();
    scope_ = std::make_unique<GCRoot<ScopeChain>>(
        c(), ScopeChain::create(b->vtable(), abc_->get(), b->shape(), b, top()->publicNamespace()));
  }
  // Drops the library's roots; the world's tearDown follows.
  void tearDownLibrary() {
    envs_.clear();
    scope_.reset();
    abc_.reset();
  }
  // A function environment of the library's method (kept until tear-down).
  FunctionEnv* newEnv(uint32_t method) {
    envs_.push_back(std::make_unique<GCRoot<FunctionEnv>>(
        c(), FunctionEnv::create(pool_->methods[method], scope_->get())));
    return envs_.back()->get();
  }

  pc::AotAbcInfo record_;
  WorldExecution manager_{&exec_};
  ConstantPool* pool_ = nullptr;
  std::unique_ptr<GCRoot<AbcEnv>> abc_;
  std::unique_ptr<GCRoot<ScopeChain>> scope_;
  std::vector<std::unique_ptr<GCRoot<FunctionEnv>>> envs_;
};

}  // namespace tq::testing
