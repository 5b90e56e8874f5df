// Application, window and status events: setters of their fields, clone
// through the constructor, toString by formatToString.
#include "bodies/AppEvents.bodies.h"
#include "api/glint/events/ActivityEvent.h"
#include "api/glint/events/FullScreenEvent.h"
#include "api/glint/events/PermissionEvent.h"
#include "api/glint/events/StageOrientationEvent.h"
#include "api/glint/events/StatusEvent.h"
#include "api/glint/events/ThrottleEvent.h"
#include "api/glint/events/NativeWindowBoundsEvent.h"
#include "api/glint/events/NativeWindowDisplayStateEvent.h"
#include "api/glint/events/InvokeEvent.h"
#include "api/glint/events/BrowserInvokeEvent.h"
#include "api/glint/events/RemoteNotificationEvent.h"
#include "api/glint/events/AudioOutputChangeEvent.h"
#include "api/glint/events/VsyncStateChangeAvailabilityEvent.h"
#include "api/glint/events/StageVideoEvent.h"
#include "api/glint/events/StageVideoAvailabilityEvent.h"
#include "api/glint/events/VideoEvent.h"
#include "api/glint/events/VideoTextureEvent.h"
#include "api/glint/events/MediaEvent.h"
#include "api/glint/events/LocationChangeEvent.h"
#include "api/glint/events/HTMLUncaughtScriptExceptionEvent.h"
#include "api/glint/events/WebViewDrawEvent.h"
#include "event_bodies.h"

