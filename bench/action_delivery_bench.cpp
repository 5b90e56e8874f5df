// Queued script-2 actions: 1,000 clips with an onEnterFrame clip action,
// each frame's 1,000 records queued, delivered in order and recorded by
// the player's recording executor. The goal: under 5 % of a 60 Hz frame
// (833 us) for the records' queueing, delivery and recording. Beside it
// the same frame step with the clips but no clip actions (what the records
// add), and the delivery alone. Each clip's action bytes lie in its own
// image, as a placed sprite's do, so each record's movie context finds
// them in the record's own movie; the last case takes them from outside
// every image, where each record's look-up walks all 1,001 movies.
// Closing a player whose 10^4 clips each hold one queued record, beside
// the same timelines destroyed one by one first (each destroy walking the
// action lists for its records: how the close went before).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "gc/collector/gc_object.h"
#include "gc/heap/heap_config.h"
#include "gc/heap/page_heap.h"
#include "movie_writer.h"
#include "platform/time/clock.h"
#include "player/core/player/entry_guard.h"
#include "player/core/player/platform_player.h"
#include "player/core/player/player_host.h"

namespace bench_action_delivery {

namespace {

using tq::moviewriter::BodyForm;
using tq::moviewriter::MovieWriter;
using tq::moviewriter::TagBody;

constexpr int kClips = 1000;

// One enter-frame record of 16 action bytes.
const std::vector<uint8_t>& enterFrameData() {
  static const std::vector<uint8_t> data = [] {
    TagBody b;
    b.u16(0).u32(0x2).u32(0x2).u32(16).bytes(std::vector<uint8_t>(16, 0x07)).u32(0);
    return b.data();
  }();
  return data;
}

// The clip actions ride in a tag of a code the timeline skips.
std::vector<uint8_t> script2Movie() {
  MovieWriter w(8);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 1).fileAttributes(0).tag(1000, enterFrameData()).showFrame().end();
  return w.file(BodyForm::kPlain);
}

struct Fixture {
  explicit Fixture(bool withClipActions, bool bytesInImage = true, int clipCount = kClips) {
    if (!tq::processHeap()) tq::heapInit(tq::HeapConfig());
    player = tq::createPlayer(&globals, nullptr, nullptr, &platform, tq::makePlainScriptCore);
    movie = script2Movie();
    player->loadRootMovie(movie.data(), movie.size());
    tq::playerEntry(player, tq::kCallbackEntry, [&] {
      for (int i = 0; i < clipCount; ++i) {
        auto* t = new (player->collector()) tq::LoadedMovie(player);
        clips.push_back(std::make_unique<tq::GCRoot<tq::LoadedMovie>>(player->collector(), t));
        t->receiveWhole(movie.data(), movie.size());
        const auto& data = enterFrameData();
        const uint8_t* bytes = data.data();
        int32_t offset = 100;
        if (bytesInImage) {
          const uint8_t* image = t->imageData();
          const uint8_t* found = std::search(image, image + t->bytesHeld(), data.begin(), data.end());
          if (found != image + t->bytesHeld()) {
            bytes = found;
            offset = int32_t(found - image);
          }
        }
        if (withClipActions) t->clipActions().attach(bytes, int32_t(data.size()), offset, 8, nullptr);
      }
    });
    step();
    player->actionRecorder().take();
  }
  ~Fixture() {
    clips.clear();
    delete player;
    globals.destroy();
  }
  void step() {
    clock.advanceMicroseconds(16667);
    player->DoPlay(true);
  }
  tq::VirtualClock clock;
  tq::HeadlessPlatformPlayer platform{&clock};
  tq::CoreGlobals globals;
  tq::CorePlayer* player = nullptr;
  std::vector<uint8_t> movie;
  std::vector<std::unique_ptr<tq::GCRoot<tq::LoadedMovie>>> clips;
};

// A due frame step: 1,001 timelines advance, 1,000 enter-frame records are
// queued, delivered and recorded.
void BM_FrameWith1000EnterFrameRecords(benchmark::State& state) {
  Fixture f(true);
  uint64_t before = f.player->actionRecorder().total();
  for (auto _ : state) {
    f.step();
    f.player->actionRecorder().clear();
  }
  state.counters["records/frame"] =
      double(f.player->actionRecorder().total() - before) / double(state.iterations());
}

// The same frame step, the clips without clip actions: nothing queued.
void BM_FrameWith1000ClipsNoRecords(benchmark::State& state) {
  Fixture f(false);
  for (auto _ : state) f.step();
  state.counters["records/frame"] = double(f.player->actionRecorder().total()) / double(state.iterations());
}

// Queueing and delivery alone: the enter-frame event to each clip, then
// the lists emptied to the executor.
void BM_Queue1000AndDeliver(benchmark::State& state) {
  Fixture f(true);
  tq::playerEntry(f.player, tq::kCallbackEntry, [&] {
    for (auto _ : state) {
      for (auto& clip : f.clips) clip->get()->deliverClipEvent(tq::kClipEnterFrame, 0, false, false, nullptr);
      benchmark::DoNotOptimize(f.player->runActionLists());
      f.player->actionRecorder().clear();
    }
  });
}

// The same with the action bytes outside every movie's image.
void BM_Queue1000AndDeliverBytesOutsideEveryImage(benchmark::State& state) {
  Fixture f(true, false);
  tq::playerEntry(f.player, tq::kCallbackEntry, [&] {
    for (auto _ : state) {
      for (auto& clip : f.clips) clip->get()->deliverClipEvent(tq::kClipEnterFrame, 0, false, false, nullptr);
      benchmark::DoNotOptimize(f.player->runActionLists());
      f.player->actionRecorder().clear();
    }
  });
}

void closeWith10kQueuedRecords(benchmark::State& state, bool oneByOne) {
  for (auto _ : state) {
    state.PauseTiming();
    auto f = std::make_unique<Fixture>(true, true, 10000);
    tq::playerEntry(f->player, tq::kCallbackEntry, [&] {
      for (auto& clip : f->clips) clip->get()->deliverClipEvent(tq::kClipEnterFrame, 0, false, false, nullptr);
    });
    state.ResumeTiming();
    if (oneByOne) {
      tq::ObjectArray<tq::TimelineThread>::Iterator it(f->player->timelines());
      while (tq::TimelineThread* t = it.next()) {
        t->stop();
        t->destroy();
      }
    }
    f->player->close();
    state.PauseTiming();
    f.reset();
    state.ResumeTiming();
  }
}
void BM_Close10kClipsWithQueuedRecords(benchmark::State& state) { closeWith10kQueuedRecords(state, false); }
void BM_Close10kClipsDestroyedOneByOne(benchmark::State& state) { closeWith10kQueuedRecords(state, true); }

BENCHMARK(BM_FrameWith1000EnterFrameRecords)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameWith1000ClipsNoRecords)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Queue1000AndDeliver)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Queue1000AndDeliverBytesOutsideEveryImage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Close10kClipsWithQueuedRecords)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Close10kClipsDestroyedOneByOne)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

}  // namespace bench_action_delivery
