// One neighbour of a two-member group on the virtual clock, fed the far
// member's messages as they would arrive past the hello: control messages
// (member lists, prune queries, receive modes), posting announcements,
// requests and answers, posting data and direct messages, object
// replication messages, and a multicast stream's control and fragment
// messages (the far member publishes, this one subscribes), with time
// passing between them.
//
// Input: a list of steps, each a byte picking the kind and a 16-bit length,
// then that many bytes of message (step 5 lets 0-2550 ms pass instead).
//
// A second mode, for inputs whose first byte is 0xA5: IP multicast
// datagrams of a group on the local network, into a member's manager.
// The rest of the input is cut into datagrams (a 16-bit length each); each
// is fed once as it is (length and tag checks) and once sealed with the
// group's keys (the option reader behind them), with time passing.
//
// Rules: nothing reads past the input (ASan); the known-peer and post
// tables and the stored posting bytes stay within their bounds, and the
// stream's window within its 32,768 fragments.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "net/rtmfp/group/group_neighbor.h"
#include "net/rtmfp/group/multicast_stream.h"
#include "net/rtmfp/group/net_group_manager.h"
#include "net/rtmfp/group/testing/group_swarm.h"

namespace {

using namespace tq::rtmfp;
using tq::fuzz::check;

class Lan : public GroupMulticastService {
 public:
  int join(NetGroupManager&, const MulticastAddressRecord&, size_t) override { return 0; }
  void leave(NetGroupManager&, int) override {}
};

int lanMode(const uint8_t* data, size_t size) {
  GroupSwarm swarm(1, 1, RelaySettings{});
  Lan lan;
  auto* manager = new NetGroupManager(*swarm.member(0).manager, &lan);
  auto* callbacks = new GroupCallbacks;
  // Routing, multicast, member updates and one multicast address.
  NetGroupHandle* handle = manager->join("G:01000101011b070ae00000fe2710", nullptr, callbacks);
  check(handle != nullptr);
  Group* group = handle->group();
  const tq::SocketAddress from = swarm.member(0).address;
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  while (p + 2 <= end) {
    size_t length = size_t(p[0]) << 8 | p[1];
    p += 2;
    if (length > size_t(end - p)) length = size_t(end - p);
    manager->onLanDatagram(p, length, from, 1);
    const Bytes sealed = group->lanKeys().seal(Bytes(p, p + length));
    if (!sealed.empty()) manager->onLanDatagram(sealed.data(), sealed.size(), from, 1);
    p += length;
    check(handle->overlay()->knownPeers().size() <= GroupOverlay::kMaxKnownPeers);
    check(handle->overlay()->streamCount() <= 16);
    swarm.run(length % 64 * 10);
  }
  handle->close();
  RefObject::release(handle);
  manager->close();
  RefObject::release(manager);
  RefObject::release(callbacks);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size && data[0] == 0xA5) return lanMode(data + 1, size - 1);
  GroupSwarm swarm(2, 1, RelaySettings{});
  swarm.joinAll(Bytes{'f', 'u', 'z', 'z'});
  swarm.run(3000);
  GroupOverlay& group = *swarm.member(0).group;
  GroupOverlay& far = *swarm.member(1).group;
  // Objects wanted here and offered there, a stream published there.
  far.setHave(1, 100, true);
  group.setWant(0, 1000, true);
  MulticastPublisher* publisher = far.publishStream(Bytes{5, 1, 'f', 'u', 'z', 1, 2});
  MulticastSubscriber* subscriber =
      publisher ? group.onStreamAnnouncement(publisher->parameters().data(), publisher->parameters().size()) : nullptr;
  if (subscriber) subscriber->start(1, 0);
  if (publisher) publisher->publish(data, size < 3000 ? size : 3000);
  swarm.run(2000);
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  while (p + 3 <= end) {
    const uint8_t kind = p[0] % 9;
    size_t length = size_t(p[1]) << 8 | p[2];
    p += 3;
    if (length > size_t(end - p)) length = size_t(end - p);
    auto it = group.neighbours().find(swarm.member(1).peerId());
    GroupNeighbor* n = it == group.neighbours().end() ? nullptr : it->second;
    if (kind == 5) {
      swarm.run(uint64_t(length % 256) * 10);
      continue;
    }
    if (n) {
      RefObject::retain(n);
      switch (kind) {
        case 0: n->onControlMessage(p, length); break;
        case 1: n->onAnnounceMessage(p, length); break;
        case 2: n->onPostingData(p, length); break;
        case 3: n->onDirectData(p, length); break;
        case 6: n->onReplicationMessage(p, length); break;
        case 7:
        case 8:
          if (subscriber && !subscriber->allPeers().empty()) {
            MulticastPeer* peer = subscriber->allPeers().front();
            RefObject::retain(peer);
            if (kind == 7) subscriber->onControlMessage(peer, p, length);
            else subscriber->onFragmentMessage(peer, p, length);
            RefObject::release(peer);
          }
          break;
        default: group.onPostFromNeighbour(p, length, n); break;
      }
      RefObject::release(n);
    }
    p += length;
    check(group.knownPeers().size() <= GroupOverlay::kMaxKnownPeers);
    check(group.postCount() <= GroupOverlay::kMaxPosts);
    check(group.storedPostBytes() <= GroupOverlay::kMaxPostBytes + 65536);
    if (subscriber) check(subscriber->windowSize() <= MulticastStream::kWindowFragments + 1);
  }
  swarm.run(1000);
  return 0;
}
