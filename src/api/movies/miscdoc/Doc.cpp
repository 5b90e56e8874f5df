// Doc: one run through the external interface, accessibility, printing,
// the type description's alias and the camera classes, every answer and
// error traced in the order it comes.
#include "bodies/Doc.bodies.h"

#include "api/glint/display/Sprite.h"
#include "api/glint/events/Event.h"
#include "miscdoc/tq/miscdoc/Doc.h"

namespace miscdoc::impl {

using tq_miscdoc::Doc;

namespace {

// Runs `body`; an error it raises is traced as "<what> caught <text> <errorID>".
template <class F>
void traced(pc::Frame& f, pc::StrLit what, F body) {
  f.tryCatch([&] { body(); }, pc::on<builtin::Error>([&](NN<builtin::Error> e) {
               imports::trace(f, what, "caught"_s, f.toString(e), f.get(pc::Value::ofObject(e.p), "errorID"_n));
             }));
}

// Runs `body`, which must raise: traces "refused <what> <errorID>".
template <class F>
void refused(pc::Frame& f, pc::StrLit what, F body) {
  f.tryCatch([&] { body(); }, pc::on<builtin::Error>([&](NN<builtin::Error> e) {
               imports::trace(f, "refused"_s, what, f.get(pc::Value::ofObject(e.p), "errorID"_n));
             }));
}

// Values no marshalling can finish: an object holding itself, arrays
// nested 10^4 deep, a getter that throws (a file reference with no file
// refuses its type) and an array claiming 2^32 - 1 elements. With no
// container the call refuses them as it refuses any value, before a
// single one is read.
void callWithHostileValues(pc::Frame& f, pc::Value ei, NN<Doc> self) {
  pc::Value cyclic = f.construct(f.getDefinition("Object"_n));
  f.set(cyclic, "me"_n, cyclic);
  pc::Value deep = f.newArray();
  for (int i = 0; i < 10000; ++i) deep = f.newArray(deep);
  pc::Value getter = f.construct(f.getDefinition("Object"_n));
  f.set(getter, "file"_n, f.construct(f.getDefinition("glint.net::FileReference"_n)));
  pc::Value endless = f.newArray();
  f.set(endless, "length"_n, f.number(4294967295.0));
  refused(f, "cyclic"_s, [&] { f.call(ei, "call"_n, f.str("f"_s), cyclic); });
  refused(f, "deep"_s, [&] { f.call(ei, "call"_n, f.str("f"_s), deep); });
  refused(f, "getter"_s, [&] { f.call(ei, "call"_n, f.str("f"_s), getter); });
  refused(f, "length"_s, [&] { f.call(ei, "call"_n, f.str("f"_s), endless, cyclic); });
  refused(f, "callback"_s,
          [&] { f.call(ei, "addCallback"_n, f.str("f"_s), f.get(pc::Value::ofObject(self.p), "onSelect"_n)); });
}

void listen(pc::Frame& f, pc::Value target, pc::StrLit type, NN<Doc> self, pc::NameLit handler) {
  f.call(target, "addEventListener"_n, f.str(type), f.get(pc::Value::ofObject(self.p), handler));
}

}  // namespace

void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  pc::Value ei = f.getDefinition("glint.external::ExternalInterface"_n);
  imports::trace(f, "external"_s, f.get(ei, "available"_n));
  traced(f, "call"_s, [&] { f.call(ei, "call"_n, f.str("alert"_s), 1); });
  callWithHostileValues(f, ei, self);
  imports::trace(f, "accessibility"_s, f.get(f.getDefinition("glint.accessibility::Accessibility"_n), "active"_n));
  pc::Value job = f.construct(f.getDefinition("glint.printing::PrintJob"_n));
  traced(f, "print"_s, [&] { f.call(job, "start"_n); });
  pc::Value point = f.getDefinition("tq.miscdoc::Point3"_n);
  f.callValue(f.getDefinition("glint.net::registerClassAlias"_n), pc::Value::null(), f.str("tq.Point3"_s), point);
  pc::Value described = f.callValue(f.getDefinition("glint.utils::describeType"_n), pc::Value::null(), point);
  imports::trace(f, "described"_s, f.call(described, "attribute"_n, f.str("name"_s)),
                 f.call(described, "attribute"_n, f.str("alias"_s)));
  pc::Value roll = f.construct(f.getDefinition("glint.media::CameraRoll"_n));
  set__roll(self, roll);
  listen(f, roll, "permissionStatus"_s, self, "onRollPermission"_n);
  listen(f, roll, "select"_s, self, "onSelect"_n);
  f.call(roll, "requestPermission"_n);
  imports::trace(f, "asked roll"_s);
}

