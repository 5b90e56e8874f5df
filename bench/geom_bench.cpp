// The geometry and filter classes run as precompiled code (the geomdoc
// movie's Loops document class): 10^5 rounds per iteration of a Matrix
// concat with a transformPoint (also with transformPointToOutput into one
// kept point), of a Rectangle union with an intersection, and of a
// GlowFilter and a 5 x 5 ConvolutionFilter constructed and cloned;
// and drawGraphicsData of 10^4 data objects into a counting sink; the matrix
// rounds also in plain C++, their floor.
// Peer: bench/geom_peer.js (the same classes written in script under Node,
// the filters as objects with the same clamping setters).
#include <benchmark/benchmark.h>

#include <initializer_list>
#include <memory>
#include <vector>

#include "api/library/api_library.h"
#include "gc/collector/enter_scope.h"
#include "gc/collector/gc_object.h"
#include "gc/heap/heap_config.h"
#include "gc/heap/page_heap.h"
#include "movie_writer.h"
#include "platform/time/clock.h"
#include "player/core/player/platform_player.h"
#include "player/core/runtime/app_runtime.h"
#include "player/script/player_script_core.h"
#include "player/script/queued_work.h"
#include "player/script/graphics_command_sink.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/exec/loader/block_loader.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/exec/pc/record.h"

namespace geomdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace bench_geom {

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
    loops = core->movieRootObject(player->rootTimeline());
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

// Counts the commands and sums their first numbers.
struct CountingSink : tq::GraphicsCommandSink {
  void command(tq::GraphicsCommand, const tq::GraphicsArgument* args, int32_t count) override {
    ++commands;
    if (count) sum += args[0].number;
  }
  int64_t commands = 0;
  double sum = 0;
};
CountingSink* counting = nullptr;
tq::GraphicsCommandSink* countingProvider(tq::Toplevel*, tq::ScriptObject*) { return counting; }

constexpr int32_t kDataObjects = 10000;

void BM_DrawGraphicsData(benchmark::State& state) {
  LoopsWorld w;
  if (!w.loops) {
    state.SkipWithError("the document class was not built");
    return;
  }
  CountingSink sink;
  counting = &sink;
  tq::setGraphicsSinkProvider(&countingProvider);
  auto construct = [&](uint32_t number, std::initializer_list<tq::Atom> args) {
    std::vector<tq::Atom> argv{tq::kNullObjectAtom};
    argv.insert(argv.end(), args);
    return w.core->apiClass(w.top, number)->construct(int32_t(argv.size() - 1), argv.data());
  };
  auto call = [&](tq::Atom o, const char* name, std::initializer_list<tq::Atom> args) {
    std::vector<tq::Atom> argv{o};
    argv.insert(argv.end(), args);
    auto* fn = static_cast<tq::ScriptObject*>(tq::atomPointer(w.top->getPublicProperty(o, name)));
    return fn->call(int32_t(argv.size() - 1), argv.data());
  };
  // A fill, a path of two commands and an end fill, repeated.
  auto* vectors = static_cast<tq::VectorClass*>(w.top->builtinClass(tq::VectorClass::kClassNumber));
  tq::ScriptObject* data = vectors->newVector(w.core->apiClass(w.top, 19), 0);  // IGraphicsData
  tq::GCRootRC<tq::ScriptObject> keep(w.player->collector(), data);
  for (int32_t i = 0; i < kDataObjects / 3; ++i) {
    tq::Atom path = construct(97, {});
    call(path, "moveTo", {tq::atomFromInt32(i), tq::atomFromInt32(1)});
    call(path, "lineTo", {tq::atomFromInt32(2), tq::atomFromInt32(i)});
    call(data->toAtom(), "push", {construct(93, {tq::atomFromInt32(i & 0xFFFFFF)}), path, construct(94, {})});
  }
  tq::Atom graphics = construct(319, {});
  tq::Atom fn = w.top->getPublicProperty(w.loops->toAtom(), "draw");
  for (auto _ : state) {
    tq::Atom argv[4] = {w.loops->toAtom(), graphics, data->toAtom(), tq::atomFromInt32(1)};
    static_cast<tq::ScriptObject*>(tq::atomPointer(fn))->call(3, argv);
  }
  benchmark::DoNotOptimize(sink.sum);
  state.SetItemsProcessed(state.iterations() * (kDataObjects / 3) * 3);
  tq::setGraphicsSinkProvider(nullptr);
  counting = nullptr;
}

void BM_MatrixConcatTransformPoint(benchmark::State& state) { rounds(state, "matrices"); }
// The same rounds through transformPointToOutput into one kept point: no
// Point is made a round.
void BM_MatrixConcatTransformPointToOutput(benchmark::State& state) { rounds(state, "matricesToOutput"); }

// The floor of BM_MatrixConcatTransformPoint: the same rounds in plain C++,
// Matrix.concat's arithmetic (its branch included) on six doubles and
// transformPoint's into a point returned by value.
struct PlainMatrix {
  double a, b, c, d, tx, ty;
};
struct PlainPoint {
  double x, y;
};
void plainConcat(PlainMatrix& m, const PlainMatrix& n) {
  if (m.b == 0 && m.c == 0 && n.b == 0 && n.c == 0) {
    m = {m.a * n.a, 0, 0, m.d * n.d, m.tx * n.a + n.tx, m.ty * n.d + n.ty};
  } else {
    m = {m.a * n.a + m.b * n.c,          (m.a * n.b + m.b * n.d) + 0.0,     (m.c * n.a + m.d * n.c) + 0.0,
         m.d * n.d + m.c * n.b,          (m.tx * n.a + n.tx) + m.ty * n.c, (m.ty * n.d + n.ty) + m.tx * n.b};
  }
}
PlainPoint plainTransform(const PlainMatrix& m, const PlainPoint& p) {
  return {m.tx + (p.x * m.a + p.y * m.c), m.ty + (p.y * m.d + p.x * m.b)};
}
void BM_MatrixConcatTransformPointPlain(benchmark::State& state) {
  for (auto _ : state) {
    PlainMatrix m{1.0, 0.0, 0.0, 1.0, 0.0, 0.0};
    PlainMatrix step{0.999, 0.001, -0.001, 0.999, 0.5, -0.25};
    PlainPoint p{3.0, 4.0};
    benchmark::DoNotOptimize(step);
    benchmark::DoNotOptimize(p);
    double sum = 0;
    for (int32_t i = 0; i < kRounds; ++i) {
      plainConcat(m, step);
      const PlainPoint q = plainTransform(m, p);
      sum += q.x + q.y;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRounds);
}
void BM_RectangleUnionIntersection(benchmark::State& state) { rounds(state, "rectangles"); }
void BM_GlowConvolutionConstructClone(benchmark::State& state) { rounds(state, "filterRounds"); }

}  // namespace

BENCHMARK(BM_MatrixConcatTransformPoint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatrixConcatTransformPointToOutput)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatrixConcatTransformPointPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RectangleUnionIntersection)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlowConvolutionConstructClone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawGraphicsData)->Unit(benchmark::kMillisecond);

}  // namespace bench_geom
