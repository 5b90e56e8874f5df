/*
 * Runs one instance: its packet path, timers, posted work and session tables. A datagram enters
 * through onDatagram, which picks its target by session id, decrypts into the shared plain_ buffer
 * and lets the target pull chunks with readChunk. Output runs the other way: requestWrite queues a
 * writer, onInterfaceWritable gives out turns, and PacketWriter builds and seals the packet.
 * Handshake steps travel through postWork and return in onWorkItem, which looks up the session
 * state again because it may have changed in between. The lookup tables hold sessions weakly;
 * sessions_ and retained work hold them strongly.
 */
#include "net/rtmfp/session/instance.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "net/rtmfp/support/crypto.h"
#include "net/rtmfp/support/vlu.h"

namespace tq::rtmfp {

std::string addressKey(const tq::SocketAddress& address) {
  Bytes bytes;
  uint16_t port = 0;
  if (!addressParts(address, &bytes, &port)) return std::string();
  std::string key(1, char(bytes.size()));
  key.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  key.push_back(char(port >> 8));
  key.push_back(char(port & 0xff));
  return key;
}

// On false the outputs are left untouched. The port comes out in host byte order, while the
// address bytes stay in network order.
bool addressParts(const tq::SocketAddress& address, Bytes* bytes, uint16_t* port) {
  if (!address.isValid()) return false;
  if (address.family() == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address.raw());
    const auto* b = reinterpret_cast<const uint8_t*>(&in->sin_addr);
    bytes->assign(b, b + 4);
    *port = ntohs(in->sin_port);
    return true;
  }
  if (address.family() == AF_INET6) {
    const auto* in = reinterpret_cast<const sockaddr_in6*>(address.raw());
    const auto* b = reinterpret_cast<const uint8_t*>(&in->sin6_addr);
    bytes->assign(b, b + 16);
    *port = ntohs(in->sin6_port);
    return true;
  }
  return false;
}

// The inverse of addressParts. A count other than 4 or 16 returns a default-constructed address,
// so the caller has to check it.
tq::SocketAddress addressFromParts(const uint8_t* bytes, size_t count, uint16_t port) {
  tq::SocketAddress out;
  if (count == 4) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    std::memcpy(&in.sin_addr, bytes, 4);
    out.setRaw(&in, sizeof in);
  } else if (count == 16) {
    sockaddr_in6 in{};
    in.sin6_family = AF_INET6;
    in.sin6_port = htons(port);
    std::memcpy(&in.sin6_addr, bytes, 16);
    out.setRaw(&in, sizeof in);
  }
  return out;
}

// The event owns its keys until someone takes them over; the taker must null `keys`, or they are
// released a second time here. Keys without an instance are not released.
RHelloEvent::~RHelloEvent() {
  if (keys && instance) instance->crypto().releaseKeys(keys);
}

// Same ownership rule as for RHelloEvent: a session that adopts the keys has to clear the field
// first.
IIKeyingEvent::~IIKeyingEvent() {
  if (keys && instance) instance->crypto().releaseKeys(keys);
}

// ---------------------------------------------------------------- creation

