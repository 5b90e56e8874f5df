#include "net/netconnection/net_connection_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "net/amf/amf_stream.h"
#include "net/netconnection/group_event_queue.h"
#include "net/netconnection/server_stream.h"
#include "net/rtmp/rtmp_test_peer.h"
#include "netbase/url/parsed_url.h"
#include "player/core/runtime/span_names_outlet.h"

namespace tq::netconnection {
namespace {

using rtmp::testing::RtmpPeer;

struct RecordingClient final : NetConnectionClient {
  bool onStatus(const CommandValue& info) override {
    statuses.push_back(info);
    codes.push_back(info.memberText("code"));
    if (core && closeInside) core->close();
    if (onStatusHook) onStatusHook();
    return handles;
  }
  void keepAliveForFrame(NetKeepAlive&) override { ++keptAlive; }
  bool onStatusAboutStream(const CommandValue& info, ServerStream& stream) override {
    aboutStreams.push_back(&stream);
    return onStatus(info);
  }
  bool onStatusAboutGroup(const CommandValue& info, NetGroupTarget& group) override {
    aboutGroups.push_back(&group);
    return onStatus(info);
  }
  int32_t maxPeerConnections() override { return maxPeers; }
  PeerStreamMade makePeerStream(ServerStream** stream) override {
    *stream = nullptr;
    return makePeer ? makePeer(stream) : PeerStreamMade::kNoScriptObject;
  }
  void addUnconnectedPeerStream(ServerStream& stream) override { unconnectedPeers.push_back(&stream); }
  std::vector<ServerStream*> aboutStreams;
  std::vector<NetGroupTarget*> aboutGroups;
  std::vector<ServerStream*> unconnectedPeers;
  std::function<PeerStreamMade(ServerStream**)> makePeer;
  int32_t maxPeers = 8;
  std::function<void()> onStatusHook;
  int keptAlive = 0;
  bool invokeClientMethod(const std::string& name, const std::vector<CommandValue>& args,
                          CommandValue* result) override {
    if (name != "clientMethod") return false;
    calls.push_back(args);
    *result = CommandValue::of("from client");
    return true;
  }
  bool alive() override { return live; }
  void onSharedObjectMessage(uint8_t type, const uint8_t* body, uint32_t length) override {
    sharedObjectMessages.emplace_back(type, std::vector<uint8_t>(body, body + length));
  }
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> sharedObjectMessages;
  std::vector<CommandValue> statuses;
  std::vector<std::string> codes;
  std::vector<std::vector<CommandValue>> calls;
  bool handles = true;
  bool live = true;
  bool closeInside = false;
  NetConnectionCore* core = nullptr;
};

struct RecordingResponder final : CallResponder {
  bool onResult(const CommandValue& v) override {
    results.push_back(v);
    return true;
  }
  bool onStatus(const CommandValue& v) override {
    statuses.push_back(v);
    return handlesStatus;
  }
  std::vector<CommandValue> results;
  std::vector<CommandValue> statuses;
  bool handlesStatus = true;
};

TEST(NetConnectionUriTest, Normalizes) {
  struct Row {
    const char* uri;
    const char* base;
    bool ok;
    const char* result;
  } rows[] = {
      {"rtmp:/app", "http://h.example/dir/m.qpv", true, "rtmp://h.example/app"},
      {"rtmp::1936/app", "http://h.example/dir/m.qpv", true, "rtmp://h.example:1936/app"},
      {"http:gateway", "http://h.example/dir/m.qpv", true, "http://h.example/dir/gateway"},
      {"rtmp:app", "http://h.example/dir/m.qpv", false, nullptr},
      {"rtmp:/app", "file:///movies/m.qpv", true, "rtmp://localhost/app"},
      {"rtmp://other.example/live", "http://h.example/m.qpv", true, "rtmp://other.example/live"},
      {"rtmp:", "http://h.example/m.qpv", false, nullptr},
  };
  for (const Row& r : rows) {
    ParsedUrl url(r.uri, nullptr, true);
    ParsedUrl base(r.base, nullptr, true);
    EXPECT_EQ(normalizeUri(url, base), r.ok) << r.uri;
    if (r.ok) {
      EXPECT_STREQ(url.url.text(), r.result) << r.uri;
    }
  }
  EXPECT_FALSE(isAllowedRtmpScheme("RTMPE://h/app"));
  EXPECT_FALSE(isAllowedRtmpScheme(" rtmpte://h/app"));
  EXPECT_TRUE(isAllowedRtmpScheme("rtmp://h/app"));
}

// The AMF0 forms written by hand, to check the connect command byte for byte.
struct Amf {
  std::vector<uint8_t> b;
  Amf& str(const std::string& s) {
    b.push_back(2);
    b.push_back(uint8_t(s.size() >> 8));
    b.push_back(uint8_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Amf& name(const std::string& s) {
    b.push_back(uint8_t(s.size() >> 8));
    b.push_back(uint8_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Amf& num(double d) {
    b.push_back(0);
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    for (int i = 7; i >= 0; --i) b.push_back(uint8_t(bits >> (8 * i)));
    return *this;
  }
  Amf& boolean(bool v) {
    b.push_back(1);
    b.push_back(v);
    return *this;
  }
  Amf& undefined() {
    b.push_back(6);
    return *this;
  }
};

TEST(NetConnectionCoreTest, ConnectCommandByteForByte) {
  NetConnectionList list;
  RecordingClient client;
  ConnectOptions options;
  options.securityUrl = "http://h.example/dir/m.qpv";
  bool result = false;
  // Port 9 on loopback refuses: the bytes are what matters here.
  auto core = list.connect(&client, "rtmp://127.0.0.1:9/app/inst", false, {CommandValue::of("extra")}, options,
                           &result);
  ASSERT_TRUE(core);
  EXPECT_TRUE(result);
  Amf e;
  e.str("connect").num(1);
  e.b.push_back(3);
  e.name("app").str("app/inst");
  e.name("glintVer").str("IOS 51,1,3,6");
  e.name("qpvUrl").str("http://h.example/dir/m.qpv");
  e.name("tcUrl").str("rtmp://127.0.0.1:9/app/inst");
  e.name("gpad").boolean(false);
  e.name("capabilities").num(232);
  e.name("audioCodecs").num(2551);
  e.name("videoCodecs").num(124);
  e.name("videoFunction").num(1);
  e.name("pageUrl").undefined();
  e.b.insert(e.b.end(), {0, 0, 9});
  e.str("extra");
  // The prepared commands used number 1; a rebuilt one carries the next.
  std::vector<uint8_t> got = core->connectCommandBytes(false);
  ASSERT_GT(got.size(), 20u);
  got[11] = e.b[11], got[12] = e.b[12];  // the transaction number's bytes
  EXPECT_EQ(got, e.b);
}

TEST(NetConnectionCoreTest, LocalAndRefusedConnects) {
  NetConnectionList list;
  bool result = false;
  {
    RecordingClient client;
    auto core = list.connect(&client, "", true, {}, {}, &result);
    ASSERT_TRUE(core);
    EXPECT_TRUE(result);
    EXPECT_TRUE(core->isConnected());
    EXPECT_EQ(client.codes, std::vector<std::string>{"NetConnection.Connect.Success"});
    EXPECT_FALSE(core->call("x", nullptr, {}));
    // Its script object collected and no streams: gone at the next frame,
    // without an event.
    client.live = false;
    list.serviceAll();
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(client.codes.size(), 1u);
  }
  struct Row {
    const char* uri;
  } refused[] = {{"rtmpe://h.example/app"}, {"rtmp:app"}};
  for (const Row& r : refused) {
    RecordingClient client;
    ConnectOptions options;
    options.securityUrl = "http://h.example/m.qpv";
    EXPECT_FALSE(list.connect(&client, r.uri, false, {}, options, &result)) << r.uri;
    EXPECT_FALSE(result);
    EXPECT_EQ(client.codes, std::vector<std::string>{"NetConnection.Connect.Failed"}) << r.uri;
    EXPECT_EQ(client.statuses.at(0).memberText("level"), "error");
  }
  {
    // "rtmfp:" needs the peer transport the player installs; without one
    // the connect thread fails the connect at the next frames.
    ASSERT_EQ(rtmp::peerTransportFactory(), nullptr);
    RecordingClient client;
    ConnectOptions options;
    options.securityUrl = "http://h.example/m.qpv";
    EXPECT_TRUE(list.connect(&client, "rtmfp://h.example/app", false, {}, options, &result));
    for (int i = 0; i < 2000 && client.codes.empty(); ++i) {
      list.serviceAll();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(client.codes, std::vector<std::string>{"NetConnection.Connect.Failed"});
  }
  {
    RecordingClient client;
    ConnectOptions options;
    options.urlAllowed = [](const std::string&) { return false; };
    EXPECT_FALSE(list.connect(&client, "rtmp://h.example/app", false, {}, options, &result));
    EXPECT_EQ(client.codes, std::vector<std::string>{"NetConnection.Connect.Failed"});
  }
  {
    // An http URI makes a remoting connection: connected stays false and
    // nothing is sent until a call; with nothing to carry the request the
    // call says it failed rather than vanish.
    RecordingClient client;
    ConnectOptions options;
    options.securityUrl = "http://h.example/dir/m.qpv";
    auto core = list.connect(&client, "http:gateway", false, {}, options, &result);
    ASSERT_TRUE(core);
    EXPECT_TRUE(result);
    EXPECT_TRUE(core->remotingMode());
    EXPECT_FALSE(core->isConnected());
    EXPECT_TRUE(client.codes.empty());
    EXPECT_TRUE(core->call("svc.m", nullptr, {}));
    EXPECT_TRUE(client.codes.empty());
    list.flushRemoting();
    ASSERT_EQ(client.codes, std::vector<std::string>{"NetConnection.Call.Failed"});
    EXPECT_EQ(client.statuses[0].memberText("details"), "http:gateway");
  }
}

// One connection to the Python server, serviced frame by frame.
struct Session {
  NetConnectionList list;
  RecordingClient client;
  std::shared_ptr<NetConnectionCore> core;
  explicit Session(int port, ConnectOptions options = {}) {
    bool result = false;
    core = list.connect(&client, "rtmp://127.0.0.1:" + std::to_string(port) + "/live", false, {}, options,
                        &result);
    client.core = core.get();
  }
  // Frames until the predicate holds (counted, with a pause per frame).
  template <class F>
  bool frames(F done, int limit = 1500) {
    for (int i = 0; i < limit; ++i) {
      list.serviceAll();
      if (done()) return true;
      TSafeThread::sleep(5);
    }
    return false;
  }
  bool codeSeen(const std::string& code) {
    return std::find(client.codes.begin(), client.codes.end(), code) != client.codes.end();
  }
};

TEST(NetConnectionCoreTest, ConnectCallsAndServerCommands) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  char logPath[] = "/tmp/tq-rtmp-log-XXXXXX";
  const int fd = mkstemp(logPath);
  ASSERT_GE(fd, 0);
  ::close(fd);
  RtmpPeer peer("good", logPath);
  ASSERT_GT(peer.port(), 0);
  Session s(peer.port());
  ASSERT_TRUE(s.core);
  ASSERT_TRUE(s.frames([&] { return !s.client.codes.empty(); }));
  ASSERT_EQ(s.client.codes, std::vector<std::string>{"NetConnection.Connect.Success"});
  EXPECT_EQ(s.client.statuses[0].memberText("description"), "ok");
  EXPECT_TRUE(s.core->isConnected());
  EXPECT_EQ(s.core->capabilities(), 31);
  EXPECT_EQ(s.core->protocol(), "rtmp");
  EXPECT_EQ(s.core->connectedProxyType(), "none");

  // Calls with responders number from 2; one without sends 0.
  auto echo = std::make_shared<RecordingResponder>();
  auto failing = std::make_shared<RecordingResponder>();
  auto unhandled = std::make_shared<RecordingResponder>();
  unhandled->handlesStatus = false;
  auto created = std::make_shared<RecordingResponder>();
  CommandValue arg = CommandValue::object();
  arg.set("k", CommandValue::of("v"));
  ASSERT_TRUE(s.core->call("echo", echo, {arg, CommandValue::of(3)}));
  ASSERT_TRUE(s.core->call("fail", failing, {}));
  ASSERT_TRUE(s.core->call("fail", unhandled, {}));
  ASSERT_TRUE(s.core->call("createStream", created, {}));
  ASSERT_TRUE(s.core->call("status", nullptr, {}));
  ASSERT_TRUE(s.core->call("askClient", nullptr, {}));
  ASSERT_TRUE(s.core->call("askClientReply", nullptr, {}));
  EXPECT_EQ(s.core->pendingResponderCount(), 4u);
  ASSERT_TRUE(s.frames([&] { return s.core->pendingResponderCount() == 0 && s.client.calls.size() == 2; }));
  ASSERT_EQ(echo->results.size(), 1u);
  EXPECT_EQ(echo->results[0], arg);
  ASSERT_EQ(failing->statuses.size(), 1u);
  EXPECT_EQ(failing->statuses[0].memberText("code"), "NetConnection.Call.Failed");
  ASSERT_EQ(created->results.size(), 1u);
  EXPECT_EQ(created->results[0], CommandValue::of(1));
  ASSERT_TRUE(s.frames([&] { return s.codeSeen("Custom.Status"); }));
  // The unhandled _error reached the connection's own status.
  EXPECT_EQ(std::count(s.client.codes.begin(), s.client.codes.end(), "NetConnection.Call.Failed"), 1);
  EXPECT_EQ(s.client.calls[0], (std::vector<CommandValue>{CommandValue::of("hello"), CommandValue::of(7)}));

  // The server dropping the connection: Closed, once, and the core goes.
  ASSERT_TRUE(s.core->call("drop", nullptr, {}));
  ASSERT_TRUE(s.frames([&] { return s.list.size() == 0; }));
  EXPECT_EQ(std::count(s.client.codes.begin(), s.client.codes.end(), "NetConnection.Connect.Closed"), 1);
  EXPECT_FALSE(s.core->isConnected());

  // What the server saw: the connect command first (tcUrl as passed, app,
  // the plain message), calls numbered 2, 3, 4, 5 then 0, the reply to its
  // numbered call.
  std::ifstream log(logPath);
  std::stringstream text;
  text << log.rdbuf();
  const std::string seen = text.str();
  unlink(logPath);
  EXPECT_EQ(seen.find("cmd ['connect', 1.0, {'app': 'live'"), 0u) << seen;
  EXPECT_NE(seen.find("'tcUrl': 'rtmp://127.0.0.1:" + std::to_string(peer.port()) + "/live', 'gpad': False"),
            std::string::npos);
  for (const char* c : {"['echo', 2.0, None, {'k': 'v'}, 3.0]", "['fail', 3.0, None]", "['fail', 4.0, None]",
                        "['createStream', 5.0, None]", "['status', 0.0, None]",
                        "['_result', 41.0, None, 'from client']"})
    EXPECT_NE(seen.find(c), std::string::npos) << c << "\n" << seen;
}

TEST(NetConnectionCoreTest, RefusedAndBrokenServers) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  struct Row {
    const char* mode;
    std::vector<std::string> codes;
  } rows[] = {
      {"reject", {"NetConnection.Connect.Rejected", "NetConnection.Connect.Failed"}},
      {"badversion", {"NetConnection.Connect.Failed"}},
      {"hugelen", {"NetConnection.Connect.Failed"}},
      {"zerochunk", {"NetConnection.Connect.Failed"}},
  };
  for (const Row& r : rows) {
    RtmpPeer peer(r.mode);
    ASSERT_GT(peer.port(), 0);
    Session s(peer.port());
    ASSERT_TRUE(s.core);
    ASSERT_TRUE(s.frames([&] { return s.list.size() == 0; })) << r.mode;
    EXPECT_EQ(s.client.codes, r.codes) << r.mode;
  }
  // The connect reply cut after every byte: Failed each time, until the
  // whole reply arrives and the connection comes up.
  RtmpPeer cutting("cut");
  ASSERT_GT(cutting.port(), 0);
  for (int n = 0;; ++n) {
    ASSERT_LT(n, 400);
    Session s(cutting.port());
    ASSERT_TRUE(s.frames([&] { return !s.client.codes.empty(); })) << n;
    if (s.client.codes[0] == "NetConnection.Connect.Success") {
      EXPECT_GT(n, 50);
      break;
    }
    ASSERT_TRUE(s.frames([&] { return s.list.size() == 0; })) << n;
    EXPECT_EQ(s.client.codes, std::vector<std::string>{"NetConnection.Connect.Failed"}) << n;
  }
  // Nothing listening: Failed, after every attempt of the order.
  Session none(1);
  ASSERT_TRUE(none.core);
  ASSERT_TRUE(none.frames([&] { return none.list.size() == 0; }));
  EXPECT_EQ(none.client.codes, std::vector<std::string>{"NetConnection.Connect.Failed"});
}

TEST(NetConnectionCoreTest, StrayAndMalformedCommandsAreDropped) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  RtmpPeer peer("stray");
  ASSERT_GT(peer.port(), 0);
  Session s(peer.port());
  ASSERT_TRUE(s.frames([&] { return s.core->isConnected(); }));
  // A stray _result, a non-number transaction, a non-string name and a
  // body of two bytes: no event, the connection stays, later calls work.
  for (int i = 0; i < 20; ++i) s.list.serviceAll(), TSafeThread::sleep(5);
  auto echo = std::make_shared<RecordingResponder>();
  ASSERT_TRUE(s.core->call("echo", echo, {CommandValue::of("x")}));
  ASSERT_TRUE(s.frames([&] { return !echo->results.empty(); }));
  EXPECT_EQ(s.client.codes, std::vector<std::string>{"NetConnection.Connect.Success"});
  EXPECT_TRUE(s.core->isConnected());
}

TEST(NetConnectionCoreTest, ObjectEncodingMismatchFailsTheConnect) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  RtmpPeer peer("good");
  ASSERT_GT(peer.port(), 0);
  ConnectOptions options;
  options.objectEncoding = 3;  // the server answers 0
  Session s(peer.port(), options);
  ASSERT_TRUE(s.frames([&] { return s.list.size() == 0; }));
  ASSERT_EQ(s.client.codes, std::vector<std::string>{"NetConnection.Connect.Failed"});
  EXPECT_EQ(s.client.statuses[0].memberText("description"), "objectEncoding error");
}

TEST(NetConnectionCoreTest, CommandFloodClosesTheConnection) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  RtmpPeer peer("good");
  ASSERT_GT(peer.port(), 0);
  Session s(peer.port());
  ASSERT_TRUE(s.frames([&] { return s.core->isConnected(); }));
  // 1,200 commands of 60 KB (72 MB) arrive faster than 16 a frame are
  // taken: past the channel's 64 MiB the connection closes. No frames run
  // meanwhile, so nothing is drained.
  ASSERT_TRUE(s.core->call("flood", nullptr, {CommandValue::of(1200)}));
  for (int i = 0; i < 3000 && s.core->transport()->isOpen(); ++i) TSafeThread::sleep(5);
  EXPECT_FALSE(s.core->transport()->isOpen());
  EXPECT_LE(s.core->commandChannel()->incomingBytes(), rtmp::RtmpStream::kDefaultIncomingByteLimit);
  ASSERT_TRUE(s.frames([&] { return s.list.size() == 0; }, 3000));
  EXPECT_TRUE(s.codeSeen("NetConnection.Connect.Closed"));
}

TEST(NetConnectionCoreTest, CloseInsideAStatusHandlerDoesNothing) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  RtmpPeer peer("good");
  ASSERT_GT(peer.port(), 0);
  Session s(peer.port());
  s.client.closeInside = true;
  ASSERT_TRUE(s.frames([&] { return s.core->isConnected(); }));
  EXPECT_TRUE(s.core->transport()->isOpen());
  s.client.closeInside = false;
  s.core->close();
  EXPECT_EQ(s.client.codes,
            (std::vector<std::string>{"NetConnection.Connect.Success", "NetConnection.Connect.Closed"}));
  ASSERT_TRUE(s.frames([&] { return s.list.size() == 0; }));
  EXPECT_EQ(s.client.codes.size(), 2u);  // the drop is not reported again
}

TEST(NetConnectionCoreTest, RemoteSharedObjectMessagesOverTheConnection) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  RtmpPeer peer("good");
  ASSERT_GT(peer.port(), 0);
  Session s(peer.port());
  amf::SharedObjectConnection& so = *s.core;
  EXPECT_FALSE(so.alive());  // not before the connect answer
  ASSERT_TRUE(s.frames([&] { return s.core->isConnected(); }));
  EXPECT_TRUE(so.alive());
  EXPECT_EQ(so.objectEncoding(), 0);
  EXPECT_EQ(so.uri(), "rtmp://127.0.0.1:" + std::to_string(peer.port()) + "/live");
  // The server echoes what it gets: both reach the client, in order.
  so.sendMessage(19, {0, 2, 's', 'o', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0});
  so.sendMessage(16, {0, 0, 2, 's', 'o'});
  so.sendMessage(20, {1, 2, 3});  // not a shared object message: not sent
  ASSERT_TRUE(s.frames([&] { return s.client.sharedObjectMessages.size() == 2; }));
  EXPECT_EQ(s.client.sharedObjectMessages[0].first, 19);
  EXPECT_EQ(s.client.sharedObjectMessages[0].second.size(), 21u);
  EXPECT_EQ(s.client.sharedObjectMessages[1].first, 16);
  s.core->close();
  EXPECT_FALSE(so.alive());
}

