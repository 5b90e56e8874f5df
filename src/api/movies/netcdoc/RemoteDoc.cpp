// RemoteDoc: remote calls over HTTP against the remoting test server, each
// answer and status traced; the LocalConnection stub first.
#include <string>

#include "bodies/RemoteDoc.bodies.h"
#include "api/glint/net/GroupSpecifier.h"
#include "api/glint/net/LocalConnection.h"
#include "api/glint/net/NetConnection.h"
#include "api/glint/net/Responder.h"
#include "api/glint/system/Security.h"
#include "netcdoc/tq/netcdoc/RemotePorts.h"
#include "netcdoc/tq/netcdoc/RemoteDoc.h"
#include "vm/core/pool/abc_names.h"

namespace netcdoc::impl {

using api::glint_net::GroupSpecifier;
using api::glint_net::LocalConnection;
using api::glint_net::NetConnection;
using api::glint_net::Responder;
using tq_netcdoc::RemoteDoc;

namespace {

// Runs body and turns a script Error into a trace line made of the label, the error number and the
// text, then returns normally, so the caller goes on with its next statement. A body that ends
// without an Error leaves no line from here. A thrown value that is not an Error is not matched by
// this handler.
template <class F>
void remoteTraced(pc::Frame& f, pc::StrLit what, F body) {
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) {
               imports::trace(f, what, "caught"_s, f.get(e, "errorID"_n), f.toString(e));
             }));
}

// Makes a new Responder for one call, bound to the same two methods each time. The handlers are
// not told which call they answer, so they look at _step to decide whether to move on.
pc::Value remoteResponder(pc::FrameOf<RemoteDoc>& f, NN<RemoteDoc> self) {
  return pc::Value::ofObject(f.construct<Responder>(f.get(self, "onResult"_n), f.get(self, "onFault"_n)).p);
}

}  // namespace

