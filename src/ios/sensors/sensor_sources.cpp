/*
 * Implements the accelerometer, device rotation and geolocation sources on top of the motion and
 * location managers. For each kind a core class decides availability, and a platform class owns a
 * Peer that holds the manager and receives its callbacks. A callback enters the first client's
 * player, then writes the shared record that clients poll; geolocation also dispatches muted and
 * permission statuses to them directly. The two motion sources drop their Peer on stop, while
 * geolocation keeps its own, and with it the manager's settings, until the source is destroyed.
 */
#include "ios/sensors/sensor_sources.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "ios/permissions/platform_permissions.h"
#include "ios/sensors/ios_platform_object_factory.h"
#include "player/core/globals/core_globals.h"
#include "player/core/globals/player_registry.h"
#include "player/core/player/core_player.h"
#include "standin/corelocation/location_manager.h"
#include "standin/coremotion/motion_manager.h"
#include "standin/foundation/bundle.h"
#include "standin/foundation/foundation.h"
#include "standin/uikit/application.h"
#include "surface/window/player_window_host.h"

namespace tq::ios {

namespace cm = standin::coremotion;
namespace cl = standin::corelocation;
namespace fd = standin::foundation;

namespace {

bool userDefault(const char* key) { return fd::NSUserDefaults::standardUserDefaults().boolForKey(key); }

// 1 "default", 2 "upsideDown", 3 "rotatedRight", 4 "rotatedLeft", else 0.
uint32_t orientationCode(const char* name) {
  if (!name) return 0;
  static constexpr const char* kNames[] = {"default", "upsideDown", "rotatedRight", "rotatedLeft"};
  for (uint32_t i = 0; i < 4; ++i)
    if (std::strcmp(name, kNames[i]) == 0) return i + 1;
  return 0;
}

// The walk has no early exit, so the callback keeps the first match and ignores the rest.
// Registered players of another type are passed over; null globals or a missing registry give
// null.
CorePlayer* firstPlayer(CoreGlobals* globals) {
  CorePlayer* first = nullptr;
  if (PlayerRegistry* players = globals ? globals->players() : nullptr)
    players->forEach([&](RegisteredPlayer* p) {
      if (!first) first = dynamic_cast<CorePlayer*>(p);
    });
  return first;
}

// A copy of the list: clients called may leave (or others join).
template <class F>
void forEachRegistered(SensorEventSource* source, F fn) {
  const std::vector<SensorClient*> now = source->sensors();
  // Membership is tested again before each call, by address only, so a client that left and was
  // destroyed during an earlier call is not touched. One that joined meanwhile is not called in
  // this round.
  for (SensorClient* s : now)
    if (source->hasSensor(s)) fn(s);
}

}  // namespace

// ---- Accelerometer --------------------------------------------------------------

AccelerometerEventSource::AccelerometerEventSource(CoreGlobals* globals, PlatformSensorFactory* factory)
    : SensorEventSource(globals, kAccelerometerValues), factory_(factory) {}

// The event type is dropped on purpose: passing null keeps the base from treating
// "permissionStatus" as a listener that needs no sensor, so every registration here counts for the
// rate.
void AccelerometerEventSource::addSensor(SensorClient* sensor, const char*) {
  SensorEventSource::addSensor(sensor, nullptr);
}

bool AccelerometerEventSource::isMuted() {
  const uint8_t setting = factory_ ? factory_->muteAccelerometerSetting() : 255;
  // A configured value decides alone: 1 mutes, and 0 unmutes without asking the host or the
  // hardware. Only 255 goes on to the checks below, where a missing factory counts as unsupported.
  if (setting != 255) return setting != 0;
  return !(factory_ && factory_->accelerometerSupported()) || isMutedByHost() || isUnavailable();
}

bool AccelerometerEventSource::isUnavailable() { return !(factory_ && factory_->accelerometerSupported()); }

// Holds the motion manager while the source runs, and the rotation
// notification's observer.
class CTAccelerometerEventSource::Peer {
 public:
  explicit Peer(CTAccelerometerEventSource* source) : source_(source) {
    // The cap is the largest uint32_t, since converting a larger double would be undefined. The
    // rate is set before the updates start, so they begin at the rate the clients asked for.
    setInterval(uint32_t(std::min(source->interval(), 4294967295.0)));
    // The callbacks hold their own reference to the flag, so it outlives this object. One that
    // runs after destruction reads false and leaves the dangling this alone.
    auto alive = alive_;
    manager_.startAccelerometerUpdates([this, alive](const cm::CMAccelerometerData& data) {
      if (*alive) deliver(data);
    });
    observer_ = fd::NSNotificationCenter::defaultCenter().addObserver(
        "CTViewDidRotateNotification", nullptr, [this, alive](const fd::NSNotification&) {
          if (*alive) source_->updateStageOrientation();
        });
  }
  // The flag falls first, so that nothing delivered while the manager and the observer are being
  // taken down reaches the source.
  ~Peer() {
    *alive_ = false;
    manager_.stopAccelerometerUpdates();
    fd::NSNotificationCenter::defaultCenter().removeObserver(observer_);
  }
  // The manager takes seconds: 40 ms becomes 0.04.
  void setInterval(uint32_t ms) { manager_.setAccelerometerUpdateInterval(ms / 1000.0); }
  double interval() const { return manager_.accelerometerUpdateInterval(); }

