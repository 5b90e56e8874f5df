#include "player/core/runtime/player_bitmap_host.h"

#include <map>
#include <memory>
#include <mutex>

#include "gc/collector/collector.h"
#include "platform/threads/safe_thread.h"
#include "player/core/player/core_player.h"
#include "player/core/runtime/shutdown_registry.h"
#include "render/bitmapdata/bitmap_data_core.h"
#include "surface/window/player_window_host.h"

namespace tq {

namespace {

class PlayerBitmapHost final : public BitmapDataHost, public PixelLockOwner {
 public:
  PlayerBitmapHost(CorePlayer* player, Collector* collector) : player_(player), collector_(collector) {}
  void attach(CorePlayer* player, Collector* collector) {
    player_ = player;
    collector_ = collector;
  }
  SpinLock& pixelLock() override { return player_ ? player_->pixelLock() : lock_; }
  PixelLockOwner* lockOwner() override { return this; }
  bool isBitmapSizeValid(int64_t w, int64_t h) override {
    return bitmapSizeAllowed(player_ ? player_->getRootMovieVersion() : 13, w, h);
  }
  void externalAlloc(int64_t bytes) override {
    if (collector_) collector_->signalExternalAlloc(size_t(bytes), 1);
  }
  void externalFree(int64_t bytes) override {
    if (collector_) collector_->signalExternalFree(size_t(bytes), 1);
  }
  int processorCount() override { return int(getProcessorCount()); }
  ResourceTracker* resourceTracker() override { return player_ ? &player_->resourceTracker() : nullptr; }
  // The stage's window host makes the buffer when it can (its platform
  // window, before there is a display context); otherwise the core makes
  // a software one. Either locks under this host, which outlives the
  // player.
  PixelBuffer* createSurface(int32_t w, int32_t h, int32_t format, uint32_t flags) override {
    PlayerWindowHost* host = player_ ? player_->windowHost() : nullptr;
    return host ? host->createSurface(w, h, format, flags, this) : nullptr;
  }

 private:
  CorePlayer* player_;
  Collector* collector_;
  SpinLock lock_;
};

struct BitmapHosts {
  std::mutex lock;
  std::map<CorePlayer*, std::unique_ptr<PlayerBitmapHost>> hosts;
  bool forgetterRegistered = false;
};
BitmapHosts& bitmapHosts() {
  static BitmapHosts* hosts = new BitmapHosts();
  return *hosts;
}

// At the runtime's shutdown the players and their collector go before the
// last bitmap data objects are finalized (the collector's final sweep):
// the hosts forget them, so those finalizers touch neither (their pixel
// lock is the host's own then).
class BitmapHostsAtShutdown final : public ShutdownRegistered {
 public:
  ~BitmapHostsAtShutdown() override {
    BitmapHosts& h = bitmapHosts();
    std::lock_guard<std::mutex> hold(h.lock);
    for (auto& entry : h.hosts) entry.second->attach(nullptr, nullptr);
    h.forgetterRegistered = false;
  }
};

}  // namespace

BitmapDataHost* playerBitmapHost(CorePlayer* player, Collector* collector) {
  BitmapHosts& h = bitmapHosts();
  std::lock_guard<std::mutex> hold(h.lock);
  if (!h.forgetterRegistered) {
    h.forgetterRegistered = true;
    new BitmapHostsAtShutdown();  // the shutdown registry owns it
  }
  auto& slot = h.hosts[player];
  if (!slot) slot = std::make_unique<PlayerBitmapHost>(player, collector);
  else slot->attach(player, collector);
  return slot.get();
}

}  // namespace tq
