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
#include "player/display/events/test_support.h"
#include "player/display/input/stage_controls.h"
#include "player/display/input/stage_input.h"
#include "player/display/input/stage_screen.h"
#include "player/display/player_stage/player_stage.h"
#include "player/display/player_stage/scene_movie.h"
#include "player/movie/timeline/timeline_thread.h"
#include "stage/render/test_shapes.h"
#include "surface/window/glint_key.h"
#include "surface/window/player_window_host.h"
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
        if (!silent->scriptPeer()) testing::bindWithPeer(new (c) EventDispatcher(stage_->events()), silent);
      auto* d = new (c) EventDispatcher(stage_->events());
      testing::bindWithPeer(d, n);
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
    auto* d = dispatcherOf(inner);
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
    testing::bindWithPeer(d, lone);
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
      if (!silent->scriptPeer()) testing::bindWithPeer(new (c) EventDispatcher(stage_->events()), silent);
    auto* d = new (c) EventDispatcher(stage_->events());
    testing::bindWithPeer(d, lone);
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


// Gestures reach script as their own classes, one event per phase bit in
// the order begin, update, end ("all" only alone); a record without phase
// bits gives one event with no phase. They carry the point in the target's
// space, a transform's change, a press and tap's tap point and the
// modifier keys of the last key record (Command counts as ctrlKey).
TEST_F(StageInputTest, GesturesGoOutAsTheirOwnClassesOnePerPhase) {
  start(testing::buttonMovie());
  auto* window = new TouchWindow(host());
  in([&] {
    host()->setPlatformWindow(window);
    return player_->setInputMode(2);
  });
  CoreDisplayObject* lone = at(4);
  std::string seen;
  playerEntry(player_, kCallbackEntry, [&] {
    Collector* c = player_->collector();
    for (CoreDisplayObject* silent : {stage_->stage().rootObject(), level()})
      if (!silent->scriptPeer()) testing::bindWithPeer(new (c) EventDispatcher(stage_->events()), silent);
    auto* d = new (c) EventDispatcher(stage_->events());
    testing::bindWithPeer(d, lone);
    auto* l = new (c) ReactingListener([&](Event& e) {
      const EventInput& i = e.input();
      char line[200];
      std::snprintf(line, sizeof line, "%s/%u %s %g,%g s%g r%g o%g v%g t%g,%g %d%d%d%d%d|", e.type(),
                    e.scriptClass(), i.phase ? i.phase : "-", i.localX, i.localY, i.gestureScaleX,
                    i.gestureRotation, i.gestureOffsetX, i.gestureVelocity, i.tapLocalX, i.tapLocalY,
                    int(i.ctrlKey), int(i.controlKey), int(i.commandKey), int(i.altKey), int(i.shiftKey));
      seen += line;
    });
    for (const char* t : {"gestureZoom", "gesturePressAndTap", "gestureTwoFingerTap"})
      d->addEventListener(internEventType(t), l);
  });
  auto gesture = [&](const char* type, int32_t phase, uint8_t transform) {
    GestureEventRecord g;
    g.type = type;
    g.x = 85;
    g.y = 10;
    g.phase = phase;
    g.transformFlag = transform;
    g.scaleX = 1.5f;
    g.rotation = 30;
    g.offsetX = 4;
    g.offsetY = 6;
    g.velocity = 2;
    seen.clear();
    EXPECT_TRUE(in([&] { return host()->gesture(g); })) << type << phase;
    return seen;
  };
  EXPECT_EQ(gesture("gestureZoom", 2 | 1 | 4, 1),
            "gestureZoom/352 begin 10,10 s1.5 r30 o4 v2 tnan,nan 00000|"
            "gestureZoom/352 update 10,10 s1.5 r30 o4 v2 tnan,nan 00000|"
            "gestureZoom/352 end 10,10 s1.5 r30 o4 v2 tnan,nan 00000|");
  EXPECT_EQ(gesture("gestureZoom", 8 | 1, 1), "gestureZoom/352 update 10,10 s1.5 r30 o4 v2 tnan,nan 00000|");
  EXPECT_EQ(gesture("gestureZoom", 8, 1), "gestureZoom/352 all 10,10 s1.5 r30 o4 v2 tnan,nan 00000|");
  EXPECT_EQ(gesture("gestureTwoFingerTap", 0, 0), "gestureTwoFingerTap/351 - 10,10 s1 r0 o0 v0 tnan,nan 00000|");
  // Shift and Command held: every pointer event from now on says so.
  GlintKey keys;
  keys.code = GlintKey::kShift;
  keys.isNamedKey = true;
  keys.shift = true;
  keys.command = true;
  in([&] { return host()->keyDown(keys, nullptr); });
  EXPECT_EQ(gesture("gesturePressAndTap", 2, 0), "gesturePressAndTap/353 begin 10,10 s1 r0 o0 v0 t4,6 10101|");
  keys.shift = keys.command = false;
  in([&] { return host()->keyUp(keys); });
  EXPECT_EQ(gesture("gestureTwoFingerTap", 2, 0), "gestureTwoFingerTap/351 begin 10,10 s1 r0 o0 v0 tnan,nan 00000|");
}

