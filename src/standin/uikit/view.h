#pragma once
// Responders, touches, views and windows.
//
// Views keep geometry in their layer (frame, bounds, centre, transform about
// the centre); layerClass() picks the layer a view makes. Nothing is
// composited: the screen is the last GL drawable presented. Hit testing
// walks subviews front to back, skipping hidden, disabled and transparent
// (alpha < 0.01) views and points outside; a touch then goes to the hit
// view's touchesBegan and, for its later phases, to the same view. What a
// responder does not handle goes up the chain: view, its view controller,
// superview, ..., window, application. Main thread only (debug builds
// assert).

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "standin/coregraphics/geometry.h"
#include "standin/corefoundation/object.h"
#include "standin/quartzcore/layer.h"

namespace tq::standin::uikit {

using coregraphics::CGAffineTransform;
using coregraphics::CGFloat;
using coregraphics::CGPoint;
using coregraphics::CGRect;
using coregraphics::CGSize;

class UIView;
class UIWindow;
class UIEvent;
class UIViewController;

void assertMainThread();

enum class UITouchPhase { Began = 0, Moved = 1, Stationary = 2, Ended = 3, Cancelled = 4 };

class UITouch : public Object {
 public:
  UITouchPhase phase() const { return phase_; }
  double timestamp() const { return timestamp_; }
  int tapCount() const { return taps_; }
  UIView* view() const { return view_.get(); }
  UIWindow* window() const { return window_; }
  // In `view`'s coordinates (null: the window's).
  CGPoint locationInView(const UIView* view) const;
  CGPoint previousLocationInView(const UIView* view) const;
  int identifier() const { return id_; }  // the scenario's finger id

 private:
  friend class UIApplication;
  friend class UIWindow;
  UITouchPhase phase_ = UITouchPhase::Began;
  double timestamp_ = 0;
  int taps_ = 1;
  int id_ = 0;
  CGPoint location_;  // window coordinates
  CGPoint previous_;
  Ref<UIView> view_;
  UIWindow* window_ = nullptr;
};

struct UIColor {
  CGFloat red = 0, green = 0, blue = 0, alpha = 1;
  static UIColor colorWithRed(CGFloat r, CGFloat g, CGFloat b, CGFloat a) { return {r, g, b, a}; }
  static UIColor blackColor() { return {0, 0, 0, 1}; }
  static UIColor whiteColor() { return {1, 1, 1, 1}; }
  static UIColor clearColor() { return {0, 0, 0, 0}; }
  static UIColor grayColor() { return {0.5, 0.5, 0.5, 1}; }
  friend bool operator==(const UIColor&, const UIColor&) = default;
};

using UITouchSet = std::vector<UITouch*>;  // in arrival order

class UIEvent : public Object {
 public:
  const UITouchSet& allTouches() const { return all_; }
  UITouchSet touchesForView(const UIView* view) const;
  double timestamp() const { return timestamp_; }

 private:
  friend class UIApplication;
  UITouchSet all_;
  double timestamp_ = 0;
};

class UIResponder : public Object {
 public:
  virtual UIResponder* nextResponder() const { return nullptr; }
  virtual bool canBecomeFirstResponder() const { return false; }
  // The defaults pass the touches up the chain.
  virtual void touchesBegan(const UITouchSet& touches, UIEvent* event);
  virtual void touchesMoved(const UITouchSet& touches, UIEvent* event);
  virtual void touchesEnded(const UITouchSet& touches, UIEvent* event);
  virtual void touchesCancelled(const UITouchSet& touches, UIEvent* event);
  // Hardware keys by code; the defaults pass them up the chain.
  virtual void pressBegan(int keyCode);
  virtual void pressEnded(int keyCode);
};

class UIView : public UIResponder {
 public:
  static Ref<UIView> make(CGRect frame = {});
  UIView();
  ~UIView() override;

  // The layer's class: views drawn with GL answer a CAEAGLLayer.
  virtual Ref<quartzcore::CALayer> makeLayer() const { return quartzcore::CALayer::layer(); }
  quartzcore::CALayer* layer();

  CGRect frame();
  void setFrame(CGRect frame);
  CGRect bounds();
  void setBounds(CGRect bounds);
  CGPoint center();
  void setCenter(CGPoint c);
  CGAffineTransform transform();
  void setTransform(CGAffineTransform t);
  CGFloat contentScaleFactor() { return layer()->contentsScale(); }
  void setContentScaleFactor(CGFloat s) { layer()->setContentsScale(s); }

