#pragma once
// Test support: N peer-to-peer instances in one process, each on its own
// `LoopbackHost` (in-memory outbox) with a flow engine and an overlay
// manager, carried through a seeded stand-in of the lossy relay (loss and
// reordering within a window, the `RelaySettings` of `LossyRelay`) on one
// virtual clock. Each member has a recording listener. Runs repeat exactly:
// keys, the relay and every member's random source are seeded.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "net/rtmfp/group/group_overlay_manager.h"
#include "net/rtmfp/session/test_crypto.h"
#include "net/rtmfp/session/testing/loopback_host.h"

namespace tq::rtmfp {

// Counts what a group tells its owner.
class RecordingGroupListener : public GroupListener {
 public:
  int closed = 0, connects = 0, disconnects = 0, coverageChanges = 0;
  struct Received {
    RingAddress from;
    bool local;
    Bytes message;
  };
  std::vector<Received> received;
  std::vector<Bytes> posts;
  // Called after a direct message is recorded (a test forwards it on).
  std::function<void(GroupOverlay*, const Received&)> onSendTo;
  void onGroupClosed(GroupOverlay*, uint64_t) override { ++closed; }
  void onNeighbourConnect(GroupOverlay*, uint64_t, const RingAddress&, Certificate*) override { ++connects; }
  void onNeighbourDisconnect(GroupOverlay*, uint64_t, const RingAddress&, Certificate*) override { ++disconnects; }
  void onLocalCoverageChange(GroupOverlay*, uint64_t) override { ++coverageChanges; }
  void onSendToReceived(GroupOverlay* g, uint64_t, const RingAddress& from, bool local, const uint8_t* m,
                        size_t n) override {
    received.push_back({from, local, Bytes(m, m + n)});
    if (onSendTo) onSendTo(g, received.back());
  }
  bool onPostReceived(GroupOverlay* g, uint64_t c, const uint8_t* m, size_t n) override {
    posts.emplace_back(m, m + n);
    return GroupListener::onPostReceived(g, c, m, n);
  }

  // Object replication: requests are answered at once from `store` (or
  // denied when `deny` is set, or kept waiting in `requests` when `hold`
  // is); arrivals are counted, kept in the store and offered on (setHave).
  std::map<uint64_t, Bytes> store;
  std::map<uint64_t, int> arrivals;
  std::vector<std::pair<uint64_t, uint64_t>> requests;  // (index, request id) held
  std::set<uint64_t> declined;  // fetches the listener says no to
  int fetchFailures = 0;
  bool deny = false, hold = false;
  bool onFetchSend(GroupOverlay*, uint64_t, uint64_t index) override { return !declined.count(index); }
  void onObjectRequest(GroupOverlay* g, uint64_t, uint64_t index, uint64_t id) override {
    auto it = store.find(index);
    if (hold) requests.emplace_back(index, id);
    else if (deny || it == store.end()) g->denyRequestedObject(id);
    else g->writeRequestedObject(id, it->second.data(), it->second.size());
  }
  bool onFetchResult(GroupOverlay* g, uint64_t, uint64_t index, const uint8_t* data, size_t length) override {
    ++arrivals[index];
    store[index].assign(data, data + length);
    g->setHave(index, index, true);
    return true;
  }
  void onFetchFailed(GroupOverlay*, uint64_t, uint64_t) override { ++fetchFailures; }

  // Multicast streams: each delivered message (first fragment, count,
  // bytes), ends (true: by silence), fragments asked of the server link.
  struct StreamMessage {
    uint64_t first, count;
    Bytes bytes;
  };
  std::vector<StreamMessage> streamMessages;
  std::vector<bool> streamEnds;
  std::vector<uint64_t> serverFetches;
  bool keepStreamBytes = true;
  void onStreamMessage(GroupOverlay*, uint64_t, MulticastStream*, uint64_t, const uint8_t* m, size_t n,
                       uint64_t first, uint64_t count) override {
    streamMessages.push_back({first, count, keepStreamBytes ? Bytes(m, m + n) : Bytes()});
  }
  void onStreamEnded(GroupOverlay*, uint64_t, MulticastStream*, uint64_t, bool timeout) override {
    streamEnds.push_back(timeout);
  }
  void onServerFetch(GroupOverlay*, uint64_t, MulticastStream*, uint64_t, uint64_t number) override {
    serverFetches.push_back(number);
  }
};

struct SwarmMember {
  // Port 0: over UDP on 127.0.0.1 in wall time (the socket picks the port).
  SwarmMember(const std::string& name, uint16_t port, uint64_t seed);
  ~SwarmMember();
  Bytes peerId() { return crypto.peerIdOf(crypto.ownCertificate()); }
  LoopbackHost host;
  FlowListener flowListener;
  TestCrypto crypto;
  FlowSignatureByteCodec codec{true};
  FlowEngine engine{&codec};
  std::unique_ptr<RtmfpInstance> instance;
  GroupOverlayManager* manager = nullptr;  // one reference
  RecordingGroupListener listener;
  GroupOverlay* group = nullptr;  // the manager holds it
  tq::SocketAddress address;
  int iface = 0;
  bool gone = false;  // left the swarm: no datagram reaches it
};

class GroupSwarm {
 public:
  GroupSwarm(size_t members, uint32_t seed, const RelaySettings& relay);
  // Over real UDP on 127.0.0.1 in wall time (no relay: the kernel carries
  // the datagrams); `run` is then `runUntil`'s wall-time loop.
  static std::unique_ptr<GroupSwarm> overUdp(size_t members, uint32_t seed);
  bool isUdp() const { return udp_; }
  // Pumps every member (UDP) or steps the virtual clock until `done` or
  // `limitMs` passed; answers `done()`.
  bool runUntil(const std::function<bool()>& done, uint64_t limitMs);
  ~GroupSwarm();

  size_t size() const { return members_.size(); }
  SwarmMember& member(size_t i) { return *members_[i]; }
  // Every member joins `groupId` (with the key, when given); each but the
  // first is told one earlier member, picked by the seed.
  void joinAll(const Bytes& groupId, const Bytes& key = {});
  // Carries datagrams until quiet, then moves the clock by `tick`.
  void run(uint64_t ms, uint64_t tick = 20);
  // A member leaves at once: its instance stops hearing and sending.
  void leave(size_t i);

  // The members in ring order of their addresses.
  std::vector<size_t> ringOrder() const;
  // How many live members hold both ring neighbours (successor and
  // predecessor among the live members) as connected neighbours.
  size_t membersHoldingRingNeighbours() const;
  // Cuts the link between two members both ways (a line of members).
  void cut(size_t a, size_t b) {
    cut_.insert({a, b});
    cut_.insert({b, a});
  }
  uint64_t dropped = 0, carried = 0;

 private:
  GroupSwarm(size_t members, uint32_t seed, bool udp);
  void step();
  bool udp_ = false;
  std::vector<std::unique_ptr<SwarmMember>> members_;
  std::map<std::string, size_t> byAddress_;
  std::set<std::pair<size_t, size_t>> cut_;
  RelaySettings settings_;
  std::mt19937 random_;
  std::vector<std::deque<std::pair<size_t, Bytes>>> held_;  // per destination
};

}  // namespace tq::rtmfp
