/*
 * Runs an RTMP connection on two threads. The connect thread may look for a proxy, tries
 * transports in order until one opens, hands the owner its connect message and then becomes the
 * send loop; the receive thread it starts reads the same transport and routes messages to the
 * owner. An rtmfp connection instead runs a peer transport on the connect thread. stateLock_
 * guards the closed mark, the transport and the pending list, destroyLock_ keeps the owner in
 * place during a call, and code that holds both takes destroyLock_ first. A close sets the mark,
 * closes the transport to end blocked calls and signals sendEvent_; ClosingConnections then keeps
 * the connection until both threads have ended.
 */
#include "net/rtmp/rtmp_connection.h"

#include <sched.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

#include <poll.h>

#include <mutex>

#include "net/rtmp/rtmpt_tunnel.h"
#include "netbase/socket/system_proxy_settings.h"
#include "netbase/socket/tls_session.h"
#include "platform/net/sockets.h"
#include "platform/net/tcp_connection.h"
#include "standin/cfnetwork/url_session.h"

namespace tq::rtmp {

namespace {

constexpr int kConnectThreadTag = 107;
constexpr int kReceiveThreadTag = 106;

// Plain TCP to the media server.
class SocketTransport final : public RtmpTransport {
 public:
  bool open(const std::string& host, const TransportAttempt& a) override {
    return socket_.connectToHost(host, a.port, a.combinePackets);
  }
  int32_t read(uint8_t* buffer, int32_t count) override {
    const long n = socket_.receive(buffer, size_t(count));
    // The end of the stream (0) and an error both become -1. receiveLoop goes on for any length
    // from 0 up, so a 0 passed through would make it spin on a finished socket.
    return n > 0 ? int32_t(n) : -1;
  }
  int32_t write(const uint8_t* bytes, int32_t count) override {
    const long n = socket_.send(bytes, size_t(count));
    return n < 0 ? -1 : int32_t(n);
  }
  void close() override {
    socket_.setAbort(true);
    socket_.close();
  }
  bool finishWrites() override {
    socket_.shutdownWrites();
    // True tells sendLoop that the receive side can go on reading to the server's end; a transport
    // that answers false is closed at once.
    return true;
  }
  // Tells networkChanged whether the socket is bound to a loopback or link-local address, in which
  // case the connection is kept.
  bool localAddressIsLocal() const override {
    const SocketAddress& a = socket_.localAddressValue();
    if (a.family() == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a.raw());
      const uint32_t v = ntohl(in->sin_addr.s_addr);
      // In host order the top byte 127 is loopback, and the top half 0xA9FE is 169.254, the
      // link-local range.
      return (v >> 24) == 127 || (v >> 16) == 0xA9FE;
    }
    if (a.family() == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a.raw());
      const uint8_t* b = in6->sin6_addr.s6_addr;
      if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
      // The mask keeps the top two bits of the second byte, so fe80 to febf match, the whole
      // fe80::/10 link-local range.
      if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;
      if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) return b[12] == 127 || (b[12] == 169 && b[13] == 254);
    }
    return false;
  }
 private:
  PlatformStreamSocket socket_;
};

// Opens `socket` to the media server through the system's HTTP proxy by
// CONNECT: the proxy's first answer (one read) must say 200. A 401 sets
// *authFailed.
bool proxyConnect(PlatformStreamSocket& socket, const std::string& host, int port, int rootMovieVersion,
                  bool combinePackets, bool* authFailed) {
  std::string proxyHost;
  int32_t proxyPort = 0;
  SystemProxySettings* settings = SystemProxySettings::current();
  // Without a proxy for this host the attempt fails here; no direct connection takes its place.
  if (!settings || !settings->proxyForHost(host.c_str(), false, &proxyHost, &proxyPort)) return false;
  // The server's host goes into the request line: no line breaks or
  // blanks may change what the proxy reads.
  if (host.empty() || host.find_first_of("\r\n \t") != std::string::npos) return false;
  if (!socket.connectToHost(proxyHost, proxyPort, combinePackets)) return false;
  // Movies of version 16 and below send a blank before the line end.
  const bool older = rootMovieVersion > 0 && rootMovieVersion <= 16;
  const std::string request =
      "CONNECT " + host + ":" + std::to_string(port) + (older ? " HTTP/1.1 \r\n\r\n" : " HTTP/1.1\r\n\r\n");
  if (socket.send(request.data(), request.size()) != long(request.size())) return false;
  char answer[256];
  const long n = socket.receive(answer, sizeof answer);
  // In "HTTP/1.1 200" the status digits sit at offsets 9 to 11, so at least 12 bytes are needed. A
  // shorter or failed read gives an empty status, which counts as a refusal.
  const std::string status = n >= 12 ? std::string(answer + 9, 3) : std::string();
  if (status == "200") return true;
  if (status == "401") *authFailed = true;
  socket.close();
  return false;
}

// A socket to the media server through the system's HTTP proxy.
class ProxyConnectTransport final : public RtmpTransport {
 public:
  bool open(const std::string& host, const TransportAttempt& a) override {
    // The result is remembered for kind(), which reports a proxy socket only after the proxy has
    // accepted the CONNECT.
    opened_ = proxyConnect(socket_, host, a.port, rootMovieVersion_, a.combinePackets, &authFailed_);
    return opened_;
  }
  int32_t read(uint8_t* buffer, int32_t count) override {
    const long n = socket_.receive(buffer, size_t(count));
    return n > 0 ? int32_t(n) : -1;
  }
  int32_t write(const uint8_t* bytes, int32_t count) override {
    const long n = socket_.send(bytes, size_t(count));
    return n < 0 ? -1 : int32_t(n);
  }
  void close() override {
    socket_.setAbort(true);
    socket_.close();
  }
  bool finishWrites() override {
    socket_.shutdownWrites();
    return true;
  }
  int kind() const override { return opened_ ? kTransportProxySocket : kTransportSocket; }
  bool authFailed() const { return authFailed_; }

 private:
  PlatformStreamSocket socket_;
  bool opened_ = false;
  bool authFailed_ = false;
};

