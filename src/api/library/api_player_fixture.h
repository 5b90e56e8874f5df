// A headless player with the API library registered, for the natives'
// tests. A fixture's SetUp starts it (ASSERT_NO_FATAL_FAILURE(startPlayer()))
// and makes a script toplevel where it runs script code; its TearDown lets
// go of what it made on the player, then stopPlayer(), then whatever must
// outlive the player's finalizers, then endGlobals().
#pragma once

#include <memory>

#include "api/library/api_library.h"
#include "player/script/headless_player_test.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"

namespace tq {

class ApiPlayerFixture : public testing::HeadlessPlayerTest {
 protected:
  void startPlayer() {
    api_library::registerWithPlayer();
    HeadlessPlayerTest::startPlayer();
  }
  void makeToplevel() {
    top_ = std::make_unique<GCRoot<Toplevel>>(player_->collector(), core()->createPlayerToplevel());
  }
  // The toplevel, the collector scope, then the player.
  void stopPlayer() {
    top_.reset();
    HeadlessPlayerTest::stopPlayer();
  }
  Toplevel* top() { return top_->get(); }
  // The number of the script error fn raised, 0 for none.
  template <class F>
  int32_t raised(F&& fn) {
    try {
      fn();
    } catch (const ScriptException& x) {
      return atomToInt32(top()->getPublicProperty(x.exception->value(), "errorID"));
    }
    return 0;
  }

  std::unique_ptr<GCRoot<Toplevel>> top_;
};

}  // namespace tq
