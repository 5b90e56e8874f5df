// The group overlay: known peers, neighbour selection on the ring,
// coverage, the maintenance and purge passes.
#include "net/rtmfp/group/group_overlay.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "net/rtmfp/flow/receive_flow.h"
#include "net/rtmfp/flow/send_flow.h"
#include "net/rtmfp/group/group_neighbor.h"
#include "net/rtmfp/group/group_overlay_manager.h"
#include "net/rtmfp/support/crypto.h"

namespace tq::rtmfp {

// An entry is one flag byte (low two bits the origin, top bit set for a 16-byte address), the
// address bytes and the port, high byte first. That makes 7 bytes for a 4-byte address and 19 for
// a 16-byte one. When the address can't be split into parts, nothing is appended.
bool encodeAddressEntry(const PeerAddress& address, Bytes* out) {
  Bytes bytes;
  uint16_t port = 0;
  if (!addressParts(address.address, &bytes, &port)) return false;
  out->push_back(uint8_t((address.origin & 0x03) | (bytes.size() == 16 ? 0x80 : 0)));
  out->insert(out->end(), bytes.begin(), bytes.end());
  out->push_back(uint8_t(port >> 8));
  out->push_back(uint8_t(port));
  return true;
}

// Reads what encodeAddressEntry writes and returns the bytes consumed, 7 or 19, so a caller can
// step through a list. Zero means the end, a truncated entry or an invalid address; in the last
// case `out` has already been overwritten.
int decodeAddressEntry(const uint8_t* p, const uint8_t* end, PeerAddress* out) {
  if (p >= end) return 0;
  const size_t count = (p[0] & 0x80) ? 16 : 4;
  if (size_t(end - p) < 1 + count + 2) return 0;
  const uint16_t port = uint16_t(p[1 + count] << 8 | p[2 + count]);
  out->origin = uint8_t(p[0] & 0x03);
  out->address = addressFromParts(p + 1, count, port);
  return out->address.isValid() ? int(1 + count + 2) : 0;
}

// Matches the IPv6 range fe80::/10: the mask 0xc0 keeps the top two bits of the second byte, so
// fe80 to febf pass and fec0 does not.
bool isLinkLocal(const tq::SocketAddress& address) {
  Bytes bytes;
  uint16_t port;
  if (!addressParts(address, &bytes, &port) || bytes.size() != 16) return false;
  return bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
}

namespace {
bool sameAddress(const PeerAddress& a, const PeerAddress& b) { return addressKey(a.address) == addressKey(b.address); }

// The origin plays no part in the comparison, so an address already in the set keeps the origin it
// was first added with.
void addAddress(std::vector<PeerAddress>& set, const PeerAddress& address) {
  for (const PeerAddress& a : set)
    if (sameAddress(a, address)) return;
  set.push_back(address);
}

// The clockwise way from `from` to `to`. Swapping the arguments gives the rest of the ring, not
// the same distance.
RingAddress offsetOf(const RingAddress& from, const RingAddress& to) {
  RingAddress d;
  RingAddress::subtract(to, from, d);
  return d;
}
}  // namespace

// A null listener is replaced by the default one, which is why later code calls listener_ without
// testing it. The coverage computed in the body can already trigger a listener call before the
// constructor has returned.
GroupOverlay::GroupOverlay(RtmfpInstance& instance, GroupOverlayManager& manager, const Bytes& groupId,
                           const Bytes& authorisation, GroupListener* listener, uint64_t context)
    : instance_(instance),
      manager_(manager),
      listener_(listener ? listener : &defaultListener_),
      context_(context),
      groupId_(groupId),
      authorisation_(authorisation),
      lastMaintenance_(instance.now() - 1) {
  recomputeCoverage();
}

// Neighbours go first, because closing one looks up its KnownPeer to clear the back pointer; only
// then can the peers be released.
GroupOverlay::~GroupOverlay() {
  teardown();
  for (auto& [id, peer] : knownPeers_) RefObject::release(peer);
}

const RingAddress& GroupOverlay::ownAddress() const { return manager_.getOwnAddress(); }

bool GroupOverlay::start() {
  RefObject* self = this;
  maintenanceTimer_ = instance_.startTimer(kMaintenancePeriod, kMaintenancePeriod, [self](uint64_t now) {
    auto* group = static_cast<GroupOverlay*>(self);
    const uint32_t next = group->maintenance();
    // The pass may have closed the group and reset the handle, so it is tested again before the
    // next due time is moved. This replaces the fixed period with the randomised delay from
    // maintenance().
    if (group->maintenanceTimer_ && next) group->maintenanceTimer_->due = now + next;
    return next != 0;
  });
  purgeTimer_ = instance_.startTimer(kPurgePeriod, kPurgePeriod, [self](uint64_t) {
    static_cast<GroupOverlay*>(self)->purge();
    return true;
  });
  if (!purgeTimer_) {
    if (maintenanceTimer_) maintenanceTimer_->cancel();
    maintenanceTimer_.reset();
    return false;
  }
  return bool(maintenanceTimer_);
}

// The listener hears of the close before the neighbours are torn down. With closed_ already set,
// it gets no disconnect or coverage notices for them, and a nested close() does not notify it
// twice. The extra reference keeps the group alive while the manager lets go of it.
void GroupOverlay::close() {
  if (!closed_) {
    closed_ = true;
    listener_->onGroupClosed(this, context_);
  }
  RefObject::retain(this);
  teardown();
  manager_.removeGroup(this, groupId_);
  RefObject::release(this);
}

// Can run twice, from close() and again from the destructor, so each step leaves its container
// empty and its handle reset.
void GroupOverlay::teardown() {
  if (maintenanceTimer_) maintenanceTimer_->cancel();
  if (purgeTimer_) purgeTimer_->cancel();
  maintenanceTimer_.reset();
  purgeTimer_.reset();
  // Each close takes the neighbour out of the table (onNeighbourClosed).
  while (!neighboursById_.empty()) {
    GroupNeighbor* n = neighboursById_.begin()->second;
    // Closing drops the table's reference, which may be the last one, yet `n` is still needed for
    // the lookup below.
    RefObject::retain(n);
    n->close();
    // If the entry is still there after the close, it is taken out by hand; otherwise begin()
    // would return the same neighbour again and the loop would not end.
    auto it = neighboursById_.find(n->peerKey());
    if (it != neighboursById_.end() && it->second == n) {  // a close that could not finish
      neighboursById_.erase(it);
      RefObject::release(n);
    }
    RefObject::release(n);
  }
  ringNeighbours_.clear();
  fetchNeighbours_.clear();
  flushNeighbours_.clear();
  for (TimerHandle* t : {&fetchTimer_, &flushTimer_, &expiryTimer_}) {
    if (*t) (*t)->cancel();
    t->reset();
  }
  // The fetch queue holds its own reference to each posting, on top of the one held by posts_.
  // expiryList_ holds plain pointers and is just cleared.
  for (Posting* p : fetchQueue_) RefObject::release(p);
  fetchQueue_.clear();
  expiryList_.clear();
  bodiesFrom_ = 0;
  for (auto& [id, p] : posts_) {
    if (p->requestTimer) p->requestTimer->cancel();
    RefObject::release(p);
  }
  posts_.clear();
  storedPostBytes_ = 0;
  clearReplication();
  closeStreams();
}

// ---------------------------------------------------------------- selection

bool GroupOverlay::addUnique(std::vector<KnownPeer*>& out, std::set<KnownPeer*>& in, KnownPeer* peer) {
  // `in` answers membership and `out` keeps the order of choice; both must grow together or later
  // steps would pick a peer twice.
  if (!in.insert(peer).second) return false;
  out.push_back(peer);
  return true;
}

// With keepMode 0 a usable peer without a neighbour object counts too; otherwise only peers that
// have one. Equal distances go to the first in map order, and null means no peer qualified.
KnownPeer* GroupOverlay::closestKnownPeer(const RingAddress& point, int keepMode) const {
  const int64_t now = nowSeconds();
  KnownPeer* best = nullptr;
  RingAddress bestDistance;
  for (const auto& [id, peer] : knownPeers_) {
    if (!peer->neighbour && (keepMode != 0 || !peer->usable(now))) continue;
    RingAddress d;
    RingAddress::ringDistance(point, peer->ringAddress, d);
    if (!best || RingAddress::isLess(d, bestDistance)) {
      best = peer;
      bestDistance = d;
    }
  }
  return best;
}

// Builds the peer set for a target in stages: explicit peers (own address only), ring neighbours,
// long-distance points, low round-trip times, then a random rest. keepMode 0 picks whom to connect
// to, and other values pick which existing connections to keep. Peers already in `out` count as
// chosen.
bool GroupOverlay::selectPeers(std::vector<KnownPeer*>& out, const RingAddress& target, int keepMode) {
  const int64_t now = nowSeconds();
  std::set<KnownPeer*> in(out.begin(), out.end());
  const bool own = RingAddress::equals(target, ownAddress());
  uint32_t count = 6;
  if (own) {
    for (const auto& [id, peer] : knownPeers_) {
      if (!(peer->flags & KnownPeer::kExplicit)) continue;
      // When choosing whom to connect to, an explicit peer is taken if it has a neighbour object,
      // has no backoff running, or its backoff has run out.
      if (keepMode ? peer->connected()
                   : (peer->neighbour || peer->backoffStart == 0 || now >= peer->backoffStart + peer->backoff))
        addUnique(out, in, peer);
    }
    count = kTargetNeighbours;
  }
  // Peers by clockwise offset from the target.
  std::vector<std::pair<RingAddress, KnownPeer*>> byOffset;
  byOffset.reserve(knownPeers_.size());
  for (const auto& [id, peer] : knownPeers_) {
    if (keepMode ? !peer->connected() : !peer->usable(now)) continue;
    byOffset.emplace_back(offsetOf(target, peer->ringAddress), peer);
  }
  // After sorting, the front of the list holds the nearest successors and the back the nearest
  // predecessors.
  std::stable_sort(byOffset.begin(), byOffset.end(),
                   [](const auto& a, const auto& b) { return RingAddress::isLess(a.first, b.first); });
  std::vector<KnownPeer*> list;
  list.reserve(byOffset.size());
  for (auto& [offset, peer] : byOffset) list.push_back(peer);
  // Not connected and either long unseen or known from a hint only. For this end's own address
  // such peers stay eligible for the ring picks and are left out of the random remainder only; for
  // other targets they are removed at once.
  auto stale = [now](const KnownPeer* p) {
    return !p->neighbour && (now - p->lastSeen > kStaleSeconds || (p->flags & KnownPeer::kHintOnly));
  };
  if (!own) list.erase(std::remove_if(list.begin(), list.end(), stale), list.end());
  if (list.empty()) return true;
  KnownPeer* first = list.front();
  std::vector<KnownPeer*> all = list;

  // The three nearest successors, then the three nearest predecessors.
  int added = 0;
  // A peer exactly at the target has offset zero and sorts first, so it is skipped. Peers already
  // chosen do not use up one of the three places, so the scan goes on past them.
  for (size_t i = 0; i < list.size() && added < 3; ++i)
    if (!RingAddress::equals(list[i]->ringAddress, target) && addUnique(out, in, list[i])) ++added;
  // Here a duplicate does use up its place. With four sorted peers A, B, C, D and nothing chosen
  // before, the successors are A, B, C and this step adds only D.
  for (size_t i = 0; i < 3 && i < list.size(); ++i) addUnique(out, in, list[list.size() - 1 - i]);

  // One peer near each point half, a quarter, ... of the ring away.
  double x = 1.0;
  // The points lie 1/2, 1/4, 1/8 and so on of the ring ahead. Once the closest peer is the first
  // successor, shorter steps have nothing new to offer, so the loop normally ends long before 256
  // rounds.
  for (int step = 0; step < 256; ++step) {
    x /= 2;
    RingAddress offset, point;
    RingAddress::fromFraction(x, offset);
    RingAddress::add(target, offset, point);
    KnownPeer* q = closestKnownPeer(point, keepMode);
    if (!q || q == first) break;
    addUnique(out, in, q);
  }

  // The connected neighbours with the lowest round-trip time.
  std::vector<std::pair<uint32_t, KnownPeer*>> byRtt;
  for (const auto& [id, peer] : knownPeers_)
    if (peer->connected() && peer->neighbour) byRtt.emplace_back(peer->neighbour->smoothedRtt(), peer);
  // Equal round-trip times are settled in favour of the peer farther from the target, since the
  // near ones were mostly picked above.
  std::stable_sort(byRtt.begin(), byRtt.end(), [&target](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    RingAddress da, db;
    RingAddress::ringDistance(target, a.second->ringAddress, da);
    RingAddress::ringDistance(target, b.second->ringAddress, db);
    return RingAddress::isLess(db, da);  // farther first
  });
  uint32_t addedByRtt = 0;
  for (auto& [rtt, peer] : byRtt) {
    if (addedByRtt >= count) break;
    if (in.count(peer)) continue;
    const bool crowded = peer->neighbour && (peer->neighbour->flags & GroupNeighbor::kTooManyNeighbours);
    // A neighbour that has too many neighbours is passed over for other targets, but for the own
    // address it is still taken nine times in ten.
    if (!crowded || (own && manager_.randomUnit() < 0.9)) {
      addUnique(out, in, peer);
      ++addedByRtt;
    }
  }

  // A random remainder.
  all.erase(std::remove_if(all.begin(), all.end(), stale), all.end());
  const size_t e = all.size(), f = out.size();
  if (e > f) {
    // The shortfall plus one is spread evenly over the peers left. With count 6, 4 added by
    // round-trip time, 20 eligible and 10 chosen, need is 3 and each remaining peer has a chance
    // of 3/10. Being a draw, it may end with fewer than `need`.
    const uint32_t need = count > addedByRtt ? count - addedByRtt + 1 : 1;
    const double chance = double(need) / double(e - f);
    uint32_t took = 0;
    for (KnownPeer* peer : all) {
      if (took >= need) break;
      if (in.count(peer)) continue;
      if (peer->neighbour && (peer->neighbour->flags & GroupNeighbor::kTooManyNeighbours)) continue;
      if (manager_.randomUnit() < chance && addUnique(out, in, peer)) ++took;
    }
  }
  return true;
}

// ---------------------------------------------------------------- known peers

KnownPeer* GroupOverlay::findKnownPeer(const Bytes& peerId, bool create) {
  auto it = knownPeers_.find(peerId);
  if (it != knownPeers_.end()) return it->second;
  if (!create) return nullptr;
  uint8_t ring[32];
  // The ring address is derived before room is made, so an id that has none does not cost a known
  // peer its place.
  if (!instance_.crypto().ringAddressOf(peerId.data(), peerId.size(), ring)) return nullptr;
  if (knownPeers_.size() >= kMaxKnownPeers && !dropOneKnownPeer()) {
    ++statistics.knownPeersRefused;
    return nullptr;
  }
  auto* peer = new KnownPeer();
  peer->peerId = peerId;
  peer->ringAddress.fromBytes(ring);
  peer->lastSeen = nowSeconds();
  knownPeers_.emplace(peerId, peer);
  return peer;
}

// Evicts the peer unseen for longest among those without a neighbour object. Explicit peers are
// not spared here, unlike in purge(). False means every known peer has a neighbour object.
bool GroupOverlay::dropOneKnownPeer() {
  auto victim = knownPeers_.end();
  for (auto it = knownPeers_.begin(); it != knownPeers_.end(); ++it) {
    if (it->second->neighbour) continue;
    if (victim == knownPeers_.end() || it->second->lastSeen < victim->second->lastSeen) victim = it;
  }
  if (victim == knownPeers_.end()) return false;
  removeKnownPeer(victim);
  ++statistics.knownPeersDropped;
  return true;
}

// The iterator is invalid afterwards, and the peer may be freed, so callers must not use either
// again.
void GroupOverlay::removeKnownPeer(std::map<Bytes, KnownPeer*>::iterator it) {
  KnownPeer* peer = it->second;
  knownPeers_.erase(it);
  RefObject::release(peer);
}

// Once a peer is marked seen, its time only moves forward. The first call sets the time even if it
// is older than the creation time stored so far. True means something changed.
bool GroupOverlay::touchKnownPeer(KnownPeer* peer, int64_t seconds) {
  if ((peer->flags & KnownPeer::kSeen) && peer->lastSeen >= seconds) return false;
  peer->lastSeen = seconds;
  peer->flags = uint8_t((peer->flags | KnownPeer::kSeen) & ~KnownPeer::kHintOnly);
  return true;
}

// Addresses beyond kMaxAddresses are dropped, so the earlier ones win; without `replace` those
// already stored count towards the limit.
void GroupOverlay::setKnownPeerAddresses(KnownPeer* peer, const std::vector<PeerAddress>& addresses, bool replace) {
  if (replace) peer->addresses.clear();
  for (const PeerAddress& a : addresses) {
    if (peer->addresses.size() >= GroupNeighbor::kMaxAddresses) break;
    addAddress(peer->addresses, a);
  }
}

// Kind 1 marks the peer explicit and connects, kind 2 only records it as a hint, and other kinds
// connect without a mark. For kind 2, true therefore says nothing about a connection.
bool GroupOverlay::addPeer(const Bytes& peerId, const std::vector<PeerAddress>& addresses, int kind) {
  if (closed_ || peerId.empty()) return false;
  KnownPeer* peer = findKnownPeer(peerId, true);
  if (!peer) return false;
  // Addresses are filled in only for an unconnected peer that has none; a later call does not
  // replace them.
  if (!peer->neighbour && peer->addresses.empty()) setKnownPeerAddresses(peer, addresses, true);
  if (!(peer->flags & KnownPeer::kSeen)) {
    peer->flags = uint8_t(peer->flags & ~(KnownPeer::kExplicit | KnownPeer::kHintOnly));
    if (kind == 2) peer->flags |= KnownPeer::kHintOnly;
  }
  // The explicit mark follows the latest call: adding an explicit peer again with another kind
  // clears it, and purge() may then remove it.
  peer->flags = uint8_t((peer->flags & ~KnownPeer::kExplicit) | (kind == 1 ? KnownPeer::kExplicit : 0));
  if (kind == 2) return true;
  return connectPeer(peerId);
}

// True also when a neighbour object exists that is not ready yet, so repeated calls do not open a
// second one. This end's own id is refused.
bool GroupOverlay::connectPeer(const Bytes& peerId) {
  if (closed_) return false;
  if (neighboursById_.count(peerId)) return true;
  if (peerId == instance_.crypto().peerIdOf(instance_.crypto().ownCertificate())) return false;
  uint8_t ring[32];
  if (!instance_.crypto().ringAddressOf(peerId.data(), peerId.size(), ring)) return false;
  RingAddress address;
  address.fromBytes(ring);
  auto* n = new GroupNeighbor(*this, peerId, address, 0);
  neighboursById_.emplace(peerId, n);  // the table holds the creation reference
  // A close during openControl would drop the table's reference; this one keeps `n` valid until
  // the call has returned.
  RefObject::retain(n);
  const bool ok = n->openControl(nullptr);
  RefObject::release(n);
  return ok;
}

// The neighbour is identified by the session's far peer id. An unknown peer gets a new neighbour
// whose outgoing control flow is opened in answer to `flow`. With `attach` false the result is
// false, even though that neighbour has been made.
bool GroupOverlay::acceptNeighbourFlow(ReceiveFlow* flow, bool attach) {
  if (closed_ || !flow->session()) return false;
  const Bytes peerId = flow->session()->farPeerId;
  if (peerId.empty()) return false;
  auto it = neighboursById_.find(peerId);
  GroupNeighbor* n;
  if (it == neighboursById_.end()) {
    uint8_t ring[32];
    if (!instance_.crypto().ringAddressOf(peerId.data(), peerId.size(), ring)) return false;
    RingAddress address;
    address.fromBytes(ring);
    n = new GroupNeighbor(*this, peerId, address, 0);
    neighboursById_.emplace(peerId, n);
    RefObject::retain(n);
    if (!n->openControl(flow)) {
      RefObject::release(n);
      return false;
    }
  } else {
    n = it->second;
    RefObject::retain(n);
  }
  const bool ok = attach && n->attachControlIn(flow);
  RefObject::release(n);
  return ok;
}

// A group without authorisation data admits everyone. Otherwise the proof must be the 32-byte
// digest of this flow's near nonce, keyed with the authorisation data, so a proof made for another
// nonce does not match.
bool GroupOverlay::checkAuthorisation(const ReceiveFlow* flow, const uint8_t* proof, size_t length) const {
  if (authorisation_.empty()) return true;
  uint8_t nonce[32];
  const size_t n = flow->getNearNonce(nonce, sizeof nonce);
  uint8_t digest[32];
  if (n == 0 || !proof || length != sizeof digest ||
      !instance_.crypto().keyedDigest(authorisation_.data(), authorisation_.size(), nonce, n, digest))
    return false;
  // The comparison takes the same time wherever the digests differ.
  return constantTimeEquals(digest, proof, sizeof digest);
}

// ---------------------------------------------------------------- neighbours

void GroupOverlay::onNeighbourConnected(GroupNeighbor* neighbour) {
  const int64_t now = nowSeconds();
  KnownPeer* peer = findKnownPeer(neighbour->peerKey(), true);
  if (peer) {
    // A successful connection wipes earlier failures, so after a later disconnect the peer can be
    // tried again at once.
    peer->backoff = KnownPeer::kFirstBackoff;
    peer->backoffStart = 0;
    peer->connectedAt = now;
    if (peer->lastSeen < now || !(peer->flags & KnownPeer::kSeen)) {
      peer->lastSeen = now;
      peer->flags |= KnownPeer::kSeen;
    }
    peer->flags = uint8_t((peer->flags | KnownPeer::kConnected) & ~KnownPeer::kHintOnly);
    peer->neighbour = neighbour;
  }
  // Keeps ringNeighbours_ in clockwise order starting from this end, so front() is the nearest
  // successor and back() the nearest predecessor. Coverage, the member estimate and
  // sendToNeighbour depend on this order.
  auto at = ringNeighbours_.begin();
  while (at != ringNeighbours_.end() &&
         !RingAddress::isWithinArc(ownAddress(), (*at)->ringAddress(), neighbour->ringAddress()))
    ++at;
  ringNeighbours_.insert(at, neighbour);
  fetchNeighbours_.push_back(neighbour);
  flushNeighbours_.push_back(neighbour);
  if (!closed_) {
    // The identity is null when there is no incoming control flow; the reference taken here lasts
    // just for the listener call.
    Certificate* identity = neighbour->controlIn() ? neighbour->controlIn()->retainFarIdentity() : nullptr;
    listener_->onNeighbourConnect(this, context_, neighbour->ringAddress(), identity);
    RefObject::releaseIfAny(reinterpret_cast<RefObject*>(identity));
  }
  recomputeCoverage();
  streamsMeet(neighbour);
}

void GroupOverlay::onNeighbourClosed(GroupNeighbor* neighbour, bool wasConnected) {
  auto it = neighboursById_.find(neighbour->peerKey());
  // The table no longer holds this very object, for instance on a repeated close, so its reference
  // must not be released again.
  if (it == neighboursById_.end() || it->second != neighbour) {
    recomputeCoverage();
    return;
  }
  neighboursById_.erase(it);
  KnownPeer* peer = findKnownPeer(neighbour->peerKey(), false);
  if (peer && peer->neighbour == neighbour) {
    peer->neighbour = nullptr;
    peer->flags = uint8_t(peer->flags & ~KnownPeer::kConnected);
  }
  if (!wasConnected) {
    if (peer) {
      // Each failed attempt doubles the wait. Starting from kFirstBackoff, the first failure gives
      // twice that and the second four times, up to kLastBackoff.
      peer->backoff = std::min<int64_t>(2 * peer->backoff, KnownPeer::kLastBackoff);
      peer->backoffStart = nowSeconds();
    }
  } else {
    for (auto* list : {&ringNeighbours_, &fetchNeighbours_, &flushNeighbours_})
      list->erase(std::remove(list->begin(), list->end(), neighbour), list->end());
    if (!closed_) {
      Certificate* identity = neighbour->controlIn() ? neighbour->controlIn()->retainFarIdentity() : nullptr;
      listener_->onNeighbourDisconnect(this, context_, neighbour->ringAddress(), identity);
      RefObject::releaseIfAny(reinterpret_cast<RefObject*>(identity));
    }
  }
  recomputeCoverage();
  // May free the neighbour, so it has to come after the last use of it.
  RefObject::release(neighbour);  // the table's reference
}

// Observed addresses come before the local ones, and where both name the same address the observed
// entry stays.
void GroupOverlay::gatherAddresses(std::vector<PeerAddress>& out) const {
  for (GroupNeighbor* n : ringNeighbours_)
    if (n->hasObservedAddress()) addAddress(out, n->observedAddress());
  for (const PeerAddress& a : localAddresses_) addAddress(out, a);
}

void GroupOverlay::addLocalAddress(const PeerAddress& address) { addAddress(localAddresses_, address); }

// ---------------------------------------------------------------- ring views

void GroupOverlay::recomputeCoverage() {
  RingAddress from, to;
  const RingAddress& own = ownAddress();
  if (receiveMode_ == kReceiveExact) {
    from = own;
    to = own;
  } else {
    const GroupNeighbor *s = nullptr, *p = nullptr;
    // The list is in ring order, so the first match is the nearest successor and the last the
    // nearest predecessor. With a single match both are the same neighbour.
    for (GroupNeighbor* n : ringNeighbours_) {
      if (!(n->flags & GroupNeighbor::kNearest)) continue;
      if (!s) s = n;
      p = n;
    }
    if (!s) {
      // With nobody to share with, coverage starts opposite this end and stops one unit short of
      // its start, which is the whole ring.
      RingAddress half, one;
      half.setHalf();
      one.setOne();
      RingAddress::add(own, half, from);
      RingAddress::subtract(from, one, to);
    } else {
      // Each border lies halfway to the neighbour on that side. With this end at 0.5, predecessor
      // at 0.3 and successor at 0.9, coverage runs from 0.4 to 0.7. With one neighbour at 0.25 and
      // this end at 0, it runs from 0.625 through 0 to 0.125, half the ring.
      RingAddress d;
      RingAddress::subtract(own, p->ringAddress(), d);
      RingAddress::halve(d, d);
      RingAddress::subtract(own, d, from);
      RingAddress::subtract(s->ringAddress(), own, d);
      RingAddress::halve(d, d);
      RingAddress::add(own, d, to);
    }
  }
  if (RingAddress::equals(from, coverageFrom_) && RingAddress::equals(to, coverageTo_)) return;
  coverageFrom_ = from;
  coverageTo_ = to;
  if (!closed_) listener_->onLocalCoverageChange(this, context_);
}

void GroupOverlay::setReceiveMode(int mode) {
  if (mode != receiveMode_) {
    receiveMode_ = mode;
    // Iterates over a copy, so a change to ringNeighbours_ while sending does not disturb the
    // loop.
    for (GroupNeighbor* n : std::vector<GroupNeighbor*>(ringNeighbours_)) n->sendReceiveMode();
  }
  recomputeCoverage();
}

double GroupOverlay::estimatedMemberCount() const {
  const size_t n = ringNeighbours_.size();
  double estimate = double(n);
  if (n > 3) {
    // From the second predecessor to the second successor there are four gaps between members,
    // with this end in the middle. If they span 0.04 of the ring, the estimate is 4 / 0.04 = 100,
    // plus one. With three neighbours or fewer it is just their count plus one.
    const RingAddress d = offsetOf(ringNeighbours_[n - 2]->ringAddress(), ringNeighbours_[1]->ringAddress());
    const double x = RingAddress::toFraction(d);
    if (x > 0) estimate = 4.0 / x;
  }
  return estimate + 1.0;
}

// ---------------------------------------------------------------- timers

void GroupOverlay::refreshNeighboursEarly() {
  // Only the calls that bring the counter to 1 and 2 refresh; later ones leave it to the
  // maintenance timer.
  if (++earlyRefreshCount_ < 3) refreshNeighbours();
}

void GroupOverlay::refreshNeighbours() {
  if (closed_) return;
  std::vector<KnownPeer*> chosen;
  if (!selectPeers(chosen, ownAddress(), 0)) return;
  // Ids are copied first, because connecting can change the known peers and leave the chosen
  // pointers stale.
  std::vector<Bytes> ids;
  for (KnownPeer* p : chosen)
    if (!p->neighbour && !RingAddress::equals(p->ringAddress, ownAddress())) ids.push_back(p->peerId);
  for (const Bytes& id : ids) connectPeer(id);
}

uint32_t GroupOverlay::maintenance() {
  if (closed_) return 0;
  RefObject::retain(this);
  const uint64_t now = instance_.now();
  // The time left of a full period since the last pass, plus a random part of up to one period. If
  // the last pass was a quarter period ago, three quarters remain; if it was a period or more ago,
  // only the random part does.
  const int64_t sinceLast = int64_t(lastMaintenance_ + kMaintenancePeriod) - int64_t(now);
  const uint64_t next = uint64_t(std::clamp<int64_t>(sinceLast, 0, kMaintenancePeriod)) +
                        uint64_t(manager_.randomUnit() * kMaintenancePeriod);
  lastMaintenance_ = now;
  refreshNeighbours();

  // One ready neighbour, at random, exchanges member lists.
  if (!ringNeighbours_.empty()) {
    // `k` counts down over the ready neighbours, so 2 skips two and picks the third. If fewer are
    // ready than `k` needs, no list is sent this time.
    size_t k = size_t(manager_.randomUnit() * double(ringNeighbours_.size()));
    for (auto& [id, n] : neighboursById_) {
      if (!n->isReady()) continue;
      if (k-- == 0) {
        n->sendMemberList(true);
        break;
      }
    }
  }

  // Trim what the selection no longer wants.
  std::vector<KnownPeer*> keep;
  if (!closed_ && selectPeers(keep, ownAddress(), 1)) {
    std::set<GroupNeighbor*> wanted;
    for (KnownPeer* p : keep)
      if (p->neighbour) wanted.insert(p->neighbour);
    // With 10 wanted, the group counts as over-connected from 26 neighbours on, and dropping
    // starts at 31, with a chance of one in ten for each unwanted neighbour per pass. Up to 30,
    // unwanted neighbours are only sent prune queries.
    overConnected_ = double(wanted.size()) * 2.5 < double(neighboursById_.size());
    const double p = wanted.size() * 3 < neighboursById_.size() ? 0.1 : 0.0;
    std::vector<GroupNeighbor*> others;
    // Collected with a reference each, because dropping a neighbour changes the table being walked
    // here.
    for (auto& [id, n] : neighboursById_)
      if (n->isReady() && !wanted.count(n)) others.push_back(static_cast<GroupNeighbor*>(RefObject::retain(n)));
    for (GroupNeighbor* n : others) {
      if (manager_.randomUnit() < p) n->dropIfStale();
      else n->sendPruneQuery();
      RefObject::release(n);
    }
  }
  RefObject::release(this);
  // Zero would tell the timer callback to stop, so an open group returns at least 1.
  return uint32_t(next ? next : 1);
}

void GroupOverlay::purge() {
  if (closed_) {
    if (purgeTimer_) purgeTimer_->cancel();
    return;
  }
  const int64_t now = nowSeconds();
  std::vector<KnownPeer*> candidates;
  for (auto& [id, peer] : knownPeers_)
    if (!peer->neighbour) candidates.push_back(peer);
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const KnownPeer* a, const KnownPeer* b) { return a->lastSeen < b->lastSeen; });
  // Random trimming applies only with at least 20 unconnected peers and at least twice as many as
  // neighbours.
  const size_t limit =
      candidates.size() >= 20 && candidates.size() >= 2 * neighboursById_.size() ? candidates.size() : 0;
  // Milliseconds rounded up to whole seconds: 1500 gives 2.
  const int64_t lifetime = int64_t((uint64_t(peerLifetime_) + 999) / 1000);
  size_t removed = 0;
  for (KnownPeer* peer : candidates) {
    if (peer->flags & KnownPeer::kExplicit) continue;
    bool drop = peer->lastSeen < now - lifetime;
    // Expired peers come first in the order and count towards the same quota. With 80 candidates,
    // peers that have not expired are dropped with a chance of one in four until 10 are gone in
    // all.
    if (!drop && removed < limit / 8) drop = manager_.randomUnit() < 0.25;
    if (!drop) continue;
    ++removed;
    removeKnownPeer(knownPeers_.find(peer->peerId));
  }
}

}  // namespace tq::rtmfp

