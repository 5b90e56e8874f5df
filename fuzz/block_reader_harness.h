// What the block-reader fuzz target does with one input, shared with its
// seed writer (which checks that every seed reads and resolves cleanly).
//
// Each input gets its own collector and core with a small builtin library
// (Object, Class, Function, the value types and the Vector types, so inputs
// can extend them and name Vector.<T>); the input is read, then every type
// it made is resolved and every method's signature built. Faults in the
// block must come out as raised errors, never as crashes, reads out of
// bounds or undefined behaviour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "gc/collector/collector.h"
#include "gc/collector/enter_scope.h"
#include "gc/heap/page_heap.h"
#include "vm/blockwriter/block_writer.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/traits/method_info.h"
#include "vm/core/traits/traits.h"
#include "vm/core/traits/traits_bindings.h"
#include "vm/exec/reader/abc_reader.h"

namespace tq::fuzzing {

inline const blockwriter::Bytes& blockReaderBuiltins() {
  namespace bw = tq::blockwriter;
  static const bw::Bytes bytes = [] {
    bw::BlockWriter w;
    auto cls = [&](const char* name, const char* base, uint8_t flags) {
      auto& p = w.pool();
      bw::ClassDesc c(p.publicName(name), w.addMethod({}), w.addMethod({}));
      if (base) c.extends(p.publicName(base));
      w.addClass(c.withFlags(flags));
    };
    cls("Object", nullptr, 0);
    cls("Class", "Object", 0);
    cls("Function", "Object", 0);
    for (const char* n : {"Namespace", "Boolean", "Number", "int", "uint", "float", "String"})
      cls(n, "Object", bw::instance_flags::kSealed | bw::instance_flags::kFinal);
    for (const char* n :
         {"Vector", "Vector$object", "Vector$int", "Vector$uint", "Vector$double", "Vector$float"})
      cls(n, "Object", bw::instance_flags::kSealed);
    w.addScript(bw::ScriptDesc(w.addMethod({})));
    return w.finish();
  }();
  return bytes;
}

// A script core whose host hooks do nothing.
class HarnessCore final : public ScriptCore {
 public:
  explicit HarnessCore(Collector* c) : ScriptCore(c, 0) {}
  void* createToplevel(void*) override { return nullptr; }
  int32_t defaultApiVersion() override { return 0; }
  void interrupt(Toplevel*, int32_t) override {}
  void stackOverflow(Toplevel*) override {}
};

struct HarnessResult {
  bool read = false;    // the block read without an error
  uint32_t raised = 0;  // errors raised while reading and resolving
};

// The last byte of the input picks the verbose outputs, so both get
// exercised.
inline HarnessResult exerciseBlockReader(std::span<const uint8_t> input) {
  using abc::ConstantPool;
  using abc::MethodInfo;
  using abc::RaisedError;
  using abc::ThrowingRaiser;
  using abc::Traits;
  using abc::TypeEnv;
  if (!processHeap()) heapInit(HeapConfig());
  HarnessResult result;
  auto guarded = [&](auto f) {
    try {
      f();
    } catch (const RaisedError&) {
      ++result.raised;
    }
  };
  // A collector and core per input: everything the input made goes with it.
  Collector collector;
  CollectorEnterScope scope(&collector);
  std::unique_ptr<HarnessCore> core(new HarnessCore(&collector));
  TypeEnv env(core.get());
  env.verboseTraits = !input.empty() && (input.back() & 1);
  env.verboseParse = !input.empty() && (input.back() & 2);
  ThrowingRaiser raiser;
  abc::readBlock(&env, blockReaderBuiltins(), &raiser);
  ConstantPool* pool = nullptr;
  guarded([&] { pool = abc::readBlock(&env, input, &raiser); });
  if (!pool) return result;
  result.read = true;
  for (Traits* t : pool->instanceTraits) {
    guarded([&] { t->resolveWithBases(&raiser); });
    guarded([&] { t->fetchMetadata(&raiser); });
  }
  for (Traits* t : pool->classTraits) guarded([&] { t->resolveWithBases(&raiser); });
  for (Traits* t : pool->scriptTraits) guarded([&] { t->resolveWithBases(&raiser); });
  for (MethodInfo* m : pool->methods) {
    guarded([&] { m->getSignature(&raiser); });
    (void)m->getName();
    if (Traits* a = m->activationTraits()) guarded([&] { a->resolveWithBases(&raiser); });
  }
  return result;
}

}  // namespace tq::fuzzing
