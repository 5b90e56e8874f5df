#pragma once
// A member's view of one peer group: the members it has heard of
// (`KnownPeer`), the neighbours it keeps (`GroupNeighbor`), and the timers
// that keep choosing them again on the 256-bit ring.
//
// Every member sits at the SHA-256 digest of its peer id (the crypto face's
// `ringAddressOf`), so the members lie on a ring of 2^256 positions. The
// overlay wants the closest members on either side of its own address, one
// member near each point half, a quarter, an eighth ... of the ring away,
// the members with the lowest round-trip time and a random remainder;
// `selectPeers` makes that choice for any target (neighbours use it to
// recommend members to each other).
//
// Single-threaded, on the instance's network thread; time only from the
// instance (milliseconds from its clock, seconds from its one-second tick);
// every random draw from the manager's seeded source.
//
// Seams: the owner of a group (the NetGroup layer, which derives the group
// id, keys and rights from a group specifier) is not built here; a host
// creates groups through `GroupOverlayManager::createGroup` with the raw
// group id and authorisation key and listens through `GroupListener`.
// Object replication (group_replication.cpp) and the multicast stream
// directory (group_streams.cpp, the streams in multicast_stream.h) sit on
// the same neighbours.

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "net/rtmfp/support/range_set.h"
#include "net/rtmfp/support/ref_object.h"
#include "net/rtmfp/support/ring_address.h"
#include "net/rtmfp/session/instance.h"