TEST(NetConnectionCoreTest, LoopbackConnectionSurvivesANetworkChange) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  RtmpPeer peer("good");
  ASSERT_GT(peer.port(), 0);
  Session s(peer.port());
  ASSERT_TRUE(s.frames([&] { return s.core->isConnected(); }));
  s.core->transport()->networkChanged();
  s.list.serviceAll();
  EXPECT_EQ(s.client.codes,
            (std::vector<std::string>{"NetConnection.Connect.Success", "NetConnection.Connect.NetworkChange"}));
  EXPECT_TRUE(s.core->transport()->isOpen());
  auto echo = std::make_shared<RecordingResponder>();
  ASSERT_TRUE(s.core->call("echo", echo, {CommandValue::of(1)}));
  EXPECT_TRUE(s.frames([&] { return !echo->results.empty(); }));
}

TEST(NetConnectionCoreTest, StatusCodesFromTransportThreadsInOrder) {
  NetConnectionList list;
  RecordingClient client;
  bool result = false;
  auto core = list.connect(&client, "", true, {}, {}, &result);
  ASSERT_TRUE(core);
  core->queueStatusCode("A.One");
  core->queueStatusCode("A.Two");
  list.serviceAll();
  ASSERT_EQ(client.codes, (std::vector<std::string>{"NetConnection.Connect.Success", "A.One", "A.Two"}));
  EXPECT_EQ(client.statuses[1].memberText("level"), "status");
}

