// Doc: builds a display tree on the movie's root and changes it, tracing
// what it reads back, one line per check, and catching each error it
// provokes. Every frame moves the holder sprite.
#include <limits>

#include "bodies/Doc.bodies.h"
#include "traced.h"
#include "api/glint/display/Bitmap.h"
#include "api/glint/display/BitmapData.h"
#include "api/glint/display/DisplayObject.h"
#include "api/glint/display/DisplayObjectContainer.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/display/Shape.h"
#include "api/glint/display/SimpleButton.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/display/Stage.h"
#include "api/glint/events/Event.h"
#include "api/glint/geom/Point.h"
#include "api/glint/events/MouseEvent.h"
#include "api/glint/ui/Mouse.h"
#include "api/glint/ui/Multitouch.h"
#include "dispdoc/tq/dispdoc/ButtonDoc.h"
#include "dispdoc/tq/dispdoc/Crate.h"
#include "dispdoc/tq/dispdoc/Doc.h"
#include "dispdoc/tq/dispdoc/PlacedDoc.h"
#include "dispdoc/tq/dispdoc/Jammed.h"
#include "dispdoc/tq/dispdoc/GotoDoc.h"
#include "dispdoc/tq/dispdoc/ScriptsDoc.h"
#include "dispdoc/tq/dispdoc/QueryDoc.h"
#include "api/glint/display/Graphics.h"
#include "api/glint/display/Scene.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/media/SoundTransform.h"

namespace dispdoc::impl {

using tq_dispdoc::Doc;
using api::glint_display::DisplayObject;
using api::glint_display::DisplayObjectContainer;
using api::glint_display::MovieClip;
using api::glint_display::Shape;
using api::glint_display::SimpleButton;
using tq_dispdoc::ButtonDoc;
using tq_dispdoc::ScriptsDoc;
using api::glint_display::Sprite;
using api::glint_display::Stage;
using api::glint_events::Event;

// The sections run in a fixed order and share `self`, `stage`, `box` and `holder`: each one puts
// back the settings that the next would be upset by. Calls expected to raise go through `traced`,
// so an error in one still lets the rest run. An error outside `traced` would end the constructor
// before its listener is added.
void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<MovieClip>(self);
  // The root and what the timeline placed on it.
  NN<Stage> stage = f.deref(self.stage());
  imports::trace(f, "root"_s, self.numChildren(), f.strictEquals(self.parent(), stage),
                 f.strictEquals(self.root(), self), stage.numChildren());
  // Taken by index before script adds children of its own. The reference is kept in a local
  // because `box` is soon moved into `holder`, and later lines still read and change it there.
  NN<DisplayObject> box = f.deref(self.getChildAt(int32_t(0)));
  imports::trace(f, "box"_s, box.name(), f.is<Shape>(box), box.x(), box.y(), f.strictEquals(box.parent(), self),
                 f.strictEquals(self.getChildAt(int32_t(0)), box), f.strictEquals(self.getChildByName(f.str("box"_s)), box));
  traced(f, "rename box"_s, [&] { box.set_name(f.str("other"_s)); });
  imports::trace(f, "box property"_s, f.strictEquals(self.box(), box));

  // A sprite of script's own, added and given the box.
  NN<Sprite> holder = f.construct<Sprite>();
  // Doc_onEnterFrame finds the sprite through this field, so it has to be set before the frame
  // listener is added. The next trace reads the name, parent and stage while the sprite is still
  // on no display list.
  set__holder(self, holder);
  imports::trace(f, "holder"_s, holder.name(), holder.parent(), holder.stage(), holder.numChildren());
  self.addChild(holder);
  imports::trace(f, "added"_s, self.numChildren(), self.getChildIndex(holder), f.strictEquals(holder.stage(), stage));
  // There is no removeChild first: adding the box to `holder` is itself the move. The trace then
  // reads both child counts, asks `self.contains(box)` across two levels, and asks
  // `holder.contains(self)` against the direction of the tree.
  holder.addChild(box);
  imports::trace(f, "reparented"_s, self.numChildren(), holder.numChildren(), f.strictEquals(box.parent(), holder),
                 self.contains(box), holder.contains(self));
  traced(f, "rename moved box"_s, [&] { box.set_name(f.str("other"_s)); });
  // A null string, not an empty one, is passed here. The real name is set only afterwards, so the
  // lookup by name below depends on the next line and not on this one.
  traced(f, "null name"_s, [&] { holder.set_name(pc::Value::null().string()); });
  holder.set_name(f.str("holder"_s));
  imports::trace(f, "named"_s, holder.name(), f.strictEquals(self.getChildByName(f.str("holder"_s)), holder));

