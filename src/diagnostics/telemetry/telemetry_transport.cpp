/*
 * Carries a telemetry session's bytes over one TCP socket and turns the socket's events into calls
 * on the listener and the owner. Transport and socket point at each other, and either may go
 * first: close() detaches the socket before closing it, and a socket freed while still attached
 * reports socketGone(). Outgoing bytes are appended to the socket's buffer and flushed at once,
 * with the time spent summed on the socket until takeTransmitTime() collects it.
 */
#include "diagnostics/telemetry/telemetry_transport.h"

#include <chrono>
#include <thread>

#include "platform/net/tcp_connection.h"
#include "platform/time/clock.h"

namespace tq {

class TelemetrySocket final : public PlatformTcpConnection {
 public:
  TelemetrySocket(MessageTargetOwner* player, TcpTelemetryTransport* transport)
      : PlatformTcpConnection(player), transport_(transport) {}
  // The player's teardown may end its targets first: the transport then
  // forgets the socket instead of reaching a freed one.
  ~TelemetrySocket() override {
    // After detach() this is skipped, so an old socket freed late can't clear the pointer to its
    // successor.
    if (transport_) transport_->socketGone();
  }
  void detach() { transport_ = nullptr; }
  // The send step, timed.
  void timedFlush() {
    uint64_t before = monotonicMicroseconds();
    flush();
    transmitMicros += monotonicMicroseconds() - before;
  }
  uint64_t transmitMicros = 0;

 protected:
  void onConnectResult(bool failed) override {
    if (transport_) transport_->socketConnected(failed);
  }
  void onClosed() override {
    if (transport_) transport_->socketClosed();
  }
  void onData(bool error, const uint8_t* data, long count) override {
    if (transport_) transport_->socketData(error, data, count);
  }

 private:
  TcpTelemetryTransport* transport_;
};

TcpTelemetryTransport::TcpTelemetryTransport(MessageTargetOwner* player, std::string host, int port)
    : player_(player), host_(std::move(host)), port_(port) {}

TcpTelemetryTransport::~TcpTelemetryTransport() { close(); }

bool TcpTelemetryTransport::connect() {
  close();
  socket_ = new TelemetrySocket(player_, this);
  // True means only that the attempt has begun; connected_ stays false until
  // socketConnected(false) arrives.
  if (!socket_->connectToHost(host_.c_str(), port_, false)) {
    close();
    return false;
  }
  return true;
}

void TcpTelemetryTransport::close() {
  if (TelemetrySocket* s = socket_) {
    // Cleared and detached before the state change, so events raised while closing reach neither
    // transport nor listener: a deliberate close reports no transportStopped().
    socket_ = nullptr;
    s->detach();
    if (s->state() != SocketConnection::kClosed) s->setState(SocketConnection::kClosed, true);
    s->close();  // the player's target list frees it
  }
  connected_ = false;
}

void TcpTelemetryTransport::send(const uint8_t* bytes, size_t length) {
  if (!socket_) return;
  socket_->appendBytes(bytes, length);
  socket_->timedFlush();
}

void TcpTelemetryTransport::flush() {
  if (socket_) socket_->timedFlush();
}

size_t TcpTelemetryTransport::memoryUsed() const {
  size_t n = host_.size() + 64;
  // The send buffer's blocks, as the process's socket memory counts them.
  if (socket_) n += static_cast<size_t>(socket_->bufferCapacity()) + sizeof(TelemetrySocket);
  return n;
}

uint64_t TcpTelemetryTransport::takeTransmitTime() {
  if (!socket_) return 0;
  uint64_t t = socket_->transmitMicros;
  socket_->transmitMicros = 0;
  return t;
}

void TcpTelemetryTransport::poll() {
  if (socket_) socket_->poll();
  // The owner is serviced even when there is no socket, or when the poll above has just lost it.
  if (owner()) owner()->transportPolled();
}

bool TcpTelemetryTransport::serviceUntil(int32_t budgetMs, bool (*ready)(TelemetryTransport&)) {
  // Real time: the player's clock may be a virtual one that stands still.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs);
  while (!ready(*this)) {
    // A budget of 0 returns here without a single poll; a negative one skips the time test.
    if (!socket_ || (budgetMs >= 0 && std::chrono::steady_clock::now() >= end)) return ready(*this);
    socket_->poll();
    // The poll may have dropped the socket or made `ready` true; otherwise the 1 ms sleep keeps
    // the wait from spinning.
    if (socket_ && !ready(*this)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

size_t TcpTelemetryTransport::pendingBytes() const {
  return socket_ ? static_cast<size_t>(socket_->bufferedBytes()) : 0;
}

void TcpTelemetryTransport::socketConnected(bool failed) {
  if (failed) {
    disconnected();
    return;
  }
  // Set first, so a listener that asks isConnected() during the call gets true.
  connected_ = true;
  if (listener()) listener()->transportConnected();
}

void TcpTelemetryTransport::socketClosed() { disconnected(); }

void TcpTelemetryTransport::socketGone() {
  socket_ = nullptr;
  connected_ = false;
}

void TcpTelemetryTransport::socketData(bool error, const uint8_t* data, long count) {
  if (error) {
    disconnected();
    return;
  }
  if (listener() && count > 0) listener()->transportReceived(data, static_cast<size_t>(count));
}

void TcpTelemetryTransport::disconnected() {
  // The owner hears first and may call close(), which clears socket_; the listener is then not
  // told.
  if (owner()) owner()->transportDisconnected();
  connected_ = false;
  if (socket_ && listener()) listener()->transportStopped();
}

}  // namespace tq
