#pragma once
// Test support: two peer-to-peer ends with flow engines. On the virtual
// clock the pair carries datagrams by hand (a filter may drop or alter
// them); over UDP each end has its own loopback host and the lossy relay
// may sit between them.

#include <cstdint>
#include <deque>
#include <functional>
#include <random>
#include <memory>
#include <string>
#include <vector>

#include "net/rtmfp/flow/flow_engine.h"
#include "net/rtmfp/session/test_crypto.h"
#include "net/rtmfp/session/testing/loopback_host.h"

namespace tq::rtmfp {

// Records what arrives and accepts new flows as told.
class RecordingListener : public FlowListener {
 public:
  struct Message {
    Flow* flow;
    uint64_t context;
    Bytes data;
    uint64_t firstSequence;
    uint32_t fragments;
  };
  uint64_t capacity = 130048;
  int mode = 0;
  bool acceptFlows = true;
  uint64_t nextContext = 100;
  std::vector<Message> messages;
  std::vector<ReceiveFlow*> incoming;  // retained
  std::vector<std::pair<uint64_t, int>> receiveClosed, sendClosed;
  int writableNotices = 0, writableAgain = 0, addressChanges = 0;
  // Store payloads (a 10 MB run only counts them).
  bool keepData = true;
  uint64_t bytes = 0;
  std::function<void(Flow*, const uint8_t*, size_t)> onMessage;

  ~RecordingListener() override;
  void onIncomingFlow(Flow* flow) override;
  void onFlowMessage(Flow* flow, uint64_t context, const uint8_t* data, size_t length, uint64_t first,
                     uint32_t fragments) override;
  void onReceiveFlowClosed(Flow* flow, uint64_t context, int reason) override;
  int onFlowWritable(Flow* flow, uint64_t context) override;
  void onSendFlowClosed(Flow* flow, uint64_t context, int reason) override;
  void onReceiveFlowAddressChanged(Flow*, uint64_t) override { ++addressChanges; }
  void onSendFlowAddressChanged(Flow*, uint64_t) override { ++addressChanges; }
};

struct FlowEnd {
  FlowEnd(const char* name, uint16_t port, bool virtualClock = true);
  ~FlowEnd();
  Bytes peerId() { return crypto.peerIdOf(crypto.ownCertificate()); }
  LoopbackHost host;
  RecordingListener listener;
  TestCrypto crypto;
  FlowEngine engine;
  tq::SocketAddress address;
  std::unique_ptr<RtmfpInstance> instance;
  int iface = 0;
};

// Two ends on the virtual clock; datagrams pass through `filter`, which
// answers false to drop one (and may change it).
struct VirtualFlowPair {
  VirtualFlowPair();
  FlowEnd a{"alpha", 1001}, b{"bravo", 1002};
  std::function<bool(int from, Bytes&)> filter = [](int, Bytes&) { return true; };
  uint64_t carried[2] = {0, 0};
  tq::SocketAddress bAddressForA;
  // Called once a step has carried everything (a relay lets held datagrams go).
  std::function<void()> onQuiet;
  // Hands a datagram from one end (0 a, 1 b) to the other now.
  void deliver(int from, const Bytes& bytes);
  void step();
  void run(uint64_t ms, uint64_t tick = 10);
  // Runs until `done` or `limit` ms passed; answers `done()`.
  bool runUntil(const std::function<bool()>& done, uint64_t limit, uint64_t tick = 10);
  // A flow from a to b with a "TC" signature; runs until it is bound.
  SendFlow* openFlow(uint32_t sendBufferLimit = 1u << 30, int priority = 2);
  std::shared_ptr<Session> sessionOf(FlowEnd& end);
};

// A seeded stand-in for the lossy relay on the virtual clock (drop,
// reordering within a window, duplicates, one flipped byte), installed as a
// pair's filter; `silent` drops everything.
struct VirtualRelay {
  VirtualRelay(VirtualFlowPair& pair, const RelaySettings& settings);
  RelaySettings settings;
  uint64_t dropped = 0, duplicated = 0, corrupted = 0;

 private:
  void flush(int side, bool all);
  VirtualFlowPair& pair_;
  std::mt19937 random_;
  std::deque<Bytes> held_[2];
};

// Two ends over UDP on 127.0.0.1 (real clock), a relay between them when
// settings are given.
struct UdpFlowPair {
  explicit UdpFlowPair(const RelaySettings* relay);
  bool ok = false;
  FlowEnd a{"alpha", 0, false}, b{"bravo", 0, false};
  std::unique_ptr<LossyRelay> relay;
  tq::SocketAddress bAddressForA;  // b directly, or the relay's near side
  bool pump();
  bool runUntil(const std::function<bool()>& done, uint64_t limitMs);
};

// The "TC" signature the tests' flows carry.
Bytes testSignature();

}  // namespace tq::rtmfp
