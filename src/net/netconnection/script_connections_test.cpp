#include "net/netconnection/script_connections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "api/library/net/net_stream_host.h"
#include "net/netconnection/server_stream.h"
#include "net/rtmp/rtmp_test_peer.h"

namespace tq::netconnection {
namespace {

// Bytes that are malformed or hold no value give "?", which then shows up in the failed comparison
// of code lists instead of crashing the test.
std::string codeOf(const std::string& amf0Info) {
  std::vector<CommandValue> v;
  if (!amf0Values(amf0Info, 1, &v) || v.empty()) return "?";
  return v[0].memberText("code");
}

// The script object's side, recorded.
struct ScriptPeerRecorder final : NetConnectionPeer {
  bool netStatus(const std::string& amf0Info) override {
    codes.push_back(codeOf(amf0Info));
    // Asked during the event itself: a test can tell a link that was already connected when the
    // code came from one that became so afterwards.
    if (link) connectedAtStatus.push_back(link->connected());
    return true;
  }
  bool clientCall(const std::string& name, const std::string& amf0Args, std::string* amf0Result) override {
    // Turning down other names means that calls counts clientMethod alone.
    if (name != "clientMethod") return false;
    std::vector<CommandValue> args;
    EXPECT_TRUE(amf0Values(amf0Args, 64, &args));
    calls.push_back(args);
    *amf0Result = amf0Bytes({CommandValue::of("from script")});
    return true;
  }
  bool netStatusAboutStream(const std::string& amf0Info, NetStreamPeer* stream) override {
    // The stream is noted first and the code then goes through netStatus, so an event about a
    // stream appears in both aboutStreams and codes.
    aboutStreams.push_back(stream);
    return netStatus(amf0Info);
  }
  void connectionEnded() override { ++ended; }
  std::vector<NetStreamPeer*> aboutStreams;
  // Not owned, and set after open, since the link is made from the peer and cannot exist before
  // it.
  NetConnectionLink* link = nullptr;  // asked at each status, when set
  std::vector<bool> connectedAtStatus;
  std::vector<std::string> codes;
  std::vector<std::vector<CommandValue>> calls;
  int ended = 0;
};

struct AnswerRecorder final : NetCallAnswer {
  bool result(const std::string& amf0Value) override {
    std::vector<CommandValue> v;
    EXPECT_TRUE(amf0Values(amf0Value, 1, &v));
    // Appended rather than assigned, so an answer delivered twice would leave two values and fail
    // the comparison.
    results.insert(results.end(), v.begin(), v.end());
    return true;
  }
  bool status(const std::string& amf0Info) override {
    statuses.push_back(codeOf(amf0Info));
    return true;
  }
  std::vector<CommandValue> results;
  std::vector<std::string> statuses;
};

// Services a frame before it asks done, and stops at the first frame that satisfies it, so no
// further frame can add events before the checks. With the default limit, it sleeps 1500 times 5
// ms, about 7.5 s, before it gives up with false. It must not be used where a check depends on a
// single frame.
template <class F>
bool serviceUntil(ScriptConnections& host, F done, int limit = 1500) {
  for (int i = 0; i < limit; ++i) {
    host.serviceFrame();
    if (done()) return true;
    TSafeThread::sleep(5);
  }
  return false;
}

NetConnectRequest requestFor(const std::string& uri) {
  NetConnectRequest r;
  r.uri = uri;
  r.securityUrl = "app:/m.qpv";
  r.objectEncoding = 0;
  return r;
}

TEST(ScriptConnectionsTest, RefusalsBeforeAnyEventAndTheLocalConnection) {
  struct Row {
    const char* uri;
    bool denyAccess;
    NetConnectRefusal refusal;
    std::vector<std::string> codes;
  } rows[] = {
      {"  ASFUNCTION:trace", false, NetConnectRefusal::kAsfunction, {}},
      {"", false, NetConnectRefusal::kBadUri, {}},
      {"rtmp:app", false, NetConnectRefusal::kBadUri, {}},
      {"rtmp://127.0.0.1/live", true, NetConnectRefusal::kAccessRefused, {}},
      {"rtmpe://127.0.0.1/live", false, NetConnectRefusal::kNotStarted, {"NetConnection.Connect.Failed"}},
  };
  // A new host and peer for each row, so recordCount and the codes belong to that row alone. No
  // frame runs between connect and the code check: the Failed code of the rtmpe row must be raised
  // inside connect.
  for (const Row& row : rows) {
    ScriptConnections host;
    ScriptPeerRecorder peer;
    std::unique_ptr<NetConnectionLink> link = host.open(&peer);
    NetConnectRequest r = requestFor(row.uri);
    std::string asked;
    // Rows that do not deny leave the check unset, which allows the URL. The lambda writes to a
    // local by reference, and asked then shows that the check saw the URL as the script gave it.
    if (row.denyAccess)
      r.accessAllowed = [&](const std::string& url) {
        asked = url;
        return false;
      };
    EXPECT_EQ(host.connect(*link, r), row.refusal) << row.uri;
    EXPECT_EQ(peer.codes, row.codes) << row.uri;
    if (row.denyAccess) {
      EXPECT_EQ(asked, "rtmp://127.0.0.1/live");
    }
    EXPECT_FALSE(link->connected());
    // The link goes before the frame, so a record that is still there has no peer to tell and
    // ended stays 0.
    link.reset();
    host.serviceFrame();
    EXPECT_EQ(host.recordCount(), 0u) << row.uri;
    EXPECT_EQ(peer.ended, 0) << row.uri;
  }
  // The local connection is up inside connect and says so, already
  // connected while its success is heard; script's close ends it and the
  // peer hears the end at the next frame.
  ScriptConnections host;
  ScriptPeerRecorder peer;
  std::unique_ptr<NetConnectionLink> link = host.open(&peer);
  // Needed before connect: the success is heard inside that call, and with no link set
  // connectedAtStatus would stay empty.
  peer.link = link.get();
  NetConnectRequest r;
  r.nullUri = true;
  EXPECT_EQ(host.connect(*link, r), NetConnectRefusal::kNone);
  EXPECT_EQ(peer.connectedAtStatus, std::vector<bool>{true});
  EXPECT_TRUE(link->connected());
  EXPECT_EQ(link->uri(), "null");
  EXPECT_EQ(link->protocol(), "");
  // Connected, yet there is no server behind it to take a call, so call reports false.
  EXPECT_FALSE(link->call("anything", nullptr, ""));
  link->close();
  host.serviceFrame();
  EXPECT_EQ(peer.codes, (std::vector<std::string>{"NetConnection.Connect.Success", "NetConnection.Connect.Closed"}));
  EXPECT_EQ(peer.ended, 1);
  EXPECT_EQ(host.recordCount(), 0u);
  // The link outlives its record and must still answer, now as not connected.
  EXPECT_FALSE(link->connected());

  // A local connection whose script object went (nothing holds it): it
  // leaves without events.
  ScriptPeerRecorder dropped;
  std::unique_ptr<NetConnectionLink> other = host.open(&dropped);
  EXPECT_EQ(host.connect(*other, r), NetConnectRefusal::kNone);
  other.reset();
  host.serviceFrame();
  EXPECT_EQ(dropped.codes, std::vector<std::string>{"NetConnection.Connect.Success"});
  EXPECT_EQ(dropped.ended, 0);
  EXPECT_EQ(host.recordCount(), 0u);
  EXPECT_EQ(host.list().size(), 0u);
}

TEST(ScriptConnectionsTest, CallsServerCallsDropAndTheClockHold) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  rtmp::testing::RtmpPeer server("serve");
  ASSERT_GT(server.port(), 0);
  const std::string uri = "rtmp://127.0.0.1:" + std::to_string(server.port()) + "/live";
  ScriptConnections host;
  ScriptPeerRecorder peer;
  std::unique_ptr<NetConnectionLink> link = host.open(&peer);
  // kNone says only that the attempt began; success arrives in a later frame, hence the wait on
  // codes below.
  ASSERT_EQ(host.connect(*link, requestFor(uri)), NetConnectRefusal::kNone);
  EXPECT_EQ(link->uri(), uri);
  ASSERT_TRUE(serviceUntil(host, [&] { return !peer.codes.empty(); }));
  EXPECT_EQ(peer.codes, std::vector<std::string>{"NetConnection.Connect.Success"});
  EXPECT_TRUE(link->connected());
  EXPECT_EQ(link->protocol(), "rtmp");
  EXPECT_EQ(link->connectedProxyType(), "none");
  // Up, with nothing due: the clock runs.
  host.serviceFrame();
  EXPECT_FALSE(host.holdingClock());