std::unique_ptr<RtmfpInstance> RtmfpInstance::create(PlatformAdapter* platform, FlowListener* listener,
                                                     SessionCrypto* crypto, FlowSeam* flows, CreateFailure* why) {
  CreateFailure failure = CreateFailure::None;
  if (!platform) failure = CreateFailure::NoPlatform;
  else if (!listener) failure = CreateFailure::NoListener;
  else if (!crypto) failure = CreateFailure::NoCrypto;
  else if (!crypto->hasDefaultKey()) failure = CreateFailure::NoDefaultKey;
  // Written on success too, as None, so the caller need not preset it.
  if (why) *why = failure;
  if (failure != CreateFailure::None) return nullptr;
  std::unique_ptr<RtmfpInstance> instance(new RtmfpInstance(platform, listener, crypto, flows));
  if (!crypto->randomBytes(instance->cookieSecret_, sizeof instance->cookieSecret_) ||
      !crypto->randomBytes(instance->cookieTag_, sizeof instance->cookieTag_)) {
    if (why) *why = CreateFailure::NoRandom;
    return nullptr;
  }
  // The callbacks keep a plain pointer. Only fireTimers runs them, from the instance's own table,
  // so they cannot run after the instance is gone.
  RtmfpInstance* self = instance.get();
  // A late call counts one tick however many seconds passed, because fireTimers skips missed
  // periods.
  instance->startTimer(1000, 1000, [self](uint64_t) {
    ++self->secondsTick;
    return true;
  });
  // After an hour without output, sessions are probed one per 5 s, the one
  // heard from longest ago first.
  instance->idleProbeTimer_ = instance->startTimer(kIdleProbeDelay, 5000, [self](uint64_t now) {
    // Output right after a probe is taken as the probe's own ping.
    const bool probeOutput = self->lastProbeAt_ && self->lastWriteTime_ >= self->lastProbeAt_ &&
                             self->lastWriteTime_ < self->lastProbeAt_ + 5000;
    // With a probe at 3600000 and its ping written at 3600020, the turn at 3605000 takes that
    // write as the probe's own and goes on to the next session. Without this test each probe would
    // restart the hour.
    if (!probeOutput && now < self->lastWriteTime_ + kIdleProbeDelay) {
      self->lastProbeAt_ = 0;
      // Changing `due` inside the callback makes fireTimers reinsert the timer at that time
      // instead of 5 s later.
      self->idleProbeTimer_->due = self->lastWriteTime_ + kIdleProbeDelay;
      return true;
    }
    std::shared_ptr<Session> oldest;
    for (auto& entry : self->sessionsByAddress_) {
      auto s = entry.second.lock();
      // Sessions still waiting for a ping answer are passed over, so a silent peer does not take
      // each turn.
      if (!s || (s->flags & session_flags::kPingOutstanding)) continue;
      if (!oldest || s->lastReceiveTime < oldest->lastReceiveTime) oldest = s;
    }
    if (oldest) {
      oldest->sendPing();
      self->lastProbeAt_ = now;
    }
    return true;
  });
  return instance;
}

RtmfpInstance::RtmfpInstance(PlatformAdapter* platform, FlowListener* listener, SessionCrypto* crypto,
                             FlowSeam* flows)
    : platform_(platform), listener_(listener), crypto_(crypto), flows_(flows ? flows : &defaultFlows_) {
  interfaces_.emplace_back();  // id 0 names no interface
  handshake_ = std::make_shared<HandshakeSession>(*this);
  writer_ = std::make_unique<PacketWriter>(*this);
  // On a clock that starts at 0 this wraps to the largest value. Adding kIdleProbeDelay wraps back
  // to 3599999, so the idle check still compares correctly.
  lastWriteTime_ = now() - 1;
}

RtmfpInstance::~RtmfpInstance() {
  // Closing comes first, while the tables, handshake queue and writer still exist for the sessions
  // to use.
  if (!closing_) close(CloseKind::Abandon);
  // Handles may be held elsewhere, so the timers are marked cancelled as well as dropped.
  for (auto& entry : timers_) entry.second->cancel();
  timers_.clear();
  // Dropped events may release keys through instance->crypto(), so this has to happen while the
  // instance is still whole.
  pendingWork_.clear();
  sessions_.clear();
}

// ---------------------------------------------------------------- interfaces and writing

int RtmfpInstance::addInterface(int kind) {
  auto iface = std::make_unique<SocketInterface>();
  iface->kind = kind;
  interfaces_.push_back(std::move(iface));
  return int(interfaces_.size() - 1);
}

// The null pointer in slot 0 makes id 0 invalid, and the sign test must come before the cast to
// size_t.
bool RtmfpInstance::hasInterface(int id) const {
  return id > 0 && size_t(id) < interfaces_.size() && interfaces_[size_t(id)];
}

