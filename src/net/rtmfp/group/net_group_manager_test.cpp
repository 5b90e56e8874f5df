// Group specifiers (validity, kinds, the group id, rights), the join and
// leave of shared groups over the overlay manager, handles' rights and
// closing, and the overlay events fanned out to handles between members.
#include <gtest/gtest.h>

#include <deque>

#include "net/rtmfp/group/multicast_stream.h"
#include "net/rtmfp/group/net_group_manager.h"
#include "net/rtmfp/group/testing/group_swarm.h"
#include "net/rtmfp/support/crypto.h"

namespace tq::rtmfp {
namespace {

std::string hexOf(const std::string& bytes) { return hexLower(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); }
// The length counts the type byte as well as the value and is written in seven-bit groups, high
// group first, with the top bit set on the first of two. An empty value gives n = 1, so opt(0x03)
// is "0103"; a 127-byte value gives n = 128 and the length bytes 81 00. Two groups reach n =
// 16383, the most this helper can write.
std::string opt(uint8_t type, const std::string& value = {}) {
  const size_t n = value.size() + 1;
  const std::string length = n < 128 ? std::string(1, char(n)) : std::string{char(0x80 | (n >> 7)), char(n & 0x7f)};
  return hexOf(length + std::string(1, char(type)) + value);
}
Bytes sha(const std::string& s) {
  Sha256 d;
  uint8_t out[32];
  d.update(s.data(), s.size());
  d.finish(out);
  return Bytes(out, out + 32);
}
// The salt stands in clear before the SHA-256 of salt and password joined, so the value is the
// salt's length plus 32 bytes. With an empty salt it is the bare digest, the shortest value the
// validity table accepts for type 0x05.
std::string digestOption(uint8_t type, const std::string& salt, const std::string& password) {
  const Bytes d = sha(salt + password);
  return opt(type, salt + std::string(d.begin(), d.end()));
}

// The expected kind is 0 for a refused text, 2 where option 0x0d is present and 1 otherwise. Byte
// strings that hold zero bytes carry an explicit length, since a plain literal would end at the
// first zero. The port pair sits on the limit: 04 00 is 1024 and passes, 03 ff is 1023 and fails.
TEST(GroupSpecifierTest, ValidityAndKinds) {
  // Each pair 00 is a zero-length option, so this is 50000 markers in a row; one more digit makes
  // the count odd and the text invalid.
  const std::string many(100000, '0');
  struct Case {
    std::string text;
    int kind;
  } cases[] = {
      {"G:010d", 2},
      {"G:0100", 1},
      {"X:0100", 0},
      {"G:", 1},
      {"G:010", 0},                      // odd digit count
      {"G:01zz", 0},                     // not hexadecimal
      {"G:015A", 1},                     // upper case, unknown type skipped
      {"G:0A01", 0},                     // length past the end
      {"G:0501", 0},                     // option length past the end
      {"G:" + opt(0x7f, "\x02"), 1},
      {"G:" + opt(0x7f, "\x03"), 0},     // version 3
      {"G:" + opt(0x7f), 0},             // version without a value
      {"G:" + opt(0x05, std::string(31, 'd')), 0},  // digest too short
      {"G:" + opt(0x05, std::string(32, 'd')), 1},
      {"G:" + opt(0x0a, std::string("\x7f\0\0\x01\x04\x00", 6)), 1},
      {"G:" + opt(0x0a, std::string("\x7f\0\0\x01\x03\xff", 6)), 0},  // port below 1024
      {"G:" + opt(0x0a, std::string(7, '\x10')), 0},                   // no such record length
      {"G:" + opt(0x0a, std::string(34, '\x10')), 1},
      {"G:" + many, 1},                  // markers only
      {"G:" + many + "1", 0},
  };
  // A failure message gets 40 characters at most, as two of the texts run past 100000.
  for (const auto& c : cases) EXPECT_EQ(specifierKind(c.text), c.kind) << c.text.substr(0, 40);
}

// Text from the first 00 marker on is left out of the canonical form, and the id is hashed from
// that form, prefix included. Members with different passwords, or none, therefore reach the same
// group: a, b and c all reduce to "G:01000103".
TEST(GroupSpecifierTest, CanonicalTextAndGroupId) {
  const std::string proper = "G:" + opt(0x00) + opt(0x03);
  const auto a = parseGroupSpecifier(proper + "00" + opt(0x17, "one"));
  const auto b = parseGroupSpecifier(proper + "00" + opt(0x17, "two"));
  const auto c = parseGroupSpecifier(proper);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->canonicalText, proper);
  Bytes ia, ib, ic;
  ASSERT_TRUE(groupIdOf(*a, &ia) && groupIdOf(*b, &ib) && groupIdOf(*c, &ic));
  EXPECT_EQ(ia, ib);
  EXPECT_EQ(ia, ic);
  EXPECT_EQ(ia, sha(proper));
  // Options behind the marker do not count as the group's.
  const auto late = parseGroupSpecifier("G:00" + opt(0x00) + opt(0x03));
  ASSERT_TRUE(late);
  EXPECT_FALSE(late->routing || late->posting);
  EXPECT_EQ(late->canonicalText, "G:");

