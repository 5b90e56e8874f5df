// The benchmarks' core over the declared builtin library: a thread heap, an
// execution manager, a worker test core holding the builtin classes and,
// unless asked not to, a builtin toplevel.
#pragma once

#include <cstddef>
#include <memory>

#include "gc/fixed/fixed_malloc.h"

#include "vm/core/model/toplevel.h"
#include "vm/exec/loader/builtin_loading.h"
#include "vm/exec/manager/execution_manager.h"
#include "vm/exec/toplevel/builtin_toplevel.h"
#include "vm/exec/workers/test_support.h"
#include "vm/library/builtin/builtin_block.h"

namespace tq {

struct BuiltinWorld {
  testing::ThreadHeap heap;
  exec::ExecutionManager exec;
  testing::WorkerTestCore core{heap.c(), nullptr, &exec};
  std::unique_ptr<GCRoot<Toplevel>> top;

  explicit BuiltinWorld(bool toplevel = true) {
    installRecordBuiltinLibraryLoader();
    builtin_library::initBuiltinsOf(core);
    if (toplevel) top = std::make_unique<GCRoot<Toplevel>>(heap.c(), createBuiltinToplevel(&core, nullptr));
  }
  ~BuiltinWorld() { top.reset(); }
  // The core inside is a conservative collector root over the FixedMalloc
  // block that holds it. A world on the stack is scanned with the stack; one
  // made with new must come from FixedMalloc too, or the core's constants
  // and tables go unmarked and a full collection frees them under it.
  static void* operator new(size_t size) {
    if (!processHeap()) heapInit(HeapConfig());
    return FixedMalloc::instance()->alloc(size, kFixedZero);
  }
  static void operator delete(void* p) { FixedMalloc::instance()->free(p); }
  Toplevel* t() { return top->get(); }
};

}  // namespace tq
