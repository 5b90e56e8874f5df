/*
 * Keeps the latest reading for each running kind of update and hands it to the handler from a run
 * loop timer, spaced by the update's interval. Starting an update puts its record on a
 * process-wide list; a host report walks that list, overwrites the stored reading and schedules
 * the timer, whose delivery calls the handler. Stopping, or destroying the manager, takes the
 * record off the list and cancels its timer, which keeps the list's bare pointers valid.
 */
#include "standin/coremotion/motion_manager.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "standin/corefoundation/run_loop.h"
#include "standin/host/host_clock.h"

namespace tq::standin::coremotion {

// One kind of update of one manager: its interval, its handler while
// running, the report waiting for its delivery and the timer that delivers.
struct CMMotionManager::Updates {
  int64_t intervalMicros = 0;
  std::function<void(const CMAccelerometerData&)> onAcceleration;
  std::function<void(const CMDeviceMotion&)> onMotion;
  bool running = false;
  bool waiting = false;
  CMAcceleration acceleration;
  CMQuaternion attitude;
  // INT64_MIN means nothing was delivered yet. Stopping does not reset it, so a restarted update
  // still keeps its distance from the last delivery.
  int64_t lastDelivery = INT64_MIN;
  Ref<CFRunLoopTimer> timer;
  // Cleared when the manager goes, so a handler that deletes it is safe.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  ~Updates() {
    *alive = false;
    cancel();
  }
  void cancel() {
    if (timer) {
      timer->invalidate();
      timer = nullptr;
    }
    waiting = false;
  }
  // With an interval of 50000 and a last delivery at 0, a report at 10000 is due at 50000, and one
  // at 200000 at once.
  int64_t dueAt(int64_t now) const {
    if (lastDelivery == INT64_MIN) return now;
    return std::max(now, lastDelivery + intervalMicros);
  }
  void schedule();
  void deliver();
};

namespace {

std::vector<CMMotionManager::Updates*>& running() {
  // Never freed, so a manager destroyed among the statics at exit can still take itself off the
  // list.
  static auto* list = new std::vector<CMMotionManager::Updates*>();
  return *list;
}

int64_t intervalFrom(double seconds) {
  // Written as a negation because NaN fails every comparison and so ends here too.
  if (!(seconds > 0)) return 0;
  const double micros = seconds * 1e6;
  // Capped before the cast, which is undefined for a double beyond int64_t. Half the maximum
  // leaves dueAt room to add the last delivery's time.
  return micros >= 9.0e18 ? INT64_MAX / 2 : int64_t(micros);
}

void setRunning(CMMotionManager::Updates* u, bool on) {
  auto& list = running();
  // Erased even when starting, so a second start replaces the handler without listing the record
  // twice.
  std::erase(list, u);
  if (on) list.push_back(u);
  u->running = on;
  if (!on) u->cancel();
}

}  // namespace

void CMMotionManager::Updates::schedule() {
  waiting = true;
  const int64_t at = dueAt(host::hostClock().nowMicros());
  if (timer) {
    timer->setNextFireMicros(at);
    return;
  }
  // The callback's `this` may dangle by the time it fires, so the flag is checked before any
  // member is touched.
  std::weak_ptr<bool> live = alive;
  timer = Ref<CFRunLoopTimer>(new CFRunLoopTimer(at, 0, [this, live](CFRunLoopTimer*) {
    if (auto l = live.lock(); l && *l) deliver();
  }));
  CFRunLoop::main()->addSource(timer);
}

void CMMotionManager::Updates::deliver() {
  // Dropped before the handler runs, so a report made inside the handler gets a timer of its own.
  timer = nullptr;
  if (!waiting || !running) return;
  waiting = false;
  const int64_t now = host::hostClock().nowMicros();
  lastDelivery = now;
  const double stamp = double(now) / 1e6;
  // Copies: the handler may stop the updates or delete the manager.
  if (onAcceleration) {
    auto handler = onAcceleration;
    handler(CMAccelerometerData{stamp, acceleration});
  } else if (onMotion) {
    auto handler = onMotion;
    handler(CMDeviceMotion{stamp, attitude});
  }
}

CMMotionManager::CMMotionManager()
    : accelerometer_(std::make_unique<Updates>()), motion_(std::make_unique<Updates>()) {
  // The framework's default: 100 Hz.
  accelerometer_->intervalMicros = motion_->intervalMicros = 10000;
}

CMMotionManager::~CMMotionManager() {
  setRunning(accelerometer_.get(), false);
  setRunning(motion_.get(), false);
}

void CMMotionManager::setAccelerometerUpdateInterval(double seconds) {
  accelerometer_->intervalMicros = intervalFrom(seconds);
  // A timer exists only while a report waits, so this moves that report to the new interval and
  // never causes a delivery without one.
  if (accelerometer_->timer) accelerometer_->schedule();
}

double CMMotionManager::accelerometerUpdateInterval() const { return double(accelerometer_->intervalMicros) / 1e6; }

void CMMotionManager::startAccelerometerUpdates(std::function<void(const CMAccelerometerData&)> handler) {
  accelerometer_->onAcceleration = std::move(handler);
  setRunning(accelerometer_.get(), true);
}

void CMMotionManager::stopAccelerometerUpdates() {
  setRunning(accelerometer_.get(), false);
  accelerometer_->onAcceleration = nullptr;
}

bool CMMotionManager::isAccelerometerActive() const { return accelerometer_->running; }

void CMMotionManager::setDeviceMotionUpdateInterval(double seconds) {
  motion_->intervalMicros = intervalFrom(seconds);
  if (motion_->timer) motion_->schedule();
}

double CMMotionManager::deviceMotionUpdateInterval() const { return double(motion_->intervalMicros) / 1e6; }

void CMMotionManager::startDeviceMotionUpdates(std::function<void(const CMDeviceMotion&)> handler) {
  motion_->onMotion = std::move(handler);
  setRunning(motion_.get(), true);
}

void CMMotionManager::stopDeviceMotionUpdates() {
  setRunning(motion_.get(), false);
  motion_->onMotion = nullptr;
}

bool CMMotionManager::isDeviceMotionActive() const { return motion_->running; }

void reportAcceleration(const CMAcceleration& a) {
  for (CMMotionManager::Updates* u : running())
    if (u->onAcceleration) {
      u->acceleration = a;
      u->schedule();
    }
}

void reportAttitude(const CMQuaternion& q) {
  for (CMMotionManager::Updates* u : running())
    if (u->onMotion) {
      u->attitude = q;
      u->schedule();
    }
}

// Counts running updates: a manager running both kinds counts as two.
int runningMotionUpdates() { return int(running().size()); }

}  // namespace tq::standin::coremotion