  // Kept, not drawn: nothing is composited (clear by default).
  UIColor backgroundColor() const { return background_; }
  void setBackgroundColor(UIColor c) { background_ = c; }
  bool isHidden() const { return hidden_; }
  void setHidden(bool h) { hidden_ = h; }
  CGFloat alpha() const { return alpha_; }
  void setAlpha(CGFloat a) { alpha_ = a; }
  bool isUserInteractionEnabled() const { return interaction_; }
  void setUserInteractionEnabled(bool e) { interaction_ = e; }
  bool isMultipleTouchEnabled() const { return multiTouch_; }
  void setMultipleTouchEnabled(bool e) { multiTouch_ = e; }
  int tag() const { return tag_; }
  void setTag(int t) { tag_ = t; }
  // How content sits in the bounds (0 scale to fill, 9 top left) and how
  // the view follows its superview's size (2 flexible width, 16 flexible
  // height): kept, not applied (nothing is composited, nothing resizes).
  int contentMode() const { return contentMode_; }
  void setContentMode(int mode) { contentMode_ = mode; }
  unsigned autoresizingMask() const { return autoresizingMask_; }
  void setAutoresizingMask(unsigned mask) { autoresizingMask_ = mask; }
  // The name of the view's own class without its namespace: "UIView" for
  // a plain view, a subclass's own name otherwise.
  std::string className() const;

  void addSubview(const Ref<UIView>& view);
  void insertSubviewAtIndex(const Ref<UIView>& view, size_t index);
  void removeFromSuperview();
  void bringSubviewToFront(UIView* view);
  UIView* superview() const { return superview_; }
  const std::vector<Ref<UIView>>& subviews() const { return subviews_; }
  virtual UIWindow* window() const;
  bool isDescendantOfView(const UIView* view) const;
  UIView* viewWithTag(int tag);

  // Layout: setNeedsLayout marks; layoutIfNeeded runs layoutSubviews down
  // the marked tree.
  void setNeedsLayout() { needsLayout_ = true; }
  void layoutIfNeeded();
  virtual void layoutSubviews() {}
  virtual void didMoveToWindow() {}
  virtual void didMoveToSuperview() {}

  virtual UIView* hitTest(CGPoint point, UIEvent* event);
  virtual bool pointInside(CGPoint point, UIEvent* event);
  // Points between views (null: the window).
  CGPoint convertPointToView(CGPoint p, UIView* view);
  CGPoint convertPointFromView(CGPoint p, UIView* view);
  CGRect convertRectToView(CGRect r, UIView* view);

  UIResponder* nextResponder() const override;
  UIViewController* viewController() const { return controller_; }

  // Animations: the final values apply at once (nothing is composited);
  // the completion runs after the duration on the main run loop with
  // finished = true.
  static void animateWithDuration(double duration, const std::function<void()>& animations,
                                  std::function<void(bool)> completion = nullptr);
  // The old block-less form: the did-stop callback runs when the duration
  // has passed after commitAnimations.
  static void beginAnimations(const std::string& name);
  static void setAnimationDuration(double seconds);
  static void setAnimationDidStop(std::function<void(const std::string& name, bool finished)> callback);
  static void commitAnimations();

 private:
  friend class UIViewController;
  friend class UIWindow;
  // Parent-to-self transform: p_self = p_parent x T.
  CGAffineTransform fromSuperview();
  void setWindowRecursively(UIWindow* window);

  Ref<quartzcore::CALayer> layer_;
  UIView* superview_ = nullptr;
  std::vector<Ref<UIView>> subviews_;
  UIWindow* window_ = nullptr;
  UIViewController* controller_ = nullptr;
  CGFloat alpha_ = 1;
  UIColor background_ = UIColor::clearColor();
  bool hidden_ = false;
  bool interaction_ = true;
  bool multiTouch_ = false;
  bool needsLayout_ = true;
  int tag_ = 0;
  int contentMode_ = 0;
  unsigned autoresizingMask_ = 0;
};

class UIWindow : public UIView {
 public:
  static Ref<UIWindow> make(CGRect frame);
  UIWindow* window() const override { return const_cast<UIWindow*>(this); }
  void makeKeyAndVisible();
  void makeKeyWindow();
  bool isKeyWindow() const;
  UIViewController* rootViewController() const { return root_.get(); }
  void setRootViewController(const Ref<UIViewController>& controller);
  UIResponder* nextResponder() const override;
  // Delivers each touch of the event to its view (hit-tested at Began).
  virtual void sendEvent(UIEvent* event);

 private:
  Ref<UIViewController> root_;
};

}  // namespace tq::standin::uikit