 private:
  void deliver(const cm::CMAccelerometerData& data) {
    if (source_->sensors().empty()) return;
    source_->enterFirstPlayer([&] {
      SensorEventInfo reading(kAccelerometerValues);
      reading.setTimestamp(data.timestamp * 1000);
      // Core Motion reports about -1 on z for a device lying face up; with the signs turned, the
      // record holds +1. The timestamp goes from seconds to milliseconds, 12.5 to 12500.
      reading.setValue(0, -data.acceleration.x);
      reading.setValue(1, -data.acceleration.y);
      reading.setValue(2, -data.acceleration.z);
      // Goes through the virtual setter, which also turns the axes to the stage; writing into the
      // record directly would skip that.
      source_->setEventInfo(reading);
    });
  }

  CTAccelerometerEventSource* source_;
  cm::CMMotionManager manager_;
  fd::NSNotificationCenter::Token observer_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

CTAccelerometerEventSource::CTAccelerometerEventSource(CoreGlobals* globals, PlatformSensorFactory* factory)
    : AccelerometerEventSource(globals, factory) {
  // The notification tells only of later rotations, and only while a Peer observes it, so the
  // first orientation is read here.
  updateStageOrientation();
}

// Callbacks end while the source is still whole; the base destructor then tells the clients that
// remain.
CTAccelerometerEventSource::~CTAccelerometerEventSource() { stop(); }

bool CTAccelerometerEventSource::isMuted() {
  // The user default comes before the configuration, so it mutes even where the configured value
  // is 0.
  if (userDefault("GPIsAccelerometerMuted")) return true;
  return AccelerometerEventSource::isMuted();
}

void CTAccelerometerEventSource::removeSensor(SensorClient* sensor) {
  // Without this test, removing an unknown client from a source with no clients would release the
  // source below.
  if (!hasSensor(sensor)) return;
  AccelerometerEventSource::removeSensor(sensor);
  // The last one gone: the source goes (this call's last use of it).
  if (sensors().empty() && factory()) factory()->releaseSensorSource(this);
}

// Stores the device's axes, then turns x and y in place to the stage's; z needs no change. With
// code 3, a reading of x 0.2, y 0.9 becomes x -0.9, y 0.2. Both inputs are read before either is
// overwritten, and codes 0 and 1 leave the values as they are.
void CTAccelerometerEventSource::setEventInfo(const SensorEventInfo& record) {
  AccelerometerEventSource::setEventInfo(record);
  SensorEventInfo* info = eventInfo();
  const double x = info->value(0), y = info->value(1);
  switch (stageOrientation_) {
    case 2: info->setValue(0, -x), info->setValue(1, -y); break;
    case 3: info->setValue(0, -y), info->setValue(1, x); break;
    case 4: info->setValue(0, y), info->setValue(1, -x); break;
    default: break;
  }
}

void CTAccelerometerEventSource::start() {
  if (!peer_) peer_ = std::make_unique<Peer>(this);
}

void CTAccelerometerEventSource::applyInterval() {
  // Without a Peer nothing is lost: its constructor reads the interval itself when the sensor
  // starts.
  if (peer_) peer_->setInterval(uint32_t(std::min(interval(), 4294967295.0)));
}

void CTAccelerometerEventSource::stop() { peer_.reset(); }

double CTAccelerometerEventSource::platformInterval() const { return peer_ ? peer_->interval() : 0; }

// Caches the orientation for setEventInfo. No player gives 1 and a player without a window gives
// 0; neither turns the axes.
void CTAccelerometerEventSource::updateStageOrientation() {
  CorePlayer* player = firstPlayer(globals());
  if (!player) {
    stageOrientation_ = 1;
    return;
  }
  PlayerWindowHost* host = player->windowHost();
  stageOrientation_ = orientationCode(host && host->window() ? host->orientation() : nullptr);
}

// ---- Device rotation ------------------------------------------------------------

DeviceRotationEventSource::DeviceRotationEventSource(CoreGlobals* globals, PlatformSensorFactory* factory)
    : SensorEventSource(globals, kDeviceRotationValues), factory_(factory) {}

bool DeviceRotationEventSource::isUnavailable() { return !(factory_ && factory_->deviceRotationSupported()); }

// Holds the motion manager while the source runs: making one starts the updates, destroying it
// ends them.
class CTDeviceRotationEventSource::Peer {
 public:
  explicit Peer(CTDeviceRotationEventSource* source) : source_(source) {
    setInterval(uint32_t(std::min(source->interval(), 4294967295.0)));
    auto alive = alive_;
    manager_.startDeviceMotionUpdates([this, alive](const cm::CMDeviceMotion& motion) {
      // The flag has to be tested first, as source_ is reached through this object and may be gone
      // with it.
      if (!*alive || source_->sensors().empty()) return;
      source_->enterFirstPlayer([&] {
        const cm::CMQuaternion& q = motion.quaternion;
        // The device's orientation is asked for with each reading, so no rotation observer is
        // needed here.
        source_->storeAttitude(motion.timestamp, q.x, q.y, q.z, q.w,
                               standin::uikit::UIDevice::currentDevice()->orientation());
      });
    });
  }
  ~Peer() {
    *alive_ = false;
    manager_.stopDeviceMotionUpdates();
  }
  void setInterval(uint32_t ms) { manager_.setDeviceMotionUpdateInterval(ms / 1000.0); }
  double interval() const { return manager_.deviceMotionUpdateInterval(); }

