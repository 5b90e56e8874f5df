// Doc: the Telemetry class from script, traced line by line so tq-play's
// output shows what each call answered; the profiler sees the records.
#include "bodies/Doc.bodies.h"
#include "api/glint/display/BitmapData.h"
#include "api/glint/display/Stage.h"
#include "api/glint/events/KeyboardEvent.h"
#include "api/glint/events/MouseEvent.h"
#include "api/glint/display/Graphics.h"
#include "api/glint/geom/ColorTransform.h"
#include "api/glint/geom/Matrix.h"
#include "api/glint/geom/Point.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/media/Sound.h"
#include "api/glint/media/SoundLoaderContext.h"
#include "api/glint/net/URLRequest.h"
#include "api/glint/net/URLStream.h"
#include "api/glint/profiler/Telemetry.h"
#include "api/glint/system/System.h"
#include "api/glint/utils/Timer.h"
#include "api/movies/script_vectors.h"
#include "telemetrydoc/tq/telemetrydoc/Doc.h"
#include "telemetrydoc/tq/telemetrydoc/InputDoc.h"
#include "telemetrydoc/tq/telemetrydoc/LoadDoc.h"
#include "telemetrydoc/tq/telemetrydoc/GatedDoc.h"

namespace telemetrydoc::impl {

using tq_telemetrydoc::Doc;
using tq_telemetrydoc::GatedDoc;
using tq_telemetrydoc::InputDoc;
using tq_telemetrydoc::LoadDoc;
using api::glint_net::URLStream;
using api::glint_net::URLRequest;
using api::glint_media::Sound;
using api::glint_media::SoundLoaderContext;
using api::glint_events::Event;
using api::glint_profiler::Telemetry;
using api::glint_display::BitmapData;
using api::glint_display::Graphics;
using api::glint_geom::ColorTransform;
using api::glint_geom::Matrix;
using api::glint_geom::Point;
using api::glint_geom::Rectangle;

namespace {

// Runs the body and turns a script Error thrown inside it into a trace line under the given label,
// so the caller carries on with its next statement. A body that succeeds prints nothing here. Only
// Error objects are matched, not other thrown values such as the string from Doc_onThrowText.
template <class F>
void traced(pc::Frame& f, pc::StrLit what, F body) {
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, what, "caught"_s, f.toString(e)); }));
}

// Looks the handler up by its script name at run time, so a renamed script method has to be
// renamed in the literals passed here too.
pc::ObjectHandle method(pc::Frame& f, NN<Doc> self, pc::NameLit name) { return {f.get(self, name).object()}; }

}  // namespace

void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  // A square of its own: the stage paints the document (a region of its
  // class while the display-object capture runs).
  NN<Graphics> g = f.deref(self.graphics());
  g.beginFill(0x3366CCu, 1.0);
  g.drawRect(0.0, 0.0, 20.0, 20.0);
  g.endFill();
  auto t = f.classOf<Telemetry>();
  // The second value reports whether the span clock is running; the busy loop in Doc_onEnterFrame
  // relies on the same test.
  imports::trace(f, "connected"_s, t.connected(), t.spanMarker() > 0);
  imports::trace(f, "register echo"_s, t.registerCommandHandler(f.str("echo"_s), method(f, self, "onEcho"_n)));
  // The same name is registered twice with different handlers, so that the trace shows the answer
  // given to a duplicate.
  imports::trace(f, "register echo again"_s, t.registerCommandHandler(f.str("echo"_s), method(f, self, "onFail"_n)));
  imports::trace(f, "register fail"_s, t.registerCommandHandler(f.str("fail"_s), method(f, self, "onFail"_n)));
  imports::trace(f, "register text"_s, t.registerCommandHandler(f.str("text"_s), method(f, self, "onThrowText"_n)));
  // An empty handle stands for a null handler.
  imports::trace(f, "register null"_s, t.registerCommandHandler(f.str("nothing"_s), pc::ObjectHandle{}));
  // Wrapped so that an Error raised for this name is printed and the registrations below still
  // run.
  traced(f, "register dotted"_s, [&] { t.registerCommandHandler(f.str(".x"_s), method(f, self, "onEcho"_n)); });
  t.registerCommandHandler(f.str("quit"_s), method(f, self, "onQuit"_n));
  t.registerCommandHandler(f.str("begin"_s), method(f, self, "onBegin"_n));
  // Registered only to be removed on the next line. The onGone method itself stays in use as the
  // call target of the busy loop.
  imports::trace(f, "register gone"_s, t.registerCommandHandler(f.str("gone"_s), method(f, self, "onGone"_n)));
  imports::trace(f, "unregister gone"_s, t.unregisterCommandHandler(f.str("gone"_s)));
  imports::trace(f, "unregister unknown"_s, t.unregisterCommandHandler(f.str("unknown"_s)));
  self.addEventListener(f.str("enterFrame"_s), method(f, self, "onEnterFrame"_n));
}

