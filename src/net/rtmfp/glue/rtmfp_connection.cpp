#include "net/rtmfp/glue/rtmfp_connection.h"

#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

#include "net/rtmfp/session/certificate.h"
#include "net/rtmfp/support/socket_address.h"
#include "net/rtmp/rtmp_connection.h"
#include "net/rtmp/media_message.h"
#include "vm/exec/safepoint/safepoint_lock.h"

namespace tq::rtmfp {

namespace {

// Parses exactly 32 hexadecimal digits into 16 bytes.
bool parseKey(const std::string& text, uint8_t out[CryptoAdapter::kDefaultKeyBytes]) {
  if (text.size() != 2 * CryptoAdapter::kDefaultKeyBytes) return false;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < CryptoAdapter::kDefaultKeyBytes; ++i) {
    const int hi = digit(text[2 * i]), lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

bool isServerless(const std::string& uri) {
  static const char kBare[] = "rtmfp:";
  if (uri.size() != sizeof kBare - 1) return false;
  for (size_t i = 0; i < uri.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(uri[i])) != kBare[i]) return false;
  return true;
}

// At most this many addresses of each family are tried for the server.
constexpr size_t kAddressesPerFamily = 6;

uint32_t readBE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void writeBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Keepalive values a server may ask for are held to this range.
uint32_t clampKeepalive(uint32_t ms) { return std::clamp<uint32_t>(ms, 5000, 300000); }

// Voice codecs: Nellymoser 16 kHz, 8 kHz and plain, G.711 A-law and mu-law,
// Speex. A late syllable is worse than a lost one.
bool isVoiceCodec(int format) {
  return format == 4 || format == 5 || format == 6 || format == 7 || format == 8 || format == 11;
}

}  // namespace

bool isPartiallyReliable(int kind, int codecId, const StreamReliability* stream) {
  switch (kind) {
    case rtmp::kKindAudio:
      if (!isVoiceCodec(codecId)) return false;
      if (!stream || stream->audioReliable == 0) return true;
      if (stream->bufferTimeMs != 0 || stream->audioReliable == 1) return false;
      return true;
    case rtmp::kKindVideo:
      // Only codecs whose decoders recover from a lost picture.
      return stream && !stream->videoReliable && (codecId == 7 || codecId == 2);
    default:
      return stream && !stream->dataReliable;
  }
}

std::string RtmfpConnection::hexEncode(const uint8_t* bytes, size_t length) { return hexLower(bytes, length); }

std::string RtmfpConnection::peerIdText(const Bytes& d) {
  if (d.size() != 34 || d[0] != 0x21 || d[1] != 0x0f) return std::string();
  return hexEncode(d.data() + 2, 32);
}

// The TURN relay's timers run on the connection's clock; its listener
// hands relayed datagrams to the instance and sends through the relay socket.
class RtmfpConnection::TurnTimers final : public TimerList {
 public:
  explicit TurnTimers(RtmfpConnection& c) : c_(c) {}
  uint64_t now() override { return c_.clock_; }

 private:
  RtmfpConnection& c_;
};

class RtmfpConnection::TurnRelay final : public TurnListener {
 public:
  explicit TurnRelay(RtmfpConnection& c) : c_(c) {}
  void onAllocated(TurnClient*, void*) override { c_.onTurnAllocated(); }
  void onAllocationFailed(TurnClient*, void*) override { c_.onTurnFailed(); }
  void onDatagramReceived(TurnClient*, void*, const uint8_t* bytes, size_t length, const sockaddr* source,
                          size_t sourceLength, void*) override {
    tq::SocketAddress from;
    from.setRaw(source, int(sourceLength));
    if (c_.instance_) c_.instance_->onDatagram(bytes, length, from, c_.turnInterface_);
  }
  void sendToServer(TurnClient*, void*, const uint8_t* bytes, size_t length, const sockaddr* server,
                    size_t serverLength) override {
    if (!c_.turnSocket_.isOpen()) return;
    tq::SocketAddress to;
    to.setRaw(server, int(serverLength));
    c_.turnSocket_.sendTo(bytes, length, to);
  }

