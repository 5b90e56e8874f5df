// A test movie whose document class takes the default microphone, sets it
// up from its query variables and traces its events.
#include "bodies/Doc.bodies.h"

#include "micdoc/tq/micdoc/Doc.h"
#include "vm/core/pool/abc_names.h"

namespace micdoc::impl {

using tq_micdoc::Doc;

namespace {

// Runs body and turns a builtin Error it throws into one line: what, "caught", the error's text
// and its errorID. A body that returns normally adds no line, so silence in the log means the step
// went through. Because the error ends here, the caller goes on with its next step.
template <class F>
void caught(pc::Frame& f, pc::StrLit what, F body) {
  f.tryCatch([&] { body(); }, pc::on<builtin::Error>([&](NN<builtin::Error> e) {
               pc::Value v = pc::Value::ofObject(e.p);
               imports::trace(f, what, "caught"_s, f.toString(e), f.get(v, "errorID"_n));
             }));
}

pc::Value micClass(pc::Frame& f) { return f.getDefinition("glint.media::Microphone"_n); }

void listen(pc::Frame& f, pc::Value target, pc::StrLit type, pc::Value handler) {
  f.call(target, "addEventListener"_n, f.str(type), handler);
}

}  // namespace

void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  pc::Value me = pc::Value::ofObject(self.p);
  pc::Value cls = micClass(f);
  pc::Value names = f.get(cls, "names"_n);
  imports::trace(f, "supported"_s, f.get(cls, "isSupported"_n), f.get(names, "length"_n),
                 f.call(names, "join"_n, f.str(","_s)), f.get(cls, "permissionStatus"_n));
  // With no argument this asks for the default microphone. On null, _mic stays unset and no
  // listener is added, so onPermission can't run without a microphone.
  pc::Value mic = f.call(cls, "getMicrophone"_n);
  if (mic.isNull()) {
    imports::trace(f, "microphone null"_s, f.call(cls, "getMicrophone"_n, f.toValue(0)));
    return;
  }
  // Stored before permission is requested, because onPermission takes the microphone from this
  // field.
  set__mic(self, mic);
  imports::trace(f, "microphone"_s, f.get(mic, "name"_n), f.get(mic, "muted"_n),
                 f.strictEquals(mic, f.call(cls, "getMicrophone"_n)),
                 f.call(cls, "getMicrophone"_n, f.toValue(1)));
  // These reads come before permission is granted. Each has its own guard, so that one that throws
  // can't keep the constructor from reaching requestPermission.
  caught(f, "rate"_s, [&] { f.get(mic, "rate"_n); });
  caught(f, "soundTransform"_s, [&] { f.get(mic, "soundTransform"_n); });
  pc::Value manager = f.get(cls, "permissionManager"_n);
  imports::trace(f, "permissionManager"_s, f.get(manager, "resourceType"_n), f.get(manager, "permissionStatus"_n),
                 f.strictEquals(manager, f.get(cls, "permissionManager"_n)));
  caught(f, "loop-back"_s, [&] { f.call(mic, "setLoopBack"_n, f.toValue(true)); });
  // The listener has to be in place before the request, or an early answer would be missed.
  // "asked" is traced after the request, so the log shows whether the answer came during the call
  // or later.
  listen(f, mic, "permissionStatus"_s, f.get(me, "onPermission"_n));
  f.call(mic, "requestPermission"_n);
  imports::trace(f, "asked"_s);
}

