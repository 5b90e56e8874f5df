// Doc: a NetMonitor over the player's streams, and a loaded movie whose
// connection closes when it is unloaded.
#include <string>

#include "bodies/Doc.bodies.h"
#include "api/glint/display/Loader.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/events/Event.h"
#include "api/glint/net/NetConnection.h"
#include "api/glint/net/NetMonitor.h"
#include "api/glint/net/NetStream.h"
#include "netmondoc/tq/netmondoc/Child.h"
#include "netmondoc/tq/netmondoc/ChildBytes.h"
#include "netmondoc/tq/netmondoc/Doc.h"
#include "vm/core/pool/abc_names.h"

namespace netmondoc::impl {

using api::glint_display::Loader;
using api::glint_display::Sprite;
using api::glint_events::Event;
using api::glint_net::NetConnection;
using api::glint_net::NetMonitor;
using api::glint_net::NetStream;
using tq_netmondoc::Child;
using tq_netmondoc::Doc;

namespace {

// How many streams the monitor lists, and whether the first is this
// movie's own.
void listedStreams(pc::FrameOf<Doc>& f, NN<Doc> self, pc::StrLit what) {
  pc::Value list = f.call(_monitor(self), "listStreams"_n);
  // An empty list has no element 0 to fetch, so null stands in for it.
  pc::Value first = f.toNumber(f.get(list, "length"_n)) > 0 ? f.getIndex(list, 0) : pc::Value::null();
  pc::Value own = _ns(self).p ? pc::Value::ofObject(_ns(self).p) : pc::Value::null();
  // Without the null test on own, an empty list and a missing stream would compare null with null
  // and report a match. The constructor's first call is that case and has to trace false.
  imports::trace(f, what, f.get(list, "length"_n), !f.strictEquals(own, pc::Value::null()) && f.strictEquals(first, own));
}

}  // namespace

// The order of steps matters here: the monitor is asked once before any stream exists, then gets
// its listener, and only then is the stream made that onCreate should hear about.
void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<Sprite>(self);
  NN<NetMonitor> monitor = f.construct<NetMonitor>();
  set__monitor(self, monitor);
  listedStreams(f, self, "no streams"_s);
  f.call(monitor, "addEventListener"_n, "netStreamCreate"_s, f.get(self, "onCreate"_n));
  NN<NetConnection> nc = f.construct<NetConnection>();
  // Connecting to null opens a local connection without a server, which the NetStream below needs
  // to be built on.
  f.call(nc, "connect"_n, pc::Value::null());
  set__nc(self, nc);
  set__ns(self, f.construct<NetStream>(nc));
  listedStreams(f, self, "own stream"_s);
  // The child is loaded on the first frame, once this movie is on stage.
  set__frames(self, -1);
  f.call(self, "addEventListener"_n, "enterFrame"_s, f.get(self, "onFrame"_n));
}

void Doc_onCreate(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  pc::Value e = pc::Value::ofObject(event.p);
  pc::Value stream = f.get(e, "netStream"_n);
  // The new stream is already the last one listed.
  pc::Value list = f.call(_monitor(self), "listStreams"_n);
  const uint32_t n = uint32_t(f.toNumber(f.get(list, "length"_n)));
  // The test on n comes first because n is unsigned: with an empty list, n - 1 would wrap to
  // 4294967295.
  imports::trace(f, "created"_s, f.get(e, "type"_n), f.get(list, "length"_n),
                 n > 0 && f.strictEquals(f.getIndex(list, n - 1), stream));
}

// Counts the streams while the child is still loaded, then unloads it and checks that this movie's
// own connection was not closed along with it.
void Doc_onInit(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  // The content is there at "init", under its Loader (no frames are kept).
  imports::trace(f, "content at init"_s, f.get(_loader(self), "content"_n), f.get(_loader(self), "numChildren"_n));
  listedStreams(f, self, "child in"_s);
  f.call(_loader(self), "unload"_n);
  imports::trace(f, "after unload"_s, f.get(_nc(self), "connected"_n));
  // Leaves the negative waiting states, so that onFrame starts to count frames from here.
  set__frames(self, 0);
}

