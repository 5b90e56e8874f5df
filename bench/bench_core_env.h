// The benchmarks' script core: a page heap, an entered collector and a core
// whose host hooks do nothing, made per benchmark and gone with it.
#pragma once

#include <memory>

#include "gc/collector/enter_scope.h"
#include "gc/heap/page_heap.h"
#include "vm/core/objects/script_core.h"

namespace tq {

class BenchCore final : public ScriptCore {
 public:
  explicit BenchCore(Collector* c) : ScriptCore(c, 0) {}
  void* createToplevel(void*) override { return nullptr; }
  int32_t defaultApiVersion() override { return 0; }
  void interrupt(Toplevel*, int32_t) override {}
};

struct BenchCoreEnv {
  BenchCoreEnv() {
    if (!processHeap()) heapInit(HeapConfig());
    collector = std::make_unique<Collector>();
    scope = std::make_unique<CollectorEnterScope>(collector.get());
    core = new BenchCore(collector.get());
  }
  ~BenchCoreEnv() {
    delete core;
    scope.reset();
    collector.reset();
  }
  std::unique_ptr<Collector> collector;
  std::unique_ptr<CollectorEnterScope> scope;
  BenchCore* core;
};

}  // namespace tq
