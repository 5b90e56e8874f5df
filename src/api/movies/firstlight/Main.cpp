// Main: a 64x64 bitmap, a rectangle beside it, a new colour on each press.
#include "bodies/Main.bodies.h"
#include "api/glint/display/Bitmap.h"
#include "api/glint/display/BitmapData.h"
#include "api/glint/display/Graphics.h"
#include "api/glint/events/MouseEvent.h"
#include "firstlight/Main.h"

namespace firstlight::impl {

namespace {

constexpr uint32_t kFirstColour = 0x3366CC;
// The colours a press steps through.
constexpr uint32_t kColourStep = 0x205010;

}  // namespace

void Main_ctor(pc::FrameOf<Main>& f, NN<Main> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  auto pixels = f.construct<api::glint_display::BitmapData>(int32_t(64), int32_t(64), false, uint32_t(0xFFFFCC00));
  self.addChild(f.construct<api::glint_display::Bitmap>(pixels));
  set_colour(self, kFirstColour);
  self.draw();
  // The method closure of recolour, bound to this object.
  pc::ObjectHandle listener{f.get(self, "recolour"_n).object()};
  self.addEventListener(f.str("mouseDown"_s), listener);
}

void Main_draw(pc::FrameOf<Main>& f, NN<Main> self) {
  auto g = f.deref(self.graphics());
  g.clear();
  g.beginFill(colour(self));
  g.drawRect(72.0, 0.0, 64.0, 64.0);
  g.endFill();
}

void Main_recolour(pc::FrameOf<Main>& f, NN<Main> self, api::glint_events::MouseEvent) {
  set_colour(self, (colour(self) + kColourStep) & 0xFFFFFF);
  self.draw();
}

}  // namespace firstlight::impl
