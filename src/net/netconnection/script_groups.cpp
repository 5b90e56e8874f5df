/*
 * Lets a script object open, use and close a peer-to-peer group on its connection. A group
 * registers with the connection core when built, then tries to join through the glue of the
 * transport the core has at that moment. Later operations look that glue up again and pass it the
 * handle the join gave, so a group that failed to join still exists but answers with defaults.
 * Statuses travel the other way, from the connection to the script peer, and a close requested
 * while one is being delivered waits until delivery ends.
 */
#include "net/netconnection/script_groups.h"

#include <atomic>

#include "net/netconnection/group_event_queue.h"
#include "net/netconnection/script_connections.h"
#include "net/rtmfp/glue/net_group_glue.h"
#include "net/rtmfp/glue/rtmfp_transport.h"

namespace tq::netconnection {

namespace {

// Group ids name groups in the connection's events: unique among the live
// ones of a process, whichever connection they are on.
int32_t nextGroupId() {
  // Holds the last id given: fetch_add returns the old value, so the first group gets 0 + 1 = 1.
  static std::atomic<int32_t> counter{0};
  int32_t id = counter.fetch_add(1) + 1;
  while (id <= 0) {
    counter.store(0);
    id = counter.fetch_add(1) + 1;
  }
  return id;
}

rtmfp::Bytes bytesOf(const std::string& s) { return rtmfp::Bytes(s.begin(), s.end()); }

bool isGroupSpecifier(const std::string& text) {
  // The length test comes first so that both index reads stay in range. "G:" alone passes; whether
  // the rest names a group is left to joinGroup.
  return text.size() >= 2 && (text[0] == 'G' || text[0] == 'g') && text[1] == ':';
}

class ScriptGroup final : public NetGroupTarget, public NetGroupLink {
 public:
  ScriptGroup(const std::shared_ptr<NetConnectionCore>& core, std::shared_ptr<CoreGroupEvents> events,
              NetGroupPeer* peer)
      : core_(core), events_(std::move(events)), peer_(peer), id_(nextGroupId()) {
    // The core is given a raw pointer, which the destructor must take back with removeGroup. The
    // core must not be null here; openScriptGroup checks that.
    core->addGroup(this);
  }
  ~ScriptGroup() override {
    // Cleared before leaving, so a status raised during teardown finds alive() false and does not
    // reach the script object. No "NetGroup.Connect.Closed" is sent on this path, since close() is
    // not called.
    peer_ = nullptr;
    leave();
    if (std::shared_ptr<NetConnectionCore> core = core_.lock()) core->removeGroup(this);
  }

  void start(const std::string* specifier, bool join) {
    std::shared_ptr<NetConnectionCore> core = core_.lock();
    // Without a join request or a specifier the group stays registered but unjoined, and no status
    // is posted.
    if (!core || !join || !specifier) return;
    // Only a group specifier names a group: anything else fails at once.
    if (!isGroupSpecifier(*specifier)) {
      core->postStatusEvent("NetGroup.Connect.Failed", "error", this);
      return;
    }
    rtmp::RtmpConnection* transport = core->transport();
    // Remembered so that glue() can later tell whether the core still uses the transport this
    // handle belongs to.
    joinedOn_ = transport ? transport->peerTransport() : nullptr;
    rtmfp::NetGroupGlue* glue = joinedOn_ ? rtmfp::transportGroups(joinedOn_, events_) : nullptr;
    // The class has two bases, so the target is passed as its NetGroupTarget part; leave() passes
    // the same pointer.
    if (glue) handle_ = glue->joinGroup(*specifier, static_cast<NetGroupTarget*>(this));
    // One failure status covers a missing connection transport, one that is not peer-to-peer,
    // missing glue and a refused join.
    core->postStatusEvent(handle_ ? "NetGroup.Connect.Success" : "NetGroup.Connect.Failed",
                          handle_ ? "status" : "error", this);
  }

  NetGroupPeer* peer() const { return peer_; }