namespace tq::rtmfp {

// ---------------------------------------------------------------- routing

int GroupOverlay::sendToNearest(const RingAddress& target, const RingAddress& from, const RingAddress& to,
                                const uint8_t* message, size_t length) {
  if (closed_) return kRouteError;
  // The distance to beat: the maximum, or this end's own distance when it may take the message. A
  // neighbour has to be strictly nearer, so a tie is delivered here.
  RingAddress best;
  best.setMax();
  // This end is a candidate if the target lies in the arc and it either receives for the nearest
  // address or is addressed exactly.
  const bool selfOk = RingAddress::isWithinArc(from, to, target) &&
                      (receiveMode_ == kReceiveNearest || RingAddress::equals(target, ownAddress()));
  if (selfOk) RingAddress::ringDistance(target, ownAddress(), best);
  GroupNeighbor* chosen = nullptr;
  for (GroupNeighbor* n : ringNeighbours_) {
    if (!RingAddress::isWithinArc(from, to, n->ringAddress())) continue;
    RingAddress d;
    RingAddress::ringDistance(target, n->ringAddress(), d);
    // A neighbour without kNearest gets only messages for exactly its own address, at distance
    // zero.
    if (((n->flags & GroupNeighbor::kNearest) && RingAddress::isLess(d, best)) || RingAddress::isZero(d)) {
      best = d;
      chosen = n;
    }
  }
  // A failed send is reported as an error; the next nearest neighbour is not tried.
  if (chosen) return chosen->sendDirect(message, length, nullptr) ? kRouteForwarded : kRouteError;
  if (selfOk) {
    listener_->onSendToReceived(this, context_, ownAddress(), true, message, length);
    return kRouteLocal;
  }
  return kRouteNone;
}

int GroupOverlay::sendToNeighbour(int direction, const uint8_t* message, size_t length) {
  if (closed_) return kRouteError;
  if (direction == 0 || direction == 1) {
    if (ringNeighbours_.empty()) return kRouteNone;
    // Ring order makes front() the next member clockwise and back() the one before this end.
    GroupNeighbor* n = direction == 0 ? ringNeighbours_.front() : ringNeighbours_.back();
    return n->sendDirect(message, length, nullptr) ? kRouteForwarded : kRouteError;
  }
  if (direction != 2) return kRouteError;
  // Sends to each neighbour whatever happened to the one before. The result is forwarded if at
  // least one send worked, and none if there were no neighbours or all sends failed.
  bool any = false;
  for (GroupNeighbor* n : std::vector<GroupNeighbor*>(ringNeighbours_)) any |= n->sendDirect(message, length, nullptr);
  return any ? kRouteForwarded : kRouteNone;
}

void GroupOverlay::deliverRouted(const RingAddress& from, const uint8_t* message, size_t length) {
  // `false` marks a message that came through a neighbour; sendToNearest passes true for one
  // delivered at its origin.
  if (!closed_) listener_->onSendToReceived(this, context_, from, false, message, length);
}

void GroupOverlay::rates(double out[8]) const {
  // The slots are zeroed first because the loop adds to them. It covers the whole table, including
  // neighbours that are not ready yet.
  for (int i = 0; i < 8; ++i) out[i] = 0;
  for (const auto& [id, n] : neighboursById_) {
    const GroupNeighbor::Rates r = n->rates();
    out[0] += r.postingSendData;
    out[1] += r.postingSendControl;
    out[2] += r.postingReceiveData;
    out[3] += r.postingReceiveControl;
    out[4] += r.routingSend;
    out[5] += r.routingReceive;
    out[6] += n->replicationSendRate();
    out[7] += n->replicationReceiveRate();
  }
}

// ---------------------------------------------------------------- posting

Posting::~Posting() {
  if (requestTimer) requestTimer->cancel();
}

// The first body stays: a second call changes nothing. kSeen is set along with it and outlives the
// body.
void Posting::setData(const uint8_t* bytes, size_t length) {
  if (flags & kHasData) return;
  data.assign(bytes, bytes + length);
  flags |= kHasData | kSeen;
}

// Swapping with an empty buffer frees the memory, which clear() would not be sure to do. kSeen
// stays set, so the same posting arriving again is not delivered twice.
void Posting::dropData() {
  Bytes().swap(data);
  flags = uint8_t(flags & ~kHasData);
}

// The id is the first 8 digest bytes, high byte first: 01 02 ... 08 becomes 0x0102030405060708. It
// depends on the content alone, so members using the same hash agree on it without an exchange.
bool GroupOverlay::postingId(const uint8_t* message, size_t length, uint64_t* id) const {
  uint8_t digest[64];
  const size_t n = instance_.crypto().hashLength();
  if (n == 0 || n > sizeof digest || !instance_.crypto().hash(message, length, digest)) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < 8 && i < n; ++i) v = v << 8 | digest[i];
  *id = v;
  return true;
}

