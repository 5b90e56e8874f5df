// The iOS player's host services with the stage web view: what
// IosHostServices offers, and an IosWebView for each StageWebView. The
// view's reports run inside the player's entry guard; its pseudo base
// URLs count seconds of the host clock.
#pragma once

#include <memory>
#include <vector>

#include "ios/web_view/ios_web_view.h"
#include "player/core/player/host_services.h"

namespace tq::ios {

class IosWebViewHostServices final : public IosHostServices {
 public:
  // The folders, application name and image decoder every view gets
  // (`enter` and `nowSeconds` are filled per player when left empty).
  explicit IosWebViewHostServices(WebViewEnvironment environment = defaultEnvironment());

  bool supportsStageWebView() override { return true; }
  PlatformWebView* createStageWebView(CorePlayer* player, StageWebViewListener* listener,
                                      bool requiresUserAction) override;

  // No folders, the runtime's image codecs.
  static WebViewEnvironment defaultEnvironment();

  // The stage view's hit test: a touch at window coordinates (points)
  // reaches every live view on a stage (focus follows it; a touch inside a
  // view taps its page).
  void relayTouch(double windowX, double windowY);
  size_t liveViews() const { return views_->size(); }

 private:
  WebViewEnvironment environment_;
  // Shared with the views' release callbacks: a view may outlive these
  // services (the player deletes them before its script objects go).
  std::shared_ptr<std::vector<IosWebView*>> views_ = std::make_shared<std::vector<IosWebView*>>();
};

}  // namespace tq::ios
