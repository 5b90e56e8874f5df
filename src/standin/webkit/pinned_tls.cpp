/*
 * Carries one HTTP/1.1 exchange over a blocking OpenSSL connection that it opens and closes
 * itself. Both entry points go through Tls::open, which connects, shakes hands and hashes the
 * server's certificate; one stops there, while pinnedGet compares the hash before it sends its
 * request. The reply is read whole into memory, cut into head and body, and the body is then
 * unwrapped by its chunked or Content-Length framing.
 */
#include "standin/webkit/pinned_tls.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "standin/webkit/web_view.h"

namespace tq::standin::webkit {

namespace cfn = tq::standin::cfnetwork;

namespace {

struct Target {
  std::string host;
  int port = 443;
  std::string path = "/";
};

bool parseHttps(const std::string& url, Target* t) {
  if (urlScheme(url) != "https") return false;
  size_t start = url.find("://");
  if (start == std::string::npos) return false;
  start += 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  size_t colon = authority.rfind(':');
  if (colon != std::string::npos && authority.find(']') == std::string::npos) {
    t->port = std::atoi(authority.c_str() + colon + 1);
    authority.resize(colon);
  }
  if (authority.empty() || t->port <= 0 || t->port > 65535) return false;
  t->host = authority;
  if (end != std::string::npos) {
    std::string rest = url.substr(end);
    rest = rest.substr(0, rest.find('#'));
    t->path = rest.empty() || rest[0] != '/' ? "/" + rest : rest;
  }
  return true;
}

int connectTo(const std::string& host, int port) {
  std::string address;
  for (const std::string& entry : cfn::sharedSessionConfiguration().resolve) {
    std::string prefix = host + ":" + std::to_string(port) + ":";
    if (entry.compare(0, prefix.size(), prefix) == 0) address = entry.substr(prefix.size());
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string name = address.empty() ? host : address;
  if (getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) continue;
    // Ten seconds for each blocking read or write, set before connect so that on Linux the send
    // timeout bounds the connect as well.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    ::close(fd);
    // Back to -1, so that running out of addresses returns failure and not a closed descriptor.
    fd = -1;
  }
  freeaddrinfo(found);
  return fd;
}

struct Tls {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  int fd = -1;
  // Also cleans up after an open() that stopped halfway, hence the checks. The socket goes last:
  // SSL_shutdown still writes to it, and SSL_set_fd leaves closing it to this struct.
  ~Tls() {
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    if (ctx) SSL_CTX_free(ctx);
    if (fd >= 0) ::close(fd);
  }
  // The handshake without the library's verification: the caller compares
  // the leaf itself.
  bool open(const std::string& host, int port, LeafFingerprint* leaf) {
    fd = connectTo(host, port);
    if (fd < 0) return false;
    ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) return false;
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    ssl = SSL_new(ctx);
    if (!ssl) return false;
    SSL_set_fd(ssl, fd);
    // A server with several names picks its certificate by this one, so without it another site's
    // leaf could be hashed.
    SSL_set_tlsext_host_name(ssl, host.c_str());
    if (SSL_connect(ssl) != 1) return false;
    X509* cert = SSL_get1_peer_certificate(ssl);
    if (!cert) return false;
    unsigned char* der = nullptr;
    // With der null, i2d_X509 allocates the buffer itself, which is why it is released with
    // OPENSSL_free.
    int length = i2d_X509(cert, &der);
    X509_free(cert);
    if (length <= 0) return false;
    SHA256(der, static_cast<size_t>(length), leaf->data());
    OPENSSL_free(der);
    return true;
  }
};

// Starts at the first line break, so the status line is never taken for a header. Names match
// without regard to case, the first match wins, and a missing header reads as "".
std::string headerValue(const std::string& head, const char* name) {
  size_t n = std::strlen(name);
  size_t at = head.find("\r\n");
  while (at != std::string::npos && at + 2 < head.size()) {
    size_t start = at + 2;
    size_t end = head.find("\r\n", start);
    std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.size() > n && line[n] == ':' && strncasecmp(line.c_str(), name, n) == 0) {
      std::string v = line.substr(n + 1);
      v.erase(0, v.find_first_not_of(" \t"));
      return v;
    }
    at = end;
  }
  return "";
}

