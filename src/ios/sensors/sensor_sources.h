// The three kinds of sensor source, each in its core form (never starts:
// its record stays NaN and its clients never see a reading) and the
// platform's form over the motion and location stand-ins.
//
// Accelerometer: muted by the user default GPIsAccelerometerMuted, else by
// the configuration's MuteAccelerometer when set, else when unsupported.
// A reading is the negated acceleration, its x and y turned for the stage's
// orientation (read from the first player's stage window at start and at
// every "CTViewDidRotateNotification"). The last client leaving releases
// the platform source from the factory (it is made again on demand).
//
// Device rotation: the attitude quaternion, turned for the device's
// orientation, with roll, yaw and pitch in degrees. Muted by the user
// default GPIsDeviceRotationMuted. Stays cached when idle.
//
// Geolocation: the location manager's fixes and headings (the timestamp is
// milliseconds since the reference date), its authorization as "Muted" /
// "Unmuted" status events and "permissionStatus" answers to the clients
// that asked. Authorization is asked for only when Info.plist has both
// NSLocationWhenInUseUsageDescription and
// NSLocationAlwaysAndWhenInUseUsageDescription; without them the source
// stays muted. Stays cached when idle, keeping its manager.
#pragma once

#include <memory>

#include "ios/sensors/sensor_event_source.h"

namespace tq::ios {

class PlatformSensorFactory;

class AccelerometerEventSource : public SensorEventSource {
 public:
  AccelerometerEventSource(CoreGlobals* globals, PlatformSensorFactory* factory);
  void addSensor(SensorClient* sensor, const char* eventType) override;
  bool isMuted() override;
  bool isUnavailable() override;

 protected:
  PlatformSensorFactory* factory() const { return factory_; }

 private:
  PlatformSensorFactory* factory_;
};

class CTAccelerometerEventSource final : public AccelerometerEventSource {
 public:
  CTAccelerometerEventSource(CoreGlobals* globals, PlatformSensorFactory* factory);
  ~CTAccelerometerEventSource() override;
  bool isMuted() override;
  void removeSensor(SensorClient* sensor) override;
  void setEventInfo(const SensorEventInfo& record) override;
  void start() override;
  void applyInterval() override;
  void stop() override;

  // 0 other, 1 "default", 2 "upsideDown", 3 "rotatedRight", 4 "rotatedLeft".
  uint32_t stageOrientation() const { return stageOrientation_; }
  // From the first player's stage window (none: 1).
  void updateStageOrientation();
  void setStageOrientation(uint32_t code) { stageOrientation_ = code; }
  // The motion manager's interval in seconds (0 while stopped; tests).
  double platformInterval() const;
  bool running() const { return peer_ != nullptr; }

  class Peer;

 private:
  uint32_t stageOrientation_ = 1;
  std::unique_ptr<Peer> peer_;
};

class DeviceRotationEventSource : public SensorEventSource {
 public:
  DeviceRotationEventSource(CoreGlobals* globals, PlatformSensorFactory* factory);
  bool isUnavailable() override;

 protected:
  PlatformSensorFactory* factory() const { return factory_; }

 private:
  PlatformSensorFactory* factory_;
};

class CTDeviceRotationEventSource final : public DeviceRotationEventSource {
 public:
  CTDeviceRotationEventSource(CoreGlobals* globals, PlatformSensorFactory* factory);
  ~CTDeviceRotationEventSource() override;
  bool isMuted() override;
  void start() override;
  void applyInterval() override;
  void stop() override;
  double platformInterval() const;
  bool running() const { return peer_ != nullptr; }
  // Stores a sample: the quaternion (x, y, z, w) turned for the device
  // orientation, the angles, the timestamp in milliseconds.
  void storeAttitude(double timestampSeconds, double x, double y, double z, double w, int deviceOrientation);

  class Peer;

 private:
  std::unique_ptr<Peer> peer_;
};

// The six accuracy names, best first; "locationAccuracyBest" is [1].
extern const char* const kAccuracyNames[6];

class GeolocationEventSource : public SensorEventSource {
 public:
  GeolocationEventSource(CoreGlobals* globals, PlatformSensorFactory* factory);
  bool isUnavailable() override;
  virtual void requestPermission() {}
  virtual void setLocationAlwaysUsePermission(bool) {}
  virtual bool locationAlwaysUsePermission() { return false; }
  virtual void setPausesLocationUpdatesAutomatically(bool) {}
  virtual bool pausesLocationUpdatesAutomatically() { return true; }
  // One of kAccuracyNames (any other is ignored).
  virtual void setDesiredAccuracy(const char* name) {}
  virtual const char* desiredAccuracy() { return kAccuracyNames[1]; }

 protected:
  PlatformSensorFactory* factory() const { return factory_; }

 private:
  PlatformSensorFactory* factory_;
};

class CTGeolocationEventSource final : public GeolocationEventSource {
 public:
  CTGeolocationEventSource(CoreGlobals* globals, PlatformSensorFactory* factory);
  ~CTGeolocationEventSource() override;
  void start() override;
  bool isUnavailable() override;
  void stop() override;
  void requestPermission() override;
  void setLocationAlwaysUsePermission(bool on) override { alwaysUsePermission_ = on; }
  bool locationAlwaysUsePermission() override { return alwaysUsePermission_; }
  void setPausesLocationUpdatesAutomatically(bool on) override;
  bool pausesLocationUpdatesAutomatically() override;
  void setDesiredAccuracy(const char* name) override;
  const char* desiredAccuracy() override;

  // The location manager's reports (the peer forwards them).
  void didUpdateLocation(double timestampSeconds, double latitude, double longitude, double altitude,
                         double horizontalAccuracy, double verticalAccuracy, double speed);
  void didUpdateHeading(double timestampSeconds, double trueHeading);
  void didFailWithError(int32_t code);
  void didChangeAuthorizationStatus(int32_t status);

  bool updating() const;
  bool hasPeer() const { return peer_ != nullptr; }

  class Peer;

 private:
  void setMuted(bool muted, bool force);
  void permissionChanged(int32_t code);

  std::unique_ptr<Peer> peer_;
  bool mutedState_ = true;
  bool hasAuthorizationStatus_ = true;
  bool alwaysUsePermission_ = false;
};

}  // namespace tq::ios
