#pragma once
// The narrow face of the crypto adapter that the instance, the handshake and
// the sessions call. It names only what this layer needs (packet protection
// with a session's keys or the default keys, random bytes, SHA-256, the own
// certificate, the key components of the two keying roles), so the instance
// can be driven by the full adapter or by a test double. The bridge from the
// full adapter is `CryptoAdapterBridge` (crypto_bridge.h) once that adapter
// is in the folder.
//
// Keys are opaque here: a null `SessionKeys*` always selects the default
// keys. Certificates travel as their wire bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tq::rtmfp {

class SessionKeys;

using Bytes = std::vector<uint8_t>;

class SessionCrypto {
 public:
  virtual ~SessionCrypto() = default;

  // True when the default packet key was given at construction: without it
  // no startup packet can be read or written, so the instance is not made.
  virtual bool hasDefaultKey() const = 0;

  // Packet protection: `plain` has room for 15 bytes of padding after
  // `length`; `out` room for the padded body plus 32 bytes.
  virtual bool encryptPacket(SessionKeys* keys, uint8_t* plain, size_t length, uint8_t* out,
                             size_t* outLength) = 0;
  // `*outLength` holds the capacity of `out` on entry.
  virtual bool decryptPacket(SessionKeys* keys, const uint8_t* body, size_t length, uint8_t* out,
                             size_t* outLength) = 0;

  virtual bool randomBytes(uint8_t* out, size_t count) = 0;
  virtual size_t hashLength() const { return 32; }
  virtual bool hash(const uint8_t* bytes, size_t count, uint8_t* out) = 0;

  // Identity.
  virtual Bytes ownCertificate() = 0;
  virtual bool parseCertificate(const uint8_t* bytes, size_t count) = 0;
  // Byte-wise order of the own certificate against `bytes` (shorter first on
  // a common prefix): -1, 0 or 1.
  virtual int compareWithOwnCertificate(const uint8_t* bytes, size_t count) = 0;
  virtual bool endpointAddressesMe(const uint8_t* discriminator, size_t count) = 0;
  virtual bool endpointMatches(const uint8_t* discriminator, size_t count, const Bytes& certificate) = 0;
  virtual Bytes peerIdOf(const Bytes& certificate) = 0;

  // Keying. Every failure answers false with no keys handed out.
  virtual bool makeInitiatorComponent(const Bytes& farCertificate, SessionKeys** keys,
                                      Bytes* component) = 0;
  virtual bool makeResponderComponent(const Bytes& farCertificate, const Bytes& initiatorComponent,
                                      SessionKeys** keys, Bytes* component) = 0;
  virtual bool finishInitiatorKeys(SessionKeys* keys, const Bytes& responderComponent,
                                   const Bytes& responderCertificate) = 0;
  virtual void releaseKeys(SessionKeys* keys) = 0;
  // A session's near or far nonce (at most capacity bytes; the full length
  // for a null buffer); 0 when the keys have none.
  virtual size_t nonceOf(SessionKeys* keys, bool near, uint8_t* out, size_t capacity) {
    (void)keys, (void)near, (void)out, (void)capacity;
    return 0;
  }
  // Peer groups: the keyed digest (HMAC-SHA-256) that proves a group key,
  // and the 32-byte ring address of a peer id. False when not offered.
  virtual bool keyedDigest(const uint8_t* key, size_t keyLength, const uint8_t* message, size_t length,
                           uint8_t out[32]) {
    (void)key, (void)keyLength, (void)message, (void)length, (void)out;
    return false;
  }
  virtual bool ringAddressOf(const uint8_t* bytes, size_t count, uint8_t out[32]) {
    return hashLength() == 32 && hash(bytes, count, out);
  }
  // The wire keeps accept-all signatures: one byte 0x58, always verified.
  virtual Bytes sign(const uint8_t*, size_t) { return Bytes{0x58}; }
};

}  // namespace tq::rtmfp