 private:
  RtmfpConnection& c_;
};

RtmfpConnection::RtmfpConnection(RtmfpConnectionOwner* owner, const std::string& sessionKeyHex,
                                 std::function<uint64_t()> clock)
    : owner_(owner), clockSource_(std::move(clock)) {
  // Precedence when several are ready: close first, then input, then work.
  eventSet_.add(&closeEvent_);
  eventSet_.add(&ipv4Event_);
  eventSet_.add(&ipv6Event_);
  eventSet_.add(&turnEvent_);
  eventSet_.add(&workEvent_);
  eventSet_.add(&flushEvent_);
  eventSet_.add(&callEvent_);
  // Group flows are decoded; without a group manager they are refused.
  codec_ = std::make_unique<FlowSignatureByteCodec>(true);
  engine_ = std::make_unique<FlowEngine>(codec_.get());
  uint8_t key[CryptoAdapter::kDefaultKeyBytes];
  if (parseKey(sessionKeyHex, key)) {
    CryptoAdapterOptions options;
    options.defaultPacketKey = key;
    const char* reason = nullptr;
    crypto_ = CryptoAdapter::create(options, &reason);
    if (crypto_) nearId_ = crypto_->ownPeerIdHex();
  }
  bridge_ = std::make_unique<CryptoAdapterBridge>(crypto_);
}

RtmfpConnection::~RtmfpConnection() {
  releaseWaiter();
  tearDown();
  bridge_.reset();
  RefObject::releaseIfAny(crypto_);
}

uint64_t RtmfpConnection::readClock() const {
  if (clockSource_) return clockSource_();
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool RtmfpConnection::connect(const std::string& host, int port, const std::string& uri) {
  if (state_.load() == kRunning) return true;
  if (state_.load() != kNew) return false;
  if (!crypto_) {
    // No key is compiled in: the packets of every peer are protected with
    // the configured one, so without it nothing could be understood.
    if (owner_) owner_->onConsoleLine("RTMFP: the configuration key RTMFPSessionKey (32 hex digits) is not set");
    return false;
  }
  serverless_ = isServerless(uri);
  host_ = host;
  port_ = port;
  if (!ipv4Socket_.isOpen()) {
    tq::SocketAddress any;
    any.setAny(AF_INET);
    if (ipv4Socket_.open(AF_INET) && ipv4Socket_.bind(any)) ipv4Event_.attach(&ipv4Socket_);
    else ipv4Socket_.close();
  }
  if (!ipv6Socket_.isOpen()) {
    tq::SocketAddress any;
    any.setAny(AF_INET6);
    if (ipv6Socket_.open(AF_INET6) && ipv6Socket_.bind(any)) ipv6Event_.attach(&ipv6Socket_);
    else ipv6Socket_.close();
  }
  clock_ = readClock();
  if (!instance_) {
    CreateFailure why = CreateFailure::None;
    instance_ = RtmfpInstance::create(this, this, bridge_.get(), engine_.get(), &why);
    if (!instance_) return false;
    engine_->attach(instance_.get());
    ipv4Interface_ = instance_->addInterface(1);
    ipv6Interface_ = instance_->addInterface(2);
    startTurn();
  }
  nearId_ = crypto_->ownPeerIdHex();
  instance_->ackTimeout = 45000;
  instance_->keepaliveInterval = 20000;
  if (serverless_) {
    sessionReady_.store(true);
    {
      std::lock_guard<std::mutex> lock(callLock_);
      state_.store(kRunning);
    }
    if (owner_) owner_->onStatus("NetConnection.Connect.Success");
    return true;
  }
  if (!openCommandFlow(uri)) return false;
  std::lock_guard<std::mutex> lock(callLock_);
  state_.store(kRunning);
  return true;
}

bool RtmfpConnection::openCommandFlow(const std::string& uri) {
  if (controlFlow_) return true;
  // The server is named by the URI as the discriminator's required host name.
  EndpointDiscriminator* endpoint = new EndpointDiscriminator();
  ByteBuffer* encoded = new ByteBuffer();
  Bytes discriminator;
  if (endpoint->setRequiredHostname(uri.c_str()) && endpoint->encode(encoded))
    discriminator.assign(encoded->data(), encoded->data() + encoded->length());
  RefObject::release(encoded);
  RefObject::release(endpoint);
  if (discriminator.empty()) return false;

  std::vector<tq::SocketAddress> addresses;
  AddressInfoList list;
  size_t v4 = 0, v6 = 0;
  for (const addrinfo* a = list.lookup(host_.c_str(), port_, 0, AF_UNSPEC, SOCK_DGRAM, IPPROTO_UDP); a;
       a = a->ai_next) {
    size_t& count = a->ai_family == AF_INET6 ? v6 : v4;
    if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || count >= kAddressesPerFamily) continue;
    ++count;
    tq::SocketAddress address;
    address.setRaw(a->ai_addr, static_cast<int>(a->ai_addrlen));
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
  }
  if (addresses.empty()) return false;
  FlowSignature* signature = new FlowSignature(0, 0);
  Bytes signatureBytes;
  const bool encodedSignature = codec_->encode(signature, &signatureBytes);
  RefObject::release(signature);
  if (!encodedSignature) return false;
  controlFlow_ = engine_->openFlow(discriminator, addresses, signatureBytes, kUnlimited, 7, 0);
  if (!controlFlow_) return false;
  RefObject::retain(controlFlow_);
  flows_.insert(flows_.begin(), controlFlow_);
  controlFlow_->notifyWhenWritable();
  return true;
}

int RtmfpConnection::run() {
  bool failed = false;
  while (state_.load() != kClosed) {
    uint32_t timeout = ipv4WantsWrite_ || ipv6WantsWrite_ ? 0 : instance_->getTimeout(false);
    if (turnTimers_) timeout = std::min<uint32_t>(timeout, uint32_t(turnTimers_->timeUntilNext(int32_t(timeout))));
    bool error = false;
    const int ready = eventSet_.wait(timeout, error);
    clock_ = readClock();
    if (error) {
      failed = true;
      beginClose();
    } else if (ready == 0) {
      // The time ran out: only the timers below.
    } else if (ready == closeEvent_.number) {
      beginClose();
    } else if (ready == workEvent_.number) {
      WorkItem item;
      bool have = false;
      {
        std::lock_guard<std::mutex> lock(workLock_);
        if (!workQueue_.empty()) {
          item = std::move(workQueue_.front());
          workQueue_.pop_front();
          have = true;
        }
      }
      if (have) {
        if (item.call) item.call();
        else instance_->onWorkItem(item.code, item.object);
      }
    } else if (ready == ipv4Event_.number) {
      receiveDatagram(ipv4Socket_, ipv4Interface_);
    } else if (ready == ipv6Event_.number) {
      receiveDatagram(ipv6Socket_, ipv6Interface_);
    } else if (ready == turnEvent_.number) {
      // Everything on the relay socket goes through the client: its own
      // messages, and the peers' datagrams it unwraps for the instance.
      tq::SocketAddress from;
      const long n = turnSocket_.receiveFrom(receiveBuffer_, sizeof receiveBuffer_, from);
      if (n >= 0 && turnClient_)
        turnClient_->receive(receiveBuffer_, size_t(n), from.raw(), size_t(from.length()), nullptr);
    } else if (ready == flushEvent_.number) {
      flushWriters();
    } else if (receiveLan(ready)) {
    } else if (ready == callEvent_.number) {
      std::unique_lock<std::mutex> lock(callLock_);
      if (const std::function<void()>* call = callFunction_) {
        lock.unlock();
        (*call)();
        lock.lock();
        callFunction_ = nullptr;
        callRan_ = true;
        callFinished_ = true;
        callDone_.notify_all();
      }
    }
    instance_->fireTimers();
    if (turnTimers_) turnTimers_->fireDue();
    releaseRetired();
    if (ipv4WantsWrite_) ipv4WantsWrite_ = instance_->onInterfaceWritable(ipv4Interface_);
    if (ipv6WantsWrite_) ipv6WantsWrite_ = instance_->onInterfaceWritable(ipv6Interface_);
    if (turnWantsWrite_) turnWantsWrite_ = instance_->onInterfaceWritable(turnInterface_);
    settleClock();
  }
  tearDown();
  std::lock_guard<std::mutex> lock(busyLock_);
  busy_.release();
  return failed ? -1 : 0;
}

void RtmfpConnection::holdClock() {
  // Callers hold the lock of the queue they just filled.
  standin::host::HostClock& clock = standin::host::hostClock();
  if (clock.mode() != standin::host::ClockMode::Virtual) return;
  std::lock_guard<std::mutex> lock(busyLock_);
  if (!busy_.held()) busy_ = clock.busy();
}

void RtmfpConnection::settleClock() {
  // Both queue locks are taken so that nothing is queued between the look
  // and the release: whatever is queued later takes the token again.
  std::lock_guard<std::mutex> work(workLock_);
  std::lock_guard<std::mutex> call(callLock_);
  bool waiting = !workQueue_.empty() || callFunction_ != nullptr || ipv4WantsWrite_ || ipv6WantsWrite_;
  if (!waiting && instance_ && state_.load() != kClosed) waiting = instance_->getTimeout(false) == 0;
  if (waiting && standin::host::hostClock().mode() == standin::host::ClockMode::Virtual) {
    std::lock_guard<std::mutex> lock(busyLock_);
    if (!busy_.held()) busy_ = standin::host::hostClock().busy();
    return;
  }
  if (!waiting) {
    std::lock_guard<std::mutex> lock(busyLock_);
    busy_.release();
  }
}

bool RtmfpConnection::holdsClock() const {
  std::lock_guard<std::mutex> lock(busyLock_);
  return busy_.held();
}

void RtmfpConnection::receiveDatagram(PlatformDatagramSocket& socket, int interfaceId) {
  tq::SocketAddress from;
  const long n = socket.receiveFrom(receiveBuffer_, sizeof receiveBuffer_, from);
  if (n < 0) return;
  instance_->onDatagram(receiveBuffer_, static_cast<size_t>(n), from, interfaceId);
}

void RtmfpConnection::beginClose() {
  {
    std::lock_guard<std::mutex> lock(callLock_);
    const State s = state_.load();
    if (s == kClosing || s == kClosed) return;
    state_.store(kClosing);
  }
  // A caller still waiting hears "not run"; none can start now.
  releaseWaiter();
  nearId_.clear();
  // The flows' uses keep their sessions; closing them lets the sessions end.
  for (SendFlow* f : flows_) f->close();
  for (ReceiveFlow* f : incoming_) f->close();
  // Peers still waiting are refused with the rest; their answers find
  // nothing now.
  for (auto& [token, f] : pendingPeers_) {
    f->close();
    retired_.push_back(f);
  }
  pendingPeers_.clear();
  acceptedPeers_.clear();
  if (instance_) instance_->close(CloseKind::Abandon);
  else onInstanceClosed();
}

void RtmfpConnection::releaseWaiter() {
  std::lock_guard<std::mutex> lock(callLock_);
  if (callFunction_) {
    callFunction_ = nullptr;
    callRan_ = false;
    callFinished_ = true;
    callDone_.notify_all();
  }
}

void RtmfpConnection::tearDown() {
  closeGroups();
  rtmp::MediaMessage::safeRelease(held_);
  held_ = nullptr;
  for (auto& [f, queue] : unboundQueue_)
    for (rtmp::MediaMessage* m : queue) m->release();
  unboundQueue_.clear();
  std::vector<SendFlow*> flows;
  flows.swap(flows_);
  for (SendFlow* f : flows) {
    f->close();
    RefObject::release(f);
  }
  streamFlows_.clear();
  RefObject::releaseIfAny(controlFlow_);
  controlFlow_ = nullptr;
  std::vector<ReceiveFlow*> incoming;
  incoming.swap(incoming_);
  for (ReceiveFlow* f : incoming) {
    f->close();
    RefObject::release(f);
  }
  serverFlow_ = nullptr;
  acceptedPeers_.clear();
  for (auto& [token, f] : pendingPeers_) {
    f->close();
    RefObject::release(f);
  }
  pendingPeers_.clear();
  if (refreshTimer_) refreshTimer_->cancel();
  refreshTimer_.reset();
  if (turnClient_) {
    turnClient_->close();
    RefObject::release(turnClient_);
    turnClient_ = nullptr;
  }
  instance_.reset();
  releaseRetired();
  RefObject::releaseIfAny(turnRelay_);
  turnRelay_ = nullptr;
  RefObject::releaseIfAny(turnTimers_);
  turnTimers_ = nullptr;
  eventSet_.remove(&turnEvent_);
  turnSocket_.close();
  eventSet_.remove(&ipv4Event_);
  eventSet_.remove(&ipv6Event_);
  ipv4Socket_.close();
  ipv6Socket_.close();
  std::lock_guard<std::mutex> lock(workLock_);
  workQueue_.clear();
}

bool RtmfpConnection::requestClose() {
  if (state_.load() != kRunning) return state_.load() != kClosing;
  closeEvent_.wake();
  // The close handshake is bounded by the peers; the calling thread is not.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseWaitMs);
  std::unique_lock<std::mutex> lock(closeLock_);
  while (state_.load() != kClosed)
    if (waitSafepointAware(closed_, lock, &deadline)) break;
  return state_.load() == kClosed;
}

bool RtmfpConnection::runOnNetworkThread(const std::function<void()>& call) {
  // The caller may be a script thread: while it waits, a safepoint (a
  // collection) must not wait for it.
  SafepointAwareLock caller(callerLock_);
  lockSafepointAware(callLock_);
  std::unique_lock<std::mutex> lock(callLock_, std::adopt_lock);
  if (state_.load() != kRunning) return false;
  callFunction_ = &call;
  callFinished_ = false;
  callRan_ = false;
  holdClock();
  if (!callEvent_.wake()) {
    callFunction_ = nullptr;
    return false;
  }
  while (!callFinished_) waitSafepointAware(callDone_, lock);
  return callRan_;
}

bool RtmfpConnection::post(std::function<void()> call) {
  if (!call) return false;
  {
    std::lock_guard<std::mutex> lock(workLock_);
    if (state_.load() == kClosed) return false;
    workQueue_.push_back(WorkItem{0, nullptr, std::move(call)});
    holdClock();
  }
  return workEvent_.wake();
}

void RtmfpConnection::wakeWriters() {
  if (sessionReady_.load()) flushEvent_.wake();
}

std::string RtmfpConnection::nearId() {
  std::string result;
  runOnNetworkThread([&] { result = nearId_; });
  return result;
}

std::string RtmfpConnection::farId() {
  std::string result;
  runOnNetworkThread([&] {
    Session* session = controlFlow_ ? controlFlow_->session() : nullptr;
    if (!session || session->farCertificate.empty()) return;
    result = peerIdText(bridge_->peerIdOf(session->farCertificate));
  });
  return result;
}

std::string RtmfpConnection::nonce(bool near) {
  std::string result;
  runOnNetworkThread([&] {
    Session* session = controlFlow_ ? controlFlow_->session() : nullptr;
    if (!session || !session->keys) return;
    uint8_t bytes[64];
    const size_t n = bridge_->nonceOf(session->keys, near, bytes, sizeof bytes);
    result = hexEncode(bytes, std::min(n, sizeof bytes));
  });
  return result;
}

std::string RtmfpConnection::nearNonce() { return nonce(true); }
std::string RtmfpConnection::farNonce() { return nonce(false); }

bool RtmfpConnection::postWork(uint32_t code, void* object) {
  {
    std::lock_guard<std::mutex> lock(workLock_);
    workQueue_.push_back(WorkItem{code, object, nullptr});
    holdClock();
  }
  return workEvent_.wake();
}

void RtmfpConnection::notifyWhenWritable(int kind) {
  if (kind == 3) turnWantsWrite_ = true;
  else if (kind == 2) ipv6WantsWrite_ = true;
  else if (kind == 1) ipv4WantsWrite_ = true;
}

// ---------------------------------------------------------------- TURN

void RtmfpConnection::startTurn() {
  if (turnHost_.empty() || turnClient_) return;
  AddressInfoList list;
  for (const addrinfo* a = list.lookup(turnHost_.c_str(), turnPort_, 0, AF_UNSPEC, SOCK_DGRAM, IPPROTO_UDP); a;
       a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    tq::SocketAddress address;
    address.setRaw(a->ai_addr, static_cast<int>(a->ai_addrlen));
    if (std::find(turnAddresses_.begin(), turnAddresses_.end(), address) == turnAddresses_.end())
      turnAddresses_.push_back(address);
  }
  if (turnAddresses_.empty()) return;
  turnCurrent_ = 0;
  turnTimers_ = new TurnTimers(*this);
  turnRelay_ = new TurnRelay(*this);
  turnClient_ = TurnClient::create(turnTimers_, crypto_, turnRelay_, nullptr);
  if (!turnClient_) return;
  turnClient_->setSoftwareName("Kelvo Glint Player");
  if (!openTurnSocket()) return;
  turnInterface_ = instance_->addInterface(3);
  turnClient_->start(turnAddresses_[turnCurrent_].raw(), AF_INET);
}

bool RtmfpConnection::openTurnSocket() {
  turnSocket_.close();
  const int family = turnAddresses_[turnCurrent_].family();
  tq::SocketAddress any;
  any.setAny(family);
  if (!turnSocket_.open(family) || !turnSocket_.bind(any)) {
    turnSocket_.close();
    turnEvent_.attach(static_cast<const PlatformDatagramSocket*>(nullptr));
    return false;
  }
  turnEvent_.attach(&turnSocket_);
  return true;
}

void RtmfpConnection::onTurnAllocated() {
  turnAllocated_ = true;
  // Peers learn the relayed address with the next announcement.
  scheduleAddressRefresh();
}

void RtmfpConnection::onTurnFailed() {
  // This connection carries no groups, so every failure moves on to the
  // server's next address (after the last, the first) on a fresh socket.
  if (turnAddresses_.empty() || !turnClient_) return;
  turnCurrent_ = (turnCurrent_ + 1) % turnAddresses_.size();
  if (openTurnSocket()) turnClient_->start(turnAddresses_[turnCurrent_].raw(), AF_INET);
}

std::string RtmfpConnection::relayedAddress() const {
  sockaddr_storage raw{};
  size_t size = sizeof raw;
  if (!turnClient_ || !turnClient_->relayedTransportAddress(&raw, &size)) return std::string();
  SocketAddress address;
  char text[SocketAddress::kTextRoom];
  if (!address.setFromPlatform(reinterpret_cast<const sockaddr*>(&raw)) || !address.formatText(text, false))
    return std::string();
  return text;
}

void RtmfpConnection::sendDatagram(const uint8_t* bytes, size_t length, const tq::SocketAddress& to, int kind) {
  const State s = state_.load();
  if (s != kRunning && s != kClosing) return;
  if (kind == 3) {
    if (turnClient_ && turnSocket_.isOpen()) turnClient_->sendTo(bytes, length, to.raw());
  } else if (kind == 2 && to.family() == AF_INET6 && ipv6Socket_.isOpen()) ipv6Socket_.sendTo(bytes, length, to);
  else if (kind == 1 && to.family() == AF_INET && ipv4Socket_.isOpen()) ipv4Socket_.sendTo(bytes, length, to);
}

void RtmfpConnection::onInstanceClosed() {
  if (state_.load() != kClosing) return;
  {
    std::lock_guard<std::mutex> lock(closeLock_);
    state_.store(kClosed);
  }
  closed_.notify_all();
  if (owner_) owner_->onInstanceClosed();
}

int RtmfpConnection::onFlowWritable(Flow* flow, uint64_t userContext) {
  // The command flow to the server became writable: the session is up.
  if (flow == controlFlow_ && !sessionReady_.load()) sessionReady_.store(true);
  // A stream's first flow to its peer became writable: the peer is reached.
  if (userContext && static_cast<SendFlow*>(flow)->isBound() && !peerStreamStates_.count(streamOf(userContext)) &&
      !streamPeer(streamOf(userContext)).empty())
    notePeerStream(streamOf(userContext), rtmp::kPeerStreamUp);
  // What waited for the flow's session goes first, in order.
  auto waiting = unboundQueue_.find(static_cast<SendFlow*>(flow));
  if (waiting != unboundQueue_.end()) {
    std::deque<rtmp::MediaMessage*> queue;
    queue.swap(waiting->second);
    unboundQueue_.erase(waiting);
    while (!queue.empty()) {
      rtmp::MediaMessage* m = queue.front();
      queue.pop_front();
      if (state_.load() == kRunning)
        sendMessage(m);
      else
        m->release();
    }
    return 1;
  }
  // One message per notice: the flow asks again while it stays writable.
  return writeOne(static_cast<SendFlow*>(flow)) ? 1 : 0;
}

bool RtmfpConnection::writeOne(SendFlow* flow) {
  if (state_.load() != kRunning || !flow->isWritable()) return false;
  // The channels' queue is one for every flow: a message whose own flow is
  // full waits in held_ and stops the queue until that flow has room.
  rtmp::MediaMessage* m = held_;
  held_ = nullptr;
  if (!m && owner_) m = owner_->takeOutgoing();
  if (!m) return false;
  // Only a flow that exists can be full; a new one opens as the message goes.
  SendFlow* target = nullptr;
  if (m->streamId() == 0) {
    target = controlFlow_;
  } else {
    auto it = streamFlows_.find(contextOf(m->streamId(), m->kind()));
    if (it != streamFlows_.end()) target = it->second;
    if (!target && !streamPeer(m->streamId()).empty()) target = flowFor(m->streamId(), m->kind());
  }
  if (target && !target->isBound()) {
    // A flow to a peer takes nothing until its session is up (the peer
    // may take long to find, or never be found): its messages wait on
    // their own, and the rest of the queue goes on.
    unboundQueue_[target].push_back(m);
    return true;
  }
  if (target && target != flow && !target->isWritable()) {
    held_ = m;
    target->notifyWhenWritable();
    return false;
  }
  sendMessage(m);
  return true;
}

void RtmfpConnection::flushWriters() {
  if (state_.load() != kRunning) return;
  if (flows_.empty()) {
    // Serverless: nothing carries the connection's own messages; what a
    // channel queued is dropped as the pump drops unsendable messages. A
    // message for an accepted peer's stream opens that stream's first flow.
    while (rtmp::MediaMessage* m = owner_ ? owner_->takeOutgoing() : nullptr) {
      if (m->streamId() == 0 || !acceptedPeers_.count(m->streamId())) {
        m->release();
        continue;
      }
      sendMessage(m);
      if (!flows_.empty()) break;
    }
    if (flows_.empty()) return;
  }
  std::vector<SendFlow*> flows = flows_;
  for (SendFlow* f : flows) RefObject::retain(f);
  for (SendFlow* f : flows) {
    while (writeOne(f)) {
    }
    // Told again when it has room (a notice with nothing to send is cheap).
    if (f->isOpen()) f->notifyWhenWritable();
  }
  for (SendFlow* f : flows) RefObject::release(f);
}

SendFlow* RtmfpConnection::flowFor(uint32_t streamId, int kind) {
  if (state_.load() != kRunning) return nullptr;
  if (streamId == 0) return controlFlow_;
  const uint64_t context = contextOf(streamId, kind);
  auto it = streamFlows_.find(context);
  if (it != streamFlows_.end()) return it->second;
  // A server stream's flows open beside the flow the server opened back,
  // and answer it; an accepted peer's stream answers the peer's flow; a
  // stream addressed to a peer opens its flows to that peer. Without any
  // of them there is nowhere to open them.
  auto peer = acceptedPeers_.find(streamId);
  const std::string peerId = peer == acceptedPeers_.end() ? streamPeer(streamId) : std::string();
  ReceiveFlow* beside = peer != acceptedPeers_.end() ? peer->second : peerId.empty() ? serverFlow_ : nullptr;
  if (!beside && peerId.empty()) return nullptr;
  Bytes discriminator;
  if (!peerId.empty()) {
    // Only a well-formed id names a peer; a stream that can never reach
    // its peer is told so once.
    if (peerId.size() != 64 || peerId.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      notePeerStream(streamId, rtmp::kPeerStreamFailed);
      return nullptr;
    }
    auto heard = peerStreamStates_.find(streamId);
    if (heard != peerStreamStates_.end() && heard->second != rtmp::kPeerStreamUp)
      return nullptr;  // its flows have ended: nothing reopens
    discriminator = {0x21, 0x0f};
    for (size_t i = 0; i < 64; i += 2) discriminator.push_back(uint8_t(std::stoi(peerId.substr(i, 2), nullptr, 16)));
  }
  FlowSignature* signature = new FlowSignature(0, streamId);
  Bytes signatureBytes;
  const bool encoded = codec_->encode(signature, &signatureBytes);
  RefObject::release(signature);
  if (!encoded) return nullptr;
  static const int kPriority[] = {6, 4, 5, 3};
  const uint32_t buffer = kind == rtmp::kKindData ? kUnlimited : kStreamFlowBuffer;
  SendFlow* flow = nullptr;
  if (beside) {
    flow = engine_->openFlowBeside(beside, signatureBytes, buffer, kPriority[kind & 3], context);
    if (!flow) return nullptr;
    flow->setReturnAssociation(beside);
  } else {
    // Another flow of the stream already reaches the peer: this one joins
    // its session; the first asks the server where the peer is.
    SendFlow* sibling = nullptr;
    for (int k = 0; k < 4 && !sibling; ++k) {
      auto s = streamFlows_.find(contextOf(streamId, k));
      if (s != streamFlows_.end() && s->second->isBound()) sibling = s->second;
    }
    if (sibling) {
      flow = engine_->openFlowBeside(sibling, signatureBytes, buffer, kPriority[kind & 3], context);
    } else {
      std::vector<tq::SocketAddress> hints;
      if (controlFlow_ && controlFlow_->session()) hints.push_back(controlFlow_->session()->peerAddress);
      flow = engine_->openFlow(discriminator, hints, signatureBytes, buffer, kPriority[kind & 3], context);
    }
    if (!flow) {
      notePeerStream(streamId, rtmp::kPeerStreamFailed);
      return nullptr;
    }
  }
  flows_.insert(flows_.begin(), flow);  // the one reference
  streamFlows_[context] = flow;
  sendStreamSync(streamId);
  return flow;
}

void RtmfpConnection::sendStreamSync(uint32_t streamId) {
  std::vector<SendFlow*> flows;
  for (int kind = 0; kind < 4; ++kind) {
    auto it = streamFlows_.find(contextOf(streamId, kind));
    if (it != streamFlows_.end()) flows.push_back(it->second);
  }
  if (flows.size() < 2) return;
  // Type 4 (user control), timestamp 0, event 34, the sync id, the count.
  uint8_t sync[15] = {4, 0, 0, 0, 0, 0, 0x22};
  writeBE32(sync + 7, syncCounter_++);
  writeBE32(sync + 11, uint32_t(flows.size()));
  for (SendFlow* f : flows) f->write(sync, sizeof sync);
}

bool RtmfpConnection::sendMessage(rtmp::MediaMessage* m) {
  const int kind = m->kind();
  const uint32_t streamId = m->streamId();
  if (streamId != 0) {
    // Between a stream's data and its media the far end must know which
    // came first across flows.
    if ((kind == rtmp::kKindData && lastMessageClass_ == 2) || (kind != rtmp::kKindData && lastMessageClass_ == 1))
      sendStreamSync(streamId);
    lastMessageClass_ = kind == rtmp::kKindData ? 1 : 2;
  }
  SendFlow* flow = flowFor(streamId, kind);
  if (!flow) {
    m->release();
    return false;
  }
  Bytes bytes(5 + size_t(m->length()));
  bytes[0] = m->type();
  writeBE32(bytes.data() + 1, m->timestamp());
  if (m->length()) std::memcpy(bytes.data() + 5, m->data(), m->length());
  const StreamReliability settings = streamSettings(streamId);
  MessageLimits limits;
  if (isPartiallyReliable(kind, m->codecId(), streamId ? &settings : nullptr)) {
    limits.unsent = int32_t(std::max<uint32_t>(1000, flow->sessionRetransmitTimeout()));
    limits.sent = -1;
  }
  m->release();
  return flow->write(bytes.data(), bytes.size(), &limits);
}

std::vector<std::string> RtmfpConnection::announcedAddresses() const {
  std::vector<std::string> v4, v6;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  for (const ifaddrs* i = list; i; i = i->ifa_next) {
    const sockaddr* a = i->ifa_addr;
    if (!a || (a->sa_family != AF_INET && a->sa_family != AF_INET6)) continue;
    const bool six = a->sa_family == AF_INET6;
    const PlatformDatagramSocket& socket = six ? ipv6Socket_ : ipv4Socket_;
    if (!socket.isOpen()) continue;
    if (six) {
      const uint8_t* b = reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr.s6_addr;
      static const uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
      if (std::memcmp(b, kLoopback, 16) == 0 || (b[0] == 0xfe && (b[1] & 0xc0) == 0x80)) continue;
    } else {
      const uint8_t* b = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(a)->sin_addr);
      if (b[0] == 127 || (b[0] == 169 && b[1] == 254)) continue;
    }
    SocketAddress address;
    char text[SocketAddress::kTextRoom];
    if (!address.setFromPlatform(a) || !address.setPort(uint16_t(socket.localPort())) ||
        !address.formatText(text, false))
      continue;
    (six ? v6 : v4).push_back(text);
  }
  freeifaddrs(list);
  v4.insert(v4.end(), v6.begin(), v6.end());
  return v4;
}

