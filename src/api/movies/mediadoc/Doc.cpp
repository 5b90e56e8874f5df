// Doc: the zoa.media classes as script sees them, and a file source
// feeding a null sink through a pipeline.
#include "bodies/Doc.bodies.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/events/Event.h"
#include "api/glint/filesystem/File.h"
#include "api/glint/media/AudioDeviceManager.h"
#include "api/zoa/media/AudioOutput.h"
#include "api/zoa/media/FileSource.h"
#include "api/zoa/media/MediaBuffer.h"
#include "api/zoa/media/MediaElement.h"
#include "api/zoa/media/NullSink.h"
#include "api/zoa/media/Pipeline.h"
#include "api/zoa/media/States.h"
#include "mediadoc/tq/mediadoc/AudioDoc.h"
#include "mediadoc/tq/mediadoc/DisposeDoc.h"
#include "mediadoc/tq/mediadoc/Doc.h"
#include "mediadoc/tq/mediadoc/UrlDoc.h"
#include "mediadoc/tq/mediadoc/UrlSink.h"
#include "vm/core/pool/abc_names.h"

namespace mediadoc::impl {

using api::glint_display::Sprite;
using api::glint_events::Event;
using api::glint_filesystem::File;
using api::glint_media::AudioDeviceManager;
using api::zoa_media::AudioOutput;
using api::zoa_media::FileSource;
using api::zoa_media::MediaBuffer;
using api::zoa_media::MediaElement;
using api::zoa_media::NullSink;
using api::zoa_media::Pipeline;
using api::zoa_media::States;
using tq_mediadoc::AudioDoc;
using tq_mediadoc::DisposeDoc;
using tq_mediadoc::Doc;
using tq_mediadoc::UrlDoc;
using tq_mediadoc::UrlSink;

namespace {

// Builds media pipelines from sources and sinks and traces what script can observe while they are
// connected, fed, played and disposed. The document constructors wire up the elements and keep in
// fields what their handlers read later; the rest happens in event handlers. The tick handlers
// count ticks on the instance and use that count as a timeline, acting at fixed numbers and
// tracing "done" at the last one. Calls tried for their errors go through traced, which turns an
// error into a trace line so that the steps after it still run.
template <class F>
void traced(pc::Frame& f, pc::StrLit what, F body) {
  // Only builtin::Error is handled here. When body returns normally nothing is printed, so a label
  // without a "caught" line means the call went through.
  f.tryCatch([&] { body(); }, pc::on<builtin::Error>([&](NN<builtin::Error> e) {
               imports::trace(f, what, "caught"_s, f.get(pc::Value::ofObject(e.p), "errorID"_n), f.toString(e));
             }));
}

// Gives the Pipeline class object itself as a value, so that createPipeline can be called by name
// on the class and not on an instance.
pc::Value pipelines(pc::Frame& f) { return pc::Value::ofObject(f.classOf<Pipeline>().p); }

}  // namespace

// Works in three stages: lone elements, pipelines that cannot play, then a real one. The source
// and sink made at the top are the same objects used in the last stage, so what is done to them
// early on, such as a maxBufferCount of 7 and a maxBufferSize of 4096, happens to the elements
// that later run.
void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<Sprite>(self);
  // The elements as made.
  NN<FileSource> source = f.construct<FileSource>();
  imports::trace(f, "source"_s, f.get(source, "category"_n), f.call(f.get(source, "outputTypes"_n), "join"_n),
                 f.call(source, "canProduceOutput"_n, "raw/url"_s), f.call(source, "canAcceptInput"_n, "raw/url"_s));
  traced(f, "empty format"_s, [&] { f.call(source, "canAcceptInput"_n, ""_s); });
  traced(f, "null format"_s, [&] { f.call(source, "canProduceOutput"_n, pc::Value::null()); });
  NN<NullSink> sink = f.construct<NullSink>();
  imports::trace(f, "sink"_s, f.get(sink, "category"_n), f.call(f.get(sink, "inputTypes"_n), "join"_n));
  // The answer is taken in its own statement because C++ leaves the order of evaluating call
  // arguments open. This way the question has been asked before inputTypes is read again, and the
  // next trace shows whether asking changed the list.
  pc::Value takes = f.call(sink, "canAcceptInput"_n, "video/x-test"_s);
  imports::trace(f, "sink takes"_s, takes, f.call(f.get(sink, "inputTypes"_n), "join"_n));
  imports::trace(f, "buffers"_s, f.get(sink, "maxBufferCount"_n), f.get(sink, "maxBufferSize"_n),
                 f.get(sink, "bufferCount"_n));
  f.set(pc::Value::ofObject(sink.p), "maxBufferCount"_n, pc::Value::of(int32_t(7)));
  f.set(pc::Value::ofObject(sink.p), "maxBufferSize"_n, pc::Value::of(int32_t(4096)));
  imports::trace(f, "buffers set"_s, f.get(sink, "maxBufferCount"_n), f.get(sink, "maxBufferSize"_n));
  NN<MediaBuffer> text = f.construct<MediaBuffer>("text/plain"_s, "abc"_s);
  imports::trace(f, "buffer"_s, f.get(text, "format"_n), f.get(text, "stringData"_n));
  pc::Value states = pc::Value::ofObject(f.classOf<States>().p);
  imports::trace(f, "states"_s, f.get(states, "READY"_n), f.get(states, "PROCESSING"_n), f.get(states, "PLAYING"_n),
                 f.get(states, "SEEKING"_n));

