// The stage's pan over the soft keyboard: the stage view moves up so that
// the control being edited stays above the keyboard, and back when the
// keyboard goes. Text fields' editing sessions, stage texts and stage web
// views ask for it with the rectangle to keep visible and the area the
// keyboard leaves; the move is a 0.25 s animation of the view's transform,
// and a request made while one runs is carried out when it stops.
//
// One for the process (one stage view), main thread only.
#pragma once

#include "standin/coregraphics/geometry.h"
#include "standin/uikit/view.h"

namespace tq::ios {

class StageViewPan {
 public:
  static StageViewPan& shared();

  // The view that moves (the stage's view; null: the controls' offscreen
  // host). Its transform is set back to the identity when it changes.
  void setView(standin::uikit::UIView* view);
  standin::uikit::UIView* view() const;

  // Whether the stage pans at all: off when the application's soft
  // keyboard behaviour is "none".
  bool panningEnabled() const { return enabled_; }
  void setPanningEnabled(bool on) { enabled_ = on; }

  // Moves the view so that `rect` (view points) shows inside `visible`:
  // not at all when it already does, else centred in it, the shift held
  // between 0 and the part of the view the keyboard covers.
  void scrollRectIntoView(standin::coregraphics::CGRect rect, standin::coregraphics::CGRect visible);
  // Back to where the stage was (the view's bounds for both rectangles).
  void scrollBack();

  // A stage web view that scrolls its own page over the keyboard keeps the
  // stage where it is.
  bool stageWebViewScrolled() const { return webViewScrolled_; }
  void setStageWebViewScrolled(bool on) { webViewScrolled_ = on; }

  bool isTransforming() const { return transforming_; }
  standin::coregraphics::CGAffineTransform pendingTransform() const { return pending_; }
  // How far (points) the stage is moved up now.
  double shift() const;
  // A screen point (points) as the point of the moved stage view it lands on.
  standin::coregraphics::CGPoint stagePoint(standin::coregraphics::CGPoint screen) const;

 private:
  void animateTransform(standin::coregraphics::CGAffineTransform target);

  standin::Ref<standin::uikit::UIView> view_;
  bool enabled_ = true;
  bool webViewScrolled_ = false;
  bool transforming_ = false;
  standin::coregraphics::CGAffineTransform pending_{};
};

}  // namespace tq::ios