  // Properties read back.
  holder.set_x(50.5);
  holder.set_y(10.03);
  imports::trace(f, "position"_s, holder.x(), holder.y());
  // The y scale is negative, which mirrors the sprite, so the trace shows whether the sign
  // survives being stored. Both scales go back to 1 before the size checks, which read scaleX as a
  // result.
  holder.set_scaleX(2.0);
  holder.set_scaleY(-0.5);
  imports::trace(f, "scale"_s, holder.scaleX(), holder.scaleY());
  holder.set_scaleX(1.0);
  holder.set_scaleY(1.0);
  imports::trace(f, "scale back"_s, holder.scaleX(), holder.scaleY());
  // 450 is one full turn plus 90, so the value read back shows whether angles are kept as given or
  // brought into a single turn.
  holder.set_rotation(450.0);
  imports::trace(f, "rotation"_s, holder.rotation());
  holder.set_rotation(0.0);
  holder.set_alpha(0.3);
  imports::trace(f, "alpha"_s, holder.alpha());
  holder.set_alpha(1.0);
  box.set_visible(false);
  imports::trace(f, "visible"_s, box.visible());
  box.set_visible(true);
  const double boxWidth = box.width();
  // The new width is read back twice, as a width and as the scaleX that produces it. Both go into
  // locals because the negative width is set before the trace is written and would overwrite them.
  holder.set_width(80.0);
  const double holderWidth = holder.width();
  const double stretched = holder.scaleX();
  holder.set_width(-5.0);
  imports::trace(f, "sizes"_s, boxWidth, box.height(), holderWidth, stretched, holder.width());
  // Undoes the scale left by the width changes. The sprite stays on the display list after the
  // constructor, so whatever is left here would also apply to its child, the box.
  holder.set_scaleX(1.0);
  holder.set_x(1e12);
  imports::trace(f, "huge x"_s, holder.x());
  // Doc_onEnterFrame adds to the current x, so its steps start from this 0 and not from the huge
  // value just tried.
  holder.set_x(0.0);

  // The container errors; nothing changes.
  NN<Sprite> stray = f.construct<Sprite>();
  // A default-constructed handle such as `DisplayObject{}` is how a null reference is passed. Each
  // call has a `traced` of its own; grouped in one body, the first error would skip the calls
  // after it.
  traced(f, "add null"_s, [&] { self.addChild(DisplayObject{}); });
  traced(f, "add self"_s, [&] { self.addChild(self); });
  traced(f, "add ancestor"_s, [&] { holder.addChild(self); });
  traced(f, "add stage"_s, [&] { holder.addChild(stage); });
  traced(f, "child at 5"_s, [&] { self.getChildAt(int32_t(5)); });
  traced(f, "child at -1"_s, [&] { self.getChildAt(int32_t(-1)); });
  traced(f, "remove stray"_s, [&] { self.removeChild(stray); });
  traced(f, "index of stray"_s, [&] { self.getChildIndex(stray); });
  traced(f, "index 7"_s, [&] { self.setChildIndex(holder, int32_t(7)); });
  traced(f, "add at 3"_s, [&] { self.addChildAt(stray, int32_t(3)); });
  imports::trace(f, "after errors"_s, self.numChildren(), holder.numChildren(), stray.parent());

  // Order: a second child in front, swapped, removed by index.
  self.addChildAt(stray, int32_t(0));
  imports::trace(f, "order"_s, self.getChildIndex(stray), self.getChildIndex(holder));
  // With `holder` at index 0 before the insert, `stray` takes 0 and pushes it to 1. The swap
  // leaves `holder` at 0 and `stray` at 1, which is why removeChildAt(1) is compared with `stray`.
  self.swapChildren(stray, holder);
  imports::trace(f, "swapped"_s, self.getChildIndex(stray), self.getChildIndex(holder));
  const bool removedStray = f.strictEquals(self.removeChildAt(int32_t(1)), stray);
  imports::trace(f, "removed"_s, removedStray, self.numChildren(), stray.parent());

  // Interactive flags and the tab order.
  imports::trace(f, "flags"_s, holder.mouseEnabled(), holder.mouseChildren(), holder.buttonMode(),
                 holder.useHandCursor(), holder.doubleClickEnabled(), holder.tabEnabled(), holder.tabIndex());
  holder.set_buttonMode(true);
  // Read while tabEnabled has not been set by script, so it shows the value that goes with button
  // mode. After the explicit false, button mode is switched off and on again to see whether the
  // explicit value outlasts the change.
  const bool followsButtonMode = holder.tabEnabled();
  holder.set_tabEnabled(false);
  holder.set_buttonMode(false);
  holder.set_buttonMode(true);
  imports::trace(f, "tab enabled"_s, followsButtonMode, holder.tabEnabled());
  holder.set_buttonMode(false);
  // -1 is set outside `traced` and -2 inside it, so the pair marks the edge of the accepted range.
  // An error for -1 would end the constructor.
  holder.set_tabIndex(-1);
  traced(f, "tab index -2"_s, [&] { holder.set_tabIndex(int32_t(-2)); });
  holder.set_tabIndex(int32_t(4));
  holder.set_focusRect(pc::Value::of(true));
  // Saved before the property is set to undefined, since the trace reads `focusRect` again for the
  // second value.
  const pc::Value shown = holder.focusRect();
  holder.set_focusRect(pc::Value::undefined());
  imports::trace(f, "tab index"_s, holder.tabIndex(), shown, holder.focusRect());
  holder.set_mouseChildren(false);
  holder.set_mouseEnabled(false);
  imports::trace(f, "mouse off"_s, holder.mouseEnabled(), holder.mouseChildren());
  holder.set_mouseChildren(true);
  holder.set_mouseEnabled(true);
  // Calls the getter twice and compares the results, to tell one lasting drawing object from a new
  // one made per call.
  imports::trace(f, "one graphics"_s, f.strictEquals(holder.graphics(), holder.graphics()));