  // Pipelines that cannot play.
  pc::Value empty = f.call(pipelines(f), "createPipeline"_n);
  imports::trace(f, "empty pipeline"_s, f.get(empty, "elementCount"_n), f.get(empty, "readyState"_n),
                 f.call(empty, "elementAt"_n, pc::Value::of(int32_t(0))));
  traced(f, "empty play"_s, [&] { f.call(empty, "play"_n); });
  // This attempt and the next build fresh elements, so a failed createPipeline cannot leave
  // anything behind on the source and sink that are used further down.
  traced(f, "not an element"_s, [&] { f.call(pipelines(f), "createPipeline"_n, f.construct<FileSource>(), "sink"_s); });
  traced(f, "sink first"_s,
         [&] { f.call(pipelines(f), "createPipeline"_n, f.construct<NullSink>(), f.construct<FileSource>()); });

  // The source feeds the sink once it has a file.
  set__source(self, source);
  // Both fields are filled before any listener goes on, since onElementEvent compares against
  // _source and onTick reads both elements.
  set__sink(self, sink);
  // Two elements times three event types gives six registrations of one handler. They are made
  // before createPipeline so that events raised by connecting the elements are heard as well.
  for (pc::Value e : {pc::Value::ofObject(source.p), pc::Value::ofObject(sink.p)})
    for (pc::StrLit type : {"stateChange"_s, "connectionChange"_s, "inputAvailable"_s})
      f.call(e, "addEventListener"_n, type, f.get(self, "onElementEvent"_n));
  pc::Value p = f.call(pipelines(f), "createPipeline"_n, source, sink);
  // Stored before the two listeners below are added, because onTick and onPipelineState start from
  // this field and not from the event.
  set__pipeline(self, NN<Pipeline>(p.object()));
  f.call(p, "addEventListener"_n, "tick"_s, f.get(self, "onTick"_n));
  f.call(p, "addEventListener"_n, "stateChange"_s, f.get(self, "onPipelineState"_n));
  imports::trace(f, "pipeline"_s, f.get(p, "elementCount"_n), f.strictEquals(f.get(sink, "pipeline"_n), p),
                 f.get(p, "readyState"_n), f.get(sink, "state"_n));
  NN<File> app = f.deref(f.classOf<File>().applicationDirectory());
  // The file is given last, to a source that is already connected and listened to, so the events
  // this sets off show up in the trace. AudioDoc uses the opposite order.
  f.set(pc::Value::ofObject(source.p), "file"_n, pc::Value::ofObject(f.deref(app.resolvePath(f.str("main.qpv"_s))).p));
}

