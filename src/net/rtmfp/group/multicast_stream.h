#pragma once
// Multicast streams over a peer group, with no server: the publisher cuts
// each message into numbered fragments of at most 1024 bytes; every member
// taking part keeps a sliding window of recent fragments, tells its
// neighbours which fragments it holds (availability), asks some of them to
// push new fragments to it (one push-mask slot each, rotated), fetches what
// is still missing from neighbours that announced it, and relays what it
// holds to neighbours that ask.
//
// `MulticastStream` is the core shared by `MulticastPublisher` and
// `MulticastSubscriber`; `MulticastPeer` is its state for one neighbour
// (a control flow pair, signature number 17, and a fragment flow pair, 18);
// `StreamFragment` one fragment.
//
// A fragment numbered more than 32,768 past the delivery point is refused
// and counted: it could only push the window's trim over every fragment
// that is really on its way.
//
// Seams: the group's stream authorisation interface (a publisher's
// option 0) and the naming of streams in announcements are the NetGroup
// layer's; here a publisher is made from its option list and a subscriber
// from a parameters message, and the listener answers the check.

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "net/rtmfp/group/group_overlay.h"
#include "net/rtmfp/support/range_set.h"

namespace tq::rtmfp {

class GroupNeighbor;
class MulticastPeer;
class MulticastStream;
class ReceiveFlow;
class SendFlow;

class StreamFragment : public RefObject {
 public:
  static constexpr uint8_t kMessageStart = 0x20, kHasRemaining = 0x10, kSilent = 0x02, kEndOfStream = 0x01;
  StreamFragment(uint64_t number, uint64_t created) : number(number), created(created) {}
  ~StreamFragment() override;
  uint64_t number;
  uint8_t flags = 0;
  uint64_t remaining = 0;
  bool hasData = false;
  Bytes data;
  std::set<MulticastPeer*> holders;  // the peers leave it as they close
  uint64_t created;
  MulticastPeer* fetchPeer = nullptr;
  TimerHandle fetchTimer;
  std::set<MulticastPeer*> asked;
  bool gaveUpOnPeers = false;
  bool delivered = false;  // the subscriber handed its message on (or skipped it)
};

class MulticastPeer : public RefObject {
 public:
  MulticastPeer(MulticastStream& stream, GroupNeighbor* neighbor);
  ~MulticastPeer() override;
  void close();
  bool isClosed() const { return closed; }
  bool ownsFlow(const Flow* flow) const;
  uint32_t smoothedRtt() const;
  uint32_t rtoEstimate() const;

  MulticastStream& stream;
  GroupNeighbor* neighbor;  // retained
  SendFlow* controlOut = nullptr;   // retained
  ReceiveFlow* controlIn = nullptr; // retained
  SendFlow* fetchOut = nullptr;     // retained
  ReceiveFlow* fetchIn = nullptr;   // retained
  Bytes theirPushMask;
  uint8_t ourPushMask = 0;
  uint64_t theirWindowStart = 0;
  RangeSet theirHas;
  uint64_t availabilitySent = 0;
  bool closed = false;
};

struct StreamCounters {
  uint64_t bytesPushedToPeers = 0, fragmentsPushedToPeers = 0, bytesRequestedByPeers = 0,
           fragmentsRequestedByPeers = 0, bytesPushedFromPeers = 0, fragmentsPushedFromPeers = 0,
           bytesRequestedFromPeers = 0, fragmentsRequestedFromPeers = 0;
  uint64_t duplicates = 0;
  uint64_t refusedAhead = 0;    // fragments (or announced numbers) too far past the delivery point
  uint64_t windowTrims = 0;     // fragments dropped by the 32,768 trim
  uint64_t windowForced = 0;    // fragments skipped over by the window timer
  uint64_t messagesDelivered = 0;
  uint64_t fetchesSent = 0, givenUp = 0;  // fetch requests, fragments no peer could give in time
};

class MulticastStream : public RefObject {
 public:
  static constexpr uint64_t kWindowFragments = 32768;
  static constexpr uint32_t kMinWindowDuration = 40;
  static constexpr uint32_t kTeardown = 900000;
  static constexpr uint32_t kPushRotation = 1950;
  static constexpr size_t kMaxAvailabilityNumbers = 8192;
  static constexpr uint32_t kUnknownRtt = 131072;
  static constexpr uint64_t kControlCapacity = 130048, kFetchCapacity = 16776192;
  static constexpr uint8_t kParameters = 0x21, kAvailability = 0x22, kPushRequest = 0x23, kWindowStart = 0x2a,
                           kFetchRequest = 0x2b;

  MulticastStream(GroupOverlay& group, bool publisher);
  ~MulticastStream() override;

