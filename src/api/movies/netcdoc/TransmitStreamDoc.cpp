// TransmitStreamDoc: seeks inside the buffer of a server stream that sent
// far more than its buffer time, then to its end.
#include <string>

#include "api/glint/net/NetConnection.h"
#include "api/glint/net/NetStream.h"
#include "bodies/TransmitStreamDoc.bodies.h"
#include "netcdoc/tq/netcdoc/Ports.h"
#include "netcdoc/tq/netcdoc/TransmitStreamDoc.h"
#include "vm/core/pool/abc_names.h"

namespace netcdoc::impl {

using api::glint_net::NetConnection;
using api::glint_net::NetStream;
using tq_netcdoc::TransmitStreamDoc;

// Connects and leaves the rest to events. Ports gives the port as word 0 and the mode as word 1:
// "live" makes one seek and plays on, and anything else makes two seeks and closes.
void TransmitStreamDoc_ctor(pc::FrameOf<TransmitStreamDoc>& f, NN<TransmitStreamDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<tq_netcdoc::Ports> ports = f.construct<tq_netcdoc::Ports>();
  pc::Value text = f.call(ports, "readUTFBytes"_n, f.get(ports, "length"_n));
  set__ports(self, f.as<builtin::Array>(f.call(text, "split"_n, " "_s)));
  NN<NetConnection> nc = f.construct<NetConnection>();
  f.set(nc, "objectEncoding"_n, int32_t(0));
  f.call(nc, "addEventListener"_n, "netStatus"_s, f.get(self, "onConnection"_n));
  set__nc(self, nc);
  pc::Value port = f.getIndex(pc::Value::ofObject(_ports(self).p), uint32_t(0));
  f.call(nc, "connect"_n,
         f.add(f.add(pc::Value::of(f.str("rtmp://127.0.0.1:"_s)), port), pc::Value::of(f.str("/vod"_s))));
}

void TransmitStreamDoc_onConnection(pc::FrameOf<TransmitStreamDoc>& f, NN<TransmitStreamDoc> self,
                                    api::glint_events::Event event) {
  pc::Value info = f.get(pc::Value::ofObject(event.p), "info"_n);
  pc::Value code = f.get(info, "code"_n);
  imports::trace(f, "connection"_s, code);
  if (tq::utf8Text(f.toString(code)) != "NetConnection.Connect.Success") return;
  NN<NetStream> ns = f.construct<NetStream>(_nc(self));
  f.call(ns, "addEventListener"_n, "netStatus"_s, f.get(self, "onStreamStatus"_n));
  // A plain Object without methods, so data messages such as onMetaData find no handler.
  f.set(ns, "client"_n, f.construct(f.getDefinition("Object"_n)));
  // Lets a seek to a time already held be served from the buffer instead of by the server. Set
  // before play, as is the buffer time of 2 seconds.
  f.set(ns, "inBufferSeek"_n, true);
  f.set(ns, "bufferTime"_n, f.number(2));
  set__ns(self, ns);
  f.call(ns, "play"_n, "clip"_s);
}

void TransmitStreamDoc_onStreamStatus(pc::FrameOf<TransmitStreamDoc>& f, NN<TransmitStreamDoc> self,
                                      api::glint_events::Event event) {
  pc::Value info = f.get(pc::Value::ofObject(event.p), "info"_n);
  pc::Value code = f.get(info, "code"_n);
  const std::string text = tq::utf8Text(f.toString(code));
  // Buffer statuses depend on playback timing; they are neither traced nor used to move the run
  // on.
  if (text.rfind("NetStream.Buffer.", 0) == 0) return;
  imports::trace(f, "stream"_s, code, f.get(info, "level"_n), f.get(info, "description"_n));
  NetStream ns = _ns(self);
  const bool live = tq::utf8Text(f.toString(f.getIndex(pc::Value::ofObject(_ports(self).p), uint32_t(1)))) == "live";
  // The status that starts the frame count depends on the mode: Play.Start for a live stream,
  // which may have no stop to wait for, and Play.Stop otherwise.
  if (text == (live ? "NetStream.Play.Start" : "NetStream.Play.Stop")) {
    // The clip's messages follow the server's stop (or the start of a
    // stream that goes on) to the stream.
    f.call(self, "addEventListener"_n, "enterFrame"_s, f.get(self, "onFrame"_n));
  } else if (text == "NetStream.Seek.Complete" && live) {
    // The live run asks for nothing more and leaves the connection open.
    imports::trace(f, "playing on"_s);
  } else if (text == "NetStream.Seek.Complete") {
    // Counts finished seeks: at 1, the short one from onFrame is done and the seek to 199 follows;
    // at 2, that one is done too and the connection closes.
    set__seeks(self, _seeks(self) + 1);
    if (_seeks(self) == 1) {
      // The clip's messages run to 199.8 s.
      f.call(ns, "seek"_n, f.number(199));
    } else {
      f.call(_nc(self), "close"_n);
      imports::trace(f, "done"_s);
    }
  }
}

// Lets 300 frames pass so that messages can arrive, then traces the buffered length and seeks one
// second past the current time; at 10 s it asks for 11. The Seek.Complete that follows is handled
// in onStreamStatus.
void TransmitStreamDoc_onFrame(pc::FrameOf<TransmitStreamDoc>& f, NN<TransmitStreamDoc> self,
                               api::glint_events::Event event) {
  set__frames(self, _frames(self) + 1);
  // Equality makes this happen once. Should a later status add the listener again, the count is
  // already past 300 and no further seek is made.
  if (_frames(self) != 300) return;
  // Removed before the seek, so frames stop being counted while it runs.
  f.call(self, "removeEventListener"_n, "enterFrame"_s, f.get(self, "onFrame"_n));
  NetStream ns = _ns(self);
  // What the stream holds ahead (after the server's stop too).
  imports::trace(f, "held"_s, f.get(ns, "bufferLength"_n));
  // A second ahead, inside the buffer.
  f.call(ns, "seek"_n, f.add(f.get(ns, "time"_n), f.number(1)));
}

}  // namespace netcdoc::impl
