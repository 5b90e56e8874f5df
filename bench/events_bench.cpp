// The script halves of events and timers in a movie's toplevel (the events
// test movie's quiet document class): a script dispatchEvent to ten
// dispatchers with one script listener each (Node peer:
// bench/dispatch_peer.js), Event.toString (bench/events_peer.js builds the
// same text), one frame's "enterFrame" broadcast to 1,000 script listeners,
// one firing of 1,000 running Timers with a listener each (Node peer:
// 1,000 setIntervals, bench/events_peer.js), and a press as a scenario
// gives it reaching a script "mouseDown" listener on a drawn sprite through
// the stage's hit test, the event chain and the precompiled call (Node
// peer: bench/press_peer.js, EventTarget.dispatchEvent to one listener).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "api/library/api_library.h"
#include "document_movie.h"
#include "gc/collector/enter_scope.h"
#include "gc/heap/heap_config.h"
#include "gc/heap/page_heap.h"
#include "headless_player_world.h"
#include "movie_writer.h"
#include "platform/time/clock.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/entry_guard.h"
#include "player/core/player/platform_player.h"
#include "player/core/player/pointer_dispatch.h"
#include "player/core/player/timer_manager.h"
#include "player/display/events/event_dispatcher.h"
#include "player/display/player_stage/player_stage.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/script/player_script_core.h"
#include "player/script/queued_work.h"
#include "vm/core/errors/call_stack.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/exec/loader/block_loader.h"
#include "vm/exec/pc/record.h"

namespace eventsdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace bench_events {

namespace {

using namespace tq;

// A player with the events movie's Probes document class at its root;
// `withStage` puts the root on a playing stage that takes pointer input.
class EventsWorld : public HeadlessPlayerWorld {
 public:
  explicit EventsWorld(bool withStage = false) : HeadlessPlayerWorld(&eventsdoc::gen::kRecord) {
    if (withStage) {
      auto s = std::make_unique<PlayerStage>(*player_, "");
      stage_ = s.get();
      player_->setScreen(std::move(s));
    }
    std::vector<uint8_t> file = tq::bench_support::documentMovie(eventsdoc::gen::kRecord, "tq.eventsdoc.Probes");
    player_->loadRootMovie(file.data(), file.size());
    if (withStage) player_->DoPlay(true);
    movie_ = player_->rootTimeline();
    runToFrame(*movie_, 0);
    if (!root()) core()->executeQueuedActions();
  }
  Toplevel* top() { return core()->movieToplevel(movie_); }
  ScriptObject* root() { return core()->movieRootObject(movie_); }
  Atom str(const char* s) { return core()->internStringLatin1(s)->toAtom(); }
  Atom make(uint32_t cls, std::vector<Atom> args = {}) {
    args.insert(args.begin(), kNullObjectAtom);
    return core()->apiClass(top(), cls)->construct(int32_t(args.size() - 1), args.data());
  }
  Atom call(Atom object, const char* name, std::vector<Atom> args = {}) {
    Atom fn = top()->getPublicProperty(object, name);
    args.insert(args.begin(), object);
    return static_cast<ScriptObject*>(atomPointer(fn))->call(int32_t(args.size() - 1), args.data());
  }
  Atom listener() { return top()->getPublicProperty(root()->toAtom(), "listen"); }
  template <class F>
  void asMovieCode(F&& fn) {
    void* code = core()->movieCodeContext(movie_);
    CallFrameScope running(core(), reinterpret_cast<uintptr_t>(code) | CallFrameLink::kHostContextBit);
    fn();
  }
  CorePlayer* player() { return player_; }
  VirtualClock* clock() { return clock_.get(); }
  PlayerStage* stage() { return stage_; }