bool RtmfpInstance::requestWrite(const std::shared_ptr<SessionBase>& writer, int priority, int interfaceId) {
  if (!hasInterface(interfaceId) || !writer || priority < 0 || priority >= 8) return false;
  SocketInterface& iface = *interfaces_[size_t(interfaceId)];
  // The member set keeps a writer at most once in each priority's queue. The queue holds it
  // weakly, so a waiting writer can still be destroyed.
  if (iface.members[priority].insert(writer.get()).second) iface.queues[priority].push_back(writer);
  platform_->notifyWhenWritable(iface.kind);
  return true;
}

// At most one writer sends per call, and the highest priority is tried first. True means that more
// is waiting and the host should call again.
bool RtmfpInstance::onInterfaceWritable(int interfaceId) {
  if (!hasInterface(interfaceId)) return false;
  SocketInterface& iface = *interfaces_[size_t(interfaceId)];
  bool more = false;
  bool stop = false;
  for (int priority = 7; priority >= 0; --priority) {
    auto& queue = iface.queues[priority];
    auto& members = iface.members[priority];
    // Once a writer has sent, the lower priorities are only looked at to work out the return
    // value.
    if (!stop && !more) {
      while (!queue.empty()) {
        std::shared_ptr<SessionBase> writer = queue.front().lock();
        if (!writer) {
          queue.pop_front();
          // A destroyed writer's pointer may be reused: drop any stale member.
          for (auto it = members.begin(); it != members.end();) {
            // An expired weak pointer no longer tells which raw pointer it held, so the whole
            // member set is compared with what is still queued.
            bool live = false;
            for (auto& w : queue)
              if (auto s = w.lock(); s && s.get() == *it) live = true;
            it = live ? std::next(it) : members.erase(it);
          }
          continue;
        }
        const int answer = writer->sendOn(interfaceId, iface.kind, priority);
        if (answer == 2) {
          // A writer with more to send goes to the back, so two busy writers of one priority
          // alternate. It stays in the member set because it is still queued.
          queue.pop_front();
          queue.push_back(writer);
          lastWriteTime_ = now();
          return true;
        }
        // During sendOn the writer is still a member, so its own requestWrite at this priority and
        // interface adds nothing and ends here. A writer with more to send must answer 2 instead.
        queue.pop_front();
        members.erase(writer.get());
        if (answer == 1) {
          stop = true;
          lastWriteTime_ = now();
          break;
        }
      }
    }
    if (!queue.empty()) more = true;
  }
  if (more) lastWriteTime_ = now();
  return more;
}

// ---------------------------------------------------------------- packet input

void RtmfpInstance::onDatagram(const uint8_t* bytes, size_t length, const tq::SocketAddress& from,
                               int interfaceId) {
  ++counters.datagrams;
  if (!bytes || length < 4) {
    ++counters.droppedShort;
    return;
  }
  // The workspace holds 8192 bytes of plaintext: a longer body cannot be
  // decrypted into it, so it is dropped before any work is spent on it.
  if (length > kMaxDatagram) {
    ++counters.droppedLong;
    return;
  }
  // Datagrams of 4 to 11 bytes are read as if zeros followed; finishPacket pads the same way.
  uint8_t head[12] = {};
  std::memcpy(head, bytes, std::min<size_t>(length, 12));
  uint32_t id = 0;
  // The id is the XOR of the first three little-endian words. If the low byte of the id is 5 and
  // bytes 4 and 8 are 0x11 and 0x22, byte 0 is 0x36, and 0x36 ^ 0x11 ^ 0x22 gives 5 again.
  for (int i = 0; i < 4; ++i) id |= uint32_t(head[i] ^ head[4 + i] ^ head[8 + i]) << (8 * i);
  std::shared_ptr<SessionBase> target;
  if (id == 0) {
    target = handshake_;
  } else {
    auto it = sessions_.find(id);
    if (it == sessions_.end()) {
      ++counters.droppedUnknownId;
      return;
    }
    // The local shared pointer keeps the session alive if this packet makes it leave sessions_.
    target = it->second;
  }
  // Goes in as the room in plain_ and comes back as the plaintext length.
  size_t n = kWorkspace;
  if (!crypto_->decryptPacket(target->keyContext(id, 1), bytes + 4, length - 4, plain_, &n) || n > kWorkspace) {
    ++counters.undecryptable;
    target->onUndecryptablePacket(from, interfaceId, bytes, length);
    return;
  }
  if (n == 0) return;
  // Timestamp and echo keep the values of an earlier packet when their flag is clear, so readers
  // must test headerFlags() first.
  readFlags_ = plain_[0];
  size_t p = 1;
  if (readFlags_ & 0x08) {
    if (n < 3) {
      ++counters.droppedHeader;
      return;
    }
    readTimestamp_ = uint16_t(plain_[1] << 8 | plain_[2]);
    p = 3;
  }
  if (readFlags_ & 0x04) {
    // The subtraction cannot wrap: p is 1 with n at least 1, or 3 with n at least 3.
    if (n - p < 2) {
      ++counters.droppedHeader;
      return;
    }
    readEcho_ = uint16_t(plain_[p] << 8 | plain_[p + 1]);
    p += 2;
  }
  readStart_ = p;
  readLength_ = n - p;
  readMark_ = 0;
  readClean_ = true;
  // The read position is one set of members per instance, so the target must finish reading before
  // another datagram is passed in.
  target->onPacket(from, id, interfaceId);
}

