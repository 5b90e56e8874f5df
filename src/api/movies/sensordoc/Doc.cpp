// A test movie whose document class listens to the sensors and the game
// controllers and traces what they deliver.
#include "bodies/Doc.bodies.h"

#include "api/movies/script_vectors.h"
#include "sensordoc/tq/sensordoc/Doc.h"
#include "sensordoc/tq/sensordoc/SandboxDoc.h"

namespace sensordoc::impl {

using tq_sensordoc::Doc;
using tq_sensordoc::SandboxDoc;

namespace {

// Runs `body`; an error it raises is traced as "<what> caught <text> <id>".
template <class F>
void caught(pc::Frame& f, pc::StrLit what, F body) {
  // Only a builtin::Error is handled here. A body that succeeds leaves no line, so a missing
  // "caught" line means the call was accepted. The body's result is dropped.
  f.tryCatch([&] { body(); }, pc::on<builtin::Error>([&](NN<builtin::Error> e) {
               pc::Value v = pc::Value::ofObject(e.p);
               imports::trace(f, what, "caught"_s, f.toString(e), f.get(v, "errorID"_n));
             }));
}

// Classes are looked up by their qualified script name at run time, so the checks below go through
// script properties and calls and not through typed C++ wrappers.
pc::Value cls(pc::Frame& f, pc::NameLit name) { return f.getDefinition(name); }

void listen(pc::Frame& f, pc::Value target, pc::StrLit type, pc::Value handler) {
  f.call(target, "addEventListener"_n, f.str(type), handler);
}

}  // namespace

// Sets up the sensors first, then the controllers, then two unrelated classes. The handlers do the
// rest of the work as events arrive, sharing the slots filled here and in the device handlers.
void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  pc::Value me = pc::Value::ofObject(self.p);
  pc::Value accelClass = cls(f, "glint.sensors::Accelerometer"_n);
  pc::Value rotationClass = cls(f, "glint.sensors::DeviceRotation"_n);
  pc::Value geoClass = cls(f, "glint.sensors::Geolocation"_n);
  pc::Value inputClass = cls(f, "glint.ui::GameInput"_n);
  // These are read from the classes themselves, before any sensor is constructed.
  imports::trace(f, "supported"_s, f.get(accelClass, "isSupported"_n), f.get(rotationClass, "isSupported"_n),
                 f.get(geoClass, "isSupported"_n), f.get(inputClass, "isSupported"_n));
  imports::trace(f, "permission"_s, f.get(geoClass, "permissionStatus"_n));

  pc::Value accel = f.construct(accelClass);
  pc::Value rotation = f.construct(rotationClass);
  pc::Value geo = f.construct(geoClass);
  // The slots keep the sensors reachable after the constructor returns; the accelerometer and
  // geolocation handlers also read theirs back.
  set__accel(self, accel);
  set__rotation(self, rotation);
  set__geo(self, geo);
  imports::trace(f, "muted"_s, f.get(accel, "muted"_n), f.get(rotation, "muted"_n), f.get(geo, "muted"_n));
  caught(f, "interval -1"_s, [&] { f.call(accel, "setRequestedUpdateInterval"_n, f.toValue(-1.0)); });
  // This check and the next run before permission is requested. The permission handler makes the
  // same two accesses again afterwards, so the trace shows both situations.
  caught(f, "geolocation interval"_s, [&] { f.call(geo, "setRequestedUpdateInterval"_n, f.toValue(100.0)); });
  caught(f, "geolocation accuracy"_s, [&] { f.get(geo, "desiredAccuracy"_n); });
  f.call(accel, "setRequestedUpdateInterval"_n, f.toValue(0.0));
  // 1e12 is far beyond what a 32-bit integer holds. The call is not wrapped, so an error would end
  // the constructor here; the next line then replaces the interval with 20.
  f.call(rotation, "setRequestedUpdateInterval"_n, f.toValue(1e12));
  f.call(rotation, "setRequestedUpdateInterval"_n, f.toValue(20.0));
  listen(f, accel, "update"_s, f.get(me, "onAccel"_n));
  listen(f, rotation, "update"_s, f.get(me, "onRotation"_n));
  // The geolocation listeners are added before requestPermission, so an event sent during that
  // call would still reach them.
  listen(f, geo, "permissionStatus"_s, f.get(me, "onPermission"_n));
  listen(f, geo, "status"_s, f.get(me, "onStatus"_n));
  listen(f, geo, "update"_s, f.get(me, "onLocation"_n));
  f.set(geo, "locationAlwaysUsePermission"_n, f.toValue(true));
  f.call(geo, "requestPermission"_n);
  // Marks the return from the request, so the trace order tells whether the permission event came
  // inside the call or after it.
  imports::trace(f, "asked"_s);

