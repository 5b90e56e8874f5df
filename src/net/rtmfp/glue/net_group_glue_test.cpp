// The NetGroup glue over two members of one group on the virtual clock:
// its operations' results and refusals, the records group events become,
// what a left group still had queued, and a call that did not run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "net/rtmfp/glue/net_group_glue.h"
#include "net/rtmfp/glue/rtmfp_connection.h"
#include "net/rtmfp/group/testing/group_swarm.h"

namespace tq::rtmfp {
namespace {

// Takes no lock: the runner that Side gives its glue calls straight through, so records arrive on
// the test's own thread. LockedSink below is the counterpart for real network threads.
class RecordingSink : public GroupEventSink {
 public:
  std::vector<GroupEvent> events;
  std::vector<void*> dropped;
  void onGroupEvent(GroupEvent&& e) override { events.push_back(std::move(e)); }
  // Erases the target's records, so `events` holds what a player would still be given, and notes
  // the target so that a test can check who was dropped.
  void dropGroupEvents(void* target) override {
    dropped.push_back(target);
    std::erase_if(events, [&](const GroupEvent& e) { return e.target == target; });
  }
  size_t count(const std::string& code) const {
    return size_t(std::count_if(events.begin(), events.end(), [&](const GroupEvent& e) { return e.code == code; }));
  }
};

std::string hexOf(const std::string& bytes) { return hexLower(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); }
// One option without a value, in hex: a length byte that counts the type byte, then the type.
// opt(0x02) gives "0102", so kAll is "G:010001020103".
std::string opt(uint8_t type) { return hexOf(std::string{char(1), char(type)}); }
const std::string kAll = "G:" + opt(0x00) + opt(0x02) + opt(0x03);
const std::string kNoRouting = "G:" + opt(0x03);

// One member's glue with everything it leans on. The runner reads `running` and the glue holds
// &sink, so both are declared before `glue` and outlive it.
struct Side {
  Side(GroupSwarm& swarm, size_t i) : member(swarm.member(i)) {
    auto* manager = new NetGroupManager(*member.manager, nullptr);
    glue.setManager(manager);
    // The glue retains its manager, so the reference from `new` is given up here and the glue's is
    // the one that remains.
    RefObject::release(manager);
    glue.onConnectResult = [this](void*, bool ok) { connects.push_back(ok); };
  }
  // The group is left while its manager is still open. A test that already left has a null handle,
  // so nothing is left twice.
  ~Side() {
    if (handle) glue.leaveGroup(handle, this);
    glue.manager()->close();
  }
  SwarmMember& member;
  bool running = true;
  RecordingSink sink;
  // Keeps the runner's contract without a thread: the call runs in place, or with `running` false
  // it does not run and the answer is false.
  NetGroupGlue glue{[this](const std::function<void()>& call) {
                      if (running) call();
                      return running;
                    },
                    &sink};
  std::vector<bool> connects;
  NetGroupHandle* handle = nullptr;
};

// Joins both sides to one group and runs the swarm until each has heard of the other; `ready` is
// false if that did not happen in the time given, so tests assert it first.
struct TwoMembers {
  explicit TwoMembers(const std::string& specifier) {
    a.handle = a.glue.joinGroup(specifier, &a);
    b.handle = b.glue.joinGroup(specifier, &b);
    // Only a is told where the other is; b has to learn of a from the connection that a opens.
    a.handle->overlay()->addPeer(b.member.peerId(), {PeerAddress{b.member.address, 1}}, 0);
    ready = swarm.runUntil([&] { return a.sink.count("NetGroup.Neighbor.Connect") && b.sink.count("NetGroup.Neighbor.Connect"); }, 60000);
  }
  // Declared first because both sides refer to its members, and so destroyed last.
  GroupSwarm swarm{2, 3, RelaySettings{}};
  Side a{swarm, 0}, b{swarm, 1};
  bool ready = false;
};

TEST(NetGroupGlueTest, EventsBecomeRecordsAndPostsKeepTheirId) {
  TwoMembers m(kAll);
  ASSERT_TRUE(m.ready);
  EXPECT_EQ(m.a.connects, std::vector<bool>{true});
  // A reference into the sink's vector: it is read before the swarm runs again, since a new record
  // may move the elements. `posted` below is used under the same rule.
  const GroupEvent& connect = m.b.sink.events[0];
  EXPECT_EQ(connect.kind, GroupEvent::kNeighbor);
  EXPECT_EQ(connect.target, &m.b);
  // `neighbor` carries the group address and `text1` the peer id in hex; the two are different
  // texts for the same member.
  EXPECT_EQ(connect.neighbor, ringAddressText(m.a.member.manager->getOwnAddress()));
  const Bytes peerA = m.a.member.peerId();
  EXPECT_EQ(connect.text1, hexLower(peerA.data(), peerA.size()));

  const Bytes message{0x04, 0x01};  // the number 1, serialized
  ASSERT_TRUE(m.a.glue.post(m.a.handle, message));
  ASSERT_TRUE(m.swarm.runUntil([&] { return m.b.sink.count("NetGroup.Posting.Notify") > 0; }, 30000));
  const auto& posted = *std::find_if(m.b.sink.events.begin(), m.b.sink.events.end(),
                                     [](const GroupEvent& e) { return e.kind == GroupEvent::kPosting; });
  EXPECT_EQ(posted.data, message);
  EXPECT_EQ(NetGroupGlue::messageIdOf(posted.data), NetGroupGlue::messageIdOf(message));
  // SHA-256 gives 32 bytes, two hex digits each.
  EXPECT_EQ(NetGroupGlue::messageIdOf(message).size(), 64u);

  // b's own group address is the target, so no member can be nearer to it than b and the message
  // must arrive there.
  const std::string to = ringAddressText(m.b.member.manager->getOwnAddress());
  EXPECT_EQ(m.a.glue.sendToNearest(m.a.handle, message, to), "sent");
  ASSERT_TRUE(m.swarm.runUntil([&] { return m.b.sink.count("NetGroup.SendTo.Notify") > 0; }, 30000));
  EXPECT_FALSE(m.b.sink.events.back().fromLocal);
  EXPECT_EQ(m.b.sink.events.back().text1, ringAddressText(m.a.member.manager->getOwnAddress()));
}

TEST(NetGroupGlueTest, OperationResultsAndRefusals) {
  TwoMembers m(kNoRouting);
  ASSERT_TRUE(m.ready);
  NetGroupGlue& glue = m.a.glue;
  NetGroupHandle* h = m.a.handle;
  const Bytes message{1};
  const std::string all = "allNeighbors", odd = "sideways";
  // Three ways to "error": a valid mode that the group refuses, an unknown mode, and no mode. A
  // missing handle is told apart from them by nullopt, even with a valid mode.
  EXPECT_EQ(glue.sendToNeighbor(h, message, &all), "error");  // no routing in the group
  EXPECT_EQ(glue.sendToNeighbor(h, message, &odd), "error");
  EXPECT_EQ(glue.sendToNeighbor(h, message, nullptr), "error");
  EXPECT_EQ(glue.sendToNeighbor(nullptr, message, &all), std::nullopt);

  EXPECT_EQ(glue.getReplicationStrategy(h), "lowestFirst");
  glue.setReplicationStrategy(h, "rarestFirst");
  glue.setReplicationStrategy(h, "highestFirst");  // not one of the two: unchanged
  EXPECT_EQ(glue.getReplicationStrategy(h), "rarestFirst");
  EXPECT_EQ(glue.getReplicationStrategy(nullptr), "error");

  EXPECT_EQ(glue.getReceiveMode(h), "exact");
  glue.setReceiveMode(h, "nearest");
  // Mode names are matched by exact case, so "Exact" is ignored and "nearest" stays.
  glue.setReceiveMode(h, "Exact");
  EXPECT_EQ(glue.getReceiveMode(h), "nearest");
  EXPECT_EQ(glue.getNeighborCount(h), 1.0);
  // Text that is not a peer id gives an empty string, while a missing handle gives nullopt.
  EXPECT_EQ(glue.convertPeerIdToGroupAddress(h, "zz"), "");
  EXPECT_EQ(glue.convertPeerIdToGroupAddress(nullptr, "00"), std::nullopt);
  const Bytes& peer = m.b.member.peerId();
  EXPECT_EQ(glue.convertPeerIdToGroupAddress(h, hexLower(peer.data(), peer.size())),
            ringAddressText(m.b.member.manager->getOwnAddress()));
  // The -1 marks slots not written: it must survive the call without a handle and be replaced by
  // the call with one.
  double stats[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  EXPECT_FALSE(glue.getStatistics(nullptr, stats));
  EXPECT_EQ(stats[0], -1);
  EXPECT_TRUE(glue.getStatistics(h, stats));
  EXPECT_GE(stats[0], 0);

  // Indices outside 0 .. 2^64 - 1 (and replication not enabled) do nothing.
  glue.changeHaveObjects(h, -1, 5, true);
  // 2^64 is one past the largest index. A double cannot hold 2^64 - 1, which rounds up to this
  // same value, so the bound has to exclude 2^64 itself.
  glue.changeHaveObjects(h, 0, std::ldexp(1.0, 64), true);
  // NAN compares false with everything, so a check written as "below 0 or too large" would let it
  // through.
  glue.changeWantObjects(h, NAN, 1, true);
  EXPECT_TRUE(h->overlay()->have().isEmpty() && h->overlay()->want().isEmpty());

  // A connection that no longer runs: the calls answer their empty values.
  m.a.running = false;
  EXPECT_FALSE(glue.post(h, message));
  EXPECT_EQ(glue.getNeighborCount(h), 0.0);
  // The strategy was set to "rarestFirst" above, so this is the answer for a call that did not
  // run, not the group's state. It also differs from the "error" given without a handle.
  EXPECT_EQ(glue.getReplicationStrategy(h), "lowestFirst");
  // An empty text, not nullopt: there is a handle, but the call did not run.
  EXPECT_EQ(glue.sendToNeighbor(h, message, &all), "");
  // Set back so that ~Side leaves the group through a call that runs.
  m.a.running = true;
}

// The neighbour is added first on purpose: the hint that follows must not pick up the neighbour's
// kind.
TEST(NetGroupGlueTest, MemberHintAfterANeighbourStaysAHint) {
  TwoMembers m(kAll);
  ASSERT_TRUE(m.ready);
  NetGroupHandle* h = m.a.handle;
  // Looks a peer up by its raw bytes, two hex digits to a byte, and answers null when the overlay
  // does not know it.
  auto known = [&](const std::string& id) {
    Bytes b(id.size() / 2);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(std::stoi(id.substr(2 * i, 2), nullptr, 16));
    auto it = h->overlay()->knownPeers().find(b);
    return it == h->overlay()->knownPeers().end() ? nullptr : it->second;
  };
  const std::string neighbour(64, 'a'), hint(64, 'b');
  EXPECT_TRUE(m.a.glue.addNeighbor(h, neighbour));
  EXPECT_TRUE(m.a.glue.addMemberHint(h, hint));
  ASSERT_TRUE(known(hint));
  EXPECT_TRUE(known(hint)->flags & KnownPeer::kHintOnly);
  EXPECT_FALSE(known(hint)->flags & KnownPeer::kExplicit);
  EXPECT_EQ(h->overlay()->neighbours().count(Bytes(32, 0xbb)), 0u);  // not connected to
  // The swarm has not run since addNeighbor, so a neighbour is listed as soon as it is added,
  // before any connection is up.
  EXPECT_EQ(h->overlay()->neighbours().count(Bytes(32, 0xaa)), 1u);
  EXPECT_FALSE(m.a.glue.addMemberHint(h, "abc"));
  EXPECT_FALSE(m.a.glue.addNeighbor(nullptr, neighbour));
}

TEST(NetGroupGlueTest, LeavingDropsWhatWasQueuedAndHearsNoMore) {
  TwoMembers m(kAll);
  ASSERT_TRUE(m.ready);
  // Without a queued record here, the empty queue after leaving would prove nothing.
  EXPECT_GT(m.b.sink.events.size(), 0u);
  m.b.glue.leaveGroup(m.b.handle, &m.b);
  EXPECT_EQ(m.b.handle, nullptr);
  EXPECT_TRUE(m.b.sink.events.empty());
  EXPECT_EQ(m.b.sink.dropped, std::vector<void*>{&m.b});
  // The post gives b something to hear, and the run gives it time to arrive; b's queue must stay
  // empty all the same.
  ASSERT_TRUE(m.a.glue.post(m.a.handle, Bytes{7}));
  m.swarm.run(5000);
  EXPECT_TRUE(m.b.sink.events.empty());
  ASSERT_TRUE(m.swarm.runUntil([&] { return m.a.sink.count("NetGroup.Neighbor.Disconnect") > 0; }, 120000));

  // A join that fails says so.
  EXPECT_EQ(m.b.glue.joinGroup("G:1", &m.b), nullptr);
  // The first result is from the join in TwoMembers; the failed join reports false as well as
  // returning null.
  EXPECT_EQ(m.b.connects, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace tq::rtmfp

namespace tq::rtmfp {
namespace {

// Two serverless connections on this host, each on its own network thread,
// join one group with an IP multicast address and member updates: they
// find each other by announcements, connect, and a post from one reaches
// the other. Waits are bounded in wall time, never timed.
class LockedSink : public GroupEventSink {
 public:
  void onGroupEvent(GroupEvent&& e) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(e));
    changed_.notify_all();
  }
  void dropGroupEvents(void* target) override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(events_, [&](const GroupEvent& e) { return e.target == target; });
  }
  // Searches all records so far, so one that came before the call counts too, and it stays in the
  // list. The copy is made under the lock because a later arrival may move the elements. False
  // when the seconds run out.
  bool waitFor(const std::string& code, int seconds, GroupEvent* out = nullptr) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(seconds), [&] {
      for (const auto& e : events_)
        if (e.code == code) {
          if (out) *out = e;
          return true;
        }
      return false;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<GroupEvent> events_;
};

struct LiveMember {
  LiveMember() {
    // The bare scheme makes the connection serverless: connect() leaves it running at once, so the
    // marshalled call below is accepted even if the loop has not started yet and waits for it.
    EXPECT_TRUE(connection.connect("", 0, "rtmfp:"));
    network = std::thread([this] { connection.run(); });
    // groups() builds the managers on the instance and the flow engine, which the loop uses
    // without a lock, so it is called on the network thread.
    connection.runOnNetworkThread([this] { glue.setManager(connection.groups()); });
  }
  // The order matters: the group is left and the manager let go while marshalled calls still run,
  // then the loop is ended and joined. A thread still joinable when destroyed would end the
  // process.
  ~LiveMember() {
    glue.leaveGroup(handle, this);
    connection.runOnNetworkThread([this] { glue.setManager(nullptr); });
    connection.requestClose();
    network.join();
  }
  RtmfpConnectionOwner owner;
  RtmfpConnection connection{&owner, "00112233445566778899aabbccddeeff"};
  std::thread network;
  LockedSink sink;
  NetGroupGlue glue{[this](const std::function<void()>& call) { return connection.runOnNetworkThread(call); }, &sink};
  NetGroupHandle* handle = nullptr;
};

TEST(NetGroupLiveTest, TwoConnectionsMeetOverIpMulticast) {
  // An administratively scoped group and a port picked from the process id,
  // so parallel runs on one host do not meet.
  const uint16_t port = uint16_t(20000 + ::getpid() % 20000);
  const std::string record{char(239), char(255), char(77), char(1), char(port >> 8), char(port & 0xff)};
  // The last option has a value: its length 7 counts the type byte and the six record bytes, four
  // of address and two of port.
  const std::string spec = "G:" + opt(0x00) + opt(0x03) + opt(0x1b) + hexOf(std::string{char(7), char(0x0a)} + record);
  LiveMember a, b;
  a.handle = a.glue.joinGroup(spec, &a);
  b.handle = b.glue.joinGroup(spec, &b);
  ASSERT_TRUE(a.handle && b.handle);
  size_t sockets = 0;
  // The socket list belongs to the network thread, so it is counted there. A join that failed left
  // no socket, and the test is skipped, not failed.
  a.connection.runOnNetworkThread([&] { sockets = a.connection.lanSocketCount(); });
  if (sockets == 0) GTEST_SKIP() << "no IP multicast on this host (the group's socket did not join)";
  if (!a.sink.waitFor("NetGroup.Neighbor.Connect", 60)) GTEST_SKIP() << "no IP multicast route on this host";
  // Once a has connected, multicast evidently works here, so b not hearing of it is a failure and
  // no longer a reason to skip.
  ASSERT_TRUE(b.sink.waitFor("NetGroup.Neighbor.Connect", 60));
  const Bytes message{0x06, 0x05, 'h', 'e'};
  ASSERT_TRUE(a.glue.post(a.handle, message));
  GroupEvent posted;
  ASSERT_TRUE(b.sink.waitFor("NetGroup.Posting.Notify", 60, &posted));
  EXPECT_EQ(posted.data, message);
  EXPECT_EQ(a.glue.getNeighborCount(a.handle), 1.0);
}

}  // namespace
}  // namespace tq::rtmfp

namespace tq::rtmfp {
namespace {

// The connection closes with its group still joined: the glue's calls
// then answer their empty values without running, and the handle left
// meanwhile is let go with the glue, the connection itself gone by then.
TEST(NetGroupLiveTest, AConnectionClosedUnderItsGroup) {
  LockedSink sink;
  auto owner = std::make_unique<RtmfpConnectionOwner>();
  // Held by pointer so that it can be destroyed before the glue, which as a local would otherwise
  // go first.
  auto connection = std::make_unique<RtmfpConnection>(owner.get(), "00112233445566778899aabbccddeeff");
  ASSERT_TRUE(connection->connect("", 0, "rtmfp:"));
  std::thread network([&] { connection->run(); });
  RtmfpConnection* c = connection.get();
  NetGroupGlue glue([c](const std::function<void()>& call) { return c->runOnNetworkThread(call); }, &sink);
  ASSERT_TRUE(c->runOnNetworkThread([&] { glue.setManager(c->groups()); }));
  // Only its address is used, as the identity of the group's owner.
  int target = 0;
  NetGroupHandle* handle = glue.joinGroup("G:" + opt(0x00) + opt(0x03) + opt(0x02), &target);
  ASSERT_TRUE(handle);
  glue.changeHaveObjects(handle, 0, 99, true);
  c->requestClose();
  // After the join the loop has torn down its groups, so the handle has outlived the manager it
  // came from.
  network.join();
  EXPECT_FALSE(glue.post(handle, Bytes{1}));
  EXPECT_EQ(glue.getNeighborCount(handle), 0.0);
  EXPECT_EQ(glue.joinGroup("G:" + opt(0x00), &target), nullptr);
  // The leaving call cannot run any more, yet the caller's handle is still cleared; the glue keeps
  // it until its own end.
  glue.leaveGroup(handle, &target);
  EXPECT_EQ(handle, nullptr);
  // Called directly, not marshalled: the network thread has ended, so nothing else uses the glue.
  glue.setManager(nullptr);
  // The handle is let go with the glue, after the connection has gone.
  connection.reset();
}

}  // namespace
}  // namespace tq::rtmfp