const uint8_t* RtmfpInstance::readChunk(uint8_t* type, size_t* length) {
  // Fewer than three bytes cannot hold a chunk header and end the packet cleanly. This also resets
  // readClean_, so readStoppedCleanly() must be asked right after the first null, before another
  // call.
  if (readLength_ < readMark_ + 3) {
    *type = 0;
    *length = 0;
    readClean_ = true;
    return nullptr;
  }
  // The returned body points into plain_ and lasts until the next datagram. A chunk of length 0
  // still returns a non-null pointer, so null alone marks the end.
  const uint8_t* at = plain_ + readStart_ + readMark_;
  *type = at[0];
  *length = size_t(at[1]) << 8 | at[2];
  // Moved even when the length runs past the end, so that a further call finds nothing left.
  readMark_ += 3 + *length;
  if (readMark_ <= readLength_) return at + 3;
  // A length past the end: padding (0x00 or 0xFF as a type) ends the packet cleanly.
  readClean_ = *type == 0x00 || *type == 0xff;
  return nullptr;
}

// ---------------------------------------------------------------- packet output

void PacketWriter::beginPacket(size_t limit, bool handshake) {
  // Both values include 0x08, so packets carry a timestamp unless the caller changes headerFlags
  // before finishPacket.
  headerFlags = handshake ? 0x0b : 0x08;
  timestampEcho = 0;
  length_ = 0;
  mark_ = 0;
  open_ = true;
  // A handshake packet ignores the caller's limit and takes 5000. Other packets are capped at 8192
  // - 16 - 8 = 8168 chunk bytes.
  limit_ = std::min(handshake ? kStartupLimit : limit, kPlainRoom - 16 - kHeaderRoom);
}

bool PacketWriter::appendRaw(const uint8_t* bytes, size_t n) {
  // Nothing is written unless everything fits, so a refused append leaves the packet usable.
  if ((!bytes && n > 0) || !open_ || length_ + n > limit_) return false;
  if (n) std::memcpy(plain_ + kHeaderRoom + length_, bytes, n);
  length_ += n;
  return true;
}

bool PacketWriter::beginChunk(unsigned type) {
  if (type >= 256 || !open_ || length_ + 3 > limit_) return false;
  // Marks where the chunk starts; appendToChunk patches the length there and cancelChunk cuts back
  // to it.
  mark_ = length_;
  const uint8_t header[3] = {uint8_t(type), 0, 0};
  return appendRaw(header, 3);
}

