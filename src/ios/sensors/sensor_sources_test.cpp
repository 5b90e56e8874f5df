#include "ios/sensors/sensor_sources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ios/sensors/ios_platform_object_factory.h"
#include "standin/corefoundation/run_loop.h"
#include "standin/coremotion/motion_manager.h"
#include "standin/foundation/bundle.h"
#include "standin/host/host_clock.h"
#include "standin/uikit/authorization.h"

namespace tq::ios {
namespace {

namespace cm = standin::coremotion;

// With mute at 255 the configuration has no say and the supported flag decides; 0 and 1 override
// that flag. Releasing only counts and must not delete, because the tests own their sources on the
// stack.
struct FakeFactory final : PlatformSensorFactory {
  bool accelerometerSupported() const override { return supported; }
  bool deviceRotationSupported() const override { return supported; }
  bool geolocationSupported() const override { return supported; }
  uint8_t muteAccelerometerSetting() const override { return mute; }
  void releaseSensorSource(SensorEventSource* source) override { ++released; }
  bool supported = true;
  uint8_t mute = 255;
  int released = 0;
};

// Events are logged in arrival order as text, so one comparison checks both content and sequence.
// Answering a permission request clears pending, which is why a client is answered once per
// request and stays silent at later authorization changes.
struct FakeClient final : SensorClient {
  explicit FakeClient(double interval = 100) : interval(interval) {}
  double requestedInterval() const override { return interval; }
  void dispatchMutedStatus(bool muted) override { heard.push_back(muted ? "Muted" : "Unmuted"); }
  void dispatchPermissionStatus(const char* name) override {
    pending = false;
    heard.push_back(std::string("permission ") + name);
  }
  bool permissionRequestPending() const override { return pending; }
  CorePlayer* sensorPlayer() const override { return nullptr; }
  void sourceGone() override { gone = true; }
  double interval;
  bool pending = false;
  bool gone = false;
  std::vector<std::string> heard;
};

class SensorSourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::host::hostClock().reset(standin::host::ClockMode::Virtual);
    standin::uikit::resetAuthorizations();
    standin::foundation::NSUserDefaults::standardUserDefaults().reset();
  }
  void TearDown() override {
    standin::uikit::resetAuthorizations();
    standin::foundation::NSUserDefaults::standardUserDefaults().reset();
  }
  // The deadline is absolute and in microseconds: 20 ms asks the loop to run until now plus 20000.
  // Reported readings are checked only after this call, since the loop has to run to deliver them.
  static void runMs(int64_t ms) {
    standin::CFRunLoop::main()->runUntil(standin::host::hostClock().nowMicros() + ms * 1000);
  }
  FakeFactory factory;
};

// The platform's factory: every sensor supported, no touch emulation, the
// file reader kept, the device's DPI over the globals' setting; each get
// hands out the cached source; the accelerometer's goes when its last
// client leaves and is made anew, the other two stay cached when released;
// one remote-notification record.
TEST_F(SensorSourcesTest, ThePlatformFactoryRemakesOnlyAReleasedAccelerometerSource) {
  int32_t configured = 999;
  IosPlatformObjectFactory f(nullptr, &configured);
  EXPECT_TRUE(f.accelerometerSupported());
  EXPECT_TRUE(f.geolocationSupported());
  EXPECT_TRUE(f.deviceRotationSupported());
  EXPECT_FALSE(f.emulatesTouch());
  EXPECT_FALSE(f.bypassesFileStreamReader());
  EXPECT_EQ(f.screenDpi(), 999);  // no device answer given: the setting
  f.setDeviceDpi([] { return int32_t(401); });
  EXPECT_EQ(f.screenDpi(), 401);
  // The setting is written through the pointer given to the constructor, yet the device's answer
  // of 401 still wins when the value is read.
  f.setScreenDpi(72);
  EXPECT_EQ(configured, 72);
  EXPECT_EQ(f.screenDpi(), 401);

  // The timestamp 7 serves as a marker for telling one source from another. An address alone would
  // not do, because a new source may be allocated where a deleted one was; a fresh record has a
  // NaN timestamp, which never equals 7.
  SensorEventInfo marked(3);
  marked.setTimestamp(7);
  auto mark = [&](GlobalsService* s) { static_cast<SensorEventSource*>(s)->setEventInfo(marked); };
  auto isMarked = [&](GlobalsService* s) { return static_cast<SensorEventSource*>(s)->eventInfo()->timestamp() == 7; };
  GlobalsService* geo = f.getGeolocationSource();
  GlobalsService* rotation = f.getDeviceRotationSource();
  ASSERT_NE(geo, nullptr);
  ASSERT_NE(rotation, nullptr);
  for (GlobalsService* s : {geo, rotation}) {
    mark(s);
    f.releaseSensorSource(static_cast<SensorEventSource*>(s));
  }
  EXPECT_EQ(f.getGeolocationSource(), geo);
  EXPECT_EQ(f.getDeviceRotationSource(), rotation);
  EXPECT_TRUE(isMarked(geo));
  EXPECT_TRUE(isMarked(rotation));

  auto* accelerometer = static_cast<SensorEventSource*>(f.getAccelerometerSource());
  ASSERT_NE(accelerometer, nullptr);
  EXPECT_EQ(f.getAccelerometerSource(), accelerometer);
  FakeClient client;
  accelerometer->addSensor(&client, "update");
  mark(accelerometer);
  accelerometer->removeSensor(&client);  // the last one: the source goes
  GlobalsService* again = f.getAccelerometerSource();
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(isMarked(again));
  // The client had already left when the source was released, so it is not told that the source is
  // gone.
  EXPECT_FALSE(client.gone);

  RemoteNotificationSource* notifications = f.getRemoteNotificationSource();
  ASSERT_NE(notifications, nullptr);
  EXPECT_EQ(f.getRemoteNotificationSource(), notifications);
  EXPECT_TRUE(notifications->notifiers.empty());
  // The list starts empty but with room reserved; a vector may allocate more than was asked for,
  // hence at least 128.
  EXPECT_GE(notifications->notifiers.capacity(), 128u);
}