  // The stage's settings.
  imports::trace(f, "stage"_s, stage.frameRate(), stage.scaleMode(), stage.align(), stage.stageWidth(),
                 stage.stageHeight(), stage.quality(), stage.color(), stage.mouseLock(), stage.colorCorrectionSupport());
  // 0 and 5000 probe the two ends of the range, and the rate in force after each is kept in a
  // local. The final 60 matters beyond the trace: it is the rate at which Doc_onEnterFrame will
  // then be driven.
  stage.set_frameRate(0.0);
  const double slowest = stage.frameRate();
  stage.set_frameRate(5000.0);
  const double fastest = stage.frameRate();
  stage.set_frameRate(60.0);
  imports::trace(f, "frame rates"_s, slowest, fastest, stage.frameRate());
  stage.set_align(f.str("tl"_s));
  // The setting is read into a value before the unknown name "xyz" is tried, so one trace can show
  // the reading after a known name beside the reading after an unknown one.
  const pc::Value topLeft = pc::Value::of(stage.align());
  stage.set_align(f.str("xyz"_s));
  imports::trace(f, "align"_s, topLeft, stage.align());
  stage.set_quality(f.str("best"_s));
  const pc::Value best = pc::Value::of(stage.quality());
  stage.set_quality(f.str("16x16linear"_s));
  const pc::Value sixteen = pc::Value::of(stage.quality());
  stage.set_quality(f.str("nonsense"_s));
  imports::trace(f, "quality"_s, best, sixteen, stage.quality());
  // Leaves a known quality in force, whatever "nonsense" did to the setting.
  stage.set_quality(f.str("high"_s));
  // Differs from the name set on the next line only in its letter case, so the pair shows whether
  // mode names are matched exactly.
  traced(f, "scale mode NOSCALE"_s, [&] { stage.set_scaleMode(f.str("NOSCALE"_s)); });
  stage.set_scaleMode(f.str("noScale"_s));
  imports::trace(f, "scale mode"_s, stage.scaleMode());
  // Later positions and presses depend on how the stage is scaled, so the mode does not stay at
  // "noScale".
  stage.set_scaleMode(f.str("showAll"_s));
  traced(f, "mouse lock"_s, [&] { stage.set_mouseLock(true); });
  stage.set_color(0x123456u);
  imports::trace(f, "color"_s, stage.color());
  stage.set_color(0xffffffu);
  traced(f, "stage x"_s, [&] { stage.set_x(1.0); });

  // Bitmaps: without data, with data, snapping names, data whose pixels
  // have gone.
  NN<api::glint_display::Bitmap> empty = f.construct<api::glint_display::Bitmap>();
  NN<api::glint_display::BitmapData> pixels =
      f.construct<api::glint_display::BitmapData>(int32_t(4), int32_t(4), false, uint32_t(0xFFFFCC00));
  NN<api::glint_display::Bitmap> bitmap = f.construct<api::glint_display::Bitmap>(pixels, f.str("always"_s), true);
  imports::trace(f, "bitmaps"_s, empty.bitmapData(), empty.pixelSnapping(), empty.smoothing(),
                 f.strictEquals(bitmap.bitmapData(), pixels), bitmap.pixelSnapping(), bitmap.smoothing());
  traced(f, "snapping AUTO"_s, [&] { bitmap.set_pixelSnapping(f.str("AUTO"_s)); });
  // The order matters: `bitmap` already holds this data when its pixels are released, while
  // `empty` is offered it only afterwards. The trace that follows reads `empty` again to show
  // whether the refused assignment left anything behind.
  pixels.dispose();
  traced(f, "disposed data"_s, [&] { empty.set_bitmapData(pixels); });
  imports::trace(f, "still empty"_s, empty.bitmapData(), bitmap.pixelSnapping());

  // The pointer's settings.
  NN<api::glint_ui::Mouse::Class> mouse = f.classOf<api::glint_ui::Mouse>();
  // The pointer settings belong to the class and not to an instance, so they are reached through
  // class objects. Changes made here therefore last after the constructor returns.
  NN<api::glint_ui::Multitouch::Class> touch = f.classOf<api::glint_ui::Multitouch>();
  mouse.set_cursor(f.str("hand"_s));
  mouse.hide();
  // Pairs with the hide() above it; without it the pointer would stay hidden for the rest of the
  // run.
  mouse.show();
  imports::trace(f, "mouse"_s, mouse.cursor(), mouse.supportsCursor());
  const pc::Value mode = pc::Value::of(touch.inputMode());
  // Assigns the mode its own current value, which is a valid name whatever the platform reports.
  // The fixed name "touch" may not be accepted everywhere, so it goes through `traced`.
  touch.set_inputMode(touch.inputMode());
  traced(f, "input mode"_s, [&] { touch.set_inputMode(f.str("touch"_s)); });
  imports::trace(f, "multitouch"_s, mode, touch.inputMode(), touch.mapTouchToMouse());

  // Frames of the root clip.
  imports::trace(f, "frames"_s, self.currentFrame(), self.totalFrames(), self.currentLabel(), self.isPlaying());
  // The frame is given as the string "2" and not as a number, with a null scene name. This shows
  // how a string of digits is resolved, next to "nope", which is tried as a label below.
  self.gotoAndStop(pc::Value::of(f.str("2"_s)), pc::Value::null().string());
  imports::trace(f, "goto 2"_s, self.currentFrame(), self.currentFrameLabel(), self.isPlaying());
  traced(f, "goto nope"_s, [&] { self.gotoAndStop(pc::Value::of(f.str("nope"_s)), pc::Value::null().string()); });
  // gotoAndStop left the clip stopped. Without this call the playhead would stay where it is, and
  // the frame handler would not see it move on towards the last frame.
  self.play();
  imports::trace(f, "playing"_s, self.isPlaying(), self.currentFrame());