namespace {

void amf0String(Bytes& out, const std::string& text) {
  const size_t n = std::min<size_t>(text.size(), 0xFFFF);
  out.push_back(0x02);
  out.push_back(uint8_t(n >> 8));
  out.push_back(uint8_t(n));
  out.insert(out.end(), text.begin(), text.begin() + std::ptrdiff_t(n));
}

}  // namespace

void RtmfpConnection::sendPeerInfo(bool amf3) {
  if (state_.load() != kRunning || !controlFlow_) return;
  Bytes m(5, 0);
  m[0] = amf3 ? 17 : 20;  // the command forms of the two encodings
  writeBE32(m.data() + 1, rtmp::connectionTimeMs());
  if (amf3) m.push_back(0);
  amf0String(m, "setPeerInfo");
  m.insert(m.end(), {0x00, 0, 0, 0, 0, 0, 0, 0, 0});  // the number 0
  m.push_back(0x05);                                   // null
  for (const std::string& a : announcedAddresses()) amf0String(m, a);
  const std::string relayed = relayedAddress();
  if (!relayed.empty()) amf0String(m, relayed);
  controlFlow_->write(m.data(), m.size());
}

void RtmfpConnection::setStreamPeer(uint32_t streamId, const std::string& peerId) {
  if (streamId == 0) return;
  std::lock_guard<std::mutex> hold(settingsLock_);
  streamPeers_[streamId] = peerId.empty() ? std::string("-") : peerId;
}