  // A call the server never answers holds the clock after the frame.
  auto silent = std::make_shared<AnswerRecorder>();
  // The test keeps its own reference to the answer object, so it can check after the drop that
  // nothing was delivered to it.
  ASSERT_TRUE(link->call("noSuchCommand", silent, ""));
  host.serviceFrame();
  EXPECT_TRUE(host.holdingClock());
  // A wait past its limit holds the clock no more (a silent server).
  host.waitLimitMs = 0;
  // With a limit of 0 the same unanswered call has already used up its time, so this frame takes
  // no hold although the call is still due.
  host.serviceFrame();
  EXPECT_FALSE(host.holdingClock());
  host.waitLimitMs = 10000;

  auto echo = std::make_shared<AnswerRecorder>();
  auto failing = std::make_shared<AnswerRecorder>();
  ASSERT_TRUE(link->call("echo", echo, amf0Bytes({CommandValue::of("ping"), CommandValue::of(3)})));
  ASSERT_TRUE(link->call("fail", failing, ""));
  ASSERT_TRUE(link->call("askClientReply", nullptr, ""));
  // Malformed argument bytes send nothing.
  EXPECT_FALSE(link->call("echo", nullptr, std::string("\x02\x00\x09", 3)));
  // Waits for the three outcomes together, as they may be spread over several frames: the echo's
  // result, the failure's status, and the server's own clientMethod call that askClientReply
  // brings about.
  ASSERT_TRUE(serviceUntil(host, [&] { return !echo->results.empty() && !failing->statuses.empty() && !peer.calls.empty(); }));
  // Two values were sent, "ping" and 3, but the recorder reads at most one value per answer, so
  // "ping" alone is expected.
  EXPECT_EQ(echo->results, std::vector<CommandValue>{CommandValue::of("ping")});
  EXPECT_EQ(failing->statuses, std::vector<std::string>{"NetConnection.Call.Failed"});
  ASSERT_EQ(peer.calls.size(), 1u);
  EXPECT_EQ(peer.calls[0], (std::vector<CommandValue>{CommandValue::of("hello"), CommandValue::of(7)}));

