// RenderDoc: the keyboard facts, the context-menu switch, and the render
// events Stage.invalidate asks for, traced as they come.
#include "bodies/Render.bodies.h"
#include "traced.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/display/Stage.h"
#include "api/glint/events/Event.h"
#include "api/glint/ui/Keyboard.h"
#include "dispdoc/tq/dispdoc/RenderDoc.h"

namespace dispdoc::impl {

using api::glint_display::MovieClip;
using api::glint_display::Sprite;
using api::glint_display::Stage;
using tq_dispdoc::RenderDoc;

void RenderDoc_ctor(pc::FrameOf<RenderDoc>& f, NN<RenderDoc> self) {
  f.superConstruct<MovieClip>(self);
  NN<Stage> stage = f.deref(self.stage());
  auto keyboard = f.classOf<api::glint_ui::Keyboard>();
  imports::trace(f, "keyboard"_s, keyboard.capsLock(), keyboard.numLock(), keyboard.isAccessible(),
                 keyboard.hasVirtualKeyboard(), keyboard.physicalKeyboardType());

  // Only a change reaches the host.
  stage.set_showDefaultContextMenu(false);
  stage.set_showDefaultContextMenu(false);
  const bool off = stage.showDefaultContextMenu();
  stage.set_showDefaultContextMenu(true);
  imports::trace(f, "menu"_s, off, stage.showDefaultContextMenu());

  NN<Sprite> on = f.construct<Sprite>();
  self.addChild(on);
  set__on(self, on);
  NN<Sprite> away = f.construct<Sprite>();  // never on the display list
  set__off(self, away);
  on.addEventListener(f.str("render"_s), method(f, self, "onRender"_n));
  away.addEventListener(f.str("render"_s), method(f, self, "onRenderOff"_n));
  stage.addEventListener(f.str("render"_s), method(f, self, "onStageRender"_n));
  self.addEventListener(f.str("enterFrame"_s), method(f, self, "onFrame"_n));
  self.addFrameScript({pc::Value::of(int32_t(1)), f.get(self, "secondFrame"_n)});
  stage.addEventListener(f.str("stageVideoAvailability"_s), method(f, self, "onAvailability"_n));
  stage.addEventListener(f.str("vSyncStateChangeAvailability"_s), method(f, self, "onAvailability"_n));
}

// Frame 3 asks twice (each listener still hears once); frame 6 asks after
// the sprite's listener went and the other sprite joined the list; frame 7
// goes back to frame 2, whose script runs inside the goto. Frames 2 and 6
// trace the named box the timeline placed and took out between them.
void RenderDoc_onFrame(pc::FrameOf<RenderDoc>& f, NN<RenderDoc> self, api::glint_events::Event) {
  const int32_t frames = _frames(self) + 1;
  set__frames(self, frames);
  NN<Stage> stage = f.deref(self.stage());
  if (frames == 3) {
    stage.invalidate();
    stage.invalidate();
    imports::trace(f, "invalidate"_s, frames);
  } else if (frames == 2) {
    imports::trace(f, "box"_s, frames, self.box());
  } else if (frames == 6) {
    imports::trace(f, "box"_s, frames, self.box());
    f.deref(_on(self)).removeEventListener(f.str("render"_s), method(f, self, "onRender"_n));
    // Its listener was added off the list: it hears this one.
    self.addChild(f.deref(_off(self)));
    stage.invalidate();
    imports::trace(f, "invalidate"_s, frames);
  } else if (frames == 7) {
    self.gotoAndStop(pc::Value::of(int32_t(2)), pc::Value::null().string());
    imports::trace(f, "after goto"_s, frames, self.currentFrame());
  }
}

void RenderDoc_secondFrame(pc::FrameOf<RenderDoc>& f, NN<RenderDoc> self) {
  imports::trace(f, "script 2"_s, _frames(self), self.currentFrame());
}

// The first render asks again: that one is the next update's.
void RenderDoc_onRender(pc::FrameOf<RenderDoc>& f, NN<RenderDoc> self, api::glint_events::Event event) {
  const int32_t renders = _renders(self) + 1;
  set__renders(self, renders);
  NN<api::glint_events::Event> e = f.deref(event);
  imports::trace(f, "render sprite"_s, _frames(self), renders, e.type(), e.bubbles(), e.eventPhase(),
                 f.strictEquals(e.currentTarget(), _on(self)));
  if (renders == 1) f.deref(self.stage()).invalidate();
}

void RenderDoc_onRenderOff(pc::FrameOf<RenderDoc>& f, NN<RenderDoc> self, api::glint_events::Event) {
  imports::trace(f, "render joined"_s, _frames(self));
}

void RenderDoc_onStageRender(pc::FrameOf<RenderDoc>& f, NN<RenderDoc> self, api::glint_events::Event) {
  imports::trace(f, "render stage"_s, _frames(self));
}

// Each comes once, at the frame step after its listener.
void RenderDoc_onAvailability(pc::FrameOf<RenderDoc>& f, NN<RenderDoc> self, api::glint_events::Event event) {
  NN<api::glint_events::Event> ev = f.deref(event);
  const pc::Value e = pc::Value::ofObject(f.derefObject(event));
  if (f.strictEquals(pc::Value::of(ev.type()), pc::Value::of(f.str("vSyncStateChangeAvailability"_s))))
    imports::trace(f, "vsync availability"_s, _frames(self), f.get(e, "available"_n), ev.bubbles());
  else
    imports::trace(f, "stage video availability"_s, _frames(self), ev.type(), f.get(e, "availability"_n),
                   f.get(e, "reason"_n), ev.bubbles());
}

}  // namespace dispdoc::impl
