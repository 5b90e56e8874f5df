#include "standin/uikit/view_controller.h"

#include "standin/uikit/application.h"

namespace tq::standin::uikit {

UIViewController::UIViewController() { assertMainThread(); }

UIView* UIViewController::view() {
  if (!view_) {
    loadView();
    if (!view_) setView(UIView::make(UIScreen::mainScreen()->bounds()));
    viewDidLoad();
  }
  return view_.get();
}

void UIViewController::setView(const Ref<UIView>& view) {
  if (view_) view_->controller_ = nullptr;
  view_ = view;
  if (view_) view_->controller_ = this;
}

void UIViewController::loadView() { setView(UIView::make(UIScreen::mainScreen()->bounds())); }

UIResponder* UIViewController::nextResponder() const {
  if (!view_) return nullptr;
  if (view_->superview()) {
    if (auto* w = dynamic_cast<UIWindow*>(view_->superview()); w && w->rootViewController() == this) return w;
    return view_->superview();
  }
  return nullptr;
}

}  // namespace tq::standin::uikit
