#pragma once
// This end's object for one neighbour of a group: the control flow pair
// (hello, member lists, prune queries, receive mode) and the direct
// messages of the group's sendTo. Flows carry the neighbour's id (not its
// address) as their user context; the manager maps it back, so a notice
// for a neighbour that has gone finds nothing.
//
// The posting exchange runs over two more flows each way: announcements,
// requests and not-here answers (signature number 24) and posting data
// (25). Small postings are pushed whole, larger ones announced by id and
// fetched by the neighbours that lack them.
//
// Object replication runs over one more flow each way (signature number
// 21): have-set announcements, interest, choke/unchoke, requests and the
// object data or refusals. This end asks a neighbour for objects only
// while it is served (unchoked) and interested, at most four at a time.
//
// Multicast streams run over a control flow pair (signature number 17)
// and a fragment flow pair (18) per stream, kept by the stream's
// `MulticastPeer` for this neighbour; an incoming stream control flow
// waits here until its first message (the stream's parameters) names a
// local stream.

#include <cstdint>
#include <deque>
#include <vector>

#include "net/rtmfp/group/group_overlay.h"
#include "net/rtmfp/support/range_set.h"

namespace tq::rtmfp {

class SendFlow;
class ReceiveFlow;
class MulticastPeer;
struct MessageLimits;

// A replication message of `type` carrying every range of the set.
Bytes encodeObjectSet(uint8_t type, const RangeSet& set);

class GroupNeighbor : public RefObject {
 public:
  static constexpr uint16_t kReady = 0x0001, kClosed = 0x0002, kHelloSent = 0x0004, kExchangeStarted = 0x0008,
                            kTooManyNeighbours = 0x0010, kNearest = 0x0020, kWeAreInterested = 0x0040,
                            kInterested = 0x0080, kServing = 0x0100, kServedBy = 0x0200,
                            kAnswerAwaited = 0x0400;
  // At most this many objects are outstanding before another request (so
  // up to one more after a round of requests).
  static constexpr uint64_t kMaxOutstanding = 3;
  static constexpr uint32_t kDenyLimit = 2;
  static constexpr uint32_t kReplicationWindow = 30000, kLingerCheck = 30000;
  static constexpr double kLingerRate = 128;
  static constexpr uint32_t kReadyLimit = 120000;
  static constexpr int64_t kPruneAge = 45, kPruneQueryGap = 90;
  static constexpr uint32_t kSendBuffer = 65536;
  static constexpr uint64_t kDirectCapacity = 16776192;
  static constexpr size_t kMaxAddresses = 8;

  GroupNeighbor(GroupOverlay& group, const Bytes& peerKey, const RingAddress& ringAddress, uint64_t id);
  ~GroupNeighbor() override;

  bool openControl(ReceiveFlow* incoming);
  bool attachControlIn(ReceiveFlow* flow);
  void sendHello();
  void sendMemberList(bool requestReply);
  void sendReceiveMode();
  void sendPruneQuery();
  void dropIfStale();
  bool sendDirect(const uint8_t* data, size_t length, const MessageLimits* limits);
  bool acceptDirect(ReceiveFlow* flow);
  void onDirectData(const uint8_t* data, size_t length);
  void forgetDirect(ReceiveFlow* flow);
  void onDirectClosed(SendFlow* flow);
  void onControlMessage(const uint8_t* message, size_t length);
  void close();

  // Posting exchange.
  void queueAnnouncement(Posting* posting);
  // Postings pushed or announced.
  size_t flushAnnouncements();
  bool requestPosting(Posting* posting);
  bool acceptAnnounceIn(ReceiveFlow* flow);
  bool acceptPostingIn(ReceiveFlow* flow);
  void onAnnounceMessage(const uint8_t* message, size_t length);
  void onPostingData(const uint8_t* data, size_t length);
  bool ownsPostingFlow(const Flow* flow) const;
  size_t pendingAnnouncements() const { return toAnnounce_.size(); }

  // Rates (bytes per second) of this neighbour's flows by purpose.
  struct Rates {
    double postingSendData = 0, postingSendControl = 0, postingReceiveData = 0, postingReceiveControl = 0,
           routingSend = 0, routingReceive = 0;
  };
  Rates rates() const;

