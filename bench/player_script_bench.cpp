// The player's script core: start-up to the first frame with it beside the
// plain core, its construction alone, the frame's queued work on empty
// queues, 1,000 queued constructions (each a real script object made by
// its class's constructor) beside the same constructions made directly, and an armed
// guarded entry beside a bare call.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "gc/collector/enter_scope.h"
#include "gc/heap/heap_config.h"
#include "gc/heap/page_heap.h"
#include "movie_writer.h"
#include "platform/time/clock.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/platform_player.h"
#include "player/core/player/player_host.h"
#include "player/core/runtime/app_runtime.h"
#include "stage/list/display_list.h"
#include "stage/list/display_node.h"
#include "player/script/player_script_core.h"
#include "player/script/queued_work.h"
#include "render/shapes/shape_test_host.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/toplevel.h"
#include "vm/exec/toplevel/builtin_toplevel.h"

namespace bench_player_script {

namespace {

using tq::moviewriter::BodyForm;
using tq::moviewriter::MovieWriter;

// The first call creates the process heap and later calls find it in place, so the benchmarks can
// run in any order or alone.
void ensureHeap() {
  if (!tq::processHeap()) tq::heapInit(tq::HeapConfig());
}

// Writes a movie of one empty frame, so that no content is mixed into the start-up time. The rate
// 60 << 8 is 60 in 8.8 fixed point, which fits the clock step in startUp.
std::vector<uint8_t> oneFrame() {
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 1).fileAttributes(8).showFrame().end();
  return w.file(BodyForm::kPlain);
}

// Builds the whole runtime anew in each iteration; the factory is the one thing that differs
// between the two callers. Platform and factory are set before init, and the player is fetched
// after it.
void startUp(benchmark::State& state, tq::ScriptCoreFactory factory) {
  ensureHeap();
  const std::vector<uint8_t> movie = oneFrame();
  for (auto _ : state) {
    tq::VirtualClock clock;
    tq::HeadlessPlatformPlayer platform(&clock);
    tq::AppRuntime* runtime = tq::getAppRuntime();
    runtime->setPlatform(&platform);
    runtime->setScriptCoreFactory(factory);
    runtime->init("/tmp", "app:/main.qpv", false, false, nullptr);
    tq::CorePlayer* p = runtime->player();
    p->loadRootMovie(movie.data(), movie.size());
    // The virtual clock moves when told to, so each pass advances it by a sixtieth of a second
    // (16,667 microseconds) before DoPlay. The loop ends once the root timeline's frame index is
    // no longer negative.
    while (p->rootTimeline()->currentFrame() < 0) {
      clock.advanceMicroseconds(16667);
      p->DoPlay(true);
    }
    // Shutdown isn't timed, but it has to happen here: the runtime was given a pointer to this
    // iteration's platform, which goes out of scope at the closing brace.
    state.PauseTiming();
    tq::shutdownAppRuntime();
    state.ResumeTiming();
  }
}

void BM_StartUpPlainCore(benchmark::State& state) { startUp(state, tq::makePlainScriptCore); }
void BM_StartUpPlayerScriptCore(benchmark::State& state) { startUp(state, tq::makePlayerScriptCore); }

// Constructs as a symbol's class would: a new instance of a script class
// (the builtin Object class, through its constructor) becomes the node's
// object, so both the queued and the direct runs do a real constructor's
// allocation and call, and the queue's own cost shows beside it.
class Host final : public tq::DisplayScriptHost {
 public:
  void constructScriptObject(tq::PlayerScriptCore&, tq::CoreDisplayObject* n) override {
    // Slot 0 is the receiver and isn't counted, hence a count of 0 with an array of one.
    tq::Atom argv[1] = {tq::kNullObjectAtom};
    tq::Atom made = cls->construct(0, argv);
    n->setScriptPeer(static_cast<tq::ScriptObject*>(tq::atomPointer(made)));
  }
  bool hasFrameScript(tq::CoreDisplayObject*) override { return false; }
  void runFrameScript(tq::CoreDisplayObject*) override {}
  // Has to be set before the first construction; CoreFixture does so once the toplevel exists.
  tq::ClassClosure* cls = nullptr;
};

// A live player with the script core, a rooted toplevel and a rooted stage node, shared by the
// benchmarks that need a working queue. The members depend on one another, so both the set-up and
// the tear-down follow a fixed order.
struct CoreFixture {
  CoreFixture() {
    ensureHeap();
    player = tq::createPlayer(&globals, nullptr, nullptr, &platform, tq::makePlayerScriptCore);
    // Held by pointer so that the scope outlasts the constructor and can be closed before the
    // player is deleted.
    scope = std::make_unique<tq::CollectorEnterScope>(player->collector());
    core = static_cast<tq::PlayerScriptCore*>(player->scriptCore());
    top = std::make_unique<tq::GCRoot<tq::Toplevel>>(player->collector(),
                                                    tq::createBuiltinToplevel(core, nullptr));
    core->setDisplayScriptHost(&host);
    host.cls = top->get()->objectClass();
    list = std::make_unique<tq::DisplayList>(player->collector(), &shapeHost);
    stage = std::make_unique<tq::GCRoot<tq::CoreDisplayObject>>(player->collector(),
                                                               tq::CoreDisplayObject::create(*list));
  }
  // The roots and the enter scope belong to the player's collector, so they go while the player
  // still exists. Left to the members' own destructors, they would run after the delete. The
  // globals were handed to createPlayer and therefore go last.
  ~CoreFixture() {
    stage.reset();
    top.reset();
    scope.reset();
    delete player;
    list.reset();  // its nodes went with the player's collector
    globals.destroy();
  }
  // Attaches the new nodes to the rooted stage. The returned vector holds plain pointers and is no
  // root itself.
  std::vector<tq::CoreDisplayObject*> children(int n) {
    std::vector<tq::CoreDisplayObject*> out;
    for (int i = 0; i < n; ++i) {
      tq::CoreDisplayObject* c = tq::CoreDisplayObject::create(*list);
      list->addChild(stage->get(), c);
      out.push_back(c);
    }
    return out;
  }
  tq::VirtualClock clock;
  tq::HeadlessPlatformPlayer platform{&clock};
  tq::CoreGlobals globals;
  tq::CorePlayer* player = nullptr;
  std::unique_ptr<tq::CollectorEnterScope> scope;
  tq::PlayerScriptCore* core = nullptr;
  std::unique_ptr<tq::GCRoot<tq::Toplevel>> top;
  tq::TestShapeHost shapeHost;
  std::unique_ptr<tq::DisplayList> list;
  std::unique_ptr<tq::GCRoot<tq::CoreDisplayObject>> stage;
  Host host;
};

// The player runs on the plain core, and further script cores are built against it and deleted, so
// the time covers construction and destruction together. The inner block closes the enter scope
// before the player is deleted.
void BM_CoreConstruction(benchmark::State& state) {
  ensureHeap();
  tq::VirtualClock clock;
  tq::HeadlessPlatformPlayer platform(&clock);
  tq::CoreGlobals globals;
  tq::CorePlayer* player = tq::createPlayer(&globals, nullptr, nullptr, &platform, tq::makePlainScriptCore);
  {
    tq::CollectorEnterScope scope(player->collector());
    for (auto _ : state) {
      auto* core = new tq::PlayerScriptCore(player, tq::PlayerScriptCoreOptions{});
      benchmark::DoNotOptimize(core);
      delete core;
    }
  }
  delete player;
  globals.destroy();
}

void BM_ExecuteQueuedEmpty(benchmark::State& state) {
  CoreFixture f;
  for (auto _ : state) f.core->executeQueuedActions();
}

void BM_QueuedConstructions1000(benchmark::State& state) {
  CoreFixture f;
  std::vector<tq::CoreDisplayObject*> nodes = f.children(1000);
  for (auto _ : state) {
    for (tq::CoreDisplayObject* n : nodes) {
      // Clears the object made in the previous iteration, so that each round starts from nodes
      // without one. The direct benchmark pays for the same clearing.
      n->setScriptPeer(nullptr);
      f.core->enqueueConstruction(n);
    }
    f.core->executeQueuedActions();
  }
}

void BM_DirectConstructions1000(benchmark::State& state) {
  CoreFixture f;
  std::vector<tq::CoreDisplayObject*> nodes = f.children(1000);
  for (auto _ : state) {
    for (tq::CoreDisplayObject* n : nodes) n->setScriptPeer(nullptr);
    // Calls the host just as it is set up for the queue, so the difference from the queued run is
    // the cost of queueing and draining.
    for (tq::CoreDisplayObject* n : nodes) f.host.constructScriptObject(*f.core, n);
  }
}

void BM_GuardedEntry(benchmark::State& state) {
  CoreFixture f;
  int calls = 0;
  for (auto _ : state) f.core->runGuarded(f.top->get(), [&] { benchmark::DoNotOptimize(++calls); });
}

void BM_BareCall(benchmark::State& state) {
  int calls = 0;
  // The compiler may inline this call, so the figure is a floor: little more than the increment
  // that DoNotOptimize keeps alive.
  auto fn = [&] { benchmark::DoNotOptimize(++calls); };
  for (auto _ : state) {
    benchmark::ClobberMemory();
    fn();
  }
}

}  // namespace

BENCHMARK(BM_StartUpPlainCore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUpPlayerScriptCore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreConstruction)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExecuteQueuedEmpty);
BENCHMARK(BM_QueuedConstructions1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectConstructions1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GuardedEntry);
BENCHMARK(BM_BareCall);

}  // namespace bench_player_script
