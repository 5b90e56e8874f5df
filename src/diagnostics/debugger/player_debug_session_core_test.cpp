// A player's debug session and its script core: the session makes the
// core's debugger and takes it away before itself and the core go, with a
// debugger connected and after a halt the debugger left.
#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/debugger/player_debug_session.h"
#include "diagnostics/debugger/player_debugger.h"
#include "diagnostics/debugger/test_support.h"
#include "gc/collector/enter_scope.h"
#include "gc/collector/test_support.h"
#include "platform/time/clock.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "player/core/player/script2_clip_tree.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/script/player_script_core.h"
#include "script2/core/lookup.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"

namespace tq {
namespace {

using namespace debugtest;

class SessionCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensureHeap();
    platform_ = std::make_unique<HeadlessPlatformPlayer>(&clock_);
    player_ = createPlayer(&globals_, nullptr, nullptr, platform_.get(), makePlayerScriptCore);
    ASSERT_NE(player_, nullptr);
  }
  void TearDown() override {
    if (player_) destroyPlayer();
    globals_.destroy();
  }
  PlayerScriptCore* core() { return static_cast<PlayerScriptCore*>(player_->scriptCore()); }
  // A session installed on the player and connected to the peer.
  PlayerDebugSession* connect() {
    CollectorEnterScope scope(player_->collector());
    DebuggerSettings settings;
    settings.machine = "127.0.0.1";
    settings.connectPort = server_.port();
    settings.dontShow = true;
    auto owned = std::make_unique<PlayerDebugSession>(*player_, settings);
    PlayerDebugSession* session = owned.get();
    player_->setDebugger(std::move(owned));
    session->moviePassword("pw");
    peer_.adopt(server_.accept());
    EXPECT_TRUE(peer_.until(15, [&] { session->frameService(); }));
    return session;
  }
  // What the peer waits with: a frame's service of the session, entered
  // into the collector as the player's frame would be.
  std::function<void()> pumpOf(PlayerDebugSession* session) {
    return [this, session] {
      CollectorEnterScope scope(player_->collector());
      session->frameService();
    };
  }
  void destroyPlayer() {
    delete player_;
    player_ = nullptr;
  }

  VirtualClock clock_;
  std::unique_ptr<HeadlessPlatformPlayer> platform_;
  CoreGlobals globals_;
  CorePlayer* player_ = nullptr;
  PeerServer server_;
  Peer peer_;
};

TEST_F(SessionCoreTest, TheSessionMakesTheCoresDebuggerAndTakesItAwayWhenReplaced) {
  EXPECT_FALSE(core()->hasDebugger());
  PlayerDebugSession* session = connect();
  ASSERT_NE(session->scriptDebugger(), nullptr);
  EXPECT_TRUE(core()->hasDebugger());
  EXPECT_EQ(core()->scriptDebugger(), session->scriptDebugger());
  EXPECT_EQ(core()->debuggerHooks(), session->scriptDebugger());
  // A session that goes leaves the core without a debugger and hooks.
  {
    CollectorEnterScope scope(player_->collector());
    player_->setDebugger(nullptr);
  }
  EXPECT_FALSE(core()->hasDebugger());
  EXPECT_EQ(core()->scriptDebugger(), nullptr);
  EXPECT_EQ(core()->debuggerHooks(), nullptr);
}

// The debugger's script timeout is not held to the movie's 60 s: it stands
// until the next movie record; seconds past 32-bit milliseconds saturate.
TEST_F(SessionCoreTest, TheDebuggersScriptTimeoutIsUnclamped) {
  DebugSession& session = connect()->session();
  session.setOption("script_timeout", "100");
  EXPECT_EQ(player_->getScriptTimeLimit(), 100000);
  EXPECT_EQ(session.getOption("script_timeout"), "100");
  session.setOption("script_timeout", "0");  // ignored
  EXPECT_EQ(player_->getScriptTimeLimit(), 100000);
  player_->setScriptLimits(10, 2000);
  EXPECT_EQ(player_->getScriptTimeLimit(), 2000);
  session.setOption("script_timeout", "2147483647");
  EXPECT_EQ(player_->getScriptTimeLimit(), INT32_MAX);
}

// The player's teardown ends the session before it deletes the core: the
// debugger leaves the core's call stack and the session first (ASan sees any
// hook or message that reached a freed one).
TEST_F(SessionCoreTest, APlayerClosesWithADebuggerConnected) {
  connect();
  destroyPlayer();
  EXPECT_FALSE(peer_.until(99, [] {}));  // the player's end closed the link
}

