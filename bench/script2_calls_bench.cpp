// Script-2 calls from the player: one call of a native function object
// through CorePlayer::callScript2Function (argument pushed, result popped),
// beside Node calling a builtin (bench/script2_calls_peer.js); and 10,000
// script-2 intervals made, fired once and cleared, beside Node's
// setInterval/clearInterval (the same peer script); and one named event
// broadcast to 1,000 listeners through CorePlayer::broadcastEvent and the
// object's own broadcastMessage (the object natives' listener walk, each
// listener's handler a native function), beside Node's EventEmitter.emit
// to 1,000 listeners.
#include <benchmark/benchmark.h>

#include "gc/collector/collector.h"
#include "gc/collector/enter_scope.h"
#include "gc/heap/heap_config.h"
#include "gc/heap/page_heap.h"
#include "platform/time/clock.h"
#include "player/core/player/platform_player.h"
#include "player/core/player/player_host.h"
#include "script2/natives/natives.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"

namespace bench_script2_calls {

namespace {

using tq::script2::NativeCallRecord;
using tq::script2::Script2Object;
using tq::script2::Script2Value;

// Drives a headless player through its script-2 entry points, with native functions as the
// targets. Each benchmark builds its own Fixture, which needs the process heap first and then
// holds the player, its entered collector and one callable object. Time moves only when a
// benchmark advances the virtual clock. The interval and broadcast benchmarks check their outcome
// after the loop and report an error instead of a figure if work was missed.
void ensureHeap() {
  if (!tq::processHeap()) tq::heapInit(tq::HeapConfig());
}

uint64_t calls = 0;
void identity(NativeCallRecord* r) {
  ++calls;
  r->result = r->arg(0);
}

struct Fixture {
  // The collector is entered before the first script object is created. fn is a raw pointer, and
  // holdFn is the value that keeps its object alive.
  Fixture() {
    ensureHeap();
    player = tq::createPlayer(&globals, nullptr, nullptr, &platform, tq::makePlainScriptCore);
    scope = std::make_unique<tq::CollectorEnterScope>(player->collector());
    fn = Script2Object::create(player->script2());
    fn->setNativeDispatcher(&identity);
    holdFn = Script2Value::fromObject(player->script2(), fn);
  }
  // The order matters: the value is cleared while the runtime exists, the scope is left before the
  // player takes its collector away, and the globals go last because the player was created on
  // them.
  ~Fixture() {
    holdFn = Script2Value();
    scope.reset();
    delete player;
    globals.destroy();
  }
  // Declared ahead of the platform, which takes its address on construction.
  tq::VirtualClock clock;
  tq::HeadlessPlatformPlayer platform{&clock};
  tq::CoreGlobals globals;
  tq::CorePlayer* player = nullptr;
  std::unique_ptr<tq::CollectorEnterScope> scope;
  Script2Object* fn = nullptr;
  Script2Value holdFn;
};

void BM_CallScript2FunctionNative(benchmark::State& state) {
  Fixture f;
  auto& stack = f.player->script2().argumentStack();
  Script2Value arg = Script2Value::fromInt(f.player->script2(), 7);
  for (auto _ : state) {
    // The call is told of one argument and leaves one result, so a push and a pop per round keep
    // the stack at the same depth.
    stack.push(arg);
    f.player->callScript2Function(nullptr, nullptr, Script2Value(), 1, false, f.fn, 0, 0);
    Script2Value r = stack.pop();
    benchmark::DoNotOptimize(r.word());
  }
}
BENCHMARK(BM_CallScript2FunctionNative);

void BM_TenThousandIntervals(benchmark::State& state) {
  Fixture f;
  auto& rt = f.player->script2();
  tq::TimerManager* timers = f.player->timers();
  std::vector<int32_t> ids(10000);
  Script2Value args[2] = {f.holdFn, Script2Value::fromInt(rt, 10)};
  for (auto _ : state) {
    // Selector 0 makes an interval from the function and its period and returns the id as a
    // number; selector 1, further down, clears the interval with that id.
    for (int i = 0; i < 10000; ++i)
      ids[i] = int32_t(f.player->script2IntervalFunction(0, args, 2).doubleValue());
    // Exactly one period, so every interval falls due once. The clock then stands still, so the
    // second fireTimers pass has no new period to fire.
    f.clock.advanceMilliseconds(10);
    timers->fireTimers();
    for (int i = 0; i < 10000; ++i) {
      Script2Value id = Script2Value::fromInt(rt, ids[i]);
      f.player->script2IntervalFunction(1, &id, 1);
    }
    timers->fireTimers();  // the purge frees the cleared ones
  }
  if (timers->size() != 0) state.SkipWithError("intervals left");
}
BENCHMARK(BM_TenThousandIntervals)->Unit(benchmark::kMillisecond);

uint64_t heard = 0;
// Adds the argument count rather than 1. A broadcast carries one argument, so each listener adds
// 1, and a handler called without its argument would show up as missing.
void countEvent(NativeCallRecord* r) { heard += uint64_t(r->argc); }

void BM_BroadcastToThousandListeners(benchmark::State& state) {
  Fixture f;
  auto& rt = f.player->script2();
  // One handler object is shared by all the listeners; only the listener objects differ.
  Script2Object* handler = Script2Object::create(rt);
  handler->setNativeDispatcher(&countEvent);
  Script2Value holdHandler = Script2Value::fromObject(rt, handler);
  Script2Value source = Script2Value::newObject(rt);
  Script2Value bm;
  tq::script2::makeNativeFunction(rt, 101, 12, false, &bm);
  source.object()->setMemberByName("broadcastMessage", bm);
  Script2Value listeners = Script2Value::newArray(rt);
  for (int i = 0; i < 1000; ++i) {
    // The local value goes at the end of each round, after which the array keeps the listener
    // alive.
    Script2Value l = Script2Value::newObject(rt);
    l.object()->setMemberByName("onTick", holdHandler);
    listeners.object()->push(l);
  }
  source.object()->setMemberByName("_listeners", listeners);
  Script2Value arg = Script2Value::fromInt(rt, 7);
  // The library may run this function several times while it settles the iteration count, and
  // heard is shared between those runs. Without the reset the check below would count earlier runs
  // too.
  heard = 0;
  for (auto _ : state) {
    bool handled = f.player->broadcastEvent(source.object(), "onTick", &arg, 1, false);
    benchmark::DoNotOptimize(handled);
  }
  // Three iterations, for example, must leave exactly 3,000.
  if (heard != uint64_t(state.iterations()) * 1000) state.SkipWithError("listeners missed");
}
BENCHMARK(BM_BroadcastToThousandListeners)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace bench_script2_calls

// Expands to main, which runs the benchmarks registered anywhere in the program, whichever file
// they are in.
BENCHMARK_MAIN();
