/*
 * Runs a TLS client over a platform socket with OpenSSL. `run` builds the context, ties it to the
 * socket through a custom BIO, shakes hands and records an outcome; only then do `read`, `write`
 * and `pending` work, until `shutdown`. Two callbacks steer the certificate check: one adds this
 * session's intermediates to the peer's chain, the other sorts each error into fatal or unknown
 * signer. An unknown signer still completes the handshake and leaves the decision to the caller.
 */
#include "netbase/socket/tls_session.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <cerrno>
#include <mutex>

#include "netbase/url/ip_address.h"

namespace tq {

// Folds OpenSSL's verify errors into the outcome codes. The grouping decides more than the report:
// `verify` lets the handshake go on for the unknown signer group alone, so moving an error into
// that group makes it one a user can accept. Errors not listed count as an invalid certificate and
// end the handshake.
int32_t tlsOutcomeForVerifyError(long e) {
  switch (e) {
    case X509_V_OK:
      return kTlsOk;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CRL_HAS_EXPIRED:
      return kTlsCertExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CRL_NOT_YET_VALID:
      return kTlsNotYetValid;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
    case X509_V_ERR_EMAIL_MISMATCH:
      return kTlsPrincipalMismatch;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return kTlsUnknownSigner;
    case X509_V_ERR_CERT_REVOKED:
      return kTlsCertRevoked;
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
      return kTlsUntrustedSigners;
    default:
      return kTlsCertInvalid;
  }
}

namespace {

constexpr int kVerifyDepth = 16;

// A BIO over the platform socket, so every read and write goes through its
// descriptor guard.
int tlsBioWrite(BIO* bio, const char* data, int length) {
  // The retry flag tells OpenSSL to report "want write" rather than a failure. Clearing `errno`
  // first keeps a value left by an earlier call from passing for a retry.
  auto* socket = static_cast<PlatformStreamSocket*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  errno = 0;
  const long n = socket->send(data, size_t(length));
  if (n >= 0) return int(n);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_write(bio);
  return -1;
}

int tlsBioRead(BIO* bio, char* buffer, int size) {
  auto* socket = static_cast<PlatformStreamSocket*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  errno = 0;
  const long n = socket->receive(buffer, size_t(size));
  if (n >= 0) return int(n);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_read(bio);
  return -1;
}

long tlsBioCtrl(BIO*, int command, long, void*) {
  // Nothing is buffered here, so a flush succeeds at once; the handshake would fail if it answered
  // 0.
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

BIO_METHOD* socketBioMethod() {
  // Built once, on first use, and shared by every session.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tq platform socket");
    BIO_meth_set_write(m, tlsBioWrite);
    BIO_meth_set_read(m, tlsBioRead);
    BIO_meth_set_ctrl(m, tlsBioCtrl);
    BIO_meth_set_create(m, [](BIO* b) {
      // A BIO not marked as initialised refuses reads and writes.
      BIO_set_init(b, 1);
      return 1;
    });
    return m;
  }();
  return method;
}

X509* certificateFromDer(const std::vector<uint8_t>& der) {
  const unsigned char* p = der.data();
  X509* x = d2i_X509(nullptr, &p, long(der.size()));
  // The parser moves `p` past what it read. Bytes left over mean the input is not exactly one
  // certificate, so a 900-byte certificate in a 901-byte vector is refused. The caller owns the
  // result.
  if (x && p != der.data() + der.size()) {
    X509_free(x);
    return nullptr;
  }
  return x;
}

}  // namespace

// Holds the OpenSSL objects of one session, so that each early return in `run` leaves the clean-up
// to the destructor.
struct TlsSession::Impl {
  SSL_CTX* context = nullptr;
  SSL* ssl = nullptr;
  STACK_OF(X509)* intermediates = nullptr;  // owns its certificates
  STACK_OF(X509)* merged = nullptr;         // the peer's chain and ours, shallow
  int32_t firstFailure = 0;
  bool unknownSigner = false;

  ~Impl() {
    if (ssl) SSL_free(ssl);
    if (context) SSL_CTX_free(context);
    // Frees only the list: its certificates belong to the peer's chain and to `intermediates`,
    // which is freed with its contents.
    if (merged) sk_X509_free(merged);
    if (intermediates) sk_X509_pop_free(intermediates, X509_free);
  }

