// The receiving flow: arrival bookkeeping, reassembly, delivery, the range
// acknowledgement and flow exceptions.
#include "net/rtmfp/flow/receive_flow.h"

#include <algorithm>
#include <cstring>

#include "net/rtmfp/flow/flow_engine.h"
#include "net/rtmfp/flow/send_flow.h"
#include "net/rtmfp/support/vlu.h"

namespace tq::rtmfp {

ReceiveFlow::ReceiveFlow(FlowEngine& engine, Session* session, uint64_t flowId, FlowSignature* metadata,
                         SendFlow* returnFlow, bool ownsMetadata)
    : Flow(engine.instance()), engine_(engine), metadata_(metadata), flowId_(flowId), returnFlow_(returnFlow) {
  session_ = session;
  if (ownsMetadata) flags_ |= kOwnsMetadata;
  if (returnFlow_) RefObject::retain(returnFlow_);
  if (session_) {
    session_->retainForFlow();
    holdsSessionUse_ = true;
  }
}

ReceiveFlow::~ReceiveFlow() {
  if (exceptionTimer_) exceptionTimer_->cancel();
  if (lingerTimer_) lingerTimer_->cancel();
  for (auto& [sequence, f] : store_) RefObject::release(f);
  if (metadata_ && (flags_ & kOwnsMetadata)) engine_.codec().releaseSignature(metadata_);
  RefObject::releaseIfAny(returnFlow_);
}

SendFlow* ReceiveFlow::returnFlow() const { return returnFlow_ && returnFlow_->isOpen() ? returnFlow_ : nullptr; }

void ReceiveFlow::offer() {
  RefObject::retain(this);
  getListener()->onIncomingFlow(this);
  if (flags_ & kWaiting) close();
  RefObject::release(this);
}

bool ReceiveFlow::accept(uint64_t bufferCapacity, uint64_t context, int deliveryMode) {
  if (!(flags_ & kWaiting)) return false;
  flags_ &= ~kWaiting;
  capacity_ = bufferCapacity;
  setUserContext(context);
  mode_ = std::clamp(deliveryMode, 0, 2);
  flags_ |= kAccepted;
  return true;
}

void ReceiveFlow::setDeliveryMode(int mode) {
  mode = std::clamp(mode, 0, 2);
  if (!(flags_ & kAccepted) || mode == mode_) return;
  mode_ = mode;
  engine_.postFlowWork(kWorkReceiveFlow, this);
}

void ReceiveFlow::notifyListener() {
  if (isOpen()) getListener()->onReceiveFlowAddressChanged(this, getUserContext());
}

void ReceiveFlow::askAckNow() { engine_.needAck(this, true); }

// ---------------------------------------------------------------- arrival

bool ReceiveFlow::onData(const uint8_t* data, size_t length, uint8_t chunkFlags, uint64_t sequence, uint64_t forward,
                         uint64_t now) {
  RefObject::retain(this);
  bool askNow = !received_.isEmpty() || lastWindow_ < 2;
  if ((flags_ & kFinalSeen) && sequence > finalSequence_) {
    RefObject::release(this);
    return false;
  }
  bool duplicate;
  if (received_.isEmpty()) duplicate = sequence <= cumulative_;
  else if (sequence > received_.highest()) duplicate = false;
  else duplicate = sequence <= cumulative_ || received_.contains(sequence);
  if (duplicate) {
    engine_.needAck(this, true);
    RefObject::release(this);
    return true;
  }
  const bool abandonOnly = (chunkFlags & 0x03) == 0x02;
  bool stored = false;
  if (!abandonOnly) {
    const bool accepted = flags_ & kAccepted;
    const uint64_t bound = std::min<uint64_t>(capacity_, kStoreCeiling) + kStoreSlack;
    if (accepted && storedBytes_ + length > bound) {
      // Past the bound: dropped unacknowledged, the sender resends it.
      ++droppedOverCapacity;
      engine_.needAck(this, true);
      RefObject::release(this);
      return true;
    }
    received_.add(sequence);
    countTraffic(uint32_t(length), 1, 0, now);
    if (accepted) {
      store(data, length, chunkFlags, sequence);
      stored = true;
    }
  }
  if (forward > cumulative_) {
    // Numbers the sender gave up count as lost (counted, not walked).
    const uint64_t span = forward - cumulative_;
    uint64_t present = 0;
    for (int32_t p = received_.ranges().firstPosition(); p > 0; p = received_.ranges().next(p)) {
      auto* r = static_cast<const Range*>(received_.ranges().itemAt(p));
      if (r->start > forward) break;
      present += std::min(r->end, forward) - std::max(r->start, cumulative_ + 1) + 1;
    }
    countTraffic(0, 0, span > present ? span - present : 0, now);
    cumulative_ = forward;
    received_.removeRange(0, forward);
  }
  if (const Range* r = received_.firstRange(); r && cumulative_ != UINT64_MAX && r->start == cumulative_ + 1) {
    cumulative_ = r->end;
    received_.removeRange(r->start, r->end);
  }
  if ((chunkFlags & 0x01) && !(flags_ & kFinalSeen)) {
    flags_ |= kFinalSeen;
    finalSequence_ = sequence;
    askNow = true;
  }
  if ((flags_ & kFinalSeen) && !(flags_ & kComplete) && received_.isEmpty() && cumulative_ >= finalSequence_) {
    flags_ |= kComplete;
    if (exceptionTimer_) {
      exceptionTimer_->cancel();
      exceptionTimer_.reset();
    }
    RtmfpInstance& in = instance_;
    lingerTimer_ = in.startTimer(kCompleteLinger, 0, [this](uint64_t) {
      lingerTimer_.reset();
      if (session_) engine_.forgetReceiveFlow(session_, flowId_);  // may end this flow
      return false;
    });
    if (holdsSessionUse_ && session_) {
      holdsSessionUse_ = false;
      session_->release();
    }
  }
  if (flags_ & kAccepted) {
    deliver(stored ? sequence : 0);
  } else if (flags_ & kClosed) {
    flags_ |= kDataAfterClose;
    if (exceptionTimer_) {
      exceptionTimer_->cancel();
      exceptionTimer_.reset();
    }
  }
  if (!(flags_ & kAccepted) || !received_.isEmpty()) askNow = true;
  engine_.needAck(this, askNow);
  RefObject::release(this);
  return true;
}

void ReceiveFlow::store(const uint8_t* data, size_t length, uint8_t wire, uint64_t sequence) {
  auto* f = new ReceivedFragment();
  f->data.assign(data, data + length);
  f->sequence = sequence;
  f->chainFirst = f->chainLast = sequence;
  f->chainLength = length;
  if (wire & 0x02) {
    f->flags = ReceivedFragment::kBegins | ReceivedFragment::kEnds | ReceivedFragment::kWholeChain |
               ReceivedFragment::kAbandoned;
  } else {
    switch (wire & 0x30) {
      case 0x00: f->flags = ReceivedFragment::kBegins | ReceivedFragment::kEnds | ReceivedFragment::kWholeChain; break;
      case 0x10: f->flags = ReceivedFragment::kBegins; break;
      case 0x20: f->flags = ReceivedFragment::kEnds; break;
      default: f->flags = 0; break;
    }
  }
  if (wire & 0x01) f->flags |= ReceivedFragment::kFinal;
  store_.emplace(sequence, f);
  storedBytes_ += length;
  if (f->flags & ReceivedFragment::kWholeChain) return;
  if (!(f->flags & ReceivedFragment::kBegins) && sequence > 0) {
    auto previous = store_.find(sequence - 1);
    if (previous != store_.end() && !(previous->second->flags & ReceivedFragment::kEnds))
      join(previous->second->chainFirst, sequence);
  }
  if (!(f->flags & ReceivedFragment::kEnds) && sequence < UINT64_MAX) {
    auto next = store_.find(sequence + 1);
    if (next != store_.end() && !(next->second->flags & ReceivedFragment::kBegins))
      join(store_.at(sequence)->chainFirst, sequence + 1);
  }
}

// Links the chain starting at `first` with the chain holding `second` (its
// first record), which directly follows it.
void ReceiveFlow::join(uint64_t first, uint64_t second) {
  ReceivedFragment* a = store_.at(first);
  ReceivedFragment* b = store_.at(second);
  ReceivedFragment* bLast = store_.at(b->chainLast);
  a->chainLast = b->chainLast;
  a->chainLength += b->chainLength;
  bLast->chainFirst = a->sequence;
  ReceivedFragment* aLastNew = bLast;
  if ((a->flags & ReceivedFragment::kBegins) && (aLastNew->flags & ReceivedFragment::kEnds))
    a->flags |= ReceivedFragment::kWholeChain;
}

// ---------------------------------------------------------------- delivery

void ReceiveFlow::removeRecord(std::map<uint64_t, ReceivedFragment*>::iterator it) {
  storedBytes_ -= std::min<uint64_t>(storedBytes_, it->second->data.size());
  RefObject::release(it->second);
  store_.erase(it);
}

// 1 delivered or removed, 0 nothing to do there.
int ReceiveFlow::deliverChain(uint64_t firstSequence) {
  auto it = store_.find(firstSequence);
  if (it == store_.end()) return 0;
  ReceivedFragment* f = it->second;
  if (f->chainFirst != f->sequence) return 0;  // not a chain's first record
  const bool whole = f->flags & ReceivedFragment::kWholeChain;
  if (whole && (f->sequence <= cumulative_ || mode_ == kAnyOrder)) {
    const uint64_t last = f->chainLast;
    if (last == f->sequence) {
      const bool abandoned = f->flags & ReceivedFragment::kAbandoned;
      RefObject::retain(f);
      removeRecord(it);
      if (!abandoned) getListener()->onFlowMessage(this, getUserContext(), f->data.data(), f->data.size(),
                                                   f->sequence, 1);
      RefObject::release(f);
      return 1;
    }
    Bytes& buffer = engine_.reassemblyBuffer();
    const uint64_t total = f->chainLength;
    buffer.clear();
    buffer.reserve(size_t(total));
    bool abandoned = false, overflow = false;
    const uint64_t first = f->sequence;
    uint32_t count = 0;
    for (uint64_t s = first; s <= last; ++s) {
      auto at = store_.find(s);
      if (at == store_.end()) break;
      ReceivedFragment* g = at->second;
      abandoned |= (g->flags & ReceivedFragment::kAbandoned) != 0;
      if (!overflow && buffer.size() + g->data.size() <= total) buffer.insert(buffer.end(), g->data.begin(), g->data.end());
      else overflow = true;
      ++count;
      removeRecord(at);
    }
    if (!overflow && !abandoned)
      getListener()->onFlowMessage(this, getUserContext(), buffer.data(), buffer.size(), first, count);
    return 1;
  }
  if (!whole && f->chainLast < cumulative_) {
    const uint64_t last = f->chainLast;
    for (uint64_t s = f->sequence; s <= last;) {
      auto at = store_.find(s);
      if (at == store_.end()) break;
      removeRecord(at);
      if (s == UINT64_MAX) break;
      ++s;
    }
    return 1;
  }
  return 0;
}

void ReceiveFlow::deliver(uint64_t position) {
  if (mode_ == kHold || delivering_) return;
  RefObject::retain(this);
  delivering_ = true;
  while ((flags_ & kAccepted) && !store_.empty() && deliverChain(store_.begin()->first)) {
  }
  if ((flags_ & kAccepted) && position) {
    auto it = store_.find(position);
    if (it != store_.end()) deliverChain(it->second->chainFirst);
  }
  delivering_ = false;
  if ((flags_ & kAccepted) && (flags_ & kComplete) && store_.empty()) {
    close();
    getListener()->onReceiveFlowClosed(this, getUserContext(), 0);
  }
  RefObject::release(this);
}

void ReceiveFlow::redeliver() {
  const uint64_t before = storedBytes_;
  deliver(0);
  if (storedBytes_ != before) askAckNow();
}

// ---------------------------------------------------------------- acknowledgement

uint32_t ReceiveFlow::windowBlocks() const {
  if (capacity_ == 0) return 0;
  uint64_t blocks = capacity_ > 0xfffffc00ull ? 0x3fffff : (capacity_ + 1023) / 1024;
  const uint64_t queued = storedBytes_ / 1024;
  if (queued < blocks) blocks -= queued;
  if (storedBytes_ >= capacity_) blocks = mode_ == kHold ? 0 : 1;
  return uint32_t(blocks);
}

bool ReceiveFlow::writeAcknowledgement(PacketWriter& writer) {
  if (!(flags_ & (kAccepted | kComplete))) {
    if (!(writer.beginChunk(0x5e) && writer.appendVluToChunk(flowId_) && writer.appendVluToChunk(exceptionCode_))) {
      writer.cancelChunk();
      return false;
    }
    ++exceptionsSent_;
  }
  const uint32_t window = windowBlocks();
  bool ok = writer.beginChunk(0x51) && writer.appendVluToChunk(flowId_) && writer.appendVluToChunk(window) &&
            writer.appendVluToChunk(cumulative_);
  // As many ranges as the packet takes: the ones left out are acknowledged
  // by a later chunk (a list too long for any packet must not keep the
  // acknowledgement from going at all).
  uint64_t previous = cumulative_;
  for (int32_t p = received_.ranges().firstPosition(); ok && p > 0; p = received_.ranges().next(p)) {
    auto* r = static_cast<const Range*>(received_.ranges().itemAt(p));
    const uint64_t holes = r->start - previous - 2, span = r->end - r->start;
    if (size_t(encodeVlu(holes, nullptr) + encodeVlu(span, nullptr)) > writer.room()) break;
    ok = writer.appendVluToChunk(holes) && writer.appendVluToChunk(span);
    previous = r->end;
  }
  if (!ok) {
    writer.cancelChunk();
    return false;
  }
  lastWindow_ = window;
  return true;
}

// ---------------------------------------------------------------- closing

void ReceiveFlow::close() {
  if (flags_ & kClosed) return;
  const bool waiting = flags_ & kWaiting;
  flags_ &= ~(kAccepted | kWaiting);
  flags_ |= kClosed;
  exceptionCode_ = 0;
  // A refused flow (closed while still waiting) answers with exceptions
  // beside its acknowledgements instead.
  if (!waiting && !(flags_ & kComplete) && session_ && session_->state == SessionState::Open) startExceptionTimer();
}

void ReceiveFlow::sendException() {
  uint8_t body[20];
  int n = encodeVlu(flowId_, body);
  n += encodeVlu(exceptionCode_, body + n);
  session_->sendChunk(0x5e, body, size_t(n));
  ++exceptionsSent_;
}

void ReceiveFlow::startExceptionTimer() {
  sendException();
  RtmfpInstance& in = instance_;
  const uint32_t interval = std::max<uint32_t>(2 * session_->rto, 1);
  exceptionTimer_ = in.startTimer(interval, 0, [this](uint64_t now) {
    if (!session_ || session_->state != SessionState::Open || (flags_ & (kComplete | kDataAfterClose))) {
      exceptionTimer_.reset();
      return false;
    }
    sendException();
    exceptionTimer_->due = now + std::max<uint32_t>(2 * session_->rto, 1);
    return true;
  });
}

void ReceiveFlow::onSessionClosed() {
  if (!(flags_ & kAccepted)) return;
  RefObject::retain(this);
  close();
  getListener()->onReceiveFlowClosed(this, getUserContext(), 1);
  RefObject::release(this);
}

void ReceiveFlow::detach() {
  RefObject::retain(this);
  if (exceptionTimer_) exceptionTimer_->cancel();
  if (lingerTimer_) lingerTimer_->cancel();
  exceptionTimer_.reset();
  lingerTimer_.reset();
  holdsSessionUse_ = false;
  onSessionClosed();
  session_ = nullptr;
  RefObject::release(this);
}

}  // namespace tq::rtmfp
