// The interpreter and the verifier: a hand-assembled integer loop
// (s = (s + i*3) | 0, the peer is bench/interp_loop_peer.js under
// `node --jitless`; both timed by the wall clock), and verification throughput over generated bodies of
// 10^5 and 2 x 10^5 blocks (doubling the body should about double the time);
// and a loop summing a sealed class's int slot read late-bound by name
// (getproperty), the read the name's slot site answers; and the same sum
// through a method of the class called late-bound by name (callproperty,
// the call the name's call site answers). The peer of both loops is
// bench/interp_slot_read_peer.js under `node --jitless`.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "vm/blockwriter/code_assembler.h"
#include "vm/core/model/method_env.h"
#include "vm/exec/manager/library_world.h"
#include "vm/exec/verifier/verifier.h"

namespace bench_interpreter {

namespace {

using namespace tq;
namespace bw = tq::blockwriter;

// loop(n): s = 0; for (i = 0; i < n; i++) s = (s + i*3) | 0; return s
const std::vector<uint8_t> kLoop = {
    0x24, 0x00, 0xD6,                                            // s = 0
    0x24, 0x00, 0xD7,                                            // i = 0
    0x10, 0x0D, 0x00, 0x00,                                      // jump cond (23)
    0x09,                                                        // 10: label
    0xD2, 0xD3, 0x24, 0x03, 0xA2, 0xA0, 0x24, 0x00, 0xA9, 0xD6,  // s = (s + i*3) | 0
    0xC2, 0x03,                                                  // i++
    0xD3, 0xD1, 0x15, 0xED, 0xFF, 0xFF,                          // 23: if (i < n) goto 10
    0xD2, 0x48};

// n blocks: pushtrue, iftrue to the next instruction, then returnvoid.
std::vector<uint8_t> manyBlocks(int n) {
  std::vector<uint8_t> code;
  for (int i = 0; i < n; ++i) code.insert(code.end(), {0x26, 0x11, 0x00, 0x00, 0x00});
  code.push_back(0x47);
  return code;
}

// sum(o, n): s = 0; for (i = 0; i < n; i++) s = (s + o.x) | 0; return s
std::vector<uint8_t> slotReadLoop(uint32_t name) {
  bw::CodeAssembler a;
  auto top = a.newLabel(), check = a.newLabel();
  a.op(0x24).u8(0).op(0xD7);     // s = 0 (local 3)
  a.op(0x24).u8(0).op(0x63, 4);  // i = 0 (local 4)
  a.branch(0x10, check);
  a.bind(top).op(0x09);
  a.op(0xD3).op(0xD1).op(0x66, name).op(0xA0).op(0x24).u8(0).op(0xA9).op(0xD7);  // s = (s + o.x) | 0
  a.op(0xC2, 4);                                                                 // i++
  a.bind(check).op(0x62, 4).op(0xD2).branch(0x15, top);                          // if (i < n)
  a.op(0xD3).op(0x48);
  return a.finish();
}

// sum(o, n): s = 0; for (i = 0; i < n; i++) s = (s + o.m()) | 0; return s
std::vector<uint8_t> methodCallLoop(uint32_t name) {
  bw::CodeAssembler a;
  auto top = a.newLabel(), check = a.newLabel();
  a.op(0x24).u8(0).op(0xD7);
  a.op(0x24).u8(0).op(0x63, 4);
  a.branch(0x10, check);
  a.bind(top).op(0x09);
  a.op(0xD3).op(0xD1).op(0x46, name).u8(0).op(0xA0).op(0x24).u8(0).op(0xA9).op(0xD7);  // s = (s + o.m()) | 0
  a.op(0xC2, 4);
  a.bind(check).op(0x62, 4).op(0xD2).branch(0x15, top);
  a.op(0xD3).op(0x48);
  return a.finish();
}

// Methods 0-2 the loop and the generated bodies, 3 the slot read loop, 4
// P.m (returns this.x), 5-6 class P's initializers (P: sealed, x:int), 7
// the script's, 8 the method call loop.
struct World : testing::LibraryWorld {
  std::vector<PrecompiledFn> fns;
  bw::Bytes block;
  std::unique_ptr<testing::RcRoot<ClassClosure>> pClass;
  std::unique_ptr<testing::RcRoot<ScriptObject>> instance;
  World() {
    bw::BlockWriter w;
    auto& p = w.pool();
    uint32_t x = p.publicName("x");
    auto body = [&](const std::vector<uint8_t>& code, int params, uint32_t locals) {
      bw::MethodDesc d;
      d.name = p.string("m");
      for (int i = 0; i < params; ++i) d.paramTypes.push_back(bw::kNone);
      uint32_t m = w.addMethod(d);
      bw::BodyDesc b(m, code);
      b.limits(4, locals, 0, 1);
      w.addBody(b);
      return m;
    };
    for (const std::vector<uint8_t>& code : {kLoop, manyBlocks(100000), manyBlocks(200000)}) body(code, 1, 4);
    body(slotReadLoop(x), 2, 5);
    uint32_t mName = p.publicName("m");
    uint32_t m = body({0xD0, 0x66, uint8_t(x), 0x48}, 0, 1);
    bw::ClassDesc pc(p.publicName("P"), body({0x47}, 0, 1), body({0x47}, 0, 1));
    pc.extends(p.publicName("Object")).withFlags(bw::instance_flags::kSealed);
    pc.instanceTrait(bw::Trait::slot(x, 1, p.publicName("int"))).instanceTrait(bw::Trait::method(mName, m));
    w.addClass(pc);
    uint32_t init = w.addMethod(bw::MethodDesc());
    w.addBody(bw::BodyDesc(init, {0x47}));
    w.addScript(bw::ScriptDesc(init));
    body(methodCallLoop(mName), 2, 5);
    block = w.finish();
    fns.assign(9, nullptr);
    setUpLibrary(block, fns.data(), 9, nullptr);
    pClass = std::make_unique<testing::RcRoot<ClassClosure>>(
        c(), top()->newClass(pool_->instanceTraits[0], top()->objectClass(), scope_->get()));
    Atom argv[1] = {kNullObjectAtom};
    instance = std::make_unique<testing::RcRoot<ScriptObject>>(
        c(), static_cast<ScriptObject*>(atomPointer(pClass->get()->construct(0, argv))));
    top()->setPublicProperty(instance->get()->toAtom(), "x", atomFromInt32(1));
  }
  ~World() {
    instance.reset();
    pClass.reset();
    tearDownLibrary();
    tearDown();
  }
};

void BM_InterpretedIntegerLoop(benchmark::State& state) {
  World w;
  MethodEnv* env = w.newEnv(0);
  int64_t n = state.range(0);
  for (auto _ : state) {
    Atom argv[2] = {kUndefinedAtom, atomFromInt32(int32_t(n))};
    benchmark::DoNotOptimize(env->invoke(1, argv));
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_InterpretedIntegerLoop)->Arg(1000000)->UseRealTime()->Unit(benchmark::kMillisecond);

// sum(o, n) by loop method `method` over the instance (x = 1, so the sum is n).
void runInstanceLoop(benchmark::State& state, uint32_t method) {
  World w;
  MethodEnv* env = w.newEnv(method);
  int64_t n = state.range(0);
  for (auto _ : state) {
    Atom argv[3] = {kUndefinedAtom, w.instance->get()->toAtom(), atomFromInt32(int32_t(n))};
    if (env->invoke(2, argv) != atomFromInt32(int32_t(n))) state.SkipWithError("wrong sum");
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Per read: the loop's own instructions and one late-bound slot read.
void BM_InterpretedSlotReadLoop(benchmark::State& state) { runInstanceLoop(state, 3); }
BENCHMARK(BM_InterpretedSlotReadLoop)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Per call: the loop's own instructions, one late-bound method call and the
// method's slot read.
void BM_InterpretedMethodCallLoop(benchmark::State& state) { runInstanceLoop(state, 8); }
BENCHMARK(BM_InterpretedMethodCallLoop)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_VerifyBlocks(benchmark::State& state) {
  World w;
  uint32_t method = state.range(0) == 100000 ? 1 : 2;
  MethodEnv* env = w.newEnv(method);
  MethodInfo* m = w.pool_->methods[method];
  for (auto _ : state) exec::verifyMethod(m, env);
  state.SetBytesProcessed(state.iterations() * (5 * state.range(0) + 1));
}
BENCHMARK(BM_VerifyBlocks)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_interpreter
