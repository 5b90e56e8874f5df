// Start-up to the first frame's script phase with the builtin and API
// libraries and a movie whose document class is built there (a script-block
// stub, symbol 0), beside the same movie without script blocks (both with
// the API library loaded by the script core).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "api/library/api_library.h"
#include "gc/collector/enter_scope.h"
#include "gc/heap/heap_config.h"
#include "gc/heap/page_heap.h"
#include "movie_writer.h"
#include "platform/time/clock.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/platform_player.h"
#include "player/core/runtime/app_runtime.h"
#include "player/script/player_script_core.h"
#include "player/script/queued_work.h"
#include "vm/exec/loader/block_loader.h"
#include "vm/exec/pc/record.h"

namespace testdoc::gen {
// Used twice here: its digest goes into the movie's stub, and startUp registers the record itself
// before any movie loads.
extern tq::pc::AotAbcInfo kRecord;
}

namespace bench_api_startup {

namespace {

using tq::moviewriter::BodyForm;
using tq::moviewriter::MovieWriter;

// The heap belongs to the process, so the second benchmark to run finds it already set up and
// leaves it alone.
void ensureHeap() {
  if (!tq::processHeap()) tq::heapInit(tq::HeapConfig());
}

std::vector<uint8_t> movie(bool withDocument) {
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 1).fileAttributes(8);
  if (withDocument) {
    // The stub is 24 bytes, four zero bytes and then the record's 20 digest bytes; it carries no
    // script code of its own.
    std::vector<uint8_t> stub(4, 0);
    stub.insert(stub.end(), testdoc::gen::kRecord.digest.bytes, testdoc::gen::kRecord.digest.bytes + 20);
    w.doScriptBlock(0, "", stub).symbolClass({{0, "tq.testdoc.Doc"}});
  }
  w.showFrame().end();
  return w.file(BodyForm::kPlain);
}

// Registration and the movie's bytes are made once, ahead of the loop. Each timed pass then runs
// from a new clock and platform through runtime set-up, loading and the first frame to the queued
// script work.
void startUp(benchmark::State& state, bool withDocument) {
  ensureHeap();
  tq::api_library::registerWithPlayer();
  tq::registerMovieRecord(&testdoc::gen::kRecord);
  const std::vector<uint8_t> file = movie(withDocument);
  for (auto _ : state) {
    tq::VirtualClock clock;
    tq::HeadlessPlatformPlayer platform(&clock);
    tq::AppRuntime* runtime = tq::getAppRuntime();
    runtime->setPlatform(&platform);
    runtime->setScriptCoreFactory(tq::makePlayerScriptCore);
    runtime->init("/tmp", "app:/main.qpv", false, false, nullptr);
    tq::CorePlayer* p = runtime->player();
    p->loadRootMovie(file.data(), file.size());
    // The current frame is negative until the root reaches its first frame. Each pass moves the
    // virtual clock by 16,667 us, one frame at 60 Hz, so no real time is spent waiting.
    while (p->rootTimeline()->currentFrame() < 0) {
      clock.advanceMicroseconds(16667);
      p->DoPlay(true);
    }
    // The cast relies on the script core factory set above being makePlayerScriptCore.
    auto* core = static_cast<tq::PlayerScriptCore*>(p->scriptCore());
    {
      // This call goes to the script core directly rather than through DoPlay, so the collector is
      // entered here; the scope closes before the shutdown below.
      tq::CollectorEnterScope scope(p->collector());
      core->executeQueuedActions();
      // Only the movie with a document class has an object to look for; without this check, a pass
      // that built none would count as an ordinary timing.
      if (withDocument && !core->movieRootObject(p->rootTimeline()))
        state.SkipWithError("the document class was not built");
    }
    state.PauseTiming();
    // Shut down untimed, and while platform and clock still exist: the runtime was given a pointer
    // to this pass's local platform.
    tq::shutdownAppRuntime();
    state.ResumeTiming();
  }
}

void BM_StartUpWithDocumentClass(benchmark::State& state) { startUp(state, true); }
void BM_StartUpWithoutScriptBlocks(benchmark::State& state) { startUp(state, false); }

}  // namespace

BENCHMARK(BM_StartUpWithDocumentClass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUpWithoutScriptBlocks)->Unit(benchmark::kMillisecond);

}  // namespace bench_api_startup