 private:
  CTDeviceRotationEventSource* source_;
  cm::CMMotionManager manager_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

CTDeviceRotationEventSource::CTDeviceRotationEventSource(CoreGlobals* globals, PlatformSensorFactory* factory)
    : DeviceRotationEventSource(globals, factory) {}

CTDeviceRotationEventSource::~CTDeviceRotationEventSource() { stop(); }

bool CTDeviceRotationEventSource::isMuted() {
  if (userDefault("GPIsDeviceRotationMuted")) return true;
  return isMutedByHost() || isUnavailable();
}

void CTDeviceRotationEventSource::start() {
  if (!peer_) peer_ = std::make_unique<Peer>(this);
}

void CTDeviceRotationEventSource::applyInterval() {
  if (peer_) peer_->setInterval(uint32_t(std::min(interval(), 4294967295.0)));
}

void CTDeviceRotationEventSource::stop() { peer_.reset(); }

double CTDeviceRotationEventSource::platformInterval() const { return peer_ ? peer_->interval() : 0; }

// Turns the quaternion's x and y to the device's orientation first, so that the angles and the
// stored components agree. For orientation 3, x 0.1 and y 0.2 become X -0.2 and Y 0.1; z and w
// stay as given.
void CTDeviceRotationEventSource::storeAttitude(double timestampSeconds, double x, double y, double z, double w,
                                                int deviceOrientation) {
  double X = x, Y = y;
  switch (deviceOrientation) {
    case 2: X = -x, Y = -y; break;  // portrait upside down
    case 3: X = -y, Y = x; break;   // landscape left
    case 4: X = y, Y = -x; break;   // landscape right
    default: break;
  }
  // Degrees per radian.
  constexpr double D = 57.29577951308232;
  const double pitch = std::atan2(2 * (w * X + Y * z), 1 - 2 * (X * X + Y * Y)) * D;
  // asin keeps roll within -90 to 90, while atan2 lets pitch and yaw cover -180 to 180. A turn
  // about z alone, w and z both 0.7071, gives yaw atan2(1, 0) = 90 with roll and pitch 0.
  const double roll = std::asin(2 * (w * Y - z * X)) * D;
  const double yaw = std::atan2(2 * (w * z + X * Y), 1 - 2 * (Y * Y + z * z)) * D;
  SensorEventInfo* info = eventInfo();
  info->setTimestamp(timestampSeconds * 1000);
  info->setValue(0, roll);
  info->setValue(1, yaw);
  info->setValue(2, pitch);
  // The record wants w ahead of the other three, unlike this method's parameters, and takes the
  // turned X and Y.
  info->setValue(3, w);
  info->setValue(4, X);
  info->setValue(5, Y);
  info->setValue(6, z);
}

// ---- Geolocation ----------------------------------------------------------------

const char* const kAccuracyNames[6] = {"locationAccuracyBestForNavigation", "locationAccuracyBest",
                                       "locationAccuracyNearestTenMeters", "locationAccuracyHundredMeters",
                                       "locationAccuracyKilometer",         "locationAccuracyThreeKilometers"};

namespace {

// Parallel to kAccuracyNames: the accuracy setter and getter translate by index, so both tables
// must keep the same order and length.
constexpr double kAccuracyValues[6] = {cl::kCLLocationAccuracyBestForNavigation, cl::kCLLocationAccuracyBest,
                                       cl::kCLLocationAccuracyNearestTenMeters,  cl::kCLLocationAccuracyHundredMeters,
                                       cl::kCLLocationAccuracyKilometer,         cl::kCLLocationAccuracyThreeKilometers};

// Without a main bundle every key reads as absent, so no permission is asked for and background
// updates stay off.
const fd::PlistValue* infoKey(const char* key) {
  fd::NSBundle* bundle = fd::NSBundle::mainBundle();
  return bundle ? bundle->objectForInfoDictionaryKey(key) : nullptr;
}

// Both usage descriptions present: the system may ask.
bool mayAskForLocation() {
  return infoKey("NSLocationWhenInUseUsageDescription") && infoKey("NSLocationAlwaysAndWhenInUseUsageDescription");
}

bool backgroundLocation() {
  const fd::PlistValue* modes = infoKey("UIBackgroundModes");
  if (!modes) return false;
  auto location = [](const fd::PlistValue& v) {
    return v.kind == fd::PlistValue::Kind::String && v.text == "location";
  };
  // A plain string is accepted as well as the usual array; any other kind of value fails the
  // lambda's test.
  if (modes->kind != fd::PlistValue::Kind::Array) return location(*modes);
  for (const fd::PlistValue& v : modes->array)
    if (location(v)) return true;
  return false;
}

}  // namespace

GeolocationEventSource::GeolocationEventSource(CoreGlobals* globals, PlatformSensorFactory* factory)
    : SensorEventSource(globals, kGeolocationValues), factory_(factory) {}

bool GeolocationEventSource::isUnavailable() { return !(factory_ && factory_->geolocationSupported()); }

// The location manager and its delegate.
class CTGeolocationEventSource::Peer final : public cl::CLLocationManagerDelegate {
 public:
  // The delegate is set before the request so that the answer has somewhere to go. Permission is
  // asked for only while the status is undecided; a settled one is just remembered, for comparison
  // when a change is reported.
  explicit Peer(CTGeolocationEventSource* source) : source_(source) {
    manager_.setDelegate(this);
    currentAuthStatus_ = cl::CLLocationManager::authorizationStatus();
    if (currentAuthStatus_ != cl::kCLAuthorizationStatusNotDetermined) return;
    if (!mayAskForLocation()) return;
    if (source->locationAlwaysUsePermission()) manager_.requestAlwaysAuthorization();
    else manager_.requestWhenInUseAuthorization();
  }
  // The manager is a member and outlives this body, so it must forget the delegate here.
  ~Peer() { manager_.setDelegate(nullptr); }

