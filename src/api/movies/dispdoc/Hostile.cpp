// HostileDoc: refused display-list operations and heavy or throwing
// script, traced, while the movie plays on.
#include "bodies/Hostile.bodies.h"
#include "traced.h"

#include "api/glint/display/DisplayObject.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/display/SimpleButton.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/display/Stage.h"
#include "api/glint/events/Event.h"
#include "dispdoc/tq/dispdoc/HostileDoc.h"

namespace dispdoc::impl {

using api::glint_display::MovieClip;
using api::glint_display::SimpleButton;
using api::glint_display::Sprite;
using api::glint_display::Stage;
using api::glint_events::Event;
using tq_dispdoc::HostileDoc;

namespace {

constexpr int32_t kLastFrame = 8;
constexpr int32_t kLeavingFrame = 7;
constexpr int32_t kChurn = 100000;

// A listener's throw: a method called on null.
void boom(pc::Frame& f) {
  f.call(pc::Value::null(), "boom"_n);
}

}  // namespace

void HostileDoc_ctor(pc::FrameOf<HostileDoc>& f, NN<HostileDoc> self) {
  f.superConstruct<MovieClip>(self);
  NN<Stage> stage = f.deref(self.stage());
  NN<Sprite> holder = f.construct<Sprite>();
  self.addChild(holder);
  set__holder(self, holder);
  NN<Sprite> a = f.construct<Sprite>();
  NN<Sprite> b = f.construct<Sprite>();
  a.addChild(b);
  traced(f, "cycle"_s, [&] { b.addChild(a); });
  traced(f, "itself"_s, [&] { a.addChild(a); });
  traced(f, "stage as child"_s, [&] { holder.addChild(stage); });
  traced(f, "holder of its parent"_s, [&] { holder.addChild(self); });
  imports::trace(f, "still"_s, f.strictEquals(b.parent(), a), a.parent(),
                 f.strictEquals(holder.parent(), self), f.strictEquals(self.parent(), stage));
  // Made showing its up state, then given itself as that state: the
  // showing is refused (reported as uncaught), the setter returns.
  NN<SimpleButton> button = f.construct<SimpleButton>(f.construct<Sprite>());
  holder.addChild(button);
  traced(f, "own state"_s, [&] { button.set_upState(button); });
  imports::trace(f, "own state kept"_s, f.strictEquals(button.upState(), button));
  NN<Sprite> poked = f.construct<Sprite>();
  holder.addChild(poked);
  set__poked(self, poked);
  holder.addEventListener(f.str("poke"_s), method(f, self, "onCapture"_n), true);
  poked.addEventListener(f.str("poke"_s), method(f, self, "onTarget"_n));
  holder.addEventListener(f.str("poke"_s), method(f, self, "onBubble"_n));
  set__seed(self, 12345);
  self.addEventListener(f.str("enterFrame"_s), method(f, self, "onFrame"_n));
  self.addFrameScript({pc::Value::of(kLeavingFrame - 1), f.get(self, "leave"_n)});
}

void HostileDoc_onFrame(pc::FrameOf<HostileDoc>& f, NN<HostileDoc> self, Event) {
  const int32_t frames = _frames(self) + 1;
  set__frames(self, frames);
  if (frames > kLastFrame) return;
  NN<Sprite> holder = f.deref(_holder(self));
  // A goto to a scattered frame each frame.
  const int32_t seed = int32_t((uint32_t(_seed(self)) * 1103515245u + 12345u) & 0x7fffffffu);
  set__seed(self, seed);
  // On the seventh, the frame whose script takes the document off the stage.
  const int32_t target = frames == kLeavingFrame ? kLeavingFrame : seed % (kLeavingFrame - 1) + 1;
  self.gotoAndStop(pc::Value::of(target), pc::Value::null().string());
  if (self.currentFrame() != target) set__misses(self, _misses(self) + 1);
  if (frames == 2) {
    for (int32_t i = 0; i < kChurn; ++i) holder.removeChild(holder.addChild(f.construct<Sprite>()));
    imports::trace(f, "churned"_s, kChurn, holder.numChildren());
  }
  // Every listener throws; each is still called, in its phase.
  if (frames == 3) f.deref(_poked(self)).dispatchEvent(f.construct<Event>(f.str("poke"_s), true));
  if (frames == kLastFrame)
    imports::trace(f, "played"_s, frames, _misses(self), _calls(self), _leaves(self),
                   holder.numChildren());
}

void HostileDoc_onCapture(pc::FrameOf<HostileDoc>& f, NN<HostileDoc> self, Event event) {
  set__calls(self, _calls(self) + 1);
  imports::trace(f, "capture"_s, f.deref(event).eventPhase());
  boom(f);
}

void HostileDoc_onTarget(pc::FrameOf<HostileDoc>& f, NN<HostileDoc> self, Event event) {
  set__calls(self, _calls(self) + 1);
  imports::trace(f, "target"_s, f.deref(event).eventPhase());
  boom(f);
}

void HostileDoc_onBubble(pc::FrameOf<HostileDoc>& f, NN<HostileDoc> self, Event event) {
  set__calls(self, _calls(self) + 1);
  imports::trace(f, "bubble"_s, f.deref(event).eventPhase());
  boom(f);
}

// The document's own frame script takes the document off the stage.
void HostileDoc_leave(pc::FrameOf<HostileDoc>& f, NN<HostileDoc> self) {
  if (self.parent().p) f.call(pc::Value::ofObject(self.parent().p), "removeChild"_n, self);
  set__leaves(self, _leaves(self) + 1);
  imports::trace(f, "left"_s, self.currentFrame(), self.parent(), self.stage());
}

}  // namespace dispdoc::impl
