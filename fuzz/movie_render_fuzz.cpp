// Movies through the timeline, the player's stage adapter and the stage
// render pass, 30 frames headless at 64 x 64. Odd first byte: the rest is
// the movie file itself (hostile tags). Even: the bytes drive the movie
// writer - rectangle and triangle shapes, then per frame placements at any
// depth (clip depths, ratios, names, colour transforms, matrices),
// replacements, moves and removals (place object 3 with random filter
// records, blend bytes, cache flags and backgrounds among them), and
// sprites whose own frames place
// shapes and sprites (themselves too) - and the frames are played with
// backward seeks between them, every timeline advancing as the player's
// frame step advances them. Between frames a random scenario plays: touches
// through the stage view's touch input (the first one the mouse) hit-testing
// the stage at their points, and Tab, Shift+Tab, arrows and Enter moving the
// stage's keyboard focus.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "gc/collector/collector.h"
#include "gc/collector/enter_scope.h"
#include "gc/heap/page_heap.h"
#include "ios/stage_input/stage_touch_input.h"
#include "movie_writer.h"
#include "player/display/input/stage_focus.h"
#include "player/display/player_stage/player_stage.h"
#include "player/display/player_stage/scene_movie.h"
#include "player/movie/timeline/display_list_recorder.h"
#include "player/movie/timeline/loaded_movie.h"
#include "render/shapes/shape_test_host.h"

namespace {

using namespace tq;
using moviewriter::MovieWriter;
using moviewriter::TagBody;

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  int16_t word() { return int16_t(byte() | (byte() << 8)); }
};

class Host final : public tq::testing::TimelineTestHost {
 public:
  Host(Collector* c, DisplayListOps* list) : TimelineTestHost(c), list_(list) {}
  DisplayListOps* displayList() override { return list_; }
  DisplayListOps* list_;
};

std::vector<uint8_t> writtenMovie(Reader& r) {
  MovieWriter w(uint8_t(6 + r.byte() % 9));
  w.frameHeader(0, 1280, 0, 1280, 60 << 8, 30);
  const int shapes = 1 + r.byte() % 6;
  for (int i = 0; i < shapes; ++i) {
    const uint32_t rgba = uint32_t(r.byte()) << 24 | uint32_t(r.byte()) << 16 | uint32_t(r.byte()) << 8 | r.byte();
    const int32_t a = 20 + r.byte() * 8, b = 20 + r.byte() * 8;
    if (r.byte() & 1) w.tag(83, testing::triangleBody(uint16_t(i + 1), a, b, rgba));
    else w.tag(83, testing::rectangleBody(uint16_t(i + 1), 0, 0, a, b, rgba));
  }
  const int sprites = r.byte() % 3;
  const int characters = shapes + sprites;
  for (int i = 0; i < sprites; ++i) {
    MovieWriter sprite(10);
    const int frames = 1 + r.byte() % 3;
    for (int f = 0; f < frames; ++f) {
      const int ops = r.byte() % 4;
      for (int k = 0; k < ops; ++k) {
        const uint8_t op = r.byte();
        const uint16_t depth = uint16_t(1 + op % 5);
        if ((op & 0x30) == 0x30) {
          sprite.removeObject2(depth);
          continue;
        }
        MovieWriter::Placement p;
        p.depth = depth;
        p.move = (op & 0x40) != 0;
        if (!p.move) p.character = uint16_t(1 + r.byte() % characters);
        p.matrix = TagBody::Matrix{};
        p.matrix->tx = r.word();
        p.matrix->ty = r.word();
        sprite.placeObject2(p);
      }
      sprite.showFrame();
    }
    w.defineSprite(uint16_t(shapes + 1 + i), sprite);
  }
  for (int f = 0; f < 30 && r.n; ++f) {
    const int ops = r.byte() % 6;
    for (int k = 0; k < ops; ++k) {
      const uint8_t op = r.byte();
      const uint16_t depth = uint16_t(op & 0x80 ? r.word() : 1 + r.byte() % 12);
      if ((op & 3) == 3) {
        w.removeObject2(depth);
        continue;
      }
      MovieWriter::Placement p;
      p.depth = depth;
      p.move = (op & 3) == 1;
      if (!p.move || (op & 4)) p.character = uint16_t(1 + r.byte() % (characters + 1));  // one past: unknown
      if (op & 8) {
        p.matrix = TagBody::Matrix{};
        p.matrix->tx = r.word();
        p.matrix->ty = r.word();
        if (op & 0x40) p.matrix->scale = std::make_pair(int32_t(r.word()) << 4, int32_t(r.word()) << 4);
      }
      if (op & 0x10) p.clipDepth = uint16_t(depth + r.byte() % 4);
      if (op & 0x20) {
        TagBody::ColorTransform ct;
        ct.multipliers = std::array<int32_t, 4>{r.word() % 512, r.word() % 512, r.word() % 512, r.word() % 512};
        p.colorTransform = ct;
      }
      if (r.byte() & 1) p.ratio = uint16_t(r.word());
      // Place object 3: random filter records (any id, fields of any
      // length), blend bytes, cache flags, visible bytes and backgrounds.
      const uint8_t third = r.byte();
      if (third & 1) {
        if (third & 2) {
          p.filters.emplace();
          const int count = r.byte() % 5;
          for (int i = 0; i < count; ++i) {
            MovieWriter::Placement::Filter f;
            f.id = uint8_t(r.byte() % 10);
            const int length = r.byte() % 48;
            for (int j = 0; j < length; ++j) f.fields.push_back(r.byte());
            p.filters->push_back(std::move(f));
          }
        }
        if (third & 4) p.blendMode = r.byte();
        if (third & 8) p.cacheAsBitmap = r.byte();
        if (third & 0x10) p.visible = r.byte();
        if (third & 0x20) p.background = uint32_t(r.word()) << 16 | uint16_t(r.word());
        w.placeObject3(p);
      } else {
        w.placeObject2(p);
      }
    }
    w.showFrame();
  }
  w.end();
  return w.file(moviewriter::BodyForm::kPlain);
}