// For "5\r\nhello\r\n0\r\n\r\n" the size line gives 5, "hello" is appended, the line break after
// it is skipped, and the zero chunk ends the body. Input that runs out before a zero chunk is a
// cut-off reply and gives false. Trailers are ignored.
bool dechunk(const std::string& in, std::string* out) {
  size_t at = 0;
  while (at < in.size()) {
    size_t eol = in.find("\r\n", at);
    if (eol == std::string::npos) return false;
    size_t size = std::strtoul(in.substr(at, eol - at).c_str(), nullptr, 16);
    at = eol + 2;
    if (size == 0) return true;
    if (at + size > in.size()) return false;
    out->append(in, at, size);
    at += size + 2;
  }
  return false;
}

}  // namespace

bool readLeafFingerprint(const std::string& host, int port, LeafFingerprint* fingerprint) {
  Tls tls;
  return tls.open(host, port, fingerprint);
}

int pinnedGet(const std::string& url, const LeafFingerprint& pinned, size_t maxBytes, cfn::NSHTTPURLResponse* response,
              std::string* body) {
  Target t;
  if (!parseHttps(url, &t)) return kErrorBadURL;
  Tls tls;
  LeafFingerprint leaf{};
  if (!tls.open(t.host, t.port, &leaf)) return cfn::kErrorSecureConnectionFailed;
  // Compared before anything is written, so a server with another leaf never sees the request.
  if (leaf != pinned) return kErrorServerCertificateUntrusted;
  std::string request = "GET " + t.path + " HTTP/1.1\r\nHost: " + t.host +
                        (t.port == 443 ? "" : ":" + std::to_string(t.port)) +
                        "\r\nAccept: */*\r\nConnection: close\r\n\r\n";
  if (SSL_write(tls.ssl, request.data(), static_cast<int>(request.size())) <= 0) return cfn::kErrorNetworkConnectionLost;
  std::string raw;
  char buffer[16384];
  for (;;) {
    int n = SSL_read(tls.ssl, buffer, sizeof buffer);
    // A closed connection, a timeout and an error all end the loop alike; whether the body is
    // complete is judged below by its framing.
    if (n <= 0) break;
    raw.append(buffer, static_cast<size_t>(n));
    // The extra 256 KiB leaves room for headers and chunk framing; the body alone is held to
    // maxBytes at the end.
    if (raw.size() > maxBytes + 256 * 1024) return kErrorDataLengthExceedsMaximum;
  }
  size_t split = raw.find("\r\n\r\n");
  if (split == std::string::npos || raw.compare(0, 5, "HTTP/") != 0) return cfn::kErrorBadServerResponse;
  // Keeps the last header's line break, so each header line, the last included, ends in one.
  std::string head = raw.substr(0, split + 2);
  std::string rest = raw.substr(split + 4);
  size_t sp = head.find(' ');
  response->statusCode = sp == std::string::npos ? 0 : std::atoi(head.c_str() + sp + 1);
  response->url = url;
  response->headerLines = head.substr(head.find("\r\n") + 2);
  std::string location = headerValue(head, "Location");
  if (!location.empty()) response->redirectUrl = resolveUrl(url, location);
  std::string encoding = headerValue(head, "Transfer-Encoding");
  if (strcasecmp(encoding.c_str(), "chunked") == 0) {
    if (!dechunk(rest, body)) return cfn::kErrorNetworkConnectionLost;
  } else if (std::string length = headerValue(head, "Content-Length"); !length.empty()) {
    size_t n = std::strtoull(length.c_str(), nullptr, 10);
    if (n > rest.size()) return cfn::kErrorNetworkConnectionLost;
    *body = rest.substr(0, n);
  } else {
    *body = std::move(rest);
  }
  if (body->size() > maxBytes) return kErrorDataLengthExceedsMaximum;
  return 0;
}

}  // namespace tq::standin::webkit
