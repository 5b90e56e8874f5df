#include "player/display/input/stage_controls.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>

#include "player/core/player/entry_guard.h"
#include "player/core/player/player_test_support.h"
#include "player/display/events/event_dispatcher.h"
#include "player/display/events/test_support.h"
#include "stage/list/display_list.h"
#include "render/shapes/shape_test_host.h"
#include "stage/render/display_context.h"
#include "stage/render/stage_root.h"

namespace tq {
namespace {

class KeyLog final : public EventListener {
 public:
  explicit KeyLog(std::string* log) : log_(log) {}
  void handleEvent(Event& e) override {
    *log_ += std::string(e.type()) + " ";
    if (prevent) e.preventDefault();
    if (react) react();
  }
  bool prevent = false;
  std::function<void()> react;

 private:
  std::string* log_;
};

// A player of a version-10 movie and a stage of our own (100 x 100 pixels,
// twips one to one with the view) under its collector.
class StageControlsTest : public testing::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    moviewriter::MovieWriter w(10);
    w.frameHeader(0, 2000, 0, 2000, 60 << 8, 1);
    w.showFrame();
    w.end();
    const std::vector<uint8_t> movie = w.file(moviewriter::BodyForm::kPlain);
    ASSERT_EQ(player_->loadRootMovie(movie.data(), movie.size()), 0);
    entry([&] {
      list_ = std::make_unique<DisplayList>(player_->collector(), &shapes_);
      stage_ = std::make_unique<StageRoot>(*list_, &shapes_);
      context_ = std::make_unique<CaptureDisplayContext>(&shapes_, 100, 100);
      stage_->setOutputWindow(context_.get());
      stage_->computeViewMatrix(SRECT{0, 2000, 0, 2000}, SRECT{0, 100, 0, 100}, 2, StageRoot::kShowAll);
      events_ = std::make_unique<PlayerEvents>(player_->collector());
      controls_ = std::make_unique<StageControls>(*player_, *stage_, *events_);
    });
  }
  void TearDown() override {
    entry([&] {
      controls_.reset();
      if (stage_) list_->removeAllChildren(stage_->rootObject());
      stage_->setOutputWindow(nullptr);
      stage_.reset();
      events_.reset();
    });
    PlayerTest::TearDown();
    context_.reset();
    list_.reset();
  }
  void entry(const std::function<void()>& f) { playerEntry(player_, kCallbackEntry, f); }
  CoreDisplayObject* button(const std::string& name, int32_t depth, int32_t x, int32_t y,
                            CoreDisplayObject* parent = nullptr) {
    DisplayCharacterDef& d = defs_.emplace_back();
    d.id = uint16_t(depth);
    d.kind = DisplayCharacterDef::kButton;
    d.bounds = {0, 200, 0, 200};
    PlaceRecord rec;
    rec.depth = depth;
    rec.character = &d;
    rec.matrix.tx = x;
    rec.matrix.ty = y;
    CoreDisplayObject* n = list_->placeObject(parent ? parent : stage_->rootObject(), rec);
    n->setName(name);
    return n;
  }
  void listen(CoreDisplayObject* n, const char* type, KeyLog* l) {
    EventDispatcher* d = dispatcherOf(n);
    if (!d) {
      d = testing::bindWithPeer(new (player_->collector()) EventDispatcher(*events_), n);
    }
    d->addEventListener(internEventType(type), l);
  }
  static GlintKey named(int32_t code, bool shift = false) {
    return GlintKey(code, true, shift, false, false, false, false, false, true, 0, false);
  }
  std::string focusName() { return controls_->focus().focus() ? controls_->focus().focus()->name() : "-"; }

  TestShapeHost shapes_;
  std::deque<DisplayCharacterDef> defs_;
  std::unique_ptr<DisplayList> list_;
  std::unique_ptr<StageRoot> stage_;
  std::unique_ptr<CaptureDisplayContext> context_;
  std::unique_ptr<PlayerEvents> events_;
  std::unique_ptr<StageControls> controls_;
};