// The count is raised first, so the steps below test the number of the current tick. Tick 3
// changes the source's state, tick 4 plays and then tries to pause, and tick 6 disposes; the other
// ticks up to then only trace the states.
void Doc_onTick(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  set__ticks(self, _ticks(self) + 1);
  pc::Value p = pc::Value::ofObject(_pipeline(self).p);
  imports::trace(f, "tick"_s, _ticks(self), f.get(p, "readyState"_n), f.get(_source(self), "state"_n),
                 f.get(_sink(self), "state"_n));
  if (_ticks(self) == 3) f.set(pc::Value::ofObject(_source(self).p), "state"_n, pc::Value::of(int32_t(1)));
  if (_ticks(self) == 4) {
    imports::trace(f, "play"_s, f.call(p, "play"_n), f.get(p, "playState"_n));
    traced(f, "pause"_s, [&] { f.call(p, "pause"_n); });
  }
  if (_ticks(self) != 6) return;
  // The listener comes off before the pipeline is disposed. The fields still refer to the pipeline
  // and its elements afterwards, which is what lets the next trace ask each of them what it
  // reports once disposed.
  f.call(p, "removeEventListener"_n, "tick"_s, f.get(self, "onTick"_n));
  f.call(p, "dispose"_n);
  imports::trace(f, "disposed"_s, f.get(p, "elementCount"_n), f.get(_sink(self), "pipeline"_n),
                 f.get(_source(self), "pipeline"_n), f.get(_sink(self), "state"_n));
  imports::trace(f, "done"_s);
}

void Doc_onPipelineState(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  pc::Value p = pc::Value::ofObject(_pipeline(self).p);
  imports::trace(f, "pipeline state"_s, f.get(p, "readyState"_n), f.get(p, "playState"_n));
}

// Serves both elements: a target identical to _source is labelled as the source, and anything else
// as the sink. That holds because the handler is registered on those two objects only; a third
// element would be reported as the sink.
void Doc_onElementEvent(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  pc::Value e = pc::Value::ofObject(event.p);
  pc::Value target = f.get(e, "target"_n);
  imports::trace(f, f.strictEquals(target, pc::Value::ofObject(_source(self).p)) ? "source event"_s : "sink event"_s,
                 f.get(e, "type"_n), f.get(target, "state"_n));
}

void AudioDoc_ctor(pc::FrameOf<AudioDoc>& f, NN<AudioDoc> self) {
  f.superConstruct<Sprite>(self);
  NN<AudioOutput> out = f.construct<AudioOutput>("speaker"_s);
  pc::Value o = pc::Value::ofObject(out.p);
  imports::trace(f, "output"_s, f.get(o, "category"_n), f.call(f.get(o, "inputTypes"_n), "join"_n), f.get(o, "volume"_n));
  // Set outside traced, unlike 101 and -2 below, so an error for -1 would not be caught here and
  // the steps after it would not run.
  f.set(o, "volume"_n, pc::Value::of(int32_t(-1)));
  imports::trace(f, "volume"_s, f.get(o, "volume"_n));
  traced(f, "volume 101"_s, [&] { f.set(o, "volume"_n, pc::Value::of(int32_t(101))); });
  traced(f, "volume -2"_s, [&] { f.set(o, "volume"_n, pc::Value::of(int32_t(-2))); });
  // Read again after both attempts. If each of them threw without storing anything, this prints
  // the same value as the "volume" line above.
  imports::trace(f, "volume kept"_s, f.get(o, "volume"_n));
  pc::Value outputs = pc::Value::ofObject(f.classOf<AudioOutput>().p);
  imports::trace(f, "descriptors"_s, f.get(f.call(outputs, "getAudioDescriptors"_n), "length"_n));
  pc::Value devices = pc::Value::ofObject(f.classOf<AudioDeviceManager>().p);
  imports::trace(f, "devices"_s, f.get(devices, "isSupported"_n), f.get(devices, "audioDeviceManager"_n));
  traced(f, "new devices"_s, [&] { f.construct<AudioDeviceManager>(); });

  // The output is stored and listened to before createPipeline, since the source already has its
  // file when it is connected and onInput reads _output.
  set__output(self, out);
  f.call(o, "addEventListener"_n, "inputAvailable"_s, f.get(self, "onInput"_n));
  // The file first: the source hands on the URL it has when it is
  // connected.
  NN<FileSource> source = f.construct<FileSource>();
  NN<File> app = f.deref(f.classOf<File>().applicationDirectory());
  // A path with a space: handed on as the native path, loaded by its URL.
  f.set(pc::Value::ofObject(source.p), "file"_n,
        pc::Value::ofObject(f.deref(app.resolvePath(f.str("sound files/the tone.mp3"_s))).p));
  pc::Value p = f.call(pipelines(f), "createPipeline"_n, source, out);
  set__pipeline(self, NN<Pipeline>(p.object()));
  f.call(p, "addEventListener"_n, "tick"_s, f.get(self, "onTick"_n));
}

