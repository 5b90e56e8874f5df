#include "ios/game_input/game_input_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "player/core/player/player_test_support.h"
#include "standin/gamecontroller/game_controller.h"

namespace tq::ios {
namespace {

namespace gcs = standin::gamecontroller;

// Records what the manager asks of script; makes no script objects.
struct RecordingScript final : GameInputScript {
  bool hasListener() override { return listening; }
  ScriptObject* makeDeviceObject(GameInputDeviceCore* device) override {
    heard.push_back("make " + device->id());
    return nullptr;
  }
  void deviceEvent(const char* type, ScriptObject*) override { heard.push_back(type); }
  void controlChanged(ScriptObject*) override { heard.push_back("change"); }
  bool listening = true;
  std::vector<std::string> heard;
};

class GameInputManagerTest : public tq::testing::PlayerTest {
 protected:
  void SetUp() override {
    tq::testing::PlayerTest::SetUp();
    manager = std::make_unique<GameInputManager>(player_, &script);
  }
  void TearDown() override {
    gcs::disconnectAllControllers();
    manager.reset();
    tq::testing::PlayerTest::TearDown();
  }
  GameInputDeviceCore* connect(const char* id, const std::string* vendor = nullptr,
                               gcs::GCProfile profile = gcs::GCProfile::kExtended) {
    gcs::connectController(id, vendor, profile);
    manager->poll();
    return manager->getDeviceAt(manager->numDevices() - 1);
  }
  RecordingScript script;
  std::unique_ptr<GameInputManager> manager;
};

TEST_F(GameInputManagerTest, DevicesNameTheirControllersAndListTheirProfilesControls) {
  GameInputDeviceCore* d = connect("pad");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->name(), "MFi Device");
  // The counter is the process's: this device's number, whatever it is.
  EXPECT_EQ(d->id().rfind("MFi Device_", 0), 0u) << d->id();
  ASSERT_EQ(d->numControls(), 17);
  static constexpr const char* kIds[17] = {
      "Pause Button",           "DirectionPad Up",        "DirectionPad Down",       "DirectionPad Left",
      "DirectionPad Right",     "Button A",               "Button X",                "Button B",
      "Button Y",               "Left Shoulder",          "Right Shoulder",          "Left Thumbstick X Axis",
      "Left Thumbstick Y Axis", "Right Thumbstick X Axis", "Right Thumbstick Y Axis", "Left Trigger",
      "Right Trigger"};
  for (int32_t i = 0; i < 17; ++i) EXPECT_EQ(d->getControlAt(i)->id(), kIds[i]);
  EXPECT_EQ(d->getControlAt(17), nullptr);
  EXPECT_EQ(d->getControlAt(-1), nullptr);
  struct Range {
    int32_t index;
    double min, max;
  } ranges[] = {{0, 0, 1}, {1, -1, 0}, {2, 0, 1}, {3, -1, 0}, {4, 0, 1}, {11, -1, 1}, {12, -1, 1}, {16, 0, 1}};
  for (const Range& r : ranges) {
    EXPECT_EQ(d->getControlAt(r.index)->minValue(), r.min) << r.index;
    EXPECT_EQ(d->getControlAt(r.index)->maxValue(), r.max) << r.index;
  }
  EXPECT_EQ(script.heard, (std::vector<std::string>{"make " + d->id(), "deviceAdded"}));
  // The vendor's bytes made printable; the profiles' counts.
  const std::string vendor = std::string("Ac/me\x01\xC3\xA9", 8);
  EXPECT_EQ(connect("named", &vendor, gcs::GCProfile::kGamepad)->name(), "Ac-me ??");
  EXPECT_EQ(manager->getDeviceAt(1)->numControls(), 11);
  EXPECT_EQ(connect("bare", nullptr, gcs::GCProfile::kNone)->numControls(), 7);
  EXPECT_EQ(manager->numDevices(), 3);
  EXPECT_EQ(manager->getDeviceAt(3), nullptr);
}

TEST_F(GameInputManagerTest, ValuesReachScriptOncePerFrameNegatedWhereTheTableSays) {
  GameInputDeviceCore* d = connect("pad");
  script.heard.clear();
  // Disabled: values are kept, nothing is delivered.
  gcs::reportControllerInput("pad", "dpad.left", 1);
  manager->poll();
  EXPECT_EQ(d->getControlAt(3)->value(), 0);
  d->setEnabled(true);
  manager->poll();
  struct Case {
    const char* element;
    double platform;
    int32_t index;
    double value;
  } cases[] = {
      {"dpad.left", 1, 3, -1},           {"dpad.left", 0, 3, 0},           {"dpad.up", 0.5, 1, -0.5},
      {"dpad.right", 1, 4, 1},           {"leftThumbstick.y", 1, 12, -1}, {"rightThumbstick.y", -0.25, 14, 0.25},
      {"leftThumbstick.x", 0.75, 11, 0.75}, {"rightTrigger", 0.5, 16, 0.5},
  };
  for (const Case& c : cases) {
    gcs::reportControllerInput("pad", c.element, c.platform);
    manager->poll();
    EXPECT_EQ(d->getControlAt(c.index)->value(), c.value) << c.element << " " << c.platform;
  }
  // Two reports in one frame: one delivery, the last value. A report equal
  // to the pending value changes nothing but marks new data.
  gcs::reportControllerInput("pad", "buttonA", 0.25);
  gcs::reportControllerInput("pad", "buttonA", 1);
  EXPECT_EQ(d->getControlAt(5)->value(), 0);
  manager->poll();
  EXPECT_EQ(d->getControlAt(5)->value(), 1);
  gcs::reportControllerInput("pad", "buttonA", 1);
  EXPECT_TRUE(d->hasNewData());
  // Without script objects no change event is asked for.
  EXPECT_TRUE(script.heard.empty());
}

TEST_F(GameInputManagerTest, TheSampleCacheKeepsTheNewestRowsOldestFirst) {
  GameInputDeviceCore* d = connect("pad");
  EXPECT_FALSE(d->startCachingSamples(3, {"Button A"}));  // disabled
  d->setEnabled(true);
  EXPECT_FALSE(d->startCachingSamples(3, {"Button A", "Button Q"}));
  EXPECT_FALSE(d->hasCache());
  ASSERT_TRUE(d->startCachingSamples(3, {"Button A", "Left Trigger"}));
  std::vector<double> out;
  EXPECT_EQ(d->takeCachedSamples(&out), 0u);  // no input since
  for (int s = 1; s <= 5; ++s) {
    gcs::reportControllerInput("pad", "buttonA", s / 8.0);
    gcs::reportControllerInput("pad", "leftTrigger", s / 16.0);
    manager->poll();
  }
  EXPECT_EQ(d->takeCachedSamples(&out), 3u);
  EXPECT_EQ(out, (std::vector<double>{3 / 8.0, 3 / 16.0, 4 / 8.0, 4 / 16.0, 5 / 8.0, 5 / 16.0}));
  EXPECT_EQ(d->takeCachedSamples(&out), 0u);
  EXPECT_TRUE(out.empty());
  // An id given twice is cached twice.
  ASSERT_TRUE(d->startCachingSamples(2, {"Button A", "Button A"}));
  gcs::reportControllerInput("pad", "buttonA", 1);
  manager->poll();
  EXPECT_EQ(d->takeCachedSamples(&out), 1u);
  EXPECT_EQ(out, (std::vector<double>{1, 1}));
  d->stopCachingSamples();
  EXPECT_FALSE(d->hasCache());
}

TEST_F(GameInputManagerTest, ADeviceGoneLeavesItsLinksEmptyAndOneNeverAnnouncedIsNeverListed) {
  GameInputDeviceCore* d = connect("pad");
  auto deviceLink = d->link();
  auto controlLink = d->getControlAt(5)->link();
  d->setEnabled(true);
  script.heard.clear();
  gcs::disconnectController("pad");
  // Disabled at once, removed at the next poll.
  EXPECT_FALSE(deviceLink->core->enabled());
  manager->poll();
  // This script made no object for it: there is none to announce.
  EXPECT_TRUE(script.heard.empty());
  EXPECT_EQ(deviceLink->core, nullptr);
  EXPECT_EQ(controlLink->core, nullptr);
  EXPECT_EQ(manager->numDevices(), 0);
  // Connected and gone within one frame; then 64 at once.
  script.heard.clear();
  gcs::connectController("blink", nullptr);
  gcs::disconnectController("blink");
  manager->poll();
  EXPECT_EQ(manager->numDevices(), 0);
  EXPECT_TRUE(script.heard.empty());
  for (int i = 0; i < 64; ++i) gcs::connectController("many" + std::to_string(i), nullptr);
  manager->poll();
  EXPECT_EQ(manager->numDevices(), 64);
  // Without a listener nothing is made or announced.
  script.listening = false;
  script.heard.clear();
  gcs::disconnectAllControllers();
  manager->poll();
  EXPECT_EQ(manager->numDevices(), 0);
  EXPECT_TRUE(script.heard.empty());
}

// The player's timer table may drop a device's sampling timer on its own
// (its clear of all timers when content stops): the device lets go of it,
// so caching again reaches nothing freed. Here another device's sampling
// timer is made first and takes the freed memory; it must keep sampling.
TEST_F(GameInputManagerTest, ASamplingTimerThePlayerDropsIsLetGo) {
  GameInputDeviceCore* a = connect("pad");
  GameInputDeviceCore* b = connect("pad2");
  for (GameInputDeviceCore* d : {a, b}) {
    d->setEnabled(true);
    d->setSampleInterval(10);
  }
  ASSERT_TRUE(a->startCachingSamples(8, {"Button A"}));
  player_->timers()->clearAll();
  ASSERT_TRUE(b->startCachingSamples(8, {"Button A"}));
  ASSERT_TRUE(a->startCachingSamples(8, {"Button A"}));  // stops its old cache first
  gcs::reportControllerInput("pad2", "buttonA", 0.5);
  manager->poll();
  for (int i = 0; i < 3; ++i) {
    clock_->advanceMilliseconds(10);
    player_->timers()->fireTimers();
  }
  std::vector<double> out;
  EXPECT_GE(b->takeCachedSamples(&out), 2u);
  a->stopCachingSamples();
  b->stopCachingSamples();
}

}  // namespace
}  // namespace tq::ios
