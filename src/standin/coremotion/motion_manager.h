#pragma once
// The motion framework's stand-in: motion managers that report the device's
// acceleration and attitude at their update intervals.
//
// The readings are the host's: a scenario's `accelerometer` and `rotation`
// lines report them (`reportAcceleration`, `reportAttitude`). Each running
// update of a manager delivers the latest report on the main run loop, no
// sooner than its interval after its previous delivery; a report made
// while one waits replaces it (the device reports its state, not a queue of
// them), so a flood of reports costs no memory. A delivery is stamped with
// the host clock's uptime in seconds (the virtual clock in headless runs).
// The real framework hands its data to an operation queue; here the handler
// runs on the main thread, which is where the platform layer hops to.
//
// Main thread only.

#include <functional>
#include <memory>

namespace tq::standin::coremotion {

struct CMAcceleration {
  double x = 0, y = 0, z = 0;
};

struct CMQuaternion {
  double x = 0, y = 0, z = 0, w = 1;
};

struct CMAccelerometerData {
  double timestamp = 0;  // seconds of the device's uptime
  CMAcceleration acceleration;
};

struct CMDeviceMotion {
  double timestamp = 0;
  CMQuaternion quaternion;  // the attitude
};

class CMMotionManager {
 public:
  CMMotionManager();
  ~CMMotionManager();
  CMMotionManager(const CMMotionManager&) = delete;
  CMMotionManager& operator=(const CMMotionManager&) = delete;

  // Seconds; negative and NaN intervals count as 0 (the next turn).
  void setAccelerometerUpdateInterval(double seconds);
  double accelerometerUpdateInterval() const;
  void startAccelerometerUpdates(std::function<void(const CMAccelerometerData&)> handler);
  void stopAccelerometerUpdates();
  bool isAccelerometerActive() const;

  void setDeviceMotionUpdateInterval(double seconds);
  double deviceMotionUpdateInterval() const;
  void startDeviceMotionUpdates(std::function<void(const CMDeviceMotion&)> handler);
  void stopDeviceMotionUpdates();
  bool isDeviceMotionActive() const;

  struct Updates;

 private:
  std::unique_ptr<Updates> accelerometer_;
  std::unique_ptr<Updates> motion_;
};

// The device's state as the host reports it, to every running update.
void reportAcceleration(const CMAcceleration& a);
void reportAttitude(const CMQuaternion& q);
// How many managers run updates of either kind (tests).
int runningMotionUpdates();

}  // namespace tq::standin::coremotion
