// The script debugger's cost in running code: the interpreter's integer
// loop (as bench/interpreter_bench.cpp's, with a line instruction at the
// loop body and one at its condition, as a debug build of the loop has)
// run with no debugger, with one attached and no breakpoint, and with a
// breakpoint on a line the loop never reaches. Each round alternates the
// three in one process (BM_..._Detached / _Attached / _AttachedBreakpoint).
// Then a precompiled method called through its typed entry, installed
// with and without the debugger's call wrapper (BM_PrecompiledCall_*), the
// wrapped one with a debugger attached that has nothing pending. Then a
// halt at a breakpoint 100 frames deep, served to a loopback debugger
// peer (BM_HaltListing100).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "diagnostics/debugger/player_debugger.h"
#include "diagnostics/debugger/test_support.h"
#include "vm/blockwriter/code_assembler.h"
#include "vm/core/model/method_env.h"
#include "vm/exec/debug/script_debugger.h"
#include "vm/exec/manager/library_world.h"

namespace bench_debugger {

namespace {

using namespace tq;
namespace bw = tq::blockwriter;

// loop(n): s = 0; for (i = 0; i < n; i++) s = (s + i*3) | 0; return s
std::vector<uint8_t> debugLoop() {
  bw::CodeAssembler a;
  auto top = a.newLabel(), check = a.newLabel();
  a.op(0xF1, 1).op(0xF0, 1);
  a.op(0x24).u8(0).op(0xD6).op(0x24).u8(0).op(0xD7);
  a.branch(0x10, check);
  a.bind(top).op(0x09).op(0xF0, 3);
  a.op(0xD2).op(0xD3).op(0x24).u8(3).op(0xA2).op(0xA0).op(0x24).u8(0).op(0xA9).op(0xD6);
  a.op(0xC2, 3);
  a.bind(check).op(0xF0, 2).op(0xD3).op(0xD1).branch(0x15, top);
  a.op(0xF0, 5).op(0xD2).op(0x48);
  return a.finish();
}

class QuietDebugger : public ScriptDebugger {
 public:
  using ScriptDebugger::ScriptDebugger;
  void enterDebugger() override { ++stops; }
  int64_t stops = 0;
};

// twice(x) = x * 2, as precompiled code.
uint64_t twice(MethodEnv*, int32_t, uint64_t* a) { return uint64_t(atomFromInt32(int32_t(atomGetInt(Atom(a[1])) * 2))); }

struct World : testing::LibraryWorld {
  std::vector<PrecompiledFn> fns;
  bw::Bytes block;
  World() {
    bw::BlockWriter w;
    auto& p = w.pool();
    p.string("loop.as");
    bw::MethodDesc d;
    d.name = p.string("loop");
    d.paramTypes = {bw::kNone};
    uint32_t m = w.addMethod(d);
    bw::BodyDesc b(m, debugLoop());
    b.limits(4, 4, 0, 1);
    w.addBody(b);
    bw::MethodDesc t;
    t.name = p.string("twice");
    t.paramTypes = {bw::kNone};
    w.addMethod(t);
    uint32_t init = w.addMethod(bw::MethodDesc());
    w.addBody(bw::BodyDesc(init, {0x47}));
    w.addScript(bw::ScriptDesc(init));
    block = w.finish();
    fns.assign(3, nullptr);
    fns[1] = twice;
    setUpLibrary(block, fns.data(), 3, nullptr);
  }
  ~World() {
    tearDownLibrary();
    tearDown();
  }
};

enum Mode { kDetached, kAttached, kAttachedBreakpoint };

void runLoop(benchmark::State& state, Mode mode) {
  World w;
  std::unique_ptr<QuietDebugger> debugger;
  if (mode != kDetached) {
    debugger = std::make_unique<QuietDebugger>(w.core(), 0);
    debugger->attach();
    debugger->registerBlock(w.pool_, w.block.size());
    if (mode == kAttachedBreakpoint) debugger->blockInfoAt(0)->findSource("loop.as")->setBreakpoint(5);
  }
  MethodEnv* env = w.newEnv(0);
  const int64_t n = state.range(0);
  for (auto _ : state) {
    Atom argv[2] = {kUndefinedAtom, atomFromInt32(int32_t(n))};
    benchmark::DoNotOptimize(env->invoke(1, argv));
  }
  if (debugger && debugger->stops != state.iterations() * (mode == kAttachedBreakpoint))
    state.SkipWithError("unexpected stops");
  debugger.reset();
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_DebugLoop_Detached(benchmark::State& s) { runLoop(s, kDetached); }
void BM_DebugLoop_Attached(benchmark::State& s) { runLoop(s, kAttached); }
void BM_DebugLoop_AttachedBreakpoint(benchmark::State& s) { runLoop(s, kAttachedBreakpoint); }
BENCHMARK(BM_DebugLoop_Detached)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DebugLoop_Attached)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DebugLoop_AttachedBreakpoint)->Arg(1000000)->Unit(benchmark::kMillisecond);

void runCalls(benchmark::State& state, bool wrapped) {
  World w;
  w.core_->debuggerAttached = wrapped;  // decides the entry installed
  // Wrapped: a debugger attached (no breakpoint, step, trace or halt), as
  // a debugging player runs its precompiled code.
  std::unique_ptr<QuietDebugger> debugger;
  if (wrapped) {
    debugger = std::make_unique<QuietDebugger>(w.core(), 0);
    debugger->attach();
    debugger->registerBlock(w.pool_, w.block.size());
  }
  MethodEnv* env = w.newEnv(1);
  int64_t sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      uint64_t args[2] = {0, uint64_t(atomFromInt32(i))};
      sum += atomGetInt(Atom(env->callTyped(1, args)));
    }
  }
  benchmark::DoNotOptimize(sum);
  if (debugger && debugger->stops) state.SkipWithError("unexpected stops");
  debugger.reset();
  state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_PrecompiledCall_Direct(benchmark::State& s) { runCalls(s, false); }
