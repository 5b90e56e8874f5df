// MyStats: the development overlay with the frame rate and the memory use,
// refreshed a little over once a second: "<frames> <MB>/<largest MB>".
#include "bodies/MyStats.bodies.h"

#include "api/glint/text/TextField.h"
#include "game/AppSettings.h"
#include "game_imports.h"

namespace game::impl {

using game::MyStats;

namespace {

// The private handler `at` of the overlay, with the event.
void handle(NN<MyStats> self, uint32_t at, api::glint_events::Event event) {
  uint64_t a[2] = {pc::toBits(self), pc::toBits(event)};
  pc::callDispatch(self.p, pc::cellValue(game::link::MyStats[at]), 1, a);
}

}  // namespace

void MyStats_ctor(pc::FrameOf<MyStats>& f, NN<MyStats> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  pc::Value text = f.construct(f.getDefinition("glint.text::TextField"_n));
  f.set(text, "autoSize"_n, "left"_s);
  pc::Value format = pc::Value(f.classOf<AppSettings>().mTextFormat());
  f.set(format, "size"_n, 15.0);
  f.set(format, "color"_n, 0xCC0000u);
  f.set(text, "defaultTextFormat"_n, format);
  set_statsText(self, f.coerce<api::glint_text::TextField>(text));
  auto act = f.newActivation<MyStats_ctor_Act>();
  act.set_owner(self);
  // Held strongly: a weakly held closure that nothing else refers to would
  // go at the next collection, and on the overlay's own dispatcher it
  // keeps nothing alive but the overlay.
  f.call(self, "addEventListener"_n, "addedToStage"_s, f.newClosure(kFn_MyStats_ctor_added, act));
}

void MyStats_ctor_added(pc::Frame& f, pc::Value, api::glint_events::Event event) {
  handle(f.deref(f.closureScope<MyStats_ctor_Act>().owner()), game::link::MyStats_at::L_init, event);
}

void MyStats_updateCoordinates(pc::FrameOf<MyStats>& f, NN<MyStats> self, double x, double y) {
  self.set_x(x);
  self.set_y(y);
}

void MyStats_init(pc::FrameOf<MyStats>& f, NN<MyStats> self, api::glint_events::Event event) {
  f.call(self, "addChild"_n, pc::Value(statsText(self)));
  auto act = f.newActivation<MyStats_init_Act>();
  act.set_owner(self);
  f.call(self, "addEventListener"_n, "enterFrame"_s, f.newClosure(kFn_MyStats_init_frame, act));
}

void MyStats_init_frame(pc::Frame& f, pc::Value, api::glint_events::Event event) {
  handle(f.deref(f.closureScope<MyStats_init_Act>().owner()), game::link::MyStats_at::L_update, event);
}

void MyStats_update(pc::FrameOf<MyStats>& f, NN<MyStats> self, api::glint_events::Event event) {
  set_timer(self, uint32_t(imports::getTimer(f)));
  // In whole numbers, not wrapped: the first second after start refreshes
  // nothing.
  if (double(timerPrev(self)) < double(timer(self)) - 1000) {
    set_timerPrev(self, timer(self));
    const double bytes = f.toNumber(f.get(f.getDefinition("glint.system::System"_n), "privateMemory"_n));
    const double mb = f.toNumber(f.call(f.number(bytes * 9.54e-7), "toFixed"_n, 1));
    set_mem(self, mb);
    if (mb > memMax(self)) set_memMax(self, mb);
    pc::Value line = f.add(f.number(double(fps(self))), pc::Value::of(f.str(" "_s)));
    line = f.add(line, f.number(mem(self)));
    line = f.add(line, pc::Value::of(f.str("/"_s)));
    line = f.add(line, f.number(memMax(self)));
    f.set(pc::Value(statsText(self)), "text"_n, line);
    set_fps(self, 0u);
  }
  set_fps(self, fps(self) + 1u);
}

}  // namespace game::impl
