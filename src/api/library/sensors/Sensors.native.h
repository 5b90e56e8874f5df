// The native halves of Accelerometer, DeviceRotation and Geolocation: one
// sensor object base over the platform's sensor source of its kind.
//
// The object connects to its source at its first "update" or "status"
// listener (a "permissionStatus" listener connects it without starting the
// sensor), polls the source's record on a player interval timer while
// "update" listeners exist, turns each reading newer than the last one it
// delivered into an update event stamped on the player's clock, and relays
// the source's muted changes as "status" events. It registers through a
// link of plain memory it owns (the source's list never holds collected
// objects); the link leaves the source when the object goes. The source
// is asked of the player globals' factory at each use, never kept, so an
// accelerometer source released while idle is never reached again.
//
// In a worker the objects never connect (the sources are the main
// thread's): muted reads true and no event arrives.
#pragma once

#include <cstdint>
#include <memory>

#include "api/library/events/Events.native.h"
#include "vm/core/model/class_closure.h"

namespace tq {
class PlayerTimer;
class CorePlayer;
}  // namespace tq

namespace tq::ios {
class SensorEventSource;
class SensorEventInfo;
class GeolocationEventSource;
}  // namespace tq::ios

namespace api::natives {

class SensorObject : public EventDispatcherObject {
 public:
  SensorObject(tq::DispatchTable* table, tq::ScriptObject* delegate);
  ~SensorObject() override;
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  void _init();
  // Geolocation asks for the location permission first.
  virtual void requestInterval(double interval);
  bool get_muted();
  void addEventListener(tq::String* type, tq::pc::ObjectHandle listener, bool useCapture, int32_t priority,
                        bool useWeakReference);
  void removeEventListener(tq::String* type, tq::pc::ObjectHandle listener, bool useCapture);

  // The timer's tick.
  void poll();
  // The player's table let the sampling timer go: it is no longer named
  // (the next first "update" listener starts another).
  void timerDropped(tq::PlayerTimer* timer);
  double requestedInterval() const { return requestedInterval_; }
  bool permissionRequestPending() const { return permissionRequested_; }
  void dispatchMutedStatus(bool muted);
  void dispatchPermissionStatus(const char* name);

 protected:
  // The source of the kind (made by the factory on first demand); null in
  // a worker or without a factory.
  tq::ios::SensorEventSource* source();
  virtual tq::ios::SensorEventSource* sourceOfKind() = 0;
  virtual const char* statusCode(bool muted) const = 0;
  // The reading as the kind's update event, stamped `timestamp`.
  virtual void dispatchUpdate(const tq::ios::SensorEventInfo& reading, double timestamp) = 0;
  bool onMainPlayer();
  void setPermissionRequested(bool on) { permissionRequested_ = on; }
  bool hasUpdateListener() const { return updateListeners_ > 0; }

 private:
  class Link;
  void startTimer();
  void stopTimer();
  void disconnect();

  std::unique_ptr<Link> link_;
  tq::GCMember<tq::PlayerTimer> timer_;
  double firstPlayerTime_ = 0;
  double requestedInterval_ = 100;
  double firstPlatformTime_ = 0;
  double lastTimestamp_;
  int32_t statusListeners_ = 0;
  int32_t updateListeners_ = 0;
  bool firstSample_ = true;
  bool connected_ = false;
  bool permissionRequested_ = false;
};

// The natives every sensor class has, declared in each class itself (the
// bindings name each class's own members).
#define TQ_SENSOR_NATIVES                                                                                  \
  void _init() { SensorObject::_init(); }                                                                  \
  void setRequestedUpdateInterval(double interval) { requestInterval(interval); }                         \
  bool get_muted() { return SensorObject::get_muted(); }                                                   \
  void addEventListener(tq::String* type, tq::pc::ObjectHandle listener, bool useCapture, int32_t priority, \
                        bool useWeakReference) {                                                           \
    SensorObject::addEventListener(type, listener, useCapture, priority, useWeakReference);               \
  }                                                                                                        \
  void removeEventListener(tq::String* type, tq::pc::ObjectHandle listener, bool useCapture) {             \
    SensorObject::removeEventListener(type, listener, useCapture);                                         \
  }

class AccelerometerObject final : public SensorObject {
 public:
  using SensorObject::SensorObject;
  TQ_SENSOR_NATIVES

 protected:
  tq::ios::SensorEventSource* sourceOfKind() override;
  const char* statusCode(bool muted) const override { return muted ? "Accelerometer.Muted" : "Accelerometer.Unmuted"; }
  void dispatchUpdate(const tq::ios::SensorEventInfo& reading, double timestamp) override;
};

class DeviceRotationObject final : public SensorObject {
 public:
  using SensorObject::SensorObject;
  TQ_SENSOR_NATIVES

 protected:
  tq::ios::SensorEventSource* sourceOfKind() override;
  const char* statusCode(bool muted) const override { return muted ? "DeviceRotation.Muted" : "DeviceRotation.Unmuted"; }
  void dispatchUpdate(const tq::ios::SensorEventInfo& reading, double timestamp) override;
};

class GeolocationObject final : public SensorObject {
 public:
  using SensorObject::SensorObject;
  TQ_SENSOR_NATIVES
  void requestPermission();
  bool get_locationAlwaysUsePermission();
  void set_locationAlwaysUsePermission(bool value);
  tq::String* get_desiredAccuracy();
  void set_desiredAccuracy(tq::String* value);
  bool get_pausesLocationUpdatesAutomatically();
  void set_pausesLocationUpdatesAutomatically(bool value);

 protected:
  void requestInterval(double interval) override;
  tq::ios::SensorEventSource* sourceOfKind() override;
  const char* statusCode(bool muted) const override { return muted ? "Geolocation.Muted" : "Geolocation.Unmuted"; }
  void dispatchUpdate(const tq::ios::SensorEventInfo& reading, double timestamp) override;

 private:
  tq::ios::GeolocationEventSource* geolocation();
  // PermissionError 3800 unless location is granted (either way).
  void requireLocationPermission();
};

// The accelerometer's class object: an ordinary class object with the
// support query.
class AccelerometerClass final : public tq::ClassClosure {
 public:
  AccelerometerClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
  bool get_isSupported();
};

class DeviceRotationClass final : public tq::ClassClosure {
 public:
  DeviceRotationClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
  bool get_isSupported();
};

class GeolocationClass final : public tq::ClassClosure {
 public:
  GeolocationClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
  bool get_isSupported();
  tq::String* get_permissionStatus();
};

}  // namespace api::natives
