#include "ios/web_view/web_view_host_services.h"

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
  return IosWebView::create(listener, requiresUserAction, std::move(env));
}

}  // namespace tq::ios
