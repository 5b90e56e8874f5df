#pragma once
// View controllers: the view is loaded lazily (loadView, then viewDidLoad);
// there are no nibs or storyboards (storyboard lookups answer nil). Rotation
// asks shouldAutorotate and supportedInterfaceOrientations, then tells the
// controller the new size.

#include <string>

#include "standin/uikit/view.h"

namespace tq::standin::uikit {

enum UIInterfaceOrientation {
  UIInterfaceOrientationUnknown = 0,
  UIInterfaceOrientationPortrait = 1,
  UIInterfaceOrientationPortraitUpsideDown = 2,
  UIInterfaceOrientationLandscapeRight = 3,
  UIInterfaceOrientationLandscapeLeft = 4,
};
using UIInterfaceOrientationMask = unsigned;
inline constexpr UIInterfaceOrientationMask UIInterfaceOrientationMaskAll = 0x1E;
inline UIInterfaceOrientationMask maskFor(int orientation) { return 1u << orientation; }
inline bool isLandscape(int orientation) { return orientation == 3 || orientation == 4; }

class UIStoryboard : public Object {
 public:
  // No storyboards on this platform.
  static Ref<UIStoryboard> storyboardWithName(const std::string&) { return nullptr; }
};

class UIViewController : public UIResponder {
 public:
  UIViewController();
  UIView* view();
  void setView(const Ref<UIView>& view);
  bool isViewLoaded() const { return static_cast<bool>(view_); }
  UIStoryboard* storyboard() const { return nullptr; }

  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool) {}
  virtual void viewDidAppear(bool) {}

  virtual bool shouldAutorotate() { return true; }
  virtual UIInterfaceOrientationMask supportedInterfaceOrientations() { return UIInterfaceOrientationMaskAll; }
  virtual bool prefersStatusBarHidden() { return false; }
  virtual void viewWillTransitionToSize(CGSize size) {}
  virtual void willRotateToInterfaceOrientation(int orientation, double duration) {}
  virtual void didRotateFromInterfaceOrientation(int fromOrientation) {}

  UIResponder* nextResponder() const override;

 private:
  Ref<UIView> view_;
};

}  // namespace tq::standin::uikit
