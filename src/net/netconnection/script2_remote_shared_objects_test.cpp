// The script-2 SharedObject class's remote objects (native class 2106,
// getRemote's find and create, connect, send, close, fps) over a connected
// script-2 NetConnection: a real player's script-2 runtime with the
// player's connections as its network service, against the Python RTMP
// server's shared-object mode. The server's change lists reach onSync,
// its statuses onStatus, its relayed sends the object's methods; changes
// below "data" go out in the send pass after each frame; damaged server
// messages change nothing; a connection that ends detaches the object,
// which sends its data again after the next connect.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "gc/collector/test_support.h"
#include "net/netconnection/script2_net_connection.h"
#include "net/netconnection/script2_shared_objects.h"
#include "net/netconnection/script_connections.h"
#include "net/rtmp/rtmp_test_peer.h"
#include "net/rtmp/rtmpt_test_front.h"
#include "platform/threads/safe_thread.h"
#include "player/core/player/entry_guard.h"
#include "player/core/player/player_test_support.h"
#include "player/script/player_script_core.h"
#include "player/script/shared_object_host.h"
#include "script2/core/lookup.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"

namespace tq::netconnection {
namespace {

using script2::NativeCallRecord;
using script2::Script2Member;
using script2::Script2Object;
using script2::Script2Runtime;
using script2::Script2Value;

std::vector<std::string>* rso2heard = nullptr;
// Run inside the object's "greet" (a relayed send), when set.
std::function<void(NativeCallRecord*)>* rso2inGreet = nullptr;

std::string rso2text(Script2Runtime& rt, const Script2Value& v) {
  char* t = script2::toCString(rt, v);
  std::string s = t ? t : "";
  std::free(t);
  return s;
}

std::string rso2member(Script2Runtime& rt, Script2Object* o, const char* name) {
  Script2Value v;
  Script2Object* owner = nullptr;
  if (!o || !script2::getMemberByName(rt, o, name, &v, 0, &owner)) return "(none)";
  return rso2text(rt, v);
}

// Peers: 1 the connection's onStatus, 2 the object's onSync (its entries
// as "code:name=oldValue"), 3 the object's onStatus, 4 its "greet" (the
// server relays sends), 5 System's onStatus.
void rso2record(NativeCallRecord* r) {
  static const char* who[] = {"", "nc", "sync", "status", "greet", "system"};
  if (!rso2heard) return;
  Script2Runtime& rt = *r->rt;
  std::string line = std::string(who[r->method]) + ":";
  Script2Object* arg = r->arg(0).isObject() ? r->arg(0).object() : nullptr;
  if (r->method == 2) {
    for (int32_t k = 0; arg && k < arg->getLength(); ++k) {
      Script2Value e;
      arg->getElement(k, &e);
      Script2Object* o = e.isObject() ? e.object() : nullptr;
      line += (k ? "," : "") + rso2member(rt, o, "code");
      if (o && o->findMemberByCString("name")) line += ":" + rso2member(rt, o, "name");
      if (o && o->findMemberByCString("oldValue")) line += "=" + rso2member(rt, o, "oldValue");
    }
  } else if (r->method == 4) {
    for (int32_t i = 0; i < r->argc; ++i) line += (i ? "," : "") + rso2text(rt, r->arg(i));
  } else {
    line += arg ? rso2member(rt, arg, "code") + "/" + rso2member(rt, arg, "level") : "?";
  }
  rso2heard->push_back(line);
  if (r->method == 4 && rso2inGreet && *rso2inGreet) (*rso2inGreet)(r);
}

// Local objects are not asked for here: every open is refused.
struct NoLocalObjects final : SharedObjectHost {
  Opened open(const std::string&, bool, const std::string&, const std::string*, bool, const std::string*) override {
    return {};
  }
  void refuseBody(int32_t, const std::string&) override {}
  int flush(int32_t, std::string&&, bool) override { return 0; }
  int64_t size(int32_t, std::string&&, bool) override { return 0; }
  void encodingFailed(int32_t, const std::string&) override {}
  void markDirty(int32_t) override {}
};

class Script2RemoteSharedObjectsTest : public ::testing::Test {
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
    auto* core = static_cast<PlayerScriptCore*>(player_->scriptCore());
    core->setNetConnectionHost(&connections_);
    core->setSharedObjectHost(&host_);
    player_->setNetService(&connections_);
    installScript2NetConnection();
    objects_ = std::make_unique<Script2SharedObjects>(player_, &host_);
    objects_->setClock([this] { return double(clock_->monotonicMicroseconds()) / 1000.0; });
    connections_.setScript2RemoteObjects(objects_.get());
    rso2heard = &heard_;
    rso2inGreet = &inGreet_;
  }
  void TearDown() override {
    rso2heard = nullptr;
    rso2inGreet = nullptr;
    if (player_) {
      playerEntry(player_, kShutdownEntry, [&] {
        objects_->closeAll(false);
        connections_.shutdown();
      });
      connections_.setScript2RemoteObjects(nullptr);
      held_.clear();
      objects_.reset();
      player_->setNetService(nullptr);
      auto* core = static_cast<PlayerScriptCore*>(player_->scriptCore());
      core->setNetConnectionHost(nullptr);
      core->setSharedObjectHost(nullptr);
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
    f->setNativeDispatcher(&rso2record);
    f->setNativePeer(peer);
    return Script2Value::fromObject(rt(), f);
  }
  Script2Value text(const char* t) { return Script2Value::fromCString(rt(), t, 10); }
  Script2Value num(double d) { return Script2Value::fromNumber(rt(), d); }
  Script2Value object(Script2Object* o) { return Script2Value::fromObject(rt(), o); }
  static Script2Value boolean(bool b) { return Script2Value::fromBoolean(b); }
  Script2Value call(uint32_t cls, uint32_t method, Script2Object* self, std::vector<Script2Value> args,
                    bool construct = false) {
    Script2Value fn;
    script2::makeNativeFunction(rt(), cls, method, construct, &fn);
    return script2::callNativeFunction(rt(), fn.object(), self ? object(self) : Script2Value(), args.data(),
                                       int32_t(args.size()), construct);
  }
  Script2Value so(uint32_t method, Script2Object* self, std::vector<Script2Value> args) {
    return call(kScript2SharedObjectClass, method, self, std::move(args));
  }
  Script2Object* connection() {
    Script2Object* nc = keep(Script2Object::create(rt()));
    call(kScript2NetConnectionClass, kScript2NcConstruct, nc, {}, true);
    nc->setMemberByName("onStatus", handler(1));
    return nc;
  }
  // As the class's getRemote: a new object of that identity with its
  // handlers, or null when refused.
  Script2Object* remote(const char* name, const std::string& path) {
    Script2Object* o = keep(Script2Object::create(rt()));
    if (!script2::toBoolean(rt(), so(kScript2SoCreateRemote, nullptr,
                                     {object(o), text(name), text(path.c_str()), boolean(false), boolean(false)})))
      return nullptr;
    o->setMemberByName("onSync", handler(2));
    o->setMemberByName("onStatus", handler(3));
    o->setMemberByName("greet", handler(4));
    return o;
  }
  static Script2Object* dataOf(Script2Object* o) {
    Script2Member* m = o->findMemberByCString("data");
    return m ? Script2Value::fromWord(m->value.word()).object() : nullptr;
  }
  std::string uriOf(const rtmp::testing::RtmpPeer& server, const char* app = "live") {
    return "rtmp://127.0.0.1:" + std::to_string(server.port()) + "/" + app;
  }
  bool framesUntil(const std::function<bool()>& done, int limit = 1500) {
    for (int i = 0; i < limit; ++i) {
      clock_->advanceMicroseconds(40'000);
      player_->DoPlay(true);
      if (done()) return true;
      TSafeThread::sleep(5);
    }
    return false;
  }
  bool heard(const std::string& line) {
    for (const std::string& h : heard_)
      if (h == line) return true;
    return false;
  }
  // A connection object connected to the server.
  Script2Object* connected(const std::string& uri) {
    Script2Object* nc = nullptr;
    inPlayer([&] {
      nc = connection();
      call(kScript2NetConnectionClass, kScript2NcConnect, nc, {text(uri.c_str())});
    });
    if (!framesUntil([&] { return heard("nc:NetConnection.Connect.Success/status"); })) return nullptr;
    heard_.clear();
    return nc;
  }
  static std::string readLog(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  std::unique_ptr<VirtualClock> clock_;
  std::unique_ptr<testing::SteppingPlatform> platform_;
  std::unique_ptr<CoreGlobals> globals_;
  CorePlayer* player_ = nullptr;
  ScriptConnections connections_;
  NoLocalObjects host_;
  std::unique_ptr<Script2SharedObjects> objects_;
  std::vector<std::unique_ptr<GCRootRC<Script2Object>>> held_;
  std::vector<std::string> heard_;
  std::function<void(NativeCallRecord*)> inGreet_;
};

// The server's log line of a change request of "score".
const char kScoreChange[] = "event 3 000573636f7265";

// The whole exchange: use, the server's data, a change accepted and one
// overridden ("reject" with the old value), a send relayed back, fps 0
// holding changes and -1 letting them go, a deletion sent as a remove
// request, close releasing.
TEST_F(Script2RemoteSharedObjectsTest, SyncsChangesSendsPacesAndReleases) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  const std::string log = "/tmp/tq-s2rso-" + std::to_string(::getpid()) + ".log";
  std::remove(log.c_str());
  rtmp::testing::RtmpPeer server("so", log);
  ASSERT_GT(server.port(), 0);
  const std::string uri = uriOf(server);
  Script2Object* nc = connected(uri);
  ASSERT_NE(nc, nullptr);
  Script2Object* room = nullptr;
  inPlayer([&] {
    room = remote("/room", uri);
    ASSERT_NE(room, nullptr);
    // One object per identity: the finder gives it, a second create does not.
    EXPECT_EQ(so(kScript2SoFindRemote, nullptr, {text("room"), text(uri.c_str()), boolean(false), boolean(false)})
                  .object(),
              room);
    EXPECT_TRUE(so(kScript2SoFindRemote, nullptr, {text("room"), text(uri.c_str()), boolean(false), boolean(true)})
                    .unwrapped() == script2::kWordNull);
    Script2Object* twin = keep(Script2Object::create(rt()));
    EXPECT_FALSE(script2::toBoolean(
        rt(), so(kScript2SoCreateRemote, nullptr, {object(twin), text("room"), text(uri.c_str()), boolean(false)})));
    // Sends go nowhere before connect; connect asks the server to use it.
    EXPECT_FALSE(script2::toBoolean(rt(), so(kScript2SoSend, room, {text("greet"), num(1)})));
    EXPECT_TRUE(script2::toBoolean(rt(), so(kScript2SoConnect, room, {object(nc)})));
  });
  ASSERT_TRUE(framesUntil([&] { return !heard_.empty(); }));
  EXPECT_EQ(heard_, std::vector<std::string>{"sync:change:seed"});
  EXPECT_NE(readLog(log).find("so room event 1 \n"), std::string::npos) << readLog(log);
  heard_.clear();
  inPlayer([&] {
    Script2Object* data = dataOf(room);
    EXPECT_EQ(rso2member(rt(), data, "seed"), "planted");
    data->setNumberMember("score", 5);
    data->setNumberMember("contested", 1);
  });
  ASSERT_TRUE(framesUntil([&] { return !heard_.empty(); }));
  EXPECT_EQ(heard_, std::vector<std::string>{"sync:success:score,reject:contested=1"});
  inPlayer([&] {
    Script2Object* data = dataOf(room);
    EXPECT_EQ(rso2member(rt(), data, "contested"), "theirs");
    EXPECT_EQ(rso2member(rt(), data, "score"), "5");
    EXPECT_TRUE(script2::toBoolean(rt(), so(kScript2SoSend, room, {text("greet"), num(7), text("x")})));
  });
  heard_.clear();
  ASSERT_TRUE(framesUntil([&] { return !heard_.empty(); }));
  EXPECT_EQ(heard_, std::vector<std::string>{"greet:7,x"});

  // fps 0: a change waits; -1 sends it at once.
  const size_t before = count(readLog(log), kScoreChange);
  EXPECT_EQ(before, 1u);
  inPlayer([&] {
    so(kScript2SoFps, room, {num(0)});
    dataOf(room)->setNumberMember("score", 6);
  });
  framesUntil([] { return false; }, 30);
  EXPECT_EQ(count(readLog(log), kScoreChange), before);
  heard_.clear();
  inPlayer([&] { so(kScript2SoFps, room, {num(-1)}); });
  ASSERT_TRUE(framesUntil([&] { return heard("sync:success:score"); }));
  EXPECT_EQ(count(readLog(log), kScoreChange), before + 1);

  // A deletion in remote data keeps the member as undefined, so that the
  // server hears a remove request; its success then deletes the member.
  heard_.clear();
  inPlayer([&] {
    Script2Object* data = dataOf(room);
    EXPECT_TRUE(rt().host().deleteMemberTracked(data, Script2Value::fromName(rt().intern("score"))));
    EXPECT_NE(data->findMemberByCString("score"), nullptr);
  });
  ASSERT_TRUE(framesUntil([&] { return heard("sync:success:score"); }));
  EXPECT_EQ(count(readLog(log), "event 10 000573636f7265"), 1u);
  inPlayer([&] { EXPECT_EQ(dataOf(room)->findMemberByCString("score"), nullptr); });

  inPlayer([&] {
    so(kScript2SoClose, room, {});
    EXPECT_FALSE(script2::toBoolean(rt(), so(kScript2SoSend, room, {text("greet")})));
    // No local copy is kept.
    EXPECT_FALSE(script2::toBoolean(rt(), so(kScript2SoFlush, room, {})));
  });
  EXPECT_TRUE(framesUntil([&] { return readLog(log).find("so room event 2 \n") != std::string::npos; }));
  std::remove(log.c_str());
}

// fps 4: after a send, the next change waits 250 ms of the player's clock.
TEST_F(Script2RemoteSharedObjectsTest, FpsFourSendsAtMostEveryQuarterSecond) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  const std::string log = "/tmp/tq-s2rso-fps-" + std::to_string(::getpid()) + ".log";
  std::remove(log.c_str());
  rtmp::testing::RtmpPeer server("so", log);
  const std::string uri = uriOf(server);
  Script2Object* nc = connected(uri);
  ASSERT_NE(nc, nullptr);
  Script2Object* room = nullptr;
  inPlayer([&] {
    room = remote("room", uri);
    so(kScript2SoConnect, room, {object(nc)});
  });
  ASSERT_TRUE(framesUntil([&] { return heard("sync:change:seed"); }));
  inPlayer([&] {
    so(kScript2SoFps, room, {num(4)});
    dataOf(room)->setNumberMember("score", 1);
  });
  ASSERT_TRUE(framesUntil([&] { return heard("sync:success:score"); }));
  const double sentAt = double(clock_->monotonicMicroseconds()) / 1000.0;
  inPlayer([&] { dataOf(room)->setNumberMember("score", 2); });
  // The frames step the clock 40 ms each: the second change goes only once
  // 250 ms have passed since the first went out.
  ASSERT_TRUE(framesUntil([&] { return count(readLog(log), kScoreChange) == 2; }));
  EXPECT_GE(double(clock_->monotonicMicroseconds()) / 1000.0 - sentAt, 200.0);
  std::remove(log.c_str());
}

// Damaged server messages (another object's, an event past its message,
// a cut value, a header cut short) change nothing; the status after them
// still arrives and the object still works. A mismatching path is refused
// with "SharedObject.UriMismatch"; bad creations and connects are refused.
TEST_F(Script2RemoteSharedObjectsTest, HostileAnswersAndRefusals) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  rtmp::testing::RtmpPeer server("so");
  const std::string uri = uriOf(server);
  Script2Object* nc = connected(uri);
  ASSERT_NE(nc, nullptr);
  Script2Object* room = nullptr;
  inPlayer([&] {
    Script2Object* o = keep(Script2Object::create(rt()));
    struct Case {
      const char* what;
      std::vector<Script2Value> args;
    };
    const Case refusedCases[] = {
        {"no name", {object(o), text(""), text(uri.c_str()), boolean(false)}},
        {"no path", {object(o), text("x"), Script2Value::null(), boolean(false)}},
        {"persistence a number", {object(o), text("x"), text(uri.c_str()), num(3)}},
        {"secure from plain content", {object(o), text("x"), text(uri.c_str()), boolean(false), boolean(true)}},
        {"not an object", {num(1), text("x"), text(uri.c_str()), boolean(false)}},
    };
    for (const Case& c : refusedCases)
      EXPECT_FALSE(script2::toBoolean(rt(), so(kScript2SoCreateRemote, nullptr, c.args))) << c.what;
    room = remote("room", uri);
    // Not a connection, a connection not connected: no connect.
    EXPECT_FALSE(script2::toBoolean(rt(), so(kScript2SoConnect, room, {object(o)})));
    EXPECT_FALSE(script2::toBoolean(rt(), so(kScript2SoConnect, room, {object(connection())})));
    EXPECT_FALSE(script2::toBoolean(rt(), so(kScript2SoConnect, room, {})));
    // Made for another application of the server.
    Script2Object* hall = remote("hall", uriOf(server, "other"));
    EXPECT_FALSE(script2::toBoolean(rt(), so(kScript2SoConnect, hall, {object(nc)})));
    EXPECT_TRUE(script2::toBoolean(rt(), so(kScript2SoConnect, room, {object(nc)})));
  });
  EXPECT_EQ(heard_, std::vector<std::string>{"status:SharedObject.UriMismatch/error"});
  ASSERT_TRUE(framesUntil([&] { return heard("sync:change:seed"); }));
  heard_.clear();
  inPlayer([&] { EXPECT_TRUE(script2::toBoolean(rt(), so(kScript2SoSend, room, {text("damage")}))); });
  ASSERT_TRUE(framesUntil([&] { return heard("status:Test.AfterDamage/status"); }));
  EXPECT_EQ(heard_, std::vector<std::string>{"status:Test.AfterDamage/status"});
  inPlayer([&] {
    Script2Object* data = dataOf(room);
    for (const char* name : {"stray", "past", "broken"}) EXPECT_EQ(data->findMemberByCString(name), nullptr) << name;
    data->setNumberMember("score", 9);
  });
  heard_.clear();
  EXPECT_TRUE(framesUntil([&] { return heard("sync:success:score"); }));
}

// A close from inside one of the object's handlers waits for the service
// pass after the frame's messages: sends are refused meanwhile; then the
// server hears the release.
TEST_F(Script2RemoteSharedObjectsTest, ACloseInsideAHandlerRunsAtTheNextServicePass) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  const std::string log = "/tmp/tq-s2rso-deferred-" + std::to_string(::getpid()) + ".log";
  std::remove(log.c_str());
  rtmp::testing::RtmpPeer server("so", log);
  const std::string uri = uriOf(server);
  Script2Object* nc = connected(uri);
  ASSERT_NE(nc, nullptr);
  Script2Object* room = nullptr;
  inPlayer([&] {
    room = remote("room", uri);
    so(kScript2SoConnect, room, {object(nc)});
  });
  ASSERT_TRUE(framesUntil([&] { return heard("sync:change:seed"); }));
  bool sentInHandler = true;
  inGreet_ = [&](NativeCallRecord*) {
    so(kScript2SoClose, room, {});
    sentInHandler = script2::toBoolean(rt(), so(kScript2SoSend, room, {text("greet"), num(2)}));
    EXPECT_EQ(readLog(log).find("so room event 2 "), std::string::npos);
  };
  inPlayer([&] { so(kScript2SoSend, room, {text("greet"), num(1)}); });
  ASSERT_TRUE(framesUntil([&] { return heard("greet:1"); }));
  inGreet_ = nullptr;
  EXPECT_FALSE(sentInHandler);
  EXPECT_TRUE(framesUntil([&] { return readLog(log).find("so room event 2 \n") != std::string::npos; }));
  inPlayer([&] { EXPECT_FALSE(script2::toBoolean(rt(), so(kScript2SoSend, room, {text("greet")}))); });
  EXPECT_EQ(count(readLog(log), "event 6 "), 1u);
  std::remove(log.c_str());
}

