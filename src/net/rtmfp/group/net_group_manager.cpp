/*
 * Turns a group specifier into a live overlay membership and routes the overlay's events back to
 * script callbacks. A join parses the text, finds or creates the shared group for that id, and
 * wraps it in a handle carrying the caller's own rights. Outgoing calls go from handle to overlay
 * after a rights check. Incoming events carry a context number that the manager maps to a group,
 * then fans out to its handles. References tie the objects together: the manager's table and each
 * handle retain the group, and the group retains its handles until they close or it leaves.
 */
#include "net/rtmfp/group/net_group_manager.h"

#include <algorithm>

#include "net/rtmfp/session/certificate.h"

namespace tq::rtmfp {
namespace {

// Takes two digits per byte, high half first: "0fa0" gives 0x0f, 0xa0. Empty and odd-length texts
// are refused before `out` is touched, but a bad digit is found only after the resize, so `out`
// holds meaningful bytes only on true.
bool hexToBytes(const std::string& text, Bytes* out) {
  if (text.empty() || text.size() % 2) return false;
  out->resize(text.size() / 2);
  for (size_t i = 0; i < out->size(); ++i) {
    const int hi = hexDigitValue(text[2 * i]), lo = hexDigitValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    (*out)[i] = uint8_t(hi << 4 | lo);
  }
  return true;
}

// A specifier names a bootstrap peer by its 32-byte peer id; the overlay
// knows peers by their endpoint discriminator (option 0x0f holding the
// id), the form a hello names them by and a rendezvous server looks up.
Bytes peerDiscriminator(const Bytes& peerId) {
  // An id of any other length passes through unwrapped.
  if (peerId.size() != 32) return peerId;
  // 0x21 is the length prefix: one option byte plus 32 id bytes makes 33. The whole discriminator
  // is therefore 34 bytes.
  Bytes d{0x21, 0x0f};
  d.insert(d.end(), peerId.begin(), peerId.end());
  return d;
}

}  // namespace

// Gives 64 digits for the 32 bytes. Disconnects are matched to stored neighbours by comparing this
// text, so both events must format addresses through here.
std::string ringAddressText(const RingAddress& address) {
  uint8_t bytes[32];
  address.toBytes(bytes);
  return hexLower(bytes, sizeof bytes);
}

// Unlike hexToBytes, this accepts odd and short texts: "abc" gives 0xab, 0xc0 and then zeros. An
// empty text succeeds and gives the all-zero address.
bool ringAddressFromText(const std::string& text, RingAddress* out) {
  uint8_t bytes[32] = {};
  const size_t digits = std::min<size_t>(text.size(), 64);
  for (size_t i = 0; i < digits; ++i) {
    const int v = hexDigitValue(text[i]);
    if (v < 0) return false;
    // Even positions fill the high half of a byte and odd ones the low half. The OR relies on the
    // array having started at zero.
    bytes[i / 2] = uint8_t(bytes[i / 2] | (i % 2 ? v : v << 4));
  }
  // Reached only when the digits read were all valid, so a refused text leaves `out` as it was.
  out->fromBytes(bytes);
  return true;
}

// ---- NetGroupHandle ----

NetGroupHandle::NetGroupHandle(Group* group, void* userData, GroupCallbacks* callbacks, uint8_t rights)
    : group_(group), userData_(userData), callbacks_(callbacks), flags_(uint8_t(kOpen | rights)) {
  // While the handle is in the group's table the two retain each other. Closing the handle or
  // leaving the group breaks that cycle; dropping the caller's reference alone does not.
  RefObject::retain(group_);
  RefObject::retain(callbacks_);
}

NetGroupHandle::~NetGroupHandle() {
  // The timer's callback holds a plain pointer to this handle, so it must not fire once the handle
  // is gone.
  if (startTimer_) startTimer_->cancel();
  RefObject::release(callbacks_);
  RefObject::release(group_);
}

// Repeated calls do nothing. The open flag is cleared before the group is told, so a nested close
// returns at once and later relays stay silent.
void NetGroupHandle::close() {
  if (!isOpen()) return;
  flags_ = uint8_t(flags_ & ~kOpen);
  if (startTimer_) startTimer_->cancel();
  // Must stay last: the group drops its reference to this handle here, which may be the final one.
  group_->removeHandle(this);
}

// The right and the open flag are tested together by has(), so a closed handle refuses even if it
// was granted posting.
bool NetGroupHandle::post(const uint8_t* message, size_t length) {
  return has(kMayPost) && group_->overlay()->post(message, length);
}

int NetGroupHandle::sendToNearest(const uint8_t* message, size_t length, const std::string& address,
                                  const std::string* rangeStart, const std::string* rangeEnd) {
  // Comparing the two pointers as booleans refuses a range with only one end given.
  if (!has(kRouting) || bool(rangeStart) != bool(rangeEnd)) return kRouteRefused;
  RingAddress target, from, to;
  if (!ringAddressFromText(address, &target)) return kRouteRefused;
  if (rangeStart) {
    if (!ringAddressFromText(*rangeStart, &from) || !ringAddressFromText(*rangeEnd, &to)) return kRouteRefused;
  } else {
    // Without a range, the bounds run from the lowest ring address to the highest.
    from.setZero();
    to.setMax();
  }
  return group_->overlay()->sendToNearest(target, from, to, message, length);
}

int NetGroupHandle::sendToNeighbor(const uint8_t* message, size_t length, int mode) {
  if (!has(kRouting)) return kRouteRefused;
  return group_->overlay()->sendToNeighbour(mode, message, length);
}

// True means the handle held the replication right and the range was passed on; setHave's own
// outcome is not reported.
bool NetGroupHandle::haveObjects(uint64_t first, uint64_t last, bool add) {
  if (!has(kReplication)) return false;
  group_->overlay()->setHave(first, last, add);
  return true;
}

bool NetGroupHandle::wantObjects(uint64_t first, uint64_t last, bool add) {
  if (!has(kReplication)) return false;
  group_->overlay()->setWant(first, last, add);
  return true;
}

bool NetGroupHandle::writeRequestedObject(uint64_t requestId, const uint8_t* data, size_t length) {
  return has(kReplication) && group_->overlay()->writeRequestedObject(requestId, data, length);
}

bool NetGroupHandle::denyRequestedObject(uint64_t requestId) {
  return has(kReplication) && group_->overlay()->denyRequestedObject(requestId);
}

bool NetGroupHandle::addPeerById(const std::string& peerIdText, int kind) {
  Bytes peerId;
  // Adding a peer needs only an open handle, no particular right. Kinds outside 0 to 2 and
  // malformed ids stop here, before the overlay is asked.
  if (!isOpen() || kind < 0 || kind > 2 || !hexToBytes(peerIdText, &peerId)) return false;
  std::vector<PeerAddress> through;
  // With no server known the list stays empty, and the overlay gets the peer without an address to
  // reach it through.
  if (const tq::SocketAddress* server = group_->manager().serverAddress()) through.push_back({*server, 3});
  return group_->overlay()->addPeer(peerId, through, kind);
}

// A pure computation on the id: it does not ask whether the handle is open or the peer is a
// member.
Bytes NetGroupHandle::groupAddressOfPeer(const std::string& peerIdText) const {
  Bytes peerId;
  uint8_t ring[32];
  if (!hexToBytes(peerIdText, &peerId) ||
      !group_->manager().instance().crypto().ringAddressOf(peerId.data(), peerId.size(), ring))
    return {};
  return Bytes(ring, ring + sizeof ring);
}

std::string NetGroupHandle::localCoverageFrom() const { return group_->localCoverageFrom(); }
std::string NetGroupHandle::localCoverageTo() const { return group_->localCoverageTo(); }
GroupOverlay* NetGroupHandle::overlay() const { return group_->overlay(); }
NetGroupManager* NetGroupHandle::manager() const { return &group_->manager(); }

// Runs once per handle, from the join's timer or from the first neighbour event, whichever comes
// first.
void NetGroupHandle::start() {
  if (!isOpen() || isStarted()) return;
  // Set before the callbacks, so a neighbour event raised from within one is relayed directly
  // instead of restarting the list.
  flags_ = uint8_t(flags_ | kStarted);
  // A copy: a callback may close handles and change the group's table.
  const std::vector<GroupNeighbourRecord> neighbours = group_->neighbours();
  for (const auto& n : neighbours) {
    // Checked on every round because the previous callback may have closed this handle.
    if (!isOpen()) return;
    callbacks_->onNeighborConnect(this, userData_, n.address.c_str(), n.peerId.c_str());
  }
}

// Depends on the manager having stored the new neighbour before fanning out. Otherwise the start
// taken by an unstarted handle would miss it.
void NetGroupHandle::relayNeighbourConnect(const std::string& address, const std::string& peerId) {
  if (!isOpen()) return;
  // Not yet started: the start tells of every neighbour, this one included.
  if (!isStarted()) return start();
  callbacks_->onNeighborConnect(this, userData_, address.c_str(), peerId.c_str());
}

void NetGroupHandle::relayNeighbourDisconnect(const std::string& address, const std::string& peerId) {
  if (isOpen()) callbacks_->onNeighborDisconnect(this, userData_, address.c_str(), peerId.c_str());
}

void NetGroupHandle::relayCoverageChange() {
  if (isOpen()) callbacks_->onLocalCoverageChanged(this, userData_);
}

void NetGroupHandle::relaySendTo(const std::string& from, bool fromLocal, const uint8_t* message, size_t length) {
  if (isOpen()) callbacks_->onDirectedMessage(this, userData_, from.c_str(), fromLocal, message, length);
}

void NetGroupHandle::relayFetchSend(uint64_t index) {
  if (isOpen()) callbacks_->onFetchRequestSent(this, userData_, index);
}

void NetGroupHandle::relayFetchFailed(uint64_t index) {
  if (isOpen()) callbacks_->onFetchFailed(this, userData_, index);
}

void NetGroupHandle::relayObjectRequest(uint64_t index, uint64_t requestId) {
  if (isOpen()) callbacks_->onObjectRequested(this, userData_, index, uint32_t(requestId));
}

void NetGroupHandle::relayFetchResult(uint64_t index, const uint8_t* data, size_t length) {
  if (isOpen()) callbacks_->onObjectReceived(this, userData_, index, data, length);
}

void NetGroupHandle::relayPost(const uint8_t* message, size_t length) {
  if (isOpen()) callbacks_->onPostingReceived(this, userData_, message, length);
}

// ---- Group ----

Group::Group(NetGroupManager& manager, GroupOverlay* overlay, const GroupSpecifier& specifier, const Bytes& groupId)
    : manager_(manager),
      overlay_(overlay),
      groupIdText_(hexLower(groupId.data(), groupId.size())),
      specText_(specifier.canonicalText),
      groupId_(groupId),
      version_(specifier.version) {
  // Held until the group is destroyed, not just until it leaves, so a handle that outlives the
  // leave can still reach the closed overlay.
  RefObject::retain(overlay_);
  if (specifier.routing) flags_ |= kRouting;
  if (specifier.multicast) flags_ |= kMulticast;
  if (specifier.replication) flags_ |= kReplication;
  if (specifier.posting) flags_ |= kPosting;
  if (specifier.memberUpdates) flags_ |= kMemberUpdates;
}

Group::~Group() {
  // The stream callback captures a plain pointer to this group.
  if (streamTimer_) streamTimer_->cancel();
  for (NetGroupHandle* h : handles_) RefObject::release(h);
  RefObject::release(overlay_);
}

bool Group::addHandle(NetGroupHandle* handle) {
  // A closing group has already emptied its table, so a handle added now would never be closed by
  // the leave. A duplicate is refused before it can take a second reference.
  if (isClosing() || !handles_.insert(handle).second) return false;
  RefObject::retain(handle);
  return true;
}

void Group::removeHandle(NetGroupHandle* handle) {
  auto it = handles_.find(handle);
  // This is the usual exit when the call comes from leave(), which has moved the handles out of
  // the table before closing them.
  if (it == handles_.end()) return;
  handles_.erase(it);
  RefObject::retain(this);  // the handle's release may be the group's last but one
  RefObject::release(handle);
  if (handles_.empty() && !isClosing()) leave();
  RefObject::release(this);
}

// The streams are captured by value, since the caller's specifier is gone by the time the timer
// runs. Closing is tested before each stream, so a leave part way through stops the rest.
void Group::registerStreams(const std::vector<Bytes>& streams) {
  RefObject* self = this;
  streamTimer_ = manager_.instance().startTimer(0, 0, [self, streams](uint64_t) {
    auto* group = static_cast<Group*>(self);
    for (const Bytes& s : streams)
      if (!group->isClosing()) group->overlay_->onStreamAnnouncement(s.data(), s.size());
    return false;
  });
}

// Runs for each address on every join, including joins to an existing group, so an address already
// recorded is skipped.
void Group::joinAddress(const MulticastAddressRecord& record) {
  if (isClosing() || std::find(multicastAddresses_.begin(), multicastAddresses_.end(), record) !=
                         multicastAddresses_.end())
    return;
  GroupMulticastService* service = manager_.multicast();
  if (!service) return;
  // The index is reserved before the socket is opened because the service needs it to label the
  // datagrams it hands back.
  const size_t binding = manager_.addBinding(this);
  const int socket = service->join(manager_, record, binding);
  // A failed join keeps the record (nothing is sent to it).
  multicastAddresses_.push_back(record);
  // Addresses, sockets and bindings are parallel lists: entry i of each belongs to the same join.
  // A failed one keeps its negative socket so the positions stay aligned.
  multicastSockets_.push_back(socket);
  multicastBindings_.push_back(binding);
  // Freed right away, so the slot may soon belong to another group. leave() skips negative sockets
  // and so does not free it a second time.
  if (socket < 0) manager_.freeBinding(binding);
  if (flags_ & kMemberUpdates) {
    quickAnnouncements_ = 2;
    // The delay falls between 20 and 79: a random value of 125 gives 20 + 125 % 60 = 25.
    scheduleAnnouncement(20 + random() % 60);
  }
}

// Tears the group down once; the order of the steps matters, because closing handles and the
// overlay can call back into this code.
void Group::leave() {
  if (isClosing()) return;
  // Set first: from here groupOf() hides the group from overlay events, addHandle() refuses, and
  // removeHandle() cannot start a second leave.
  flags_ |= kClosing;
  RefObject::retain(this);
  overlay_->close();
  std::set<NetGroupHandle*> handles;
  // Closing a handle calls removeHandle(), which would erase from the set being walked. The swap
  // also moves the table's references to the local set, and the loop releases them.
  handles.swap(handles_);
  for (NetGroupHandle* h : handles) {
    h->close();
    RefObject::release(h);
  }
  if (announceTimer_) announceTimer_->cancel();
  announceTimer_.reset();
  if (streamTimer_) streamTimer_->cancel();
  GroupMulticastService* service = manager_.multicast();
  for (size_t i = 0; i < multicastSockets_.size(); ++i) {
    if (multicastSockets_[i] < 0) continue;
    if (service) service->leave(manager_, multicastSockets_[i]);
    manager_.freeBinding(multicastBindings_[i]);
  }
  multicastSockets_.clear();
  multicastBindings_.clear();
  multicastAddresses_.clear();
  neighbours_.clear();
  manager_.overlays().removeGroup(overlay_, groupId_);
  // Drops the manager's reference, so the one taken above may be the last left. Nothing may touch
  // the group after the release that follows.
  manager_.forget(this);
  RefObject::release(this);
}

// ---- NetGroupManager ----

NetGroupManager::NetGroupManager(GroupOverlayManager& overlays, GroupMulticastService* multicast)
    : overlays_(overlays), multicast_(multicast) {
  SessionCrypto& crypto = overlays.instance().crypto();
  ownPeerId_ = crypto.peerIdOf(crypto.ownCertificate());
}

NetGroupManager::~NetGroupManager() { close(); }

// Null or an invalid address clears the server. A change affects later joins and peers added by
// id; an existing group's overlay was given its address when the group was created.
void NetGroupManager::setServerAddress(const tq::SocketAddress* address) {
  hasServer_ = address && address->isValid();
  server_ = hasServer_ ? *address : tq::SocketAddress();
}

// Reuses the first free slot before growing. With slots {A, free, B} the next group gets index 2,
// and the one after that gets 4.
size_t NetGroupManager::addBinding(Group* group) {
  for (size_t i = 0; i < bindings_.size(); ++i)
    if (!bindings_[i]) {
      bindings_[i] = group;
      return i + 1;
    }
  bindings_.push_back(group);
  return bindings_.size();
}

void NetGroupManager::freeBinding(size_t index) {
  // The slot is emptied rather than erased, so the indexes of the other bindings stay valid.
  if (index >= 1 && index <= bindings_.size()) bindings_[index - 1] = nullptr;
}

void NetGroupManager::onLanDatagram(const uint8_t* bytes, size_t length, const tq::SocketAddress& source,
                                    size_t binding) {
  // Index 0, an index past the end and a freed binding all drop the datagram.
  if (binding < 1 || binding > bindings_.size() || !bindings_[binding - 1]) return;
  Group* group = bindings_[binding - 1];
  // Keeps the group alive through the call even if handling the datagram makes it leave.
  RefObject::retain(group);
  group->onLanDatagram(bytes, length, source);
  RefObject::release(group);
}

NetGroupHandle* NetGroupManager::join(const std::string& text, void* userData, GroupCallbacks* callbacks) {
  if (!callbacks) return nullptr;
  const auto spec = parseGroupSpecifier(text);
  if (!spec) return nullptr;
  Bytes groupId;
  if (!groupIdOf(*spec, &groupId)) return nullptr;
  const std::string idText = hexLower(groupId.data(), groupId.size());

  // A second join with the same group id reuses the overlay and its key; only addresses, bootstrap
  // peers and rights are taken from the new specifier.
  Group* group = findGroup(idText);
  if (!group) {
    // The key members prove in their hello: the canonical text, made
    // unique to this join when peer-to-peer is disabled, and a 0 byte.
    Bytes authentication(spec->canonicalText.begin(), spec->canonicalText.end());
    if (spec->peerToPeerDisabled) {
      uint8_t random[32];
      if (!instance().crypto().randomBytes(random, sizeof random)) return nullptr;
      authentication.insert(authentication.end(), random, random + sizeof random);
    }
    authentication.push_back(0);
    // The number the overlay passes back with each event, by which groupOf() finds the group.
    // Numbers are not handed out twice.
    const uint64_t context = nextContext_++;
    GroupOverlay* overlay = overlays_.createGroup(groupId, authentication, this, context);
    if (!overlay) return nullptr;
    overlay->setPeerLifetime(kPeerLifetime);
    if (hasServer_) overlay->addLocalAddress(PeerAddress{server_, 3});
    group = new Group(*this, overlay, *spec, groupId);
    // The group is in neither table yet, so a failure is undone by hand here instead of through
    // leave(), and the release drops its only reference.
    if (!group->lanKeys().set(spec->canonicalText)) {
      overlay->close();
      overlays_.removeGroup(overlay, groupId);
      RefObject::release(group);
      return nullptr;
    }
    // The table takes over the reference from `new`; forget() releases it.
    groups_.emplace(idText, group);
    byContext_.emplace(context, group);
    overlay->setReceiveMode(GroupOverlay::kReceiveExact);
    if (!spec->streams.empty()) group->registerStreams(spec->streams);
  }
  for (const auto& record : spec->addresses) group->joinAddress(record);
  if (hasServer_ && !group->isClosing()) {
    for (const Bytes& peer : spec->bootstrapPeers) {
      // The count is read afresh for each peer: with 9 neighbours the peer is added as a connect
      // (0), with 10 as a mere member hint (2).
      const int kind = group->overlay()->neighbourCount() < kBootstrapNeighbours ? 0 : 2;
      group->overlay()->addPeer(peerDiscriminator(peer), {PeerAddress{server_, 3}}, kind);
    }
  }

  // Rights come from this caller's specifier, not the group's, so two handles of one group can
  // differ in what they may do.
  uint8_t rights = 0;
  if (spec->mayPublish()) rights |= NetGroupHandle::kMayPublish;
  if (spec->mayPost()) rights |= NetGroupHandle::kMayPost;
  if (spec->routing) rights |= NetGroupHandle::kRouting;
  if (spec->replication) rights |= NetGroupHandle::kReplication;
  auto* handle = new NetGroupHandle(group, userData, callbacks, rights);
  if (!group->addHandle(handle)) {
    RefObject::release(handle);
    // A group without handles would otherwise stay in the table, since only the removal of a last
    // handle triggers its leave.
    if (group->handles().empty()) group->leave();
    return nullptr;
  }
  // The first run comes from the timer, outside the caller's join.
  RefObject* self = handle;
  // The callback holds a plain pointer and no reference. Storing the timer in the handle is what
  // lets close() and the destructor cancel it.
  TimerHandle timer = instance().startTimer(0, 0, [self](uint64_t) {
    static_cast<NetGroupHandle*>(self)->start();
    return false;
  });
  handle->startTimer_ = timer;
  return handle;
}

Group* NetGroupManager::findGroup(const std::string& groupIdText) const {
  auto it = groups_.find(groupIdText);
  return it == groups_.end() ? nullptr : it->second;
}

void NetGroupManager::forget(Group* group) {
  auto it = groups_.find(group->groupIdText());
  // Acts only if the table still holds this very group under the id, so the reference is released
  // once.
  if (it != groups_.end() && it->second == group) {
    groups_.erase(it);
    for (auto c = byContext_.begin(); c != byContext_.end(); ++c)
      if (c->second == group) {
        byContext_.erase(c);
        // The erase has invalidated the iterator, and a group has just one context, so the search
        // ends here.
        break;
      }
    RefObject::release(group);
  }
}

// Takes the first entry afresh each round instead of iterating, because leave() erases the group
// from the map through forget().
void NetGroupManager::close() {
  while (!groups_.empty()) groups_.begin()->second->leave();
  hasServer_ = false;
}

// Null for an unknown context and for a closing group, which is how late overlay events are
// dropped.
Group* NetGroupManager::groupOf(uint64_t context) const {
  auto it = byContext_.find(context);
  return it == byContext_.end() || it->second->isClosing() ? nullptr : it->second;
}

// Works on a copy of the set, since a callback may close or join handles. A handle closed by an
// earlier callback is still visited, but its relay sees it is not open; one added meanwhile misses
// this event. The group itself is read only while the copy is made.
template <typename F>
void NetGroupManager::fanOut(Group* group, F&& relay) {
  std::vector<NetGroupHandle*> handles(group->handles().begin(), group->handles().end());
  for (NetGroupHandle* h : handles) RefObject::retain(h);
  for (NetGroupHandle* h : handles) relay(h);
  for (NetGroupHandle* h : handles) RefObject::release(h);
}

namespace {

// Searches the overlay's neighbours one by one. The text is empty when none has this ring address.
std::string peerIdTextAt(GroupOverlay* overlay, const RingAddress& address) {
  for (const auto& [peerId, neighbour] : overlay->neighbours())
    if (RingAddress::equals(neighbour->ringAddress(), address)) return hexLower(peerId.data(), peerId.size());
  return {};
}

}  // namespace

void NetGroupManager::onNeighbourConnect(GroupOverlay* overlay, uint64_t context, const RingAddress& address,
                                         Certificate*) {
  Group* group = groupOf(context);
  if (!group) return;
  GroupNeighbourRecord record{ringAddressText(address), peerIdTextAt(overlay, address)};
  // Stored before the fan-out because an unstarted handle answers this event by listing the stored
  // neighbours.
  group->neighbours_.push_back(record);
  RefObject::retain(group);
  fanOut(group, [&](NetGroupHandle* h) { h->relayNeighbourConnect(record.address, record.peerId); });
  RefObject::release(group);
}

void NetGroupManager::onNeighbourDisconnect(GroupOverlay* overlay, uint64_t context, const RingAddress& address,
                                            Certificate*) {
  Group* group = groupOf(context);
  if (!group) return;
  const std::string text = ringAddressText(address);
  auto& list = group->neighbours_;
  auto it = std::find_if(list.begin(), list.end(), [&](const GroupNeighbourRecord& r) { return r.address == text; });
  // An address that was never recorded is not reported to the handles.
  if (it == list.end()) return;
  // Copied out before the erase, as the callbacks still need its texts. Erasing first means a
  // handle that starts during the fan-out no longer lists this neighbour.
  GroupNeighbourRecord record = *it;
  list.erase(it);
  (void)overlay;
  RefObject::retain(group);
  fanOut(group, [&](NetGroupHandle* h) { h->relayNeighbourDisconnect(record.address, record.peerId); });
  RefObject::release(group);
}

void NetGroupManager::onLocalCoverageChange(GroupOverlay* overlay, uint64_t context) {
  Group* group = groupOf(context);
  if (!group) return;
  // Both ends are stored before the handles are told: the callback carries no values, so the
  // script has to read them back from its handle.
  group->coverageFrom_ = ringAddressText(overlay->coverageFrom());
  group->coverageTo_ = ringAddressText(overlay->coverageTo());
  RefObject::retain(group);
  fanOut(group, [&](NetGroupHandle* h) { h->relayCoverageChange(); });
  RefObject::release(group);
}

void NetGroupManager::onSendToReceived(GroupOverlay*, uint64_t context, const RingAddress& from, bool fromLocal,
                                       const uint8_t* message, size_t length) {
  Group* group = groupOf(context);
  // This tests the group's flag, set by the specifier that created it; the rights of single
  // handles are not consulted.
  if (!group || !(group->groupFlags() & Group::kRouting)) return;
  const std::string text = ringAddressText(from);
  RefObject::retain(group);
  fanOut(group, [&](NetGroupHandle* h) { h->relaySendTo(text, fromLocal, message, length); });
  RefObject::release(group);
}

// Handles see the message first, then the base listener decides the answer. Without a known group
// or its posting flag the answer is false and no handle is told.
bool NetGroupManager::onPostReceived(GroupOverlay* overlay, uint64_t context, const uint8_t* message,
                                     size_t length) {
  Group* group = groupOf(context);
  if (!group || !(group->groupFlags() & Group::kPosting)) return false;
  RefObject::retain(group);
  fanOut(group, [&](NetGroupHandle* h) { h->relayPost(message, length); });
  RefObject::release(group);
  return GroupListener::onPostReceived(overlay, context, message, length);
}

// The answer is true whether or not a group was found; handles are only informed and cannot veto
// the fetch.
bool NetGroupManager::onFetchSend(GroupOverlay*, uint64_t context, uint64_t index) {
  if (Group* group = groupOf(context)) fanOut(group, [&](NetGroupHandle* h) { h->relayFetchSend(index); });
  return true;
}

void NetGroupManager::onObjectRequest(GroupOverlay*, uint64_t context, uint64_t index, uint64_t requestId) {
  if (Group* group = groupOf(context))
    fanOut(group, [&](NetGroupHandle* h) { h->relayObjectRequest(index, requestId); });
}

// The data pointer is handed straight through to each callback without a copy, and the result is
// accepted even when no group matches.
bool NetGroupManager::onFetchResult(GroupOverlay*, uint64_t context, uint64_t index, const uint8_t* data,
                                    size_t length) {
  if (Group* group = groupOf(context))
    fanOut(group, [&](NetGroupHandle* h) { h->relayFetchResult(index, data, length); });
  return true;
}

void NetGroupManager::onFetchFailed(GroupOverlay*, uint64_t context, uint64_t index) {
  if (Group* group = groupOf(context)) fanOut(group, [&](NetGroupHandle* h) { h->relayFetchFailed(index); });
}

}  // namespace tq::rtmfp