  // NetGroupTarget.
  int32_t groupId() override { return id_; }
  bool alive() override { return peer_ != nullptr; }
  void raiseStatus(const CommandValue& info) override {
    if (!peer_) return;
    // A depth rather than a flag, because a handler may cause another status: at depth 2 a close()
    // is only noted, and it runs when the outer call brings the count back to 0.
    ++dispatching_;
    peer_->netStatus(amf0Bytes({info}));
    --dispatching_;
    // A close asked for by the group's own handler comes after it.
    if (dispatching_ == 0 && pendingClose_) {
      pendingClose_ = false;
      close();
    }
  }

  void connectionClosing() override { leave(); }

  // NetGroupLink.
  void close() override {
    // Tested before closed_, so closing from inside a handler changes nothing but pendingClose_
    // until raiseStatus unwinds.
    if (dispatching_ > 0) {
      pendingClose_ = true;
      return;
    }
    if (closed_) return;
    // Set before the client is told, so a close() made from its handler returns at once and the
    // closed status is not sent twice.
    closed_ = true;
    std::shared_ptr<NetConnectionCore> core = core_.lock();
    NetConnectionClient* client = core ? core->client() : nullptr;
    // The status is sent only while the core still finds this very group under its id, and before
    // leave() gives up the membership.
    if (client && client->alive() && core->findGroup(id_) == this) {
      CommandValue info = CommandValue::status("NetGroup.Connect.Closed", "status");
      info.set("group", CommandValue::of(double(id_)));
      client->onStatusAboutGroup(info, *this);
    }
    leave();
  }
  // Reports the connection's state, not the group's: it can be true for a group that never joined.
  bool connected() override {
    std::shared_ptr<NetConnectionCore> core = core_.lock();
    return core && core->isConnected();
  }
  std::optional<std::string> post(const std::string& message) override {
    rtmfp::NetGroupGlue* g = glue();
    // Kept in a local because the message id is worked out from the same bytes that were posted.
    const rtmfp::Bytes bytes = bytesOf(message);
    if (!g || !g->post(handle_, bytes)) return std::nullopt;
    return rtmfp::NetGroupGlue::messageIdOf(bytes);
  }
  std::optional<std::string> sendToNearest(const std::string& message, const std::string& address) override {
    rtmfp::NetGroupGlue* g = glue();
    return g ? g->sendToNearest(handle_, bytesOf(message), address) : std::nullopt;
  }
  std::optional<std::string> sendToNeighbor(const std::string& message, const std::string* mode) override {
    rtmfp::NetGroupGlue* g = glue();
    return g ? g->sendToNeighbor(handle_, bytesOf(message), mode) : std::nullopt;
  }
  std::optional<std::string> receiveMode() override {
    rtmfp::NetGroupGlue* g = glue();
    return g ? g->getReceiveMode(handle_) : std::nullopt;
  }
  void setReceiveMode(const std::string& mode) override {
    if (rtmfp::NetGroupGlue* g = glue()) g->setReceiveMode(handle_, mode);
  }
  double estimatedMemberCount() override {
    rtmfp::NetGroupGlue* g = glue();
    return g ? g->getEstimatedMemberCount(handle_) : 0;
  }
  double neighborCount() override {
    rtmfp::NetGroupGlue* g = glue();
    return g ? g->getNeighborCount(handle_) : 0;
  }
  std::string localCoverage(bool from) override {
    rtmfp::NetGroupGlue* g = glue();
    if (!g) return std::string();
    return from ? g->getLocalCoverageFrom(handle_) : g->getLocalCoverageTo(handle_);
  }
  std::string replicationStrategy() override {
    rtmfp::NetGroupGlue* g = glue();
    // Here the answer without glue is the text "error", not an empty string.
    return g ? g->getReplicationStrategy(handle_) : std::string("error");
  }
  void setReplicationStrategy(const std::string& strategy) override {
    if (rtmfp::NetGroupGlue* g = glue()) g->setReplicationStrategy(handle_, strategy);
  }
  void changeObjects(bool have, bool add, double first, double last) override {
    rtmfp::NetGroupGlue* g = glue();
    if (!g) return;
    // `have` picks the set and `add` the direction: (false, true, 3, 7) adds objects 3 to 7 to the
    // wanted ones.
    if (have)
      g->changeHaveObjects(handle_, first, last, add);
    else
      g->changeWantObjects(handle_, first, last, add);
  }
  void writeRequestedObject(uint32_t requestId, const std::string& object) override {
    if (rtmfp::NetGroupGlue* g = glue()) g->writeRequestedObject(handle_, requestId, bytesOf(object));
  }
  void denyRequestedObject(uint32_t requestId) override {
    if (rtmfp::NetGroupGlue* g = glue()) g->denyRequestedObject(handle_, requestId);
  }
  bool addPeer(const std::string& peerId, bool hint) override {
    rtmfp::NetGroupGlue* g = glue();
    if (!g) return false;
    // The glue takes the discriminator form of a peer id, so the script's id is converted first,
    // as in groupAddressOf.
    const std::string id = discriminatorOfPeerId(peerId);
    return hint ? g->addMemberHint(handle_, id) : g->addNeighbor(handle_, id);
  }
  std::string groupAddressOf(const std::string& peerId) override {
    rtmfp::NetGroupGlue* g = glue();
    if (!g) return std::string();
    return g->convertPeerIdToGroupAddress(handle_, discriminatorOfPeerId(peerId)).value_or(std::string());
  }
  void statistics(double out[8]) override {
    // Zeroed first so the caller reads eight defined numbers even when there is no glue to fill
    // them.
    for (int i = 0; i < 8; ++i) out[i] = 0;
    if (rtmfp::NetGroupGlue* g = glue()) g->getStatistics(handle_, out);
  }

