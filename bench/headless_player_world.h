// A headless player on a virtual clock, the API library registered and the
// player's collector entered: what the player benchmarks build their worlds
// on. A movie record given is registered before the player is made, and
// `beforePlayer` runs on the globals just before it (a platform object
// factory to install). The
// world ends the collector scope, the player and the globals, in that
// order, after the deriving world's own teardown.
#pragma once

#include <memory>

#include "api/library/api_library.h"
#include "gc/collector/enter_scope.h"
#include "gc/heap/heap_config.h"
#include "gc/heap/page_heap.h"
#include "platform/time/clock.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "player/script/player_script_core.h"
#include "vm/exec/loader/block_loader.h"

namespace tq {

class HeadlessPlayerWorld {
 public:
  explicit HeadlessPlayerWorld(const pc::AotAbcInfo* record = nullptr,
                               void (*beforePlayer)(CoreGlobals*) = nullptr) {
    if (!processHeap()) heapInit(HeapConfig());
    api_library::registerWithPlayer();
    if (record) registerMovieRecord(record);
    clock_ = std::make_unique<VirtualClock>();
    platform_ = std::make_unique<HeadlessPlatformPlayer>(clock_.get());
    globals_ = std::make_unique<CoreGlobals>();
    if (beforePlayer) beforePlayer(globals_.get());
    player_ = createPlayer(globals_.get(), nullptr, nullptr, platform_.get(), makePlayerScriptCore);
    scope_ = std::make_unique<CollectorEnterScope>(player_->collector());
  }
  ~HeadlessPlayerWorld() {
    scope_.reset();
    delete player_;
    globals_->destroy();
  }
  HeadlessPlayerWorld(const HeadlessPlayerWorld&) = delete;
  HeadlessPlayerWorld& operator=(const HeadlessPlayerWorld&) = delete;

  PlayerScriptCore* core() { return static_cast<PlayerScriptCore*>(player_->scriptCore()); }

 protected:
  std::unique_ptr<VirtualClock> clock_;
  std::unique_ptr<HeadlessPlatformPlayer> platform_;
  std::unique_ptr<CoreGlobals> globals_;
  CorePlayer* player_ = nullptr;
  std::unique_ptr<CollectorEnterScope> scope_;
};

}  // namespace tq
