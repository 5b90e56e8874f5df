// WebSocket's script half: the client's socket wired to the natives and
// connected, the server side's socket wired, and the socket's other events
// passed on as clones.
#include "bodies/WebSocket.bodies.h"
#include "api/glint/events/Event.h"
#include "api/glint/events/EventDispatcher.h"
#include "api/glint/net/Socket.h"
#include "api/zoa/net/WebSocket.h"
#include "WebSocket.native.h"

namespace api::impl {

using api::zoa_net::WebSocket;

void WebSocket_ctor(pc::FrameOf<WebSocket>& f, NN<WebSocket> self) {
  f.superConstruct<api::glint_events::EventDispatcher>(self, pc::Value::null());
}

void WebSocket_connect(pc::FrameOf<WebSocket>& f, NN<WebSocket> self, String* url, pc::ObjectHandle protocols) {
  // The offered names, one a line, for the native side.
  std::string names;
  if (protocols.p) {
    pc::Value list = pc::Value::ofObject(protocols.p);
    const uint32_t n = f.toUint32(f.get(list, "length"_n));
    for (uint32_t i = 0; i < n; ++i) {
      if (i) names += '\n';
      names += tq::utf8Text(f.toString(f.getIndex(list, i)));
    }
  }
  String* offered = protocols.p ? f.core()->newStringUTF8(names.data(), int32_t(names.size())) : nullptr;
  api::glint_net::Socket socket = self._openClient(url, offered);
  self.startClient(socket, self._clientHost(), self._clientPort());
}

void WebSocket_startClient(pc::FrameOf<WebSocket>& f, NN<WebSocket> self, api::glint_net::Socket socket, String* host,
                           uint32_t port) {
  NN<api::glint_net::Socket> s = f.deref(socket);
  f.call(s, "addEventListener"_n, "socketData"_s, f.get(self, "onClientData"_n));
  pc::Value forward = f.get(self, "forwardEvent"_n);
  for (pc::StrLit type : {"close"_s, "securityError"_s, "certificateError"_s, "ioError"_s})
    f.call(s, "addEventListener"_n, type, forward);
  f.call(s, "addEventListener"_n, "connect"_s, f.get(self, "onClientConnect"_n));
  f.call(s, "connect"_n, pc::Value::of(host), port);
}

void WebSocket_startServer(pc::FrameOf<WebSocket>& f, NN<WebSocket> self, api::glint_net::Socket socket) {
  self._setupServer(socket);
  NN<api::glint_net::Socket> s = f.deref(socket);
  f.call(s, "addEventListener"_n, "socketData"_s, f.get(self, "onData"_n));
  f.call(s, "addEventListener"_n, "close"_s, f.get(self, "forwardEvent"_n));
}

void WebSocket_forwardEvent(pc::FrameOf<WebSocket>& f, NN<WebSocket> self, api::glint_events::Event event) {
  pc::Value e = pc::Value::ofObject(event.p);
  pc::Value copy = f.call(e, "clone"_n);
  f.call(self, "dispatchEvent"_n, copy);
  if (f.toBoolean(f.call(copy, "isDefaultPrevented"_n))) f.call(e, "preventDefault"_n);
}

}  // namespace api::impl
