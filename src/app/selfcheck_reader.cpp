// Self-check of bytecode block reading: a tiny block made with the block
// writer reads back into a constant pool with its class, methods and
// strings, and a cut-off copy of it is refused as corrupt.
#include <cstdio>
#include <string_view>

#include "app/selfcheck.h"
#include "gc/collector/collector.h"
#include "gc/collector/enter_scope.h"
#include "vm/blockwriter/block_writer.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/core/pool/type_env.h"
#include "vm/core/pool/verify_error.h"
#include "vm/exec/reader/abc_reader.h"

namespace tq::selfcheck {

namespace bw = tq::blockwriter;

void blockReadBack() {
  section("bytecode block");
  // A root class, and a script whose initializer only returns, with one
  // slot that defaults to 42.
  bw::BlockWriter w;
  auto& p = w.pool();
  w.addClass(bw::ClassDesc(p.publicName("Object"), w.addMethod(bw::MethodDesc()),
                           w.addMethod(bw::MethodDesc())));
  uint32_t init = w.addMethod(bw::MethodDesc());
  w.addBody(bw::BodyDesc(init, {0xD0, 0x30, 0x47}));  // getlocal0, pushscope, returnvoid
  w.addScript(bw::ScriptDesc(init).trait(bw::Trait::slot(p.publicName("answer"), 1, bw::kNone,
                                                         {p.intConstant(42), bw::ValueKind::Int})));
  bw::Bytes block = w.finish();
  std::printf("  wrote a block of %zu bytes\n", block.size());

  Collector collector;
  CollectorEnterScope scope(&collector);
  TypeEnv env(&collector);
  ThrowingRaiser raiser;

  int cutError = 0;
  try {
    readBlock(&env, std::span(block.data(), block.size() - 1), &raiser);
  } catch (const RaisedError& e) {
    cutError = e.id();
    std::printf("  the block cut by one byte: %s\n", e.what());
  }
  check(cutError == error_ids::kCorrupt, "the block cut by one byte is refused as corrupt");

  ConstantPool* pool = nullptr;
  try {
    pool = readBlock(&env, block, &raiser);
  } catch (const RaisedError& e) {
    std::printf("  %s\n", e.what());
  }
  check(pool != nullptr, "the whole block reads");
  if (!pool) return;
  bool named = false;
  for (uint32_t i = 1; i < pool->stringCount(); ++i) named = named || pool->stringAt(i) == "answer";
  std::printf("  pool: %u strings, %u methods, %u class\n", pool->stringCount(),
              pool->methodCount(), pool->classCount());
  check(pool->methodCount() == 3 && pool->classCount() == 1 && named,
        "its pool holds the three methods, the class and the slot's name");
  check(env.findType(env.publicNamespace(), "Object") != nullptr,
        "the class is defined by its public name");
}

}  // namespace tq::selfcheck