std::string RtmfpConnection::streamPeer(uint32_t streamId) const {
  std::lock_guard<std::mutex> hold(settingsLock_);
  auto it = streamPeers_.find(streamId);
  return it == streamPeers_.end() ? std::string() : it->second;
}

void RtmfpConnection::notePeerStream(uint32_t streamId, int state) {
  int& heard = peerStreamStates_.emplace(streamId, -1).first->second;
  if (heard == state || heard == rtmp::kPeerStreamFailed || heard == rtmp::kPeerStreamClosed) return;
  heard = state;
  if (owner_) owner_->onPeerStreamState(streamId, state);
}

uint64_t RtmfpConnection::setStreamSettings(uint32_t streamId, const StreamReliability& settings) {
  std::lock_guard<std::mutex> hold(settingsLock_);
  streamSettings_[streamId] = {settings, ++lastSettingsMark_};
  return lastSettingsMark_;
}

StreamReliability RtmfpConnection::streamSettings(uint32_t streamId) const {
  std::lock_guard<std::mutex> hold(settingsLock_);
  auto it = streamSettings_.find(streamId);
  return it == streamSettings_.end() ? StreamReliability() : it->second.first;
}

uint64_t RtmfpConnection::streamSettingsMark(uint32_t streamId) const {
  std::lock_guard<std::mutex> hold(settingsLock_);
  auto it = streamSettings_.find(streamId);
  return it == streamSettings_.end() ? 0 : it->second.second;
}

