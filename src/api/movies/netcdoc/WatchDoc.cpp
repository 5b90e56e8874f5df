// WatchDoc: a name played from a media server, each event traced.
#include <string>

#include "api/glint/net/NetConnection.h"
#include "api/glint/net/NetStream.h"
#include "bodies/WatchDoc.bodies.h"
#include "netcdoc/tq/netcdoc/Ports.h"
#include "netcdoc/tq/netcdoc/WatchDoc.h"
#include "vm/core/pool/abc_names.h"

namespace netcdoc::impl {

using api::glint_events::Event;
using api::glint_net::NetConnection;
using api::glint_net::NetStream;
using tq_netcdoc::WatchDoc;

namespace {

// Connects to a media server on the loopback address, plays one stream from it and traces the
// status codes on the way. The settings come from the text in Ports, split at spaces: entry 0 is
// the port, entry 1 the path of the connection, entry 2 the name to play. Control then passes from
// event to event: the constructor connects, a successful connection makes and starts the stream,
// and the stream's end or absence closes the connection.
pc::Value argument(pc::FrameOf<WatchDoc>& f, NN<WatchDoc> self, uint32_t i) {
  return f.getIndex(pc::Value::ofObject(_ports(self).p), i);
}

}  // namespace

void WatchDoc_ctor(pc::FrameOf<WatchDoc>& f, NN<WatchDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<tq_netcdoc::Ports> ports = f.construct<tq_netcdoc::Ports>();
  pc::Value text = f.call(ports, "readUTFBytes"_n, f.get(ports, "length"_n));
  set__ports(self, f.as<builtin::Array>(f.call(text, "split"_n, " "_s)));
  NN<NetConnection> nc = f.construct<NetConnection>();
  f.set(nc, "objectEncoding"_n, int32_t(0));
  // The listener goes on before connect, so that no status of the attempt can be missed.
  f.call(nc, "addEventListener"_n, "netStatus"_s, f.get(self, "onConnection"_n));
  set__nc(self, nc);
  f.call(nc, "connect"_n,
         f.add(f.add(f.add(pc::Value::of(f.str("rtmp://127.0.0.1:"_s)), argument(f, self, 0)),
                     pc::Value::of(f.str("/"_s))),
               argument(f, self, 1)));
}

void WatchDoc_onConnection(pc::FrameOf<WatchDoc>& f, NN<WatchDoc> self, Event event) {
  pc::Value code = f.get(f.get(pc::Value::ofObject(event.p), "info"_n), "code"_n);
  imports::trace(f, "connection"_s, code);
  // Any other code is traced and goes no further, including one that reports the connection's
  // close after onStreamStatus has ended the run.
  if (tq::utf8Text(f.toString(code)) != "NetConnection.Connect.Success") return;
  NN<NetStream> ns = f.construct<NetStream>(_nc(self));
  f.call(ns, "addEventListener"_n, "netStatus"_s, f.get(self, "onStreamStatus"_n));
  // The stream calls its data callbacks on its client, which is how onPlayStatus is reached
  // without a listener.
  f.set(ns, "client"_n, self);
  f.set(ns, "bufferTime"_n, 1);
  set__ns(self, ns);
  f.call(ns, "play"_n, argument(f, self, 2));
}

void WatchDoc_onStreamStatus(pc::FrameOf<WatchDoc>& f, NN<WatchDoc> self, Event event) {
  pc::Value info = f.get(pc::Value::ofObject(event.p), "info"_n);
  pc::Value code = f.get(info, "code"_n);
  const std::string text = tq::utf8Text(f.toString(code));
  // rfind with position 0 is a prefix test, so every code starting with "NetStream.Buffer." is
  // left out of the trace.
  if (text.rfind("NetStream.Buffer.", 0) == 0 || text == "NetStream.Video.DimensionChange") return;
  imports::trace(f, "stream"_s, code, f.get(info, "level"_n));
  if (text != "NetStream.Play.Stop" && text != "NetStream.Play.StreamNotFound") return;
  f.call(_nc(self), "close"_n);
  imports::trace(f, "done"_s);
}

void WatchDoc_onPlayStatus(pc::FrameOf<WatchDoc>& f, NN<WatchDoc>, pc::Value info) {
  imports::trace(f, "play status"_s, f.get(info, "code"_n));
}

}  // namespace netcdoc::impl