void Doc_onPermission(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  pc::Value me = pc::Value::ofObject(self.p);
  pc::Value mic = _mic(self);
  pc::Value status = f.get(pc::Value::ofObject(e.p), "status"_n);
  imports::trace(f, "permissionStatus"_s, status, f.get(micClass(f), "permissionStatus"_n));
  // Any answer other than "granted" stops here: no setting is changed and no further listener is
  // added.
  if (tq::utf8Text(f.toString(status)) != "granted") return;
  pc::Value info = f.get(me, "loaderInfo"_n);
  pc::Value p = f.get(info, "parameters"_n);
  pc::Value codec = f.get(p, "codec"_n);
  pc::Value rate = f.get(p, "rate"_n);
  pc::Value silence = f.get(p, "silence"_n);
  pc::Value loopBack = f.get(p, "loopback"_n);
  // Added ahead of the settings below, so an error event they cause is already traced.
  listen(f, mic, "error"_s, f.get(me, "onError"_n));
  f.set(mic, "codec"_n, codec.isUndefined() ? f.str("nellymoser"_s) : f.toString(codec));
  // A parameter missing from the query reads as undefined and gets the default: no rate gives 16,
  // while rate=22 arrives as text and becomes the integer 22.
  f.set(mic, "rate"_n, f.toValue(rate.isUndefined() ? 16 : f.toInt32(rate)));
  // Without the parameter the call is skipped, so silenceLevel and silenceTimeout are traced below
  // as the microphone had them.
  if (!silence.isUndefined()) f.call(mic, "setSilenceLevel"_n, f.toValue(f.toNumber(silence)), f.toValue(1000));
  // The text must be exactly "1"; "true" counts as off. setLoopBack is called in both cases, so
  // off is set explicitly too.
  const bool loop = !loopBack.isUndefined() && tq::utf8Text(f.toString(loopBack)) == "1";
  f.call(mic, "setLoopBack"_n, f.toValue(loop));
  imports::trace(f, "settings"_s, f.get(mic, "codec"_n), f.get(mic, "rate"_n), f.get(mic, "gain"_n),
                 f.get(mic, "silenceLevel"_n), f.get(mic, "silenceTimeout"_n), f.get(mic, "index"_n), loop);
  // The loop-back's transform: kept as whole percents; null refused.
  pc::Value half = f.construct(f.getDefinition("glint.media::SoundTransform"_n), f.toValue(0.5));
  f.set(half, "leftToRight"_n, f.toValue(0.25));
  f.set(half, "rightToRight"_n, f.toValue(0.75));
  f.set(mic, "soundTransform"_n, half);
  // Read back before null is tried, so the transform traced below comes from half: volume 0.5,
  // leftToRight 0.25, rightToRight 0.75.
  pc::Value back = f.get(mic, "soundTransform"_n);
  caught(f, "soundTransform null"_s, [&] { f.set(mic, "soundTransform"_n, pc::Value::null()); });
  f.set(mic, "enhancedOptions"_n, f.construct(f.getDefinition("Object"_n)));
  imports::trace(f, "transform"_s, f.get(back, "volume"_n), f.get(back, "leftToLeft"_n), f.get(back, "leftToRight"_n),
                 f.get(back, "rightToRight"_n), f.get(back, "rightToLeft"_n), f.strictEquals(back, half),
                 "enhancedOptions"_s, f.get(mic, "enhancedOptions"_n));
  // These three are added after the settings, so status events sent during the setup above are not
  // traced.
  listen(f, mic, "activity"_s, f.get(me, "onActivity"_n));
  listen(f, mic, "status"_s, f.get(me, "onStatus"_n));
  listen(f, mic, "sampleData"_s, f.get(me, "onSample"_n));
  pc::Value enhanced = f.get(p, "enhanced"_n);
  if (!enhanced.isUndefined() && tq::utf8Text(f.toString(enhanced)) == "1") {
    // Enhanced, then plain again: each switch pauses every microphone made
    // before it (this one, then the enhanced one), and each hears it.
    pc::Value e = f.call(micClass(f), "getEnhancedMicrophone"_n);
    if (!e.isNull()) listen(f, e, "status"_s, f.get(me, "onStatus"_n));
    pc::Value plain = f.call(micClass(f), "getMicrophone"_n);
    imports::trace(f, "enhanced"_s, !e.isNull(), f.strictEquals(plain, mic), f.get(e, "name"_n));
  }
}

void Doc_onSample(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  pc::Value ev = pc::Value::ofObject(e.p);
  pc::Value data = f.get(ev, "data"_n);
  const double position = f.toNumber(f.get(ev, "position"_n));
  // A float takes 4 bytes, so 8192 bytes make 2048 samples; the division drops an incomplete last
  // one.
  const int32_t count = f.toInt32(f.get(data, "length"_n)) / 4;
  // Holds the position just past the last non-zero sample so far. With position 4096 and the last
  // non-zero sample at i = 9, it becomes 4106. A block of zeros leaves the earlier value.
  double heard = _heard(self);
  // Each pass must call readFloat, since the call is what moves the read position to the next
  // sample.
  for (int32_t i = 0; i < count; ++i)
    if (f.toNumber(f.call(data, "readFloat"_n)) != 0) heard = position + i + 1;
  set__heard(self, heard);
  imports::trace(f, "sampleData"_s, position, count, "heard"_s, heard);
}

void Doc_onActivity(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  imports::trace(f, "activity"_s, f.get(pc::Value::ofObject(e.p), "activating"_n));
}

// Serves the first microphone and the enhanced one alike; the line carries only the code, not
// which of them sent it.
void Doc_onStatus(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  imports::trace(f, "status"_s, f.get(pc::Value::ofObject(e.p), "code"_n));
}

void Doc_onError(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  imports::trace(f, "error"_s, f.get(pc::Value::ofObject(e.p), "text"_n));
}

}  // namespace micdoc::impl