// Runs the LocalConnection and GroupSpecifier checks to their end, then opens the remoting
// connection and issues the first calls while _step is 0. From there the run is driven by answers:
// the fault of svc.fault starts next(), a status moves it through steps 1 to 5, and the result of
// step 6 leads to step 7, which closes.
void RemoteDoc_ctor(pc::FrameOf<RemoteDoc>& f, NN<RemoteDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<tq_netcdoc::RemotePorts> ports = f.construct<tq_netcdoc::RemotePorts>();
  // Reads the whole of Ports as text and splits it at spaces, so "8080 x" becomes the words "8080"
  // and "x". Only word 0, the port, is used here.
  pc::Value text = f.call(ports, "readUTFBytes"_n, f.get(ports, "length"_n));
  set__ports(self, f.as<builtin::Array>(f.call(text, "split"_n, " "_s)));

  // The stub: accepts everything, delivers nothing.
  NN<LocalConnection> lc = f.construct<LocalConnection>();
  auto lcClass = f.classOf<LocalConnection>();
  // The defaults are read before the lines below change client and isPerUser.
  imports::trace(f, "local connection"_s, f.get(lcClass, "isSupported"_n), f.get(lc, "client"_n),
                 f.get(lc, "domain"_n), f.get(lc, "isPerUser"_n));
  f.set(lc, "client"_n, self);
  f.set(lc, "isPerUser"_n, true);
  f.call(lc, "connect"_n, "_channel"_s);
  f.call(lc, "send"_n, "_channel"_s, "method"_s, int32_t(1));
  f.call(lc, "allowDomain"_n, "*"_s);
  f.call(lc, "close"_n);
  // Read after close: traces whether the client set above is still this very object.
  imports::trace(f, "stub"_s, f.strictEquals(f.get(lc, "client"_n), pc::Value::ofObject(self.p)),
                 f.get(lc, "isPerUser"_n));

  // Group specifiers: the options stand in slot order whatever the order
  // of the calls; this movie's version names no specifier version.
  NN<GroupSpecifier> g = f.construct<GroupSpecifier>(f.str("a"_s));
  imports::trace(f, "group"_s, f.call(g, "toString"_n));
  f.set(g, "postingEnabled"_n, true);
  f.set(g, "routingEnabled"_n, true);
  imports::trace(f, "group"_s, f.call(g, "toString"_n), f.get(g, "routingEnabled"_n), f.get(g, "multicastEnabled"_n));
  f.set(g, "minGroupspecVersion"_n, int32_t(5));
  f.call(g, "addIPMulticastAddress"_n, "224.0.0.255:30000"_s, pc::Value::null(), "10.0.0.1"_s);
  f.call(g, "addBootstrapPeer"_n, "0102"_s);
  f.call(g, "setPostingPassword"_n, "pw"_s, "salt"_s);
  imports::trace(f, "group"_s, f.call(g, "groupspecWithoutAuthorizations"_n), f.call(g, "authorizations"_n));
  auto gClass = f.classOf<GroupSpecifier>();
  imports::trace(f, "group statics"_s, f.call(gClass, "encodeBootstrapPeerIDSpec"_n, "0102"_s),
                 f.call(gClass, "encodeIPMulticastAddressSpec"_n, "[ff0e::1]:8000"_s),
                 f.get(gClass, "maxSupportedGroupspecVersion"_n));
  // Each bad input has a wrapper of its own, so an Error from one neither skips the next nor ends
  // the constructor before the connection is made.
  remoteTraced(f, "group empty"_s, [&] { f.construct<GroupSpecifier>(f.str(""_s)); });
  // 300 is more than the 255 that one part of an IPv4 address can hold.
  remoteTraced(f, "group octet"_s, [&] { f.call(g, "addIPMulticastAddress"_n, "1.2.3.300:1"_s); });
  remoteTraced(f, "group address"_s, [&] { f.call(g, "addIPMulticastAddress"_n, "nowhere"_s, int32_t(1)); });

  NN<NetConnection> nc = f.construct<NetConnection>();
  set__nc(self, nc);
  f.call(nc, "addEventListener"_n, "netStatus"_s, f.get(self, "onStatus"_n));
  // Methods the server names are looked up on the client; this is how serverHeader can be reached.
  f.set(nc, "client"_n, self);
  // The encoding has to be chosen before connect; a connected NetConnection refuses a change. 0 is
  // AMF0.
  f.set(nc, "objectEncoding"_n, int32_t(0));
  remoteTraced(f, "idle timeout"_s, [&] { f.set(nc, "httpIdleTimeout"_n, int32_t(-1)); });
  f.set(nc, "httpIdleTimeout"_n, int32_t(0));
  pc::Value uri = f.add(f.add(pc::Value::of(f.str("http://127.0.0.1:"_s)), f.getIndex(pc::Value::ofObject(_ports(self).p), 0)),
                        pc::Value::of(f.str("/gateway"_s)));
  // With an HTTP address this only records where later calls go. No connect status is waited for,
  // so the calls follow directly.
  f.call(nc, "connect"_n, uri);
  imports::trace(f, "remoting"_s, f.get(nc, "connected"_n), f.get(nc, "httpIdleTimeout"_n));
  // One request for the frame: a header and three calls.
  f.call(nc, "addHeader"_n, "Credentials"_s, false, "token"_s);
  f.call(nc, "call"_n, "svc.add"_s, remoteResponder(f, self), int32_t(1), int32_t(2));
  // The call that gets the run going: its fault finds _step at 0 and starts step 1. The svc.add
  // result before it is only traced.
  f.call(nc, "call"_n, "svc.fault"_s, remoteResponder(f, self));
  // With no responder, neither onResult nor onFault hears of this call.
  f.call(nc, "call"_n, "svc.log"_s, pc::Value::null(), "no answer"_s);
  // A native as the result function sees this movie's sandbox when the
  // answer comes (the application's refuses allowDomain: 3207).
  pc::Value allowDomain = f.get(f.classOf<api::glint_system::Security>(), "allowDomain"_n);
  // Only a result function is given, and it is not onResult, so this answer leaves no "result"
  // line and cannot advance the run.
  f.call(nc, "call"_n, "svc.add"_s, pc::Value::ofObject(f.construct<Responder>(allowDomain).p), int32_t(4));
}