  // The server drops the connection: "Closed", then the end, once; the
  // unanswered call never hears anything.
  ASSERT_TRUE(link->call("drop", nullptr, ""));
  // Waits for the end rather than the Closed code, because the record count and the link's state
  // are settled only once the peer has been told.
  ASSERT_TRUE(serviceUntil(host, [&] { return peer.ended > 0; }));
  EXPECT_EQ(peer.codes.back(), "NetConnection.Connect.Closed");
  EXPECT_EQ(peer.ended, 1);
  EXPECT_EQ(host.recordCount(), 0u);
  EXPECT_FALSE(link->connected());
  EXPECT_FALSE(host.holdingClock());
  EXPECT_TRUE(silent->results.empty());
  EXPECT_TRUE(silent->statuses.empty());
  EXPECT_FALSE(link->call("echo", nullptr, ""));
}

// A connection's event about one of its streams reaches the script side
// with the stream's script peer; one about a stream without a script
// object (or gone) reaches nobody.
TEST(ScriptConnectionsTest, AnEventAboutAStreamCarriesItsScriptPeer) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  rtmp::testing::RtmpPeer server("serve");
  ASSERT_GT(server.port(), 0);
  ScriptConnections host;
  ScriptPeerRecorder peer;
  std::unique_ptr<NetConnectionLink> link = host.open(&peer);
  ASSERT_EQ(host.connect(*link, requestFor("rtmp://127.0.0.1:" + std::to_string(server.port()) + "/live")),
            NetConnectRefusal::kNone);
  ASSERT_TRUE(serviceUntil(host, [&] { return !peer.codes.empty(); }));
  struct StreamScript final : NetStreamPeer {
    void netStatus(const std::string&, const std::string&, const std::string&) override {}
  } script;
  struct Listener final : ServerStreamListener {
    void streamStatus(const CommandValue&) override {}
    void streamData(const uint8_t*, uint32_t, uint32_t) override {}
    // The message comes as a plain pointer, so the listener releases it even though the test
    // ignores media.
    void streamMedia(rtmp::MediaMessage* m) override { m->release(); }
    NetStreamPeer* scriptPeer() override { return peer; }
    NetStreamPeer* peer = nullptr;
  } withScript, without;
  // The other listener keeps a null peer and so plays the stream without a script object.
  withScript.peer = &script;
  std::shared_ptr<NetConnectionCore> core = host.coreOf(link.get());
  ASSERT_TRUE(core);
  ServerStream a(core, &withScript), b(core, &without);
  // The ids come from the server over later frames; an id above 0 shows that the stream exists
  // there.
  ASSERT_TRUE(serviceUntil(host, [&] { return a.id() > 0 && b.id() > 0; }));
  // The event nobody should hear is posted first. Both are due in the same frame, so if it leaked
  // through, its code would stand before the Success code in the list.
  core->postStatusEvent("NetStream.Connect.Closed", "status", &b);
  core->postStatusEvent("NetStream.Connect.Success", "status", &a);
  host.serviceFrame();
  EXPECT_EQ(peer.codes, (std::vector<std::string>{"NetConnection.Connect.Success", "NetStream.Connect.Success"}));
  EXPECT_EQ(peer.aboutStreams, std::vector<NetStreamPeer*>{&script});
}

