#include "text/fields/text_engine_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "player/core/globals/core_globals.h"
#include "render/raster/coverage_mask.h"
#include "text/fields/char_format.h"
#include "text/fields/device_text_renderer.h"

namespace tq::text {
namespace {

TEST(TextEngineState, DefinitionsOnceLayoutContextOnceAndItsErrors) {
  TextEngineState state;
  int a = 0, b = 0;
  state.registerFontDefinition(&a, false);
  state.registerFontDefinition(&a, false);
  state.registerFontDefinition(&b, true);  // excluded
  state.registerFontDefinition(nullptr, false);
  EXPECT_EQ(state.registeredFontCount(), 1);
  EXPECT_TRUE(state.isRegistered(&a));
  EXPECT_FALSE(state.isRegistered(&b));

  struct Case {
    int32_t makerError;
    int32_t reported;
  };
  int made = 0, destroyed = 0;
  static int context = 0;
  auto destroy = [&](void*) { ++destroyed; };
  for (Case c : {Case{1, 1000}, Case{7, 2161}}) {
    int32_t error = -1;
    auto failing = [&](int32_t* e) -> void* {
      ++made;
      *e = c.makerError;
      return nullptr;
    };
    EXPECT_EQ(state.layoutContext(failing, destroy, &error), nullptr);
    EXPECT_EQ(error, c.reported);
  }
  auto maker = [&](int32_t*) -> void* {
    ++made;
    return &context;
  };
  int32_t error = -1;
  EXPECT_EQ(state.layoutContext(maker, destroy, &error), &context);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(state.layoutContext(maker, destroy, &error), &context);
  EXPECT_EQ(made, 3);  // two failures, then one context
  EXPECT_EQ(destroyed, 0);
}

// A free-memory request purges only when the engine is free: while a use
// (a layout) holds it, the request is skipped, never waited for.
TEST(TextEngineState, APurgeIsSkippedWhileTheEngineIsInUse) {
  TextEngineState state;
  {
    TextEngineState::EngineUse use(state);
    ASSERT_TRUE(use.held());
    std::thread other([&] { state.memoryStatusChange(MemoryStatus::kFreeMemoryRequest, MemoryStatus::kFreeMemoryRequest); });
    other.join();
    // The holder's own thread: the section is no recursive lock.
    state.memoryStatusChange(MemoryStatus::kFreeMemoryRequest, MemoryStatus::kFreeMemoryRequest);
    EXPECT_FALSE(TextEngineState::EngineUse(state, true).held());
  }
  EXPECT_EQ(state.purges(), 0);
  EXPECT_EQ(state.skippedPurges(), 2);
  state.memoryStatusChange(MemoryStatus::kNormal, MemoryStatus::kSoftLimit);  // not a request
  EXPECT_EQ(state.purges(), 0);
  state.memoryStatusChange(MemoryStatus::kFreeMemoryRequest, MemoryStatus::kFreeMemoryRequest);
  EXPECT_EQ(state.purges(), 1);
}

// With player globals the state is their slot's, one for every thread, and
// a use holds the globals' exclusive section; without them the process's
// own. A renderer follows the state when the globals go.
TEST(TextEngineState, OneStateInTheGlobalsSlotHeldThroughTheExclusiveSection) {
  TextEngineState* withoutGlobals = &TextEngineState::shared();
  {
    CoreGlobals globals;
    globals.acquire();
    ASSERT_EQ(CoreGlobals::current(), &globals);
    std::vector<TextEngineState*> seen(4);
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k) threads.emplace_back([&, k] { seen[size_t(k)] = &TextEngineState::shared(); });
    for (std::thread& t : threads) t.join();
    for (TextEngineState* s : seen) EXPECT_EQ(s, seen[0]);
    EXPECT_EQ(globals.service(GlobalsSlot::kTextEngineContext), seen[0]);
    EXPECT_NE(seen[0], withoutGlobals);
    {
      TextEngineState::EngineUse use(*seen[0]);
      std::thread other([] { EXPECT_FALSE(ExclusiveSectionScope(true).held()); });
      other.join();
    }
    EXPECT_TRUE(ExclusiveSectionScope(true).held());
    fonts::FixedEngineAllocator allocator;
    DeviceTextRenderer renderer(&allocator);
    ECharFormat format;
    format.init("DejaVu Sans", -240, kCharKerning, 0xFF000000u, 10);
    EXPECT_NE(renderer.fontFor(format), nullptr);
    EXPECT_GT(renderer.metrics(format, 10).ascent, 0);
    globals.release();
  }
  EXPECT_EQ(&TextEngineState::shared(), withoutGlobals);
}

// Two workers measuring and drawing device text through their own
// renderers over the one state while free-memory requests arrive: every
// measurement equals the one taken alone, every drawing the same pixels.
TEST(TextEngineState, WorkersMeasureAndDrawWhilePurgesArrive) {
  TextEngineState& state = TextEngineState::shared();
  ECharFormat format;
  format.init("DejaVu Sans", -240, kCharKerning, 0xFF000000u, 10);
  const std::u16string texts[] = {u"Hello, world", u"Привет мир", u"漢字とかな", u"نص عربي"};
  fonts::FixedEngineAllocator referenceAllocator;
  DeviceTextRenderer reference(&referenceAllocator);
  std::vector<std::vector<int32_t>> expected;
  std::vector<std::vector<uint32_t>> drawn;
  auto draw = [&](DeviceTextRenderer& r, const std::u16string& t) {
    std::vector<uint32_t> pixels(64 * 24, 0);
    CoverageCanvas canvas{pixels.data(), 64, 24, 64};
    canvas.clipToAll();
    r.drawRun(format, 10, t.data(), int32_t(t.size()), 0, 18, 0xFF000000u, canvas);
    return pixels;
  };
  for (const std::u16string& t : texts) {
    expected.emplace_back(t.size());
    reference.measure(format, 10, t.data(), int32_t(t.size()), expected.back().data());
    drawn.push_back(draw(reference, t));
  }
  ASSERT_NE(drawn[0], std::vector<uint32_t>(64 * 24, 0));
  std::atomic<bool> torn{false};
  std::atomic<int> running{2};
  auto worker = [&] {
    fonts::FixedEngineAllocator allocator;
    DeviceTextRenderer renderer(&allocator);
    for (int round = 0; round < 40; ++round) {
      for (size_t k = 0; k < std::size(texts); ++k) {
        std::vector<int32_t> advances(texts[k].size());
        renderer.clearShapedRuns();  // shape every round, not only the first
        renderer.glyphCache().clear();
        renderer.measure(format, 10, texts[k].data(), int32_t(texts[k].size()), advances.data());
        if (advances != expected[k] || draw(renderer, texts[k]) != drawn[k]) torn = true;
      }
    }
    running.fetch_sub(1);
  };
  std::thread a(worker), b(worker);
  int requests = 0;
  while (running.load() > 0 && requests < 100000) {
    state.memoryStatusChange(MemoryStatus::kFreeMemoryRequest, MemoryStatus::kFreeMemoryRequest);
    ++requests;
    std::this_thread::yield();
  }
  a.join();
  b.join();
  EXPECT_FALSE(torn.load());
  EXPECT_GT(state.purges() + state.skippedPurges(), 0);
}

}  // namespace
}  // namespace tq::text
