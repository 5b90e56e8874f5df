// InBufferStreamDoc: steps inside the buffer of a server stream.
#include <string>

#include "api/glint/net/NetConnection.h"
#include "api/glint/net/NetStream.h"
#include "bodies/InBufferStreamDoc.bodies.h"
#include "netcdoc/tq/netcdoc/InBufferStreamDoc.h"
#include "netcdoc/tq/netcdoc/Ports.h"
#include "vm/core/pool/abc_names.h"

namespace netcdoc::impl {

using api::glint_net::NetConnection;
using api::glint_net::NetStream;
using tq_netcdoc::InBufferStreamDoc;

// Plays a clip from a server and, once all of it has been sent, moves about inside the buffered
// part. The constructor connects to the first port, a successful connection creates and plays the
// stream, and from then on stream statuses choose each move. Play.Stop leads to a step forward,
// the completed steps lead to steps back and a seek, and the completed seek closes the connection.
// Each move waits for the status of the one before it.
void InBufferStreamDoc_ctor(pc::FrameOf<InBufferStreamDoc>& f, NN<InBufferStreamDoc> self) {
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

void InBufferStreamDoc_onConnection(pc::FrameOf<InBufferStreamDoc>& f, NN<InBufferStreamDoc> self,
                                    api::glint_events::Event event) {
  pc::Value info = f.get(pc::Value::ofObject(event.p), "info"_n);
  pc::Value code = f.get(info, "code"_n);
  imports::trace(f, "connection"_s, code);
  // Other codes, a later close among them, are traced and go no further, so just a success makes a
  // stream.
  if (tq::utf8Text(f.toString(code)) != "NetConnection.Connect.Success") return;
  NN<NetStream> ns = f.construct<NetStream>(_nc(self));
  f.call(ns, "addEventListener"_n, "netStatus"_s, f.get(self, "onStreamStatus"_n));
  // Data callbacks such as onMetaData go to this plain object instead of the stream.
  f.set(ns, "client"_n, f.construct(f.getDefinition("Object"_n)));
  f.set(ns, "inBufferSeek"_n, true);
  // Stored before play, because the status handler takes the stream from this field.
  set__ns(self, ns);
  f.call(ns, "play"_n, "clip"_s);
}

void InBufferStreamDoc_onStreamStatus(pc::FrameOf<InBufferStreamDoc>& f, NN<InBufferStreamDoc> self,
                                      api::glint_events::Event event) {
  pc::Value info = f.get(pc::Value::ofObject(event.p), "info"_n);
  pc::Value code = f.get(info, "code"_n);
  const std::string text = tq::utf8Text(f.toString(code));
  // Buffer codes are dropped before the trace and drive none of the moves.
  if (text.rfind("NetStream.Buffer.", 0) == 0) return;
  imports::trace(f, "stream"_s, code, f.get(info, "level"_n), f.get(info, "description"_n));
  NetStream ns = _ns(self);
  if (text == "NetStream.Play.Stop") {
    // The server sent everything: the rest happens inside the buffer.
    f.call(ns, "pause"_n);
    imports::trace(f, "in buffer"_s, f.get(ns, "inBufferSeek"_n));
    f.call(ns, "step"_n, f.number(5));
  } else if (text == "NetStream.Step.Complete") {
    // Counts completed steps to tell them apart, as their code is the same. From 0, the first
    // completion (5 forward) asks for 2 back, leaving a net 3 forward; the second takes the other
    // branch.
    set__steps(self, _steps(self) + 1);
    if (_steps(self) == 1) {
      f.call(ns, "step"_n, f.number(-2));
    } else {
      // Forty back is far more than the 3 gained so far. The time is traced right after the
      // request to show where the stream stands.
      f.call(ns, "step"_n, f.number(-40));
      imports::trace(f, "refused"_s, f.get(ns, "time"_n));
      // Back to the second picture, still inside what is kept.
      f.call(ns, "seek"_n, f.number(0.034));
    }
  } else if (text == "NetStream.Seek.Complete") {
    f.call(_nc(self), "close"_n);
    imports::trace(f, "done"_s);
  }
}

}  // namespace netcdoc::impl
