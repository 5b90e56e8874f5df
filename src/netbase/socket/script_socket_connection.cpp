/*
 * Runs a script socket from access check to close over plain TCP, TLS or an accepted descriptor.
 * connect passes the gate, asks the owner for access, and onAccessChecked starts the transport by
 * address or by name. The transport's callbacks then come back through ScriptSocketConnection to
 * the owner. The two objects point at each other, and the transport's destructor deletes the
 * connection. Callbacks into the owner can run script that closes the socket, so owner_ and
 * transport_ are tested again after them.
 */
#include "netbase/socket/script_socket_connection.h"

#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "netbase/url/ip_address.h"
#include "standin/host/host_clock.h"

namespace tq {

std::string socketPolicyUrl(const std::string& host, int32_t port, bool secure) {
  std::string text = host;
  IpAddress address;
  if (!host.empty() && address.parse(host.c_str(), int32_t(host.size()), false)) {
    GlintString canonical = address.toText();
    if (canonical.text()) text = canonical.text();
  }
  return (secure ? "tlssocket://" : "xmlsocket://") + text + ":" + std::to_string(port);
}

// With sockets disabled an empty list refuses every host. Sizes are compared first because
// strncasecmp alone would accept a host that merely begins with a listed name.
bool SocketGate::allows(const std::string& host) const {
  if (!disableSockets) return true;
  for (const std::string& h : enabledHosts)
    if (h.size() == host.size() && strncasecmp(h.c_str(), host.c_str(), h.size()) == 0) return true;
  return false;
}

// ------------------------------------------------------------ transport

SocketConnectionTransport::SocketConnectionTransport(MessageTargetOwner* player, ScriptSocketConnection* connection)
    : PlatformTcpConnection(player), connection_(connection) {}

SocketConnectionTransport::SocketConnectionTransport(MessageTargetOwner* player, ScriptSocketConnection* connection,
                                                     int descriptor)
    : PlatformTcpConnection(player, descriptor), connection_(connection) {}

SocketConnectionTransport::SocketConnectionTransport(MessageTargetOwner* player, ScriptSocketConnection* connection,
                                                     TlsSettings tls)
    : PlatformTcpConnection(player), tls_(std::make_unique<TlsSettings>(std::move(tls))), connection_(connection) {}

TlsSession* SocketConnectionTransport::tlsSession() const {
  // The cast holds because connectStage makes nothing but a TlsSession when tls_ is set. Before
  // the first connect there may be no stage, which gives null.
  return tls_ ? static_cast<TlsSession*>(currentStage()) : nullptr;
}

std::shared_ptr<ConnectStage> SocketConnectionTransport::connectStage() {
  if (!tls_) return nullptr;
  // The settings are copied, not moved, so each connect gets a fresh session from the same
  // settings.
  return std::make_shared<TlsSession>(*tls_);
}

bool SocketConnectionTransport::acceptConnect() {
  TlsSession* session = tlsSession();
  if (!session) return true;
  // Only an unknown signer is put to the owner; any other failure, such as a wrong host name, is
  // refused without asking.
  if (session->outcome() != kTlsUnknownSigner) return session->outcome() == kTlsOk;
  // Asked once per connect, never remembered.
  SocketConnectionOwner* owner = connection_ ? connection_->owner_ : nullptr;
  const bool accepted = owner && owner->untrustedChain() == 2;
  // The listener may have closed the socket.
  if (!accepted || closed()) return false;
  session->acceptUnknownSigner();
  return true;
}

long SocketConnectionTransport::receiveRaw(void* buffer, size_t size) {
  if (!tls_) return PlatformTcpConnection::receiveRaw(buffer, size);
  TlsSession* session = tlsSession();
  // A secure transport without a session fails here rather than falling back to plain bytes;
  // sendRaw does the same.
  return session ? session->read(buffer, size) : -1;
}

bool SocketConnectionTransport::inputBuffered() const {
  TlsSession* session = tlsSession();
  // Bytes the session has already decrypted no longer make the descriptor readable, so polling
  // alone would leave them waiting.
  return session && session->pending();
}

long SocketConnectionTransport::sendRaw(const void* data, size_t count) {
  if (!tls_) return PlatformTcpConnection::sendRaw(data, count);
  TlsSession* session = tlsSession();
  return session ? session->write(data, count) : -1;
}

void SocketConnectionTransport::closeSocket() {
  // The session is the main thread's only once its connect thread is done.
  if (TlsSession* session = tlsSession(); session && connectThreadDone()) session->shutdown();
  PlatformTcpConnection::closeSocket();
}

SocketConnectionTransport::~SocketConnectionTransport() {
  if (connection_) {
    // The connection forgets the transport first, because its destructor calls the owner, which
    // must not reach a half-destroyed transport.
    connection_->transportGone();
    delete connection_;
  }
}

bool SocketConnectionTransport::readPaused() const {
  // At 1,048,576 unread bytes reading stops, and it resumes once the script has taken enough to
  // fall below that.
  return connection_ && connection_->unreadBytes() >= ScriptSocketConnection::kInputLimit;
}

namespace {

// A busy token on the host clock that a watcher lets go of after a limit
// of real time, if its owner (the connect thread, when its attempt ends)
// has not let go of it first.
class LimitedClockHold {
 public:
  explicit LimitedClockHold(int32_t limitMs)
      : token_(standin::host::hostClock().busy()), watcher_([this, limitMs] { watch(limitMs); }) {}
  // Ends the hold early. The join makes sure the token has been released and the watcher no longer
  // uses the members when they are destroyed.
  ~LimitedClockHold() {
    {
      std::lock_guard<std::mutex> g(lock_);
      ended_ = true;
    }
    wake_.notify_all();
    watcher_.join();
  }
  LimitedClockHold(const LimitedClockHold&) = delete;
  LimitedClockHold& operator=(const LimitedClockHold&) = delete;

