#pragma once
// The instance's crypto face over the library's `CryptoAdapter`: packet
// protection, hashing, random bytes, certificates (parsed on each use from
// their bytes) and the keying slots. The adapter's handed-out arrays are
// copied and given back to the small-block allocator at once.

#include "net/rtmfp/session/crypto_adapter.h"
#include "net/rtmfp/session/session_crypto.h"

#include <utility>
#include <vector>

namespace tq::rtmfp {

class CryptoAdapterBridge : public SessionCrypto {
 public:
  // One reference on the adapter is kept; null is allowed (then no default key).
  explicit CryptoAdapterBridge(CryptoAdapter* adapter);
  ~CryptoAdapterBridge() override;
  CryptoAdapter* adapter() const { return adapter_; }

  bool hasDefaultKey() const override { return adapter_ != nullptr; }
  bool encryptPacket(SessionKeys* keys, uint8_t* plain, size_t length, uint8_t* out, size_t* outLength) override;
  bool decryptPacket(SessionKeys* keys, const uint8_t* body, size_t length, uint8_t* out, size_t* outLength) override;
  bool randomBytes(uint8_t* out, size_t count) override;
  size_t hashLength() const override { return 32; }
  bool hash(const uint8_t* bytes, size_t count, uint8_t* out) override;
  Bytes ownCertificate() override;
  bool parseCertificate(const uint8_t* bytes, size_t count) override;
  int compareWithOwnCertificate(const uint8_t* bytes, size_t count) override;
  bool endpointAddressesMe(const uint8_t* discriminator, size_t count) override;
  bool endpointMatches(const uint8_t* discriminator, size_t count, const Bytes& certificate) override;
  Bytes peerIdOf(const Bytes& certificate) override;
  bool makeInitiatorComponent(const Bytes& farCertificate, SessionKeys** keys, Bytes* component) override;
  bool makeResponderComponent(const Bytes& farCertificate, const Bytes& initiatorComponent, SessionKeys** keys,
                              Bytes* component) override;
  bool finishInitiatorKeys(SessionKeys* keys, const Bytes& responderComponent,
                           const Bytes& responderCertificate) override;
  void releaseKeys(SessionKeys* keys) override;
  size_t nonceOf(SessionKeys* keys, bool near, uint8_t* out, size_t capacity) override {
    if (!keys) return 0;
    if (!out) return 32;
    return near ? adapter_->nearNonceOf(out, capacity, keys) : adapter_->farNonceOf(out, capacity, keys);
  }
  bool keyedDigest(const uint8_t* key, size_t keyLength, const uint8_t* message, size_t length,
                   uint8_t out[32]) override {
    return adapter_ && adapter_->hmac(key, keyLength, message, length, out);
  }
  bool ringAddressOf(const uint8_t* bytes, size_t count, uint8_t out[32]) override {
    if (!adapter_) return false;
    adapter_->ringAddressOf(bytes, count).toBytes(out);
    return true;
  }

 private:
  // One reference for the caller (give it back with releaseCertificate).
  // The few certificates of the openings under way are parsed once: a
  // handshake asks for the same ones several times.
  Certificate* parse(const Bytes& bytes);
  static constexpr size_t kCachedCertificates = 8;
  CryptoAdapter* adapter_;
  std::vector<std::pair<Bytes, Certificate*>> cache_;
};

}  // namespace tq::rtmfp
