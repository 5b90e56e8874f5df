// The script-2 NetConnection class (native class 2100) over a server:
// a real player's script-2 runtime with the player's connections as its
// network service, against the Python RTMP server of the tests. Status
// events reach the object's onStatus from the frames' service; calls reach
// their responders; the server's calls on the client are answered with the
// method's return value; a rejected connect, a server that closes, a call
// whose answer never comes, a server that is not there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "gc/collector/test_support.h"
#include "net/netconnection/script2_net_connection.h"
#include "net/netconnection/script_connections.h"
#include "net/rtmp/discovery_test_responder.h"
#include "net/rtmp/rtmp_test_peer.h"
#include "netbase/security/context_table.h"
#include "netbase/url/parsed_url.h"
#include "platform/threads/safe_thread.h"
#include "player/core/player/entry_guard.h"
#include "player/core/player/player_test_support.h"
#include "player/core/security/player_contexts.h"
#include "player/script/player_script_core.h"
#include "script2/core/lookup.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"

namespace tq::netconnection {
namespace {

using script2::NativeCallRecord;
using script2::Script2Object;
using script2::Script2Runtime;
using script2::Script2Value;

std::vector<std::string>* s2heard = nullptr;
std::function<void()>* s2onHeard = nullptr;

std::string s2text(Script2Runtime& rt, const Script2Value& v) {
  char* t = script2::toCString(rt, v);
  std::string s = t ? t : "";
  std::free(t);
  return s;
}

std::string s2member(Script2Runtime& rt, Script2Object* o, const char* name) {
  Script2Value v;
  Script2Object* owner = nullptr;
  if (!script2::getMemberByName(rt, o, name, &v, 0, &owner)) return "(none)";
  return s2text(rt, v);
}

// Peers: 1 the connection's onStatus, 2 a responder's onResult, 3 its
// onStatus, 4 System's onStatus, 5 the connection's "clientMethod" (it
// answers "from script").
void s2record(NativeCallRecord* r) {
  static const char* who[] = {"", "nc", "onResult", "onStatus", "system", "clientMethod"};
  if (!s2heard) return;
  Script2Runtime& rt = *r->rt;
  std::string line = who[r->method];
  if (r->method == 2 || r->method == 5) {
    line += ":";
    for (int32_t i = 0; i < r->argc; ++i) line += (i ? "," : "") + s2text(rt, r->arg(i));
    if (r->method == 5) r->result = Script2Value::fromCString(rt, "from script", 10);
  } else {
    Script2Object* info = r->arg(0).isObject() ? r->arg(0).object() : nullptr;
    line += info ? ":" + s2member(rt, info, "code") + "/" + s2member(rt, info, "level") + "/" +
                       s2member(rt, info, "description")
                 : ":?";
  }
  s2heard->push_back(line);
  if (s2onHeard && *s2onHeard) (*s2onHeard)();
}

class Script2NetConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensureHeap();
    clock_ = std::make_unique<VirtualClock>(1'000'000);
    platform_ = std::make_unique<testing::SteppingPlatform>(*clock_);
    globals_ = std::make_unique<CoreGlobals>();
    player_ = createPlayer(globals_.get(), nullptr, nullptr, platform_.get(), makePlayerScriptCore);
    ASSERT_NE(player_, nullptr);
    const std::vector<uint8_t> movie = testing::oneFrameMovie(25 << 8, 10);
    ASSERT_EQ(player_->loadRootMovie(movie.data(), movie.size()), 0);
    static_cast<PlayerScriptCore*>(player_->scriptCore())->setNetConnectionHost(&connections_);
    player_->setNetService(&connections_);
    installScript2NetConnection();
    s2heard = &heard_;
    s2onHeard = &onHeard_;
  }
  void TearDown() override {
    s2heard = nullptr;
    s2onHeard = nullptr;
    if (player_) {
      playerEntry(player_, kShutdownEntry, [&] { connections_.shutdown(); });
      held_.clear();
      player_->setNetService(nullptr);
      static_cast<PlayerScriptCore*>(player_->scriptCore())->setNetConnectionHost(nullptr);
      delete player_;
    }
    globals_->destroy();
  }

