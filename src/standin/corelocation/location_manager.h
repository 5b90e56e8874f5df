#pragma once
// The location framework's stand-in: location managers with their
// authorization status, desired accuracy, automatic pausing and the
// updates of positions and headings they hand their delegates.
//
// Authorization is the system's one status for the application (the uikit
// stand-in's location prompt, `authorization.h`): asking while it is not
// determined shows the prompt, which a scenario's `permission location`
// line answers; a granted answer is "authorized always" (3) for an
// always-request and "authorized when in use" (4) otherwise, a refusal is
// "denied" (2). Every change of the status reaches every manager's
// delegate, at the run loop's turn that settles it.
//
// Fixes, headings and errors are the host's (the scenario's `location`,
// `heading` and `location-error` lines): each reaches the delegates of the
// managers updating that kind at the next turn of the main run loop,
// stamped with the time since the reference date (2001-01-01 UTC) on the
// host clock, whose origin is taken as 2027-01-01 00:00:00 UTC so that
// headless runs stamp the same times every run.
//
// Main thread only.

#include <cstdint>

namespace tq::standin::corelocation {

enum CLAuthorizationStatus : int32_t {
  kCLAuthorizationStatusNotDetermined = 0,
  kCLAuthorizationStatusRestricted = 1,
  kCLAuthorizationStatusDenied = 2,
  kCLAuthorizationStatusAuthorizedAlways = 3,
  kCLAuthorizationStatusAuthorizedWhenInUse = 4,
};

// The accuracies, in metres (the two best are the framework's markers).
inline constexpr double kCLLocationAccuracyBestForNavigation = -2;
inline constexpr double kCLLocationAccuracyBest = -1;
inline constexpr double kCLLocationAccuracyNearestTenMeters = 10;
inline constexpr double kCLLocationAccuracyHundredMeters = 100;
inline constexpr double kCLLocationAccuracyKilometer = 1000;
inline constexpr double kCLLocationAccuracyThreeKilometers = 3000;

// The error codes of failed updates.
enum CLError : int32_t { kCLErrorLocationUnknown = 0, kCLErrorDenied = 1 };

struct CLLocation {
  double latitude = 0, longitude = 0, altitude = 0;
  double horizontalAccuracy = 0, verticalAccuracy = 0;
  double speed = -1, course = -1;
  double timestamp = 0;  // seconds since the reference date
};

struct CLHeading {
  double trueHeading = 0;
  double timestamp = 0;
};

class CLLocationManager;

class CLLocationManagerDelegate {
 public:
  virtual void didUpdateToLocation(CLLocationManager* manager, const CLLocation& location) {}
  virtual void didUpdateHeading(CLLocationManager* manager, const CLHeading& heading) {}
  virtual void didFailWithError(CLLocationManager* manager, int32_t code) {}
  virtual void didChangeAuthorizationStatus(CLLocationManager* manager, int32_t status) {}

 protected:
  ~CLLocationManagerDelegate() = default;
};

class CLLocationManager {
 public:
  CLLocationManager();
  ~CLLocationManager();
  CLLocationManager(const CLLocationManager&) = delete;
  CLLocationManager& operator=(const CLLocationManager&) = delete;

  // Not retained; null stops the calls.
  void setDelegate(CLLocationManagerDelegate* delegate) { delegate_ = delegate; }
  CLLocationManagerDelegate* delegate() const { return delegate_; }

  static int32_t authorizationStatus();
  static bool locationServicesEnabled() { return true; }
  static bool headingAvailable() { return true; }

  // Show the prompt while the status is not determined; nothing otherwise.
  void requestWhenInUseAuthorization();
  void requestAlwaysAuthorization();

  void startUpdatingLocation() { updatingLocation_ = true; }
  void stopUpdatingLocation() { updatingLocation_ = false; }
  void startUpdatingHeading() { updatingHeading_ = true; }
  void stopUpdatingHeading() { updatingHeading_ = false; }
  bool updatingLocation() const { return updatingLocation_; }
  bool updatingHeading() const { return updatingHeading_; }

  double desiredAccuracy() const { return desiredAccuracy_; }
  void setDesiredAccuracy(double metres) { desiredAccuracy_ = metres; }
  bool pausesLocationUpdatesAutomatically() const { return pauses_; }
  void setPausesLocationUpdatesAutomatically(bool on) { pauses_ = on; }
  bool allowsBackgroundLocationUpdates() const { return background_; }
  void setAllowsBackgroundLocationUpdates(bool on) { background_ = on; }

 private:
  void request(bool always);

  CLLocationManagerDelegate* delegate_ = nullptr;
  bool updatingLocation_ = false;
  bool updatingHeading_ = false;
  double desiredAccuracy_ = kCLLocationAccuracyBest;
  bool pauses_ = true;
  bool background_ = false;
};

// The host's reports (the location's timestamp is stamped at delivery).
void reportLocation(const CLLocation& location);
void reportHeading(double trueHeading);
void reportLocationError(int32_t code);
// The user changes the application's authorization in the system's
// settings: the status becomes `status` and every delegate hears it at the
// next turn.
void changeAuthorizationStatus(int32_t status);
// Seconds since the reference date now, on the host clock.
double referenceDateNow();

}  // namespace tq::standin::corelocation