namespace tq::rtmfp {

class Certificate;
class GroupNeighbor;
class GroupOverlay;
class GroupOverlayManager;
class MulticastPublisher;
class MulticastStream;
class MulticastSubscriber;
class ReceiveFlow;

// An address a peer may be reached at, with the origin code it travels
// with (2 as seen by a session, 3 a relay's; 5000 ms later than the rest).
struct PeerAddress {
  tq::SocketAddress address;
  uint8_t origin = 0;
};

// The compact address entry of member lists: one flag byte (origin in the
// low bits, 0x80 for IPv6), 4 or 16 address bytes, the port big-endian.
bool encodeAddressEntry(const PeerAddress& address, Bytes* out);
// Bytes read (7 or 19), or 0 for a malformed entry.
int decodeAddressEntry(const uint8_t* p, const uint8_t* end, PeerAddress* out);
bool isLinkLocal(const tq::SocketAddress& address);

// Events of a group; every slot does nothing by default (the post slot
// relays what is shorter than 16385 bytes).
class GroupListener {
 public:
  virtual ~GroupListener() = default;
  virtual void onGroupClosed(GroupOverlay* group, uint64_t context) { (void)group, (void)context; }
  virtual void onNeighbourConnect(GroupOverlay* group, uint64_t context, const RingAddress& address,
                                  Certificate* farIdentity) {
    (void)group, (void)context, (void)address, (void)farIdentity;
  }
  virtual void onNeighbourDisconnect(GroupOverlay* group, uint64_t context, const RingAddress& address,
                                     Certificate* farIdentity) {
    (void)group, (void)context, (void)address, (void)farIdentity;
  }
  virtual void onLocalCoverageChange(GroupOverlay* group, uint64_t context) { (void)group, (void)context; }
  virtual void onSendToReceived(GroupOverlay* group, uint64_t context, const RingAddress& from, bool fromLocal,
                                const uint8_t* message, size_t length) {
    (void)group, (void)context, (void)from, (void)fromLocal, (void)message, (void)length;
  }
  // A post from a neighbour, new to this member; the answer says whether
  // it is passed on to the other neighbours.
  virtual bool onPostReceived(GroupOverlay* group, uint64_t context, const uint8_t* message, size_t length) {
    (void)group, (void)context, (void)message;
    return length < 16385;
  }
  // Object replication: whether to fetch an object from a neighbour now
  // (no: it leaves the want set); a neighbour's request, to be answered
  // through `writeRequestedObject` or `denyRequestedObject` with the id; an
  // object that arrived (false: it is wanted again); a fetch that failed.
  virtual bool onFetchSend(GroupOverlay* group, uint64_t context, uint64_t index) {
    (void)group, (void)context, (void)index;
    return true;
  }
  virtual void onObjectRequest(GroupOverlay* group, uint64_t context, uint64_t index, uint64_t requestId) {
    (void)group, (void)context, (void)index, (void)requestId;
  }
  virtual bool onFetchResult(GroupOverlay* group, uint64_t context, uint64_t index, const uint8_t* data,
                             size_t length) {
    (void)group, (void)context, (void)index, (void)data, (void)length;
    return true;
  }
  virtual void onFetchFailed(GroupOverlay* group, uint64_t context, uint64_t index) {
    (void)group, (void)context, (void)index;
  }
  // Multicast streams: a stream announced to this member; a whole message
  // of a subscribed stream (its first fragment number and count); the end
  // of a stream (by its end marker or a silence); a new fragment of an
  // active stream; a fragment no neighbour could give in time, for the
  // server link. The authorisation check answers a publisher's option 0.
  virtual void onStreamAnnounced(GroupOverlay* group, uint64_t context, MulticastStream* stream) {
    (void)group, (void)context, (void)stream;
  }
  virtual void onStreamMessage(GroupOverlay* group, uint64_t context, MulticastStream* stream, uint64_t owner,
                               const uint8_t* message, size_t length, uint64_t first, uint64_t count) {
    (void)group, (void)context, (void)stream, (void)owner, (void)message, (void)length, (void)first, (void)count;
  }
  virtual void onStreamEnded(GroupOverlay* group, uint64_t context, MulticastStream* stream, uint64_t owner,
                             bool timeout) {
    (void)group, (void)context, (void)stream, (void)owner, (void)timeout;
  }
  virtual void onStreamFragment(GroupOverlay* group, uint64_t context, MulticastStream* stream, uint64_t owner,
                                uint64_t number) {
    (void)group, (void)context, (void)stream, (void)owner, (void)number;
  }
  virtual void onServerFetch(GroupOverlay* group, uint64_t context, MulticastStream* stream, uint64_t owner,
                             uint64_t number) {
    (void)group, (void)context, (void)stream, (void)owner, (void)number;
  }
  virtual bool checkStreamAuthorisation(GroupOverlay* group, uint64_t context, const uint8_t* proof,
                                        size_t length) {
    (void)group, (void)context, (void)proof, (void)length;
    return true;
  }
};

// A neighbour's request for an object, from its arrival to the answer.
class ObjectRequest : public RefObject {
 public:
  ObjectRequest(uint64_t neighbourId, uint64_t index) : neighbourId(neighbourId), index(index) {}
  uint64_t neighbourId;
  uint64_t index;
  bool done = false;
};

// One posting the group knows of: its 8-byte id, its bytes once known, the
// neighbours known to hold it (by neighbour id) and the request for it.
class Posting : public RefObject {
 public:
  // kSeen stays once the bytes were known, also after the body was
  // dropped under the stored-bytes bound: the post is still no news.
  static constexpr uint8_t kHasData = 0x01, kQueued = 0x02, kSeen = 0x04;
  static constexpr uint32_t kFetchable = 120000;
  Posting(uint64_t id, uint64_t learnedAt) : id(id), learnedAt(learnedAt) {}
  ~Posting() override;
  // No data, no request pending, and learned less than 120 s ago.
  bool isFetchable(uint64_t now) const {
    return !(flags & (kHasData | kSeen)) && requestedFrom == 0 && int64_t(now - learnedAt) < int64_t(kFetchable);
  }
  // Stores a copy unless the data is already there.
  void setData(const uint8_t* bytes, size_t length);
  void dropData();
  uint64_t id;
  uint64_t learnedAt;
  Bytes data;
  uint64_t requestedFrom = 0;  // neighbour id, 0 none
  TimerHandle requestTimer;
  std::set<uint64_t> holders;
  uint8_t flags = 0;
};

class KnownPeer : public RefObject {
 public:
  static constexpr uint8_t kConnected = 0x01, kSeen = 0x02, kExplicit = 0x04, kHintOnly = 0x08;
  static constexpr int64_t kFirstBackoff = 64, kLastBackoff = 900;

  Bytes peerId;
  RingAddress ringAddress;
  GroupNeighbor* neighbour = nullptr;  // the overlay's neighbour table holds it
  std::vector<PeerAddress> addresses;
  int64_t lastSeen = 0;     // seconds of the instance's tick
  int64_t connectedAt = 0;  // seconds
  int64_t backoffStart = 0; // seconds, 0 none
  int64_t backoff = kFirstBackoff;
  uint8_t flags = 0;