void BM_PrecompiledCall_Wrapped(benchmark::State& s) { runCalls(s, true); }
BENCHMARK(BM_PrecompiledCall_Direct)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrecompiledCall_Wrapped)->Unit(benchmark::kMicrosecond);

// rec(f, n): line 10 if (n > 0) line 11 return f(f, n - 1); line 12 return 0.
bw::Bytes recursionBlock() {
  bw::BlockWriter w;
  auto& p = w.pool();
  p.string("deep.as");
  bw::CodeAssembler c;
  auto recurse = c.newLabel();
  c.op(0xF1, 1).op(0xF0, 10).op(0xD2).op(0x24).u8(0).branch(0x17, recurse);
  c.op(0xF0, 12).op(0x24).u8(0).op(0x48);
  c.bind(recurse).op(0xF0, 11).op(0xD1).op(0x20).op(0xD1).op(0xD2).op(0xC1).op(0x41, 2).op(0x48);
  bw::MethodDesc d;
  d.name = p.string("rec");
  d.paramTypes = {bw::kNone, bw::kNone};
  bw::BodyDesc b(w.addMethod(d), c.finish());
  b.limits(5, 4, 0, 1);
  w.addBody(b);
  uint32_t init = w.addMethod(bw::MethodDesc());
  w.addBody(bw::BodyDesc(init, {0x47}));
  w.addScript(bw::ScriptDesc(init));
  return w.finish();
}

class PlainHost : public DebugPlayerHost {
 public:
  DebuggerSettings debuggerSettings() const override { return settings; }
  DebuggerSettings settings;
};

// From the call that builds the 100 frames (so an upper bound of the
// halt's own time) to the peer holding the whole frame list (27); the peer
// then continues (15) and the script returns.
void BM_HaltListing100(benchmark::State& state) {
  using namespace tq::debugtest;
  testing::LibraryWorld w;
  bw::Bytes block = recursionBlock();
  PrecompiledFn fns[2] = {nullptr, nullptr};
  w.setUpLibrary(block, fns, 2, nullptr);
  PeerServer server;
  PlainHost host;
  host.settings.machine = "127.0.0.1";
  host.settings.connectPort = server.port();
  auto group = std::make_shared<DebugSessionGroup>();
  {
    DebugSession session(&host);
    session.attach(group);
    session.setPassword("pw");
    Peer peer(server.accept());
    auto pump = [&] { session.pollFrame(); };
    const bool greeted = peer.until(15, pump).has_value();
    PlayerDebugger debugger(w.core(), &session);
    debugger.attach();
    debugger.registerBlock(w.pool_, block.size());
    auto script = peer.until(14, pump);
    if (!greeted || !script || !peer.send(17, PayloadBuilder().u32(1).u32(script->word(0) | 12u << 16)) ||
        !peer.until(19, pump)) {
      state.SkipWithError("no session");
    } else {
      MethodEnv* env = w.newEnv(0);
      Atom f = env->newFunction(w.pool_->methods[0], nullptr, 0)->toAtom();
      // One peer thread for the whole run, waiting in the socket's poll:
      // per halt it notes when the listing is whole, then continues.
      using Clock = std::chrono::steady_clock;
      std::atomic<int64_t> listedAt{0};
      std::atomic<uint32_t> listings{0}, frames{0};
      std::atomic<bool> done{false};
      std::thread tool([&] {
        while (!done.load()) {
          auto stack = peer.until(27);
          if (!stack) return;
          listedAt.store(Clock::now().time_since_epoch().count());
          frames.store(stack->word(4));
          listings.fetch_add(1);
          if (!peer.until(17) || !peer.send(15)) return;
        }
      });
      uint32_t seen = 0;
      for (auto _ : state) {
        Atom argv[3] = {kUndefinedAtom, f, atomFromInt32(99)};
        const int64_t start = Clock::now().time_since_epoch().count();
        benchmark::DoNotOptimize(env->invoke(2, argv));
        while (listings.load() == seen) std::this_thread::yield();
        ++seen;
        state.SetIterationTime(std::chrono::duration<double>(Clock::duration(listedAt.load() - start)).count());
        if (frames.load() != 100) {
          state.SkipWithError("not a 100-frame listing");
          break;
        }
      }
      // The peer's last wait ends with its own end of the connection.
      done.store(true);
      ::shutdown(peer.fd(), SHUT_RDWR);
      tool.join();
    }
    debugger.detach();
  }
  w.tearDownLibrary();
  w.tearDown();
}
BENCHMARK(BM_HaltListing100)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace bench_debugger