void Doc_onUnload(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  imports::trace(f, "unload"_s, f.get(pc::Value::ofObject(event.p), "type"_n));
}

// _frames holds the phase: -1 means the child is still to be loaded, -2 that it is loading, and
// from 0 up it counts the frames since onInit unloaded it.
void Doc_onFrame(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  if (_frames(self) == -1) {
    // Set before the load begins, so the enterFrames that come before "init" return early instead
    // of loading a second child.
    set__frames(self, -2);
    NN<Loader> l = f.construct<Loader>();
    set__loader(self, l);
    f.call(self, "addChild"_n, l);
    pc::Value info = f.get(l, "contentLoaderInfo"_n);
    // Both listeners are on the loader info before loadBytes, so neither event can come too early
    // for them.
    f.call(info, "addEventListener"_n, "init"_s, f.get(self, "onInit"_n));
    f.call(info, "addEventListener"_n, "unload"_s, f.get(self, "onUnload"_n));
    f.call(l, "loadBytes"_n, f.construct<tq_netmondoc::ChildBytes>());
    return;
  }
  if (_frames(self) < 0) return;
  set__frames(self, _frames(self) + 1);
  // From 0 the first frame makes 1 and returns; the second makes 2 and runs the closing checks.
  if (_frames(self) != 2) return;
  // With the listener gone, the part below runs once.
  f.call(self, "removeEventListener"_n, "enterFrame"_s, f.get(self, "onFrame"_n));
  imports::trace(f, "own still"_s, f.get(_nc(self), "connected"_n));
  // Many monitors at once: every one hears the next stream, once.
  NN<builtin::Array> many = f.construct<builtin::Array>();
  // Keeps the monitors referenced from the movie beyond this handler.
  set__many(self, many);
  for (int i = 0; i < 1000; ++i) {
    NN<NetMonitor> m = f.construct<NetMonitor>();
    f.call(m, "addEventListener"_n, "netStreamCreate"_s, f.get(self, "onCounted"_n));
    f.call(many, "push"_n, m);
  }
  // Zeroed before the stream is made, as onCounted adds one per event: 1000 monitors hearing it
  // once each give 1000.
  set__heard(self, 0);
  pc::Value more = pc::Value::ofObject(f.construct<NetStream>(_nc(self)).p);
  // Index 999 is the last monitor made, so its list is checked as well as its event.
  pc::Value listed = f.call(f.getIndex(pc::Value::ofObject(many.p), 999), "listStreams"_n);
  const uint32_t n = uint32_t(f.toNumber(f.get(listed, "length"_n)));
  imports::trace(f, "many heard"_s, _heard(self), f.get(listed, "length"_n),
                 n > 0 && f.strictEquals(f.getIndex(listed, n - 1), more));
  imports::trace(f, "done"_s);
}

// Counts deliveries without asking which monitor sent them, so a monitor hearing the stream twice
// would push the total past 1000.
void Doc_onCounted(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) { set__heard(self, _heard(self) + 1); }

void Child_ctor(pc::FrameOf<Child>& f, NN<Child> self) {
  f.superConstruct<Sprite>(self);
  NN<NetConnection> nc = f.construct<NetConnection>();
  f.call(nc, "addEventListener"_n, "netStatus"_s, f.get(self, "onStatus"_n));
  // Stored before connect, because onStatus reads the connection through this field and the first
  // status already arrives inside that call.
  self.set_nc(nc);
  f.call(nc, "connect"_n, pc::Value::null());
  self.set_ns(f.construct<NetStream>(nc));
  imports::trace(f, "child constructed"_s);
}

void Child_onStatus(pc::FrameOf<Child>& f, NN<Child> self, Event event) {
  pc::Value info = f.get(pc::Value::ofObject(event.p), "info"_n);
  pc::Value code = f.get(info, "code"_n);
  // The connection reads connected inside its own "Success" (the local
  // connection's comes inside connect) and not inside "Closed".
  imports::trace(f, "child status"_s, code, f.get(info, "level"_n), f.get(self.nc(), "connected"_n));
}

}  // namespace netmondoc::impl