 private:
  PlayerStage* stage_ = nullptr;
  LoadedMovie* movie_ = nullptr;
};

constexpr uint32_t kEventDispatcher = 314, kEvent = 315, kTimer = 326, kSprite = 533;

// Ten dispatchers, a listener each, a new Event to each per round.
void BM_ScriptDispatchTen(benchmark::State& state) {
  EventsWorld w;
  std::vector<std::unique_ptr<GCRootRC<ScriptObject>>> targets;
  for (int i = 0; i < 10; ++i) {
    Atom d = w.make(kEventDispatcher);
    w.call(d, "addEventListener", {w.str("ping"), w.listener()});
    targets.push_back(std::make_unique<GCRootRC<ScriptObject>>(w.player()->collector(),
                                                               static_cast<ScriptObject*>(atomPointer(d))));
  }
  GCRootRC<String> ping(w.player()->collector(), w.core()->internStringLatin1("ping"));
  ClassClosure* eventClass = w.core()->apiClass(w.top(), kEvent);
  std::vector<std::unique_ptr<GCRootRC<ScriptObject>>> methods;
  for (auto& t : targets)
    methods.push_back(std::make_unique<GCRootRC<ScriptObject>>(
        w.player()->collector(),
        static_cast<ScriptObject*>(atomPointer(w.top()->getPublicProperty(t->get()->toAtom(), "dispatchEvent")))));
  for (auto _ : state)
    for (size_t i = 0; i < targets.size(); ++i) {
      // On the stack, where the collector sees them.
      Atom made[2] = {kNullObjectAtom, ping.get()->toAtom()};
      Atom argv[2] = {targets[i]->get()->toAtom(), eventClass->construct(1, made)};
      benchmark::DoNotOptimize(methods[i]->get()->call(1, argv));
    }
}
BENCHMARK(BM_ScriptDispatchTen);

// A ten-deep chain of sprites with three script listeners a level (distinct
// closures, bubble phase), a bubbling Event sent from the leaf: 30 listener
// calls a dispatch, as bench/dispatch_peer.js makes 30 on Node's
// EventTarget. Argument 0: a new Event each round; 1: the same Event sent
// again each round (each dispatch after the first sends its copy).
void BM_ScriptDispatchTenDeep(benchmark::State& state) {
  EventsWorld w(true);  // display objects link into a list only under a screen
  std::vector<std::unique_ptr<GCRootRC<ScriptObject>>> chain;
  for (int i = 0; i < 10; ++i) {
    chain.push_back(std::make_unique<GCRootRC<ScriptObject>>(
        w.player()->collector(), static_cast<ScriptObject*>(atomPointer(w.make(kSprite)))));
    const Atom s = chain.back()->get()->toAtom();
    for (int k = 0; k < 3; ++k) {
      const Atom listener = w.call(w.root()->toAtom(), "fresh");
      w.call(s, "addEventListener", {w.str("ping"), listener});
    }
    if (i) w.call(chain[size_t(i) - 1]->get()->toAtom(), "addChild", {s});
  }
  GCRootRC<String> ping(w.player()->collector(), w.core()->internStringLatin1("ping"));
  ClassClosure* eventClass = w.core()->apiClass(w.top(), kEvent);
  ScriptObject* leaf = chain.back()->get();
  GCRootRC<ScriptObject> method(
      w.player()->collector(),
      static_cast<ScriptObject*>(atomPointer(w.top()->getPublicProperty(leaf->toAtom(), "dispatchEvent"))));
  Atom made[3] = {kNullObjectAtom, ping.get()->toAtom(), kTrueAtom};
  GCRootRC<ScriptObject> kept(w.player()->collector(), static_cast<ScriptObject*>(atomPointer(eventClass->construct(2, made))));
  const bool again = state.range(0) != 0;
  const int before = atomToInt32(w.top()->getPublicProperty(w.root()->toAtom(), "calls"));
  for (auto _ : state) {
    Atom argv[2] = {leaf->toAtom(), again ? kept.get()->toAtom() : eventClass->construct(2, made)};
    benchmark::DoNotOptimize(method.get()->call(1, argv));
  }
  const int calls = atomToInt32(w.top()->getPublicProperty(w.root()->toAtom(), "calls")) - before;
  if (calls != 30 * int(state.iterations())) state.SkipWithError("not 30 listener calls a dispatch");
}
BENCHMARK(BM_ScriptDispatchTenDeep)->Arg(0)->Arg(1);

void BM_EventToString(benchmark::State& state) {
  EventsWorld w;
  GCRootRC<ScriptObject> e(w.player()->collector(),
                           static_cast<ScriptObject*>(atomPointer(w.make(kEvent, {w.str("click"), kTrueAtom}))));
  for (auto _ : state) benchmark::DoNotOptimize(w.call(e.get()->toAtom(), "toString"));
}
BENCHMARK(BM_EventToString);

// One frame's broadcast to 1,000 sprites listening for "enterFrame".
void BM_EnterFrameThousand(benchmark::State& state) {
  EventsWorld w;
  std::vector<std::unique_ptr<GCRootRC<ScriptObject>>> sprites;
  for (int i = 0; i < 1000; ++i) {
    Atom s = w.make(kSprite);
    w.call(s, "addEventListener", {w.str("enterFrame"), w.listener()});
    sprites.push_back(std::make_unique<GCRootRC<ScriptObject>>(w.player()->collector(),
                                                               static_cast<ScriptObject*>(atomPointer(s))));
  }
  for (auto _ : state) w.core()->playerEvents().broadcast(PlayerEvents::kEnterFrame, eventtype::enterFrame());
}
BENCHMARK(BM_EnterFrameThousand)->Unit(benchmark::kMicrosecond);

// One firing of 1,000 running Timers, a listener each.
void BM_ThousandTimersFire(benchmark::State& state) {
  EventsWorld w;
  std::vector<std::unique_ptr<GCRootRC<ScriptObject>>> timers;
  w.asMovieCode([&] {
    for (int i = 0; i < 1000; ++i) {
      Atom t = w.make(kTimer, {atomFromInt32(16)});
      w.call(t, "addEventListener", {w.str("timer"), w.listener()});
      w.call(t, "start");
      timers.push_back(std::make_unique<GCRootRC<ScriptObject>>(w.player()->collector(),
                                                                static_cast<ScriptObject*>(atomPointer(t))));
    }
  });
  for (auto _ : state) {
    w.clock()->advanceMilliseconds(17);
    w.player()->timers()->fireTimers();
  }
}
BENCHMARK(BM_ThousandTimersFire)->Unit(benchmark::kMicrosecond);

// One press at a window point, as the scenario player hands it over: the
// hit test finds the drawn sprite, the press dispatches "mouseDown" along
// its chain (stage, root, sprite) and the sprite's listener runs.
void BM_PressReachesAScriptListener(benchmark::State& state) {
  EventsWorld w(true);
  if (!w.stage() || !w.root()) {
    state.SkipWithError("no stage");
    return;
  }
  GCRootRC<ScriptObject> sprite(w.player()->collector(), static_cast<ScriptObject*>(atomPointer(w.make(kSprite))));
  Atom graphics = w.top()->getPublicProperty(sprite.get()->toAtom(), "graphics");
  w.call(graphics, "beginFill", {atomFromInt32(0x3366cc)});
  w.call(graphics, "drawRect", {atomFromInt32(0), atomFromInt32(0), atomFromInt32(50), atomFromInt32(50)});
  w.call(w.root()->toAtom(), "addChild", {sprite.get()->toAtom()});
  w.call(sprite.get()->toAtom(), "addEventListener", {w.str("mouseDown"), w.listener()});
  auto calls = [&] { return atomToNumber(w.top()->getPublicProperty(w.root()->toAtom(), "calls")); };
  const double before = calls();
  CorePlayer* p = w.player();
  void* stage = &w.stage()->stage();
  int64_t presses = 0;
  for (auto _ : state) {
    playerEntry(p, kCallbackEntry, [&] { p->mouseEvent(stage, PointerKind::kPress, 20, 20, 1); });
    ++presses;
  }
  // Every press reached the listener, and nothing else called it.
  if (calls() - before != double(presses)) state.SkipWithError("a press missed the listener");
}
BENCHMARK(BM_PressReachesAScriptListener);

}  // namespace

}  // namespace bench_events
