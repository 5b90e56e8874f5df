// The client side of a remote shared object's protocol with a media
// server, for a script-3 shared object: the messages it builds (connect
// with "use", change and remove requests, "send", "release"), the server's
// events it takes (change, success, status, clear, remove, use success,
// send), the change list it delivers ("sync"), the per-property change
// flags (1 changed, 2 sent, 3 changed again while sent; 0 untracked) and
// the send throttle.
//
// Message body: [0 for AMF3 objects] name (u16 + UTF-8, on connect with
// "?" and the parameters), u32 version, u32 flags, u32 stamp, then events
// (u8 type, u32 length, payload) to the end. AMF3 objects use message type
// 16, others 19.
//
// The transport is a SharedObjectConnection: the NetConnection's core
// (net/netconnection), which sends on its command channel; tests use the
// recording one. The player's remote objects hold one of these each
// (net/netconnection/remote_shared_objects.h). The script-2 variant is
// script2_remote_shared_object.h.
// The object must live on the machine stack or be held where the
// collector sees its data object and owner (the core's script object).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "net/amf/shared_object_data.h"

namespace tq {
class ArrayObject;
class ScriptObject;
class Toplevel;
}  // namespace tq

namespace tq::amf {

class SharedObjectConnection {
 public:
  virtual ~SharedObjectConnection() = default;
  virtual bool alive() = 0;
  virtual int32_t objectEncoding() = 0;
  // The connection's RTMP URI (empty: none known).
  virtual std::string uri() { return std::string(); }
  // Sends one shared-object message (type 16 or 19) on the control stream.
  virtual void sendMessage(uint8_t type, const std::vector<uint8_t>& body) = 0;
};

// Keeps what is sent, for tests and for replaying.
class RecordingSharedObjectConnection final : public SharedObjectConnection {
 public:
  bool alive() override { return live; }
  int32_t objectEncoding() override { return encoding; }
  std::string uri() override { return connectionUri; }
  void sendMessage(uint8_t type, const std::vector<uint8_t>& body) override { sent.emplace_back(type, body); }

  bool live = true;
  int32_t encoding = 3;
  std::string connectionUri;
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> sent;
};

enum SharedObjectEventType : uint8_t {
  kSoUse = 1,
  kSoRelease = 2,
  kSoChangeRequest = 3,
  kSoChange = 4,
  kSoSuccess = 5,
  kSoSendMessage = 6,
  kSoStatus = 7,
  kSoClear = 8,
  kSoRemove = 9,
  kSoRemoveRequest = 10,
  kSoUseSuccess = 11,
};

// A message to a remote shared object, read alike for both script
// languages' objects: its header (the version and stamp it carries) and its
// events, each a type, a length and a body.
struct SharedObjectMessage {
  // Whether a message of this type can be read on a connection of this
  // object encoding: the AMF3 types start with a zero byte and need an AMF3
  // connection.
  static bool readable(uint8_t type, const uint8_t* bytes, uint32_t length, int32_t connectionEncoding) {
    const bool amf3Message = type == 15 || type == 16;
    return !amf3Message || (length != 0 && bytes[0] == 0 && connectionEncoding >= 3);
  }
  // Reads the header (the name is skipped: the object was found by it);
  // false when it is cut short.
  static bool readHeader(AmfStream& in, uint8_t type, uint32_t& version, uint32_t& stamp);
  // Calls `event(type, size, end)` for each whole event up to `end`, the
  // reader placed at its body; each one is then left at its end, whatever the
  // handler read. While `awaitingUse` holds (the handler may clear it), only
  // a use-success event is handled. Stops at an event reaching past the
  // message or at a read error.
  template <class Event>
  static void forEachEvent(AmfStream& in, uint32_t end, const bool& awaitingUse, Event&& event);
};

// When a remote shared object's changes go out: at most once an interval,
// the frame period until a rate is set, never at a rate of 0.
struct ChangePacing {
  double interval = -1;  // negative: the frame period
  double framePeriod = 1000.0 / 24;
  double lastSend = -1e300;
  // The rate the script sets (NaN or negative: back to the frame period);
  // a positive frame period replaces the one kept.
  void setFps(double fps, double framePeriodMs);
  // Whether changes may go out at `now`; when so, now is the last send.
  bool due(double now);
};

class RemoteSharedObject {
 public:
  RemoteSharedObject(Toplevel* toplevel, script2::Script2Runtime& rt, AmfHost& host, ScriptObject* owner,
                     ScriptObject* data, PropertyTracker& tracker, std::string name, uint32_t flags,
                     int32_t objectEncoding);