  // Records what is wrong with the chain. An unknown signer lets the
  // handshake go on (the user may accept it); anything else ends it.
  static int verify(int ok, X509_STORE_CTX* store) {
    if (ok) return 1;
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* self = ssl ? static_cast<Impl*>(SSL_get_app_data(ssl)) : nullptr;
    // Without the session there is nowhere to record the error, so the check fails.
    if (!self) return 0;
    const int32_t code = tlsOutcomeForVerifyError(X509_STORE_CTX_get_error(store));
    if (code == kTlsUnknownSigner) {
      self->unknownSigner = true;
      return 1;
    }
    if (self->firstFailure == 0) self->firstFailure = code;
    return 0;
  }

  // The chain check with this connection's intermediates beside the peer's.
  static int verifyChain(X509_STORE_CTX* store, void* arg) {
    // Appends our intermediates to a copy of the peer's list, so a server that sends an incomplete
    // chain can still verify. They help build the path but are not trust anchors. The store
    // context does not take ownership of the merged list, which is why it is kept in the session
    // until the next check or the destructor.
    auto* self = static_cast<Impl*>(arg);
    if (self->intermediates && sk_X509_num(self->intermediates) > 0) {
      STACK_OF(X509)* peer = X509_STORE_CTX_get0_untrusted(store);
      if (self->merged) sk_X509_free(self->merged);
      self->merged = peer ? sk_X509_dup(peer) : sk_X509_new_null();
      if (!self->merged) return 0;
      for (int i = 0; i < sk_X509_num(self->intermediates); ++i)
        sk_X509_push(self->merged, sk_X509_value(self->intermediates, i));
      X509_STORE_CTX_set0_untrusted(store, self->merged);
    }
    return X509_verify_cert(store);
  }
};

TlsSession::TlsSession(TlsSettings settings) : settings_(std::move(settings)), impl_(std::make_unique<Impl>()) {}

TlsSession::~TlsSession() = default;

void TlsSession::releaseThreadState() {
  // The library frees a thread's state as the thread exits, but only while
  // its clean-up at process exit has not run yet.
  OPENSSL_thread_stop();
}

// Returns true for an unknown signer as well, so the caller must also look at `outcome()` before
// using the connection. Call it once per session: the context and the connection made here are
// freed only with the session. After a failure `established_` stays false and reads and writes
// answer -1.
bool TlsSession::run(PlatformStreamSocket& socket, const GlintString& hostText) {
  Impl& m = *impl_;
  auto fail = [&](int32_t code) {
    outcome_.store(code);
    return false;
  };
  const std::string host = hostText.text() ? hostText.text() : "";
  if (!settings_.supported || host.empty()) return fail(kTlsNotAvailable);
  m.context = SSL_CTX_new(TLS_client_method());
  if (!m.context) return fail(kTlsApiFailure);
  SSL_CTX* ctx = m.context;
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) return fail(kTlsNotAvailable);
  const int located = settings_.caFile.empty()
                          ? SSL_CTX_set_default_verify_paths(ctx)
                          : SSL_CTX_load_verify_locations(ctx, settings_.caFile.c_str(), nullptr);
  if (located != 1) return fail(kTlsNotAvailable);
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  for (const auto& der : settings_.extraAnchors) {
    X509* x = certificateFromDer(der);
    if (!x) return fail(kTlsCertApiError);
    const int added = X509_STORE_add_cert(store, x);
    // The store holds its own reference, so ours is dropped whether or not the add worked.
    X509_free(x);
    if (added != 1) return fail(kTlsCertApiError);
  }
  if (!settings_.extraIntermediates.empty()) {
    m.intermediates = sk_X509_new_null();
    if (!m.intermediates) return fail(kTlsApiFailure);
    for (const auto& der : settings_.extraIntermediates) {
      X509* x = certificateFromDer(der);
      if (!x) return fail(kTlsCertApiError);
      sk_X509_push(m.intermediates, x);
    }
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &Impl::verify);
  SSL_CTX_set_verify_depth(ctx, kVerifyDepth);
  SSL_CTX_set_cert_verify_callback(ctx, &Impl::verifyChain, &m);
  // Partial writes let `write` take less than it was given, and a retry may pass the remaining
  // data from another address.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

  m.ssl = SSL_new(ctx);
  if (!m.ssl) return fail(kTlsApiFailure);
  SSL* ssl = m.ssl;
  // Lets `verify` find its way back from the connection to this session.
  SSL_set_app_data(ssl, &m);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  std::string name = host;
  // An IPv6 host may come in brackets: "[::1]" becomes "::1", the form the address check needs.
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  IpAddress literal;
  if (literal.parse(name.c_str(), int32_t(name.size()), false)) {
    // An address is checked against the certificate's IP addresses, and
    // is never sent as a server name.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) return fail(kTlsNotAvailable);
  } else {
    // The first call sets the name the certificate must match, the second the name sent to the
    // server so it can choose its certificate.
    if (SSL_set1_host(ssl, name.c_str()) != 1) return fail(kTlsNotAvailable);
    if (SSL_set_tlsext_host_name(ssl, name.c_str()) != 1) return fail(kTlsNotAvailable);
  }
  BIO* bio = BIO_new(socketBioMethod());
  if (!bio) return fail(kTlsApiFailure);
  // The BIO only borrows the socket, which must stay alive while the session uses it; the BIO
  // itself passes to `ssl` below.
  BIO_set_data(bio, &socket);
  SSL_set_bio(ssl, bio, bio);

