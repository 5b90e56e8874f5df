// SecureSocket's script half: a Socket without a host at construction
// (refused where TLS is not available) and the certificate status text of
// the handshake's outcome.
#include "bodies/SecureSockets.bodies.h"
#include "api/glint/net/SecureSocket.h"
#include "api/glint/net/Socket.h"
#include "SecureSockets.native.h"
#include "vm/core/model/toplevel.h"

namespace api::impl {

using api::glint_net::SecureSocket;

// Builds a secure socket unconnected and puts the handshake's numeric result into words. The
// native half stores the result and a flag saying it arrived; the status getter reads the flag
// first and only then the code.
void SecureSocket_ctor(pc::FrameOf<SecureSocket>& f, NN<SecureSocket> self) {
  // Tested before the base is constructed, so a refusal comes before any socket setup.
  if (!natives::secureSocketsSupported(f.toplevel()->core())) f.toplevel()->throwIllegalOperationError(2014);
  f.superConstruct<api::glint_net::Socket>(self, static_cast<String*>(nullptr), int32_t(0));
}

String* SecureSocket_connectionResultToCertStatus(pc::FrameOf<SecureSocket>& f, NN<SecureSocket> self,
                                                  uint32_t result) {
  const char* text;
  switch (result) {
    case 0: text = "trusted"; break;
    case 5: text = "expired"; break;
    case 6: text = "principalMismatch"; break;
    case 7: text = "untrustedSigners"; break;
    case 8: text = "revoked"; break;
    case 10: text = "invalidChain"; break;
    case 11: text = "notYetValid"; break;
    // Codes without a text of their own, such as 9, land here.
    default: text = "invalid"; break;
  }
  return f.core()->internStringUTF8(text);
}

String* SecureSocket_get_serverCertificateStatus(pc::FrameOf<SecureSocket>& f, NN<SecureSocket> self) {
  // The stored code starts at 0, which would read "trusted" before any handshake had ended.
  if (!self.getConnectionResultSet()) return f.core()->internStringUTF8("unknown");
  return self.connectionResultToCertStatus(self.getConnectionResult());
}

}  // namespace api::impl