  Script2Runtime& rt() { return player_->script2(); }
  template <class Fn>
  void inPlayer(Fn&& fn) {
    playerEntry(player_, kCallbackEntry, fn);
  }
  Script2Object* keep(Script2Object* o) {
    held_.push_back(std::make_unique<GCRootRC<Script2Object>>(player_->collector(), o));
    return o;
  }
  Script2Value handler(uintptr_t peer) {
    Script2Object* f = Script2Object::create(rt());
    f->setNativeDispatcher(&s2record);
    f->setNativePeer(peer);
    return Script2Value::fromObject(rt(), f);
  }
  Script2Value text(const char* t) { return Script2Value::fromCString(rt(), t, 10); }
  Script2Value object(Script2Object* o) { return Script2Value::fromObject(rt(), o); }
  Script2Value op(uint32_t method, Script2Object* self, std::vector<Script2Value> args) {
    Script2Value fn;
    script2::makeNativeFunction(rt(), kScript2NetConnectionClass, method, false, &fn);
    return script2::callNativeFunction(rt(), fn.object(), object(self), args.data(),
                                       int32_t(args.size()), false);
  }
  // A connection object of the class, hearing its status unless `deaf`.
  Script2Object* connection(bool deaf = false) {
    Script2Object* nc = keep(Script2Object::create(rt()));
    Script2Value fn;
    script2::makeNativeFunction(rt(), kScript2NetConnectionClass, kScript2NcConstruct, true, &fn);
    script2::callNativeFunction(rt(), fn.object(), object(nc), nullptr, 0, true);
    if (!deaf) nc->setMemberByName("onStatus", handler(1));
    nc->setMemberByName("clientMethod", handler(5));
    return nc;
  }
  // A responder with onResult, and onStatus unless `resultOnly`.
  Script2Object* responder(bool resultOnly = false) {
    Script2Object* r = keep(Script2Object::create(rt()));
    r->setMemberByName("onResult", handler(2));
    if (!resultOnly) r->setMemberByName("onStatus", handler(3));
    return r;
  }
  std::string uriOf(const rtmp::testing::RtmpPeer& server) {
    return "rtmp://127.0.0.1:" + std::to_string(server.port()) + "/live";
  }
  // Frames (real time passing for the server) until `done` or the limit.
  bool framesUntil(const std::function<bool()>& done, int limit = 1500) {
    for (int i = 0; i < limit; ++i) {
      clock_->advanceMicroseconds(40'000);
      player_->DoPlay(true);
      if (done()) return true;
      TSafeThread::sleep(5);
    }
    return false;
  }
  bool heardLine(const std::string& line) {
    for (const std::string& h : heard_)
      if (h == line) return true;
    return false;
  }

  std::unique_ptr<VirtualClock> clock_;
  std::unique_ptr<testing::SteppingPlatform> platform_;
  std::unique_ptr<CoreGlobals> globals_;
  CorePlayer* player_ = nullptr;
  ScriptConnections connections_;
  std::vector<std::unique_ptr<GCRootRC<Script2Object>>> held_;
  std::vector<std::string> heard_;
  std::function<void()> onHeard_;
};

std::string readLog(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The player's global object gets the class from its network service: a
// construction marks the object, the prototype carries the natives by
// name, and its connect(null) makes the local connection.
TEST_F(Script2NetConnectionTest, TheGlobalObjectsClassConnectsLocally) {
  RuntimeSecurityConfiguration config{"app-runtime:/tq", ""};
  std::unique_ptr<SecurityContextTable> table;
  inPlayer([&] {
    table = std::make_unique<SecurityContextTable>(player_->collector(), &config);
    player_->setSecurityContexts(table.get(), &config);
    SecurityContextScope scope(table.get(),
                               table->getContextForUrl(ParsedUrl("http://a.example/m.qpv", nullptr, false), 9, false, 1));
    Script2Object* global = player_->globalObject(true);
    ASSERT_NE(global, nullptr);
    Script2Value cls;
    ASSERT_TRUE(script2::getMemberByName(rt(), global, "NetConnection", &cls, 0, nullptr));
    ASSERT_TRUE(cls.isObject());
    Script2Object* nc = keep(Script2Object::create(rt()));
    script2::callNativeFunction(rt(), cls.object(), object(nc), nullptr, 0, true);
    EXPECT_EQ(nc->kind(), kScript2NetConnectionKind);
    EXPECT_EQ(s2member(rt(), nc, "isConnected"), "false");
    EXPECT_EQ(s2member(rt(), nc, "contentType"), "application/x-gcs");
    Script2Value proto;
    ASSERT_TRUE(script2::getMemberByName(rt(), cls.object(), "prototype", &proto, 0, nullptr));
    ASSERT_TRUE(proto.isObject());
    EXPECT_EQ(s2member(rt(), proto.object(), "proxyType"), "none");
    for (const char* name : {"connect", "close", "call", "addHeader", "connectedProxyType", "usingTLS", "protocol",
                             "nearID", "farID", "nearNonce", "farNonce"})
      EXPECT_NE(s2member(rt(), proto.object(), name), "(none)") << name;
    nc->setMemberByName("onStatus", handler(1));
    Script2Value connect;
    ASSERT_TRUE(script2::getMemberByName(rt(), proto.object(), "connect", &connect, 0, nullptr));
    Script2Value none = Script2Value::null();
    EXPECT_EQ(script2::callNativeFunction(rt(), connect.object(), object(nc), &none, 1, false).word(),
              Script2Value::fromBoolean(true).word());
    EXPECT_EQ(s2member(rt(), nc, "isConnected"), "true");
  });
  // The local connection's status has no description.
  EXPECT_EQ(heard_, std::vector<std::string>{"nc:NetConnection.Connect.Success/status/(none)"});
  inPlayer([&] { player_->setSecurityContexts(nullptr, nullptr); });
}

TEST_F(Script2NetConnectionTest, ConnectsCallsAnswersTheServerAndCloses) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  const std::string log = "/tmp/tq-s2nc-" + std::to_string(::getpid()) + ".log";
  rtmp::testing::RtmpPeer server("serve", log);
  ASSERT_GT(server.port(), 0);
  const std::string uri = uriOf(server);
  Script2Object* nc = nullptr;
  inPlayer([&] {
    nc = connection();
    EXPECT_EQ(op(kScript2NcConnect, nc, {text(uri.c_str()), text("extra")}).word(),
              Script2Value::fromBoolean(true).word());
    EXPECT_EQ(s2member(rt(), nc, "uri"), uri);
    EXPECT_EQ(s2member(rt(), nc, "isConnected"), "false");
    // The answer comes at a later frame; not connected yet.
    EXPECT_TRUE(heard_.empty());
    EXPECT_EQ(op(kScript2NcProtocol, nc, {}).isUndefined(), true);
    EXPECT_EQ(op(kScript2NcConnectedProxyType, nc, {}).word(), Script2Value::null().word());
  });
  ASSERT_TRUE(framesUntil([&] { return !heard_.empty(); }));
  EXPECT_EQ(heard_, std::vector<std::string>{"nc:NetConnection.Connect.Success/status/ok"});
  inPlayer([&] {
    EXPECT_EQ(s2member(rt(), nc, "isConnected"), "true");
    EXPECT_EQ(s2text(rt(), op(kScript2NcProtocol, nc, {})), "rtmp");
    EXPECT_EQ(s2text(rt(), op(kScript2NcConnectedProxyType, nc, {})), "none");
    EXPECT_EQ(op(kScript2NcUsingTls, nc, {}).word(), Script2Value::fromBoolean(false).word());
    EXPECT_EQ(s2text(rt(), op(kScript2NcNearId, nc, {})), "");
    heard_.clear();
    // An answer to each responder; an "_error" whose responder has no
    // onStatus goes to the connection; a call without responder is not
    // answered; the server's call on the client gets the method's value.
    op(kScript2NcCall, nc, {text("echo"), object(responder()), text("ping"), Script2Value::fromNumber(rt(), 3)});
    op(kScript2NcCall, nc, {text("fail"), object(responder())});
    op(kScript2NcCall, nc, {text("fail"), object(responder(true))});
    op(kScript2NcCall, nc, {text("echo"), Script2Value::null(), text("unheard")});
    op(kScript2NcCall, nc, {text("askClientReply")});
    EXPECT_TRUE(heard_.empty());
  });
  const std::vector<std::string> want = {"onResult:ping", "onStatus:NetConnection.Call.Failed/error/bad",
                                         "nc:NetConnection.Call.Failed/error/bad", "clientMethod:hello,7"};
  ASSERT_TRUE(framesUntil([&] { return heard_.size() >= want.size(); }));
  framesUntil([&] { return readLog(log).find("from script") != std::string::npos; }, 400);
  EXPECT_EQ(heard_, want);
  const std::string seen = readLog(log);
  // The connect's extra argument, the numbers as the server saw them and
  // the client's answer.
  EXPECT_NE(seen.find("'extra'"), std::string::npos) << seen;
  EXPECT_NE(seen.find("['echo', 2.0, None, 'ping', 3.0]"), std::string::npos) << seen;
  EXPECT_NE(seen.find("['echo', 0.0, None, 'unheard']"), std::string::npos) << seen;
  EXPECT_NE(seen.find("['_result', 41.0, None, 'from script']"), std::string::npos) << seen;
  heard_.clear();
  inPlayer([&] {
    // A call whose answer never comes, then script's close: the close is
    // heard at once, the responder never.
    op(kScript2NcCall, nc, {text("noSuchCommand"), object(responder())});
  });
  // Its answer due, the connection holds the headless clock after a frame.
  framesUntil([] { return true; });
  EXPECT_TRUE(connections_.holdingClock());
  inPlayer([&] {
    op(kScript2NcClose, nc, {});
    EXPECT_EQ(heard_, std::vector<std::string>{"nc:NetConnection.Connect.Closed/status/(none)"});
    EXPECT_EQ(s2member(rt(), nc, "isConnected"), "false");
    EXPECT_EQ(s2member(rt(), nc, "uri"), "undefined");
    EXPECT_EQ(op(kScript2NcConnectedProxyType, nc, {}).word(), Script2Value::null().word());
    EXPECT_EQ(op(kScript2NcUsingTls, nc, {}).word(), Script2Value::null().word());
    EXPECT_TRUE(op(kScript2NcProtocol, nc, {}).isUndefined());
    // Nothing more: no call goes, a second close says nothing.
    op(kScript2NcCall, nc, {text("echo"), object(responder()), text("late")});
    op(kScript2NcClose, nc, {});
  });
  framesUntil([&] { return connections_.list().size() == 0; }, 400);
  EXPECT_EQ(connections_.list().size(), 0u);
  EXPECT_EQ(heard_.size(), 1u) << ::testing::PrintToString(heard_);
  EXPECT_EQ(readLog(log).find("'late'"), std::string::npos);
  std::remove(log.c_str());
}

// Hostile answers: a rejected connect (its info to the object, then the
// transport's end), a server that drops the connection with a call
// unanswered, a server that is not there, a scheme this player does not
// speak.
TEST_F(Script2NetConnectionTest, RejectionsDropsAndFailures) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  {
    rtmp::testing::RtmpPeer server("reject");
    ASSERT_GT(server.port(), 0);
    Script2Object* nc = nullptr;
    inPlayer([&] {
      nc = connection();
      EXPECT_EQ(op(kScript2NcConnect, nc, {text(uriOf(server).c_str())}).word(),
                Script2Value::fromBoolean(true).word());
    });
    ASSERT_TRUE(framesUntil([&] { return connections_.recordCount() == 0; }));
    ASSERT_FALSE(heard_.empty());
    EXPECT_EQ(heard_[0], "nc:NetConnection.Connect.Rejected/error/no");
    inPlayer([&] {
      EXPECT_EQ(s2member(rt(), nc, "isConnected"), "false");
      EXPECT_EQ(script2ConnectionOf(nc), nullptr);
    });
    heard_.clear();
  }
  {
    rtmp::testing::RtmpPeer server("serve");
    ASSERT_GT(server.port(), 0);
    Script2Object* nc = nullptr;
    inPlayer([&] {
      nc = connection();
      op(kScript2NcConnect, nc, {text(uriOf(server).c_str())});
    });
    ASSERT_TRUE(framesUntil([&] { return !heard_.empty(); }));
    inPlayer([&] {
      op(kScript2NcCall, nc, {text("noSuchCommand"), object(responder())});
      op(kScript2NcCall, nc, {text("drop")});
    });
    ASSERT_TRUE(framesUntil([&] { return connections_.recordCount() == 0; }));
    EXPECT_EQ(heard_, (std::vector<std::string>{"nc:NetConnection.Connect.Success/status/ok",
                                                "nc:NetConnection.Connect.Closed/status/(none)"}));
    inPlayer([&] {
      EXPECT_EQ(s2member(rt(), nc, "isConnected"), "false");
      EXPECT_EQ(script2ConnectionOf(nc), nullptr);
      // A later close has nothing to close.
      op(kScript2NcClose, nc, {});
    });
    EXPECT_EQ(heard_.size(), 2u);
    heard_.clear();
  }
  // No server on the port: the transport fails.
  int freePort = 0;
  {
    rtmp::testing::RtmpPeer gone("serve");
    freePort = gone.port();
  }
  ASSERT_GT(freePort, 0);
  Script2Object* nc = nullptr;
  inPlayer([&] {
    nc = connection();
    const std::string uri = "rtmp://127.0.0.1:" + std::to_string(freePort) + "/live";
    EXPECT_EQ(op(kScript2NcConnect, nc, {text(uri.c_str())}).word(), Script2Value::fromBoolean(true).word());
  });
  ASSERT_TRUE(framesUntil([&] { return !heard_.empty(); }));
  EXPECT_EQ(heard_, std::vector<std::string>{"nc:NetConnection.Connect.Failed/error/(none)"});
  inPlayer([&] { EXPECT_EQ(s2member(rt(), nc, "isConnected"), "false"); });
  heard_.clear();
  // A scheme this player does not speak fails inside connect.
  inPlayer([&] {
    Script2Object* nc = connection();
    EXPECT_EQ(op(kScript2NcConnect, nc, {text("rtmpe://127.0.0.1/live")}).word(),
              Script2Value::fromBoolean(false).word());
    EXPECT_EQ(heard_, std::vector<std::string>{"nc:NetConnection.Connect.Failed/error/(none)"});
    EXPECT_EQ(script2ConnectionOf(nc), nullptr);
  });
}