// Runs a pass once. The handle stays set when the timer fires, so a pass must reset its own before
// it or other code can start the next one.
TimerHandle GroupOverlay::startPass(uint32_t delay, void (GroupOverlay::*pass)()) {
  RefObject* self = this;
  return instance_.startTimer(delay, 0, [self, pass](uint64_t) {
    (static_cast<GroupOverlay*>(self)->*pass)();
    return false;
  });
}

// The list must not be empty. Byte count, request timer, index and both tables are settled before
// the reference goes, as the posting may be freed there.
void GroupOverlay::forgetOldestPost() {
  Posting* oldest = expiryList_.front();
  expiryList_.pop_front();
  // Removing the front moves every later entry down by one, and the mark has to follow.
  if (bodiesFrom_) --bodiesFrom_;
  if (oldest->flags & Posting::kHasData) notePostBytes(-int64_t(oldest->data.size()));
  if (oldest->requestTimer) oldest->requestTimer->cancel();
  posts_.erase(oldest->id);
  RefObject::release(oldest);
}

Posting* GroupOverlay::findOrCreatePost(uint64_t id, bool create) {
  auto it = posts_.find(id);
  if (it != posts_.end()) return it->second;
  if (!create || closed_) return nullptr;
  // At the limit the oldest postings make room. Should a forgotten one arrive again, it is treated
  // as new and delivered once more.
  while (posts_.size() >= kMaxPosts && !expiryList_.empty()) {
    forgetOldestPost();
    ++statistics.postsForgotten;
  }
  auto* record = new Posting(id, instance_.now());
  posts_.emplace(id, record);
  // Appending at creation keeps the list in order of learnedAt, which the expiry pass relies on
  // when it looks only at the front.
  expiryList_.push_back(record);
  if (!expiryTimer_) expiryTimer_ = startPass(kPostLifetime, &GroupOverlay::expiryPass);
  return record;
}

