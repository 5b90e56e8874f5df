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
#include "headless_player_world.h"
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

// Times two script calls on a mouse event in a headless player: its toString and its clone. The
// class adds a rooted player toplevel to the base world and hands out the event and its methods as
// plain pointers, which the callers root. Both benchmarks build a world, root the event, look the
// method up once, root that too, and then call it in the loop with the event as receiver, so
// neither set-up nor look-up is timed.
class InputWorld : public HeadlessPlayerWorld {
 public:
  InputWorld() {
    top_ = std::make_unique<GCRoot<Toplevel>>(player_->collector(), core()->createPlayerToplevel());
  }
  // The root is dropped here, while the base class's player and its collector still exist.
  ~InputWorld() { top_.reset(); }
  Toplevel* top() { return top_->get(); }
  Collector* collector() { return player_->collector(); }
  // The mouse event the peer formats: every argument given.
  ScriptObject* mouseEvent() {
    // Slot 0 is the receiver, null for a construction, and the arguments follow it: 15 atoms go
    // with a count of 14.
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
  // The property is cast unchecked, so `name` must be a public property holding a function object.
  ScriptObject* method(ScriptObject* o, const char* name) {
    return static_cast<ScriptObject*>(atomPointer(top()->getPublicProperty(o->toAtom(), name)));
  }

 private:
  std::unique_ptr<GCRoot<Toplevel>> top_;
};

void BM_MouseEventToString(benchmark::State& state) {
  InputWorld w;
  // Both roots are declared after `w`, so they are destroyed before the world whose collector they
  // use.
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
    // The result isn't kept, so each pass leaves its clone for the heap to reclaim.
    benchmark::DoNotOptimize(clone.get()->call(0, self));
  }
}
BENCHMARK(BM_MouseEventClone);

}  // namespace

}  // namespace bench_input_events
