/*
 * Keeps the tree of views, converts points between them and delivers touches. Geometry lives in
 * each view's layer, and fromSuperview turns it into the one transform that hit testing and point
 * conversion share. A touch enters at UIWindow::sendEvent, is hit-tested while it begins and then
 * stays tied to the view it hit; the UIResponder defaults carry it upwards until an override stops
 * it. Parents own their children through subviews_, while superview_ and window_ are plain
 * pointers back up that inserting and removing keep in step.
 */
#include "standin/uikit/view.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cxxabi.h>
#include <map>
#include <typeinfo>

#include "standin/corefoundation/run_loop.h"
#include "standin/foundation/foundation.h"
#include "standin/uikit/application.h"
#include "standin/uikit/view_controller.h"

namespace tq::standin::uikit {

using namespace coregraphics;

// The literal is non-null and serves only as text in the failure message. With NDEBUG defined the
// whole check disappears.
void assertMainThread() { assert(CFRunLoop::isMainThread() && "UIKit objects live on the main thread"); }

// ---- Touches and events

CGPoint UITouch::locationInView(const UIView* view) const {
  if (!view) return location_;
  // The cast is needed because conversion goes through layer(), which may create the layer on
  // first use and so is not const.
  return const_cast<UIView*>(view)->convertPointFromView(location_, nullptr);
}

CGPoint UITouch::previousLocationInView(const UIView* view) const {
  if (!view) return previous_;
  return const_cast<UIView*>(view)->convertPointFromView(previous_, nullptr);
}

UITouchSet UIEvent::touchesForView(const UIView* view) const {
  UITouchSet r;
  for (UITouch* t : all_)
    if (t->view() == view) r.push_back(t);
  return r;
}

// ---- Responders

void UIResponder::touchesBegan(const UITouchSet& t, UIEvent* e) {
  // The set goes on unchanged, so its touches still name the view that was hit. An override that
  // does not call this ends the climb for its own phase; the other phases still go up. Without a
  // next responder the touch is dropped.
  if (UIResponder* n = nextResponder()) n->touchesBegan(t, e);
}
void UIResponder::touchesMoved(const UITouchSet& t, UIEvent* e) {
  if (UIResponder* n = nextResponder()) n->touchesMoved(t, e);
}
void UIResponder::touchesEnded(const UITouchSet& t, UIEvent* e) {
  if (UIResponder* n = nextResponder()) n->touchesEnded(t, e);
}
void UIResponder::touchesCancelled(const UITouchSet& t, UIEvent* e) {
  if (UIResponder* n = nextResponder()) n->touchesCancelled(t, e);
}
void UIResponder::pressBegan(int code) {
  if (UIResponder* n = nextResponder()) n->pressBegan(code);
}
void UIResponder::pressEnded(int code) {
  if (UIResponder* n = nextResponder()) n->pressEnded(code);
}

// ---- Views

Ref<UIView> UIView::make(CGRect frame) {
  Ref<UIView> v(new UIView());
  v->setFrame(frame);
  return v;
}

UIView::UIView() { assertMainThread(); }

// Takes the dynamic type, so a subclass is named without overriding this. The demangled
// "tq::standin::uikit::UIView" is cut after its last "::" to "UIView". The buffer comes from
// malloc and has to be freed here; if demangling fails, the mangled name is used.
std::string UIView::className() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && plain ? plain : mangled;
  std::free(plain);
  const size_t colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

UIView::~UIView() {
  // A child that is also held elsewhere outlives this view, and its superview_ would otherwise
  // point at freed memory.
  for (const Ref<UIView>& s : subviews_) s->superview_ = nullptr;
}

quartzcore::CALayer* UIView::layer() {
  // Made on first use and not in the constructor: a virtual call from UIView's constructor would
  // run UIView's makeLayer and miss a subclass's choice of layer.
  if (!layer_) layer_ = makeLayer();
  return layer_.get();
}

CGRect UIView::frame() { return layer()->frame(); }
void UIView::setFrame(CGRect f) {
  layer()->setFrame(f);
  needsLayout_ = true;
}
CGRect UIView::bounds() { return layer()->bounds(); }
void UIView::setBounds(CGRect b) {
  layer()->setBounds(b);
  needsLayout_ = true;
}
CGPoint UIView::center() { return layer()->position(); }
// Moving the centre or changing the transform leaves the bounds alone, so unlike setFrame and
// setBounds neither marks the view for layout.
void UIView::setCenter(CGPoint c) { layer()->setPosition(c); }
CGAffineTransform UIView::transform() { return quartzcore::CATransform3DGetAffineTransform(layer()->transform()); }
void UIView::setTransform(CGAffineTransform t) { layer()->setTransform(quartzcore::CATransform3DMakeAffineTransform(t)); }

void UIView::setWindowRecursively(UIWindow* window) {
  // A view and its subtree share one window, so a match here means that the subtree is up to date
  // too.
  if (window_ == window) return;
  window_ = window;
  for (const Ref<UIView>& s : subviews_) s->setWindowRecursively(window);
  didMoveToWindow();
}

UIWindow* UIView::window() const { return window_; }

void UIView::addSubview(const Ref<UIView>& view) { insertSubviewAtIndex(view, subviews_.size()); }

void UIView::insertSubviewAtIndex(const Ref<UIView>& view, size_t index) {
  // isDescendantOfView walks up from this view, so the test refuses an ancestor as a subview. Such
  // a loop would keep the walks along superview_ from ending.
  if (!view || view.get() == this || isDescendantOfView(view.get())) return;
  Ref<UIView> keep = view;
  // A view that changes parents hears didMoveToSuperview twice, first without a superview and then
  // with the new one.
  if (view->superview_) view->removeFromSuperview();
  // Clamped after the removal, which may have shortened this very list. Adding the last of 3
  // subviews again passes index 3, finds 2 left and inserts at 2.
  index = std::min(index, subviews_.size());
  subviews_.insert(subviews_.begin() + static_cast<ptrdiff_t>(index), keep);
  view->superview_ = this;
  layer()->addSublayer(Ref<quartzcore::CALayer>(view->layer()));
  view->setWindowRecursively(window());
  view->didMoveToSuperview();
  needsLayout_ = true;
}

void UIView::removeFromSuperview() {
  UIView* parent = superview_;
  if (!parent) return;
  // The parent's reference may be the last one; without this the erase below would destroy the
  // view in the middle of the method.
  Ref<UIView> keep(this);
  superview_ = nullptr;
  std::erase_if(parent->subviews_, [&](const Ref<UIView>& v) { return v.get() == this; });
  layer()->removeFromSuperlayer();
  setWindowRecursively(nullptr);
  didMoveToSuperview();
}

void UIView::bringSubviewToFront(UIView* view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const Ref<UIView>& v) { return v.get() == view; });
  if (it == subviews_.end()) return;
  Ref<UIView> keep = *it;
  subviews_.erase(it);
  // The end of the list is the front, because hitTest starts there.
  subviews_.push_back(keep);
}

