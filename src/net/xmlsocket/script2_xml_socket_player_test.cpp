// The XMLSocket class in a real player whose content came from a server:
// its connects wait for the host's policy file from the master port, and
// a later connect goes at once to the address the policy load reached, so
// what it sends before the connection is made waits and goes once it is.
// Sent while the access check is still out, nothing is queued.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gc/collector/test_support.h"
#include "net/xmlsocket/script2_xml_socket.h"
#include "netbase/security/access.h"
#include "netbase/security/context_table.h"
#include "netbase/policy/policy_file_manager.h"
#include "platform/net/socket_address.h"
#include "platform/threads/safe_thread.h"
#include "player/core/player/entry_guard.h"
#include "player/core/player/player_test_support.h"
#include "player/core/security/player_contexts.h"
#include "player/script/player_script_core.h"
#include "script2/core/coerce.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"

namespace tq::xmlsocket {
namespace {

using script2::NativeCallRecord;
using script2::Script2Object;
using script2::Script2Runtime;
using script2::Script2Value;

std::vector<std::string>* heard = nullptr;

// Handler peers: the object's number times 10, plus 1 onConnect, 2
// onData, 3 onClose.
void record(NativeCallRecord* r) {
  if (!heard) return;
  static const char* names[] = {"", "onConnect", "onData", "onClose"};
  const uint32_t peer = r->method;  // the handler's native peer
  std::string line = std::to_string(peer / 10) + " " + names[peer % 10];
  if (r->argc > 0) {
    char* t = script2::toCString(*r->rt, r->arg(0));
    line += std::string(" ") + (t ? t : "");
    std::free(t);
  }
  heard->push_back(line);
}

// A loopback listener whose accepted connections `serve` runs one after
// another on a thread of its own, until the test ends.
struct Peer {
  ListeningSocket socket;
  AddressInfoList info;
  int port = 0;
  std::atomic<bool> stop{false};
  std::thread thread;
  explicit Peer(std::function<void(int)> serve) {
    if (!socket.bind(info.lookup("127.0.0.1", 0, AI_NUMERICHOST, AF_INET, SOCK_STREAM, 0)) || !socket.listen(0))
      return;
    port = socket.localPort();
    thread = std::thread([this, serve = std::move(serve)] {
      while (!stop.load()) {
        pollfd p{socket.descriptor(), POLLIN, 0};
        if (::poll(&p, 1, 50) != 1) continue;
        const int fd = socket.accept();
        if (fd == -1) continue;
        serve(fd);
        ::close(fd);
      }
    });
  }
  ~Peer() {
    stop.store(true);
    if (thread.joinable()) thread.join();
    socket.close();
  }
};

// Bytes up to and with the first zero byte (or the end).
std::string readMessage(int fd) {
  std::string got;
  char c = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1 || ::recv(fd, &c, 1, 0) != 1) return got;
    got.push_back(c);
    if (c == 0) return got;
  }
}

class XmlSocketPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensureHeap();
    clock_ = std::make_unique<VirtualClock>(1'000'000);
    platform_ = std::make_unique<testing::SteppingPlatform>(*clock_);
    globals_ = std::make_unique<CoreGlobals>();
    player_ = createPlayer(globals_.get(), nullptr, nullptr, platform_.get(), makePlayerScriptCore);
    ASSERT_NE(player_, nullptr);
    scope_ = std::make_unique<CollectorEnterScope>(player_->collector());
    table_ = std::make_unique<SecurityContextTable>(player_->collector(), &config_);
    player_->setSecurityContexts(table_.get(), &config_);
    const std::vector<uint8_t> movie = testing::oneFrameMovie(25 << 8, 10);
    ASSERT_EQ(player_->loadRootMovie(movie.data(), movie.size(), "http://127.0.0.1/m.qpv"), 0);
    installScript2XmlSocket();
    heard = &heard_;
  }
  void TearDown() override {
    heard = nullptr;
    dropPlayer();
    globals_->destroy();
  }
  // Deleting the player sweeps its message targets.
  void dropPlayer() {
    held_.clear();
    if (!player_) return;
    player_->setSecurityContexts(nullptr, nullptr);
    table_.reset();
    scope_.reset();
    delete player_;
    player_ = nullptr;
  }
  Script2Runtime& rt() { return player_->script2(); }
  Script2Value handler(uintptr_t peer) {
    Script2Object* f = Script2Object::create(rt());
    f->setNativeDispatcher(&record);
    f->setNativePeer(peer);
    return Script2Value::fromObject(rt(), f);
  }
  // An XMLSocket object made as the root movie's script makes one.
  Script2Object* socketObject(int number) {
    SecurityContextScope scope(player_->securityContexts(), player_->rootSecurityContext());
    Script2Object* o = script2::createObject(rt(), 4);
    held_.push_back(std::make_unique<GCRootRC<Script2Object>>(player_->collector(), o));
    for (uintptr_t k = 1; k <= 3; ++k)
      o->setMemberByName(k == 1 ? "onConnect" : k == 2 ? "onData" : "onClose", handler(uintptr_t(number) * 10 + k));
    return o;
  }
  Script2Value op(uint32_t method, Script2Object* self, std::vector<Script2Value> args) {
    Script2Value result;
    playerEntry(player_, kCallbackEntry, [&] {
      SecurityContextScope scope(player_->securityContexts(), player_->rootSecurityContext());
      Script2Value fn;
      script2::makeNativeFunction(rt(), kScript2XmlSocketClass, method, false, &fn);
      result = script2::callNativeFunction(rt(), fn.object(), Script2Value::fromObject(rt(), self), args.data(),
                                           int32_t(args.size()), false);
    });
    return result;
  }
  Script2Value text(const char* t) { return Script2Value::fromCString(rt(), t, 10); }
  bool framesUntil(const std::function<bool()>& done, int limit = 1500) {
    for (int i = 0; i < limit; ++i) {
      clock_->advanceMicroseconds(40'000);
      player_->DoPlay(true);
      if (done()) return true;
      TSafeThread::sleep(5);
    }
    return false;
  }
  bool heardLine(const std::string& line) const {
    for (const std::string& h : heard_)
      if (h == line) return true;
    return false;
  }

  std::unique_ptr<VirtualClock> clock_;
  std::unique_ptr<testing::SteppingPlatform> platform_;
  std::unique_ptr<CoreGlobals> globals_;
  CorePlayer* player_ = nullptr;
  RuntimeSecurityConfiguration config_{"app-runtime:/tq", ""};
  std::unique_ptr<CollectorEnterScope> scope_;
  std::unique_ptr<SecurityContextTable> table_;
  std::vector<std::unique_ptr<GCRootRC<Script2Object>>> held_;
  std::vector<std::string> heard_;
};

