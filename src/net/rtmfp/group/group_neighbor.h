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
// Seams: object replication and multicast streams run over further flows
// of this object; they are not built yet, so their flows (signature
// numbers 21, 17, 18) are refused and `setInterested` is what the
// replication code will drive.

#include <cstdint>
#include <vector>

#include "net/rtmfp/group/group_overlay.h"

namespace tq::rtmfp {

class SendFlow;
class ReceiveFlow;
struct MessageLimits;

class GroupNeighbor : public RefObject {
 public:
  static constexpr uint16_t kReady = 0x0001, kClosed = 0x0002, kHelloSent = 0x0004, kExchangeStarted = 0x0008,
                            kTooManyNeighbours = 0x0010, kNearest = 0x0020, kInterested = 0x0080,
                            kServing = 0x0100;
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

  // The replication choke: the budget pass serves (unchokes) the neighbours
  // it picks. Only the state is kept here; the message is the replication
  // flow's.
  void setInterested(bool interested);
  void startServing() { flags |= kServing; }
  void stopServing() { flags &= uint16_t(~kServing); }
  double replicationSendRate() const { return 0.0; }
  double replicationReceiveRate() const { return 0.0; }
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
};

}  // namespace tq::rtmfp
