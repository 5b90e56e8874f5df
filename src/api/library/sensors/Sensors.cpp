// The sensor events: every argument after the first three stored in the
// field of the same name, clones of the same class (the quaternion array
// shared), text forms without the event phase; the sensor classes'
// constructors check their caller (natives in sensor_natives.cpp).
#include "api/glint/events/AccelerometerEvent.h"
#include "api/glint/events/DeviceRotationEvent.h"
#include "api/glint/events/GeolocationEvent.h"
#include "api/glint/sensors/Accelerometer.h"
#include "api/glint/sensors/DeviceRotation.h"
#include "api/glint/sensors/Geolocation.h"
#include "bodies/Sensors.bodies.h"
#include "api/library/events/event_bodies.h"

namespace api::impl {

using api::glint_events::AccelerometerEvent;
using api::glint_events::DeviceRotationEvent;
using api::glint_events::Event;
using api::glint_events::GeolocationEvent;

namespace {

// Every toString in this file ends here. The names arrive as a pack and go on to formatEvent in
// the order given, so each caller decides which fields appear and in what order. They are plain
// text, so the compiler does not notice when a field is renamed and its name here is not.
template <class... Names>
String* sensorEventText(pc::Frame& f, pc::ObjectHandle self, pc::StrLit className, Names... names) {
  return natives::formatEvent(f, pc::Value::ofObject(self.p), "formatToString"_n, className, names...);
}

}  // namespace

// The timestamp comes first among the arguments, although it is the last
// field.
void AccelerometerEvent_ctor(pc::FrameOf<AccelerometerEvent>& f, NN<AccelerometerEvent> self,
                             String* type, bool bubbles, bool cancelable, double timestamp,
                             double accelerationX, double accelerationY, double accelerationZ) {
  // The base takes the three arguments common to all events before this class stores its own four
  // values.
  f.superConstruct<AccelerometerEvent::Base>(self, type, bubbles, cancelable);
  set_m_timestamp(self, timestamp);
  set_m_accelerationX(self, accelerationX);
  set_m_accelerationY(self, accelerationY);
  set_m_accelerationZ(self, accelerationZ);
}

// A new event is built through the constructor from what the getters return now, so values changed
// by the setters are carried over. The arguments must follow the constructor's order, timestamp
// before the accelerations: all four are doubles, and a swapped pair would still compile.
Event AccelerometerEvent_clone(pc::FrameOf<AccelerometerEvent>& f, NN<AccelerometerEvent> self) {
  return f.construct<AccelerometerEvent>(self.type(), self.bubbles(), self.cancelable(),
                                         self.timestamp(), self.accelerationX(),
                                         self.accelerationY(), self.accelerationZ());
}

// Seven names are listed: the three common ones, then the timestamp and the three axes, in the
// constructor's order. A field added to the event shows up in the text only if its name is added
// here too.
String* AccelerometerEvent_toString(pc::FrameOf<AccelerometerEvent>& f,
                                    NN<AccelerometerEvent> self) {
  return sensorEventText(f, self, "AccelerometerEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s,
                         "timestamp"_s, "accelerationX"_s, "accelerationY"_s, "accelerationZ"_s);
}

// DeviceRotationObject::dispatchUpdate fills its argument array in exactly this order: timestamp,
// roll, pitch, yaw, quaternion. Changing the order here means changing it there and in the clone
// below.
void DeviceRotationEvent_ctor(pc::FrameOf<DeviceRotationEvent>& f, NN<DeviceRotationEvent> self,
                              String* type, bool bubbles, bool cancelable, double timestamp,
                              double roll, double pitch, double yaw, builtin::Array quaternion) {
  f.superConstruct<DeviceRotationEvent::Base>(self, type, bubbles, cancelable);
  set_m_timestamp(self, timestamp);
  set_m_roll(self, roll);
  set_m_pitch(self, pitch);
  set_m_yaw(self, yaw);
  // The array is stored as handed in; its length and elements are not looked at here.
  set_m_quaternion(self, quaternion);
}

// Because the quaternion array is shared, an element written through the clone also changes the
// original. Assigning a whole new array through the setter affects only the event it is called on.
Event DeviceRotationEvent_clone(pc::FrameOf<DeviceRotationEvent>& f, NN<DeviceRotationEvent> self) {
  return f.construct<DeviceRotationEvent>(self.type(), self.bubbles(), self.cancelable(),
                                          self.timestamp(), self.roll(), self.pitch(), self.yaw(),
                                          self.quaternion());
}

// The quaternion is listed by name like the plain numbers; turning the array into text is left to
// formatEvent.
String* DeviceRotationEvent_toString(pc::FrameOf<DeviceRotationEvent>& f,
                                     NN<DeviceRotationEvent> self) {
  return sensorEventText(f, self, "DeviceRotationEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s,
                         "timestamp"_s, "roll"_s, "pitch"_s, "yaw"_s, "quaternion"_s);
}

// Here the timestamp is the last argument, unlike in the other two events, where it follows
// cancelable. GeolocationObject::dispatchUpdate relies on that. Eight doubles in a row give the
// compiler nothing to tell them apart by, so the order has to be kept by hand.
void GeolocationEvent_ctor(pc::FrameOf<GeolocationEvent>& f, NN<GeolocationEvent> self,
                           String* type, bool bubbles, bool cancelable, double latitude,
                           double longitude, double altitude, double horizontalAccuracy,
                           double verticalAccuracy, double speed, double heading,
                           double timestamp) {
  f.superConstruct<GeolocationEvent::Base>(self, type, bubbles, cancelable);
  // The values go in unchecked: an out-of-range latitude or a NaN speed is stored exactly as
  // passed.
  set_m_latitude(self, latitude);
  set_m_longitude(self, longitude);
  set_m_altitude(self, altitude);
  set_m_horizontalAccuracy(self, horizontalAccuracy);
  set_m_verticalAccuracy(self, verticalAccuracy);
  set_m_speed(self, speed);
  set_m_heading(self, heading);
  set_m_timestamp(self, timestamp);
}

// The eight readings must be passed in the constructor's order, with the timestamp at the end.
// Copying the pattern of the other clones, with the timestamp in fourth place, would shift every
// reading by one field without a compile error.
Event GeolocationEvent_clone(pc::FrameOf<GeolocationEvent>& f, NN<GeolocationEvent> self) {
  return f.construct<GeolocationEvent>(self.type(), self.bubbles(), self.cancelable(),
                                       self.latitude(), self.longitude(), self.altitude(),
                                       self.horizontalAccuracy(), self.verticalAccuracy(),
                                       self.speed(), self.heading(), self.timestamp());
}

// Eleven names are listed, in the constructor's order, so the timestamp closes the text here while
// it precedes the readings in the other two events.
String* GeolocationEvent_toString(pc::FrameOf<GeolocationEvent>& f, NN<GeolocationEvent> self) {
  return sensorEventText(f, self, "GeolocationEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s,
                         "latitude"_s, "longitude"_s, "altitude"_s, "horizontalAccuracy"_s,
                         "verticalAccuracy"_s, "speed"_s, "heading"_s, "timestamp"_s);
}

// --- plain field setters -------------------------------------------------------------

void AccelerometerEvent_set_accelerationX(pc::FrameOf<AccelerometerEvent>& f,
                                          NN<AccelerometerEvent> self, double value) {
  // Like the other setters below, this replaces one field of this event and does nothing else: no
  // range check, and no effect on the sensor that sent the event.
  set_m_accelerationX(self, value);
}
void AccelerometerEvent_set_accelerationY(pc::FrameOf<AccelerometerEvent>& f,
                                          NN<AccelerometerEvent> self, double value) {
  set_m_accelerationY(self, value);
}
void AccelerometerEvent_set_accelerationZ(pc::FrameOf<AccelerometerEvent>& f,
                                          NN<AccelerometerEvent> self, double value) {
  set_m_accelerationZ(self, value);
}
// Only the event's own copy changes. The sensor decides which readings are new from its separate
// lastTimestamp_, so writing here cannot suppress or repeat an update.
void AccelerometerEvent_set_timestamp(pc::FrameOf<AccelerometerEvent>& f,
                                      NN<AccelerometerEvent> self, double value) {
  set_m_timestamp(self, value);
}
void DeviceRotationEvent_set_timestamp(pc::FrameOf<DeviceRotationEvent>& f,
                                       NN<DeviceRotationEvent> self, double value) {
  set_m_timestamp(self, value);
}
// The angle and the quaternion are independent fields: setting roll, pitch or yaw does not
// recompute the quaternion, nor the other way round.
void DeviceRotationEvent_set_roll(pc::FrameOf<DeviceRotationEvent>& f, NN<DeviceRotationEvent> self,
                                  double value) {
  set_m_roll(self, value);
}
void DeviceRotationEvent_set_pitch(pc::FrameOf<DeviceRotationEvent>& f,
                                   NN<DeviceRotationEvent> self, double value) {
  set_m_pitch(self, value);
}
void DeviceRotationEvent_set_yaw(pc::FrameOf<DeviceRotationEvent>& f, NN<DeviceRotationEvent> self,
                                 double value) {
  set_m_yaw(self, value);
}
// This replaces the reference and leaves the elements of the earlier array alone, so a clone that
// shares that array keeps its values.
void DeviceRotationEvent_set_quaternion(pc::FrameOf<DeviceRotationEvent>& f,
                                        NN<DeviceRotationEvent> self, builtin::Array value) {
  set_m_quaternion(self, value);
}
void GeolocationEvent_set_latitude(pc::FrameOf<GeolocationEvent>& f, NN<GeolocationEvent> self,
                                   double value) {
  set_m_latitude(self, value);
}
void GeolocationEvent_set_longitude(pc::FrameOf<GeolocationEvent>& f, NN<GeolocationEvent> self,
                                    double value) {
  set_m_longitude(self, value);
}
void GeolocationEvent_set_altitude(pc::FrameOf<GeolocationEvent>& f, NN<GeolocationEvent> self,
                                   double value) {
  set_m_altitude(self, value);
}
void GeolocationEvent_set_horizontalAccuracy(pc::FrameOf<GeolocationEvent>& f,
                                             NN<GeolocationEvent> self, double value) {
  set_m_horizontalAccuracy(self, value);
}
void GeolocationEvent_set_verticalAccuracy(pc::FrameOf<GeolocationEvent>& f,
                                           NN<GeolocationEvent> self, double value) {
  set_m_verticalAccuracy(self, value);
}
void GeolocationEvent_set_speed(pc::FrameOf<GeolocationEvent>& f, NN<GeolocationEvent> self,
                                double value) {
  set_m_speed(self, value);
}
void GeolocationEvent_set_heading(pc::FrameOf<GeolocationEvent>& f, NN<GeolocationEvent> self,
                                  double value) {
  set_m_heading(self, value);
}
// As with the other events, the sensor's record of the last delivered reading is not touched.
void GeolocationEvent_set_timestamp(pc::FrameOf<GeolocationEvent>& f, NN<GeolocationEvent> self,
                                    double value) {
  set_m_timestamp(self, value);
}

// The dispatcher first, then the context check (application content only).
void Accelerometer_ctor(pc::FrameOf<api::glint_sensors::Accelerometer>& f, NN<api::glint_sensors::Accelerometer> self) {
  f.superConstruct<api::glint_sensors::Accelerometer::Base>(self, pc::Value::null());
  // _init throws security error 3205 unless the object's core is a player core running application
  // content. It connects nothing: the platform source is first reached when a listener is added.
  self._init();
}

// Same order as for the accelerometer. Support for the sensor is not tested here, so construction
// does not depend on isSupported.
void DeviceRotation_ctor(pc::FrameOf<api::glint_sensors::DeviceRotation>& f,
                         NN<api::glint_sensors::DeviceRotation> self) {
  f.superConstruct<api::glint_sensors::DeviceRotation::Base>(self, pc::Value::null());
  self._init();
}

// Location permission is not looked at here either. An object can be constructed while permission
// is denied; it is calls such as setRequestedUpdateInterval that then throw.
void Geolocation_ctor(pc::FrameOf<api::glint_sensors::Geolocation>& f, NN<api::glint_sensors::Geolocation> self) {
  f.superConstruct<api::glint_sensors::Geolocation::Base>(self, pc::Value::null());
  self._init();
}

}  // namespace api::impl