  // Added last, when `_holder` is set and the position is back at 0. The method is fetched by
  // name, so renaming onEnterFrame means changing this string as well.
  self.addEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onEnterFrame"_n).object()});
  imports::trace(f, "done"_s);
}

// The count is raised before it is tested, so counting from 0 the first four calls move the
// sprite: x goes 20, 40, 60, 80. The fifth and later calls still trace but leave x alone.
void Doc_onEnterFrame(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  set__frames(self, _frames(self) + 1);
  NN<Sprite> holder = f.deref(_holder(self));
  if (_frames(self) <= 4) holder.set_x(holder.x() + 20.0);
  // Halts the clip on its last frame, where it would otherwise start again from the first. The
  // listener stays on, so the trace lines continue with an unchanging frame number.
  if (self.currentFrame() == self.totalFrames()) self.stop();
  imports::trace(f, "enterFrame"_s, _frames(self), self.currentFrame(), self.currentLabel(), holder.x());
}

// Reads the button that the timeline placed, state by state, and compares it with one made by
// script. The mouse listeners are added at the end, so ButtonDoc_onOver can report what has
// changed against the states traced here.
void ButtonDoc_ctor(pc::FrameOf<ButtonDoc>& f, NN<ButtonDoc> self) {
  f.superConstruct<MovieClip>(self);
  NN<SimpleButton> button = f.deref(self.button());
  NN<DisplayObject> down = f.deref(button.downState());
  imports::trace(f, "button"_s, f.is<SimpleButton>(button), button.name(), f.is<Shape>(button.upState()),
                 f.is<Shape>(button.overState()), f.is<Sprite>(down), f.strictEquals(button.upState(), button.hitTestState()));
  imports::trace(f, "down"_s, f.deref<Sprite>(down).numChildren(), f.is<Shape>(f.deref<Sprite>(down).getChildAt(int32_t(0))));
  // The parent of a state object tells whether that state is the one showing. ButtonDoc_onOver
  // makes the same test on the over state and also prints the up state's parent, so the two lines
  // together show the switch.
  imports::trace(f, "showing"_s, f.strictEquals(f.deref(button.upState()).parent(), button), button.tabEnabled());
  // A button script makes has no records: nothing shows until a state is set.
  NN<SimpleButton> made = f.construct<SimpleButton>();
  imports::trace(f, "made"_s, made.upState(), made.overState());
  // Points and hit tests (the button is at 120, 40, 40 pixels square).
  NN<api::glint_geom::Point> global = f.deref(button.localToGlobal(f.construct<api::glint_geom::Point>(10.0, 20.0)));
  // The two conversions mirror each other. With the button at (120, 40) and unscaled, local (10,
  // 20) is global (130, 60), and this line takes (130, 60) back to (10, 20).
  NN<api::glint_geom::Point> local = f.deref(button.globalToLocal(f.construct<api::glint_geom::Point>(130.0, 60.0)));
  // The three points are chosen around the square: (130, 60) is inside, (160, 80) is exactly its
  // far corner, 120 + 40 and 40 + 40, and (10, 10) is well outside. The corner shows whether the
  // edge counts as a hit.
  imports::trace(f, "points"_s, global.x(), global.y(), local.x(), local.y(), button.hitTestPoint(130.0, 60.0, false),
                 button.hitTestPoint(160.0, 80.0, false), button.hitTestPoint(10.0, 10.0, false),
                 button.hitTestObject(self));
  traced(f, "hit null"_s, [&] { button.hitTestObject(DisplayObject{}); });
  imports::trace(f, "crate"_s, f.is<tq_dispdoc::Crate>(self.crate()), f.deref(self.crate()).name(),
                 f.strictEquals(f.deref(self.crate()).parent(), self));
  button.addEventListener(f.str("mouseOver"_s), pc::ObjectHandle{f.get(self, "onOver"_n).object()});
  button.addEventListener(f.str("mouseDown"_s), pc::ObjectHandle{f.get(self, "onDown"_n).object()});
}

void ButtonDoc_onOver(pc::FrameOf<ButtonDoc>& f, NN<ButtonDoc> self, Event event) {
  NN<SimpleButton> button = f.deref(self.button());
  imports::trace(f, "over"_s, f.strictEquals(f.deref(event).target(), button),
                 f.strictEquals(f.deref(button.overState()).parent(), button), f.deref(button.upState()).parent());
}