TEST_F(StageControlsTest, KeysMoveTheFocusAndEnterClicks) {
  entry([&] {
    CoreDisplayObject* a = button("a", 1, 0, 0);
    button("b", 2, 400, 0);
    std::string log;
    KeyLog* l = new (player_->collector()) KeyLog(&log);
    listen(a, "click", l);
    listen(a, "keyDown", l);
    int32_t wrapped = 0;
    EXPECT_TRUE(controls_->keyPress(named(GlintKey::kTab), true, &wrapped));
    EXPECT_EQ(focusName(), "a");
    EXPECT_TRUE(controls_->keyPress(named(GlintKey::kRight), true, &wrapped));
    EXPECT_EQ(focusName(), "b");
    EXPECT_TRUE(controls_->keyPress(named(GlintKey::kTab, true), true, &wrapped));  // Shift+Tab
    EXPECT_EQ(focusName(), "a");
    // Enter presses the focused button: "click" goes to it.
    EXPECT_TRUE(controls_->keyPress(named(GlintKey::kEnter), true, &wrapped));
    EXPECT_EQ(log, "click ");
    // The key down goes to the focused object.
    bool prevented = true;
    controls_->keyDown(GlintKey('a', false, false, false, false, false, false, false, true, 0, false), &prevented);
    EXPECT_FALSE(prevented);
    EXPECT_EQ(log, "click keyDown ");
    EXPECT_EQ(controls_->currentKey().computeKeyCode(), 65);
  });
}

TEST_F(StageControlsTest, CancelledKeyDownDropsTheKeyPressAndKeyUpsPair) {
  entry([&] {
    CoreDisplayObject* a = button("a", 1, 0, 0);
    button("b", 2, 400, 0);
    std::string log;
    KeyLog* l = new (player_->collector()) KeyLog(&log);
    l->prevent = true;
    listen(stage_->rootObject(), "keyDown", l);
    (void)a;
    bool prevented = false;
    controls_->keyDown(named(GlintKey::kTab), &prevented);
    EXPECT_TRUE(prevented);
    EXPECT_TRUE(controls_->suppressNextKeyPress());
    // An injected press after a cancelled key down is dropped; the focus stays.
    EXPECT_FALSE(controls_->keyPress(named(GlintKey::kTab), false, nullptr));
    EXPECT_EQ(focusName(), "-");
    // Key ups pair with key downs: one down, then two ups, the second dropped.
    EXPECT_EQ(controls_->keysDown(), 1);
    controls_->keyUp(named(GlintKey::kTab));
    EXPECT_EQ(controls_->keysDown(), 0);
    log.clear();
    EXPECT_FALSE(controls_->keyUp(named(GlintKey::kTab)));
    EXPECT_EQ(log, "");
  });
}

TEST_F(StageControlsTest, DragBoundsClampAndReportThePointerBack) {
  EXPECT_EQ(StageControls::dragRect({true, 10, 20, 0, 0}), (SRECT{0, 200, 0, 400}));
  EXPECT_EQ(StageControls::dragRect({}), (SRECT{0x7FFFFFF, 0x7FFFFFF, 0x7FFFFFF, 0x7FFFFFF}));
  entry([&] {
    CoreDisplayObject* n = button("n", 1, 200, 200);  // at (10, 10) pixels
    // Without lock centre the object follows the movement; bounds 0..20 px.
    controls_->startDrag(n, false, {true, 0, 0, 20, 20}, 50, 50);
    controls_->moveDragTarget(55, 52);
    EXPECT_EQ(n->matrix().tx, 300);
    EXPECT_EQ(n->matrix().ty, 240);
    // Past the right bound: clamped at 400 twips, and the pointer the next
    // move is measured from is where the clamp put it (60, not 70).
    controls_->moveDragTarget(70, 52);
    EXPECT_EQ(n->matrix().tx, 400);
    EXPECT_EQ(controls_->mouseDragPoint().x, 60 * 20);
    controls_->moveDragTarget(55, 52);
    EXPECT_EQ(n->matrix().tx, 400 - 100);
    controls_->stopDrag();
    EXPECT_EQ(controls_->dragTarget(), nullptr);
    // Lock centre: the translation is the pointer.
    controls_->startDrag(n, true, {}, 0, 0);
    controls_->moveDragTarget(33, 44);
    EXPECT_EQ(n->matrix().tx, 660);
    EXPECT_EQ(n->matrix().ty, 880);
    controls_->stopDrag();
  });
}

