// Multicast streams: the fragment window, availability, push and fetch of
// the core, and what the publisher and the subscriber add.
#include "net/rtmfp/group/multicast_stream.h"

#include <algorithm>

#include "net/rtmfp/flow/receive_flow.h"
#include "net/rtmfp/flow/send_flow.h"
#include "net/rtmfp/group/group_neighbor.h"
#include "net/rtmfp/group/group_overlay_manager.h"
#include "net/rtmfp/group/group_wire.h"
#include "net/rtmfp/support/vlu.h"

namespace tq::rtmfp {

namespace {
void appendNumberOption(Bytes& out, uint64_t type, uint64_t value) {
  uint8_t v[10];
  putOption(out, type, v, size_t(encodeVlu(value, v)));
}
// The number must fill the whole value: an empty value, or one with bytes left over after the VLU,
// is refused.
bool optionNumber(const OptionView& option, uint64_t* out) {
  return option.length > 0 && decodeVlu64(option.value, out, option.value + option.length) == int(option.length);
}
constexpr uint64_t kOptionAuthorisation = 0, kOptionName = 1, kOptionPush = 2, kOptionWindow = 3, kOptionIdle = 4,
                   kOptionAvailability = 5, kOptionSendToAll = 6, kOptionFetch = 7;
constexpr uint32_t kPushLimitOn = 4;
}  // namespace

// Reads a flags byte, the number as a VLU, the remaining count as a VLU if its flag is set, and
// takes the rest as payload, which may be empty. The payload points into the caller's buffer.
// Number 0 is refused, and outputs may already be written when the result is false.
bool decodeFragmentMessage(const uint8_t* bytes, size_t length, uint8_t* flags, uint64_t* number,
                           uint64_t* remaining, const uint8_t** payload, size_t* payloadLength) {
  if (length < 2) return false;
  const uint8_t* end = bytes + length;
  const uint8_t* p = bytes + 1;
  *flags = bytes[0];
  int n = decodeVlu64(p, number, end);
  if (n <= 0) return false;
  p += n;
  *remaining = 0;
  if (*flags & StreamFragment::kHasRemaining) {
    n = decodeVlu64(p, remaining, end);
    if (n <= 0) return false;
    p += n;
  }
  *payload = p;
  *payloadLength = size_t(end - p);
  return *number != 0;
}

Bytes encodeFragmentMessage(uint8_t flags, uint64_t number, uint64_t remaining, const uint8_t* data, size_t length) {
  Bytes m{flags};
  putVlu(m, number);
  // The decoder looks for this field by the same flag, so a remaining count passed without
  // kHasRemaining is not sent.
  if (flags & StreamFragment::kHasRemaining) putVlu(m, remaining);
  if (length) m.insert(m.end(), data, data + length);
  return m;
}

// ---------------------------------------------------------------- fragments and peers

StreamFragment::~StreamFragment() {
  // The fetch timer's callback holds a bare pointer to this record, so it must not outlive it.
  if (fetchTimer) fetchTimer->cancel();
}

MulticastPeer::MulticastPeer(MulticastStream& stream, GroupNeighbor* neighbor)
    : stream(stream), neighbor(static_cast<GroupNeighbor*>(RefObject::retain(neighbor))) {}

// The peer owns one reference on each of its flows and one on its neighbour, and gives them all
// back here.
MulticastPeer::~MulticastPeer() {
  for (RefObject* f : {static_cast<RefObject*>(controlOut), static_cast<RefObject*>(controlIn),
                       static_cast<RefObject*>(fetchOut), static_cast<RefObject*>(fetchIn)})
    RefObject::releaseIfAny(f);
  RefObject::release(neighbor);
}

bool MulticastPeer::ownsFlow(const Flow* flow) const {
  return flow && (flow == static_cast<const Flow*>(controlOut) || flow == static_cast<const Flow*>(controlIn) ||
                  flow == static_cast<const Flow*>(fetchOut) || flow == static_cast<const Flow*>(fetchIn));
}

uint32_t MulticastPeer::smoothedRtt() const {
  const uint32_t rtt = neighbor->smoothedRtt();
  return rtt == 0xffffffffu ? MulticastStream::kUnknownRtt : rtt;
}

// Prefers this stream's own control flow, then the neighbour's. Without a session to ask, the
// estimate is 3000 ms.
uint32_t MulticastPeer::rtoEstimate() const {
  const Flow* f = controlOut ? static_cast<const Flow*>(controlOut) : neighbor->controlOut();
  return f && f->session() ? f->session()->rtoEstimate : 3000;
}

void MulticastPeer::close() {
  if (closed) return;
  // Set before the flows are closed, so a nested close() returns at once. The reference taken next
  // is needed because onPeerClosed() releases the stream's own reference to this peer.
  closed = true;
  RefObject::retain(this);
  for (Flow* f : {static_cast<Flow*>(controlOut), static_cast<Flow*>(controlIn), static_cast<Flow*>(fetchOut),
                  static_cast<Flow*>(fetchIn)})
    if (f) f->close();
  stream.onPeerClosed(this);
  RefObject::release(this);
}

// ---------------------------------------------------------------- the core

MulticastStream::MulticastStream(GroupOverlay& group, bool publisher)
    : group_(group), isPublisher_(publisher) {
  // A slot is a fragment number modulo 8. The random start lets members begin asking for pushes at
  // different slots.
  pushSlot_ = uint8_t(group.manager().randomInteger() % 8);
}

MulticastStream::~MulticastStream() {
  // Timer callbacks carry a bare pointer to the stream, so each pending one is cancelled before
  // the memory goes.
  for (TimerHandle* t : {&windowTimer_, &relayTimer_, &fetchTimer_, &availabilityTimer_, &pushTimer_, &idleTimer_,
                         &teardownTimer_})
    if (*t) (*t)->cancel();
  for (auto& [n, f] : window_) RefObject::release(f);
  for (auto& [id, p] : peers_) RefObject::release(p);
}

// Starts a one-shot timer that runs a member function. The callback takes a reference just for the
// length of the pass, since the pass may close the stream and drop the last other one. A pending
// timer does not keep the stream alive. Each pass resets its own handle first, because a set
// handle means "already scheduled" elsewhere.
TimerHandle MulticastStream::after(uint32_t delay, void (MulticastStream::*pass)()) {
  RefObject* self = this;
  return group_.getInstance().startTimer(delay, 0, [self, pass](uint64_t) {
    auto* s = static_cast<MulticastStream*>(self);
    RefObject::retain(s);
    (s->*pass)();
    RefObject::release(s);
    return false;
  });
}

void MulticastStream::restart(TimerHandle& timer, uint32_t delay, void (MulticastStream::*pass)()) {
  if (timer) timer->cancel();
  timer.reset();
  // On a closed stream the old timer is still cancelled, but no new one starts.
  if (!closed_) timer = after(delay, pass);
}

StreamFragment* MulticastStream::fragment(uint64_t number) const {
  auto it = window_.find(number);
  return it == window_.end() ? nullptr : it->second;
}

// Returns the record for a number, creating an empty one for a fragment that is announced or
// arriving. An existing record is returned even behind the delivery point. A new one is refused
// there, for number 0 and after close, so the subtraction below cannot wrap.
StreamFragment* MulticastStream::findOrCreate(uint64_t number) {
  if (StreamFragment* f = fragment(number)) return f;
  if (closed_ || number < nextToDeliver_ || number == 0) return nullptr;
  // Far past the delivery point: taking it would let the trim below drop
  // every fragment really on its way.
  if (number - nextToDeliver_ > kWindowFragments) {
    ++counters_.refusedAhead;
    return nullptr;
  }
  auto* f = new StreamFragment(number, group_.getInstance().now());
  window_.emplace(number, f);
  // A record without a push source behind it makes the next rotation pass ask a peer for one more
  // slot.
  wantPushSource_ = true;
  return f;
}

// Removes records from the lowest number up and withdraws them from what is announced as held. It
// leaves windowStart_ and nextToDeliver_ alone, so callers move those themselves.
void MulticastStream::dropThrough(uint64_t number) {
  while (!window_.empty() && window_.begin()->first <= number) {
    StreamFragment* f = window_.begin()->second;
    window_.erase(window_.begin());
    // Someone else may still hold a reference to the record, so the timer is cancelled here and
    // not left to the destructor.
    if (f->fetchTimer) f->fetchTimer->cancel();
    f->fetchTimer.reset();
    RefObject::release(f);
  }
  if (number >= 1) available_.removeRange(0, number);
}

// Bounds the window by count. With W for kWindowFragments and W + 10 the highest number seen,
// numbers through 10 are dropped and both marks move to at least 11, whether or not those
// fragments were delivered. A sparse window with at most W records is left alone.
void MulticastStream::trimWindow() {
  if (highestSeen_ <= kWindowFragments || window_.size() <= kWindowFragments) return;
  const uint64_t through = highestSeen_ - kWindowFragments;
  size_t before = window_.size();
  dropThrough(through);
  counters_.windowTrims += before - window_.size();
  if (windowStart_ <= through) windowStart_ = through + 1;
  if (nextToDeliver_ <= through) nextToDeliver_ = through + 1;
}

void MulticastStream::moveToBack(std::deque<MulticastPeer*>& order, MulticastPeer* peer) {
  auto it = std::find(order.begin(), order.end(), peer);
  // A peer that closed meanwhile is no longer in the list and must not be put back.
  if (it == order.end()) return;
  order.erase(it);
  order.push_back(peer);
}

void MulticastStream::moveToFront(std::deque<MulticastPeer*>& order, MulticastPeer* peer) {
  auto it = std::find(order.begin(), order.end(), peer);
  if (it == order.end()) return;
  order.erase(it);
  order.push_front(peer);
}

// Opens a peer for each ready ring neighbour. Repeating it is harmless, since peerFor() returns
// existing peers. The flag it sets is what lets onNewNeighbor() add later arrivals.
void MulticastStream::joinPeers() {
  if (!isOpen()) return;
  peersJoined_ = true;
  for (GroupNeighbor* n : std::vector<GroupNeighbor*>(group_.ringNeighbours())) {
    if (closed_) break;
    peerFor(n, true);
  }
}

void MulticastStream::onNewNeighbor(GroupNeighbor* neighbor) {
  if (isOpen() && peersJoined_) peerFor(neighbor, true);
}

// Finds the stream's peer for a neighbour or builds one. The peer enters the map and every list
// before its control flow opens, because a failed open closes it and onPeerClosed() then has to
// find and remove it. Null means there is no usable peer.
MulticastPeer* MulticastStream::peerFor(GroupNeighbor* neighbor, bool create) {
  auto it = peers_.find(neighbor->id());
  if (it != peers_.end()) return it->second;
  if (!create || !isOpen() || neighbor->isClosed() || !neighbor->isReady()) return nullptr;
  auto* peer = new MulticastPeer(*this, neighbor);
  peers_.emplace(neighbor->id(), peer);
  allPeers_.push_back(peer);
  availabilityRound_.push_back(peer);
  // New peers go to the front here and in fetchCandidates_, so they are considered first for the
  // next push slot and the next fetch.
  pushRotation_.push_front(peer);
  fetchCandidates_.push_front(peer);
  neighbor->addStreamPeer(peer);
  // The map's reference disappears if the open fails. This one keeps isClosed() readable
  // afterwards.
  RefObject::retain(peer);
  if (openControlOut(peer)) sendAvailability(peer);
  const bool gone = peer->isClosed();
  RefObject::release(peer);
  return gone ? nullptr : peer;
}

// Opens the outgoing control flow, tied to the neighbour's incoming one. If that is absent, there
// are no parameters or the open fails, the peer is closed.
bool MulticastStream::openControlOut(MulticastPeer* peer) {
  if (peer->controlOut) return true;
  GroupNeighbor* n = peer->neighbor;
  if (parameters_.empty() || !n->controlIn()) {
    peer->close();
    return false;
  }
  SendFlow* out =
      group_.manager().openGroupFlow(kSignatureNumberStreamControl, n->controlIn(), n->peerKey(), {}, 1, n->id());
  if (!out) {
    peer->close();
    return false;
  }
  out->setKind(kFlowStreamControl);
  out->setReturnAssociation(n->controlIn());
  out->setRateWindow(flowWindow_);
  peer->controlOut = out;
  group_.manager().registerStreamFlow(n, out);
  // The parameters must be the first message: onSubscribeFlow() reads the stream's name from it
  // and refuses a flow that begins with another kind.
  out->write(parameters_.data(), parameters_.size());
  return true;
}

// Opens, on first use, the flow that carries both pushed and requested fragments. It is tied to
// the peer's incoming control flow, so until that has arrived the result is null and callers skip
// the peer.
SendFlow* MulticastStream::fetchFlow(MulticastPeer* peer) {
  if (peer->fetchOut || peer->closed || !peer->controlIn) return peer->fetchOut;
  GroupNeighbor* n = peer->neighbor;
  SendFlow* out =
      group_.manager().openGroupFlow(kSignatureNumberStreamFetch, peer->controlIn, n->peerKey(), {}, 1, n->id());
  if (!out) return nullptr;
  out->setKind(kFlowStreamFetch);
  out->setReturnAssociation(peer->controlIn);
  out->setRateWindow(flowWindow_);
  peer->fetchOut = out;
  return out;
}

// Accepts a neighbour's subscription. The peer may already exist because this side opened first;
// in that case the flow fills the missing incoming half and openControlOut() just returns true.
bool MulticastStream::attachControlIn(GroupNeighbor* neighbor, ReceiveFlow* flow) {
  if (!isOpen()) return false;
  MulticastPeer* peer = peerFor(neighbor, true);
  if (!peer || peer->controlIn) return false;  // a second control flow is closed
  peer->controlIn = static_cast<ReceiveFlow*>(RefObject::retain(flow));
  flow->setKind(kFlowStreamControl);
  flow->setRateWindow(flowWindow_);
  return openControlOut(peer);
}

void MulticastStream::writeControl(MulticastPeer* peer, const Bytes& message) {
  if (peer->controlOut && !peer->closed) peer->controlOut->write(message.data(), message.size());
}

// Writes the highest held number, then a bitmap in which bit i stands for top - 1 - i. Holding 3,
// 5, 6 and 8 gives top 8 and bits 4, 2 and 1, the single byte 0x16. Numbers below windowStart are
// left out, and an empty set is written as top 0.
Bytes encodeAvailability(const RangeSet& available, uint64_t windowStart) {
  RangeSet held;
  held.addAll(&available);
  if (windowStart > 0) held.removeRange(0, windowStart - 1);
  Bytes m{MulticastStream::kAvailability};
  if (held.isEmpty()) {
    putVlu(m, 0);
    return m;
  }
  const uint64_t top = held.highest();
  putVlu(m, top);
  // Limits the bitmap to kMaxAvailabilityNumbers bits below top. Older numbers are not announced.
  const uint64_t low = top > MulticastStream::kMaxAvailabilityNumbers ? top - MulticastStream::kMaxAvailabilityNumbers : 0;
  Bytes bitmap;
  for (int32_t p = held.ranges().lastPosition(); p > 0; p = held.ranges().previous(p)) {
    const auto* r = static_cast<const Range*>(held.ranges().itemAt(p));
    if (r->end < low) break;
    // Stops at top - 1, since top itself is already sent as the leading number.
    const uint64_t from = std::max(r->start, low), to = std::min(r->end, top - 1);
    for (uint64_t n = from; n <= to && r->start < top; ++n) {
      const uint64_t bit = top - 1 - n;
      // The bitmap grows just to the byte of the lowest held number, and the reader takes absent
      // bits as not held.
      if (bitmap.size() <= bit / 8) bitmap.resize(bit / 8 + 1, 0);
      bitmap[bit / 8] |= uint8_t(1u << (bit % 8));
    }
  }
  m.insert(m.end(), bitmap.begin(), bitmap.end());
  return m;
}

void MulticastStream::sendAvailability(MulticastPeer* peer) {
  // receivedCount_ serves as a version number for the held set: equal counts mean this peer has
  // already been told everything.
  if (!peer->controlOut || peer->closed || receivedCount_ == peer->availabilitySent) return;
  writeControl(peer, encodeAvailability(available_, peer->theirWindowStart));
  peer->availabilitySent = receivedCount_;
}

// Tells peers what is held. With sendToAll_ all of them hear at once. Otherwise one peer that is
// behind is served per period and moves to the back, so three such peers take three periods.
void MulticastStream::availabilityPass() {
  availabilityTimer_.reset();
  if (closed_) return;
  if (sendToAll_) {
    for (MulticastPeer* p : std::vector<MulticastPeer*>(allPeers_)) sendAvailability(p);
    // receiveFragment() starts the timer again.
    return;  // until new fragments arrive
  }
  bool pending = false;
  for (size_t i = 0; i < availabilityRound_.size(); ++i) {
    MulticastPeer* p = availabilityRound_[i];
    if (!p->controlOut || p->availabilitySent == receivedCount_) continue;
    sendAvailability(p);
    // Changes the list being indexed, so the loop has to stop after it, as it does.
    moveToBack(availabilityRound_, p);
    pending = true;
    break;
  }
  // Runs again while some peer with a control flow is behind; otherwise the timer stays off until
  // the next fragment.
  for (MulticastPeer* p : availabilityRound_) pending |= p->controlOut && p->availabilitySent != receivedCount_;
  if (pending) availabilityTimer_ = after(availabilityPeriod_, &MulticastStream::availabilityPass);
}

void MulticastStream::onControlMessage(MulticastPeer* peer, const uint8_t* message, size_t length) {
  if (peer->closed || closed_ || length == 0) return;
  const uint8_t* end = message + length;
  // Handling a message can close the stream. The reference keeps it alive to the end of the
  // switch.
  RefObject::retain(this);
  switch (message[0]) {
    case kAvailability: {
      uint64_t top = 0;
      const int n = decodeVlu64(message + 1, &top, end);
      if (n <= 0) break;
      // An announcement replaces the earlier one and is not merged with it, so numbers the peer
      // has dropped disappear.
      peer->theirHas.clear();
      if (top > 0) {
        // Bit i stands for top - 1 - i: walk the bits from the last so the
        // numbers come in rising order, and add each run of set bits as one
        // range at the end of the set.
        const uint8_t* bits = message + 1 + n;
        // Capped at top so that top - 1 - i cannot go below 0. For top 8 and byte 0x16 the walk
        // meets 3, 5 and 6, adds the ranges 3-3 and 5-6, and then 8.
        const uint64_t bitCount = std::min<uint64_t>(uint64_t(end - bits) * 8, top);
        bool inRun = false;
        uint64_t runStart = 0;
        for (uint64_t i = bitCount; i-- > 0;) {
          const bool set = bits[i / 8] & (1u << (i % 8));
          const uint64_t number = top - 1 - i;
          if (set && !inRun) inRun = true, runStart = number;
          if (!set && inRun) {
            peer->theirHas.addRange(runStart, number - 1);
            inRun = false;
          }
        }
        if (inRun) peer->theirHas.addRange(runStart, top - 1);
        peer->theirHas.add(top);
      }
      // A separate copy, so that changes to the peer's set while the announcement is handled do
      // not affect the walk.
      RangeSet announced;
      announced.addAll(&peer->theirHas);
      onAvailability(peer, announced);
      break;
    }
    case kPushRequest:
      // The new mask replaces the old one and may have any length. An empty one stops pushes to
      // this peer.
      peer->theirPushMask.assign(message + 1, end);
      break;
    case kWindowStart: {
      uint64_t start = 0;
      if (decodeVlu64(message + 1, &start, end) <= 0) break;
      peer->theirWindowStart = start;
      // A count that differs from receivedCount_ gets past the check in sendAvailability(). The
      // held set may be unchanged, but the part above the new start is not what was sent before.
      peer->availabilitySent = receivedCount_ + 1;  // whatever was sent, send again
      sendAvailability(peer);
      break;
    }
    case kFetchRequest: {
      uint64_t number = 0;
      if (decodeVlu64(message + 1, &number, end) <= 0) break;
      StreamFragment* f = fragment(number);
      // A request for a fragment without data gets no answer; the asking side's fetch timer moves
      // it on to another holder.
      if (!f || !f->hasData) break;
      if (SendFlow* out = fetchFlow(peer)) {
        const Bytes m = encodeFragmentMessage(f->flags, f->number, f->remaining, f->data.data(), f->data.size());
        if (out->write(m.data(), m.size())) {
          ++counters_.fragmentsRequestedByPeers;
          counters_.bytesRequestedByPeers += f->data.size();
        }
      }
      break;
    }
    default:
      break;
  }
  RefObject::release(this);
}

// Records who holds which fragments and arranges to fetch the missing ones. Numbers behind the
// delivery point are removed first. A null peer means the announcement is local, which creates
// records without adding a holder.
void MulticastStream::onAvailability(MulticastPeer* peer, const RangeSet& set) {
  RangeSet fresh;
  fresh.addAll(&set);
  if (nextToDeliver_ > 0) fresh.removeRange(0, nextToDeliver_ - 1);
  if (fresh.isEmpty() || closed_) return;
  joinPeers();
  // joinPeers() may have closed the announcing peer, which must then not be entered as a holder.
  if (peer && peer->closed) return;
  std::vector<uint64_t> numbers;
  fresh.forEachValue(
      [](uint64_t n, void* out) {
        static_cast<std::vector<uint64_t>*>(out)->push_back(n);
        return true;
      },
      &numbers);
  // Goes from the highest number down, so once one lies behind the delivery point the rest do too
  // and the loop can stop.
  for (auto it = numbers.rbegin(); it != numbers.rend(); ++it) {
    StreamFragment* f = findOrCreate(*it);
    if (!f) {
      if (*it < nextToDeliver_) break;
      continue;  // too far ahead: counted, the rest may still be near
    }
    highestSeen_ = std::max(highestSeen_, f->number);
    // A first announcement waits one fetch period before anything is requested, which leaves time
    // for the fragment to be pushed. A publisher has nothing to fetch.
    if (!isPublisher() && !fetchTimer_ && !f->hasData && f->holders.empty())
      fetchTimer_ = after(fetchPeriod_, &MulticastStream::fetchPass);
    // A fragment given up on has a chance again with a holder not yet asked.
    if (peer && f->gaveUpOnPeers && !f->hasData && !f->asked.count(peer) && !f->holders.count(peer)) {
      f->gaveUpOnPeers = false;
      if (!fetchTimer_ && !isPublisher()) fetchTimer_ = after(1, &MulticastStream::fetchPass);
    }
    if (peer) f->holders.insert(peer);
  }
  trimWindow();
}

bool MulticastStream::onFetchFlow(MulticastPeer* peer, ReceiveFlow* flow) {
  // One incoming fetch flow per peer; a second is refused. The flow is kept only after accept()
  // succeeds.
  if (peer->fetchIn || closed_ || peer->closed) return false;
  if (!flow->accept(kFetchCapacity, peer->neighbor->id(), 1)) return false;
  flow->setRateWindow(flowWindow_);
  peer->fetchIn = static_cast<ReceiveFlow*>(RefObject::retain(flow));
  return true;
}

void MulticastStream::onFragmentMessage(MulticastPeer* peer, const uint8_t* bytes, size_t length) {
  uint8_t flags;
  uint64_t number, remaining;
  const uint8_t* payload;
  size_t n;
  if (!decodeFragmentMessage(bytes, length, &flags, &number, &remaining, &payload, &n)) return;
  receiveFragment(peer, flags, number, remaining, payload, n);
}

void MulticastStream::startWindowTimers() {
  if (!windowTimer_) windowTimer_ = after(windowDuration_, &MulticastStream::windowPass);
  // Runs relayMargin_ later than the delivery window, so a fragment stays available to peers for a
  // while after it is due for delivery.
  if (!relayTimer_) relayTimer_ = after(windowDuration_ + relayMargin_, &MulticastStream::relayPass);
}

// The single entry for fragments: pushed, fetched, supplied locally or published here, the last
// two with a null peer. Returns 0 for new data, 1 for a duplicate and -1 when refused. A publisher
// refuses fragments that come from peers.
int MulticastStream::receiveFragment(MulticastPeer* peer, uint8_t flags, uint64_t number, uint64_t remaining,
                                     const uint8_t* data, size_t length) {
  if (closed_ || (isPublisher() && peer)) return -1;
  startWindowTimers();
  StreamFragment* f = findOrCreate(number);
  if (!f) return -1;
  // Trimming, delivery or the listener may remove the record from the window while it is still
  // used below.
  RefObject::retain(f);
  bool answeredFetch = false;
  if (peer) {
    f->holders.insert(peer);
    // The awaited peer has delivered. Its timeout is cancelled, and it moves to the front so that
    // the next fetch tries it first.
    if (f->fetchPeer == peer) {
      answeredFetch = true;
      if (f->fetchTimer) f->fetchTimer->cancel();
      f->fetchTimer.reset();
      f->fetchPeer = nullptr;
      moveToFront(fetchCandidates_, peer);
    }
  }
  if (f->hasData) {
    ++counters_.duplicates;
    // A duplicate that was not requested from this peer must be a push. Its slot is switched off
    // there: fragment 13 is slot 13 % 8 = 5, so bit 0x20 is cleared and the new mask sent.
    if (peer && !f->asked.count(peer)) {
      // A push this end did not need: stop that slot.
      moveToBack(pushRotation_, peer);
      const uint8_t bit = uint8_t(1u << (number % 8));
      if (peer->ourPushMask & bit) {
        peer->ourPushMask = uint8_t(peer->ourPushMask & ~bit);
        sendPushMask(peer);
      }
    }
    RefObject::release(f);
    return 1;
  }
  f->hasData = true;
  f->flags = flags;
  f->remaining = remaining;
  f->data.assign(data, data + length);
  if (peer) {
    // asked also covers an answer that arrives after its timeout, which still counts as requested
    // and not as pushed.
    if (answeredFetch || f->asked.count(peer)) {
      ++counters_.fragmentsRequestedFromPeers;
      counters_.bytesRequestedFromPeers += length;
    } else {
      ++counters_.fragmentsPushedFromPeers;
      counters_.bytesPushedFromPeers += length;
    }
  }
  // Makes every peer's availabilitySent out of date, so the next availability pass has something
  // to send.
  ++receivedCount_;
  wantPushSource_ = true;
  available_.add(number);
  lastReceived_ = group_.getInstance().now();
  highestSeen_ = std::max(highestSeen_, number);
  if (!availabilityTimer_) availabilityTimer_ = after(availabilityPeriod_, &MulticastStream::availabilityPass);
  // The random 0 to 99 ms keeps members from rotating in step.
  if (!pushTimer_) pushTimer_ = after(kPushRotation + group_.manager().randomInteger() % 100,
                                      &MulticastStream::pushRotationPass);
  joinPeers();
  // Passing the fragment on comes before the listener and delivery, either of which may end or
  // close the stream.
  push(f);
  // active_ is false for a subscriber that has not started. It still stores and relays fragments
  // but reports none.
  if (active_ && !closed_)
    group_.listener().onStreamFragment(&group_, group_.getListenerContext(), this, owner, number);
  trimWindow();
  if (!closed_) deliver(f);
  RefObject::release(f);
  return 0;
}

void MulticastStream::sendPushMask(MulticastPeer* peer) {
  writeControl(peer, Bytes{kPushRequest, peer->ourPushMask});
}

// Whether the set holds n, looked for from its highest range down: a
// fragment being pushed lies near the top of what a peer announced.
static bool holdsNearTop(const RangeSet& set, uint64_t n) {
  const ObjectList& ranges = set.ranges();
  for (int32_t p = ranges.lastPosition(); p > 0; p = ranges.previous(p)) {
    const auto* r = static_cast<const Range*>(ranges.itemAt(p));
    // The walk goes downwards, so a range ending below n means no later one can contain it.
    if (r->end < n) return false;
    if (r->start <= n) return true;
  }
  return false;
}

// Offers a new fragment to peers that asked for its slot and have not announced it. Peers whose
// window starts beyond it, or whose mask is empty, are skipped.
void MulticastStream::push(StreamFragment* f) {
  if (pushLimit_ == 0) return;
  uint32_t pushes = 0;
  for (MulticastPeer* p : std::vector<MulticastPeer*>(allPeers_)) {
    if (p->closed || f->number < p->theirWindowStart || holdsNearTop(p->theirHas, f->number)) continue;
    const uint64_t bits = uint64_t(p->theirPushMask.size()) * 8;
    if (bits == 0) continue;
    // The mask repeats over its own length: with the single byte 0x24, fragment 13 matches bit 5
    // and is sent, while 14 maps to bit 6 and is not.
    const uint64_t bit = f->number % bits;
    if (!(p->theirPushMask[bit / 8] & (1u << (bit % 8)))) continue;
    SendFlow* out = fetchFlow(p);
    if (!out) continue;
    const Bytes m = encodeFragmentMessage(f->flags, f->number, f->remaining, f->data.data(), f->data.size());
    MessageLimits limits;
    // The clamp keeps the sum within int32_t. The limits are left off for an end-of-stream
    // fragment, which subscribers need in order to learn that the stream is over.
    limits.unsent = int32_t(std::min<uint32_t>(p->smoothedRtt(), 1u << 30) + 1000);
    limits.sent = -1;
    out->write(m.data(), m.size(), (f->flags & StreamFragment::kEndOfStream) ? nullptr : &limits);
    ++counters_.fragmentsPushedToPeers;
    counters_.bytesPushedToPeers += f->data.size();
    if (++pushes > pushLimit_) break;
  }
}

// Asks one more peer for one more slot per pass, and does so only if a new fragment has set
// wantPushSource_. Slots therefore spread over peers one at a time, and receiveFragment() takes
// back those that bring duplicates.
void MulticastStream::pushRotationPass() {
  pushTimer_.reset();
  if (closed_) return;
  if (wantPushSource_) {
    const uint8_t bit = uint8_t(1u << pushSlot_);
    for (MulticastPeer* p : std::deque<MulticastPeer*>(pushRotation_)) {
      if (p->closed || !p->controlOut || (p->ourPushMask & bit)) continue;
      p->ourPushMask |= bit;
      sendPushMask(p);
      wantPushSource_ = false;
      moveToBack(pushRotation_, p);
      // Advances only when a slot was placed, wrapping from 7 to 0. If no peer could take it, the
      // same slot is tried on the next pass.
      pushSlot_ = uint8_t((pushSlot_ + 1) % 8);
      break;
    }
  }
  pushTimer_ = after(kPushRotation + group_.manager().randomInteger() % 100, &MulticastStream::pushRotationPass);
}

// Requests overdue fragments from the delivery point on. Those already awaited from a peer are
// left to their own timer, and those given up on wait for a new holder.
void MulticastStream::fetchPass() {
  fetchTimer_.reset();
  if (closed_ || isPublisher()) return;
  const uint64_t now = group_.getInstance().now();
  uint64_t due = UINT64_MAX;
  std::vector<StreamFragment*> ready;
  for (auto it = window_.lower_bound(nextToDeliver_); it != window_.end(); ++it) {
    StreamFragment* f = it->second;
    if (f->hasData || f->gaveUpOnPeers || f->fetchPeer) continue;
    // Up to 20 ms early counts as due, so records created close together share a pass: with a
    // period of 100, a fragment is ready 80 ms after creation.
    const uint64_t at = f->created + fetchPeriod_ - std::min<uint64_t>(fetchPeriod_, 20);
    if (now >= at) ready.push_back(static_cast<StreamFragment*>(RefObject::retain(f)));
    else due = std::min(due, at);
  }
  // Fetching is kept apart from the walk above because fetch() can call the listener, which may
  // change window_.
  for (StreamFragment* f : ready) {
    if (!closed_) fetch(f);
    RefObject::release(f);
  }
  if (!closed_ && due != UINT64_MAX && !fetchTimer_)
    fetchTimer_ = after(uint32_t(std::max<uint64_t>(1, due - now)), &MulticastStream::fetchPass);
}

// How long a fetch waits for its answer: a second and twice the session's
// retransmission estimate, but no more than kMaxFetchWait, so that a
// neighbour whose session is backed up does not hold a fragment until the
// window gives up on it.
uint32_t MulticastStream::fetchWait(const MulticastPeer* p) const {
  // The estimate is capped before doubling so the sum fits in 32 bits. An estimate of 3000 gives
  // 7000 ms, or maxFetchWait_ if that is less.
  return std::min<uint32_t>(1000 + 2 * std::min<uint32_t>(p->rtoEstimate(), 1u << 30), maxFetchWait_);
}

// Asks one holder for the fragment, or gives up on peers. The last serverMargin_ of its window is
// kept for the listener's fallback: with a window of 8000 and a margin of 2000, peers are asked
// until the record is 6000 ms old.
void MulticastStream::fetch(StreamFragment* f) {
  const uint64_t now = group_.getInstance().now();
  const uint64_t deadline = f->created + windowDuration_;
  if (now + serverMargin_ < deadline) {
    for (MulticastPeer* p : std::deque<MulticastPeer*>(fetchCandidates_)) {
      if (p->closed || !f->holders.count(p) || !p->controlOut) continue;
      // An answer could not arrive before the deadline, so a closer holder is looked for.
      if (now + p->smoothedRtt() >= deadline) continue;
      Bytes m{kFetchRequest};
      putVlu(m, f->number);
      MessageLimits limits;
      limits.unsent = 1000;
      limits.sent = -1;
      // If the request cannot be written, the next candidate is tried.
      if (!p->controlOut->write(m.data(), m.size(), &limits)) continue;
      f->asked.insert(p);
      f->fetchPeer = p;
      ++counters_.fetchesSent;
      RefObject* record = f;
      RefObject* self = this;
      // The callback holds bare pointers, so dropping the record cancels this timer. Both objects
      // are retained while the timeout runs, since it may ask the listener and close the stream.
      f->fetchTimer = group_.getInstance().startTimer(fetchWait(p), 0, [self, record](uint64_t) {
        auto* s = static_cast<MulticastStream*>(self);
        auto* fr = static_cast<StreamFragment*>(record);
        fr->fetchTimer.reset();
        RefObject::retain(s);
        RefObject::retain(fr);
        s->onFetchTimeout(fr);
        RefObject::release(fr);
        RefObject::release(s);
        return false;
      });
      // The next fetch, including a retry of this fragment, tries the other holders first.
      moveToBack(fetchCandidates_, p);
      return;
    }
  }
  // Keeps fetchPass() away from this record until onAvailability() reports a holder that has not
  // been asked.
  f->gaveUpOnPeers = true;
  ++counters_.givenUp;
  if (active_ && serverMargin_ && serverFallback())
    group_.listener().onServerFetch(&group_, group_.getListenerContext(), this, owner, f->number);
}

// Runs when the wait expires and also when the awaited peer closes. fetchPeer is cleared first so
// another holder can take over. A record that has left the window is not requested again.
void MulticastStream::onFetchTimeout(StreamFragment* f) {
  MulticastPeer* p = f->fetchPeer;
  f->fetchPeer = nullptr;
  if (p) moveToBack(fetchCandidates_, p);
  if (!closed_ && !f->hasData && window_.count(f->number)) fetch(f);
}

// Moves the delivery point past number, handing over what is complete and skipping what is not. It
// finishes even if deliver() does nothing, as with a subscriber that has not started.
void MulticastStream::forceDeliveryTo(uint64_t number) {
  while (!closed_ && nextToDeliver_ <= number) {
    const uint64_t before = nextToDeliver_;
    deliver(nullptr);
    if (nextToDeliver_ > number || closed_) break;
    if (nextToDeliver_ == before) {
      // Waiting on a missing fragment or an incomplete message: skip to the
      // next record.
      auto it = window_.upper_bound(nextToDeliver_);
      // Stuck at 5 with the next record at 7, delivery resumes at 7. Without a later record it
      // goes to number + 1, and it does not go beyond that.
      nextToDeliver_ = it == window_.end() ? number + 1 : std::min(it->first, number + 1);
      ++counters_.windowForced;
    }
  }
}

// Enforces the delivery deadline. It searches from the highest number down for a fragment with
// data whose window has run out, then forces delivery through it, so gaps below it are given up.
void MulticastStream::windowPass() {
  windowTimer_.reset();
  if (closed_) return;
  const uint64_t now = group_.getInstance().now();
  for (auto it = window_.rbegin(); it != window_.rend(); ++it) {
    StreamFragment* f = it->second;
    if (!f->hasData) continue;
    if (f->created + windowDuration_ <= now) {
      if (f->number >= nextToDeliver_) forceDeliveryTo(f->number);
      // Must leave the loop here: forced delivery calls the listener, which may have emptied the
      // window.
      break;
    }
  }
  if (closed_) return;
  uint64_t next = windowDuration_;
  // The body runs once, for the first record not yet delivered; its expiry sets the next run.
  for (auto it = window_.lower_bound(nextToDeliver_); it != window_.end(); ++it) {
    const uint64_t leaves = it->second->created + windowDuration_;
    next = leaves > now ? leaves - now : 1;
    break;
  }
  windowTimer_ = after(uint32_t(std::max<uint64_t>(next, 1)), &MulticastStream::windowPass);
}

// Drops delivered fragments once they are older than the window plus the relay margin, such as
// 10000 ms for 8000 and 2000. The first record that is too young or undelivered ends the walk.
void MulticastStream::relayPass() {
  relayTimer_.reset();
  if (closed_) return;
  const uint64_t now = group_.getInstance().now();
  const uint64_t keep = uint64_t(windowDuration_) + relayMargin_;
  uint64_t through = 0;
  for (auto& [n, f] : window_) {
    if (n >= nextToDeliver_ || f->created + keep > now) break;
    // A held end-of-stream fragment does not advance the mark itself, so as the last record it
    // stays available to peers that still need it.
    if (!(f->flags & StreamFragment::kEndOfStream) || !f->hasData) through = n;
  }
  if (through) {
    dropThrough(through);
    windowStart_ = std::max(windowStart_, through + 1);
    nextToDeliver_ = std::max(nextToDeliver_, windowStart_);
  }
  uint64_t next = keep;
  if (!window_.empty()) {
    const uint64_t leaves = window_.begin()->second->created + keep;
    next = leaves > now ? leaves - now : 1;
  }
  relayTimer_ = after(uint32_t(std::max<uint64_t>(next, 1)), &MulticastStream::relayPass);
}

void MulticastStream::onPeerClosed(MulticastPeer* peer) {
  auto it = peers_.find(peer->neighbor->id());
  // Tells whether this very peer is still registered, so the clean-up and the release at the end
  // happen once.
  if (it == peers_.end() || it->second != peer) return;
  peers_.erase(it);
  peer->neighbor->removeStreamPeer(peer);
  group_.manager().unregisterStreamFlow(peer->controlOut);
  std::vector<StreamFragment*> waiting;
  for (auto& [n, f] : window_) {
    f->holders.erase(peer);
    f->asked.erase(peer);
    if (f->fetchPeer == peer) waiting.push_back(static_cast<StreamFragment*>(RefObject::retain(f)));
  }
  // The lists hold bare pointers, so the peer must leave all of them before its reference is
  // released below.
  allPeers_.erase(std::remove(allPeers_.begin(), allPeers_.end(), peer), allPeers_.end());
  for (auto* order : {&pushRotation_, &fetchCandidates_, &availabilityRound_})
    order->erase(std::remove(order->begin(), order->end(), peer), order->end());
  // Fragments awaited from this peer are requested elsewhere at once. This follows the removals so
  // that fetch() cannot choose the closed peer again.
  for (StreamFragment* f : waiting) {
    if (f->fetchTimer) f->fetchTimer->cancel();
    f->fetchTimer.reset();
    onFetchTimeout(f);
    RefObject::release(f);
  }
  if (!closed_) restart(pushTimer_, 0, &MulticastStream::pushRotationPass);
  RefObject::release(peer);
}

// Sums current rates over all peers: index 0 is fetch out, 1 control out, 2 fetch in and 3 control
// in.
void MulticastStream::rates(double out[4]) const {
  for (int i = 0; i < 4; ++i) out[i] = 0;
  for (const auto& [id, p] : peers_) {
    if (p->fetchOut) out[0] += p->fetchOut->currentRate();
    if (p->controlOut) out[1] += p->controlOut->currentRate();
    if (p->fetchIn) out[2] += p->fetchIn->currentRate();
    if (p->controlIn) out[3] += p->controlIn->currentRate();
  }
}

void MulticastStream::setWindowDuration(uint32_t ms) {
  windowDuration_ = std::max(ms, kMinWindowDuration);
  // A running timer was set for the old duration. Running its pass at once works out the next
  // expiry anew; a timer that is not running stays off.
  if (windowTimer_) restart(windowTimer_, 0, &MulticastStream::windowPass);
  if (relayTimer_) restart(relayTimer_, 0, &MulticastStream::relayPass);
}
void MulticastStream::setRelayMargin(uint32_t ms) {
  relayMargin_ = ms;
  if (relayTimer_) restart(relayTimer_, 0, &MulticastStream::relayPass);
}
void MulticastStream::setIdleTimeout(uint32_t ms) { idleTimeout_ = ms; }
void MulticastStream::setAvailabilityPeriod(uint32_t ms) {
  availabilityPeriod_ = ms;
  if (availabilityTimer_) restart(availabilityTimer_, 0, &MulticastStream::availabilityPass);
}
void MulticastStream::setFetchPeriod(uint32_t ms) {
  fetchPeriod_ = ms;
  if (fetchTimer_) restart(fetchTimer_, 0, &MulticastStream::fetchPass);
}

// Moves the start of the window forward, never back. Fixing it at 10 drops everything through 9
// and makes 10 the earliest number to deliver.
void MulticastStream::fixWindowStart(uint64_t number) {
  windowStartFixed_ = true;
  if (number <= windowStart_) return;
  if (number > 1) dropThrough(number - 1);
  windowStart_ = number;
  nextToDeliver_ = std::max(nextToDeliver_, number);
}

// Closes the stream after a delay, during which peers can still fetch its last fragments. Further
// calls do not extend the delay.
void MulticastStream::beginTeardown() {
  if (!teardownTimer_) teardownTimer_ = after(kTeardown, &MulticastStream::close);
}

void MulticastStream::close() {
  if (closed_) return;
  RefObject::retain(this);
  // Set first, so that a nested close() returns and the closing peers neither restart timers nor
  // cause new fetches.
  closed_ = true;
  active_ = false;
  for (TimerHandle* t : {&windowTimer_, &relayTimer_, &fetchTimer_, &availabilityTimer_, &pushTimer_, &idleTimer_,
                         &teardownTimer_}) {
    if (*t) (*t)->cancel();
    t->reset();
  }
  std::vector<MulticastPeer*> peers;
  for (auto& [id, p] : peers_) peers.push_back(static_cast<MulticastPeer*>(RefObject::retain(p)));
  // Peers close before the window is released, because onPeerClosed() walks window_. The retained
  // copy is needed since each close erases from peers_.
  for (MulticastPeer* p : peers) {
    p->close();
    RefObject::release(p);
  }
  for (auto& [n, f] : window_) RefObject::release(f);
  window_.clear();
  available_.clear();
  // Drops the table's reference, which may be the last one apart from that taken at the top.
  group_.removeStream(this);
  RefObject::release(this);
}

// ---------------------------------------------------------------- publisher

MulticastPublisher::MulticastPublisher(GroupOverlay& group) : MulticastStream(group, true) {
  active_ = true;
  pushLimit_ = kPushLimitOn;
  parameters_.clear();
}

MulticastPublisher::~MulticastPublisher() {
  if (heartbeatTimer_) heartbeatTimer_->cancel();
}

bool MulticastPublisher::setName(const Bytes& name) {
  // A name can be set once and must not be empty, so a second name option makes applyOptions()
  // fail.
  if (!name_.empty() || name.empty()) return false;
  name_ = name;
  return true;
}

void MulticastPublisher::addAuthorisation(const Bytes& bytes) { authorisation_ = bytes; }

// Reads the options up to a marker or the end. An unreadable number leaves the default in place,
// while acceptParameters() rejects it, and larger values are capped at UINT32_MAX.
bool MulticastPublisher::applyOptions(const uint8_t* options, size_t length) {
  OptionListReader reader(options, options + length);
  OptionView option;
  for (;;) {
    const auto step = reader.next(option);
    if (step == OptionListReader::kMarker || step == OptionListReader::kEnd) return true;
    if (step == OptionListReader::kMalformed) return false;
    uint64_t v = 0;
    switch (option.type) {
      case kOptionAuthorisation:
      case kOptionName: {
        Bytes value;
        value.insert(value.end(), option.value, option.value + option.length);
        if (option.type == kOptionAuthorisation) addAuthorisation(value);
        else if (!setName(value)) return false;
        break;
      }
      case kOptionPush: pushLimit_ = kPushLimitOn; break;
      case kOptionSendToAll: sendToAll_ = true; break;
      case kOptionWindow:
        if (optionNumber(option, &v)) setWindowDuration(uint32_t(std::min<uint64_t>(v, UINT32_MAX)));
        break;
      case kOptionIdle:
        if (optionNumber(option, &v)) idleTimeout_ = uint32_t(std::min<uint64_t>(v, UINT32_MAX));
        break;
      case kOptionAvailability:
        if (optionNumber(option, &v)) availabilityPeriod_ = uint32_t(std::min<uint64_t>(v, UINT32_MAX));
        break;
      case kOptionFetch:
        if (optionNumber(option, &v)) fetchPeriod_ = uint32_t(std::min<uint64_t>(v, UINT32_MAX));
        break;
      default: break;
    }
  }
}

// Builds the announcement once and then returns the stored bytes, so later changes to the settings
// do not reach it. Without a name it stays empty, which makes publishing fail.
const Bytes& MulticastPublisher::buildParameters() {
  if (!parameters_.empty() || name_.empty()) return parameters_;
  Bytes m{kParameters};
  if (!authorisation_.empty()) putOption(m, kOptionAuthorisation, authorisation_.data(), authorisation_.size());
  // putOption() counts the type in the length: the name "cam" becomes 4, 1, then its three bytes.
  putOption(m, kOptionName, name_.data(), name_.size());
  if (pushLimit_) putOption(m, kOptionPush, nullptr, 0);
  if (sendToAll_) putOption(m, kOptionSendToAll, nullptr, 0);
  appendNumberOption(m, kOptionWindow, windowDuration_);
  appendNumberOption(m, kOptionIdle, idleTimeout_);
  appendNumberOption(m, kOptionAvailability, availabilityPeriod_);
  appendNumberOption(m, kOptionFetch, fetchPeriod_);
  parameters_ = m;
  paramsReady_ = true;
  return parameters_;
}

// Published fragments take the same path as received ones, with no peer, and so gain the same
// window, availability and pushing. The number is used up even if the fragment is refused.
void MulticastPublisher::publishFragment(uint8_t flags, uint64_t remaining, const uint8_t* data, size_t length) {
  receiveFragment(nullptr, flags, nextNumber_++, remaining, data, length);
}

// Splits a message into fragments of nearly equal size with consecutive numbers. An empty message
// still takes one fragment.
bool MulticastPublisher::publish(const uint8_t* data, size_t length) {
  if (!active_ || closed_ || (length && !data) || buildParameters().empty()) return false;
  RefObject::retain(this);
  joinPeers();
  const size_t count = std::max<size_t>(1, (length + kFragmentSize - 1) / kFragmentSize);
  const size_t base = length / count, extra = length % count;
  size_t offset = 0, carry = 0;
  for (size_t i = 0; i < count && !closed_; ++i) {
    size_t size = length - offset;
    if (i + 1 < count) {
      size = base;
      carry += extra;
      // Spreads the leftover bytes. If kFragmentSize were 3, 8 bytes would make 3 fragments with
      // base 2 and extra 2: carry reaches 2, then 4, which exceeds 3, so the sizes are 2, 3 and,
      // for the rest, 3.
      if (carry > count) {
        ++size;
        carry -= count;
      }
    }
    // Counts down to 0 on the last fragment, as in 2, 1, 0 for three. The subscriber finds the end
    // of the message by it.
    const uint64_t remaining = count - 1 - i;
    uint8_t flags = uint8_t((i == 0 ? StreamFragment::kMessageStart : 0) |
                            (remaining ? StreamFragment::kHasRemaining : 0));
    publishFragment(flags, remaining, data ? data + offset : nullptr, size);
    offset += size;
  }
  published_ = true;
  lastPublish_ = group_.getInstance().now();
  if (heartbeatInterval_ && !heartbeatTimer_) {
    RefObject* self = this;
    heartbeatTimer_ = group_.getInstance().startTimer(heartbeatInterval_, 1000, [self](uint64_t) {
      static_cast<MulticastPublisher*>(self)->heartbeatPass();
      return true;
    });
  }
  RefObject::release(this);
  return true;
}

void MulticastPublisher::heartbeatPass() {
  if (!active_ || closed_ || heartbeatInterval_ == 0) return;
  const uint64_t now = group_.getInstance().now();
  // The timer ticks more often than the interval needs, so each tick checks the time since the
  // last publication. A heartbeat is one empty fragment, which renews the subscribers' idle time;
  // marked silent, it is not handed on as a message.
  if (now < lastPublish_ + heartbeatInterval_) return;
  publishFragment(uint8_t(heartbeatSilent_ ? StreamFragment::kMessageStart | StreamFragment::kSilent
                                           : StreamFragment::kMessageStart),
                  0, nullptr, 0);
  lastPublish_ = now;
}

void MulticastPublisher::setHeartbeat(uint32_t interval, bool silent) {
  heartbeatInterval_ = interval;
  heartbeatSilent_ = silent;
  // A running timer only exists once something was published: it starts
  // again at once (or stops for 0).
  if (heartbeatTimer_) {
    heartbeatTimer_->cancel();
    heartbeatTimer_.reset();
  }
  if (interval && published_) {
    RefObject* self = this;
    // The first tick comes at once, but heartbeatPass() still waits until the interval since the
    // last publication has passed.
    heartbeatTimer_ = group_.getInstance().startTimer(0, 1000, [self](uint64_t) {
      static_cast<MulticastPublisher*>(self)->heartbeatPass();
      return true;
    });
  }
}

void MulticastPublisher::unpublish() {
  if (heartbeatTimer_) heartbeatTimer_->cancel();
  heartbeatTimer_.reset();
  if (!active_ || closed_) return;
  unpublishing_ = true;
  // An empty end-of-stream message: subscribers end the stream on it without handing on a message.
  // It goes out before the teardown, whose delay leaves peers time to obtain it.
  publishFragment(uint8_t(StreamFragment::kMessageStart | StreamFragment::kEndOfStream), 0, nullptr, 0);
  active_ = false;
  beginTeardown();
}

void MulticastPublisher::onAvailability(MulticastPeer* peer, const RangeSet& set) {
  // With nextNumber_ at 10, a highest number of 9 is plausible and 10 is not. In the second case
  // the whole announcement is ignored and pushes stop until the peer sends a new mask.
  if (set.isEmpty() || set.highest() < nextNumber_) return MulticastStream::onAvailability(peer, set);
  if (peer) peer->theirPushMask.clear();  // announces what was never published
}

void MulticastPublisher::deliver(StreamFragment* fragment) {
  // Stops at the newest fragment and not one past it. relayPass() drops only numbers below this
  // mark, so the newest one stays available.
  if (fragment) nextToDeliver_ = std::max(nextToDeliver_, fragment->number);
}

void MulticastPublisher::close() {
  if (heartbeatTimer_) heartbeatTimer_->cancel();
  heartbeatTimer_.reset();
  MulticastStream::close();
}

// ---------------------------------------------------------------- subscriber

MulticastSubscriber::MulticastSubscriber(GroupOverlay& group) : MulticastStream(group, false) {}

// Reads the options into locals and stores them after the loop, so a malformed list or a refused
// authorisation leaves the members as they were. A repeated name is refused; for other options the
// last value counts.
bool MulticastSubscriber::acceptParameters(const uint8_t* message, size_t length) {
  if (length < 1 || message[0] != kParameters) return false;
  OptionListReader reader(message + 1, message + length);
  OptionView option;
  bool named = false, authorised = false;
  const uint8_t* proof = nullptr;
  uint32_t proofLength = 0;
  bool haveProof = false;
  Bytes name;
  uint32_t window = windowDuration_, idle = idleTimeout_, availability = availabilityPeriod_, fetchEvery = fetchPeriod_,
           pushes = 0;
  bool all = false;
  for (;;) {
    const auto step = reader.next(option);
    if (step == OptionListReader::kMarker || step == OptionListReader::kEnd) break;
    if (step == OptionListReader::kMalformed) return false;
    uint64_t v = 0;
    switch (option.type) {
      case kOptionAuthorisation:
        proof = option.value, proofLength = option.length, haveProof = true;
        break;
      case kOptionName:
        if (named) return false;
        named = true;
        name.assign(option.value, option.value + option.length);
        break;
      case kOptionPush: pushes = kPushLimitOn; break;
      case kOptionSendToAll: all = true; break;
      case kOptionWindow:
        if (!optionNumber(option, &v)) return false;
        // Raised to the minimum here, so a publisher cannot announce a window shorter than
        // kMinWindowDuration.
        window = uint32_t(std::clamp<uint64_t>(v, kMinWindowDuration, UINT32_MAX));
        break;
      case kOptionIdle:
        if (!optionNumber(option, &v)) return false;
        idle = uint32_t(std::min<uint64_t>(v, kMaxIdleTimeout));
        break;
      case kOptionAvailability:
        if (!optionNumber(option, &v)) return false;
        availability = uint32_t(std::min<uint64_t>(v, UINT32_MAX));
        break;
      case kOptionFetch:
        if (!optionNumber(option, &v)) return false;
        fetchEvery = uint32_t(std::min<uint64_t>(v, UINT32_MAX));
        break;
      default: break;
    }
  }
  if (haveProof) {
    // The proof points into the message, so the listener gets it while those bytes are still
    // valid.
    authorised = group_.listener().checkStreamAuthorisation(&group_, group_.getListenerContext(), proof, proofLength);
    if (!authorised) return false;
    state_ |= kAuthorised;
  }
  setWindowDuration(window);
  idleTimeout_ = idle;
  availabilityPeriod_ = availability;
  fetchPeriod_ = fetchEvery;
  pushLimit_ = pushes;
  sendToAll_ = all;
  name_ = name;
  // Kept byte for byte, since openControlOut() sends it on to this member's own peers.
  parameters_.assign(message, message + length);
  paramsReady_ = true;
  return named;
}

// Begins delivery to the application and works once. Until then fragments are stored and relayed,
// but deliver() returns without handing anything over.
bool MulticastSubscriber::start(uint64_t handle, int deliveryMode) {
  if (!(state_ & kNotStarted) || closed_) return false;
  state_ = uint8_t(state_ & ~kNotStarted);
  active_ = true;
  owner = handle;
  deliveryMode_ = deliveryMode;
  // The idle time counts from here, so a stream that has been quiet since its announcement does
  // not end on the first tick.
  lastReceived_ = group_.getInstance().now();
  RefObject* self = this;
  idleTimer_ = group_.getInstance().startTimer(1000, 1000, [self](uint64_t) {
    static_cast<MulticastSubscriber*>(self)->idlePass();
    return true;
  });
  joinPeers();
  return true;
}

// Takes a fragment supplied by the application and not by a peer. With a null peer it adds no
// holder and changes no push mask, but it is relayed like any other.
int MulticastSubscriber::receiveLocalFragment(const uint8_t* bytes, size_t length, uint64_t* number) {
  uint8_t flags;
  uint64_t remaining;
  const uint8_t* payload;
  size_t n;
  if (!active_ || !decodeFragmentMessage(bytes, length, &flags, number, &remaining, &payload, &n)) return -1;
  return receiveFragment(nullptr, flags, *number, remaining, payload, n);
}

// Announces a number that no peer is known to hold. If none appears, fetch() gives up on peers
// and, where the fallback is enabled, asks the listener for it.
void MulticastSubscriber::announceLocal(uint64_t number) {
  if (!active_) return;
  RangeSet one;
  one.add(number);
  onAvailability(nullptr, one);
}

// The first announcement that is not empty decides where this subscriber joins: one number below
// its highest, so a top of 500 starts at 499 and the older history is not fetched.
void MulticastSubscriber::onAvailability(MulticastPeer* peer, const RangeSet& set) {
  if (!(state_ & kWindowFixed) && !set.isEmpty()) {
    state_ |= kWindowFixed;
    const uint64_t top = set.highest();
    if (top > 1) fixWindowStart(top - 1);
  }
  MulticastStream::onAvailability(peer, set);
}

// Assembles the message starting at `first`; false while incomplete.
bool MulticastSubscriber::deliverMessageAt(uint64_t first, bool handOn, uint64_t* count) {
  StreamFragment* head = fragment(first);
  if (!head || !head->hasData || !(head->flags & StreamFragment::kMessageStart)) return false;
  uint64_t n = first;
  size_t total = 0;
  bool overflow = false;
  bool endOfStream = false;
  for (;;) {
    StreamFragment* f = fragment(n);
    if (!f || !f->hasData) return false;
    if (total > SIZE_MAX - f->data.size()) overflow = true;
    else total += f->data.size();
    endOfStream |= (f->flags & StreamFragment::kEndOfStream) != 0;
    if (f->remaining == 0) break;
    if (n == UINT64_MAX) return false;
    ++n;
  }
  *count = n - first + 1;
  if (head->delivered) return true;
  // Marked before the listener is called, so a nested delivery cannot hand over the same message
  // again.
  for (uint64_t k = first; k <= n; ++k) fragment(k)->delivered = true;
  // Silent heartbeats and an empty end-of-stream message are consumed without reaching the
  // listener.
  if (handOn && !(head->flags & StreamFragment::kSilent) && !overflow && !(endOfStream && total == 0)) {
    Bytes message;
    message.reserve(total);
    for (uint64_t k = first; k <= n; ++k) {
      const Bytes& d = fragment(k)->data;
      message.insert(message.end(), d.begin(), d.end());
    }
    group_.listener().onStreamMessage(&group_, group_.getListenerContext(), this, owner, message.data(),
                                      message.size(), first, *count);
    ++counters_.messagesDelivered;
    state_ |= kDelivered;
  }
  lastFirst_ = first;
  lastLast_ = n;
  deliveredCount_ += *count;
  // The listener may have closed the stream during the message, in which case there is nothing
  // left to end.
  if (endOfStream && !closed_) end(false);
  return true;
}

// Hands over what has become complete. Mode 0 delivers strictly in order. Mode 1 delivers a
// message as soon as it is whole, and the loop below then just moves the delivery point.
void MulticastSubscriber::deliver(StreamFragment* fragment) {
  if (!active_ || ended_ || closed_) return;
  if (!(state_ & kWindowFixed) && !window_.empty()) {
    state_ |= kWindowFixed;
    // No announcement has set the start yet, so the oldest record does.
    fixWindowStart(window_.begin()->first);
  }
  uint64_t count = 0;
  if (deliveryMode_ == 1 && fragment) {
    uint64_t first = fragment->number;
    // Steps back to the start of the fragment's message: from 12 through 11 to 10 if 10 carries
    // the start flag. It does not go below the delivery point.
    while (first > nextToDeliver_) {
      StreamFragment* f = this->fragment(first);
      if (f && f->hasData && (f->flags & StreamFragment::kMessageStart)) break;
      --first;
    }
    deliverMessageAt(first, true, &count);
  }
  while (!closed_ && !ended_) {
    StreamFragment* f = this->fragment(nextToDeliver_);
    // A gap stops delivery here until the fragment arrives or windowPass() forces the point past
    // it.
    if (!f || !f->hasData) return;
    // A fragment that does not start a message is skipped with the rest of it: at 11 with 2
    // remaining, delivery moves to 14.
    if (f->flags & StreamFragment::kMessageStart) {
      if (!deliverMessageAt(nextToDeliver_, deliveryMode_ == 0, &count)) return;
      nextToDeliver_ += count;
    } else {
      // Its message start was lost: skip the rest of that message.
      nextToDeliver_ += f->remaining + 1;
    }
  }
}

void MulticastSubscriber::idlePass() {
  if (closed_ || !active_) return;
  if (group_.getInstance().now() >= lastReceived_ + idleTimeout_) end(true);
}

// Ends the stream for the application, either because it fell idle or because its end arrived. The
// flags are set before the listener is called, so neither deliver() nor idlePass() can end it
// twice.
void MulticastSubscriber::end(bool timeout) {
  active_ = false;
  ended_ = true;
  unpublishing_ = true;
  RefObject::retain(this);
  group_.listener().onStreamEnded(&group_, group_.getListenerContext(), this, owner, timeout);
  if (!closed_) {
    // After a timeout the peers are closed immediately. After a regular end they stay through the
    // teardown delay, so neighbours can still fetch the last fragments from here.
    if (timeout) {
      if (idleTimer_) idleTimer_->cancel();
      idleTimer_.reset();
      std::vector<MulticastPeer*> peers;
      for (auto& [id, p] : peers_) peers.push_back(static_cast<MulticastPeer*>(RefObject::retain(p)));
      for (MulticastPeer* p : peers) {
        p->close();
        RefObject::release(p);
      }
    }
    beginTeardown();
  }
  RefObject::release(this);
}

void MulticastSubscriber::close() { MulticastStream::close(); }

}  // namespace tq::rtmfp