// With telemetry, each connection's receive work of a frame is a span: its
// commands, then its shared object messages; without it none is opened.
TEST(NetConnectionCoreTest, EachFramesReceiveWorkIsTimed) {
  tq::testing::SpanNamesOutlet outlet;
  NetConnectionList list;
  RecordingClient client;
  bool result = false;
  auto core = list.connect(&client, "", true, {}, {}, &result);
  ASSERT_TRUE(core);
  list.serviceAll();
  EXPECT_TRUE(outlet.spans.empty());
  list.telemetry = &outlet;
  list.serviceAll();
  EXPECT_EQ(outlet.spans, (std::vector<std::string>{".network.receive.command", ".network.receive.data",
                                                     ".network.recieve.container", ".network.receive.media"}));
  outlet.on = false;
  list.serviceAll();
  EXPECT_EQ(outlet.spans.size(), 4u);
}

TEST(NetConnectionCoreTest, ShutdownClosesEveryConnection) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  RtmpPeer peer("good");
  ASSERT_GT(peer.port(), 0);
  NetConnectionList list;
  RecordingClient clients[3];
  for (RecordingClient& c : clients) {
    bool result = false;
    ASSERT_TRUE(list.connect(&c, "rtmp://127.0.0.1:" + std::to_string(peer.port()) + "/live", false, {}, {},
                             &result));
  }
  for (int i = 0; i < 1500 && clients[2].codes.empty(); ++i) list.serviceAll(), TSafeThread::sleep(5);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(list.closeAllAtShutdown());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(9000));
  EXPECT_EQ(list.size(), 0u);
  EXPECT_EQ(list.closing().size(), 0u);
}

// What a server stream hands its listener, in order.
struct RecordingStream final : ServerStreamListener {
  void streamStatus(const CommandValue& info) override {
    events.push_back("status " + info.memberText("code"));
    infos.push_back(info);
  }
  void streamData(const uint8_t* payload, uint32_t length, uint32_t) override {
    std::vector<CommandValue> values;
    readAmf0Values(payload, length, 8, &values);
    events.push_back("data " + (values.empty() ? std::string() : values[0].text));
  }
  void streamMedia(rtmp::MediaMessage* m) override {
    ++media[m->kind()];
    m->release();
  }
  void streamControl(int type) override { controls.push_back(type); }
  void streamServerTime(uint32_t ms, bool resumed) override { serverTimes.emplace_back(ms, resumed); }
  void streamReception(bool active) override { receptions.push_back(active); }
  void streamStopped() override { events.push_back("stopped"); }
  bool queueMediaMessage(rtmp::MediaMessage* m, bool wake) override {
    if (!takesPipeline) return false;
    EXPECT_TRUE(wake);
    pipeline.emplace_back(m->type(), m->data()[1]);
    m->release();
    return true;
  }
  void keepAliveForFrame(NetKeepAlive&) override { ++keptAlive; }
  NetStreamPeer* scriptPeer() override { return reinterpret_cast<NetStreamPeer*>(this); }
  void streamEnded() override {
    if (endings) endings->push_back(name);
  }
  std::vector<std::string>* endings = nullptr;
  std::string name;
  int keptAlive = 0;
  bool takesPipeline = true;
  std::vector<std::pair<int, int>> pipeline;  // type, second payload byte
  std::vector<std::pair<uint32_t, bool>> serverTimes;
  std::vector<bool> receptions;
  std::vector<std::string> events;
  std::vector<CommandValue> infos;
  int media[2] = {};
  std::vector<int> controls;
};

