// Doc: NetConnections against an RTMP test server, each code traced.
#include <string>

#include "bodies/Doc.bodies.h"
#include "api/glint/net/NetConnection.h"
#include "api/glint/net/Responder.h"
#include "netcdoc/tq/netcdoc/Doc.h"
#include "netcdoc/tq/netcdoc/Ports.h"
#include "vm/core/pool/abc_names.h"

namespace netcdoc::impl {

using api::glint_net::NetConnection;
using api::glint_net::Responder;
using tq_netcdoc::Doc;

namespace {

// Drives connections through a fixed series of tries and traces what each one reports. The
// constructor first exercises an unconnected object and a local connection, then calls next, which
// starts one server connection per step. From there status events carry the run: the first
// server's success starts a chain of remote calls passing through onResult and onFault until the
// connection closes, and each expected ending calls next again. The handlers share the step
// counter and the latest connection, so a status means something different depending on the step
// in which it arrives.
template <class F>
void tracedCall(pc::Frame& f, pc::StrLit what, F body) {
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) {
               // Reached only when the body throws, so a call that is accepted leaves no "caught"
               // line and the run goes on either way.
               imports::trace(f, what, "caught"_s, f.get(e, "errorID"_n), f.toString(e));
             }));
}

pc::Value serverUri(pc::FrameOf<Doc>& f, NN<Doc> self, uint32_t i) {
  pc::Value port = f.getIndex(pc::Value::ofObject(_ports(self).p), i);
  return f.add(f.add(pc::Value::of(f.str("rtmp://127.0.0.1:"_s)), port), pc::Value::of(f.str("/live"_s)));
}

// Both listeners are in place before the caller can connect, which matters because a local connect
// reports its success before it returns.
NN<NetConnection> listenedConnection(pc::FrameOf<Doc>& f, NN<Doc> self) {
  NN<NetConnection> nc = f.construct<NetConnection>();
  f.call(nc, "addEventListener"_n, "netStatus"_s, f.get(self, "onStatus"_n));
  f.call(nc, "addEventListener"_n, "asyncError"_s, f.get(self, "onAsyncError"_n));
  // Replaces the connection stored before. The result and fault handlers send their next call
  // through this field, so they talk to the newest connection.
  set__nc(self, nc);
  return nc;
}

pc::Value responder(pc::FrameOf<Doc>& f, NN<Doc> self) {
  return pc::Value::ofObject(f.construct<Responder>(f.get(self, "onResult"_n), f.get(self, "onFault"_n)).p);
}

}  // namespace