  // Virtual slots: publisher or not, the server-fallback target, what an
  // availability does, and what a new fragment leads to.
  virtual bool isPublisher() const { return false; }
  virtual MulticastStream* serverFallback() { return nullptr; }
  virtual void onAvailability(MulticastPeer* peer, const RangeSet& set);
  virtual void deliver(StreamFragment* fragment) { (void)fragment; }

  GroupOverlay& group() const { return group_; }
  const Bytes& name() const { return name_; }
  const Bytes& parameters() const { return parameters_; }
  const Bytes& id() const { return id_; }
  void setId(const Bytes& id) { id_ = id; }
  uint64_t owner = 0;
  bool isOpen() const { return paramsReady_ && !closed_; }
  bool isActive() const { return active_; }
  bool isClosed() const { return closed_; }

  void joinPeers();
  void onNewNeighbor(GroupNeighbor* neighbor);
  MulticastPeer* peerFor(GroupNeighbor* neighbor, bool create);
  // A neighbour's control flow whose parameters name this stream.
  bool attachControlIn(GroupNeighbor* neighbor, ReceiveFlow* flow);
  void onControlMessage(MulticastPeer* peer, const uint8_t* message, size_t length);
  bool onFetchFlow(MulticastPeer* peer, ReceiveFlow* flow);
  void onFragmentMessage(MulticastPeer* peer, const uint8_t* bytes, size_t length);
  // 0 new, 1 duplicate, -1 refused.
  int receiveFragment(MulticastPeer* peer, uint8_t flags, uint64_t number, uint64_t remaining, const uint8_t* data,
                      size_t length);
  void onPeerClosed(MulticastPeer* peer);

  void setWindowDuration(uint32_t ms);
  void setRelayMargin(uint32_t ms);
  void setIdleTimeout(uint32_t ms);
  void setAvailabilityPeriod(uint32_t ms);
  void setFetchPeriod(uint32_t ms);
  void setPushLimit(uint32_t n) { pushLimit_ = n; }
  void setSendToAll(bool all) { sendToAll_ = all; }
  void setServerMargin(uint32_t ms) { serverMargin_ = ms; }
  uint32_t windowDuration() const { return windowDuration_; }
  uint32_t relayMargin() const { return relayMargin_; }
  uint32_t idleTimeout() const { return idleTimeout_; }
  uint32_t availabilityPeriod() const { return availabilityPeriod_; }
  uint32_t fetchPeriod() const { return fetchPeriod_; }
  uint32_t pushLimit() const { return pushLimit_; }
  bool sendToAll() const { return sendToAll_; }
  uint32_t serverMargin() const { return serverMargin_; }
  void setMaxFetchWait(uint32_t ms) { maxFetchWait_ = ms; }
  const StreamCounters& counters() const { return counters_; }
  // Fragment flows out, control flows out, fragment flows in, control in.
  void rates(double out[4]) const;

  uint64_t nextToDeliver() const { return nextToDeliver_; }
  uint64_t highestSeen() const { return highestSeen_; }
  uint64_t windowStart() const { return windowStart_; }
  size_t windowSize() const { return window_.size(); }
  const RangeSet& available() const { return available_; }
  StreamFragment* fragment(uint64_t number) const;
  size_t peerCount() const { return peers_.size(); }
  const std::vector<MulticastPeer*>& allPeers() const { return allPeers_; }
  uint8_t pushSlot() const { return pushSlot_; }

  // The timers' passes (public so tables can run one on the virtual clock).
  void sendAvailability(MulticastPeer* peer);
  void availabilityPass();
  void pushRotationPass();
  void fetchPass();
  void windowPass();
  void relayPass();

  virtual void close();

 protected:
  // A record for a number at or after the delivery point and not too far
  // past it; null otherwise.
  StreamFragment* findOrCreate(uint64_t number);
  void dropThrough(uint64_t number);  // every record up to `number`
  void trimWindow();
  void push(StreamFragment* fragment);
  void fetch(StreamFragment* fragment);
  void onFetchTimeout(StreamFragment* fragment);
  uint32_t fetchWait(const MulticastPeer* peer) const;
  void forceDeliveryTo(uint64_t number);
  bool openControlOut(MulticastPeer* peer);
  SendFlow* fetchFlow(MulticastPeer* peer);
  void writeControl(MulticastPeer* peer, const Bytes& message);
  void sendPushMask(MulticastPeer* peer);
  TimerHandle after(uint32_t delay, void (MulticastStream::*pass)());
  void restart(TimerHandle& timer, uint32_t delay, void (MulticastStream::*pass)());
  void startWindowTimers();
  void fixWindowStart(uint64_t number);
  void beginTeardown();
  static void moveToBack(std::deque<MulticastPeer*>& order, MulticastPeer* peer);
  static void moveToFront(std::deque<MulticastPeer*>& order, MulticastPeer* peer);

