// The script-2 LocalConnection behind one player and mode (global or per
// user): the listeners registered on the channel, the queue of messages
// the player's objects sent, the per-frame idle pass that posts and takes
// messages, delivery with the domain permission check, and the natives of
// the LocalConnection class (native class 2200, object kind 46).
//
// Everything here runs on the thread of the player that owns the objects;
// players meet only through the channel. Objects are held weakly (a
// collected LocalConnection unregisters its name from its destroy hook),
// and nothing collected is kept outside rooted holders.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "gc/collector/gc_object.h"
#include "net/localconnection/local_connection_channel.h"
#include "net/localconnection/local_message_header.h"
#include "player/core/player/local_connection_transport.h"
#include "script2/objects/value.h"

namespace tq {
class CorePlayer;
class SecurityContext;
}  // namespace tq
namespace tq::script2 {
class Script2Object;
class Script2Runtime;
struct NativeCallRecord;
}  // namespace tq::script2

namespace tq::localconnection {

inline constexpr uint32_t kScript2LocalConnectionClass = 2200;
inline constexpr uint8_t kScript2LocalConnectionKind = 46;

enum Script2LocalConnectionOp : uint32_t {
  kLcConnect = 0,
  kLcSend = 1,
  kLcClose = 2,
  kLcDomain = 3,
  kLcGetIsPerUser = 4,
  kLcSetIsPerUser = 5,
  kLcConstruct = 6,
};

// The domain text of a security context (the sandbox's own name, then
// "localhost" for local files, then the URL's host, reduced to its last
// two labels unless exact); empty without one.
std::string domainText(CorePlayer& player, SecurityContext* context, bool exact);

// One connected LocalConnection object.
class LocalConnectionListener {
 public:
  LocalConnectionListener(CorePlayer& player, script2::Script2Object* object, std::string fullName,
                          int32_t sandboxKind);
  script2::Script2Object* getObject() const;
  const std::string& getName() const { return fullName_; }
  int getVersion() const { return '3'; }
  int32_t sandboxKind() const { return sandboxKind_; }

 private:
  GCRoot<GCWeakRef> object_;
  std::string fullName_;
  int32_t sandboxKind_;
};

// A message an object sent, waiting for the slot.
class OutgoingLocalMessage {
 public:
  OutgoingLocalMessage(CorePlayer& player, script2::Script2Object* sender, int32_t versionAtSend,
                       int32_t senderVersion, int32_t senderSandbox, std::vector<uint8_t> bytes);
  script2::Script2Object* getObject() const;
  uint32_t getLength() const { return uint32_t(bytes_.size()); }
  const uint8_t* getBytes() const { return bytes_.data(); }
  int32_t versionAtSend() const { return versionAtSend_; }
  int32_t senderVersion() const { return senderVersion_; }
  int32_t senderSandbox() const { return senderSandbox_; }

 private:
  GCRoot<GCWeakRef> sender_;
  int32_t versionAtSend_;
  int32_t senderVersion_;
  int32_t senderSandbox_;
  std::vector<uint8_t> bytes_;
};

class LocalConnectionHub final : public LocalConnectionTransport {
 public:
  LocalConnectionHub(CorePlayer& player, bool perUser, std::unique_ptr<LocalConnectionChannel> channel = nullptr);
  ~LocalConnectionHub() override;

  void idle() override;
  LocalConnectionChannel& channel() { return *channel_; }
  CorePlayer& player() { return player_; }

  // Registers the object's name; false when it holds one already, the
  // channel cannot be locked, or the name stays taken after collections.
  bool registerListener(script2::Script2Object* object, const std::string& fullName, int32_t sandboxKind);
  // Removes the object's listener and unregisters its name.
  bool removeListener(script2::Script2Object* object);
  void queue(std::unique_ptr<OutgoingLocalMessage> message);
  size_t pendingCount() const { return pending_.size(); }
  size_t listenerCount() const { return listeners_.size(); }
  // Slots that held a length past the slot's capacity (never copied).
  uint64_t droppedMessages() const { return dropped_; }
  void purgeDeadListeners();

 private:
  void deliver(LocalConnectionListener& listener, const std::vector<uint8_t>& message);
  void reportStatus(OutgoingLocalMessage& m, bool delivered);

  CorePlayer& player_;
  bool perUser_;
  std::unique_ptr<LocalConnectionChannel> channel_;
  std::vector<std::unique_ptr<LocalConnectionListener>> listeners_;  // newest first
  std::deque<std::unique_ptr<OutgoingLocalMessage>> pending_;
  uint64_t dropped_ = 0;
  bool idling_ = false;
};

// The player's hub of a mode (made when create is set).
LocalConnectionHub* hubOf(CorePlayer& player, bool perUser, bool create);

// Installs the natives of class 2200 (once per process), and defines the
// "LocalConnection" class on a global object.
void installScript2LocalConnection();
void defineScript2LocalConnectionClass(script2::Script2Runtime& rt, script2::Script2Object* global);
void script2LocalConnectionDispatch(script2::NativeCallRecord* r);

}  // namespace tq::localconnection
