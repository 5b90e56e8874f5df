/*
 * Gives session tests a deterministic SessionCrypto with which two differently named instances can
 * open a session to each other. The name seeds the random stream and forms the certificate, so the
 * same calls give the same bytes in each run. The initiator makes a component, the responder
 * answers with its own and derives the key byte at once, and the initiator derives the same byte
 * when that answer arrives; until then its Keys are half filled and yield no nonce. Packets
 * without Keys use a fixed default byte. Keys objects leave as opaque SessionKeys pointers and
 * live until releaseKeys deletes them.
 */
#pragma once
// Test support: a stand-in crypto face with the real packet layout (a 2-byte
// checksum inside a body of 16-byte blocks, 0xFF padding) whose "cipher" is
// a keyed byte mask, and toy key components: both ends derive one key from
// the two components, so the session paths run without the key agreement.
// Certificates are "cert:" plus a name; the peer id is the SHA-256 of the
// certificate.

#include <cstring>
#include <string>

#include "net/rtmfp/session/session_crypto.h"
#include "net/rtmfp/support/crypto.h"

namespace tq::rtmfp {

class TestCrypto : public SessionCrypto {
 public:
  struct Keys {
    uint8_t key = 0;
    Bytes ownComponent;
    Bytes farComponent;
  };

  explicit TestCrypto(std::string name, bool withDefaultKey = true)
      : certificate_(Bytes{'c', 'e', 'r', 't', ':'}), haveDefaultKey_(withDefaultKey) {
    certificate_.insert(certificate_.end(), name.begin(), name.end());
    for (char c : name) next_ = next_ * 131 + uint8_t(c);
  }

  bool hasDefaultKey() const override { return haveDefaultKey_; }
  bool failRandom = false;
  uint64_t decryptCalls = 0;

  static Keys* asKeys(SessionKeys* keys) { return reinterpret_cast<Keys*>(keys); }

  // plain is padded in place, so its buffer needs room for up to 15 bytes beyond length. With
  // length 20 the padding runs to 30, and the two checksum bytes make a body of 32; a length of 14
  // needs none. outLength is the capacity on entry and the body size on success.
  bool encryptPacket(SessionKeys* keys, uint8_t* plain, size_t length, uint8_t* out, size_t* outLength) override {
    const uint8_t k = keys ? asKeys(keys)->key : kDefault;
    size_t padded = length;
    while ((padded + 2) % 16) plain[padded++] = 0xff;
    const uint16_t sum = internetChecksum(plain, padded);
    if (padded + 2 > *outLength) return false;
    out[0] = uint8_t(sum >> 8);
    out[1] = uint8_t(sum);
    std::memcpy(out + 2, plain, padded);
    for (size_t i = 0; i < padded + 2; ++i) out[i] ^= uint8_t(k + i * 7);
    *outLength = padded + 2;
    return true;
  }

  // Reverses encryptPacket's mask, whose byte i is k + 7i, hence k and k + 7 for the checksum. The
  // result keeps the 0xff padding: a 32-byte body yields 30 bytes. out is written before the
  // checksum is compared, so its contents mean nothing after a false.
  bool decryptPacket(SessionKeys* keys, const uint8_t* body, size_t length, uint8_t* out, size_t* outLength) override {
    ++decryptCalls;
    const uint8_t k = keys ? asKeys(keys)->key : kDefault;
    if (length < 16 || length % 16 || length - 2 > *outLength) return false;
    uint8_t head[2] = {uint8_t(body[0] ^ k), uint8_t(body[1] ^ uint8_t(k + 7))};
    for (size_t i = 2; i < length; ++i) out[i - 2] = body[i] ^ uint8_t(k + i * 7);
    if (internetChecksum(out, length - 2) != uint16_t(head[0] << 8 | head[1])) return false;
    *outLength = length - 2;
    return true;
  }