bool UIView::isDescendantOfView(const UIView* view) const {
  for (const UIView* v = this; v; v = v->superview_)
    if (v == view) return true;
  return false;
}

UIView* UIView::viewWithTag(int tag) {
  // Tags start at 0, so a search for 0 returns the view it starts from unless that view was given
  // another tag.
  if (tag_ == tag) return this;
  for (const Ref<UIView>& s : subviews_)
    if (UIView* v = s->viewWithTag(tag)) return v;
  return nullptr;
}

void UIView::layoutIfNeeded() {
  if (needsLayout_) {
    // Cleared before the call, so a setNeedsLayout made inside layoutSubviews is kept for the next
    // pass.
    needsLayout_ = false;
    layoutSubviews();
  }
  // Goes down even when this view was not marked, since a view further below may be. The index
  // loop and the held reference allow a layoutSubviews to change the list meanwhile.
  for (size_t i = 0; i < subviews_.size(); ++i) {
    Ref<UIView> s = subviews_[i];
    s->layoutIfNeeded();
  }
}

// Takes off the centre, undoes the transform and adds the middle of the bounds. For a 20 by 20
// view centred at (60, 60) and scaled by 2, the parent's (42, 42) becomes (-18, -18), then (-9,
// -9), then (1, 1).
CGAffineTransform UIView::fromSuperview() {
  CGPoint c = center();
  CGRect b = bounds();
  CGAffineTransform t = CGAffineTransformMakeTranslation(-c.x, -c.y);
  t = CGAffineTransformConcat(t, CGAffineTransformInvert(transform()));
  return CGAffineTransformConcat(
      t, CGAffineTransformMakeTranslation(b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2));
}