// Script positions here count from 0, while gotoAndStop and currentFrame count from 1. Index 0 is
// thus frame 1, index 1 is frame 2 and index 4 is frame 5, the frame that ScriptsDoc_second jumps
// to.
void ScriptsDoc_ctor(pc::FrameOf<ScriptsDoc>& f, NN<ScriptsDoc> self) {
  f.superConstruct<MovieClip>(self);
  traced(f, "one argument"_s, [&] { self.addFrameScript({pc::Value::of(int32_t(0))}); });
  // Arguments come in pairs of index and function. The third one here is an index with no function
  // after it, though the first pair is complete.
  traced(f, "three arguments"_s,
         [&] { self.addFrameScript({pc::Value::of(int32_t(0)), f.get(self, "first"_n), pc::Value::of(int32_t(1))}); });
  // Frames far past the clip's five, and before its first, are ignored
  // (nothing is sized by them).
  self.addFrameScript({pc::Value::of(int32_t(2147483647)), f.get(self, "first"_n), pc::Value::of(int32_t(-1)),
                       f.get(self, "first"_n), pc::Value::of(int32_t(2147483646)), f.get(self, "first"_n), pc::Value::of(int32_t(0)),
                       f.get(self, "first"_n), pc::Value::of(int32_t(1)), f.get(self, "second"_n),
                       pc::Value::of(int32_t(4)), f.get(self, "fifth"_n)});
  imports::trace(f, "registered"_s, self.currentFrame(), self.totalFrames());
  self.set_tabChildren(false);
  const bool tabChildren = self.tabChildren();
  self.set_tabChildren(true);
  self.stopAllMovieClips();
  // Despite its name this holds isPlaying(), so false is the reading for a stopped clip. play()
  // must follow, or the clip would not move on to frame 2, where its second script waits.
  const bool stopped = self.isPlaying();
  self.play();
  imports::trace(f, "container"_s, tabChildren, self.tabChildren(), stopped, self.isPlaying());
}

void ScriptsDoc_first(pc::FrameOf<ScriptsDoc>& f, NN<ScriptsDoc> self) {
  imports::trace(f, "script 1"_s, self.currentFrame());
}

// The counter is what ends the loop. Counting from 0, runs 1 and 2 go back to frame 2 and return;
// run 3 fails the `< 3` test, stops the clip and jumps to frame 5.
void ScriptsDoc_second(pc::FrameOf<ScriptsDoc>& f, NN<ScriptsDoc> self) {
  set__loops(self, _loops(self) + 1);
  imports::trace(f, "script 2"_s, _loops(self), self.currentFrame());
  if (_loops(self) < 3) {
    // To its own frame: taken when this script returns; the script runs
    // again in the next frame's step, not inside this one.
    self.gotoAndStop(pc::Value::of(int32_t(2)), pc::Value::null().string());
    return;
  }
  self.stop();
  self.gotoAndStop(pc::Value::of(int32_t(5)), pc::Value::null().string());
  // Read before this script returns. As a jump is taken only on return, the frame traced here is
  // still the script's own and not 5.
  imports::trace(f, "still"_s, self.currentFrame());
}

// Reached by the jump at the end of ScriptsDoc_second, which also stopped the clip; isPlaying() is
// traced to show that the stop still holds after the jump.
void ScriptsDoc_fifth(pc::FrameOf<ScriptsDoc>& f, NN<ScriptsDoc> self) {
  imports::trace(f, "script 5"_s, self.currentFrame(), self.isPlaying());
}

// The press's point on the stage and in the button (placed at 120, 40).
void ButtonDoc_onDown(pc::FrameOf<ButtonDoc>& f, NN<ButtonDoc> self, api::glint_events::MouseEvent event) {
  NN<api::glint_events::MouseEvent> e = f.deref(event);
  // Both pairs describe one press. With the button unscaled at (120, 40), a press at stage (130,
  // 60) is (10, 20) in the button.
  imports::trace(f, "down"_s, e.stageX(), e.stageY(), e.localX(), e.localY(), f.strictEquals(e.target(), self.button()));
}

// ButtonDoc, PlacedDoc and GotoDoc each refer to a crate. The position of this trace line among
// theirs shows when the crate was built relative to their own constructors and scripts.
void Crate_ctor(pc::FrameOf<tq_dispdoc::Crate>& f, NN<tq_dispdoc::Crate> self) {
  f.superConstruct<MovieClip>(self);
  imports::trace(f, "crate constructed"_s, self.name(), self.totalFrames());
}

// Listens on the clip itself for events that bubble up from its children. Children added before
// this line, during the base construction, go unheard.
void PlacedDoc_ctor(pc::FrameOf<tq_dispdoc::PlacedDoc>& f, NN<tq_dispdoc::PlacedDoc> self) {
  f.superConstruct<MovieClip>(self);
  self.addEventListener(f.str("added"_s), pc::ObjectHandle{f.get(self, "onAdded"_n).object()});
}

void GotoDoc_ctor(pc::FrameOf<tq_dispdoc::GotoDoc>& f, NN<tq_dispdoc::GotoDoc> self) {
  f.superConstruct<MovieClip>(self);
  self.addFrameScript({pc::Value::of(int32_t(0)), f.get(self, "first"_n), pc::Value::of(int32_t(2)),
                       f.get(self, "third"_n)});
}

void GotoDoc_first(pc::FrameOf<tq_dispdoc::GotoDoc>& f, NN<tq_dispdoc::GotoDoc> self) {
  imports::trace(f, "first"_s, self.currentFrame());
  // Jumps from frame 1 straight past frame 2. GotoDoc_third, registered at index 2 and so on frame
  // 3, then traces whether `crate` is already in place when that frame's script runs.
  self.gotoAndStop(pc::Value::of(int32_t(3)), pc::Value::null().string());
}