TEST_F(SensorSourcesTest, TheFastestClientSetsTheRateAndAPermissionListenerStartsNothing) {
  CTAccelerometerEventSource source(nullptr, &factory);
  FakeClient slow(100), fast(50);
  source.addSensor(&slow, "update");
  EXPECT_TRUE(source.running());
  // Clients ask in milliseconds and the platform takes seconds, so 100 becomes 0.1. The smallest
  // request wins: with 50 added the rate is 0.05, and it falls back to 0.1 when that client
  // leaves.
  EXPECT_DOUBLE_EQ(source.platformInterval(), 0.1);
  source.addSensor(&fast, "update");
  EXPECT_DOUBLE_EQ(source.platformInterval(), 0.05);
  source.removeSensor(&fast);
  EXPECT_DOUBLE_EQ(source.platformInterval(), 0.1);
  source.removeSensor(&fast);  // not registered: nothing
  source.removeSensor(&slow);
  EXPECT_FALSE(source.running());
  EXPECT_EQ(source.interval(), kNoSensorInterval);
  // One release for three removals: neither the fast client's leaving nor its repeated removal
  // counts, only the departure that empties the list.
  EXPECT_EQ(factory.released, 1);

  CTGeolocationEventSource geo(nullptr, &factory);
  FakeClient asker;
  geo.addSensor(&asker, "permissionStatus");
  EXPECT_EQ(geo.sensors().size(), 1u);
  EXPECT_FALSE(geo.hasPeer());
  geo.addSensor(&slow, "update");  // a second registration starts nothing either
  EXPECT_FALSE(geo.hasPeer());
}

TEST_F(SensorSourcesTest, AccelerometerReadingsAreNegatedAndTurnedForTheStage) {
  struct Case {
    // Negating the reading gives (0.5, 0.2), which is then turned: code 2 negates both, 3 gives
    // (-y, x) = (-0.2, 0.5), 4 gives (y, -x) = (0.2, -0.5), and 0 is treated like 1. Only signs
    // and places change, so exact comparison is fine.
    uint32_t orientation;
    double x, y;  // stored, from a platform reading of (-0.5, -0.2)
  } cases[] = {{1, 0.5, 0.2}, {2, -0.5, -0.2}, {3, -0.2, 0.5}, {4, 0.2, -0.5}, {0, 0.5, 0.2}};
  for (const Case& c : cases) {
    CTAccelerometerEventSource source(nullptr, &factory);
    source.setStageOrientation(c.orientation);
    FakeClient client;
    source.addSensor(&client, "update");
    // Before any reading every value is NaN.
    EXPECT_TRUE(std::isnan(source.eventInfo()->timestamp()));
    EXPECT_TRUE(std::isnan(source.eventInfo()->value(0)));
    cm::reportAcceleration({-0.5, -0.2, 0.25});
    runMs(20);
    const SensorEventInfo* info = source.eventInfo();
    EXPECT_EQ(info->value(0), c.x) << c.orientation;
    EXPECT_EQ(info->value(1), c.y) << c.orientation;
    EXPECT_EQ(info->value(2), -0.25);
    EXPECT_FALSE(std::isnan(info->timestamp()));
    source.removeSensor(&client);
  }
}

