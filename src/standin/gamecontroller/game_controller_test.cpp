/*
 * Runs one session from two connects to an empty controller list and checks what comes out of it:
 * notifications in order, handler values, pause calls and the answers. The observers have to be in
 * place before the first connect, because the list of notifications is filled as they are posted.
 * The lambdas capture local variables by reference, so both observers are removed before those go
 * out of scope.
 */
#include "standin/gamecontroller/game_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin/foundation/foundation.h"

namespace tq::standin::gamecontroller {
namespace {

TEST(GameControllerStandIn, ConnectReportAndDisconnectNotifyAndCallHandlers) {
  auto& center = foundation::NSNotificationCenter::defaultCenter();
  std::vector<std::string> heard;
  auto on = center.addObserver(kGCControllerDidConnectNotification, nullptr, [&](const foundation::NSNotification& n) {
    auto* c = static_cast<GCController*>(n.object);
    heard.push_back("connect " + c->hostId() + (c->vendorName() ? " " + *c->vendorName() : std::string()));
  });
  auto off = center.addObserver(kGCControllerDidDisconnectNotification, nullptr,
                                [&](const foundation::NSNotification& n) {
                                  heard.push_back("disconnect " + static_cast<GCController*>(n.object)->hostId());
                                });
  const std::string vendor = "Acme";
  EXPECT_TRUE(connectController("a", nullptr));
  EXPECT_TRUE(connectController("b", &vendor, GCProfile::kGamepad));
  EXPECT_FALSE(connectController("a", nullptr));
  std::vector<GCController*> now = GCController::controllers();
  // Ends the test on a wrong count, as now[0] would otherwise read past the end of a short list.
  ASSERT_EQ(now.size(), 2u);
  GCController* a = now[0];
  std::vector<double> values;
  a->extendedGamepad()->buttonNamed("buttonA")->setValueChangedHandler(
      [&](GCControllerButtonInput*, float v, bool) { values.push_back(v); });
  a->extendedGamepad()->leftThumbstick()->yAxis()->setValueChangedHandler(
      [&](GCControllerAxisInput*, float v) { values.push_back(v); });
  int pauses = 0;
  a->setControllerPausedHandler([&](GCController*) { ++pauses; });
  // Values are clamped to the element's range; the handler hears repeats.
  struct Case {
    const char* controller;
    const char* element;
    double value;
    bool known;
  } cases[] = {
      {"a", "buttonA", 2, true},          {"a", "buttonA", 1, true},           {"a", "leftThumbstick.y", -5, true},
      {"a", "pause", 1, true},            {"a", "pause", 0, true},             {"a", "buttonQ", 1, false},
      {"b", "leftThumbstick.x", 1, false}, {"b", "leftTrigger", 1, false},     {"b", "dpad.left", 1, true},
      {"c", "buttonA", 1, false},         {"a", "dpad.x", 1, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(reportControllerInput(c.controller, c.element, c.value), c.known) << c.controller << " " << c.element;
  // Only two elements of a have recording handlers: buttonA turns 2 and 1 into 1 and 1, and the
  // stick's y axis turns -5 into -1. The accepted dpad.left of b is recorded nowhere.
  EXPECT_EQ(values, (std::vector<double>{1, 1, -1}));
  // Both pause rows are accepted, but only the one with value 1 calls the handler.
  EXPECT_EQ(pauses, 1);
  EXPECT_TRUE(disconnectController("a"));
  EXPECT_FALSE(disconnectController("a"));
  disconnectAllControllers();
  EXPECT_TRUE(GCController::controllers().empty());
  // The refused second connect and second disconnect of a leave no entry, while b is still
  // announced when disconnectAllControllers() drops it.
  EXPECT_EQ(heard, (std::vector<std::string>{"connect a", "connect b Acme", "disconnect a", "disconnect b"}));
  center.removeObserver(on);
  center.removeObserver(off);
}

}  // namespace
}  // namespace tq::standin::gamecontroller
