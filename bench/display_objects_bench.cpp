// Display objects through their script classes in a player with a stage:
// (1) a frame's worth of 10^4 `new Sprite()`, each added to a holder
// sprite and removed again (construction binds a node; the container
// methods are called as script calls them, through the bound method
// closures), beside Node building and unlinking 10^4 parent-linked
// objects (bench/display_objects_peer.js); (2) `gotoAndStop` on a
// 1,000-frame root clip that places 20 shapes a frame and moves them every
// frame, to frames spread over the whole clip (each goto rebuilds the
// frame's placements from the nearest key point); (3) a chain of sprites
// built by addChild 2,000 to 10^5 deep.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "api/library/api_library.h"
#include "api/library/display/display_natives.h"
#include "gc/collector/enter_scope.h"
#include "gc/heap/heap_config.h"
#include "gc/heap/page_heap.h"
#include "headless_player_world.h"
#include "movie_writer.h"
#include "platform/time/clock.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "player/display/player_stage/player_stage.h"
#include "player/script/player_script_core.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/values/atom.h"

namespace bench_display_objects {

namespace {

using namespace tq;
using moviewriter::MovieWriter;

constexpr uint32_t kSpriteClass = 533;
constexpr int kSpritesAFrame = 10000;
constexpr int kClipFrames = 1000;
constexpr int kPlacementsAFrame = 20;

// A script-3 movie of `frames` frames: 20 squares placed on the first,
// each moved on every later one.
std::vector<uint8_t> clipMovie(int frames) {
  MovieWriter w(14);
  w.frameHeader(0, 8000, 0, 6000, 60 << 8, uint16_t(frames)).fileAttributes(8);
  w.rectangleShape(1, 0, 200, 0, 200, 0x2040d0ff);
  for (int f = 0; f < frames; ++f) {
    for (int d = 1; d <= kPlacementsAFrame; ++d) {
      MovieWriter::Placement p;
      p.depth = uint16_t(d);
      if (f == 0) p.character = 1;
      else p.move = true;
      moviewriter::TagBody::Matrix m;
      m.tx = (d * 300 + f * 7) % 8000;
      m.ty = (d * 200 + f * 11) % 6000;
      p.matrix = m;
      w.placeObject2(p);
    }
    w.showFrame();
  }
  w.end();
  return w.file(moviewriter::BodyForm::kPlain);
}

class DisplayWorld : public HeadlessPlayerWorld {
 public:
  explicit DisplayWorld(int frames) {
    auto s = std::make_unique<PlayerStage>(*player_, "");
    stage_ = s.get();
    player_->setScreen(std::move(s));
    bytes_ = clipMovie(frames);
    loaded_ = player_->loadRootMovie(bytes_.data(), bytes_.size()) == 0;
    player_->DoPlay(true);
    top_ = std::make_unique<GCRoot<Toplevel>>(player_->collector(), core()->createPlayerToplevel());
  }
  ~DisplayWorld() { top_.reset(); }
  bool loaded() const { return loaded_; }
  Toplevel* top() { return top_->get(); }
  Collector* collector() { return player_->collector(); }
  ScriptObject* newSprite() {
    Atom argv[1] = {kNullObjectAtom};
    return static_cast<ScriptObject*>(atomPointer(core()->apiClass(top(), kSpriteClass)->construct(0, argv)));
  }
  ScriptObject* method(ScriptObject* o, const char* name) {
    return static_cast<ScriptObject*>(atomPointer(top()->getPublicProperty(o->toAtom(), name)));
  }
  // The root movie's clip (its default class, MovieClip).
  ScriptObject* rootClip() {
    CoreDisplayObject* level = stage_->stage().rootObject()->firstChild();
    return level ? api::natives::scriptObjectOfNode(top(), level) : nullptr;
  }
  ScriptObject* stageObject() { return api::natives::scriptObjectOfNode(top(), stage_->stage().rootObject()); }

 private:
  PlayerStage* stage_ = nullptr;
  std::vector<uint8_t> bytes_;
  bool loaded_ = false;
  std::unique_ptr<GCRoot<Toplevel>> top_;
};

void BM_SpritesMadeAddedAndRemoved(benchmark::State& state) {
  DisplayWorld w(1);
  GCRootRC<ScriptObject> holder(w.collector(), w.newSprite());
  Atom onStage[2] = {w.stageObject()->toAtom(), holder.get()->toAtom()};
  w.method(w.stageObject(), "addChild")->call(1, onStage);
  GCRootRC<ScriptObject> add(w.collector(), w.method(holder.get(), "addChild"));
  GCRootRC<ScriptObject> remove(w.collector(), w.method(holder.get(), "removeChild"));
  for (auto _ : state) {
    for (int i = 0; i < kSpritesAFrame; ++i) {
      Atom argv[2] = {holder.get()->toAtom(), w.newSprite()->toAtom()};
      add.get()->call(1, argv);
      benchmark::DoNotOptimize(remove.get()->call(1, argv));
    }
  }
  state.SetItemsProcessed(state.iterations() * kSpritesAFrame);
}
BENCHMARK(BM_SpritesMadeAddedAndRemoved)->Unit(benchmark::kMillisecond);

// (3) A chain of sprites built by addChild from the stage down, each new
// sprite the last one's child, then taken off the stage: an add's cost
// must not grow with the depth (2,000, 8,000 and 10^5 deep: the time per
// sprite stays flat).
void BM_DeepChainBuiltByAddChild(benchmark::State& state) {
  const int depth = int(state.range(0));
  DisplayWorld w(1);
  for (auto _ : state) {
    GCRootRC<ScriptObject> top(w.collector(), w.newSprite());
    Atom onStage[2] = {w.stageObject()->toAtom(), top.get()->toAtom()};
    w.method(w.stageObject(), "addChild")->call(1, onStage);
    GCRootRC<ScriptObject> last(w.collector(), top.get());
    for (int i = 0; i < depth; ++i) {
      Atom argv[2] = {last.get()->toAtom(), w.newSprite()->toAtom()};
      w.method(last.get(), "addChild")->call(1, argv);
      last = static_cast<ScriptObject*>(atomPointer(argv[1]));
    }
    w.method(w.stageObject(), "removeChild")->call(1, onStage);
  }
  state.SetItemsProcessed(state.iterations() * depth);
}
BENCHMARK(BM_DeepChainBuiltByAddChild)->Arg(2000)->Arg(8000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_GotoAndStopAcrossTheClip(benchmark::State& state) {
  DisplayWorld w(kClipFrames);
  ScriptObject* clip = w.loaded() ? w.rootClip() : nullptr;
  if (!clip) {
    state.SkipWithError("no root clip");
    return;
  }
  GCRootRC<ScriptObject> root(w.collector(), clip);
  GCRootRC<ScriptObject> gotoAndStop(w.collector(), w.method(clip, "gotoAndStop"));
  int32_t frame = 0;
  for (auto _ : state) {
    frame = (frame + 397) % kClipFrames;  // spread over the clip, backwards and forwards
    Atom argv[2] = {root.get()->toAtom(), atomFromInt32(frame + 1)};
    benchmark::DoNotOptimize(gotoAndStop.get()->call(1, argv));
  }
  // The clip stands on the last frame asked for.
  if (atomToNumber(w.top()->getPublicProperty(root.get()->toAtom(), "currentFrame")) != frame + 1)
    state.SkipWithError("the goto did not move the clip");
}
BENCHMARK(BM_GotoAndStopAcrossTheClip)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace bench_display_objects
