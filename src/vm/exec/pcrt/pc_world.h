// Test world of the support layer: the object model's test core with the
// tests' precompiled library loaded through its record, its scripts'
// environments made and the entry script run. Methods of the library run
// through the execution manager's typed entries; their atom entries go
// through the native atom invoker.
#pragma once


#include <memory>
#include <span>

#include "Gadget.native.h"
#include "Kinds.native.h"
#include "pctest/tq/pc/Gadget.h"
#include "pctest/tq/pc/Kinds.h"
#include "pctest/tq/pc/Main.h"
#include "pctest/tq/pc/Point.h"
#include "vm/core/model/model_world.h"
#include "vm/exec/loader/block_loader.h"
#include "vm/exec/manager/execution_manager.h"
#include "vm/exec/pc/frame.h"

namespace tq::testing {

inline const pc::AotAbcInfo& pctestRecord() { return pctest::gen::kRecord; }

// Library methods get their entries (typed, and the atom entry that
// converts into them) from the manager under test; the world's builtin
// methods keep their C++ test entries.
class PcExecution final : public exec::ExecutionManager {
 public:
  explicit PcExecution(TestExecution* builtins) : builtins_(builtins) {}
  MethodImpl prepareEnv(MethodEnv* env) override {
    if (env->method()->pool()->hookContext) return exec::ExecutionManager::prepareEnv(env);
    return builtins_->prepareEnv(env);
  }

 private:
  TestExecution* builtins_;
};

class PcWorld : public ModelWorld {
 public:
  void load(bool debugger = false) {
    execution_ = &manager_;
    setUp();
    core_->debuggerAttached = debugger;
    AbcLoadContext ctx = AbcLoadContext::forRecord(pctestRecord(), true);
    std::span<const uint8_t> block(pctestRecord().block, size_t(pctestRecord().blockLength));
    pool_ = loadAbcBlock(env_.get(), block, &raiser_, &ctx, 82);
    abc_ = std::make_unique<GCRoot<AbcEnv>>(c(), AbcEnv::create(pool_, domainEnv_->get()));
    kindsScript_ = std::make_unique<GCRoot<ScriptEnv>>(c(), top()->scriptEnv(abc_->get(), 0));
    mainScript_ = std::make_unique<GCRoot<ScriptEnv>>(c(), top()->scriptEnv(abc_->get(), 1));
  }
  void runEntry() { mainScript_->get()->initGlobal(); }
  void unload() {
    mainScript_.reset();
    kindsScript_.reset();
    abc_.reset();
    tearDown();
  }

  // A frame in the entry script's environment, as a body would have.
  ScriptEnv* mainEnv() { return mainScript_->get(); }
  ScriptEnv* kindsEnv() { return kindsScript_->get(); }
  AbcEnv* abc() { return abc_->get(); }

  PcExecution manager_{&exec_};
  ConstantPool* pool_ = nullptr;
  std::unique_ptr<GCRoot<AbcEnv>> abc_;
  std::unique_ptr<GCRoot<ScriptEnv>> kindsScript_, mainScript_;
};

}  // namespace tq::testing
