// Socket's script half: the constructor connects when given a host, and
// connect goes to the native check and connect.
#include "bodies/Sockets.bodies.h"
#include "api/glint/events/EventDispatcher.h"
#include "api/glint/net/DatagramSocket.h"
#include "api/glint/net/ServerSocket.h"
#include "api/glint/net/Socket.h"
#include "Sockets.native.h"
#include "vm/core/model/toplevel.h"

#include <string>

namespace api::impl {

using api::glint_net::Socket;

void Socket_ctor(pc::FrameOf<Socket>& f, NN<Socket> self, String* host, int32_t port) {
  f.superConstruct<api::glint_events::EventDispatcher>(self, pc::Value::null());
  if (host) self.connect(host, port);
}

void Socket_connect(pc::FrameOf<Socket>& f, NN<Socket> self, String* host, int32_t port) {
  if (!host) f.toplevel()->throwTypeError(1009);
  // A URL is not a host: nothing connects and no time-out starts.
  if (tq::utf8Text(host).find("://") != std::string::npos)
    f.throwValue(pc::Value::ofObject(
        f.construct<builtin::ArgumentError>(f.str("Host name should not contain a URI schema"_s), 0).p));
  self.internalConnect(host, port);
}

using api::glint_net::ServerSocket;

void ServerSocket_ctor(pc::FrameOf<ServerSocket>& f, NN<ServerSocket> self) {
  f.superConstruct<api::glint_events::EventDispatcher>(self, pc::Value::null());
  // Last, once the object is whole: only application content listens.
  static_cast<natives::ServerSocketObject*>(self.p)->checkSandbox();
}

void ServerSocket_bind(pc::FrameOf<ServerSocket>& f, NN<ServerSocket> self, int32_t localPort, String* localAddress) {
  self.internalBind(localPort, localAddress);
}

void ServerSocket_listen(pc::FrameOf<ServerSocket>& f, NN<ServerSocket> self, int32_t backlog) {
  self.internalListen(backlog);
}

void ServerSocket_close(pc::FrameOf<ServerSocket>& f, NN<ServerSocket> self) { self.internalClose(); }

bool ServerSocket_get_bound(pc::FrameOf<ServerSocket>& f, NN<ServerSocket> self) { return self.internalBound(); }

bool ServerSocket_get_listening(pc::FrameOf<ServerSocket>& f, NN<ServerSocket> self) {
  return self.internalListening();
}

using api::glint_net::DatagramSocket;

void DatagramSocket_ctor(pc::FrameOf<DatagramSocket>& f, NN<DatagramSocket> self) {
  f.superConstruct<api::glint_events::EventDispatcher>(self, pc::Value::null());
  static_cast<natives::DatagramSocketObject*>(self.p)->checkSandbox();
}

}  // namespace api::impl
