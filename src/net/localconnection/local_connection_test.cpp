// The script-2 LocalConnection over real players: two players of this
// process (two remote movies of different domains) meet on the global
// channel; connect and send rules, the status a sender hears, delivery
// with the permission check, the slot taken one message a pass, a channel
// nobody can lock, a slot length past its capacity, and a receiver
// collected while its method runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gc/collector/test_support.h"
#include "net/localconnection/local_connection_channel.h"
#include "net/localconnection/local_connection_hub.h"
#include "netbase/security/access.h"
#include "netbase/security/context_table.h"
#include "player/core/player/entry_guard.h"
#include "player/core/player/player_test_support.h"
#include "player/core/security/player_contexts.h"
#include "player/script/player_script_core.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"

namespace tq::localconnection {
namespace {

using script2::NativeCallRecord;
using script2::Script2Member;
using script2::Script2Object;
using script2::Script2Runtime;
using script2::Script2Value;

std::vector<std::string>* heard = nullptr;
bool allowAnswer = true;
bool collectInSay = false;
std::unique_ptr<GCRootRC<Script2Object>>* droppable = nullptr;

std::string text(Script2Runtime& rt, const Script2Value& v) {
  char* t = script2::toCString(rt, v);
  std::string s = t ? t : "";
  std::free(t);
  return s;
}

// Peers: 1 onStatus, 2 a called method, 3 allowDomain.
void record(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  std::string line;
  if (r->method == 1) {
    Script2Object* info = r->arg(0).isObject() ? r->arg(0).object() : nullptr;
    Script2Member* m = info ? info->findMemberByCString("level") : nullptr;
    line = "onStatus:" + (m ? text(rt, Script2Value::fromWord(m->value.word())) : std::string("?"));
  } else if (r->method == 2) {
    line = "say:";
    for (int32_t i = 0; i < r->argc; ++i) line += (i ? "," : "") + text(rt, r->arg(i));
    if (collectInSay) {
      // The receiver loses its last reference and is collected while its
      // method runs.
      if (droppable) droppable->reset();
    }
  } else {
    line = "allowDomain:" + text(rt, r->arg(0));
    r->result = Script2Value::fromBoolean(allowAnswer);
  }
  if (heard) heard->push_back(line);
}

struct Player {
  std::unique_ptr<VirtualClock> clock = std::make_unique<VirtualClock>(1'000'000);
  std::unique_ptr<testing::SteppingPlatform> platform = std::make_unique<testing::SteppingPlatform>(*clock);
  std::unique_ptr<CoreGlobals> globals = std::make_unique<CoreGlobals>();
  CorePlayer* player = nullptr;
  std::vector<std::unique_ptr<GCRootRC<Script2Object>>> held;
  std::unique_ptr<GCRootRC<Script2Object>> weakHold;
  RuntimeSecurityConfiguration config{"app-runtime:/tq", ""};
  std::unique_ptr<SecurityContextTable> contexts;