void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<tq_netcdoc::Ports> ports = f.construct<tq_netcdoc::Ports>();
  pc::Value text = f.call(ports, "readUTFBytes"_n, f.get(ports, "length"_n));
  // Must be stored before next runs at the end of the constructor, since serverUri looks its ports
  // up here.
  set__ports(self, f.as<builtin::Array>(f.call(text, "split"_n, " "_s)));
  // An idle connection: its defaults and the errors of what needs a
  // connection or a usable URI.
  NN<NetConnection> idle = f.construct<NetConnection>();
  imports::trace(f, "idle"_s, f.get(idle, "connected"_n), f.get(idle, "uri"_n), f.get(idle, "objectEncoding"_n),
                 f.get(idle, "proxyType"_n), f.strictEquals(f.get(idle, "client"_n), pc::Value::ofObject(idle.p)));
  tracedCall(f, "protocol"_s, [&] { f.get(idle, "protocol"_n); });
  tracedCall(f, "nearID"_s, [&] { f.get(idle, "nearID"_n); });
  tracedCall(f, "peer streams"_s, [&] { f.get(idle, "unconnectedPeerStreams"_n); });
  imports::trace(f, "peers"_s, f.get(idle, "maxPeerConnections"_n), f.get(idle, "httpIdleTimeout"_n));
  // New objects start with the class's default encoding.
  auto cls = f.classOf<NetConnection>();
  // The default belongs to the class, not to one object, so it is put to 3 right after the one
  // construction that should see 0. Otherwise the local connection below would start from 0 too.
  f.set(cls, "defaultObjectEncoding"_n, int32_t(0));
  NN<NetConnection> amf0 = f.construct<NetConnection>();
  f.set(cls, "defaultObjectEncoding"_n, int32_t(3));
  imports::trace(f, "default"_s, f.get(amf0, "objectEncoding"_n), f.get(cls, "defaultObjectEncoding"_n));
  tracedCall(f, "connectedProxyType"_s, [&] { f.get(idle, "connectedProxyType"_n); });
  tracedCall(f, "encoding 1"_s, [&] { f.set(idle, "objectEncoding"_n, int32_t(1)); });
  tracedCall(f, "client 5"_s, [&] { f.set(idle, "client"_n, int32_t(5)); });
  tracedCall(f, "empty uri"_s, [&] { f.call(idle, "connect"_n, ""_s); });
  tracedCall(f, "asfunction"_s, [&] { f.call(idle, "connect"_n, " asfunction:trace"_s); });
  tracedCall(f, "encrypted"_s, [&] { f.call(idle, "connect"_n, "rtmpe://127.0.0.1/live"_s); });
  f.set(idle, "proxyType"_n, "best"_s);
  f.set(idle, "objectEncoding"_n, int32_t(0));
  imports::trace(f, "set"_s, f.get(idle, "proxyType"_n), f.get(idle, "objectEncoding"_n));
  // The local connection succeeds at once, inside connect.
  NN<NetConnection> local = listenedConnection(f, self);
  // The step is still 0 here, which is how onStatus tells this success from the server's. Its
  // "status" and "local in status" lines therefore precede the "local" line.
  f.call(local, "connect"_n, pc::Value::null());
  imports::trace(f, "local"_s, f.get(local, "connected"_n), f.get(local, "uri"_n));
  tracedCall(f, "local encoding"_s, [&] { f.set(local, "objectEncoding"_n, int32_t(0)); });
  f.call(local, "call"_n, "nothing"_s, pc::Value::null());
  f.call(local, "close"_n);
  imports::trace(f, "local closed"_s, f.get(local, "connected"_n));
  // Comes last: it starts the server steps and moves the counter off 0, after which a success is
  // no longer taken for the local one.
  self.next();
}

void Doc_next(pc::FrameOf<Doc>& f, NN<Doc> self) {
  const int32_t step = _step(self);
  // The counter moves on before connecting, so handlers see one more than the branch that ran: the
  // connection opened by branch 0 is judged as step 1, by branch 1 as step 2.
  set__step(self, step + 1);
  if (step == 0) {
    NN<NetConnection> nc = listenedConnection(f, self);
    // Makes this object the target of the calls the server sends back. Only this first server
    // connection gets it.
    f.set(nc, "client"_n, self);
    // The test server speaks AMF0 only (its connect answer says 0).
    f.set(nc, "objectEncoding"_n, int32_t(0));
    imports::trace(f, "server"_s);
    f.call(nc, "connect"_n, serverUri(f, self, 0), "extra arg"_s);
    imports::trace(f, "connecting"_s, f.get(nc, "connected"_n), f.get(nc, "uri"_n));
  } else if (step == 1) {
    imports::trace(f, "dead port"_s);
    // The steps don't take the ports in order: branches 0, 1 and 2 use the words 0, 2 and 1.
    f.call(listenedConnection(f, self), "connect"_n, serverUri(f, self, 2));
  } else if (step == 2) {
    imports::trace(f, "rejecting server"_s);
    f.call(listenedConnection(f, self), "connect"_n, serverUri(f, self, 1));
  } else if (step == 3) {
    imports::trace(f, "done"_s);
  }
}