bool PacketWriter::appendToChunk(const uint8_t* bytes, size_t n) {
  if (!appendRaw(bytes, n)) return false;
  // Counts everything since the chunk header, so appends add up: 2 bytes and then 300 give 302,
  // stored as 01 2e.
  const size_t body = length_ - mark_ - 3;
  plain_[kHeaderRoom + mark_ + 1] = uint8_t(body >> 8);
  plain_[kHeaderRoom + mark_ + 2] = uint8_t(body);
  return true;
}

bool PacketWriter::appendVluToChunk(uint64_t value) {
  uint8_t vlu[10];
  const int n = encodeVlu(value, vlu);
  return n > 0 && appendToChunk(vlu, size_t(n));
}

bool PacketWriter::cancelChunk() {
  // Undoes the latest chunk only, since a single mark is kept. Earlier chunks stay in the packet.
  if (open_) length_ = mark_;
  return open_;
}

bool PacketWriter::finishPacket(SessionKeys* keys, uint32_t farSessionId) {
  if (!open_) return false;
  // The header is written backwards from the first chunk because its size depends on the final
  // flags. With 0x0c, start goes 8, 6, 4, 3, giving flags, timestamp, echo and chunks in one run.
  size_t start = kHeaderRoom;
  if (headerFlags & 0x04) {
    plain_[--start] = uint8_t(timestampEcho);
    plain_[--start] = uint8_t(timestampEcho >> 8);
  }
  if (headerFlags & 0x08) {
    // The timestamp counts 4 ms units in 16 bits, so it wraps after 262144 ms.
    const uint64_t t = instance_.now() / 4;
    plain_[--start] = uint8_t(t);
    plain_[--start] = uint8_t(t >> 8);
  }
  plain_[--start] = headerFlags;
  // Closed before encryption, so even a failed packet needs a new beginPacket.
  open_ = false;
  size_t bodyLength = sizeof output_ - 4;
  if (!instance_.crypto().encryptPacket(keys, plain_ + start, kHeaderRoom + length_ - start, output_ + 4,
                                        &bodyLength))
    return false;
  outputLength_ = bodyLength + 4;
  // Clears what a longer previous packet may have left in the bytes that the id XOR reads below.
  if (outputLength_ <= 11) std::memset(output_ + outputLength_, 0, 8);
  for (int i = 0; i < 4; ++i)
    output_[i] = uint8_t(farSessionId >> (8 * i)) ^ output_[4 + i] ^ output_[8 + i];
  return true;
}

// ---------------------------------------------------------------- timers and work

TimerHandle RtmfpInstance::startTimer(uint32_t firstDelay, uint32_t period, std::function<bool(uint64_t)> callback) {
  if (!callback) return nullptr;
  auto timer = std::make_shared<InstanceTimer>();
  timer->due = now() + firstDelay;
  timer->period = period;
  timer->callback = std::move(callback);
  insertTimer(timer);
  return timer;
}

void RtmfpInstance::insertTimer(const TimerHandle& timer) {
  timers_.emplace(timer->due, timer);
  // A host already waiting would sleep past an earlier timer, so it is told. Outside a wait the
  // next getTimeout picks the timer up.
  if (inWait_ && timer->due < wakeTime_) {
    wakeTime_ = timer->due;
    platform_->onWakeTimeChanged();
  }
}

uint32_t RtmfpInstance::getTimeout(bool enteringWait) {
  inWait_ = enteringWait;
  const uint64_t t = now();
  while (!timers_.empty() && timers_.begin()->second->cancelled) timers_.erase(timers_.begin());
  if (timers_.empty()) {
    wakeTime_ = t + 5000;
    return 5000;
  }
  wakeTime_ = timers_.begin()->first;
  // An overdue timer means no wait at all. The wait is capped at 5000 ms, so a timer 20000 ms away
  // still returns 5000.
  if (wakeTime_ <= t) return 0;
  return uint32_t(std::min<uint64_t>(wakeTime_ - t, 5000));
}