  // Object replication. The budget pass serves (unchokes) the neighbours
  // it picks; `setInterested` marks the neighbour as having said it is
  // interested (what its message 20 does).
  void setInterested(bool interested);
  bool openReplication();
  bool acceptReplication(ReceiveFlow* flow);
  void onReplicationMessage(const uint8_t* message, size_t length);
  void announceHave(uint64_t first, uint64_t last, bool added);
  void updateInterest(bool expected);
  void requestObjects();
  void startServing();
  void stopServing();
  // On a writable notice of the replication flow: hands the next request
  // to the group; true when it was answered at once.
  bool nextRequest();
  void sendObject(uint64_t number, const uint8_t* data, size_t length);
  void refuse(uint64_t number);
  void onReplicationInClosed(ReceiveFlow* flow);
  void endLingering();
  bool ownsReplicationOut(const Flow* flow) const;
  SendFlow* replicationOut() const { return replicationOut_; }
  const RangeSet& neighbourHas() const { return neighbourHas_; }
  const RangeSet& outstanding() const { return outstanding_; }
  size_t pendingRequestCount() const { return pendingRequests_.size(); }
  uint32_t denyCount() const { return denyCount_; }
  // Multicast streams.
  bool acceptMulticastIn(ReceiveFlow* flow);
  void onMulticastInMessage(ReceiveFlow* flow, const uint8_t* message, size_t length);
  void forgetMulticastIn(ReceiveFlow* flow);
  void addStreamPeer(MulticastPeer* peer) { streamPeers_.push_back(peer); }
  void removeStreamPeer(MulticastPeer* peer);
  MulticastPeer* streamPeerOwning(const Flow* flow) const;
  size_t waitingStreamFlows() const { return multicastIn_.size(); }
  double replicationSendRate() const;
  double replicationReceiveRate() const;
  uint32_t randomDraw = 0;

  GroupOverlay& group() const { return group_; }
  const Bytes& peerKey() const { return peerKey_; }
  const RingAddress& ringAddress() const { return ringAddress_; }
  uint64_t id() const { return id_; }
  bool isReady() const { return flags & kReady; }
  bool isClosed() const { return flags & kClosed; }
  SendFlow* controlOut() const { return controlOut_; }
  ReceiveFlow* controlIn() const { return controlIn_; }
  bool hasObservedAddress() const { return haveObserved_; }
  const PeerAddress& observedAddress() const { return observedAddress_; }
  uint32_t smoothedRtt() const;
  uint16_t flags = 0;
  int64_t readySince = 0;
  int64_t lastPruneQuery;
  uint64_t memberListsSent = 0, memberListsReceived = 0;

 private:
  void progress();
  bool farAddress(PeerAddress* out) const;
  bool writeControl(const Bytes& message);
  SendFlow* postingFlow(SendFlow*& slot, uint64_t number, uint64_t kind);
  bool writeReplication(const Bytes& message, bool notify = false);
  void evaluateInterest();
  void lingerReplicationIn();
  void returnOutstanding();
  void closeReplication();

  GroupOverlay& group_;
  Bytes peerKey_;
  RingAddress ringAddress_;
  uint64_t id_;
  SendFlow* controlOut_ = nullptr;   // retained
  ReceiveFlow* controlIn_ = nullptr; // retained
  SendFlow* directOut_ = nullptr;    // retained
  std::vector<ReceiveFlow*> directIn_;  // retained
  PeerAddress observedAddress_;
  bool haveObserved_ = false;
  bool closingDirect_ = false;
  TimerHandle readyTimer_;
  SendFlow* announceOut_ = nullptr;   // retained
  SendFlow* postingOut_ = nullptr;    // retained
  ReceiveFlow* announceIn_ = nullptr; // retained
  ReceiveFlow* postingIn_ = nullptr;  // retained
  std::vector<Posting*> toAnnounce_;  // retained
  SendFlow* replicationOut_ = nullptr;    // retained
  ReceiveFlow* replicationIn_ = nullptr;  // retained
  RangeSet neighbourHas_, outstanding_;
  std::deque<ObjectRequest*> pendingRequests_;  // retained
  uint32_t denyCount_ = 0;
  bool requesting_ = false;
  TimerHandle lingerTimer_;
  std::vector<ReceiveFlow*> multicastIn_;   // retained until their first message
  std::vector<MulticastPeer*> streamPeers_; // each stream holds its peer
};

}  // namespace tq::rtmfp