bool UIView::pointInside(CGPoint p, UIEvent*) { return CGRectContainsPoint(bounds(), p); }

UIView* UIView::hitTest(CGPoint p, UIEvent* event) {
  // Tested before the subviews, so a subview cannot be hit where it sticks out of its parent, nor
  // under a hidden or disabled one.
  if (hidden_ || !interaction_ || alpha_ < 0.01 || !pointInside(p, event)) return nullptr;
  for (size_t i = subviews_.size(); i-- > 0;) {
    Ref<UIView> s = subviews_[i];
    if (UIView* hit = s->hitTest(CGPointApplyAffineTransform(p, s->fromSuperview()), event)) return hit;
  }
  return this;
}

// Both views must hang under the same root, because the way down starts in the coordinates in
// which the way up ended.
CGPoint UIView::convertPointToView(CGPoint p, UIView* view) {
  // Up to the root, then down to the target.
  UIView* v = this;
  for (; v->superview_; v = v->superview_) p = CGPointApplyAffineTransform(p, CGAffineTransformInvert(v->fromSuperview()));
  if (!view) return p;
  std::vector<UIView*> chain;
  for (UIView* u = view; u->superview_; u = u->superview_) chain.push_back(u);
  for (size_t i = chain.size(); i-- > 0;) p = CGPointApplyAffineTransform(p, chain[i]->fromSuperview());
  return p;
}

CGPoint UIView::convertPointFromView(CGPoint p, UIView* view) {
  if (view) return view->convertPointToView(p, this);
  std::vector<UIView*> chain;
  for (UIView* u = this; u->superview_; u = u->superview_) chain.push_back(u);
  // The chain was collected from the view upwards, so it is applied backwards, outermost view
  // first.
  for (size_t i = chain.size(); i-- > 0;) p = CGPointApplyAffineTransform(p, chain[i]->fromSuperview());
  return p;
}

CGRect UIView::convertRectToView(CGRect r, UIView* view) {
  r = CGRectStandardize(r);
  // Two opposite corners are not enough under rotation: those of a square turned by 45 degrees can
  // share an x and would give no width. The box around all four corners is returned.
  CGPoint a = convertPointToView(r.origin, view);
  CGPoint b = convertPointToView({r.origin.x + r.size.width, r.origin.y + r.size.height}, view);
  CGPoint c = convertPointToView({r.origin.x + r.size.width, r.origin.y}, view);
  CGPoint d = convertPointToView({r.origin.x, r.origin.y + r.size.height}, view);
  CGFloat x0 = std::min({a.x, b.x, c.x, d.x}), x1 = std::max({a.x, b.x, c.x, d.x});
  CGFloat y0 = std::min({a.y, b.y, c.y, d.y}), y1 = std::max({a.y, b.y, c.y, d.y});
  return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}

UIResponder* UIView::nextResponder() const {
  // The controller stands between its view and the superview, so the climb goes on from the
  // controller's own next responder.
  if (controller_) return controller_;
  return superview_;
}

namespace {
struct AnimationBlock {
  std::string name;
  double duration = 0.2;
  std::function<void(const std::string&, bool)> didStop;
};
// Begin and commit may nest; the setters and commitAnimations act on the innermost open block and
// do nothing when none is open.
std::vector<AnimationBlock>& animationStack() {
  static std::vector<AnimationBlock> stack;
  return stack;
}
}  // namespace

void UIView::animateWithDuration(double duration, const std::function<void()>& animations,
                                 std::function<void(bool)> completion) {
  assertMainThread();
  if (animations) animations();
  if (completion) foundation::performAfterDelay(duration, [completion = std::move(completion)] { completion(true); });
}

