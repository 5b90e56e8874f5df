// The interpreter and the verifier: a hand-assembled integer loop
// (s = (s + i*3) | 0, the peer is bench/interp_loop_peer.js under
// `node --jitless`; both timed by the wall clock), and verification throughput over generated bodies of
// 10^5 and 2 x 10^5 blocks (doubling the body should about double the time).
#include <benchmark/benchmark.h>

#include <vector>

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

struct World : testing::LibraryWorld {
  std::vector<PrecompiledFn> fns;
  bw::Bytes block;
  World() {
    bw::BlockWriter w;
    auto& p = w.pool();
    for (const std::vector<uint8_t>& code : {kLoop, manyBlocks(100000), manyBlocks(200000)}) {
      bw::MethodDesc d;
      d.name = p.string("m");
      d.paramTypes = {bw::kNone};
      uint32_t m = w.addMethod(d);
      bw::BodyDesc b(m, code);
      b.limits(4, 4, 0, 1);
      w.addBody(b);
    }
    uint32_t init = w.addMethod(bw::MethodDesc());
    w.addBody(bw::BodyDesc(init, {0x47}));
    w.addScript(bw::ScriptDesc(init));
    block = w.finish();
    fns.assign(4, nullptr);
    setUpLibrary(block, fns.data(), 4, nullptr);
  }
  ~World() {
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
