// Feeds arbitrary bytes to the block reader, after a small builtin library,
// then resolves every type it made and builds every method's signature.
// Faults in the block must come out as raised errors, never as crashes,
// reads out of bounds or undefined behaviour.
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

namespace {

namespace bw = tq::blockwriter;
using namespace tq::abc;

const bw::Bytes& builtins() {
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
    w.addScript(bw::ScriptDesc(w.addMethod({})));
    return w.finish();
  }();
  return bytes;
}

// A script core whose host hooks do nothing.
class FuzzCore final : public tq::ScriptCore {
 public:
  explicit FuzzCore(tq::Collector* c) : ScriptCore(c, 0) {}
  void* createToplevel(void*) override { return nullptr; }
  int32_t defaultApiVersion() override { return 0; }
  void interrupt(tq::Toplevel*, int32_t) override {}
  void stackOverflow(tq::Toplevel*) override {}
};

template <class F>
void guarded(F f) {
  try {
    f();
  } catch (const RaisedError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!tq::processHeap()) tq::heapInit(tq::HeapConfig());
  // A collector and core per input: everything the input made goes with it.
  tq::StringOutputBuffer console;  // the traces are printed, then dropped; outlives the core
  tq::Collector collector;
  tq::CollectorEnterScope scope(&collector);
  std::unique_ptr<FuzzCore> core(new FuzzCore(&collector));
  TypeEnv env(core.get());
  core->setConsoleStream(&console);
  // The last byte picks the verbose outputs, so both get exercised.
  env.verboseTraits = size > 0 && (data[size - 1] & 1);
  env.verboseParse = size > 0 && (data[size - 1] & 2);
  ThrowingRaiser raiser;
  readBlock(&env, builtins(), &raiser);
  ConstantPool* pool = nullptr;
  guarded([&] { pool = readBlock(&env, std::span<const uint8_t>(data, size), &raiser); });
  if (!pool) return 0;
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
  return 0;
}
