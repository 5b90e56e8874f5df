// Socket's script half: the constructor connects when given a host, and
// connect goes to the native check and connect.
#include "bodies/Sockets.bodies.h"
#include "api/glint/events/EventDispatcher.h"
#include "api/glint/net/Socket.h"

namespace api::impl {

using api::glint_net::Socket;

void Socket_ctor(pc::FrameOf<Socket>& f, NN<Socket> self, String* host, int32_t port) {
  f.superConstruct<api::glint_events::EventDispatcher>(self, pc::Value::null());
  if (host) self.connect(host, port);
}

void Socket_connect(pc::FrameOf<Socket>& f, NN<Socket> self, String* host, int32_t port) {
  self.internalConnect(host, port);
}

}  // namespace api::impl