// Does one step per call and waits for its outcome: the handlers call it again when the answer or
// status arrives. A new step therefore needs its number added to the condition of the handler that
// will hear of it, or the run stops there.
void RemoteDoc_next(pc::FrameOf<RemoteDoc>& f, NN<RemoteDoc> self) {
  const int32_t step = _step(self) + 1;
  // Stored before the request is made, so a handler that runs during the call already sees the new
  // step.
  set__step(self, step);
  pc::Value nc = pc::Value::ofObject(_nc(self).p);
  imports::trace(f, "step"_s, step);
  if (step == 1) {
    f.call(nc, "call"_n, "svc.http500"_s, remoteResponder(f, self));
  } else if (step == 2) {
    // A name no envelope can carry: refused, nothing sent.
    pc::Value longName = f.call(f.construct(f.getDefinition("Array"_n), int32_t(70001)), "join"_n, "m"_s);
    // Joining 70001 empty slots puts an "m" in each of the 70000 gaps. That is longer than the
    // 65535 bytes a 16-bit length can count.
    f.call(nc, "call"_n, longName, remoteResponder(f, self));
  } else if (step == 3) {
    f.call(nc, "call"_n, "svc.version"_s, remoteResponder(f, self));
  } else if (step == 4) {
    f.call(nc, "call"_n, "svc.cut"_s, remoteResponder(f, self));
  } else if (step == 5) {
    // A server silent for longer than the connection's idle time-out: the
    // request gives up.
    f.set(nc, "httpIdleTimeout"_n, int32_t(400));
    f.call(nc, "call"_n, "svc.stall"_s, remoteResponder(f, self));
  } else if (step == 6) {
    // After all that the header still goes, and calls still work.
    f.set(nc, "httpIdleTimeout"_n, int32_t(0));
    f.call(nc, "addHeader"_n, "Extra"_s);
    // The one step that advances through onResult. 5 and 6 differ from the first call's 1 and 2,
    // so the two results can be told apart in the trace.
    f.call(nc, "call"_n, "svc.add"_s, remoteResponder(f, self), int32_t(5), int32_t(6));
  } else if (step == 7) {
    f.call(nc, "close"_n);
    // Made on the closed connection. "done" is traced without waiting for it, and whatever it
    // still reports is traced but starts no further step.
    f.call(nc, "call"_n, "svc.add"_s, remoteResponder(f, self), int32_t(7));
    imports::trace(f, "done"_s);
  }
}

void RemoteDoc_onStatus(pc::FrameOf<RemoteDoc>& f, NN<RemoteDoc> self, api::glint_events::Event event) {
  pc::Value info = f.get(pc::Value::ofObject(event.p), "info"_n);
  imports::trace(f, "status"_s, f.get(info, "code"_n), f.get(info, "level"_n), f.get(info, "description"_n),
                 f.get(info, "details"_n));
  const int32_t step = _step(self);
  // Each status in this range advances one step, whatever its code. Before step 1 and from step 6
  // on a status is only traced.
  if (step >= 1 && step <= 5) self.next();
}

void RemoteDoc_onResult(pc::FrameOf<RemoteDoc>& f, NN<RemoteDoc> self, pc::Value value) {
  imports::trace(f, "result"_s, value);
  const int32_t step = _step(self);
  if (step == 6) self.next();
}

void RemoteDoc_onFault(pc::FrameOf<RemoteDoc>& f, NN<RemoteDoc> self, pc::Value info) {
  imports::trace(f, "fault"_s, f.get(info, "code"_n), f.get(info, "level"_n));
  // Later faults are only traced; otherwise a step that brought both a fault and a status would
  // advance twice.
  if (_step(self) == 0) self.next();
}

void RemoteDoc_serverHeader(pc::FrameOf<RemoteDoc>& f, NN<RemoteDoc> self, pc::Value value) {
  imports::trace(f, "header"_s, value);
}

}  // namespace netcdoc::impl