void GotoDoc_third(pc::FrameOf<tq_dispdoc::GotoDoc>& f, NN<tq_dispdoc::GotoDoc> self) {
  imports::trace(f, "third"_s, self.currentFrame(), f.is<tq_dispdoc::Crate>(self.crate()));
}

void Jammed_ctor(pc::FrameOf<tq_dispdoc::Jammed>& f, NN<tq_dispdoc::Jammed> self) {
  f.superConstruct<MovieClip>(self);
  // This call on null is made outside any tryCatch, so an error from it leaves the constructor and
  // reaches whatever is building the clip, unlike the errors that Doc_ctor turns into trace lines.
  f.call(pc::Value::null(), "jam"_n);
}

void PlacedDoc_onAdded(pc::FrameOf<tq_dispdoc::PlacedDoc>& f, NN<tq_dispdoc::PlacedDoc> self, Event event) {
  // Compares the event's target with the `crate` property, which shows whether the property has
  // already been filled in when the event is heard.
  imports::trace(f, "added"_s, self.currentFrame(), f.is<tq_dispdoc::Crate>(f.deref(event).target()),
                 f.strictEquals(f.deref(event).target(), self.crate()));
}

// --- QueryDoc ---------------------------------------------------------------------

namespace {

using tq_dispdoc::QueryDoc;
using api::glint_display::Graphics;
using api::glint_geom::Point;

// `x` and `y` place the rectangle inside the sprite's own coordinates; they do not move the
// sprite. Callers in QueryDoc_ctor draw at (0, 0) and then set the sprite's position, so its
// origin is the rectangle's top left corner.
NN<Sprite> filledSprite(pc::Frame& f, uint32_t color, double x, double y, double w, double h) {
  NN<Sprite> s = f.construct<Sprite>();
  NN<Graphics> g = f.deref(s.graphics());
  g.beginFill(color, 1.0);
  g.drawRect(x, y, w, h);
  g.endFill();
  return s;
}

// The names of an array of display objects, joined by ",".
pc::Value namesOf(pc::Frame& f, pc::Value array) {
  const int32_t length = f.toInt32(f.get(array, "length"_n));
  String* out = f.str(""_s);
  for (int32_t i = 0; i < length; ++i) {
    // The comma goes before each name but the first, so two objects give "a,b", one gives "a" and
    // an empty array gives an empty string.
    if (i) out = f.concat(out, f.str(","_s));
    out = f.concat(out, f.toString(f.get(f.getIndex(array, uint32_t(i)), "name"_n)));
  }
  return pc::Value::of(out);
}

// A scene as "name:frames:label@frame|...".
pc::Value sceneText(pc::Frame& f, pc::Value scene) {
  String* out = f.concat(f.toString(f.get(scene, "name"_n)), f.str(":"_s));
  out = f.concat(out, f.toString(f.get(scene, "numFrames"_n)));
  const pc::Value labels = f.get(scene, "labels"_n);
  const int32_t length = f.toInt32(f.get(labels, "length"_n));
  for (int32_t i = 0; i < length; ++i) {
    const pc::Value label = f.getIndex(labels, uint32_t(i));
    // The first label is set off by ":" and later ones by "|". A scene "game" of 2 frames with a
    // label "top" on frame 1 reads "game:2:top@1"; a scene without labels ends after its frame
    // count.
    out = f.concat(out, f.str(i ? "|"_s : ":"_s));
    out = f.concat(out, f.toString(f.get(label, "name"_n)));
    out = f.concat(out, f.str("@"_s));
    out = f.concat(out, f.toString(f.get(label, "frame"_n)));
  }
  return pc::Value::of(out);
}

}  // namespace