// Works as a small sequence over counted frames: frame 1 only counts, frame 2 builds the data and
// sends the metrics, and frame 3 grows what frame 2 stored. The frame 3 block stands first in the
// text but depends on the fields set further down.
void Doc_onEnterFrame(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  // Returns before the counter moves, so a waiting document counts its frames from the begin
  // command and not from its construction.
  if (_waits(self) && !_begun(self)) return;
  set__frames(self, _frames(self) + 1);
  if (_frames(self) == 3) {
    pc::ObjectHandle bytes{f.derefObject(_bytes(self))};
    // Setting length resizes the stored object in place. The vector below goes the same way from 3
    // elements to 5000, so the growth happens in objects that already existed a frame earlier.
    f.set(bytes, "length"_n, int32_t(20000));
    imports::trace(f, "grown"_s, f.get(bytes, "length"_n));
    pc::ObjectHandle numbers{f.derefObject(_numbers(self))};
    f.set(numbers, "length"_n, int32_t(5000));
    imports::trace(f, "vector grown"_s, f.get(numbers, "length"_n));
    f.classOf<Telemetry>().sendMetric(f.str("doc.grown"_s), f.get(bytes, "length"_n));
  }
  // Everything below runs once, on frame 2; frame 3 also leaves here after its growth step.
  if (_frames(self) != 2) return;
  // Kept in fields because frame 3 needs these same objects again.
  set__bytes(self, f.construct(f.getDefinition("glint.utils::ByteArray"_n)));
  set__numbers(self, tq::moviedocs::numberVector(f, {1, 2, 3}));
  auto t = f.classOf<Telemetry>();
  pc::ObjectHandle value{f.derefObject(f.construct(f.getDefinition("Object"_n)))};
  f.set(value, "a"_n, int32_t(1));
  f.set(value, "b"_n, "two"_s);
  // A value goes out under its class's alias.
  f.callValue(f.getDefinition("glint.net::registerClassAlias"_n), pc::Value::null(), "doc.Plain"_s,
              f.getDefinition("Object"_n));
  t.sendMetric(f.str("doc.metric"_s), value);
  // The marker counts microseconds (the loop below takes 250000 as a quarter second), so this
  // start lies one millisecond in the past and the span has a visible length.
  double start = t.spanMarker() - 1000;
  t.sendSpanMetric(f.str("doc.span"_s), start, pc::Value::null());
  // Sends the number 0 where the call above sends null, to tell a zero value from no value.
  t.sendSpanMetric(f.str("doc.spanValue"_s), start, pc::Value::of(int32_t(0)));
  // A draw the profiler sees as a span over its clip.
  NN<BitmapData> from = f.construct<BitmapData>(int32_t(4), int32_t(4), true, 0xFF00FF00u);
  // The 8 by 8 size matters to both calls below. The copy at (6, -1) covers x 6 to 10 and y -1 to
  // 3, so just 2 by 3 pixels land inside the target.
  NN<BitmapData> into = f.construct<BitmapData>(int32_t(8), int32_t(8), true, 0u);
  // The clip spans x 1 to 5 and y 2 to 7 while the unmoved source spans 0 to 4 both ways, so they
  // overlap in 3 by 2 pixels.
  into.draw(from, Matrix{}, ColorTransform{}, nullptr, f.construct<Rectangle>(1.0, 2.0, 4.0, 5.0), false);
  // A copy the profiler sees as a span over the source's rectangle at the
  // destination point, unclipped (it reaches past the target's edges).
  into.copyPixels(from, f.construct<Rectangle>(0.0, 0.0, 4.0, 4.0), f.construct<Point>(6.0, -1.0), BitmapData{},
                  Point{}, false);
  // The document drawn into a bitmap, moved by (5, 6): its square's region
  // is the bitmap's pixels.
  NN<BitmapData> shot = f.construct<BitmapData>(int32_t(32), int32_t(32), true, 0u);
  // The 20 by 20 square lands on x 5 to 25 and y 6 to 26, which fits the 32 by 32 bitmap without
  // being cut.
  shot.draw(self, f.construct<Matrix>(1.0, 0.0, 0.0, 1.0, 5.0, 6.0), ColorTransform{}, nullptr, Rectangle{}, false);
  // This call and the next are wrapped separately, so an Error from the first doesn't skip the
  // second or the rest of the frame's work.
  traced(f, "dotted metric"_s, [&] { t.sendMetric(f.str(".doc"_s), pc::Value::of(int32_t(1))); });
  traced(f, "null metric"_s, [&] { t.sendMetric(pc::Value::null().string(), pc::Value::of(int32_t(1))); });
  // A quarter second of script calls (each call a sampling point) for the
  // sampler, started with the detailed metrics, to take samples in.
  // Without a session the clock reads 0 and there is nothing to wait for.
  double until = t.spanMarker() > 0 ? t.spanMarker() + 250000 : 0;
  int32_t calls = 0;
  // With no session both sides are 0, the test fails at once and calls stays 0.
  while (t.spanMarker() < until) {
    // Goes through the script method by name, not straight to the C++ body, since the sampler
    // needs script calls.
    f.call(self, "onGone"_n, pc::Value::null());
    ++calls;
  }
  // Prints true with or without a session, so the output doesn't depend on a profiler being
  // attached.
  imports::trace(f, "busy"_s, calls > 0 || until == 0);
  // Sent after all the other metrics of this frame, so its arrival marks the end of that work.
  t.sendMetric(f.str("doc.ready"_s), pc::Value::of(true));
  imports::trace(f, "sent"_s);
}

