// CameraRoll, CameraRollBrowseOptions and CameraUI: their constructors make the base
// and then run the natives' context checks. CameraUI's launch checks the
// media type; a missing camera is reported once, 20 ms after the last ask.
#include "bodies/CameraRoll.bodies.h"

#include "api/glint/events/ErrorEvent.h"
#include "api/glint/events/IOErrorEvent.h"
#include "api/glint/filesystem/File.h"
#include "api/glint/filesystem/FileMode.h"
#include "api/glint/filesystem/FileStream.h"
#include "api/glint/media/MediaPromise.h"
#include "api/glint/events/TimerEvent.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/media/CameraRoll.h"
#include "api/glint/media/CameraRollBrowseOptions.h"
#include "api/glint/media/CameraUI.h"
#include "api/glint/media/MediaType.h"
#include "api/glint/utils/Timer.h"
#include "api/library/media/CameraRoll.native.h"
#include "vm/core/model/toplevel.h"

namespace api::impl {

using api::glint_media::CameraRoll;
using api::glint_media::CameraRollBrowseOptions;
using api::glint_media::CameraUI;
using api::glint_media::MediaPromise;
using api::glint_media::MediaType;
using api::glint_filesystem::File;
using api::glint_filesystem::FileStream;
using api::glint_events::TimerEvent;

namespace {

// The one "unavailable" error of a wait that ended.
void dispatchUnavailable(pc::Frame& f, NN<CameraUI> self) {
  NN<CameraUI::Class> cls = f.classOf<CameraUI>();
  self.dispatchEvent(f.construct<api::glint_events::ErrorEvent>(f.str("error"_s), false, false, f.str("unavailable"_s),
                                                                int32_t(kFeatureNotAvailableError(cls))));
}

api::natives::MediaPromiseObject* promiseNative(NN<MediaPromise> self) {
  return static_cast<api::natives::MediaPromiseObject*>(static_cast<tq::ScriptObject*>(self.p));
}

void registerHandlersOf(NN<MediaPromise> self);

bool nonEmpty(String* s) { return s && s->length() > 0; }

// The four events a promise forwards, in the order they are listened for.
template <class F>
void forEachForwarded(pc::Frame& f, F each) {
  each(f.str("complete"_s));
  each(f.str("progress"_s));
  each(f.str("ioError"_s));
  each(f.str("close"_s));
}

void listenTo(pc::Frame& f, pc::Value stream, pc::Value listener, bool add) {
  if (stream.isNullOrUndefined() || listener.isNullOrUndefined()) return;
  forEachForwarded(f, [&](String* type) {
    if (add)
      f.call(stream, "addEventListener"_n, type, listener, false, int32_t(0), false);
    else
      f.call(stream, "removeEventListener"_n, type, listener, false);
  });
}

// A stream's event reaches the promise's listeners: an I/O error through
// reportError, the others as they are. A stream that reports "close" is
// let go: its own listeners leave (a second open's stream keeps its own).
void reflect(pc::Frame& f, NN<MediaPromise> self, api::glint_events::Event event) {
  pc::Value e = pc::Value::ofObject(event.p);
  if (f.is<api::glint_events::IOErrorEvent>(e)) {
    self.reportError(f.coerce<api::glint_events::ErrorEvent>(e));
    return;
  }
  self.dispatchEvent(event);
  if (f.strictEquals(f.get(e, "type"_n), pc::Value::of(f.str("close"_s))))
    listenTo(f, f.get(e, "target"_n), pc::Value::ofObject(_reflector(self).p), false);
}

}  // namespace

bool MediaPromise_get_isAsync(pc::FrameOf<MediaPromise>&, NN<MediaPromise>) { return true; }

pc::ObjectHandle MediaPromise_open(pc::FrameOf<MediaPromise>& f, NN<MediaPromise> self) {
  String* uri = promiseNative(self)->getURI();
  if (nonEmpty(uri)) {
    FileStream stream = f.construct<FileStream>();
    set__stream(self, pc::ObjectHandle{stream.p});
    registerHandlersOf(self);
    f.deref(stream).openAsync(f.construct<File>(uri), f.classOf<api::glint_filesystem::FileMode>().READ());
    return _stream(self);
  }
  pc::Value media = promiseNative(self)->getMediaStreamObject();
  if (media.isNullOrUndefined()) return pc::ObjectHandle{};
  set__stream(self, pc::ObjectHandle{media.object()});
  registerHandlersOf(self);
  f.call(media, "open"_n);
  return _stream(self);
}

// Either kind of stream closes the same way; with none, nothing happens.
void MediaPromise_close(pc::FrameOf<MediaPromise>& f, NN<MediaPromise> self) {
  pc::ObjectHandle stream = _stream(self);
  if (stream.p) f.call(pc::Value::ofObject(stream.p), "close"_n);
}

void MediaPromise_reportError(pc::FrameOf<MediaPromise>&, NN<MediaPromise> self, api::glint_events::ErrorEvent e) {
  self.dispatchEvent(e);
}

File MediaPromise_get_file(pc::FrameOf<MediaPromise>& f, NN<MediaPromise> self) {
  String* uri = promiseNative(self)->getURI();
  return nonEmpty(uri) ? f.construct<File>(uri) : File{};
}

void MediaPromise_registerEventHandlers(pc::FrameOf<MediaPromise>& f, NN<MediaPromise> self) {
  pc::ObjectHandle stream = _stream(self);
  if (!stream.p) return;
  if (!_reflector(self).p) {
    auto act = f.newActivation<MediaPromise_registerEventHandlers_Act>();
    act.set_promise(self);
    set__reflector(self, pc::ObjectHandle{f.newClosure(kFn_MediaPromise_registerEventHandlers_reflect, act).object()});
  }
  listenTo(f, pc::Value::ofObject(stream.p), pc::Value::ofObject(_reflector(self).p), true);
}

namespace {
// open's own call of it: through the receiver's dispatch, so it runs in a
// frame of its own (its activation is that frame's).
void registerHandlersOf(NN<MediaPromise> self) {
  uint64_t a[1] = {pc::toBits(self.p)};  // the receiver as typed calls pass it
  pc::callDispatch(self.p, pc::cellValue(api::glint_media::link::glint_media_MediaPromise
                                             [api::glint_media::link::glint_media_MediaPromise_at::L_registerEventHandlers]),
                   0, a);
}
}  // namespace

void MediaPromise_registerEventHandlers_reflect(pc::Frame& f, pc::Value, api::glint_events::Event event) {
  reflect(f, f.deref(f.closureScope<MediaPromise_registerEventHandlers_Act>().promise()), event);
}

void MediaPromise_unregisterEventHandlers(pc::FrameOf<MediaPromise>& f, NN<MediaPromise> self) {
  pc::ObjectHandle stream = _stream(self);
  if (stream.p) listenTo(f, pc::Value::ofObject(stream.p), pc::Value::ofObject(_reflector(self).p), false);
}

void MediaPromise_reflectURLStreamEvent(pc::FrameOf<MediaPromise>& f, NN<MediaPromise> self,
                                        api::glint_events::Event event) {
  reflect(f, self, event);
}

void CameraRoll_ctor(pc::FrameOf<CameraRoll>& f, NN<CameraRoll> self) {
  f.superConstruct<CameraRoll::Base>(self, pc::Value::null());
  self._init();
}

void CameraRollBrowseOptions_ctor(pc::FrameOf<CameraRollBrowseOptions>& f, NN<CameraRollBrowseOptions> self) {
  f.superConstruct<builtin::Object>(self);
  self._init();
  self.set_width(0.0);
  self.set_height(0.0);
  self.set_origin(f.construct<api::glint_geom::Rectangle>(0.0, 0.0, 0.0, 0.0));
}

void CameraUI_ctor(pc::FrameOf<CameraUI>& f, NN<CameraUI> self) {
  f.superConstruct<CameraUI::Base>(self, pc::Value::null());
  self._init();
}

void CameraUI_launch(pc::FrameOf<CameraUI>& f, NN<CameraUI> self, String* mediaType) {
  NN<MediaType::Class> types = f.classOf<MediaType>();
  pc::Value type = pc::Value::of(mediaType);
  if (!f.strictEquals(type, pc::Value::of(types.IMAGE())) && !f.strictEquals(type, pc::Value::of(types.VIDEO())))
    f.toplevel()->throwError(tq::builtin_classes::kArgumentError, int32_t(kInvalidParamError(f.classOf<CameraUI>())));
  // The private native, called on the receiver's native half.
  static_cast<api::natives::CameraUIObject*>(static_cast<tq::ScriptObject*>(self.p))->internalLaunch(mediaType);
}

// Each ask restarts the one 20 ms wait: asks within it end in one error.
void CameraUI_handleUnavailableFeature(pc::FrameOf<CameraUI>& f, NN<CameraUI> self) {
  if (errorTimer(self).isNull()) {
    api::glint_utils::Timer timer = f.construct<api::glint_utils::Timer>(20.0, int32_t(1));
    set_errorTimer(self, timer);
    auto act = f.newActivation<CameraUI_handleUnavailableFeature_Act>();
    act.set_ui(self);
    f.deref(timer).addEventListener(f.classOf<TimerEvent>().TIMER(),
                                    pc::ObjectHandle{f.newClosure(kFn_CameraUI_handleUnavailableFeature_fire, act).object()},
                                    false, int32_t(0), false);
  }
  NN<api::glint_utils::Timer> timer = f.deref(errorTimer(self));
  timer.reset();
  timer.start();
}

// The timer's listener: fireUnavailableError of the CameraUI that waits.
void CameraUI_handleUnavailableFeature_fire(pc::Frame& f, pc::Value, TimerEvent event) {
  dispatchUnavailable(f, f.deref(f.closureScope<CameraUI_handleUnavailableFeature_Act>().ui()));
}

void CameraUI_fireUnavailableError(pc::FrameOf<CameraUI>& f, NN<CameraUI> self, TimerEvent event) {
  dispatchUnavailable(f, self);
}

}  // namespace api::impl