void RtmfpInstance::fireTimers() {
  inWait_ = false;
  const uint64_t t = now();
  while (!timers_.empty() && timers_.begin()->first <= t) {
    TimerHandle timer = timers_.begin()->second;
    // Taken out before the callback runs, so the callback may start or cancel timers freely; the
    // local handle keeps this one alive.
    timers_.erase(timers_.begin());
    if (timer->cancelled) continue;
    const uint64_t due = timer->due;
    const bool again = timer->callback(t);
    if (timer->cancelled) continue;
    // A moved `due` wins over the callback's answer, even false. The table is keyed by the time of
    // insertion, so changing `due` from outside the callback does not move a waiting timer.
    if (timer->due != due) {  // moved by its callback
      insertTimer(timer);
    } else if (again && timer->period) {
      uint64_t next = due + timer->period;
      // Skips missed periods but keeps the phase: due 1000, period 1000 and t 3500 give 2000
      // first, then 4000.
      if (next <= t) next += ((t - next) / timer->period + 1) * timer->period;
      timer->due = next;
      insertTimer(timer);
    }
  }
}

bool RtmfpInstance::postWork(uint32_t code, const std::shared_ptr<WorkObject>& object, bool retain) {
  // The host queue carries a bare pointer, so this entry is what keeps the object alive until
  // onWorkItem. Posting an object twice adds two entries.
  if (retain && object) pendingWork_.push_back(object);
  return platform_->postWork(code, object.get());
}

void RtmfpInstance::onWorkItem(uint32_t code, void* object) {
  auto* work = static_cast<WorkObject*>(object);
  std::shared_ptr<WorkObject> held;
  auto it = std::find_if(pendingWork_.begin(), pendingWork_.end(),
                         [work](const std::shared_ptr<WorkObject>& p) { return p.get() == work; });
  if (it != pendingWork_.end()) {
    held = *it;
    pendingWork_.erase(it);  // each posted item holds one entry; it ends with the item
  }
  if (code == kWorkInstanceClosed) {
    platform_->onInstanceClosed();
    return;
  }
  if (code == kWorkSendFlow || code == kWorkReceiveFlow) {
    // Flow work carries a flow the flows layer retained when it posted it.
    flows_->onFlowWork(code, object);
    return;
  }
  // Without a retained entry the pointer may no longer be valid, so the item is ignored. For
  // kWorkRelease, dropping `held` is the whole job.
  if (!held || code == kWorkRelease || code > kWorkAddressChanged) return;
  auto asSession = [&](const std::weak_ptr<Session>& s) { return s.lock(); };
  switch (code) {
    case kWorkBuildInitiatorKeying:
    case kWorkSendInitiatorKeying: {
      auto event = std::dynamic_pointer_cast<RHelloEvent>(held);
      if (!event) return;
      // The event refers to its session weakly. If the session has gone, the step is dropped and
      // the event's destructor releases any keys.
      if (auto s = asSession(event->session)) {
        if (code == kWorkBuildInitiatorKeying) s->buildInitiatorKeying(*event);
        else s->onInitiatorKeyingBuilt(*event);
      }
      return;
    }
    case kWorkComputeResponderKeying:
    case kWorkCompleteResponderKeying: {
      auto record = std::dynamic_pointer_cast<IIKeyingEvent>(held);
      if (!record) return;
      if (code == kWorkComputeResponderKeying) {
        if (crypto_->makeResponderComponent(record->certificate, record->component, &record->keys,
                                            &record->responderComponent)) {
          // The keys now sit in the record, which is posted again so that a session is created in
          // a separate step.
          postWork(kWorkCompleteResponderKeying, record, true);
        } else {
          keyingRecordDone(*record);
        }
        return;
      }
      // Reported before the checks below, so that none of the early returns can skip it.
      keyingRecordDone(*record);
      if (closing_) return;
      if (auto existing = findSessionByAddress(record->address)) {
        // A repeat that the existing session recognises needs nothing more, and a different
        // certificate may not displace that session. Only a new keying under the same certificate
        // replaces it.
        if (existing->onRepeatedInitiatorKeying(record->certificate, record->initiatorSessionId,
                                                record->component) ||
            existing->farCertificate != record->certificate)
          return;
        existing->close(CloseKind::Abandon);
      }
      std::shared_ptr<Session> glare;
      for (auto& entry : openingByTag_) {
        auto opening = entry.second.lock();
        if (opening && opening->matchesAddress(record->address)) {
          // Both ends are opening towards each other. Comparing the certificates decides which one
          // answers, so that one session is left rather than two.
          if (crypto_->compareWithOwnCertificate(record->certificate.data(), record->certificate.size()) <= 0)
            return;  // this end keeps the initiator role
          if (opening->state == SessionState::KeyingSent && opening->farCertificate == record->certificate)
            glare = opening;
          break;
        }
      }
      auto fresh = newSession();
      if (!fresh) return;
      if (!fresh->acceptAsResponder(*record)) {
        // Takes the session out of the table again and returns its id for reuse.
        removeSession(fresh->localSessionId);
        return;
      }
      // The own attempt is given up only after the new session accepted; a failed accept leaves it
      // running.
      if (glare) glare->close(CloseKind::Abandon);
      return;
    }
    case kWorkFinishInitiatorKeying:
    case kWorkKeysReady: {
      auto event = std::dynamic_pointer_cast<RIKeyingEvent>(held);
      if (!event) return;
      if (auto s = asSession(event->session)) {
        if (code == kWorkFinishInitiatorKeying) s->finishInitiatorKeying(*event);
        else s->onKeysReady(*event);
      }
      return;
    }
    case kWorkRebuildInitiatorKeying:
    case kWorkSendRebuiltKeying: {
      auto event = std::dynamic_pointer_cast<CookieChangeEvent>(held);
      if (!event) return;
      if (auto s = asSession(event->session)) {
        if (code == kWorkRebuildInitiatorKeying) s->rebuildInitiatorKeying(*event);
        else s->sendRebuiltKeying(*event);
      }
      return;
    }
    case kWorkAddressChanged:
      if (auto s = std::dynamic_pointer_cast<Session>(held)) s->addressChanged();
      return;
    default:
      return;  // flow work: the flows layer's
  }
}