namespace api::impl {

using namespace api::glint_events;

namespace {
// The names go on in the order the caller lists them. The class name is a literal, so a subclass
// that inherits a toString is shown under the name of the class that defined it, not its own.
template <class... Names>
String* appEventText(pc::Frame& f, pc::Value self, pc::StrLit className, Names... names) {
  return natives::formatEvent(f, self, "formatToString"_n, className, names...);
}
}  // namespace

void ActivityEvent_set_activating(pc::FrameOf<ActivityEvent>& f, NN<ActivityEvent> self, bool value) {
  set__activating(self, value);
}

// A copy is a newly constructed event, not a duplicate of the record, so it carries only what is
// passed here. dispatchEvent relies on this when it is given an event that already has a target:
// it sends the clone instead. The class is fixed too, so a subclass without its own clone comes
// back as a plain ActivityEvent.
Event ActivityEvent_clone(pc::FrameOf<ActivityEvent>& f, NN<ActivityEvent> self) {
  return f.construct<ActivityEvent>(self.type(), self.bubbles(), self.cancelable(), self.activating());
}

String* ActivityEvent_toString(pc::FrameOf<ActivityEvent>& f, NN<ActivityEvent> self) {
  return appEventText(f, self, "ActivityEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "eventPhase"_s,
                     "activating"_s);
}

// The activity flag of a full-screen event stays false.
void FullScreenEvent_ctor(pc::FrameOf<FullScreenEvent>& f, NN<FullScreenEvent> self, String* type, bool bubbles,
                          bool cancelable, bool fullScreen, bool interactive) {
  // The base constructor takes activating as its last argument, and this constructor has no
  // parameter for it, so it is passed as false.
  f.superConstruct<ActivityEvent>(self, type, bubbles, cancelable, false);
  set__fullScreen(self, fullScreen);
  set__interactive(self, interactive);
}

Event FullScreenEvent_clone(pc::FrameOf<FullScreenEvent>& f, NN<FullScreenEvent> self) {
  // activating is not among the arguments, so a copy starts with false even when the inherited
  // setter had changed it on the original.
  return f.construct<FullScreenEvent>(self.type(), self.bubbles(), self.cancelable(), self.fullScreen(),
                                      self.interactive());
}

String* FullScreenEvent_toString(pc::FrameOf<FullScreenEvent>& f, NN<FullScreenEvent> self) {
  return appEventText(f, self, "FullScreenEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "eventPhase"_s,
                     "fullScreen"_s, "interactive"_s);
}

void StatusEvent_set_code(pc::FrameOf<StatusEvent>& f, NN<StatusEvent> self, String* value) { set__code(self, value); }
void StatusEvent_set_level(pc::FrameOf<StatusEvent>& f, NN<StatusEvent> self, String* value) {
  set__level(self, value);
}

Event StatusEvent_clone(pc::FrameOf<StatusEvent>& f, NN<StatusEvent> self) {
  // code goes before level, and both are Strings, so exchanging them would still compile. The
  // level must survive the copy: after a resend, dispatchEvent's unheard-error report reads it
  // from the clone, and only the level "error" gives a trace line.
  return f.construct<StatusEvent>(self.type(), self.bubbles(), self.cancelable(), self.code(), self.level());
}

String* StatusEvent_toString(pc::FrameOf<StatusEvent>& f, NN<StatusEvent> self) {
  return appEventText(f, self, "StatusEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "eventPhase"_s, "code"_s,
                     "level"_s);
}

Event PermissionEvent_clone(pc::FrameOf<PermissionEvent>& f, NN<PermissionEvent> self) {
  return f.construct<PermissionEvent>(self.type(), self.bubbles(), self.cancelable(), self.status());
}

// No eventPhase in this one's text.
String* PermissionEvent_toString(pc::FrameOf<PermissionEvent>& f, NN<PermissionEvent> self) {
  return appEventText(f, self, "PermissionEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "status"_s);
}

Event ThrottleEvent_clone(pc::FrameOf<ThrottleEvent>& f, NN<ThrottleEvent> self) {
  // The arguments match the constructor's parameters by position: state first, then the frame
  // rate.
  return f.construct<ThrottleEvent>(self.type(), self.bubbles(), self.cancelable(), self.state(),
                                    self.targetFrameRate());
}

String* ThrottleEvent_toString(pc::FrameOf<ThrottleEvent>& f, NN<ThrottleEvent> self) {
  return appEventText(f, self, "ThrottleEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "eventPhase"_s, "state"_s,
                     "targetFrameRate"_s);
}

Event StageOrientationEvent_clone(pc::FrameOf<StageOrientationEvent>& f, NN<StageOrientationEvent> self) {
  // The orientation before the change comes first, then the one after it; a copy with the two
  // exchanged would report the opposite turn.
  return f.construct<StageOrientationEvent>(self.type(), self.bubbles(), self.cancelable(), self.beforeOrientation(),
                                            self.afterOrientation());
}

String* StageOrientationEvent_toString(pc::FrameOf<StageOrientationEvent>& f, NN<StageOrientationEvent> self) {
  // Like PermissionEvent, this text leaves out eventPhase and goes from cancelable straight to the
  // event's own fields.
  return appEventText(f, self, "StageOrientationEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s,
                     "beforeOrientation"_s, "afterOrientation"_s);
}

Event NativeWindowBoundsEvent_clone(pc::FrameOf<NativeWindowBoundsEvent>& f, NN<NativeWindowBoundsEvent> self) {
  // Same order as the orientation event: the earlier bounds, then the later ones.
  return f.construct<NativeWindowBoundsEvent>(self.type(), self.bubbles(), self.cancelable(), self.beforeBounds(), self.afterBounds());
}

String* NativeWindowBoundsEvent_toString(pc::FrameOf<NativeWindowBoundsEvent>& f, NN<NativeWindowBoundsEvent> self) {
  return appEventText(f, self, "NativeWindowBoundsEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "beforeBounds"_s, "afterBounds"_s);
}

Event NativeWindowDisplayStateEvent_clone(pc::FrameOf<NativeWindowDisplayStateEvent>& f, NN<NativeWindowDisplayStateEvent> self) {
  return f.construct<NativeWindowDisplayStateEvent>(self.type(), self.bubbles(), self.cancelable(), self.beforeDisplayState(), self.afterDisplayState());
}

String* NativeWindowDisplayStateEvent_toString(pc::FrameOf<NativeWindowDisplayStateEvent>& f, NN<NativeWindowDisplayStateEvent> self) {
  return appEventText(f, self, "NativeWindowDisplayStateEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "beforeDisplayState"_s, "afterDisplayState"_s);
}

Event InvokeEvent_clone(pc::FrameOf<InvokeEvent>& f, NN<InvokeEvent> self) {
  // Here the directory comes before the arguments, while BrowserInvokeEvent has no directory and
  // begins its own fields with the arguments.
  return f.construct<InvokeEvent>(self.type(), self.bubbles(), self.cancelable(), self.currentDirectory(), self.arguments(), self.reason());
}

Event BrowserInvokeEvent_clone(pc::FrameOf<BrowserInvokeEvent>& f, NN<BrowserInvokeEvent> self) {
  // All five own fields are passed by position, with isHTTPS ahead of isUserEvent; a field added
  // to the class must be added here too, or copies lose it.
  return f.construct<BrowserInvokeEvent>(self.type(), self.bubbles(), self.cancelable(), self.arguments(), self.sandboxType(), self.securityDomain(), self.isHTTPS(), self.isUserEvent());
}

Event VsyncStateChangeAvailabilityEvent_clone(pc::FrameOf<VsyncStateChangeAvailabilityEvent>& f, NN<VsyncStateChangeAvailabilityEvent> self) {
  return f.construct<VsyncStateChangeAvailabilityEvent>(self.type(), self.bubbles(), self.cancelable(), self.available());
}

String* VsyncStateChangeAvailabilityEvent_toString(pc::FrameOf<VsyncStateChangeAvailabilityEvent>& f, NN<VsyncStateChangeAvailabilityEvent> self) {
  return appEventText(f, self, "VsyncStateChangeAvailabilityEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "available"_s);
}

Event MediaEvent_clone(pc::FrameOf<MediaEvent>& f, NN<MediaEvent> self) {
  return f.construct<MediaEvent>(self.type(), self.bubbles(), self.cancelable(), self.data());
}

String* MediaEvent_toString(pc::FrameOf<MediaEvent>& f, NN<MediaEvent> self) {
  return appEventText(f, self, "MediaEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "data"_s);
}

void LocationChangeEvent_set_location(pc::FrameOf<LocationChangeEvent>& f, NN<LocationChangeEvent> self, String* value) { set__location(self, value); }

Event LocationChangeEvent_clone(pc::FrameOf<LocationChangeEvent>& f, NN<LocationChangeEvent> self) {
  // The location is read when the clone is made, so a value assigned through the setter after
  // construction is carried over.
  return f.construct<LocationChangeEvent>(self.type(), self.bubbles(), self.cancelable(), self.location());
}

String* LocationChangeEvent_toString(pc::FrameOf<LocationChangeEvent>& f, NN<LocationChangeEvent> self) {
  return appEventText(f, self, "LocationChangeEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "eventPhase"_s, "location"_s);
}

// ---- WebViewDrawEvent, HTMLUncaughtScriptExceptionEvent ----

String* WebViewDrawEvent_get_targetType(pc::FrameOf<WebViewDrawEvent>& f, NN<WebViewDrawEvent> self) {
  // Worked out from the image fields on each read, with nothing stored. The order of the tests
  // decides when several are set: with both bitmapData and pngImage present the answer is "BMP",
  // and "JPEG" needs the first two to be null.
  if (!self.bitmapData().isNull()) return f.str("BMP"_s);
  if (!self.pngImage().isNull()) return f.str("PNG"_s);
  if (!self.jpegImage().isNull()) return f.str("JPEG"_s);
  return f.str("NONE"_s);
}

// The images are not carried over.
Event WebViewDrawEvent_clone(pc::FrameOf<WebViewDrawEvent>& f, NN<WebViewDrawEvent> self) {
  // targetType is derived from the images, so it does not follow the original either.
  return f.construct<WebViewDrawEvent>(self.type(), self.bubbles(), self.cancelable());
}

String* WebViewDrawEvent_toString(pc::FrameOf<WebViewDrawEvent>& f, NN<WebViewDrawEvent> self) {
  return appEventText(f, self, "WebViewDrawEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "eventPhase"_s,
                     "targetType"_s);
}

// Not bubbling, cancelable; a value with a "stackTrace" keeps it to be
// copied on first read (TypeError 1034 when it is no Array).
void HTMLUncaughtScriptExceptionEvent_ctor(pc::FrameOf<HTMLUncaughtScriptExceptionEvent>& f,
                                           NN<HTMLUncaughtScriptExceptionEvent> self, pc::Value exceptionValue) {
  // The type comes from the class constant and the flags are fixed, which is why the exception
  // value is the only argument a caller or clone has to supply.
  f.superConstruct<Event>(self, f.toString(f.classOf<HTMLUncaughtScriptExceptionEvent>().UNCAUGHT_SCRIPT_EXCEPTION()),
                          false, true);
  self.set_exceptionValue(exceptionValue);
  // Null and undefined raise here, after the value has been stored but before the property test,
  // which needs something to look in.
  if (exceptionValue.isNullOrUndefined()) f.nullError(exceptionValue);
  pc::Value key = pc::Value::of(f.str("stackTrace"_s));
  if (f.hasProperty(exceptionValue, key)) {
    // The array is held itself, not a copy, so changes made to it before the first read of
    // stackTrace still show in that read.
    set__pendingStackTrace(self, f.coerce<builtin::Array>(f.getByValue(exceptionValue, key)));
    // The field is written directly because the setter also clears the pending array, which would
    // drop the one stored just above.
    set__stackTrace(self, builtin::Array{});
  } else {
    // Without the property the setter leaves both fields null, so stackTrace reads as null.
    self.set_stackTrace(builtin::Array{});
  }
}

builtin::Array HTMLUncaughtScriptExceptionEvent_get_stackTrace(pc::FrameOf<HTMLUncaughtScriptExceptionEvent>& f,
                                                               NN<HTMLUncaughtScriptExceptionEvent> self) {
  builtin::Array pending = _pendingStackTrace(self);
  if (!pending.isNull()) {
    // Cleared before copying, so the copy is attempted only once. If an element read or push
    // raises, later reads return the null the constructor left in the field.
    set__pendingStackTrace(self, builtin::Array{});
    NN<builtin::Array> copy = f.construct<builtin::Array>();
    // The length is read once. For an array of 3, i runs over 0, 1 and 2 and the copy gets three
    // elements; the elements themselves are shared with the source, and an empty array gives an
    // empty copy, not null.
    const uint32_t n = f.deref(pending).length();
    for (uint32_t i = 0; i < n; ++i)
      f.call(pc::Value::ofObject(copy.p), "push"_n, f.getIndex(pc::Value::ofObject(pending.p), i));
    // Stored only when complete; from here on reads skip the block and return this same array.
    set__stackTrace(self, copy);
  }
  return _stackTrace(self);
}

void HTMLUncaughtScriptExceptionEvent_set_stackTrace(pc::FrameOf<HTMLUncaughtScriptExceptionEvent>& f,
                                                     NN<HTMLUncaughtScriptExceptionEvent> self,
                                                     builtin::Array value) {
  set__stackTrace(self, value);
  // An assigned value, null included, must win over the array kept since construction. If that one
  // stayed pending, the next read would replace the assigned value with its copy.
  set__pendingStackTrace(self, builtin::Array{});
}

Event HTMLUncaughtScriptExceptionEvent_clone(pc::FrameOf<HTMLUncaughtScriptExceptionEvent>& f,
                                             NN<HTMLUncaughtScriptExceptionEvent> self) {
  // The constructor runs again on the exception value, so the stack trace is taken afresh from it:
  // one assigned through the setter is not carried over. If exceptionValue has since become null
  // or undefined, the clone raises as the constructor does.
  return f.construct<HTMLUncaughtScriptExceptionEvent>(self.exceptionValue());
}

}  // namespace api::impl
