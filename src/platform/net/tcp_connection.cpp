#include "platform/net/tcp_connection.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/time/clock.h"

namespace tq {

// --------------------------------------------------------- SocketConnection

SocketConnection::SocketConnection(MessageTargetOwner* owner, int initialState)
    : AsyncMessageTarget(owner), state_(initialState) {}

void SocketConnection::appendText(const char* text) {
  if (text) appendBytes(text, std::strlen(text));
}

void SocketConnection::appendByte(uint8_t value) {
  appendBytes(&value, 1);
}

void SocketConnection::appendBytes(const void* data, size_t count) {
  if (state_ == kClosed || !data) return;
  const auto* p = static_cast<const uint8_t*>(data);
  while (count > 0) {
    const uint32_t piece = uint32_t(std::min<size_t>(count, 1u << 30));
    sendBuffer_.write(p, piece);
    p += piece;
    count -= piece;
  }
}

void SocketConnection::setState(int newState, bool quiet) {
  if (newState == state_ || newState < kClosed || newState > kConnected) return;
  const int old = state_;
  if (old == kClosed) bytesSent_ = 0;
  state_ = newState;
  if (newState == kConnected) {
    onConnectResult(false);
  } else if (newState == kClosed) {
    if (old == kConnected) {
      if (!quiet) onClosed();
    } else {
      onConnectResult(true);
    }
    closeSocket();
    close();
  }
}

void SocketConnection::flush() {
  if (state_ != kConnected || sendBuffer_.isEmpty()) return;
  // Sent in pieces of at most one buffer block; a partial send stops.
  constexpr uint32_t kPiece = 65536;
  std::vector<uint8_t> piece(std::min<uint64_t>(kPiece, sendBuffer_.available()));
  bool sentSomething = false;
  while (!sendBuffer_.isEmpty()) {
    const uint32_t n = sendBuffer_.read(piece.data(), uint32_t(piece.size()), true);
    const long sent = sendRaw(piece.data(), n);
    if (sent <= 0) break;
    sendBuffer_.consume(uint32_t(sent));
    // The counter wraps like the 32-bit field it is; no signed overflow.
    bytesSent_ = int32_t(uint32_t(bytesSent_) + uint32_t(sent));
    sentSomething = true;
    if (uint32_t(sent) < n) break;
  }
  if (sentSomething) onSent(closed() ? 0 : sendBuffer_.available(), bytesSent_);
}

// ------------------------------------------------------ legacy coalescing

namespace {
std::atomic<int> gLegacyCoalescing{-1};  // -1 not computed yet
}

bool legacyCoalescingSwitch(const LegacyCoalescingInputs* inputs) {
  const int cached = gLegacyCoalescing.load();
  if (cached >= 0 || !inputs) return cached == 1;
  bool on = false;
  if (inputs->playerApiVersion < 81) {
    if (inputs->descriptorApiVersion <= 78) {
      on = true;
    } else if (inputs->descriptorApiVersion == 79 && inputs->descriptorNamespace) {
      const char* dot = std::strrchr(inputs->descriptorNamespace, '.');
      on = dot && std::atoi(dot + 1) <= 1;
    }
  }
  int expected = -1;
  gLegacyCoalescing.compare_exchange_strong(expected, on ? 1 : 0);
  return gLegacyCoalescing.load() == 1;
}

// ---------------------------------------------------- PlatformTcpConnection

// Everything the connect thread touches. Shared by the connection and its
// thread, so the connection can go away while a connect (or a name lookup,
// which cannot be interrupted) is still in progress; the thread then frees
// it when it ends.
struct PlatformTcpConnection::ConnectJob {
  PlatformStreamSocket socket;
  GlintString host;
  int port = -1;
  bool keepCoalescing = false;
  bool toAddress = false;
  SocketAddress target;  // written by the thread for a connect by name
  std::atomic<int> pendingState{-1};
  // The millisecond counter when the thread began, -1 until then: one
  // value, so a poll never sees "known" with a start not yet written.
  std::atomic<int64_t> connectStart{-1};
  std::atomic<bool> done{false};
  std::shared_ptr<void> hold;  // let go when the attempt ends
  std::shared_ptr<ConnectStage> stage;
};

PlatformTcpConnection::PlatformTcpConnection(MessageTargetOwner* owner)
    : SocketConnection(owner, kClosed), connectThread_(112), job_(std::make_shared<ConnectJob>()) {
  job_->done = true;
}

PlatformTcpConnection::PlatformTcpConnection(MessageTargetOwner* owner, int acceptedDescriptor)
    : SocketConnection(owner, kConnected),
      connectThread_(112),
      job_(std::make_shared<ConnectJob>()) {
  job_->done = true;
  job_->socket.adopt(acceptedDescriptor);
  job_->socket.setNonBlocking();
}

PlatformTcpConnection::~PlatformTcpConnection() {
  job_->socket.setAbort(true);
  closeSocket();
  // No cancellation: a thread stopped inside the resolver would leave its
  // locks and memory behind. The job outlives this object if it must.
}

bool PlatformTcpConnection::connectToHost(const char* host, int port, bool keepCoalescing) {
  if (state() != kClosed || !host) return false;
  host_.assignCString(host);
  port_ = port;
  keepCoalescing_ = keepCoalescing;
  return startConnect(false, kConnectingByName);
}

bool PlatformTcpConnection::connectToAddress(const SocketAddress& address, const char* host,
                                             int port, bool keepCoalescing) {
  if (state() != kClosed) return false;
  host_.assignCString(host ? host : "");
  port_ = port;
  keepCoalescing_ = keepCoalescing;
  target_ = address;
  return startConnect(true, kConnectingToAddress);
}

bool PlatformTcpConnection::startConnect(bool toAddress, int newState) {
  if (connectThread_.isRunning()) return false;
  auto job = std::make_shared<ConnectJob>();
  job->host = host_;
  job->port = port_;
  job->keepCoalescing = keepCoalescing_;
  job->toAddress = toAddress;
  job->target = target_;
  job->hold = connectHold();
  job->stage = connectStage();
  job_ = job;
  setState(newState, false);
  setFinished(false);
  auto* holder = new std::shared_ptr<ConnectJob>(job);
  if (!connectThread_.start(&PlatformTcpConnection::connectBody, holder, kThreadPriorityNormal,
                            nullptr, nullptr)) {
    delete holder;
    job->pendingState = kClosed;
    job->hold.reset();
    job->done = true;
  }
  return true;
}

void PlatformTcpConnection::connectBody(void* p) {
  std::unique_ptr<std::shared_ptr<ConnectJob>> holder(static_cast<std::shared_ptr<ConnectJob>*>(p));
  ConnectJob& j = **holder;
  j.connectStart.store(getTimerMilliseconds());
  bool ok;
  if (j.toAddress) {
    ok = j.socket.connectToAddress(j.target, j.keepCoalescing);
  } else {
    const bool coalesce = j.keepCoalescing && !legacyCoalescingSwitch(nullptr);
    ok = j.socket.connectToHost(j.host.text() ? j.host.text() : "", j.port, coalesce);
    if (ok) j.target = j.socket.remoteAddress();
  }
  if (ok) ok = j.socket.setNonBlocking();
  if (ok && j.stage && !j.socket.aborted()) ok = j.stage->run(j.socket, j.host);
  if (!ok || j.socket.aborted()) {
    j.socket.close();
    ok = false;
  }
  if (j.stage) j.stage->endOnThread();
  j.pendingState.store(ok ? kConnected : kClosed);
  // The hold goes last: once it has gone the result must already show.
  j.done.store(true);
  j.hold.reset();
}

bool PlatformTcpConnection::connectStartKnown() const {
  return job_->connectStart.load() >= 0;
}

bool PlatformTcpConnection::releasable() const {
  return closed() && job_->done.load();
}

void PlatformTcpConnection::waitForWork(int32_t, int32_t) {
  if (job_->done.load()) setFinished(true);
}

void PlatformTcpConnection::applyConnectResult() {
  const int pending = job_->pendingState.exchange(-1);
  if (job_->done.load()) setFinished(true);
  if (pending < 0) return;
  // An attempt given up here (time-out or close) stays given up: a connect
  // that completed before the close reached the thread must not reopen the
  // closed connection and report success after its failure.
  if (state() == kClosed) return;
  if (pending == kConnected && !acceptConnect()) {
    if (state() == kClosed) return;
    setState(kClosed, false);
    return;
  }
  if (pending == kConnected) {
    target_ = job_->target;
    if (state() == kConnectingByName) setState(kConnectingToAddress, false);
  }
  setState(pending, false);
}

void PlatformTcpConnection::poll() {
  applyConnectResult();
  const int s = state();
  if (s == kConnectingByName || s == kConnectingToAddress) {
    // The counter wraps at 2^31, so the elapsed time is taken modulo 2^31;
    // adding the time-out to the start could also overflow.
    const int64_t start = job_->connectStart.load();
    const uint32_t elapsed = uint32_t(getTimerMilliseconds() - int32_t(start)) & 0x7FFFFFFFu;
    if (start >= 0 && connectThread_.isRunning() && elapsed > uint32_t(kConnectTimeoutMs)) {
      setState(kClosed, false);
    }
    return;
  }
  if (s != kConnected) return;
  PlatformStreamSocket& socket = job_->socket;
  if (socket.pendingError() == -1) {
    closeSocket();
    setState(kClosed, false);
    return;
  }
  flush();
  if (state() != kConnected || readPaused()) return;
  const int readable = socket.pollReadable();
  if (readable < 0) {
    onData(true, nullptr, 0);
  } else if (readable > 0 || inputBuffered()) {
    MessageTargetOwner* o = owner();
    const size_t size = (o && o->governingMovieVersion() <= 8) ? 1024 : 65536;
    // Not cleared: only the bytes the read returns are used.
    const std::unique_ptr<uint8_t[]> buffer(new uint8_t[size]);
    const long n = receiveRaw(buffer.get(), size);
    if (n == kWouldBlock) return;
    if (n >= 1) {
      onData(false, buffer.get(), n);
    } else {
      closeSocket();
      setState(kClosed, false);
    }
  }
}

long PlatformTcpConnection::receiveRaw(void* buffer, size_t size) {
  return job_->socket.receive(buffer, size);
}

PlatformStreamSocket& PlatformTcpConnection::streamSocket() const {
  return job_->socket;
}

ConnectStage* PlatformTcpConnection::currentStage() const {
  return job_->stage.get();
}

bool PlatformTcpConnection::connectThreadDone() const {
  return job_->done.load();
}

long PlatformTcpConnection::sendRaw(const void* data, size_t count) {
  return job_->socket.send(data, count);
}

void PlatformTcpConnection::closeSocket() {
  ConnectJob& j = *job_;
  j.socket.setAbort(true);
  // While the connect thread runs it owns the descriptor: it sees the abort
  // within one wait slice and closes it itself, so this thread never closes
  // a descriptor number that may be reused under the other one.
  if (!j.done.load())
    j.socket.shutdownBoth();
  else
    j.socket.close();
}

int PlatformTcpConnection::waitableDescriptor() const {
  return state() == kConnected && job_->done.load() ? job_->socket.descriptor() : -1;
}

bool PlatformTcpConnection::peerAddress(GlintString& text, int& port) const {
  return job_->socket.peerAddress(text, port);
}

bool PlatformTcpConnection::localAddress(GlintString& text, int& port) const {
  return job_->socket.localAddress(text, port);
}

int PlatformTcpConnection::localPort() const {
  return job_->socket.localPort();
}
int PlatformTcpConnection::peerPort() const {
  return job_->socket.peerPort();
}

// ----------------------------------------------------------------- servicing

void serviceSocketConnections(AsyncMessageTargetList& list, MessageTargetOwner* player) {
  std::vector<uint64_t> ids;
  bool stopping = false;
  list.forEachOf(player, [&](AsyncMessageTarget* t) {
    if (t->closed()) return true;
    TargetCompanion* companion = t->companion();
    AsyncMessageTarget* target = companion ? companion->connectionTarget() : nullptr;
    auto* connection = dynamic_cast<PlatformTcpConnection*>(target);
    if (!connection) return true;
    MessageTargetOwner* owner = connection->owner();
    if (!owner || owner->isStopping()) {
      stopping = true;
      return false;
    }
    if (!owner->isInsideScript()) ids.push_back(connection->id());
    return true;
  });
  if (stopping) return;
  for (uint64_t id : ids) {
    // Looked up again: an earlier poll's events may have closed it.
    auto* connection = dynamic_cast<PlatformTcpConnection*>(list.find(id));
    if (connection) connection->poll();
  }
}

}  // namespace tq