// Roll and over/out events name the object the pointer came from or went
// to as their related object; a listener's record carries it to the
// script event.
TEST_F(StageInputTest, PointerEventsNameTheirRelatedObject) {
  start(testing::buttonMovie());
  CoreDisplayObject* outer = at(3);
  CoreDisplayObject* lone = at(4);
  std::string seen;
  playerEntry(player_, kCallbackEntry, [&] {
    Collector* c = player_->collector();
    for (CoreDisplayObject* silent : {stage_->stage().rootObject(), level()})
      if (!silent->scriptPeer()) testing::bindWithPeer(new (c) EventDispatcher(stage_->events()), silent);
    for (CoreDisplayObject* n : {outer, lone}) {
      auto* d = new (c) EventDispatcher(stage_->events());
      testing::bindWithPeer(d, n);
      auto* l = new (c) ReactingListener([&, n](Event& e) {
        if (e.currentTarget() != e.target()) return;
        CoreDisplayObject* r = e.related() ? e.related()->node() : nullptr;
        seen += std::string(e.type()) + (n == outer ? "@outer" : "@lone") +
                (r == outer ? ">outer " : r == lone ? ">lone " : r ? ">? " : ">- ");
      });
      for (const char* t : {"mouseOver", "mouseOut", "rollOver", "rollOut"})
        d->addEventListener(internEventType(t), l);
    }
  });
  move(5, 5);  // on the outer sprite
  seen.clear();
  move(85, 10);  // onto the lone one
  EXPECT_EQ(seen, "mouseOut@outer>lone rollOut@outer>lone rollOver@lone>outer mouseOver@lone>outer ");
  seen.clear();
  move(50, 95);  // off both, onto the stage
  EXPECT_EQ(seen, "mouseOut@lone>- rollOut@lone>- ");
}

// Movies of version 5 and lower know no pointer outside their frame: a
// pointer there is no pointer at all (-1), where later versions keep it
// up (0).
TEST_F(StageInputTest, AVersionFiveMovieForgetsAPointerOutsideItsFrame) {
  for (uint8_t version : {5, 6}) {
    SCOPED_TRACE(int(version));
    if (version != 5) remake();
    start(testing::buttonMovie(version));
    move(50, 50);
    EXPECT_EQ(player_->pointerButtonState(), 0);
    move(150, 40);
    EXPECT_EQ(player_->pointerButtonState(), version == 5 ? -1 : 0);
    move(60, 40);
    EXPECT_EQ(player_->pointerButtonState(), 0);
  }
}

