// DigitSprite: a number tile of the tray. It is dragged by the screen and
// glides back to its home in 24 steps of 1000/24 ms, a fixed step computed
// once per glide, so the way home takes a second whatever the distance.
#include "bodies/DigitSprite.bodies.h"

#include <cmath>

#include "api/glint/display/Bitmap.h"
#include "api/glint/utils/Timer.h"

namespace game::impl {

using game::utils_drag_and_drop::DigitSprite;

namespace {

constexpr int32_t kDsReturnSteps = 24;

}  // namespace

void DigitSprite_ctor(pc::FrameOf<DigitSprite>& f, NN<DigitSprite> self, api::glint_display::Bitmap img, double x,
                      double y, int32_t answerValue) {
  f.superConstruct<api::glint_display::Sprite>(self);
  set_mImg(self, img);
  NN<api::glint_display::Bitmap> picture = f.deref(img);
  picture.set_x(0);
  picture.set_y(0);
  self.addChild(picture);
  set_mOriginalX(self, x);
  set_mOriginalY(self, y);
  self.set_x(x);
  self.set_y(y);
  self.set_mAnswerValue(answerValue);
  NN<api::glint_utils::Timer> timer = f.construct<api::glint_utils::Timer>(1000.0 / 24, kDsReturnSteps);
  auto act = f.newActivation<DigitSprite_ctor_Act>();
  act.set_owner(self);
  f.call(timer, "addEventListener"_n, "timer"_s, f.newClosure(kFn_DigitSprite_ctor_stepped, act));
  set_mReturnTimer(self, timer);
}

void DigitSprite_ctor_stepped(pc::Frame& f, pc::Value, api::glint_events::Event event) {
  NN<DigitSprite> self = f.deref(f.closureScope<DigitSprite_ctor_Act>().owner());
  uint64_t a[2] = {pc::toBits(self), pc::toBits(event)};
  pc::callDispatch(self.p,
                   pc::cellValue(game::utils_drag_and_drop::link::utils_drag_and_drop_DigitSprite
                                     [game::utils_drag_and_drop::link::utils_drag_and_drop_DigitSprite_at::L_returnStep]),
                   1, a);
}

void DigitSprite_returnToOriginalLocation(pc::FrameOf<DigitSprite>& f, NN<DigitSprite> self) {
  set_mStepX(self, (mOriginalX(self) - self.x()) / kDsReturnSteps);
  set_mStepY(self, (mOriginalY(self) - self.y()) / kDsReturnSteps);
  NN<api::glint_utils::Timer> timer = f.deref(mReturnTimer(self));
  timer.reset();
  timer.start();
}

void DigitSprite_quickReturnToOriginalLocation(pc::FrameOf<DigitSprite>& f, NN<DigitSprite> self) {
  self.set_x(mOriginalX(self));
  self.set_y(mOriginalY(self));
}

void DigitSprite_stopReturning(pc::FrameOf<DigitSprite>& f, NN<DigitSprite> self) {
  f.deref(mReturnTimer(self)).stop();
}

namespace {

// A position is kept in twentieths of a unit, so 24 rounded steps may end
// up to 1.2 units (24 twentieths, each step cut to the grid) beside home:
// a step that passes home
// or ends that close to it lands on it.
constexpr double kDsTwipSlack = 24 * 0.05 + 1e-9;

double dsStep(double at, double step, double home) {
  const double next = at + step;
  if ((step > 0 && next >= home) || (step < 0 && next <= home)) return home;
  return std::fabs(home - next) <= kDsTwipSlack ? home : next;
}

}  // namespace

void DigitSprite_returnStep(pc::FrameOf<DigitSprite>& f, NN<DigitSprite> self, api::glint_events::TimerEvent event) {
  self.set_x(dsStep(self.x(), mStepX(self), mOriginalX(self)));
  self.set_y(dsStep(self.y(), mStepY(self), mOriginalY(self)));
}

}  // namespace game::impl