void QueryDoc_ctor(pc::FrameOf<QueryDoc>& f, NN<QueryDoc> self) {
  f.superConstruct<MovieClip>(self);
  NN<Stage> stage = f.deref(self.stage());
  // A card at (40, 20), 60 x 40, holding a 20-pixel square at (10, 10).
  NN<Sprite> card = filledSprite(f, 0x3366CC, 0, 0, 60, 40);
  card.set_name(f.str("card"_s));
  card.set_x(40.0);
  card.set_y(20.0);
  NN<Sprite> inner = filledSprite(f, 0xFFCC00, 0, 0, 20, 20);
  inner.set_name(f.str("inner"_s));
  inner.set_x(10.0);
  inner.set_y(10.0);
  card.addChild(inner);
  self.addChild(card);
  set__card(self, card);
  // The same rectangles are read in different spaces. In the document the card starts at (40, 20)
  // and the inner square at (40 + 10, 20 + 10) = (50, 30), while in its own space the card starts
  // at (0, 0). One call passes a null target space.
  imports::trace(f, "bounds"_s, card.getBounds(self), card.getBounds(card), inner.getBounds(self),
                 inner.getBounds(DisplayObject{}), self.getBounds(card));
  card.set_rotation(90.0);
  imports::trace(f, "rotated"_s, card.getBounds(self), inner.getRect(stage));
  // The mask and the points tested below are laid out for an upright card, so the quarter turn,
  // which makes its 60 x 40 box 40 x 60, has to be undone first.
  card.set_rotation(0.0);
  NN<Sprite> empty = f.construct<Sprite>();
  imports::trace(f, "empty"_s, empty.getBounds(self), empty.getRect(DisplayObject{}));

  // The left half of the card shows (and is hit) through its mask.
  NN<Sprite> window = filledSprite(f, 0x000000, 0, 0, 30, 40);
  window.set_name(f.str("window"_s));
  window.set_x(40.0);
  window.set_y(20.0);
  // The window is a sibling of the card at the same position, so the two line up without any
  // conversion. It spans x 40 to 70 of the card's 40 to 100.
  self.addChild(window);
  card.set_mask(window);
  imports::trace(f, "mask"_s, f.strictEquals(card.mask(), window), window.mask(), card.getBounds(self));
  inner.set_mask(window);  // the window moves to the inner square
  imports::trace(f, "mask moved"_s, card.mask(), f.strictEquals(inner.mask(), window));
  inner.set_mask(DisplayObject{});
  // Puts the link back so that the self-mask on the next line has something to clear.
  card.set_mask(window);
  card.set_mask(card);  // no object masks itself: the link is cleared
  imports::trace(f, "self mask"_s, card.mask());
  // The state that lasts: both the point queries below and the later presses meet a masked card.
  // Point (55.9, 35.5) lies within the window, while (90, 30) is on the card but past the window's
  // right edge at 40 + 30 = 70.
  card.set_mask(window);

  // A pad whose hit area is another sprite, 40 pixels below it.
  NN<Sprite> pad = filledSprite(f, 0xCC2020, 0, 0, 20, 20);
  pad.set_name(f.str("pad"_s));
  pad.set_x(150.0);
  pad.set_y(20.0);
  NN<Sprite> area = filledSprite(f, 0x00AA00, 0, 0, 40, 40);
  area.set_name(f.str("area"_s));
  area.set_x(150.0);
  area.set_y(80.0);
  // The area is hidden but stays on the display list, so it keeps a position for the pad to use: x
  // 150 to 190 and y 80 to 120, whereas the pad itself ends at y 40.
  area.set_visible(false);
  self.addChild(pad);
  self.addChild(area);
  pad.set_hitArea(area);
  pad.set_buttonMode(true);
  set__pad(self, pad);
  imports::trace(f, "hit area"_s, f.strictEquals(pad.hitArea(), area), pad.tabEnabled());

  // What lies under stage points.
  imports::trace(f, "under"_s, namesOf(f, pc::Value::ofObject(f.derefObject(stage.getObjectsUnderPoint(f.construct<Point>(55.9, 35.5))))),
                 namesOf(f, pc::Value::ofObject(f.derefObject(self.getObjectsUnderPoint(f.construct<Point>(90.0, 30.0))))),
                 namesOf(f, pc::Value::ofObject(f.derefObject(card.getObjectsUnderPoint(f.construct<Point>(5.0, 5.0))))),
                 stage.areInaccessibleObjectsUnderPoint(f.construct<Point>(55.0, 35.0)));
  traced(f, "under null"_s, [&] { stage.getObjectsUnderPoint(Point{}); });

  // Scenes of the root: "intro" (1 frame) and "game" (2 frames).
  const pc::Value scenes = pc::Value::ofObject(f.derefObject(self.scenes()));
  imports::trace(f, "scenes"_s, f.get(scenes, "length"_n), sceneText(f, f.getIndex(scenes, 0)),
                 sceneText(f, f.getIndex(scenes, 1)), sceneText(f, pc::Value::ofObject(f.derefObject(self.currentScene()))));
  // The frame number counts within the named scene. With 1 frame in "intro", frame 2 of "game" is
  // the third frame of the whole clip and the last one of its scene.
  self.gotoAndStop(pc::Value::of(int32_t(2)), f.str("game"_s));
  imports::trace(f, "game 2"_s, self.currentFrame(), f.deref(self.currentScene()).name(), self.currentLabel());
  self.gotoAndStop(pc::Value::of(f.str("top"_s)), f.str("game"_s));
  imports::trace(f, "game top"_s, self.currentFrame(), f.deref(self.currentScene()).name());
  self.gotoAndStop(f.number(1.7), pc::Value::null().string());
  imports::trace(f, "this scene 1.7"_s, self.currentFrame(), f.deref(self.currentScene()).name());
  traced(f, "no scene"_s, [&] { self.gotoAndStop(pc::Value::of(int32_t(1)), f.str("outro"_s)); });
  // "top" was reached in "game" a few lines up; here the same label is asked for in "intro", to
  // show whether the search keeps to the named scene.
  traced(f, "no label"_s, [&] { self.gotoAndPlay(pc::Value::of(f.str("top"_s)), f.str("intro"_s)); });
  self.nextScene();
  imports::trace(f, "next on last"_s, self.currentFrame(), f.deref(self.currentScene()).name(), self.isPlaying());
  self.prevScene();
  // The first prevScene goes back from "game" to "intro"; this second one is made with no scene
  // before the current one.
  self.prevScene();
  imports::trace(f, "prev twice"_s, self.currentFrame(), f.deref(self.currentScene()).name(), self.totalFrames());
  // Stops the clip whatever the scene moves left it doing, so the playhead stays put while the
  // mouse and key handlers are at work.
  self.stop();

  // The small flags and the sound transforms.
  const bool enabled = self.enabled();
  self.set_enabled(false);
  self.set_trackAsMenu(true);
  imports::trace(f, "flags"_s, enabled, self.enabled(), self.trackAsMenu());
  self.set_enabled(true);
  NN<api::glint_media::SoundTransform> quiet = f.construct<api::glint_media::SoundTransform>(0.25, -1.0);
  card.set_soundTransform(quiet);
  quiet.set_volume(0.75);  // the sprite kept its own copy
  NN<api::glint_media::SoundTransform> back = f.deref(card.soundTransform());
  imports::trace(f, "sound"_s, back.volume(), back.pan(), f.strictEquals(card.soundTransform(), card.soundTransform()));
  traced(f, "sound null"_s, [&] { card.set_soundTransform(api::glint_media::SoundTransform{}); });
  NN<SimpleButton> b1 = f.construct<SimpleButton>();
  NN<SimpleButton> b2 = f.construct<SimpleButton>();
  b1.set_soundTransform(quiet);
  // `b1` was given a transform and `b2` was not. Reading the volume from `b2` shows whether one
  // button's sound setting leaks into another's.
  imports::trace(f, "button sound"_s, f.deref(b2.soundTransform()).volume(), b2.enabled(), b2.trackAsMenu(),
                 b2.useHandCursor());
  traced(f, "button sound null"_s, [&] { b2.set_soundTransform(api::glint_media::SoundTransform{}); });
  imports::trace(f, "gestures"_s, f.classOf<api::glint_ui::Multitouch>().supportedGestures());

  // The full-screen source rectangle: edges rounded (ties to even) and
  // limited, a huge width cut to 2880 pixels, NaN as 0; null clears it.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // By the rule above, 10.5 and 20.5 become 10 and 20, and the bottom edge 20.5 + 30 = 50.5
  // becomes 50, so the height stays 30 while the width is cut.
  stage.set_fullScreenSourceRect(f.construct<api::glint_geom::Rectangle>(10.5, 20.5, 1e12, 30.0));
  const pc::Value wide = pc::Value::ofObject(f.derefObject(stage.fullScreenSourceRect()));
  stage.set_fullScreenSourceRect(f.construct<api::glint_geom::Rectangle>(nan, 0.0, 100.0, 50.0));
  const pc::Value notANumber = pc::Value::ofObject(f.derefObject(stage.fullScreenSourceRect()));
  // Clears the rectangle after both results are held in locals, so no source rectangle remains set
  // on the stage.
  stage.set_fullScreenSourceRect(api::glint_geom::Rectangle{});
  imports::trace(f, "source rect"_s, wide, notANumber, stage.fullScreenSourceRect());

  // The tab order: the card (given tabEnabled) and the pad (in button
  // mode); the inner square and the hidden area are not in it.
  card.set_tabEnabled(true);
  stage.addEventListener(f.str("keyUp"_s), pc::ObjectHandle{f.get(self, "onKeyUp"_n).object()});
  stage.addEventListener(f.str("mouseDown"_s), pc::ObjectHandle{f.get(self, "onStageDown"_n).object()});
  // The pad and the stage both listen for mouseDown. A press on the pad reaches the pad's handler
  // first and then bubbles to the stage's, giving a "pad down" line before the "press" line.
  pad.addEventListener(f.str("mouseDown"_s), pc::ObjectHandle{f.get(self, "onPadDown"_n).object()});
  self.addEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onEnterFrame"_n).object()});
  imports::trace(f, "done"_s);
}