// A pan shifts the visible area and the view follows it: the area's
// corner is the window's corner after each step.
TEST_F(StageInputTest, APanLaysTheViewOutOverTheNewArea) {
  start(testing::buttonMovie());
  StageInput& input = stage_->input();
  input.panRect = SRECT{0, 1000, 0, 1000};  // half the frame: shown twice as big
  in([&] {
    stage_->screen().showArea(input.panRect);
    return true;
  });
  auto corner = [&] {
    MATRIX m;
    stage_->stage().rasterMatrix(m);
    SPOINT p{input.panRect.xmin, input.panRect.ymin};
    return m.transformPoint(p);
  };
  EXPECT_EQ(corner(), (SPOINT{0, 0}));
  down(90, 10);  // empty stage: a pan starts
  ASSERT_TRUE(input.panActive());
  EXPECT_TRUE(move(80, 5));  // the finger goes 10 left, 5 up: the area 5 and 2.5 pixels of the movie on
  EXPECT_EQ(input.panRect, (SRECT{100, 1100, 50, 1050}));
  EXPECT_EQ(stage_->screen().shownArea(), input.panRect);
  EXPECT_EQ(corner(), (SPOINT{0, 0}));
  EXPECT_TRUE(move(-200, 0));  // far past the frame's edge: clamped there
  EXPECT_EQ(input.panRect, (SRECT{1000, 2000, 100, 1100}));
  EXPECT_EQ(corner(), (SPOINT{0, 0}));
  up(-200, 0);
  // What the pointer hits follows the view: the button (600..1400 twips
  // each way) now lies at window pixels -40..40 across and 50..130 down;
  // where it stood before the pan there is nothing.
  EXPECT_EQ(stage_->stage().mouseTarget(20, 60), button());
  EXPECT_EQ(stage_->stage().mouseTarget(62, 75), nullptr);
}

// A button given state objects (a script-made one) shows them as its one
// child, follows the pointer with them, hits through its hit-test object
// and names its shown state to the render cache; a state that is the
// button itself or an ancestor is refused, and its hit-test object may be
// its ancestor without the hit walk looping.
TEST_F(StageInputTest, AButtonWithStateObjectsShowsAndHitsThroughThem) {
  start(testing::buttonMovie());
  CoreDisplayObject* b = button();
  CoreDisplayObject* upState = at(3);    // sprite 21 (a 20 pixel square in a sprite)
  CoreDisplayObject* overState = at(4);  // sprite 22
  auto children = [&] {
    std::string s;
    for (CoreDisplayObject* n = b->firstChild(); n; n = n->nextSibling()) s += std::to_string(n->character()->id) + " ";
    return s;
  };
  in([&] {
    DisplayList& list = stage_->list();
    list.removeChild(level(), upState);
    list.removeChild(level(), overState);
    // Given while nothing shows: nothing changes until a state is shown.
    b->setButtonStateObject(CoreDisplayObject::kUpState, upState);
    b->setButtonStateObject(CoreDisplayObject::kOverState, overState);
    b->setButtonStateObject(CoreDisplayObject::kHitTestState, upState);
    player_->setButtonState(b, 1, true);
    return true;
  });
  EXPECT_EQ(children(), "21 ");
  EXPECT_EQ(stage_->events().buttonStateTarget(b), upState);
  // The hit-test object (0..400 twips in the button's place at 600): the
  // records' larger area no longer counts.
  EXPECT_EQ(stage_->stage().hitObjectAt(60, 60), nullptr);
  EXPECT_EQ(stage_->stage().hitObjectAt(35, 35), b);
  move(35, 35);
  EXPECT_EQ(children(), "22 ");
  EXPECT_EQ(stage_->events().buttonStateTarget(b), overState);
  down(35, 35);  // no down state: nothing shows
  EXPECT_EQ(children(), "");
  EXPECT_EQ(stage_->events().buttonStateTarget(b), nullptr);
  up(35, 35);
  EXPECT_EQ(children(), "22 ");
  // A timeline button names no state target.
  EXPECT_EQ(stage_->events().buttonStateTarget(level()), nullptr);
  // A listener that puts the leaving state back at once: the switch still
  // ends, with the new state shown.
  int removals = 0;
  in([&] {
    Collector* c = player_->collector();
    auto* d = new (c) EventDispatcher(stage_->events());
    testing::bindWithPeer(d, overState);
    auto* l = new (c) ReactingListener([&](Event&) {
      ++removals;
      stage_->list().addChild(b, overState);
    });
    d->addEventListener(internEventType("removed"), l);
    player_->setButtonState(b, 1, true);
    d->removeEventListener(internEventType("removed"), l);
    return true;
  });
  EXPECT_GE(removals, 1);
  EXPECT_LE(removals, 2);
  EXPECT_NE(children().find("21 "), std::string::npos);
  in([&] {
    player_->setButtonState(b, 1, true);  // a quiet switch leaves the up state alone
    return true;
  });
  EXPECT_EQ(children(), "21 ");
  in([&] {
    b->setButtonStateObject(CoreDisplayObject::kOverState, b);  // itself
    player_->setButtonState(b, 2, true);
    return true;
  });
  EXPECT_EQ(children(), "");
  in([&] {
    b->setButtonStateObject(CoreDisplayObject::kOverState, level());  // an ancestor
    b->setButtonStateObject(CoreDisplayObject::kHitTestState, level());
    player_->setButtonState(b, 2, true);
    return true;
  });
  EXPECT_EQ(children(), "");
  EXPECT_EQ(stage_->stage().mouseTarget(35, 35), nullptr);
  player_->DoPlay(true);  // the paint frees and draws what the button shows
  // Two buttons whose hit-test objects name each other: the walk ends.
  in([&] {
    CoreDisplayObject* other = CoreDisplayObject::create(stage_->list());
    other->setCharacter(b->character());
    other->setButtonStateObject(CoreDisplayObject::kHitTestState, b);
    b->setButtonStateObject(CoreDisplayObject::kHitTestState, other);
    EXPECT_EQ(stage_->stage().hitObjectAt(35, 35), nullptr);
    return true;
  });
}

