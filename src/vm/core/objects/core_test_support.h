// Test fixture of the object layer: a page heap, an entered collector and a
// ScriptCore whose host hooks do nothing.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "gc/collector/enter_scope.h"
#include "gc/heap/page_heap.h"
#include "vm/core/objects/script_core.h"

namespace tq::testing {

class TestCore final : public ScriptCore {
 public:
  explicit TestCore(Collector* c, int32_t series = 0) : ScriptCore(c, series) {}
  void* createToplevel(void*) override { return nullptr; }
  int32_t defaultApiVersion() override { return 0; }
  void interrupt(Toplevel*, int32_t) override {}
};

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!processHeap()) heapInit(HeapConfig());
    collector_ = std::make_unique<Collector>();
    scope_ = std::make_unique<CollectorEnterScope>(collector_.get());
    core_ = new TestCore(collector_.get());
  }
  void TearDown() override {
    delete core_;
    scope_.reset();
    collector_.reset();
  }
  TestCore* core() { return core_; }
  Collector* c() { return collector_.get(); }
  Atom str(const char* s) { return core_->newStringUTF8(s)->toAtom(); }
  Atom num(double d) { return atomFromDouble(c(), d); }

  std::unique_ptr<Collector> collector_;
  std::unique_ptr<CollectorEnterScope> scope_;
  TestCore* core_ = nullptr;
};

}  // namespace tq::testing
