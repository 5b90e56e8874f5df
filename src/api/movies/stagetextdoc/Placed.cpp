// Placed: a stage text put on the stage before the stage was laid out,
// traced each time its view port is applied, while the keys change the
// stage's view (scale mode, full screen, a turn; W traces the full-screen
// size; the stage's full-screen event is traced) and a press shows where the
// stage sits over the soft keyboard.
#include "bodies/Placed.bodies.h"
#include "api/glint/display/Stage.h"
#include "api/glint/events/Event.h"
#include "api/glint/events/KeyboardEvent.h"
#include "api/glint/events/MouseEvent.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/text/StageText.h"
#include "api/glint/text/StageTextInitOptions.h"
#include "stagetextdoc/tq/stagetextdoc/Placed.h"
#include "vm/core/objects/script_core.h"

namespace stagetextdoc::impl {

using tq_stagetextdoc::Placed;
using api::glint_events::Event;
using api::glint_events::KeyboardEvent;
using api::glint_events::MouseEvent;
using api::glint_geom::Rectangle;
using api::glint_text::StageText;
using api::glint_text::StageTextInitOptions;

// The constructor places one stage text and subscribes to its events and the stage's, after which
// the handlers do the rest. Keys on the stage drive changes to its view, and the results come back
// through separate events: a re-applied view port through "complete", a turn through
// "orientationChange", a full-screen switch through "fullScreen". The stage text's listeners are
// added before it gets its stage and view port, so a "complete" raised by either call is counted.
// The stage text and the count of completions are kept in fields of self.
void Placed_ctor(pc::FrameOf<Placed>& f, NN<Placed> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<StageText> input = f.construct<StageText>(StageTextInitOptions{});
  set__input(self, pc::Value::ofObject(input.p));
  input.addEventListener(f.str("complete"_s), pc::ObjectHandle{f.get(self, "onComplete"_n).object()});
  input.addEventListener(f.str("softKeyboardActivating"_s), pc::ObjectHandle{f.get(self, "onKeyboard"_n).object()});
  input.addEventListener(f.str("softKeyboardActivate"_s), pc::ObjectHandle{f.get(self, "onKeyboard"_n).object()});
  input.addEventListener(f.str("softKeyboardDeactivate"_s), pc::ObjectHandle{f.get(self, "onKeyboard"_n).object()});
  input.set_stage(self.stage());
  input.set_viewPort(f.construct<Rectangle>(10.0, 240.0, 100.0, 20.0));
  NN<api::glint_display::Stage> stage = f.deref(self.stage());
  stage.addEventListener(f.str("keyDown"_s), pc::ObjectHandle{f.get(self, "onStageKey"_n).object()});
  stage.addEventListener(f.str("mouseDown"_s), pc::ObjectHandle{f.get(self, "onStagePress"_n).object()});
  stage.addEventListener(f.str("orientationChange"_s), pc::ObjectHandle{f.get(self, "onTurn"_n).object()});
  stage.addEventListener(f.str("fullScreen"_s), pc::ObjectHandle{f.get(self, "onFullScreen"_n).object()});
}

void Placed_onComplete(pc::FrameOf<Placed>& f, NN<Placed> self, Event e) {
  // The running number tells repeated applications apart even when the rectangle has not changed.
  set__completes(self, _completes(self) + 1);
  NN<Rectangle> port = f.deref(f.deref(f.coerce<StageText>(_input(self))).viewPort());
  imports::trace(f, "complete"_s, _completes(self), port.x(), port.y(), port.width(), port.height());
}

void Placed_onKeyboard(pc::FrameOf<Placed>& f, NN<Placed> self, Event e) {
  // One handler serves the activating, activate and deactivate events, so the type is what
  // distinguishes the lines.
  imports::trace(f, "keyboard"_s, f.deref(e).type());
}

void Placed_onStageKey(pc::FrameOf<Placed>& f, NN<Placed> self, KeyboardEvent e) {
  const uint32_t code = f.deref(e).keyCode();
  NN<api::glint_display::Stage> stage = f.deref(self.stage());
  // Letter keys carry the character code of their capital: 70 is F, 78 N, 83 S, 84 T and 87 W.
  // Other keys do nothing here.
  if (code == 70u) {
    f.deref(f.coerce<StageText>(_input(self))).assignFocus();
  } else if (code == 78u) {
    stage.set_scaleMode(f.str("noScale"_s));
    imports::trace(f, "scaleMode"_s, stage.scaleMode());
  } else if (code == 83u) {
    // Set ahead of the display state so that the 200 by 150 source area is already in place when
    // full screen begins.
    stage.set_fullScreenSourceRect(f.construct<Rectangle>(0.0, 0.0, 200.0, 150.0));
    // A refused switch throws; catching it lets the state still be read and traced below.
    f.tryCatch([&] { stage.set_displayState(f.str("fullScreen"_s)); },
               pc::on<builtin::Error>([&](NN<builtin::Error> err) { imports::trace(f, "fullScreen"_s, f.toString(err)); }));
    imports::trace(f, "displayState"_s, stage.displayState());
  } else if (code == 84u) {
    // Nothing is traced here, as Placed_onTurn reports the outcome when the stage announces the
    // change.
    stage.setOrientation(f.str("default"_s));
  } else if (code == 87u) {
    imports::trace(f, "view"_s, stage.fullScreenWidth(), stage.fullScreenHeight());
  }
}

void Placed_onStagePress(pc::FrameOf<Placed>& f, NN<Placed> self, MouseEvent e) {
  imports::trace(f, "stage press"_s, f.deref(e).stageY());
}

}  // namespace stagetextdoc::impl

namespace stagetextdoc::impl {

// The stage's full-screen event: its class and the state it reports.
void Placed_onFullScreen(pc::FrameOf<Placed>& f, NN<Placed> self, Event e) {
  // The parameter has the base Event type, so the object is wrapped as a value and its
  // "fullScreen" and "interactive" properties are read by name.
  const pc::Value event = pc::Value::ofObject(f.derefObject(e));
  imports::trace(f, "full screen"_s, f.toString(event), f.get(event, "fullScreen"_n), f.get(event, "interactive"_n));
}

void Placed_onTurn(pc::FrameOf<Placed>& f, NN<Placed> self, Event e) {
  NN<api::glint_display::Stage> stage = f.deref(self.stage());
  // The stage's width and height are traced beside the orientation to show whether the turn
  // changed them.
  imports::trace(f, "turned"_s, stage.orientation(), stage.stageWidth(), stage.stageHeight());
}

}  // namespace stagetextdoc::impl
