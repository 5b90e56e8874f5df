// Doc: a NetStream's pictures on the stage's video plane. Each step traces
// one line; the errors it provokes are caught and traced.
#include <cmath>
#include <cstdint>
#include <limits>

#include "api/glint/display/Stage.h"
#include "api/glint/events/Event.h"
#include "api/glint/net/NetConnection.h"
#include "api/glint/net/NetStream.h"
#include "bodies/Doc.bodies.h"
#include "svideodoc/tq/svideodoc/AvailDoc.h"
#include "svideodoc/tq/svideodoc/Doc.h"
#include "svideodoc/tq/svideodoc/HugeDoc.h"
#include "api/glint/media/SoundTransform.h"
#include "svideodoc/tq/svideodoc/Mp4Doc.h"
#include "svideodoc/tq/svideodoc/ZoomDoc.h"
#include "vm/core/model/toplevel.h"

namespace svideodoc::impl {

using api::glint_display::Stage;
using api::glint_events::Event;
using api::glint_net::NetConnection;
using api::glint_net::NetStream;
using tq_svideodoc::AvailDoc;
using tq_svideodoc::Doc;
using tq_svideodoc::HugeDoc;
using tq_svideodoc::Mp4Doc;
using tq_svideodoc::ZoomDoc;

namespace {

// Runs body with a handler for builtin::Error. If one is raised, the trace line is what, "caught"
// and the errorID, and control returns to the caller, so the next probe still runs. A body that
// raises nothing prints nothing here, so a missing line means the value was accepted.
template <class F>
void traced(pc::Frame& f, pc::StrLit what, F body) {
  f.tryCatch([&] { body(); }, pc::on<builtin::Error>([&](NN<builtin::Error> e) {
               imports::trace(f, what, "caught"_s, f.get(e, "errorID"_n));
             }));
}

// Applies no range check, so NaN, infinite or negative numbers go to the constructor as given. The
// probes call it inside traced's body, which means an error from building the rectangle is caught
// there as well as one from assigning it.
pc::Value rectangle(pc::Frame& f, double x, double y, double w, double h) {
  return f.construct(f.getDefinition("glint.geom::Rectangle"_n), x, y, w, h);
}

pc::Value point(pc::Frame& f, double x, double y) { return f.construct(f.getDefinition("glint.geom::Point"_n), x, y); }

// Reads the four numbers back from the object passed in. Callers hand it a fresh read of viewPort,
// so the line shows what the plane reports, not what was assigned.
void traceRect(pc::Frame& f, pc::StrLit what, pc::Value r) {
  imports::trace(f, what, f.get(r, "x"_n), f.get(r, "y"_n), f.get(r, "width"_n), f.get(r, "height"_n));
}

}  // namespace

// The object must already be on the stage when constructed, because the stage is dereferenced
// right after the base constructor. ZoomDoc and HugeDoc run this whole body first, up to and
// including play, and then alter the same plane.
void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<Stage> stage = f.deref(self.stage());
  const pc::Value s = pc::Value::ofObject(stage.p);
  f.call(s, "addEventListener"_n, "stageVideoAvailability"_s, f.get(self, "onAvailability"_n));
  // One plane, the same vector on each read.
  const pc::Value videos = f.get(s, "stageVideos"_n);
  imports::trace(f, "stage videos"_s, f.get(videos, "length"_n), f.strictEquals(videos, f.get(s, "stageVideos"_n)));
  const pc::Value v = f.get(videos, "0"_n);
  // Kept on the object because the renderState and status handlers, and the derived constructors,
  // fetch the plane through _video.
  set__video(self, v);
  // Read before a stream is attached or a property is set, so these are the plane's starting
  // values.
  imports::trace(f, "plane"_s, f.get(v, "videoWidth"_n), f.get(v, "videoHeight"_n), f.get(v, "depth"_n),
                 f.get(f.get(v, "colorSpaces"_n), "length"_n),
                 f.strictEquals(f.get(v, "colorSpaces"_n), f.get(v, "colorSpaces"_n)));
  traceRect(f, "viewPort"_s, f.get(v, "viewPort"_n));
  imports::trace(f, "pan zoom"_s, f.get(f.get(v, "pan"_n), "x"_n), f.get(f.get(v, "zoom"_n), "y"_n));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  traced(f, "viewPort null"_s, [&] { f.set(v, "viewPort"_n, pc::Value::null()); });
  traced(f, "viewPort NaN"_s, [&] { f.set(v, "viewPort"_n, rectangle(f, nan, 0, 10, 10)); });
  traced(f, "viewPort infinite"_s, [&] { f.set(v, "viewPort"_n, rectangle(f, 0, 0, INFINITY, 10)); });
  traced(f, "viewPort negative"_s, [&] { f.set(v, "viewPort"_n, rectangle(f, 0, 0, -5, 10)); });
  // The viewPort probes spoil one number at a time. Here the width is 100000 with an ordinary
  // origin and height; the next one has an ordinary size but x at -9000.
  traced(f, "viewPort huge"_s, [&] { f.set(v, "viewPort"_n, rectangle(f, 0, 0, 100000, 10)); });
  traced(f, "viewPort far"_s, [&] { f.set(v, "viewPort"_n, rectangle(f, -9000, 0, 10, 10)); });
  traced(f, "pan null"_s, [&] { f.set(v, "pan"_n, pc::Value::null()); });
  traced(f, "pan out"_s, [&] { f.set(v, "pan"_n, point(f, 1.5, 0)); });
  traced(f, "pan NaN"_s, [&] { f.set(v, "pan"_n, point(f, 0, nan)); });
  // The two zoom probes cover both axes: 0.5 is given for x with y at 1, then 17 for y with x at
  // 1.
  traced(f, "zoom under"_s, [&] { f.set(v, "zoom"_n, point(f, 0.5, 1)); });
  traced(f, "zoom over"_s, [&] { f.set(v, "zoom"_n, point(f, 1, 17)); });
  // The camera is not granted: refused whatever is given.
  traced(f, "camera"_s, [&] { f.call(v, "attachCamera"_n, pc::Value::ofObject(self.p)); });
  traced(f, "camera null"_s, [&] { f.call(v, "attachCamera"_n, pc::Value::null()); });
  // Refused values changed nothing.
  traceRect(f, "viewPort still"_s, f.get(v, "viewPort"_n));
  // From here on the calls are not wrapped in traced. An error would leave the constructor before
  // the stream is made, so these values have to be ones the plane accepts.
  f.set(v, "depth"_n, int32_t(3));
  f.set(v, "viewPort"_n, rectangle(f, 0, 0, 320, 240));
  traceRect(f, "viewPort set"_s, f.get(v, "viewPort"_n));
  imports::trace(f, "depth"_s, f.get(v, "depth"_n));
  // Added before the stream is attached, so that a renderState event caused by attaching or
  // playing finds its listener.
  f.call(v, "addEventListener"_n, "renderState"_s, f.get(self, "onRenderState"_n));