TEST_F(SessionCoreTest, APlayerClosesAfterAHaltTheDebuggerLeft) {
  PlayerDebugSession* session = connect();
  PlayerDebugger* debugger = session->scriptDebugger();
  ASSERT_NE(debugger, nullptr);
  // The debugger hears "halted" and goes away; the halt ends with the link.
  // The player is held by the debugger while the halt lasts.
  std::atomic<bool> stoppedDuringHalt{false};
  std::thread leaving([&] {
    EXPECT_TRUE(peer_.until(17, [] {}));
    stoppedDuringHalt = player_->stoppedByDebugger();
    peer_.closeNow();
  });
  EXPECT_FALSE(player_->stoppedByDebugger());
  {
    CollectorEnterScope scope(player_->collector());
    debugger->enterDebugger();
  }
  leaving.join();
  EXPECT_TRUE(stoppedDuringHalt.load());
  EXPECT_FALSE(player_->stoppedByDebugger());
  EXPECT_FALSE(debugger->halted());
  // Without its client the core no longer counts as debugged.
  EXPECT_EQ(core()->scriptDebugger(), debugger);
  EXPECT_FALSE(core()->hasDebugger());
  destroyPlayer();
}

// The player's script-2 runtime reports to a connected debugger: the
// runtime sends its member notices only while one listens; once squelch
// is off a new object is announced (3) and enters the object table, a
// number member's store goes as 28 (its value typed), a string's as 10,
// one not enumerated only with enumerate_override, a deletion as 11, and
// the object's end as 4 (the root movie does not run on the virtual
// machine), after which its id names nothing.
TEST_F(SessionCoreTest, Script2ObjectsAndMembersReachTheDebugger) {
  PlayerDebugSession* session = connect();
  script2::Script2Runtime& rt = player_->script2();
  EXPECT_TRUE(rt.debuggerAttached);
  const auto pump = pumpOf(session);
  // Squelched: a new object is not announced.
  uint64_t early = 0;
  {
    CollectorEnterScope scope(player_->collector());
    script2::Script2Value o = script2::Script2Value::newObject(rt);
    early = PlayerDebugSession::script2Id(o.object());
    EXPECT_EQ(session->script2Object(early), nullptr);
  }
  peer_.send(24, PayloadBuilder().u32(0));
  ASSERT_TRUE(peer_.until(29, pump));
  uint64_t id = 0;
  std::vector<std::string> got;
  const auto record = [&](const PeerMessage& m) {
    std::string line = std::to_string(m.type);
    const auto u64at = [&](size_t at) { return uint64_t(m.word(at)) | uint64_t(m.word(at + 4)) << 32; };
    EXPECT_EQ(u64at(0), id) << line;
    if (m.type == 28 || m.type == 10 || m.type == 11) {
      const std::string name = m.texts(8).at(0);
      line += " " + name;
      const size_t at = 8 + name.size() + 1;
      if (m.type != 11) line += " " + std::to_string(m.word(at) & 0xFFFF) + " " + std::to_string(m.word(at + 2));
      if (m.type == 10) line += " " + m.texts(at + 6).at(0);
      if (m.type == 28 && (m.word(at) & 0xFFFF) == 0) {
        double x = 0;
        const uint64_t bits = u64at(at + 6);
        std::memcpy(&x, &bits, 8);
        line += " " + std::to_string(int(x));
      }
    }
    got.push_back(line);
  };
  // The notices up to the answer of the given type.
  const auto collect = [&](uint32_t answer) {
    for (std::optional<PeerMessage> m = peer_.next(pump); m && m->type != answer; m = peer_.next(pump))
      if (m->type == 3 || m->type == 4 || m->type == 10 || m->type == 11 || m->type == 28) record(*m);
  };
  {
    CollectorEnterScope scope(player_->collector());
    script2::Script2Value o = script2::Script2Value::newObject(rt);
    id = PlayerDebugSession::script2Id(o.object());
    EXPECT_EQ(session->script2Object(id), o.object());
    o.object()->setMemberByName("n", script2::Script2Value::fromInt(rt, 5));
    o.object()->setMemberByName("s", script2::Script2Value::fromCString(rt, "hi", 8));
    o.object()->setMemberByName("hidden", script2::Script2Value::fromInt(rt, 1), script2::kAttrDontEnum);
    EXPECT_TRUE(o.object()->deleteMember(script2::Script2Value::fromName(rt.intern("n"))));
    peer_.send(28, PayloadBuilder().text("enumerate_override").text("on"));
    collect(32);
    o.object()->setMemberByName("hidden", script2::Script2Value::fromInt(rt, 2), script2::kAttrDontEnum);
    o.object()->teardown();
    EXPECT_EQ(session->script2Object(id), nullptr);
  }
  peer_.send(53);
  collect(60);
  EXPECT_EQ(got, (std::vector<std::string>{"3", "28 n 0 0 5", "10 s 2 0 hi", "11 n", "28 hidden 0 1 2", "4"}));
}