  pc::Value input = f.construct(inputClass);
  set__input(self, input);
  listen(f, input, "deviceAdded"_s, f.get(me, "onAdded"_n));
  listen(f, input, "deviceRemoved"_s, f.get(me, "onRemoved"_n));
  imports::trace(f, "devices"_s, f.get(inputClass, "numDevices"_n));
  caught(f, "device 0"_s, [&] { f.call(inputClass, "getDeviceAt"_n, f.toValue(0)); });
  caught(f, "static text"_s, [&] { f.construct(cls(f, "glint.text::StaticText"_n)); });
  // The class glue beside them: no profiler attached, and the encoding a
  // new connection takes from its class.
  pc::Value telemetry = cls(f, "glint.profiler::Telemetry"_n);
  imports::trace(f, "telemetry"_s, f.get(telemetry, "spanMarker"_n), f.get(telemetry, "connected"_n));
  pc::Value netClass = cls(f, "glint.net::NetConnection"_n);
  pc::Value before = f.construct(netClass);
  // One connection is made before the class default changes and one after, so the trace shows
  // whether the first keeps the encoding it was built with.
  f.set(netClass, "defaultObjectEncoding"_n, f.toValue(0));
  pc::Value after = f.construct(netClass);
  imports::trace(f, "encodings"_s, f.get(before, "objectEncoding"_n), f.get(after, "objectEncoding"_n));
  // The default belongs to the class, so leaving it at 0 would affect connections made later.
  f.set(netClass, "defaultObjectEncoding"_n, f.toValue(3));
}

// Until a device is removed this only traces the reading. The first reading after the removal
// checks the kept device and control once, then takes this listener off, so those checks are not
// repeated.
void Doc_onAccel(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  pc::Value v = pc::Value::ofObject(e.p);
  imports::trace(f, "accelerometer"_s, f.get(v, "accelerationX"_n), f.get(v, "accelerationY"_n),
                 f.get(v, "accelerationZ"_n), f.get(v, "timestamp"_n));
  if (!_removed(self)) return;
  pc::Value device = _device(self);
  caught(f, "kept value"_s, [&] { f.get(_control(self), "value"_n); });
  // Both steps share one guard: if setting "enabled" raises an error, stopCachingSamples is not
  // reached and a single line covers the two.
  caught(f, "kept enable"_s, [&] {
    f.set(device, "enabled"_n, f.toValue(true));
    f.call(device, "stopCachingSamples"_n);
  });
  imports::trace(f, "kept answers"_s, f.get(device, "numControls"_n), f.get(device, "id"_n),
                 f.call(device, "getControlAt"_n, f.toValue(0)), f.get(_control(self), "id"_n),
                 f.get(_control(self), "device"_n));
  // The last listener leaves from inside its own call: no event after it.
  f.call(_accel(self), "removeEventListener"_n, f.str("update"_s), f.get(pc::Value::ofObject(self.p), "onAccel"_n));
  imports::trace(f, "accelerometer left"_s, f.get(_accel(self), "muted"_n));
}

void Doc_onRotation(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  pc::Value v = pc::Value::ofObject(e.p);
  pc::Value q = f.get(v, "quaternion"_n);
  // Joining the quaternion with commas puts all its numbers into one field of the line.
  imports::trace(f, "rotation"_s, f.get(v, "roll"_n), f.get(v, "pitch"_n), f.get(v, "yaw"_n),
                 f.call(q, "join"_n, f.str(","_s)));
}