  bool usable(int64_t now) const { return neighbour || backoffStart == 0 || backoffStart + backoff <= now; }
  bool connected() const { return flags & kConnected; }
};

struct GroupStatistics {
  uint64_t helloRefused = 0;        // failed the group-key check
  uint64_t joinRefused = 0;         // malformed or for no joined group
  uint64_t knownPeersDropped = 0;   // purged to keep the table under its cap
  uint64_t knownPeersRefused = 0;   // not entered: the table holds only neighbours
  uint64_t memberListsMalformed = 0;
  uint64_t postsDelivered = 0;       // new posts from neighbours handed to the listener
  uint64_t postsForgotten = 0;       // ids dropped to keep the post table under its cap
  uint64_t postBodiesDropped = 0;    // bodies dropped to keep the stored bytes under their cap
  uint64_t rarityRebuilds = 0;
  uint64_t objectsArrived = 0;       // requested objects handed to the listener
  uint64_t objectsRefused = 0;       // requests this end refused
};

class GroupOverlay : public RefObject {
 public:
  static constexpr uint32_t kTargetNeighbours = 6;
  static constexpr uint32_t kMaintenancePeriod = 15000;
  static constexpr uint32_t kPurgePeriod = 16381;
  static constexpr int64_t kStaleSeconds = 300;
  // The known-peer table's bound: member lists could otherwise add peers
  // (eight addresses each) without limit. Past it the peer not heard from
  // longest goes first; peers with a neighbour object never.
  static constexpr size_t kMaxKnownPeers = 4096;
  static constexpr int kReceiveExact = 0, kReceiveNearest = 1;
  static constexpr uint32_t kPostLifetime = 300000;
  static constexpr uint32_t kFetchDelay = 350, kFlushSpread = 100;
  // A neighbour sending distinct posts would otherwise grow the post table
  // and the stored bodies without limit; past either bound the oldest go
  // first (bodies first: the id stays, so duplicates are still known).
  static constexpr size_t kMaxPosts = 65536;
  static constexpr uint64_t kMaxPostBytes = 16u << 20;
  static constexpr int kRouteLocal = 1, kRouteForwarded = 0, kRouteNone = -1, kRouteError = -2;

  GroupOverlay(RtmfpInstance& instance, GroupOverlayManager& manager, const Bytes& groupId,
               const Bytes& authorisation, GroupListener* listener, uint64_t context);
  ~GroupOverlay() override;

  bool start();
  void close();
  bool isClosed() const { return closed_; }

  RtmfpInstance& getInstance() const { return instance_; }
  GroupOverlayManager& manager() const { return manager_; }
  const Bytes& groupId() const { return groupId_; }
  const Bytes& authorisation() const { return authorisation_; }
  uint64_t getListenerContext() const { return context_; }
  void setListenerContext(uint64_t context) { context_ = context; }
  GroupListener& listener() const { return *listener_; }
  uint32_t peerLifetime() const { return peerLifetime_; }
  void setPeerLifetime(uint32_t ms) { peerLifetime_ = ms; }
  const RingAddress& ownAddress() const;
  size_t neighbourCount() const { return ringNeighbours_.size(); }
  const std::vector<GroupNeighbor*>& ringNeighbours() const { return ringNeighbours_; }
  const std::map<Bytes, GroupNeighbor*>& neighbours() const { return neighboursById_; }
  const std::map<Bytes, KnownPeer*>& knownPeers() const { return knownPeers_; }
  int getReceiveMode() const { return receiveMode_; }
  void setReceiveMode(int mode);
  const RingAddress& coverageFrom() const { return coverageFrom_; }
  const RingAddress& coverageTo() const { return coverageTo_; }
  bool overConnected() const { return overConnected_; }
  double estimatedMemberCount() const;