// Ids reach the debugger only after their announcement: objects made while
// squelched (as before a connection) are announced when a notice first names
// them, as the object stored into or as the value stored; the end of an
// object never announced is not sent.
TEST_F(SessionCoreTest, ObjectsMadeUnheardAreAnnouncedWhenFirstNamed) {
  PlayerDebugSession* session = connect();
  script2::Script2Runtime& rt = player_->script2();
  const auto pump = pumpOf(session);
  CollectorEnterScope scope(player_->collector());
  script2::Script2Value holder = script2::Script2Value::newObject(rt);
  script2::Script2Value value = script2::Script2Value::newObject(rt);
  script2::Script2Value unnamed = script2::Script2Value::newObject(rt);
  const uint64_t holderId = PlayerDebugSession::script2Id(holder.object());
  const uint64_t valueId = PlayerDebugSession::script2Id(value.object());
  peer_.send(24, PayloadBuilder().u32(0));
  ASSERT_TRUE(peer_.until(29, pump));
  EXPECT_EQ(session->script2Object(holderId), nullptr);
  holder.object()->setMemberByName("child", value);
  holder.object()->setMemberByName("n", script2::Script2Value::fromInt(rt, 3));
  EXPECT_TRUE(holder.object()->deleteMember(script2::Script2Value::fromName(rt.intern("n"))));
  EXPECT_EQ(session->script2Object(holderId), holder.object());
  EXPECT_EQ(session->script2Object(valueId), value.object());
  unnamed.object()->teardown();
  value.object()->teardown();
  peer_.send(53);
  std::vector<std::string> got;
  for (std::optional<PeerMessage> m = peer_.next(pump); m && m->type != 60; m = peer_.next(pump)) {
    if (m->type != 3 && m->type != 4 && m->type != 11 && m->type != 28) continue;
    const uint64_t id = uint64_t(m->word(0)) | uint64_t(m->word(4)) << 32;
    std::string line = std::to_string(m->type) + (id == holderId ? " holder" : id == valueId ? " value" : " other");
    if (m->type == 28 || m->type == 11) line += " " + m->texts(8).at(0);
    got.push_back(line);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"3 holder", "3 value", "28 holder child", "28 holder n", "11 holder n",
                                           "4 value"}));
}

