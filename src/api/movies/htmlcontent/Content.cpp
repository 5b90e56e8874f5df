// Main: shows root content that is not a movie in a web view over the
// whole stage, unscaled and aligned top left.
#include "bodies/Content.bodies.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/events/Event.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/media/StageWebView.h"
#include "htmlcontent/HTMLContent.h"
#include "htmlcontent/Main.h"

namespace htmlcontent::impl {

using api::glint_display::Sprite;
using api::glint_events::Event;
using api::glint_geom::Rectangle;
using api::glint_media::StageWebView;

namespace {

// The view covers the stage as it is now.
void coverStage(pc::Frame& f, pc::Value view, pc::Value stage) {
  f.set(view, "viewPort"_n,
        f.construct<Rectangle>(0.0, 0.0, f.toNumber(f.get(stage, "stageWidth"_n)),
                               f.toNumber(f.get(stage, "stageHeight"_n))));
}

}  // namespace

void Main_ctor(pc::FrameOf<Main>& f, NN<Main> self) {
  f.superConstruct<Sprite>(self);
  pc::Value stage = f.get(self, "stage"_n);
  f.set(stage, "scaleMode"_n, "noScale"_s);
  f.set(stage, "align"_n, "TL"_s);
  NN<StageWebView> view = f.construct<StageWebView>();
  set__view(self, view);
  f.set(view, "stage"_n, stage);
  coverStage(f, pc::Value::ofObject(view.p), stage);
  f.call(stage, "addEventListener"_n, "resize"_s, f.get(self, "onResize"_n));
  pc::Value content = pc::Value::ofObject(f.construct<HTMLContent>().p);
  f.call(view, "loadString"_n, f.call(content, "readUTFBytes"_n, f.get(content, "length"_n)));
}

void Main_onResize(pc::FrameOf<Main>& f, NN<Main> self, Event) {
  coverStage(f, pc::Value::ofObject(_view(self).p), f.get(self, "stage"_n));
}

}  // namespace htmlcontent::impl