std::string fileText(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A log file for the server, removed with the test.
struct ServerLog {
  ServerLog() {
    const int fd = mkstemp(path);
    if (fd >= 0) ::close(fd);
  }
  ~ServerLog() { unlink(path); }
  char path[32] = "/tmp/tq-rtmp-log-XXXXXX";
};

// The Python server, a connection to it and one stream that has its id.
struct StreamSession {
  explicit StreamSession(const char* mode, const std::string& log = {}) : peer(mode, log) {
    if (peer.port() <= 0) return;
    s = std::make_unique<Session>(peer.port());
    if (!s->frames([&] { return s->codeSeen("NetConnection.Connect.Success"); })) return;
    stream = std::make_unique<ServerStream>(s->core, &heard);
    ready = s->frames([&] { return stream->id() == 1; });
  }
  RtmpPeer peer;
  std::unique_ptr<Session> s;
  RecordingStream heard;
  std::unique_ptr<ServerStream> stream;
  bool ready = false;
};

TEST(ServerStreamTest, PlaysWhatTheServerSendsOnItsIdAndDeletesItself) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  ServerLog log;
  {
    RtmpPeer peer("serve", log.path);
    ASSERT_GT(peer.port(), 0);
    Session s(peer.port());
    ASSERT_TRUE(s.frames([&] { return s.codeSeen("NetConnection.Connect.Success"); }));
    RecordingStream heard;
    auto stream = std::make_unique<ServerStream>(s.core, &heard);
    EXPECT_EQ(stream->id(), 0);
    EXPECT_EQ(s.core->streamCount(), 1u);
    // Queued before the id is known: it leaves once the server gave one.
    ASSERT_TRUE(stream->command("play", {CommandValue::of("clip")}));
    ASSERT_TRUE(s.frames([&] {
      return std::count(heard.controls.begin(), heard.controls.end(), 1) == 1 && heard.events.size() >= 7;
    }));
    EXPECT_EQ(stream->id(), 1);
    EXPECT_EQ(heard.events,
              (std::vector<std::string>{"status NetStream.Play.Reset", "status NetStream.Play.Start",
                                        "data |RtmpSampleAccess", "data onMetaData", "data onTextData",
                                        "data onPlayStatus", "status NetStream.Play.Stop"}));
    // Stream Is Recorded, Stream Begin, then (after the stop) the end.
    EXPECT_EQ(heard.controls, (std::vector<int>{4, 0, 1}));
    EXPECT_EQ(heard.media[0], 10);
    EXPECT_EQ(heard.media[1], 0);
    EXPECT_EQ(stream->bytesReceived(0), 10u * 441u);
    // A status the server sends for the stream's command.
    ASSERT_TRUE(stream->command("seek", {CommandValue::of(1500)}));
    ASSERT_TRUE(s.frames([&] { return heard.events.size() >= 9; }));
    EXPECT_EQ(heard.events[7], "status NetStream.Seek.Notify");
    EXPECT_EQ(heard.events[8], "status NetStream.Play.Start");
    // Damaged messages on the stream are dropped or handed on as they
    // are (a data message's values are its reader's business).
    RecordingStream second;
    auto missing = std::make_unique<ServerStream>(s.core, &second);
    ASSERT_TRUE(missing->command("play", {CommandValue::of("missing")}));
    ASSERT_TRUE(s.frames([&] { return !second.events.empty() && second.events.back()[0] == 's'; }));
    EXPECT_EQ(missing->id(), 2);
    EXPECT_EQ(second.events, (std::vector<std::string>{"data ", "status NetStream.Play.StreamNotFound"}));
    EXPECT_EQ(s.core->transport()->pendingCount(), 1u);
    stream->closeStream();
    stream.reset();
    EXPECT_EQ(s.core->streamCount(), 1u);
    // The connection's calls still go (the echo proves the stream's last
    // commands reached the server before it).
    auto echo = std::make_shared<RecordingResponder>();
    ASSERT_TRUE(s.core->call("echo", echo, {CommandValue::of("after")}));
    missing.reset();
    EXPECT_EQ(s.core->streamCount(), 0u);
    ASSERT_TRUE(s.frames([&] { return !echo->results.empty(); }));
  }
  const std::string seen = fileText(log.path);
  for (const char* c : {"['createStream', 2.0, None]", "['play', 0.0, None, 'clip'] on 1",
                        "['createStream', 3.0, None]", "['play', 0.0, None, 'missing'] on 2",
                        "['seek', 0.0, None, 1500.0] on 1", "['closeStream', 0.0, None] on 1",
                        "['deleteStream', 0.0, None, 1.0]\n"})
    EXPECT_NE(seen.find(c), std::string::npos) << c << "\n" << seen;
  EXPECT_LT(seen.find("'closeStream'"), seen.find("'deleteStream'")) << seen;
}

TEST(ServerStreamTest, MessagesBeforeTheStreamWaitAndAudioIsDropped) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  // The server sends 300 data messages of 8 KB and one audio message for
  // stream 7 before any stream exists: the newest data (within the 1 MiB
  // pending bound) waits for it; the audio is gone.
  RtmpPeer peer("pending");
  ASSERT_GT(peer.port(), 0);
  Session s(peer.port());
  ASSERT_TRUE(s.frames([&] { return s.codeSeen("NetConnection.Connect.Success"); }));
  ASSERT_TRUE(s.frames([&] { return s.core->transport()->pendingCount() >= 100; }));
  RecordingStream heard[7];
  std::vector<std::unique_ptr<ServerStream>> streams;
  for (RecordingStream& h : heard) streams.push_back(std::make_unique<ServerStream>(s.core, &h));
  ASSERT_TRUE(s.frames([&] { return streams[6]->id() == 7 && heard[6].events.size() >= 100; }));
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(streams[size_t(i)]->id(), i + 1);
    EXPECT_TRUE(heard[i].events.empty());
  }
  EXPECT_LE(heard[6].events.size(), 130u);
  for (const std::string& e : heard[6].events) EXPECT_EQ(e, "data x");
  EXPECT_EQ(heard[6].media[0], 0);
  EXPECT_EQ(s.core->transport()->pendingCount(), 0u);
}

rtmp::MediaMessage* streamMessage(uint8_t type, const std::vector<uint8_t>& bytes, uint32_t streamId = 1) {
  auto* m = new rtmp::MediaMessage(uint32_t(bytes.size()));
  m->setLength(uint32_t(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), m->data());
  m->setType(type);
  m->setStreamId(streamId);
  return m;
}

// A peer flow as the stream sees it.
struct FakeFlow final : rtmp::StreamFlow {
  double deliveryRatio() override { return 0.75; }
  int deliveryMode() override { return mode; }
  void setDeliveryMode(int m) override {
    mode = m;
    ++changes;
  }
  int mode = 0;
  int changes = 0;
};

// Direct playback: data, sound and pictures wait in the stream's channels
// for the frame's service. Buffered playback: sound, pictures and data go
// to the pipeline as they are read (a listener that does not take one
// leaves it to its channel); other types use the channels in both.
TEST(ServerStreamTest, RoutedMessagesGoToTheChannelOrThePipeline) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  RtmpPeer peer("serve");
  ASSERT_GT(peer.port(), 0);
  Session s(peer.port());
  ASSERT_TRUE(s.frames([&] { return s.codeSeen("NetConnection.Connect.Success"); }));
  RecordingStream heard;
  ServerStream stream(s.core, &heard);
  ASSERT_TRUE(s.frames([&] { return stream.id() == 1; }));
  constexpr int kPipeline = 9, kDropped = -1;
  struct Row {
    uint8_t type;
    std::vector<uint8_t> bytes;
    int direct;          // the channel it lands on, or dropped
    int buffered;        // the same, or the pipeline
    uint8_t secondByte;  // of what lands
  } rows[] = {
      {9, {0x17, 1, 0, 0, 0}, 1, kPipeline, 2},  // an AVC end of sequence sent as type 1
      {41, {0x17, 1, 0, 0, 0}, 1, kPipeline, 2},
      {9, {0x17, 1, 0, 0, 0, 0}, 1, kPipeline, 1},  // six bytes: a sequence packet as it is
      {9, {0x12, 1, 0, 0, 0}, 1, kPipeline, 1},     // not AVC
      {8, {0x0F, 1, 2}, 0, kDropped, 1},            // format 15, short: nothing to play
      {8, {0x0F, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0, kPipeline, 1},
      {8, {0xAF, 1}, 0, kPipeline, 1},
      {18, {2, 3}, 2, kPipeline, 3},
      {15, {0, 4}, 2, kPipeline, 4},
      {50, {2, 5}, 2, kPipeline, 5},
      {20, {2, 6}, 2, 2, 6},  // a command on the stream
      {60, {1, 2}, 2, 2, 2},  // an unknown type with the data
      {23, {1, 3}, 3, 3, 3},
  };
  for (bool buffered : {false, true}) {
    stream.setPipelined(buffered);
    for (const Row& r : rows) {
      heard.pipeline.clear();
      s.core->routeStreamMessage(streamMessage(r.type, r.bytes));
      const int want = buffered ? r.buffered : r.direct;
      for (int k = 0; k < 4; ++k) {
        rtmp::MediaMessage* m = stream.channel(k)->takeReceived(-1);
        EXPECT_EQ(m != nullptr, k == want) << int(r.type) << " kind " << k << " buffered " << buffered;
        if (m) {
          EXPECT_EQ(m->data()[1], r.secondByte) << int(r.type);
        }
        rtmp::MediaMessage::safeRelease(m);
      }
      EXPECT_EQ(heard.pipeline.size(), want == kPipeline ? 1u : 0u) << int(r.type) << " buffered " << buffered;
      if (!heard.pipeline.empty()) {
        EXPECT_EQ(heard.pipeline[0], std::make_pair(int(r.type), int(r.secondByte)));
      }
    }
  }
  // A pipeline that does not take a message leaves it to the stream.
  heard.takesPipeline = false;
  s.core->routeStreamMessage(streamMessage(18, {2, 7}));
  rtmp::MediaMessage* kept = stream.channel(2)->takeReceived(-1);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->data()[1], 7);
  kept->release();
  // Another id is none of this stream's.
  rtmp::MediaMessage* other = streamMessage(18, {2, 0, 0}, 2);
  EXPECT_FALSE(s.core->routeStreamMessage(other));
  other->release();
}

