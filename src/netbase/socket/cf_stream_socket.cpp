/*
 * Gives blocking-style callers a byte stream over a nonblocking socket, plain or through a
 * TlsSession. open publishes the connecting socket in opening_ and moves it to socket_ only on
 * success; openSecure then runs the handshake on it. read and write go through tls_ when it is set
 * and straight to the descriptor otherwise.
 */
#include "netbase/socket/cf_stream_socket.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include <chrono>
#include <thread>

#include "platform/text/glint_string.h"

namespace tq {

namespace {
constexpr int kStepMs = 20;
}

CFStreamSocket::~CFStreamSocket() { close(); }

bool CFStreamSocket::open(const std::string& host, int32_t port) {
  auto s = std::make_unique<PlatformStreamSocket>();
  // The connect runs without lock_, so close can reach the socket through opening_ and abort it.
  opening_.store(s.get());
  const bool ok = s->connectToHost(host, port, false) && s->setNonBlocking();
  opening_.store(nullptr);
  std::lock_guard<std::recursive_mutex> l(lock_);
  if (!ok) return false;
  socket_ = std::move(s);
  return true;
}

int32_t CFStreamSocket::openSecure(const std::string& host, int32_t port, TlsSettings settings) {
  if (!open(host, port)) return 0;
  std::lock_guard<std::recursive_mutex> l(lock_);
  // A close that ran between open's unlock and this lock leaves no socket.
  if (!socket_) return 0;
  tls_ = std::make_unique<TlsSession>(std::move(settings));
  // On failure tls_ stays set, so tlsOutcome can still give the reason.
  if (!tls_->run(*socket_, GlintString(host.c_str())) || tls_->outcome() != kTlsOk) {
    socket_->close();
    socket_.reset();
    return 0;
  }
  return kSecureOpen;
}

int32_t CFStreamSocket::read(uint8_t* buffer, int32_t size) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  if (!socket_ || size <= 0) return -1;
  long n;
  if (tls_) {
    n = tls_->read(buffer, size_t(size));
    if (n == PlatformTcpConnection::kWouldBlock) n = 0;
  } else {
    n = ::recv(socket_->descriptor(), buffer, size_t(size), 0);
    if (n == 0) return -1;  // the peer closed
    if (n < 0) n = (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
  }
  if (n > 0) return int32_t(n);
  if (n < 0) return -1;
  // Nothing yet: wait one step for bytes to arrive.
  pollfd p{socket_->descriptor(), POLLIN, 0};
  ::poll(&p, 1, kStepMs);
  // The answer is 0 even if poll saw bytes; the next call fetches them.
  return 0;
}

int32_t CFStreamSocket::write(const uint8_t* bytes, int32_t length) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  if (!socket_) return -1;
  if (tls_) {
    const long n = tls_->write(bytes, size_t(length));
    return n < 0 ? -1 : int32_t(n);
  }
  // MSG_NOSIGNAL turns a broken pipe into EPIPE instead of a fatal signal. A short send returns
  // its smaller count, and the caller still holds the rest.
  const long n = ::send(socket_->descriptor(), bytes, size_t(length), MSG_NOSIGNAL);
  if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
  return int32_t(n);
}

bool CFStreamSocket::close() {
  if (PlatformStreamSocket* s = opening_.load()) s->setAbort(true);
  std::lock_guard<std::recursive_mutex> l(lock_);
  if (tls_) tls_->shutdown();
  tls_.reset();
  if (socket_) socket_->close();
  socket_.reset();
  return true;
}

}  // namespace tq
