// NetStream's script half: the constructor opens the native stream on its
// connection.
#include "bodies/NetStream.bodies.h"
#include "api/glint/events/EventDispatcher.h"
#include "api/glint/net/NetConnection.h"
#include "api/glint/net/NetStream.h"
#include "NetStream.native.h"

namespace api::impl {

using api::glint_net::NetConnection;
using api::glint_net::NetStream;

void NetStream_ctor(pc::FrameOf<NetStream>& f, NN<NetStream> self, NetConnection connection, String* peerID) {
  f.superConstruct<api::glint_events::EventDispatcher>(self, pc::Value::null());
  self._open(connection, peerID);
}

}  // namespace api::impl