void GroupOverlay::boundPosts() {
  for (int pass = 0; pass < 2 && storedPostBytes_ > kMaxPostBytes; ++pass) {
    if (pass == 1) bodiesFrom_ = 0;  // a body fetched late may lie before the mark
    // Entries before bodiesFrom_ have already been looked at, so repeated calls do not scan them
    // again. The newest posting keeps its body even if it alone exceeds the limit. The records
    // themselves stay, so duplicates are still recognised.
    while (storedPostBytes_ > kMaxPostBytes && bodiesFrom_ + 1 < expiryList_.size()) {
      Posting* oldest = expiryList_[bodiesFrom_++];
      if (!(oldest->flags & Posting::kHasData)) continue;
      notePostBytes(-int64_t(oldest->data.size()));
      oldest->dropData();
      ++statistics.postBodiesDropped;
    }
  }
}

void GroupOverlay::expiryPass() {
  expiryTimer_.reset();
  const uint64_t now = instance_.now();
  while (!expiryList_.empty()) {
    const Posting* oldest = expiryList_.front();
    // The signed difference is negative while the oldest posting still has time left. The timer is
    // then set for exactly that remainder, and later postings cannot be due earlier.
    if (int64_t(now - (oldest->learnedAt + kPostLifetime)) < 0) {
      expiryTimer_ = startPass(uint32_t(oldest->learnedAt + kPostLifetime - now), &GroupOverlay::expiryPass);
      return;
    }
    forgetOldestPost();
  }
}