  NN<NetConnection> nc = f.construct<NetConnection>();
  f.call(nc, "connect"_n, pc::Value::null());
  set__nc(self, nc);
  NN<NetStream> ns = f.construct<NetStream>(nc);
  set__ns(self, ns);
  // The netStatus listener and the client are in place before play, which comes last; a status
  // raised by play would otherwise go unheard. The client is a bare Object with no callback
  // methods of its own.
  f.call(ns, "addEventListener"_n, "netStatus"_s, f.get(self, "onStatus"_n));
  f.set(ns, "client"_n, f.construct(f.getDefinition("Object"_n)));
  // Attached twice, let go of (null) and attached again: one stream shown.
  f.call(v, "attachNetStream"_n, pc::Value::ofObject(ns.p));
  f.call(v, "attachNetStream"_n, pc::Value::ofObject(ns.p));
  f.call(v, "attachNetStream"_n, pc::Value::null());
  f.call(v, "attachNetStream"_n, pc::Value::ofObject(ns.p));
  f.call(ns, "play"_n, "clip.kdv"_s);
}

void Doc_onAvailability(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  // The event is read as a dynamic value, so that properties of the particular event, such as
  // availability and driver, can be fetched by name.
  pc::Value e = pc::Value::ofObject(event.p);
  imports::trace(f, "availability"_s, f.get(e, "availability"_n), f.get(e, "reason"_n), f.get(e, "driver"_n),
                 f.get(e, "bubbles"_n));
}

