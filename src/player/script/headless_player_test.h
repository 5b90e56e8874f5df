// A headless player on a virtual clock with its collector entered: the
// start and the stop that tests driving a player's script core share.
// SetUp: ASSERT_NO_FATAL_FAILURE(startPlayer()). TearDown: let go of what
// the test rooted on the player, then stopPlayer(), then what must outlive
// the player's finalizers, then endGlobals().
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "gc/collector/enter_scope.h"
#include "gc/collector/test_support.h"
#include "platform/time/clock.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "player/core/player/player_host.h"
#include "player/script/player_script_core.h"

namespace tq::testing {

class HeadlessPlayerTest : public ::testing::Test {
 protected:
  // `bundle`: a folder whose configuration files the globals read.
  void startPlayer(ScriptCoreFactory factory = makePlayerScriptCore, const char* bundle = nullptr) {
    ensureHeap();
    clock_ = std::make_unique<VirtualClock>();
    platform_ = std::make_unique<HeadlessPlatformPlayer>(clock_.get());
    globals_ = std::make_unique<CoreGlobals>();
    if (bundle) globals_->setBundleFolder(bundle);
    player_ = createPlayer(globals_.get(), nullptr, nullptr, platform_.get(), factory);
    ASSERT_NE(player_, nullptr);
    scope_ = std::make_unique<CollectorEnterScope>(player_->collector());
  }
  // The collector scope, then the player.
  void stopPlayer() {
    scope_.reset();
    delete player_;
    player_ = nullptr;
  }
  void endGlobals() {
    if (globals_) globals_->destroy();
  }
  PlayerScriptCore* core() { return static_cast<PlayerScriptCore*>(player_->scriptCore()); }

  std::unique_ptr<VirtualClock> clock_;
  std::unique_ptr<HeadlessPlatformPlayer> platform_;
  std::unique_ptr<CoreGlobals> globals_;
  CorePlayer* player_ = nullptr;
  std::unique_ptr<CollectorEnterScope> scope_;
};

}  // namespace tq::testing
