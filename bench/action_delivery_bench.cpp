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
// action lists for its records: how the close went before). A frame
// removing a sprite that holds 10^4 placed clips, with one queued record
// per clip and with none (what the records add to the removal).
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
#include "gc/collector/enter_scope.h"
#include "player/display/player_stage/player_stage.h"
#include "player/movie/timeline/action_list.h"
#include "player/script2/stage_clip_tree.h"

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
// The root places a sprite holding 10^4 clips in frame 1 and removes it in
// frame 2.
std::vector<uint8_t> tenThousandClipsMovie() {
  MovieWriter leaf(8);
  leaf.showFrame();
  MovieWriter holder(8);
  for (int i = 1; i <= 10000; ++i) {
    MovieWriter::Placement p;
    p.depth = uint16_t(i);
    p.character = 2;
    holder.placeObject2(p);
  }
  holder.showFrame();
  MovieWriter w(8);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 3).fileAttributes(0).defineSprite(2, leaf).defineSprite(3, holder);
  MovieWriter::Placement top;
  top.depth = 1;
  top.character = 3;
  w.placeObject2(top).showFrame();
  w.removeObject2(1).showFrame().showFrame().end();
  return w.file(BodyForm::kPlain);
}

void removeTenThousandClips(benchmark::State& state, bool withRecords) {
  const std::vector<uint8_t> movie = tenThousandClipsMovie();
  size_t removed = 0, beforeAll = 0;
  for (auto _ : state) {
    state.PauseTiming();
    tq::VirtualClock clock;
    tq::HeadlessPlatformPlayer platform{&clock};
    tq::CoreGlobals globals;
    tq::CorePlayer* player = tq::createPlayer(&globals, nullptr, nullptr, &platform, tq::makePlainScriptCore);
    tq::PlayerStage* stage = nullptr;
    {
      tq::CollectorEnterScope enter(player->collector());
      auto s = std::make_unique<tq::PlayerStage>(*player, "");
      stage = s.get();
      player->setScreen(std::move(s));
    }
    auto tree = std::make_unique<tq::StageClipTree>(*player, *stage);
    player->setClipTree(tree.get());
    player->loadRootMovie(movie.data(), movie.size());
    // Until the sprite and its clips are placed (the root's first frame).
    for (int i = 0; i < 10 && player->timelines().liveCount() < 10000; ++i) {
      clock.advanceMicroseconds(16667);
      player->DoPlay(true);
    }
    const size_t before = player->timelines().liveCount();
    beforeAll = before;
    if (withRecords) {
      tq::playerEntry(player, tq::kCallbackEntry, [&] {
        tq::ObjectArray<tq::TimelineThread>::Iterator it(player->timelines());
        while (tq::TimelineThread* t = it.next())
          tq::queueActionBlock(player->actionList(tq::ActionListKind::kActions), player, nullptr, 0, t, -1,
                               player->rootSecurityContext(), nullptr, 0, nullptr);
      });
    }
    clock.advanceMicroseconds(16667);
    state.ResumeTiming();
    player->DoPlay(true);
    state.PauseTiming();
    removed = before - player->timelines().liveCount();
    player->setClipTree(nullptr);
    delete player;
    globals.destroy();
    state.ResumeTiming();
  }
  state.counters["removed"] = double(removed);
  state.counters["before"] = double(beforeAll);
}
void BM_FrameRemoving10kClipsWithQueuedRecords(benchmark::State& state) { removeTenThousandClips(state, true); }
void BM_FrameRemoving10kClipsNoRecords(benchmark::State& state) { removeTenThousandClips(state, false); }

void BM_Close10kClipsWithQueuedRecords(benchmark::State& state) { closeWith10kQueuedRecords(state, false); }
void BM_Close10kClipsDestroyedOneByOne(benchmark::State& state) { closeWith10kQueuedRecords(state, true); }

BENCHMARK(BM_FrameWith1000EnterFrameRecords)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameWith1000ClipsNoRecords)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Queue1000AndDeliver)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Queue1000AndDeliverBytesOutsideEveryImage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Close10kClipsWithQueuedRecords)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Close10kClipsDestroyedOneByOne)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FrameRemoving10kClipsWithQueuedRecords)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FrameRemoving10kClipsNoRecords)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

}  // namespace bench_action_delivery
