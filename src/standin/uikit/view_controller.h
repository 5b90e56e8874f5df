#pragma once
// View controllers: the view is loaded lazily (loadView, then viewDidLoad);
// there are no nibs (a storyboard's controllers get plain views). Rotation
// asks shouldAutorotate and supportedInterfaceOrientations, then tells the
// controller the new size.

#include <string>

#include "standin/foundation/bundle.h"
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

class UIViewController;

// A compiled storyboard: a folder "<name>.storyboardc" among a bundle's
// resources whose Info.plist (a dictionary) maps view controller
// identifiers to their nibs (UIViewControllerIdentifiersToNibNames) and
// may name the entry point (UIStoryboardDesignatedEntryPointIdentifier).
// No nib is read: a view controller it makes has a plain view of the
// screen's bounds.
class UIStoryboard : public Object {
 public:
  // Nil when the bundle (null: the main bundle) holds no such storyboard,
  // the name is no plain name, or its Info.plist is missing or no
  // dictionary.
  static Ref<UIStoryboard> storyboardWithName(const std::string& name, foundation::NSBundle* bundle = nullptr);
  const std::string& name() const { return name_; }
  // Nil for an identifier the storyboard does not list.
  Ref<UIViewController> instantiateViewControllerWithIdentifier(const std::string& identifier);

 private:
  std::string name_;
  foundation::PlistValue info_;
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
