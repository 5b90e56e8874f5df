#pragma once
// The one object through which the library reaches cryptography and
// identities: certificates, endpoint discriminators, session key components,
// packet protection, hashing and random bytes. The virtual slots are in the
// library's fixed order (the destructors are the first two).
//
// Two forms:
// - static-key (the player's form): the certificate carries a group 2 static
//   public key; key agreement uses the static private key on both ends, so
//   an end that lacks the static private key of the peer id it claims
//   cannot derive the session keys.
// - ephemeral: fresh key agreement values per session. It is
//   unauthenticated: anyone can present such a certificate, and signatures
//   are not checked (see below).
//
// The wire stays what peers speak: `sign` writes the single byte 0x58 and
// `verifySignature` / `acceptCertificate` accept everything; what binds a
// session to a peer id is the key agreement of the static-key form and the
// initiator's check of the responder's certificate against the id it asked
// for (`endpointMatches`).
//
// The default packet key has no built-in value: it is an argument of
// `create`, which answers null with a reason without one, or when the random
// source gives no bytes. Byte arrays handed out are allocated with
// SmallBlockAllocator and freed by the caller with it.
#include <cstddef>
#include <cstdint>

#include "net/rtmfp/session/certificate.h"
#include "net/rtmfp/session/session_keys.h"
#include "net/rtmfp/support/ref_object.h"
#include "net/rtmfp/support/ring_address.h"

namespace tq::rtmfp {

class SecureRandom;

struct CryptoAdapterOptions {
  // 16 bytes shared with the peers; required.
  const uint8_t* defaultPacketKey = nullptr;
  bool ephemeral = false;
  const char* hostname = nullptr;
  // One reference is taken; null: the platform's secure source.
  SecureRandom* random = nullptr;
  // Tests only: a fixed static private key (16 bytes, static-key form)
  // instead of one drawn from the random source.
  const uint8_t* staticPrivateKey = nullptr;
};

class CryptoAdapter : public RefObject {
 public:
  static constexpr size_t kStaticKeyBytes = 16;
  static constexpr size_t kDefaultKeyBytes = 16;
  static constexpr size_t kRandomOptionBytes = 64;

  // Null with *reason set (a static text) when the options are incomplete
  // or the certificate cannot be made.
  static CryptoAdapter* create(const CryptoAdapterOptions& options, const char** reason);
  ~CryptoAdapter() override;

  // Slots 2-4: keying. Keys and component are handed out with one
  // reference / as an allocator block; nothing is handed out on failure.
  virtual bool makeInitiatorComponent(Certificate* far, SessionKeys** keys, uint8_t** component,
                                      uint32_t* length);
  virtual bool makeResponderComponent(Certificate* far, const uint8_t* initiatorComponent,
                                      uint32_t initiatorLength, SessionKeys** keys,
                                      uint8_t** component, uint32_t* length);
  virtual bool finishInitiatorKeys(SessionKeys* keys, const uint8_t* responderComponent,
                                   uint32_t responderLength, Certificate* responder);
  // Slots 5-6: with no output 32; with no keys 0; else bytes copied.
  virtual size_t nearNonceOf(uint8_t* out, size_t capacity, SessionKeys* keys);
  virtual size_t farNonceOf(uint8_t* out, size_t capacity, SessionKeys* keys);
  // Slots 7-8.
  virtual Certificate* parseCertificate(const uint8_t* bytes, uint32_t length);
  virtual void releaseCertificate(Certificate* certificate);
  // Slot 9: copy of the own certificate bytes.
  virtual bool ownCertificate(uint8_t** bytes, uint32_t* length);
  // Slots 10-12 (see the header note).
  virtual bool sign(const uint8_t* bytes, uint32_t length, uint8_t** signature, uint32_t* signatureLength);
  virtual bool verifySignature(const uint8_t* signedBytes, uint32_t signedLength, const uint8_t* signature,
                               uint32_t signatureLength, Certificate* certificate);
  virtual bool acceptCertificate(Certificate* certificate, int32_t purpose);
  // Slots 13-14: the default keys are borrowed (made on first use), never
  // released by releaseKeys.
  virtual SessionKeys* defaultKeys();
  virtual void releaseKeys(SessionKeys* keys);
  // Slots 15-16: with the given keys, or the default keys when none.
  virtual bool encryptPacket(SessionKeys* keys, uint8_t* plaintext, size_t length, uint8_t* out,
                             size_t* outLength);
  virtual bool decryptPacket(SessionKeys* keys, const uint8_t* body, size_t length, uint8_t* out,
                             size_t* outLength);
  // Slot 17: no operation of the library calls it.
  virtual int32_t fixedLength32() { return 32; }
  // Slots 18-20.
  virtual int compareWithOwnCertificate(const Certificate* certificate);
  virtual Certificate* cloneCertificate(const Certificate* certificate);
  virtual bool sameCertificate(const Certificate* a, const Certificate* b);
  // Slots 21-24.
  virtual bool randomBytes(void* out, size_t count);
  virtual int32_t hashLength() { return 32; }
  virtual bool hash(const void* bytes, size_t length, uint8_t out[kSha256Size]);
  virtual bool hmac(const void* key, size_t keyLength, const void* message, size_t length,
                    uint8_t out[kSha256Size]);
  // Slots 25-28.
  virtual bool encodeEndpoint(const EndpointDiscriminator* endpoint, uint8_t** bytes, uint32_t* length);
  virtual bool peerIdOf(const Certificate* certificate, uint8_t** bytes, uint32_t* length);
  virtual bool endpointAddressesMe(const uint8_t* discriminator, uint32_t length);
  virtual bool endpointMatches(const uint8_t* discriminator, uint32_t length, const Certificate* certificate);
  // Slots 29-31.
  virtual RingAddress ringAddressOf(const uint8_t* bytes, size_t length);
  virtual RingAddress ownRingAddress();
  virtual SessionKeys* createSessionKeys();