class ButtonClipFlags final : public InteractiveFlags {
 public:
  bool buttonLike(const CoreDisplayObject* node) override { return node == clip; }
  const CoreDisplayObject* clip = nullptr;
};

// A script-3 clip acting as a button goes to its "_over", "_down" and
// "_up" frames as the pointer rolls over, presses, releases and leaves; a
// clip without one of those labels stays where it is for that step.
TEST_F(StageInputTest, AScriptThreeButtonClipJumpsToItsStateLabels) {
  for (bool withOver : {true, false}) {
    SCOPED_TRACE(withOver);
    if (!withOver) remake();
    moviewriter::MovieWriter w(10);
    w.frameHeader(0, 2000, 0, 2000, 24 << 8, 1);
    w.fileAttributes(0x08);
    w.tag(83, testing::rectangleBody(1, 0, 0, 800, 800, 0x808080ff));
    moviewriter::MovieWriter t(10);
    MovieWriter::Placement p;
    p.character = 1;
    p.matrix = moviewriter::TagBody::Matrix{};
    t.placeObject2(p);
    for (const char* label : {"_up", withOver ? "_over" : "_other", "_down"})
      t.tag(43, moviewriter::TagBody().string(label)).showFrame();
    w.defineSprite(20, t);
    MovieWriter::Placement clip;
    clip.character = 20;
    clip.matrix = moviewriter::TagBody::Matrix{};
    w.placeObject2(clip).showFrame().end();
    start(w);
    CoreDisplayObject* node = at(1);
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(stage_->list().script3());
    ButtonClipFlags flags;
    flags.clip = node;
    stage_->stage().setInteractiveFlags(&flags);
    auto frame = [&] { return static_cast<TimelineThread*>(node->timeline())->currentFrame(); };
    in([&] {
      static_cast<TimelineThread*>(node->timeline())->gotoFrameAndStop(0);
      return true;
    });
    move(20, 20);
    EXPECT_EQ(frame(), withOver ? 1 : 0);
    down(20, 20);
    EXPECT_EQ(frame(), 2);
    up(20, 20);
    EXPECT_EQ(frame(), withOver ? 1 : 2);
    move(90, 90);
    EXPECT_EQ(frame(), 0);
    stage_->stage().setInteractiveFlags(nullptr);
  }
}


