// A session: opening, keying steps, chunk dispatch, timing, packet assembly
// and the close states.
#include <algorithm>
#include <cstring>

#include "net/rtmfp/session/instance.h"
#include "net/rtmfp/support/crypto.h"
#include "net/rtmfp/support/ref_object.h"
#include "net/rtmfp/support/vlu.h"

namespace tq::rtmfp {

namespace {

void putVlu(Bytes& out, uint64_t value) {
  uint8_t vlu[10];
  const int n = encodeVlu(value, vlu);
  out.insert(out.end(), vlu, vlu + n);
}

bool takeVlu(const uint8_t*& p, const uint8_t* end, uint64_t* value) {
  const int n = decodeVlu64(p, value, end);
  if (n <= 0) return false;
  p += n;
  return true;
}

void cancelTimer(TimerHandle& timer) {
  if (timer) timer->cancel();
  timer.reset();
}

}  // namespace

Session::Session(RtmfpInstance& instance)
    : SessionBase(instance),
      ackTimeout(instance.ackTimeout),
      idleTimeout(instance.idleTimeout),
      nearCloseTimeout(instance.nearCloseTimeout),
      keepaliveInterval(instance.keepaliveInterval) {
  lastSendTime = instance.now() - 1;
}

Session::~Session() {
  if (tcSendTimer_) --instance_.timeCriticalSenders;
  if (tcReceiveTimer_) --instance_.timeCriticalReceivers;
  for (auto* t : {&openingTimer_, &idleTimer_, &keepaliveTimer_, &closeTimer_, &lingerTimer_, &retransmitTimer_,
                  &tcSendTimer_, &tcReceiveTimer_, &keyingSender_})
    cancelTimer(*t);
  for (auto& t : helloSenders_) t->cancel();
  cancelTimer(ackTimer_);
  clearInFlight(false);
  RefObject::releaseIfAny(flowState);
  if (keys) instance_.crypto().releaseKeys(keys);
}

SessionKeys* Session::keyContext(uint32_t, int) { return (flags & session_flags::kKeysReady) ? keys : nullptr; }

// ---------------------------------------------------------------- opening as initiator

bool Session::openAsInitiator(const Bytes& farEndpoint) {
  if (state != SessionState::New) return false;
  tag = instance_.registerInitiatorTag(self());
  if (tag.empty()) return false;
  state = SessionState::HelloSent;
  flags |= session_flags::kInitiator;
  if (!farEndpoint.empty()) {
    farPeerId = farEndpoint;
    instance_.addPeerSession(self(), farPeerId);
  }
  std::weak_ptr<Session> weak = self();
  openingTimer_ = instance_.startTimer(kOpeningLimit, 0, [weak](uint64_t) {
    if (auto s = weak.lock(); s && s->state < SessionState::Open) s->close(CloseKind::Abandon);
    return false;
  });
  return true;
}

bool Session::addCandidate(const tq::SocketAddress& address, uint32_t firstDelay) {
  if (state != SessionState::HelloSent || candidates.size() >= kMaxCandidates) return false;
  for (auto& c : candidates)
    if (c == address) return false;
  candidates.push_back(address);
  startHelloSender(address, firstDelay);
  return true;
}

void Session::startHelloSender(const tq::SocketAddress& address, uint32_t firstDelay) {
  std::weak_ptr<Session> weak = self();
  auto timer = instance_.startTimer(firstDelay, 0, [](uint64_t) { return false; });
  if (!timer) return;
  InstanceTimer* raw = timer.get();
  auto attempts = std::make_shared<uint32_t>(0);
  timer->callback = [weak, address, attempts, raw](uint64_t now) {
    auto s = weak.lock();
    if (!s || s->state != SessionState::HelloSent) return false;
    Bytes body;
    if (s->farPeerId.empty()) {
      body.push_back(0);
    } else {
      putVlu(body, s->farPeerId.size());
      body.insert(body.end(), s->farPeerId.begin(), s->farPeerId.end());
    }
    body.insert(body.end(), s->tag.begin(), s->tag.end());
    s->instance().handshake().enqueueChunk(0x30, body.data(), body.size(), nullptr, 0, -1, address, 1);
    ++s->hellosSent;
    // The n-th wait is 1500 x n ms.
    ++*attempts;
    raw->due = now + uint64_t(kHelloBackoffStep) * *attempts;
    return true;
  };
  helloSenders_.push_back(timer);
}

void Session::onRedirect(const tq::SocketAddress& source, const std::vector<tq::SocketAddress>& addresses) {
  if (state != SessionState::HelloSent) return;
  if (addresses.empty() && candidates.size() <= kMaxCandidates - 1) addCandidate(source, 0);
  for (auto& a : addresses) {
    if (candidates.size() >= kMaxCandidates) break;
    addCandidate(a, 0);
  }
}

void Session::onResponderHello(const Bytes& cookieBytes, const Bytes& certificate, const tq::SocketAddress& from,
                               int iface) {
  if (state != SessionState::HelloSent) return;
  SessionCrypto& crypto = instance_.crypto();
  if (!crypto.parseCertificate(certificate.data(), certificate.size())) return;
  // The responder must be the peer asked for: never skipped.
  if (!farPeerId.empty()) {
    if (crypto.peerIdOf(certificate) != farPeerId) {
      if (!crypto.endpointMatches(farPeerId.data(), farPeerId.size(), certificate)) return;
      flags |= session_flags::kEndpointMatchedByRules;
    }
  }
  auto event = std::make_shared<RHelloEvent>();
  event->session = self();
  event->address = from;
  event->interfaceId = iface;
  event->cookie = cookieBytes;
  event->certificate = certificate;
  event->instance = &instance_;
  instance_.postWork(kWorkBuildInitiatorKeying, event, true);
}

void Session::buildInitiatorKeying(RHelloEvent& event) {
  if (state != SessionState::HelloSent || keys || event.keys) return;
  SessionCrypto& crypto = instance_.crypto();
  if (!crypto.makeInitiatorComponent(event.certificate, &event.keys, &event.component)) return;
  Bytes body(4);
  for (int i = 0; i < 4; ++i) body[size_t(i)] = uint8_t(localSessionId >> (8 * i));
  putVlu(body, event.cookie.size());
  body.insert(body.end(), event.cookie.begin(), event.cookie.end());
  const Bytes own = crypto.ownCertificate();
  putVlu(body, own.size());
  body.insert(body.end(), own.begin(), own.end());
  putVlu(body, event.component.size());
  body.insert(body.end(), event.component.begin(), event.component.end());
  const Bytes signature = crypto.sign(body.data(), body.size());
  body.insert(body.end(), signature.begin(), signature.end());
  event.keyingBody = std::move(body);
  instance_.postWork(kWorkSendInitiatorKeying, event.shared_from_this(), true);
}

void Session::onInitiatorKeyingBuilt(RHelloEvent& event) {
  if (state != SessionState::HelloSent || !event.keys) return;
  peerAddress = event.address;
  interfaceId = event.interfaceId;
  keys = event.keys;
  event.keys = nullptr;
  ownKeyComponent = event.component;
  keyingMessage = event.keyingBody;
  farCertificate = event.certificate;
  cookie = event.cookie;
  if (flags & session_flags::kEndpointMatchedByRules) {
    instance_.removePeerSession(this, farPeerId);
    farPeerId.clear();
  }
  if (farPeerId.empty()) {
    farPeerId = instance_.crypto().peerIdOf(farCertificate);
    if (!instance_.findSessionForPeer(farPeerId)) instance_.addPeerSession(self(), farPeerId);
  }
  ++refCount;
  instance_.flows().onSessionOpened(*this);
  release();
  if (state != SessionState::HelloSent) return;
  state = SessionState::KeyingSent;
  for (auto& t : helloSenders_) t->cancel();
  helloSenders_.clear();
  startKeyingSender();
}

void Session::startKeyingSender() {
  cancelTimer(keyingSender_);
  std::weak_ptr<Session> weak = self();
  const Bytes body = keyingMessage;
  auto attempts = std::make_shared<uint32_t>(0);
  keyingSender_ = instance_.startTimer(0, 0, [](uint64_t) { return false; });
  auto raw = keyingSender_.get();
  keyingSender_->callback = [weak, body, attempts, raw](uint64_t now) {
    auto s = weak.lock();
    if (!s || s->state != SessionState::KeyingSent || s->keyingMessage != body) return false;
    s->instance().handshake().enqueueChunk(0x38, body.data(), body.size(), nullptr, 0, s->interfaceId,
                                           s->peerAddress, 1);
    ++*attempts;
    raw->due = now + uint64_t(kHelloBackoffStep) * *attempts;
    return true;
  };
}

void Session::finishInitiatorKeying(RIKeyingEvent& event) {
  if (keyingFinished_ || state != SessionState::KeyingSent || !keys) return;
  if (!instance_.crypto().finishInitiatorKeys(keys, event.component, farCertificate)) return;
  keyingFinished_ = true;
  instance_.postWork(kWorkKeysReady, event.shared_from_this(), true);
}

void Session::onKeysReady(RIKeyingEvent& event) {
  if (state != SessionState::KeyingSent) return;
  farKeyComponent = event.component;
  flags |= session_flags::kKeysReady | session_flags::kAddressRegistered;
  state = SessionState::Open;
  cancelTimer(keyingSender_);
  instance_.registerAddress(self(), peerAddress);
  instance_.addPeerSession(self(), farPeerId);
  instance_.unregisterTag(tag);
  tag.clear();
  startOpenTimers();
  auto packets = std::move(earlyPackets);
  auto sources = std::move(earlyPacketSources);
  earlyPackets.clear();
  earlyPacketSources.clear();
  for (size_t i = 0; i < packets.size(); ++i)
    instance_.onDatagram(packets[i].data(), packets[i].size(), sources[i].first, sources[i].second);
}

void Session::rebuildInitiatorKeying(CookieChangeEvent& event) {
  if (state != SessionState::KeyingSent || keyingFinished_ || !keyingMessage.empty() || ownKeyComponent.empty())
    return;
  SessionCrypto& crypto = instance_.crypto();
  Bytes body(4);
  for (int i = 0; i < 4; ++i) body[size_t(i)] = uint8_t(localSessionId >> (8 * i));
  putVlu(body, event.newCookie.size());
  body.insert(body.end(), event.newCookie.begin(), event.newCookie.end());
  const Bytes own = crypto.ownCertificate();
  putVlu(body, own.size());
  body.insert(body.end(), own.begin(), own.end());
  putVlu(body, ownKeyComponent.size());
  body.insert(body.end(), ownKeyComponent.begin(), ownKeyComponent.end());
  const Bytes signature = crypto.sign(body.data(), body.size());
  body.insert(body.end(), signature.begin(), signature.end());
  event.rebuilt = std::move(body);
  instance_.postWork(kWorkSendRebuiltKeying, event.shared_from_this(), true);
}

void Session::sendRebuiltKeying(CookieChangeEvent& event) {
  if (state != SessionState::KeyingSent || event.rebuilt.empty()) return;
  keyingMessage = event.rebuilt;
  startKeyingSender();
}

// ---------------------------------------------------------------- responder

bool Session::acceptAsResponder(IIKeyingEvent& record) {
  if (state != SessionState::New || !record.keys) return false;
  keys = record.keys;
  record.keys = nullptr;
  farSessionId = record.initiatorSessionId;
  peerAddress = record.address;
  interfaceId = record.interfaceId;
  farCertificate = record.certificate;
  farKeyComponent = record.component;
  ownKeyComponent = record.responderComponent;
  farPeerId = instance_.crypto().peerIdOf(farCertificate);
  Bytes body(4);
  for (int i = 0; i < 4; ++i) body[size_t(i)] = uint8_t(localSessionId >> (8 * i));
  putVlu(body, ownKeyComponent.size());
  body.insert(body.end(), ownKeyComponent.begin(), ownKeyComponent.end());
  const Bytes signature = instance_.crypto().sign(body.data(), body.size());
  body.insert(body.end(), signature.begin(), signature.end());
  keyingMessage = body;
  flags |= session_flags::kKeysReady | session_flags::kAddressRegistered;
  state = SessionState::Open;
  instance_.registerAddress(self(), peerAddress);
  instance_.addPeerSession(self(), farPeerId);
  // The responder keying goes in a startup packet with the default keys.
  instance_.handshake().enqueueChunk(0x78, keyingMessage.data(), keyingMessage.size(), nullptr, farSessionId,
                                     interfaceId, peerAddress, 1);
  startOpenTimers();
  return true;
}

bool Session::onRepeatedInitiatorKeying(const Bytes& certificate, uint32_t far, const Bytes& component) {
  if (state != SessionState::Open || (flags & session_flags::kInitiator) || far != farSessionId ||
      component != farKeyComponent || certificate != farCertificate)
    return false;
  // An answer to a repeat: capped like every other answer.
  instance_.handshake().enqueueChunk(0x78, keyingMessage.data(), keyingMessage.size(), nullptr, farSessionId,
                                     interfaceId, peerAddress, 1, true);
  return true;
}

void Session::startOpenTimers() {
  cancelTimer(openingTimer_);
  std::weak_ptr<Session> weak = self();
  if (refCount <= 0) {
    idleTimer_ = instance_.startTimer(idleTimeout, 5000, [weak](uint64_t) {
      auto s = weak.lock();
      if (!s || s->state != SessionState::Open) return false;
      if (s->refCount <= 0) s->close(CloseKind::Near);
      return false;
    });
  }
  startKeepaliveTimer(keepaliveInterval);
  instance_.flows().onSessionOpened(*this);
}

void Session::startKeepaliveTimer(uint32_t firstDelay) {
  cancelTimer(keepaliveTimer_);
  std::weak_ptr<Session> weak = self();
  keepaliveTimer_ = instance_.startTimer(firstDelay, 5000, [weak](uint64_t now) {
    auto s = weak.lock();
    if (!s || s->state != SessionState::Open) return false;
    const uint64_t due = (s->retransmitTimer_ ? now : s->lastSendTime) + s->keepaliveInterval;
    if (now < due) {
      s->keepaliveTimer_->due = due;
      return true;
    }
    s->sendPing();
    return true;
  });
}

void Session::setKeepaliveInterval(uint32_t ms) {
  keepaliveInterval = ms;
  // A running timer fires now so that it takes its next due time from the new interval.
  if (keepaliveTimer_ && state == SessionState::Open) startKeepaliveTimer(0);
}

// ---------------------------------------------------------------- use counts

void Session::retainForFlow() {
  ++refCount;
  cancelTimer(idleTimer_);
}

void Session::release() {
  if (--refCount > 0) return;
  if (state == SessionState::Open) {
    std::weak_ptr<Session> weak = self();
    cancelTimer(idleTimer_);
    idleTimer_ = instance_.startTimer(idleTimeout, 5000, [weak](uint64_t) {
      auto s = weak.lock();
      if (!s || s->state != SessionState::Open) return false;
      if (s->refCount <= 0) s->close(CloseKind::Near);
      return false;
    });
  } else if (state == SessionState::HelloSent) {
    close(CloseKind::Abandon);
  }
}

bool Session::matchesAddress(const tq::SocketAddress& address) const {
  if (state == SessionState::KeyingSent) return address == peerAddress;
  for (auto& c : candidates)
    if (c == address) return true;
  return false;
}

void Session::addressChanged() {
  if (state != SessionState::Open) return;
  instance_.flows().onSessionOpened(*this);  // the flows tell their listeners
}

// ---------------------------------------------------------------- sending

bool Session::sendChunk(uint8_t type, const uint8_t* payload, size_t length) {
  return instance_.handshake().enqueueChunk(type, payload, length, self(), farSessionId, interfaceId, peerAddress, 0);
}

void Session::sendPing() {
  sendChunk(0x01, nullptr, 0);
  ++pingsSent;
  flags |= session_flags::kPingOutstanding;
  armRetransmitTimer();
}

bool Session::finishHeader(PacketWriter& writer, bool countAsSend) {
  const uint64_t now = instance_.now();
  writer.headerFlags &= uint8_t(~0x0b);
  const int32_t t = int32_t((now / 4) & 0xffff);
  if (t != lastTimestampSent) {
    writer.headerFlags |= 0x08;
    lastTimestampSent = t;
  }
  if (peerTimestampTime && now - peerTimestampTime < 32000) {
    const int32_t echo = int32_t((peerTimestamp + (now - peerTimestampTime) / 4) & 0xffff);
    if (echo != lastEchoSent) {
      writer.headerFlags |= 0x04;
      writer.timestampEcho = uint16_t(echo);
      lastEchoSent = echo;
    }
  }
  writer.headerFlags |= (flags & session_flags::kInitiator) ? 1 : 2;
  if (instance_.timeCriticalReceivers > 0 && !(instance_.timeCriticalReceivers == 1 && tcSendTimer_))
    writer.headerFlags |= 0x40;
  if (countAsSend) lastSendTime = now;
  return true;
}

int Session::sendOn(int iface, int kind, int priority) {
  if (iface != interfaceId || state != SessionState::Open) return 0;
  PacketWriter& writer = instance_.writer();
  writer.beginPacket(packetSpace, false);
  FlowSeam& flows = instance_.flows();
  bool wrote = false, acked = false, data = false;
  const bool canSend = maySendData();
  if (flags & session_flags::kAckNow) {
    acked = flows.writeAcknowledgements(*this, writer);
    data = canSend && flows.writeFlowData(*this, priority, writer);
  } else {
    data = canSend && flows.writeFlowData(*this, priority, writer);
    if (data) acked = flows.writeAcknowledgements(*this, writer);
  }
  wrote = acked || data;
  if (acked) lastAckSendTime = instance_.now();
  if (data) {
    ++burstCount;
    ++transmissionCounter;
    // The one packet a loss allows beyond the window has gone.
    flags &= uint16_t(~session_flags::kLossRecovery);
    armRetransmitTimer();
  }
  if (!flows.needsAcknowledgement(*this)) flags &= uint16_t(~(session_flags::kAckNow | session_flags::kDataSinceAck));
  if (!wrote) return 0;
  finishHeader(writer, true);
  if (writer.finishPacket(keyContext(farSessionId, 0), farSessionId)) {
    ++instance_.counters.datagramsSent;
    instance_.platform().sendDatagram(writer.output(), writer.outputLength(), peerAddress, kind);
  }
  return 2;
}

// ---------------------------------------------------------------- timing

void Session::onPacketTiming(uint64_t now) {
  const uint8_t f = instance_.headerFlags();
  if ((f & 0x08) && instance_.timestamp() != peerTimestamp) {
    peerTimestamp = instance_.timestamp();
    peerTimestampTime = now;
  } else if ((f & 0x08) && !peerTimestampTime) {
    peerTimestampTime = now;
  }
  if ((f & 0x04) && int32_t(instance_.timestampEcho()) != lastEchoSeen) {
    lastEchoSeen = instance_.timestampEcho();
    const uint32_t units = uint32_t((now / 4 - instance_.timestampEcho()) & 0xffff);
    if (units <= 32766) takeRttSample(units * 4);
  }
}

void Session::takeRttSample(uint32_t rtt) {
  if (!(flags & session_flags::kRttMeasured)) {
    srtt = rtt ? rtt : 1;
    rttVariance = rtt / 2;
    flags |= session_flags::kRttMeasured;
  } else {
    const uint32_t diff = srtt > rtt ? srtt - rtt : rtt - srtt;
    rttVariance = (3 * rttVariance + diff) / 4;
    srtt = std::max<uint32_t>((7 * srtt + rtt) / 8, 1);
  }
  rtoEstimate = srtt + 4 * rttVariance + 201;
  rto = std::max<uint32_t>(rtoEstimate, 250);
}

void Session::onTimeCritical(uint64_t now) {
  const uint8_t f = instance_.headerFlags();
  if (f & 0x80) {
    lastTcReceive = now;
    if (!tcReceiveTimer_) {
      ++instance_.timeCriticalReceivers;
      std::weak_ptr<Session> weak = self();
      tcReceiveTimer_ = instance_.startTimer(800, 0, [weak](uint64_t t) {
        auto s = weak.lock();
        if (!s) return false;
        if (t < s->lastTcReceive + 800) {
          s->tcReceiveTimer_->due = s->lastTcReceive + 800;
          return true;
        }
        --s->instance().timeCriticalReceivers;
        s->tcReceiveTimer_.reset();
        return false;
      });
    }
  }
  if (f & 0x40) lastTcrTime = now;
  else if (now >= 1600 && lastTcrTime < now - 1600) lastTcrTime = now - 1600;
}

void Session::armRetransmitTimer() {
  const uint64_t now = instance_.now();
  retransmitDue = now + rto;
  ++retransmitArms;
  if (!retransmitTimer_) {
    std::weak_ptr<Session> weak = self();
    retransmitTimer_ = instance_.startTimer(rto, 0, [weak](uint64_t t) {
      auto s = weak.lock();
      if (!s) return false;
      TimerHandle keep = s->retransmitTimer_;
      s->onRetransmitTimeout(t);
      return keep == s->retransmitTimer_ && keep && keep->due != t;
    });
  } else if (retransmitDue < retransmitTimer_->due) {
    retransmitTimer_->due = retransmitDue;
  }
  if (!(flags & session_flags::kAwaitingResponse)) {
    firstUnackedTime = now;
    flags |= session_flags::kAwaitingResponse;
  }
  instance_.flows().onRetransmitArmed(*this, rto);
}

void Session::setPeerAddress(const tq::SocketAddress& address) {
  if (address == peerAddress) return;
  if (flags & session_flags::kAddressRegistered) instance_.unregisterAddress(peerAddress, this);
  peerAddress = address;
  if (state == SessionState::Open) {
    flags |= session_flags::kAddressRegistered;
    instance_.registerAddress(self(), peerAddress);
  }
  flags &= uint16_t(~session_flags::kRttMeasured);
}

void Session::setInterface(int iface) {
  if (iface == interfaceId) return;
  interfaceId = iface;
  flags &= uint16_t(~session_flags::kRttMeasured);
  for (int p = 7; p >= 0; --p) instance_.requestWrite(self(), p, interfaceId);
}

namespace {
Bytes addressCheckDigest(RtmfpInstance& instance, const uint8_t* head9, const tq::SocketAddress& address) {
  Bytes material(head9, head9 + 9);
  const auto* raw = reinterpret_cast<const uint8_t*>(address.raw());
  material.insert(material.end(), raw, raw + address.length());
  material.insert(material.end(), instance.cookieSecret(), instance.cookieSecret() + 64);
  Bytes digest(instance.crypto().hashLength());
  if (!instance.crypto().hash(material.data(), material.size(), digest.data())) return Bytes();
  return digest;
}
}  // namespace

bool Session::sendAddressCheck(const tq::SocketAddress& address, int iface) {
  Bytes body(9);
  body[0] = 0;
  for (int i = 0; i < 8; ++i) body[size_t(1 + i)] = uint8_t(instance_.secondsTick >> (8 * i));
  const Bytes digest = addressCheckDigest(instance_, body.data(), address);
  if (digest.empty()) return false;
  body.insert(body.end(), digest.begin(), digest.end());
  return instance_.handshake().enqueueChunk(0x01, body.data(), body.size(), self(), farSessionId, iface, address, 0);
}

bool Session::checkAddressReply(const uint8_t* body, size_t length, const tq::SocketAddress& address) {
  if (length != 9 + instance_.crypto().hashLength() || body[0] != 0) return false;
  uint64_t counter = 0;
  for (int i = 0; i < 8; ++i) counter |= uint64_t(body[1 + i]) << (8 * i);
  if (counter + 132 < instance_.secondsTick || counter <= lastAddressCheck || counter > instance_.secondsTick)
    return false;
  const Bytes digest = addressCheckDigest(instance_, body, address);
  if (digest.empty() || !constantTimeEquals(digest.data(), body + 9, digest.size())) return false;
  lastAddressCheck = counter;
  return true;
}

// ---------------------------------------------------------------- receiving

bool Session::fromPeer(const tq::SocketAddress& from, int iface) const {
  return iface == interfaceId && from == peerAddress;
}

void Session::onUndecryptablePacket(const tq::SocketAddress& from, int iface, const uint8_t* bytes, size_t length) {
  if (state != SessionState::KeyingSent) return;
  earlyPackets.emplace_back(bytes, bytes + length);
  earlyPacketSources.emplace_back(from, iface);
  while (earlyPackets.size() > kMaxEarlyPackets) {
    earlyPackets.pop_front();
    earlyPacketSources.pop_front();
  }
}

bool Session::handleUserData(const uint8_t* p, size_t n, bool first, const tq::SocketAddress&) {
  if (state != SessionState::Open) return false;
  const uint8_t* end = p + n;
  UserFragment fragment;
  if (n < 1) return false;
  fragment.flags = *p++;
  if (first) {
    uint64_t offset;
    if (!takeVlu(p, end, &fragment.flowId) || !takeVlu(p, end, &fragment.sequence) || !takeVlu(p, end, &offset) ||
        offset > fragment.sequence)
      return false;
    fragment.forwardSequence = fragment.sequence - offset;
  } else {
    if (!haveUserData_) return false;
    fragment.flowId = lastFlow_;
    fragment.sequence = lastSequence_ + 1;
    fragment.forwardSequence = lastForward_;
  }
  if (fragment.flags & 0x80) {
    for (;;) {
      uint32_t optionLength = 0;
      const int used = decodeVluLength(p, &optionLength, end);
      if (used <= 0) return false;
      p += used;
      if (optionLength == 0) break;
      const uint8_t* optionEnd = p + optionLength;
      uint64_t type;
      if (!takeVlu(p, optionEnd, &type)) return false;
      if (type == 0) {
        fragment.metadata.assign(p, optionEnd);
      } else if (type == 0x0a) {
        const uint8_t* q = p;
        if (!takeVlu(q, optionEnd, &fragment.returnFlowId)) return false;
        fragment.hasReturnAssociation = true;
      } else if (type < 8192) {
        fragment.refuse = true;
      }
      p = optionEnd;
    }
  }
  if (!fragment.refuse && !fragment.metadata.empty() &&
      instance_.flows().isGroupSignature(fragment.metadata.data(), fragment.metadata.size()))
    fragment.refuse = true;  // no group overlay here
  fragment.data = p;
  fragment.length = size_t(end - p);
  if (!instance_.flows().onUserData(*this, fragment)) return false;
  haveUserData_ = true;
  lastFlow_ = fragment.flowId;
  lastSequence_ = fragment.sequence;
  lastForward_ = fragment.forwardSequence;
  return true;
}

void Session::onPacket(const tq::SocketAddress& from, uint32_t, int iface) {
  const uint8_t mode = instance_.headerFlags() & 3;
  const uint8_t farMark = (flags & session_flags::kInitiator) ? 2 : 1;
  if (mode != 3 && mode != farMark) return;
  const uint64_t now = instance_.now();
  std::shared_ptr<Session> hold = self();
  onPacketTiming(now);
  onTimeCritical(now);
  lastReceiveTime = now;
  haveUserData_ = false;
  const uint64_t inFlightBefore = bytesInFlight_;
  ackedTransmission_ = 0;
  bool sawData = false, sawAck = false, stopped = false;
  uint8_t type;
  size_t length;
  while (const uint8_t* value = instance_.readChunk(&type, &length)) {
    const uint8_t* p = value;
    const uint8_t* end = value + length;
    bool ok = true;
    if (mode == 3) {
      if (state != SessionState::KeyingSent) continue;
      if (type == 0x78) {
        if (length < 4) { ok = false; } else {
          const uint8_t* q = p + 4;
          uint32_t componentLength = 0;
          const int used = decodeVluLength(q, &componentLength, end);
          if (used <= 0 || size_t(end - q - used) < componentLength) { ok = false; } else {
            std::memcpy(&farSessionId, p, 4);
            auto event = std::make_shared<RIKeyingEvent>();
            event->session = hold;
            event->signedBytes.assign(p, q + used + componentLength);
            event->component.assign(q + used, q + used + componentLength);
            event->signature.assign(q + used + componentLength, end);
            flags &= uint16_t(~session_flags::kCookieChangeAllowed);
            instance_.postWork(kWorkFinishInitiatorKeying, event, true);
          }
        }
      } else if (type == 0x79) {
        if (!(flags & session_flags::kCookieChangeAllowed) || keyingMessage.empty()) { ok = false; } else {
          uint32_t oldLength = 0;
          const int used = decodeVluLength(p, &oldLength, end);
          if (used <= 0 || size_t(end - p - used) < oldLength) { ok = false; } else {
            flags &= uint16_t(~session_flags::kCookieChangeAllowed);
            keyingMessage.clear();
            cancelTimer(keyingSender_);
            auto event = std::make_shared<CookieChangeEvent>();
            event->session = hold;
            event->newCookie.assign(p + used + oldLength, end);
            instance_.postWork(kWorkRebuildInitiatorKeying, event, true);
          }
        }
      }
      if (!ok) { stopped = true; break; }
      continue;
    }
    const bool open = state == SessionState::Open;
    const bool keysReady = flags & session_flags::kKeysReady;
    switch (type) {
      case 0x01:
        if (!open) { ok = false; break; }
        // A reply answers the peer, so it counts against the queue's cap: a
        // packet full of pings, repeated, cannot grow the queue for ever.
        instance_.handshake().enqueueChunk(0x41, value, length, hold, farSessionId, interfaceId, peerAddress, 0,
                                           true);
        break;
      case 0x41:
        flags &= uint16_t(~(session_flags::kPingOutstanding | session_flags::kAwaitingResponse));
        if (!open) { ok = false; break; }
        if (length > 0 && value[0] == 0 && checkAddressReply(value, length, from)) {
          setPeerAddress(from);
          setInterface(iface);
          instance_.postWork(kWorkAddressChanged, hold, true);
        }
        break;
      case 0x0c:
        if (!keysReady || !fromPeer(from, iface)) { ok = false; break; }
        close(CloseKind::Far);
        sendChunk(0x4c, nullptr, 0);
        break;
      case 0x4c:
        if (!keysReady || !fromPeer(from, iface)) { ok = false; break; }
        close(CloseKind::Acknowledged);
        if (state != SessionState::Closed) {
          state = SessionState::Closed;
          finalRelease();
        }
        break;
      case 0x0f: {
        if (!open) break;
        const uint8_t* epd;
        uint32_t epdLength = 0;
        const int used = decodeVluLength(p, &epdLength, end);
        if (used <= 0 || size_t(end - p - used) < epdLength) { ok = false; break; }
        epd = p + used;
        p = epd + epdLength;
        if (p >= end) { ok = false; break; }
        const size_t bytes = (*p & 0x80) ? 16 : 4;
        if (size_t(end - p - 1) < bytes + 2) { ok = false; break; }
        const tq::SocketAddress target = addressFromParts(p + 1, bytes, uint16_t(p[1 + bytes] << 8 | p[2 + bytes]));
        p += 1 + bytes + 2;
        ok = instance_.onInitiatorHello(epd, epdLength, p, size_t(end - p), target, iface, true);
        break;
      }
      case 0x10:
      case 0x11:
        ok = handleUserData(value, length, type == 0x10, from);
        sawData |= ok;
        break;
      case 0x18: {
        uint64_t flow;
        if (!open || !takeVlu(p, end, &flow)) { ok = false; break; }
        instance_.flows().onBufferProbe(*this, flow);
        break;
      }
      case 0x50:
      case 0x51:
        if (!open) { ok = false; break; }
        ok = instance_.flows().onAcknowledgement(*this, type, value, length);
        sawAck |= ok;
        break;
      case 0x5e: {
        uint64_t flow, code;
        if (!open || !takeVlu(p, end, &flow) || !takeVlu(p, end, &code)) { ok = false; break; }
        instance_.flows().onFlowException(*this, flow, code);
        break;
      }
      default:
        break;
    }
    if (!ok) { stopped = true; break; }
  }
  if (!stopped && instance_.readStoppedCleanly() && state == SessionState::Open &&
      (flags & session_flags::kAddressRegistered) && !fromPeer(from, iface) && instance_.secondsTick > lastProbeTick) {
    sendAddressCheck(from, iface);
    lastProbeTick = instance_.secondsTick;
  }
  if (sawData) {
    if ((flags & session_flags::kDataSinceAck) && !(flags & session_flags::kAckNow)) flags |= session_flags::kAckNow;
    flags |= session_flags::kDataSinceAck;
    scheduleAck();
  }
  if (sawAck && state == SessionState::Open) {
    burstCount = 0;
    flags &= uint16_t(~session_flags::kPingOutstanding);
    onAcknowledgements(ackedTransmission_, inFlightBefore);
    instance_.flows().onAcknowledged(*this);
    flags &= uint16_t(~session_flags::kAwaitingResponse);
  }
}

// ---------------------------------------------------------------- congestion control

int64_t Session::addInFlight(RefObject* fragment, uint64_t transmission, uint32_t bytes) {
  if (!fragment || state != SessionState::Open) return -1;
  const int64_t id = nextInFlightId_++;
  inFlight_.emplace(id, InFlightEntry{RefObject::retain(fragment), transmission, 0, bytes});
  bytesInFlight_ += bytes;
  return id;
}

bool Session::removeInFlight(int64_t id) {
  auto it = inFlight_.find(id);
  if (it == inFlight_.end()) return false;
  RefObject* fragment = it->second.fragment;
  bytesInFlight_ -= it->second.bytes;
  inFlight_.erase(it);
  RefObject::release(fragment);
  return true;
}

void Session::clearInFlight(bool tellFlows) {
  while (!inFlight_.empty()) {
    auto it = inFlight_.begin();
    RefObject* fragment = it->second.fragment;
    bytesInFlight_ -= it->second.bytes;
    inFlight_.erase(it);
    if (tellFlows) instance_.flows().fragmentLeftFlight(*this, fragment);
    RefObject::release(fragment);
  }
  bytesInFlight_ = 0;
}

bool Session::mayGrowAggressively(uint64_t now) const {
  // Wrap-around comparison of 32-bit times.
  const bool reverseQuiet = int32_t(uint32_t(now) - uint32_t(lastTcrTime + 800)) >= 0;
  return reverseQuiet && !tcSendTimer_ && instance_.timeCriticalSenders == 0;
}

bool Session::maySendData() const {
  return burstCount <= 5 && (bytesInFlight_ < cwnd || (flags & session_flags::kLossRecovery));
}

void Session::onAcknowledgements(uint64_t highest, uint64_t before) {
  const uint64_t now = instance_.now();
  const bool aggressive = mayGrowAggressively(now);
  if (inFlight_.empty() || inFlight_.begin()->second.transmission > highest) {
    // Window update without loss.
    const uint64_t acked = before > bytesInFlight_ ? before - bytesInFlight_ : 0;
    if (cwnd > before) {
      if (cwnd > before + 3072 && !aggressive) --cwnd;
    } else {
      uint64_t growth = 0;
      auto perStep = [&](uint64_t unit, uint64_t most) {
        const uint64_t step = std::clamp<uint64_t>(cwnd / 16, 64, most);
        ackedBytes += acked;
        while (ackedBytes >= step) {
          ackedBytes -= step;
          growth += unit;
        }
      };
      const bool slowStart = cwnd < ssthresh;
      const bool timeCritical = sendingTimeCritical();
      if (aggressive) {
        if (slowStart) growth = acked;
        else perStep(48, 4800);
      } else if (slowStart && timeCritical) {
        growth = acked / 4 + 1;
      } else {
        perStep(24, (!slowStart && timeCritical) ? 2400 : 4800);
      }
      cwnd = std::max<uint64_t>(cwnd + std::min<uint64_t>(growth, 1500), 3072);
    }
  } else {
    // Loss detection: a fragment passed over by three acknowledged packets is lost.
    std::vector<int64_t> lost;
    for (auto& [id, entry] : inFlight_) {
      if (entry.transmission > highest) break;
      if (++entry.misses >= 3) lost.push_back(id);
    }
    for (int64_t id : lost) {
      auto it = inFlight_.find(id);
      if (it == inFlight_.end()) continue;
      RefObject* fragment = it->second.fragment;
      bytesInFlight_ -= it->second.bytes;
      inFlight_.erase(it);
      instance_.flows().fragmentLeftFlight(*this, fragment);
      RefObject::release(fragment);
    }
    if (!lost.empty()) {
      lossesDetected += uint32_t(lost.size());
      flags |= session_flags::kLossRecovery;
      const bool sevenEighths = sendingTimeCritical() || (before >= 67201 && aggressive);
      const uint64_t w = sevenEighths ? before * 7 / 8 : before / 2;
      cwnd = ssthresh = std::max<uint64_t>(w, 3072);
      ackedBytes = 0;
    }
  }
  if (state != SessionState::Open) return;
  requestSend(0xff);
  if (!inFlight_.empty()) armRetransmitTimer();
}

void Session::onRetransmitTimeout(uint64_t now) {
  if (state != SessionState::Open) {
    retransmitTimer_.reset();
    return;
  }
  if ((flags & session_flags::kAwaitingResponse) && now - firstUnackedTime >= ackTimeout) {
    retransmitTimer_.reset();
    close(CloseKind::Near);
    return;
  }
  if (now < retransmitDue) {
    retransmitTimer_->due = retransmitDue;
    return;
  }
  retransmitTimer_.reset();
  ++retransmitTimeouts;
  ssthresh = std::max<uint64_t>(ssthresh, cwnd * 3 / 4);
  cwnd = inFlight_.empty() ? 3072 : 1024;
  ackedBytes = 0;
  burstCount = 0;
  rto = std::min<uint32_t>(uint32_t(double(rto) * 1.414) + 1, std::max<uint32_t>(rtoEstimate, 10000));
  clearInFlight(true);
  if (state != SessionState::Open) return;
  if (flags & session_flags::kPingOutstanding) {
    sendChunk(0x01, nullptr, 0);
    armRetransmitTimer();
  }
}

void Session::requestSend(uint8_t priorities) {
  if (state != SessionState::Open) return;
  std::shared_ptr<Session> hold = self();
  for (int p = 7; p >= 0; --p)
    if ((priorities >> p) & 1)
      if (!instance_.requestWrite(hold, p, interfaceId)) return;
}

void Session::scheduleAck() {
  if (state != SessionState::Open || !instance_.flows().needsAcknowledgement(*this)) return;
  if (flags & session_flags::kAckNow) {
    instance_.requestWrite(self(), 3, interfaceId);
    return;
  }
  if (ackTimer_) return;
  lastAckSendTime = instance_.now() - 1;
  std::weak_ptr<Session> weak = self();
  ackTimer_ = instance_.startTimer(200, 0, [weak](uint64_t t) {
    auto s = weak.lock();
    if (!s) return false;
    if (t - s->lastAckSendTime < 200) {
      s->ackTimer_->due = s->lastAckSendTime + 200;
      return true;
    }
    s->ackTimer_.reset();
    if (s->state == SessionState::Open && s->instance().flows().needsAcknowledgement(*s)) {
      s->flags |= session_flags::kAckNow;
      s->scheduleAck();
    }
    return false;
  });
}

void Session::markTimeCritical() {
  instance_.writer().headerFlags |= 0x80;
  lastTcSend = instance_.now();
  if (tcSendTimer_) return;
  ++instance_.timeCriticalSenders;
  std::weak_ptr<Session> weak = self();
  tcSendTimer_ = instance_.startTimer(800, 0, [weak](uint64_t t) {
    auto s = weak.lock();
    if (!s) return false;
    if (t < s->lastTcSend + 800) {
      s->tcSendTimer_->due = s->lastTcSend + 800;
      return true;
    }
    --s->instance().timeCriticalSenders;
    s->tcSendTimer_.reset();
    return false;
  });
}

// ---------------------------------------------------------------- closing

void Session::close(CloseKind kind) {
  if (kind != CloseKind::Abandon && (flags & session_flags::kClosing)) return;
  std::shared_ptr<Session> hold = self();
  flags |= session_flags::kClosing;
  releaseRegistrations(false);
  const SessionState was = state;
  switch (kind) {
    case CloseKind::Acknowledged: state = SessionState::Closed; break;
    case CloseKind::Far: state = SessionState::FarCloseLinger; break;
    case CloseKind::Near: state = SessionState::NearClose; break;
    case CloseKind::Abandon:
      if (was == SessionState::New || was == SessionState::HelloSent || was == SessionState::KeyingSent) {
        state = SessionState::OpenFailed;
      } else {
        if (was == SessionState::Open || was == SessionState::NearClose) sendChunk(0x4c, nullptr, 0);
        state = SessionState::Closed;
      }
      break;
  }
  for (auto& t : helloSenders_) t->cancel();
  helloSenders_.clear();
  cancelTimer(keyingSender_);
  cancelTimer(openingTimer_);
  cancelTimer(retransmitTimer_);
  cancelTimer(ackTimer_);
  clearInFlight(false);
  instance_.flows().onSessionClosed(*this);
  std::weak_ptr<Session> weak = hold;
  if (state == SessionState::FarCloseLinger) {
    cancelTimer(lingerTimer_);
    lingerTimer_ = instance_.startTimer(kFarCloseLinger, 0, [weak](uint64_t) {
      if (auto s = weak.lock(); s && s->state == SessionState::FarCloseLinger) {
        s->state = SessionState::Closed;
        s->finalRelease();
      }
      return false;
    });
  } else if (state == SessionState::NearClose) {
    sendChunk(0x0c, nullptr, 0);
    ++closeRequestsSent;
    closeTimer_ = instance_.startTimer(5000, 5000, [weak](uint64_t) {
      auto s = weak.lock();
      if (!s || s->state != SessionState::NearClose) return false;
      s->sendChunk(0x0c, nullptr, 0);
      ++s->closeRequestsSent;
      return true;
    });
    lingerTimer_ = instance_.startTimer(nearCloseTimeout, 0, [weak](uint64_t) {
      if (auto s = weak.lock(); s && s->state == SessionState::NearClose) {
        s->state = SessionState::Closed;
        s->finalRelease();
      }
      return false;
    });
  } else {
    finalRelease();
  }
}

void Session::releaseRegistrations(bool final) {
  if (!(flags & session_flags::kReleased)) {
    cancelTimer(keepaliveTimer_);
    cancelTimer(idleTimer_);
  }
  if (!tag.empty()) {
    instance_.unregisterTag(tag);
    tag.clear();
  }
  if (flags & session_flags::kAddressRegistered) {
    instance_.unregisterAddress(peerAddress, this);
    flags &= uint16_t(~session_flags::kAddressRegistered);
  }
  if (!farPeerId.empty()) {
    instance_.removePeerSession(this, farPeerId);
    farPeerId.clear();
  }
  if (final && !(flags & session_flags::kReleased)) {
    flags |= session_flags::kReleased;
    instance_.removeSession(localSessionId);
  }
}

void Session::finalRelease() {
  cancelTimer(closeTimer_);
  cancelTimer(lingerTimer_);
  releaseRegistrations(true);
}

}  // namespace tq::rtmfp