  GroupOverlay& group_;
  Bytes name_, parameters_, id_;
  std::map<uint64_t, MulticastPeer*> peers_;  // by neighbour id, retained
  std::vector<MulticastPeer*> allPeers_;
  std::deque<MulticastPeer*> pushRotation_, fetchCandidates_, availabilityRound_;
  uint32_t flowWindow_ = 5000;
  std::map<uint64_t, StreamFragment*> window_;  // retained, in number order
  RangeSet available_;
  uint64_t windowStart_ = 0, nextToDeliver_ = 1, highestSeen_ = 0, receivedCount_ = 0;
  uint64_t lastReceived_ = 0;
  bool active_ = false, unpublishing_ = false, closed_ = false, peersJoined_ = false, ended_ = false,
       paramsReady_ = false, isPublisher_ = false, wantPushSource_ = false, windowStartFixed_ = false;
  uint8_t pushSlot_ = 0;
  uint32_t windowDuration_ = 8000, relayMargin_ = 2000, idleTimeout_ = 120000, availabilityPeriod_ = 100,
           fetchPeriod_ = 2500, pushLimit_ = 0, serverMargin_ = 0;
  bool sendToAll_ = false;
  uint32_t maxFetchWait_ = 1200;
  StreamCounters counters_;
  TimerHandle windowTimer_, relayTimer_, fetchTimer_, availabilityTimer_, pushTimer_, idleTimer_, teardownTimer_;
};

class MulticastPublisher : public MulticastStream {
 public:
  static constexpr size_t kFragmentSize = 1024;
  explicit MulticastPublisher(GroupOverlay& group);
  ~MulticastPublisher() override;
  bool isPublisher() const override { return true; }
  void onAvailability(MulticastPeer* peer, const RangeSet& set) override;
  void deliver(StreamFragment* fragment) override;
  // Only once.
  bool setName(const Bytes& name);
  void addAuthorisation(const Bytes& bytes);
  // Applies a publisher's option list (name, push, window and periods);
  // false for a malformed list.
  bool applyOptions(const uint8_t* options, size_t length);
  // The parameters message, built once; empty when the name is missing.
  const Bytes& buildParameters();
  bool publish(const uint8_t* data, size_t length);
  void setHeartbeat(uint32_t interval, bool silent);
  void unpublish();
  uint64_t nextNumber() const { return nextNumber_; }
  void close() override;

 private:
  void heartbeatPass();
  void publishFragment(uint8_t flags, uint64_t remaining, const uint8_t* data, size_t length);
  uint64_t nextNumber_ = 1;
  uint32_t heartbeatInterval_ = 0;
  bool heartbeatSilent_ = true;
  uint64_t lastPublish_ = 0;
  bool published_ = false;
  Bytes authorisation_;
  TimerHandle heartbeatTimer_;
};

class MulticastSubscriber : public MulticastStream {
 public:
  static constexpr uint32_t kMaxIdleTimeout = 450000;
  static constexpr uint8_t kAuthorised = 0x01, kNotStarted = 0x02, kDelivered = 0x04, kWindowFixed = 0x10;
  explicit MulticastSubscriber(GroupOverlay& group);
  MulticastStream* serverFallback() override { return this; }
  void onAvailability(MulticastPeer* peer, const RangeSet& set) override;
  void deliver(StreamFragment* fragment) override;
  // False when refused, and false when no name was given (kept then).
  bool acceptParameters(const uint8_t* message, size_t length);
  // 0 whole messages in order, 1 each message once complete.
  bool start(uint64_t owner, int deliveryMode);
  // A fragment from the server link or IP multicast, with no peer.
  int receiveLocalFragment(const uint8_t* bytes, size_t length, uint64_t* number);
  void announceLocal(uint64_t number);
  uint64_t deliveredCount() const { return deliveredCount_; }
  uint8_t state() const { return state_; }
  bool hasEnded() const { return ended_; }
  void close() override;

 private:
  bool deliverMessageAt(uint64_t first, bool handOn, uint64_t* count);
  void idlePass();
  void end(bool timeout);
  int deliveryMode_ = 0;
  uint64_t lastFirst_ = 0, lastLast_ = 0, deliveredCount_ = 0;
  uint8_t state_ = kNotStarted;
};

// Decodes a fragment message (flags, number, the remaining count when
// flagged, payload); false for a malformed one.
bool decodeFragmentMessage(const uint8_t* bytes, size_t length, uint8_t* flags, uint64_t* number,
                           uint64_t* remaining, const uint8_t** payload, size_t* payloadLength);
// Availability of the numbers held from `windowStart` on: the highest H,
// then bit H-1-n set for each n held among the 8192 below it.
Bytes encodeAvailability(const RangeSet& available, uint64_t windowStart);
Bytes encodeFragmentMessage(uint8_t flags, uint64_t number, uint64_t remaining, const uint8_t* data, size_t length);

}  // namespace tq::rtmfp