// Messages a peer flow carries: the stream keeps the flow's loss as its
// quality figure for sound and pictures, and asks the flow for delivery as
// they arrive only for speech and AVC pictures played direct. A flow bound
// to a stream delivers to it whatever id its messages carry, and its
// protocol control messages are the connection's.
TEST(ServerStreamTest, PeerFlowsSetTheStreamsQualityAndTheirDeliveryOrder) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  StreamSession t("serve");
  ASSERT_TRUE(t.ready);
  struct Row {
    bool buffered;
    uint8_t type;
    std::vector<uint8_t> bytes;
    int mode;  // the flow's mode after the message (it starts at `from`)
    int from;
  } rows[] = {
      {false, 8, {0xB2, 0, 0, 0, 0, 0}, 1, 0},  // Speex
      {false, 8, {0x72, 0, 0, 0, 0, 0}, 1, 0},  // G.711
      {false, 8, {0x82, 0, 0, 0, 0, 0}, 1, 0},
      {false, 8, {0xAF, 1, 0, 0, 0, 0}, 0, 1},  // AAC: in order
      {false, 8, {0xB2, 0, 0, 0, 0}, 0, 0},     // too short to tell
      {true, 8, {0xB2, 0, 0, 0, 0, 0}, 0, 1},   // buffered: in order
      {false, 9, {0x17, 1, 0, 0, 0, 0}, 1, 0},
      {false, 9, {0x12, 0, 0}, 0, 1},
      {true, 9, {0x17, 1, 0, 0, 0, 0}, 0, 1},
      {false, 18, {2, 0}, 1, 1},  // data leaves it
  };
  for (const Row& r : rows) {
    FakeFlow flow;
    flow.mode = r.from;
    t.stream->setPipelined(r.buffered);
    ASSERT_TRUE(t.s->core->routeStreamMessage(streamMessage(r.type, r.bytes), &flow));
    EXPECT_EQ(flow.mode, r.mode) << int(r.type) << " " << int(r.bytes[0]);
    EXPECT_LE(flow.changes, 1);
  }
  EXPECT_DOUBLE_EQ(t.stream->flowQuality(0), 0.25);
  EXPECT_DOUBLE_EQ(t.stream->flowQuality(1), 0.25);
  t.heard.pipeline.clear();
  for (int k = 0; k < 4; ++k)
    while (rtmp::MediaMessage* m = t.stream->channel(k)->takeReceived(-1)) m->release();
  // Through the connection as the peer glue hands messages on: a data
  // message on id 0 reaches the bound stream, Stream Begin for stream 1
  // reaches it as the receive loop's would.
  t.stream->setPipelined(false);
  FakeFlow flow;
  t.s->core->transport()->receiveFromFlow(streamMessage(18, {2, 8}, 0), &flow, 1);
  rtmp::MediaMessage* m = t.stream->channel(2)->takeReceived(-1);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->data()[1], 8);
  m->release();
  t.s->core->transport()->receiveFromFlow(streamMessage(4, {0, 0, 0, 0, 0, 1}, 0), &flow, 0);
  t.s->list.serviceAll();
  EXPECT_EQ(t.heard.controls, std::vector<int>{0});
  EXPECT_TRUE(t.s->core->transport()->isOpen());
}

TEST(ServerStreamTest, EventsPostedFromOtherThreadsReachTheirStreamAtTheNextFrame) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  RtmpPeer peer("serve");
  ASSERT_GT(peer.port(), 0);
  Session s(peer.port());
  ASSERT_TRUE(s.frames([&] { return s.codeSeen("NetConnection.Connect.Success"); }));
  RecordingStream heard, goneHeard;
  ServerStream stream(s.core, &heard);
  auto gone = std::make_unique<ServerStream>(s.core, &goneHeard);
  ASSERT_TRUE(s.frames([&] { return stream.id() == 1 && gone->id() == 2; }));
  const size_t before = s.client.codes.size();
  std::thread poster([&] {
    s.core->postStreamStatus(&stream, "NetStream.Custom.One", "status", {{"extra", CommandValue::of(5)}});
    s.core->postStreamStatus(gone.get(), "NetStream.Custom.Gone", "error");
    s.core->postStatusEvent("NetStream.Connect.Success", "status", &stream);
    // A group event: no group here to name.
    s.core->postStatusEvent("NetGroup.Neighbor.Connect", "status", &stream);
    s.core->postStatusEvent("NetStream.Connect.Closed", "status", gone.get());
    s.core->postStreamStatus(&stream, "NetStream.Custom.Two", "error");
  });
  poster.join();
  // Nothing before the frame; the stream that went takes its events along.
  EXPECT_TRUE(heard.events.empty());
  gone.reset();
  s.list.serviceAll();
  EXPECT_EQ(heard.events, (std::vector<std::string>{"status NetStream.Custom.One", "status NetStream.Custom.Two"}));
  EXPECT_EQ(heard.infos[0].member("extra") ? *heard.infos[0].member("extra") : CommandValue(), CommandValue::of(5));
  EXPECT_EQ(heard.infos[1].memberText("level"), "error");
  EXPECT_TRUE(goneHeard.events.empty());
  // The connection hears the event about its live stream, named by id
  // and handed to the client with that stream (whose script object takes
  // the id's place); the one about the stream that went and the group's
  // are dropped.
  ASSERT_EQ(s.client.codes.size(), before + 1);
  EXPECT_EQ(s.client.codes.back(), "NetStream.Connect.Success");
  const CommandValue* id = s.client.statuses.back().member("stream");
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, CommandValue::of(1));
  EXPECT_EQ(s.client.aboutStreams, std::vector<ServerStream*>{&stream});
}

// User control events about a stream reach it at the next frame, before
// the status that followed them: buffer events, the end of a live stream,
// and the server's times (44 only from a server whose connections outlive
// their transport; a short 43 clears the stream's event flag, a short 44
// or 45 is nothing); other ids, unknown and negative types are ignored.
TEST(ServerStreamTest, UserControlEventsReachTheStreamInOrder) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  struct Row {
    const char* mode;
    std::vector<std::pair<uint32_t, bool>> times;
    uint32_t eventValue;
  } rows[] = {
      {"serve", {{1500, false}, {3500, false}}, 0},
      {"outlives", {{1500, false}, {2500, true}, {3500, false}}, 2500},
  };
  for (const Row& r : rows) {
    StreamSession t(r.mode);
    ASSERT_TRUE(t.ready) << r.mode;
    t.stream->setEventFlag();
    ASSERT_TRUE(t.stream->command("play", {CommandValue::of("controls")}));
    ASSERT_TRUE(t.s->frames([&] { return !t.heard.events.empty(); })) << r.mode;
    EXPECT_EQ(t.heard.events, std::vector<std::string>{"status NetStream.Play.Start"}) << r.mode;
    EXPECT_EQ(t.heard.controls, (std::vector<int>{31, 32, 2})) << r.mode;
    EXPECT_EQ(t.heard.serverTimes, r.times) << r.mode;
    EXPECT_FALSE(t.stream->eventFlag()) << r.mode;
    EXPECT_EQ(t.stream->eventValue(), r.eventValue) << r.mode;
    EXPECT_TRUE(t.s->core->transport()->isOpen()) << r.mode;
  }
}

// While the receive thread is suspended nothing it has not read reaches
// script, and the streams hear that reception stopped, then resumed.
TEST(ServerStreamTest, ASuspendedReceiveThreadTellsTheStreams) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  StreamSession t("serve");
  ASSERT_TRUE(t.ready);
  Session& s = *t.s;
  ThreadControl* receive = s.core->transport()->receiveControl();
  receive->markForSuspending();
  // A failed check below still lets the thread go on (and end).
  struct Resume {
    ThreadControl* thread;
    ~Resume() { thread->resume(); }
  } resumeAtEnd{receive};
  // The answer wakes the thread, which stops before it reads it.
  auto echo = std::make_shared<RecordingResponder>();
  ASSERT_TRUE(s.core->call("echo", echo, {CommandValue::of(1)}));
  ASSERT_TRUE(s.frames([&] { return !t.heard.receptions.empty(); }));
  EXPECT_FALSE(t.stream->receptionActive());
  EXPECT_EQ(t.heard.receptions, std::vector<bool>{false});
  s.list.serviceAll();
  EXPECT_TRUE(echo->results.empty());
  receive->resume();
  ASSERT_TRUE(s.frames([&] { return !echo->results.empty(); }));
  EXPECT_EQ(t.heard.receptions, (std::vector<bool>{false, true}));
  EXPECT_TRUE(t.stream->receptionActive());
}

