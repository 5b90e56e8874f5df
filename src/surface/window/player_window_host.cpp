#include "surface/window/player_window_host.h"

#include <algorithm>
#include <memory>

#include "gc/collector/collector.h"

namespace tq {

PlayerWindowHost* PlayerWindowHost::create(Collector* collector, CorePlayer* player,
                                           StageRoot* stage, const WindowHostSettings& settings) {
  return new (collector) PlayerWindowHost(player, stage, settings);
}

PlayerWindowHost::PlayerWindowHost(CorePlayer* player, StageRoot* stage,
                                   const WindowHostSettings& settings)
    : player_(player),
      stage_(stage),
      renderMode_(settings.renderMode),
      hardwareAllowed_(!settings.disableHardwareAcceleration) {
  // Made before the lock so a failed allocation leaves nothing to undo.
  auto window = std::make_unique<DefaultPlayerWindow>(this);
  hostLock_.init();
  window_ = window.release();
}

PlayerWindowHost::~PlayerWindowHost() {
  player_ = nullptr;
  stage_ = nullptr;
  input_ = nullptr;
  delete window_;
  window_ = nullptr;
  supportedOrientations_.reset();
  hostLock_.destroy();
  layer_ = nullptr;
}

void PlayerWindowHost::setPlatformWindow(PlayerWindow* window) {
  if (window == window_) return;
  // Never without a window: the forwarders do not check.
  if (!window) window = new DefaultPlayerWindow(this);
  PlayerWindow* old = window_;
  window_ = window;
  delete old;
  supportedOrientations_.reset();
  orientationsAsked_ = false;
}

void PlayerWindowHost::removePointerFilter(PointerFilter* filter) {
  filters_.erase(std::remove(filters_.begin(), filters_.end(), filter), filters_.end());
}

const std::vector<std::string>* PlayerWindowHost::supportedOrientations() {
  if (!orientationsAsked_) {
    orientationsAsked_ = true;
    std::vector<std::string> names;
    if (window_->supportedOrientations(&names)) supportedOrientations_ = std::move(names);
  }
  return supportedOrientations_ ? &*supportedOrientations_ : nullptr;
}

}  // namespace tq
