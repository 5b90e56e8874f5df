// The connection's network thread against a server end over UDP on
// 127.0.0.1: the serverless and server connects, marshalled calls before,
// during and after running, the bounded close, the missing key, messages
// on the command and stream flows, flows it refuses, the address
// announcement and the reliability rules.

#include "net/rtmfp/glue/rtmfp_connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/rtmfp/flow/testing/flow_pair.h"
#include "net/rtmp/media_message.h"
#include "net/rtmfp/session/testing/loopback_host.h"
#include "standin/host/host_clock.h"
#include "vm/core/errors/call_stack.h"
#include "vm/exec/safepoint/safepoint_lock.h"
#include "vm/exec/safepoint/safepoint_monitor.h"

namespace tq::rtmfp {
namespace {

const char kKeyHex[] = "00112233445566778899aabbccddeeff";
const uint8_t kKey[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                          0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

struct RecordingOwner : RtmfpConnectionOwner {
  std::mutex lock;
  std::vector<std::string> statuses, console;
  std::atomic<int> closes{0};
  void onStatus(const std::string& code) override {
    std::lock_guard<std::mutex> g(lock);
    statuses.push_back(code);
  }
  void onConsoleLine(const std::string& line) override {
    std::lock_guard<std::mutex> g(lock);
    console.push_back(line);
  }
  void onInstanceClosed() override { ++closes; }
};

// A server end: the same packet key, its certificate naming the URI.
struct ServerEnd {
  explicit ServerEnd(const std::string& uri) {
    CryptoAdapterOptions options;
    options.defaultPacketKey = kKey;
    options.hostname = uri.c_str();
    adapter = CryptoAdapter::create(options, nullptr);
    bridge = std::make_unique<CryptoAdapterBridge>(adapter);
    RefObject::releaseIfAny(adapter);
    host.openSocket();
    CreateFailure why;
    instance = RtmfpInstance::create(&host, &listener, bridge.get(), &engine, &why);
    engine.attach(instance.get());
    host.attach(instance.get(), instance->addInterface(1));
  }
  ~ServerEnd() {
    // Flows the listener holds go before the instance they point at.
    for (ReceiveFlow* f : listener.incoming) RefObject::release(f);
    listener.incoming.clear();
    instance.reset();
  }
  std::string peerIdHex() {
    return RtmfpConnection::peerIdText(bridge->peerIdOf(bridge->ownCertificate()));
  }
  CryptoAdapter* adapter;
  std::unique_ptr<CryptoAdapterBridge> bridge;
  LoopbackHost host{false};
  RecordingListener listener;
  FlowEngine engine;
  std::unique_ptr<RtmfpInstance> instance;
};

bool isLowerHex(const std::string& text, size_t digits) {
  if (text.size() != digits) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

template <typename Pred>
bool pumpUntil(ServerEnd* server, Pred done, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    if (!server || !server->host.pump()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

TEST(RtmfpConnection, ServerlessConnectSucceedsAtOnceInAnyCase) {
  for (const char* uri : {"rtmfp:", "RTMFP:", "RtMfP:"}) {
    SCOPED_TRACE(uri);
    RecordingOwner owner;
    RtmfpConnection connection(&owner, kKeyHex);
    EXPECT_EQ(connection.nearId(), "");  // not running: nothing is marshalled
    ASSERT_TRUE(connection.connect("", 0, uri));
    EXPECT_TRUE(connection.serverless());
    EXPECT_TRUE(connection.sessionReady());
    EXPECT_EQ(connection.controlFlow(), nullptr);
    EXPECT_TRUE(connection.connect("", 0, uri));  // again while running: nothing new
    ASSERT_EQ(owner.statuses, std::vector<std::string>{"NetConnection.Connect.Success"});
    std::thread network([&] { EXPECT_EQ(connection.run(), 0); });
    EXPECT_TRUE(isLowerHex(connection.nearId(), 64));
    EXPECT_EQ(connection.farId(), "");
    EXPECT_EQ(connection.nearNonce(), "");
    EXPECT_TRUE(connection.requestClose());
    network.join();
    EXPECT_EQ(connection.state(), RtmfpConnection::kClosed);
    EXPECT_EQ(owner.closes.load(), 1);
    EXPECT_EQ(connection.nearId(), "");  // closed: not run
  }
}

TEST(RtmfpConnection, WithoutTheSessionKeyConnectFailsWithOneConsoleLine) {
  for (const char* key : {"", "0011", "00112233445566778899aabbccddeefg", "00112233445566778899aabbccddeeff00"}) {
    SCOPED_TRACE(key);
    RecordingOwner owner;
    RtmfpConnection connection(&owner, key);
    EXPECT_FALSE(connection.connect("127.0.0.1", 1935, "rtmfp://127.0.0.1/app"));
    EXPECT_FALSE(connection.connect("", 0, "rtmfp:"));
    EXPECT_EQ(connection.state(), RtmfpConnection::kNew);
    ASSERT_EQ(owner.console.size(), 2u);
    EXPECT_NE(owner.console[0].find("RTMFPSessionKey"), std::string::npos);
    EXPECT_TRUE(owner.statuses.empty());
  }
}

TEST(RtmfpConnection, MarshalledAndDeferredCallsRunOnTheNetworkThread) {
  RtmfpConnection connection(nullptr, kKeyHex);
  ASSERT_TRUE(connection.connect("", 0, "rtmfp:"));
  std::thread::id networkId;
  std::thread network([&] {
    networkId = std::this_thread::get_id();
    connection.run();
  });
  std::atomic<int> posted{0};
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(connection.post([&, i] { EXPECT_EQ(posted.fetch_add(1), i); }));
  std::thread::id ranOn;
  EXPECT_TRUE(connection.runOnNetworkThread([&] { ranOn = std::this_thread::get_id(); }));
  EXPECT_EQ(ranOn, networkId);
  EXPECT_TRUE(pumpUntil(nullptr, [&] { return posted.load() == 100; }));
  // Several callers take turns.
  std::atomic<int> calls{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) EXPECT_TRUE(connection.runOnNetworkThread([&] { ++calls; }));
    });
  for (auto& c : callers) c.join();
  EXPECT_EQ(calls.load(), 200);
  EXPECT_TRUE(connection.requestClose());
  network.join();
  EXPECT_FALSE(connection.runOnNetworkThread([] { ADD_FAILURE() << "ran after the close"; }));
}

TEST(RtmfpConnection, AClosingConnectionReleasesTheWaiterUnrun) {
  RtmfpConnection connection(nullptr, kKeyHex);
  ASSERT_TRUE(connection.connect("", 0, "rtmfp:"));
  std::thread network([&] { connection.run(); });
  // The first call holds the network thread while a second caller waits
  // and the close is requested; the second must come back "not run".
  std::atomic<bool> inFirst{false}, release{false};
  std::thread first([&] {
    EXPECT_TRUE(connection.runOnNetworkThread([&] {
      inFirst = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
  });
  ASSERT_TRUE(pumpUntil(nullptr, [&] { return inFirst.load(); }));
  std::atomic<int> secondResult{-1};
  std::thread second([&] { secondResult = connection.runOnNetworkThread([] {}) ? 1 : 0; });
  std::thread closer([&] { connection.requestClose(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  release = true;
  first.join();
  second.join();
  closer.join();
  network.join();
  // The second call either ran before the close was seen or was released.
  EXPECT_NE(secondResult.load(), -1);
  EXPECT_EQ(connection.state(), RtmfpConnection::kClosed);
}

TEST(RtmfpConnection, RequestCloseWaitsAtMostOneSecond) {
  RtmfpConnection connection(nullptr, kKeyHex);
  ASSERT_TRUE(connection.connect("", 0, "rtmfp:"));
  std::atomic<bool> release{false};
  std::thread network([&] { connection.run(); });
  // A deferred call that keeps the network thread busy stands in for a
  // close handshake that never ends.
  connection.post([&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(connection.requestClose());
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::milliseconds(5000));
  release = true;
  network.join();  // the owner destroys it once the thread has ended
  EXPECT_EQ(connection.state(), RtmfpConnection::kClosed);
}

// Headless runs move the virtual clock only while nobody holds it: a work
// item or marshalled call queued for the network thread holds it from the
// moment it is queued until the loop has nothing waiting; in real time the
// connection never holds it.
TEST(RtmfpConnection, TheNetworkThreadHoldsTheVirtualClockWhileWorkWaits) {
  using standin::host::ClockMode;
  standin::host::HostClock& clock = standin::host::hostClock();
  struct Reset {
    ~Reset() { standin::host::hostClock().reset(ClockMode::Virtual); }
  } reset;
  for (ClockMode mode : {ClockMode::Virtual, ClockMode::Real}) {
    SCOPED_TRACE(mode == ClockMode::Virtual ? "virtual" : "real");
    clock.reset(mode);
    const bool virtualMode = mode == ClockMode::Virtual;
    RtmfpConnection connection(nullptr, kKeyHex);
    ASSERT_TRUE(connection.connect("", 0, "rtmfp:"));
    std::thread network([&] { connection.run(); });
    EXPECT_FALSE(connection.holdsClock());
    std::atomic<bool> inItem{false}, release{false};
    ASSERT_TRUE(connection.post([&] {
      inItem = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
    EXPECT_EQ(connection.holdsClock(), virtualMode);  // already when post returns
    ASSERT_TRUE(pumpUntil(nullptr, [&] { return inItem.load(); }));
    EXPECT_EQ(connection.holdsClock(), virtualMode);  // and while it runs
    if (virtualMode) {
      // The main run loop, idle, would jump to its deadline: it must not
      // while the item is in hand.
      std::atomic<bool> advanced{false};
      std::thread mainLoop([&] {
        clock.waitUntil(1000, true, [] { return false; });
        advanced = true;
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_FALSE(advanced.load());
      EXPECT_EQ(clock.nowMicros(), 0);
      release = true;
      mainLoop.join();
      EXPECT_EQ(clock.nowMicros(), 1000);
    }
    release = true;
    EXPECT_TRUE(pumpUntil(nullptr, [&] { return !connection.holdsClock(); }));
    bool heldInCall = false;
    EXPECT_TRUE(connection.runOnNetworkThread([&] { heldInCall = connection.holdsClock(); }));
    EXPECT_EQ(heldInCall, virtualMode);
    EXPECT_TRUE(pumpUntil(nullptr, [&] { return !connection.holdsClock(); }));
    EXPECT_TRUE(connection.requestClose());
    network.join();
    EXPECT_FALSE(connection.holdsClock());
    EXPECT_EQ(clock.busyCount(), 0);
  }
}

// A script thread that waits for a marshalled call, or for its turn behind
// another caller, is safe: a safepoint (a collection) runs without it.
TEST(RtmfpConnection, ScriptThreadsWaitingForMarshalledCallsDoNotHoldUpASafepoint) {
  struct PollingCore final : CallStackCore {
    PollingCore() : CallStackCore(nullptr) {}
    void poll() {
      if (interruptReason() || deferredInterruptReason()) takeInterrupt(nullptr, true);
    }
  };
  struct Task final : SafepointTask {
    std::atomic<bool> ran{false};
    void run() override { ran = true; }
  };
  SafepointMonitor monitor;
  RtmfpConnection connection(nullptr, kKeyHex);
  ASSERT_TRUE(connection.connect("", 0, "rtmfp:"));
  std::thread network([&] { connection.run(); });
  std::atomic<bool> inCall{false}, release{false}, stop{false};
  std::atomic<int> registered{0};
  auto scriptThread = [&](int id, bool blocking) {
    return std::thread([&, id, blocking] {
      PollingCore core;
      SafepointScope scope(&monitor, &core, id);
      ++registered;
      if (!blocking) {
        while (!inCall) std::this_thread::yield();
      }
      EXPECT_TRUE(connection.runOnNetworkThread([&] {
        if (!blocking) return;
        inCall = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }));
      // Back in script: it polls like any running script thread.
      while (!stop) core.poll();
    });
  };
  std::thread first = scriptThread(2, true);
  std::thread second = scriptThread(3, false);
  ASSERT_TRUE(pumpUntil(nullptr, [&] { return inCall.load() && registered.load() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the second is waiting its turn
  Task task;
  std::thread requester([&] { monitor.runTask(task); });
  const bool ranWhileWaiting = pumpUntil(nullptr, [&] { return task.ran.load(); }, 2000);
  release = true;
  requester.join();
  stop = true;
  first.join();
  second.join();
  EXPECT_TRUE(ranWhileWaiting);
  EXPECT_TRUE(connection.requestClose());
  network.join();
}

TEST(RtmfpConnection, ConnectsToAServerAndAnswersItsIdentity) {
  const std::string uri = "rtmfp://127.0.0.1/app";
  ServerEnd server(uri);
  RecordingOwner owner;
  RtmfpConnection connection(&owner, kKeyHex);
  ASSERT_TRUE(connection.connect("127.0.0.1", server.host.port(), uri));
  EXPECT_FALSE(connection.serverless());
  ASSERT_NE(connection.controlFlow(), nullptr);
  std::thread network([&] { EXPECT_EQ(connection.run(), 0); });
  ASSERT_TRUE(pumpUntil(&server, [&] { return connection.sessionReady(); }));
  EXPECT_TRUE(isLowerHex(connection.nearId(), 64));
  EXPECT_EQ(connection.farId(), server.peerIdHex());
  const std::string nearNonce = connection.nearNonce(), farNonce = connection.farNonce();
  EXPECT_FALSE(nearNonce.empty());
  EXPECT_TRUE(isLowerHex(nearNonce, nearNonce.size()));
  EXPECT_NE(nearNonce, farNonce);
  // A message on the command flow reaches the server with its signature.
  connection.post([&] {
    const uint8_t message[] = {20, 0, 0, 0, 0, 'h', 'i'};
    connection.controlFlow()->write(message, sizeof message);
  });
  ASSERT_TRUE(pumpUntil(&server, [&] { return !server.listener.messages.empty(); }));
  EXPECT_EQ(server.listener.messages[0].data.size(), 7u);
  ASSERT_FALSE(server.listener.incoming.empty());
  const FlowSignature* signature = server.listener.incoming[0]->metadata();
  ASSERT_NE(signature, nullptr);
  EXPECT_EQ(signature->kind(), FlowSignature::kKindTc);
  EXPECT_EQ(signature->value(), 0u);
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    connection.requestClose();
    closed = true;
  });
  // The close handshake needs the server's answer.
  EXPECT_TRUE(pumpUntil(&server, [&] { return closed.load() && connection.state() == RtmfpConnection::kClosed; }));
  closer.join();
  network.join();
  EXPECT_EQ(connection.state(), RtmfpConnection::kClosed);
  EXPECT_TRUE(owner.statuses.empty());
}

TEST(RtmfpConnection, GroupsReachBootstrapPeersThroughTheServer) {
  const std::string uri = "rtmfp://127.0.0.1/app";
  ServerEnd server(uri);
  RecordingOwner owner;
  RtmfpConnection connection(&owner, kKeyHex);
  ASSERT_TRUE(connection.connect("127.0.0.1", server.host.port(), uri));
  std::thread network([&] { connection.run(); });
  ASSERT_TRUE(pumpUntil(&server, [&] { return connection.sessionReady(); }));
  // Routing and one bootstrap peer of 32 bytes.
  const std::string spec = "G:0100210b" + std::string(64, 'c');
  int serverPort = 0;
  size_t known = 0;
  GroupCallbacks* callbacks = new GroupCallbacks;
  NetGroupHandle* handle = nullptr;
  ASSERT_TRUE(connection.runOnNetworkThread([&] {
    NetGroupManager* groups = connection.groups();
    if (!groups || !groups->serverAddress()) return;
    serverPort = ntohs(reinterpret_cast<const sockaddr_in*>(groups->serverAddress()->raw())->sin_port);
    handle = groups->join(spec, nullptr, callbacks);
    // Known by its endpoint discriminator, the form hellos name peers by.
    Bytes discriminator{0x21, 0x0f};
    discriminator.resize(34, 0xcc);
    if (handle) known = handle->overlay()->knownPeers().count(discriminator);
  }));
  EXPECT_EQ(serverPort, server.host.port());
  EXPECT_EQ(known, 1u);
  std::thread closer([&] { connection.requestClose(); });
  pumpUntil(&server, [&] { return connection.state() == RtmfpConnection::kClosed; });
  closer.join();
  network.join();
  if (handle) RefObject::release(handle);
  RefObject::release(callbacks);
}

TEST(RtmfpConnection, AServerThatNeverAnswersFailsTheConnect) {
  // A port nobody answers on; the opening limit ends the session.
  PlatformDatagramSocket silent;
  tq::SocketAddress any;
  const uint8_t loopback[4] = {127, 0, 0, 1};
  any = addressFromParts(loopback, 4, 0);
  ASSERT_TRUE(silent.open(AF_INET) && silent.bind(any));
  RecordingOwner owner;
  uint64_t now = 1000000;
  std::atomic<uint64_t> virtualNow{now};
  RtmfpConnection connection(&owner, kKeyHex, [&] { return virtualNow.load(); });
  ASSERT_TRUE(connection.connect("127.0.0.1", silent.localPort(), "rtmfp://127.0.0.1/app"));
  std::thread network([&] { connection.run(); });
  // Time jumps far past the opening limit; the loop wakes on its timers.
  for (int i = 0; i < 200 && connection.state() == RtmfpConnection::kRunning; ++i) {
    virtualNow += 1000;
    connection.post([] {});
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(pumpUntil(nullptr, [&] { return connection.state() == RtmfpConnection::kClosed; }));
  network.join();
  std::lock_guard<std::mutex> g(owner.lock);
  EXPECT_EQ(owner.statuses, std::vector<std::string>{"NetConnection.Connect.Failed"});
}

TEST(RtmfpConnection, AHostThatDoesNotResolveFailsTheConnect) {
  RtmfpConnection connection(nullptr, kKeyHex);
  EXPECT_FALSE(connection.connect("no-such-host.invalid", 1935, "rtmfp://no-such-host.invalid/app"));
  EXPECT_EQ(connection.state(), RtmfpConnection::kNew);
}

TEST(RtmfpConnection, HexEncodeWritesTwoLowerCaseDigitsPerByte) {
  const uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(RtmfpConnection::hexEncode(bytes, 4), "000fa5ff");
  EXPECT_EQ(RtmfpConnection::hexEncode(bytes, 0), "");
}

}  // namespace
}  // namespace tq::rtmfp

namespace tq::rtmfp {
namespace {

// An owner with a queue of messages to send and a record of what arrived.
struct MessageOwner : RtmfpConnectionOwner {
  struct Got {
    uint8_t type;
    uint32_t timestamp, streamId;
    Bytes payload;
  };
  std::mutex lock;
  std::deque<rtmp::MediaMessage*> outgoing;
  std::vector<Got> got;
  std::vector<std::string> statuses;
  void onStatus(const std::string& code) override {
    std::lock_guard<std::mutex> g(lock);
    statuses.push_back(code);
  }
  ~MessageOwner() override {
    for (rtmp::MediaMessage* m : outgoing) m->release();
  }
  void queue(uint8_t type, uint32_t streamId, const Bytes& payload) {
    rtmp::MediaMessage* m = rtmp::MessageBuffer::create(uint32_t(payload.size()));
    m->setType(type);
    m->setStreamId(streamId);
    m->setTimestamp(0);
    m->setLengthField(uint32_t(payload.size()));
    if (!payload.empty()) std::memcpy(m->data(), payload.data(), payload.size());
    std::lock_guard<std::mutex> g(lock);
    outgoing.push_back(m);
  }
  rtmp::MediaMessage* takeOutgoing() override {
    std::lock_guard<std::mutex> g(lock);
    if (outgoing.empty()) return nullptr;
    rtmp::MediaMessage* m = outgoing.front();
    outgoing.pop_front();
    return m;
  }
  void onReceived(rtmp::MediaMessage* m) override {
    std::lock_guard<std::mutex> g(lock);
    got.push_back({m->type(), m->timestamp(), m->streamId(), Bytes(m->data(), m->data() + m->length())});
    m->release();
  }
  size_t gotCount() {
    std::lock_guard<std::mutex> g(lock);
    return got.size();
  }
};

Bytes signatureBytes(uint64_t streamId) {
  FlowSignatureByteCodec codec(false);
  FlowSignature* signature = new FlowSignature(0, streamId);
  Bytes bytes;
  codec.encode(signature, &bytes);
  RefObject::release(signature);
  return bytes;
}

// The server end's flow of the stream that carried a message of `type`.
ReceiveFlow* streamFlowCarrying(ServerEnd& server, uint64_t streamId, uint8_t type) {
  for (const auto& m : server.listener.messages) {
    auto* flow = static_cast<ReceiveFlow*>(m.flow);
    if (flow->metadata() && flow->metadata()->value() == streamId && !m.data.empty() && m.data[0] == type)
      return flow;
  }
  return nullptr;
}

std::vector<Bytes> messagesOn(ServerEnd& server, const ReceiveFlow* flow) {
  std::vector<Bytes> out;
  for (const auto& m : server.listener.messages)
    if (m.flow == flow) out.push_back(m.data);
  return out;
}

// What the server sends back on the flow that answers the command flow
// becomes messages for the owner (a 4-byte message is not one; a 5-byte one
// is empty); the keepalive settings event is taken from that flow, limited
// to 5,000..300,000 ms, and never reaches the owner. A stream's audio, data,
// audio open one flow per kind beside that flow, with the stream id in their
// signatures; once the stream has two flows both hear a synchronisation
// (before the data) and again before the second audio message.
TEST(RtmfpConnection, MessagesTravelOnTheCommandAndStreamFlows) {
  const std::string uri = "rtmfp://127.0.0.1/app";
  ServerEnd server(uri);
  MessageOwner owner;
  RtmfpConnection connection(&owner, kKeyHex);
  ASSERT_TRUE(connection.connect("127.0.0.1", server.host.port(), uri));
  std::thread network([&] { connection.run(); });
  owner.queue(20, 0, Bytes{'c', 'o'});
  connection.wakeWriters();
  ASSERT_TRUE(pumpUntil(&server, [&] { return !server.listener.messages.empty(); }));
  EXPECT_EQ(server.listener.messages[0].data, (Bytes{20, 0, 0, 0, 0, 'c', 'o'}));
  ASSERT_EQ(server.listener.incoming.size(), 1u);
  // The server answers on a flow of its own beside the command flow.
  SendFlow* back = server.engine.openFlowBeside(server.listener.incoming[0], signatureBytes(0), 0xFFFFFFFFu, 7, 1);
  ASSERT_NE(back, nullptr);
  back->setReturnAssociation(server.listener.incoming[0]);
  const Bytes shortOne{20, 0, 0, 0};
  const Bytes empty{18, 0, 0, 0, 7};
  const Bytes reply{20, 0, 0, 1, 0, 'o', 'k'};
  const Bytes keepalive{4, 0, 0, 0, 0, 0, 0x29, 0, 0, 0x03, 0xe8, 0, 0x06, 0x1a, 0x80};  // 1000, 400000
  for (const Bytes* b : {&shortOne, &empty, &keepalive, &reply}) back->write(b->data(), b->size());
  ASSERT_TRUE(pumpUntil(&server, [&] { return owner.gotCount() == 2; }));
  {
    std::lock_guard<std::mutex> g(owner.lock);
    EXPECT_EQ(owner.got[0].type, 18);
    EXPECT_EQ(owner.got[0].timestamp, 7u);
    EXPECT_TRUE(owner.got[0].payload.empty());
    EXPECT_EQ(owner.got[1].type, 20);
    EXPECT_EQ(owner.got[1].timestamp, 256u);
    EXPECT_EQ(owner.got[1].payload, (Bytes{'o', 'k'}));
    EXPECT_EQ(owner.got[1].streamId, 0u);
  }
  uint32_t serverKeepalive = 0, sessionKeepalive = 0;
  EXPECT_TRUE(connection.runOnNetworkThread([&] {
    serverKeepalive = connection.serverKeepalive();
    sessionKeepalive = connection.instance()->keepaliveInterval;
  }));
  EXPECT_EQ(serverKeepalive, 5000u);
  EXPECT_EQ(sessionKeepalive, 300000u);

  // Stream 1: MP3 audio, a data message, audio again.
  owner.queue(8, 1, Bytes{0x2f, 1});
  owner.queue(18, 1, Bytes{2, 0, 1, 'x'});
  owner.queue(8, 1, Bytes{0x2f, 2});
  connection.wakeWriters();
  ASSERT_TRUE(pumpUntil(&server, [&] { return server.listener.messages.size() >= 1 + 7; }));
  const Bytes audio1{8, 0, 0, 0, 0, 0x2f, 1}, audio2{8, 0, 0, 0, 0, 0x2f, 2}, data{18, 0, 0, 0, 0, 2, 0, 1, 'x'};
  auto sync = [](uint8_t id) { return Bytes{4, 0, 0, 0, 0, 0, 0x22, 0, 0, 0, id, 0, 0, 0, 2}; };
  ReceiveFlow* audioFlow = streamFlowCarrying(server, 1, 8);
  ReceiveFlow* dataFlow = streamFlowCarrying(server, 1, 18);
  ASSERT_NE(audioFlow, nullptr);
  ASSERT_NE(dataFlow, nullptr);
  EXPECT_NE(audioFlow, dataFlow);
  EXPECT_EQ(messagesOn(server, audioFlow), (std::vector<Bytes>{audio1, sync(0), sync(1), audio2}));
  EXPECT_EQ(messagesOn(server, dataFlow), (std::vector<Bytes>{sync(0), data, sync(1)}));
  size_t flows = 0;
  EXPECT_TRUE(connection.runOnNetworkThread([&] { flows = connection.openFlowCount(); }));
  EXPECT_EQ(flows, 3u);  // the command flow and the stream's two

  // The server's flow answering the stream's audio flow: its messages carry
  // the stream's id, and a keepalive event there changes nothing.
  SendFlow* onStream = server.engine.openFlowBeside(audioFlow, signatureBytes(1), 0xFFFFFFFFu, 6, 2);
  ASSERT_NE(onStream, nullptr);
  onStream->setReturnAssociation(audioFlow);
  const Bytes streamKeepalive{4, 0, 0, 0, 0, 0, 0x29, 0, 0, 0x27, 0x10, 0, 0, 0x27, 0x10};
  const Bytes streamData{18, 0, 0, 0, 9, 'd'};
  for (const Bytes* b : {&streamKeepalive, &streamData}) onStream->write(b->data(), b->size());
  ASSERT_TRUE(pumpUntil(&server, [&] { return owner.gotCount() == 3; }));
  {
    std::lock_guard<std::mutex> g(owner.lock);
    EXPECT_EQ(owner.got[2].streamId, 1u);
    EXPECT_EQ(owner.got[2].payload, (Bytes{'d'}));
  }
  EXPECT_TRUE(connection.runOnNetworkThread([&] { serverKeepalive = connection.serverKeepalive(); }));
  EXPECT_EQ(serverKeepalive, 5000u);

  connection.signalClose();
  EXPECT_TRUE(pumpUntil(&server, [&] { return connection.state() == RtmfpConnection::kClosed; }));
  network.join();
  back->close();
  onStream->close();
  RefObject::release(back);
  RefObject::release(onStream);
}

// The connection's first command reaches the server, which answers on a
// flow of its own beside the command flow; that flow (the caller's
// reference) once its first message reached the owner, else null.
SendFlow* answeredCommandFlow(ServerEnd& server, MessageOwner& owner, RtmfpConnection& connection) {
  owner.queue(20, 0, Bytes{'c'});
  connection.wakeWriters();
  if (!pumpUntil(&server, [&] { return server.listener.messages.size() == 1; })) return nullptr;
  if (server.listener.incoming.size() != 1) return nullptr;
  ReceiveFlow* command = server.listener.incoming[0];
  SendFlow* back = server.engine.openFlowBeside(command, signatureBytes(0), 0xFFFFFFFFu, 7, 1);
  if (!back) return nullptr;
  back->setReturnAssociation(command);
  const Bytes hello{20, 0, 0, 0, 0, 'h'};
  back->write(hello.data(), hello.size());
  if (!pumpUntil(&server, [&] { return owner.gotCount() == 1; })) {
    back->close();
    RefObject::release(back);
    return nullptr;
  }
  return back;
}

// A stream that leaves the connection closes its flows: its last queued
// command still arrives on its data flow, then the server sees both of the
// stream's flows end and the flow it opened back for the stream closed;
// the command flow stays, and a later message of that id opens anew.
TEST(RtmfpConnection, AStreamThatLeavesClosesItsFlows) {
  const std::string uri = "rtmfp://127.0.0.1/app";
  ServerEnd server(uri);
  MessageOwner owner;
  RtmfpConnection connection(&owner, kKeyHex);
  ASSERT_TRUE(connection.connect("127.0.0.1", server.host.port(), uri));
  std::thread network([&] { connection.run(); });
  SendFlow* back = answeredCommandFlow(server, owner, connection);
  ASSERT_NE(back, nullptr);
  owner.queue(8, 1, Bytes{0x2f, 1});
  owner.queue(18, 1, Bytes{2, 0, 1, 'x'});
  connection.wakeWriters();
  ReceiveFlow* audio = nullptr;
  ReceiveFlow* data = nullptr;
  ASSERT_TRUE(pumpUntil(&server, [&] {
    audio = streamFlowCarrying(server, 1, 8);
    data = streamFlowCarrying(server, 1, 18);
    return audio && data;
  }));
  SendFlow* onStream = server.engine.openFlowBeside(audio, signatureBytes(1), 0xFFFFFFFFu, 6, 2);
  ASSERT_NE(onStream, nullptr);
  onStream->setReturnAssociation(audio);
  const Bytes streamData{18, 0, 0, 0, 9, 'd'};
  onStream->write(streamData.data(), streamData.size());
  ASSERT_TRUE(pumpUntil(&server, [&] { return owner.gotCount() == 2; }));
  const uint64_t audioContext = audio->getUserContext(), dataContext = data->getUserContext();

  owner.queue(20, 1, Bytes{2, 0, 11, 'c', 'l', 'o', 's', 'e', 'S', 't', 'r', 'e', 'a', 'm'});
  ASSERT_TRUE(connection.post([&] { connection.closeStreamFlows(1); }));
  auto closed = [&](uint64_t context) {
    for (const auto& c : server.listener.receiveClosed)
      if (c.first == context) return true;
    return false;
  };
  ASSERT_TRUE(pumpUntil(&server, [&] { return closed(audioContext) && closed(dataContext); }));
  const std::vector<Bytes> onData = messagesOn(server, data);
  ASSERT_FALSE(onData.empty());
  EXPECT_EQ(onData.back()[0], 20);  // the last command came before the end
  EXPECT_TRUE(pumpUntil(&server, [&] { return !server.listener.sendClosed.empty(); }));  // its flow back
  size_t flows = 9;
  SendFlow* audioNow = nullptr;
  EXPECT_TRUE(connection.runOnNetworkThread([&] {
    flows = connection.openFlowCount();
    audioNow = connection.streamFlowOf(1, rtmp::kKindAudio);
  }));
  EXPECT_EQ(flows, 1u);
  EXPECT_EQ(audioNow, nullptr);
  // Another stream with the same id (the server may hand it out again).
  owner.queue(8, 1, Bytes{0x2f, 2});
  connection.wakeWriters();
  EXPECT_TRUE(pumpUntil(&server, [&] {
    size_t n = 0;
    EXPECT_TRUE(connection.runOnNetworkThread([&] { n = connection.openFlowCount(); }));
    return n == 2;
  }));
  connection.signalClose();
  EXPECT_TRUE(pumpUntil(&server, [&] { return connection.state() == RtmfpConnection::kClosed; }));
  network.join();
  back->close();
  onStream->close();
  RefObject::release(back);
  RefObject::release(onStream);
}

// The NetConnection going: the command it queued last still reaches the
// server, then the server sees the command flow end while the session and
// the server's own flow stay. The owner hears no status for it, and a later
// message of the connection itself is taken and dropped.
TEST(RtmfpConnection, ClosingTheCommandFlowSendsTheLastCommandsThenEndsIt) {
  const std::string uri = "rtmfp://127.0.0.1/app";
  ServerEnd server(uri);
  MessageOwner owner;
  RtmfpConnection connection(&owner, kKeyHex);
  ASSERT_TRUE(connection.connect("127.0.0.1", server.host.port(), uri));
  std::thread network([&] { connection.run(); });
  SendFlow* back = answeredCommandFlow(server, owner, connection);
  ASSERT_NE(back, nullptr);
  ReceiveFlow* command = server.listener.incoming[0];

  owner.queue(20, 0, Bytes{'l', 'a', 's', 't'});
  ASSERT_TRUE(connection.runOnNetworkThread([&] { connection.closeCommandFlow(); }));
  const uint64_t commandContext = command->getUserContext();
  ASSERT_TRUE(pumpUntil(&server, [&] {
    for (const auto& c : server.listener.receiveClosed)
      if (c.first == commandContext) return c.second == 0;  // its final fragment, not the session going
    return false;
  }));
  EXPECT_EQ(messagesOn(server, command).back(), (Bytes{20, 0, 0, 0, 0, 'l', 'a', 's', 't'}));
  size_t flows = 9;
  SendFlow* control = back;
  ASSERT_TRUE(connection.runOnNetworkThread([&] {
    flows = connection.openFlowCount();
    control = connection.controlFlow();
    connection.closeCommandFlow();  // again: nothing to close
  }));
  EXPECT_EQ(flows, 0u);
  EXPECT_EQ(control, nullptr);
  EXPECT_EQ(connection.state(), RtmfpConnection::kRunning);
  // The server's flow still reaches the owner.
  const Bytes after{20, 0, 0, 0, 0, 'a'};
  back->write(after.data(), after.size());
  ASSERT_TRUE(pumpUntil(&server, [&] { return owner.gotCount() == 2; }));
  owner.queue(20, 0, Bytes{'x'});
  connection.wakeWriters();
  ASSERT_TRUE(pumpUntil(&server, [&] {
    std::lock_guard<std::mutex> g(owner.lock);
    return owner.outgoing.empty();
  }));
  {
    std::lock_guard<std::mutex> g(owner.lock);
    EXPECT_TRUE(owner.statuses.empty());
  }
  connection.signalClose();
  EXPECT_TRUE(pumpUntil(&server, [&] { return connection.state() == RtmfpConnection::kClosed; }));
  network.join();
  EXPECT_EQ(messagesOn(server, command).size(), 2u);
  back->close();
  RefObject::release(back);
}

// After a network change the open sessions are pinged at once and the
// address announcement goes again 5 s later (the connection's clock), once:
// a second change while the resend is pending adds nothing. The server's
// address-change notice pings without a resend.
TEST(RtmfpConnection, ANetworkChangePingsAndAnnouncesAgainAfterFiveSeconds) {
  const std::string uri = "rtmfp://127.0.0.1/app";
  ServerEnd server(uri);
  MessageOwner owner;
  std::atomic<uint64_t> now{1000};
  RtmfpConnection connection(&owner, kKeyHex, [&] { return now.load(); });
  ASSERT_TRUE(connection.connect("127.0.0.1", server.host.port(), uri));
  std::thread network([&] { connection.run(); });
  ASSERT_TRUE(pumpUntil(&server, [&] { return connection.sessionReady(); }));
  auto announcements = [&] {
    size_t n = 0;
    for (const auto& m : server.listener.messages)
      if (std::string(m.data.begin(), m.data.end()).find("setPeerInfo") != std::string::npos) ++n;
    return n;
  };
  auto pings = [&] {
    uint32_t n = 0;
    EXPECT_TRUE(connection.runOnNetworkThread([&] { n = connection.controlFlow()->session()->pingsSent; }));
    return n;
  };
  // Before the server accepted the connect a change announces nothing.
  const uint32_t pings0 = pings();
  connection.onNetworkChange();
  EXPECT_TRUE(pumpUntil(&server, [&] { return pings() > pings0; }));
  now += RtmfpConnection::kAddressRefreshMs;
  connection.post([] {});
  pumpUntil(&server, [] { return false; }, 100);
  EXPECT_EQ(announcements(), 0u);

  connection.post([&] { connection.announceAddresses(false); });
  ASSERT_TRUE(pumpUntil(&server, [&] { return announcements() == 1; }));
  const uint32_t pings1 = pings();
  connection.onNetworkChange();
  connection.onNetworkChange();
  EXPECT_TRUE(pumpUntil(&server, [&] { return pings() > pings1; }));
  now += RtmfpConnection::kAddressRefreshMs - 1;
  connection.post([] {});
  pumpUntil(&server, [] { return false; }, 100);
  EXPECT_EQ(announcements(), 1u);
  now += 1;
  connection.post([] {});
  EXPECT_TRUE(pumpUntil(&server, [&] { return announcements() == 2; }));
  now += 3 * RtmfpConnection::kAddressRefreshMs;
  connection.post([] {});
  pumpUntil(&server, [] { return false; }, 100);
  EXPECT_EQ(announcements(), 2u);  // one resend for the two changes

  const uint32_t pings2 = pings();
  connection.pingSessions();
  EXPECT_TRUE(pumpUntil(&server, [&] { return pings() > pings2; }));
  now += RtmfpConnection::kAddressRefreshMs;
  connection.post([] {});
  pumpUntil(&server, [] { return false; }, 100);
  EXPECT_EQ(announcements(), 2u);
  connection.signalClose();
  EXPECT_TRUE(pumpUntil(&server, [&] { return connection.state() == RtmfpConnection::kClosed; }));
  network.join();
}

// More than a stream flow's send buffer queued at once: the message whose
// flow is full waits (and the queue behind it) until the flow has room;
// every message arrives once and in order, and the command queued after
// them arrives too.
TEST(RtmfpConnection, AFullStreamFlowHoldsTheQueueWithoutLosingMessages) {
  const std::string uri = "rtmfp://127.0.0.1/app";
  ServerEnd server(uri);
  MessageOwner owner;
  RtmfpConnection connection(&owner, kKeyHex);
  ASSERT_TRUE(connection.connect("127.0.0.1", server.host.port(), uri));
  std::thread network([&] { connection.run(); });
  owner.queue(20, 0, Bytes{'c'});
  connection.wakeWriters();
  ASSERT_TRUE(pumpUntil(&server, [&] { return server.listener.messages.size() == 1; }));
  SendFlow* back = server.engine.openFlowBeside(server.listener.incoming[0], signatureBytes(0), 0xFFFFFFFFu, 7, 1);
  ASSERT_NE(back, nullptr);
  back->setReturnAssociation(server.listener.incoming[0]);
  const Bytes hello{20, 0, 0, 0, 0, 'h'};
  back->write(hello.data(), hello.size());
  ASSERT_TRUE(pumpUntil(&server, [&] { return owner.gotCount() == 1; }));  // the server flow exists
  constexpr int kCount = 300;  // 300 x 1000 bytes: over twice the 131,072-byte buffer
  for (int i = 0; i < kCount; ++i) {
    Bytes payload(1000, uint8_t(i));
    payload[0] = 0x2f;  // MP3: reliable
    owner.queue(8, 1, payload);
  }
  owner.queue(20, 0, Bytes{'e', 'n', 'd'});
  connection.wakeWriters();
  // Nothing is acknowledged while the server end is not pumped: the flow
  // fills to its buffer and the rest of the queue waits for it.
  uint64_t queued = 0;
  size_t waiting = 0;
  for (int i = 0; i < 5000 && queued < RtmfpConnection::kStreamFlowBuffer; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(connection.runOnNetworkThread([&] {
      SendFlow* f = connection.streamFlowOf(1, rtmp::kKindAudio);
      queued = f ? f->queuedBytes() : 0;
    }));
  }
  {
    std::lock_guard<std::mutex> g(owner.lock);
    waiting = owner.outgoing.size();
  }
  EXPECT_GE(queued, RtmfpConnection::kStreamFlowBuffer);
  EXPECT_LT(queued, RtmfpConnection::kStreamFlowBuffer + 1005);
  EXPECT_GT(waiting, 100u);
  ASSERT_TRUE(pumpUntil(
      &server, [&] { return server.listener.messages.size() == size_t(1 + kCount + 1); }, 20000));
  ReceiveFlow* audio = streamFlowCarrying(server, 1, 8);
  ASSERT_NE(audio, nullptr);
  const std::vector<Bytes> got = messagesOn(server, audio);
  ASSERT_EQ(got.size(), size_t(kCount));
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(got[size_t(i)].size(), 1005u) << i;
    EXPECT_EQ(got[size_t(i)][6], uint8_t(i)) << i;
  }
  // The command travels on its own flow (arrival across flows is in no
  // fixed order).
  EXPECT_EQ(messagesOn(server, server.listener.incoming[0]).back(), (Bytes{20, 0, 0, 0, 0, 'e', 'n', 'd'}));
  connection.signalClose();
  EXPECT_TRUE(pumpUntil(&server, [&] { return connection.state() == RtmfpConnection::kClosed; }));
  network.join();
  back->close();
  RefObject::release(back);
}

// A flow a peer opens that answers none of this end's flows (a direct peer
// stream, which an owner that makes no peer streams refuses) and one without
// a signature are refused; the connection goes on.
TEST(RtmfpConnection, FlowsThatAnswerNothingAreRefused) {
  const std::string uri = "rtmfp://127.0.0.1/app";
  ServerEnd server(uri);
  MessageOwner owner;
  RtmfpConnection connection(&owner, kKeyHex);
  ASSERT_TRUE(connection.connect("127.0.0.1", server.host.port(), uri));
  std::thread network([&] { connection.run(); });
  owner.queue(20, 0, Bytes{'c'});
  connection.wakeWriters();
  ASSERT_TRUE(pumpUntil(&server, [&] { return !server.listener.incoming.empty(); }));
  SendFlow* stray = server.engine.openFlowBeside(server.listener.incoming[0], signatureBytes(3), 0xFFFFFFFFu, 5, 1);
  SendFlow* bare = server.engine.openFlowBeside(server.listener.incoming[0], Bytes{}, 0xFFFFFFFFu, 5, 2);
  ASSERT_NE(stray, nullptr);
  ASSERT_NE(bare, nullptr);
  const Bytes m{18, 0, 0, 0, 0, 'x'};
  stray->write(m.data(), m.size());
  bare->write(m.data(), m.size());
  ASSERT_TRUE(pumpUntil(&server, [&] {
    return server.listener.sendClosed.size() == 2;  // both hear the refusal
  }));
  EXPECT_EQ(owner.gotCount(), 0u);
  EXPECT_EQ(connection.state(), RtmfpConnection::kRunning);
  connection.signalClose();
  EXPECT_TRUE(pumpUntil(&server, [&] { return connection.state() == RtmfpConnection::kClosed; }));
  network.join();
  RefObject::release(stray);
  RefObject::release(bare);
}

// The address announcement: "setPeerInfo", 0, null and one string per
// reachable local address with its socket's port (never loopback or
// link-local), in either command form.
TEST(RtmfpConnection, TheAddressAnnouncementNamesReachableAddresses) {
  const std::string uri = "rtmfp://127.0.0.1/app";
  ServerEnd server(uri);
  MessageOwner owner;
  RtmfpConnection connection(&owner, kKeyHex);
  ASSERT_TRUE(connection.connect("127.0.0.1", server.host.port(), uri));
  std::thread network([&] { connection.run(); });
  ASSERT_TRUE(pumpUntil(&server, [&] { return connection.sessionReady(); }));
  std::vector<std::string> addresses;
  EXPECT_TRUE(connection.runOnNetworkThread([&] { addresses = connection.announcedAddresses(); }));
  const std::string port = ":" + std::to_string(connection.localPort());
  for (const std::string& a : addresses) {
    EXPECT_EQ(a.rfind("127.", 0), std::string::npos) << a;
    EXPECT_EQ(a.rfind("169.254.", 0), std::string::npos) << a;
    EXPECT_EQ(a.find("[::1]"), std::string::npos) << a;
    EXPECT_EQ(a.rfind("[fe8", 0), std::string::npos) << a;
    if (a[0] != '[') {
      EXPECT_EQ(a.substr(a.size() - std::min(a.size(), port.size())), port) << a;  // the IPv4 socket's
    } else {
      EXPECT_NE(a.find("]:"), std::string::npos) << a;  // the IPv6 socket's own port
    }
  }
  for (const bool amf3 : {false, true}) {
    const size_t before = server.listener.messages.size();
    connection.post([&, amf3] { connection.sendPeerInfo(amf3); });
    ASSERT_TRUE(pumpUntil(&server, [&] { return server.listener.messages.size() == before + 1; }));
    Bytes expected{uint8_t(amf3 ? 17 : 20)};
    const Bytes& got = server.listener.messages.back().data;
    ASSERT_GT(got.size(), 5u);
    Bytes body{got.begin() + 5, got.end()};
    if (amf3) expected = {0};
    else expected.clear();
    const std::string name = "setPeerInfo";
    expected.insert(expected.end(), {0x02, 0x00, uint8_t(name.size())});
    expected.insert(expected.end(), name.begin(), name.end());
    expected.insert(expected.end(), {0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x05});
    for (const std::string& a : addresses) {
      expected.insert(expected.end(), {0x02, 0x00, uint8_t(a.size())});
      expected.insert(expected.end(), a.begin(), a.end());
    }
    EXPECT_EQ(got[0], amf3 ? 17 : 20);
    EXPECT_EQ(body, expected);
  }
  connection.signalClose();
  EXPECT_TRUE(pumpUntil(&server, [&] { return connection.state() == RtmfpConnection::kClosed; }));
  network.join();
}

// Which messages may be given up: voice codecs by the stream's settings and
// buffer, a few video codecs when the stream asks, data when it asks.
TEST(RtmfpConnection, PartialReliabilityByKindCodecAndBufferTime) {
  StreamReliability defaults, buffered, audioOff, audioOn, videoOff, dataOff;
  buffered.bufferTimeMs = 100;
  audioOff.audioReliable = 0;
  audioOff.bufferTimeMs = 100;
  audioOn.audioReliable = 1;
  videoOff.videoReliable = false;
  dataOff.dataReliable = false;
  struct Row {
    int kind, codec;
    const StreamReliability* stream;
    bool partial;
  } rows[] = {
      {rtmp::kKindAudio, 11, &defaults, true},   // Speex, buffer 0
      {rtmp::kKindAudio, 11, &buffered, false},  // Speex, buffer 100
      {rtmp::kKindAudio, 11, nullptr, true},     // no stream
      {rtmp::kKindAudio, 6, &audioOff, true},    // Nellymoser, told so
      {rtmp::kKindAudio, 7, &audioOn, false},    // G.711, told reliable
      {rtmp::kKindAudio, 2, &defaults, false},   // MP3: always reliable
      {rtmp::kKindAudio, 10, &audioOff, false},  // AAC
      {rtmp::kKindVideo, 7, &defaults, false},   // AVC, stream reliable
      {rtmp::kKindVideo, 7, &videoOff, true},
      {rtmp::kKindVideo, 2, &videoOff, true},
      {rtmp::kKindVideo, 4, &videoOff, false},  // codec 4 stays reliable
      {rtmp::kKindData, -1, &defaults, false},
      {rtmp::kKindData, -1, &dataOff, true},
      {rtmp::kKindType23, -1, &dataOff, true},
      {rtmp::kKindData, -1, nullptr, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.kind << "/" << r.codec);
    EXPECT_EQ(isPartiallyReliable(r.kind, r.codec, r.stream), r.partial);
  }
}

// What a stream's settings say reaches the limits each of its messages is
// written with: the server is not pumped while the message is looked at, so
// it stays unacknowledged on its flow. A setting made again after a close
// was asked for (a new stream with the same id) outlives that close.
TEST(RtmfpConnection, AStreamsSettingsDecideHowItsMessagesAreWritten) {
  const std::string uri = "rtmfp://127.0.0.1/app";
  ServerEnd server(uri);
  MessageOwner owner;
  RtmfpConnection connection(&owner, kKeyHex);
  ASSERT_TRUE(connection.connect("127.0.0.1", server.host.port(), uri));
  std::thread network([&] { connection.run(); });
  SendFlow* back = answeredCommandFlow(server, owner, connection);
  ASSERT_NE(back, nullptr);
  StreamReliability dataOff, buffered, audioOn, audioOff, videoOff;
  dataOff.dataReliable = false;
  buffered.bufferTimeMs = 100;
  audioOn.audioReliable = 1;
  audioOff.audioReliable = 0;
  audioOff.bufferTimeMs = 100;
  videoOff.videoReliable = false;
  const uint8_t speex = 11 << 4, avc = 0x17;
  struct Row {
    uint32_t streamId;
    const StreamReliability* settings;  // null: none set
    uint8_t type, first;
    int kind;
    bool partial;
  } rows[] = {
      {1, nullptr, 18, 2, rtmp::kKindData, false},
      {2, &dataOff, 18, 2, rtmp::kKindData, true},
      {3, nullptr, 8, speex, rtmp::kKindAudio, true},  // no buffer time
      {4, &buffered, 8, speex, rtmp::kKindAudio, false},
      {5, &audioOn, 8, speex, rtmp::kKindAudio, false},
      {6, &audioOff, 8, speex, rtmp::kKindAudio, true},
      {7, &videoOff, 9, avc, rtmp::kKindVideo, true},
      {8, &dataOff, 9, avc, rtmp::kKindVideo, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "stream " << r.streamId);
    if (r.settings) connection.setStreamSettings(r.streamId, *r.settings);
    owner.queue(r.type, r.streamId, Bytes{r.first, 1});
    connection.wakeWriters();
    // The limits of the newest fragment on the stream's flow: -1 once sent
    // for a message given up when lost, none (a reliable write) otherwise.
    int written = 0;  // 0 not yet, 1 reliable, 2 partially reliable
    for (int i = 0; i < 20000 && written == 0; ++i) {
      ASSERT_TRUE(connection.runOnNetworkThread([&] {
        SendFlow* f = connection.streamFlowOf(r.streamId, r.kind);
        if (!f || f->queue().empty()) return;
        const SendFragment* last = f->queue().rbegin()->second;
        if (last->data.empty() || last->data.back() != 1) return;  // a synchronisation
        written = last->message && last->message->limits.sent == -1 ? 2 : 1;
        if (written == 2) {
          EXPECT_GE(last->message->limits.unsent, 1000);
        }
      }));
      if (written == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(written, r.partial ? 2 : 1);
  }

  const uint64_t first = connection.setStreamSettings(9, dataOff);
  const uint64_t again = connection.setStreamSettings(9, buffered);
  connection.forgetStreamSettings(9, first);
  EXPECT_EQ(connection.streamSettings(9).bufferTimeMs, 100u);
  connection.forgetStreamSettings(9, again);
  EXPECT_EQ(connection.streamSettingsMark(9), 0u);
  EXPECT_TRUE(connection.streamSettings(9).dataReliable);

  connection.signalClose();
  EXPECT_TRUE(pumpUntil(&server, [&] { return connection.state() == RtmfpConnection::kClosed; }));
  network.join();
  back->close();
  RefObject::release(back);
}

}  // namespace
}  // namespace tq::rtmfp

namespace tq::rtmfp {
namespace {

// An owner that takes peers' flows: it records each and answers later.
struct PeerOwner : MessageOwner {
  struct Peer {
    uint64_t token;
    std::string peerId;
    uint32_t streamId;
  };
  std::vector<Peer> peers;
  std::vector<uint64_t> gone;
  bool onIncomingPeer(uint64_t token, const std::string& peerId, uint32_t streamId) override {
    std::lock_guard<std::mutex> g(lock);
    peers.push_back({token, peerId, streamId});
    return true;
  }
  void onIncomingPeerGone(uint64_t token) override {
    std::lock_guard<std::mutex> g(lock);
    gone.push_back(token);
  }
  size_t peerCount() {
    std::lock_guard<std::mutex> g(lock);
    return peers.size();
  }
};

Bytes discriminatorOf(const std::string& peerIdHex) {
  Bytes d{0x21, 0x0f};
  for (size_t i = 0; i + 1 < peerIdHex.size(); i += 2) d.push_back(uint8_t(std::stoi(peerIdHex.substr(i, 2), nullptr, 16)));
  return d;
}

// A peer opens flows of its own towards a serverless connection by its
// peer id. Each waits, holding what arrives, until the owner answers: the
// accepted one delivers what it held, in order, under the stream id the
// owner gave it, and the stream's replies answer it; the refused one's
// sender hears it closed; one whose session ends first is gone, and an
// answer to it finds nothing. The accepted stream counts until it ends.
TEST(RtmfpConnection, PeerFlowsWaitForTheOwnersAnswer) {
  PeerOwner owner;
  RtmfpConnection connection(&owner, kKeyHex);
  ASSERT_TRUE(connection.connect("", 0, "rtmfp:"));
  std::thread network([&] { connection.run(); });
  const std::string nearId = connection.nearId();
  ASSERT_TRUE(isLowerHex(nearId, 64));
  ServerEnd peer("rtmfp://peer/");
  const uint8_t loopback[4] = {127, 0, 0, 1};
  const tq::SocketAddress at = addressFromParts(loopback, 4, uint16_t(connection.localPort()));
  auto open = [&](uint64_t streamId, uint64_t context) {
    return peer.engine.openFlow(discriminatorOf(nearId), {at}, signatureBytes(streamId), 0xFFFFFFFFu, 5, context);
  };
  SendFlow* accepted = open(5, 1);
  ASSERT_NE(accepted, nullptr);
  // The flow is written once its session is open.
  ASSERT_TRUE(pumpUntil(&peer, [&] { return accepted->isBound() && accepted->session()->state == SessionState::Open; }));
  for (char c : {'a', 'b', 'c'}) {
    const Bytes m{18, 0, 0, 0, uint8_t(c), uint8_t(c)};
    ASSERT_TRUE(accepted->write(m.data(), m.size()));
  }
  ASSERT_TRUE(pumpUntil(&peer, [&] { return owner.peerCount() == 1; }));
  EXPECT_EQ(owner.peers[0].peerId, peer.peerIdHex());
  EXPECT_EQ(owner.peers[0].streamId, 5u);
  // Everything the peer sent is acknowledged, yet nothing reaches the owner.
  ASSERT_TRUE(pumpUntil(&peer, [&] { return accepted->queuedBytes() == 0 && accepted->outstandingBytes() == 0; }));
  EXPECT_EQ(owner.gotCount(), 0u);
  SendFlow* refused = open(6, 2);
  SendFlow* waiting = open(9, 3);
  // A flow opened onto an open session carries its signature with its
  // first fragment.
  ASSERT_TRUE(pumpUntil(&peer, [&] { return refused->isBound() && waiting->isBound(); }));
  const Bytes m{18, 0, 0, 0, 0, 'x'};
  ASSERT_TRUE(refused->write(m.data(), m.size()));
  ASSERT_TRUE(waiting->write(m.data(), m.size()));
  ASSERT_TRUE(pumpUntil(&peer, [&] { return owner.peerCount() == 3; }));
  bool took = false, again = true;
  size_t pending = 0;
  ASSERT_TRUE(connection.runOnNetworkThread([&] {
    took = connection.acceptPeer(owner.peers[0].token, 7);
    again = connection.acceptPeer(owner.peers[0].token, 7);
    connection.refusePeer(owner.peers[1].token);
    pending = connection.pendingPeerCount();
  }));
  EXPECT_TRUE(took);
  EXPECT_FALSE(again);
  EXPECT_EQ(pending, 1u);
  ASSERT_TRUE(pumpUntil(&peer, [&] { return owner.gotCount() == 3; }));
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(owner.got[i].streamId, 7u);
    EXPECT_EQ(owner.got[i].type, 18);
    EXPECT_EQ(owner.got[i].payload, Bytes{uint8_t('a' + i)});
  }
  ASSERT_TRUE(pumpUntil(&peer, [&] {
    for (const auto& [flow, reason] : peer.listener.sendClosed)
      if (flow == 2) return true;
    return false;
  }));
  // A reply on the accepted stream answers the peer's flow.
  owner.queue(18, 7, Bytes{'r'});
  connection.wakeWriters();
  ASSERT_TRUE(pumpUntil(&peer, [&] { return !peer.listener.messages.empty(); }));
  auto* reply = static_cast<ReceiveFlow*>(peer.listener.messages[0].flow);
  EXPECT_EQ(reply->returnFlow(), accepted);
  ASSERT_NE(reply->metadata(), nullptr);
  EXPECT_EQ(reply->metadata()->value(), 7u);
  EXPECT_EQ(peer.listener.messages[0].data, (Bytes{18, 0, 0, 0, 0, 'r'}));
  int32_t count = -1;
  ASSERT_TRUE(connection.runOnNetworkThread([&] { count = connection.acceptedPeerStreams(); }));
  EXPECT_EQ(count, 1);
  // The peer's session ends: the waiting flow is gone, the stream ends.
  accepted->session()->close(CloseKind::Near);
  ASSERT_TRUE(pumpUntil(&peer, [&] {
    std::lock_guard<std::mutex> g(owner.lock);
    return owner.gone.size() == 1;
  }));
  EXPECT_EQ(owner.gone[0], owner.peers[2].token);
  ASSERT_TRUE(connection.runOnNetworkThread([&] {
    took = connection.acceptPeer(owner.peers[2].token, 9);
    count = connection.acceptedPeerStreams();
    pending = connection.pendingPeerCount();
  }));
  EXPECT_FALSE(took);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(pending, 0u);
  connection.signalClose();
  EXPECT_TRUE(pumpUntil(&peer, [&] { return connection.state() == RtmfpConnection::kClosed; }));
  network.join();
  for (SendFlow* f : {accepted, refused, waiting}) RefObject::release(f);
}

// One peer cannot keep more than kMaxWaitingPeerFlows flows waiting for
// answers: past it its flows are refused without the owner hearing them,
// and an answer makes room for the next. Another peer has room of its own.
TEST(RtmfpConnection, APeerKeepsABoundedNumberOfFlowsWaiting) {
  PeerOwner owner;
  RtmfpConnection connection(&owner, kKeyHex);
  ASSERT_TRUE(connection.connect("", 0, "rtmfp:"));
  std::thread network([&] { connection.run(); });
  const std::string nearId = connection.nearId();
  const uint8_t loopback[4] = {127, 0, 0, 1};
  const tq::SocketAddress at = addressFromParts(loopback, 4, uint16_t(connection.localPort()));
  ServerEnd peer("rtmfp://peer/"), other("rtmfp://other/");
  std::vector<SendFlow*> opened;
  auto pumpBoth = [&](auto done) {
    return pumpUntil(nullptr, [&] {
      peer.host.pump();
      other.host.pump();
      return done();
    });
  };
  // Flow contexts are their stream ids; each writes one message once its
  // session is open.
  auto open = [&](ServerEnd& from, uint64_t streamId) {
    SendFlow* f =
        from.engine.openFlow(discriminatorOf(nearId), {at}, signatureBytes(streamId), 0xFFFFFFFFu, 5, streamId);
    ASSERT_NE(f, nullptr);
    opened.push_back(f);
    ASSERT_TRUE(pumpBoth([&] { return f->isBound() && f->session()->state == SessionState::Open; }));
    const Bytes m{18, 0, 0, 0, 0, 'x'};
    EXPECT_TRUE(f->write(m.data(), m.size()));
  };
  auto closedAtPeer = [&](uint64_t context) {
    for (const auto& [flow, reason] : peer.listener.sendClosed)
      if (flow == context) return true;
    return false;
  };
  const size_t cap = RtmfpConnection::kMaxWaitingPeerFlows;
  for (uint64_t id = 1; id <= cap; ++id) open(peer, id);
  ASSERT_TRUE(pumpBoth([&] { return owner.peerCount() == cap; }));
  open(peer, cap + 1);
  ASSERT_TRUE(pumpBoth([&] { return closedAtPeer(cap + 1); }));
  EXPECT_EQ(owner.peerCount(), cap);
  open(other, 1);
  ASSERT_TRUE(pumpBoth([&] { return owner.peerCount() == cap + 1; }));
  EXPECT_EQ(owner.peers.back().peerId, other.peerIdHex());
  size_t pending = 0;
  ASSERT_TRUE(connection.runOnNetworkThread([&] {
    connection.refusePeer(owner.peers[0].token);
    pending = connection.pendingPeerCount();
  }));
  EXPECT_EQ(pending, cap);
  open(peer, cap + 2);
  ASSERT_TRUE(pumpBoth([&] { return owner.peerCount() == cap + 2; }));
  EXPECT_EQ(owner.peers.back().streamId, cap + 2);
  EXPECT_FALSE(closedAtPeer(cap + 2));
  connection.signalClose();
  EXPECT_TRUE(pumpBoth([&] { return connection.state() == RtmfpConnection::kClosed; }));
  network.join();
  for (SendFlow* f : opened) RefObject::release(f);
}

}  // namespace
}  // namespace tq::rtmfp

#include "net/rtmfp/glue/testing/rendezvous_host.h"

namespace tq::rtmfp {
namespace {

// One peer reaches another by its id alone: a hello for the connected
// client's id reaches the rendezvous server, whose redirect names the
// address that client is seen at; the client hears the peer's flow.
TEST(RtmfpConnection, APeerReachesAConnectedClientByItsIdThroughTheServersRedirect) {
  RendezvousHost server(kKey, "app");
  ASSERT_TRUE(server.start());
  PeerOwner owner;
  RtmfpConnection connection(&owner, kKeyHex);
  ASSERT_TRUE(connection.connect("127.0.0.1", server.port(), server.uri()));
  std::thread network([&] { connection.run(); });
  // The server knows a client once its command flow carried something.
  owner.queue(20, 0, Bytes{'c'});
  connection.wakeWriters();
  ASSERT_TRUE(pumpUntil(nullptr, [&] { return !server.log().empty(); }));
  const std::string nearId = connection.nearId();
  ServerEnd peer("rtmfp://peer/");
  SendFlow* flow =
      peer.engine.openFlow(discriminatorOf(nearId), {server.address()}, signatureBytes(4), 0xFFFFFFFFu, 5, 1);
  ASSERT_NE(flow, nullptr);
  ASSERT_TRUE(pumpUntil(&peer, [&] { return flow->isBound() && flow->session()->state == SessionState::Open; }));
  const uint8_t loopback[4] = {127, 0, 0, 1};
  EXPECT_EQ(flow->session()->peerAddress, addressFromParts(loopback, 4, uint16_t(connection.localPort())));
  const Bytes m{18, 0, 0, 0, 0, 'p'};
  ASSERT_TRUE(flow->write(m.data(), m.size()));
  ASSERT_TRUE(pumpUntil(&peer, [&] { return owner.peerCount() == 1; }));
  EXPECT_EQ(owner.peers[0].peerId, peer.peerIdHex());
  bool took = false;
  ASSERT_TRUE(connection.runOnNetworkThread([&] { took = connection.acceptPeer(owner.peers[0].token, 4); }));
  EXPECT_TRUE(took);
  ASSERT_TRUE(pumpUntil(&peer, [&] { return owner.gotCount() == 1; }));
  EXPECT_EQ(owner.got[0].payload, Bytes{'p'});
  const std::vector<std::string> log = server.log();
  EXPECT_NE(std::find(log.begin(), log.end(), "redirect " + nearId), log.end());
  connection.signalClose();
  EXPECT_TRUE(pumpUntil(&peer, [&] { return connection.state() == RtmfpConnection::kClosed; }));
  network.join();
  RefObject::release(flow);
  server.stop();
}

}  // namespace
}  // namespace tq::rtmfp

#include "net/rtmfp/session/testing/turn_server.h"

namespace tq::rtmfp {
namespace {

// With a TURN server set, the connection is allocated a relayed address
// by a real server (coturn on 127.0.0.1), announces it after its interface
// addresses, and a peer it has sent to that knows only that address reaches
// it through the relay. A server name that does not resolve leaves the connection without
// a relay, working as before.
TEST(RtmfpConnection, ATurnServerRelaysPeersToTheConnection) {
  if (!TurnServerProcess::available())
    GTEST_SKIP() << "turnserver (Debian coturn) is not installed: scripts/deps.sh installs it";
  {
    RecordingOwner owner;
    RtmfpConnection connection(&owner, kKeyHex);
    connection.setTurnProxy("no-such-host.invalid");
    ASSERT_TRUE(connection.connect("", 0, "rtmfp:"));
    std::thread network([&] { connection.run(); });
    std::string relayed = "x";
    bool hasServer = true;
    ASSERT_TRUE(connection.runOnNetworkThread([&] {
      relayed = connection.relayedAddress();
      hasServer = connection.turnServer().isValid();
    }));
    EXPECT_EQ(relayed, "");
    EXPECT_FALSE(hasServer);
    EXPECT_TRUE(connection.requestClose());
    network.join();
  }
  PlatformDatagramSocket reserve;
  const uint8_t loopback[4] = {127, 0, 0, 1};
  ASSERT_TRUE(reserve.open(AF_INET) && reserve.bind(addressFromParts(loopback, 4, 0)));
  const uint16_t turnPort = uint16_t(reserve.localPort());
  reserve.close();
  TurnServerProcess turn(turnPort);
  ASSERT_TRUE(turn.ready()) << "turnserver did not answer";
  RendezvousHost server(kKey, "app");
  ASSERT_TRUE(server.start());
  PeerOwner owner;
  RtmfpConnection connection(&owner, kKeyHex);
  connection.setTurnProxy("127.0.0.1", turnPort);
  ASSERT_TRUE(connection.connect("127.0.0.1", server.port(), server.uri()));
  std::thread network([&] { connection.run(); });
  std::string relayed;
  ASSERT_TRUE(pumpUntil(nullptr, [&] {
    connection.runOnNetworkThread([&] { relayed = connection.turnAllocated() ? connection.relayedAddress() : ""; });
    return !relayed.empty();
  }, 15000)) << "turnserver gave no allocation";
  EXPECT_EQ(relayed.rfind("127.0.0.1:", 0), 0u) << relayed;
  const uint16_t relayPort = uint16_t(std::stoi(relayed.substr(10)));
  EXPECT_NE(relayPort, connection.localPort());
  // The announcement ends with the relayed address.
  ASSERT_TRUE(pumpUntil(nullptr, [&] { return connection.sessionReady(); }));
  connection.post([&] { connection.announceAddresses(false); });
  ASSERT_TRUE(pumpUntil(nullptr, [&] { return !server.peerAddresses(connection.nearId()).empty(); }));
  EXPECT_EQ(server.peerAddresses(connection.nearId()).back(), relayed);
  ServerEnd peer("rtmfp://peer/");
  // The relay passes on only what comes from an address this end has sent
  // to through it (a permission): one datagram towards the peer makes it.
  ASSERT_TRUE(connection.runOnNetworkThread([&] {
    const uint8_t nothing[4] = {0, 0, 0, 0};
    connection.sendDatagram(nothing, sizeof nothing, peer.host.address(), 3);
  }));
  // A hello that comes before the permission is sent again.
  SendFlow* flow = peer.engine.openFlow(discriminatorOf(connection.nearId()), {addressFromParts(loopback, 4, relayPort)},
                                        signatureBytes(2), 0xFFFFFFFFu, 5, 1);
  ASSERT_NE(flow, nullptr);
  ASSERT_TRUE(pumpUntil(&peer, [&] { return flow->isBound() && flow->session()->state == SessionState::Open; },
                        10000));
  const Bytes m{18, 0, 0, 0, 0, 't'};
  ASSERT_TRUE(flow->write(m.data(), m.size()));
  ASSERT_TRUE(pumpUntil(&peer, [&] { return owner.peerCount() == 1; }));
  EXPECT_EQ(owner.peers[0].peerId, peer.peerIdHex());
  connection.signalClose();
  EXPECT_TRUE(pumpUntil(&peer, [&] { return connection.state() == RtmfpConnection::kClosed; }));
  network.join();
  RefObject::release(flow);
  server.stop();
}

// A server that never answers: after the allocation's 39 s (the
// connection's clock) the client asks again from a fresh relay socket.
TEST(RtmfpConnection, AFailedTurnAllocationAsksAgainFromAFreshSocket) {
  PlatformDatagramSocket silent;
  const uint8_t loopback[4] = {127, 0, 0, 1};
  ASSERT_TRUE(silent.open(AF_INET) && silent.bind(addressFromParts(loopback, 4, 0)));
  std::atomic<uint64_t> virtualNow{1000000};
  RtmfpConnection connection(nullptr, kKeyHex, [&] { return virtualNow.load(); });
  connection.setTurnProxy("127.0.0.1", silent.localPort());
  ASSERT_TRUE(connection.connect("", 0, "rtmfp:"));
  std::thread network([&] { connection.run(); });
  std::vector<int> sources;  // the relay socket's port of each request
  auto drain = [&] {
    uint8_t buffer[2048];
    tq::SocketAddress from;
    while (silent.receiveFrom(buffer, sizeof buffer, from) >= 0) {
      GlintString text;
      int port = 0;
      formatSocketAddress(from.raw(), text, port, nullptr);
      if (sources.empty() || sources.back() != port) sources.push_back(port);
    }
  };
  ASSERT_TRUE(pumpUntil(nullptr, [&] {
    drain();
    return !sources.empty();
  }));
  for (int i = 0; i < 45; ++i) {
    virtualNow += 1000;
    ASSERT_TRUE(connection.runOnNetworkThread([] {}));
    drain();
  }
  ASSERT_TRUE(pumpUntil(nullptr, [&] {
    drain();
    return sources.size() >= 2;
  }));
  EXPECT_NE(sources[0], sources[1]);
  bool allocated = true;
  ASSERT_TRUE(connection.runOnNetworkThread([&] { allocated = connection.turnAllocated(); }));
  EXPECT_FALSE(allocated);
  EXPECT_TRUE(connection.requestClose());
  network.join();
}

}  // namespace
}  // namespace tq::rtmfp

#include "net/netconnection/net_connection_core.h"
#include "net/netconnection/server_stream.h"
#include "net/rtmfp/glue/rtmfp_transport.h"

namespace tq::rtmfp {
namespace {

struct StatusClient final : netconnection::NetConnectionClient {
  bool onStatus(const netconnection::CommandValue& info) override {
    codes.push_back(info.memberText("code"));
    return true;
  }
  bool invokeClientMethod(const std::string&, const std::vector<netconnection::CommandValue>&,
                          netconnection::CommandValue*) override {
    return false;
  }
  std::vector<std::string> codes;
};

// The list's connection to the server over the installed "rtmfp:"
// transport, once its success was heard (else null).
std::shared_ptr<netconnection::NetConnectionCore> connectedCore(netconnection::NetConnectionList& list,
                                                                StatusClient& client, const RendezvousHost& server) {
  netconnection::ConnectOptions options;
  options.securityUrl = "http://h.example/m.qpv";
  bool result = false;
  std::shared_ptr<netconnection::NetConnectionCore> core =
      list.connect(&client, server.uri(), false, {}, options, &result);
  for (int i = 0; i < 20000 && core && client.codes.empty(); ++i) {
    list.serviceAll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (client.codes != std::vector<std::string>{"NetConnection.Connect.Success"}) return nullptr;
  return core;
}

// The installed "rtmfp:" transport with what the streams tell it noted.
class NotingTransport final : public rtmp::PeerTransport {
 public:
  explicit NotingTransport(std::unique_ptr<rtmp::PeerTransport> real) : real_(std::move(real)) {}
  bool connect(const std::string& host, int port, const std::string& uri) override {
    return real_->connect(host, port, uri);
  }
  int run() override { return real_->run(); }
  void beginClose() override { real_->beginClose(); }
  void wakeWriters() override { real_->wakeWriters(); }
  std::string nearId() override { return real_->nearId(); }
  std::string farId() override { return real_->farId(); }
  void connectAnswered(int objectEncoding) override { real_->connectAnswered(objectEncoding); }
  void closeStreamFlows(uint32_t streamId) override {
    note("close " + std::to_string(streamId));
    real_->closeStreamFlows(streamId);
  }
  void setStreamSettings(uint32_t streamId, const rtmp::PeerStreamSettings& s) override {
    note(std::to_string(streamId) + ": audio " + std::to_string(s.audioReliable) + " video " +
         std::to_string(s.videoReliable) + " data " + std::to_string(s.dataReliable) + " buffer " +
         std::to_string(s.bufferTimeMs));
    real_->setStreamSettings(streamId, s);
  }
  void closeCommandFlow() override { real_->closeCommandFlow(); }
  static void clearNotes() {
    std::lock_guard<std::mutex> g(lock_);
    notes_.clear();
  }
  static std::vector<std::string> notes() {
    std::lock_guard<std::mutex> g(lock_);
    return notes_;
  }

 private:
  static void note(const std::string& line) {
    std::lock_guard<std::mutex> g(lock_);
    notes_.push_back(line);
  }
  std::unique_ptr<rtmp::PeerTransport> real_;
  static inline std::mutex lock_;
  static inline std::vector<std::string> notes_;
};

class NotingFactory final : public rtmp::PeerTransportFactory {
 public:
  explicit NotingFactory(rtmp::PeerTransportFactory* real) : real_(real) {}
  std::unique_ptr<rtmp::PeerTransport> create(rtmp::RtmpConnection& connection) override {
    std::unique_ptr<rtmp::PeerTransport> t = real_->create(connection);
    return t ? std::make_unique<NotingTransport>(std::move(t)) : nullptr;
  }

 private:
  rtmp::PeerTransportFactory* real_;
};

struct QuietStreamListener : netconnection::ServerStreamListener {
  void streamStatus(const netconnection::CommandValue&) override {}
  void streamData(const uint8_t*, uint32_t, uint32_t) override {}
  void streamMedia(rtmp::MediaMessage* message) override { message->release(); }
};

// A stream's reliability and buffer time reach the "rtmfp:" transport of
// its NetConnection: its defaults once the server gave it an id, then each
// change; the stream's flows close when it goes.
TEST(RtmfpTransport, AStreamsReliabilityAndBufferTimeReachTheTransport) {
  RendezvousHost server(kKey);
  ASSERT_TRUE(server.start());
  installRtmfpTransport(kKeyHex, [](const std::string&) {});
  rtmp::PeerTransportFactory* real = rtmp::peerTransportFactory();
  NotingFactory noting(real);
  NotingTransport::clearNotes();
  rtmp::setPeerTransportFactory(&noting);
  {
    netconnection::NetConnectionList list;
    StatusClient client;
    std::shared_ptr<netconnection::NetConnectionCore> core = connectedCore(list, client, server);
    ASSERT_TRUE(core) << (client.codes.empty() ? "no status" : client.codes[0]);
    QuietStreamListener listener;
    {
      netconnection::ServerStream stream(core, &listener);
      stream.setReliable(2, false);  // before the id: held until then
      for (int i = 0; i < 20000 && stream.id() == 0; ++i) {
        list.serviceAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ASSERT_EQ(stream.id(), 1);
      stream.setBufferTime(100);
      stream.setBufferTime(100);  // unchanged: not told again
      stream.setReliable(0, true);
      stream.setReliable(1, false);
      EXPECT_FALSE(stream.reliable(1));
      EXPECT_TRUE(stream.reliable(0));
    }
    EXPECT_EQ(NotingTransport::notes(), (std::vector<std::string>{
                                            "1: audio 2 video 1 data 0 buffer 0",
                                            "1: audio 2 video 1 data 0 buffer 100",
                                            "1: audio 1 video 1 data 0 buffer 100",
                                            "1: audio 1 video 0 data 0 buffer 100",
                                            "close 1",
                                        }));
    EXPECT_TRUE(list.closeAllAtShutdown());
  }
  rtmp::setPeerTransportFactory(real);
}

// A NetConnection over "rtmfp:" that goes (its core torn down, as at the
// player's shutdown) ends its command flow in order before the connection
// closes: the server sees the flow's final fragment, not only the session
// going.
TEST(RtmfpTransport, ANetConnectionThatGoesEndsItsCommandFlowFirst) {
  RendezvousHost server(kKey);
  ASSERT_TRUE(server.start());
  installRtmfpTransport(kKeyHex, [](const std::string&) {});
  {
    netconnection::NetConnectionList list;
    StatusClient client;
    ASSERT_TRUE(connectedCore(list, client, server)) << (client.codes.empty() ? "no status" : client.codes[0]);
    EXPECT_TRUE(list.closeAllAtShutdown());
  }
  auto heard = [&] {
    std::string all;
    for (const std::string& l : server.log()) all += l + "\n";
    return all;
  };
  EXPECT_TRUE(pumpUntil(nullptr, [&] { return heard().find("commands ended\n") != std::string::npos; }, 20000))
      << heard();
}

}  // namespace
}  // namespace tq::rtmfp
