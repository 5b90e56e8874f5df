// Sizes: the stage's sizes and scale as the window reports them, over a
// stage filled red with a blue square at its top left.
#include "bodies/Sizes.bodies.h"
#include "api/glint/display/Graphics.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/display/Stage.h"
#include "api/glint/display/StageLayer3D.h"
#include "api/glint/display3D/Context3D.h"
#include "api/glint/events/Event.h"
#include "projdoc/tq/projdoc/Sizes.h"

namespace projdoc::impl {

using api::glint_display::Graphics;
using api::glint_display::MovieClip;
using api::glint_display::Stage;
using api::glint_display::StageLayer3D;
using api::glint_display3D::Context3D;
using api::glint_events::Event;
using tq_projdoc::Sizes;

namespace {

NN<StageLayer3D> firstLayer(pc::Frame& f, NN<Stage> stage) {
  return f.deref<StageLayer3D>(f.get(pc::Value::ofObject(stage.stageLayers3D().p), "0"_n));
}

}  // namespace

void Sizes_ctor(pc::FrameOf<Sizes>& f, NN<Sizes> self) {
  f.superConstruct<MovieClip>(self);
  NN<Graphics> g = f.deref(self.graphics());
  // A window in the red (40, 5)-(60, 25) shows what lies behind the
  // display list: the 3D layer's green where it covers the stage's top left.
  g.beginFill(0xFF0000u, 1.0);
  g.drawRect(0.0, 0.0, 200.0, 100.0);
  g.drawRect(40.0, 5.0, 20.0, 20.0);
  g.endFill();
  g.beginFill(0x0000FFu, 1.0);
  g.drawRect(0.0, 0.0, 20.0, 20.0);
  g.endFill();
  NN<Stage> stage = f.deref(self.stage());
  NN<StageLayer3D> layer = firstLayer(f, stage);
  layer.addEventListener(f.str("context3DCreate"_s), pc::ObjectHandle{f.get(self, "onCreate"_n).object()});
  layer.addEventListener(f.str("error"_s), pc::ObjectHandle{f.get(self, "onError"_n).object()});
  layer.requestContext3D(f.str("auto"_s), f.str("baseline"_s));
  self.addEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onEnterFrame"_n).object()});
}

void Sizes_onCreate(pc::FrameOf<Sizes>& f, NN<Sizes> self, Event event) {
  NN<Context3D> c = f.deref(firstLayer(f, f.deref(self.stage())).context3D());
  c.configureBackBuffer(64, 32, 0, false, true);
  imports::trace(f, "back buffer"_s, c.backBufferWidth(), c.backBufferHeight());
  c.clear(0.0, 1.0, 0.0, 1.0, 1.0, 0u, 0xffffffffu);
  c.present();
}

void Sizes_onError(pc::FrameOf<Sizes>& f, NN<Sizes> self, Event event) {
  imports::trace(f, "no context"_s, f.get(pc::Value::ofObject(event.p), "errorID"_n));
}

void Sizes_onEnterFrame(pc::FrameOf<Sizes>& f, NN<Sizes> self, Event event) {
  NN<Stage> stage = f.deref(self.stage());
  imports::trace(f, "sizes"_s, stage.stageWidth(), stage.stageHeight(), stage.fullScreenWidth(),
                 stage.fullScreenHeight(), stage.contentsScaleFactor());
}

}  // namespace projdoc::impl
