// Object replication: the group's have, want and in-progress sets, the
// rarity map and the owner's answers, and the neighbour's side of the
// exchange on the replication flow.
#include <algorithm>

#include "net/rtmfp/flow/receive_flow.h"
#include "net/rtmfp/flow/send_flow.h"
#include "net/rtmfp/group/group_neighbor.h"
#include "net/rtmfp/group/group_overlay.h"
#include "net/rtmfp/group/group_overlay_manager.h"
#include "net/rtmfp/group/group_wire.h"
#include "net/rtmfp/support/vlu.h"

namespace tq::rtmfp {

namespace {
// The first byte of each replication message. An object set follows the two have types, an object
// number follows data, refusal and request (with the object's bytes after it for data), and the
// other four are sent bare.
constexpr uint8_t kHaveAdded = 0x10, kHaveRemoved = 0x11, kInterest = 0x14, kNoInterest = 0x15, kChoke = 0x16,
                  kUnchoke = 0x17, kObjectData = 0x18, kObjectRefused = 0x19, kObjectRequest = 0x1a;


Bytes numberMessage(uint8_t type, uint64_t number) {
  Bytes m{type};
  putVlu(m, number);
  return m;
}

// Applies each range of an object set (a single number, or pairs: start,
// length - 1, then gap from the previous end - 2, length - 1) until the end
// or the first number that does not decode or would pass 2^64 - 1.
template <typename Apply>
void decodeObjectSet(const uint8_t* p, const uint8_t* end, Apply apply) {
  uint64_t first = 0;
  int n = decodeVlu64(p, &first, end);
  if (n <= 0) return;
  p += n;
  if (p == end) return apply(first, first);
  bool leading = true;
  uint64_t previousEnd = 0;
  for (;;) {
    uint64_t start = first;
    if (!leading) {
      uint64_t gap = 0;
      n = decodeVlu64(p, &gap, end);
      if (n <= 0) return;
      p += n;
      // The first test keeps UINT64_MAX - previousEnd - 2 from wrapping, so it has to come before
      // the second. Ranges applied so far stay applied.
      if (previousEnd >= UINT64_MAX - 1 || gap > UINT64_MAX - previousEnd - 2) return;
      // The + 2 is there because two ranges have at least one absent number between them. The
      // bytes 1 2 2 0 1 2 decode as 1..3, then 3 + 2 + 2 = 7 with length 1, then 7 + 2 + 1 = 10 up
      // to 12.
      start = previousEnd + 2 + gap;
    }
    uint64_t lengthLess = 0;
    n = decodeVlu64(p, &lengthLess, end);
    if (n <= 0) return;
    p += n;
    if (lengthLess > UINT64_MAX - start) return;
    apply(start, start + lengthLess);
    previousEnd = start + lengthLess;
    leading = false;
    if (p == end || previousEnd == UINT64_MAX) return;
  }
}
}  // namespace

// Every range of the set as pairs after the type byte.
Bytes encodeObjectSet(uint8_t type, const RangeSet& set) {
  // The ranges must come in ascending order with at least one number missing between neighbours,
  // or the gap subtraction would wrap. An empty set yields the type byte alone.
  Bytes m{type};
  bool leading = true;
  uint64_t previousEnd = 0;
  for (int32_t p = set.ranges().firstPosition(); p > 0; p = set.ranges().next(p)) {
    const auto* r = static_cast<const Range*>(set.ranges().itemAt(p));
    putVlu(m, leading ? r->start : r->start - previousEnd - 2);
    putVlu(m, r->end - r->start);
    previousEnd = r->end;
    leading = false;
  }
  return m;
}

// ---------------------------------------------------------------- the group's side

void GroupOverlay::setWant(uint64_t first, uint64_t last, bool add) {
  if (closed_ || first > last) return;
  // The calls below reach the listener, which may let go of the group, so the group holds a
  // reference to itself until the end.
  RefObject::retain(this);
  if (add) {
    want_.addRange(first, last);
    // An object is not wanted and offered at once. The intersection tells whether any of the range
    // was on offer, so neighbours hear of a removal only when there was something to remove.
    RangeSet held;
    held.addRange(first, last);
    held.intersectWith(&have_);
    if (!held.isEmpty()) {
      have_.removeRange(first, last);
      for (GroupNeighbor* n : std::vector<GroupNeighbor*>(ringNeighbours_)) n->announceHave(first, last, false);
    }
  } else {
    want_.removeRange(first, last);
  }
  // This walks a copy, because a neighbour's update can run listener code that changes the ring or
  // closes the group. For the same reason closed_ is read again on each turn.
  for (GroupNeighbor* n : std::vector<GroupNeighbor*>(ringNeighbours_)) {
    if (closed_) break;
    RefObject::retain(n);
    n->updateInterest(add);
    RefObject::release(n);
  }
  RefObject::release(this);
}

void GroupOverlay::setHave(uint64_t first, uint64_t last, bool add) {
  if (closed_ || first > last) return;
  RefObject::retain(this);
  if (add) {
    have_.addRange(first, last);
    // Having an object ends the wish for it. With add false, setWant leaves have_ alone, so the
    // two methods do not call each other in a circle.
    setWant(first, last, false);
  } else {
    have_.removeRange(first, last);
  }
  // have_ is already changed here, which announceHave relies on: a neighbour without an open flow
  // is sent the whole current set instead of this range.
  for (GroupNeighbor* n : std::vector<GroupNeighbor*>(ringNeighbours_)) {
    if (closed_) break;
    RefObject::retain(n);
    n->announceHave(first, last, add);
    RefObject::release(n);
  }
  RefObject::release(this);
}

void GroupOverlay::setReplicationStrategy(uint32_t strategy) {
  replicationStrategy_ = strategy;
  refreshRarity();
}

// Counts how many ring neighbours hold each object. Within kRarityRefresh of the last rebuild the
// old counts stay in use, so picks may rest on slightly stale numbers; rarityBuilt_ lets the first
// build through whatever the clock says.
void GroupOverlay::refreshRarity() {
  if (replicationStrategy_ != kRarestFirst) return;
  const uint64_t now = instance_.now();
  if (rarityBuilt_ && now < lastRarityRefresh_ + kRarityRefresh) return;
  rarity_.clear();
  for (const GroupNeighbor* n : ringNeighbours_) rarity_.addAllRanges(&n->neighbourHas());
  lastRarityRefresh_ = now;
  rarityBuilt_ = true;
  ++statistics.rarityRebuilds;
}

// For the rarest strategy the candidates are cut into pieces of equal coverage and the first piece
// with the lowest count wins. With neighbours holding 1..10 and 5..10 and candidates 3..8 and 20,
// object 20 has count 0 and is picked; without it 3 wins, as 3..4 has count 1 and 5..8 has count
// 2. An unknown strategy value picks the lowest number.
uint64_t GroupOverlay::pickObject(const RangeSet& candidates) const {
  if (replicationStrategy_ == kHighestFirst) return candidates.highest();
  if (replicationStrategy_ != kRarestFirst) return candidates.lowest();
  ObjectList pieces(&RefObject::retainHook, &RefObject::releaseHook);
  rarity_.coverageOver(&candidates, &pieces);
  const CountedRange* best = nullptr;
  for (int32_t p = pieces.firstPosition(); p > 0; p = pieces.next(p)) {
    const auto* r = static_cast<const CountedRange*>(pieces.itemAt(p));
    if (!best || r->coverage < best->coverage) best = r;
  }
  return best ? best->start : candidates.lowest();
}

void GroupOverlay::onObjectRequested(ObjectRequest* request) {
  if (closed_) return;
  GroupNeighbor* from = manager_.neighbourById(request->neighbourId);
  if (have_.contains(request->index)) {
    const uint64_t id = nextRequestId_++;
    // The table takes its own reference, and the entry is in place before the listener is called,
    // so the owner may answer from inside the callback.
    objectRequests_[id] = static_cast<ObjectRequest*>(RefObject::retain(request));
    listener_->onObjectRequest(this, context_, request->index, id);
    return;
  }
  // An object that is not on offer is refused here without asking the owner. The neighbour may be
  // gone by now, hence the null check.
  request->done = true;
  ++statistics.objectsRefused;
  if (from) from->refuse(request->index);
}

// Takes the pending request out of the table; null for an id that has none.
static ObjectRequest* takeRequest(std::map<uint64_t, ObjectRequest*>& table, uint64_t id) {
  auto it = table.find(id);
  if (it == table.end()) return nullptr;
  // The table's reference passes to the caller, who has to release it. Because the entry is
  // erased, a second answer with the same id finds nothing.
  ObjectRequest* request = it->second;
  table.erase(it);
  return request;
}

// Returns false for an id that is unknown or already answered, and also when the neighbour can no
// longer be found. True means the object was handed to the neighbour, not that its flow accepted
// the write.
bool GroupOverlay::writeRequestedObject(uint64_t requestId, const uint8_t* data, size_t length) {
  ObjectRequest* request = takeRequest(objectRequests_, requestId);
  if (!request) return false;
  const bool open = !request->done;
  request->done = true;
  GroupNeighbor* to = open ? manager_.neighbourById(request->neighbourId) : nullptr;
  if (to) to->sendObject(request->index, data, length);
  RefObject::release(request);
  return to != nullptr;
}

bool GroupOverlay::denyRequestedObject(uint64_t requestId) {
  ObjectRequest* request = takeRequest(objectRequests_, requestId);
  if (!request) return false;
  const bool open = !request->done;
  request->done = true;
  // The neighbour is looked up by id and not kept as a pointer, since it may have gone while the
  // owner was deciding.
  GroupNeighbor* to = open ? manager_.neighbourById(request->neighbourId) : nullptr;
  if (to) {
    ++statistics.objectsRefused;
    to->refuse(request->index);
  }
  RefObject::release(request);
  return to != nullptr;
}

void GroupOverlay::onObjectArrived(uint64_t index, const uint8_t* data, size_t length) {
  // An object that is no longer marked as requested is dropped here, so the listener gets one
  // result for each request.
  if (closed_ || !requested_.contains(index)) return;
  RefObject::retain(this);
  // The mark must go before the object can be wanted again, because requestObjects leaves out
  // everything in requested_.
  requested_.removeValue(index);
  setWant(index, index, false);
  ++statistics.objectsArrived;
  // A listener that returns false rejects the object, which puts it back in the want set and may
  // start a new request at once. An accepted object is not added to have_ here.
  if (!closed_ && !listener_->onFetchResult(this, context_, index, data, length)) setWant(index, index, true);
  RefObject::release(this);
}

void GroupOverlay::onFetchFailed(uint64_t index, GroupNeighbor* neighbour) {
  if (closed_ || !requested_.contains(index)) return;
  RefObject::retain(this);
  requested_.removeValue(index);
  listener_->onFetchFailed(this, context_, index);
  // The object is still wanted, so the other neighbours get the first chance to fetch it. The one
  // that failed is tried last, after the loop.
  for (GroupNeighbor* n : std::vector<GroupNeighbor*>(ringNeighbours_)) {
    if (closed_) break;
    if (n == neighbour) continue;
    RefObject::retain(n);
    n->requestObjects();
    RefObject::release(n);
  }
  if (!closed_ && neighbour) neighbour->requestObjects();
  RefObject::release(this);
}

void GroupOverlay::holdLingering(GroupNeighbor* neighbour) {
  // One entry and one reference per neighbour, however often it is called, so that a single
  // releaseLingering balances it.
  if (std::find(lingering_.begin(), lingering_.end(), neighbour) != lingering_.end()) return;
  lingering_.push_back(static_cast<GroupNeighbor*>(RefObject::retain(neighbour)));
}

void GroupOverlay::releaseLingering(GroupNeighbor* neighbour) {
  auto it = std::find(lingering_.begin(), lingering_.end(), neighbour);
  if (it == lingering_.end()) return;
  lingering_.erase(it);
  // This may be the last reference, so a caller that goes on using the neighbour must hold its
  // own, as endLingering does.
  RefObject::release(neighbour);
}

// The loop ends because endLingering takes a closed neighbour off lingering_ through
// releaseLingering. It reads the front afresh each time, since the vector shrinks during the call.
// Requests still waiting for the owner are released without an answer.
void GroupOverlay::clearReplication() {
  while (!lingering_.empty()) lingering_.front()->endLingering();
  for (auto& [id, r] : objectRequests_) RefObject::release(r);
  objectRequests_.clear();
  want_.clear();
  have_.clear();
  requested_.clear();
  rarity_.clear();
}

// ---------------------------------------------------------------- the neighbour's side

bool GroupNeighbor::ownsReplicationOut(const Flow* flow) const {
  return flow && flow == static_cast<const Flow*>(replicationOut_);
}

double GroupNeighbor::replicationSendRate() const { return replicationOut_ ? replicationOut_->currentRate() : 0.0; }
double GroupNeighbor::replicationReceiveRate() const {
  return replicationIn_ ? replicationIn_->currentRate() : 0.0;
}

void GroupNeighbor::setInterested(bool interested) {
  flags = uint16_t(interested ? flags | kInterested : flags & ~kInterested);
}

// With notify set, the writable notification is asked for even if the write failed, so the queue
// of requests keeps moving.
bool GroupNeighbor::writeReplication(const Bytes& message, bool notify) {
  if (!replicationOut_) return false;
  const bool ok = replicationOut_->write(message.data(), message.size());
  if (notify) replicationOut_->notifyWhenWritable();
  return ok;
}

// Does nothing when the flow is already open. Otherwise the neighbour first gets the full have set
// and then our interest, either way; from then on only changes are sent.
bool GroupNeighbor::openReplication() {
  if (replicationOut_) return true;
  if (!isReady() || isClosed() || !controlIn_) return false;
  replicationOut_ = group_.manager().openGroupFlow(kSignatureNumberReplication, controlIn_, peerKey_, {}, 0, id_);
  if (!replicationOut_) return false;
  replicationOut_->setKind(kFlowReplication);
  replicationOut_->setReturnAssociation(controlIn_);
  if (!group_.have().isEmpty()) writeReplication(encodeObjectSet(kHaveAdded, group_.have()));
  // The flag is worked out afresh, because evaluateInterest may have changed it while there was no
  // flow to carry the message.
  flags = uint16_t(flags & ~kWeAreInterested);
  RangeSet common;
  common.addAll(&neighbourHas_);
  common.intersectWith(&group_.want());
  if (!common.isEmpty()) flags |= kWeAreInterested;
  writeReplication(Bytes{uint8_t(flags & kWeAreInterested ? kInterest : kNoInterest)});
  return true;
}

bool GroupNeighbor::acceptReplication(ReceiveFlow* flow) {
  // One receiving flow per neighbour: a second one is turned down while the first is held. The
  // reference taken below is given back in endLingering or onReplicationInClosed.
  if (!isReady() || isClosed() || replicationIn_) return false;
  if (!flow->accept(kDirectCapacity, id_, 0)) return false;
  flow->setRateWindow(kReplicationWindow);
  replicationIn_ = static_cast<ReceiveFlow*>(RefObject::retain(flow));
  return true;
}

void GroupNeighbor::evaluateInterest() {
  RangeSet common;
  if (!group_.want().isEmpty() && !neighbourHas_.isEmpty()) {
    common.addAll(&neighbourHas_);
    common.intersectWith(&group_.want());
  }
  const bool interested = !common.isEmpty();
  // A message goes out only when the answer changes, so repeated calls are silent.
  if (interested == bool(flags & kWeAreInterested)) return;
  flags = uint16_t(interested ? flags | kWeAreInterested : flags & ~kWeAreInterested);
  writeReplication(Bytes{interested ? kInterest : kNoInterest});
}

// The expected value is the only way interest can have moved: adding wants can turn it on,
// removing them can turn it off. If the flag already has that value, the set intersection is
// skipped.
void GroupNeighbor::updateInterest(bool expected) {
  if (isClosed()) return;
  if (!replicationOut_) {
    if (!openReplication()) return;
  } else if (bool(flags & kWeAreInterested) != expected) {
    evaluateInterest();
  }
  requestObjects();
}

void GroupNeighbor::announceHave(uint64_t first, uint64_t last, bool added) {
  if (isClosed()) return;
  // Opening the flow sends the whole have set, this change included, so no separate message is
  // needed.
  if (!replicationOut_) {
    openReplication();
    return;
  }
  Bytes m{added ? kHaveAdded : kHaveRemoved};
  putVlu(m, first);
  // A single object goes out as its number alone and a range as start and length - 1: 9..9 becomes
  // 9, and 1..3 becomes 1 2. decodeObjectSet tells them apart by whether anything follows the
  // first number.
  if (last > first) putVlu(m, last - first);
  writeReplication(m);
}

void GroupNeighbor::requestObjects() {
  // Requests need an unchoke from the neighbour and our own interest. The size test still passes
  // at exactly kMaxOutstanding, so up to kMaxOutstanding + 1 objects can be outstanding.
  // requesting_ stops the listener calls below from starting a second round inside this one.
  if (requesting_ || !(flags & kServedBy) || !(flags & kWeAreInterested) || isClosed() || !replicationOut_ ||
      outstanding_.size() > kMaxOutstanding)
    return;
  requesting_ = true;
  RefObject::retain(this);
  group_.refreshRarity();
  // Wanted, not yet asked of any neighbour, and held by this one.
  RangeSet candidates;
  candidates.addAll(&group_.want());
  candidates.removeAll(&group_.requested());
  candidates.intersectWith(&neighbourHas_);
  bool declined = false;
  while ((flags & kWeAreInterested) && !candidates.isEmpty() && outstanding_.size() <= kMaxOutstanding &&
         !group_.isClosed() && !isClosed()) {
    const uint64_t n = group_.pickObject(candidates);
    if (group_.listener().onFetchSend(&group_, group_.getListenerContext(), n)) {
      // On a failed write the object is recorded nowhere, so it stays wanted and can be asked for
      // later.
      if (isClosed() || !writeReplication(numberMessage(kObjectRequest, n))) break;
      // outstanding_ decides which answers are accepted from this neighbour; the group's own mark
      // keeps the other neighbours from being asked for the same object.
      outstanding_.add(n);
      group_.noteRequested(n);
    } else {
      // The owner declined the fetch, so the object leaves the want set. Interest is evaluated
      // once after the loop, not for each declined object.
      group_.dropWant(n);
      declined = true;
    }
    candidates.removeValue(n);
  }
  if (declined && !isClosed()) evaluateInterest();
  requesting_ = false;
  RefObject::release(this);
}

void GroupNeighbor::onReplicationMessage(const uint8_t* message, size_t length) {
  if (length == 0) return;
  const uint8_t type = message[0];
  const uint8_t* end = message + length;
  // A closed neighbour's lingering flow still brings the objects asked of it.
  if (isClosed() && type != kObjectData && type != kObjectRefused) return;
  RefObject::retain(this);
  switch (type) {
    case kHaveAdded:
    case kHaveRemoved: {
      const bool added = type == kHaveAdded;
      decodeObjectSet(message + 1, end, [&](uint64_t s, uint64_t e) {
        if (added) neighbourHas_.addRange(s, e);
        else neighbourHas_.removeRange(s, e);
      });
      // Additions can only turn interest on and removals can only turn it off, so it is evaluated
      // only when the flag could change.
      if (added != bool(flags & kWeAreInterested)) evaluateInterest();
      requestObjects();
      break;
    }
    case kInterest: flags |= kInterested; break;
    case kNoInterest: flags = uint16_t(flags & ~kInterested); break;
    // Only new requests stop. Objects already asked for stay outstanding until data or a refusal
    // comes in.
    case kChoke: flags = uint16_t(flags & ~kServedBy); break;
    case kUnchoke:
      flags |= kServedBy;
      requestObjects();
      break;
    case kObjectData:
    case kObjectRefused: {
      uint64_t number = 0;
      const int n = decodeVlu64(message + 1, &number, end);
      if (n <= 0 || !outstanding_.contains(number)) break;  // never asked of this neighbour: ignored
      // The slot is freed before the group is told, so the follow-up requests can use it.
      outstanding_.removeValue(number);
      if (type == kObjectData) {
        group_.onObjectArrived(number, message + 1 + n, size_t(end - (message + 1 + n)));
        requestObjects();
      } else {
        group_.onFetchFailed(number, this);
      }
      // A closed neighbour has nothing more to wait for once the last answer is in; with
      // outstanding_ empty this call goes straight to endLingering.
      if (isClosed() && outstanding_.isEmpty() && replicationIn_) lingerReplicationIn();
      break;
    }
    case kObjectRequest: {
      uint64_t number = 0;
      if (decodeVlu64(message + 1, &number, end) <= 0) break;
      if (!(flags & kServing)) {
        refuse(number);
        break;
      }
      pendingRequests_.push_back(new ObjectRequest(id_, number));
      // If an answer is still awaited, sendObject or refuse will ask for the notification later,
      // so requests reach the owner one at a time.
      if (!(flags & kAnswerAwaited) && replicationOut_) replicationOut_->notifyWhenWritable();
      break;
    }
    default:
      break;
  }
  RefObject::release(this);
}

void GroupNeighbor::startServing() {
  if ((flags & kServing) || !openReplication()) return;
  writeReplication(Bytes{kUnchoke});
  flags |= kServing;
  // Each serving period starts with a fresh count; sending objects does not reset it.
  denyCount_ = 0;
}

void GroupNeighbor::stopServing() {
  if (!(flags & kServing)) return;
  // The choke goes out before the refusals, so the neighbour does not answer each refusal with a
  // new request to us.
  writeReplication(Bytes{kChoke});
  flags = uint16_t(flags & ~kServing);
  std::deque<ObjectRequest*> waiting;
  waiting.swap(pendingRequests_);
  for (ObjectRequest* r : waiting) {
    r->done = true;
    // Written directly and not through refuse, which would count these towards the deny limit.
    writeReplication(numberMessage(kObjectRefused, r->index));
    RefObject::release(r);
  }
}

// Hands the oldest waiting request to the group. Returns true only if it was answered during the
// call, in which case the next one may follow at once; false means the queue is empty, the
// neighbour is closed or the owner has yet to answer.
bool GroupNeighbor::nextRequest() {
  if (pendingRequests_.empty() || isClosed()) {
    flags = uint16_t(flags & ~kAnswerAwaited);
    return false;
  }
  ObjectRequest* request = pendingRequests_.front();
  pendingRequests_.pop_front();
  // Set before the call, because sendObject and refuse clear it and the test below reads it to see
  // whether the answer has already been given.
  flags |= kAnswerAwaited;
  RefObject::retain(this);
  group_.onObjectRequested(request);
  RefObject::release(request);
  const bool answered = !(flags & kAnswerAwaited);
  RefObject::release(this);
  return answered;
}

void GroupNeighbor::sendObject(uint64_t number, const uint8_t* data, size_t length) {
  // Cleared ahead of the early return, so a closed neighbour is not left waiting for an answer.
  flags = uint16_t(flags & ~kAnswerAwaited);
  if (isClosed() || !replicationOut_) return;
  Bytes m = numberMessage(kObjectData, number);
  if (length) m.insert(m.end(), data, data + length);
  writeReplication(m, true);
}

void GroupNeighbor::refuse(uint64_t number) {
  flags = uint16_t(flags & ~kAnswerAwaited);
  if (isClosed()) return;
  writeReplication(numberMessage(kObjectRefused, number));
  // The count is raised before the comparison, so the choke comes with refusal number kDenyLimit +
  // 1. Refusals made while not serving count too, but stopServing then returns at once.
  if (++denyCount_ > kDenyLimit) stopServing();
  if (replicationOut_) replicationOut_->notifyWhenWritable();
}

void GroupNeighbor::returnOutstanding() {
  // Cleared first, since onFetchFailed asks neighbours for the object again and this one must not
  // be picked.
  flags = uint16_t(flags & ~kServedBy);
  // The loop runs over a copy, with outstanding_ already empty, because the calls it makes can
  // reach the listener and other neighbours.
  RangeSet back;
  back.addAll(&outstanding_);
  outstanding_.clear();
  back.forEachValue(
      [](uint64_t n, void* self) {
        auto* neighbour = static_cast<GroupNeighbor*>(self);
        neighbour->group().onFetchFailed(n, neighbour);
        return true;
      },
      this);
}

// After the neighbour closed: the receiving flow stays while objects asked
// of it are still coming (at least 128 bytes per second), looked at every
// 30 s; then it closes and what is left is fetched elsewhere.
void GroupNeighbor::lingerReplicationIn() {
  if (!replicationIn_) return;
  if (!outstanding_.isEmpty() && replicationIn_->currentRate() >= kLingerRate) {
    if (lingerTimer_) return;
    // The group holds a closed neighbour while it lingers (and ends the
    // lingering when it closes itself).
    if (isClosed()) group_.holdLingering(this);
    // The timer keeps a plain pointer. For a closed neighbour the group's reference keeps it
    // valid, and endLingering cancels the timer before giving that reference up.
    RefObject* self = this;
    lingerTimer_ = group_.getInstance().startTimer(kLingerCheck, 0, [self](uint64_t) {
      auto* n = static_cast<GroupNeighbor*>(self);
      // Reset before the check, or the test for a running timer would return early and no further
      // check would be armed.
      n->lingerTimer_.reset();
      RefObject::retain(n);
      n->lingerReplicationIn();
      RefObject::release(n);
      return false;
    });
    return;
  }
  endLingering();
}

void GroupNeighbor::endLingering() {
  if (lingerTimer_) lingerTimer_->cancel();
  lingerTimer_.reset();
  // releaseLingering below may drop the last other reference.
  RefObject::retain(this);
  if (ReceiveFlow* flow = replicationIn_) {
    // Cleared before the close, so that a close notice for this flow no longer matches in
    // onReplicationInClosed and the flow is released once.
    replicationIn_ = nullptr;
    flow->close();
    RefObject::release(flow);
  }
  returnOutstanding();
  if (isClosed()) {
    group_.manager().unregisterNeighbour(this);
    group_.releaseLingering(this);
  }
  RefObject::release(this);
}

void GroupNeighbor::onReplicationInClosed(ReceiveFlow* flow) {
  // A notice for a flow that was already given up is ignored. When the current flow closes under
  // an open neighbour, its outstanding objects are handed back and the neighbour is closed as
  // well.
  if (flow != replicationIn_) return;
  replicationIn_ = nullptr;
  RefObject::release(flow);
  RefObject::retain(this);
  if (isClosed()) endLingering();
  else {
    returnOutstanding();
    close();
  }
  RefObject::release(this);
}

void GroupNeighbor::closeReplication() {
  if (replicationOut_) replicationOut_->close();
  // Waiting requests are dropped without refusals. They never reached the owner, so the group's
  // request table has no entry for them.
  for (ObjectRequest* r : pendingRequests_) {
    r->done = true;
    RefObject::release(r);
  }
  pendingRequests_.clear();
  flags = uint16_t(flags & ~(kServing | kAnswerAwaited));
  // With a receiving flow the objects may still arrive, so lingerReplicationIn decides when to
  // give up; without one they are handed back now.
  if (replicationIn_) lingerReplicationIn();
  else returnOutstanding();
}

}  // namespace tq::rtmfp
