// PreloadDoc and PreloadMain: a preloader handing the stage over to the
// movie's real document class, traced on both sides.
#include "bodies/Preload.bodies.h"
#include "traced.h"

#include "api/glint/display/DisplayObject.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/display/Stage.h"
#include "api/glint/events/Event.h"
#include "dispdoc/tq/dispdoc/PreloadDoc.h"
#include "dispdoc/tq/dispdoc/PreloadMain.h"

namespace dispdoc::impl {

using api::glint_display::DisplayObject;
using api::glint_display::MovieClip;
using api::glint_display::Sprite;
using api::glint_display::Stage;
using api::glint_events::Event;
using tq_dispdoc::PreloadDoc;
using tq_dispdoc::PreloadMain;

// Drives a handover of the stage from one document object to another and traces the state around
// it. The preloader's constructor registers a frame listener, which from its second call tries the
// handover with another sprite in front, then with an unknown class name, and last with the real
// one. PreloadMain traces its own place on the stage when constructed, then its first frames.
void PreloadDoc_ctor(pc::FrameOf<PreloadDoc>& f, NN<PreloadDoc> self) {
  f.superConstruct<MovieClip>(self);
  imports::trace(f, "preloader"_s, self.name(), self.currentFrame(), f.strictEquals(self.parent(), self.stage()));
  self.addEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onFrame"_n).object()});
}

void PreloadDoc_onFrame(pc::FrameOf<PreloadDoc>& f, NN<PreloadDoc> self, Event) {
  // With a count starting at 0, the first call stores 1 and returns; the second stores 2 and goes
  // on.
  const int32_t frames = _frames(self) + 1;
  set__frames(self, frames);
  if (frames < 2) return;
  NN<Stage> stage = f.deref(self.stage());
  // Only a movie's root object as the stage's first child hands over.
  NN<Sprite> mine = f.construct<Sprite>();
  stage.addChildAt(mine, int32_t(0));
  imports::trace(f, "sprite first"_s, stage.preloadComplete(f.str("tq.dispdoc.PreloadMain"_s)), stage.numChildren());
  // Puts the document back at index 0, which the "still" trace checks after the failed lookup.
  stage.removeChild(mine);
  traced(f, "missing"_s, [&] { stage.preloadComplete(f.str("tq.dispdoc::Nowhere"_s)); });
  imports::trace(f, "still"_s, stage.numChildren(), f.strictEquals(stage.getChildAt(int32_t(0)), self));
  // The count stays at 2 or more from here, so the guard above would no longer stop a repeat.
  self.removeEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onFrame"_n).object()});
  // Kept in a local because C++ leaves argument evaluation order open: the trace below must read
  // the state after the handover.
  const bool handed = stage.preloadComplete(f.str("tq.dispdoc::PreloadMain"_s));
  NN<DisplayObject> first = f.deref(stage.getChildAt(int32_t(0)));
  imports::trace(f, "handed over"_s, handed, self.parent(), self.stage(), stage.numChildren(), first.name(),
                 f.is<PreloadMain>(first));
}

void PreloadMain_ctor(pc::FrameOf<PreloadMain>& f, NN<PreloadMain> self) {
  f.superConstruct<MovieClip>(self);
  imports::trace(f, "main"_s, self.name(), self.currentFrame(), f.strictEquals(self.parent(), self.stage()),
                 f.strictEquals(self.root(), self));
  self.addEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onFrame"_n).object()});
}

void PreloadMain_onFrame(pc::FrameOf<PreloadMain>& f, NN<PreloadMain> self, Event) {
  const int32_t frames = _frames(self) + 1;
  set__frames(self, frames);
  // Counting goes on, but only calls 1 and 2 are traced.
  if (frames <= 2) imports::trace(f, "main frame"_s, self.currentFrame());
}

}  // namespace dispdoc::impl