  // Option 0x7f with value 2 switches the id to a double hash: SHA-256 over the 32 raw digest
  // bytes of the text's SHA-256, not over their hex form.
  const std::string v2 = "G:" + opt(0x7f, "\x02") + opt(0x00);
  const auto s2 = parseGroupSpecifier(v2);
  ASSERT_TRUE(s2);
  Bytes i2;
  ASSERT_TRUE(groupIdOf(*s2, &i2));
  const Bytes k = sha(v2);
  EXPECT_EQ(i2, sha(std::string(k.begin(), k.end())));
}

// Each right needs its enabling option (0x01 to publish, 0x03 to post) and, where a digest option
// is present (0x05 or 0x07), a password behind the marker (0x15 or 0x17) that hashes to it with
// the salt. The right password grants nothing while the enabling option is missing, and one kind
// of password does not stand in for the other.
TEST(GroupSpecifierTest, PublishAndPostingRights) {
  const std::string pub = opt(0x01) + digestOption(0x05, "salt", "secret");
  const std::string post = opt(0x03) + digestOption(0x07, "", "word");
  struct Case {
    std::string text;
    bool publish, posting;
  } cases[] = {
      {"G:" + opt(0x01) + opt(0x03), true, true},               // no digests
      {"G:" + pub, false, false},                               // digest, no password
      {"G:" + pub + "00" + opt(0x15, "secret"), true, false},
      {"G:" + pub + "00" + opt(0x15, "secreT"), false, false},
      {"G:" + digestOption(0x05, "s", "p") + "00" + opt(0x15, "p"), false, false},  // multicast off
      {"G:" + post + "00" + opt(0x17, "word"), false, true},
      {"G:" + post + "00" + opt(0x15, "word"), false, false},   // the other password
  };
  for (const auto& c : cases) {
    const auto s = parseGroupSpecifier(c.text);
    ASSERT_TRUE(s) << c.text;
    EXPECT_EQ(s->mayPublish(), c.publish) << c.text;
    EXPECT_EQ(s->mayPost(), c.posting) << c.text;
  }
}

// What a handle relays, in order.
class RecordingCallbacks : public GroupCallbacks {
 public:
  // Every entry starts with a word for its kind, which count() relies on to tell the kinds apart.
  std::vector<std::string> events;
  std::function<void()> onConnect;
  void onNeighborConnect(RefObject*, void*, const char* address, const char* peer) override {
    events.push_back(std::string("connect ") + address + " " + peer);
    // Runs after the entry is stored, so a handler that closes its handle here still leaves this
    // event on record.
    if (onConnect) onConnect();
  }
  void onNeighborDisconnect(RefObject*, void*, const char* address, const char*) override {
    events.push_back(std::string("disconnect ") + address);
  }
  void onPostingReceived(RefObject*, void*, const uint8_t* b, size_t n) override {
    events.push_back("post " + std::string(b, b + n));
  }
  void onDirectedMessage(RefObject*, void*, const char*, bool local, const uint8_t* b, size_t n) override {
    events.push_back(std::string(local ? "local " : "routed ") + std::string(b, b + n));
  }
  size_t count(const std::string& prefix) const {
    size_t n = 0;
    // rfind at position 0 is a starts-with test, so "connect" does not count the "disconnect"
    // entries.
    for (const auto& e : events) n += e.rfind(prefix, 0) == 0;
    return n;
  }
};

// Carries the groups' datagrams between members: every socket joined to
// an address hears what is sent to it, the sender's own too (loop-back).
class LanBus : public GroupMulticastService {
 public:
  struct Socket {
    NetGroupManager* manager;
    Bytes address;
    // Given by the manager at join and passed back to it with each datagram heard on this socket.
    size_t binding;
    bool open;
  };
  // A socket number is an index into this list. Entries are marked closed but not erased, so the
  // numbers held by managers and by queued datagrams stay valid.
  std::vector<Socket> sockets;
  std::map<NetGroupManager*, tq::SocketAddress> sources;
  std::deque<std::pair<int, Bytes>> queued;
  int joins = 0, leaves = 0, sent = 0;
  int join(NetGroupManager& m, const MulticastAddressRecord& r, size_t binding) override {
    ++joins;
    sockets.push_back({&m, r.raw, binding, true});
    return int(sockets.size()) - 1;
  }
  void leave(NetGroupManager&, int socket) override {
    ++leaves;
    sockets[size_t(socket)].open = false;
  }
  std::map<int, int> sentTo;
  // Just queues a copy: the swarm does not carry these datagrams, so nothing is heard until the
  // test calls deliver().
  void send(NetGroupManager&, const uint8_t* d, size_t n, int socket) override {
    ++sent;
    ++sentTo[socket];
    queued.emplace_back(socket, Bytes(d, d + n));
  }
  // Runs until the queue is empty, including whatever receivers send while it drains. A datagram
  // queued before its own socket closed is still delivered, because the open flag is checked for
  // the receiver alone.
  void deliver() {
    while (!queued.empty()) {
      auto [from, bytes] = std::move(queued.front());
      queued.pop_front();
      const Socket sender = sockets[size_t(from)];
      for (const Socket& s : sockets)
        if (s.open && s.address == sender.address)
          s.manager->onLanDatagram(bytes.data(), bytes.size(), sources[sender.manager], s.binding);
    }
  }
};

// Spells out "G:010001020103". It has no marker, so it is its own canonical text, and the tests
// take its SHA-256 as the group id.
const std::string kOpen = "G:" + opt(0x00) + opt(0x02) + opt(0x03);

struct Members {
  explicit Members(size_t n) : swarm(n, 11, RelaySettings{}) {
    for (size_t i = 0; i < n; ++i) {
      managers.push_back(new NetGroupManager(*swarm.member(i).manager, &multicast));
      multicast.sources[managers.back()] = swarm.member(i).address;
      callbacks.push_back(new RecordingCallbacks);
    }
  }
  // Handles go first, then the managers, which are closed while the swarm and the bus still exist,
  // and the callbacks last, so that an event raised during closing still has its target. Closed
  // handles are released here too, which is why tests can go on calling a handle after close().
  ~Members() {
    for (auto* h : handles) RefObject::releaseIfAny(h);
    for (auto* m : managers) {
      m->close();
      RefObject::release(m);
    }
    for (auto* c : callbacks) RefObject::release(c);
  }
  // Handles are stored in the order of joining, not by member, and a refused join stores nothing.
  NetGroupHandle* join(size_t i, const std::string& text) {
    NetGroupHandle* h = managers[i]->join(text, nullptr, callbacks[i]);
    if (h) handles.push_back(h);
    return h;
  }
  // handles[i] must belong to member i, so tests that link members first join them in index order
  // and add further handles later. Member i alone is told of j; the connection that follows is
  // reported at both ends.
  void link(size_t i, size_t j) {
    SwarmMember& other = swarm.member(j);
    handles[i]->overlay()->addPeer(other.peerId(), {PeerAddress{other.address, 1}}, 0);
  }
  GroupSwarm swarm;
  LanBus multicast;
  std::vector<NetGroupManager*> managers;
  std::vector<RecordingCallbacks*> callbacks;
  std::vector<NetGroupHandle*> handles;
};

TEST(NetGroupManagerTest, JoinSharesGroupsAndLeavesWithTheLastHandle) {
  Members m(1);
  NetGroupManager& manager = *m.managers[0];
  EXPECT_EQ(manager.join(kOpen, nullptr, nullptr), nullptr);  // no callbacks
  EXPECT_EQ(m.join(0, "G:0"), nullptr);
  // The password sits behind the marker, so this text and plain kOpen name one group, which is
  // counted once and shared by both handles.
  NetGroupHandle* a = m.join(0, kOpen + "00" + opt(0x15, "x"));
  NetGroupHandle* b = m.join(0, kOpen);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->group(), b->group());
  EXPECT_EQ(manager.groupCount(), 1u);
  EXPECT_EQ(a->group()->specText(), kOpen);
  const Bytes id = sha(kOpen);
  EXPECT_EQ(m.swarm.member(0).manager->findGroup(id), a->overlay());
  EXPECT_EQ(a->overlay()->peerLifetime(), NetGroupManager::kPeerLifetime);
  EXPECT_EQ(a->overlay()->getReceiveMode(), GroupOverlay::kReceiveExact);