void GroupOverlay::announce(Posting* record) {
  for (GroupNeighbor* n : flushNeighbours_) n->queueAnnouncement(record);
  startFlushTimer();
}

void GroupOverlay::startFlushTimer() {
  if (flushTimer_ || closed_) return;
  RefObject* self = this;
  // Spreads the flushes: if kFlushSpread were 100, the delay would be 50 to 149.
  const uint32_t delay = manager_.randomInteger() % std::max<uint32_t>(kFlushSpread, 1) + kFlushSpread / 2;
  flushTimer_ = instance_.startTimer(delay, 0, [self](uint64_t) {
    auto* group = static_cast<GroupOverlay*>(self);
    group->flushTimer_.reset();
    group->flushPass();
    return false;
  });
}

void GroupOverlay::flushPass() {
  if (closed_) return;
  for (size_t i = 0; i < flushNeighbours_.size(); ++i) {
    GroupNeighbor* n = flushNeighbours_[i];
    // Only one neighbour is served per pass. It moves to the back and the timer starts again, so
    // the others get their turn in later passes. When none has anything to send, no timer is
    // started until the next announcement.
    if (n->flushAnnouncements() == 0) continue;
    flushNeighbours_.erase(flushNeighbours_.begin() + long(i));
    flushNeighbours_.push_back(n);
    startFlushTimer();
    return;
  }
}

