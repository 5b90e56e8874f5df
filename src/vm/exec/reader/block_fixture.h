// Test helper: a collector (entered by the fixture's thread), a script core
// and a type environment on it with a small builtin library read into it
// (Object, Class, Function, Namespace, Boolean, Number, int, uint, float,
// String and the Vector types), and shorthands to read blocks and catch what they raise. Used by
// the reader's and the traits' tests.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gc/collector/collector.h"
#include "gc/collector/enter_scope.h"
#include "gc/heap/page_heap.h"
#include "vm/blockwriter/block_writer.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/core/traits/traits.h"
#include "vm/exec/reader/abc_reader.h"

namespace tq::testing {

namespace bw = tq::blockwriter;

// Makes the process heap before the fixture's collector needs it.
struct ProcessHeapReady {
  ProcessHeapReady() {
    if (!processHeap()) heapInit(HeapConfig());
  }
};

// A script core whose host hooks do nothing.
class FixtureCore final : public ScriptCore {
 public:
  explicit FixtureCore(Collector* c) : ScriptCore(c, 0) {}
  void* createToplevel(void*) override { return nullptr; }
  int32_t defaultApiVersion() override { return 0; }
  void interrupt(Toplevel*, int32_t) override {}
  bool hasDebugger() const override { return debuggerAttached; }
  // Counts the blocks announced to the debugger; the last pool is kept as
  // an address to compare, never as a reference.
  void debuggerBlockLoaded(ConstantPool* pool, const uint8_t* bytes, size_t length, void* cookie) override {
    ++announcedBlocks;
    lastAnnounced = {reinterpret_cast<uintptr_t>(pool), bytes, length, cookie};
  }

  bool debuggerAttached = false;
  int announcedBlocks = 0;
  struct Announced {
    uintptr_t pool = 0;
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    void* cookie = nullptr;
  } lastAnnounced;
};

class BlockFixture : private ProcessHeapReady {
 public:
  BlockFixture() : scope(&collector), core(new FixtureCore(&collector)), env(core.get()) {
    core->setConsoleStream(&console);
    loadBuiltins();
  }

  // What the core printed on its console (verbose traces).
  std::string consoleText() const {
    return console.data() ? std::string(console.data(), size_t(console.length())) : "";
  }

  StringOutputBuffer console;  // outlives the core
  Collector collector;
  CollectorEnterScope scope;
  std::unique_ptr<FixtureCore> core;
  TypeEnv env;
  ThrowingRaiser raiser;

  ConstantPool* read(const bw::Bytes& bytes, const AbcLoadContext* ctx = nullptr) {
    return readBlock(&env, bytes, &raiser, ctx);
  }
  // The error a block raises, or nullopt when it reads.
  std::optional<RaisedError> readError(const bw::Bytes& bytes,
                                       const AbcLoadContext* ctx = nullptr) {
    try {
      read(bytes, ctx);
    } catch (const RaisedError& e) {
      return e;
    }
    return std::nullopt;
  }
  Traits* type(std::string_view name) { return env.findType(env.publicNamespace(), name); }
  // The interned String of a name.
  String* name(std::string_view text) { return env.intern(text); }

  // The printed names of a list of types, comma separated.
  static std::string listText(SupertypeRange list) {
    std::string out;
    for (Traits* t : list) out += (out.empty() ? "" : ",") + Traits::print(t);
    return out;
  }

  // A class with fresh initializers; the caller adds it.
  static bw::ClassDesc newClass(bw::BlockWriter& w, std::string_view name,
                                std::string_view base = "") {
    auto& p = w.pool();
    bw::ClassDesc c(p.publicName(name), w.addMethod(bw::MethodDesc()),
                    w.addMethod(bw::MethodDesc()));
    if (!base.empty()) c.extends(p.publicName(base));
    return c;
  }
  // A script whose initializer does nothing, so a block has an entry point.
  static void addScript(bw::BlockWriter& w) {
    w.addScript(bw::ScriptDesc(w.addMethod(bw::MethodDesc())));
  }

 private:
  void loadBuiltins() {
    bw::BlockWriter w;
    w.addClass(newClass(w, "Object"));
    w.addClass(newClass(w, "Class", "Object"));
    w.addClass(newClass(w, "Function", "Object"));
    for (const char* n : {"Namespace", "Boolean", "Number", "int", "uint", "float", "String"})
      w.addClass(newClass(w, n, "Object")
                     .withFlags(bw::instance_flags::kSealed | bw::instance_flags::kFinal));
    for (const char* n :
         {"Vector", "Vector$object", "Vector$int", "Vector$uint", "Vector$double", "Vector$float"})
      w.addClass(newClass(w, n, "Object").withFlags(bw::instance_flags::kSealed));
    addScript(w);
    read(w.finish());
  }
};

}  // namespace tq::testing
