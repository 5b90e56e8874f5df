/*
 * Creates a controller's view the first time it is asked for and links the two both ways, so the
 * view can reach its controller and the responder chain can pass from the controller to whatever
 * holds the view. A storyboard is just the dictionary read from its Info.plist; identifiers are
 * checked against it, and a listed one yields a plain controller whose view is still unloaded.
 */
#include "standin/uikit/view_controller.h"

#include "standin/uikit/application.h"

namespace tq::standin::uikit {

UIViewController::UIViewController() { assertMainThread(); }

UIView* UIViewController::view() {
  if (!view_) {
    loadView();
    // A loadView override may leave view_ unset; this supplies a plain view before viewDidLoad,
    // which can then call view() without loading again.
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
  // Reads view_ directly, so walking the responder chain does not trigger a load.
  if (!view_) return nullptr;
  if (view_->superview()) {
    if (auto* w = dynamic_cast<UIWindow*>(view_->superview()); w && w->rootViewController() == this) return w;
    return view_->superview();
  }
  return nullptr;
}

Ref<UIStoryboard> UIStoryboard::storyboardWithName(const std::string& name, foundation::NSBundle* bundle) {
  if (!bundle) bundle = foundation::NSBundle::mainBundle();
  // A name such as "a/b" or ".." would lead the path below out of its own folder.
  if (!bundle || name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos ||
      name == "." || name == "..")
    return nullptr;
  // The compiled storyboard is a folder beside the other resources.
  foundation::PlistResult info =
      foundation::readPropertyListFile(bundle->resourcePath() + "/" + name + ".storyboardc/Info.plist");
  if (!info.ok || info.value.kind != foundation::PlistValue::Kind::Dict) return nullptr;
  Ref<UIStoryboard> board(new UIStoryboard());
  board->name_ = name;
  board->info_ = std::move(info.value);
  return board;
}

Ref<UIViewController> UIStoryboard::instantiateViewControllerWithIdentifier(const std::string& identifier) {
  const foundation::PlistValue* nibs = info_.find("UIViewControllerIdentifiersToNibNames");
  if (!nibs || nibs->kind != foundation::PlistValue::Kind::Dict || !nibs->find(identifier)) return nullptr;
  return Ref<UIViewController>(new UIViewController());
}

}  // namespace tq::standin::uikit
