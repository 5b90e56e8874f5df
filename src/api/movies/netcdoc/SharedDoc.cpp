// SharedDoc: a remote shared object against the RTMP test server.
#include <string>

#include "bodies/SharedDoc.bodies.h"
#include "api/glint/net/NetConnection.h"
#include "api/glint/net/Responder.h"
#include "api/glint/net/SharedObject.h"
#include "netcdoc/tq/netcdoc/Ports.h"
#include "netcdoc/tq/netcdoc/SharedDoc.h"
#include "vm/core/pool/abc_names.h"

namespace netcdoc::impl {

using api::glint_net::NetConnection;
using api::glint_net::SharedObject;
using tq_netcdoc::SharedDoc;

namespace {

template <class F>
void tracedSharedCall(pc::Frame& f, pc::StrLit what, F body) {
  f.tryCatch([&] { body(); }, pc::on<builtin::Error>([&](NN<builtin::Error> e) {
               imports::trace(f, what, "caught"_s, f.get(e, "errorID"_n), f.toString(e));
             }));
}

pc::Value sharedServerUri(pc::FrameOf<SharedDoc>& f, NN<SharedDoc> self, pc::StrLit path) {
  pc::Value port = f.getIndex(pc::Value::ofObject(_ports(self).p), uint32_t(0));
  return f.add(f.add(pc::Value::of(f.str("rtmp://127.0.0.1:"_s)), port),
               pc::Value::of(f.str(path)));
}

// A call whose answer comes after whatever the server says to what was
// sent before it: the run waits on it.
void echoAfter(pc::FrameOf<SharedDoc>& f, NN<SharedDoc> self, pc::StrLit tag) {
  NN<api::glint_net::Responder> r = f.construct<api::glint_net::Responder>(f.get(self, "onEcho"_n));
  f.call(_nc(self), "call"_n, "echo"_s, r, tag);
}

NN<NetConnection> sharedConnection(pc::FrameOf<SharedDoc>& f, NN<SharedDoc> self) {
  NN<NetConnection> nc = f.construct<NetConnection>();
  // The encoding the test asks for (the second word of Ports).
  pc::Value encoding = f.getIndex(pc::Value::ofObject(_ports(self).p), uint32_t(1));
  f.set(nc, "objectEncoding"_n, f.toInt32(encoding));
  f.call(nc, "addEventListener"_n, "netStatus"_s, f.get(self, "onConnection"_n));
  set__nc(self, nc);
  f.call(nc, "connect"_n, sharedServerUri(f, self, "/live"_s));
  return nc;
}

}  // namespace

void SharedDoc_ctor(pc::FrameOf<SharedDoc>& f, NN<SharedDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<tq_netcdoc::Ports> ports = f.construct<tq_netcdoc::Ports>();
  pc::Value text = f.call(ports, "readUTFBytes"_n, f.get(ports, "length"_n));
  set__ports(self, f.as<builtin::Array>(f.call(text, "split"_n, " "_s)));
  auto cls = f.classOf<SharedObject>();
  pc::Value uri = sharedServerUri(f, self, "/live"_s);
  tracedSharedCall(f, "null name"_s, [&] { f.call(cls, "getRemote"_n, pc::Value::null(), uri); });
  tracedSharedCall(f, "persistence 5"_s,
                   [&] { f.call(cls, "getRemote"_n, "room"_s, uri, int32_t(5)); });
  tracedSharedCall(f, "no server"_s,
                   [&] { f.call(cls, "getRemote"_n, "room"_s, pc::Value::null()); });
  pc::Value so = f.call(cls, "getRemote"_n, "room"_s, uri, false);
  set__so(self, f.as<SharedObject>(so));
  imports::trace(f, "same"_s, f.strictEquals(so, f.call(cls, "getRemote"_n, "room"_s, uri, false)),
                 f.get(so, "objectEncoding"_n));
  tracedSharedCall(f, "set encoding"_s, [&] { f.set(so, "objectEncoding"_n, int32_t(0)); });
  tracedSharedCall(f, "idle connect"_s,
                   [&] { f.call(so, "connect"_n, f.construct<NetConnection>()); });
  sharedConnection(f, self);
}

void SharedDoc_onConnection(pc::FrameOf<SharedDoc>& f, NN<SharedDoc> self,
                            api::glint_events::Event event) {
  pc::Value code = f.get(f.get(pc::Value::ofObject(event.p), "info"_n), "code"_n);
  imports::trace(f, "connection"_s, code);
  const std::string text = tq::utf8Text(f.toString(code));
  pc::Value so = pc::Value::ofObject(_so(self).p);
  if (text == "NetConnection.Connect.Success" && _round(self) == 1) {
    f.call(so, "connect"_n, _nc(self));
  } else if (text == "NetConnection.Connect.Success") {
    f.call(so, "addEventListener"_n, "sync"_s, f.get(self, "onSync"_n));
    f.call(so, "addEventListener"_n, "netStatus"_s, f.get(self, "onStatus"_n));
    f.set(so, "client"_n, self);
    // The same object for another persistence; one asked with a local copy
    // (a string) hears that it was made without.
    pc::Value uri = sharedServerUri(f, self, "/live"_s);
    auto cls = f.classOf<SharedObject>();
    imports::trace(f, "persistent"_s, f.strictEquals(so, f.call(cls, "getRemote"_n, "room"_s, uri, true)));
    imports::trace(f, "local copy"_s, f.strictEquals(so, f.call(cls, "getRemote"_n, "room"_s, uri, "copy"_s)));
    // An object made for another application never attaches to this one.
    pc::Value other = f.call(f.classOf<SharedObject>(), "getRemote"_n, "other"_s,
                             sharedServerUri(f, self, "/elsewhere"_s));
    f.call(other, "addEventListener"_n, "netStatus"_s, f.get(self, "onStatus"_n));
    tracedSharedCall(f, "mismatch"_s, [&] { f.call(other, "connect"_n, _nc(self)); });
    f.call(so, "connect"_n, _nc(self), "p=1"_s);
    imports::trace(f, "attached"_s, f.get(so, "objectEncoding"_n));
  } else if (text == "NetConnection.Connect.Closed" && _round(self) == 0) {
    // The server dropped the first connection: the object goes over a new one.
    set__round(self, 1);
    sharedConnection(f, self);
  } else if (text == "NetConnection.Connect.Closed") {
    imports::trace(f, "done"_s);
  }
}

void SharedDoc_onSync(pc::FrameOf<SharedDoc>& f, NN<SharedDoc> self,
                      api::glint_events::Event event) {
  set__syncs(self, _syncs(self) + 1);
  pc::Value list = f.get(pc::Value::ofObject(event.p), "changeList"_n);
  const uint32_t n = f.toUint32(f.get(list, "length"_n));
  for (uint32_t i : f.loop(n)) {
    pc::Value e = f.getIndex(list, i);
    imports::trace(f, "sync"_s, _syncs(self), f.get(e, "code"_n), f.get(e, "name"_n),
                   f.get(e, "oldValue"_n));
  }
  pc::Value so = pc::Value::ofObject(_so(self).p);
  pc::Value data = f.get(so, "data"_n);
  if (_syncs(self) == 1) {
    imports::trace(f, "seed"_s, f.get(data, "seed"_n));
    // Two changes go in one message at the next frame; a plain assignment
    // is not sent.
    f.call(so, "setProperty"_n, "score"_s, int32_t(5));
    f.call(so, "setProperty"_n, "contested"_s, "mine"_s);
    f.set(data, "plain"_n, int32_t(1));
  } else if (_syncs(self) == 2) {
    imports::trace(f, "data"_s, f.get(data, "score"_n), f.get(data, "contested"_n));
    f.call(so, "send"_n, "greet"_s, "hi"_s, int32_t(2));
    echoAfter(f, self, "greet"_s);
  } else if (_syncs(self) == 4) {
    // The change the drop left unanswered was sent again and answered.
    imports::trace(f, "late"_s, f.get(data, "late"_n));
    // The connection closes once the server answered a call sent after
    // the release: closing at once could cut the release off unsent.
    f.call(so, "close"_n);
    echoAfter(f, self, "released"_s);
  }
}

void SharedDoc_onStatus(pc::FrameOf<SharedDoc>& f, NN<SharedDoc> self,
                        api::glint_events::Event event) {
  pc::Value info = f.get(pc::Value::ofObject(event.p), "info"_n);
  pc::Value code = f.get(info, "code"_n);
  imports::trace(f, "so status"_s, code, f.get(info, "level"_n));
  if (tq::utf8Text(f.toString(code)) == "Test.AfterDamage") {
    pc::Value so = pc::Value::ofObject(_so(self).p);
    pc::Value data = f.get(so, "data"_n);
    imports::trace(f, "after damage"_s, _syncs(self), f.get(data, "broken"_n),
                   f.get(data, "past"_n), f.get(data, "stray"_n), f.get(data, "score"_n));
    // Sent at the next frame, unanswered: the server drops the connection
    // on the call sent first.
    f.call(so, "setProperty"_n, "late"_s, int32_t(7));
    f.call(_nc(self), "call"_n, "drop"_s, pc::Value::null());
  }
}

void SharedDoc_greet(pc::FrameOf<SharedDoc>& f, NN<SharedDoc> self, tq::String* text, double n) {
  imports::trace(f, "greet"_s, text, n);
  // A handler this client lacks: nothing runs, nothing is raised.
  f.call(pc::Value::ofObject(_so(self).p), "send"_n, "nobodyHandles"_s, int32_t(1));
  f.call(pc::Value::ofObject(_so(self).p), "send"_n, "damage"_s);
  echoAfter(f, self, "damage"_s);
}

// Not traced: the answer and the shared-object messages before it may
// reach script in the same frame, commands first.
void SharedDoc_onEcho(pc::FrameOf<SharedDoc>& f, NN<SharedDoc> self, pc::Value value) {
  if (value.isString() && tq::utf8Text(f.toString(value)) == "released") f.call(_nc(self), "close"_n);
}

}  // namespace netcdoc::impl