// Script's close right after its last calls: the calls still reach the
// server (the transport closes once they went), nothing is heard after
// the close, and the connection leaves once its transport closed; a
// shutdown right after the close lets them go too.
TEST(ScriptConnectionsTest, CallsMadeJustBeforeACloseStillGo) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  for (bool shutdownAtOnce : {false, true}) {
    SCOPED_TRACE(shutdownAtOnce);
    // The process id and the -a or -b suffix keep parallel runs and the two rounds from reading
    // each other's log.
    const std::string log =
        ::testing::TempDir() + "close-after-calls-" + std::to_string(getpid()) + (shutdownAtOnce ? "-b" : "-a") + ".log";
    // A log left by an earlier process with the same id could satisfy the search below without any
    // call having arrived.
    std::remove(log.c_str());
    rtmp::testing::RtmpPeer server("serve", log);
    ASSERT_GT(server.port(), 0);
    ScriptConnections host;
    ScriptPeerRecorder peer;
    std::unique_ptr<NetConnectionLink> link = host.open(&peer);
    ASSERT_EQ(host.connect(*link, requestFor("rtmp://127.0.0.1:" + std::to_string(server.port()) + "/live")),
              NetConnectRefusal::kNone);
    ASSERT_TRUE(serviceUntil(host, [&] { return !peer.codes.empty(); }));
    auto echo = std::make_shared<AnswerRecorder>();
    // Only the last call, i = 19, carries an answer object. No frame runs between these calls and
    // close, so whatever is still queued has to be sent by the close itself.
    for (int i = 0; i < 20; ++i)
      ASSERT_TRUE(link->call("echo", i == 19 ? echo : nullptr, amf0Bytes({CommandValue::of(i)})));
    ASSERT_TRUE(link->call("askClientReply", nullptr, ""));
    link->close();
    if (shutdownAtOnce)
      host.shutdown();
    else
      ASSERT_TRUE(serviceUntil(host, [&] { return host.recordCount() == 0; }));
    // In the shutdown round no serviceFrame follows the close, so the Closed code cannot depend on
    // a later frame.
    EXPECT_EQ(peer.codes, (std::vector<std::string>{"NetConnection.Connect.Success", "NetConnection.Connect.Closed"}));
    EXPECT_TRUE(echo->results.empty());
    EXPECT_TRUE(peer.calls.empty());
    std::string heard;
    // The server notes what it reads a little after: wait until the last.
    for (int i = 0; i < 500 && heard.find("askClientReply") == std::string::npos; ++i) {
      // Reads the whole log again each time, up to 500 times 10 ms, about 5 s. askClientReply was
      // sent last, so once it is there the echoes before it are too.
      TSafeThread::sleep(10);
      std::ifstream in(log);
      std::stringstream text;
      text << in.rdbuf();
      heard = text.str();
    }
    // AMF0 numbers are doubles, so the last echo's 19 is logged as 19.0.
    EXPECT_NE(heard.find("None, 19.0]"), std::string::npos) << heard;
    EXPECT_NE(heard.find("askClientReply"), std::string::npos) << heard;
    std::remove(log.c_str());
  }
}

TEST(ScriptConnectionsTest, ALinkGoneFirstClosesSilentlyAndShutdownEndsTheRest) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  rtmp::testing::RtmpPeer server("serve");
  ASSERT_GT(server.port(), 0);
  const std::string uri = "rtmp://127.0.0.1:" + std::to_string(server.port()) + "/live";
  ScriptConnections host;
  ScriptPeerRecorder gone, kept;
  std::unique_ptr<NetConnectionLink> first = host.open(&gone);
  std::unique_ptr<NetConnectionLink> second = host.open(&kept);
  ASSERT_EQ(host.connect(*first, requestFor(uri)), NetConnectRefusal::kNone);
  ASSERT_EQ(host.connect(*second, requestFor(uri)), NetConnectRefusal::kNone);
  ASSERT_TRUE(serviceUntil(host, [&] { return !gone.codes.empty() && !kept.codes.empty(); }));
  // The script object of the first went: nobody hears its close.
  first.reset();
  // Waits for 1, not 0: the second connection must survive the first one's close.
  ASSERT_TRUE(serviceUntil(host, [&] { return host.recordCount() == 1; }));
  EXPECT_EQ(gone.codes, std::vector<std::string>{"NetConnection.Connect.Success"});
  EXPECT_EQ(gone.ended, 0);
  // Shutdown: no events, every peer hears the end, links go inert.
  host.shutdown();
  // Unlike a close by script, shutdown adds no Closed code; the end count is the peer's only sign.
  EXPECT_EQ(kept.codes, std::vector<std::string>{"NetConnection.Connect.Success"});
  EXPECT_EQ(kept.ended, 1);
  EXPECT_EQ(host.recordCount(), 0u);
  EXPECT_EQ(host.list().size(), 0u);
  EXPECT_FALSE(second->connected());
  // The link is still owned by the test after its record went, so close and call on it must do
  // nothing and return.
  second->close();
  EXPECT_FALSE(second->call("echo", nullptr, ""));
}

}  // namespace
}  // namespace tq::netconnection