// Inside a status handler of the connection, close and connect do
// nothing; a connect on a connected object closes the old connection
// first.
TEST_F(Script2NetConnectionTest, ReentryFromHandlersAndReconnecting) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  rtmp::testing::RtmpPeer server("serve");
  ASSERT_GT(server.port(), 0);
  const std::string uri = uriOf(server);
  Script2Object* nc = nullptr;
  inPlayer([&] {
    nc = connection();
    op(kScript2NcConnect, nc, {text(uri.c_str())});
  });
  onHeard_ = [&] {
    op(kScript2NcClose, nc, {});
    op(kScript2NcConnect, nc, {Script2Value::null()});
  };
  ASSERT_TRUE(framesUntil([&] { return !heard_.empty(); }));
  onHeard_ = nullptr;
  inPlayer([&] {
    EXPECT_EQ(s2member(rt(), nc, "isConnected"), "true");
    ASSERT_NE(script2ConnectionOf(nc), nullptr);
    EXPECT_NE(script2ConnectionOf(nc)->serverCore(), nullptr);
    // Connecting again (to the local connection) closes the server's.
    heard_.clear();
    EXPECT_EQ(op(kScript2NcConnect, nc, {Script2Value::null()}).word(), Script2Value::fromBoolean(true).word());
    EXPECT_EQ(heard_, (std::vector<std::string>{"nc:NetConnection.Connect.Closed/status/(none)",
                                                "nc:NetConnection.Connect.Success/status/(none)"}));
    ASSERT_NE(script2ConnectionOf(nc), nullptr);
    EXPECT_EQ(script2ConnectionOf(nc)->serverCore(), nullptr);
  });
  framesUntil([&] { return connections_.list().size() == 0; }, 400);
  EXPECT_EQ(connections_.list().size(), 0u);
}