bool GroupOverlay::post(const uint8_t* message, size_t length) {
  if (closed_ || (!message && length)) return false;
  uint64_t id;
  if (!postingId(message, length, &id)) return false;
  Posting* record = findOrCreatePost(id, true);
  if (!record) return false;
  // Posting the same message again stores nothing new but announces it once more. As the body is
  // marked seen, copies coming back from neighbours are not delivered to the own listener.
  if (!(record->flags & Posting::kHasData)) {
    record->setData(message, length);
    notePostBytes(int64_t(length));
    boundPosts();
  }
  announce(record);
  return true;
}

bool GroupOverlay::onPostFromNeighbour(const uint8_t* message, size_t length, GroupNeighbor* neighbour) {
  if (closed_) return false;
  uint64_t id;
  if (!postingId(message, length, &id)) return false;
  Posting* record = findOrCreatePost(id, true);
  if (!record) return false;
  // The sender evidently has the posting, so it is noted as a holder even when the message is a
  // duplicate.
  if (neighbour) record->holders.insert(neighbour->id());
  if (record->flags & (Posting::kHasData | Posting::kSeen)) return true;
  // The listener may close the group or cause the record to be forgotten, so both are held until
  // the end.
  RefObject::retain(record);
  RefObject::retain(this);
  ++statistics.postsDelivered;
  const bool relay = listener_->onPostReceived(this, context_, message, length);
  bool result = false;
  // Checked again after the callback: a closed group or a forgotten record must not store a body.
  // The body is kept even if the listener declines to relay it; it is just not announced.
  if (!closed_ && posts_.count(id)) {
    record->setData(message, length);
    notePostBytes(int64_t(length));
    if (relay) announce(record);
    boundPosts();
    result = true;
  }
  RefObject::release(this);
  RefObject::release(record);
  return result;
}