  // The URI the object was made for (from getRemote's remote path) and the
  // root URL of its security context, against which both that URI and the
  // connection's are resolved on connect.
  void setPersistenceUri(std::string uri, std::string rootUrl) {
    persistenceUri_ = std::move(uri);
    rootUrl_ = std::move(rootUrl);
  }
  // Attaches to the connection and sends "use". False when the connection
  // is missing or dead, and when the object has a persistence URI whose
  // path differs (ASCII case-insensitive) from the connection's: then the
  // status "SharedObject.UriMismatch" (level "error") and nothing sent, so
  // an object never attaches to an application it was not made for.
  bool connect(SharedObjectConnection* connection, const std::string* parameters);
  bool connected() const { return connection_ != nullptr; }
  bool awaitingAck() const { return awaitingAck_; }
  bool awaitingUse() const { return awaitingUse_; }
  uint32_t version() const { return version_; }

  // A tracked property changed (the tracker's flags already say so).
  void changed() { changesToSend_ = true; }
  // clear gave the owner a new data object.
  void setData(ScriptObject* data) { data_ = data; }
  ScriptObject* data() const { return data_; }
  // fps < 0: one send per frame period; 0: never; else 1000 / fps ms.
  // Pending changes go at once. A frame period of 0 or less keeps the one
  // known.
  void setFps(double fps, double framePeriodMs, double now);
  // Sends pending change requests when allowed (now: ignore the interval).
  void sendChanges(double now, bool immediately);
  // "send": the handler name and the arguments as one message.
  bool send(String* handler, const Atom* args, uint32_t argc);
  // Sends what is pending, then "release"; detaches.
  void close(double now);
  // The connection went away: everything the server knew is to be sent
  // again after the next connect.
  void connectionClosed();
  // One incoming message body of type 15, 16 or 19.
  void handleMessage(uint8_t type, const uint8_t* bytes, uint32_t length);

  // Called with the change list (an Array of plain objects).
  std::function<void(ArrayObject*)> onSync;
  std::function<void(const std::string& code, const std::string& level)> onStatus;
  std::function<void(String* handler, ArrayObject* args)> onSend;
  std::function<void()> onDirty;

 private:
  void header(AmfStream& out, const std::string& name);
  std::vector<uint8_t> finish(AmfStream& out);
  uint8_t messageType() const { return encoding_ >= 3 ? 16 : 19; }
  void handleEvents(AmfDualReader& r, uint32_t end, bool amf3Message);
  ScriptObject* entry(const char* code, String* name);

  Toplevel* top_;
  script2::Script2Runtime& rt_;
  AmfHost& host_;
  ScriptObject* owner_;
  ScriptObject* data_;
  PropertyTracker& tracker_;
  std::string name_;
  uint32_t flags_;
  int32_t encoding_;
  SharedObjectConnection* connection_ = nullptr;
  std::string persistenceUri_, rootUrl_;
  uint32_t version_ = 0;
  uint32_t stamp_ = 0;
  bool awaitingAck_ = false;
  bool awaitingUse_ = false;
  bool changesToSend_ = false;
  ChangePacing pacing_;
};

template <class Event>
void SharedObjectMessage::forEachEvent(AmfStream& in, uint32_t end, const bool& awaitingUse, Event&& event) {
  while (!in.error() && uint32_t(in.position()) < end) {
    const uint8_t type = in.readU8();
    const uint32_t size = in.readU32();
    if (in.error() || uint64_t(in.position()) + size > end) break;  // reaches past the message
    const int32_t eventEnd = in.position() + int32_t(size);
    if (!awaitingUse || type == kSoUseSuccess) event(type, size, eventEnd);
    if (in.error()) break;
    in.setPosition(eventEnd);
  }
}

}  // namespace tq::amf
