// The stage's input on a real scene: a writer-made movie played by a
// CorePlayer with the stage as its screen, driven through the window
// host's entry points as the platform calls them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "movie_writer.h"
#include "player/core/player/entry_guard.h"
#include "player/core/player/player_test_support.h"
#include "player/display/events/event_dispatcher.h"
#include "player/display/input/stage_input.h"
#include "player/display/player_stage/player_stage.h"
#include "player/display/player_stage/scene_movie.h"
#include "player/window/player_window_host.h"
#include "vm/core/errors/call_stack_entry.h"
#include "vm/core/objects/diagnostics_hooks.h"
#include "vm/core/objects/script_core.h"

namespace tq {
namespace {

using moviewriter::BodyForm;
using moviewriter::MovieWriter;
using moviewriter::TagBody;

class LogListener final : public EventListener {
 public:
  LogListener(std::vector<std::string>* log, std::string name) : log_(log), name_(std::move(name)) {}
  void handleEvent(Event& e) override { log_->push_back(std::string(e.type()) + ":" + name_); }

 private:
  std::vector<std::string>* log_;
  std::string name_;
};

// Runs a reaction on every event it hears.
class ReactingListener final : public EventListener {
 public:
  explicit ReactingListener(std::function<void(Event&)> react) : react_(std::move(react)) {}
  void handleEvent(Event& e) override { react_(e); }

 private:
  std::function<void(Event&)> react_;
};

class StageInputTest : public testing::PlayerTest {
 protected:
  void start(const MovieWriter& movie, bool play = true) {
    playerEntry(player_, kCallbackEntry, [&] {
      auto s = std::make_unique<PlayerStage>(*player_, "");
      stage_ = s.get();
      player_->setScreen(std::move(s));
    });
    bytes_ = movie.file(BodyForm::kPlain);
    if (!play) return;
    ASSERT_EQ(player_->loadRootMovie(bytes_.data(), bytes_.size()), 0);
    player_->DoPlay(true);  // paints the first frame
  }
  template <class F>
  bool in(F f) {
    bool r = false;
    playerEntry(player_, kCallbackEntry, [&] { r = f(); });
    return r;
  }
  PlayerWindowHost* host() { return player_->windowHost(); }
  // A new player for the next case (the old one and its globals go).
  void remake() {
    delete player_;
    player_ = nullptr;
    stage_ = nullptr;
    globals_->destroy();
    makePlayer();
  }
  CoreDisplayObject* level() { return stage_->stage().rootObject()->firstChild(); }
  CoreDisplayObject* at(int32_t depth, CoreDisplayObject* parent = nullptr) {
    for (CoreDisplayObject* n = (parent ? parent : level())->firstChild(); n; n = n->nextSibling())
      if (n->depth() == depth) return n;
    return nullptr;
  }
  CoreDisplayObject* button() { return at(2); }
  // The characters the button shows.
  std::string shown() {
    std::string s;
    for (CoreDisplayObject* n = button()->firstChild(); n; n = n->nextSibling())
      s += std::to_string(n->character()->id);
    return s;
  }
  // Binds a dispatcher that logs every pointer event type to a node (the
  // stage and the movie's root get silent ones: script gives them one).
  void listen(CoreDisplayObject* n, const std::string& name) {
    playerEntry(player_, kCallbackEntry, [&] {
      Collector* c = player_->collector();
      for (CoreDisplayObject* silent : {stage_->stage().rootObject(), level()})
        if (!silent->scriptPeer()) (new (c) EventDispatcher(stage_->events()))->bindNode(silent);
      auto* d = new (c) EventDispatcher(stage_->events());
      d->bindNode(n);
      for (const char* t : {"mouseDown", "mouseUp", "click", "releaseOutside", "mouseOver", "mouseOut", "rollOver",
                            "rollOut", "mouseMove", "touchBegin", "touchEnd", "gestureZoom"})
        d->addEventListener(internEventType(t), new (c) LogListener(&log_, name));
    });
  }
  std::string take() {
    std::string s;
    for (const std::string& e : log_) s += e + " ";
    log_.clear();
    return s;
  }
  bool move(int x, int y, bool force = false) { return in([&] { return host()->mouseMove(x, y, force, false); }); }
  bool down(int x, int y) { return in([&] { return host()->mouseDown(x, y, 1); }); }
  bool up(int x, int y) { return in([&] { return host()->mouseUp(x, y, 1); }); }