void Doc_onLocation(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  pc::Value v = pc::Value::ofObject(e.p);
  imports::trace(f, "location"_s, f.get(v, "latitude"_n), f.get(v, "longitude"_n), f.get(v, "altitude"_n),
                 f.get(v, "horizontalAccuracy"_n), f.get(v, "verticalAccuracy"_n), f.get(v, "speed"_n),
                 f.get(v, "heading"_n));
}

void Doc_onStatus(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  imports::trace(f, "status"_s, f.get(pc::Value::ofObject(e.p), "code"_n));
}

// Granted: the settings the permission guards answer now.
void Doc_onPermission(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  pc::Value geo = _geo(self);
  imports::trace(f, "permissionStatus"_s, f.get(pc::Value::ofObject(e.p), "status"_n),
                 f.get(cls(f, "glint.sensors::Geolocation"_n), "permissionStatus"_n));
  // Unlike in the constructor, these calls are not wrapped. An error would leave the handler, and
  // the "accuracy" line would be missing.
  f.set(geo, "desiredAccuracy"_n, f.str("nowhere"_s));
  f.call(geo, "setRequestedUpdateInterval"_n, f.toValue(20.0));
  imports::trace(f, "accuracy"_s, f.get(geo, "desiredAccuracy"_n), f.get(geo, "muted"_n));
}

// The order matters: caching is tried while the device has not yet been enabled here, then the
// device is enabled, its control is stored and listened to, and the cache limits are tried. It
// ends with a 3-sample cache running, which the change handler reads.
void Doc_onAdded(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  pc::Value device = f.get(pc::Value::ofObject(e.p), "device"_n);
  set__device(self, device);
  imports::trace(f, "deviceAdded"_s, f.get(device, "name"_n), f.get(device, "id"_n), f.get(device, "numControls"_n),
                 f.get(cls(f, "glint.ui::GameInput"_n), "numDevices"_n));
  caught(f, "disabled cache"_s, [&] {
    f.call(device, "startCachingSamples"_n, f.toValue(3),
           pc::Value::ofObject(tq::moviedocs::stringVector(f, {f.str("Button A"_s)}).p));
  });
  f.set(device, "enabled"_n, f.toValue(true));
  // The control is stored before its listener is added, because the change handler reads it from
  // the slot. The trace below fetches index 5 again to see whether the same object comes back.
  pc::Value control = f.call(device, "getControlAt"_n, f.toValue(5));
  set__control(self, control);
  imports::trace(f, "control"_s, f.get(control, "id"_n), f.get(control, "minValue"_n), f.get(control, "maxValue"_n),
                 f.strictEquals(control, f.call(device, "getControlAt"_n, f.toValue(5))));
  listen(f, control, "change"_s, f.get(pc::Value::ofObject(self.p), "onChange"_n));
  pc::Value one = pc::Value::ofObject(tq::moviedocs::stringVector(f, {f.str("Button A"_s)}).p);
  // One control at 8 bytes a value makes 4001 samples 32008 bytes, just past the limit.
  caught(f, "cache 4001"_s, [&] { f.call(device, "startCachingSamples"_n, f.toValue(4001), one); });
  caught(f, "cache 0"_s, [&] { f.call(device, "startCachingSamples"_n, f.toValue(0), one); });
  // The count of 3 is well within the limit, so the control's name is what this call tests.
  caught(f, "cache unknown"_s, [&] {
    f.call(device, "startCachingSamples"_n, f.toValue(3),
           pc::Value::ofObject(tq::moviedocs::stringVector(f, {f.str("Button Z"_s)}).p));
  });
  // The cache's limit is 32000 bytes, 8 a value: counts near 2^31 must not
  // wrap below it.
  String* a = f.str("Button A"_s);
  pc::Value eightControls = pc::Value::ofObject(tq::moviedocs::stringVector(f, {a, a, a, a, a, a, a, a}).p);
  pc::Value two = pc::Value::ofObject(tq::moviedocs::stringVector(f, {f.str("Button A"_s), f.str("Button B"_s)}).p);
  pc::Value none = pc::Value::ofObject(tq::moviedocs::stringVector(f, {}).p);
  // Worked sizes, at 8 bytes a value and counting repeated names: 4000 x 1 and 500 x 8 both come
  // to exactly 32000, while 501 x 8 gives 32064. In 32 bits, 536870912 x 8 and 268435456 x 2 x 8
  // are both 2^32 and would wrap to 0, and 2147483647 x 8 would wrap to -8. The last two cases try
  // an empty list and a null one.
  struct Limit {
    int32_t samples;
    pc::Value controls;
  } limits[] = {{4000, one},      {500, eightControls},      {501, eightControls}, {2147483647, one},
                {536870912, one}, {268435456, two},          {0, none},            {5, pc::Value::null()}};
  for (const Limit& l : limits) {
    // The label is built at run time, and the helper above takes only literals, so the catch is
    // written out here. It also traces success, so accepted and refused cases both leave a line.
    String* what = f.concat(f.str("limit "_s), f.toString(f.toValue(l.samples)));
    f.tryCatch(
        [&] {
          f.call(device, "startCachingSamples"_n, f.toValue(l.samples), l.controls);
          imports::trace(f, what, "cached"_s);
        },
        pc::on<builtin::Error>([&](NN<builtin::Error> e) {
          imports::trace(f, what, "caught"_s, f.get(pc::Value::ofObject(e.p), "errorID"_n));
        }));
  }
  caught(f, "samples into null"_s, [&] { f.call(device, "getCachedSamples"_n, pc::Value::null()); });
  // Starts the cache again with known settings after the trials above, whichever of them were
  // accepted.
  f.call(device, "startCachingSamples"_n, f.toValue(3), one);
}

