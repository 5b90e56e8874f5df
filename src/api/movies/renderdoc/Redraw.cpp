// RedrawDoc: a cached sprite whose own drawing (no child, no setting, no
// move) changes, and then only its place.
#include <optional>

#include "api/glint/display/Graphics.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/display/Stage.h"
#include "api/glint/events/Event.h"
#include "bodies/Redraw.bodies.h"
#include "renderdoc/tq/renderdoc/FocusRectDoc.h"
#include "renderdoc/tq/renderdoc/MoveScaleDoc.h"
#include "renderdoc/tq/renderdoc/RedrawDoc.h"
#include "renderdoc/tq/renderdoc/RegionsDoc.h"

namespace renderdoc::impl {

using api::glint_display::Graphics;
using api::glint_display::MovieClip;
using api::glint_display::Sprite;
using api::glint_display::Stage;
using tq_renderdoc::FocusRectDoc;
using tq_renderdoc::MoveScaleDoc;
using tq_renderdoc::RedrawDoc;
using tq_renderdoc::RegionsDoc;

namespace {

// The sprite's drawing: one 40 x 30 pixel rectangle of the colour.
void paint(pc::Frame& f, NN<Sprite> s, uint32_t rgb) {
  NN<Graphics> g = f.deref(s.graphics());
  // Clearing first makes a repaint replace the earlier rectangle instead of drawing over it. The
  // size is the same for each call, so a second call on a sprite changes its colour but not its
  // bounds.
  g.clear();
  g.beginFill(rgb, 1.0);
  g.drawRect(0.0, 0.0, 40.0, 30.0);
  g.endFill();
}

// The document's red sprite at 10, 10, cached unless a timeline object
// named "plain" asks for it uncached, added to the document.
template <class Doc>
NN<Sprite> addRedSprite(pc::Frame& f, NN<Doc> self, std::optional<pc::StrLit> name = std::nullopt) {
  NN<Sprite> s = f.construct<Sprite>();
  if (name) s.set_name(f.str(*name));
  s.set_x(10.0);
  s.set_y(10.0);
  paint(f, s, 0xD02020u);
  // The lookup gives a null pointer when the timeline has no object named "plain", so the sprite
  // is cached by default and uncached only when that object exists.
  s.set_cacheAsBitmap(!self.getChildByName(f.str("plain"_s)).p);
  self.addChild(s);
  return s;
}

}  // namespace

// The sprite is kept in a slot because the frame handler changes this same object later instead of
// making a new one.
void RedrawDoc_ctor(pc::FrameOf<RedrawDoc>& f, NN<RedrawDoc> self) {
  f.superConstruct<MovieClip>(self);
  set__sprite(self, addRedSprite(f, self));
  f.call(self, "addEventListener"_n, "enterFrame"_s, f.get(self, "onFrame"_n));
}

// The counter is raised before the tests, so counting from 0 the first event sees 1. That event
// repaints the sprite where it stands, and the second moves it from x 10 to 15 without touching
// its drawing. Keeping the two changes on separate frames lets each be seen alone; later frames
// change nothing.
void RedrawDoc_onFrame(pc::FrameOf<RedrawDoc>& f, NN<RedrawDoc> self, api::glint_events::Event) {
  set__frames(self, _frames(self) + 1);
  NN<Sprite> s = f.deref(_sprite(self));
  if (_frames(self) == 1) paint(f, s, 0x20A040u);
  if (_frames(self) == 2) s.set_x(s.x() + 5.0);
}

void MoveScaleDoc_ctor(pc::FrameOf<MoveScaleDoc>& f, NN<MoveScaleDoc> self) {
  f.superConstruct<MovieClip>(self);
  set__sprite(self, addRedSprite(f, self, "mover"_s));
  f.call(self, "addEventListener"_n, "enterFrame"_s, f.get(self, "onFrame"_n));
}

// Each of the first three frames makes one kind of change: a move alone (x 10 to 30), a scale
// alone (40 x 30 shown as 80 x 60), then both at once.
void MoveScaleDoc_onFrame(pc::FrameOf<MoveScaleDoc>& f, NN<MoveScaleDoc> self, api::glint_events::Event) {
  set__frames(self, _frames(self) + 1);
  NN<Sprite> s = f.deref(_sprite(self));
  if (_frames(self) == 1) s.set_x(s.x() + 20.0);
  if (_frames(self) == 2) {
    s.set_scaleX(2.0);
    s.set_scaleY(2.0);
  }
  // Only the x scale is set here, so the y scale of 2 from the frame before still holds: the
  // sprite shows 20 x 60 pixels at x 100.
  if (_frames(self) == 3) {
    s.set_x(100.0);
    s.set_scaleX(0.5);
  }
}

void RegionsDoc_ctor(pc::FrameOf<RegionsDoc>& f, NN<RegionsDoc> self) {
  f.superConstruct<MovieClip>(self);
  // Switched on before the sprite exists, so its first drawing already falls under the setting. It
  // stays on until the handler's third frame.
  imports::showRedrawRegions(f, true, 0x00C000u);
  NN<Sprite> s = f.construct<Sprite>();
  s.set_x(10.0);
  s.set_y(20.0);
  paint(f, s, 0x2040D0u);
  self.addChild(s);
  set__sprite(self, s);
  f.call(self, "addEventListener"_n, "enterFrame"_s, f.get(self, "onFrame"_n));
}

// The first frame moves the sprite from x 10 to 60. At 40 pixels wide it leaves 10-50 and covers
// 60-100, so the old and new places don't overlap. The second frame changes nothing, and the third
// switches the regions off.
void RegionsDoc_onFrame(pc::FrameOf<RegionsDoc>& f, NN<RegionsDoc> self, api::glint_events::Event) {
  set__frames(self, _frames(self) + 1);
  NN<Sprite> s = f.deref(_sprite(self));
  if (_frames(self) == 1) s.set_x(s.x() + 50.0);
  if (_frames(self) == 3) imports::showRedrawRegions(f, false, 0u);
}

void FocusRectDoc_ctor(pc::FrameOf<FocusRectDoc>& f, NN<FocusRectDoc> self) {
  f.superConstruct<MovieClip>(self);
  NN<Sprite> s = f.construct<Sprite>();
  s.set_x(30.0);
  s.set_y(30.0);
  NN<Graphics> g = f.deref(s.graphics());
  g.beginFill(0x20A020u, 1.0);
  g.drawRect(0.0, 0.0, 40.0, 40.0);
  g.endFill();
  // A timeline object named "cached" asks for the sprite inside a sprite
  // cached as a bitmap.
  if (self.getChildByName(f.str("cached"_s)).p) {
    // The holder stays at 0, 0, so the sprite keeps its place at 30, 30 in the movie whether or
    // not it is wrapped.
    NN<Sprite> holder = f.construct<Sprite>();
    holder.set_cacheAsBitmap(true);
    holder.addChild(s);
    self.addChild(holder);
  } else {
    self.addChild(s);
  }
  // The slot holds the inner sprite in both cases, so focus and moves go to it and not to the
  // holder.
  set__sprite(self, s);
  f.call(self, "addEventListener"_n, "enterFrame"_s, f.get(self, "onFrame"_n));
}

void FocusRectDoc_onFrame(pc::FrameOf<FocusRectDoc>& f, NN<FocusRectDoc> self, api::glint_events::Event) {
  set__frames(self, _frames(self) + 1);
  NN<Stage> stage = f.deref(self.stage());
  // A timeline object named "moved" asks for a move of the focused sprite
  // instead of the settings.
  const bool moves = self.getChildByName(f.str("moved"_s)).p;
  if (_frames(self) == 2) stage.set_focus(_sprite(self));
  if (_frames(self) == 3 && moves) f.deref(_sprite(self)).set_x(50.0);
  if (_frames(self) == 3 && !moves) stage.set_stageFocusRect(false);
  if (_frames(self) == 4 && !moves) stage.set_stageFocusRect(true);
  // The trace follows the setters, so each line shows the value in force after that frame's
  // change. Without "moved" the lines for frames 3 and 4 follow a set to false and then to true;
  // with it the setting is left alone.
  if (_frames(self) >= 2 && _frames(self) <= 4) imports::trace(f, "stageFocusRect"_s, stage.stageFocusRect());
}

}  // namespace renderdoc::impl
