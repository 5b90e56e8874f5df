// The sending flow: fragments, chunks, acknowledgements, abandonment,
// window probes and the close.
#include "net/rtmfp/flow/send_flow.h"

#include <algorithm>
#include <cstring>

#include "net/rtmfp/flow/flow_engine.h"
#include "net/rtmfp/flow/receive_flow.h"
#include "net/rtmfp/support/vlu.h"

namespace tq::rtmfp {

namespace {
// Advances `p` only when a whole value was decoded. On truncated input it stays put and the caller
// ends its walk.
bool takeAckVlu(const uint8_t*& p, const uint8_t* end, uint64_t* value) {
  const int n = decodeVlu64(p, value, end);
  if (n <= 0) return false;
  p += n;
  return true;
}
}  // namespace

// Priority is clamped to 0 through 7. writeFragment marks the session time critical for values
// above 3.
SendFlow::SendFlow(FlowEngine& engine, RtmfpInstance& instance, uint64_t context, const Bytes& peerEpd,
                   const Bytes& metadataOptions, uint32_t sendBufferLimit, int priority)
    : Flow(instance),
      engine_(engine),
      peerEpd_(peerEpd),
      metadata_(metadataOptions),
      sendBufferLimit_(sendBufferLimit),
      priority_(std::clamp(priority, 0, 7)) {
  setUserContext(context);
}

SendFlow::~SendFlow() {
  // The timer callbacks capture a raw `this`, so both must be cancelled before the flow goes away.
  if (probeTimer_) probeTimer_->cancel();
  if (finalTimer_) finalTimer_->cancel();
  for (auto& [sequence, fragment] : queue_) {
    if (session_ && fragment->inFlightId >= 0) session_->removeInFlight(fragment->inFlightId);
    // Something else may still retain the fragment, so its back pointer is cleared before the
    // queue's reference is dropped.
    fragment->flow = nullptr;
    RefObject::release(fragment);
  }
}

// ---------------------------------------------------------------- connecting

void SendFlow::connect(const std::vector<tq::SocketAddress>& addresses, uint32_t delay, uint32_t step) {
  // Does nothing once the flow is bound or closed. While candidates are still opening, a further
  // call may add addresses.
  if (session_ || !isOpen()) return;
  RtmfpInstance& in = instance_;
  if (!peerEpd_.empty()) {
    if (auto s = in.findSessionForPeer(peerEpd_); s && s->state == SessionState::Open) {
      bind(s);
      return;
    }
    auto s = in.findSessionForPeer(peerEpd_);
    const bool opening = s && s->state < SessionState::Open;
    // Either branch leaves this flow holding exactly one use of `s`: a fresh session comes with
    // it, one already opening has to be retained. The duplicate check below gives it back if the
    // session was already a candidate.
    if (!opening) s = in.openSession(peerEpd_, {});  // a new session counts us as one use
    else s->retainForFlow();
    if (!s) {
      fail();
      return;
    }
    // Spaced out, so the likeliest address (first) gets its answer in
    // before the others cost the peer a handshake each.
    uint64_t at = delay;
    // With delay 0 and step 250, three addresses start at 0, 250 and 500. The sum is kept in 64
    // bits and capped, so a large step cannot wrap round to an early start.
    for (auto& a : addresses) {
      s->addCandidate(a, uint32_t(std::min<uint64_t>(at, UINT32_MAX)));
      at += step;
    }
    if (std::find(candidates_.begin(), candidates_.end(), s) == candidates_.end())
      candidates_.push_back(s);
    else
      s->release();  // already a candidate: one use is enough
    return;
  }
  // Without a peer identity, an open session to any of the addresses will do. Otherwise each new
  // address gets a session of its own, and the first useful result reported to onSessionResult
  // decides.
  for (auto& a : addresses) {
    if (auto s = in.findSessionByAddress(a); s && s->state == SessionState::Open) {
      bind(s);
      return;
    }
  }
  uint64_t at = delay;
  for (auto& a : addresses) {
    // The skip happens before `at` advances, so a repeated address does not use up a time slot.
    if (std::find(triedAddresses_.begin(), triedAddresses_.end(), a) != triedAddresses_.end()) continue;
    triedAddresses_.push_back(a);
    auto s = in.openSession({}, {});
    if (s) {
      s->addCandidate(a, uint32_t(std::min<uint64_t>(at, UINT32_MAX)));
      candidates_.push_back(s);
    }
    at += step;
  }
  if (candidates_.empty()) fail();
}

void SendFlow::onSessionResult(const std::shared_ptr<Session>& session, const std::shared_ptr<Session>& other) {
  if (session_ || !isOpen() || !session) return;
  auto isCandidate = [&](const std::shared_ptr<Session>& s) {
    return std::find(candidates_.begin(), candidates_.end(), s) != candidates_.end();
  };
  // A result concerns this flow if the session is a candidate, reached the wanted peer, or sits at
  // an address tried here. The last two cover sessions this flow did not open itself.
  bool counts = isCandidate(session);
  if (!counts && !peerEpd_.empty() && session->farPeerId == peerEpd_) counts = true;
  if (!counts)
    for (auto& a : triedAddresses_)
      if (session->peerAddress == a) counts = true;
  if (!counts) return;
  std::shared_ptr<Session> chosen = session;
  // A second session towards the same peer that is further along stands in
  // for one that did not open (two ends opening to each other at once).
  if (other && other != session && session->state != SessionState::Open &&
      (other->state == SessionState::KeyingSent || other->state == SessionState::Open) &&
      (isCandidate(other) || (!peerEpd_.empty() && other->farPeerId == peerEpd_)))
    chosen = other;
  if (chosen->state == SessionState::Open) {
    bind(chosen);
    return;
  }
  // Not open yet: it is the one to wait for; every other candidate goes.
  if (!isCandidate(chosen)) {
    // Each entry in candidates_ stands for one held use, so a session adopted here must be
    // retained before it is added.
    chosen->retainForFlow();
    candidates_.push_back(chosen);
  }
  // The losers are copied out and released only after candidates_ has been cut down to the chosen
  // session, so whatever release() sets off sees the final list.
  std::vector<std::shared_ptr<Session>> others;
  for (auto& s : candidates_)
    if (s != chosen) others.push_back(s);
  candidates_.erase(std::remove_if(candidates_.begin(), candidates_.end(),
                                   [&](const std::shared_ptr<Session>& s) { return s != chosen; }),
                    candidates_.end());
  for (auto& s : others) s->release();
}

void SendFlow::onCandidateFailed(Session* session) {
  if (session_) return;
  auto it = std::find_if(candidates_.begin(), candidates_.end(),
                         [session](const std::shared_ptr<Session>& s) { return s.get() == session; });
  if (it == candidates_.end()) return;
  // No release() here, unlike releaseCandidates. The flow fails only when the last candidate is
  // gone.
  candidates_.erase(it);  // a failed session's use ends with it
  if (candidates_.empty()) fail();
}

void SendFlow::releaseCandidates() {
  // The list is emptied before any release, so a call back into this flow cannot find or release
  // the same candidates again.
  auto candidates = std::move(candidates_);
  candidates_.clear();
  for (auto& s : candidates) s->release();
}

void SendFlow::bind(const std::shared_ptr<Session>& session) {
  // removeUnbound or fail may drop other references to this flow, so it holds one on itself until
  // the end.
  RefObject::retain(this);
  // Taken before releaseCandidates gives up the candidate's use, so the chosen session is never
  // without a use in between.
  session->retainForFlow();
  holdsSessionUse_ = true;
  flowId_ = engine_.bindSendFlow(*session, this);
  session_ = session.get();
  releaseCandidates();
  triedAddresses_.clear();
  engine_.removeUnbound(this);
  // An id of 0 means the engine could not register the flow on this session.
  if (!flowId_) {
    fail();
  } else {
    checkWritable();
    schedule();
  }
  RefObject::release(this);
}

// ---------------------------------------------------------------- writing

bool SendFlow::write(const uint8_t* data, size_t length, const MessageLimits* limits) {
  // The send buffer limit is not tested here. It only drives isWritable, and a write beyond it is
  // still queued whole.
  if (!isOpen() || !session_ || session_->state != SessionState::Open || (!data && length > 0)) return false;
  // Until the first acknowledgement the options travel with the data, so fragments shrink to leave
  // room: 40 bytes of options leave 1123 for payload. From 1163 bytes up the size is held at 1,
  // which avoids an unsigned wrap and keeps the loop moving.
  const size_t size = metadata_.empty() ? kFragmentSize : (metadata_.size() >= 1163 ? 1 : 1163 - metadata_.size());
  // Shared by all fragments of the message, so abandoning one abandons the rest. Without limits
  // there is no such object, and the message never expires by time.
  OutgoingMessage* message = limits ? new OutgoingMessage(*limits) : nullptr;
  const uint64_t now = instance_.now();
  size_t offset = 0;
  // Runs at least once, so an empty message still becomes one fragment, flagged kWhole. At 1123
  // bytes per fragment, a 2500-byte message becomes 1123 (kFirst), 1123 (kMiddle) and 254 (kLast).
  do {
    const size_t n = std::min(size, length - offset);
    auto* f = new SendFragment();
    f->data.assign(data + offset, data + offset + n);
    f->sequence = nextSequence_++;
    f->flow = this;
    f->created = now;
    f->firstSent = now - 1;
    if (message) f->message = static_cast<OutgoingMessage*>(RefObject::retain(message));
    const bool first = offset == 0, last = offset + n >= length;
    f->flags = first && last ? SendFragment::kWhole : first ? SendFragment::kFirst
                                                            : last ? SendFragment::kLast : SendFragment::kMiddle;
    queue_.emplace(f->sequence, f);
    queuedBytes_ += n;
    offset += n;
  } while (offset < length);
  RefObject::releaseIfAny(message);
  schedule();
  return true;
}

bool SendFlow::isWritable() const {
  return session_ && session_->state == SessionState::Open && isOpen() && queuedBytes_ < sendBufferLimit_;
}

void SendFlow::notifyWhenWritable() {
  flags_ |= kWantsWritable;
  checkWritable();
}

void SendFlow::checkWritable() {
  // kWritablePosted keeps at most one notice pending, however many acknowledgements arrive before
  // it runs.
  if ((flags_ & kWantsWritable) && !(flags_ & kWritablePosted) && isWritable()) {
    if (engine_.postFlowWork(kWorkSendFlow, this)) flags_ |= kWritablePosted;
  }
}

void SendFlow::runWritableNotice() {
  // Calls the listener repeatedly while it returns nonzero and there is room. The return value
  // decides: a 0 also cancels a notifyWhenWritable made inside the call. If the buffer fills
  // first, kWantsWritable stays set and a later acknowledgement posts a new notice.
  while ((flags_ & kWantsWritable) && isWritable()) {
    const int again = getListener()->onFlowWritable(this, getUserContext());
    if (again) flags_ |= kWantsWritable;
    else flags_ &= ~kWantsWritable;
  }
  // Cleared last, so writes made by the listener during the loop do not post a second notice.
  flags_ &= ~kWritablePosted;
}

void SendFlow::schedule() {
  if (!session_ || session_->state != SessionState::Open) return;
  // A zero window passes this test even with nothing to write, because writeChunks is where the
  // window probe gets started.
  if (queue_.size() <= inFlightFragments_ && peerWindow_ != 0) return;  // nothing left to write
  if (outstanding_ < peerWindow_ || peerWindow_ == 0 || (flags_ & kException)) engine_.queueFlow(this);
}

bool SendFlow::addOption(uint64_t type, const uint8_t* value, size_t length) {
  // Options are fixed once the first fragment has been numbered.
  if (nextSequence_ > 1 || (!value && length)) return false;
  uint8_t head[20];
  uint8_t typeBytes[10];
  const int typeLength = encodeVlu(type, typeBytes);
  // The length prefix covers the type as well as the value: type 0x0a with a one-byte value gives
  // length 2, followed by the type and the value.
  const int lengthLength = encodeVlu(uint64_t(typeLength) + length, head);
  metadata_.insert(metadata_.end(), head, head + lengthLength);
  metadata_.insert(metadata_.end(), typeBytes, typeBytes + typeLength);
  if (length) metadata_.insert(metadata_.end(), value, value + length);
  return true;
}

bool SendFlow::setReturnAssociation(const ReceiveFlow* flow) {
  // Both flows must share the session, since the option names the other flow by its flow id alone.
  // It has to be set after binding and before the first write.
  if (!flow || !session_ || flow->session() != session_ || session_->state != SessionState::Open ||
      nextSequence_ > 1)
    return false;
  uint8_t vlu[10];
  const int n = encodeVlu(flow->flowId(), vlu);
  return addOption(0x0a, vlu, size_t(n));
}

double SendFlow::currentDeliveryRatio() const {
  if (queue_.empty()) return 1.0;
  // Acknowledged something in the estimator's current window?
  return everAcked_ && deliveryWindowContains(lastAckTime_) ? 1.0 : 0.0;
}

void SendFlow::notifyListener() {
  if (isOpen()) getListener()->onSendFlowAddressChanged(this, getUserContext());
}

// ---------------------------------------------------------------- chunks

bool SendFlow::isAbandoned(SendFragment* f, uint64_t now) {
  // A fragment never sent is measured from its creation against the `unsent` limit, one already
  // sent from its first transmission against `sent`. The test is strict: created at 1000 with a
  // limit of 100, it survives at 1100 and is abandoned at 1101.
  if (f->forceAbandon) return true;
  OutgoingMessage* m = f->message;
  if (!m) return false;
  if (m->abandoned) return true;
  const int32_t limit = f->sendCount == 0 ? m->limits.unsent : m->limits.sent;
  if (limit == MessageLimits::kNoLimit) return false;
  const uint64_t base = f->sendCount == 0 ? f->created : f->firstSent;
  if (int64_t(now - base) > int64_t(limit)) {
    m->abandoned = true;
    return true;
  }
  return false;
}

int SendFlow::writeFragment(SendFragment* f, PacketWriter& writer, bool asMarker, uint64_t now) {
  // When the previous chunk in the packet was this flow's preceding fragment, the short form 0x11
  // leaves out flow id, sequence and offset. noteChunk below records what this test relies on.
  const bool follows = engine_.continuesChunk(this, f->sequence);
  // Options go out once per packet, and in every packet until the first acknowledgement clears
  // metadata_, since any earlier packet may have been lost.
  const bool options = !metadata_.empty() && optionsPacket_ != engine_.packetSerial();
  const uint8_t flags = uint8_t(f->flags | (options ? 0x80 : 0));
  bool ok = writer.beginChunk(follows ? 0x11 : 0x10) && writer.appendToChunk(&flags, 1);
  if (ok && !follows) {
    // Distance back to the forward sequence, below which the receiver need not wait: sequence 12
    // with forward sequence 9 sends 3.
    const uint64_t offset = f->sequence >= forwardSequence_ ? f->sequence - forwardSequence_ : 0;
    ok = writer.appendVluToChunk(flowId_) && writer.appendVluToChunk(f->sequence) && writer.appendVluToChunk(offset);
  }
  if (ok && options) {
    const uint8_t marker = 0;
    ok = writer.appendToChunk(metadata_.data(), metadata_.size()) && writer.appendToChunk(&marker, 1);
  }
  // An abandoned fragment or a marker sends its header without payload, so the receiver still
  // learns of the sequence number.
  const bool payload = !asMarker && !(f->flags & SendFragment::kAbandon);
  if (ok && payload && !f->data.empty()) ok = writer.appendToChunk(f->data.data(), f->data.size());
  if (!ok) {
    writer.cancelChunk();
    return 1;
  }
  const uint32_t dataBytes = payload ? uint32_t(f->data.size()) : 0;
  // The counters below change only after both the chunk and the in-flight entry succeeded. A
  // failure returns 1 with the chunk cancelled and the fragment still waiting.
  const int64_t id = session_->addInFlight(f, session_->transmissionCounter, dataBytes);
  if (id < 0) {
    writer.cancelChunk();
    return 1;
  }
  // Remembers what was charged to outstanding_, which is 0 for a chunk without payload, so the
  // same amount is taken off later.
  f->dataBytes = dataBytes;
  f->chunkLength = uint32_t(writer.chunkBodyLength());
  f->inFlightId = id;
  f->transmission = session_->transmissionCounter;
  if (f->sendCount == 0) f->firstSent = now;
  ++f->sendCount;
  ++inFlightFragments_;
  outstanding_ += dataBytes;
  if (options) optionsPacket_ = engine_.packetSerial();
  engine_.noteChunk(this, f->sequence);
  if (priority_ > 3) session_->markTimeCritical();
  return 2;
}

int SendFlow::writeChunks(uint64_t now, PacketWriter& writer) {
  if (!session_) return 0;
  // Answers 0 for nothing to send, 1 for no room and 2 for something written. After an exception
  // the window is ignored, so the abandonment can still be announced.
  if (outstanding_ >= peerWindow_ && !(flags_ & kException)) {
    if (peerWindow_ == 0 && !probeTimer_ && !(flags_ & kFinalTimer) && session_->state == SessionState::Open)
      startProbeTimer(0);
    return 0;
  }
  RefObject::retain(this);
  bool wrote = false, allDone = true, full = false;
  auto previousDone = queue_.end();
  for (auto it = queue_.begin(); it != queue_.end();) {
    SendFragment* f = it->second;
    if (f->inFlightId >= 0) {
      allDone = false;
      ++it;
      continue;
    }
    if (isAbandoned(f, now)) {
      if (!f->lostCounted) {
        f->lostCounted = true;
        countTraffic(0, 0, 1, now);
        f->flags |= SendFragment::kAbandon;
      }
      // Only an unbroken run of abandoned fragments at the head moves the forward sequence. With
      // 5, 6 and 7 abandoned it reaches 7, while 5 and 6 are removed and 7 stays queued to carry
      // the news. A live or in-flight fragment ahead stops this.
      if (allDone) {
        if (f->sequence > forwardSequence_) forwardSequence_ = f->sequence;
        if (previousDone != queue_.end()) {
          uint64_t ignored = 0, bytes = 0;
          removeFragment(previousDone, &ignored, &bytes);
        }
        previousDone = it;
      }
      ++it;
      continue;
    }
    allDone = false;
    const int r = writeFragment(f, writer, false, now);
    if (r == 1) {
      full = true;
      break;
    }
    wrote = true;
    ++it;
  }
  int answer;
  if (full) {
    answer = wrote ? 2 : 1;
  } else if (!wrote && !queue_.empty() && queue_.begin()->second->inFlightId < 0 &&
             (queue_.begin()->second->flags & SendFragment::kAbandon)) {
    // Nothing live went out to carry the new forward sequence in its offset field, so the
    // abandoned head is sent as a bare marker.
    answer = writeFragment(queue_.begin()->second, writer, true, now);
  } else {
    answer = wrote ? 2 : 0;
  }
  RefObject::release(this);
  return answer;
}

void SendFlow::removeFragment(std::map<uint64_t, SendFragment*>::iterator it, uint64_t* highest, uint64_t* bytes) {
  SendFragment* f = it->second;
  // Collects the latest transmission among the removed fragments, which onAcknowledgement passes
  // to the session.
  if (f->transmission > *highest) *highest = f->transmission;
  if (f->inFlightId >= 0) {
    if (session_) session_->removeInFlight(f->inFlightId);
    f->inFlightId = -1;
    --inFlightFragments_;
    outstanding_ -= std::min<uint64_t>(outstanding_, f->dataBytes);
  }
  *bytes += f->data.size();
  queuedBytes_ -= std::min<uint64_t>(queuedBytes_, f->data.size());
  queue_.erase(it);
  f->flow = nullptr;
  RefObject::release(f);
}

// ---------------------------------------------------------------- acknowledgements

void SendFlow::onAcknowledgement(uint8_t type, uint64_t windowBytes, uint64_t cumulative, const uint8_t* p,
                                 const uint8_t* end) {
  if (cumulative >= nextSequence_) return;  // acknowledges what was never sent
  RefObject::retain(this);
  // The peer has answered for this flow, so it has the options. Later packets omit them and later
  // writes use full-size fragments.
  metadata_.clear();
  peerWindow_ = windowBytes;
  if (windowBytes && probeTimer_) {
    probeTimer_->cancel();
    probeTimer_.reset();
  }
  if (cumulative > forwardSequence_) forwardSequence_ = cumulative;
  uint64_t highest = 0, bytes = 0;
  const size_t before = queue_.size();
  while (!queue_.empty() && queue_.begin()->first <= cumulative) removeFragment(queue_.begin(), &highest, &bytes);
  auto removeRange = [&](uint64_t start, uint64_t last) {
    for (auto it = queue_.lower_bound(start); it != queue_.end() && it->first <= last;) {
      // Taken first because removeFragment erases `it`.
      auto next = std::next(it);
      removeFragment(it, &highest, &bytes);
      it = next;
    }
  };
  const uint64_t top = nextSequence_ - 1;  // the highest number ever written
  if (type == 0x50) {
    for (uint64_t j = 0; p < end && !queue_.empty(); ++j, ++p) {
      // Bit 0 of the first byte means cumulative + 2, since cumulative + 1 is necessarily missing.
      // With cumulative 10, a first byte of 0x05 acknowledges 12 and 14, and the second byte
      // starts at 20.
      const uint64_t base = cumulative + 2 + 8 * j;
      if (base > top) break;
      if (*p == 0xff) {
        removeRange(base, std::min(base + 7, top));
        continue;
      }
      for (int k = 0; k < 8; ++k)
        if ((*p >> k) & 1) removeRange(base + k, base + k);
    }
  } else {
    uint64_t previous = cumulative;
    while (p < end && !queue_.empty()) {
      uint64_t holes, received;
      if (!takeAckVlu(p, end, &holes) || !takeAckVlu(p, end, &received)) break;
      // Numbers past what was written end the walk (no wrap-around).
      if (holes > top || previous + 2 > top || previous > top - 2 - holes) break;
      // Both counts are stored less one. With cumulative 10, the pair 0, 2 means 11 is missing and
      // 12 to 14 arrived; a following 1, 0 means 15 and 16 are missing and 17 arrived.
      const uint64_t start = previous + holes + 2;
      if (start > top) break;
      // Compared by subtraction so a huge count cannot overflow: start 17, count 50 and top 20
      // give 20.
      const uint64_t last = received > top - start ? top : start + received;
      removeRange(start, last);
      previous = last;
    }
  }
  const uint64_t ackedFragments = before - queue_.size();
  if (ackedFragments) {
    lastAckTime_ = instance_.now();
    everAcked_ = true;
  }
  if (session_) session_->noteAcknowledgedTransmission(highest);
  countTraffic(uint32_t(std::min<uint64_t>(bytes, UINT32_MAX)), ackedFragments, 0, instance_.now());
  checkWritable();
  // A closed flow with an empty queue has had its final fragment acknowledged, so only the linger
  // remains.
  if (!isOpen() && queue_.empty()) startFinalTimer();
  schedule();
  RefObject::release(this);
}

void SendFlow::fragmentLeftFlight(SendFragment* f) {
  // A second report for the same fragment must not lower the counters twice. The fragment stays
  // queued, and writeChunks then resends or abandons it.
  if (f->inFlightId < 0) return;
  f->inFlightId = -1;
  --inFlightFragments_;
  outstanding_ -= std::min<uint64_t>(outstanding_, f->dataBytes);
  schedule();
}

void SendFlow::onException(uint64_t code) {
  if (flags_ & kException) return;
  flags_ |= kException;
  RefObject::retain(this);
  if (isOpen()) {
    // Closed before the listener is told, so the listener already sees a flow that refuses writes.
    close();
    getListener()->onSendFlowClosed(this, getUserContext(), int(std::min<uint64_t>(code, INT32_MAX)));
  }
  // Includes the final fragment close() may have queued. Abandoning adds kAbandon to its flags and
  // leaves kFinal in place.
  for (auto& [sequence, f] : queue_) {
    f->forceAbandon = true;
    if (f->message) f->message->abandoned = true;
  }
  schedule();
  RefObject::release(this);
}

// ---------------------------------------------------------------- window probes

void SendFlow::startProbeTimer(uint32_t delay) {
  RtmfpInstance& in = instance_;
  probeTimer_ = in.startTimer(delay, 0, [this](uint64_t) { return probeFires(); });
}

bool SendFlow::probeFires() {
  if (!session_ || peerWindow_ != 0 || session_->state != SessionState::Open ||
      (flags_ & (kException | kFinalTimer))) {
    // Dropping the handle lets writeChunks start a new probe timer if the window closes again.
    probeTimer_.reset();
    return false;
  }
  uint8_t vlu[10];
  const int n = encodeVlu(flowId_, vlu);
  session_->sendChunk(0x18, vlu, size_t(n));
  ++probesSent_;
  // Intervals below 1000 go to 1000, then grow to about 1414 and 1999, up to kProbeCeiling. The
  // session's rto is applied afterwards as a lower bound.
  uint32_t next = probeInterval_ < 1000 ? 1000 : std::min<uint32_t>(uint32_t(probeInterval_ * 1.414), kProbeCeiling);
  probeInterval_ = std::max(next, session_->rto);
  probeTimer_->due = instance_.now() + probeInterval_;
  return true;
}

// ---------------------------------------------------------------- closing

void SendFlow::close() {
  if (!isOpen()) return;
  flags_ &= ~kOpen;
  if (!session_) {
    releaseCandidates();
    engine_.removeUnbound(this);
    return;
  }
  if (session_->state == SessionState::Open && nextSequence_ > 1) {
    auto last = queue_.empty() ? queue_.end() : std::prev(queue_.end());
    // An unsent last fragment can still take the final flag. If 9 was already sent, the peer may
    // hold it without the flag, so an empty fragment 10 is queued to carry it.
    if (last != queue_.end() && last->second->sendCount == 0 && last->first == nextSequence_ - 1) {
      last->second->flags |= SendFragment::kFinal;
    } else {
      auto* f = new SendFragment();
      f->sequence = nextSequence_++;
      f->flow = this;
      f->created = instance_.now();
      f->firstSent = f->created - 1;
      f->flags = SendFragment::kAbandon | SendFragment::kFinal;
      queue_.emplace(f->sequence, f);
    }
    schedule();
    return;
  }
  // Reached when no fragment was written or the session is not open: there is no final fragment to
  // wait for, so the flow is released at once.
  Session* s = session_;
  if (holdsSessionUse_) {
    holdsSessionUse_ = false;
    s->release();
  }
  engine_.releaseSendFlow(s, flowId_);
}

void SendFlow::startFinalTimer() {
  if ((flags_ & kFinalTimer) || !session_ || session_->state != SessionState::Open) return;
  flags_ |= kFinalTimer;
  if (probeTimer_) {
    probeTimer_->cancel();
    probeTimer_.reset();
  }
  RtmfpInstance& in = instance_;
  finalTimer_ = in.startTimer(kFinalLinger, 0, [this](uint64_t) {
    // Cleared before the release, because the flow may be destroyed by it and no member may be
    // touched afterwards.
    finalTimer_.reset();
    if (session_) engine_.releaseSendFlow(session_, flowId_);  // may end this flow
    return false;
  });
  // Returned now rather than when the timer fires, so a lingering flow does not count as a use of
  // the session.
  if (holdsSessionUse_) {
    holdsSessionUse_ = false;
    session_->release();
  }
}

void SendFlow::fail() {
  if (!isOpen()) return;
  RefObject::retain(this);
  close();
  // Silent unless the opener was told about the flow. The isOpen test above keeps a flow already
  // closed from reporting a failure as well.
  if (flags_ & kOpenerTold) getListener()->onSendFlowClosed(this, getUserContext(), 0);
  RefObject::release(this);
}

void SendFlow::detach() {
  RefObject::retain(this);
  if (probeTimer_) probeTimer_->cancel();
  if (finalTimer_) finalTimer_->cancel();
  probeTimer_.reset();
  finalTimer_.reset();
  for (auto& [sequence, f] : queue_) {
    // Keeps later removal and the destructor from passing stale ids to the session.
    f->inFlightId = -1;  // the session emptied its table
  }
  inFlightFragments_ = 0;
  outstanding_ = 0;
  // Cleared before fail(), so close() does not return a use to a session that is ending.
  holdsSessionUse_ = false;
  fail();
  // Cleared only after fail(), because close() still needs the session to release the flow from
  // the engine.
  session_ = nullptr;
  RefObject::release(this);
}

}  // namespace tq::rtmfp
