// DragDoc: a sprite dragged by the pointer, bounded then centred and
// dropped; FramesDoc: a clip's playback edges over two scenes;
// BitmapPressDoc: a sprite pressed through its bitmap child.
#include "bodies/Drag.bodies.h"
#include "traced.h"

#include "api/glint/display/Bitmap.h"
#include "api/glint/display/BitmapData.h"
#include "api/glint/display/DisplayObject.h"
#include "api/glint/display/Graphics.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/display/Scene.h"
#include "api/glint/display/Shape.h"
#include "api/glint/display/SimpleButton.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/display/Stage.h"
#include "api/glint/events/Event.h"
#include "api/glint/events/MouseEvent.h"
#include "api/glint/geom/Rectangle.h"
#include "dispdoc/tq/dispdoc/BitmapPressDoc.h"
#include "dispdoc/tq/dispdoc/DragDoc.h"
#include "dispdoc/tq/dispdoc/FramesDoc.h"
#include "dispdoc/tq/dispdoc/OutDownDoc.h"

namespace dispdoc::impl {

using api::glint_display::DisplayObject;
using api::glint_display::Graphics;
using api::glint_display::MovieClip;
using api::glint_display::SimpleButton;
using api::glint_display::Sprite;
using api::glint_display::Stage;
using api::glint_events::Event;
using api::glint_events::MouseEvent;
using tq_dispdoc::BitmapPressDoc;
using tq_dispdoc::DragDoc;
using tq_dispdoc::FramesDoc;
using tq_dispdoc::OutDownDoc;

namespace {

// Builds a new sprite with its fill drawn from the local origin, so x and y place its top-left
// corner and not its centre. The sprite has no parent yet: the caller adds it to a container or
// hands it over as a button state.
NN<Sprite> square(pc::Frame& f, uint32_t color, double size, double x, double y) {
  NN<Sprite> s = f.construct<Sprite>();
  NN<Graphics> g = f.deref(s.graphics());
  g.beginFill(color, 1.0);
  g.drawRect(0.0, 0.0, size, size);
  g.endFill();
  s.set_x(x);
  s.set_y(y);
  return s;
}

// The name of the drop target, or null.
pc::Value nameOf(pc::Frame& f, DisplayObject o) {
  // A drag can end over nothing, and then there is no object to read a name from; the trace gets
  // null instead.
  if (!o.p) return pc::Value::null();
  return pc::Value::of(f.deref(o).name());
}

}  // namespace

// The stage has to be reachable while this constructor runs, because two of the three mouse
// listeners go on it.
void DragDoc_ctor(pc::FrameOf<DragDoc>& f, NN<DragDoc> self) {
  f.superConstruct<MovieClip>(self);
  NN<Stage> stage = f.deref(self.stage());
  NN<Sprite> pad = square(f, 0x20A040, 40.0, 150.0, 100.0);
  pad.set_name(f.str("pad"_s));
  NN<Sprite> knob = square(f, 0xCC2020, 20.0, 8.0, 6.0);
  knob.set_name(f.str("knob"_s));
  self.addChild(pad);
  // Added after the pad, so the knob is drawn in front when the two overlap. The pad spans x
  // 150..190 and y 100..140, well away from the knob's start at (8, 6).
  self.addChild(knob);
  set__knob(self, knob);
  knob.addEventListener(f.str("mouseDown"_s), method(f, self, "onDown"_n));
  // Move and release are heard on the stage, not the knob: while the first drag is bounded the
  // pointer can leave the knob behind, and a release out there must still end the drag.
  stage.addEventListener(f.str("mouseMove"_s), method(f, self, "onMove"_n));
  stage.addEventListener(f.str("mouseUp"_s), method(f, self, "onUp"_n));
  // Four changes of eight writes: a write of the value it has sends
  // nothing.
  for (pc::StrLit type : {"tabEnabledChange"_s, "tabIndexChange"_s, "tabChildrenChange"_s})
    knob.addEventListener(f.str(type), method(f, self, "onTabChange"_n));
  // The listeners are already attached, so each pair of equal writes adds one to the count: true,
  // then false, then index 3, then tabChildren false, which makes 4 in the "ready" trace.
  knob.set_tabEnabled(true);
  knob.set_tabEnabled(true);
  knob.set_tabEnabled(false);
  knob.set_tabEnabled(false);
  knob.set_tabIndex(int32_t(3));
  knob.set_tabIndex(int32_t(3));
  knob.set_tabChildren(false);
  knob.set_tabChildren(false);
  imports::trace(f, "ready"_s, knob.x(), knob.y(), _tabChanges(self));
}

// One counter serves all three event types, so the total does not tell which property changed.
void DragDoc_onTabChange(pc::FrameOf<DragDoc>& f, NN<DragDoc> self, Event) {
  set__tabChanges(self, _tabChanges(self) + 1);
}

// The first press keeps the pointer's grab offset and stays within the bounds; each later press
// centres the knob on the pointer without bounds, so it can reach the pad. The trace follows
// startDrag and so prints the position after that call.
void DragDoc_onDown(pc::FrameOf<DragDoc>& f, NN<DragDoc> self, MouseEvent event) {
  NN<Sprite> knob = f.deref(_knob(self));
  const int32_t drags = _drags(self) + 1;
  set__drags(self, drags);
  // The first drag is held to x 7..10 and y 5..9: the corners 10.7 and
  // 10.7 - 3.2 truncate to 10 and 7.
  if (drags == 1)
    knob.startDrag(false, f.construct<api::glint_geom::Rectangle>(10.7, 5.0, -3.2, 4.0));
  else
    knob.startDrag(true);
  NN<MouseEvent> e = f.deref(event);
  imports::trace(f, "down"_s, drags, e.stageX(), e.stageY(), knob.x(), knob.y());
}

// Only reports: the knob is moved by the drag that startDrag began. The listener sits on the
// stage, so the event's target may be some other object, and its name is looked up dynamically.
void DragDoc_onMove(pc::FrameOf<DragDoc>& f, NN<DragDoc> self, MouseEvent event) {
  NN<Sprite> knob = f.deref(_knob(self));
  NN<MouseEvent> e = f.deref(event);
  imports::trace(f, "move"_s, f.get(e.target(), "name"_n), e.stageX(), e.stageY(), knob.x(),
                 knob.y());
}

void DragDoc_onUp(pc::FrameOf<DragDoc>& f, NN<DragDoc> self, MouseEvent event) {
  NN<Sprite> knob = f.deref(_knob(self));
  // The drag ends before the trace reads the knob's position and drop target, so both belong to a
  // finished drag. This also runs for a release with no press on the knob before it.
  knob.stopDrag();
  NN<MouseEvent> e = f.deref(event);
  imports::trace(f, "up"_s, e.stageX(), e.stageY(), knob.x(), knob.y(),
                 nameOf(f, knob.dropTarget()));
}

void FramesDoc_ctor(pc::FrameOf<FramesDoc>& f, NN<FramesDoc> self) {
  f.superConstruct<MovieClip>(self);
  // Its null string stands for "no scene named" in the jumps below.
  const pc::Value none = pc::Value::null();
  auto where = [&](auto label) {
    imports::trace(f, label, self.currentFrame(), f.deref(self.currentScene()).name(),
                   self.isPlaying());
  };
  self.gotoAndStop(pc::Value::of(int32_t(1)), f.str("B"_s));
  where("B 1"_s);
  // The same frame as the numeric jump to 3 below, but given as text, which is read as a number
  // before it is tried as a label.
  self.gotoAndStop(pc::Value::of(f.str("3"_s)), f.str("B"_s));
  where("B text 3"_s);
  self.gotoAndStop(pc::Value::of(int32_t(3)), f.str("B"_s));
  where("B 3"_s);
  self.gotoAndStop(f.number(2.7), f.str("B"_s));
  where("B 2.7"_s);
  self.gotoAndStop(pc::Value::of(f.str("mid"_s)), none.string());
  where("mid"_s);
  // This jump and the two after it go through traced, so that an error is reported and the
  // constructor carries on; "after errors" then shows where the playhead was left.
  traced(f, "mid in A"_s, [&] { self.gotoAndStop(pc::Value::of(f.str("mid"_s)), f.str("A"_s)); });
  traced(f, "missing label"_s,
         [&] { self.gotoAndPlay(pc::Value::of(f.str("nope"_s)), none.string()); });
  // Frame numbers in text are base 10: "0x2" is a label.
  traced(f, "hex text"_s, [&] { self.gotoAndStop(pc::Value::of(f.str("0x2"_s)), f.str("B"_s)); });
  where("after errors"_s);
  // Moves to a known frame of A first, so that the effect of asking for frame 0 can be told from
  // the starting position.
  self.gotoAndStop(pc::Value::of(int32_t(2)), f.str("A"_s));
  self.gotoAndStop(pc::Value::of(int32_t(0)), none.string());
  where("zero"_s);
  self.gotoAndStop(pc::Value::of(int32_t(2)), f.str("B"_s));
  self.nextScene();
  where("next on last"_s);
  // From the last frame, play goes on from the first.
  self.gotoAndStop(pc::Value::of(int32_t(3)), f.str("B"_s));
  self.play();
  where("play on last"_s);
  NN<MovieClip> single = f.construct<MovieClip>();
  single.play();
  imports::trace(f, "one frame"_s, single.totalFrames(), single.isPlaying());
  // Attached last, after play, so the steps counted in onFrame begin with the playhead on the last
  // frame of B.
  self.addEventListener(f.str("enterFrame"_s), method(f, self, "onFrame"_n));
}

void FramesDoc_onFrame(pc::FrameOf<FramesDoc>& f, NN<FramesDoc> self, Event) {
  const int32_t frames = _frames(self) + 1;
  set__frames(self, frames);
  // A stopped clip still gets enterFrame and the listener stays attached, so later steps are
  // counted but neither traced nor acted on.
  if (frames > 3) return;
  imports::trace(f, "frame"_s, frames, self.currentFrame(), f.deref(self.currentScene()).name());
  if (frames == 3) self.stop();
}

// The button at (40, 40): up red, over green, down blue, its hit-test
// state a yellow square that never shows.
void OutDownDoc_ctor(pc::FrameOf<OutDownDoc>& f, NN<OutDownDoc> self) {
  f.superConstruct<MovieClip>(self);
  NN<SimpleButton> button = f.construct<SimpleButton>(
      square(f, 0xCC2020, 40.0, 0.0, 0.0), square(f, 0x20A040, 40.0, 0.0, 0.0),
      square(f, 0x2040D0, 40.0, 0.0, 0.0), square(f, 0xFFCC00, 40.0, 0.0, 0.0));
  button.set_x(40.0);
  button.set_y(40.0);
  self.addChild(button);
  set__button(self, button);
  NN<Stage> stage = f.deref(self.stage());
  // Listening on the stage catches moves and releases that happen outside the button.
  stage.addEventListener(f.str("mouseMove"_s), method(f, self, "onMove"_n));
  stage.addEventListener(f.str("mouseUp"_s), method(f, self, "onUp"_n));
}

// Pressed and outside: a new over state (purple) is given once.
void OutDownDoc_onMove(pc::FrameOf<OutDownDoc>& f, NN<OutDownDoc> self, MouseEvent event) {
  NN<SimpleButton> button = f.deref(_button(self));
  NN<MouseEvent> e = f.deref(event);
  // The button spans x 40..80, so 100 leaves a clear margin; only x is tested, and exactly 100
  // still counts as inside.
  const bool outside = e.stageX() > 100.0;
  if (!e.buttonDown() || !outside || _given(self)) return;
  set__given(self, 1);
  NN<Sprite> purple = square(f, 0x8020A0, 40.0, 0.0, 0.0);
  button.set_overState(purple);
  // The parents are the evidence of which state is on display: a state being shown has the button
  // as its parent.
  imports::trace(f, "given"_s, f.strictEquals(purple.parent(), button),
                 f.deref(button.upState()).parent(), f.deref(button.hitTestState()).parent());
}

void OutDownDoc_onUp(pc::FrameOf<OutDownDoc>& f, NN<OutDownDoc> self, MouseEvent) {
  NN<SimpleButton> button = f.deref(_button(self));
  imports::trace(f, "released"_s, f.strictEquals(f.deref(button.upState()).parent(), button),
                 f.deref(button.overState()).parent(), f.deref(button.hitTestState()).parent());
}

namespace {

// The square's colour steps by this on each press the document hears.
constexpr uint32_t kPressStep = 0x205010;

void paintSquare(pc::FrameOf<BitmapPressDoc>& f, NN<BitmapPressDoc> self) {
  NN<Graphics> g = f.deref(f.deref(_square(self)).graphics());
  // Without clearing, each press would add another square on top of the earlier fills.
  g.clear();
  g.beginFill(_colour(self), 1.0);
  g.drawRect(0.0, 0.0, 64.0, 64.0);
  g.endFill();
}

}  // namespace

void BitmapPressDoc_ctor(pc::FrameOf<BitmapPressDoc>& f, NN<BitmapPressDoc> self) {
  f.superConstruct<Sprite>(self);
  auto pixels = f.construct<api::glint_display::BitmapData>(int32_t(64), int32_t(64), false, uint32_t(0xFFFFCC00));
  self.addChild(f.construct<api::glint_display::Bitmap>(pixels));
  NN<api::glint_display::Shape> square = f.construct<api::glint_display::Shape>();
  // The bitmap is 64 wide, so this leaves a gap of 8 between the two squares.
  square.set_x(72.0);
  self.addChild(square);
  set__square(self, square);
  set__colour(self, 0x3366CCu);
  // Needs both the square and the colour stored first, since it reads them back from the document.
  paintSquare(f, self);
  self.addEventListener(f.str("mouseDown"_s), method(f, self, "onDown"_n));
}

// The press's target is the document whichever child was under the point
// (neither child is interactive).
void BitmapPressDoc_onDown(pc::FrameOf<BitmapPressDoc>& f, NN<BitmapPressDoc> self, MouseEvent event) {
  NN<MouseEvent> e = f.deref(event);
  // The sum is taken on the whole number, so a channel may carry into the next; the mask drops
  // what overflows 24 bits. The first press gives 0x3366CC + 0x205010 = 0x53B6DC, the second
  // 0x7406EC, where green has carried into red.
  set__colour(self, (_colour(self) + kPressStep) & 0xFFFFFFu);
  paintSquare(f, self);
  imports::trace(f, "press"_s, e.stageX(), e.stageY(), f.strictEquals(e.target(), self), _colour(self));
}

}  // namespace dispdoc::impl
