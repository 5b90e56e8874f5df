// NetConnection's script half: the constructor; the rest is native.
#include "bodies/NetConnection.bodies.h"
#include "api/glint/events/EventDispatcher.h"
#include "api/glint/net/NetConnection.h"

namespace api::impl {

using api::glint_net::NetConnection;

void NetConnection_ctor(pc::FrameOf<NetConnection>& f, NN<NetConnection> self) {
  f.superConstruct<api::glint_events::EventDispatcher>(self, pc::Value::null());
}

}  // namespace api::impl