// The scenario's side of the stage: every pointer delivery hit-tests the
// stage at its point (touches with their id as the cache key).
class ScenarioSink final : public ios::StageInputSink {
 public:
  explicit ScenarioSink(StageRoot& stage) : stage_(stage) {}
  double clock = 0;
  double now() override { return clock; }
  int inputMode() override { return mode; }
  void hostMouseMove(int32_t x, int32_t y, bool) override { stage_.mouseTarget(x, y); }
  void hostMouseDown(int32_t x, int32_t y, int32_t) override { stage_.mouseTarget(x, y); }
  void hostMouseUp(int32_t x, int32_t y, int32_t) override { stage_.mouseTarget(x, y); }
  void hostDoubleClick(int32_t x, int32_t y, int32_t) override { stage_.mouseTarget(x, y); }
  void hostTouch(const TouchEventData& t) override {
    stage_.mouseTarget(int32_t(t.x), int32_t(t.y), t.id);
  }
  void hostGesture(const GestureEventRecord& g) override { stage_.mouseTarget(g.x, g.y); }
  int mode = 2;

 private:
  StageRoot& stage_;
};

class ScenarioFocusHost final : public FocusHost {
 public:
  int movieVersion() override { return version; }
  int version = 10;
};

// A few scenario events from the bytes: touches (ids 0-3, points over and
// past the 64 x 64 stage) and focus keys.
void playScenario(Reader& r, ios::StageTouchInput& touches, ScenarioSink& sink, StageFocus& focus) {
  const int events = r.byte() % 8;
  for (int i = 0; i < events; ++i) {
    const uint8_t op = r.byte();
    sink.clock += double(r.byte()) / 100.0;
    touches.fireTimers();
    if (op & 0x80) {
      switch (op % 6) {
        case 0: focus.tabNext(false); break;
        case 1: focus.tabNext(true, nullptr, true); break;
        case 2: focus.moveInDirection(StageFocus::Direction(op % 4)); break;
        case 3: focus.activate(); break;
        case 4: focus.refind(); break;
        default: sink.mode = op % 3; break;
      }
      continue;
    }
    ios::TouchSample s;
    s.touch = 1 + (op & 3);
    s.x = double(r.byte()) - 40;
    s.y = double(r.byte()) - 40;
    s.timestamp = sink.clock;
    s.tapCount = 1 + (op >> 6 & 1);
    switch (op >> 2 & 3) {
      case 0: s.phase = ios::TouchSample::Phase::kBegan; touches.touchesBegan({s}); break;
      case 1: s.phase = ios::TouchSample::Phase::kMoved; touches.touchesMoved({s}); break;
      case 2: s.phase = ios::TouchSample::Phase::kEnded; touches.touchesEnded({s}); break;
      default: s.phase = ios::TouchSample::Phase::kCancelled; touches.touchesCancelled({s}); break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!processHeap()) heapInit(HeapConfig());
  if (size < 1) return 0;
  Reader r{data + 1, size - 1};
  const std::vector<uint8_t> file =
      (data[0] & 1) ? std::vector<uint8_t>(data + 1, data + size) : writtenMovie(r);
  // The list, the adapter's definitions and the host outlive the collector:
  // finalizers of removed nodes and of the movie run when it goes.
  TestShapeHost shapes;
  auto collector = std::make_unique<Collector>(CollectorConfig());
  auto list = std::make_unique<DisplayList>(collector.get(), &shapes);
  std::unique_ptr<TimelineDisplayList> ops;
  std::unique_ptr<Host> host;
  {
    CollectorEnterScope scope(collector.get());
    StageRoot stage(*list, &shapes);
    CaptureDisplayContext context(&shapes, 64, 64);
    stage.setOutputWindow(&context);
    stage.computeViewMatrix(SRECT{0, 1280, 0, 1280}, SRECT{0, 64, 0, 64}, 2, StageRoot::kShowAll);
    ops = std::make_unique<TimelineDisplayList>(*list, stage.rootObject());
    // A sprite placing itself twice doubles within one advance too (each
    // first frame runs as it is placed), so the display list's own cap on
    // live timelines bounds a frame's work; the player's cap (65,536)
    // let one frame of one 42-byte movie take 12 s under the sanitizers.
    ops->setMaxLiveTimelines(4096);
    host = std::make_unique<Host>(collector.get(), ops.get());
    LoadedMovie* m = new (collector.get()) LoadedMovie(host.get());
    m->receiveWhole(file.data(), file.size());
    Reader seeks{data, size};
    // The scenario reads the same bytes again, so a short input still
    // drives some events.
    Reader scenarioBytes{data, size};
    ScenarioSink sink(stage);
    ios::StageTouchInput touches(&sink, {}, 64);
    ScenarioFocusHost focusHost;
    StageFocus focus(collector.get(), stage, &focusHost);
    // Sprites that place themselves twice double every frame (the player
    // plays them so too): the run stops past a work budget. The budget
    // counts the timelines of every frame played, not only the live ones:
    // sprites that make a thousand copies a frame and drop them the next
    // would otherwise take the whole run under the sanitizers.
    size_t played = 0;
    for (int f = 0; f < 30 && !host->aborted && host->timelines().liveCount() < 2000 && played < 2500; ++f) {
      {
        ObjectArray<TimelineThread>::Iterator it(host->timelines());
        while (TimelineThread* t = it.next()) t->advance(1);
      }
      const uint8_t s = seeks.byte();
      if ((s & 7) == 7) m->seekFrame(int32_t(s >> 3) % 30, true);
      stage.renderFrame();
      playScenario(scenarioBytes, touches, sink, focus);
      tq::fuzz::check(ops->rebuildDepth() == 0);
      tq::fuzz::check(touches.liveTouches() <= ios::StageTouchInput::kMaxTouches);
      played += host->timelines().liveCount();
    }
    m->destroy();
    ops->releaseTimelines(stage.rootObject());
    list->removeAllChildren(stage.rootObject());
    stage.setOutputWindow(nullptr);
  }
  collector.reset();
  ops.reset();
  host.reset();
  list.reset();
  return 0;
}
