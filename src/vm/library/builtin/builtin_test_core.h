// The fixture every test program of the declared builtin library starts
// from: a worker-test core that loaded the library's block as its builtin
// library and a toplevel made over it. Fixtures derive from it and add the
// call helpers their tests need.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>

#include "vm/core/model/class_closure.h"
#include "vm/core/model/toplevel.h"
#include "vm/exec/loader/builtin_loading.h"
#include "vm/exec/manager/execution_manager.h"
#include "vm/exec/toplevel/builtin_toplevel.h"
#include "vm/exec/workers/test_support.h"
#include "vm/library/builtin/builtin_block.h"

namespace tq {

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

  exec::ExecutionManager exec_;
  std::unique_ptr<testing::ThreadHeap> heap_;
  std::unique_ptr<testing::WorkerTestCore> core_;
  std::unique_ptr<GCRoot<Toplevel>> top_;
};

}  // namespace tq
