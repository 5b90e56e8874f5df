// DeepDoc: a display chain 10^5 deep built both ways, drawn, hit-tested,
// measured, sent an event through and taken off the stage.
#include "bodies/Deep.bodies.h"

#include "api/glint/display/DisplayObject.h"
#include "api/glint/display/DisplayObjectContainer.h"
#include "api/glint/display/Graphics.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/events/Event.h"
#include "dispdoc/tq/dispdoc/DeepDoc.h"

namespace dispdoc::impl {

using api::glint_display::DisplayObject;
using api::glint_display::Graphics;
using api::glint_display::Sprite;
using api::glint_events::Event;
using tq_dispdoc::DeepDoc;

namespace {

constexpr int32_t kDepth = 100000;

// Runs `body`; an error it raises is traced as "<what> caught <Error text>".
template <class Body>
void traced(pc::Frame& f, pc::StrLit what, Body body) {
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, what, "caught"_s, f.toString(e)); }));
}

NN<Sprite> square(pc::Frame& f, uint32_t color, double x) {
  NN<Sprite> s = f.construct<Sprite>();
  NN<Graphics> g = f.deref(s.graphics());
  g.beginFill(color, 1.0);
  g.drawRect(x, 40.0, 40.0, 40.0);
  g.endFill();
  return s;
}

// The levels between `node` and `top` (0: node is top), by its parents.
int32_t levels(pc::Frame& f, NN<DisplayObject> node, NN<Sprite> top) {
  int32_t n = 0;
  for (DisplayObject d = node; !f.strictEquals(d, top); d = f.deref(d).parent()) ++n;
  return n;
}

}  // namespace

void DeepDoc_ctor(pc::FrameOf<DeepDoc>& f, NN<DeepDoc> self) {
  f.superConstruct<Sprite>(self);
  NN<Sprite> top = f.construct<Sprite>();
  self.addChild(top);
  NN<Sprite> last = top;
  for (uint32_t i : f.loop(uint32_t(kDepth - 1))) {
    (void)i;
    NN<Sprite> next = f.construct<Sprite>();
    last.addChild(next);
    last = next;
  }
  NN<Sprite> leaf = square(f, 0x20A040, 40.0);
  last.addChild(leaf);
  set__top(self, top);
  imports::trace(f, "down"_s, levels(f, leaf, top), top.contains(leaf), f.strictEquals(leaf.stage(), self.stage()));
  traced(f, "deep cycle"_s, [&] { leaf.addChild(top); });
  // Sent from the leaf, 10^5 + 1 levels below the document.
  pc::ObjectHandle heard{f.get(self, "onDeep"_n).object()};
  self.addEventListener(f.str("deep"_s), heard, true);
  self.addEventListener(f.str("deep"_s), heard);
  const bool sent = leaf.dispatchEvent(f.construct<Event>(f.str("deep"_s), true));
  imports::trace(f, "deep sent"_s, sent, self.contains(leaf));
  self.addChild(top);
  self.removeEventListener(f.str("deep"_s), heard, true);
  self.removeEventListener(f.str("deep"_s), heard);
  self.addEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onFrame"_n).object()});
}

// Capturing, it takes the chain off the document: the path was fixed when
// the dispatch began, so the event still bubbles back up to it.
void DeepDoc_onDeep(pc::FrameOf<DeepDoc>& f, NN<DeepDoc> self, Event event) {
  NN<Event> e = f.deref(event);
  imports::trace(f, "deep heard"_s, e.eventPhase(), f.strictEquals(e.currentTarget(), self));
  if (e.eventPhase() == 1) self.removeChild(f.deref(_top(self)));
}

void DeepDoc_onFrame(pc::FrameOf<DeepDoc>& f, NN<DeepDoc> self, Event) {
  const int32_t frames = _frames(self) + 1;
  set__frames(self, frames);
  if (frames > 2) return;
  NN<Sprite> top = f.deref(_top(self));
  if (frames == 1) {
    // The green square, drawn last frame, through every level.
    imports::trace(f, "down hits"_s, top.hitTestPoint(60.0, 60.0, true), top.hitTestPoint(10.0, 10.0, true),
                   top.getBounds(self));
    self.removeChild(top);
    NN<Sprite> chain = square(f, 0x2040D0, 120.0);
    const NN<Sprite> leaf = chain;
    for (uint32_t i : f.loop(uint32_t(kDepth))) {
      (void)i;
      NN<Sprite> up = f.construct<Sprite>();
      up.addChild(chain);
      chain = up;
    }
    self.addChild(chain);
    set__top(self, chain);
    imports::trace(f, "up"_s, levels(f, leaf, chain), f.strictEquals(leaf.stage(), self.stage()),
                   chain.hitTestPoint(140.0, 60.0, true), chain.hitTestPoint(60.0, 60.0, true));
  } else if (frames == 2) {
    imports::trace(f, "up bounds"_s, top.getBounds(self));
    self.removeChild(top);
    set__top(self, Sprite{});
    imports::trace(f, "gone"_s, self.numChildren());
  }
}

}  // namespace dispdoc::impl