  // Peer-to-peer disabled: the same id text scheme, a fresh key each join.
  const std::string solo = "G:" + opt(0x0d);
  NetGroupHandle* s1 = m.join(0, solo);
  ASSERT_TRUE(s1);
  EXPECT_EQ(s1->group()->groupIdText(), hexLower(sha(solo).data(), 32));
  const Bytes key = s1->overlay()->authorisation();
  // The size adds up to the specifier text, 32 more bytes and a closing zero byte: 6 + 32 + 1 = 39
  // for "G:010d". The key is kept as a copy because it is compared after s1 has closed.
  EXPECT_EQ(key.size(), solo.size() + 32 + 1);
  EXPECT_EQ(key.back(), 0);
  s1->close();
  NetGroupHandle* s2 = m.join(0, solo);
  ASSERT_TRUE(s2);
  EXPECT_NE(s2->overlay()->authorisation(), key);

  a->close();
  // Closing a leaves its group alive through b. The other group counted is the one s2 holds, since
  // the one of s1 went with its single handle.
  EXPECT_EQ(manager.groupCount(), 2u);
  GroupOverlay* overlay = b->overlay();
  b->close();
  EXPECT_TRUE(overlay->isClosed());
  EXPECT_EQ(m.swarm.member(0).manager->findGroup(id), nullptr);
  // A closed handle refuses every operation.
  const uint8_t msg[] = {1, 2};
  EXPECT_FALSE(b->post(msg, 2));
  EXPECT_EQ(b->sendToNearest(msg, 2, "00"), NetGroupHandle::kRouteRefused);
  EXPECT_EQ(b->sendToNeighbor(msg, 2, 0), NetGroupHandle::kRouteRefused);
  EXPECT_FALSE(b->haveObjects(0, 9, true));
  EXPECT_FALSE(b->addPeerById("00", 0));
}