// A debugger that connects hears of the objects that already exist before
// the movies' scripts (15): here those an earlier debugger was shown (the
// object table's) and whatever their members reach, though made while
// squelched; each once (3) and followed by its members (28; one not
// enumerated is left out), then "_global" (13, id -2). A later store names
// them without announcing them again, and one that went is not announced.
// A debugger squelched as it connects hears of none of them.
TEST_F(SessionCoreTest, ObjectsThatExistAreAnnouncedOnceWhenADebuggerConnects) {
  PlayerDebugSession* session = connect();
  script2::Script2Runtime& rt = player_->script2();
  const auto pump = pumpOf(session);
  CollectorEnterScope scope(player_->collector());
  peer_.send(24, PayloadBuilder().u32(0));
  ASSERT_TRUE(peer_.until(29, pump));
  script2::Script2Value root = script2::Script2Value::newObject(rt);
  script2::Script2Value gone = script2::Script2Value::newObject(rt);
  // Made while squelched: the first debugger never hears of these.
  peer_.send(24, PayloadBuilder().u32(1));
  ASSERT_TRUE(peer_.until(29, pump));
  script2::Script2Value child = script2::Script2Value::newObject(rt);
  script2::Script2Value deep = script2::Script2Value::newObject(rt);
  child.object()->setMemberByName("deep", deep);
  child.object()->setMemberByName("back", root);  // already known: no second 3
  root.object()->setMemberByName("child", child);
  root.object()->setMemberByName("n", script2::Script2Value::fromInt(rt, 4));
  root.object()->setMemberByName("hidden", script2::Script2Value::fromInt(rt, 1), script2::kAttrDontEnum);
  gone.object()->teardown();
  peer_.send(24, PayloadBuilder().u32(0));
  ASSERT_TRUE(peer_.until(29, pump));
  EXPECT_EQ(session->script2Object(PlayerDebugSession::script2Id(child.object())), nullptr);
  const std::map<uint64_t, std::string> names = {{PlayerDebugSession::script2Id(root.object()), "root"},
                                                 {PlayerDebugSession::script2Id(child.object()), "child"},
                                                 {PlayerDebugSession::script2Id(deep.object()), "deep"},
                                                 {uint64_t(-2), "global"}};
  const auto line = [&](const PeerMessage& m) {
    const uint64_t id = uint64_t(m.word(0)) | uint64_t(m.word(4)) << 32;
    const auto known = names.find(id);
    std::string text = std::to_string(m.type) + " " + (known == names.end() ? "other" : known->second);
    if (m.type == 28 || m.type == 13) text += " " + m.texts(8).at(0);
    return text;
  };
  // The debugger leaves and another connects (a new movie password lets
  // the session connect to the same place again); the notices up to the
  // end of its announcement (15).
  Peer* peer = &peer_;
  Peer later[2];
  const auto reconnect = [&](Peer& next, const char* password) {
    peer->closeNow();
    for (int i = 0; i < 10000 && session->session().isActive(); ++i) {
      pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(session->session().isActive());
    session->moviePassword(password);
    EXPECT_TRUE(session->session().connect(true));
    next.adopt(server_.accept());
    peer = &next;
    std::vector<std::string> got;
    for (std::optional<PeerMessage> m = next.next(pump); m; m = next.next(pump)) {
      if (m->type == 15) return got;
      if (m->type == 3 || m->type == 13 || m->type == 28) got.push_back(line(*m));
    }
    ADD_FAILURE() << "no end of the announcement";
    return got;
  };
  // The notices a store makes, up to the answer to a request (53).
  const auto notices = [&] {
    std::vector<std::string> got;
    peer->send(53);
    for (std::optional<PeerMessage> m = peer->next(pump); m && m->type != 60; m = peer->next(pump))
      if (m->type == 3 || m->type == 13 || m->type == 28) got.push_back(line(*m));
    return got;
  };
  EXPECT_EQ(reconnect(later[0], "pw2"),
            (std::vector<std::string>{"3 root", "3 child", "28 root child", "28 root n", "3 deep", "28 child deep",
                                      "28 child back", "13 global _global"}));
  // Already announced: a store names them as they are.
  deep.object()->setMemberByName("x", script2::Script2Value::fromInt(rt, 1));
  child.object()->setMemberByName("again", deep);
  EXPECT_EQ(notices(), (std::vector<std::string>{"28 deep x", "28 child again"}));
  // A debugger that is squelched when it connects hears of no object; once
  // squelch is off, the first store names one and announces it.
  peer->send(24, PayloadBuilder().u32(1));
  ASSERT_TRUE(peer->until(29, pump));
  EXPECT_EQ(reconnect(later[1], "pw3"), (std::vector<std::string>{"13 global _global"}));
  EXPECT_EQ(session->script2Object(PlayerDebugSession::script2Id(root.object())), nullptr);
  peer->send(24, PayloadBuilder().u32(0));
  ASSERT_TRUE(peer->until(29, pump));
  child.object()->setMemberByName("y", script2::Script2Value::fromInt(rt, 2));
  EXPECT_EQ(notices(), (std::vector<std::string>{"3 child", "28 child y"}));
}

// An object made while no debugger listens, which nothing the connection
// walks reaches (held here by the stack alone, as a native's record or a
// listener would hold it), is announced (3, with its members and what they
// name) by the next debugger that connects unsquelched; a squelched one
// hears of none of them, and they wait for the next. One that went is
// not announced, and an object is announced once.
TEST_F(SessionCoreTest, ObjectsMadeWhileNoDebuggerListensAreAnnouncedByTheNextOne) {
  PlayerDebugSession* session = connect();
  script2::Script2Runtime& rt = player_->script2();
  const auto pump = pumpOf(session);
  CollectorEnterScope scope(player_->collector());
  Peer* peer = &peer_;
  Peer later[2];
  std::map<uint64_t, std::string> names = {{uint64_t(-2), "global"}};
  const auto line = [&](const PeerMessage& m) {
    const uint64_t id = uint64_t(m.word(0)) | uint64_t(m.word(4)) << 32;
    const auto known = names.find(id);
    std::string text = std::to_string(m.type) + " " + (known == names.end() ? "other" : known->second);
    if (m.type == 28 || m.type == 13 || m.type == 10) text += " " + m.texts(8).at(0);
    return text;
  };
  const auto leave = [&] {
    peer->closeNow();
    for (int i = 0; i < 10000 && session->session().isActive(); ++i) {
      pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(session->session().isActive());
    EXPECT_FALSE(rt.debuggerAttached);
  };
  // The notices of the next connection up to the end of its announcement.
  const auto reconnect = [&](Peer& next, const char* password) {
    session->moviePassword(password);
    EXPECT_TRUE(session->session().connect(true));
    next.adopt(server_.accept());
    peer = &next;
    std::vector<std::string> got;
    for (std::optional<PeerMessage> m = next.next(pump); m; m = next.next(pump)) {
      if (m->type == 15) return got;
      if (m->type == 3 || m->type == 13 || m->type == 28 || m->type == 10) got.push_back(line(*m));
    }
    ADD_FAILURE() << "no end of the announcement";
    return got;
  };
  leave();
  script2::Script2Value lone = script2::Script2Value::newObject(rt);
  script2::Script2Value inner = script2::Script2Value::newObject(rt);
  script2::Script2Value gone = script2::Script2Value::newObject(rt);
  lone.object()->setMemberByName("n", script2::Script2Value::fromInt(rt, 7));
  lone.object()->setMemberByName("inner", inner);
  inner.object()->setMemberByName("s", script2::Script2Value::fromCString(rt, "hi", 8));
  gone.object()->teardown();
  names[PlayerDebugSession::script2Id(lone.object())] = "lone";
  names[PlayerDebugSession::script2Id(inner.object())] = "inner";
  names[PlayerDebugSession::script2Id(gone.object())] = "gone";
  // The session's lists live in native memory: collections must leave
  // their storage (and so the objects' cells) alone.
  player_->collector()->collect(true, true);
  player_->collector()->collect(true, true);
  // Squelched as it connects: none of them, and they stay unknown.
  EXPECT_EQ(reconnect(later[0], "pw2"), (std::vector<std::string>{"13 global _global"}));
  EXPECT_EQ(session->script2Object(PlayerDebugSession::script2Id(lone.object())), nullptr);
  peer->send(24, PayloadBuilder().u32(0));
  ASSERT_TRUE(peer->until(29, pump));
  leave();
  EXPECT_EQ(reconnect(later[1], "pw3"),
            (std::vector<std::string>{"3 lone", "28 lone n", "3 inner", "28 lone inner", "10 inner s",
                                      "13 global _global"}));
  player_->collector()->collect(true, true);
  EXPECT_EQ(session->script2Object(PlayerDebugSession::script2Id(lone.object())), lone.object());
  EXPECT_EQ(session->script2Object(PlayerDebugSession::script2Id(inner.object())), inner.object());
}

// A native that changes an object as a whole (here a new prototype) makes
// the debugger hear what the accessors of the object and its prototypes
// read now: each goes as a store (28) of its getter's value, the getter
// run with the object as this, under the object's id with the member's
// flags; nothing while squelched.
TEST_F(SessionCoreTest, AnObjectANativeChangedShowsWhatItsAccessorsRead) {
  PlayerDebugSession* session = connect();
  script2::Script2Runtime& rt = player_->script2();
  const auto pump = pumpOf(session);
  CollectorEnterScope scope(player_->collector());
  // Made while squelched: the prototype and its getter are not announced.
  script2::Script2Value proto = script2::Script2Value::newObject(rt);
  // The getter reads the receiver's "n".
  ASSERT_TRUE(proto.object()->addNativeAccessor(
      script2::Script2Value::fromName(rt.intern("size")),
      [](script2::NativeCallRecord* r) {
        if (r->method == 0 && r->self.object())
          script2::getMemberByName(*r->rt, r->self.object(), "n", &r->result, 0, nullptr);
      },
      0, 1, 0));
  const uint32_t flags = proto.object()->findMemberByCString("size")->attributes();
  peer_.send(24, PayloadBuilder().u32(0));
  ASSERT_TRUE(peer_.until(29, pump));
  script2::Script2Value o = script2::Script2Value::newObject(rt);
  const uint64_t id = PlayerDebugSession::script2Id(o.object());
  o.object()->setMemberByName("n", script2::Script2Value::fromInt(rt, 7));
  o.object()->setProto(proto);
  // The notices up to the answer to a request (53).
  const auto notices = [&] {
  peer_.send(53);
  std::vector<std::string> got;
  for (std::optional<PeerMessage> m = peer_.next(pump); m && m->type != 60; m = peer_.next(pump)) {
    if (m->type != 3 && m->type != 28) continue;
    const uint64_t parent = uint64_t(m->word(0)) | uint64_t(m->word(4)) << 32;
    std::string line = std::to_string(m->type) + (parent == id ? " o" : " other");
    if (m->type == 28) {
      const std::string name = m->texts(8).at(0);
      const size_t at = 8 + name.size() + 1;
      double x = 0;
      const uint64_t bits = uint64_t(m->word(at + 6)) | uint64_t(m->word(at + 10)) << 32;
      std::memcpy(&x, &bits, 8);
      line += " " + name + " " + std::to_string(m->word(at) & 0xFFFF) + " " +
              std::to_string(m->word(at + 2) == flags) + " " + std::to_string(int(x));
    }
    got.push_back(line);
  }
  return got;
  };
  EXPECT_EQ(notices(), (std::vector<std::string>{"3 o", "28 o n 0 0 7", "28 o size 0 1 7"}));
  // Squelched: a change is not shown.
  peer_.send(24, PayloadBuilder().u32(1));
  ASSERT_TRUE(peer_.until(29, pump));
  o.object()->setProto(proto);
  EXPECT_EQ(notices(), std::vector<std::string>{});
}

// The debugger reads a script-2 object's member by the object's id (34 runs
// getters, 25 takes stored values): the member's record, then with bit 1 the
// records of the value's members, an accessor read through its getter (34)
// or shown as its function flagged 0x80000 (25). A name the object lacks and
// an id the table does not hold give empty answers; 11 stores a member.
TEST_F(SessionCoreTest, Script2MembersAreReadByIdWithTheirChildren) {
  PlayerDebugSession* session = connect();
  script2::Script2Runtime& rt = player_->script2();
  const auto pump = pumpOf(session);
  CollectorEnterScope scope(player_->collector());
  peer_.send(24, PayloadBuilder().u32(0));
  ASSERT_TRUE(peer_.until(29, pump));
  script2::Script2Value holder = script2::Script2Value::newObject(rt);
  script2::Script2Value child = script2::Script2Value::newObject(rt);
  child.object()->setMemberByName("n", script2::Script2Value::fromInt(rt, 5));
  child.object()->setMemberByName("s", script2::Script2Value::fromCString(rt, "hi", 8));
  ASSERT_TRUE(child.object()->addNativeAccessor(
      script2::Script2Value::fromName(rt.intern("size")),
      [](script2::NativeCallRecord* r) {
        if (r->method == 0 && r->self.object())
          script2::getMemberByName(*r->rt, r->self.object(), "n", &r->result, 0, nullptr);
      },
      0, 1, 0));
  holder.object()->setMemberByName("child", child);
  const uint64_t id = PlayerDebugSession::script2Id(holder.object());
  const uint64_t childId = PlayerDebugSession::script2Id(child.object());
  ASSERT_EQ(session->script2Object(id), holder.object());
  // Records as "parent name code value" ("o" the holder, "c" the child).
  const auto records = [&](const PeerMessage& m) {
    std::string out;
    size_t at = 0;
    const auto u64 = [&] {
      const uint64_t v = uint64_t(m.word(at)) | uint64_t(m.word(at + 4)) << 32;
      at += 8;
      return v;
    };
    while (at < m.payload.size()) {
      const uint64_t parent = u64();
      const std::string name = m.texts(at).at(0);
      at += name.size() + 1;
      const uint16_t code = uint16_t(m.word(at) & 0xFFFF);
      const uint32_t flags = uint32_t(m.word(at + 2));
      at += 6;
      std::string value;
      if (code == 0 || code == 2) {
        value = m.texts(at).at(0);
        at += value.size() + 1;
      } else if (code == 1) {
        value = std::to_string(m.payload[at++]);
      } else if (code == 3) {
        const uint64_t v = u64();
        value = v == childId ? "c" : "object";
        at += 8;  // kind, function kind, 0
        at += m.texts(at).at(0).size() + 1;
      }
      if (!out.empty()) out += ", ";
      out += std::string(parent == id ? "o" : parent == childId ? "c" : "?") + " " + name + " " +
             std::to_string(code) + (flags & 0x80000 ? "!get" : "") + " " + value;
    }
    return out;
  };
  const auto ask = [&](uint32_t type, uint64_t target, const char* name, uint32_t flags) {
    peer_.send(type, PayloadBuilder().u64(target).text(name).u32(flags));
    std::optional<PeerMessage> a = peer_.until(30, pump);
    return a ? records(*a) : std::string("none");
  };
  EXPECT_EQ(ask(34, id, "child", 2), "o child 3 c, o n 0 5, o s 2 hi, o size 0 5");
  EXPECT_EQ(ask(25, id, "child", 2), "o child 3 c, o n 0 5, o s 2 hi, o size 3!get object");
  EXPECT_EQ(ask(34, id, "nothere", 2), "");
  EXPECT_EQ(ask(34, id + 8, "child", 2), "");
  peer_.send(11, PayloadBuilder().u64(id).text("k").text("number").text("3"));
  EXPECT_EQ(ask(25, id, "k", 0), "o k 0 3");
}

// A clip tree of two clips, a root and its child "kid" (a node is its
// timeline), beside an unnamed child and a named one without a script object
// (a shape): the root reads _x and _name, the child _x alone.
class TwoClipTree final : public Script2ClipTree {
 public:
  script2::Script2Timeline* rootTimeline() { return reinterpret_cast<script2::Script2Timeline*>(&root_); }
  script2::Script2Timeline* kidTimeline() { return reinterpret_cast<script2::Script2Timeline*>(&kid_); }
  script2::Script2Object* scriptObjectOf(script2::Script2Timeline* t) override {
    return t == rootTimeline() ? rootObject : t == kidTimeline() ? kidObject : nullptr;
  }
  script2::Script2Node* nodeOfTimeline(script2::Script2Timeline* t) override {
    return t == rootTimeline() || t == kidTimeline() ? reinterpret_cast<script2::Script2Node*>(t) : nullptr;
  }
  script2::Script2Timeline* timelineOfNode(script2::Script2Node* n) override {
    return nodeOfTimeline(reinterpret_cast<script2::Script2Timeline*>(n)) ? reinterpret_cast<script2::Script2Timeline*>(n)
                                                                          : nullptr;
  }
  script2::Script2Node* parentNode(script2::Script2Node* n) override {
    return n == node(&kid_) || n == node(&unnamed_) || n == node(&shape_) ? node(&root_) : nullptr;
  }
  script2::Script2Node* firstChildNode(script2::Script2Node* n) override {
    return n == node(&root_) ? node(&unnamed_) : nullptr;
  }
  script2::Script2Node* nextSiblingNode(script2::Script2Node* n) override {
    if (n == node(&unnamed_)) return node(&shape_);
    if (n == node(&shape_)) return node(&kid_);
    return nullptr;
  }
  std::string nodeInstanceName(script2::Script2Node* n) override {
    return n == node(&kid_) ? "kid" : n == node(&shape_) ? "shape" : "";
  }
  bool getClipProperty(script2::Script2Timeline* t, int index, script2::Script2Value* out) override {
    if (index == 0) *out = script2::Script2Value::fromInt(*rt, t == rootTimeline() ? 10 : 20);
    else if (index == 13 && t == rootTimeline()) *out = script2::Script2Value::fromCString(*rt, "", 8);
    else return false;
    return true;
  }
  script2::Script2Runtime* rt = nullptr;
  script2::Script2Object* rootObject = nullptr;
  script2::Script2Object* kidObject = nullptr;

 private:
  static script2::Script2Node* node(int* n) { return reinterpret_cast<script2::Script2Node*>(n); }
  int root_ = 0, kid_ = 0, unnamed_ = 0, shape_ = 0;
};

// A listing (bit 1) of a clip value shows its members, then its children by
// instance name (the unnamed one and one without a script object left
// out), the clip properties it reads by their names and "_parent" for a
// clip that has a parent clip: the child has, the root has none.
TEST_F(SessionCoreTest, AClipsListingShowsItsChildrenPropertiesAndParent) {
  PlayerDebugSession* session = connect();
  script2::Script2Runtime& rt = player_->script2();
  const auto pump = pumpOf(session);
  CollectorEnterScope scope(player_->collector());
  peer_.send(24, PayloadBuilder().u32(0));
  ASSERT_TRUE(peer_.until(29, pump));
  TwoClipTree tree;
  tree.rt = &rt;
  // Entered in the table before the tree is there (so with no path to
  // build from the fake timelines).
  script2::Script2Value root = script2::Script2Value::fromObject(
      rt, tree.rootObject = script2::Script2Object::createClip(rt, tree.rootTimeline()));
  script2::Script2Value kid = script2::Script2Value::fromObject(
      rt, tree.kidObject = script2::Script2Object::createClip(rt, tree.kidTimeline()));
  script2::notifyObjectCreated(rt, tree.rootObject);
  script2::notifyObjectCreated(rt, tree.kidObject);
  script2::Script2Value holder = script2::Script2Value::newObject(rt);
  const uint64_t id = PlayerDebugSession::script2Id(holder.object());
  const uint64_t rootId = PlayerDebugSession::script2Id(tree.rootObject);
  const uint64_t kidId = PlayerDebugSession::script2Id(tree.kidObject);
  Script2ClipTree* before = player_->clipTree();
  player_->setClipTree(&tree);
  holder.object()->setMemberByName("root", root);
  holder.object()->setMemberByName("kid", kid);
  tree.rootObject->setMemberByName("n", script2::Script2Value::fromInt(rt, 1));
  // Records as "parent name code value", ids by their names.
  const auto named = [&](uint64_t v) {
    return v == id ? std::string("o") : v == rootId ? std::string("root") : v == kidId ? std::string("kid")
                                                                                      : std::to_string(v);
  };
  const auto ask = [&](const char* name, uint32_t flags) {
    peer_.send(34, PayloadBuilder().u64(id).text(name).u32(flags));
    std::optional<PeerMessage> m = peer_.until(30, pump);
    if (!m) return std::string("none");
    std::string out;
    size_t at = 0;
    const auto u64 = [&] {
      const uint64_t v = uint64_t(m->word(at)) | uint64_t(m->word(at + 4)) << 32;
      at += 8;
      return v;
    };
    while (at < m->payload.size()) {
      const std::string parent = named(u64());
      const std::string text = m->texts(at).at(0);
      at += text.size() + 1;
      const uint16_t code = uint16_t(m->word(at) & 0xFFFF);
      at += 6;
      std::string value;
      if (code == 0 || code == 2) {
        value = m->texts(at).at(0);
        at += value.size() + 1;
      } else if (code == 4) {
        value = named(u64());
        at += 8;  // kind, 0
        at += m->texts(at).at(0).size() + 1;
      }
      if (!out.empty()) out += ", ";
      out += parent + " " + text + " " + std::to_string(code) + " " + value;
    }
    return out;
  };
  EXPECT_EQ(ask("root", 2), "o root 4 root, o n 0 1, o kid 4 kid, o _x 0 10, o _name 2 ");
  EXPECT_EQ(ask("kid", 2), "o kid 4 kid, o _x 0 20, o _parent 4 root");
  // Without bit 1 the clip's record alone.
  EXPECT_EQ(ask("kid", 0), "o kid 4 kid");
  player_->setClipTree(before);
}

// The content's stop (a quit, a new root movie, the player's close) empties
// the object table before it tears the clips down: a connected debugger
// hears no end (4) for each of them before its session ends.
TEST_F(SessionCoreTest, TheContentsStopEndsItsClipsForNobody) {
  PlayerDebugSession* session = connect();
  script2::Script2Runtime& rt = player_->script2();
  const auto pump = pumpOf(session);
  CollectorEnterScope scope(player_->collector());
  peer_.send(24, PayloadBuilder().u32(0));
  ASSERT_TRUE(peer_.until(29, pump));
  LoadedMovie* root = player_->rootTimeline();
  ASSERT_NE(root, nullptr);
  script2::Script2Object* clip = script2::Script2Object::createClip(rt, CorePlayer::script2TimelineOf(root));
  root->setScript2Peer(clip);
  script2::notifyObjectCreated(rt, clip);
  const uint64_t id = PlayerDebugSession::script2Id(clip);
  ASSERT_EQ(session->script2Object(id), clip);
  player_->closeLevel(0);
  EXPECT_EQ(session->script2Object(id), nullptr);
  peer_.send(53);
  std::vector<int> got;
  for (std::optional<PeerMessage> m = peer_.next(pump); m && m->type != 60; m = peer_.next(pump))
    if (m->type == 13 || m->type == 4) got.push_back(int(m->type));
  EXPECT_EQ(got, std::vector<int>{13});
}

// The platform knows the prompt that waits for a listening session's
// debugger is up: marked while it waits, cleared once the debugger came.
TEST(SessionPrompt, ThePlatformIsToldWhileThePromptWaits) {
  testing::ensureHeap();
  struct MarkingPlatform final : PlatformPlayer {
    explicit MarkingPlatform(ClockSource* clock) : inner(clock) {}
    int32_t currentTimeMs() override { return inner.currentTimeMs(); }
    void scheduleAsyncService(CorePlayer* p, int32_t ms) override { inner.scheduleAsyncService(p, ms); }
    void fsCommand(const char* c, const char* a) override { inner.fsCommand(c, a); }
    void showAlert(const char* t, const char* m) override { inner.showAlert(t, m); }
    bool openUrl(const char* url) override { return inner.openUrl(url); }
    bool restartFrameTimer() override { return inner.restartFrameTimer(); }
    void setDebuggerPromptOpen(bool open) override { marks.push_back(open); }
    HeadlessPlatformPlayer inner;
    std::vector<bool> marks;
  };
  VirtualClock clock;
  MarkingPlatform platform(&clock);
  CoreGlobals globals;
  CorePlayer* player = createPlayer(&globals, nullptr, nullptr, &platform, makePlayerScriptCore);
  ASSERT_NE(player, nullptr);
  const int port = [] {
    PeerServer probe;  // a free port, given back
    return probe.port();
  }();
  // The debugger: connects once the session listens (bounded tries).
  Peer peer;
  std::thread debugger([&] {
    for (int i = 0; i < 1200 && peer.fd() == -1; ++i) {
      peer.adopt(connectToLoopback(port));
      if (peer.fd() == -1) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  {
    CollectorEnterScope scope(player->collector());
    DebuggerSettings settings;
    settings.listen = true;
    settings.port = port;
    settings.dontShow = true;
    auto session = std::make_unique<PlayerDebugSession>(*player, settings);
    PlayerDebugSession* s = session.get();
    player->setDebugger(std::move(session));
    s->moviePassword("pw");
  }
  debugger.join();
  EXPECT_NE(peer.fd(), -1);
  EXPECT_EQ(platform.marks, (std::vector<bool>{true, false}));
  delete player;
  globals.destroy();
}

}  // namespace
}  // namespace tq