// Closing the connection ends a receive thread parked while the
// application is away, without waiting for the resume.
TEST(ServerStreamTest, ASuspendedReceiveThreadEndsWhenTheConnectionCloses) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  StreamSession t("serve");
  ASSERT_TRUE(t.ready);
  Session& s = *t.s;
  ThreadControl* receive = s.core->transport()->receiveControl();
  receive->markForSuspending();
  struct Resume {
    ThreadControl* thread;
    ~Resume() {
      if (thread) thread->resume();
    }
  } resumeAtEnd{receive};
  auto echo = std::make_shared<RecordingResponder>();
  ASSERT_TRUE(s.core->call("echo", echo, {CommandValue::of(1)}));
  ASSERT_TRUE(s.frames([&] { return !t.heard.receptions.empty(); }));
  rtmp::RtmpConnection* transport = s.core->transport();
  transport->close(1);
  const auto start = std::chrono::steady_clock::now();
  while (!transport->threadsStopped() && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
    TSafeThread::sleep(5);
  // The service below reaps the closed connection, its thread control with
  // it: no resume after that (a thread that failed to stop gets one now).
  const bool stopped = transport->threadsStopped();
  resumeAtEnd.thread = nullptr;
  if (!stopped) receive->resume();
  EXPECT_TRUE(stopped);
  // Nothing it read before the pause was handed on.
  s.list.serviceAll();
  EXPECT_TRUE(echo->results.empty());
  EXPECT_EQ(t.heard.receptions, std::vector<bool>{false});
}

// Each frame's service asks the client and every stream to keep their
// script objects for its length; a stream made inside it is asked at once.
TEST(ServerStreamTest, TheFrameServiceKeepsTheClientAndStreamsAlive) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  StreamSession t("serve");
  ASSERT_TRUE(t.ready);
  Session& s = *t.s;
  const int client = s.client.keptAlive, stream = t.heard.keptAlive;
  EXPECT_GT(client, 0);
  s.list.serviceAll();
  s.list.serviceAll();
  EXPECT_EQ(s.client.keptAlive, client + 2);
  EXPECT_EQ(t.heard.keptAlive, stream + 2);
  RecordingStream madeInside;
  std::unique_ptr<ServerStream> made;
  s.client.onStatusHook = [&] {
    if (!made) made = std::make_unique<ServerStream>(s.core, &madeInside);
  };
  s.core->postStatusEvent("NetConnection.Custom", "status");
  s.list.serviceAll();
  ASSERT_TRUE(made);
  EXPECT_EQ(madeInside.keptAlive, 1);
  EXPECT_EQ(s.list.keepAliveWindow(), nullptr);
  // Outside the service nothing is kept.
  RecordingStream madeOutside;
  ServerStream outside(s.core, &madeOutside);
  EXPECT_EQ(madeOutside.keptAlive, 0);
  s.client.onStatusHook = nullptr;
}

// The connection's end ends its streams newest first, each once: a
// stream whose owner still holds it (its script object alive) included,
// which then names no script object and sends nothing; the owner's later
// delete sends no "deleteStream". A second pass, and a connection without
// streams, end nothing.
TEST(ServerStreamTest, TheConnectionEndsItsStreamsNewestFirst) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  ServerLog log;
  {
    StreamSession t("serve", log.path);
    ASSERT_TRUE(t.ready);
    Session& s = *t.s;
    std::vector<std::string> ended;
    RecordingStream b, c;
    t.heard.name = "A", b.name = "B", c.name = "C";
    t.heard.endings = b.endings = c.endings = &ended;
    auto second = std::make_unique<ServerStream>(s.core, &b);
    auto third = std::make_unique<ServerStream>(s.core, &c);
    ASSERT_TRUE(s.frames([&] { return third->id() == 3; }));
    EXPECT_NE(t.stream->scriptPeer(), nullptr);
    s.core->deleteStreams();
    EXPECT_EQ(ended, (std::vector<std::string>{"C", "B", "A"}));
    EXPECT_EQ(s.core->streamCount(), 0u);
    for (ServerStream* gone : {t.stream.get(), second.get(), third.get()}) {
      EXPECT_TRUE(gone->ended());
      EXPECT_EQ(gone->scriptPeer(), nullptr);
      EXPECT_FALSE(gone->command("play", {CommandValue::of("clip")}));
    }
    s.core->deleteStreams();
    EXPECT_EQ(ended.size(), 3u);
    second.reset();
    third.reset();
    t.stream.reset();
    // The connection itself still works.
    auto echo = std::make_shared<RecordingResponder>();
    ASSERT_TRUE(s.core->call("echo", echo, {CommandValue::of("after")}));
    ASSERT_TRUE(s.frames([&] { return !echo->results.empty(); }));
  }
  EXPECT_EQ(fileText(log.path).find("deleteStream"), std::string::npos) << fileText(log.path);

  NetConnectionList list;
  RecordingClient client;
  bool result = false;
  auto local = list.connect(&client, "", true, {}, {}, &result);
  ASSERT_TRUE(local);
  local->deleteStreams();
  EXPECT_EQ(local->streamCount(), 0u);
}

// A stop asked for from another thread closes the stream at the next
// frame service, after the frame's messages: its "closeStream" reaches the
// server, and the stream may play again.
TEST(ServerStreamTest, AStopRequestClosesTheStreamAtTheNextFrame) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  ServerLog log;
  {
    StreamSession t("serve", log.path);
    ASSERT_TRUE(t.ready);
    Session& s = *t.s;
    RecordingStream& heard = t.heard;
    ServerStream& stream = *t.stream;
    std::thread([&] { stream.requestStop(); }).join();
    EXPECT_TRUE(stream.stopPending());
    EXPECT_TRUE(heard.events.empty());
    s.list.serviceAll();
    EXPECT_FALSE(stream.stopPending());
    EXPECT_EQ(heard.events, std::vector<std::string>{"stopped"});
    s.list.serviceAll();
    EXPECT_EQ(heard.events.size(), 1u);
    const char* close = "['closeStream', 0.0, None] on 1";
    EXPECT_TRUE(s.frames([&] { return fileText(log.path).find(close) != std::string::npos; })) << fileText(log.path);
    // Played again, the stream starts anew.
    ASSERT_TRUE(stream.command("play", {CommandValue::of("controls")}));
    ASSERT_TRUE(s.frames([&] { return heard.events.size() == 2; }));
    EXPECT_EQ(heard.events[1], "status NetStream.Play.Start");
  }
}

// Sound and pictures a server sends on the connection's own id have no
// stream to play them: they are dropped as they come, so a long play that
// way never fills the command channel, and the connection's commands go
// on.
TEST(ServerStreamTest, MediaOnTheConnectionsIdIsDroppedNotKept) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  RtmpPeer peer("serve");
  ASSERT_GT(peer.port(), 0);
  Session s(peer.port());
  ASSERT_TRUE(s.frames([&] { return s.codeSeen("NetConnection.Connect.Success"); }));
  // 2 x 600 messages of 60000 bytes: over the channel's 64 MiB.
  ASSERT_TRUE(s.core->call("mediaOnZero", nullptr, {CommandValue::of(600)}));
  ASSERT_TRUE(s.frames([&] { return s.codeSeen("Custom.Status"); }, 6000));
  EXPECT_EQ(s.core->commandChannel()->unreadDropped(), 1200u);
  EXPECT_EQ(s.core->commandChannel()->incomingBytes(), 0u);
  EXPECT_TRUE(s.core->transport()->isOpen());
  EXPECT_FALSE(s.codeSeen("NetConnection.Connect.Closed"));
}

TEST(ServerStreamTest, AConnectionThatEndsDetachesItsStreams) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  RtmpPeer peer("serve");
  ASSERT_GT(peer.port(), 0);
  Session s(peer.port());
  ASSERT_TRUE(s.frames([&] { return s.codeSeen("NetConnection.Connect.Success"); }));
  RecordingStream heard;
  auto stream = std::make_unique<ServerStream>(s.core, &heard);
  ASSERT_TRUE(s.frames([&] { return stream->id() == 1; }));
  // The server drops the connection: the core reports it and leaves; the
  // stream sends nothing more and can still be destroyed.
  ASSERT_TRUE(s.core->call("drop", nullptr, {}));
  ASSERT_TRUE(s.frames([&] { return s.list.size() == 0; }));
  EXPECT_EQ(s.core->streamCount(), 0u);
  EXPECT_FALSE(stream->command("play", {CommandValue::of("clip")}));
  stream.reset();
  EXPECT_TRUE(heard.events.empty());
}

// A group's native half as the connection sees it, recording its events.
struct RecordingGroup final : NetGroupTarget {
  explicit RecordingGroup(int32_t id) : id(id) {}
  int32_t groupId() override { return id; }
  bool alive() override { return live; }
  void raiseStatus(const CommandValue& info) override { infos.push_back(info); }
  int32_t id;
  bool live = true;
  std::vector<CommandValue> infos;
};

struct RecordingGlue final : PeerGlue {
  bool groupsReady() override { return ready; }
  void sendPeerInfo() override { ++peerInfoSent; }
  int32_t acceptedPeerStreams() override { return accepted; }
  void reject(IncomingPeer& peer) override { rejected.push_back(peer.peerId); }
  bool accept(IncomingPeer& peer, ServerStream&) override {
    ++accepted;
    acceptedIds.push_back(peer.peerId);
    return direct;
  }
  void closeTransport(int how) override { closes.push_back(how); }
  bool ready = false;
  bool direct = true;
  int32_t accepted = 0;
  int peerInfoSent = 0;
  std::vector<std::string> rejected, acceptedIds;
  std::vector<int> closes;
};

DeferredNetEvent groupEvent(int32_t kind, NetGroupTarget* group, const char* code) {
  DeferredNetEvent e;
  e.kind = kind;
  e.group = group;
  e.code = code;
  return e;
}

