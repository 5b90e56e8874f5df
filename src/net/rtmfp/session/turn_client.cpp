/*
 * Obtains a relayed address from a TURN server and carries datagrams through it, leaving all
 * socket work to the listener. start arms a repeating timer whose callback sends Allocate requests
 * until one succeeds, and Refresh requests from then on; a second timer reports failure if no
 * answer comes. Sending wraps a datagram in a Send indication and first asks for a permission for
 * an unknown peer host. receive does the opposite: it unwraps Data indications, matches answers
 * against recorded transaction ids and passes non-STUN datagrams on untouched. The owner has to
 * fire the timer list and feed arrived datagrams to receive.
 */
#include "net/rtmfp/session/turn_client.h"

#include <netinet/in.h>

#include <cstring>

#include "net/rtmfp/session/crypto_adapter.h"
#include "net/rtmfp/support/crypto.h"
#include "net/rtmfp/support/small_block_allocator.h"
#include "net/rtmfp/support/socket_address.h"
#include "net/rtmfp/support/timer_list.h"

namespace tq::rtmfp {

namespace {

constexpr uint16_t kAttrErrorCode = 0x0009;
constexpr uint16_t kAttrLifetime = 0x000D;
constexpr uint16_t kAttrXorPeerAddress = 0x0012;
constexpr uint16_t kAttrData = 0x0013;
constexpr uint16_t kAttrXorRelayedAddress = 0x0016;
constexpr uint16_t kAttrRequestedFamily = 0x0017;
constexpr uint16_t kAttrRequestedTransport = 0x0019;
constexpr uint16_t kAttrSoftware = 0x8022;
constexpr size_t kHeader = 20;

uint16_t read16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t read32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

// Keeps the client alive while a listener callback may drop the owner's
// reference.
struct Hold {
  explicit Hold(RefObject* o) : object(o) { RefObject::retain(o); }
  ~Hold() { RefObject::release(object); }
  RefObject* object;
};

// Decodes an XOR address attribute; null when malformed.
SocketAddress* decodeXorAddress(const uint8_t* value, size_t length, const uint8_t* header, bool* malformed) {
  *malformed = true;
  if (length < 2) return nullptr;
  const uint8_t family = value[1];
  if (family != 1 && family != 2) return nullptr;
  if (length < (family == 1 ? 8u : 20u)) return nullptr;
  *malformed = false;
  // The port is masked with the upper half of the magic cookie: 0x2C84 on the wire is 0x2C84 ^
  // 0x2112 = 0x0D96, port 3478.
  const uint16_t port = uint16_t(read16(value + 2) ^ 0x2112);
  auto* address = new SocketAddress();
  bool ok;
  if (family == 1) {
    sockaddr_in v4 = {};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(value[4 + i] ^ header[4 + i]);
    std::memcpy(&v4.sin_addr, bytes, 4);
    ok = address->setFromPlatform(reinterpret_cast<const sockaddr*>(&v4));
  } else {
    sockaddr_in6 v6 = {};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    // The mask runs from the cookie into the 12-byte transaction id, so an IPv6 address can be
    // decoded just with the header of the message that carried it.
    for (int i = 0; i < 16; ++i) v6.sin6_addr.s6_addr[i] = uint8_t(value[4 + i] ^ header[4 + i]);
    ok = address->setFromPlatform(reinterpret_cast<const sockaddr*>(&v6));
  }
  if (!ok) {
    RefObject::release(address);
    return nullptr;
  }
  return address;
}

// Leaves the port out because a TURN permission covers a peer's IP address; two ports on one host
// share one entry.
bool sameHost(const SocketAddress* a, const SocketAddress* b) {
  return a->family() == b->family() && a->addressLength() == b->addressLength() &&
         std::memcmp(a->addressBytes(), b->addressBytes(), a->addressLength()) == 0;
}

}  // namespace

TurnClient* TurnClient::create(TimerList* timers, CryptoAdapter* adapter, TurnListener* listener, void* context) {
  if (!timers || !adapter || !listener) return nullptr;
  uint8_t seed[8];
  if (!adapter->randomBytes(seed, sizeof seed)) return nullptr;
  auto* client = new TurnClient(timers, adapter, listener, context);
  for (uint8_t b : seed) client->transactionCounter_ = client->transactionCounter_ << 8 | b;
  return client;
}

TurnClient::TurnClient(TimerList* timers, CryptoAdapter* adapter, TurnListener* listener, void* context)
    : timers_(timers), adapter_(adapter), listener_(listener), context_(context) {
  retain(timers_);
  retain(adapter_);
  retain(listener_);
}

// Neither cancels timers nor tells the server; stop does that, so the owner calls close before its
// last release, as TurnHost does.
TurnClient::~TurnClient() {
  clearPermissions();
  releaseIfAny(serverAddress_);
  releaseIfAny(relayedAddress_);
  if (softwareName_) SmallBlockAllocator::free(softwareName_);
  release(listener_);
  release(adapter_);
  release(timers_);
}

// The old name goes first, so a name that is too long returns false and leaves none set. Null and
// empty text both clear it and succeed.
bool TurnClient::setSoftwareName(const char* text) {
  if (softwareName_) SmallBlockAllocator::free(softwareName_);
  softwareName_ = nullptr;
  softwareLength_ = 0;
  if (!text) return true;
  const size_t n = std::strlen(text);
  if (n > kMaxSoftwareName) return false;
  if (n == 0) return true;
  softwareName_ = static_cast<uint8_t*>(SmallBlockAllocator::allocate(n));
  if (!softwareName_) return false;
  std::memcpy(softwareName_, text, n);
  softwareLength_ = n;
  return true;
}

bool TurnClient::start(const sockaddr* server, int family) {
  Hold hold(this);
  if ((flags_ & kClosed) || (family != AF_INET && family != AF_INET6)) return false;
  // Runs while serverAddress_ is still the old one, so the Refresh that ends an earlier allocation
  // goes to the server that granted it. A null server therefore makes start a plain stop, and an
  // unusable address returns false with the client already stopped.
  stop();
  if (!server) return true;
  auto* address = new SocketAddress();
  if (!address->setFromPlatform(server)) {
    release(address);
    return false;
  }
  releaseIfAny(serverAddress_);
  serverAddress_ = address;
  family_ = family;
  retryTimer_ = new CallbackTimer(&TurnClient::onRetry, this, true);
  if (!timers_->scheduleRepeating(retryTimer_, 0, kRetryPeriod)) {
    cancelTimer(retryTimer_);
    return false;
  }
  return true;
}

void TurnClient::cancelTimer(CallbackTimer*& timer) {
  if (!timer) return;
  CallbackTimer* t = timer;
  timer = nullptr;
  t->cancel();
  release(t);
}

void TurnClient::clearPermissions() {
  for (Permission& p : permissions_) release(p.address);
  permissions_.clear();
}

void TurnClient::stop() {
  Hold hold(this);
  cancelTimer(retryTimer_);
  cancelTimer(timeoutTimer_);
  cancelTimer(permissionTimer_);
  clearPermissions();
  releaseIfAny(relayedAddress_);
  relayedAddress_ = nullptr;
  // A late answer to a request from before the stop then matches nothing, even once the client has
  // been started again.
  std::memset(outstandingUsed_, 0, sizeof outstandingUsed_);
  if (flags_ & kAllocated) {
    // Cleared before sending, so a stop called from within sendToServer does not send a second
    // release.
    flags_ = uint8_t(flags_ & ~kAllocated);
    // Releases the allocation on the server.
    std::vector<uint8_t> message;
    beginMessage(message, kRefreshRequest, false);
    uint8_t zero[4] = {};
    appendAttribute(message, kAttrLifetime, zero, 4);
    finishAndSend(message);
  }
}

void TurnClient::close() {
  Hold hold(this);
  stop();
  // Set for good: start refuses from now on, and receive drops STUN messages but still hands other
  // datagrams to the listener.
  flags_ |= kClosed;
}

bool TurnClient::relayedTransportAddress(void* bytes, size_t* size) const {
  if (!relayedAddress_) return false;
  const size_t need = relayedAddress_->platformLength();
  if (size && *size < need) return false;
  size_t used = need;
  if (!relayedAddress_->toPlatform(bytes, &used)) return false;
  if (size) *size = used;
  return true;
}

uint64_t TurnClient::retryDueTime() const { return retryTimer_ ? retryTimer_->dueTime() : 0; }

void TurnClient::beginMessage(std::vector<uint8_t>& message, uint16_t type, bool tracked) {
  const uint64_t id = transactionCounter_++;
  message.assign(kHeader, 0);
  put16(message.data(), type);
  message[4] = 0x21, message[5] = 0x12, message[6] = 0xA4, message[7] = 0x42;
  // Twelve id bytes come from a 64-bit counter: its upper four bytes, then all eight. Counter
  // 0x0102030405060708 gives 01 02 03 04 01 02 03 04 05 06 07 08.
  for (int i = 0; i < 4; ++i) message[8 + i] = uint8_t(id >> (56 - 8 * i));
  for (int i = 0; i < 8; ++i) message[12 + i] = uint8_t(id >> (56 - 8 * i));
  if (tracked) {
    // The table is a ring: once it has gone round, a new request takes the slot of the oldest one,
    // whose answer is then ignored.
    std::memcpy(outstanding_[nextOutstanding_], message.data() + 8, 12);
    outstandingUsed_[nextOutstanding_] = true;
    nextOutstanding_ = (nextOutstanding_ + 1) % kTrackedTransactions;
  }
}

void TurnClient::appendAttribute(std::vector<uint8_t>& message, uint16_t type, const void* value, size_t length) {
  const size_t at = message.size();
  // Values are padded with zeros to a multiple of 4 while the length field keeps the true size: 7
  // bytes take 4 + 8 = 12 bytes and are announced as 7.
  message.resize(at + 4 + ((length + 3) & ~size_t(3)), 0);
  put16(message.data() + at, type);
  put16(message.data() + at + 2, uint16_t(length));
  if (length) std::memcpy(message.data() + at + 4, value, length);
}

void TurnClient::appendXorAddress(std::vector<uint8_t>& message, uint16_t type, const SocketAddress& address) {
  uint8_t value[20] = {};
  const bool v6 = address.family() == AF_INET6;
  value[1] = v6 ? 2 : 1;
  put16(value + 2, uint16_t(address.port() ^ 0x2112));
  const uint8_t* bytes = address.addressBytes();
  const size_t n = v6 ? 16 : 4;
  // Reads the cookie and id from the message itself, so beginMessage has to run first.
  for (size_t i = 0; i < n; ++i) value[4 + i] = uint8_t(bytes[i] ^ message[4 + i]);
  appendAttribute(message, type, value, 4 + n);
}

// Fills in the length field, which leaves out the 20-byte header. True means the listener was
// given the message, not that the server has it.
bool TurnClient::finishAndSend(std::vector<uint8_t>& message) {
  const size_t attributes = message.size() - kHeader;
  if (attributes > kMaxAttributes || message.size() % 4 != 0 || !serverAddress_) return false;
  put16(message.data() + 2, uint16_t(attributes));
  uint8_t server[sizeof(sockaddr_in6)];
  size_t serverLength = sizeof server;
  if (!serverAddress_->toPlatform(server, &serverLength)) return false;
  listener_->sendToServer(this, context_, message.data(), message.size(), reinterpret_cast<const sockaddr*>(server),
                          serverLength);
  return true;
}

void TurnClient::onRetry(CallbackTimer*, uint64_t, RefObject* context) {
  static_cast<TurnClient*>(context)->sendRequest();
}

void TurnClient::onTimeout(CallbackTimer*, uint64_t, RefObject* context) {
  static_cast<TurnClient*>(context)->allocationTimedOut();
}

void TurnClient::onPermissionTimer(CallbackTimer*, uint64_t, RefObject* context) {
  static_cast<TurnClient*>(context)->refreshPermissions();
}

void TurnClient::sendRequest() {
  Hold hold(this);
  // Started just when none is running, so repeated requests do not push the deadline back; an
  // accepted Allocate or Refresh answer cancels it. It guards refreshes as well as the first
  // allocation.
  if (!timeoutTimer_) {
    timeoutTimer_ = new CallbackTimer(&TurnClient::onTimeout, this, true);
    if (!timers_->schedule(timeoutTimer_, kAllocationTimeout)) cancelTimer(timeoutTimer_);
  }
  std::vector<uint8_t> message;
  if (flags_ & kAllocated) {
    beginMessage(message, kRefreshRequest, true);
  } else {
    beginMessage(message, kAllocateRequest, true);
    const uint8_t udp[4] = {0x11, 0, 0, 0};
    appendAttribute(message, kAttrRequestedTransport, udp, 4);
    if (family_ == AF_INET6) {
      const uint8_t v6[4] = {0x02, 0, 0, 0};
      appendAttribute(message, kAttrRequestedFamily, v6, 4);
    }
    if (softwareName_) appendAttribute(message, kAttrSoftware, softwareName_, softwareLength_);
  }
  finishAndSend(message);
}

void TurnClient::allocationTimedOut() {
  Hold hold(this);
  cancelTimer(timeoutTimer_);
  // Cleared before stop so that stop sends no releasing Refresh to a server that has not answered.
  // The listener is told last, when the client is fully reset and may be started again from the
  // callback.
  flags_ = uint8_t(flags_ & ~kAllocated);
  stop();
  listener_->onAllocationFailed(this, context_);
}

bool TurnClient::sendPermission(const SocketAddress& peer) {
  std::vector<uint8_t> message;
  beginMessage(message, kCreatePermissionRequest, true);
  appendXorAddress(message, kAttrXorPeerAddress, peer);
  return finishAndSend(message);
}

void TurnClient::refreshPermissions() {
  Hold hold(this);
  // Addresses used since the last refresh keep their permission; the others
  // are forgotten (a later send asks again).
  size_t kept = 0;
  // Compacts in place: with A used, B unused and C used, C moves into B's slot and B's address is
  // released. kept never passes the entry being read. sendPermission calls the listener during the
  // walk, so sendToServer must not change the table by calling stop or sendTo.
  for (Permission& p : permissions_) {
    if (p.usedSinceRefresh) {
      p.usedSinceRefresh = false;
      sendPermission(*p.address);
      permissions_[kept++] = p;
    } else {
      release(p.address);
    }
  }
  permissions_.resize(kept);
  if (permissions_.empty()) cancelTimer(permissionTimer_);
}

bool TurnClient::sendTo(const uint8_t* bytes, size_t length, const sockaddr* peer) {
  Hold hold(this);
  if (!(flags_ & kAllocated) || !peer || (!bytes && length > 0)) return false;
  SocketAddress address;
  if (!address.setFromPlatform(peer)) return false;
  const size_t addressAttribute = 4 + (address.family() == AF_INET6 ? 20 : 8);
  // Checked before a permission is requested, so an oversized datagram leaves no entry behind. For
  // IPv4 and 900 bytes the sum is 12 + 4 + 900 = 916.
  if (addressAttribute + 4 + ((length + 3) & ~size_t(3)) > kMaxAttributes) return false;
  Permission* permission = nullptr;
  for (Permission& p : permissions_)
    if (sameHost(p.address, &address)) permission = &p;
  if (!permission) {
    auto* kept = new SocketAddress();
    if (!kept->copyFrom(&address)) {
      release(kept);
      return false;
    }
    // The entry is stored after the request has gone out, so a failed request is repeated by the
    // next send. The Send indication below does not wait for the answer; the server drops data
    // that arrives before the permission is in place.
    if (!sendPermission(*kept)) {
      release(kept);
      return false;
    }
    permissions_.push_back(Permission{kept, false});
    // Taken after push_back, which may move the entries.
    permission = &permissions_.back();
    if (!permissionTimer_) {
      permissionTimer_ = new CallbackTimer(&TurnClient::onPermissionTimer, this, true);
      if (!timers_->scheduleRepeating(permissionTimer_, kPermissionRefresh, kPermissionRefresh))
        cancelTimer(permissionTimer_);
    }
  }
  permission->usedSinceRefresh = true;
  std::vector<uint8_t> message;
  beginMessage(message, kSendIndication, false);
  appendXorAddress(message, kAttrXorPeerAddress, address);
  appendAttribute(message, kAttrData, bytes, length);
  return finishAndSend(message);
}

bool TurnClient::takeOutstanding(const uint8_t id[12]) {
  for (size_t i = 0; i < kTrackedTransactions; ++i) {
    if (outstandingUsed_[i] && std::memcmp(outstanding_[i], id, 12) == 0) {
      // An id is good for one answer; a repeated one is ignored.
      outstandingUsed_[i] = false;
      return true;
    }
  }
  return false;
}

void TurnClient::receive(const uint8_t* bytes, size_t length, const sockaddr* source, size_t sourceLength,
                         void* extra) {
  Hold hold(this);
  if (!bytes) return;
  // STUN messages begin with two zero bits, have a length divisible by 4 and carry the cookie. A
  // datagram that fails one of these tests belongs to the listener, whoever sent it.
  const bool stun = length >= kHeader && bytes[0] <= 63 && (bytes[3] & 3) == 0 && read32(bytes + 4) == kMagicCookie;
  if (!stun) {
    listener_->onDatagramReceived(this, context_, bytes, length, source, sourceLength, extra);
    return;
  }
  if ((flags_ & kClosed) || !retryTimer_ || !serverAddress_) return;
  // STUN only from the server.
  SocketAddress from;
  if (!source || !from.setFromPlatform(source) || !from.equals(serverAddress_)) return;
  const size_t declared = read16(bytes + 2);
  if (declared > length - kHeader) return;
  const uint8_t* end = bytes + kHeader + declared;
  bool haveLifetime = false;
  uint32_t lifetime = 0;
  uint32_t errorCode = 0;
  SocketAddress* peer = nullptr;
  SocketAddress* relayed = nullptr;
  const uint8_t* data = nullptr;
  size_t dataLength = 0;
  bool malformed = false;
  for (const uint8_t* p = bytes + kHeader; !malformed && end - p >= 4;) {
    const uint16_t type = read16(p);
    const size_t n = read16(p + 2);
    const uint8_t* value = p + 4;
    if (n > size_t(end - value)) {
      malformed = true;
      break;
    }
    switch (type) {
      case kAttrLifetime:
        if (n < 4) malformed = true;
        else haveLifetime = true, lifetime = read32(value);
        break;
      case kAttrErrorCode:
        if (n < 4) malformed = true;
        else errorCode = uint32_t(value[2] & 7) * 100 + value[3];
        break;
      case kAttrXorPeerAddress:
      case kAttrXorRelayedAddress: {
        SocketAddress* decoded = decodeXorAddress(value, n, bytes, &malformed);
        SocketAddress*& slot = type == kAttrXorPeerAddress ? peer : relayed;
        if (decoded) {
          releaseIfAny(slot);
          slot = decoded;
        }
        break;
      }
      case kAttrData:
        data = value;
        dataLength = n;
        break;
      default:
        break;
    }
    const size_t step = 4 + ((n + 3) & ~size_t(3));
    if (step > size_t(end - p)) break;
    p += step;
  }
  const uint16_t messageType = read16(bytes);
  // An error answer, such as class 4 and number 37 read as 437, changes nothing here: its id stays
  // outstanding and the timers run on, so the next retry or the timeout deals with it.
  if (!malformed && errorCode == 0) {
    // Milliseconds until the next Refresh, at seven eighths of the lifetime plus a second: 600 s
    // gives 525 * 1000 + 1000 = 526000. Above 3600 s the value stays at the 3151000 that 3600
    // gives, which also keeps the later int32_t cast in range.
    const int64_t interval = !haveLifetime ? 1000 : (lifetime <= 3600 ? int64_t(lifetime) * 7 / 8 * 1000 + 1000 : 3151000);
    const bool success = messageType == kAllocateSuccess || messageType == kRefreshSuccess ||
                         messageType == kCreatePermissionSuccess;
    if (success && !takeOutstanding(bytes + 8)) {
      // Not an answer to anything asked: ignored.
    } else if (messageType == kAllocateSuccess || messageType == kRefreshSuccess) {
      if (messageType == kAllocateSuccess && !(flags_ & kAllocated)) {
        flags_ |= kAllocated;
        releaseIfAny(relayedAddress_);
        relayedAddress_ = relayed;
        // Ownership has moved to relayedAddress_; the release at the end must not touch it.
        relayed = nullptr;
        cancelTimer(timeoutTimer_);
        listener_->onAllocated(this, context_);
      }
      // Tested again because onAllocated may have called stop, which clears both the flag and the
      // timer.
      if ((flags_ & kAllocated) && retryTimer_) {
        timers_->schedule(retryTimer_, int32_t(interval));
        cancelTimer(timeoutTimer_);
      }
    } else if (messageType == kCreatePermissionSuccess) {
      ++permissionsConfirmed_;
    } else if (messageType == kDataIndication && peer && data) {
      uint8_t platform[sizeof(sockaddr_in6)];
      size_t platformLength = sizeof platform;
      if (peer->toPlatform(platform, &platformLength))
        listener_->onDatagramReceived(this, context_, data, dataLength, reinterpret_cast<const sockaddr*>(platform),
                                      platformLength, extra);
    }
  }
  releaseIfAny(peer);
  releaseIfAny(relayed);
}

}  // namespace tq::rtmfp