// A connected object that is collected (a call still unanswered) closes
// its core without a word; the core leaves once its transport closed.
TEST_F(Script2NetConnectionTest, ACollectedConnectionObjectClosesSilently) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  rtmp::testing::RtmpPeer server("serve");
  ASSERT_GT(server.port(), 0);
  inPlayer([&] { op(kScript2NcConnect, connection(), {text(uriOf(server).c_str())}); });
  ASSERT_TRUE(framesUntil([&] { return !heard_.empty(); }));
  inPlayer([&] { op(kScript2NcCall, held_[0]->get(), {text("noSuchCommand"), object(responder())}); });
  GCRoot<GCWeakRef> weak(player_->collector(), gcGetWeakRef(held_[0]->get()));
  held_.erase(held_.begin());
  player_->collector()->collect(false);
  EXPECT_EQ(weak.get()->get(), nullptr);
  EXPECT_TRUE(framesUntil([&] { return connections_.list().size() == 0 && connections_.recordCount() == 0; }));
  EXPECT_EQ(heard_.size(), 1u) << ::testing::PrintToString(heard_);

  // The last reference let go inside its own success handler, a collection
  // right there: the handler's call still holds the object (a collection
  // while script runs scans the stack), and once it is over the object goes
  // quietly, its core closed and left.
  heard_.clear();
  inPlayer([&] { op(kScript2NcConnect, connection(), {text(uriOf(server).c_str())}); });
  GCRoot<GCWeakRef> second(player_->collector(), gcGetWeakRef(held_.back()->get()));
  onHeard_ = [&] {
    held_.pop_back();
    player_->collector()->collect(true);
  };
  ASSERT_TRUE(framesUntil([&] { return !heard_.empty(); }));
  onHeard_ = nullptr;
  player_->collector()->collect(false);
  EXPECT_EQ(second.get()->get(), nullptr);
  EXPECT_TRUE(framesUntil([&] { return connections_.list().size() == 0 && connections_.recordCount() == 0; }));
  EXPECT_EQ(heard_, std::vector<std::string>{"nc:NetConnection.Connect.Success/status/ok"});
}

