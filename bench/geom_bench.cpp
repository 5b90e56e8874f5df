// The geometry and filter classes run as precompiled code (the geomdoc
// movie's Loops document class): 10^5 rounds per iteration of a Matrix
// concat with a transformPoint, of a Rectangle union with an intersection,
// and of a GlowFilter and a 5 x 5 ConvolutionFilter constructed and cloned.
// Peer: bench/geom_peer.js (the same classes written in script under Node,
// the filters as objects with the same clamping setters).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "api/library/api_library.h"
#include "gc/collector/enter_scope.h"
#include "gc/heap/heap_config.h"
#include "gc/heap/page_heap.h"
#include "movie_writer.h"
#include "platform/time/clock.h"
#include "player/core/player/platform_player.h"
#include "player/core/runtime/app_runtime.h"
#include "player/script/player_script_core.h"
#include "player/script/queued_work.h"
#include "vm/exec/loader/block_loader.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/exec/pc/record.h"

namespace geomdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace {

using tq::moviewriter::BodyForm;
using tq::moviewriter::MovieWriter;

constexpr int32_t kRounds = 100000;

// A player whose root is the Loops document class.
struct LoopsWorld {
  LoopsWorld() {
    if (!tq::processHeap()) tq::heapInit(tq::HeapConfig());
    tq::api_library::registerWithPlayer();
    tq::registerMovieRecord(&geomdoc::gen::kRecord);
    MovieWriter w(14);
    std::vector<uint8_t> stub(4, 0);
    stub.insert(stub.end(), geomdoc::gen::kRecord.digest.bytes, geomdoc::gen::kRecord.digest.bytes + 20);
    w.frameHeader(0, 11000, 0, 8000, 60 << 8, 1).fileAttributes(8);
    w.doScriptBlock(0, "", stub).symbolClass({{0, "tq.geomdoc.Loops"}}).showFrame().end();
    file = w.file(BodyForm::kPlain);
    tq::AppRuntime* runtime = tq::getAppRuntime();
    runtime->setPlatform(&platform);
    runtime->setScriptCoreFactory(tq::makePlayerScriptCore);
    runtime->init("/tmp", "app:/main.qpv", false, false, nullptr);
    player = runtime->player();
    player->loadRootMovie(file.data(), file.size());
    while (player->rootTimeline()->currentFrame() < 0) {
      clock.advanceMicroseconds(16667);
      player->DoPlay(true);
    }
    core = static_cast<tq::PlayerScriptCore*>(player->scriptCore());
    scope = std::make_unique<tq::CollectorEnterScope>(player->collector());
    core->executeQueuedActions();
    auto* root = core->movieRoot(player->rootTimeline());
    loops = root ? static_cast<tq::ScriptObject*>(root->scriptObject()) : nullptr;
    top = core->movieToplevel(player->rootTimeline());
  }
  ~LoopsWorld() {
    scope.reset();
    tq::shutdownAppRuntime();
  }
  double run(const char* method, int32_t n) {
    tq::Atom fn = top->getPublicProperty(loops->toAtom(), method);
    tq::Atom argv[2] = {loops->toAtom(), tq::atomFromInt32(n)};
    return tq::atomToNumber(static_cast<tq::ScriptObject*>(tq::atomPointer(fn))->call(1, argv));
  }

  tq::VirtualClock clock;
  tq::HeadlessPlatformPlayer platform{&clock};
  std::vector<uint8_t> file;
  tq::CorePlayer* player = nullptr;
  tq::PlayerScriptCore* core = nullptr;
  std::unique_ptr<tq::CollectorEnterScope> scope;
  tq::ScriptObject* loops = nullptr;
  tq::Toplevel* top = nullptr;
};

void rounds(benchmark::State& state, const char* method) {
  LoopsWorld w;
  if (!w.loops) {
    state.SkipWithError("the document class was not built");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(w.run(method, kRounds));
  state.SetItemsProcessed(state.iterations() * kRounds);
}

void BM_MatrixConcatTransformPoint(benchmark::State& state) { rounds(state, "matrices"); }
void BM_RectangleUnionIntersection(benchmark::State& state) { rounds(state, "rectangles"); }
void BM_GlowConvolutionConstructClone(benchmark::State& state) { rounds(state, "filters"); }

}  // namespace

BENCHMARK(BM_MatrixConcatTransformPoint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RectangleUnionIntersection)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlowConvolutionConstructClone)->Unit(benchmark::kMillisecond);
