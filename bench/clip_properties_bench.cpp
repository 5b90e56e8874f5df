// Script-2 clip properties over the stage: `_x` written and read back
// through CorePlayer::setClipProperty/getClipProperty (one pair a round),
// beside Node's getter/setter pair (bench/clip_properties_peer.js); and the
// path "a.b.c" below level 0 resolved name by name through the clip tree
// (childNamed), and the text "_root.a.b.c" resolved by the path resolver
// (findTargetTimeline from the context root), beside Node walking the same
// objects by name.
#include <benchmark/benchmark.h>

#include "gc/collector/enter_scope.h"
#include "gc/heap/heap_config.h"
#include "gc/heap/page_heap.h"
#include "movie_writer.h"
#include "stage_clip_fixture.h"
#include "platform/time/clock.h"
#include "player/core/player/platform_player.h"
#include "player/core/player/player_host.h"
#include "stage/list/display_node.h"
#include "player/display/player_stage/player_stage.h"
#include "player/movie/timeline/timeline_thread.h"
#include "player/script2/stage_clip_tree.h"
#include "script2/core/paths.h"
#include "script2/objects/convert.h"
#include "script2/objects/value.h"

namespace bench_clip_properties {

namespace {

using tq::moviewriter::MovieWriter;
using tq::script2::Script2Value;

// Level 0 holds a, a holds b, b holds c (sprites), each with a square.
std::vector<uint8_t> nestedMovie() {
  auto level = [](uint16_t child, const char* name) {
    MovieWriter t(8);
    MovieWriter::Placement r;
    r.depth = 1;
    r.character = 1;
    t.placeObject2(r);
    if (child) {
      MovieWriter::Placement p;
      p.depth = 2;
      p.character = child;
      p.name = name;
      t.placeObject2(p);
    }
    t.showFrame();
    return t;
  };
  MovieWriter w(8);
  w.frameHeader(0, 4000, 0, 4000, 60 << 8, 1);
  w.rectangleShape(1, 0, 200, 0, 200, 0x2040d0ff);
  w.defineSprite(4, level(0, nullptr));
  w.defineSprite(3, level(4, "c"));
  w.defineSprite(2, level(3, "b"));
  MovieWriter::Placement a;
  a.depth = 1;
  a.character = 2;
  a.name = "a";
  w.placeObject2(a).showFrame();
  return w.file(tq::moviewriter::BodyForm::kPlain);
}

struct Fixture : tq::bench_support::StageClipFixture {
  Fixture() : StageClipFixture(nestedMovie()) {}
};

void BM_ClipXWriteRead(benchmark::State& state) {
  Fixture f;
  if (!f.a || !f.a->timeline()) {
    state.SkipWithError("no clip a");
    return;
  }
  auto* t = tq::CorePlayer::script2TimelineOf(static_cast<tq::TimelineThread*>(f.a->timeline()));
  auto& rt = f.player->script2();
  int32_t i = 0;
  for (auto _ : state) {
    f.player->setClipProperty(t, 0, Script2Value::fromInt(rt, (i++ & 1023)));
    Script2Value out;
    f.player->getClipProperty(t, 0, &out);
    benchmark::DoNotOptimize(out.word());
  }
}
BENCHMARK(BM_ClipXWriteRead);

void BM_ResolveNestedPath(benchmark::State& state) {
  Fixture f;
  auto& rt = f.player->script2();
  tq::script2::Script2String* names[3] = {rt.intern("a"), rt.intern("b"), rt.intern("c")};
  for (auto _ : state) {
    tq::script2::Script2Node* n = f.player->levelNode(0);
    for (auto* name : names) n = n ? f.player->childNamed(n, name, true, true) : nullptr;
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_ResolveNestedPath);

void BM_ResolveRootPathText(benchmark::State& state) {
  Fixture f;
  auto& rt = f.player->script2();
  if (!tq::script2::findTargetTimeline(rt, nullptr, "_root.a.b.c")) {
    state.SkipWithError("_root.a.b.c not found");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(tq::script2::findTargetTimeline(rt, nullptr, "_root.a.b.c"));
}
BENCHMARK(BM_ResolveRootPathText);

}  // namespace

}  // namespace bench_clip_properties