  // keepMode 0 picks peers to connect to, 1 among connected neighbours.
  bool selectPeers(std::vector<KnownPeer*>& out, const RingAddress& target, int keepMode);
  KnownPeer* closestKnownPeer(const RingAddress& point, int keepMode) const;
  void gatherAddresses(std::vector<PeerAddress>& out) const;
  void addLocalAddress(const PeerAddress& address);
  // kind 0 connect, 1 explicit neighbour, 2 member hint.
  bool addPeer(const Bytes& peerId, const std::vector<PeerAddress>& addresses, int kind);
  bool connectPeer(const Bytes& peerId);
  bool acceptNeighbourFlow(ReceiveFlow* flow, bool attach);
  bool checkAuthorisation(const ReceiveFlow* flow, const uint8_t* proof, size_t length) const;
  void onNeighbourConnected(GroupNeighbor* neighbour);
  void onNeighbourClosed(GroupNeighbor* neighbour, bool wasConnected);
  bool touchKnownPeer(KnownPeer* peer, int64_t seconds);
  void setKnownPeerAddresses(KnownPeer* peer, const std::vector<PeerAddress>& addresses, bool replace);
  // Null when absent (and not created) or when the table is full of
  // neighbours; a failed ring address also gives null.
  KnownPeer* findKnownPeer(const Bytes& peerId, bool create);
  void refreshNeighboursEarly();
  void refreshNeighbours();
  void recomputeCoverage();
  // A neighbour's receive mode changed.
  void onNeighbourReceiveMode() { recomputeCoverage(); }

  // Routing: towards the member nearest `target` within the clockwise arc
  // [from, to]; to the successor (0), the predecessor (1) or every ring
  // neighbour (2).
  int sendToNearest(const RingAddress& target, const RingAddress& from, const RingAddress& to,
                    const uint8_t* message, size_t length);
  int sendToNeighbour(int direction, const uint8_t* message, size_t length);
  void deliverRouted(const RingAddress& from, const uint8_t* message, size_t length);

  // Posting.
  bool post(const uint8_t* message, size_t length);
  bool onPostFromNeighbour(const uint8_t* message, size_t length, GroupNeighbor* neighbour);
  Posting* findOrCreatePost(uint64_t id, bool create);
  bool postingId(const uint8_t* message, size_t length, uint64_t* id) const;
  void queueFetch(Posting* record);
  void tryFetch(Posting* record, uint64_t now);
  // The request to one holder timed out or was answered "not here".
  void onRequestEnded(Posting* record);
  size_t postCount() const { return posts_.size(); }
  // The group's byte rates, in the order hosts read them: posting send
  // data and control, posting receive data and control, routing send and
  // receive, object replication send and receive. Sums over every neighbour's flows of each purpose.
  void rates(double out[8]) const;
  uint64_t storedPostBytes() const { return storedPostBytes_; }
  void notePostBytes(int64_t delta) { storedPostBytes_ = uint64_t(int64_t(storedPostBytes_) + delta); }

  // Object replication (indices are unsigned 64-bit).
  static constexpr uint32_t kLowestFirst = 0, kHighestFirst = 1, kRarestFirst = 2;
  static constexpr uint32_t kRarityRefresh = 10000;
  void setHave(uint64_t first, uint64_t last, bool add);
  void setWant(uint64_t first, uint64_t last, bool add);
  bool writeRequestedObject(uint64_t requestId, const uint8_t* data, size_t length);
  bool denyRequestedObject(uint64_t requestId);
  uint32_t getReplicationStrategy() const { return replicationStrategy_; }
  void setReplicationStrategy(uint32_t strategy);
  void refreshRarity();
  void onObjectRequested(ObjectRequest* request);
  void onObjectArrived(uint64_t index, const uint8_t* data, size_t length);
  void onFetchFailed(uint64_t index, GroupNeighbor* neighbour);
  // The next object to ask for among `candidates` (not empty), by strategy.
  uint64_t pickObject(const RangeSet& candidates) const;
  // Drops one index from the want set (the listener declined its fetch).
  void dropWant(uint64_t index) { want_.removeValue(index); }
  void noteRequested(uint64_t index) { requested_.add(index); }
  bool isWantEmpty() const { return want_.isEmpty(); }
  // Closed neighbours whose replication flow still brings objects.
  void holdLingering(GroupNeighbor* neighbour);
  void releaseLingering(GroupNeighbor* neighbour);
  const RangeSet& want() const { return want_; }
  const RangeSet& have() const { return have_; }
  const RangeSet& requested() const { return requested_; }
  size_t pendingObjectRequests() const { return objectRequests_.size(); }