  // The movie's URL gives its security context, whose domain the
  // connections use.
  explicit Player(const char* url) {
    player = createPlayer(globals.get(), nullptr, nullptr, platform.get(), makePlayerScriptCore);
    if (!player) return;
    {
      CollectorEnterScope scope(player->collector());
      contexts = std::make_unique<SecurityContextTable>(player->collector(), &config);
    }
    player->setSecurityContexts(contexts.get(), &config);
    const std::vector<uint8_t> movie = testing::oneFrameMovie(25 << 8, 10);
    player->loadRootMovie(movie.data(), movie.size(), url);
  }
  ~Player() {
    held.clear();
    weakHold.reset();
    if (player) {
      player->setLocalConnectionTransport(false, nullptr);
      player->setLocalConnectionTransport(true, nullptr);
    }
    delete player;
    contexts.reset();
    globals->destroy();
  }
  Script2Runtime& rt() { return player->script2(); }
  template <class Fn>
  void in(Fn&& fn) {
    playerEntry(player, kCallbackEntry, fn);
  }
  Script2Value op(uint32_t method, Script2Object* self, std::vector<Script2Value> args) {
    Script2Value fn;
    script2::makeNativeFunction(rt(), kScript2LocalConnectionClass, method, false, &fn);
    return script2::callNativeFunction(rt(), fn.object(), Script2Value::fromObject(rt(), self), args.data(),
                                       int32_t(args.size()), false);
  }
  Script2Value str(const std::string& s) { return Script2Value::fromCString(rt(), s.c_str(), 10); }
  Script2Value handler(uintptr_t peer) {
    Script2Object* f = Script2Object::create(rt());
    f->setNativeDispatcher(&record);
    f->setNativePeer(peer);
    return Script2Value::fromObject(rt(), f);
  }
  // A LocalConnection object (held; with `weak` by a hold that
  // `droppable` can let go of).
  Script2Object* connection(bool weak = false) {
    Script2Object* o = Script2Object::create(rt());
    Script2Value hold = Script2Value::fromObject(rt(), o);
    Script2Value fn;
    script2::makeNativeFunction(rt(), kScript2LocalConnectionClass, kLcConstruct, false, &fn);
    Script2Value arg = hold;
    script2::callNativeFunction(rt(), fn.object(), Script2Value(), &arg, 1, false);
    o->setMemberByName("onStatus", handler(1));
    o->setMemberByName("say", handler(2));
    if (weak) {
      weakHold = std::make_unique<GCRootRC<Script2Object>>(player->collector(), o);
      droppable = &weakHold;
    } else {
      held.push_back(std::make_unique<GCRootRC<Script2Object>>(player->collector(), o));
    }
    return o;
  }
  void frame() {
    clock->advanceMicroseconds(40'000);
    player->DoPlay(true);
  }
  bool is(const Script2Value& v, bool b) const { return v.word() == Script2Value::fromBoolean(b).word(); }
};

class LocalConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tq::testing::ensureHeap();
    heard = &lines;
    allowAnswer = true;
    collectInSay = false;
    installScript2LocalConnection();
  }
  void TearDown() override {
    heard = nullptr;
    droppable = nullptr;
  }
  std::vector<std::string> lines;
};

TEST_F(LocalConnectionTest, ConnectNamesAndSendRules) {
  Player a("http://www.example.com/a.qpv");
  ASSERT_NE(a.player, nullptr);
  a.in([&] {
    Script2Object* lc = a.connection();
    EXPECT_TRUE(a.is(a.op(kLcConnect, lc, {a.str("a:b")}), false));
    EXPECT_TRUE(a.is(a.op(kLcConnect, lc, {a.str("")}), false));
    EXPECT_TRUE(a.is(a.op(kLcConnect, lc, {Script2Value::fromInt(a.rt(), 5)}), false));
    // Without an underscore the movie's host, cut to two labels, goes first.
    EXPECT_TRUE(a.is(a.op(kLcConnect, lc, {a.str("chat")}), true));
    LocalConnectionHub* hub = hubOf(*a.player, false, false);
    ASSERT_NE(hub, nullptr);
    EXPECT_EQ(hub->channel().listNames("example.com:chat", "").size(), 1u);
    EXPECT_TRUE(a.is(a.op(kLcConnect, lc, {a.str("_again")}), false));  // one listener an object
    Script2Object* other = a.connection();
    EXPECT_TRUE(a.is(a.op(kLcConnect, other, {a.str("CHAT")}), false));  // taken, whatever the case
    EXPECT_TRUE(a.is(a.op(kLcConnect, other, {a.str("_under")}), true));
    EXPECT_EQ(hub->channel().listNames("_under", "").size(), 1u);
    EXPECT_EQ(text(a.rt(), a.op(kLcDomain, lc, {})), "www.example.com");  // exact for a version-10 movie
    // Reserved method names, compared without case; empty names.
    for (const char* method : {"connect", "send", "close", "domain", "allowDomain", "allowInsecureDomain",
                               "onStatus", "OnStatus", ""})
      EXPECT_TRUE(a.is(a.op(kLcSend, lc, {a.str("_under"), a.str(method)}), false)) << method;
    EXPECT_TRUE(a.is(a.op(kLcSend, lc, {a.str("_under")}), false));
    // The whole message may hold 40,960 bytes, not one more.
    const Script2Value fits = a.op(kLcSend, lc, {a.str("_x"), a.str("m"), a.str(std::string(40960 - 200, 'p'))});
    EXPECT_TRUE(a.is(fits, true));
    const size_t queued = hub->pendingCount();
    EXPECT_TRUE(a.is(a.op(kLcSend, lc, {a.str("_x"), a.str("m"), a.str(std::string(40961, 'p'))}), false));
    EXPECT_EQ(hub->pendingCount(), queued);
    // isPerUser is fixed once connect, send or close ran.
    Script2Object* fresh = a.connection();
    EXPECT_TRUE(a.is(a.op(kLcGetIsPerUser, fresh, {}), false));
    a.op(kLcSetIsPerUser, fresh, {Script2Value::fromBoolean(true)});
    EXPECT_TRUE(a.is(a.op(kLcGetIsPerUser, fresh, {}), true));
    a.op(kLcSetIsPerUser, lc, {Script2Value::fromBoolean(true)});
    EXPECT_TRUE(a.is(a.op(kLcGetIsPerUser, lc, {}), false));
    // close removes the registration (once).
    EXPECT_TRUE(a.is(a.op(kLcClose, other, {}), true));
    EXPECT_TRUE(a.is(a.op(kLcClose, other, {}), false));
    EXPECT_TRUE(hub->channel().listNames("_under", "").empty());
    // Not a LocalConnection: false.
    Script2Object* plain = Script2Object::create(a.rt());
    Script2Value hold = Script2Value::fromObject(a.rt(), plain);
    EXPECT_TRUE(a.is(a.op(kLcConnect, plain, {a.str("_p")}), false));
  });
}

TEST_F(LocalConnectionTest, AChannelThatCannotBeLockedFailsTheConnect) {
  // The per-user semaphore of this user already made by another user with
  // 0600: no region, so nobody could ever reach the name.
  Player a("http://www.example.com/a.qpv");
  ASSERT_NE(a.player, nullptr);
  LocalConnectionChannel::Parameters p = LocalConnectionChannel::parametersFor(true, 4242);
  p.semaphoreName = "test-foreign-per-user";
  ASSERT_NE(openSemaphore(p.semaphoreName, 0600, 4243), nullptr);
  a.player->setLocalConnectionTransport(
      true, std::make_unique<LocalConnectionHub>(*a.player, true, std::make_unique<LocalConnectionChannel>(p, nullptr)));
  a.in([&] {
    Script2Object* lc = a.connection();
    a.op(kLcSetIsPerUser, lc, {Script2Value::fromBoolean(true)});
    EXPECT_TRUE(a.is(a.op(kLcConnect, lc, {a.str("_nobody")}), false));
    EXPECT_EQ(hubOf(*a.player, true, false)->listenerCount(), 0u);
  });
}

TEST_F(LocalConnectionTest, TwoPlayersMeetOnTheGlobalChannel) {
  Player a("http://www.example.com/a.qpv");
  Player b("http://media.other.example.org/b.qpv");
  ASSERT_NE(a.player, nullptr);
  ASSERT_NE(b.player, nullptr);
  Script2Object* receiver = nullptr;
  Script2Object* sender = nullptr;
  a.in([&] {
    receiver = a.connection();
    ASSERT_TRUE(a.is(a.op(kLcConnect, receiver, {a.str("chat")}), true));
  });
  auto sendSay = [&] {
    b.in([&] {
      EXPECT_TRUE(b.is(b.op(kLcSend, sender, {b.str("example.com:chat"), b.str("say"),
                                               Script2Value::fromInt(b.rt(), 1), b.str("two")}),
                       true));
    });
  };
  b.in([&] { sender = b.connection(); });
  // No allowDomain and another domain: refused, though the sender heard
  // "status" (its message took the slot).
  sendSay();
  for (int i = 0; i < 3; ++i) {
    b.frame();
    a.frame();
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"onStatus:status"}));
  lines.clear();
  // With allowDomain answering true the call runs in call order; the
  // domain asked about is the sender's exact host.
  a.in([&] { receiver->setMemberByName("allowDomain", a.handler(3)); });
  sendSay();
  for (int i = 0; i < 3; ++i) {
    b.frame();
    a.frame();
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"onStatus:status", "allowDomain:media.other.example.org", "say:1,two"}));
  lines.clear();
  allowAnswer = false;
  sendSay();
  for (int i = 0; i < 3; ++i) {
    b.frame();
    a.frame();
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"onStatus:status", "allowDomain:media.other.example.org"}));
  lines.clear();
  // A name nobody holds: "error".
  b.in([&] { b.op(kLcSend, sender, {b.str("_nobody"), b.str("say")}); });
  b.frame();
  EXPECT_EQ(lines, (std::vector<std::string>{"onStatus:error"}));
  lines.clear();
  // A message nobody takes for 300 ms expires and takes its target's name
  // with it: the receiver's player stops running frames (the second send
  // keeps the sender's idle pass running).
  sendSay();
  sendSay();
  b.frame();
  for (int i = 0; i < 10; ++i) {
    TSafeThread::sleep(40);
    b.frame();
  }
  LocalConnectionHub* hub = hubOf(*b.player, false, false);
  EXPECT_TRUE(hub->channel().listNames("example.com:chat", "").empty());
}