TEST_F(SensorSourcesTest, MutedStatesFollowTheUserDefaultsThenTheConfiguration) {
  auto& defaults = standin::foundation::NSUserDefaults::standardUserDefaults();
  // Each row isolates one rule: the user default mutes even over a setting of 0, a setting of 1
  // mutes a supported sensor, 0 unmutes an unsupported one, and 255 leaves the choice to support,
  // as the first and last rows show.
  struct Case {
    bool userDefault;
    uint8_t setting;
    bool supported, muted;
  } cases[] = {
      {false, 255, true, false}, {true, 0, true, true}, {false, 1, true, true},
      {false, 0, false, false},  {false, 255, false, true},
  };
  for (const Case& c : cases) {
    defaults.setBool("GPIsAccelerometerMuted", c.userDefault);
    factory.mute = c.setting;
    factory.supported = c.supported;
    CTAccelerometerEventSource source(nullptr, &factory);
    EXPECT_EQ(source.isMuted(), c.muted) << c.userDefault << " " << int(c.setting) << " " << c.supported;
  }
  // The last row left the factory unsupported, so this is put back before the rotation source uses
  // it.
  factory.supported = true;
  CTDeviceRotationEventSource rotation(nullptr, &factory);
  EXPECT_FALSE(rotation.isMuted());
  defaults.setBool("GPIsDeviceRotationMuted", true);
  EXPECT_TRUE(rotation.isMuted());
  // Readings still arrive while muted.
  FakeClient client;
  rotation.addSensor(&client, "update");
  cm::reportAttitude({0, 0, 0, 1});
  runMs(20);
  EXPECT_EQ(rotation.eventInfo()->value(3), 1);
  // The client is declared after the source and so is destroyed first. It must leave here, or the
  // source's destructor would call sourceGone on a dead object.
  rotation.removeSensor(&client);
}

TEST_F(SensorSourcesTest, AttitudesTurnForTheDeviceOrientationWithTheirAngles) {
  CTDeviceRotationEventSource source(nullptr, &factory);
  // Identity in portrait: angles 0, w 1.
  source.storeAttitude(2, 0, 0, 0, 1, 1);
  // The pointer stays good for the whole test because later samples rewrite the same record. Slots
  // 0 to 2 hold the angles, 3 holds w, and 4 to 6 hold x, y and z.
  const SensorEventInfo* r = source.eventInfo();
  EXPECT_EQ(r->timestamp(), 2000);
  for (uint32_t i : {0u, 1u, 2u, 4u, 5u, 6u}) EXPECT_EQ(r->value(i), 0) << i;
  EXPECT_EQ(r->value(3), 1);
  struct Case {
    int orientation;
    double X, Y;
  } cases[] = {{1, 0.1, 0.2}, {2, -0.1, -0.2}, {3, -0.2, 0.1}, {4, 0.2, -0.1}, {5, 0.1, 0.2}};
  // Turning touches x and y only. The angles come from the turned values: orientation 1 gives
  // asin(2 * (0.9 * 0.2 - 0.3 * 0.1)) = asin(0.3), about 17.46 degrees, and orientation 2 gives
  // -17.46. The squares of this sample sum to 0.95, not 1, and the parts are expected back
  // unchanged, so nothing is normalized.
  for (const Case& c : cases) {
    source.storeAttitude(3, 0.1, 0.2, 0.3, 0.9, c.orientation);
    EXPECT_EQ(r->value(4), c.X) << c.orientation;
    EXPECT_EQ(r->value(5), c.Y) << c.orientation;
    EXPECT_EQ(r->value(6), 0.3);
    const double D = 57.29577951308232, w = 0.9, z = 0.3;
    EXPECT_DOUBLE_EQ(r->value(0), std::asin(2 * (w * c.Y - z * c.X)) * D);
    EXPECT_DOUBLE_EQ(r->value(2), std::atan2(2 * (w * c.X + c.Y * z), 1 - 2 * (c.X * c.X + c.Y * c.Y)) * D);
    EXPECT_DOUBLE_EQ(r->value(1), std::atan2(2 * (w * z + c.X * c.Y), 1 - 2 * (c.Y * c.Y + z * z)) * D);
  }
  // A sample after the last client left changes nothing.
  FakeClient client;
  source.addSensor(&client, "update");
  source.removeSensor(&client);
  cm::reportAttitude({0.5, 0.5, 0.5, 0.5});
  runMs(20);
  // 0.9 is left from the last stored sample; the late report would have made it 0.5. Starting and
  // stopping the source does not clear the record either.
  EXPECT_EQ(r->value(3), 0.9);
}