TEST(NetGroupManagerTest, RightsBootstrapPeersAndAddresses) {
  Members m(1);
  NetGroupManager& manager = *m.managers[0];
  const std::string peer(32, '\x42');
  // Six bytes make an IPv4 record: four of address and two of port, here 27 10, which is 10000.
  const std::string address = opt(0x0a, std::string("\xe0\0\0\x01\x27\x10", 6));
  // The one right enabled here is publishing (0x01), so posting, routing and object requests are
  // refused even on an open handle. The address is repeated to show that equal records open one
  // socket.
  const std::string text = "G:" + opt(0x01) + opt(0x0b, peer) + address + address;
  NetGroupHandle* h = m.join(0, text);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->overlay()->knownPeers().size(), 0u);  // no server: bootstrap ignored
  EXPECT_EQ(m.multicast.joins, 1);                 // one record, named twice
  EXPECT_TRUE(h->flags() & NetGroupHandle::kMayPublish);
  const uint8_t msg[] = {1};
  EXPECT_FALSE(h->post(msg, 1));                   // posting not enabled
  EXPECT_EQ(h->sendToNearest(msg, 1, "00"), NetGroupHandle::kRouteRefused);
  EXPECT_FALSE(h->wantObjects(0, 1, true));
  h->close();
  EXPECT_EQ(m.multicast.leaves, 1);

  tq::SocketAddress server = m.swarm.member(0).address;
  // Set between the two joins: the same text that left the bootstrap peer out before now adds it.
  manager.setServerAddress(&server);
  NetGroupHandle* again = m.join(0, text);
  ASSERT_TRUE(again);
  // Known by its endpoint discriminator (option 0x0f holding the id), the
  // form a hello names it by: as the bare id nobody would answer it.
  const std::string discriminator = "\x21\x0f" + peer;
  // 0x21 is the length, 33 for the type byte and the 32-byte id, so the map key is 34 bytes long.
  EXPECT_EQ(again->overlay()->knownPeers().count(Bytes(discriminator.begin(), discriminator.end())), 1u);
  EXPECT_EQ(again->overlay()->knownPeers().count(Bytes(peer.begin(), peer.end())), 0u);

  NetGroupHandle* routed = m.join(0, kOpen);
  ASSERT_TRUE(routed);
  const std::string longText(100, 'f'), bad = "0g";
  // 100 hex digits, or 50 bytes, still pass as a target; the text with a "g" in it does not.
  EXPECT_NE(routed->sendToNearest(msg, 1, longText), NetGroupHandle::kRouteRefused);
  EXPECT_EQ(routed->sendToNearest(msg, 1, bad), NetGroupHandle::kRouteRefused);
  EXPECT_EQ(routed->sendToNearest(msg, 1, "ff", &longText, nullptr), NetGroupHandle::kRouteRefused);
  EXPECT_FALSE(routed->addPeerById("abc", 1));  // odd digit count
  // Text that is not hexadecimal gives an empty result, while a well-formed id gives a 32-byte
  // address.
  EXPECT_EQ(routed->groupAddressOfPeer("zz"), Bytes());
  EXPECT_EQ(routed->groupAddressOfPeer(hexOf(peer)).size(), 32u);
}