// Touches and gestures nobody listens to are dropped at the gate: the
// player counts the touch and gesture listeners of its dispatchers as they
// come and go (the directional tap is no gesture listener).
// The touch table knows the points that are down (mode and listeners
// aside), and a drag started at a point follows it until it ends.
TEST_F(StageInputTest, TheTouchTableKeepsPointsThatAreDownAndTheirDragsFollowThem) {
  start(testing::buttonMovie());
  auto* window = new TouchWindow(host());
  in([&] {
    host()->setPlatformWindow(window);
    return true;
  });
  CoreDisplayObject* lone = at(4);
  TouchEventData t;
  t.id = 3;
  t.x = 85;
  t.y = 10;
  auto touch = [&](uint8_t phase, float x) {
    t.stage = phase;
    t.x = x;
    in([&] { return host()->touch(t); });
  };
  int32_t x = 0, y = 0;
  EXPECT_FALSE(stage_->input().touchPoint(3, &x, &y));
  touch(TouchEventData::kBegin | TouchEventData::kMove, 85);
  ASSERT_TRUE(stage_->input().touchPoint(3, &x, &y));
  EXPECT_EQ(x, 85);
  EXPECT_EQ(y, 10);
  EXPECT_FALSE(stage_->input().touchPoint(4, &x, &y));
  in([&] {
    stage_->controls().startTouchDrag(3, lone, false, StageControls::DragBounds{}, x, y);
    return true;
  });
  const int32_t before = lone->matrix().tx;
  touch(TouchEventData::kMove, 95);
  EXPECT_EQ(lone->matrix().tx - before, 200);
  ASSERT_TRUE(stage_->input().touchPoint(3, &x, &y));
  EXPECT_EQ(x, 95);
  touch(TouchEventData::kEnd, 100);
  EXPECT_EQ(lone->matrix().tx - before, 300);  // the end's point is the last step
  EXPECT_FALSE(stage_->input().touchPoint(3, &x, &y));
  in([&] {
    stage_->controls().stopTouchDrag(3);
    return true;
  });
  touch(TouchEventData::kBegin | TouchEventData::kMove, 40);
  touch(TouchEventData::kMove, 60);
  EXPECT_EQ(lone->matrix().tx - before, 300);  // a new touch drags nothing
}

TEST_F(StageInputTest, TouchesAndGesturesNobodyListensToAreDropped) {
  start(testing::buttonMovie());
  auto* window = new TouchWindow(host());
  in([&] {
    host()->setPlatformWindow(window);
    return true;
  });
  CoreDisplayObject* lone = at(4);
  EventDispatcher* d = nullptr;
  EventListener* l = nullptr;
  playerEntry(player_, kCallbackEntry, [&] {
    Collector* c = player_->collector();
    for (CoreDisplayObject* silent : {stage_->stage().rootObject(), level()})
      if (!silent->scriptPeer()) testing::bindWithPeer(new (c) EventDispatcher(stage_->events()), silent);
    d = new (c) EventDispatcher(stage_->events());
    testing::bindWithPeer(d, lone);
    l = new (c) LogListener(&log_, "lone");
    d->addEventListener(internEventType("mouseDown"), l);
    d->addEventListener(internEventType("gestureDirectionalTap"), l);
  });
  TouchEventData t;
  t.id = 3;
  t.x = 85;
  t.y = 10;
  t.stage = TouchEventData::kBegin | TouchEventData::kMove;
  GestureEventRecord g;
  g.type = "gestureZoom";
  g.x = 85;
  g.y = 10;
  g.phase = 2;
  auto touch = [&] { return in([&] { return host()->touch(t); }); };
  auto gesture = [&] { return in([&] { return host()->gesture(g); }); };
  auto listen = [&](const char* type, bool on) {
    in([&] {
      return on ? d->addEventListener(internEventType(type), l) : d->removeEventListener(internEventType(type), l);
    });
  };
  ASSERT_TRUE(in([&] { return player_->setInputMode(1); }));
  EXPECT_EQ(player_->pointerListeners().touch, 0);
  EXPECT_FALSE(touch());
  listen("touchBegin", true);
  EXPECT_EQ(d->touchListenerCount(), 1);
  EXPECT_TRUE(touch());
  EXPECT_EQ(take(), "touchBegin:lone ");
  listen("touchBegin", false);
  listen("touchBegin", false);  // a second removal counts nothing
  EXPECT_EQ(player_->pointerListeners().touch, 0);
  EXPECT_FALSE(touch());
  ASSERT_TRUE(in([&] { return player_->setInputMode(2); }));
  EXPECT_EQ(player_->pointerListeners().gesture, 0);
  EXPECT_FALSE(gesture());
  listen("gestureZoom", true);
  EXPECT_TRUE(gesture());
  EXPECT_EQ(take(), "gestureZoom:lone ");
  // Every listener of a dispatcher going at once takes its counts along.
  in([&] {
    d->removeAllListeners();
    return true;
  });
  EXPECT_EQ(player_->pointerListeners().gesture, 0);
  EXPECT_FALSE(gesture());
  EXPECT_EQ(take(), "");
}

}  // namespace
}  // namespace tq