void Doc_onChange(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  pc::Value control = _control(self);
  // A new byte array for each event makes its length show what this call alone wrote. Three
  // samples of one control at 8 bytes a value would be 24 bytes.
  pc::Value bytes = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
  pc::Value n = f.call(_device(self), "getCachedSamples"_n, bytes);
  imports::trace(f, "change"_s, f.get(control, "id"_n), f.get(control, "value"_n), n, f.get(bytes, "length"_n));
}

// The device and control slots are not cleared, because the accelerometer handler still uses both
// after the removal.
void Doc_onRemoved(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  pc::Value device = f.get(pc::Value::ofObject(e.p), "device"_n);
  imports::trace(f, "deviceRemoved"_s, f.get(device, "id"_n), f.strictEquals(device, _device(self)),
                 f.get(cls(f, "glint.ui::GameInput"_n), "numDevices"_n));
  caught(f, "removed value"_s, [&] { f.get(_control(self), "value"_n); });
  caught(f, "removed cache"_s, [&] { f.call(device, "stopCachingSamples"_n); });
  imports::trace(f, "removed answers"_s, f.get(device, "numControls"_n), f.get(device, "enabled"_n),
                 f.get(_control(self), "id"_n));
  // Set last, once this handler's own checks are done; it is what lets the next accelerometer
  // event run its checks on the kept objects.
  set__removed(self, true);
}

// Each construction has its own guard, so an error from one does not stop the next from being
// tried. The objects are dropped and nothing is listened to: the errors are the only output.
void SandboxDoc_ctor(pc::FrameOf<SandboxDoc>& f, NN<SandboxDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  caught(f, "accelerometer"_s, [&] { f.construct(cls(f, "glint.sensors::Accelerometer"_n)); });
  caught(f, "rotation"_s, [&] { f.construct(cls(f, "glint.sensors::DeviceRotation"_n)); });
  caught(f, "geolocation"_s, [&] { f.construct(cls(f, "glint.sensors::Geolocation"_n)); });
}

}  // namespace sensordoc::impl