// Group events carry their kind's fields, in order, decoded from the
// connection's object encoding (AMF3 here); a cut value still raises its
// event; a posting's id is the hex SHA-256 of its bytes; a group that went
// or whose script object is gone drops its events; the connection's events
// about a group name it, and an unknown first field drops the event but a
// success still connects.
TEST(DeferredEventsTest, GroupEventsCarryTheirKindsFields) {
  NetConnectionList list;
  RecordingClient client;
  ConnectOptions options;
  options.objectEncoding = 3;
  bool result = false;
  auto core = list.connect(&client, "", true, {}, options, &result);
  ASSERT_TRUE(core);
  RecordingGroup group(7), gone(8), dead(9);
  dead.live = false;
  core->addGroup(&group);
  core->addGroup(&gone);
  core->addGroup(&dead);
  const std::vector<uint8_t> hi = {0x06, 0x05, 'h', 'i'};  // AMF3 "hi"
  std::thread poster([&] {
    DeferredNetEvent e = groupEvent(DeferredNetEvent::kGroupIndex, &group, "NetGroup.Replication.Fetch.SendNotify");
    e.index = 4;
    core->postDeferredEvent(e);
    e = groupEvent(DeferredNetEvent::kGroupRequest, &group, "NetGroup.Replication.Request");
    e.index = 5;
    e.requestId = 12;
    core->postDeferredEvent(e);
    e = groupEvent(DeferredNetEvent::kGroupObject, &group, "NetGroup.Replication.Fetch.Result");
    e.index = 6;
    e.data = hi;
    core->postDeferredEvent(e);
    e = groupEvent(DeferredNetEvent::kGroupPosting, &group, "NetGroup.Posting.Notify");
    e.data = hi;
    core->postDeferredEvent(e);
    e = groupEvent(DeferredNetEvent::kGroupMessage, &group, "NetGroup.SendTo.Notify");
    e.data = {0x06, 0x0b, 'h'};  // cut short
    e.text1 = "peer-a";
    e.fromLocal = true;
    core->postDeferredEvent(e);
    e = groupEvent(DeferredNetEvent::kGroupName, &group, "NetGroup.MulticastStream.PublishNotify");
    e.name = "live1";
    core->postDeferredEvent(e);
    core->postDeferredEvent(groupEvent(DeferredNetEvent::kGroupPlain, &gone, "NetGroup.LocalCoverage.Notify"));
    core->postDeferredEvent(groupEvent(DeferredNetEvent::kGroupPlain, &dead, "NetGroup.LocalCoverage.Notify"));
    e = groupEvent(DeferredNetEvent::kGroupNeighbor, &group, "NetGroup.Neighbor.Connect");
    e.neighbor = "n-1";
    e.text1 = "peer-b";
    core->postDeferredEvent(e);
    core->postStatusEvent("NetGroup.Connect.Success", "status", &group);
    core->postStatusEvent("NetGroup.Connect.Rejected", "error", &gone);
  });
  poster.join();
  core->removeGroup(&gone);
  const size_t before = client.codes.size();
  core->dispatchDeferredEvents();
  EXPECT_TRUE(gone.infos.empty());
  EXPECT_TRUE(dead.infos.empty());
  ASSERT_EQ(group.infos.size(), 7u);
  auto member = [](const CommandValue& info, const char* name) {
    const CommandValue* m = info.member(name);
    return m ? *m : CommandValue();
  };
  const std::string id = "54ee4fa540d6600105330d749740b25acf07afdd23e2b6068528f4226a9b1ab6";
  struct Row {
    const char* code;
    std::vector<std::pair<const char*, CommandValue>> fields;
  } rows[] = {
      {"NetGroup.Replication.Fetch.SendNotify", {{"index", CommandValue::of(4)}}},
      {"NetGroup.Replication.Request", {{"index", CommandValue::of(5)}, {"requestID", CommandValue::of(12)}}},
      {"NetGroup.Replication.Fetch.Result", {{"index", CommandValue::of(6)}, {"object", CommandValue::of("hi")}}},
      {"NetGroup.Posting.Notify", {{"message", CommandValue::of("hi")}, {"messageID", CommandValue::of(id)}}},
      {"NetGroup.SendTo.Notify",
       {{"message", CommandValue()}, {"from", CommandValue::of("peer-a")}, {"fromLocal", CommandValue::of(true)}}},
      {"NetGroup.MulticastStream.PublishNotify", {{"name", CommandValue::of("live1")}}},
      {"NetGroup.Neighbor.Connect", {{"neighbor", CommandValue::of("n-1")}, {"peerID", CommandValue::of("peer-b")}}},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const CommandValue& info = group.infos[i];
    EXPECT_EQ(info.memberText("code"), rows[i].code);
    EXPECT_EQ(info.memberText("level"), "status");
    for (const auto& [name, value] : rows[i].fields) EXPECT_EQ(member(info, name), value) << rows[i].code << " " << name;
  }
  // The connection's event about the live group reaches the client with
  // it; the one about the group that went does not.
  ASSERT_EQ(client.codes.size(), before + 1);
  EXPECT_EQ(client.codes.back(), "NetGroup.Connect.Success");
  EXPECT_EQ(member(client.statuses.back(), "group"), CommandValue::of(7));
  EXPECT_EQ(client.aboutGroups, std::vector<NetGroupTarget*>{&group});
  // Equal postings, equal ids; the id follows the bytes.
  DeferredNetEvent again = groupEvent(DeferredNetEvent::kGroupPosting, &group, "NetGroup.Posting.Notify");
  again.data = hi;
  core->postDeferredEvent(again);
  again.data = {0x06, 0x05, 'h', 'o'};
  core->postDeferredEvent(again);
  core->dispatchDeferredEvents();
  ASSERT_EQ(group.infos.size(), 9u);
  EXPECT_EQ(member(group.infos[7], "messageID"), CommandValue::of(id));
  EXPECT_NE(member(group.infos[8], "messageID"), CommandValue::of(id));
  EXPECT_EQ(member(group.infos[8], "messageID").text.size(), 64u);
}

// The groups' events from the peer-to-peer glue become the core's
// records: raised on their group with their fields at the next frame, and
// dropped for a group that was left.
TEST(DeferredEventsTest, GlueGroupEventsReachTheirGroup) {
  NetConnectionList list;
  RecordingClient client;
  ConnectOptions options;
  options.objectEncoding = 3;
  bool result = false;
  auto core = list.connect(&client, "", true, {}, options, &result);
  ASSERT_TRUE(core);
  RecordingGroup group(3), left(4);
  core->addGroup(&group);
  core->addGroup(&left);
  CoreGroupEvents sink(core);
  rtmfp::GroupEvent connect;
  connect.kind = rtmfp::GroupEvent::kNeighbor;
  connect.target = &group;
  connect.code = "NetGroup.Neighbor.Connect";
  connect.neighbor = "ab";
  connect.text1 = "cd";
  rtmfp::GroupEvent post;
  post.kind = rtmfp::GroupEvent::kPosting;
  post.target = &group;
  post.code = "NetGroup.Posting.Notify";
  post.data = {0x06, 0x05, 'h', 'i'};
  rtmfp::GroupEvent request;
  request.kind = rtmfp::GroupEvent::kRequest;
  request.target = &left;
  request.code = "NetGroup.Replication.Request";
  std::thread network([&] {
    sink.onGroupEvent(std::move(connect));
    sink.onGroupEvent(std::move(post));
    sink.onGroupEvent(std::move(request));
    sink.dropGroupEvents(&left);
  });
  network.join();
  core->dispatchDeferredEvents();
  EXPECT_TRUE(left.infos.empty());
  ASSERT_EQ(group.infos.size(), 2u);
  EXPECT_EQ(group.infos[0].memberText("code"), "NetGroup.Neighbor.Connect");
  EXPECT_EQ(group.infos[0].memberText("neighbor"), "ab");
  EXPECT_EQ(group.infos[0].memberText("peerID"), "cd");
  EXPECT_EQ(group.infos[1].memberText("message"), "hi");
  EXPECT_EQ(group.infos[1].memberText("messageID"), rtmfp::NetGroupGlue::messageIdOf({0x06, 0x05, 'h', 'i'}));
}

