// The effects' test document: puffs traced tick by tick.
#include "bodies/EffectsDoc.bodies.h"

#include "api/glint/display/Sprite.h"
#include "api/glint/utils/Timer.h"
#include "game/utils/physics/ExplosionPff.h"
#include "gamedocs/tq/gamedocs/EffectsDoc.h"

namespace gamedocs::impl {

using api::glint_display::Sprite;

void EffectsDoc_ctor(pc::FrameOf<tq_gamedocs::EffectsDoc>& f, NN<tq_gamedocs::EffectsDoc> self) {
  f.superConstruct<Sprite>(self);
  for (int i = 0; i < 2; ++i) {
    // Both puffs get the same arguments, so differences between their traces come from the puffs
    // themselves.
    NN<game::utils_physics::ExplosionPff> puff =
        f.construct<game::utils_physics::ExplosionPff>(Sprite(self), 300.0, 200.0);
    f.call(self, "addChild"_n, pc::Value(puff));
    imports::trace(f, "puff"_s, puff.x(), puff.y(), puff.scaleX(), puff.numChildren(),
                   f.get(f.call(puff, "getChildAt"_n, int32_t(0)), "x"_n));
  }
  // The listener reaches the document and the tick count through this activation, so both are set
  // before the timer starts.
  auto act = f.newActivation<EffectsDoc_ctor_Act>();
  act.set_doc(self);
  act.set_ticks(0);
  // A repeat count of 0 keeps the timer firing until the listener stops it.
  NN<api::glint_utils::Timer> timer = f.construct<api::glint_utils::Timer>(17.0, int32_t(0));
  f.call(timer, "addEventListener"_n, "timer"_s, f.newClosure(kFn_EffectsDoc_ctor_ticked, act));
  self.set_timer(timer);
  timer.start();
}

void EffectsDoc_ctor_ticked(pc::Frame& f, pc::Value, api::glint_events::TimerEvent event) {
  auto act = f.closureScope<EffectsDoc_ctor_Act>();
  NN<tq_gamedocs::EffectsDoc> doc = f.deref(act.doc());
  act.set_ticks(act.ticks() + 1);
  NN<builtin::Array> scales = f.construct<builtin::Array>();
  // The child count is read afresh on each tick because it falls as puffs leave. Scales are cut to
  // two decimals, so 0.5 is traced as 0.50.
  for (int32_t i = 0; i < doc.numChildren(); ++i)
    f.call(scales, "push"_n, f.call(f.get(f.call(doc, "getChildAt"_n, i), "scaleX"_n), "toFixed"_n, int32_t(2)));
  imports::trace(f, "tick"_s, act.ticks(), doc.numChildren(), f.call(scales, "join"_n, " "_s));
  // With no puff left, the tick line just traced has a count of 0 and an empty scale list.
  if (doc.numChildren() == 0) {
    f.call(f.get(event, "target"_n), "stop"_n);
    imports::trace(f, "done"_s);
  }
}

}  // namespace gamedocs::impl