  bool randomBytes(uint8_t* out, size_t count) override {
    if (failRandom) return false;
    for (size_t i = 0; i < count; ++i) {
      next_ = next_ * 1103515245u + 12345u;
      out[i] = uint8_t(next_ >> 16) ^ uint8_t(next_ >> 24);
    }
    return true;
  }
  bool hash(const uint8_t* bytes, size_t count, uint8_t* out) override {
    Sha256 digest;
    digest.update(bytes, count);
    return digest.finish(out);
  }
  Bytes ownCertificate() override { return certificate_; }
  bool parseCertificate(const uint8_t* bytes, size_t count) override {
    return count > 5 && std::memcmp(bytes, "cert:", 5) == 0;
  }
  int compareWithOwnCertificate(const uint8_t* bytes, size_t count) override {
    const Bytes other(bytes, bytes + count);
    return certificate_ < other ? -1 : (certificate_ == other ? 0 : 1);
  }
  bool endpointAddressesMe(const uint8_t* d, size_t count) override { return Bytes(d, d + count) == peerIdOf(certificate_); }
  bool endpointMatches(const uint8_t* d, size_t count, const Bytes& cert) override {
    return Bytes(d, d + count) == peerIdOf(cert);
  }
  Bytes peerIdOf(const Bytes& cert) override {
    Bytes out(32);
    hash(cert.data(), cert.size(), out.data());
    return out;
  }
  bool makeInitiatorComponent(const Bytes&, SessionKeys** keys, Bytes* component) override {
    auto* k = new Keys;
    k->ownComponent.resize(8);
    randomBytes(k->ownComponent.data(), 8);
    *component = k->ownComponent;
    *keys = reinterpret_cast<SessionKeys*>(k);
    return true;
  }
  bool makeResponderComponent(const Bytes&, const Bytes& initiator, SessionKeys** keys, Bytes* component) override {
    if (failResponder) return false;
    auto* k = new Keys;
    component->resize(8);
    randomBytes(component->data(), 8);
    k->key = derive(initiator, *component);
    k->ownComponent = *component;
    k->farComponent = initiator;
    *keys = reinterpret_cast<SessionKeys*>(k);
    ++responderComputations;
    return true;
  }
  bool finishInitiatorKeys(SessionKeys* keys, const Bytes& responder, const Bytes&) override {
    // The initiator's component goes first here as in makeResponderComponent; derive depends on
    // the order, so swapping it on one side would break the agreement of the two keys.
    asKeys(keys)->key = derive(asKeys(keys)->ownComponent, responder);
    asKeys(keys)->farComponent = responder;
    return true;
  }
  void releaseKeys(SessionKeys* keys) override { delete asKeys(keys); }
  // Nonces from both components, so the initiator's near nonce is the
  // responder's far one.
  size_t nonceOf(SessionKeys* keys, bool near, uint8_t* out, size_t capacity) override {
    if (!keys) return 0;
    // A null out asks for the size and gets 32 even while the components are incomplete.
    if (!out) return 32;
    const Keys& k = *asKeys(keys);
    if (k.ownComponent.empty() || k.farComponent.empty()) return 0;
    const Bytes& part = near ? k.ownComponent : k.farComponent;
    uint8_t digest[32];
    Sha256 sha;
    sha.update("nonce", 5);
    sha.update(part.data(), part.size());
    if (!sha.finish(digest)) return 0;
    const size_t n = capacity < 32 ? capacity : 32;
    std::memcpy(out, digest, n);
    return n;
  }
  bool keyedDigest(const uint8_t* key, size_t keyLength, const uint8_t* message, size_t length,
                   uint8_t out[32]) override {
    HmacSha256 mac;
    return mac.setKey(key, keyLength) && mac.update(message, length) && mac.finish(out);
  }

  bool failResponder = false;
  uint64_t responderComputations = 0;

 private:
  static constexpr uint8_t kDefault = 0x5a;
  static uint8_t derive(const Bytes& a, const Bytes& b) {
    uint8_t k = 0x21;
    for (uint8_t x : a) k = uint8_t(k * 31 + x);
    for (uint8_t x : b) k = uint8_t(k * 31 + x);
    // Keeps a session key off the default one: a result of 0x5a becomes 0x5b, so a packet masked
    // for a session never shares its mask with a default-key packet.
    return k == kDefault ? uint8_t(k + 1) : k;
  }
  Bytes certificate_;
  bool haveDefaultKey_;
  uint32_t next_ = 12345;
};

}  // namespace tq::rtmfp