// The tick count is printed with the state to place the arrival of input in relation to the ticks
// onTick has counted so far.
void AudioDoc_onInput(pc::FrameOf<AudioDoc>& f, NN<AudioDoc> self, Event event) {
  imports::trace(f, "output input"_s, _ticks(self), f.get(_output(self), "state"_n));
}

// Lets the pipeline run untouched for nine ticks and ends it on the tenth. As the count only
// rises, the test for exactly 10 lets the closing steps run once.
void AudioDoc_onTick(pc::FrameOf<AudioDoc>& f, NN<AudioDoc> self, Event event) {
  set__ticks(self, _ticks(self) + 1);
  if (_ticks(self) != 10) return;
  pc::Value p = pc::Value::ofObject(_pipeline(self).p);
  f.call(p, "removeEventListener"_n, "tick"_s, f.get(self, "onTick"_n));
  f.call(p, "dispose"_n);
  imports::trace(f, "done"_s);
}

// Lists one source and two sinks in a single pipeline, to see what becomes of the second sink when
// a listener on the first disposes the pipeline in the middle of an event.
void DisposeDoc_ctor(pc::FrameOf<DisposeDoc>& f, NN<DisposeDoc> self) {
  f.superConstruct<Sprite>(self);
  NN<FileSource> source = f.construct<FileSource>();
  NN<File> app = f.deref(f.classOf<File>().applicationDirectory());
  f.set(pc::Value::ofObject(source.p), "file"_n, pc::Value::ofObject(f.deref(app.resolvePath(f.str("main.qpv"_s))).p));
  NN<NullSink> first = f.construct<NullSink>();
  NN<NullSink> second = f.construct<NullSink>();
  set__first(self, first);
  set__second(self, second);
  // Before the sinks' own listeners (a higher priority): the buffers are
  // still there when the pipeline goes.
  f.call(first, "addEventListener"_n, "inputAvailable"_s, f.get(self, "onFirstInput"_n), false, 1);
  f.call(second, "addEventListener"_n, "inputAvailable"_s, f.get(self, "onSecondInput"_n), false, 1);
  pc::Value p = f.call(pipelines(f), "createPipeline"_n, source, first, second);
  set__pipeline(self, NN<Pipeline>(p.object()));
  f.call(p, "addEventListener"_n, "tick"_s, f.get(self, "onTick"_n));
}

// Runs while inputAvailable is still being dispatched, and relies on _pipeline being set by then.
// The sinks are read straight after dispose, through the fields, to show whether they still name a
// pipeline.
void DisposeDoc_onFirstInput(pc::FrameOf<DisposeDoc>& f, NN<DisposeDoc> self, Event event) {
  pc::Value p = pc::Value::ofObject(_pipeline(self).p);
  f.call(p, "dispose"_n);
  imports::trace(f, "disposed inside"_s, f.get(p, "elementCount"_n), f.get(_first(self), "pipeline"_n),
                 f.get(_second(self), "pipeline"_n));
}

// Appearing after "disposed inside", this line would mean that the second sink was still notified;
// the pipeline it prints tells whether the sink was detached by then.
void DisposeDoc_onSecondInput(pc::FrameOf<DisposeDoc>& f, NN<DisposeDoc> self, Event event) {
  imports::trace(f, "second input"_s, f.get(_second(self), "pipeline"_n));
}

// Does not dispose anything, as onFirstInput does that. The element count per tick shows the
// effect, and on the third tick listening stops.
void DisposeDoc_onTick(pc::FrameOf<DisposeDoc>& f, NN<DisposeDoc> self, Event event) {
  set__ticks(self, _ticks(self) + 1);
  imports::trace(f, "tick"_s, _ticks(self), f.get(pc::Value::ofObject(_pipeline(self).p), "elementCount"_n));
  if (_ticks(self) != 3) return;
  f.call(pc::Value::ofObject(_pipeline(self).p), "removeEventListener"_n, "tick"_s, f.get(self, "onTick"_n));
  imports::trace(f, "done"_s);
}