TEST(NetGroupManagerTest, EventsFanOutToOpenHandles) {
  Members m(3);
  for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(m.join(i, kOpen));
  // It shares member 0's callbacks, so each event there is recorded once per open handle: two
  // neighbours over two handles make the 4 connects expected below.
  NetGroupHandle* second = m.join(0, kOpen);  // a second handle on member 0
  ASSERT_TRUE(second);
  m.link(1, 0);
  m.link(2, 0);
  m.link(2, 1);
  ASSERT_TRUE(m.swarm.runUntil([&] { return m.callbacks[1]->count("connect") >= 2 && m.callbacks[2]->count("connect") >= 2; }, 60000));
  // Both handles of member 0 hear both neighbours, once each.
  EXPECT_EQ(m.callbacks[0]->count("connect"), 4u);
  EXPECT_EQ(m.managers[0]->findGroup(hexLower(sha(kOpen).data(), 32))->neighbours().size(), 2u);

  const std::string body = "hello all";
  ASSERT_TRUE(m.handles[0]->post(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
  ASSERT_TRUE(m.swarm.runUntil([&] { return m.callbacks[1]->count("post") && m.callbacks[2]->count("post"); }, 30000));
  // Member 1 is connected to both others, yet its one handle must report the post a single time.
  EXPECT_EQ(m.callbacks[1]->count("post hello all"), 1u);

  // Routed to the member that owns the address.
  const std::string target = ringAddressText(m.swarm.member(2).manager->getOwnAddress());
  const std::string direct = "to two";
  EXPECT_GE(m.handles[1]->sendToNearest(reinterpret_cast<const uint8_t*>(direct.data()), direct.size(), target), 0);
  ASSERT_TRUE(m.swarm.runUntil([&] { return m.callbacks[2]->count("routed") > 0; }, 30000));
  EXPECT_EQ(m.callbacks[2]->events.back(), "routed to two");

  // A closed handle hears nothing more; member 0's other one still does.
  second->close();
  // Taken after the close, so that before + 1 stands for one disconnect on the one open handle;
  // two more would mean the closed handle still hears.
  const size_t before = m.callbacks[0]->events.size();
  // leave() sends no farewell, so member 0 has to notice the silence. That explains the limit of
  // 600000 ms, ten minutes of virtual time.
  m.swarm.leave(2);
  ASSERT_TRUE(m.swarm.runUntil([&] { return m.callbacks[0]->count("disconnect") > 0; }, 600000));
  EXPECT_EQ(m.callbacks[0]->events.size(), before + 1);
}

TEST(NetGroupManagerTest, CloseInsideTheHandlersOwnEvent) {
  Members m(2);
  NetGroupHandle* a = m.join(0, kOpen);
  ASSERT_TRUE(a && m.join(1, kOpen));
  // Closing the group's one handle from within its own callback takes the group down while the
  // connection is still being reported.
  m.callbacks[0]->onConnect = [&] { a->close(); };
  m.link(0, 1);
  ASSERT_TRUE(m.swarm.runUntil([&] { return m.callbacks[0]->count("connect") > 0; }, 60000));
  EXPECT_EQ(m.managers[0]->groupCount(), 0u);
  // More time is run to show that nothing follows the close: the single entry is the connect
  // stored before the handler ran.
  m.swarm.run(2000);
  EXPECT_EQ(m.callbacks[0]->events.size(), 1u);
}

TEST(NetGroupManagerTest, SpecifierStreamsAreRegisteredOnTheFirstTick) {
  Members m(2);
  NetGroupHandle* publisherSide = m.join(1, kOpen);
  ASSERT_TRUE(publisherSide);
  // A real publisher serves to obtain well-formed stream parameters, which then go into option
  // 0x21 of another member's specifier. The two texts differ, so they name different groups.
  MulticastPublisher* publisher = publisherSide->overlay()->publishStream(Bytes{4, 1, 'c', 'a', 'm', 1, 2});
  ASSERT_TRUE(publisher);
  const Bytes& parameters = publisher->parameters();
  const std::string value(parameters.begin(), parameters.end());
  NetGroupHandle* h = m.join(0, "G:" + opt(0x01) + opt(0x21, value));
  ASSERT_TRUE(h);
  // Still zero straight after join(), because the clock has not moved; run(100) gives the group
  // its tick.
  EXPECT_EQ(h->overlay()->streamCount(), 0u);
  m.swarm.run(100);
  EXPECT_EQ(h->overlay()->streamCount(), 1u);
  h->close();  // a group left before its tick registers nothing
  NetGroupHandle* again = m.join(0, "G:" + opt(0x01) + opt(0x21, value));
  ASSERT_TRUE(again);
  GroupOverlay* overlay = again->overlay();
  // Closing the last handle may free the overlay, so the test holds a reference of its own to read
  // the count afterwards.
  RefObject::retain(overlay);
  again->close();
  m.swarm.run(100);
  EXPECT_EQ(overlay->streamCount(), 0u);
  RefObject::release(overlay);
}

// Each number goes into an option of type 0x40 with no marker before it, so it is part of the
// canonical text and every text names a group of its own. Odd numbers are closed at once, which
// leaves 5000 of the 10000.
TEST(NetGroupManagerTest, TenThousandGroupsOnOneManager) {
  Members m(1);
  for (int i = 0; i < 10000; ++i) {
    NetGroupHandle* h = m.join(0, "G:" + opt(0x00) + opt(0x40, std::to_string(i)));
    ASSERT_TRUE(h);
    if (i % 2) h->close();
  }
  EXPECT_EQ(m.managers[0]->groupCount(), 5000u);
  // Drops the groups whose handles are still open. The fixture later releases those handles and
  // closes the manager again, so both steps must work on a closed manager.
  m.managers[0]->close();
  EXPECT_EQ(m.managers[0]->groupCount(), 0u);
}

const std::string kLanAddress = opt(0x0a, std::string("\xe0\0\0\xfe\x27\x10", 6));
const std::string kLan = "G:" + opt(0x00) + opt(0x03) + opt(0x1b) + kLanAddress;

TEST(GroupLanTest, ThreeMembersFindEachOtherByAnnouncements) {
  Members m(3);
  // No link() call follows: the members can learn of each other just through the bus.
  for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(m.join(i, kLan));
  EXPECT_EQ(m.multicast.joins, 3);
  ASSERT_TRUE(m.swarm.runUntil(
      [&] {
        // runUntil evaluates this condition between steps of 20 ms, which makes it the place to
        // move the bus along with the swarm's clock.
        m.multicast.deliver();
        for (auto* c : m.callbacks)
          if (c->count("connect") < 2) return false;
        return true;
      },
      60000));
  // Each heard its own announcements looped back and added only the others.
  for (auto* h : m.handles) EXPECT_EQ(h->group()->lanPeersAdded(), 2u);
  const std::string body = "over the lan";
  ASSERT_TRUE(m.handles[2]->post(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
  ASSERT_TRUE(m.swarm.runUntil([&] { return m.callbacks[0]->count("post") && m.callbacks[1]->count("post"); }, 30000));
}

TEST(GroupLanTest, ASourceSpecificRecordIsNeverSentTo) {
  Members m(1);
  // Ten bytes are an IPv4 group, a port (27 11, or 10001) and a source address; the six-byte form
  // has no source.
  const std::string withSource = opt(0x0a, std::string("\xe8\0\0\x05\x27\x11\x7f\0\0\x01", 10));
  NetGroupHandle* h = m.join(0, "G:" + opt(0x00) + opt(0x1b) + withSource + kLanAddress);
  ASSERT_TRUE(h);
  // Sockets are numbered in the order of the records in the text, so 0 is the one with a source
  // and 1 is kLanAddress.
  ASSERT_EQ(m.multicast.sockets.size(), 2u);
  m.swarm.run(3000);
  EXPECT_EQ(m.multicast.sentTo[0], 0);  // the source-specific record, joined first
  EXPECT_EQ(m.multicast.sentTo[1], 2);  // the two quick announcements
}

// Builds the plain options and seals them with the given keys. The peer option's length is a
// single byte, which holds for ids of up to 126 bytes; a 32-byte id gives 21 1a and then the id. A
// request adds an empty option of type 0x2a, the bytes 01 2a.
Bytes announcement(LanKeys& keys, const Bytes& peer, bool request = false) {
  Bytes options{uint8_t(peer.size() + 1), 0x1a};
  options.insert(options.end(), peer.begin(), peer.end());
  if (request) options.insert(options.end(), {1, 0x2a});
  return keys.seal(options);
}

TEST(GroupLanTest, HostileAndBoundaryDatagrams) {
  Members m(1);
  NetGroupHandle* h = m.join(0, kLan);
  ASSERT_TRUE(h);
  Group* g = h->group();
  const tq::SocketAddress from = m.swarm.member(0).address;
  const auto known = [&] { return h->overlay()->knownPeers().size(); };
  // Hands datagrams straight to the manager, past the bus, with 1 as the binding of the one group
  // joined.
  auto feed = [&](const Bytes& d) { m.managers[0]->onLanDatagram(d.data(), d.size(), from, 1); };

  // One byte short of an 8-byte head and a 16-byte block. The zeros further down have exactly that
  // size and are dropped for their content instead.
  feed(Bytes(8 + 15, 0));
  Bytes tampered = announcement(g->lanKeys(), Bytes(32, 0x51));
  // The 34 bytes of options are padded to three 16-byte blocks, 48 bytes, behind the 8-byte head.
  ASSERT_EQ(tampered.size(), 8u + 48u);
  tampered.back() ^= 1;
  feed(tampered);
  LanKeys other;
  ASSERT_TRUE(other.set(kLan + "00"));  // another group's keys
  feed(announcement(other, Bytes(32, 0x52)));
  Bytes zeros(8 + 16, 0);
  feed(zeros);
  // Short, altered, foreign and all-zero: each of the four is counted once and none adds a peer.
  EXPECT_EQ(g->lanDropped, 4u);
  EXPECT_EQ(known(), 0u);

  // Ten peers to connect to, then member hints.
  for (int i = 0; i < 12; ++i) feed(announcement(g->lanKeys(), Bytes(32, uint8_t(0x60 + i))));
  // Ids 0x60 to 0x69 take the ten places, and 0x6a and 0x6b are kept as hints, so twelve are known
  // but ten count as added.
  EXPECT_EQ(g->lanPeersAdded(), 10u);
  EXPECT_EQ(known(), 12u);
  EXPECT_TRUE(h->overlay()->knownPeers().at(Bytes(32, 0x6b))->flags & KnownPeer::kHintOnly);
  EXPECT_FALSE(h->overlay()->knownPeers().at(Bytes(32, 0x60))->flags & KnownPeer::kHintOnly);

  // After the two quick announcements, a newcomer's request is answered
  // within 125-499 ms, and the next five announcements heard stay quiet.
  m.swarm.run(3000);
  EXPECT_EQ(m.multicast.sent, 2);
  m.multicast.queued.clear();
  feed(announcement(g->lanKeys(), Bytes(32, 0x70), true));
  EXPECT_GE(g->nextAnnouncementIn(), 125);
  EXPECT_LE(g->nextAnnouncementIn(), 499);
  EXPECT_EQ(g->announceSuppression(), 5u);
  // Hearing one lowers the suppression count from 5 to 4 and does not push the pending answer past
  // its 499 ms.
  feed(announcement(g->lanKeys(), Bytes(32, 0x71)));
  EXPECT_EQ(g->announceSuppression(), 4u);
  EXPECT_LE(g->nextAnnouncementIn(), 499);

  // A flood of distinct announcements stays within the known-peer bound.
  for (uint32_t i = 0; i < 20000; ++i) {
    // The first four bytes are overwritten with the counter, so all 20000 ids differ.
    Bytes peer(32, 0x33);
    std::memcpy(peer.data(), &i, sizeof i);
    feed(announcement(g->lanKeys(), peer));
  }
  EXPECT_LE(known(), GroupOverlay::kMaxKnownPeers);

  // A closed group's binding hears nothing.
  h->close();
  feed(announcement(g->lanKeys(), Bytes(32, 0x72)));
  EXPECT_EQ(m.multicast.leaves, 1);
  EXPECT_EQ(m.managers[0]->groupCount(), 0u);
}

}  // namespace
}  // namespace tq::rtmfp