pc::Value Doc_onEcho(pc::FrameOf<Doc>& f, NN<Doc> self, pc::Value args) {
  imports::trace(f, "echo"_s, args);
  return args;
}

// Serves the fail command with a real Error object that carries a message and an id.
pc::Value Doc_onFail(pc::FrameOf<Doc>& f, NN<Doc> self, pc::Value args) {
  return f.throwValue(f.construct<builtin::Error>(f.str("nothing there"_s), int32_t(1009)));
}

// Throws a bare string, the case in which a handler fails with something that isn't an Error.
pc::Value Doc_onThrowText(pc::FrameOf<Doc>& f, NN<Doc> self, pc::Value args) {
  return f.throwValue(pc::Value::of(f.str("plain text"_s)));
}

// Lets a waiting document start: the next enterFrame counts as frame 1, and the one after it does
// the main work.
pc::Value Doc_onBegin(pc::FrameOf<Doc>& f, NN<Doc> self, pc::Value args) {
  set__begun(self, true);
  return pc::Value::undefined();
}

void GatedDoc_ctor(pc::FrameOf<GatedDoc>& f, NN<GatedDoc> self) {
  f.superConstruct<Doc>(self);
  // Can be set after the Doc constructor because that only adds the enterFrame listener; the flag
  // is first read when the event arrives.
  set__waits(self, true);
}