void RtmfpInstance::pingOpenSessions() {
  // Walks the live table, so sendPing must not remove a session from it.
  for (auto& entry : sessions_)
    if (entry.second->state == SessionState::Open) entry.second->sendPing();
}

// ---------------------------------------------------------------- closing

void RtmfpInstance::close(CloseKind mode) {
  // Set first, so newSession refuses from here on and closedCheck can act as sessions leave.
  closing_ = true;
  std::vector<std::shared_ptr<Session>> snapshot;
  // Closing a session may erase it from sessions_, which would break a loop over the table itself.
  for (auto& entry : sessions_) snapshot.push_back(entry.second);
  for (auto& s : snapshot) s->close(mode);
  // Needed when there were no sessions, as removeSession then never runs the check.
  closedCheck();
}

void RtmfpInstance::closedCheck() {
  // The notice waits for queued handshake chunks too, and is posted once.
  if (closing_ && !closedNoticeSent_ && sessions_.empty() && handshake_->isQueueEmpty()) {
    closedNoticeSent_ = true;
    platform_->postWork(kWorkInstanceClosed, nullptr);
  }
}

// ---------------------------------------------------------------- registry

std::shared_ptr<Session> RtmfpInstance::newSession() {
  if (closing_) return nullptr;
  uint32_t id;
  if (!freeSessionIds_.empty()) {
    // The id free for longest is reused first: after removing 2 and then 1, the next session gets
    // 2. New ids start at 1 because 0 addresses the handshake.
    id = freeSessionIds_.front();
    freeSessionIds_.pop_front();
  } else {
    id = nextSessionId_++;
  }
  auto s = std::make_shared<Session>(*this);
  s->localSessionId = id;
  sessions_[id] = s;
  return s;
}

