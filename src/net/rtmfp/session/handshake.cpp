// The handshake pseudo-session (session id 0) and the responder's side of the
// opening: hellos answered with stateless cookies, keyings accepted only with
// a valid cookie and computed in two deferred steps.
#include <cstring>

#include "net/rtmfp/session/instance.h"
#include "net/rtmfp/support/crypto.h"
#include "net/rtmfp/support/vlu.h"

namespace tq::rtmfp {

namespace {

// A VLU length and the bytes it counts; false when they do not fit.
bool readCounted(const uint8_t*& p, const uint8_t* end, const uint8_t** bytes, size_t* count) {
  uint32_t n = 0;
  // For the bytes 03 61 62 63 64 one byte is used and n is 3; four bytes remain, so the value is
  // 61 62 63 and `p` ends on 64. On failure `p` and the outputs stay as they were.
  const int used = decodeVluLength(p, &n, end);
  if (used <= 0 || size_t(end - p - used) < n) return false;
  *bytes = p + used;
  *count = n;
  p += used + n;
  return true;
}

void appendVlu(Bytes& out, uint64_t value) {
  // A VLU carries seven bits per byte, so a 64-bit value needs at most ten bytes.
  uint8_t vlu[10];
  const int n = encodeVlu(value, vlu);
  out.insert(out.end(), vlu, vlu + n);
}

}  // namespace

bool HandshakeSession::enqueueChunk(uint8_t type, const uint8_t* payload, size_t length,
                                    const std::shared_ptr<SessionBase>& session, uint32_t farSessionId,
                                    int interfaceId, const tq::SocketAddress& destination, uint8_t flags,
                                    bool answer) {
  // A negative id queues one copy per interface, counting up from 1 until an id is not there. The
  // result is true when at least one copy was queued.
  if (interfaceId < 0) {
    bool any = false;
    for (int id = 1; instance_.hasInterface(id); ++id)
      any |= enqueueChunk(type, payload, length, session, farSessionId, id, destination, flags, answer);
    return any;
  }
  // Answers are caused by incoming packets, so they alone are capped; chunks queued with `answer`
  // false are taken even when the queue is full.
  if (answer && queue_.size() >= kQueueCap) {
    ++instance_.counters.handshakeAnswersDropped;
    return false;
  }
  auto chunk = std::make_shared<QueuedChunk>();
  chunk->session = session;
  chunk->farSessionId = farSessionId;
  chunk->interfaceId = interfaceId;
  chunk->chunkType = type;
  // `sendOn` reads these four bits: 1 leaves out `finishHeader`, 2 appends the payload raw and
  // ignores the chunk type, 4 adds the timestamp echo, and 8 passes false as the second argument
  // of `finishHeader`.
  chunk->flags = flags & 0x0f;
  chunk->destination = destination;
  if (length) chunk->payload.assign(payload, payload + length);
  queue_.push_back(chunk);
  instance_.requestWrite(instance_.handshakePtr(), 3, interfaceId);
  return true;
}

// Builds at most one datagram per call, from the oldest chunk queued for this interface. Returns 0
// when there was none, 1 when the queue is now empty and 2 when chunks remain, possibly for other
// interfaces.
int HandshakeSession::sendOn(int interfaceId, int kind, int) {
  std::shared_ptr<QueuedChunk> entry;
  for (auto it = queue_.begin(); it != queue_.end();) {
    // Chunks for an interface that has gone can no longer be sent; left in place they would keep
    // the queue from becoming empty, and `closedCheck` is called only then.
    if (!instance_.hasInterface((*it)->interfaceId)) {
      it = queue_.erase(it);
      continue;
    }
    if ((*it)->interfaceId == interfaceId) {
      // The entry is held before the erase, which drops the queue's reference and invalidates
      // `it`.
      entry = *it;
      queue_.erase(it);
      break;
    }
    ++it;
  }
  if (!entry) {
    if (queue_.empty()) instance_.closedCheck();
    return 0;
  }
  // Holding the session here keeps it alive while the packet is built with its keys. Chunks
  // without one, such as hello answers, use the key context of the handshake session.
  std::shared_ptr<SessionBase> owner = entry->session;
  SessionBase& keysFrom = owner ? *owner : static_cast<SessionBase&>(*this);
  PacketWriter& writer = instance_.writer();
  writer.beginPacket(PacketWriter::kStartupLimit, entry->flags & 1);
  if (entry->flags & 4) {
    writer.timestampEcho = uint16_t(entry->echoTimestamp);
    writer.headerFlags |= 0x04;
  }
  bool ok = true;
  if (!(entry->flags & 2)) ok = writer.beginChunk(entry->chunkType) &&
                                 writer.appendToChunk(entry->payload.data(), entry->payload.size());
  else ok = writer.appendRaw(entry->payload.data(), entry->payload.size());
  if (ok && !(entry->flags & 1)) ok = keysFrom.finishHeader(writer, !(entry->flags & 8));
  // The entry has already left the queue, so a chunk that fails to build or seal is dropped and
  // not tried again.
  if (ok) ok = writer.finishPacket(keysFrom.keyContext(entry->farSessionId, 0), entry->farSessionId);
  if (ok) {
    ++instance_.counters.datagramsSent;
    instance_.platform().sendDatagram(writer.output(), writer.outputLength(), entry->destination, kind);
  }
  if (queue_.empty()) {
    // A closing instance waited for its sessions' last chunks to go.
    instance_.closedCheck();
    return 1;
  }
  return 2;
}

void HandshakeSession::onPacket(const tq::SocketAddress& from, uint32_t, int interfaceId) {
  // Only packets with both low header bits set, the startup mode, are read here.
  if ((instance_.headerFlags() & 3) != 3) return;
  uint8_t type;
  size_t length;
  // A malformed chunk or a handler that answers false ends the whole packet, while an unknown
  // chunk type is skipped and reading goes on.
  while (const uint8_t* value = instance_.readChunk(&type, &length)) {
    const uint8_t* p = value;
    const uint8_t* end = value + length;
    bool handled = true;
    switch (type) {
      case 0x30: {  // IHello: discriminator, tag
        const uint8_t* epd;
        size_t epdLength;
        if (!readCounted(p, end, &epd, &epdLength)) return;
        // The tag has no length of its own: it is whatever follows the discriminator.
        handled = instance_.onInitiatorHello(epd, epdLength, p, size_t(end - p), from, interfaceId, false);
        break;
      }
      case 0x70: {  // RHello: tag echo, cookie, certificate
        const uint8_t *tag, *cookie;
        size_t tagLength, cookieLength;
        if (!readCounted(p, end, &tag, &tagLength) || !readCounted(p, end, &cookie, &cookieLength)) return;
        handled = instance_.routeResponderHello(tag, tagLength, Bytes(cookie, cookie + cookieLength),
                                                Bytes(p, end), from, interfaceId);
        break;
      }
      case 0x38: {  // IIKeying
        if (length < 4) return;
        uint32_t sid;
        // `memcpy` is used because `p` may be unaligned. The id is taken in memory order with no
        // byte swap, and 0 is refused because it belongs to the handshake session.
        std::memcpy(&sid, p, 4);
        if (sid == 0) return;
        p += 4;
        const uint8_t *cookie, *cert, *skic;
        size_t cookieLength, certLength, skicLength;
        if (!readCounted(p, end, &cookie, &cookieLength) || !readCounted(p, end, &cert, &certLength) ||
            !readCounted(p, end, &skic, &skicLength))
          return;
        // The handler gets the whole chunk value as well as its parts; the bytes left after the
        // component are the signature.
        handled = instance_.onInitiatorKeying(value, length, sid, Bytes(cookie, cookie + cookieLength),
                                              Bytes(cert, cert + certLength), Bytes(skic, skic + skicLength),
                                              Bytes(p, end), from, interfaceId);
        break;
      }
      case 0x71: {  // Redirect: tag echo, then address entries
        const uint8_t* tag;
        size_t tagLength;
        if (!readCounted(p, end, &tag, &tagLength)) return;
        std::vector<tq::SocketAddress> list;
        while (p < end) {
          // An entry is one flag byte, the address and a two-byte port: 1 + 16 + 2 = 19 for IPv6
          // and 1 + 4 + 2 = 7 for IPv4. A cut-off entry discards the whole redirect, including the
          // addresses already read.
          const size_t need = (*p & 0x80) ? 19 : 7;
          if (size_t(end - p) < need) return;
          const size_t bytes = need - 3;
          // The port has its high byte first: 07 8F gives 1935.
          const uint16_t port = uint16_t(p[1 + bytes] << 8 | p[2 + bytes]);
          list.push_back(addressFromParts(p + 1, bytes, port));
          p += need;
        }
        handled = instance_.routeRedirect(tag, tagLength, from, list);
        break;
      }
      default:
        break;
    }
    if (!handled) return;
  }
}

// ---------------------------------------------------------------- cookies

Bytes RtmfpInstance::makeCookie(const tq::SocketAddress& address, uint64_t back) {
  // A cookie is a hash over time slot, address, port and secret, followed by the fixed tag. It can
  // be recomputed from the sender's address when it comes back, so nothing is stored per hello. An
  // empty result means the address could not be split or the hash failed.
  Bytes addressBytes;
  uint16_t port = 0;
  if (!addressParts(address, &addressBytes, &port)) return Bytes();
  Bytes material;
  // Slots last 75 ticks. A cookie made at tick 149 has slot 1; at tick 160 the current slot is 2,
  // and `back` = 1 gives 1 again, so it still matches. In slot 0, going back one wraps around to a
  // huge value that no issued cookie carries.
  const uint64_t slot = secondsTick / 75 - back;
  for (int i = 0; i < 8; ++i) material.push_back(uint8_t(slot >> (8 * i)));
  material.insert(material.end(), addressBytes.begin(), addressBytes.end());
  for (int i = 0; i < 4; ++i) material.push_back(uint8_t(uint32_t(port) >> (8 * i)));
  material.insert(material.end(), cookieSecret_, cookieSecret_ + sizeof cookieSecret_);
  Bytes cookie(crypto_->hashLength() + sizeof cookieTag_);
  if (!crypto_->hash(material.data(), material.size(), cookie.data())) return Bytes();
  std::memcpy(cookie.data() + crypto_->hashLength(), cookieTag_, sizeof cookieTag_);
  return cookie;
}

bool RtmfpInstance::isOwnCookie(const uint8_t* bytes, size_t length) const {
  const size_t h = crypto_->hashLength();
  // The length test comes first so that the tag is read within bounds. Only the tag is compared: a
  // match says nothing about address or age, which `onInitiatorKeying` checks by recomputing the
  // cookie.
  return length == h + sizeof cookieTag_ && constantTimeEquals(bytes + h, cookieTag_, sizeof cookieTag_);
}

bool RtmfpInstance::onInitiatorHello(const uint8_t* discriminator, size_t discriminatorLength, const uint8_t* tag,
                                     size_t tagLength, const tq::SocketAddress& address, int interfaceId,
                                     bool forwarded) {
  if (closing_) return false;
  // A hello for someone else counts as handled, so the rest of the packet is still read. The
  // listener hears of it only when it was not forwarded.
  if (!crypto_->endpointAddressesMe(discriminator, discriminatorLength)) {
    if (!forwarded) listener_->onUnmatchedHello(discriminator, discriminatorLength, tag, tagLength, address,
                                                interfaceId);
    return true;
  }
  Bytes cookie = makeCookie(address, 0);
  Bytes own = crypto_->ownCertificate();
  if (cookie.empty() || own.empty()) return false;
  Bytes payload;
  // The order matches the 0x70 case of `onPacket`: counted tag, counted cookie, then the
  // certificate as the uncounted rest.
  appendVlu(payload, tagLength);
  payload.insert(payload.end(), tag, tag + tagLength);
  appendVlu(payload, cookie.size());
  payload.insert(payload.end(), cookie.begin(), cookie.end());
  payload.insert(payload.end(), own.begin(), own.end());
  // No session is created for a hello. The far session id is 0 because a hello carries none, and
  // an answer dropped at the queue cap still returns true.
  handshake_->enqueueChunk(0x70, payload.data(), payload.size(), nullptr, 0, interfaceId, address, 1, true);
  return true;
}

bool RtmfpInstance::sendRedirect(const uint8_t* tag, size_t tagLength, const std::vector<tq::SocketAddress>& addresses,
                                 const tq::SocketAddress& to, int interfaceId) {
  if (closing_ || addresses.empty()) return false;
  Bytes payload;
  appendVlu(payload, tagLength);
  payload.insert(payload.end(), tag, tag + tagLength);
  // Marks where the address entries start; if the size has not grown past it, no address could be
  // encoded and nothing is sent.
  const size_t head = payload.size();
  for (const tq::SocketAddress& a : addresses) {
    Bytes bytes;
    uint16_t port = 0;
    if (!addressParts(a, &bytes, &port)) continue;
    // One flag byte (0x80: IPv6), the address, the port.
    payload.push_back(bytes.size() == 16 ? 0x80 : 0x00);
    payload.insert(payload.end(), bytes.begin(), bytes.end());
    payload.push_back(uint8_t(port >> 8));
    payload.push_back(uint8_t(port));
  }
  if (payload.size() == head) return false;
  return handshake_->enqueueChunk(0x71, payload.data(), payload.size(), nullptr, 0, interfaceId, to, 1, true);
}

bool RtmfpInstance::routeResponderHello(const uint8_t* tag, size_t tagLength, const Bytes& cookie,
                                        const Bytes& certificate, const tq::SocketAddress& address,
                                        int interfaceId) {
  auto s = findOpeningByTag(tag, tagLength);
  // An unknown tag is reported to the listener and ends the packet; a known one counts as handled
  // whatever the session does with it.
  if (!s) {
    listener_->onUnknownTag(tag, tagLength, address);
    return false;
  }
  s->onResponderHello(cookie, certificate, address, interfaceId);
  return true;
}

bool RtmfpInstance::routeRedirect(const uint8_t* tag, size_t tagLength, const tq::SocketAddress& address,
                                  const std::vector<tq::SocketAddress>& list) {
  auto s = findOpeningByTag(tag, tagLength);
  if (!s) {
    listener_->onUnknownTag(tag, tagLength, address);
    return false;
  }
  s->onRedirect(address, list);
  return true;
}

bool RtmfpInstance::onInitiatorKeying(const uint8_t* payload, size_t payloadLength, uint32_t initiatorSessionId,
                                      const Bytes& cookie, const Bytes& certificate, const Bytes& component,
                                      const Bytes& signature, const tq::SocketAddress& address, int interfaceId) {
  if (closing_) return false;
  const Bytes current = makeCookie(address, 0);
  // Without this test an empty cookie in the packet would equal an empty `current`.
  if (current.empty()) return false;
  const auto same = [&cookie](const Bytes& c) {
    return c.size() == cookie.size() && constantTimeEquals(c.data(), cookie.data(), c.size());
  };
  // The cookie is checked before the certificate is parsed or any key work is queued, so a sender
  // must first have received an answer at this address. The current and the previous slot are
  // accepted.
  if (!same(current) && !same(makeCookie(address, 1))) {
    // A cookie with the right tag but an old slot or another address gets a 0x79 answer, the old
    // cookie counted and then a new one, so the initiator can try again. Any other cookie gets no
    // answer.
    if (isOwnCookie(cookie.data(), cookie.size())) {
      Bytes change;
      appendVlu(change, cookie.size());
      change.insert(change.end(), cookie.begin(), cookie.end());
      change.insert(change.end(), current.begin(), current.end());
      handshake_->enqueueChunk(0x79, change.data(), change.size(), nullptr, initiatorSessionId, interfaceId,
                               address, 1, true);
    }
    return false;
  }
  if (!crypto_->parseCertificate(certificate.data(), certificate.size())) return false;
  // A keying that presents this instance's own certificate is refused, so it does not open a
  // session with itself.
  if (crypto_->compareWithOwnCertificate(certificate.data(), certificate.size()) == 0) return false;
  // The session already at this address may take the keying as a repeat of its own. If it does
  // not, another certificate is refused, while the same one goes on as a new keying.
  if (auto existing = findSessionByAddress(address)) {
    if (existing->onRepeatedInitiatorKeying(certificate, initiatorSessionId, component)) return true;
    if (existing->farCertificate != certificate) return false;
  }
  // Each keying costs a key agreement: one waits per far address and a bounded
  // number in all; more are dropped without an answer (initiators retry).
  const std::string key = addressKey(address);
  if (pendingKeyingAddresses_.count(key) || pendingKeyingCount_ >= kMaxPendingKeyings) {
    ++counters.keyingsDropped;
    return true;
  }
  auto record = std::make_shared<IIKeyingEvent>();
  record->instance = this;
  record->initiatorSessionId = initiatorSessionId;
  record->certificate = certificate;
  record->component = component;
  // The work runs later, so the record needs its own copy of the payload and not a pointer into
  // the received packet.
  record->payload.assign(payload, payload + payloadLength);
  record->signature = signature;
  record->address = address;
  record->interfaceId = interfaceId;
  // The address and the count are entered before posting, because `keyingRecordDone` can only undo
  // what is already there, including when `postWork` fails right here.
  pendingKeyingAddresses_.insert(key);
  ++pendingKeyingCount_;
  if (!postWork(kWorkComputeResponderKeying, record, true)) keyingRecordDone(*record);
  return true;
}

void RtmfpInstance::keyingRecordDone(const IIKeyingEvent& record) {
  // The count drops only when the address was really in the set, so a call for an address already
  // removed changes nothing and the two stay in step.
  if (pendingKeyingAddresses_.erase(addressKey(record.address)) && pendingKeyingCount_) --pendingKeyingCount_;
}

}  // namespace tq::rtmfp