// A connection that closes detaches its objects: every member is to be
// sent again, and a change made meanwhile waits. After the next connect
// the server's data overrides what it had ("reject") and the change goes.
TEST_F(Script2RemoteSharedObjectsTest, AfterTheConnectionEndsTheNextConnectSendsWhatChanged) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  const std::string log = "/tmp/tq-s2rso-again-" + std::to_string(::getpid()) + ".log";
  std::remove(log.c_str());
  rtmp::testing::RtmpPeer server("so", log);
  const std::string uri = uriOf(server);
  Script2Object* nc = connected(uri);
  ASSERT_NE(nc, nullptr);
  Script2Object* room = nullptr;
  inPlayer([&] {
    room = remote("room", uri);
    so(kScript2SoConnect, room, {object(nc)});
  });
  ASSERT_TRUE(framesUntil([&] { return heard("sync:change:seed"); }));
  inPlayer([&] { call(kScript2NetConnectionClass, kScript2NcClose, nc, {}); });
  // The core leaves the list; the object sends nothing more.
  framesUntil([] { return false; }, 10);
  inPlayer([&] {
    EXPECT_FALSE(script2::toBoolean(rt(), so(kScript2SoSend, room, {text("greet")})));
    dataOf(room)->setNumberMember("offline", 3);
  });
  framesUntil([] { return false; }, 10);
  EXPECT_EQ(count(readLog(log), "event 3 "), 0u);
  Script2Object* again = connected(uri);
  ASSERT_NE(again, nullptr);
  inPlayer([&] { EXPECT_TRUE(script2::toBoolean(rt(), so(kScript2SoConnect, room, {object(again)}))); });
  ASSERT_TRUE(framesUntil([&] { return heard("sync:success:offline"); })) << readLog(log);
  EXPECT_EQ(heard_.front(), "sync:reject:seed=planted");
  EXPECT_EQ(count(readLog(log), "so room event 1 "), 2u);
  EXPECT_EQ(count(readLog(log), "event 3 00076f66666c696e65"), 1u);
  std::remove(log.c_str());
}

