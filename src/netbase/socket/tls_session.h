#pragma once
// The TLS client session of a secure socket, over OpenSSL. The handshake
// runs on the connection's connect thread (a ConnectStage); reads, writes
// and the close run on the main thread once the connect has been applied,
// and never wait: a record that has arrived in part is read in a later
// service pass.
//
// The server is always verified: its chain against the system's
// authorities or the configured CA file, plus the anchors and
// intermediates given for this connection only, and its name against the
// host that was asked for (an IP literal against the certificate's IP
// addresses). TLS 1.2 is the oldest protocol offered.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/tcp_connection.h"

namespace tq {

// Outcome codes of a handshake, as the script's SecureSocket reports them.
enum TlsOutcome : int32_t {
  kTlsOk = 0,
  kTlsNotAvailable = 1,
  kTlsNoConnection = 2,
  kTlsHandshakeFailed = 3,
  kTlsApiFailure = 4,
  kTlsCertExpired = 5,
  kTlsPrincipalMismatch = 6,
  kTlsUntrustedSigners = 7,
  kTlsCertRevoked = 8,
  kTlsCertInvalid = 9,
  kTlsInvalidChain = 10,
  kTlsNotYetValid = 11,
  kTlsCertApiError = 12,
  // The chain ends in an authority nobody here trusts (a self-signed
  // server): the handshake completes and the user may accept it, once.
  kTlsUnknownSigner = 13,
};

struct TlsSettings {
  bool supported = true;      // false: outcome 1 without a handshake
  std::string caFile;         // empty: the system's authorities
  std::vector<std::vector<uint8_t>> extraAnchors;        // DER, trusted
  std::vector<std::vector<uint8_t>> extraIntermediates;  // DER
};

// The outcome for an OpenSSL certificate verification error.
int32_t tlsOutcomeForVerifyError(long verifyError);

class TlsSession final : public ConnectStage {
 public:
  explicit TlsSession(TlsSettings settings);
  ~TlsSession() override;

  // Connect thread: the handshake over the non-blocking socket. True when
  // the outcome is 0 or 13 (the session is then kept).
  bool run(PlatformStreamSocket& socket, const GlintString& host) override;
  // Connect thread, once it is done with TLS: frees what the library keeps
  // for this thread (its error queue), which the thread's own exit would
  // free only later.
  void endOnThread() override { releaseThreadState(); }
  // The same for any thread that ran a session and makes no further TLS
  // calls (a policy file's load).
  static void releaseThreadState();

  int32_t outcome() const { return outcome_.load(); }
  // The user accepted an unknown signer: the outcome becomes 0.
  void acceptUnknownSigner();
  // Main thread, after the connect was applied.
  bool established() const { return established_.load(); }
  long read(void* buffer, size_t size);  // PlatformTcpConnection::receiveRaw's answers
  long write(const void* data, size_t size);  // bytes taken, 0 when it would block, -1 error
  bool pending() const;
  // Sends the close notice (without waiting for the answer) and ends the
  // session.
  void shutdown();
  // The server's certificate (DER), empty before a handshake got it.
  const std::vector<uint8_t>& peerCertificate() const { return peerCertificate_; }

  struct Impl;

 private:
  TlsSettings settings_;
  std::unique_ptr<Impl> impl_;
  std::atomic<int32_t> outcome_{kTlsNoConnection};
  std::atomic<bool> established_{false};
  std::vector<uint8_t> peerCertificate_;
};

}  // namespace tq
