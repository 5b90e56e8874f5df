// ServerStreamDoc: NetStreams over an RTMP connection, each event traced.
#include <string>

#include "api/glint/net/NetConnection.h"
#include "api/glint/net/NetStream.h"
#include "bodies/ServerStreamDoc.bodies.h"
#include "netcdoc/tq/netcdoc/Ports.h"
#include "netcdoc/tq/netcdoc/ServerStreamDoc.h"
#include "vm/core/pool/abc_names.h"

namespace netcdoc::impl {

using api::glint_net::NetConnection;
using api::glint_net::NetStream;
using tq_netcdoc::ServerStreamDoc;

namespace {

// Both streams report to the same onStreamStatus, which tells them apart by the event's target. It
// needs _nc connected, so it is called only after the connection's success status.
NN<NetStream> listenedStream(pc::FrameOf<ServerStreamDoc>& f, NN<ServerStreamDoc> self) {
  NN<NetStream> ns = f.construct<NetStream>(_nc(self));
  f.call(ns, "addEventListener"_n, "netStatus"_s, f.get(self, "onStreamStatus"_n));
  return ns;
}

}  // namespace

// Only connects; the rest follows from events. Success plays "clip", its first start triggers a
// pause, resume and seek, the seek's notice opens a second stream on a missing name, and the
// failure of that one closes the connection.
void ServerStreamDoc_ctor(pc::FrameOf<ServerStreamDoc>& f, NN<ServerStreamDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<tq_netcdoc::Ports> ports = f.construct<tq_netcdoc::Ports>();
  pc::Value text = f.call(ports, "readUTFBytes"_n, f.get(ports, "length"_n));
  set__ports(self, f.as<builtin::Array>(f.call(text, "split"_n, " "_s)));
  NN<NetConnection> nc = f.construct<NetConnection>();
  f.set(nc, "objectEncoding"_n, int32_t(0));
  f.call(nc, "addEventListener"_n, "netStatus"_s, f.get(self, "onConnection"_n));
  // Stored before connect, because onConnection builds its stream from _nc.
  set__nc(self, nc);
  pc::Value port = f.getIndex(pc::Value::ofObject(_ports(self).p), uint32_t(0));
  f.call(nc, "connect"_n,
         f.add(f.add(pc::Value::of(f.str("rtmp://127.0.0.1:"_s)), port),
               pc::Value::of(f.str("/vod"_s))));
}

void ServerStreamDoc_onConnection(pc::FrameOf<ServerStreamDoc>& f, NN<ServerStreamDoc> self,
                                  api::glint_events::Event event) {
  pc::Value info = f.get(pc::Value::ofObject(event.p), "info"_n);
  pc::Value code = f.get(info, "code"_n);
  imports::trace(f, "connection"_s, code);
  // Any other code, a later close included, is traced and goes no further.
  if (tq::utf8Text(f.toString(code)) != "NetConnection.Connect.Success") return;
  NN<NetStream> ns = listenedStream(f, self);
  // The stream calls onMetaData, onTextData and onPlayStatus by name on its client. It is set
  // before play so that the first messages find them; the second stream is given no such client.
  f.set(ns, "client"_n, self);
  // onStreamStatus compares the target with _ns, so it must be set before play can bring a status.
  set__ns(self, ns);
  f.call(ns, "play"_n, "clip"_s);
  imports::trace(f, "playing"_s, f.get(ns, "time"_n), f.get(ns, "bytesLoaded"_n));
}

void ServerStreamDoc_onStreamStatus(pc::FrameOf<ServerStreamDoc>& f, NN<ServerStreamDoc> self,
                                    api::glint_events::Event event) {
  pc::Value e = pc::Value::ofObject(event.p);
  pc::Value info = f.get(e, "info"_n);
  pc::Value code = f.get(info, "code"_n);
  const std::string text = tq::utf8Text(f.toString(code));
  // The decoding side's buffer events come when the clock says; the
  // server's in the order it sent them.
  if (text.rfind("NetStream.Buffer.", 0) == 0) return;
  // Identity decides: every target other than _ns counts as the second stream.
  const bool first = f.strictEquals(f.get(e, "target"_n), pc::Value::ofObject(_ns(self).p));
  imports::trace(f, first ? "stream"_s : "second"_s, code, f.get(info, "level"_n),
                 f.get(info, "description"_n));
  NetStream ns = _ns(self);
  // Without _sought, another Play.Start on this stream would pause and seek again, and each new
  // seek notice would open one more stream.
  if (first && text == "NetStream.Play.Start" && !_sought(self)) {
    set__sought(self, true);
    f.call(ns, "pause"_n);
    f.call(ns, "resume"_n);
    f.call(ns, "seek"_n, 0.5);
  } else if (first && text == "NetStream.Play.Stop") {
    // Traces true or false instead of the count, so the line does not change with the exact number
    // of bytes.
    imports::trace(f, "loaded"_s, pc::Value::of(f.toNumber(f.get(ns, "bytesLoaded"_n)) > 1000));
  } else if (first && text == "NetStream.Seek.Notify") {
    // Opened on the same connection while the first stream is still there.
    NN<NetStream> second = listenedStream(f, self);
    set__second(self, second);
    f.call(second, "play"_n, "missing"_s);
  } else if (!first && text == "NetStream.Play.StreamNotFound") {
    // The run ends here, whether or not the first stream has reported its Play.Stop.
    f.call(_nc(self), "close"_n);
    imports::trace(f, "done"_s);
  }
}

void ServerStreamDoc_onMetaData(pc::FrameOf<ServerStreamDoc>& f, NN<ServerStreamDoc>,
                                pc::Value info) {
  imports::trace(f, "metadata"_s, f.get(info, "width"_n), f.get(info, "height"_n));
}

void ServerStreamDoc_onTextData(pc::FrameOf<ServerStreamDoc>& f, NN<ServerStreamDoc>,
                                pc::Value info) {
  imports::trace(f, "text"_s, f.get(info, "text"_n));
}

// Called by the stream through its client, apart from the netStatus events, so it takes no part in
// moving the run on.
void ServerStreamDoc_onPlayStatus(pc::FrameOf<ServerStreamDoc>& f, NN<ServerStreamDoc>,
                                  pc::Value info) {
  imports::trace(f, "play status"_s, f.get(info, "code"_n));
}

}  // namespace netcdoc::impl
