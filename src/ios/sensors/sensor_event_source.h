// Sensor event sources: the process-wide native object behind each kind of
// sensor (accelerometer, device rotation, geolocation). Script sensor
// objects register a `SensorClient` with the source of their kind; the
// source starts the platform's sensor at the first registration that is not
// a permission listener, keeps its rate at the fastest rate any client asks
// for, stores the latest reading in its `SensorEventInfo` and stops when the
// last client leaves. Sources never push readings: each client polls the
// record on a timer of its own and delivers a reading whose timestamp is
// newer than the last it delivered, so the frame of every event follows
// the player's clock alone.
//
// The core sources (`AccelerometerEventSource`, `DeviceRotationEventSource`,
// `GeolocationEventSource`) never start anything: their records stay NaN.
// The platform's (`CT...`) drive the motion and location stand-ins.
//
// Main thread only: sources, records and client lists take no lock.
// Clients are native objects (never collected ones: the list is plain
// memory); a client unregisters itself before it goes.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "platform/globals/globals_platform.h"

namespace tq {
class CoreGlobals;
class CorePlayer;
}  // namespace tq

namespace tq::ios {

// What a source needs of a registered sensor object.
class SensorClient {
 public:
  // Milliseconds.
  virtual double requestedInterval() const = 0;
  // A "status" event with the kind's Muted or Unmuted code.
  virtual void dispatchMutedStatus(bool muted) = 0;
  // Clears the pending permission request and dispatches "permissionStatus"
  // with the name ("denied", "granted", "onlyWhenInUse").
  virtual void dispatchPermissionStatus(const char* name) = 0;
  virtual bool permissionRequestPending() const = 0;
  // The player readings and reports enter (null: dropped).
  virtual CorePlayer* sensorPlayer() const = 0;
  // The source is going with the client still registered (the globals'
  // teardown): the client forgets it.
  virtual void sourceGone() = 0;

 protected:
  ~SensorClient() = default;
};

// The latest reading: the timestamp (milliseconds) then the kind's values,
// all NaN until the first reading and after a reset.
class SensorEventInfo {
 public:
  explicit SensorEventInfo(uint32_t valueCount) : values_(valueCount + 1) { reset(); }
  virtual ~SensorEventInfo() = default;
  virtual void reset();
  virtual void copyFrom(const SensorEventInfo& other);
  double timestamp() const { return values_[0]; }
  void setTimestamp(double t) { values_[0] = t; }
  double value(uint32_t i) const { return values_[i + 1]; }
  void setValue(uint32_t i, double v) { values_[i + 1] = v; }
  uint32_t valueCount() const { return uint32_t(values_.size() - 1); }

 private:
  std::vector<double> values_;
};

// The quiet NaN a reset record holds (its bits 0x7FFFFFFFFFFFFFFF).
double sensorResetValue();

inline constexpr double kNoSensorInterval = 86400000.0;
// The value counts after the timestamp.
inline constexpr uint32_t kAccelerometerValues = 3;    // x, y, z
inline constexpr uint32_t kDeviceRotationValues = 7;   // roll, yaw, pitch, w, x, y, z
inline constexpr uint32_t kGeolocationValues = 7;      // lat, lon, alt, hacc, vacc, speed, heading

class SensorEventSource : public GlobalsService {
 public:
  SensorEventSource(CoreGlobals* globals, uint32_t valueCount);
  ~SensorEventSource() override;
  SensorEventSource(const SensorEventSource&) = delete;
  SensorEventSource& operator=(const SensorEventSource&) = delete;

  // `eventType` "permissionStatus" registers without starting; any other
  // applies the rates again (the first one also starts the sensor).
  virtual void addSensor(SensorClient* sensor, const char* eventType);
  virtual bool isMuted() { return isMutedByHost() || isUnavailable(); }
  virtual SensorEventInfo* eventInfo() { return &info_; }
  virtual void removeSensor(SensorClient* sensor);
  // The smallest requested interval of the clients (none: a day), applied.
  virtual void updateInterval();
  virtual void setEventInfo(const SensorEventInfo& record) { info_.copyFrom(record); }
  virtual void start() {}
  virtual void applyInterval() {}
  virtual bool isMutedByHost() { return false; }
  virtual bool isUnavailable() = 0;
  virtual void stop() {}

  double interval() const { return interval_; }
  const std::vector<SensorClient*>& sensors() const { return sensors_; }
  bool hasSensor(const SensorClient* sensor) const;
  CoreGlobals* globals() const { return globals_; }

 protected:
  // Runs `fn` inside the entry guard of the first client's player (the
  // platform's callbacks enter it so); nothing without a client or when
  // the player is closed for entry; directly for a client of no player.
  template <class F>
  void enterFirstPlayer(F&& fn);
  void enterFirstPlayerImpl(void (*call)(void*), void* context);

 private:
  CoreGlobals* globals_;
  std::vector<SensorClient*> sensors_;
  double interval_ = kNoSensorInterval;
  SensorEventInfo info_;
};

template <class F>
void SensorEventSource::enterFirstPlayer(F&& fn) {
  using Fn = std::remove_reference_t<F>;
  enterFirstPlayerImpl([](void* c) { (*static_cast<Fn*>(c))(); }, &fn);
}

}  // namespace tq::ios