void RtmfpConnection::forgetStreamSettings(uint32_t streamId, uint64_t mark) {
  std::lock_guard<std::mutex> hold(settingsLock_);
  auto it = streamSettings_.find(streamId);
  if (it != streamSettings_.end() && it->second.second <= mark) streamSettings_.erase(it);
}

void RtmfpConnection::closeStreamFlows(uint32_t streamId) {
  if (state_.load() != kRunning || streamId == 0) return;
  flushWriters();
  // Each flow leaves the lists before it closes, so its closed notice finds
  // nothing to forget and the one reference is released once, after the turn.
  for (int kind = 0; kind < 4; ++kind) {
    auto it = streamFlows_.find(contextOf(streamId, kind));
    // A flow whose message still waits for room stays (it closes with the
    // connection).
    if (it == streamFlows_.end() || (held_ && held_->streamId() == streamId && held_->kind() == kind)) continue;
    SendFlow* flow = it->second;
    streamFlows_.erase(it);
    flows_.erase(std::find(flows_.begin(), flows_.end(), flow));
    dropUnbound(flow);
    flow->close();
    retired_.push_back(flow);
  }
  for (auto it = incoming_.begin(); it != incoming_.end();) {
    ReceiveFlow* flow = *it;
    const uint64_t context = flow->getUserContext();
    if (context == 0 || streamOf(context) != streamId) {
      ++it;
      continue;
    }
    it = incoming_.erase(it);
    if (acceptedPeers_.count(streamId) && acceptedPeers_[streamId] == flow) acceptedPeers_.erase(streamId);
    flow->close();
    retired_.push_back(flow);
  }
}

