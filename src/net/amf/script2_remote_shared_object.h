// The client side of a remote shared object's protocol for a script-2
// shared object: the same messages and events as the script-3 variant
// (remote_shared_object.h), always AMF0 (message type 19), with the
// change flags kept in the members of the object's "data" (the member
// sync state: 1 changed, 2 sent, 3 changed again while sent) and the
// change list handed over as a script-2 Array of plain objects, the status
// as an info object {code, level}.
//
// The object is the owner's: `owner` is the script-2 shared object, whose
// "data" member (hidden, not deletable) is the data object; the data is
// read from it at each step, so a clear that replaces it is seen. The
// owner must be kept alive by whoever holds this object (a root, or the
// stack in tests). Calling the owner's "onSync"/"onStatus" methods and the
// handlers of a send is the holder's part, through the callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "net/amf/remote_shared_object.h"
#include "script2/objects/value.h"

namespace tq::script2 {
class Script2Object;
class Script2Runtime;
}  // namespace tq::script2

namespace tq::amf {

class AmfHost;
class AmfSerializer;

class Script2RemoteSharedObject {
 public:
  Script2RemoteSharedObject(script2::Script2Runtime& rt, AmfHost& host, script2::Script2Object* owner,
                            std::string name, uint32_t flags);

  // The URI the object was made for and the root URL of its security
  // context, against which both it and the connection's URI are resolved
  // on connect.
  void setPersistenceUri(std::string uri, std::string rootUrl) {
    persistenceUri_ = std::move(uri);
    rootUrl_ = std::move(rootUrl);
  }
  // Attaches to the connection and sends "use" (the name followed by "?"
  // and the parameters when given). False when the connection is missing
  // or dead, when the name does not fit its u16 length, and when the object
  // has a persistence URI whose path differs (ASCII case-insensitive) from
  // the connection's: then the status "SharedObject.UriMismatch" (level
  // "error") and nothing sent.
  bool connect(SharedObjectConnection* connection, const std::string* parameters);
  bool connected() const { return connection_ != nullptr; }
  bool awaitingAck() const { return awaitingAck_; }
  bool awaitingUse() const { return awaitingUse_; }
  bool changesToSend() const { return changesToSend_; }
  uint32_t version() const { return version_; }
  uint32_t stamp() const { return stamp_; }

  // The change tracking reached the object (a member of its data has
  // flag 1).
  void changed() { changesToSend_ = true; }
  // fps < 0 (or NaN): one send per frame period; 0: never; else 1000 / fps
  // ms. Pending changes go at once.
  void setFps(double fps, double framePeriodMs, double now);
  // The change requests of the members with flag 1 (each becomes 2), when
  // connected, not awaiting an answer and (unless immediately) the send
  // interval has passed since the last send.
  void sendChanges(double now, bool immediately);
  // "send": the handler name and the arguments, each an AMF0 value.
  bool send(const script2::Script2Value& handler, const script2::Script2Value* args, uint32_t argc);
  // Sends what is pending, then "release"; detaches.
  void close(double now);
  // The connection went away: every member of the data is to be sent again
  // after the next connect.
  void connectionClosed();
  // One incoming message body (type 19; 15 or 16 with the leading 0 on a
  // connection of encoding 3 or more).
  void handleMessage(uint8_t type, const uint8_t* bytes, uint32_t length);

  // The change list (a script-2 Array) for the owner's "onSync".
  std::function<void(const script2::Script2Value& list)> onSync;
  // The info object for the owner's "onStatus"; true when a handler took
  // it. A status of level "error" no handler took goes to onConnectionStatus.
  std::function<bool(const script2::Script2Value& info)> onStatus;
  std::function<void(const std::string& code, const std::string& level)> onConnectionStatus;
  // A server's send: the handler's name and its arguments (an Array).
  std::function<void(const script2::Script2Value& handler, const script2::Script2Value& args)> onSend;
  // The data changed (a persistent object's local copy is to be written).
  std::function<void()> onDirty;

 private:
  script2::Script2Value data();
  void header(AmfSerializer& s, const std::string& name);
  void sendEvent(uint8_t event);
  void handleEvents(AmfSerializer& r, uint32_t end);
  void status(const std::string& code, const std::string& level);

  script2::Script2Runtime& rt_;
  AmfHost& host_;
  script2::Script2Object* owner_;
  std::string name_;
  uint32_t flags_;
  std::string persistenceUri_, rootUrl_;
  SharedObjectConnection* connection_ = nullptr;
  uint32_t version_ = 0;
  uint32_t stamp_ = 0;
  bool awaitingAck_ = false;
  bool awaitingUse_ = false;
  bool changesToSend_ = false;
  ChangePacing pacing_;
};

}  // namespace tq::amf
