// The input events' script halves in a player toplevel: MouseEvent.toString
// (17 properties, its stage point computed; Node peer:
// bench/input_events_peer.js builds the same text), and a MouseEvent's
// clone through its constructor.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "api/library/api_library.h"
#include "gc/collector/enter_scope.h"
#include "gc/heap/heap_config.h"
#include "gc/heap/page_heap.h"
#include "platform/time/clock.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "player/script/player_script_core.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/values/atom.h"

namespace bench_input_events {

namespace {

using namespace tq;

class InputWorld {
 public:
  InputWorld() {
    if (!processHeap()) heapInit(HeapConfig());
    api_library::registerWithPlayer();
    clock_ = std::make_unique<VirtualClock>();
    platform_ = std::make_unique<HeadlessPlatformPlayer>(clock_.get());
    globals_ = std::make_unique<CoreGlobals>();
    player_ = createPlayer(globals_.get(), nullptr, nullptr, platform_.get(), makePlayerScriptCore);
    scope_ = std::make_unique<CollectorEnterScope>(player_->collector());
    top_ = std::make_unique<GCRoot<Toplevel>>(player_->collector(), core()->createPlayerToplevel());
  }
  ~InputWorld() {
    top_.reset();
    scope_.reset();
    delete player_;
    globals_->destroy();
  }
  PlayerScriptCore* core() { return static_cast<PlayerScriptCore*>(player_->scriptCore()); }
  Toplevel* top() { return top_->get(); }
  Collector* collector() { return player_->collector(); }
  // The mouse event the peer formats: every argument given.
  ScriptObject* mouseEvent() {
    Atom argv[15] = {kNullObjectAtom,
                     core()->internStringLatin1("mouseDown")->toAtom(),
                     kTrueAtom,
                     kFalseAtom,
                     atomFromDouble(collector(), 10.5),
                     atomFromDouble(collector(), 4),
                     kNullObjectAtom,
                     kTrueAtom,
                     kFalseAtom,
                     kTrueAtom,
                     kTrueAtom,
                     atomFromInt32(1),
                     kFalseAtom,
                     kFalseAtom,
                     atomFromInt32(2)};
    return static_cast<ScriptObject*>(atomPointer(core()->apiClass(top(), 318)->construct(14, argv)));
  }
  ScriptObject* method(ScriptObject* o, const char* name) {
    return static_cast<ScriptObject*>(atomPointer(top()->getPublicProperty(o->toAtom(), name)));
  }

 private:
  std::unique_ptr<VirtualClock> clock_;
  std::unique_ptr<HeadlessPlatformPlayer> platform_;
  std::unique_ptr<CoreGlobals> globals_;
  CorePlayer* player_ = nullptr;
  std::unique_ptr<CollectorEnterScope> scope_;
  std::unique_ptr<GCRoot<Toplevel>> top_;
};

void BM_MouseEventToString(benchmark::State& state) {
  InputWorld w;
  GCRootRC<ScriptObject> e(w.collector(), w.mouseEvent());
  GCRootRC<ScriptObject> toString(w.collector(), w.method(e.get(), "toString"));
  for (auto _ : state) {
    Atom self[1] = {e.get()->toAtom()};
    benchmark::DoNotOptimize(toString.get()->call(0, self));
  }
}
BENCHMARK(BM_MouseEventToString);

void BM_MouseEventClone(benchmark::State& state) {
  InputWorld w;
  GCRootRC<ScriptObject> e(w.collector(), w.mouseEvent());
  GCRootRC<ScriptObject> clone(w.collector(), w.method(e.get(), "clone"));
  for (auto _ : state) {
    Atom self[1] = {e.get()->toAtom()};
    benchmark::DoNotOptimize(clone.get()->call(0, self));
  }
}
BENCHMARK(BM_MouseEventClone);

}  // namespace

}  // namespace bench_input_events