  void escalatePermission() {
    if (mayAskForLocation()) manager_.requestAlwaysAuthorization();
  }
  void startUpdating() {
    // The platform treats turning this on without the "location" background mode as a fatal error,
    // hence the test.
    if (backgroundLocation()) manager_.setAllowsBackgroundLocationUpdates(true);
    manager_.startUpdatingLocation();
    if (cl::CLLocationManager::headingAvailable()) manager_.startUpdatingHeading();
  }
  void stopUpdating() {
    manager_.stopUpdatingLocation();
    manager_.stopUpdatingHeading();
  }
  cl::CLLocationManager& manager() { return manager_; }

  void didUpdateToLocation(cl::CLLocationManager*, const cl::CLLocation& l) override {
    source_->didUpdateLocation(l.timestamp, l.latitude, l.longitude, l.altitude, l.horizontalAccuracy,
                               l.verticalAccuracy, l.speed);
  }
  void didUpdateHeading(cl::CLLocationManager*, const cl::CLHeading& h) override {
    source_->didUpdateHeading(h.timestamp, h.trueHeading);
  }
  void didFailWithError(cl::CLLocationManager*, int32_t code) override { source_->didFailWithError(code); }
  void didChangeAuthorizationStatus(cl::CLLocationManager*, int32_t status) override {
    source_->didChangeAuthorizationStatus(status);
  }
  int32_t currentAuthStatus_ = 0;