pc::Value Doc_onGone(pc::FrameOf<Doc>& f, NN<Doc> self, pc::Value args) { return pc::Value::of(true); }

}  // namespace telemetrydoc::impl

namespace telemetrydoc::impl {

pc::Value Doc_onQuit(pc::FrameOf<Doc>& f, NN<Doc> self, pc::Value args) {
  f.classOf<api::glint_system::System>().exit(0u);
  return pc::Value::undefined();
}

void LoadDoc_ctor(pc::FrameOf<LoadDoc>& f, NN<LoadDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  f.classOf<Telemetry>().registerCommandHandler(f.str("load"_s), {f.get(self, "onLoad"_n).object()});
}

// Answers true as soon as the first load has started; the results come later through onEvent and
// onSound.
pc::Value LoadDoc_onLoad(pc::FrameOf<LoadDoc>& f, NN<LoadDoc> self, pc::Value args) {
  self.addEventListener(f.str("enterFrame"_s), {f.get(self, "onEnterFrame"_n).object()});
  f.call(self, "next"_n);
  return pc::Value::of(true);
}

// Starts one stream load. It runs once from onLoad and again from onEvent after the first result,
// each time with a new stream that replaces the one in the field.
void LoadDoc_next(pc::FrameOf<LoadDoc>& f, NN<LoadDoc> self) {
  NN<URLStream> stream = f.construct<URLStream>();
  set__stream(self, stream);
  // Listening for failure as well as success lets the chain move on when a load fails.
  for (pc::StrLit type : {"complete"_s, "ioError"_s})
    f.call(pc::Value::ofObject(stream.p), "addEventListener"_n, type, f.get(pc::Value::ofObject(self.p), "onEvent"_n));
  f.call(pc::Value::ofObject(stream.p), "load"_n,
         f.construct(f.getDefinition("glint.net::URLRequest"_n), pc::Value::of(f.str("data.txt"_s))));
}

void LoadDoc_onEvent(pc::FrameOf<LoadDoc>& f, NN<LoadDoc> self, Event e) {
  const pc::Value event = pc::Value::ofObject(e.p);
  pc::Value stream = f.get(event, "target"_n);
  // Reads from the event's own target and takes all the bytes available at that moment.
  imports::trace(f, f.get(event, "type"_n), f.call(stream, "readUTFBytes"_n, f.get(stream, "bytesAvailable"_n)));
  // The counter picks the next step: 1 starts the second stream, 2 starts the sound, and onSound
  // raises it to 3.
  set__loads(self, _loads(self) + 1);
  if (_loads(self) == 1) {
    f.call(self, "next"_n);
  } else if (_loads(self) == 2) {
    // Built with an empty request, so that the listeners are in place before load is called with
    // the real one.
    NN<Sound> sound = f.construct<Sound>(URLRequest{}, SoundLoaderContext{});
    set__sound(self, sound);
    for (pc::StrLit type : {"complete"_s, "ioError"_s})
      sound.addEventListener(f.str(type), {f.get(self, "onSound"_n).object()});
    sound.load(f.construct<URLRequest>(f.str("data.txt"_s)), SoundLoaderContext{});
  }
}

void LoadDoc_onSound(pc::FrameOf<LoadDoc>& f, NN<LoadDoc> self, Event e) {
  NN<Sound> sound = f.deref(_sound(self));
  imports::trace(f, "sound"_s, f.get(pc::Value::ofObject(e.p), "type"_n), sound.bytesLoaded(), sound.length());
  set__loads(self, _loads(self) + 1);
}

void LoadDoc_onEnterFrame(pc::FrameOf<LoadDoc>& f, NN<LoadDoc> self, Event event) {
  // The program ends on a frame after the third result, not inside the sound's event. The test is
  // for exactly 3, so a load added to the chain must change this number too.
  if (_loads(self) == 3) f.classOf<api::glint_system::System>().exit(0u);
}

void InputDoc_ctor(pc::FrameOf<InputDoc>& f, NN<InputDoc> self) {
  f.superConstruct<api::glint_display::MovieClip>(self);
  // Frame numbers count from 0 here, so this attaches onFrame to the first frame.
  self.addFrameScript({pc::Value::of(int32_t(0)), f.get(self, "onFrame"_n)});
  // Ticks twice, 16 milliseconds apart, and stays idle until onBegin starts it.
  NN<api::glint_utils::Timer> timer = f.construct<api::glint_utils::Timer>(16.0, int32_t(2));
  timer.addEventListener(f.str("timer"_s), {f.get(self, "onTick"_n).object()});
  set__timer(self, timer);
  f.classOf<Telemetry>().registerCommandHandler(f.str("begin"_s), {f.get(self, "onBegin"_n).object()});
}

pc::Value InputDoc_onBegin(pc::FrameOf<InputDoc>& f, NN<InputDoc> self, pc::Value args) {
  // A repeated begin command gets the same answer without drawing again or adding a second
  // listener.
  if (_begun(self)) return pc::Value::of(true);
  set__begun(self, true);
  NN<Graphics> g = f.deref(self.graphics());
  g.beginFill(0x3366CCu, 1.0);
  g.drawRect(0.0, 0.0, 4.0, 4.0);
  g.endFill();
  self.addEventListener(f.str("enterFrame"_s), {f.get(self, "onEnterFrame"_n).object()});
  f.deref(_timer(self)).start();
  return pc::Value::of(true);
}

void InputDoc_onEnterFrame(pc::FrameOf<InputDoc>& f, NN<InputDoc> self, Event event) {
  // Moves the square between x 0 and x 2 on alternate frames, so each frame has a change to paint.
  self.set_x(self.x() == 0.0 ? 2.0 : 0.0);
}

void InputDoc_onFrame(pc::FrameOf<InputDoc>& f, NN<InputDoc> self) {
  // A frame script runs again whenever its frame is entered; the flag keeps the stage listeners
  // from being set up twice.
  if (_listening(self)) return;
  set__listening(self, true);
  NN<api::glint_display::Stage> stage = f.deref(self.stage());
  for (pc::StrLit type : {"mouseDown"_s, "mouseUp"_s})
    stage.addEventListener(f.str(type), {f.get(self, "onMouse"_n).object()});
  stage.addEventListener(f.str("keyDown"_s), {f.get(self, "onKeyDown"_n).object()});
  imports::trace(f, "input frame script"_s);
}

void InputDoc_onMouse(pc::FrameOf<InputDoc>& f, NN<InputDoc> self, api::glint_events::MouseEvent event) {
  // One handler serves both mouse events, and the printed type tells them apart.
  imports::trace(f, "input"_s, f.deref(event).type());
}

void InputDoc_onKeyDown(pc::FrameOf<InputDoc>& f, NN<InputDoc> self, api::glint_events::KeyboardEvent event) {
  imports::trace(f, "input keyDown"_s, f.deref(event).keyCode());
}

void InputDoc_onTick(pc::FrameOf<InputDoc>& f, NN<InputDoc> self, api::glint_events::TimerEvent event) {
  imports::trace(f, "input timer"_s);
  // The stored loader doubles as the mark that the image was requested, so the second tick only
  // traces.
  if (!pc::Value(_loader(self)).isNullOrUndefined()) return;
  // The first tick loads an image beside it: sniffed content to the
  // profiler.
  pc::Value loader = f.construct(f.getDefinition("glint.display::Loader"_n));
  set__loader(self, loader);
  f.call(loader, "load"_n, f.construct(f.getDefinition("glint.net::URLRequest"_n), pc::Value::of(f.str("pic.png"_s))));
}

}  // namespace telemetrydoc::impl