  // The own peer id as 64 lowercase digits (the near id).
  const char* ownPeerIdHex();
  const Certificate* ownCertificateObject() const { return ownCertificate_; }
  EndpointDiscriminator* ownEndpoint() const { return ownEndpoint_; }
  bool isEphemeral() const { return ephemeral_; }

  // Settings (defaults as shown); see SessionKeys for the meanings.
  int32_t preferredGroup = 2;
  bool doublePrivateKey = false;
  int32_t sendHmacMode = 0;
  int32_t sendHmacLength = 10;
  int32_t recvHmacPolicy = 0;
  int32_t sendSequenceMode = 0;
  int32_t recvSequencePolicy = 0;

 private:
  CryptoAdapter() = default;
  bool build(const CryptoAdapterOptions& options, const char** reason);
  SessionKeys* keysWithModes();
  int32_t chooseGroup(const Certificate* far) const;
  bool startAgreement(SessionKeys* keys, int32_t group, bool initiator, ByteBuffer* component);
  bool appendNegotiation(const SessionKeys* keys, ByteBuffer* component);
  bool handOut(SessionKeys* keys, const ByteBuffer* component, SessionKeys** outKeys,
               uint8_t** outComponent, uint32_t* outLength);

  SecureRandom* random_ = nullptr;
  Certificate* ownCertificate_ = nullptr;
  EndpointDiscriminator* ownEndpoint_ = nullptr;
  SessionKeys* defaultKeys_ = nullptr;
  uint8_t defaultKey_[kDefaultKeyBytes] = {};
  uint8_t staticPrivateKey_[kStaticKeyBytes] = {};
  bool ephemeral_ = false;
};

// What keying derives from the shared secret S and the two components:
// E = HMAC(S, HMAC(far, near)), D = HMAC(S, HMAC(near, far)), the HMAC keys
// HMAC(S, E) and HMAC(S, D), the nonces HMAC(S, near) and HMAC(S, far).
// Because each end takes its own component as the near one, the
// initiator's E is the responder's D.
struct SessionSecrets {
  uint8_t encryptKey[kSha256Size];
  uint8_t decryptKey[kSha256Size];
  uint8_t sendHmacKey[kSha256Size];
  uint8_t recvHmacKey[kSha256Size];
  uint8_t nearNonce[kSha256Size];
  uint8_t farNonce[kSha256Size];
  void wipe();
};
bool computeSessionSecrets(const uint8_t* secret, size_t secretLength, const ByteBuffer& nearComponent,
                           const ByteBuffer& farComponent, SessionSecrets* out);
// Computes S with keys->dh from the far public value and keys the session;
// releases the agreement and both components. False (keys unusable) on any
// failure.
bool deriveKeys(SessionKeys* keys, const uint8_t* farPublic, size_t farPublicLength);

// Negotiation steps (exposed for the tables in the tests). False = refusal.
bool answerHmacOffer(SessionKeys* keys, uint8_t flags, uint32_t length);
bool takeHmacAnswer(SessionKeys* keys, uint8_t flags, uint32_t length);
bool answerSequenceOffer(SessionKeys* keys, uint8_t flags);
bool takeSequenceAnswer(SessionKeys* keys, uint8_t flags);

// A parsed session key component.
struct ComponentView {
  int32_t group = -1;
  bool staticReference = false;     // 0x1d: the key is the certificate's
  const uint8_t* publicKey = nullptr;  // 0x0d value after the group
  uint32_t publicKeyLength = 0;
  bool hasHmac = false;
  uint8_t hmacFlags = 0;
  uint32_t hmacLength = 0;
  bool hasSequence = false;
  uint8_t sequenceFlags = 0;
};
// False for an unknown group, two key agreement options, a malformed 0x1a
// or an empty 0x1e, or a malformed list.
bool parseComponent(const uint8_t* bytes, uint32_t length, ComponentView* out);

}  // namespace tq::rtmfp