// A TLS socket for rtmps, straight to the server or started on a socket
// the proxy opened. The receive and send threads share one TLS session,
// which is not safe to enter from two threads at once: every call into it
// is under ioLock_ over a non-blocking socket, and the waits for the
// socket to become readable or writable are outside the lock, in 100 ms
// slices that notice a close.
class TlsSocketTransport final : public RtmpTransport {
 public:
  bool open(const std::string& host, const TransportAttempt& a) override {
    if (a.throughProxy) {
      proxied_ = proxyConnect(socket_, host, a.port, rootMovieVersion_, a.combinePackets, &authFailed_);
      if (!proxied_) return false;
    } else if (!socket_.connectToHost(host, a.port, a.combinePackets)) {
      return false;
    }
    // Comes after the proxy exchange, which expects its answer from one receive, and before the
    // session, whose calls run under ioLock_: a read that blocked there would keep the sending
    // thread out.
    if (!socket_.setNonBlocking()) return false;
    TlsSettings settings;
    settings.caFile = standin::cfnetwork::sharedSessionConfiguration().caFile;
    auto session = std::make_unique<TlsSession>(std::move(settings));
    // The handshake runs on a local session without the lock. Until it is stored in session_
    // below, read and write find none and return -1.
    const bool ok = session->run(socket_, GlintString(host.c_str()));
    outcome_ = session->outcome();
    {
      std::lock_guard<std::mutex> hold(ioLock_);
      session_ = std::move(session);
    }
    // Nobody is there to accept a server no authority vouches for.
    if (!ok || outcome_ != kTlsOk) {
      // A handshake that completed with an outcome other than kTlsOk is recorded as untrusted
      // signers, so the owner hears CertificateUntrustedSigner. A failed handshake keeps the
      // outcome the session gave.
      if (ok) outcome_ = kTlsUntrustedSigners;
      return false;
    }
    return true;
  }
  int32_t read(uint8_t* buffer, int32_t count) override {
    for (;;) {
      long n;
      {
        std::lock_guard<std::mutex> hold(ioLock_);
        if (!session_) return -1;
        n = session_->read(buffer, size_t(count));
      }
      if (n > 0) return int32_t(n);
      // Only would-block is worth a wait, with the lock released so that the other thread can
      // write meanwhile. A 0 or any other negative value ends the read.
      if (n != PlatformTcpConnection::kWouldBlock || !waitFor(POLLIN)) return -1;
    }
  }
  int32_t write(const uint8_t* bytes, int32_t count) override {
    for (;;) {
      long n;
      {
        std::lock_guard<std::mutex> hold(ioLock_);
        if (!session_) return -1;
        n = session_->write(bytes, size_t(count));
      }
      if (n > 0) return int32_t(n);
      // A write that took nothing waits for room and then offers the same bytes again; a negative
      // result is final.
      if (n < 0 || !waitFor(POLLOUT)) return -1;
    }
  }
  void close() override {
    // The flag makes waitFor leave its loop at the next check, at most one 100 ms slice later.
    // session_ is left in place, because another thread may be inside it.
    socket_.setAbort(true);
    socket_.close();
  }
  int kind() const override { return proxied_ ? kTransportProxySocket : kTransportSocket; }
  bool usingTls() const override { return outcome_ == kTlsOk; }
  bool authFailed() const { return authFailed_; }
  int32_t outcome() const { return outcome_; }

 private:
  bool waitFor(short events) {
    while (!socket_.aborted()) {
      const int fd = socket_.descriptor();
      if (fd < 0) return false;
      pollfd p{fd, events, 0};
      const int r = ::poll(&p, 1, 100);
      // An interrupted poll and a slice that ran out both go round again. An error or hang-up on
      // the socket counts as ready, and the next call into the session reports it.
      if (r < 0 && errno != EINTR) return false;
      if (r > 0) return true;
    }
    return false;
  }

  PlatformStreamSocket socket_;
  std::mutex ioLock_;
  std::unique_ptr<TlsSession> session_;
  int32_t outcome_ = kTlsNoConnection;
  bool proxied_ = false;
  bool authFailed_ = false;
};

// The HTTP tunnel (rtmpt) or the HTTPS tunnel (rtmps).
class TunnelTransport final : public RtmpTransport, private RtmptTunnelOwner {
 public:
  explicit TunnelTransport(bool secure) : secure_(secure), tunnel_(this) {}
  bool open(const std::string& host, const TransportAttempt& a) override {
    // Set before the tunnel opens, as tryTransport has already stored the type in contentType_.
    tunnel_.setContentType(contentType_);
    return tunnel_.open(host, a.port, secure_);
  }
  int32_t read(uint8_t* buffer, int32_t count) override {
    const int32_t n = tunnel_.read(buffer, count);
    return n > 0 ? n : -1;
  }
  int32_t write(const uint8_t* bytes, int32_t count) override { return tunnel_.request("/send", bytes, count); }
  // Only marks the tunnel as closing, since threads may still be using it. The tunnel's own close
  // waits for farewell, which connectSequence calls after the receive thread has ended.
  void close() override { tunnel_.setClosing(); }
  // sendLoop calls this when it has nothing to send; a negative answer from the tunnel's idle work
  // ends the connection.
  int32_t poll() override { return tunnel_.idle() < 0 ? -1 : 0; }
  void farewell() override { tunnel_.close(); }
  int kind() const override { return secure_ ? kTransportSecureTunnel : kTransportTunnel; }
  // The HTTPS exchange refused the server's certificate.
  bool untrusted() const { return secure_ && tunnel_.failure() == standin::cfnetwork::kErrorServerCertificateUntrusted; }

 private:
  void tunnelPollDue() override {
    // waker_ is the connection's sendEvent_, set in tryTransport. Without the signal a send loop
    // with nothing to send could wait without limit and not get round to poll().
    if (waker_) waker_->signal();
  }
  bool secure_;
  RtmptTunnel tunnel_;
};