  // Multicast streams, by their 32-byte id. A publisher is made from its
  // option list (name, push, window and periods); an announcement is the
  // stream's parameters message, and a subscriber's id the digest of its
  // name, so one announcement makes one subscriber.
  MulticastPublisher* publishStream(const Bytes& options);
  MulticastSubscriber* onStreamAnnouncement(const uint8_t* bytes, size_t length);
  MulticastStream* findStream(const Bytes& id) const;
  MulticastStream* findStreamByName(const Bytes& name) const;
  void removeStream(MulticastStream* stream);
  size_t streamCount() const { return streams_.size(); }
  // The first message of a neighbour's stream control flow; false when it
  // names no open local stream (the flow is closed).
  bool onSubscribeFlow(GroupNeighbor* neighbour, ReceiveFlow* flow, const uint8_t* message, size_t length);

  // The timers' passes (public so tables can run one on the virtual clock);
  // maintenance answers the delay to its next pass (0 once closed).
  uint32_t maintenance();
  void purge();

  int64_t nowSeconds() const { return int64_t(instance_.secondsTick); }
  GroupStatistics statistics;

 private:
  bool addUnique(std::vector<KnownPeer*>& out, std::set<KnownPeer*>& in, KnownPeer* peer);
  bool dropOneKnownPeer();
  void removeKnownPeer(std::map<Bytes, KnownPeer*>::iterator it);
  void teardown();
  void clearReplication();
  void closeStreams();
  void streamsMeet(GroupNeighbor* neighbour);
  // A one-shot timer running one of the passes below.
  TimerHandle startPass(uint32_t delay, void (GroupOverlay::*pass)());
  void forgetOldestPost();
  void announce(Posting* record);
  void startFlushTimer();
  void flushPass();
  void fetchPass();
  void expiryPass();
  void boundPosts();

  RtmfpInstance& instance_;
  GroupOverlayManager& manager_;
  GroupListener defaultListener_;
  GroupListener* listener_;
  uint64_t context_;
  Bytes groupId_, authorisation_;
  std::map<Bytes, GroupNeighbor*> neighboursById_;  // retained
  std::map<Bytes, KnownPeer*> knownPeers_;          // retained
  std::vector<GroupNeighbor*> ringNeighbours_;      // clockwise from the own address
  std::vector<PeerAddress> localAddresses_;
  uint64_t lastMaintenance_;
  uint64_t earlyRefreshCount_ = 0;
  uint32_t peerLifetime_ = 3600000;
  bool closed_ = false;
  bool overConnected_ = false;
  int receiveMode_ = kReceiveNearest;
  RingAddress coverageFrom_, coverageTo_;
  TimerHandle maintenanceTimer_, purgeTimer_;
  // Posting: the records by id, in creation order for expiry; the
  // neighbours asked for missing posts and the ones posts are announced to,
  // each rotated as it serves.
  std::map<uint64_t, Posting*> posts_;  // retained
  std::deque<Posting*> expiryList_;     // the same records, oldest first
  std::deque<Posting*> fetchQueue_;     // retained while queued
  std::vector<GroupNeighbor*> fetchNeighbours_, flushNeighbours_;
  uint64_t storedPostBytes_ = 0;
  size_t bodiesFrom_ = 0;  // expiryList_ entries before this one hold no body
  TimerHandle fetchTimer_, flushTimer_, expiryTimer_;
  // Object replication: what this member wants, offers and is fetching,
  // how many ring neighbours hold each index (rarest first), and the
  // neighbours' requests waiting for the owner's answer by request id
  // (ids are never reused).
  RangeSet want_, have_, requested_;
  CountedRangeSet rarity_;
  uint32_t replicationStrategy_ = kLowestFirst;
  uint64_t lastRarityRefresh_ = 0;
  bool rarityBuilt_ = false;
  std::map<uint64_t, ObjectRequest*> objectRequests_;  // retained
  std::map<Bytes, MulticastStream*> streams_;          // retained
  std::vector<GroupNeighbor*> lingering_;              // retained
  uint64_t nextRequestId_ = 0;
};

}  // namespace tq::rtmfp
