// XMLSocket's native half: the internal socket it speaks over and the
// message framing of what arrives (netbase/socket/xml_message_framer.h).
#pragma once

#include "Sockets.native.h"
#include "netbase/socket/xml_message_framer.h"

namespace api::natives {

class XMLSocketObject : public EventDispatcherObject {
 public:
  XMLSocketObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : EventDispatcherObject(table, delegate) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  // Every message the socket's unread bytes complete, in a "data" event;
  // an unfinished one beyond the message limit ends the connection with
  // "ioError" (a peer that never sends the zero byte).
  void scanAndSendEvent(api::glint_events::ProgressEvent event);
  api::glint_net::Socket get__internalSocket();
  void _attach(api::glint_net::Socket socket);

 private:
  tq::GCMemberRC<SocketObject> socket_;
  tq::XmlMessageFramer framer_;
};

class XMLSocketClass : public tq::ClassClosure {
 public:
  XMLSocketClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

}  // namespace api::natives