TEST_F(SensorSourcesTest, AuthorizationChangesReachClientsAsStatusAndPermissionEvents) {
  CTGeolocationEventSource geo(nullptr, &factory);
  FakeClient a, b;
  a.pending = true;
  geo.addSensor(&a, "permissionStatus");
  geo.addSensor(&b, "status");
  EXPECT_TRUE(geo.isMuted());
  geo.requestPermission();  // makes the manager (no usage texts: nothing asked)
  ASSERT_TRUE(geo.hasPeer());
  EXPECT_FALSE(standin::uikit::authorizationPromptShowing(standin::uikit::AuthorizationKind::kLocation));
  // 0 -> 4: a forced Unmuted to every client, then the answer to the one
  // waiting, and the updates start.
  geo.didChangeAuthorizationStatus(4);
  EXPECT_EQ(a.heard, (std::vector<std::string>{"Unmuted", "permission onlyWhenInUse"}));
  EXPECT_EQ(b.heard, (std::vector<std::string>{"Unmuted"}));
  EXPECT_TRUE(geo.updating());
  // 4 -> 3 -> 4: no forced status (the old one was determined), answers to
  // the waiting only.
  a.heard.clear();
  b.heard.clear();
  geo.didChangeAuthorizationStatus(3);
  // Set only after status 3 has passed, so that change finds nobody waiting and the single answer
  // comes from status 4.
  b.pending = true;
  geo.didChangeAuthorizationStatus(4);
  EXPECT_EQ(a.heard, std::vector<std::string>{});
  EXPECT_EQ(b.heard, (std::vector<std::string>{"permission onlyWhenInUse"}));
  // Denied: muted once, the record cleared.
  geo.didUpdateLocation(10, 1, 2, 3, 4, 5, 6);
  EXPECT_EQ(geo.eventInfo()->timestamp(), 10000);
  geo.didFailWithError(1);
  // The second failure finds the source already muted and sends no further event.
  geo.didFailWithError(1);
  EXPECT_EQ(b.heard, (std::vector<std::string>{"permission onlyWhenInUse", "Muted"}));
  EXPECT_TRUE(std::isnan(geo.eventInfo()->timestamp()));
  // A heading renews the timestamp and keeps the position.
  geo.didUpdateLocation(20, 1, 2, 3, 4, 5, 6);
  geo.didUpdateHeading(21, 180);
  EXPECT_EQ(geo.eventInfo()->timestamp(), 21000);
  EXPECT_EQ(geo.eventInfo()->value(0), 1);
  EXPECT_EQ(geo.eventInfo()->value(6), 180);
  geo.removeSensor(&a);
  geo.removeSensor(&b);
}

TEST_F(SensorSourcesTest, AccuracyNamesMapBothWaysAndOthersReadAsBest) {
  CTGeolocationEventSource geo(nullptr, &factory);
  EXPECT_STREQ(geo.desiredAccuracy(), "locationAccuracyBest");
  // This creates the manager without any client, so the settings below are made with one in place.
  geo.requestPermission();
  for (const char* name : kAccuracyNames) {
    geo.setDesiredAccuracy(name);
    EXPECT_STREQ(geo.desiredAccuracy(), name);
  }
  geo.setDesiredAccuracy("nowhere");  // ignored
  // The loop ended on the last of the six names, and an unknown name leaves that value standing.
  EXPECT_STREQ(geo.desiredAccuracy(), "locationAccuracyThreeKilometers");
  EXPECT_TRUE(geo.pausesLocationUpdatesAutomatically());
  geo.setPausesLocationUpdatesAutomatically(false);
  EXPECT_FALSE(geo.pausesLocationUpdatesAutomatically());
  GeolocationEventSource core(nullptr, &factory);
  EXPECT_STREQ(core.desiredAccuracy(), "locationAccuracyBest");
  EXPECT_FALSE(core.isUnavailable());
}

TEST_F(SensorSourcesTest, ASourceGoingTellsItsClients) {
  FakeClient client;
  {
    // The inner block ends the source while the client is still registered and still alive, so its
    // flag can be read afterwards.
    CTDeviceRotationEventSource source(nullptr, &factory);
    source.addSensor(&client, "update");
  }
  EXPECT_TRUE(client.gone);
}

}  // namespace
}  // namespace tq::ios