// The echo peer answers each connection's first message, then closes; the
// policy peer on the master port lets the echo port in.
struct Peers {
  std::vector<std::string> got;
  std::unique_ptr<Peer> echo, policy;
  int echoPort = 0;
  explicit Peers(CorePlayer* player) {
    echo = std::make_unique<Peer>([this](int fd) {
      const std::string m = readMessage(fd);
      got.push_back(m);
      if (!m.empty()) ::send(fd, m.data(), m.size(), MSG_NOSIGNAL);
    });
    const int port = echoPort = echo->port;
    policy = std::make_unique<Peer>([port](int fd) {
      if (readMessage(fd) != std::string("<policy-file-request/>\0", 23)) return;
      const std::string file = "<cross-domain-policy><allow-access-from domain=\"*\" to-ports=\"" +
                               std::to_string(port) + "\"/></cross-domain-policy>";
      ::send(fd, file.c_str(), file.size() + 1, MSG_NOSIGNAL);
    });
    if (policy->port) player->policyFiles()->setSocketMasterPort(policy->port);
  }
  bool up() const { return echo->port && policy->port; }
};

TEST_F(XmlSocketPlayerTest, SendsWaitWhileConnectingToTheRememberedAddressAndAreDroppedBeforeTheCheck) {
  Peers peers(player_);
  ASSERT_TRUE(peers.up());
  const Script2Value port = Script2Value::fromNumber(rt(), peers.echoPort);

  // The first connect waits for the policy load: a send meanwhile is
  // dropped, so the echo answers "one".
  Script2Object* first = socketObject(1);
  ASSERT_TRUE(script2::toBoolean(rt(), op(0, first, {text("127.0.0.1"), port})));
  op(1, first, {text("dropped")});
  ASSERT_TRUE(framesUntil([&] { return heardLine("1 onConnect true"); })) << ::testing::PrintToString(heard_);
  op(1, first, {text("one")});
  ASSERT_TRUE(framesUntil([&] { return heardLine("1 onClose"); })) << ::testing::PrintToString(heard_);

  // The second goes to the address the policy load reached at once: what
  // it sends before the connection is made goes once it is.
  Script2Object* second = socketObject(2);
  ASSERT_TRUE(script2::toBoolean(rt(), op(0, second, {text("127.0.0.1"), port})));
  op(1, second, {text("early")});
  ASSERT_TRUE(framesUntil([&] { return heardLine("2 onClose"); })) << ::testing::PrintToString(heard_);
  EXPECT_EQ(peers.got, (std::vector<std::string>{std::string("one\0", 4), std::string("early\0", 6)}));
  EXPECT_EQ(heard_, (std::vector<std::string>{"1 onConnect true", "1 onData one", "1 onClose", "2 onConnect true",
                                               "2 onData early", "2 onClose"}));
}

// After the server closed, the script's close and the object's end free
// the object's side while the player's connection lives on in its target
// list: the connection must have let go of it (it once kept calling into
// freed memory when the player swept its targets).
TEST_F(XmlSocketPlayerTest, CloseAfterTheServerClosedLeavesNoConnectionCallingTheObject) {
  Peers peers(player_);
  ASSERT_TRUE(peers.up());
  Script2Object* o = socketObject(1);
  ASSERT_TRUE(script2::toBoolean(rt(), op(0, o, {text("127.0.0.1"), Script2Value::fromNumber(rt(), peers.echoPort)})));
  ASSERT_TRUE(framesUntil([&] { return heardLine("1 onConnect true"); })) << ::testing::PrintToString(heard_);
  op(1, o, {text("bye")});
  ASSERT_TRUE(framesUntil([&] { return heardLine("1 onClose"); })) << ::testing::PrintToString(heard_);
  op(2, o, {});
  held_.clear();
  player_->collector()->collect(true);
  framesUntil([] { return false; }, 3);
  dropPlayer();
  EXPECT_EQ(heard_, (std::vector<std::string>{"1 onConnect true", "1 onData bye", "1 onClose"}));
}

}  // namespace
}  // namespace tq::xmlsocket