void RtmfpConnection::closeCommandFlow() {
  if (state_.load() != kRunning || !controlFlow_) return;
  flushWriters();
  // Out of the lists before it closes: its closed notice is then not the
  // server going, and its references are released after the turn.
  SendFlow* flow = controlFlow_;
  controlFlow_ = nullptr;
  flows_.erase(std::find(flows_.begin(), flows_.end(), flow));
  if (held_ && held_->streamId() == 0) {
    rtmp::MediaMessage::safeRelease(held_);
    held_ = nullptr;
  }
  flow->close();
  // Two references: the command flow's own and the one of flows_.
  retired_.push_back(flow);
  retired_.push_back(flow);
}

void RtmfpConnection::announceAddresses(bool amf3) {
  announced_ = true;
  announceAmf3_ = amf3;
  sendPeerInfo(amf3);
}

void RtmfpConnection::onNetworkChange() {
  post([this] {
    if (state_.load() != kRunning || !instance_) return;
    // The relay's allocation is asked for again from where this end is now.
    if (turnClient_ && !turnAddresses_.empty()) turnClient_->start(turnAddresses_[turnCurrent_].raw(), AF_INET);
    scheduleAddressRefresh();
  });
}

void RtmfpConnection::scheduleAddressRefresh() {
  if (state_.load() != kRunning || !instance_ || refreshTimer_) return;
  // The addresses settle a while after the change; the sessions hear at
  // once that this end may have moved.
  refreshTimer_ = instance_->startTimer(kAddressRefreshMs, 0, [this](uint64_t) {
    refreshTimer_.reset();
    if (announced_) sendPeerInfo(announceAmf3_);
    return false;
  });
  instance_->pingOpenSessions();
}