TEST_F(StageControlsTest, TouchDragsBesideTheMouseAndLocalPoints) {
  entry([&] {
    CoreDisplayObject* parent = button("p", 1, 400, 0);
    CoreDisplayObject* a = button("a", 1, 0, 0, parent);
    CoreDisplayObject* b = button("b", 2, 0, 0);
    CoreDisplayObject* m = button("m", 3, 0, 0);
    controls_->startDrag(m, true, {}, 0, 0);
    controls_->startTouchDrag(1, a, true, {}, 0, 0);
    controls_->startTouchDrag(2, b, false, {}, 10, 10);
    EXPECT_TRUE(controls_->touchDragMove(1, 30, 5));
    EXPECT_TRUE(controls_->touchDragMove(2, 15, 10));
    EXPECT_FALSE(controls_->touchDragMove(3, 1, 1));
    // a is in its parent's space (the parent sits at 400 twips).
    EXPECT_EQ(a->matrix().tx, 600 - 400);
    EXPECT_EQ(a->matrix().ty, 100);
    EXPECT_EQ(b->matrix().tx, 100);
    EXPECT_EQ(m->matrix().tx, 0);  // the mouse drag did not move
    controls_->stopTouchDrag(1);
    EXPECT_FALSE(controls_->touchDragMove(1, 0, 0));
    EXPECT_EQ(controls_->dragTarget(), m);
    const SPOINT local = controls_->globalToLocal(a, SPOINT{35, 10});
    EXPECT_EQ(local.x, 700 - 600);
    EXPECT_EQ(local.y, 200 - 100);
    controls_->stopDrag();
  });
}

// Listeners that take the focused or dragged object off the stage: play
// goes on, the drag ends, Tab moves on from the removed focus.
TEST_F(StageControlsTest, ListenersRemovingTheTargetLeavePlayGoingOn) {
  entry([&] {
    CoreDisplayObject* a = button("a", 1, 0, 0);
    button("b", 2, 400, 0);
    std::string log;
    KeyLog* l = new (player_->collector()) KeyLog(&log);
    l->react = [&] { list_->removeObjectAtDepth(stage_->rootObject(), 1); };
    listen(a, "keyDown", l);
    EXPECT_TRUE(controls_->keyPress(named(GlintKey::kTab), true, nullptr));
    ASSERT_EQ(focusName(), "a");
    bool prevented = true;
    controls_->keyDown(named(GlintKey::kRight), &prevented);
    EXPECT_EQ(log, "keyDown ");
    EXPECT_TRUE(controls_->keyPress(named(GlintKey::kTab), true, nullptr));
    EXPECT_EQ(focusName(), "b");
    EXPECT_TRUE(controls_->keyPress(named(GlintKey::kEnter), true, nullptr));
    // A dragged object taken off the stage ends its drag at the next move.
    CoreDisplayObject* d = button("d", 3, 0, 0);
    controls_->startDrag(d, true, {}, 0, 0);
    list_->removeObjectAtDepth(stage_->rootObject(), 3);
    controls_->moveDragTarget(10, 10);
    EXPECT_EQ(controls_->dragTarget(), nullptr);
  });
}

}  // namespace
}  // namespace tq