void UIView::beginAnimations(const std::string& name) { animationStack().push_back({name, 0.2, nullptr}); }
void UIView::setAnimationDuration(double seconds) {
  if (!animationStack().empty()) animationStack().back().duration = seconds;
}
void UIView::setAnimationDidStop(std::function<void(const std::string&, bool)> callback) {
  if (!animationStack().empty()) animationStack().back().didStop = std::move(callback);
}
void UIView::commitAnimations() {
  if (animationStack().empty()) return;
  AnimationBlock block = std::move(animationStack().back());
  animationStack().pop_back();
  if (block.didStop) {
    // The block has left the stack by now, so the callback keeps its own copy. The delay counts
    // from the commit, not from beginAnimations.
    foundation::performAfterDelay(block.duration, [block] { block.didStop(block.name, true); });
  }
}

// ---- Windows

Ref<UIWindow> UIWindow::make(CGRect frame) {
  Ref<UIWindow> w(new UIWindow());
  w->setFrame(frame);
  w->window_ = w.get();
  return w;
}

void UIWindow::makeKeyAndVisible() {
  setHidden(false);
  makeKeyWindow();
}

void UIWindow::makeKeyWindow() { UIApplication::sharedApplication()->setKeyWindow(this); }
bool UIWindow::isKeyWindow() const { return UIApplication::sharedApplication()->keyWindow() == this; }

void UIWindow::setRootViewController(const Ref<UIViewController>& controller) {
  if (root_ == controller) return;
  // Asks isViewLoaded first, because view() would load the old controller's view only to remove
  // it.
  if (root_ && root_->isViewLoaded()) root_->view()->removeFromSuperview();
  root_ = controller;
  if (root_) {
    // Loads the new controller's view if needed. Its frame is set to the window's bounds, the
    // coordinates in which a subview's frame is measured.
    UIView* v = root_->view();
    v->setFrame(bounds());
    addSubview(Ref<UIView>(v));
  }
}

UIResponder* UIWindow::nextResponder() const { return UIApplication::sharedApplication(); }

void UIWindow::sendEvent(UIEvent* event) {
  // Hit-test new touches; a view that is no multi-touch view takes only the
  // first of the touches on it.
  std::map<UIView*, int> onView;
  for (UITouch* t : event->allTouches()) {
    if (t->phase() == UITouchPhase::Began && t->view()) ++onView[t->view()];
  }
  std::vector<UITouch*> began;
  // Only touches that are beginning are collected, so one that hits nothing now stays without a
  // view and its later phases reach nobody.
  for (UITouch* t : event->allTouches())
    if (t->phase() == UITouchPhase::Began && !t->view()) began.push_back(t);
  for (UITouch* t : began) {
    CGPoint p = CGPointApplyAffineTransform(t->location_, fromSuperview());
    UIView* hit = hitTest(p, event);
    if (!hit) continue;
    if (!hit->isMultipleTouchEnabled() && onView[hit] > 0) continue;
    ++onView[hit];
    // The touch owns a reference to its view, so the view lives to get the later phases even if it
    // is removed from the tree.
    t->view_ = Ref<UIView>(hit);
  }
  // Each view gets its touches of the event as one set, by phase.
  std::vector<UIView*> views;
  for (UITouch* t : event->allTouches())
    if (t->view() && std::find(views.begin(), views.end(), t->view()) == views.end()) views.push_back(t->view());
  for (UIView* v : views) {
    // A handler may drop other references to the view while further phases are still to be
    // delivered.
    Ref<UIView> keep(v);
    // One event can call a view several times, moves before releases, when one finger moves while
    // another lifts. Stationary is not listed, so such touches cause no call but remain in
    // allTouches.
    for (UITouchPhase phase : {UITouchPhase::Began, UITouchPhase::Moved, UITouchPhase::Ended, UITouchPhase::Cancelled}) {
      UITouchSet set;
      for (UITouch* t : event->allTouches())
        if (t->view() == v && t->phase() == phase) set.push_back(t);
      if (set.empty()) continue;
      switch (phase) {
        case UITouchPhase::Began: v->touchesBegan(set, event); break;
        case UITouchPhase::Moved: v->touchesMoved(set, event); break;
        case UITouchPhase::Ended: v->touchesEnded(set, event); break;
        default: v->touchesCancelled(set, event); break;
      }
    }
  }
}

}  // namespace tq::standin::uikit