void GroupOverlay::queueFetch(Posting* record) {
  // kQueued keeps a posting from being queued twice. It stays set while a request is running, and
  // tryFetch clears it when no holder could be asked.
  if (closed_ || !record->isFetchable(instance_.now()) || (record->flags & Posting::kQueued)) return;
  record->flags |= Posting::kQueued;
  fetchQueue_.push_back(static_cast<Posting*>(RefObject::retain(record)));
  if (!fetchTimer_) fetchTimer_ = startPass(kFetchDelay, &GroupOverlay::fetchPass);
}

void GroupOverlay::fetchPass() {
  fetchTimer_.reset();
  if (closed_) return;
  const uint64_t now = instance_.now();
  while (!fetchQueue_.empty()) {
    Posting* record = fetchQueue_.front();
    // The front posting has not been known for kFetchDelay yet, so the pass sleeps for the
    // remainder; those queued behind it wait as well.
    if (int64_t(now - (record->learnedAt + kFetchDelay)) < 0) {
      fetchTimer_ = startPass(uint32_t(record->learnedAt + kFetchDelay - now), &GroupOverlay::fetchPass);
      return;
    }
    fetchQueue_.pop_front();
    tryFetch(record, now);
    RefObject::release(record);
  }
}

void GroupOverlay::tryFetch(Posting* record, uint64_t now) {
  if (!record->isFetchable(now)) {
    // Clearing the mark lets a later announcement queue the posting again; it is left alone once
    // the body is here or a request is running.
    if (!(record->flags & Posting::kHasData) && record->requestedFrom == 0)
      record->flags = uint8_t(record->flags & ~Posting::kQueued);
    return;
  }
  for (size_t i = 0; i < fetchNeighbours_.size(); ++i) {
    GroupNeighbor* n = fetchNeighbours_[i];
    // Only neighbours known to hold the posting are asked. The one that takes the request moves to
    // the back, which spreads requests over the holders.
    if (!record->holders.count(n->id()) || !n->requestPosting(record)) continue;
    fetchNeighbours_.erase(fetchNeighbours_.begin() + long(i));
    fetchNeighbours_.push_back(n);
    return;
  }
  record->flags = uint8_t(record->flags & ~Posting::kQueued);
}

// Ends the current request and goes on to the next possible holder at once. requestedFrom has to
// be cleared first, as it marks a request still running. A record already forgotten is left alone.
void GroupOverlay::onRequestEnded(Posting* record) {
  if (record->requestTimer) record->requestTimer->cancel();
  record->requestTimer.reset();
  record->requestedFrom = 0;
  if (!closed_ && posts_.count(record->id)) tryFetch(record, instance_.now());
}

}  // namespace tq::rtmfp
