/*
 * Turns a rectangle and the visible area into an upward shift of the stage view and animates the
 * view's transform to it. Only one move runs at a time: later requests overwrite pending_, and the
 * stop handler goes on to the latest one.
 */
#include "ios/text_input/stage_pan.h"

#include <algorithm>

#include "ios/text_input/ct_stage_text.h"

namespace tq::ios {

namespace cg = standin::coregraphics;
namespace uikit = standin::uikit;

StageViewPan& StageViewPan::shared() {
  // Lives as long as the process: an animation's end may arrive late.
  static StageViewPan* pan = new StageViewPan();
  return *pan;
}

void StageViewPan::setView(uikit::UIView* view) {
  if (view_) view_->setTransform(cg::CGAffineTransformIdentity);
  view_ = standin::Ref<uikit::UIView>(view);
  pending_ = cg::CGAffineTransformIdentity;
}

uikit::UIView* StageViewPan::view() const { return view_ ? view_.get() : CTStageText::offscreenStageView(); }

void StageViewPan::scrollRectIntoView(cg::CGRect r, cg::CGRect v) {
  // scrollBack comes through here too, so it is held off as well.
  if (webViewScrolled_) return;
  uikit::UIView* stage = view();
  double offset = 0;
  if (r.origin.y < v.origin.y || r.origin.y + r.size.height > v.origin.y + v.size.height) {
    // Centre the rectangle in the visible area, never past the keyboard.
    offset = r.origin.y - v.origin.y - (v.size.height - r.size.height) / 2;
    // For a 480-point view with 280 visible, a 30-point rectangle at 450 asks for 325 and is held
    // at 200.
    offset = std::min(std::max(offset, 0.0), stage->bounds().size.height - v.size.height);
  }
  cg::CGAffineTransform now = stage->transform();
  // Taking out the present ty makes the shift absolute: from ty -180, an offset of 190 adds -10
  // and gives -190.
  pending_ = cg::CGAffineTransformTranslate(now, 0, -now.ty - offset);
  if (transforming_) return;  // its end picks the pending transform up
  animateTransform(pending_);
}

void StageViewPan::scrollBack() {
  cg::CGRect b = view()->bounds();
  scrollRectIntoView(b, b);
}

void StageViewPan::animateTransform(cg::CGAffineTransform target) {
  uikit::UIView* stage = view();
  // This ends the chain: the stop handler calls back in here, and without the check it would start
  // animations forever.
  if (cg::CGAffineTransformEqualToTransform(stage->transform(), target)) return;
  transforming_ = true;
  uikit::UIView::beginAnimations("Scroll rect into view");
  uikit::UIView::setAnimationDuration(0.25);
  uikit::UIView::setAnimationDidStop([this](const std::string&, bool) {
    transforming_ = false;
    animateTransform(pending_);
  });
  stage->setTransform(target);
  uikit::UIView::commitAnimations();
}

// Moving up makes ty negative, hence the sign change.
double StageViewPan::shift() const { return -view()->transform().ty; }

cg::CGPoint StageViewPan::stagePoint(cg::CGPoint screen) const { return {screen.x, screen.y + shift()}; }

}  // namespace tq::ios
