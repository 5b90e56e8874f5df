// XMLSocket's script half: the internal socket made (connecting when given
// a host) with its events passed on, and messages sent as their text with
// a zero byte after it.
#include "bodies/XMLSocket.bodies.h"
#include "api/glint/events/Event.h"
#include "api/glint/events/EventDispatcher.h"
#include "api/glint/net/Socket.h"
#include "api/glint/net/XMLSocket.h"
#include "XMLSocket.native.h"
#include "vm/core/model/toplevel.h"

namespace api::impl {

using api::glint_net::Socket;
using api::glint_net::XMLSocket;

void XMLSocket_ctor(pc::FrameOf<XMLSocket>& f, NN<XMLSocket> self, String* host, int32_t port) {
  f.superConstruct<api::glint_events::EventDispatcher>(self, pc::Value::null());
  NN<Socket> s = f.construct<Socket>(host, port);
  self._attach(s);
  pc::Value reflect = f.get(self, "reflectEvent"_n);
  for (pc::StrLit type : {"close"_s, "connect"_s, "ioError"_s, "securityError"_s})
    f.call(s, "addEventListener"_n, type, reflect);
  f.call(s, "addEventListener"_n, "socketData"_s, f.get(self, "scanAndSendEvent"_n));
}

void XMLSocket_connect(pc::FrameOf<XMLSocket>& f, NN<XMLSocket> self, String* host, int32_t port) {
  f.call(f.deref(self._internalSocket()), "connect"_n, pc::Value::of(host), port);
}

void XMLSocket_send(pc::FrameOf<XMLSocket>& f, NN<XMLSocket> self, pc::Value object) {
  if (object.isUndefined()) f.toplevel()->throwTypeError(1010);
  if (object.isNull()) f.toplevel()->throwTypeError(1009);
  pc::Value text = tq::Toplevel::isXMLValue(tq::Atom(object.word())) ? f.call(object, "toXMLString"_n)
                                                                      : pc::Value::of(f.toString(object));
  NN<Socket> s = f.deref(self._internalSocket());
  f.call(s, "writeUTFBytes"_n, pc::Value::of(f.toString(text)));
  f.call(s, "writeByte"_n, int32_t(0));
  f.call(s, "flush"_n);
}

void XMLSocket_close(pc::FrameOf<XMLSocket>& f, NN<XMLSocket> self) {
  f.call(f.deref(self._internalSocket()), "close"_n);
}

bool XMLSocket_get_connected(pc::FrameOf<XMLSocket>& f, NN<XMLSocket> self) {
  return f.toBoolean(f.get(f.deref(self._internalSocket()), "connected"_n));
}

int32_t XMLSocket_get_timeout(pc::FrameOf<XMLSocket>& f, NN<XMLSocket> self) {
  return f.toInt32(f.get(f.deref(self._internalSocket()), "timeout"_n));
}

void XMLSocket_set_timeout(pc::FrameOf<XMLSocket>& f, NN<XMLSocket> self, int32_t value) {
  f.set(f.deref(self._internalSocket()), "timeout"_n, value);
}

void XMLSocket_reflectEvent(pc::FrameOf<XMLSocket>& f, NN<XMLSocket> self, api::glint_events::Event event) {
  f.call(self, "dispatchEvent"_n, pc::Value::ofObject(event.p));
}

}  // namespace api::impl