  for (;;) {
    if (socket.aborted()) return fail(kTlsNoConnection);
    // `SSL_get_error` also looks at the thread's error queue, so an old entry would be taken for a
    // failure of this call.
    ERR_clear_error();
    const int r = SSL_connect(ssl);
    if (r == 1) break;
    const int e = SSL_get_error(ssl, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      // Waits in slices, so a close from the main thread (which shuts the
      // socket down and sets its abort flag) ends the handshake soon.
      pollfd p{socket.descriptor(), short(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
      if (::poll(&p, 1, 100) < 0 && errno != EINTR) return fail(kTlsNoConnection);
      continue;
    }
    // The recorded certificate error goes first, since OpenSSL reports it as a general protocol
    // failure: an expired certificate would otherwise show as `kTlsHandshakeFailed`.
    if (m.firstFailure) return fail(m.firstFailure);
    if (socket.aborted()) return fail(kTlsNoConnection);
    return fail(e == SSL_ERROR_SYSCALL || e == SSL_ERROR_ZERO_RETURN ? kTlsNoConnection : kTlsHandshakeFailed);
  }
  if (X509* peer = SSL_get1_peer_certificate(ssl)) {
    // The first call only measures. The second writes and moves `out` along, hence the separate
    // pointer.
    const int n = i2d_X509(peer, nullptr);
    if (n > 0) {
      peerCertificate_.resize(size_t(n));
      unsigned char* out = peerCertificate_.data();
      i2d_X509(peer, &out);
    }
    X509_free(peer);
  }
  // Whatever the callbacks let through, the final result must agree.
  const long verdict = SSL_get_verify_result(ssl);
  const int32_t code = tlsOutcomeForVerifyError(verdict);
  if (m.firstFailure) return fail(m.firstFailure);
  if (code != kTlsOk && code != kTlsUnknownSigner) return fail(code);
  // Stored before `established_`, so a thread that sees the session established also sees its
  // outcome.
  outcome_.store(m.unknownSigner || code == kTlsUnknownSigner ? kTlsUnknownSigner : kTlsOk);
  established_.store(true);
  return true;
}

void TlsSession::acceptUnknownSigner() {
  // Only an unknown signer can turn into success; any other outcome, such as an expired
  // certificate, stays as it is.
  int32_t expected = kTlsUnknownSigner;
  outcome_.compare_exchange_strong(expected, kTlsOk);
}

// Answers the byte count, `kWouldBlock` when the socket must be waited for, 0 when the peer ended
// TLS properly, and -1 for any other failure or a session not established.
long TlsSession::read(void* buffer, size_t size) {
  if (!established_.load() || !impl_->ssl) return -1;
  size_t got = 0;
  ERR_clear_error();
  if (SSL_read_ex(impl_->ssl, buffer, size, &got) == 1) return long(got);
  switch (SSL_get_error(impl_->ssl, 0)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      return PlatformTcpConnection::kWouldBlock;
    case SSL_ERROR_ZERO_RETURN:
      return 0;
    default:
      return -1;
  }
}

// Answers 0, not `kWouldBlock`, when nothing could be written yet; the caller waits and tries
// again with the same data. The count may be less than `size`.
long TlsSession::write(const void* data, size_t size) {
  if (!established_.load() || !impl_->ssl) return -1;
  size_t written = 0;
  ERR_clear_error();
  if (SSL_write_ex(impl_->ssl, data, size, &written) == 1) return long(written);
  const int e = SSL_get_error(impl_->ssl, 0);
  return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ? 0 : -1;
}

bool TlsSession::pending() const {
  // Bytes already decrypted no longer show on the descriptor, so a caller must ask here before it
  // polls, or it could wait for data it already has.
  return established_.load() && impl_->ssl && SSL_pending(impl_->ssl) > 0;
}

void TlsSession::shutdown() {
  // The exchange lets only the first call through, and later reads and writes answer -1. The
  // closing alert is sent without waiting for the peer's.
  if (!established_.exchange(false) || !impl_->ssl) return;
  ERR_clear_error();
  SSL_shutdown(impl_->ssl);
}

}  // namespace tq