void Doc_onRenderState(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  pc::Value e = pc::Value::ofObject(event.p);
  imports::trace(f, "renderState"_s, f.get(e, "status"_n), f.get(e, "colorSpace"_n), f.get(e, "bubbles"_n));
  // Refilled on each read; a length script set does not stay.
  const pc::Value spaces = f.get(_video(self), "colorSpaces"_n);
  // A fixed vector refuses a change of length. Fixing the one just read and then reading
  // colorSpaces again shows whether the plane can still refill it; the comparison tells whether
  // both reads gave the same vector.
  f.set(spaces, "fixed"_n, true);
  imports::trace(f, "color spaces"_s, f.call(f.get(_video(self), "colorSpaces"_n), "join"_n, ","_s),
                 f.strictEquals(spaces, f.get(_video(self), "colorSpaces"_n)));
  imports::trace(f, "first picture"_s, f.get(_video(self), "videoWidth"_n), f.get(_video(self), "videoHeight"_n));
}

void Doc_onStatus(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  pc::Value code = f.get(f.get(pc::Value::ofObject(event.p), "info"_n), "code"_n);
  imports::trace(f, "status"_s, code);
  // On stop, the plane's video size is traced again, to show what it reports once playback has
  // ended.
  if (f.strictEquals(code, pc::Value::of(f.str("NetStream.Play.Stop"_s))))
    imports::trace(f, "stopped"_s, f.get(_video(self), "videoWidth"_n), f.get(_video(self), "videoHeight"_n));
}

// By now the base constructor has set a 320 by 240 viewPort and started the clip. This one
// replaces the viewPort with one of half that width and height, then sets zoom and pan and reads
// them back.
void ZoomDoc_ctor(pc::FrameOf<ZoomDoc>& f, NN<ZoomDoc> self) {
  f.superConstruct<Doc>(self);
  const pc::Value v = _video(self);
  f.set(v, "viewPort"_n, rectangle(f, 40, 30, 160, 120));
  f.set(v, "zoom"_n, point(f, 2, 2));
  f.set(v, "pan"_n, point(f, 0.5, -1));
  imports::trace(f, "zoomed"_s, f.get(f.get(v, "zoom"_n), "x"_n), f.get(f.get(v, "pan"_n), "x"_n),
                 f.get(f.get(v, "pan"_n), "y"_n));
}

void HugeDoc_ctor(pc::FrameOf<HugeDoc>& f, NN<HugeDoc> self) {
  f.superConstruct<Doc>(self);
  const pc::Value v = _video(self);
  traced(f, "huge viewPort"_s, [&] {
    // The rectangle straddles the origin: its right edge is -501406 + 1000000 = 498594 and its
    // bottom edge is -501875 + 1000000 = 498125. The "huge" line is inside the traced body, so it
    // appears if the assignment is accepted, and a "caught" line appears if it raises an error.
    f.set(v, "viewPort"_n, rectangle(f, -501406, -501875, 1000000, 1000000));
    traceRect(f, "huge"_s, f.get(v, "viewPort"_n));
  });
}

// Derives from Sprite, not Doc, so it does its own stream setup and runs none of the probes. The
// stream is stored because onStatus seeks on it; the plane is used here and not kept.
void Mp4Doc_ctor(pc::FrameOf<Mp4Doc>& f, NN<Mp4Doc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  const pc::Value s = pc::Value::ofObject(f.deref(self.stage()).p);
  const pc::Value v = f.get(f.get(s, "stageVideos"_n), "0"_n);
  f.set(v, "viewPort"_n, rectangle(f, 0, 0, 320, 240));
  NN<NetConnection> nc = f.construct<NetConnection>();
  f.call(nc, "connect"_n, pc::Value::null());
  NN<NetStream> ns = f.construct<NetStream>(nc);
  set__ns(self, ns);
  f.call(ns, "addEventListener"_n, "netStatus"_s, f.get(self, "onStatus"_n));
  f.set(ns, "client"_n, f.construct(f.getDefinition("Object"_n)));
  f.call(v, "attachNetStream"_n, pc::Value::ofObject(ns.p));
  f.call(v, "addEventListener"_n, "renderState"_s, f.get(self, "onRender"_n));
  const pc::Value params = f.get(f.get(pc::Value::ofObject(self.p), "loaderInfo"_n), "parameters"_n);
  const pc::Value named = f.get(params, "clip"_n);
  // A "volume" parameter plays the stream's sound under that volume.
  const pc::Value volume = f.get(params, "volume"_n);
  // Tests for presence, not for truth: a volume of "0" is still applied, as 0.0, while a missing
  // parameter leaves the stream's sound as it was. It is set before play, so it holds from the
  // start.
  if (!volume.isNullOrUndefined())
    f.set(ns, "soundTransform"_n,
          pc::Value::ofObject(f.construct<api::glint_media::SoundTransform>(f.toNumber(volume), 0.0).p));
  // The default clip stands in for a missing name only; an empty text is not null and is passed on
  // as given.
  f.call(ns, "play"_n, named.isNullOrUndefined() ? pc::Value::of(f.str("clip.mp4"_s)) : named);
}