// Declares its input type after the base constructor has run and listens to its own event, so an
// owner only has to construct it and put it in a pipeline.
void UrlSink_ctor(pc::FrameOf<UrlSink>& f, NN<UrlSink> self) {
  f.superConstruct<MediaElement>(self);
  self.addInputType(f.str("raw/url"_s));
  f.call(self, "addEventListener"_n, "inputAvailable"_s, f.get(self, "onInput"_n));
}

void UrlSink_onInput(pc::FrameOf<UrlSink>& f, NN<UrlSink> self, Event) {
  // One event may stand for several buffers, so the sink is asked until it returns an empty
  // handle. With two buffers waiting, two lines are traced and the third call ends the loop; with
  // none, nothing is traced.
  for (MediaBuffer b = self.getInputBuffer(); b.p; b = self.getInputBuffer()) {
    pc::Value buffer = pc::Value::ofObject(b.p);
    imports::trace(f, "buffer"_s, f.get(buffer, "format"_n), f.get(buffer, "stringData"_n));
  }
}

// Makes three pipelines that differ only in the source: one with a file from the start, one
// without a file until tick 3, and one pointed at "missing.mp3". The first pipeline's ticks alone
// drive the timeline for all three.
void UrlDoc_ctor(pc::FrameOf<UrlDoc>& f, NN<UrlDoc> self) {
  f.superConstruct<Sprite>(self);
  NN<File> app = f.deref(f.classOf<File>().applicationDirectory());
  NN<builtin::Array> pipelines = f.construct<builtin::Array>();
  // The field and the local refer to the same array, so what pipe pushes below is what onTick
  // later walks through to dispose.
  set__pipelines(self, pipelines);
  auto pipe = [&](NN<FileSource> source) {
    pc::Value p = f.call(pc::Value::ofObject(f.classOf<Pipeline>().p), "createPipeline"_n, source, f.construct<UrlSink>());
    f.call(pc::Value::ofObject(pipelines.p), "push"_n, p);
    return p;
  };
  // Takes a pointer so that null can mean "no file": the source is then returned early, with no
  // path traced and its file property untouched.
  auto fileSource = [&](const pc::StrLit* name) {
    NN<FileSource> source = f.construct<FileSource>();
    if (!name) return source;
    pc::Value file = pc::Value::ofObject(f.deref(app.resolvePath(f.str(*name))).p);
    imports::trace(f, "native"_s, f.get(file, "nativePath"_n));
    f.set(pc::Value::ofObject(source.p), "file"_n, file);
    return source;
  };
  const pc::StrLit tone = "tone.mp3"_s, missing = "missing.mp3"_s;
  pc::Value first = pipe(fileSource(&tone));
  NN<FileSource> late = fileSource(nullptr);
  set__late(self, late);
  pipe(late);
  pipe(fileSource(&missing));
  f.call(first, "addEventListener"_n, "tick"_s, f.get(self, "onTick"_n));
}

void UrlDoc_onTick(pc::FrameOf<UrlDoc>& f, NN<UrlDoc> self, Event) {
  set__ticks(self, _ticks(self) + 1);
  if (_ticks(self) == 3) {
    NN<File> app = f.deref(f.classOf<File>().applicationDirectory());
    // The late source was connected in the constructor without a file, so this tests a file that
    // arrives after connection, while the other two sources had theirs before.
    f.set(pc::Value::ofObject(_late(self).p), "file"_n, pc::Value::ofObject(f.deref(app.resolvePath(f.str("main.qpv"_s))).p));
    imports::trace(f, "late file set"_s);
  }
  if (_ticks(self) != 8) return;
  NN<builtin::Array> pipelines = f.deref(_pipelines(self));
  // Disposes all three pipelines, including the one whose ticks call this method. The tick
  // listener stays on; should another tick come, the count is 9 and the method returns above.
  for (uint32_t i = 0; i < pipelines.length(); ++i) f.call(f.getIndex(pc::Value::ofObject(pipelines.p), i), "dispose"_n);
  imports::trace(f, "done"_s);
}

}  // namespace mediadoc::impl
