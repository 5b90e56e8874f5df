// SlotsDoc: a Sprite subclass whose typed fields sit beside the display
// classes' own reference slots. Each frame asks for a collection, makes
// garbage, and traces that every field and every inherited slot still
// holds what was stored.
#include "bodies/Slots.bodies.h"
#include "traced.h"

#include "api/glint/display/Graphics.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/events/Event.h"
#include "api/glint/system/System.h"
#include "api/glint/ui/ContextMenu.h"
#include "dispdoc/tq/dispdoc/SlotsDoc.h"

namespace dispdoc::impl {

using api::glint_display::Sprite;
using api::glint_events::Event;
using api::glint_ui::ContextMenu;
using tq_dispdoc::SlotsDoc;

namespace {

// The fields and the inherited slots, read back.
void traceSlots(pc::Frame& f, NN<SlotsDoc> self, pc::StrLit what) {
  NN<Sprite> kid = f.deref(_kid(self));
  imports::trace(f, what, _on(self), _count(self), _ratio(self), _label(self), _frames(self),
                 f.strictEquals(self.graphics(), self.graphics()), f.strictEquals(self.hitArea(), kid),
                 f.strictEquals(kid.contextMenu(), self.contextMenu()), f.is<ContextMenu>(self.contextMenu()));
}

}  // namespace

void SlotsDoc_ctor(pc::FrameOf<SlotsDoc>& f, NN<SlotsDoc> self) {
  f.superConstruct<Sprite>(self);
  // The inherited reference slots first: the graphics (made on first
  // use), the hit area and the context menu.
  auto drawn = self.graphics();
  NN<Sprite> kid = f.construct<Sprite>();
  self.addChild(kid);
  self.set_hitArea(kid);
  NN<ContextMenu> menu = f.construct<ContextMenu>();
  self.set_contextMenu(menu);
  kid.set_contextMenu(menu);
  set__kid(self, kid);
  set__on(self, true);
  set__count(self, int32_t(-7));
  set__ratio(self, 2.5);
  set__label(self, f.str("kept"_s));
  imports::trace(f, "graphics kept"_s, f.strictEquals(self.graphics(), drawn));
  traceSlots(f, self, "made"_s);
  self.addEventListener(f.str("enterFrame"_s), method(f, self, "onFrame"_n));
}

void SlotsDoc_onFrame(pc::FrameOf<SlotsDoc>& f, NN<SlotsDoc> self, Event) {
  const uint32_t frames = _frames(self) + 1;
  set__frames(self, frames);
  set__count(self, _count(self) - 1);
  set__on(self, !_on(self));
  set__ratio(self, _ratio(self) * 2);
  f.classOf<api::glint_system::System>().gc();
  // Garbage, so the collection the request starts has work to do.
  for (int i = 0; i < 300; ++i) f.construct<Sprite>().set_x(double(i));
  traceSlots(f, self, "frame"_s);
  if (frames >= 4) self.removeEventListener(f.str("enterFrame"_s), method(f, self, "onFrame"_n));
}

}  // namespace dispdoc::impl