TEST_F(LocalConnectionTest, OneMessageAPassAndManySends) {
  Player a("http://www.example.com/a.qpv");
  ASSERT_NE(a.player, nullptr);
  allowAnswer = true;
  a.in([&] {
    Script2Object* receiver = a.connection();
    receiver->setMemberByName("allowDomain", a.handler(3));
    ASSERT_TRUE(a.is(a.op(kLcConnect, receiver, {a.str("_many")}), true));
    Script2Object* sender = a.connection();
    for (int i = 0; i < 100000; ++i)
      ASSERT_TRUE(a.is(a.op(kLcSend, sender, {a.str("_many"), a.str("say"), Script2Value::fromInt(a.rt(), i)}), true));
  });
  LocalConnectionHub* hub = hubOf(*a.player, false, false);
  EXPECT_EQ(hub->pendingCount(), 100000u);
  // Each pass takes the slot's message and posts the next one.
  a.frame();
  EXPECT_EQ(hub->pendingCount(), 99999u);
  a.frame();
  EXPECT_EQ(hub->pendingCount(), 99998u);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "onStatus:status");
  EXPECT_EQ(lines[2], "say:0");
}

TEST_F(LocalConnectionTest, HostileSlotsAndACollectedReceiver) {
  Player a("http://www.example.com/a.qpv");
  ASSERT_NE(a.player, nullptr);
  a.in([&] {
    Script2Object* receiver = a.connection(true);
    receiver->setMemberByName("allowDomain", a.handler(3));
    ASSERT_TRUE(a.is(a.op(kLcConnect, receiver, {a.str("_hostile")}), true));
  });
  LocalConnectionHub* hub = hubOf(*a.player, false, false);
  uint8_t* region = hub->channel().region();
  // What another writer leaves in the slot, stamped now (not expired).
  auto put = [&](const uint8_t* bytes, uint32_t length, uint32_t lengthField) {
    ASSERT_TRUE(hub->channel().lock());
    const uint32_t now = hub->channel().lockTime();
    std::memcpy(region + 8, &now, 4);
    std::memcpy(region + 12, &lengthField, 4);
    if (length) std::memcpy(region + 16, bytes, length);
    hub->channel().unlock();
  };
  // A length past the slot: cleared, counted, never copied.
  put(nullptr, 0, 40961);
  a.frame();
  EXPECT_EQ(hub->droppedMessages(), 1u);
  EXPECT_EQ(hub->channel().messageLength(), 0u);
  // Headers cut at every byte, or with values of the wrong types, deliver
  // nothing and leave the channel working.
  const uint8_t good[] = {2, 0, 8, '_', 'h', 'o', 's', 't', 'i', 'l', 'e', 2, 0, 1, 'd', 2, 0, 3, 's', 'a', 'y'};
  for (uint32_t n = 3; n < sizeof good; ++n) {
    put(good, n, n);
    a.frame();
  }
  const uint8_t wrongType[] = {2, 0, 8, '_', 'h', 'o', 's', 't', 'i', 'l', 'e', 1, 1, 2, 0, 3, 's', 'a', 'y'};
  put(wrongType, sizeof wrongType, sizeof wrongType);
  a.frame();
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(hub->channel().messageLength(), 0u);
  // The receiver is collected while its method runs.
  collectInSay = true;
  put(good, sizeof good, sizeof good);
  a.frame();
  EXPECT_EQ(lines, (std::vector<std::string>{"allowDomain:d", "say:"}));
  a.in([&] { a.player->collector()->collect(); });
  a.frame();
  a.frame();
  EXPECT_EQ(hub->listenerCount(), 0u);
  EXPECT_TRUE(hub->channel().listNames("_hostile", "").empty());
}

