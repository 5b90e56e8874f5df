// Accelerometer, DeviceRotation and Geolocation: listener counting, the
// connection to the platform's source, the sampling timer and the events
// made from readings, muted changes and permission answers.
#include <cmath>
#include <cstring>
#include <limits>

#include "Sensors.native.h"
#include "player/script/native_checks.h"
#include "gc/collector/collector.h"
#include "api/library/permissions/permission_manager_natives.h"
#include "ios/permissions/platform_permissions.h"
#include "ios/sensors/sensor_sources.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/timer_manager.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/array/array_object.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/toplevel.h"

namespace api::natives {

using namespace tq;

namespace {

// Each number goes to dispatchFromPlayer together with an argument array laid out for that class's
// constructor, so a number and its array belong together.
constexpr uint32_t kAccelerometerEventClass = 369;
constexpr uint32_t kDeviceRotationEventClass = 370;
constexpr uint32_t kGeolocationEventClass = 371;
constexpr uint32_t kSensorStatusEventClass = 339;
constexpr uint32_t kSensorPermissionEventClass = 335;
// The player's smallest sensor interval on this platform.
constexpr double kMinimumSensorIntervalMs = 15;

// Null when the object's core is not a player core; the helpers below test for that instead of
// assuming it.
PlayerScriptCore* sensorCore(ScriptObject* o) { return dynamic_cast<PlayerScriptCore*>(o->core()); }

CorePlayer* sensorPlayerOf(ScriptObject* o) {
  PlayerScriptCore* core = sensorCore(o);
  return core ? core->player() : nullptr;
}

// Any step of the chain may be null, and then there is no factory, which callers treat as having
// no source.
PlatformObjectFactory* factoryOf(ScriptObject* o) {
  CorePlayer* player = sensorPlayerOf(o);
  CoreGlobals* globals = player ? player->globals() : nullptr;
  return globals ? globals->platformFactory() : nullptr;
}

bool mainPlayer(ScriptObject* o) {
  PlayerScriptCore* core = sensorCore(o);
  return core && core->isPrimordial();
}

Atom number(ScriptObject* o, double v) { return atomFromDouble(o->core()->collector(), v); }

// The system's answers are the main thread's: a worker's code reads
// "denied" (as the camera classes answer there).
int32_t locationStatus(ScriptObject* o) {
  if (!mainPlayer(o)) return ios::kPermissionDenied;
  ios::PlatformPermissions* p = ios::getPlatformPermissions();
  // Without a platform permission object the status is unknown, which requireLocationPermission
  // treats as not granted.
  return p ? p->getStatus(ios::kPermissionLocation) : ios::kPermissionUnknown;
}

// The sampling tick: holds its sensor weakly (a collected sensor's timer
// clears itself). When the player's table lets it go on its own (its
// clear of all timers, a clear by id) the sensor stops naming it before
// it is freed.
class SensorSampleTimer final : public PlayerTimer {
 public:
  SensorSampleTimer(double intervalMs, const void* securityContext, SensorObject* sensor)
      : PlayerTimer(intervalMs, true, sensor, securityContext), sensor_(gcGetWeakRef(sensor)) {}
  void checkTarget() override {
    if (!sensor_->peek()) clear();
  }
  // The sensor is told which timer is going, because by then it may already name a newer one.
  void dropped() override {
    if (auto* s = static_cast<SensorObject*>(sensor_->peek())) s->timerDropped(this);
  }
  void fire() override {
    if (auto* s = static_cast<SensorObject*>(sensor_->get())) s->poll();
    else clear();
  }

 private:
  // This reads as null once the sensor has been collected, so each use tests it first; fire() then
  // clears the timer instead of polling.
  GCWeakRef* sensor_;
};

}  // namespace

// What the source holds of a sensor object: plain memory the object owns.
class SensorObject::Link final : public ios::SensorClient {
 public:
  explicit Link(SensorObject* owner) : owner_(owner) {}
  double requestedInterval() const override { return owner_->requestedInterval(); }
  void dispatchMutedStatus(bool muted) override { owner_->dispatchMutedStatus(muted); }
  void dispatchPermissionStatus(const char* name) override { owner_->dispatchPermissionStatus(name); }
  bool permissionRequestPending() const override { return owner_->permissionRequestPending(); }
  CorePlayer* sensorPlayer() const override { return sensorPlayerOf(owner_); }
  // Forgetting the source here keeps a later leave() from calling into a source that no longer
  // exists.
  void sourceGone() override { source_ = nullptr; }