void Mp4Doc_onStatus(pc::FrameOf<Mp4Doc>& f, NN<Mp4Doc> self, Event event) {
  const pc::Value info = f.get(pc::Value::ofObject(event.p), "info"_n);
  const pc::Value code = f.get(info, "code"_n);
  imports::trace(f, "status"_s, code, f.get(info, "level"_n));
  const pc::Value ns = pc::Value::ofObject(_ns(self).p);
  // The buffer can fill more than once, for example after a seek, so _full lets just the first
  // time jump to 60 seconds. It is set before the seek, so a status raised during that call cannot
  // seek again.
  if (f.strictEquals(code, pc::Value::of(f.str("NetStream.Buffer.Full"_s))) && _full(self) == 0) {
    set__full(self, 1);
    f.call(ns, "seek"_n, 60.0);
  }
  if (f.strictEquals(code, pc::Value::of(f.str("NetStream.Play.Stop"_s)))) {
    // Rounded to whole tenths of a second, so small timing differences do not change the line:
    // 12.34 becomes 123.4 and is traced as 123. The time is read before the seek below moves it.
    const double tenths = std::round(f.toNumber(f.get(ns, "time"_n)) * 10);
    imports::trace(f, "stopped at"_s, tenths);
    // Not guarded by _full: each Stop status traces its time and seeks to 60 again.
    f.call(ns, "seek"_n, 60.0);
  }
}

void Mp4Doc_onRender(pc::FrameOf<Mp4Doc>& f, NN<Mp4Doc> self, Event event) {
  pc::Value e = pc::Value::ofObject(event.p);
  imports::trace(f, "renderState"_s, f.get(e, "status"_n), f.get(e, "colorSpace"_n));
}

// Touches neither a plane nor a stream; its output comes wholly from the two stage events.
void AvailDoc_ctor(pc::FrameOf<AvailDoc>& f, NN<AvailDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  const pc::Value s = pc::Value::ofObject(f.deref(self.stage()).p);
  f.call(s, "addEventListener"_n, "stageVideoAvailability"_s, f.get(self, "onAvailability"_n));
  f.call(s, "addEventListener"_n, "vSyncStateChangeAvailability"_s, f.get(self, "onVsync"_n));
}

void AvailDoc_onAvailability(pc::FrameOf<AvailDoc>& f, NN<AvailDoc> self, Event event) {
  pc::Value e = pc::Value::ofObject(event.p);
  set__heard(self, _heard(self) + 1);
  // The first event traces its own properties and returns without reading stageVideos. Later ones
  // also trace the vector's length and whether two reads give the same object. This relies on
  // _heard starting at 0 and being raised before the test.
  if (_heard(self) == 1) {
    imports::trace(f, "availability"_s, f.get(e, "availability"_n), f.get(e, "reason"_n), f.get(e, "driver"_n));
    return;
  }
  const pc::Value s = pc::Value::ofObject(f.deref(self.stage()).p);
  const pc::Value videos = f.get(s, "stageVideos"_n);
  imports::trace(f, "availability"_s, f.get(e, "availability"_n), f.get(e, "reason"_n), f.get(e, "driver"_n),
                 f.get(videos, "length"_n), f.strictEquals(videos, f.get(s, "stageVideos"_n)));
}

void AvailDoc_onVsync(pc::FrameOf<AvailDoc>& f, NN<AvailDoc> self, Event event) {
  imports::trace(f, "vsync"_s, f.get(pc::Value::ofObject(event.p), "available"_n));
}

}  // namespace svideodoc::impl