class SocketTransportFactory final : public RtmpTransportFactory {
 public:
  std::unique_ptr<RtmpTransport> create(const TransportAttempt& a) override {
    // rtmps has two forms: with the secure flag a TLS socket, without it the HTTPS tunnel. The TLS
    // socket handles throughProxy in its own open, and the tunnels do not look at it.
    if (a.protocol == kProtocolRtmps && a.secure) return std::make_unique<TlsSocketTransport>();
    if (a.protocol == kProtocolRtmps) return std::make_unique<TunnelTransport>(true);
    if (a.protocol == kProtocolRtmpt) return std::make_unique<TunnelTransport>(false);
    // Other protocols get no transport, and tryTransport takes the null as a failed attempt.
    if (a.protocol != kProtocolRtmp) return nullptr;
    if (a.throughProxy) return std::make_unique<ProxyConnectTransport>();
    return std::make_unique<SocketTransport>();
  }
  const char* failureStatus(const RtmpTransport& t) override {
    if (const auto* proxy = dynamic_cast<const ProxyConnectTransport*>(&t))
      return proxy->authFailed() ? "NetConnection.Connect.ProxyAuthFailed" : nullptr;
    if (const auto* tls = dynamic_cast<const TlsSocketTransport*>(&t)) {
      // Asked first, because after a proxy's 401 no handshake has run and the outcome is still
      // kTlsNoConnection, which has no status text.
      if (tls->authFailed()) return "NetConnection.Connect.ProxyAuthFailed";
      return secureStatusCode(tls->outcome());
    }
    if (const auto* tunnel = dynamic_cast<const TunnelTransport*>(&t))
      return tunnel->untrusted() ? "NetConnection.Connect.CertificateUntrustedSigner" : nullptr;
    return nullptr;
  }
};