 private:
  CTGeolocationEventSource* source_;
  cl::CLLocationManager manager_;
};

CTGeolocationEventSource::CTGeolocationEventSource(CoreGlobals* globals, PlatformSensorFactory* factory)
    : GeolocationEventSource(globals, factory) {
  // Called for its effect: with no clients yet it asks the system and sets mutedState_.
  isUnavailable();
  setLocationAlwaysUsePermission(false);
}

CTGeolocationEventSource::~CTGeolocationEventSource() {
  if (peer_) peer_->stopUpdating();
  peer_.reset();
}

bool CTGeolocationEventSource::isUnavailable() {
  // While clients are registered the remembered state answers, the same one they were last told
  // through setMuted. Only an idle source asks the system again.
  if (!sensors().empty()) return mutedState_;
  if (!cl::CLLocationManager::locationServicesEnabled()) {
    mutedState_ = true;
  } else {
    const int32_t status = cl::CLLocationManager::authorizationStatus();
    mutedState_ = status != cl::kCLAuthorizationStatusAuthorizedAlways &&
                  status != cl::kCLAuthorizationStatusAuthorizedWhenInUse;
  }
  return mutedState_;
}

void CTGeolocationEventSource::start() {
  // Making the Peer may show the permission prompt. It survives stop, so a later start resumes
  // updates without going through that request again.
  if (!peer_) peer_ = std::make_unique<Peer>(this);
  peer_->startUpdating();
}

void CTGeolocationEventSource::stop() {
  if (peer_) peer_->stopUpdating();
}

bool CTGeolocationEventSource::updating() const { return peer_ && peer_->manager().updatingLocation(); }

void CTGeolocationEventSource::requestPermission() {
  // Only an existing Peer is escalated. On a first request there is none, and the one start makes
  // asks for the right permission in its constructor, so the user is not asked twice.
  if (peer_ && alwaysUsePermission_) peer_->escalatePermission();
  start();
}

void CTGeolocationEventSource::setPausesLocationUpdatesAutomatically(bool on) {
  if (peer_) peer_->manager().setPausesLocationUpdatesAutomatically(on);
}

bool CTGeolocationEventSource::pausesLocationUpdatesAutomatically() {
  return peer_ ? peer_->manager().pausesLocationUpdatesAutomatically() : true;
}

void CTGeolocationEventSource::setDesiredAccuracy(const char* name) {
  if (!name || !peer_) return;
  // An unknown name matches no entry and leaves the accuracy as it was.
  for (int i = 0; i < 6; ++i)
    if (std::strcmp(name, kAccuracyNames[i]) == 0) peer_->manager().setDesiredAccuracy(kAccuracyValues[i]);
}

const char* CTGeolocationEventSource::desiredAccuracy() {
  const double value = peer_ ? peer_->manager().desiredAccuracy() : cl::kCLLocationAccuracyBest;
  // Exact comparison works because the setter writes these same constants. A value outside the
  // table is reported as the best accuracy.
  for (int i = 0; i < 6; ++i)
    if (kAccuracyValues[i] == value) return kAccuracyNames[i];
  return kAccuracyNames[1];
}

void CTGeolocationEventSource::didUpdateLocation(double t, double latitude, double longitude, double altitude,
                                                 double horizontalAccuracy, double verticalAccuracy, double speed) {
  if (sensors().empty()) return;
  enterFirstPlayer([&] {
    SensorEventInfo* info = eventInfo();
    info->setTimestamp(t * 1000);
    info->setValue(0, latitude);
    info->setValue(1, longitude);
    info->setValue(2, altitude);
    info->setValue(3, horizontalAccuracy);
    info->setValue(4, verticalAccuracy);
    info->setValue(5, speed);
    // A position proves that location works, so clients that were told "muted" now hear the
    // opposite; if they were not, this does nothing.
    setMuted(false, false);
  });
}

void CTGeolocationEventSource::didUpdateHeading(double t, double trueHeading) {
  if (sensors().empty()) return;
  enterFirstPlayer([&] {
    eventInfo()->setTimestamp(t * 1000);
    // Headings share the record and its timestamp with positions. Only this slot changes, so the
    // other values stay from the last position, or NaN if there was none.
    eventInfo()->setValue(6, trueHeading);
  });
}

void CTGeolocationEventSource::didFailWithError(int32_t code) {
  if (sensors().empty()) return;
  enterFirstPlayer([&] {
    // Only a denial mutes; any error clears the record. Its timestamp is then NaN, which compares
    // as newer than nothing.
    if (code == cl::kCLErrorDenied) setMuted(true, false);
    eventInfo()->reset();
  });
}

void CTGeolocationEventSource::didChangeAuthorizationStatus(int32_t status) {
  if (!peer_) return;
  const int32_t old = peer_->currentAuthStatus_;
  // The old status is saved and the new one stored before anything is reported, so a repeated
  // callback with the same status finds no change.
  peer_->currentAuthStatus_ = status;
  const int32_t code = status == cl::kCLAuthorizationStatusAuthorizedWhenInUse ? 2
                       : status == cl::kCLAuthorizationStatusAuthorizedAlways  ? 1
                                                                               : 0;
  auto report = [&] {
    // The first answer after "not determined" (status 0) is forced through. A denial then leaves
    // mutedState_ true as it was, and without the force the clients would hear nothing.
    setMuted(code == 0, status != 0 && old == 0);
    if (status != old) permissionChanged(code);
  };
  // With no clients enterFirstPlayer would drop the report, and a grant would not reach the start
  // in permissionChanged.
  if (sensors().empty()) report();
  else enterFirstPlayer(report);
}

void CTGeolocationEventSource::setMuted(bool muted, bool force) {
  if (sensors().empty()) return;
  if (!force && mutedState_ == muted) return;
  // Set before the dispatch, so a client that asks isMuted from its handler gets the new state.
  mutedState_ = muted;
  forEachRegistered(this, [&](SensorClient* s) { s->dispatchMutedStatus(muted); });
}

void CTGeolocationEventSource::permissionChanged(int32_t code) {
  // Any form of grant starts the updates before the clients hear of it. The code also indexes the
  // names below: 0 denied, 1 granted, 2 onlyWhenInUse.
  if (code != 0) start();
  static constexpr const char* kNames[] = {"denied", "granted", "onlyWhenInUse"};
  forEachRegistered(this, [&](SensorClient* s) {
    // Clients that did not ask are passed over, so a change made in the system's settings sends
    // them no permission event.
    if (s->permissionRequestPending()) s->dispatchPermissionStatus(kNames[code]);
  });
}

}  // namespace tq::ios