  PlayerStage* stage_ = nullptr;
  std::vector<uint8_t> bytes_;
  std::vector<std::string> log_;
};

// The button shows up, over, down, over (pressed and dragged off), up, and
// its transitions are the table's: roll over, press, drag off, release
// outside, roll over again, click.
TEST_F(StageInputTest, AButtonFollowsThePointerThroughItsStates) {
  start(testing::buttonMovie());
  ASSERT_NE(button(), nullptr);
  EXPECT_EQ(shown(), "1");
  ASSERT_EQ(stage_->input().cursor(), 1);
  struct Step {
    const char* what;
    std::function<bool()> act;
    const char* shown;
  } steps[] = {
      {"over", [&] { return move(40, 40); }, "2"},
      {"press", [&] { return down(40, 40); }, "3"},
      {"drag off", [&] { return move(90, 90); }, "2"},
      {"release outside", [&] { return up(90, 90); }, "1"},
      {"over", [&] { return move(45, 45); }, "2"},
      {"press", [&] { return down(45, 45); }, "3"},
      {"release", [&] { return up(45, 45); }, "2"},
      {"leave", [&] { return move(5, 95); }, "1"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_TRUE(s.act());
    player_->DoPlay(true);
    EXPECT_EQ(shown(), s.shown);
  }
  const std::vector<int32_t> fired = {0, 2, 4, 6, 0, 2, 3, 1};
  EXPECT_EQ(stage_->input().transitionsFired(), fired);
}

TEST_F(StageInputTest, UnderAClipMaskPressesOutsideTheMaskMiss) {
  start(testing::buttonMovie(10, true));
  EXPECT_FALSE(move(60, 60));  // the button's right half: masked out
  EXPECT_EQ(shown(), "1");
  EXPECT_FALSE(down(60, 60));
  EXPECT_EQ(shown(), "1");
  EXPECT_EQ(stage_->stage().mouseTarget(60, 60), nullptr);
  up(60, 60);
  move(35, 60);  // its left half, inside the mask
  EXPECT_EQ(shown(), "2");
  down(35, 60);
  EXPECT_EQ(shown(), "3");
}

// The events of the display list through the one dispatcher: press and
// release give mouseDown, mouseUp, click; a release elsewhere gives
// releaseOutside from version 16 only; a release without a press and a
// repeated move give nothing; roll chains run outermost first below
// version 10.
TEST_F(StageInputTest, PointerEventsOnTheDisplayList) {
  for (uint8_t version : {15, 16}) {
    SCOPED_TRACE(int(version));
    remake();
    start(testing::buttonMovie(version));
    CoreDisplayObject* outer = at(3);
    CoreDisplayObject* inner = at(1, outer);
    CoreDisplayObject* lone = at(4);
    listen(outer, "outer");
    listen(inner, "inner");
    listen(lone, "lone");
    EXPECT_FALSE(up(10, 10));  // no press yet
    EXPECT_EQ(take(), "");
    move(10, 10);
    EXPECT_EQ(take(), "mouseMove:inner mouseMove:outer rollOver:inner rollOver:outer mouseOver:inner mouseOver:outer ");
    move(10, 50);  // off both onto empty stage
    EXPECT_EQ(take(), "mouseOut:inner mouseOut:outer rollOut:inner rollOut:outer ");
    move(10, 10);
    take();
    EXPECT_FALSE(move(10, 10));  // the same place again
    EXPECT_TRUE(move(10, 10, true));  // forced
    take();
    down(10, 10);
    up(10, 10);
    EXPECT_EQ(take(), "mouseDown:inner mouseDown:outer mouseUp:inner mouseUp:outer click:inner click:outer ");
    down(10, 10);
    move(85, 10);
    take();
    up(85, 10);
    EXPECT_EQ(take(), version >= 16 ? "mouseUp:lone releaseOutside:inner releaseOutside:outer "
                                    : "mouseUp:lone ");
  }
}

TEST_F(StageInputTest, RollOverChainsRunOutermostFirstBeforeVersionTen) {
  for (uint8_t version : {9, 10}) {
    SCOPED_TRACE(int(version));
    remake();
    start(testing::buttonMovie(version));
    CoreDisplayObject* outer = at(3);
    listen(outer, "outer");
    listen(at(1, outer), "inner");
    listen(at(4), "lone");
    move(85, 10);
    take();
    move(10, 10);
    EXPECT_EQ(take(), version < 10 ? "mouseMove:inner mouseMove:outer mouseOut:lone rollOut:lone rollOver:outer "
                                     "rollOver:inner mouseOver:inner mouseOver:outer "
                                   : "mouseMove:inner mouseMove:outer mouseOut:lone rollOut:lone rollOver:inner "
                                     "rollOver:outer mouseOver:inner mouseOver:outer ");
  }
}

TEST_F(StageInputTest, InputIsDroppedWhilePausedOrBeforeTheMovieStarts) {
  start(testing::buttonMovie(), false);
  EXPECT_FALSE(move(40, 40));
  EXPECT_FALSE(down(40, 40));
  EXPECT_FALSE(up(40, 40));
  ASSERT_EQ(player_->loadRootMovie(bytes_.data(), bytes_.size()), 0);
  player_->DoPlay(true);
  EXPECT_EQ(shown(), "1");
  player_->pause();
  EXPECT_FALSE(move(40, 40));
  EXPECT_FALSE(in([&] { return host()->trackPointer(40, 40, false, 0); }));
  EXPECT_EQ(shown(), "1");
  player_->resume();
  EXPECT_TRUE(move(40, 40));
  EXPECT_EQ(shown(), "2");
}

// A window that is a touch screen.
class TouchWindow final : public DefaultPlayerWindow {
 public:
  using DefaultPlayerWindow::DefaultPlayerWindow;
  bool hasTouchScreen() override { return true; }
  void setMultitouchInputMode(uint8_t m) override { told = m; }
  uint8_t told = 0xff;
};

TEST_F(StageInputTest, InputModesGateTouchesAndGestures) {
  start(testing::buttonMovie());
  // Without a touch screen only "none" is taken.
  EXPECT_FALSE(in([&] { return player_->setInputMode(1); }));
  EXPECT_TRUE(in([&] { return player_->setInputMode(0); }));
  EXPECT_EQ(player_->getMaxTouchPoints(), 0);
  auto* window = new TouchWindow(host());
  in([&] {
    host()->setPlatformWindow(window);
    return true;
  });
  EXPECT_EQ(player_->getMaxTouchPoints(), 5);
  CoreDisplayObject* lone = at(4);
  listen(lone, "lone");
  TouchEventData t;
  t.id = 7;
  t.x = 85;
  t.y = 10;
  t.stage = TouchEventData::kBegin | TouchEventData::kMove;
  GestureEventRecord g;
  g.type = "gestureZoom";
  g.x = 85;
  g.y = 10;
  g.phase = 2;
  auto touch = [&](uint8_t phase) {
    t.stage = phase;
    return in([&] { return host()->touch(t); });
  };
  auto gesture = [&] { return in([&] { return host()->gesture(g); }); };
  EXPECT_EQ(player_->inputMode(), 0);
  EXPECT_FALSE(touch(TouchEventData::kBegin | TouchEventData::kMove));
  EXPECT_FALSE(gesture());
  EXPECT_TRUE(in([&] { return player_->setInputMode(1); }));
  EXPECT_EQ(window->told, 1);
  EXPECT_FALSE(touch(0));  // no known phase bit
  EXPECT_TRUE(touch(TouchEventData::kBegin | TouchEventData::kMove));
  EXPECT_TRUE(touch(TouchEventData::kEnd));
  EXPECT_FALSE(gesture());
  EXPECT_EQ(take(), "touchBegin:lone touchEnd:lone ");
  EXPECT_TRUE(in([&] { return player_->setInputMode(2); }));
  EXPECT_FALSE(touch(TouchEventData::kBegin | TouchEventData::kMove));
  EXPECT_TRUE(gesture());
  EXPECT_EQ(take(), "gestureZoom:lone ");
  EXPECT_TRUE(player_->mapTouchToMouse());
}

TEST_F(StageInputTest, APressOnEmptyStageWithAPanAreaPansWithinTheFrame) {
  start(testing::buttonMovie());
  StageInput& input = stage_->input();
  input.panRect = SRECT{0, 2000, 0, 2000};
  EXPECT_EQ(input.computeCursor(), 3);  // a pannable stage shows the hand
  down(95, 95);
  EXPECT_TRUE(input.panActive());
  EXPECT_TRUE(move(60, 40));  // far past the frame: the step is clamped
  EXPECT_EQ(input.panRect, (SRECT{0, 2000, 0, 2000}));
  EXPECT_EQ(shown(), "1");  // a pan tracks no button
  up(60, 40);
  EXPECT_FALSE(input.panActive());
  input.panRect = SRECT{};
  move(40, 40);
  down(40, 40);  // on the button: no pan
  EXPECT_FALSE(input.panActive());
  EXPECT_EQ(input.computeCursor(), 2);
  input.mouseHidden = true;
  EXPECT_EQ(input.computeCursor(), 0);
  input.mouseHidden = false;
  input.cursorRequest = 4;
  EXPECT_EQ(input.computeCursor(), 4);
}

// Listeners that take the target, the pressed object or the button away in
// every phase: the player goes on, later input finds what is left.
TEST_F(StageInputTest, ListenersRemovingWhatThePointerIsOnDoNotStopPlay) {
  start(testing::buttonMovie(16));
  CoreDisplayObject* outer = at(3);
  CoreDisplayObject* inner = at(1, outer);
  listen(inner, "inner");
  int heard = 0;
  playerEntry(player_, kCallbackEntry, [&] {
    Collector* c = player_->collector();
    auto* d = static_cast<EventDispatcher*>(inner->scriptPeer());
    auto* l = new (c) ReactingListener([&](Event& e) {
      ++heard;
      // The target leaves on its press, its parent on the release outside.
      if (std::string(e.type()) == "mouseDown") stage_->list().removeNode(inner, true);
      if (std::string(e.type()) == "releaseOutside") stage_->list().removeNode(outer, true);
    });
    for (const char* t : {"mouseDown", "releaseOutside", "mouseOut", "rollOut"})
      d->addEventListener(internEventType(t), l);
  });
  move(10, 10);
  down(10, 10);
  move(85, 10);
  up(85, 10);
  EXPECT_GT(heard, 0);
  EXPECT_EQ(at(3), nullptr);
  // The button still works, and the stage went on playing.
  move(40, 40);
  down(40, 40);
  EXPECT_EQ(shown(), "3");
  up(40, 40);
  for (int i = 0; i < 3; ++i) player_->DoPlay(true);
  EXPECT_EQ(shown(), "2");
  take();
}

// While the player dispatches input a sampler sees it under the entry's
// pseudo frame: "[mouseEvent]", "[touchEvent]", "[gestureEvent]".
TEST_F(StageInputTest, InputIsDispatchedUnderItsPseudoFrames) {
  static std::vector<std::string> asked;
  asked.clear();
  auto previous = diagnosticsHooks().pseudoFrameName.exchange([](ScriptCore* core, const char* label) -> String* {
    asked.push_back(label);
    return core->internStringUTF8(label);
  });
  start(testing::buttonMovie());
  CoreDisplayObject* lone = at(4);
  std::vector<std::string> frames;
  playerEntry(player_, kCallbackEntry, [&] {
    Collector* c = player_->collector();
    auto* d = new (c) EventDispatcher(stage_->events());
    d->bindNode(lone);
    auto* l = new (c) ReactingListener([&](Event&) {
      auto* top = static_cast<CallStackEntry*>(player_->callStackCore()->debugCallStack());
      frames.push_back(top && top->label() ? "framed" : "bare");
    });
    for (const char* t : {"mouseDown", "touchBegin", "gestureZoom"}) d->addEventListener(internEventType(t), l);
    return true;
  });
  auto* window = new TouchWindow(host());
  in([&] {
    host()->setPlatformWindow(window);
    return player_->setInputMode(1);
  });
  down(85, 10);
  TouchEventData t;
  t.x = 85;
  t.y = 10;
  t.stage = TouchEventData::kBegin;
  in([&] { return host()->touch(t); });
  in([&] { return player_->setInputMode(2); });
  GestureEventRecord g;
  g.type = "gestureZoom";
  g.x = 85;
  g.y = 10;
  in([&] { return host()->gesture(g); });
  diagnosticsHooks().pseudoFrameName.store(previous);
  EXPECT_NE(std::find(asked.begin(), asked.end(), "[mouseEvent]"), asked.end());
  EXPECT_NE(std::find(asked.begin(), asked.end(), "[touchEvent]"), asked.end());
  EXPECT_NE(std::find(asked.begin(), asked.end(), "[gestureEvent]"), asked.end());
  EXPECT_EQ(frames, (std::vector<std::string>{"framed", "framed", "framed"}));
  EXPECT_EQ(player_->callStackCore()->debugCallStack(), nullptr);
}

// A button's records that name the button itself, or a sprite that places
// it, would nest the button in itself without end: they are ignored and
// the movie plays on.
TEST_F(StageInputTest, ButtonRecordsThatNestTheButtonInItselfAreIgnored) {
  MovieWriter w(10);
  w.frameHeader(0, 2000, 0, 2000, 24 << 8, 1);
  w.tag(83, testing::rectangleBody(1, 0, 0, 800, 800, 0x808080ff));
  MovieWriter sprite(10);
  MovieWriter::Placement inner;
  inner.depth = 1;
  inner.character = 10;
  sprite.placeObject2(inner).showFrame();
  w.defineSprite(20, sprite);
  // Up: the square, the button itself, the sprite placing it; hit: itself.
  w.defineButton(10, {{0x1, 1, 1, {}, {}}, {0x1, 10, 2, {}, {}}, {0x1, 20, 3, {}, {}}, {0x8, 10, 4, {}, {}},
                      {0x8, 1, 5, {}, {}}});
  MovieWriter::Placement p;
  p.depth = 2;
  p.character = 10;
  w.placeObject2(p).showFrame().end();
  start(w);
  ASSERT_NE(button(), nullptr);
  EXPECT_EQ(shown(), "1");
  EXPECT_TRUE(move(10, 10));  // hit through its one usable hit record
  EXPECT_EQ(stage_->stage().mouseTarget(10, 10), button());
  EXPECT_EQ(shown(), "");  // the over state has no records
  move(90, 90);
  for (int i = 0; i < 3; ++i) player_->DoPlay(true);
  EXPECT_EQ(shown(), "1");
}

// Pointer events carry their fields to script: the point in the target's
// own space (the lone sprite sits 75 pixels right), the held button, the
// click count, and a touch's id, primary flag, contact and pressure; each
// names the script class it is seen as (MouseEvent 318, TouchEvent 350).
TEST_F(StageInputTest, PointerEventsCarryTheirPointInTheTargetsSpace) {
  start(testing::buttonMovie());
  CoreDisplayObject* lone = at(4);
  char line[160];
  std::string seen;
  playerEntry(player_, kCallbackEntry, [&] {
    Collector* c = player_->collector();
    for (CoreDisplayObject* silent : {stage_->stage().rootObject(), level()})
      if (!silent->scriptPeer()) (new (c) EventDispatcher(stage_->events()))->bindNode(silent);
    auto* d = new (c) EventDispatcher(stage_->events());
    d->bindNode(lone);
    auto* l = new (c) ReactingListener([&](Event& e) {
      const EventInput& i = e.input();
      std::snprintf(line, sizeof line, "%s/%u %g,%g b%d n%d id%d p%d s%g p%g|", e.type(), e.scriptClass(), i.localX,
                    i.localY, int(i.buttonDown), int(i.clickCount), int(i.touchPointID),
                    int(i.isPrimaryTouchPoint), i.sizeX, i.pressure);
      seen += line;
    });
    for (const char* t : {"mouseDown", "mouseUp", "click", "mouseMove", "touchBegin"})
      d->addEventListener(internEventType(t), l);
  });
  move(80, 12);
  down(80, 12);
  move(82, 13);
  up(82, 13);
  EXPECT_EQ(seen,
            "mouseMove/318 5,12 b0 n0 id0 p0 snan pnan|mouseDown/318 5,12 b1 n1 id0 p0 snan pnan|"
            "mouseMove/318 7,13 b1 n0 id0 p0 snan pnan|mouseUp/318 7,13 b0 n1 id0 p0 snan pnan|"
            "click/318 7,13 b0 n1 id0 p0 snan pnan|");
  seen.clear();
  auto* window = new TouchWindow(host());
  in([&] {
    host()->setPlatformWindow(window);
    return player_->setInputMode(1);
  });
  TouchEventData t;
  t.id = 7;
  t.primaryPoint = true;
  t.x = 90.4;
  t.y = 20.6;
  t.contactX = 3;
  t.pressure = 0.5;
  t.stage = TouchEventData::kBegin;
  EXPECT_TRUE(in([&] { return host()->touch(t); }));
  EXPECT_EQ(seen, "touchBegin/350 15,21 b0 n0 id7 p1 s3 p0.5|");
}

}  // namespace
}  // namespace tq
