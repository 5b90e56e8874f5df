// PeerDoc: a NetConnection over "rtmfp:" to the rendezvous test server,
// its ids and the echo traced.
#include <string>

#include "bodies/PeerDoc.bodies.h"
#include "api/glint/net/NetConnection.h"
#include "api/glint/net/NetStream.h"
#include "api/glint/net/Responder.h"
#include "netcdoc/tq/netcdoc/PeerDoc.h"
#include "netcdoc/tq/netcdoc/Ports.h"
#include "vm/core/pool/abc_names.h"

namespace netcdoc::impl {

using api::glint_net::NetConnection;
using api::glint_net::NetStream;
using api::glint_net::Responder;
using tq_netcdoc::PeerDoc;

// Connects to the address read from the ports data, echoes one call and then inspects a stream's
// reliability settings. A successful status sends the echo, its answer runs the stream checks and
// asks the server to drop the connection, and the close is traced as the end. The handlers share
// the stored connection, which is set before connecting so that the first status already finds it.
void PeerDoc_ctor(pc::FrameOf<PeerDoc>& f, NN<PeerDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<tq_netcdoc::Ports> ports = f.construct<tq_netcdoc::Ports>();
  pc::Value uri = f.call(ports, "readUTFBytes"_n, f.get(ports, "length"_n));
  NN<NetConnection> nc = f.construct<NetConnection>();
  f.call(nc, "addEventListener"_n, "netStatus"_s, f.get(self, "onStatus"_n));
  set__nc(self, nc);
  // The test server speaks AMF0 only.
  f.set(nc, "objectEncoding"_n, int32_t(0));
  imports::trace(f, "idle ids"_s, f.get(nc, "connected"_n));
  f.call(nc, "connect"_n, uri);
  imports::trace(f, "connecting"_s, f.get(nc, "connected"_n), f.get(nc, "uri"_n));
}

void PeerDoc_onStatus(pc::FrameOf<PeerDoc>& f, NN<PeerDoc> self, api::glint_events::Event event) {
  pc::Value e = pc::Value::ofObject(event.p);
  pc::Value info = f.get(e, "info"_n);
  pc::Value code = f.get(info, "code"_n);
  imports::trace(f, "status"_s, code, f.get(info, "level"_n));
  const std::string text = tq::utf8Text(f.toString(code));
  NetConnection nc = _nc(self);
  if (text == "NetConnection.Connect.Success") {
    // The near ID and nonce differ between sessions, so their lengths are traced rather than their
    // values.
    imports::trace(f, "peer"_s, f.get(nc, "protocol"_n), f.get(f.get(nc, "nearID"_n), "length"_n),
                   f.get(nc, "farID"_n), f.get(f.get(nc, "nearNonce"_n), "length"_n));
    // The answer arrives in onResult, where the run continues. A fault goes to onFault, which
    // sends nothing further.
    f.call(nc, "call"_n, "echo"_s,
           pc::Value::ofObject(f.construct<Responder>(f.get(self, "onResult"_n), f.get(self, "onFault"_n)).p),
           "ping"_s, int32_t(3));
  } else if (text == "NetConnection.Connect.Closed") {
    imports::trace(f, "dropped"_s, f.get(nc, "connected"_n));
  }
}

namespace {

// Prints the flags in the fixed order audio, video, data, so the lines from the three calls can be
// compared directly.
void traceReliable(pc::FrameOf<PeerDoc>& f, NN<NetStream> ns) {
  imports::trace(f, "reliable"_s, f.get(ns, "audioReliable"_n), f.get(ns, "videoReliable"_n),
                 f.get(ns, "dataReliable"_n));
}

}  // namespace

void PeerDoc_onResult(pc::FrameOf<PeerDoc>& f, NN<PeerDoc> self, pc::Value value) {
  imports::trace(f, "result"_s, value);
  // A stream on the connection: its reliability, as made, then as set.
  NN<NetStream> ns = f.construct<NetStream>(_nc(self));
  traceReliable(f, ns);
  // All three flags are turned off, then video alone is turned on again. If each setting holds by
  // itself, the second line reads false, false, false and the third false, true, false.
  f.set(ns, "audioReliable"_n, false);
  f.set(ns, "videoReliable"_n, false);
  f.set(ns, "dataReliable"_n, false);
  f.set(ns, "bufferTime"_n, 0.5);
  traceReliable(f, ns);
  f.set(ns, "videoReliable"_n, true);
  traceReliable(f, ns);
  // Asked for last, since the stream above needs the connection. No responder is passed: the
  // outcome shows as the Closed status in onStatus.
  f.call(_nc(self), "call"_n, "drop"_s, pc::Value::null());
}

// Traces the code alone and makes no further call, so after a failed echo neither the stream
// checks nor the drop request take place.
void PeerDoc_onFault(pc::FrameOf<PeerDoc>& f, NN<PeerDoc> self, pc::Value info) {
  imports::trace(f, "fault"_s, f.get(info, "code"_n));
}

}  // namespace netcdoc::impl