void RtmfpConnection::pingSessions() {
  post([this] {
    if (state_.load() == kRunning && instance_) instance_->pingOpenSessions();
  });
}

void RtmfpConnection::dropUnbound(SendFlow* flow) {
  auto it = unboundQueue_.find(flow);
  if (it == unboundQueue_.end()) return;
  for (rtmp::MediaMessage* m : it->second) m->release();
  unboundQueue_.erase(it);
}

void RtmfpConnection::forgetFlow(SendFlow* flow) {
  dropUnbound(flow);
  for (auto it = streamFlows_.begin(); it != streamFlows_.end();)
    it = it->second == flow ? streamFlows_.erase(it) : std::next(it);
  auto it = std::find(flows_.begin(), flows_.end(), flow);
  if (it == flows_.end()) return;
  flows_.erase(it);
  // Not inside the flow's own notice: released after this loop turn.
  retired_.push_back(flow);
}

void RtmfpConnection::onIncomingFlow(Flow* base) {
  if (state_.load() != kRunning || base->isSendFlow()) return;
  auto* flow = static_cast<ReceiveFlow*>(base);
  const FlowSignature* signature = flow->metadata();
  if (!signature || signature->kind() != FlowSignature::kKindTc) return;  // refused
  SendFlow* answered = flow->returnFlow();
  uint64_t context = 0;
  if (answered && answered == controlFlow_) {
    context = 0;
  } else if (answered && std::find(flows_.begin(), flows_.end(), answered) != flows_.end()) {
    context = answered->getUserContext();
    if (context == 0) return;
  } else {
    // A peer opening a stream of its own: it waits, holding what arrives,
    // until the owner takes it for a stream or refuses it.
    if (!owner_ || signature->value() == 0 || signature->value() > UINT32_MAX) return;
    Session* session = flow->session();
    const std::string peerId =
        session && !session->farCertificate.empty() ? peerIdText(bridge_->peerIdOf(session->farCertificate)) : "";
    if (peerId.empty()) return;
    size_t waiting = 0;
    for (const auto& [token, f] : pendingPeers_) waiting += f->session() == session;
    if (waiting >= kMaxWaitingPeerFlows) return;  // refused
    const uint64_t token = nextPeerToken_++;
    if (!owner_->onIncomingPeer(token, peerId, uint32_t(signature->value()))) return;
    if (!flow->accept(kIncomingCapacity, kPendingPeerContext | token, ReceiveFlow::kHold)) {
      owner_->onIncomingPeerGone(token);
      return;
    }
    RefObject::retain(flow);
    pendingPeers_[token] = flow;
    return;
  }
  const int mode = signature->flag() ? 1 : 0;
  if (!flow->accept(kIncomingCapacity, context, mode)) return;
  RefObject::retain(flow);
  incoming_.push_back(flow);
  if (context == 0 && !serverFlow_ && signature->value() == 0) serverFlow_ = flow;
}

void RtmfpConnection::onFlowMessage(Flow* base, uint64_t context, const uint8_t* bytes, size_t length, uint64_t,
                                    uint32_t) {
  if (length < 5 || state_.load() != kRunning) return;
  auto* flow = static_cast<ReceiveFlow*>(base);
  const uint8_t* payload = bytes + 5;
  const size_t payloadLength = length - 5;
  if (payloadLength > rtmp::kMaxMessageLength) return;
  if (bytes[0] == 4 && payloadLength >= 2 && payload[0] == 0 && payload[1] == 0x29) {
    // Keepalive settings: the server's own and the one for new sessions.
    if (context == 0 && payloadLength >= 10) {
      serverKeepalive_ = clampKeepalive(readBE32(payload + 2));
      flow->setSessionKeepaliveInterval(serverKeepalive_);
      instance_->setKeepaliveInterval(clampKeepalive(readBE32(payload + 6)));
    }
    return;
  }
  if (bytes[0] == 4 && payloadLength >= 2 && payload[0] == 0 && payload[1] == 0x22) {
    // Stream synchronisation across flows: this end delivers each flow's
    // messages as they complete, so there is nothing to line up.
    return;
  }
  const FlowSignature* signature = flow->metadata();
  const uint32_t streamId = context ? streamOf(context) : signature ? uint32_t(signature->value()) : 0;
  rtmp::MediaMessage* m = rtmp::MessageBuffer::create(uint32_t(payloadLength));
  if (!m) return;
  m->setType(bytes[0]);
  m->setTimestamp(readBE32(bytes + 1));
  m->setStreamId(streamId);
  m->setLengthField(uint32_t(payloadLength));
  if (payloadLength) std::memcpy(m->data(), payload, payloadLength);
  if (owner_)
    owner_->onReceived(m);
  else
    m->release();
}

bool RtmfpConnection::acceptPeer(uint64_t token, uint32_t streamId) {
  auto it = pendingPeers_.find(token);
  if (state_.load() != kRunning || it == pendingPeers_.end() || streamId == 0 || acceptedPeers_.count(streamId))
    return false;
  ReceiveFlow* flow = it->second;
  pendingPeers_.erase(it);
  // From now on its messages are the stream's data; the held ones follow
  // in the order the signature asks.
  flow->setUserContext(contextOf(streamId, rtmp::kKindData));
  incoming_.push_back(flow);  // the record's reference
  acceptedPeers_[streamId] = flow;
  flow->setDeliveryMode(flow->metadata() && flow->metadata()->flag() ? ReceiveFlow::kAnyOrder
                                                                     : ReceiveFlow::kInOrder);
  return true;
}

void RtmfpConnection::refusePeer(uint64_t token) {
  auto it = pendingPeers_.find(token);
  if (it == pendingPeers_.end()) return;
  ReceiveFlow* flow = it->second;
  pendingPeers_.erase(it);
  flow->close();
  retired_.push_back(flow);
}

void RtmfpConnection::onReceiveFlowClosed(Flow* base, uint64_t context, int) {
  auto* flow = static_cast<ReceiveFlow*>(base);
  if (context & kPendingPeerContext) {
    auto pending = pendingPeers_.find(context & ~kPendingPeerContext);
    if (pending == pendingPeers_.end() || pending->second != flow) return;
    pendingPeers_.erase(pending);
    retired_.push_back(flow);
    if (owner_) owner_->onIncomingPeerGone(context & ~kPendingPeerContext);
    return;
  }
  for (auto peer = acceptedPeers_.begin(); peer != acceptedPeers_.end(); ++peer)
    if (peer->second == flow) {
      // The peer's stream ended: it no longer counts against the limit,
      // and its owner hears the peer went.
      const uint32_t streamId = peer->first;
      acceptedPeers_.erase(peer);
      if (state_.load() == kRunning && owner_) owner_->onPeerStreamState(streamId, rtmp::kPeerStreamClosed);
      break;
    }
  auto it = std::find(incoming_.begin(), incoming_.end(), flow);
  if (it == incoming_.end()) return;
  incoming_.erase(it);
  if (serverFlow_ == flow) serverFlow_ = nullptr;
  retired_.push_back(flow);
}