void Doc_onStatus(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event event) {
  pc::Value e = pc::Value::ofObject(event.p);
  pc::Value info = f.get(e, "info"_n);
  pc::Value code = f.get(info, "code"_n);
  imports::trace(f, "status"_s, code, f.get(info, "level"_n));
  const std::string text = tq::utf8Text(f.toString(code));
  pc::Value nc = f.get(e, "target"_n);
  const int32_t step = _step(self);
  // Step and code are tested together, and a pair not listed is traced but moves nothing. A close
  // heard during step 0, for instance, doesn't start the next server.
  if (step == 0 && text == "NetConnection.Connect.Success") {
    // The local connection is already up while its success is heard.
    imports::trace(f, "local in status"_s, f.get(nc, "connected"_n), f.get(nc, "uri"_n));
    tracedCall(f, "nested"_s, [&] { f.call(nc, "connect"_n, pc::Value::null()); });
  } else if (step == 1 && text == "NetConnection.Connect.Success") {
    imports::trace(f, "connected"_s, f.get(nc, "connected"_n), f.get(nc, "protocol"_n),
                   f.get(nc, "connectedProxyType"_n), f.get(nc, "usingTLS"_n), f.get(nc, "nearID"_n).isString(),
                   f.get(f.get(nc, "unconnectedPeerStreams"_n), "length"_n));
    tracedCall(f, "connected encoding"_s, [&] { f.set(nc, "objectEncoding"_n, int32_t(0)); });
    // First link of the call chain: the echoed "ping" comes back to onResult, which asks for
    // "fail", and that fault leads to onFault.
    f.call(nc, "call"_n, "echo"_s, responder(f, self), "ping"_s, int32_t(3));
  } else if (step == 1 && text == "NetConnection.Connect.Closed") {
    imports::trace(f, "dropped"_s, f.get(nc, "connected"_n));
    // The close that ends the "drop" request is the only way from the first server to the dead
    // port.
    self.next();
  } else if (step == 2 && text == "NetConnection.Connect.Failed") {
    self.next();
  } else if (step == 3 && text == "NetConnection.Connect.Failed") {
    // A rejected connect never came up: its end is a failure.
    self.next();
  }
}

// The answer's text selects the next request: "ping" leads to "fail", "after" leads to "drop".
// Another value is traced and ends the chain there.
void Doc_onResult(pc::FrameOf<Doc>& f, NN<Doc> self, pc::Value value) {
  imports::trace(f, "result"_s, value);
  const std::string text = tq::utf8Text(f.toString(value));
  if (text == "ping")
    f.call(_nc(self), "call"_n, "fail"_s, responder(f, self));
  else if (text == "after")
    f.call(_nc(self), "call"_n, "drop"_s, responder(f, self));
}

void Doc_onFault(pc::FrameOf<Doc>& f, NN<Doc> self, pc::Value info) {
  imports::trace(f, "fault"_s, f.get(info, "code"_n), f.get(info, "description"_n));
  // The server calls the client, then answers the echo: the client's
  // reply reaches it before the drop asked from that answer. A method the
  // client lacks is no call and no error.
  f.call(_nc(self), "call"_n, "askMissing"_s, pc::Value::null());
  f.call(_nc(self), "call"_n, "askClientReply"_s, pc::Value::null());
  f.call(_nc(self), "call"_n, "askClient"_s, pc::Value::null());
  // Only this call has a responder, so its answer alone carries the run on. The text "after" keeps
  // onResult from asking for "fail" again, which would loop.
  f.call(_nc(self), "call"_n, "echo"_s, responder(f, self), "after"_s);
}

tq::String* Doc_clientMethod(pc::FrameOf<Doc>& f, NN<Doc> self, tq::String* text, double n) {
  imports::trace(f, "client"_s, text, n);
  set__calls(self, _calls(self) + 1);
  // The count is raised before the test. Starting from 0, the first call makes it 1 and returns
  // "hi back"; the second makes it 2 and throws, so one method shows both outcomes.
  if (_calls(self) > 1) f.throwValue(pc::Value::ofObject(f.construct<builtin::Error>(f.str("second call"_s)).p));
  return f.str("hi back"_s);
}

// The number and text come from the event itself, the message from the error object it carries.
void Doc_onAsyncError(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event event) {
  pc::Value e = pc::Value::ofObject(event.p);
  imports::trace(f, "async"_s, f.get(e, "errorID"_n), f.get(e, "text"_n), f.get(f.get(e, "error"_n), "message"_n));
}

}  // namespace netcdoc::impl