void Doc_onRollPermission(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  imports::trace(f, "roll permission"_s, f.get(pc::Value::ofObject(e.p), "status"_n));
  f.call(_roll(self), "browseForImage"_n);
}

void Doc_onSelect(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  pc::Value promise = f.get(pc::Value::ofObject(e.p), "data"_n);
  set__promise(self, promise);
  imports::trace(f, "select"_s, f.get(promise, "mediaType"_n), f.get(promise, "relativePath"_n),
                 f.get(promise, "isAsync"_n));
  listen(f, promise, "progress"_s, self, "onPromiseProgress"_n);
  listen(f, promise, "complete"_s, self, "onPromiseComplete"_n);
  listen(f, promise, "close"_s, self, "onPromiseClose"_n);
  set__first(self, f.call(promise, "open"_n));
  set__stream(self, f.call(promise, "open"_n));
  imports::trace(f, "same stream"_s, f.strictEquals(_first(self), _stream(self)));
}

// The first step of each open; at the first open's, the stream is closed
// while it reads.
void Doc_onPromiseProgress(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  set__progresses(self, _progresses(self) + 1);
  if (_progresses(self) != 1) return;
  pc::Value v = pc::Value::ofObject(e.p);
  imports::trace(f, "first step"_s, f.get(v, "bytesLoaded"_n), f.get(v, "bytesTotal"_n));
  if (_closes(self) == 0) f.call(_promise(self), "close"_n);
}

// Closed while reading. The promise's forwarding leaves once this
// listener returns, so the stream is opened again a moment later.
void Doc_onPromiseClose(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  set__closes(self, _closes(self) + 1);
  imports::trace(f, "closed"_s, _closes(self));
  pc::Value timer = f.construct(f.getDefinition("glint.utils::Timer"_n), f.toValue(1.0), f.toValue(1));
  listen(f, timer, "timer"_s, self, "onReopen"_n);
  f.call(timer, "start"_n);
}

// Opened again: it starts over.
void Doc_onReopen(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  set__progresses(self, 0);
  set__stream(self, f.call(_promise(self), "open"_n));
}

// The whole picture, then on to the camera.
void Doc_onPromiseComplete(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  pc::Value bytes = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
  f.call(_stream(self), "readBytes"_n, bytes);
  imports::trace(f, "read"_s, f.get(bytes, "length"_n), f.strictEquals(f.get(pc::Value::ofObject(e.p), "target"_n), _promise(self)));
  pc::Value camera = f.construct(f.getDefinition("glint.media::CameraUI"_n));
  set__camera(self, camera);
  listen(f, camera, "permissionStatus"_s, self, "onCameraPermission"_n);
  listen(f, camera, "error"_s, self, "onCameraError"_n);
  f.call(camera, "requestPermission"_n);
}

void Doc_onCameraPermission(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  imports::trace(f, "camera permission"_s, f.get(pc::Value::ofObject(e.p), "status"_n));
  f.call(_camera(self), "launch"_n, f.str("image"_s));
}

void Doc_onCameraError(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  pc::Value v = pc::Value::ofObject(e.p);
  imports::trace(f, "camera error"_s, f.get(v, "errorID"_n), f.get(v, "text"_n));
  imports::trace(f, "done"_s);
}

}  // namespace miscdoc::impl
