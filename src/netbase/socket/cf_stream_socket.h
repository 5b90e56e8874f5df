#pragma once
// The byte stream of a media connection (TCP, optionally TLS) with the
// blocking-looking reads its owner's threads expect: a read waits in 20 ms
// steps while the connection opens and answers 0 (after 20 ms) when nothing
// has arrived. Every operation takes the socket's lock; `close` from
// another thread ends a connect or a wait.
//
// TLS runs over OpenSSL with the same verification as every secure socket
// (tls_session.h): chain, validity and host name, never an exception.
// Starting TLS on an open socket (after a proxy tunnel) is not available.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "netbase/socket/tls_session.h"
#include "platform/net/sockets.h"

namespace tq {

class CFStreamSocket {
 public:
  // openSecure's answer when the TLS stream is up.
  static constexpr int32_t kSecureOpen = 10;

  CFStreamSocket() = default;
  ~CFStreamSocket();
  CFStreamSocket(const CFStreamSocket&) = delete;
  CFStreamSocket& operator=(const CFStreamSocket&) = delete;

  bool open(const std::string& host, int32_t port);
  // 10 when the TLS stream opened, 0 otherwise (`outcome` tells why).
  int32_t openSecure(const std::string& host, int32_t port, TlsSettings settings = {});
  int32_t upgradeToSecure() { return 0; }
  // Bytes read, 0 when none arrived (after 20 ms), -1 at the end or on
  // failure.
  int32_t read(uint8_t* buffer, int32_t size);
  // Bytes written, 0 when the stream takes none now, -1 on failure.
  int32_t write(const uint8_t* bytes, int32_t length);
  bool close();

  bool secure = false;  // the owner's flag
  int32_t tlsOutcome() const { return tls_ ? tls_->outcome() : kTlsNoConnection; }

 private:
  std::recursive_mutex lock_;
  std::unique_ptr<PlatformStreamSocket> socket_;
  std::unique_ptr<TlsSession> tls_;
  std::atomic<PlatformStreamSocket*> opening_{nullptr};
};

}  // namespace tq