// Every press: its target, its stage point and what lies there.
void QueryDoc_onStageDown(pc::FrameOf<QueryDoc>& f, NN<QueryDoc> self, api::glint_events::MouseEvent event) {
  NN<api::glint_events::MouseEvent> e = f.deref(event);
  // The event's target is a general object, so it is coerced to a display object before its name
  // can be read.
  NN<DisplayObject> target = f.deref<DisplayObject>(f.coerce<DisplayObject>(pc::Value::ofObject(f.derefObject(e.target()))));
  NN<Stage> stage = f.deref(self.stage());
  e.updateAfterEvent();
  imports::trace(f, "press"_s, target.name(), e.stageX(), e.stageY(),
                 namesOf(f, pc::Value::ofObject(f.derefObject(stage.getObjectsUnderPoint(f.construct<Point>(e.stageX(), e.stageY()))))));
}

void QueryDoc_onPadDown(pc::FrameOf<QueryDoc>& f, NN<QueryDoc> self, api::glint_events::MouseEvent event) {
  NN<api::glint_events::MouseEvent> e = f.deref(event);
  // Local coordinates may exceed the pad's own 20 x 20 size, because its hit area lies elsewhere:
  // stage point (160, 90), inside that area, is (10, 70) from the pad's origin at (150, 20).
  imports::trace(f, "pad down"_s, e.localX(), e.localY());
}

// Does nothing, but QueryDoc_ctor looks this method up by name and registers it, so it cannot be
// removed without removing that listener too.
void QueryDoc_onEnterFrame(pc::FrameOf<QueryDoc>& f, NN<QueryDoc> self, Event event) {}

// After each Tab: what has the focus.
void QueryDoc_onKeyUp(pc::FrameOf<QueryDoc>& f, NN<QueryDoc> self, Event event) {
  const pc::Value focus = pc::Value::ofObject(f.derefObject(f.deref(self.stage()).focus()));
  imports::trace(f, "focus"_s, focus.isNull() ? pc::Value::null() : f.get(focus, "name"_n));
}

}  // namespace dispdoc::impl