// TCP_NODELAY of this process's socket to 127.0.0.1:port (-1: none found).
int noDelayOfSocketTo(int port) {
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  int found = -1;
  while (dirent* e = readdir(d)) {
    const int fd = std::atoi(e->d_name);
    if (fd <= 2) continue;
    int type = 0;
    socklen_t len = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) continue;
    sockaddr_storage peer{};
    len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.ss_family != AF_INET) continue;
    if (ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port) != port) continue;
    int v = -1;
    len = sizeof v;
    if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, &len) == 0) found = v != 0;
  }
  closedir(d);
  return found;
}

// "combinePackets" reaches the socket: a true boolean or a non-zero
// number keeps the kernel's coalescing of small writes; a text, zero,
// false or no value switch it off as every other connection does.
TEST_F(Script2NetConnectionTest, CombinePacketsKeepsTheSocketCoalescing) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  rtmp::testing::RtmpPeer server("serve");
  ASSERT_GT(server.port(), 0);
  const std::string uri = uriOf(server);
  struct Row {
    const char* name;
    std::function<Script2Value()> value;  // null: the property is not set
    int noDelay;
  };
  const std::vector<Row> rows = {
      {"unset", nullptr, 1},
      {"true", [] { return Script2Value::fromBoolean(true); }, 0},
      {"number 2", [&] { return Script2Value::fromInt(rt(), 2); }, 0},
      {"number 0", [&] { return Script2Value::fromInt(rt(), 0); }, 1},
      {"false", [] { return Script2Value::fromBoolean(false); }, 1},
      {"text", [&] { return text("yes"); }, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    heard_.clear();
    Script2Object* nc = nullptr;
    inPlayer([&] {
      nc = connection();
      if (row.value) nc->setMemberByName("combinePackets", row.value());
      op(kScript2NcConnect, nc, {text(uri.c_str())});
    });
    ASSERT_TRUE(framesUntil([&] { return !heard_.empty(); }));
    ASSERT_EQ(heard_[0], "nc:NetConnection.Connect.Success/status/ok");
    EXPECT_EQ(noDelayOfSocketTo(server.port()), row.noDelay);
    inPlayer([&] { op(kScript2NcClose, nc, {}); });
    framesUntil([&] { return connections_.list().size() == 0; }, 400);
  }
}