void RtmfpConnection::releaseRetired() {
  std::vector<Flow*> retired;
  retired.swap(retired_);
  for (Flow* f : retired) RefObject::release(f);
}

void RtmfpConnection::onSendFlowClosed(Flow* flow, uint64_t userContext, int reason) {
  (void)reason;
  if (flow != controlFlow_) {
    const bool known = std::find(flows_.begin(), flows_.end(), flow) != flows_.end();
    forgetFlow(static_cast<SendFlow*>(flow));
    // A stream whose peer could not be reached, or went: its other flows
    // share the session and end with it.
    const uint32_t streamId = streamOf(userContext);
    if (known && userContext && state_.load() == kRunning && !streamPeer(streamId).empty()) {
      auto it = peerStreamStates_.find(streamId);
      if (it == peerStreamStates_.end())
        notePeerStream(streamId, rtmp::kPeerStreamFailed);
      else if (it->second == rtmp::kPeerStreamUp)
        notePeerStream(streamId, rtmp::kPeerStreamClosed);
    }
    return;
  }
  if (state_.load() == kRunning) {
    // The server is gone or never answered: the connection ends.
    if (owner_) owner_->onStatus(sessionReady_.load() ? "NetConnection.Connect.Closed" : "NetConnection.Connect.Failed");
    // Not from inside the library's callback: the loop closes on its next turn.
    closeEvent_.wake();
  }
}

class RtmfpConnection::LanService final : public GroupMulticastService {
 public:
  explicit LanService(RtmfpConnection& c) : c_(c) {}
  int join(NetGroupManager&, const MulticastAddressRecord& group, size_t binding) override {
    return c_.joinLan(group, binding);
  }
  void leave(NetGroupManager&, int socket) override { c_.leaveLan(socket); }
  void send(NetGroupManager&, const uint8_t* datagram, size_t length, int socket) override {
    c_.sendLan(datagram, length, socket);
  }

 private:
  RtmfpConnection& c_;
};

NetGroupManager* RtmfpConnection::groups() {
  if (groups_) {
    // Bootstrap peers and peers added by id are reached through the
    // server's session once it is up.
    if (!groups_->serverAddress() && controlFlow_ && controlFlow_->session() && sessionReady_.load())
      groups_->setServerAddress(&controlFlow_->session()->peerAddress);
    return groups_;
  }
  if (!instance_ || state_.load() != kRunning) return nullptr;
  overlays_ = new GroupOverlayManager(*instance_, *engine_);
  if (!overlays_->start()) {
    overlays_->detach();
    RefObject::release(overlays_);
    overlays_ = nullptr;
    return nullptr;
  }
  lanService_ = std::make_unique<LanService>(*this);
  groups_ = new NetGroupManager(*overlays_, lanService_.get());
  return groups();
}

void RtmfpConnection::closeGroups() {
  if (groups_) {
    groups_->close();
    RefObject::release(groups_);
    groups_ = nullptr;
  }
  if (overlays_) {
    overlays_->detach();
    RefObject::release(overlays_);
    overlays_ = nullptr;
  }
  for (size_t i = 0; i < lanSockets_.size(); ++i) leaveLan(int(i));
  lanSockets_.clear();
}

size_t RtmfpConnection::lanSocketCount() const {
  size_t n = 0;
  for (const auto& lan : lanSockets_) n += lan->open;
  return n;
}

int RtmfpConnection::joinLan(const MulticastAddressRecord& record, size_t binding) {
  auto lan = std::make_unique<LanSocket>();
  const int family = record.ipv6 ? AF_INET6 : AF_INET;
  lan->group.setAny(family);
  if (record.ipv6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    std::memcpy(&a.sin6_addr, record.address.data(), 16);
    a.sin6_port = htons(record.port);
    lan->group.setRaw(&a, sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    std::memcpy(&a.sin_addr, record.address.data(), 4);
    a.sin_port = htons(record.port);
    lan->group.setRaw(&a, sizeof a);
  }
  tq::SocketAddress any;
  any.setAny(family);
  any.setPort(record.port);
  bool joined = lan->socket.open(family) && lan->socket.setAddressReuse(true) && lan->socket.bind(any);
  if (joined && !record.source.empty()) {
    tq::SocketAddress source;
    if (record.ipv6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      std::memcpy(&a.sin6_addr, record.source.data(), 16);
      source.setRaw(&a, sizeof a);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      std::memcpy(&a.sin_addr, record.source.data(), 4);
      source.setRaw(&a, sizeof a);
    }
    joined = lan->socket.joinSourceGroup(0, lan->group, source);
  } else if (joined) {
    joined = lan->socket.joinOrLeave(true, lan->group);
  }
  if (!joined) return -1;
  lan->binding = binding;
  lan->open = true;
  lan->event.attach(&lan->socket);
  eventSet_.add(&lan->event);
  lanSockets_.push_back(std::move(lan));
  return int(lanSockets_.size()) - 1;
}

void RtmfpConnection::leaveLan(int socket) {
  if (socket < 0 || size_t(socket) >= lanSockets_.size()) return;
  LanSocket& lan = *lanSockets_[size_t(socket)];
  if (!lan.open) return;
  lan.open = false;
  eventSet_.remove(&lan.event);
  lan.socket.joinOrLeave(false, lan.group);
  lan.socket.close();
}

void RtmfpConnection::sendLan(const uint8_t* datagram, size_t length, int socket) {
  if (socket < 0 || size_t(socket) >= lanSockets_.size() || !lanSockets_[size_t(socket)]->open) return;
  const LanSocket& lan = *lanSockets_[size_t(socket)];
  PlatformDatagramSocket& from = lan.group.family() == AF_INET6 ? ipv6Socket_ : ipv4Socket_;
  if (from.isOpen()) from.sendTo(datagram, length, lan.group);
}

bool RtmfpConnection::receiveLan(int ready) {
  for (auto& lan : lanSockets_) {
    if (!lan->open || ready != lan->event.number) continue;
    tq::SocketAddress from;
    const long n = lan->socket.receiveFrom(receiveBuffer_, sizeof receiveBuffer_, from);
    if (n >= 0 && groups_) groups_->onLanDatagram(receiveBuffer_, size_t(n), from, lan->binding);
    return true;
  }
  return false;
}

}  // namespace tq::rtmfp
