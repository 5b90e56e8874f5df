#include "ios/web_view/web_view_host_services.h"

#include <algorithm>

#include "ios/web_view/web_image_decode.h"
#include "player/core/player/entry_guard.h"
#include "standin/host/host_clock.h"

namespace tq::ios {

IosWebViewHostServices::IosWebViewHostServices(WebViewEnvironment environment)
    : environment_(std::move(environment)) {}

WebViewEnvironment IosWebViewHostServices::defaultEnvironment() {
  WebViewEnvironment env;
  env.decodeImage = decodeWebImage;
  return env;
}

PlatformWebView* IosWebViewHostServices::createStageWebView(CorePlayer* player, StageWebViewListener* listener,
                                                            bool requiresUserAction) {
  if (!listener) return nullptr;
  WebViewEnvironment env = environment_;
  if (!env.enter && player) {
    // A report of the view is script running from outside: it enters the
    // player like any other callback (and is dropped by a blocked one).
    env.enter = [player](const std::function<void()>& fn) { playerEntry(player, kCallbackEntry, fn); };
  }
  if (!env.nowSeconds) {
    env.nowSeconds = [] { return standin::host::hostClock().nowMicros() / 1000000; };
  }
  std::weak_ptr<std::vector<IosWebView*>> views = views_;
  env.released = [views](IosWebView* view) {
    if (auto list = views.lock()) std::erase(*list, view);
  };
  IosWebView* view = IosWebView::create(listener, requiresUserAction, std::move(env));
  if (view) views_->push_back(view);
  return view;
}

void IosWebViewHostServices::relayTouch(double windowX, double windowY) {
  // A tap may end in script that makes or disposes of views: a copy.
  const std::vector<IosWebView*> now = *views_;
  for (IosWebView* view : now)
    if (std::find(views_->begin(), views_->end(), view) != views_->end()) view->touch(windowX, windowY);
}

}  // namespace tq::ios