// The network thread keeps raising group events while the player thread
// runs its frames, leaves one group, closes the connection and lets its
// core go: the group that stays hears its postings in order, the group
// that left hears nothing more from then on, and once the core has gone
// the sink drops what still comes. Run under the thread sanitizer.
TEST(DeferredEventsTest, AConnectionClosedWhileGroupEventsAreQueued) {
  NetConnectionList list;
  RecordingClient client;
  ConnectOptions options;
  options.objectEncoding = 3;
  bool result = false;
  auto core = list.connect(&client, "", true, {}, options, &result);
  ASSERT_TRUE(core);
  RecordingGroup kept(3), left(4);
  core->addGroup(&kept);
  core->addGroup(&left);
  CoreGroupEvents sink(core);
  std::atomic<bool> stop{false};
  // The network thread raises up to 16 events a frame, so the queue stays
  // small however the two threads are scheduled.
  std::atomic<uint32_t> frame{0};
  std::thread network([&] {
    uint32_t seen = 0;
    for (uint32_t n = 0; !stop.load(); ++n) {
      if (n % 16 == 0) {
        while (!stop.load() && frame.load() == seen) std::this_thread::yield();
        seen = frame.load();
      }
      rtmfp::GroupEvent e;
      e.kind = rtmfp::GroupEvent::kPosting;
      e.target = n % 2 ? static_cast<NetGroupTarget*>(&left) : &kept;
      e.code = "NetGroup.Posting.Notify";
      // An AMF3 string of the event's number: the order can be read back.
      const std::string digits = std::to_string(n);
      e.data = {0x06, uint8_t(digits.size() << 1 | 1)};
      e.data.insert(e.data.end(), digits.begin(), digits.end());
      sink.onGroupEvent(std::move(e));
    }
  });
  auto frames = [&](int count) {
    for (int k = 0; k < count; ++k) {
      core->dispatchDeferredEvents();
      frame.fetch_add(1);
      std::this_thread::yield();
    }
  };
  // Frames until both groups have heard something (bounded, not timed).
  for (int k = 0; k < 100000 && (kept.infos.size() < 8 || left.infos.empty()); ++k) frames(1);
  ASSERT_FALSE(left.infos.empty());
  core->removeGroup(&left);
  const size_t heardBeforeLeaving = left.infos.size();
  frames(200);
  EXPECT_EQ(left.infos.size(), heardBeforeLeaving);
  core->close();
  frames(50);
  EXPECT_EQ(left.infos.size(), heardBeforeLeaving);
  // The core goes while events keep coming.
  list.closeAllAtShutdown(0);
  core.reset();
  for (int k = 0; k < 100; ++k) {
    frame.fetch_add(1);
    std::this_thread::yield();
  }
  stop.store(true);
  network.join();
  long last = -1;
  for (const CommandValue& info : kept.infos) {
    const long n = std::stol(info.memberText("message"));
    EXPECT_EQ(n % 2, 0);
    EXPECT_GT(n, last);
    last = n;
  }
  EXPECT_EQ(left.infos.size(), heardBeforeLeaving);
}

// The glue's flags: a failed server connection fails the NetConnection
// (and again while it stays failed), closes the transport instead once the
// groups are ready; the peer's changed addresses and a kind-11 record send
// its peer info. A success event whose first extra field names nothing
// known is not raised but still connects.
TEST(DeferredEventsTest, TheGluesFlagsFailOrCloseAndSendPeerInfo) {
  NetConnectionList list;
  RecordingClient client;
  bool result = false;
  auto core = list.connect(&client, "", true, {}, {}, &result);
  ASSERT_TRUE(core);
  RecordingGlue glue;
  core->setPeerGlue(&glue);
  const size_t before = client.codes.size();
  core->notePeerConnectFailed();
  core->dispatchDeferredEvents();
  ASSERT_EQ(client.codes.size(), before + 1);
  EXPECT_EQ(client.codes.back(), "NetConnection.Connect.Failed");
  EXPECT_EQ(client.statuses.back().memberText("level"), "error");
  EXPECT_FALSE(core->isConnected());
  core->notePeerConnectFailed();
  core->dispatchDeferredEvents();
  EXPECT_EQ(client.codes.size(), before + 2);
  EXPECT_TRUE(glue.closes.empty());
  DeferredNetEvent success;
  success.code = "NetConnection.Connect.Success";
  success.level = "status";
  success.extras.emplace_back("peer", CommandValue::of(1));
  core->postDeferredEvent(success);
  core->dispatchDeferredEvents();
  EXPECT_TRUE(core->isConnected());
  EXPECT_EQ(client.codes.size(), before + 2);
  // Connected, with the groups ready: the transport closes instead.
  glue.ready = true;
  core->notePeerConnectFailed();
  core->dispatchDeferredEvents();
  EXPECT_EQ(glue.closes, std::vector<int>{1});
  EXPECT_EQ(client.codes.size(), before + 2);
  EXPECT_EQ(glue.peerInfoSent, 0);
  core->notePeerInfoChanged();
  DeferredNetEvent info;
  info.kind = DeferredNetEvent::kSendPeerInfo;
  core->postDeferredEvent(info);
  core->dispatchDeferredEvents();
  EXPECT_EQ(glue.peerInfoSent, 2);
  core->dispatchDeferredEvents();
  EXPECT_EQ(glue.peerInfoSent, 2);
}

// Incoming peers: each frame's walk gives them streams made by script up
// to the script object's limit; at the limit the next is refused and the
// rest wait for the next frame; a direct peer stream joins the unconnected
// peer streams and hears "NetStream.Connect.Success"; a constructor that
// throws ends the walk; without a glue a limit of 0 accepts nobody.
TEST(DeferredEventsTest, IncomingPeersGetStreamsWithinTheLimit) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  RtmpPeer peer("serve");
  ASSERT_GT(peer.port(), 0);
  Session s(peer.port());
  ASSERT_TRUE(s.frames([&] { return s.codeSeen("NetConnection.Connect.Success"); }));
  std::vector<std::unique_ptr<RecordingStream>> listeners;
  std::vector<std::unique_ptr<ServerStream>> made;
  bool throws = false;
  s.client.makePeer = [&](ServerStream** stream) {
    if (throws) return PeerStreamMade::kThrew;
    listeners.push_back(std::make_unique<RecordingStream>());
    made.push_back(std::make_unique<ServerStream>(s.core, listeners.back().get()));
    *stream = made.back().get();
    return PeerStreamMade::kMade;
  };
  auto incoming = [&](const char* id) {
    auto p = std::make_shared<IncomingPeer>();
    p->peerId = id;
    s.core->queueIncomingPeer(p);
    return p;
  };
  // No glue, a limit of 0: the walk ends at once (one record handled a
  // frame, nothing made).
  s.client.maxPeers = 0;
  auto first = incoming("p0");
  s.core->dispatchDeferredEvents();
  EXPECT_TRUE(first->handled);
  EXPECT_TRUE(made.empty());
  s.core->dropIncomingPeer(first.get());

  RecordingGlue glue;
  s.core->setPeerGlue(&glue);
  s.client.maxPeers = 2;
  auto a = incoming("p1");
  auto b = incoming("p2");
  auto c = incoming("p3");
  auto d = incoming("p4");
  const size_t before = s.client.codes.size();
  s.core->dispatchDeferredEvents();
  EXPECT_EQ(glue.acceptedIds, (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(glue.rejected, std::vector<std::string>{"p3"});
  EXPECT_FALSE(d->handled);
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(s.client.unconnectedPeers, (std::vector<ServerStream*>{made[0].get(), made[1].get()}));
  // Their success events come with the next frame's deferred events, once
  // the streams have their ids.
  ASSERT_TRUE(s.frames([&] { return made[0]->id() > 0 && made[1]->id() > 0; }));
  s.core->dispatchDeferredEvents();
  EXPECT_EQ(glue.rejected, (std::vector<std::string>{"p3", "p4"}));
  size_t successes = 0;
  for (size_t i = before; i < s.client.codes.size(); ++i) successes += s.client.codes[i] == "NetStream.Connect.Success";
  EXPECT_EQ(successes, 2u);
  // A throwing constructor ends the walk: the next record waits.
  glue.accepted = 0;
  throws = true;
  auto e = incoming("p5");
  auto f = incoming("p6");
  s.core->dispatchDeferredEvents();
  EXPECT_TRUE(e->handled);
  EXPECT_FALSE(f->handled);
  EXPECT_EQ(made.size(), 2u);
  // A stream of a group's is accepted but not a direct peer stream.
  throws = false;
  glue.direct = false;
  s.core->dispatchDeferredEvents();
  EXPECT_EQ(glue.acceptedIds.back(), "p6");
  EXPECT_EQ(s.client.unconnectedPeers.size(), 2u);
  s.core->setPeerGlue(nullptr);
  made.clear();
}

// Multicast resets and stream errors reach their stream at the next frame:
// the reset's status, then its playback starts again; an error's level is
// "error" whatever was posted.
TEST(DeferredEventsTest, StreamKindsReachTheirStream) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  StreamSession ss("serve");
  ASSERT_TRUE(ss.ready);
  struct ResetStream final : ServerStreamListener {
    void streamStatus(const CommandValue& info) override { events.push_back(info.memberText("code") + " " + info.memberText("level")); }
    void streamData(const uint8_t*, uint32_t, uint32_t) override {}
    void streamMedia(rtmp::MediaMessage* m) override { m->release(); }
    void streamMulticastReset() override { events.push_back("reset"); }
    std::vector<std::string> events;
  } heard;
  ServerStream stream(ss.s->core, &heard);
  ASSERT_TRUE(ss.s->frames([&] { return stream.id() > 0; }));
  DeferredNetEvent reset;
  reset.kind = DeferredNetEvent::kMulticastReset;
  reset.stream = &stream;
  ss.s->core->postDeferredEvent(reset);
  DeferredNetEvent error;
  error.kind = DeferredNetEvent::kStreamError;
  error.stream = &stream;
  error.code = "NetStream.MulticastStream.UnpublishNotify";
  error.level = "status";
  ss.s->core->postDeferredEvent(error);
  EXPECT_TRUE(heard.events.empty());
  ss.s->core->dispatchDeferredEvents();
  EXPECT_EQ(heard.events, (std::vector<std::string>{"NetStream.MulticastStream.Reset status", "reset",
                                                    "NetStream.MulticastStream.UnpublishNotify error"}));
}

}  // namespace
}  // namespace tq::netconnection