// A connection that went through the proxy auto-discovery found shows the
// proxy's record as "gpadInfo" once the server accepts it; the next
// connect removes it, and a connection made without a proxy has none.
TEST_F(Script2NetConnectionTest, TheProxyFoundIsShownAsGpadInfo) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  rtmp::testing::RtmpPeer server("serve");
  ASSERT_GT(server.port(), 0);
  rtmp::testing::Responder responder(
      {rtmp::testing::goodAnswer("tag=gpadresp;proxyinfo=127.0.0.1:" + std::to_string(server.port()) +
                                 ";wait=3;zone=x;site=north")},
      1);
  ASSERT_GT(responder.port(), 0);
  connections_.discoveryBroadcast = "127.0.0.1";
  connections_.discoveryMulticast = "::1";
  Script2Object* nc = nullptr;
  inPlayer([&] {
    nc = connection();
    nc->setMemberByName("gpadZone", Script2Value::fromInt(rt(), 4));
    nc->setMemberByName("gpadPort", Script2Value::fromInt(rt(), responder.port()));
    nc->setMemberByName("gpadWait", Script2Value::fromInt(rt(), 1000));
    // The server's name is never reached: the proxy found carries it.
    op(kScript2NcConnect, nc, {text("rtmp://far.example/live")});
    EXPECT_EQ(s2member(rt(), nc, "gpadInfo"), "(none)");
  });
  ASSERT_TRUE(framesUntil([&] { return !heard_.empty(); }));
  EXPECT_EQ(heard_, std::vector<std::string>{"nc:NetConnection.Connect.Success/status/ok"});
  EXPECT_NE(responder.log().find("zone=4;uri=rtmp://far.example/live"), std::string::npos) << responder.log();
  inPlayer([&] {
    Script2Value info;
    Script2Object* owner = nullptr;
    ASSERT_TRUE(script2::getMemberByName(rt(), nc, "gpadInfo", &info, 0, &owner));
    ASSERT_TRUE(info.isObject());
    EXPECT_EQ(s2member(rt(), info.object(), "ip"), "127.0.0.1");
    EXPECT_EQ(s2member(rt(), info.object(), "port"), std::to_string(server.port()));
    EXPECT_EQ(s2member(rt(), info.object(), "zone"), "x");
    EXPECT_EQ(s2member(rt(), info.object(), "site"), "north");
    // The answer's numbers are the record's fields, not further entries.
    EXPECT_EQ(s2member(rt(), info.object(), "wait"), "(none)");
    // Script cannot replace it.
    nc->setMemberByName("gpadInfo", text("mine"));
    EXPECT_TRUE(script2::getMemberByName(rt(), nc, "gpadInfo", &info, 0, &owner));
    EXPECT_TRUE(info.isObject());
    heard_.clear();
    // A connect without discovery: gone at once, and not shown again.
    nc->setMemberByName("gpadZone", Script2Value::fromInt(rt(), -1));
    op(kScript2NcConnect, nc, {text(uriOf(server).c_str())});
    EXPECT_EQ(s2member(rt(), nc, "gpadInfo"), "(none)");
  });
  ASSERT_TRUE(framesUntil([&] { return heardLine("nc:NetConnection.Connect.Success/status/ok"); }));
  inPlayer([&] {
    EXPECT_EQ(s2member(rt(), nc, "gpadInfo"), "(none)");
    op(kScript2NcClose, nc, {});
  });
}

}  // namespace
}  // namespace tq::netconnection
