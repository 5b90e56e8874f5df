#pragma once
// What the view does when the URL session refuses a server's certificate:
// it reads the leaf the server shows (to put it to its delegate), and, once
// the delegate accepted that very certificate, fetches the page over TLS
// going on only when the server still shows that leaf (its SHA-256 over the
// DER bytes). Host names map to addresses as the URL session's shared
// configuration says, else through the resolver. Blocking; run on a thread
// of its own.
#include <array>
#include <cstdint>
#include <string>

#include "standin/cfnetwork/url_session.h"

namespace tq::standin::webkit {

using LeafFingerprint = std::array<uint8_t, 32>;

// False when no TLS handshake could be made.
bool readLeafFingerprint(const std::string& host, int port, LeafFingerprint* fingerprint);

// GET `url` (https) when the leaf is `pinned`. Answers 0 or an error code
// (kErrorServerCertificateUntrusted when the leaf differs, -1103 over
// `maxBytes`). Fills the status, header lines and redirect target.
int pinnedGet(const std::string& url, const LeafFingerprint& pinned, size_t maxBytes,
              cfnetwork::NSHTTPURLResponse* response, std::string* body);

}  // namespace tq::standin::webkit