// The same over the HTTP tunnel: the objects sync through it, a session
// the server drops ends the connection as a dropped socket does, and the
// next connect sends what changed meanwhile.
TEST_F(Script2RemoteSharedObjectsTest, OverTheTunnelADroppedSessionResendsOnTheNextConnect) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  const std::string log = "/tmp/tq-s2rso-tunnel-" + std::to_string(::getpid()) + ".log";
  std::remove(log.c_str());
  rtmp::testing::RtmpPeer server("so", log);
  ASSERT_GT(server.port(), 0);
  rtmp::testing::RtmptFront front("http", server.port());
  if (front.port() == 0) GTEST_SKIP() << "no openssl for the front's certificates";
  const std::string uri = "rtmpt://127.0.0.1:" + std::to_string(front.port()) + "/live";
  Script2Object* nc = connected(uri);
  ASSERT_NE(nc, nullptr);
  Script2Object* room = nullptr;
  inPlayer([&] {
    room = remote("room", uri);
    so(kScript2SoConnect, room, {object(nc)});
  });
  ASSERT_TRUE(framesUntil([&] { return heard("sync:change:seed"); }));
  // The server drops the session: the tunnel's next answer says so.
  inPlayer([&] { call(kScript2NetConnectionClass, kScript2NcCall, nc, {text("drop")}); });
  ASSERT_TRUE(framesUntil([&] { return heard("nc:NetConnection.Connect.Closed/status"); }));
  inPlayer([&] {
    EXPECT_FALSE(script2::toBoolean(rt(), so(kScript2SoSend, room, {text("greet")})));
    dataOf(room)->setNumberMember("offline", 3);
  });
  Script2Object* again = connected(uri);
  ASSERT_NE(again, nullptr);
  inPlayer([&] { EXPECT_TRUE(script2::toBoolean(rt(), so(kScript2SoConnect, room, {object(again)}))); });
  ASSERT_TRUE(framesUntil([&] { return heard("sync:success:offline"); })) << readLog(log);
  EXPECT_EQ(count(readLog(log), "so room event 1 "), 2u);
  EXPECT_EQ(count(readLog(log), "event 3 00076f66666c696e65"), 1u);
  std::remove(log.c_str());
}

}  // namespace
}  // namespace tq::netconnection