std::shared_ptr<Session> RtmfpInstance::session(uint32_t id) const {
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

void RtmfpInstance::removeSession(uint32_t id) {
  // The id is freed only if it was in use. Freeing it twice would later give two sessions the same
  // id.
  if (sessions_.erase(id)) freeSessionIds_.push_back(id);
  closedCheck();
}

Bytes RtmfpInstance::registerInitiatorTag(const std::shared_ptr<Session>& session) {
  Bytes tag(16);
  for (int attempt = 0; attempt < 16; ++attempt) {
    if (!crypto_->randomBytes(tag.data(), tag.size())) return Bytes();
    auto it = openingByTag_.find(tag);
    // An expired entry counts as free and is overwritten. An empty result means that random bytes
    // failed or 16 draws all hit live tags.
    if (it == openingByTag_.end() || it->second.expired()) {
      openingByTag_[tag] = session;
      return tag;
    }
  }
  return Bytes();
}

std::shared_ptr<Session> RtmfpInstance::findOpeningByTag(const uint8_t* tag, size_t length) const {
  auto it = openingByTag_.find(Bytes(tag, tag + length));
  return it == openingByTag_.end() ? nullptr : it->second.lock();
}

void RtmfpInstance::unregisterTag(const Bytes& tag) { openingByTag_.erase(tag); }

void RtmfpInstance::registerAddress(const std::shared_ptr<Session>& session, const tq::SocketAddress& address) {
  // The latest registration of an address wins.
  sessionsByAddress_[addressKey(address)] = session;
}

void RtmfpInstance::unregisterAddress(const tq::SocketAddress& address, const Session* session) {
  auto it = sessionsByAddress_.find(addressKey(address));
  if (it == sessionsByAddress_.end()) return;
  auto held = it->second.lock();
  // If B took over A's address, A's later call finds B and leaves the entry alone.
  if (!held || held.get() == session) sessionsByAddress_.erase(it);
}

std::shared_ptr<Session> RtmfpInstance::findSessionByAddress(const tq::SocketAddress& address) const {
  auto it = sessionsByAddress_.find(addressKey(address));
  return it == sessionsByAddress_.end() ? nullptr : it->second.lock();
}

void RtmfpInstance::addPeerSession(const std::shared_ptr<Session>& session, const Bytes& peerId) {
  if (peerId.empty()) return;
  auto& list = sessionsByPeer_[peerId];
  for (auto& w : list)
    if (w.lock() == session) return;
  list.push_back(session);
}

void RtmfpInstance::removePeerSession(const Session* session, const Bytes& peerId) {
  auto it = sessionsByPeer_.find(peerId);
  if (it == sessionsByPeer_.end()) return;
  auto& list = it->second;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [session](const std::weak_ptr<Session>& w) {
                              auto s = w.lock();
                              // A session being destroyed can no longer be locked, so its entry
                              // goes as an expired one.
                              return !s || s.get() == session;
                            }),
             list.end());
  if (list.empty()) sessionsByPeer_.erase(it);
}

std::shared_ptr<Session> RtmfpInstance::findSessionForPeer(const Bytes& peerId) const {
  auto it = sessionsByPeer_.find(peerId);
  if (it == sessionsByPeer_.end()) return nullptr;
  for (auto& w : it->second)
    if (auto s = w.lock()) return s;
  return nullptr;
}

std::shared_ptr<Session> RtmfpInstance::openSession(const Bytes& peerId,
                                                    const std::vector<tq::SocketAddress>& addresses) {
  if (closing_) return nullptr;
  // States New to Open are reused; a session that failed or is closing is not. An existing session
  // is returned without retainForFlow, so the caller must add its own use.
  if (!peerId.empty())
    if (auto existing = findSessionForPeer(peerId); existing && existing->state <= SessionState::Open)
      return existing;
  auto s = newSession();
  if (!s) return nullptr;
  if (!s->openAsInitiator(peerId)) {
    removeSession(s->localSessionId);
    return nullptr;
  }
  s->retainForFlow();  // the caller's use
  // Candidates are added after the opening succeeded, and an empty list still returns the session.
  for (auto& a : addresses) s->addCandidate(a, 0);
  return s;
}

}  // namespace tq::rtmfp