// A debugger that listens: the security reports it hears (the leading
// sandbox message marked "2").
struct HeardReports final : SecurityAccessHost {
  bool debuggerConnected() const override { return true; }
  void trace(int32_t number, const char* first, const char* second) override {
    lines.push_back(number == kReportSandbox ? std::string("2")
                                             : std::to_string(number) + " " + (first ? first : "") + " | " +
                                                   (second ? second : ""));
  }
  std::vector<std::string> lines;
};

// A call between content from the local file system and content from the
// network is refused even when allowDomain says yes, and the refusal
// reaches the receiving player's security reports: which side is local
// picks the message; the sender's path or domain, then the receiver's URL
// or path. Calls within one sandbox report nothing. The table hides such
// receivers from such senders, so the receiver's entry here loses its
// sandbox mark, as one an older writer left would lack it.
TEST_F(LocalConnectionTest, ARefusedCallAcrossSandboxesIsReported) {
  struct Row {
    const char* receiverUrl;
    const char* senderUrl;
    std::vector<std::string> heard;
    std::vector<std::string> reports;
  };
  const std::vector<Row> rows = {
      {"file:///tmp/lc/in.qpv", "http://www.example.com/out.qpv",
       {"onStatus:status", "allowDomain:www.example.com"},
       {"2", "51 www.example.com | /tmp/lc/in.qpv"}},
      {"http://www.example.com/in.qpv", "file:///tmp/lc/out.qpv",
       {"onStatus:status", "allowDomain:localhost"},
       {"2", "50 /tmp/lc/out.qpv | http://www.example.com/in.qpv"}},
      {"http://www.example.com/in.qpv", "http://media.example.org/out.qpv",
       {"onStatus:status", "allowDomain:media.example.org", "say:1,two"},
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.receiverUrl + std::string(" <- ") + row.senderUrl);
    lines.clear();
    HeardReports reports;
    Player a(row.receiverUrl);
    Player b(row.senderUrl);
    ASSERT_NE(a.player, nullptr);
    ASSERT_NE(b.player, nullptr);
    a.contexts->access.host = &reports;
    a.in([&] {
      Script2Object* receiver = a.connection();
      receiver->setMemberByName("allowDomain", a.handler(3));
      ASSERT_TRUE(a.is(a.op(kLcConnect, receiver, {a.str("_crossing")}), true));
    });
    LocalConnectionChannel& channel = hubOf(*a.player, false, false)->channel();
    const std::string entry("_crossing\0::3\0::", 16);
    uint8_t* table = channel.region() + LocalConnectionChannel::kTableOffset;
    uint8_t* mark = nullptr;
    for (uint32_t i = 0; i + entry.size() < LocalConnectionChannel::kTableSize && !mark; ++i)
      if (std::memcmp(table + i, entry.data(), entry.size()) == 0) mark = table + i + entry.size();
    ASSERT_NE(mark, nullptr);
    const uint8_t kept = *mark;
    *mark = 'x';
    b.in([&] {
      Script2Object* sender = b.connection();
      b.op(kLcSend, sender, {b.str("_crossing"), b.str("say"), Script2Value::fromInt(b.rt(), 1), b.str("two")});
    });
    for (int i = 0; i < 3; ++i) {
      b.frame();
      a.frame();
    }
    EXPECT_EQ(lines, row.heard);
    EXPECT_EQ(reports.lines, row.reports);
    *mark = kept;
    a.contexts->access.host = nullptr;
  }
}

}  // namespace
}  // namespace tq::localconnection