uint32_t monotonicMs() {
  using namespace std::chrono;
  // Cut to 32 bits, the clock wraps after about 49.7 days. A deadline is therefore judged by the
  // difference of two times, as sendLoop does.
  return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

namespace {
std::atomic<PeerTransportFactory*> gPeerFactory{nullptr};
}  // namespace

// The pointer is not owned: the factory must stay alive as long as a connect thread may still call
// it. Null means that rtmfp connections fail.
void setPeerTransportFactory(PeerTransportFactory* factory) { gPeerFactory.store(factory); }
PeerTransportFactory* peerTransportFactory() { return gPeerFactory.load(); }

// Asked when a connection was given port -1. An unknown protocol gives -1 as well.
int defaultPort(int protocol) {
  switch (protocol) {
    case kProtocolRtmp:
    case kProtocolRtmfp:
      return 1935;
    case kProtocolRtmpt:
      return 80;
    case kProtocolRtmps:
      return 443;
    default:
      return -1;
  }
}

// Turns a TLS outcome into the status text for the owner. Several outcomes share a text, and for a
// null tryTransport queues nothing.
const char* secureStatusCode(int32_t outcome) {
  switch (outcome) {
    case kTlsApiFailure:
    case kTlsCertApiError:
      return "NetConnection.Connect.CertificateAPIError";
    case kTlsCertExpired:
      return "NetConnection.Connect.CertificateExpired";
    case kTlsCertInvalid:
    case kTlsInvalidChain:
    case kTlsNotYetValid:
      return "NetConnection.Connect.CertificateInvalid";
    case kTlsPrincipalMismatch:
      return "NetConnection.Connect.CertificatePrincipalMismatch";
    case kTlsCertRevoked:
      return "NetConnection.Connect.CertificateRevoked";
    case kTlsUntrustedSigners:
    case kTlsUnknownSigner:
      return "NetConnection.Connect.CertificateUntrustedSigner";
    case kTlsHandshakeFailed:
      return "NetConnection.Connect.SSLHandshakeFailed";
    case kTlsNotAvailable:
      return "NetConnection.Connect.SSLNotAvailable";
    default:
      return nullptr;  // no connection at all, or done
  }
}

// The whole text is compared without regard to case, so "connect" and "connectonly" stay distinct.
// Null and unknown texts mean no proxy.
int proxyTypeCode(const char* text) {
  if (!text) return kProxyNone;
  if (!strcasecmp(text, "HTTP")) return kProxyHttp;
  if (!strcasecmp(text, "CONNECT")) return kProxyConnect;
  if (!strcasecmp(text, "best")) return kProxyBest;
  if (!strcasecmp(text, "CONNECTOnly")) return kProxyConnectOnly;
  return kProxyNone;
}

RtmpTransportFactory& socketTransportFactory() {
  static SocketTransportFactory factory;
  return factory;
}

uint32_t connectionTimeMs() { return monotonicMs(); }

RtmpConnection::RtmpConnection(RtmpConnectionOwner* owner, RtmpTransportFactory* factory)
    : owner_(owner),
      factory_(factory ? factory : &socketTransportFactory()),
      reader_(&RtmpConnection::clock, this),
      writer_(&RtmpConnection::clock, this),
      connectThread_(kConnectThreadTag),
      receiveThread_(kReceiveThreadTag),
      sendEvent_(this) {
  // The reader and the writer keep this pointer for their callbacks, so a connection has to stay
  // at its address. No thread runs before startConnect.
  reader_.setInput(&RtmpConnection::feedReader, this);
  reader_.setEvents(&RtmpConnection::onChunkEvent, this);
  writer_.setOutput(&RtmpConnection::acceptOutput, this);
  writer_.setTimeBase(clock(this));
}

// Expects both threads to have ended, since the body stops neither. Call close and waitForThreads
// first, as ClosingConnections does.
RtmpConnection::~RtmpConnection() {
  // The peer transport's loop has ended with the connect thread.
  peerRaw_.store(nullptr);
  peer_.reset();
  MutexLocker d(destroyLock_);
  MutexLocker s(stateLock_);
  while (MediaMessage* m = pendingHead_) {
    pendingHead_ = m->next;
    m->release();
  }
  pendingTail_ = nullptr;
  MediaMessage::safeRelease(connectWithGpad_);
  MediaMessage::safeRelease(connectPlain_);
  owner_.store(nullptr);
  transport_.reset();
}

uint32_t RtmpConnection::clock(void*) { return monotonicMs(); }

// Takes over the caller's reference to both messages and drops earlier ones. Call it before
// startConnect: connectSequence sends one and releases the other, depending on whether a
// discovered proxy was used.
void RtmpConnection::setConnectMessages(MediaMessage* withGpad, MediaMessage* plain) {
  MutexLocker s(stateLock_);
  MediaMessage::safeRelease(connectWithGpad_);
  MediaMessage::safeRelease(connectPlain_);
  connectWithGpad_ = withGpad;
  connectPlain_ = plain;
}

bool RtmpConnection::startConnect(const std::string& host, int port, int protocol) {
  // Written before the thread starts, which is why the connect thread can read these three without
  // a lock. Port -1 asks for the default port and also permits the fallback ports.
  host_ = host;
  port_ = port;
  protocol_ = protocol;
  if (!connectThread_.start(&RtmpConnection::connectMain, this, 2, "NetConnection", nullptr)) return false;
  sendEvent_.signal();
  return true;
}

void RtmpConnection::connectMain(void* self) { static_cast<RtmpConnection*>(self)->connectSequence(); }
void RtmpConnection::receiveMain(void* self) { static_cast<RtmpConnection*>(self)->receiveLoop(); }

void RtmpConnection::connectSequence() {
  if (protocol_ == kProtocolRtmfp) {
    peerSequence();
    return;
  }
  const bool portGiven = port_ != -1;
  const int port = portGiven ? port_ : defaultPort(protocol_);
  bool ok = false;
  bool viaProxy = false;
  std::string lower = host_;
  // The cast matters for bytes above 127: tolower is undefined for a negative char.
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (discovery_.zone != -1 && lower != "localhost" && lower != "127.0.0.1" && lower != "::1") {
    ProxyRecord found;
    bool answered = false;
    {
      // The discovery lives on this thread's stack. discovering_ points to it only for the length
      // of discover and is set and cleared under stateLock_, so close() cannot wake one that is
      // already destroyed.
      ProxyDiscovery d;
      d.broadcastAddress = discovery_.broadcastAddress;
      d.multicastAddress = discovery_.multicastAddress;
      d.clock = [] { return connectionTimeMs(); };
      bool open = false;
      {
        MutexLocker s(stateLock_);
        open = !closed_;
        if (open) discovering_ = &d;
      }
      if (open) d.discover(discovery_.port, discovery_.uri, discovery_.zone, discovery_.waitMs);
      {
        MutexLocker s(stateLock_);
        discovering_ = nullptr;
      }
      answered = d.best(&found);
    }
    if (answered) {
      // The same protocol straight to the proxy the discovery named.
      ok = tryTransport(found.host, found.port, protocol_, false, false);
      if (ok) {
        // The lock is needed because discoveredProxy reads these from other threads. They are set
        // only once the proxy's transport is open, so an answer that could not be used is not
        // reported.
        MutexLocker s(stateLock_);
        proxy_ = found.copy();
        hasProxy_ = true;
        viaProxy = true;
      }
    } else if (discovery_.only) {
      markClosed();
      writer_.clearQueues();
      return;
    }
  }
  if (!ok) ok = connectInOrder(host_, port, portGiven, protocol_);
  // The last resort of a plain rtmp URI: the HTTP tunnel on port 80.
  if (!ok && !portGiven && protocol_ == kProtocolRtmp) ok = tryTransport(host_, 80, kProtocolRtmpt, false, false);
  if (!ok) {
    // No send loop will run, so what was queued is released here.
    markClosed();
    writer_.clearQueues();
    return;
  }
  MediaMessage* chosen = nullptr;
  {
    MutexLocker s(stateLock_);
    // The connection was closed after its transport opened. The two connect messages stay where
    // they are, and the destructor releases them.
    if (closed_) {
      writer_.clearQueues();
      return;
    }
    // The proxy discovery found hears the connect command that says so.
    chosen = viaProxy ? connectWithGpad_ : connectPlain_;
    MediaMessage::safeRelease(viaProxy ? connectPlain_ : connectWithGpad_);
    // One reference goes to the owner and the other is released, so both members are cleared or
    // the destructor would release them a second time.
    connectPlain_ = nullptr;
    connectWithGpad_ = nullptr;
  }
  {
    // Under this lock detachOwner cannot take the owner away in the middle of the call. With the
    // owner already gone, the message is released instead of leaking.
    MutexLocker d(destroyLock_);
    if (RtmpConnectionOwner* o = owner_.load())
      o->setConnectMessage(chosen);
    else
      MediaMessage::safeRelease(chosen);
  }
  // Started after the connect message is in the owner's slot and before the send loop, so answers
  // can be read as soon as the first bytes go out.
  if (!receiveThread_.start(&RtmpConnection::receiveMain, this, 2, "NetConnection", nullptr)) {
    markClosed();
    writer_.clearQueues();
    return;
  }
  sched_yield();
  sendLoop();
  // The goodbye goes once nothing reads the transport any more.
  while (receiveThread_.isRunning()) sendEvent_.wait(20);
  RtmpTransport* t = nullptr;
  {
    MutexLocker s(stateLock_);
    // The pointer stays valid without the lock: transport_ is replaced only by tryTransport on
    // this thread, before the send loop, and is freed in the destructor.
    t = transport_.get();
  }
  if (t) t->farewell();
}

// The rtmfp counterpart of connectSequence: makes the peer transport, gives the owner the plain
// connect message and stays in the transport's run() until that ends. Without a factory or a
// transport the connection just closes.
void RtmpConnection::peerSequence() {
  PeerTransportFactory* factory = peerTransportFactory();
  std::unique_ptr<PeerTransport> made = factory ? factory->create(*this) : nullptr;
  PeerTransport* peer = made.get();
  MediaMessage* chosen = nullptr;
  {
    MutexLocker s(stateLock_);
    if (!peer || closed_) {
      // The mark is set by hand because markClosed would take stateLock_, which is already held
      // here.
      if (!closed_) closed_ = 1;
      sendEvent_.signal();
      writer_.clearQueues();
      return;
    }
    peer_ = std::move(made);
    // Published for callers that do not take stateLock_, such as peerNearId and closeWhenSent.
    // Once set, the pointer holds until the destructor clears it.
    peerRaw_.store(peer);
    // No proxy is discovered for a peer-to-peer connection.
    chosen = connectPlain_;
    MediaMessage::safeRelease(connectWithGpad_);
    connectPlain_ = nullptr;
    connectWithGpad_ = nullptr;
  }
  {
    MutexLocker d(destroyLock_);
    if (RtmpConnectionOwner* o = owner_.load())
      o->setConnectMessage(chosen);
    else
      MediaMessage::safeRelease(chosen);
  }
  if (peer->connect(host_, port_ != -1 ? port_ : defaultPort(protocol_), peerUri_)) peer->run();
  markClosed();
  writer_.clearQueues();
}

// Gives the peer transport the next whole message to send, and the caller then owns it. Null means
// that nothing is queued or that the owner has been detached.
MediaMessage* RtmpConnection::takeForPeer() {
  // The channels' sources reach the owner (the connect slot).
  MutexLocker d(destroyLock_);
  if (!owner_.load()) return nullptr;
  for (;;) {
    ChunkStreamState* from = nullptr;
    MediaMessage* m = writer_.takeWholeMessage(&from);
    if (!m) return nullptr;
    // Chunk sizes, windows and acknowledgements mean nothing on a flow.
    if (m->type() >= 1 && m->type() <= 6) {
      // Skipped messages do not end the search, so a null result is not caused by a control
      // message at the front of the queue.
      m->release();
      continue;
    }
    return m;
  }
}

void RtmpConnection::peerServerlessUp() {
  MutexLocker d(destroyLock_);
  if (RtmpConnectionOwner* o = owner_.load()) o->onServerlessConnected();
}

bool RtmpConnection::peerIncoming(uint64_t token, const std::string& peerId) {
  MutexLocker d(destroyLock_);
  RtmpConnectionOwner* o = owner_.load();
  // With no owner left the answer is false, so the peer is not accepted.
  return o && o->onIncomingPeer(token, peerId);
}

void RtmpConnection::peerIncomingGone(uint64_t token) {
  MutexLocker d(destroyLock_);
  if (RtmpConnectionOwner* o = owner_.load()) o->onIncomingPeerGone(token);
}

void RtmpConnection::peerStreamState(uint32_t streamId, int state) {
  MutexLocker d(destroyLock_);
  if (RtmpConnectionOwner* o = owner_.load()) o->onPeerStreamState(streamId, state);
}

// Gives an empty string until the peer transport exists.
std::string RtmpConnection::peerNearId() {
  PeerTransport* p = peerRaw_.load();
  return p ? p->nearId() : std::string();
}

std::string RtmpConnection::peerFarId() {
  PeerTransport* p = peerRaw_.load();
  return p ? p->farId() : std::string();
}

// Tries the routes that the owner's proxy type allows, in order, and stops at the first that
// opens. For example, rtmps with kProxyBest goes by TLS directly, then by TLS through the proxy,
// then by the HTTPS tunnel. Plain rtmp with no proxy type and no port given tries 1935, 443 and
// 80.
bool RtmpConnection::connectInOrder(const std::string& host, int port, bool portGiven, int protocol) {
  int p = kProxyNone;
  {
    MutexLocker d(destroyLock_);
    if (RtmpConnectionOwner* o = owner_.load()) p = o->proxyType();
  }
  const bool connectCapable = p == kProxyConnect || p == kProxyBest || p == kProxyConnectOnly;
  // Without a CONNECT-capable proxy type rtmps has no secure flag, and the factory gives it the
  // HTTPS tunnel.
  const bool secure = protocol == kProtocolRtmps && connectCapable;
  if (protocol == kProtocolRtmpt && (p == kProxyConnect || p == kProxyBest)) {
    // A URI that asks for the tunnel first tries plain rtmp through the proxy on the same port;
    // the HTTP tunnel follows if that fails.
    if (tryTransport(host, port, kProtocolRtmp, false, true)) return true;
  }
  // This type permits no direct attempt afterwards, so the result is final.
  if (p == kProxyConnectOnly) return tryTransport(host, port, protocol, secure, true);
  bool ok = tryTransport(host, port, protocol, secure, false);
  if (!ok && protocol != kProtocolRtmpt && (p == kProxyConnect || p == kProxyBest))
    ok = tryTransport(host, port, protocol, secure, true);
  if (!ok && protocol == kProtocolRtmps && p == kProxyBest) return tryTransport(host, port, kProtocolRtmps, false, false);
  // A port named by the caller is binding: the ports 443 and 80 are tried only when none was
  // given.
  if (portGiven || ok || protocol != kProtocolRtmp) return ok;
  ok = tryTransport(host, 443, kProtocolRtmp, false, false);
  if (!ok) ok = tryTransport(host, 80, kProtocolRtmp, false, false);
  return ok;
}

bool RtmpConnection::tryTransport(const std::string& host, int port, int protocol, bool secure, bool throughProxy) {
  TransportAttempt a{protocol, port, secure && protocol == kProtocolRtmps, throughProxy, combinePackets_};
  {
    MutexLocker s(stateLock_);
    // After a close the remaining attempts in the callers' sequences all end here, unrecorded, so
    // the sequence runs out quickly.
    if (closed_) return false;
    attempts_.push_back(a);
  }
  // The tunnels may fill the whole send buffer, the sockets half of it.
  sendBufferLimit_ = (protocol == kProtocolRtmpt || (protocol == kProtocolRtmps && !a.secure)) ? kSendBufferSize
                                                                                             : kSendBufferSize / 2;
  std::unique_ptr<RtmpTransport> fresh = factory_->create(a);
  if (!fresh) return false;
  RtmpTransport* t = fresh.get();
  // These come before open, which already uses them: the CONNECT request depends on the movie
  // version and the tunnel on the content type.
  t->setRootMovieVersion(rootMovieVersion_);
  t->setWaker(&sendEvent_);
  t->setContentType(contentType_);
  {
    // Kept where close() finds it, so a close meanwhile ends the open.
    MutexLocker s(stateLock_);
    if (closed_) return false;
    // This destroys the transport of the previous attempt. Nothing else uses it: the receive
    // thread has not started, and close() needs the lock held here.
    transport_ = std::move(fresh);
  }
  // Runs without stateLock_, since it can block for long and close() needs that lock to abort it.
  const bool ok = t->open(host, a);
  {
    MutexLocker s(stateLock_);
    // A transport that opened while the connection was being closed is shut again and reported as
    // failed, but with no status, because the failure was not its own.
    if (ok && !closed_) return true;
    t->close();
  }
  if (!ok)
    if (const char* status = factory_->failureStatus(*t)) {
      MutexLocker d(destroyLock_);
      if (RtmpConnectionOwner* o = owner_.load()) o->queueStatusCode(status);
    }
  return false;
}

void RtmpConnection::close(int mark) {
  {
    MutexLocker s(stateLock_);
    // The first mark stays, so later closes do not overwrite it. With a mark of 0 the call merely
    // wakes the send loop.
    if (!closed_) closed_ = mark;
    if (mark && transport_) transport_->close();
    if (mark && discovering_) discovering_->wake();
    if (mark && peer_) peer_->beginClose();
    sendEvent_.signal();
  }
  // A receive thread parked while the application is away ends now
  // rather than at the resume.
  if (mark) receiveThread_.control()->releaseSuspension();
}

// Leaves *out alone and returns false unless the connection's transport was opened to a discovered
// proxy.
bool RtmpConnection::discoveredProxy(ProxyRecord* out) {
  MutexLocker s(stateLock_);
  if (!hasProxy_) return false;
  *out = proxy_.copy();
  return true;
}

void RtmpConnection::closeWhenSent(uint32_t limitMs) {
  if (peerRaw_.load()) {
    // No send loop drains a peer transport's queue: its flows end now.
    close(1);
    return;
  }
  MutexLocker s(stateLock_);
  // A second call changes nothing, so the first deadline cannot be pushed back.
  if (closed_ || closeWhenSent_) return;
  closeWhenSent_ = true;
  closeDeadline_ = clock(this) + limitMs;
  sendEvent_.signal();
}

// The connection's own threads end it this way. Unlike close() it leaves a discovery and a peer
// transport alone; an earlier mark is kept.
void RtmpConnection::markClosed() {
  {
    MutexLocker s(stateLock_);
    if (!closed_) closed_ = 1;
    if (transport_) transport_->close();
    sendEvent_.signal();
  }
  receiveThread_.control()->releaseSuspension();
}

bool RtmpConnection::closedNow() {
  MutexLocker s(stateLock_);
  return closed_ != 0;
}

bool RtmpConnection::isOpen() {
  MutexLocker s(stateLock_);
  return !closed_;
}

// Once this returns, the owner can be destroyed: calls to it are made under destroyLock_, so none
// is still running, and later ones find null.
void RtmpConnection::detachOwner() {
  {
    MutexLocker d(destroyLock_);
    owner_.store(nullptr);
  }
  close(1);
}

// Each thread gets the full time, so the call can take twice ms. After a false result a thread may
// still be running, and the connection must not be destroyed.
bool RtmpConnection::waitForThreads(uint32_t ms) {
  sendEvent_.signal();
  const bool a = connectThread_.requestStopAndWait(ms);
  const bool b = receiveThread_.requestStopAndWait(ms);
  return a && b;
}

int RtmpConnection::transportKind() {
  MutexLocker s(stateLock_);
  // Before the first attempt there is no transport, and the answer is the plain socket.
  return transport_ ? transport_->kind() : kTransportSocket;
}

bool RtmpConnection::usingTls() {
  MutexLocker s(stateLock_);
  return transport_ && transport_->usingTls();
}

const char* RtmpConnection::protocolName() {
  if (protocol_ == kProtocolRtmfp) return "rtmfp";
  // Names the transport in use, not the one asked for: an rtmp URI that fell back to the tunnel on
  // port 80 gives "rtmpt". A TLS socket counts as "rtmp", and usingTls tells the two apart.
  switch (transportKind()) {
    case kTransportSecureTunnel:
      return "rtmps";
    case kTransportTunnel:
      return "rtmpt";
    default:
      return "rtmp";
  }
}

void RtmpConnection::networkChanged() {
  {
    MutexLocker d(destroyLock_);
    if (RtmpConnectionOwner* o = owner_.load()) o->queueStatusCode("NetConnection.Connect.NetworkChange");
  }
  bool drop = false;
  {
    MutexLocker s(stateLock_);
    if (closed_) return;
    // Over peer flows the sessions follow the change: the connection stays.
    if (PeerTransport* p = peerRaw_.load()) {
      p->networkChanged();
      return;
    }
    if (!transport_) return;
    const int kind = transport_->kind();
    // A tunnel is kept through the change; only a socket is tied to the local address tested next.
    if (kind != kTransportSocket && kind != kTransportProxySocket) return;
    drop = !transport_->localAddressIsLocal();
  }
  // Outside the block above, because close() takes stateLock_ itself.
  if (drop) close(1);
}

std::vector<TransportAttempt> RtmpConnection::attempts() {
  MutexLocker s(stateLock_);
  return attempts_;
}

// Unlinks the oldest waiting message of one stream and gives it to the caller, who then owns it.
// With messages for streams 1, 2, 2 waiting, a call for 2 links the first to the third and the
// count drops to 2.
MediaMessage* RtmpConnection::takePending(int32_t streamId) {
  MutexLocker s(stateLock_);
  MediaMessage* prev = nullptr;
  for (MediaMessage* m = pendingHead_; m; prev = m, m = m->next) {
    if (m->streamId() != uint32_t(streamId)) continue;
    (prev ? prev->next : pendingHead_) = m->next;
    // Without this the tail would point at a message that has left the list, and route would
    // append behind it.
    if (pendingTail_ == m) pendingTail_ = prev;
    m->next = nullptr;
    --pendingCount_;
    pendingBytes_ -= m->capacity();
    return m;
  }
  return nullptr;
}

size_t RtmpConnection::pendingCount() {
  MutexLocker s(stateLock_);
  return pendingCount_;
}

uint64_t RtmpConnection::pendingBytes() {
  MutexLocker s(stateLock_);
  return pendingBytes_;
}

// --- receiving ---

int32_t RtmpConnection::feedReader(void* data, uint8_t* destination, int32_t count, bool* more) {
  auto* self = static_cast<RtmpConnection*>(data);
  if (count < 0) count = 0;
  // Copies what is left, up to the size asked for. With 100 bytes left and 128 wanted it gives 100
  // and sets *more to false; the next call gives 0.
  const int32_t n = std::min(self->receiveLength_ - self->receivePos_, count);
  if (n > 0) std::memcpy(destination, self->receiveBuffer_ + self->receivePos_, size_t(n));
  self->receivePos_ += std::max(n, 0);
  *more = self->receivePos_ < self->receiveLength_;
  return std::max(n, 0);
}

void RtmpConnection::receiveLoop() {
  RtmpTransport* t = nullptr;
  {
    MutexLocker s(stateLock_);
    t = transport_.get();
  }
  receiveLength_ = t ? t->read(receiveBuffer_, kReceiveBufferSize) : -1;
  while (receiveLength_ >= 0) {
    bool leave = false;
    if (receiveThread_.control()->isSuspendMarked() && !closedNow()) {
      // The streams hear that nothing arrives while the thread waits, so
      // the pause is not taken for a starving server.
      {
        MutexLocker d(destroyLock_);
        if (RtmpConnectionOwner* o = owner_.load()) o->setReceptionActive(false);
      }
      receiveThread_.suspendPoint();
      // Woken by a close: what was read before the pause is not handed on.
      if (closedNow()) break;
      MutexLocker d(destroyLock_);
      if (RtmpConnectionOwner* o = owner_.load()) o->setReceptionActive(true);
    }
    {
      // Held while a batch is processed, so the owner cannot go away under it, but not during the
      // read below. An idle server therefore does not hold up detachOwner.
      MutexLocker d(destroyLock_);
      if (!owner_.load()) break;
      receivePos_ = 0;
      processReceived();
      {
        MutexLocker s(stateLock_);
        leave = closed_ != 0 || reader_.stopped();
      }
    }
    sched_yield();
    if (leave) break;
    receiveLength_ = t->read(receiveBuffer_, kReceiveBufferSize);
  }
  {
    MutexLocker s(stateLock_);
    if (!closed_) closed_ = 1;
    if (transport_) transport_->close();
  }
  // Wakes a send loop that may be waiting without limit, so that it sees the closed mark.
  sendEvent_.signal();
  reader_.clear();
}

void RtmpConnection::processReceived() {
  bool more = true;
  while (MediaMessage* m = reader_.readMessage(&more)) route(m);
  reader_.checkAcknowledgement(1);
}

// The peer transport delivers whole messages here, so the chunk parser is bypassed: control types
// go straight to the reader's handler and the rest to route. Takes over the reference to m.
void RtmpConnection::receiveFromFlow(MediaMessage* m, StreamFlow* flow, int32_t boundStreamId) {
  if (!m) return;
  MutexLocker d(destroyLock_);
  if (m->type() >= 1 && m->type() <= 6)
    reader_.handleControlMessage(m);
  else
    route(m, flow, boundStreamId);
  reader_.checkAcknowledgement(1);
}

// Hands a message to the command channel, to the owner's stream or to the pending list, and owns
// it from here on. The caller must hold destroyLock_, as receiveLoop and receiveFromFlow do.
void RtmpConnection::route(MediaMessage* m, StreamFlow* flow, int32_t boundStreamId) {
  RtmpConnectionOwner* o = owner_.load();
  if (!o) {
    m->release();
    return;
  }
  if (m->streamId() == 0 && boundStreamId == 0) {
    RtmpStream* channel = o->commandChannel();
    // A command channel over its byte limit ends the connection: the
    // server is sending faster than the player can ever take.
    if (!channel || !channel->appendReceived(m)) close(1);
    return;
  }
  // True means that the owner took the message; otherwise it is still ours to release or keep.
  if (o->routeStreamMessage(m, flow, boundStreamId)) return;
  // Audio for an unknown stream is dropped at once and takes no space in the pending list.
  if (m->kind() == kKindAudio) {
    m->release();
    return;
  }
  MutexLocker s(stateLock_);
  // Messages for a stream that does not exist yet wait, within a bound;
  // the oldest go first.
  while (pendingHead_ && pendingBytes_ + m->capacity() > kPendingByteLimit) {
    // If the limit were 100 bytes, with 60 and 30 waiting and 50 arriving, the 60 would go and 30
    // + 50 would fit.
    MediaMessage* old = pendingHead_;
    pendingHead_ = old->next;
    if (!pendingHead_) pendingTail_ = nullptr;
    --pendingCount_;
    pendingBytes_ -= old->capacity();
    old->release();
  }
  // Larger than the limit by itself, so it would not fit even into an empty list.
  if (m->capacity() > kPendingByteLimit) {
    m->release();
    return;
  }
  m->next = nullptr;
  (pendingTail_ ? pendingTail_->next : pendingHead_) = m;
  pendingTail_ = m;
  ++pendingCount_;
  pendingBytes_ += m->capacity();
}

bool RtmpConnection::handleUserControl(const MediaMessage& m) {
  const uint8_t* p = m.data();
  // Values from 0x8000 up turn negative and are ignored with those above 45. Unknown types return
  // true too, so they do not end the connection.
  const auto type = int16_t(uint16_t(p[0]) << 8 | p[1]);
  if (type < 0 || type > 45) return true;
  switch (type) {
    case 6: {  // ping request: answer with the same value
      uint8_t reply[6] = {0x00, 0x07, p[2], p[3], p[4], p[5]};
      writer_.queueUserControl(reply, 6);
      // The send loop may be waiting without limit, and the reply would stay queued until
      // something else woke it.
      sendEvent_.signal();
      return true;
    }
    case 0:
    case 1:
    case 2:
    case 4:
    case 31:
    case 32:
    case 43:
    case 44:
    case 45:
      // Short messages read the payload's spare zero bytes, never past them.
      if (m.length() >= 2)
        if (RtmpConnectionOwner* o = owner_.load()) o->onStreamControl(type, readBE32(p + 2), m);
      return true;
    default:
      return true;
  }
}

bool RtmpConnection::onChunkEvent(void* data, const ChunkEvent& e) {
  auto* self = static_cast<RtmpConnection*>(data);
  if (e.code == kUserControl) return self->handleUserControl(*e.message);
  if (self->writer_.handleEvent(e)) {
    // An event such as a new window can let the send loop write again, so it is woken. An event
    // the writer does not accept ends the connection.
    self->sendEvent_.signal();
    return true;
  }
  self->markClosed();
  return false;
}

// --- sending ---

int32_t RtmpConnection::acceptOutput(void* data, const uint8_t* bytes, int32_t count) {
  auto* self = static_cast<RtmpConnection*>(data);
  // Takes only what still fits and tells the writer how much that was: with 100 bytes of room and
  // 128 offered, 100 are copied. A full buffer accepts 0.
  const int32_t room = self->sendBufferLimit_ - int32_t(self->sendLength_);
  const int32_t n = std::max(0, std::min(room, count));
  if (n) std::memcpy(self->sendBuffer_ + self->sendLength_, bytes, size_t(n));
  self->sendLength_ += n;
  return n;
}

// Writes the whole send buffer, going on after partial writes. On failure the length is not reset,
// since the send loop then closes the connection.
bool RtmpConnection::flush() {
  yieldAfterFlush_ = true;
  RtmpTransport* t = nullptr;
  {
    MutexLocker s(stateLock_);
    t = transport_.get();
  }
  if (!t) return false;
  int64_t done = 0;
  while (done < sendLength_) {
    const int32_t n = t->write(sendBuffer_ + done, int32_t(sendLength_ - done));
    if (n < 0) return false;
    done += n;
  }
  sendLength_ = 0;
  return true;
}

// Each pass works out how many bytes the server's window allows, fills the buffer up to that,
// flushes it and waits if there is nothing more to do. It ends on a closed mark, a failed write or
// poll, or the deadline of closeWhenSent.
void RtmpConnection::sendLoop() {
  bool writesFinished = false;
  // Idle passes in a row while closing: one pass without progress may only
  // have picked a stream with nothing ready, so "all went" needs several.
  int idleWhileClosing = 0;
  for (;;) {
    bool closing = false;
    uint32_t deadline = 0;
    {
      MutexLocker s(stateLock_);
      if (closed_) break;
      closing = closeWhenSent_;
      deadline = closeDeadline_;
    }
    const uint32_t now = clock(this);
    // The signed difference survives a wrap of the clock: now 5 and deadline 0xFFFFFFF0 give 21,
    // so the deadline has passed.
    if (closing && int32_t(now - deadline) >= 0) {
      markClosed();
      break;
    }
    const uint32_t since = now - lastFlushTime_;
    // Gaps of 2 to 79 ms are averaged into the flush interval, so a long idle time does not
    // distort it: 20 before and 40 now give 30. The lower bound of 12 on the sum keeps the result
    // at 6 or more.
    if (lastFlushTime_ + 1 < now && now < lastFlushTime_ + 80 && since + flushInterval_ >= 12)
      flushInterval_ = (since + flushInterval_) / 2;
    const uint64_t window = writer_.lockedWindow();
    // The share of the window for the time since the last flush or for one usual interval,
    // whichever is larger. A window of 100000 with 10 ms passed and an interval of 20 gives 2000
    // bytes.
    const uint64_t budget = std::max(window * since / 1000, window * flushInterval_ / 1000);
    if (budget > 64) {
      // The channels' sources reach the owner (the connect slot).
      MutexLocker d(destroyLock_);
      while (sendLength_ < sendBufferLimit_) {
        bool progress = false;
        MediaMessage::safeRelease(writer_.writeChunks(&progress));
        // The budget is checked after a write, so the last one may go past it; the buffer limit is
        // the hard bound.
        if (!progress || uint64_t(sendLength_) > budget) break;
      }
    }
    if (sendLength_ == 0) {
      RtmpTransport* t = nullptr;
      {
        MutexLocker s(stateLock_);
        t = transport_.get();
      }
      // Gives a tunnel its turn when there is nothing to send; a failure here ends the connection
      // as a failed write does.
      if (t && t->poll() < 0) {
        markClosed();
        break;
      }
    }
    if (sendLength_ > 0) {
      idleWhileClosing = 0;
      lastFlushTime_ = now;
      const int64_t flushed = sendLength_;
      if (!flush()) {
        markClosed();
        break;
      }
      // The budget is used up, so wait for the window to allow more. With budget left the loop
      // goes round at once for further data.
      if (budget <= uint64_t(flushed)) sendEvent_.wait(25);
    } else if (closing && budget > 64 && writer_.handshakeDone() && ++idleWhileClosing < 4) {
      // The first three idle passes wait here; the fourth goes on to finish the writes.
      sendEvent_.wait(5);
    } else if (closing && budget > 64 && writer_.handshakeDone()) {
      // Nothing was left to write: everything queued before the close
      // went. Closing now while the server's answers wait unread would
      // reset the connection and could lose what it has not read yet: end
      // the sending side and let the receive loop read to the server's end
      // (or the deadline).
      if (!writesFinished) {
        writesFinished = true;
        bool finished = false;
        {
          MutexLocker s(stateLock_);
          // Asked once, as writesFinished records. Later passes just wait in 25 ms steps until the
          // receive loop or the deadline sets the mark.
          finished = transport_ && transport_->finishWrites();
        }
        if (!finished) {
          markClosed();
          break;
        }
      }
      sendEvent_.wait(25);
    } else {
      // With budget and no close pending the wait has no limit, so whatever gives this loop work
      // has to signal sendEvent_.
      sendEvent_.wait(budget < 65 || closing ? 25 : 0xFFFFFFFFu);
    }
    if (yieldAfterFlush_) {
      yieldAfterFlush_ = false;
      sched_yield();
    }
  }
  writer_.clearQueues();
}

// --- closing list ---

ClosingConnections::~ClosingConnections() {
  // Waits for the threads, so destroying the list may block for up to the wait time of each
  // connection's threads.
  reapClosed(true);
  // A connection whose thread would not end is left to it, not destroyed
  // under it.
  for (auto& c : list_) (void)c.release();
}

// Starts the close and returns without waiting; a later reapClosed destroys the connection. Null
// is ignored.
void ClosingConnections::retire(std::unique_ptr<RtmpConnection> connection) {
  if (!connection) return;
  connection->close(1);
  list_.push_back(std::move(connection));
}

// Destroys the connections whose threads have ended and returns true when none is left. Without
// wait it does not block on the threads, so it can be called repeatedly until the list is empty.
bool ClosingConnections::reapClosed(bool wait, uint32_t waitMs) {
  for (auto it = list_.begin(); it != list_.end();) {
    RtmpConnection& c = **it;
    if (!c.threadsStopped()) {
      c.close(1);
      if (wait) c.waitForThreads(waitMs);
    }
    if (c.threadsStopped()) {
      // Erasing runs the destructor, which is allowed only now that neither thread is running.
      it = list_.erase(it);
    } else {
      ++it;
    }
  }
  if (!list_.empty() && wait) {
    // A thread that would not end keeps its connection: destroying it
    // under a running body is worse than the memory.
    return false;
  }
  return list_.empty();
}

}  // namespace tq::rtmp
