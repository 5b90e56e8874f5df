// OrderDoc: a load made in a frame's script, traced against the frames.
#include <string>

#include "bodies/OrderDoc.bodies.h"
#include "api/glint/net/URLRequest.h"
#include "api/glint/net/URLStream.h"
#include "netdoc/tq/netdoc/OrderDoc.h"
#include "vm/core/pool/abc_names.h"

namespace netdoc::impl {

using tq_netdoc::OrderDoc;
using api::glint_net::URLRequest;
using api::glint_net::URLStream;

// Starts a URLStream load inside the first enterFrame and traces the load's events beside the
// numbers of the frames they fall in. The constructor only registers onFrame; its first call makes
// the loads, and later calls trace a frame line as long as _waiting is set. onEvent clears
// _waiting at "complete", which ends the frame lines.
void OrderDoc_ctor(pc::FrameOf<OrderDoc>& f, NN<OrderDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  self.addEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onFrame"_n).object()});
}

void OrderDoc_onFrame(pc::FrameOf<OrderDoc>& f, NN<OrderDoc> self, api::glint_events::Event event) {
  // Raised before the test, so with a counter starting at 0 the first call sees 1 and goes on to
  // load, while the second sees 2 and can only trace.
  set__frame(self, _frame(self) + 1);
  if (_frame(self) > 1) {
    if (_waiting(self)) imports::trace(f, "frame"_s, _frame(self));
    return;
  }
  // Closed before the frame ends: the server never hears of it.
  NN<URLStream> dropped = f.construct<URLStream>();
  f.call(dropped, "load"_n, f.construct<URLRequest>(f.str("counted.txt"_s)));
  f.call(dropped, "close"_n);
  NN<URLStream> stream = f.construct<URLStream>();
  // The field keeps the stream referenced after this handler returns; the dropped one gets no such
  // reference.
  set__stream(self, stream);
  set__waiting(self, true);
  pc::Value listener = f.get(self, "onEvent"_n);
  for (pc::StrLit type : {"open"_s, "progress"_s, "complete"_s, "ioError"_s})
    f.call(stream, "addEventListener"_n, type, listener);
  f.call(stream, "load"_n, f.construct<URLRequest>(f.str("counted.txt"_s)));
  imports::trace(f, "loaded in frame"_s, _frame(self), f.get(stream, "connected"_n));
}

void OrderDoc_onEvent(pc::FrameOf<OrderDoc>& f, NN<OrderDoc> self, api::glint_events::Event event) {
  pc::Value e = pc::Value::ofObject(event.p);
  pc::Value type = f.get(e, "type"_n);
  pc::Value stream = f.get(e, "target"_n);
  if (tq::utf8Text(f.toString(type)) != "complete") {
    imports::trace(f, type, _frame(self));
    return;
  }
  // Reading consumes the bytes, so the count is taken first and the whole body is read in one
  // call.
  imports::trace(f, "complete"_s, _frame(self), f.call(stream, "readUTFBytes"_n, f.get(stream, "bytesAvailable"_n)));
  set__waiting(self, false);
}

}  // namespace netdoc::impl