 private:
  void watch(int32_t limitMs) {
    std::unique_lock<std::mutex> g(lock_);
    // The predicate covers a destructor that set ended_ before this wait began, as well as
    // spurious wakeups. Both the limit and an early end go on to the release.
    wake_.wait_for(g, std::chrono::milliseconds(limitMs), [this] { return ended_; });
    token_.release();
  }
  std::mutex lock_;
  std::condition_variable wake_;
  bool ended_ = false;
  standin::host::BusyToken token_;
  std::thread watcher_;  // last: it starts once the rest is made
};

}  // namespace

// The shared_ptr<void> still runs LimitedClockHold's destructor, so dropping the last reference
// ends the hold.
std::shared_ptr<void> SocketConnectionTransport::connectHold() {
  try {
    return std::make_shared<LimitedClockHold>(kConnectHoldLimitMs);
  } catch (const std::system_error&) {
    // No thread for the watcher: the connect goes without a hold rather
    // than with one nothing would end.
    return nullptr;
  }
}

void SocketConnectionTransport::poll() {
  PlatformTcpConnection::poll();
  // Comes after the base poll, so a connect result reported during that poll turns the timing off
  // before the limit is tested.
  if (connection_) connection_->checkTimeLimit();
}

void SocketConnectionTransport::onConnectResult(bool failed) {
  // A connect can fail while the session's outcome still reads kTlsOk; that is reported as
  // kTlsNoConnection, so a failure never looks like a good handshake.
  if (TlsSession* session = tlsSession(); session && connection_ && connection_->owner_)
    connection_->owner_->tlsOutcome(failed && session->outcome() == kTlsOk ? kTlsNoConnection : session->outcome());
  if (connection_) connection_->onConnectResult(failed);
}
void SocketConnectionTransport::onClosed() {
  if (connection_) connection_->onClosed();
}
void SocketConnectionTransport::onSent(uint64_t stillBuffered, int32_t bytesSent) {
  // The total is what was queued before this send: 200 bytes sent with 300 left reports 300
  // pending of 500.
  if (connection_) connection_->onOutputProgress(stillBuffered, stillBuffered + uint32_t(bytesSent));
}
void SocketConnectionTransport::onData(bool error, const uint8_t* data, long count) {
  if (connection_) connection_->onData(error, data, count);
}

// ----------------------------------------------------------- connection

ScriptSocketConnection* ScriptSocketConnection::create(MessageTargetOwner* player, SocketConnectionOwner* owner) {
  // Callers never delete the result: the transport made on the next line owns it, and both go when
  // the target list frees the transport.
  auto* c = new ScriptSocketConnection(owner);
  c->transport_ = new SocketConnectionTransport(player, c);
  return c;
}

ScriptSocketConnection* ScriptSocketConnection::createSecure(MessageTargetOwner* player, SocketConnectionOwner* owner,
                                                             TlsSettings tls) {
  auto* c = new ScriptSocketConnection(owner);
  c->transport_ = new SocketConnectionTransport(player, c, std::move(tls));
  return c;
}

ScriptSocketConnection* ScriptSocketConnection::createAccepted(MessageTargetOwner* player,
                                                               SocketConnectionOwner* owner, int descriptor) {
  // Adopts a descriptor that is already connected, so neither the gate nor the access check runs.
  auto* c = new ScriptSocketConnection(owner);
  c->transport_ = new SocketConnectionTransport(player, c, descriptor);
  return c;
}

ScriptSocketConnection::~ScriptSocketConnection() {
  // Reached with an owner only if close was not called first; the owner then hears
  // connectionDestroyed instead of connectionReleased.
  if (SocketConnectionOwner* o = owner_) {
    owner_ = nullptr;
    o->connectionDestroyed();
  }
}

uint32_t ScriptSocketConnection::available() {
  const uint64_t n = input_.available();
  // The buffer counts in 64 bits; a larger count is capped at the 32-bit maximum instead of
  // wrapping to a small number.
  return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(n);
}

void ScriptSocketConnection::read(void* buffer, uint32_t count) {
  checkAvailable(count);
  // The final false takes the bytes out of the buffer, where peek passes true and leaves them.
  if (count) input_.read(buffer, count, false);
}

void ScriptSocketConnection::write(const void* buffer, uint32_t count) {
  // Dropped by the transport while it is closed.
  if (transport_ && count) transport_->appendBytes(buffer, count);
}

void ScriptSocketConnection::connect(const std::string& host, int32_t port, int32_t retry, const SocketGate& gate,
                                     bool nagle, const SocketAddress& previous) {
  if (!transport_ || transport_->closed() || !owner_) return;
  host_ = host;
  port_ = port;
  nagle_ = nagle;
  // Seeds the address to avoid: if the access check hands back this same one, onAccessChecked
  // reports an error instead of connecting.
  address_ = previous;
  if (!gate.allows(host)) {
    SocketConnectionOwner* o = owner_;
    // A refusal by the gate is not a failed connect, so the close below releases the owner with
    // `failed` false.
    failed_ = false;
    o->dispatchGateRefusal(host + ":" + std::to_string(port));
    close();
    return;
  }
  // The answer may come after this connection was closed and its
  // transport freed: it is found again by the transport's id.
  AsyncMessageTargetList* list = &transport_->owner()->asyncTargetList();
  const uint64_t id = transport_->id();
  owner_->checkSocketAccessAddressed(socketPolicyUrl(host, port, transport_->secure()), host, port, retry,
                                     [list, id](const SocketConnectionOwner::AccessAnswer& answer) {
                                       // If the lookup or the cast gives null, or the transport
                                       // has no connection, the answer is dropped.
                                       auto* t = dynamic_cast<SocketConnectionTransport*>(
                                           findAsyncMessageTarget(*list, id));
                                       if (ScriptSocketConnection* c = t ? t->connection() : nullptr)
                                         c->onAccessChecked(answer);
                                     });
}

void ScriptSocketConnection::onAccessChecked(const SocketConnectionOwner::AccessAnswer& answer) {
  if (!transport_ || transport_->closed()) return;
  if (!answer.allowed) {
    // The script half reports it when its time limit passes.
    failed_ = true;
    return;
  }
  bool started = false;
  if (answer.address.isValid()) {
    // The address that already failed is not tried a second time.
    if (address_.isValid() && answer.address == address_) {
      if (owner_) owner_->dispatchSocketError();
      return;
    }
    addressKind_ = answer.addressState;
    address_ = answer.address;
    started = transport_->connectToAddress(address_, host_.c_str(), port_, nagle_);
  } else {
    // Kind 3 keeps a failure of this connect out of the retry by name, which needs kind 2.
    addressKind_ = 3;
    started = transport_->connectToHost(host_.c_str(), port_, nagle_);
  }
  // Covers only a connect that could not be started; the result of a started one arrives through
  // onConnectResult.
  if (!started && transport_ && !transport_->closed() && owner_) owner_->dispatchSocketError();
}

void ScriptSocketConnection::setTimeLimit(uint32_t ms) {
  MessageTargetOwner* player = transport_ ? transport_->owner() : nullptr;
  if (!player) return;
  timing_ = true;
  startMs_ = player->clockMilliseconds();
  limitMs_ = ms;
}

void ScriptSocketConnection::checkTimeLimit() {
  if (!timing_ || !owner_ || !transport_) return;
  if (transport_->state() == SocketConnection::kConnected) {
    timing_ = false;
    return;
  }
  MessageTargetOwner* player = transport_->owner();
  if (!player) return;
  // The player's clock wraps at 2^31.
  const uint32_t elapsed = uint32_t(player->clockMilliseconds() - startMs_) & 0x7FFFFFFFu;
  if (elapsed < limitMs_) return;
  // Switched off before the call, so the timeout is reported once and a new limit set by the owner
  // during the call is kept.
  timing_ = false;
  owner_->dispatchTimeout();
}

void ScriptSocketConnection::onConnectResult(bool failed) {
  if (!owner_) return;
  timing_ = false;
  if (failed && addressKind_ == 2) {
    // The host's remembered address did not answer: once more by name.
    addressKind_ = 0;
    owner_->retryConnectByName(host_, port_, address_);
  } else if (failed) {
    owner_->dispatchSocketError();
  } else if (failureQueried_) {
    // The script half already gave up on this connect.
    failed_ = true;
    close();
  } else {
    owner_->dispatchConnect();
  }
}

void ScriptSocketConnection::onData(bool error, const uint8_t* data, long count) {
  if (!owner_) return;
  if (error) {
    owner_->dispatchSocketError();
    return;
  }
  // Stored before the dispatch, so a handler that reads at once finds the new bytes.
  if (count > 0) input_.write(data, uint32_t(count));
  owner_->dispatchSocketData(count);
}

void ScriptSocketConnection::onClosed() {
  if (owner_) owner_->dispatchClose();
}

void ScriptSocketConnection::onOutputProgress(uint64_t pending, uint64_t total) {
  if (owner_) owner_->dispatchOutputProgress(pending, total);
}

void ScriptSocketConnection::close() {
  if (SocketConnectionOwner* o = owner_) {
    // Cleared before the call, so a nested close does not release the owner twice and closing the
    // transport sends it no close event.
    owner_ = nullptr;
    o->connectionReleased(failed_);
  }
  if (SocketConnectionTransport* t = transport_) {
    // The transport stays until the target list frees it; its destructor
    // deletes this object.
    t->stopWork();
    if (!t->closed()) static_cast<AsyncMessageTarget*>(t)->close();
  }
}

}  // namespace tq
