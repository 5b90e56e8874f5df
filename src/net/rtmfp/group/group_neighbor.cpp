// A group neighbour: its control flows, the hello, member lists, prune
// queries, the receive mode and direct messages.
#include "net/rtmfp/group/group_neighbor.h"

#include <algorithm>

#include "net/rtmfp/flow/receive_flow.h"
#include "net/rtmfp/flow/send_flow.h"
#include "net/rtmfp/group/group_overlay_manager.h"
#include "net/rtmfp/group/group_wire.h"
#include "net/rtmfp/group/multicast_stream.h"
#include "net/rtmfp/support/byte_buffer.h"
#include "net/rtmfp/support/vlu.h"

namespace tq::rtmfp {

namespace {
constexpr uint8_t kHello = 0x01, kExchange = 0x02, kMemberList = 0x0a, kPruneQuery = 0x0c, kModeExact = 0x0e,
                  kModeNearest = 0x0f;
// Option numbers have meaning only within their message: 0 names the group in a hello but asks for
// a reply in a member list.
constexpr uint64_t kOptionGroup = 0, kOptionProof = 1, kOptionPeer = 3;
constexpr uint64_t kListReply = 0, kListAddresses = 10, kListObserved = 13, kListCrowded = 15;

// Link-local addresses are left out, as they mean nothing beyond their own link. The option is
// written even when no address remains, so the reader still sees that a list was given.
void putAddresses(Bytes& out, uint64_t type, const std::vector<PeerAddress>& addresses) {
  Bytes body;
  for (const PeerAddress& a : addresses)
    if (!isLinkLocal(a.address)) encodeAddressEntry(a, &body);
  putOption(out, type, body.data(), body.size());
}
// Address entries of one option; false for a malformed entry.
bool readAddresses(const OptionView& option, std::vector<PeerAddress>& set, bool skipLinkLocal) {
  const uint8_t* p = option.value;
  const uint8_t* end = p + option.length;
  while (p < end) {
    PeerAddress a;
    const int n = decodeAddressEntry(p, end, &a);
    if (n <= 0) return false;
    p += n;
    if (skipLinkLocal && isLinkLocal(a.address)) continue;
    // Past the limit the entries are still decoded, not stored, so that a malformed one further on
    // is still found.
    if (set.size() >= GroupNeighbor::kMaxAddresses) continue;
    bool known = false;
    for (const PeerAddress& b : set) known |= addressKey(b.address) == addressKey(a.address);
    if (!known) set.push_back(a);
  }
  return true;
}
}  // namespace

// Starting lastPruneQuery at the current time holds back the first prune query for a full
// kPruneQueryGap. Registering gives the id that the flows carry as user context.
GroupNeighbor::GroupNeighbor(GroupOverlay& group, const Bytes& peerKey, const RingAddress& ringAddress, uint64_t)
    : lastPruneQuery(group.nowSeconds()), group_(group), peerKey_(peerKey), ringAddress_(ringAddress) {
  id_ = group.manager().registerNeighbour(this);
}

// Gives up the references still held but closes no flow; that is the work of close(). Timers are
// cancelled because the ready timer holds this object by plain pointer.
GroupNeighbor::~GroupNeighbor() {
  group_.manager().unregisterNeighbour(this);
  if (readyTimer_) readyTimer_->cancel();
  RefObject::releaseIfAny(controlOut_);
  RefObject::releaseIfAny(controlIn_);
  RefObject::releaseIfAny(directOut_);
  for (ReceiveFlow* f : directIn_) RefObject::release(f);
  for (RefObject* f : {static_cast<RefObject*>(announceOut_), static_cast<RefObject*>(postingOut_),
                       static_cast<RefObject*>(announceIn_), static_cast<RefObject*>(postingIn_)})
    RefObject::releaseIfAny(f);
  for (Posting* p : toAnnounce_) RefObject::release(p);
  if (lingerTimer_) lingerTimer_->cancel();
  RefObject::releaseIfAny(replicationOut_);
  RefObject::releaseIfAny(replicationIn_);
  for (ObjectRequest* r : pendingRequests_) RefObject::release(r);
  for (ReceiveFlow* f : multicastIn_) RefObject::release(f);
}

uint32_t GroupNeighbor::smoothedRtt() const {
  if (controlOut_ && controlOut_->session()) return controlOut_->sessionSmoothedRtt();
  // Without a session the largest value is returned, so an unmeasured neighbour compares as the
  // slowest.
  return 0xffffffffu;
}

bool GroupNeighbor::farAddress(PeerAddress* out) const {
  // The incoming flow is preferred, and the outgoing one serves until it exists. Origin 2 marks an
  // address seen on a session and not one announced by the peer.
  const Flow* f = controlIn_ ? static_cast<const Flow*>(controlIn_) : controlOut_;
  if (!f || !f->session()) return false;
  out->address = f->session()->peerAddress;
  out->origin = 2;
  return out->address.isValid();
}

// Makes sure the outgoing control flow exists. For an incoming flow it goes beside that flow and
// needs no addresses; otherwise it uses the known peer's. A failure to open closes the whole
// neighbour. The hello is not written here: the flow is merely asked to tell when it can take
// data, which is repeated when the flow was already open.
bool GroupNeighbor::openControl(ReceiveFlow* incoming) {
  if (isClosed()) return false;
  if (!controlOut_) {
    GroupOverlayManager& manager = group_.manager();
    std::vector<tq::SocketAddress> now, later;
    if (!incoming) {
      // Addresses of origin 3 are kept apart and handed to connect() with 5000, so the direct ones
      // get the first chance.
      if (KnownPeer* peer = group_.findKnownPeer(peerKey_, false))
        for (const PeerAddress& a : peer->addresses) (a.origin == 3 ? later : now).push_back(a.address);
    }
    controlOut_ = manager.openGroupFlow(kSignatureNumberControl, incoming, peerKey_, now, 3, id_);
    if (!controlOut_) {
      close();
      return false;
    }
    controlOut_->setKind(kFlowControl);
    if (!later.empty()) controlOut_->connect(later, 5000);
    manager.registerNeighbourFlow(this, controlOut_);
    RefObject* self = this;
    readyTimer_ = group_.getInstance().startTimer(kReadyLimit, 0, [self](uint64_t) {
      auto* n = static_cast<GroupNeighbor*>(self);
      // Dropped before close(), which would otherwise cancel the timer that is running this very
      // callback.
      n->readyTimer_.reset();
      if (!n->isReady()) n->close();
      return false;
    });
  }
  controlOut_->notifyWhenWritable();
  return true;
}

// Takes the peer's control flow, one per neighbour; a second is refused. The reference is held
// before openControl(), whose failure path closes the neighbour and with it this flow. progress()
// then covers the case where our hello has already gone out.
bool GroupNeighbor::attachControlIn(ReceiveFlow* flow) {
  if (controlIn_ || isClosed()) return false;
  controlIn_ = static_cast<ReceiveFlow*>(RefObject::retain(flow));
  flow->setUserContext(id_);
  flow->setKind(kFlowControl);
  if (!openControl(flow)) return false;
  progress();
  return true;
}

bool GroupNeighbor::writeControl(const Bytes& message) {
  return controlOut_ && controlOut_->write(message.data(), message.size());
}

void GroupNeighbor::sendHello() {
  if (isClosed() || (flags & kHelloSent) || !controlOut_) return;
  Bytes hello{kHello};
  putOption(hello, kOptionGroup, group_.groupId().data(), group_.groupId().size());
  if (!group_.authorisation().empty()) {
    uint8_t nonce[32], digest[32];
    // The proof is a digest of the far side's nonce keyed with the group's authorisation, which
    // ties it to this session. Without a nonce there is nothing to prove with, so the neighbour is
    // closed.
    const size_t n = controlOut_->getFarNonce(nonce, sizeof nonce);
    if (n == 0 || !group_.getInstance().crypto().keyedDigest(group_.authorisation().data(),
                                                              group_.authorisation().size(), nonce, n, digest)) {
      close();
      return;
    }
    putOption(hello, kOptionProof, digest, sizeof digest);
  }
  putOption(hello, kOptionPeer, peerKey_.data(), peerKey_.size());
  if (!writeControl(hello)) {
    close();
    return;
  }
  // Set only after the write succeeded, since progress() and onControlMessage() take it to mean
  // that the hello is on its way.
  flags |= kHelloSent;
  progress();
}

// Moves the handshake on as far as it can go. It is called after the hello is sent, when the
// incoming flow arrives and on each control message, so whichever condition is met last completes
// it. The flags make repeated calls harmless: the exchange message and the ready step each happen
// once.
void GroupNeighbor::progress() {
  if (isClosed() || !(flags & kHelloSent) || !controlIn_) return;
  if (!(flags & kExchangeStarted)) {
    flags |= kExchangeStarted;
    writeControl(Bytes{kExchange});
    sendReceiveMode();
  }
  if (isReady() || !controlOut_) return;
  // Set before the calls below, because sendMemberList() refuses to work until the neighbour is
  // ready and a nested progress() must stop at the test above.
  flags |= kReady;
  readySince = group_.nowSeconds();
  if (readyTimer_) readyTimer_->cancel();
  readyTimer_.reset();
  // The group may close and drop this neighbour while being told of it; the extra reference keeps
  // the object until the last line.
  RefObject::retain(this);
  group_.onNeighbourConnected(this);
  sendMemberList(false);
  if (!group_.have().isEmpty() || !group_.want().isEmpty()) openReplication();
  RefObject::release(this);
}

void GroupNeighbor::sendReceiveMode() {
  if (isClosed() || !controlOut_) return;
  writeControl(Bytes{group_.getReceiveMode() == GroupOverlay::kReceiveNearest ? kModeNearest : kModeExact});
}

// Writes options about ourselves up to a zero marker, then for each selected member its id length,
// id, age in seconds, addresses and another marker. The observed address tells the peer how we see
// it. Members are optional: if none can be selected, the list still goes out with its first part.
void GroupNeighbor::sendMemberList(bool requestReply) {
  if (!isReady() || isClosed()) return;
  Bytes list{kMemberList};
  if (requestReply) putOption(list, kListReply, nullptr, 0);
  if (group_.overConnected()) putOption(list, kListCrowded, nullptr, 0);
  PeerAddress far;
  if (farAddress(&far)) putAddresses(list, kListObserved, {far});
  std::vector<PeerAddress> own;
  group_.gatherAddresses(own);
  putAddresses(list, kListAddresses, own);
  list.push_back(0);  // marker
  std::vector<KnownPeer*> members;
  if (group_.selectPeers(members, ringAddress_, 0)) {
    const int64_t now = group_.nowSeconds();
    for (KnownPeer* m : members) {
      if (m->peerId == peerKey_) continue;
      putVlu(list, m->peerId.size());
      list.insert(list.end(), m->peerId.begin(), m->peerId.end());
      // An age is sent and not a time, so the two clocks need not agree: last seen at 940 with now
      // at 1000 gives 60. A lastSeen later than now counts as 0, since a negative value would wrap
      // to a huge age.
      putVlu(list, uint64_t(std::max<int64_t>(0, now - m->lastSeen)));
      putAddresses(list, kListAddresses, m->addresses);
      list.push_back(0);
    }
  }
  if (writeControl(list)) ++memberListsSent;
}

void GroupNeighbor::sendPruneQuery() {
  if (!isReady() || isClosed()) return;
  const int64_t now = group_.nowSeconds();
  if (now - lastPruneQuery < kPruneQueryGap) return;
  // Noted before the write, so a failed query also waits out the gap.
  lastPruneQuery = now;
  writeControl(Bytes{kPruneQuery});
}

void GroupNeighbor::dropIfStale() {
  if (isReady() && group_.nowSeconds() - readySince >= kPruneAge) close();
}

void GroupNeighbor::onControlMessage(const uint8_t* message, size_t length) {
  // Messages that arrive before our own hello has gone out are ignored. Afterwards the reference
  // taken here must be released on every way out, which is why the cases below leave by break and
  // not by return.
  if (!(flags & kHelloSent) || isClosed()) return;
  RefObject::retain(this);
  progress();
  const int64_t now = group_.nowSeconds();
  if (KnownPeer* peer = group_.findKnownPeer(peerKey_, false)) group_.touchKnownPeer(peer, now);
  if (length == 0 || isClosed()) {
    RefObject::release(this);
    return;
  }
  const uint8_t* end = message + length;
  switch (message[0]) {
    case kMemberList: {
      ++memberListsReceived;
      std::vector<PeerAddress> own;
      PeerAddress far;
      if (farAddress(&far)) own.push_back(far);
      // Cleared first, so the mark lasts only as long as the peer repeats it in its lists.
      flags = uint16_t(flags & ~kTooManyNeighbours);
      bool reply = false, listed = false, ok = false;
      OptionListReader reader(message + 1, end);
      OptionView option;
      for (;;) {
        const auto step = reader.next(option);
        if (step == OptionListReader::kMarker) {
          ok = true;
          break;
        }
        if (step != OptionListReader::kOption) break;
        if (option.type == kListReply) {
          reply = true;
        } else if (option.type == kListAddresses) {
          listed = true;
          // This break leaves the option loop with `ok` still false, so a bad address entry makes
          // the whole list count as malformed, just as a missing marker does.
          if (!readAddresses(option, own, false)) break;
        } else if (option.type == kListObserved) {
          std::vector<PeerAddress> seen;
          if (!readAddresses(option, seen, false)) break;
          if (!seen.empty()) {
            observedAddress_ = seen.front();
            observedAddress_.origin = 2;
            haveObserved_ = true;
          }
        } else if (option.type == kListCrowded) {
          flags |= kTooManyNeighbours;
        }
      }
      if (!ok) {
        ++group_.statistics.memberListsMalformed;
        break;
      }
      // `own` begins with the address seen on the session, so the peer stays reachable in our
      // records even if it listed none. `listed` tells the group whether the peer gave a list at
      // all.
      if (KnownPeer* self = group_.findKnownPeer(peerKey_, true)) group_.setKnownPeerAddresses(self, own, listed);
      // Rounds milliseconds up to whole seconds: 1500 becomes 2, and 1000 stays 1.
      const int64_t ageLimit = int64_t((uint64_t(group_.peerLifetime()) + 999) / 1000);
      const uint8_t* p = reader.position();
      const Bytes ownId = group_.getInstance().crypto().peerIdOf(group_.getInstance().crypto().ownCertificate());
      bool broken = false;
      while (p < end && !isClosed()) {
        uint32_t keyLength = 0;
        int n = decodeVluLength(p, &keyLength, end);
        if (n <= 0 || keyLength == 0) break;
        Bytes key(p + n, p + n + keyLength);
        p += n + keyLength;
        uint64_t age = 0;
        n = decodeVlu64(p, &age, end);
        if (n <= 0) break;
        p += n;
        std::vector<PeerAddress> addresses;
        OptionListReader entry(p, end);
        bool entryOk = false;
        for (;;) {
          const auto step = entry.next(option);
          if (step == OptionListReader::kMarker) {
            entryOk = true;
            break;
          }
          if (step != OptionListReader::kOption) break;
          if (option.type == kListAddresses && !readAddresses(option, addresses, true)) break;
        }
        if (!entryOk) {
          broken = true;
          break;
        }
        p = entry.position();
        // Members not seen within the peer lifetime are passed over, and so is our own id, which
        // neighbours naturally list. The reader has already moved past the entry, so the next one
        // is found.
        if (age > uint64_t(ageLimit) || key == ownId) continue;
        KnownPeer* member = group_.findKnownPeer(key, true);
        if (!member) continue;
        // Second-hand news is entered one second older than stated: age 60 at time 1000 gives 939.
        // Without that second, two members could pass a vanished peer back and forth without it
        // ever ageing. The addresses are replaced only if the touch succeeds.
        if (group_.touchKnownPeer(member, now - int64_t(age) - 1) && !addresses.empty())
          group_.setKnownPeerAddresses(member, addresses, true);
      }
      if (broken) {
        ++group_.statistics.memberListsMalformed;
        break;
      }
      // The answer does not ask for a reply itself, or two neighbours would exchange lists without
      // end.
      if (reply) sendMemberList(false);
      group_.refreshNeighboursEarly();
      break;
    }
    case kPruneQuery: {
      // The peer asks whether we still need it. A young neighbour is kept without checking; an
      // older one is closed when our own selection around our address no longer includes it. If no
      // selection can be made, it is kept.
      if (!isReady() || now - readySince < kPruneAge) break;
      std::vector<KnownPeer*> wanted;
      if (!group_.selectPeers(wanted, group_.ownAddress(), 1)) break;
      bool kept = false;
      for (KnownPeer* k : wanted) kept |= k->neighbour == this;
      if (!kept) close();
      break;
    }
    case kModeExact:
    case kModeNearest:
      flags = uint16_t(message[0] == kModeNearest ? flags | kNearest : flags & ~kNearest);
      group_.onNeighbourReceiveMode();
      break;
    default:
      break;
  }
  RefObject::release(this);
}

// ---------------------------------------------------------------- direct messages

bool GroupNeighbor::sendDirect(const uint8_t* data, size_t length, const MessageLimits* limits) {
  if (!isReady() || isClosed() || !controlIn_) return false;
  if (!directOut_) {
    directOut_ = group_.manager().openGroupFlow(kSignatureNumberDirect, controlIn_, peerKey_, {}, 2, id_);
    if (!directOut_) return false;
    directOut_->setKind(kFlowDirect);
    directOut_->setReturnAssociation(controlIn_);
  }
  return directOut_->write(data, length, limits);
}

bool GroupNeighbor::acceptDirect(ReceiveFlow* flow) {
  if (!isReady() || isClosed()) return false;
  if (!flow->accept(kDirectCapacity, id_, 0)) return false;
  flow->setKind(kFlowDirect);
  directIn_.push_back(static_cast<ReceiveFlow*>(RefObject::retain(flow)));
  return true;
}

void GroupNeighbor::onDirectData(const uint8_t* data, size_t length) {
  if (isClosed()) return;
  group_.listener().onSendToReceived(&group_, group_.getListenerContext(), ringAddress_, false, data, length);
}

// Drops a closed flow and its reference. A flow that is no longer listed is left alone, so the
// reference can't be given up twice.
void GroupNeighbor::forgetDirect(ReceiveFlow* flow) {
  auto it = std::find(directIn_.begin(), directIn_.end(), flow);
  if (it == directIn_.end()) return;
  directIn_.erase(it);
  RefObject::release(flow);
}

void GroupNeighbor::onDirectClosed(SendFlow* flow) {
  // The far side ending our direct flow ends the neighbour. closingDirect_ tells that apart from
  // our own closing of the flow.
  if (flow == directOut_ && !closingDirect_) close();
}

void GroupNeighbor::close() {
  if (isClosed()) return;
  // Set before anything is closed, because closing flows can lead back here and the nested call
  // must return at once.
  flags |= kClosed;
  RefObject::retain(this);
  const bool wasReady = isReady();
  if (readyTimer_) readyTimer_->cancel();
  readyTimer_.reset();
  closingDirect_ = true;
  if (controlOut_) {
    // Unregistered before it closes, so the manager no longer connects this flow with the
    // neighbour.
    group_.manager().unregisterNeighbourFlow(this, controlOut_);
    controlOut_->close();
  }
  if (controlIn_) controlIn_->close();
  if (directOut_) directOut_->close();
  // Iterates over a copy: closing a flow can call forgetDirect(), which erases from directIn_. The
  // multicast flows and stream peers below are copied for the same reason.
  for (ReceiveFlow* f : std::vector<ReceiveFlow*>(directIn_)) f->close();
  for (Flow* f : {static_cast<Flow*>(announceOut_), static_cast<Flow*>(postingOut_),
                  static_cast<Flow*>(announceIn_), static_cast<Flow*>(postingIn_)})
    if (f) f->close();
  for (Posting* p : toAnnounce_) RefObject::release(p);
  toAnnounce_.clear();
  closeReplication();
  for (ReceiveFlow* f : std::vector<ReceiveFlow*>(multicastIn_)) f->close();
  // Flows forgotten during their closing have left the list with their reference released; just
  // the remaining ones are released here.
  for (ReceiveFlow* f : multicastIn_) RefObject::release(f);
  multicastIn_.clear();
  for (MulticastPeer* p : std::vector<MulticastPeer*>(streamPeers_)) p->close();
  // A lingering replication flow still finds this neighbour by its id.
  if (!replicationIn_) group_.manager().unregisterNeighbour(this);
  // Told last, when the flows are closed and the queues empty. `wasReady` lets the group tell a
  // lost neighbour from one that did not get through the handshake.
  group_.onNeighbourClosed(this, wasReady);
  RefObject::release(this);
}

// ---------------------------------------------------------------- posting exchange

namespace {
constexpr uint8_t kAnnounce = 0x30, kRequest = 0x3a, kNotHere = 0x3e, kNotNow = 0x39;
constexpr size_t kPostingIdSize = 8;
// Highest byte first: 0x0102030405060708 is written as 01 02 up to 08. readId() is the inverse and
// needs eight readable bytes, which its callers check.
void putId(Bytes& out, uint64_t id) {
  for (int i = 7; i >= 0; --i) out.push_back(uint8_t(id >> (8 * i)));
}
uint64_t readId(const uint8_t* p) {
  uint64_t v = 0;
  for (size_t i = 0; i < kPostingIdSize; ++i) v = v << 8 | p[i];
  return v;
}
}  // namespace

// Returns the flow in `slot`, opening it at first use; the slot is a reference, so the member
// itself is filled. An existing flow is returned whatever the neighbour's state, and null means
// that none can be opened now.
SendFlow* GroupNeighbor::postingFlow(SendFlow*& slot, uint64_t number, uint64_t kind) {
  if (slot || !isReady() || isClosed() || !controlIn_) return slot;
  slot = group_.manager().openGroupFlow(number, controlIn_, peerKey_, {}, 1, id_);
  if (!slot) return nullptr;
  slot->setKind(kind);
  slot->setReturnAssociation(controlIn_);
  return slot;
}

GroupNeighbor::Rates GroupNeighbor::rates() const {
  Rates r;
  // A flow that has not been opened counts as 0, so the rates can be read at any stage.
  auto rate = [](const Flow* f) { return f ? f->currentRate() : 0.0; };
  r.postingSendData = rate(postingOut_);
  r.postingSendControl = rate(announceOut_);
  r.postingReceiveData = rate(postingIn_);
  r.postingReceiveControl = rate(announceIn_);
  r.routingSend = rate(directOut_);
  for (const ReceiveFlow* f : directIn_) r.routingReceive += rate(f);
  return r;
}

bool GroupNeighbor::ownsPostingFlow(const Flow* flow) const {
  return flow && (flow == static_cast<const Flow*>(announceOut_) || flow == static_cast<const Flow*>(announceIn_) ||
                  flow == static_cast<const Flow*>(postingOut_) || flow == static_cast<const Flow*>(postingIn_));
}

// A posting is queued once however often it is offered, and is retained until flushAnnouncements()
// or close() lets it go.
void GroupNeighbor::queueAnnouncement(Posting* posting) {
  if (isClosed() || std::find(toAnnounce_.begin(), toAnnounce_.end(), posting) != toAnnounce_.end()) return;
  toAnnounce_.push_back(static_cast<Posting*>(RefObject::retain(posting)));
}

size_t GroupNeighbor::flushAnnouncements() {
  if (isClosed() || toAnnounce_.empty()) return 0;
  Bytes announcement{kAnnounce};
  size_t done = 0;
  std::vector<Posting*> queued;
  // The queue is taken over whole, so postings queued while these are written wait for the next
  // flush.
  queued.swap(toAnnounce_);
  for (Posting* p : queued) {
    if ((p->flags & Posting::kHasData) && !p->holders.count(id_)) {
      // Announcing costs an 8-byte id here and another in the request. Data of up to 16 bytes is
      // therefore sent at once, as it is no larger than the two ids; from 17 bytes on the id alone
      // is sent. Postings without data, or which this neighbour already holds, are skipped.
      if (p->data.size() > 2 * kPostingIdSize) {
        putId(announcement, p->id);
        ++done;
      } else if (SendFlow* out = postingFlow(postingOut_, kSignatureNumberPostingData, kFlowPostingData)) {
        if (out->write(p->data.data(), p->data.size())) ++done;
      }
    }
    RefObject::release(p);
  }
  if (announcement.size() > 1) {
    SendFlow* out = postingFlow(announceOut_, kSignatureNumberPostingControl, kFlowPostingControl);
    if (out) out->write(announcement.data(), announcement.size());
  }
  return done;
}

// Asks this neighbour for a posting and starts the time limit for its answer. If the request
// cannot be written, the posting's earlier timer and source stay as they were, so the caller can
// try another neighbour.
bool GroupNeighbor::requestPosting(Posting* posting) {
  SendFlow* out = postingFlow(announceOut_, kSignatureNumberPostingControl, kFlowPostingControl);
  if (!out) return false;
  Bytes request{kRequest};
  putId(request, posting->id);
  MessageLimits limits;
  limits.unsent = 5000;
  if (!out->write(request.data(), request.size(), &limits)) return false;
  if (posting->requestTimer) posting->requestTimer->cancel();
  posting->requestedFrom = id_;
  // The wait grows with the session's retransmission estimate: 500 gives 10500 ms, and without a
  // session it is 13000 ms.
  const uint32_t wait = (out->session() ? out->session()->rtoEstimate : 3000) + 10000;
  GroupOverlay* group = &group_;
  RefObject* record = posting;
  posting->requestTimer = group_.getInstance().startTimer(wait, 0, [group, record](uint64_t) {
    auto* p = static_cast<Posting*>(record);
    // Cleared before the group is told, since the group may request the posting again and store a
    // new timer here, which a later reset would lose.
    p->requestTimer.reset();
    RefObject::retain(p);
    group->onRequestEnded(p);
    RefObject::release(p);
    return false;
  });
  return true;
}

bool GroupNeighbor::acceptAnnounceIn(ReceiveFlow* flow) {
  // One announcing flow per neighbour: a second is refused while the first is held.
  // acceptPostingIn() keeps the same rule for data.
  if (!isReady() || isClosed() || announceIn_) return false;
  if (!flow->accept(kDirectCapacity, id_, 0)) return false;
  announceIn_ = static_cast<ReceiveFlow*>(RefObject::retain(flow));
  return true;
}

bool GroupNeighbor::acceptPostingIn(ReceiveFlow* flow) {
  if (!isReady() || isClosed() || postingIn_) return false;
  if (!flow->accept(kDirectCapacity, id_, 1)) return false;  // any order: one lost posting holds up no other
  postingIn_ = static_cast<ReceiveFlow*>(RefObject::retain(flow));
  return true;
}

void GroupNeighbor::onAnnounceMessage(const uint8_t* message, size_t length) {
  if (isClosed() || length == 0) return;
  const uint8_t* body = message + 1;
  const size_t n = length - 1;
  switch (message[0]) {
    case kAnnounce:
      // Reads whole ids and ignores a remainder: 20 bytes hold ids at 0 and 8, and the last four
      // are left. The neighbour is noted as a holder before the fetch is queued, so that it can be
      // chosen as the source.
      for (size_t at = 0; at + kPostingIdSize <= n; at += kPostingIdSize) {
        Posting* p = group_.findOrCreatePost(readId(body + at), true);
        if (!p) continue;
        p->holders.insert(id_);
        group_.queueFetch(p);
        // Queueing a fetch may send a request and so end in the closing of this neighbour.
        if (isClosed()) return;
      }
      break;
    case kRequest: {
      if (n < kPostingIdSize) break;
      const uint64_t id = readId(body);
      Posting* p = group_.findOrCreatePost(id, false);
      if (p && (p->flags & Posting::kHasData)) {
        if (SendFlow* out = postingFlow(postingOut_, kSignatureNumberPostingData, kFlowPostingData)) {
          MessageLimits limits;
          // The data may wait unsent for the round-trip time plus 5000 ms, so an answer does not
          // linger long after the asker has given up.
          limits.unsent = int32_t((out->session() ? out->session()->srtt : 0) + 5000);
          out->write(p->data.data(), p->data.size(), &limits);
        }
      } else if (SendFlow* out = postingFlow(announceOut_, kSignatureNumberPostingControl, kFlowPostingControl)) {
        Bytes answer{kNotHere};
        putId(answer, id);
        out->write(answer.data(), answer.size());
      }
      break;
    }
    case kNotHere:
    case kNotNow: {
      if (n < kPostingIdSize) break;
      Posting* p = group_.findOrCreatePost(readId(body), false);
      if (!p) break;
      // "Not here" removes the neighbour from the holders, while "not now" leaves it there, to be
      // asked again later.
      if (message[0] == kNotHere) p->holders.erase(id_);
      // A late answer must not end a request that has since gone to another neighbour.
      if (p->requestedFrom == id_) {
        RefObject::retain(p);
        group_.onRequestEnded(p);
        RefObject::release(p);
      }
      break;
    }
    default:
      break;
  }
}

void GroupNeighbor::onPostingData(const uint8_t* data, size_t length) {
  if (isClosed()) return;
  RefObject::retain(this);
  group_.onPostFromNeighbour(data, length, this);
  RefObject::release(this);
}

// ---------------------------------------------------------------- multicast streams

bool GroupNeighbor::acceptMulticastIn(ReceiveFlow* flow) {
  if (!isReady() || isClosed()) return false;
  if (!flow->accept(MulticastStream::kControlCapacity, id_, 0)) return false;
  multicastIn_.push_back(static_cast<ReceiveFlow*>(RefObject::retain(flow)));
  return true;
}

void GroupNeighbor::onMulticastInMessage(ReceiveFlow* flow, const uint8_t* message, size_t length) {
  auto it = std::find(multicastIn_.begin(), multicastIn_.end(), flow);
  if (it == multicastIn_.end()) return;
  // Taken off the list first, so the flow's closing finds nothing to forget. The first message
  // decides: the group takes the flow over or it is closed. The reference held by the list is
  // released either way, so a group that keeps the flow needs its own.
  multicastIn_.erase(it);
  RefObject::retain(this);
  if (isClosed() || !group_.onSubscribeFlow(this, flow, message, length)) flow->close();
  RefObject::release(flow);
  RefObject::release(this);
}

void GroupNeighbor::forgetMulticastIn(ReceiveFlow* flow) {
  auto it = std::find(multicastIn_.begin(), multicastIn_.end(), flow);
  if (it == multicastIn_.end()) return;
  multicastIn_.erase(it);
  RefObject::release(flow);
}

void GroupNeighbor::removeStreamPeer(MulticastPeer* peer) {
  // The list holds plain pointers, so removing a peer releases nothing.
  streamPeers_.erase(std::remove(streamPeers_.begin(), streamPeers_.end(), peer), streamPeers_.end());
}

MulticastPeer* GroupNeighbor::streamPeerOwning(const Flow* flow) const {
  for (MulticastPeer* p : streamPeers_)
    if (p->ownsFlow(flow)) return p;
  return nullptr;
}

}  // namespace tq::rtmfp