 private:
  // The glue the group was joined through, while its transport is still
  // the core's (null once closed, never joined, or the transport changed).
  rtmfp::NetGroupGlue* glue() {
    if (!handle_ || !joinedOn_) return nullptr;
    std::shared_ptr<NetConnectionCore> core = core_.lock();
    rtmp::RtmpConnection* transport = core ? core->transport() : nullptr;
    // joinedOn_ may outlive the transport it points to, so it is only compared here and handed on
    // once it matches the core's current one.
    if (!transport || transport->peerTransport() != joinedOn_) return nullptr;
    return rtmfp::transportGroups(joinedOn_, events_);
  }
  void leave() {
    if (!handle_) return;
    if (rtmfp::NetGroupGlue* g = glue()) {
      g->leaveGroup(handle_, static_cast<NetGroupTarget*>(this));
      return;
    }
    // The transport went with its network thread, which may still be
    // tearing its groups down: the handle's count is not ours to touch
    // from this thread any more, so its reference is left to the library.
    handle_ = nullptr;
    if (std::shared_ptr<NetConnectionCore> core = core_.lock()) core->dropGroupEvents(this);
  }

  // Weak, so a group kept by a script does not keep its connection alive; each use locks it and
  // handles null.
  std::weak_ptr<NetConnectionCore> core_;
  std::shared_ptr<CoreGroupEvents> events_;
  // Not owned; it is set at construction and cleared only in the destructor.
  NetGroupPeer* peer_;
  const int32_t id_;
  rtmp::PeerTransport* joinedOn_ = nullptr;
  rtmfp::NetGroupHandle* handle_ = nullptr;
  int32_t dispatching_ = 0;
  bool pendingClose_ = false;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<NetGroupLink> openScriptGroup(const std::shared_ptr<NetConnectionCore>& core,
                                              std::shared_ptr<CoreGroupEvents>* events, NetGroupPeer* peer,
                                              const std::string* specifier, bool join) {
  if (!core || !peer) return nullptr;
  // The caller's slot is filled once and then shared by later groups opened with it. `events`
  // itself must not be null.
  if (!*events) *events = std::make_shared<CoreGroupEvents>(core);
  auto group = std::make_unique<ScriptGroup>(core, *events, peer);
  // Runs after construction, so the group is already registered with the core when its first
  // status is posted. The group is returned even if the join fails; null means only that the core
  // or peer was missing.
  group->start(specifier, join);
  return group;
}

NetGroupPeer* scriptPeerOf(NetGroupTarget& group) {
  auto* g = dynamic_cast<ScriptGroup*>(&group);
  return g ? g->peer() : nullptr;
}

bool peerTransportReady(NetConnectionCore* core) {
  rtmp::RtmpConnection* transport = core ? core->transport() : nullptr;
  return transport && rtmfp::transportRunning(transport->peerTransport());
}

}  // namespace tq::netconnection