  // The source it is registered with (null while not).
  ios::SensorEventSource* source() const { return source_; }
  // source_ is set before addSensor runs, so a call back from inside it already finds the link
  // registered. The listener's type name goes along so that the source can tell how to start.
  void registerWith(ios::SensorEventSource* s, const char* type) {
    source_ = s;
    s->addSensor(this, type);
  }
  // source_ is cleared before removeSensor is called, so a nested or second leave() does nothing.
  // That matters because both disconnect() and the destructor call it.
  void leave() {
    ios::SensorEventSource* s = source_;
    source_ = nullptr;
    if (s) s->removeSensor(this);
  }

 private:
  // A bare pointer is enough: the owner holds the link in a unique_ptr and makes it leave the
  // source in its destructor, so the source is not left with a link to a dead object.
  SensorObject* owner_;
  ios::SensorEventSource* source_ = nullptr;
};

// Starting lastTimestamp_ at minus infinity makes the first real stamp count as new, even 0 or a
// negative one.
SensorObject::SensorObject(DispatchTable* table, ScriptObject* delegate)
    : EventDispatcherObject(table, delegate),
      link_(std::make_unique<Link>(this)),
      lastTimestamp_(-std::numeric_limits<double>::infinity()) {}

// Its timer holds it weakly and clears itself; the player may be gone by
// now, so only the link is touched.
SensorObject::~SensorObject() {
  if (link_) link_->leave();
}

// Only the timer is a collected object that needs tracing here; the link is plain memory.
bool SensorObject::gcTrace(Collector* c, size_t cursor) {
  timer_.trace(c);
  return EventDispatcherObject::gcTrace(c, cursor);
}

bool SensorObject::onMainPlayer() { return mainPlayer(this); }

void SensorObject::_init() {
  PlayerScriptCore* core = sensorCore(this);
  if (!core || !core->isApplicationContent()) toplevel()->throwError(kSecurityErrorClassNumber, 3205);
}

// A worker gets null, so its listeners are still counted but nothing is ever registered.
ios::SensorEventSource* SensorObject::source() { return onMainPlayer() ? sourceOfKind() : nullptr; }

// Clearing connected_ lets the next listener added register again.
void SensorObject::disconnect() {
  connected_ = false;
  link_->leave();
}

void SensorObject::startTimer() {
  CorePlayer* player = sensorPlayerOf(this);
  TimerManager* timers = player ? player->timers() : nullptr;
  if (!timers) return;
  Collector* c = core()->collector();
  // The timer's period is taken from requestedInterval_ at this moment, which is why
  // requestInterval replaces a running timer.
  auto* timer = new (c) SensorSampleTimer(requestedInterval_, currentSecurityContext(toplevel()), this);
  // The timer is named before the table receives it, so timerDropped can recognise it from the
  // start.
  timer_.set(c, this, timer);
  timers->addTimer(timer);
}

void SensorObject::timerDropped(PlayerTimer* timer) {
  // The comparison protects a newer timer: a late notice about an old one leaves timer_ as it is.
  if (timer_.get() == timer) timer_ = nullptr;
}

void SensorObject::stopTimer() {
  // clear() may come back through dropped() and null timer_ itself; the local pointer and the
  // repeated assignment below make that harmless.
  if (PlayerTimer* t = timer_.get()) t->clear();
  timer_ = nullptr;
}

void SensorObject::addEventListener(String* type, pc::ObjectHandle listener, bool useCapture, int32_t priority,
                                    bool useWeakReference) {
  // When addListener reports false the counts stay put, so they move only for listeners really
  // added.
  if (!addListener(type, listener, useCapture, priority, useWeakReference)) return;
  const char* name = type ? eventTypeOf(type) : "";
  const bool status = std::strcmp(name, "status") == 0;
  const bool update = std::strcmp(name, "update") == 0;
  // Taken before the count is raised; afterwards the first "update" listener could not be told
  // from a later one without comparing with 1.
  const bool firstUpdate = update && updateListeners_ == 0;
  ios::SensorEventSource* s = source();
  if (s && !connected_) {
    // A "permissionStatus" listener registers without starting the sensor.
    link_->registerWith(s, name);
    connected_ = true;
  }
  if (status) ++statusListeners_;
  if (update) ++updateListeners_;
  // The timer starts last, once the link and the count are in place, since poll() returns early
  // when either is missing.
  if (firstUpdate) startTimer();
}

void SensorObject::removeEventListener(String* type, pc::ObjectHandle listener, bool useCapture) {
  // A listener that was not registered must not lower a count, or the sensor would stop while
  // others still listen.
  if (!removeListener(type, listener, useCapture)) return;
  const char* name = type ? eventTypeOf(type) : "";
  if (std::strcmp(name, "status") == 0 && statusListeners_ > 0) --statusListeners_;
  if (std::strcmp(name, "update") == 0 && updateListeners_ > 0) {
    if (--updateListeners_ == 0) stopTimer();
  }
  // The timer depends on the "update" count alone, the connection on both counts. With one
  // listener of each type, removing the "update" one stops the timer but keeps the link, so muted
  // changes still arrive.
  if (connected_ && statusListeners_ == 0 && updateListeners_ == 0) disconnect();
}

void SensorObject::poll() {
  // The link's source is used rather than source(), so polling reaches only a source this object
  // is registered with, and ends quietly after sourceGone().
  ios::SensorEventSource* s = link_->source();
  if (!s) return;
  const ios::SensorEventInfo* info = s->eventInfo();
  const double stamp = info->timestamp();
  // NaN (no reading yet) is never later than anything.
  if (!(stamp > lastTimestamp_)) return;
  // This return comes before lastTimestamp_ is stored, so a reading withheld while muted still
  // counts as new at the first tick after unmuting.
  if (s->isMuted() || updateListeners_ == 0) return;
  // Stored before the dispatch, so a poll made from inside a listener does not deliver the same
  // reading again.
  lastTimestamp_ = stamp;
  double eventTime;
  if (firstSample_) {
    // The first delivered reading ties the two clocks together. If the player's time is 5000 and
    // the stamp 90000, the event carries 5000; a later stamp of 90020 gives 5000 + (90020 - 90000)
    // = 5020. The pair is kept for the object's lifetime, across timer restarts.
    firstSample_ = false;
    CorePlayer* player = sensorPlayerOf(this);
    firstPlayerTime_ = player ? double(player->currentTime()) : 0;
    firstPlatformTime_ = stamp;
    eventTime = firstPlayerTime_;
  } else {
    eventTime = firstPlayerTime_ + (stamp - firstPlatformTime_);
  }
  // A copy: a listener may leave and take the source with it.
  ios::SensorEventInfo reading(info->valueCount());
  reading.copyFrom(*info);
  dispatchUpdate(reading, eventTime);
}

void SensorObject::requestInterval(double interval) {
  // Thrown before anything is changed, so the earlier interval stays in force. NaN is not less
  // than 0 and passes on to the next step.
  if (interval < 0) toplevel()->throwArgumentError(1508, {core()->internStringUTF8("interval")});
  // Truncated to an unsigned 32-bit count (NaN as 0, beyond it its largest).
  const double truncated = std::isnan(interval) ? 0 : std::trunc(std::min(interval, 4294967295.0));
  // The truncated value is then raised to the minimum: 0, NaN and 14.9 all become 15, while 20.9
  // becomes 20.
  requestedInterval_ = std::max(truncated, kMinimumSensorIntervalMs);
  // A running timer keeps its old period, so it is replaced. With no timer the new value simply
  // waits for the next startTimer().
  if (timer_.get()) {
    stopTimer();
    if (updateListeners_ > 0) startTimer();
  }
  // This comes after requestedInterval_ is stored, because the link answers requestedInterval()
  // from that field.
  if (ios::SensorEventSource* s = link_->source()) s->updateInterval();
}

bool SensorObject::get_muted() {
  ios::SensorEventSource* s = source();
  // Having no source reads as muted.
  return !s || s->isMuted();
}

void SensorObject::dispatchMutedStatus(bool muted) {
  const char* type = internEventType("status");
  // Checked first, so no strings are made when nobody listens.
  if (!dispatcher()->hasEventListener(type)) return;
  ScriptCore* c = core();
  // Slot 0 is a null placeholder that the count passed below leaves out: six slots, five
  // arguments. The last two are the code, such as "Accelerometer.Muted", and the text "status"
  // once more.
  Atom argv[6] = {kNullObjectAtom, c->internStringUTF8("status")->toAtom(), kFalseAtom, kFalseAtom,
                  c->internStringUTF8(statusCode(muted))->toAtom(), c->internStringUTF8("status")->toAtom()};
  dispatchFromPlayer(kSensorStatusEventClass, 5, argv);
}

void SensorObject::dispatchPermissionStatus(const char* name) {
  // Cleared before the event goes out, so a listener that asks for permission again sets the flag
  // anew and it stays set.
  permissionRequested_ = false;
  ScriptCore* c = core();
  Atom argv[5] = {kNullObjectAtom, c->internStringUTF8("permissionStatus")->toAtom(), kFalseAtom, kFalseAtom,
                  c->internStringUTF8(name)->toAtom()};
  dispatchFromPlayer(kSensorPermissionEventClass, 4, argv);
}

// ---- The three kinds --------------------------------------------------------------

ios::SensorEventSource* AccelerometerObject::sourceOfKind() {
  PlatformObjectFactory* f = factoryOf(this);
  return f ? static_cast<ios::SensorEventSource*>(f->getAccelerometerSource()) : nullptr;
}

void AccelerometerObject::dispatchUpdate(const ios::SensorEventInfo& r, double timestamp) {
  if (!dispatcher()->hasEventListener(internEventType("update"))) return;
  // Slots 4 to 7 follow the AccelerometerEvent constructor: the timestamp, then record values 0, 1
  // and 2 as x, y and z.
  Atom argv[8] = {kNullObjectAtom,         core()->internStringUTF8("update")->toAtom(),
                  kFalseAtom,              kFalseAtom,
                  number(this, timestamp), number(this, r.value(0)),
                  number(this, r.value(1)), number(this, r.value(2))};
  dispatchFromPlayer(kAccelerometerEventClass, 7, argv);
}

ios::SensorEventSource* DeviceRotationObject::sourceOfKind() {
  PlatformObjectFactory* f = factoryOf(this);
  return f ? static_cast<ios::SensorEventSource*>(f->getDeviceRotationSource()) : nullptr;
}

// Record: roll, yaw, pitch, w, x, y, z. A quaternion all zeros or with a
// component of exactly 1 or -1 is no rotation to report.
void DeviceRotationObject::dispatchUpdate(const ios::SensorEventInfo& r, double timestamp) {
  ArrayObject* quaternion = newArrayOf(toplevel(), 4);
  bool allZero = true, unit = false;
  for (uint32_t i = 0; i < 4; ++i) {
    // The three angles fill record values 0 to 2, so the quaternion starts at 3: i = 0 reads w and
    // i = 3 reads z from value 6.
    const double q = r.value(3 + i);
    allZero = allZero && q == 0;
    unit = unit || q == 1 || q == -1;
    quaternion->setUintProperty(i, number(this, q));
  }
  // (0, 0, 0, 0) and (1, 0, 0, 0) are dropped, (0.5, 0.5, 0.5, 0.5) goes through. poll() has
  // already stored the stamp, so a dropped reading is not tried again.
  if (allZero || unit) return;
  if (!dispatcher()->hasEventListener(internEventType("update"))) return;
  // Record values 2 and 1 are swapped on purpose: the record holds yaw before pitch, the event
  // constructor takes pitch before yaw.
  Atom argv[9] = {kNullObjectAtom,          core()->internStringUTF8("update")->toAtom(),
                  kFalseAtom,               kFalseAtom,
                  number(this, timestamp),  number(this, r.value(0)),
                  number(this, r.value(2)), number(this, r.value(1)),
                  quaternion->toAtom()};
  dispatchFromPlayer(kDeviceRotationEventClass, 8, argv);
}

ios::SensorEventSource* GeolocationObject::sourceOfKind() {
  PlatformObjectFactory* f = factoryOf(this);
  return f ? static_cast<ios::SensorEventSource*>(f->getGeolocationSource()) : nullptr;
}

// The cast of a null source is null again, so callers need only one test for a worker, a missing
// factory or a source of another type.
ios::GeolocationEventSource* GeolocationObject::geolocation() {
  return dynamic_cast<ios::GeolocationEventSource*>(source());
}

void GeolocationObject::dispatchUpdate(const ios::SensorEventInfo& r, double timestamp) {
  if (!dispatcher()->hasEventListener(internEventType("update"))) return;
  // Record values 0 to 6 run from latitude to heading in the constructor's order, and the
  // timestamp takes the last slot.
  Atom argv[12] = {kNullObjectAtom,          core()->internStringUTF8("update")->toAtom(),
                   kFalseAtom,               kFalseAtom,
                   number(this, r.value(0)), number(this, r.value(1)),
                   number(this, r.value(2)), number(this, r.value(3)),
                   number(this, r.value(4)), number(this, r.value(5)),
                   number(this, r.value(6)), number(this, timestamp)};
  dispatchFromPlayer(kGeolocationEventClass, 11, argv);
}

void GeolocationObject::requireLocationPermission() {
  const int32_t status = locationStatus(this);
  if (status == ios::kPermissionGranted || status == ios::kPermissionOnlyWhenInUse) return;
  throwPermissionError(this, "Geolocation");
}

// The permission comes first, so without it a negative interval raises the permission error, not
// the argument error, and the stored interval is unchanged.
void GeolocationObject::requestInterval(double interval) {
  requireLocationPermission();
  SensorObject::requestInterval(interval);
}

namespace {
// Content of version 68 or lower asks for the always-use permission.
bool oldContent(ScriptObject* o) {
  CorePlayer* p = sensorPlayerOf(o);
  return p && p->getRootMovieVersion() <= 68;
}
}  // namespace

void GeolocationObject::requestPermission() {
  // Set before the source is asked, because the link reports permissionRequestPending() from this
  // flag; dispatchPermissionStatus clears it with the answer.
  setPermissionRequested(true);
  ios::GeolocationEventSource* s = geolocation();
  if (!s) return;
  // The always-use choice has to reach the source before the request that depends on it.
  if (oldContent(this)) s->setLocationAlwaysUsePermission(true);
  s->requestPermission();
}

// Old content reads true whatever the source holds; other content without a source reads false.
bool GeolocationObject::get_locationAlwaysUsePermission() {
  if (oldContent(this)) return true;
  ios::GeolocationEventSource* s = geolocation();
  return s && s->locationAlwaysUsePermission();
}

void GeolocationObject::set_locationAlwaysUsePermission(bool value) {
  // For old content the passed value has no effect: false is still sent as true.
  if (ios::GeolocationEventSource* s = geolocation()) s->setLocationAlwaysUsePermission(oldContent(this) || value);
}

String* GeolocationObject::get_desiredAccuracy() {
  requireLocationPermission();
  ios::GeolocationEventSource* s = geolocation();
  // Without a source the answer is the same name the setter falls back to.
  return core()->internStringUTF8(s ? s->desiredAccuracy() : ios::kAccuracyNames[1]);
}

void GeolocationObject::set_desiredAccuracy(String* value) {
  requireLocationPermission();
  ios::GeolocationEventSource* s = geolocation();
  if (!s) return;
  // Matched by identity with the interned constants; any other string is
  // the best accuracy.
  const char* name = ios::kAccuracyNames[1];
  // A null value matches nothing and so also selects the default chosen above.
  for (const char* candidate : ios::kAccuracyNames)
    if (value && value == core()->internStringUTF8(candidate)) name = candidate;
  s->setDesiredAccuracy(name);
}

bool GeolocationObject::get_pausesLocationUpdatesAutomatically() {
  requireLocationPermission();
  ios::GeolocationEventSource* s = geolocation();
  // Without a source this reads true.
  return !s || s->pausesLocationUpdatesAutomatically();
}

void GeolocationObject::set_pausesLocationUpdatesAutomatically(bool value) {
  requireLocationPermission();
  if (ios::GeolocationEventSource* s = geolocation()) s->setPausesLocationUpdatesAutomatically(value);
}

// ---- Class objects ------------------------------------------------------------------

namespace {
// The same chain as factoryOf, but starting from a class object, since support is asked before any
// sensor exists.
PlatformObjectFactory* classFactory(ClassClosure* c) {
  auto* core = dynamic_cast<PlayerScriptCore*>(c->core());
  CorePlayer* player = core ? core->player() : nullptr;
  return player && player->globals() ? player->globals()->platformFactory() : nullptr;
}
}  // namespace

bool AccelerometerClass::get_isSupported() {
  PlatformObjectFactory* f = classFactory(this);
  return f && f->accelerometerSupported();
}

bool DeviceRotationClass::get_isSupported() {
  PlatformObjectFactory* f = classFactory(this);
  return f && f->deviceRotationSupported();
}

// This tells whether the device offers the sensor, not whether its use is permitted; that is
// permissionStatus below.
bool GeolocationClass::get_isSupported() {
  PlatformObjectFactory* f = classFactory(this);
  return f && f->geolocationSupported();
}

// No permission is required to read this, so content can check it before asking. In a worker it
// gives the name for denied.
String* GeolocationClass::get_permissionStatus() {
  return core()->internStringUTF8(ios::permissionStatusName(locationStatus(this)));
}

}  // namespace api::natives
