// A headless player with the API library registered, for the natives'
// tests. A fixture's SetUp starts it (ASSERT_NO_FATAL_FAILURE(startPlayer()))
// and makes a script toplevel where it runs script code; its TearDown lets
// go of what it made on the player, then stopPlayer(), then whatever must
// outlive the player's finalizers, then endGlobals().
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "api/library/api_library.h"
#include "gc/collector/enter_scope.h"
#include "gc/collector/test_support.h"
#include "platform/time/clock.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "player/script/player_script_core.h"
#include "vm/core/model/toplevel.h"

namespace tq {

class ApiPlayerFixture : public ::testing::Test {
 protected:
  void startPlayer() {
    api_library::registerWithPlayer();
    testing::ensureHeap();
    clock_ = std::make_unique<VirtualClock>();
    platform_ = std::make_unique<HeadlessPlatformPlayer>(clock_.get());
    globals_ = std::make_unique<CoreGlobals>();
    player_ = createPlayer(globals_.get(), nullptr, nullptr, platform_.get(), makePlayerScriptCore);
    ASSERT_NE(player_, nullptr);
    scope_ = std::make_unique<CollectorEnterScope>(player_->collector());
  }
  void makeToplevel() {
    top_ = std::make_unique<GCRoot<Toplevel>>(player_->collector(), core()->createPlayerToplevel());
  }
  // The toplevel, the collector scope, then the player.
  void stopPlayer() {
    top_.reset();
    scope_.reset();
    delete player_;
    player_ = nullptr;
  }
  void endGlobals() { globals_->destroy(); }

  PlayerScriptCore* core() { return static_cast<PlayerScriptCore*>(player_->scriptCore()); }
  Toplevel* top() { return top_->get(); }

  std::unique_ptr<VirtualClock> clock_;
  std::unique_ptr<HeadlessPlatformPlayer> platform_;
  std::unique_ptr<CoreGlobals> globals_;
  CorePlayer* player_ = nullptr;
  std::unique_ptr<CollectorEnterScope> scope_;
  std::unique_ptr<GCRoot<Toplevel>> top_;
};

}  // namespace tq
