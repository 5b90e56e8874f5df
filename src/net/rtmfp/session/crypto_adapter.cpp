#include "net/rtmfp/session/crypto_adapter.h"

#include <cstring>

#include "net/rtmfp/support/big_number.h"
#include "net/rtmfp/support/byte_buffer.h"
#include "net/rtmfp/support/random_source.h"
#include "net/rtmfp/support/small_block_allocator.h"
#include "net/rtmfp/support/vlu.h"

namespace tq::rtmfp {

namespace {

constexpr uint8_t kSignatureByte = 0x58;

bool copyOut(const void* bytes, uint32_t n, uint8_t** out, uint32_t* length) {
  if (!out || !length) return false;
  if (n == 0) {
    *out = nullptr;
    *length = 0;
    return true;
  }
  auto* block = static_cast<uint8_t*>(SmallBlockAllocator::allocate(n));
  if (!block) return false;
  std::memcpy(block, bytes, n);
  *out = block;
  *length = n;
  return true;
}

bool appendGroupOption(uint64_t type, int32_t group, const uint8_t* key, size_t keyLength,
                       ByteBuffer* out) {
  uint8_t value[12 + 512];
  const int g = encodeVlu(uint64_t(group), value);
  if (keyLength > sizeof value - size_t(g)) return false;
  if (keyLength) std::memcpy(value + g, key, keyLength);
  return appendOption(type, value, uint32_t(size_t(g) + keyLength), out);
}

DhKeyAgreement* agreementFor(int32_t group) {
  size_t primeSize = 0;
  const uint8_t* prime = modpGroupPrime(group, &primeSize);
  if (!prime) return nullptr;
  auto* dh = new DhKeyAgreement();
  if (!dh->setGenerator(2) || !dh->setPrime(prime, primeSize)) {
    RefObject::release(dh);
    return nullptr;
  }
  return dh;
}

ByteBuffer* copyBuffer(const void* bytes, uint32_t n) {
  auto* buffer = new ByteBuffer();
  if (!buffer->setLength(0) || (n > 0 && !buffer->appendBytes(bytes, n))) {
    RefObject::release(buffer);
    return nullptr;
  }
  return buffer;
}

// Copies the nonce, or answers how much there is.
size_t copyNonce(const uint8_t* nonce, uint8_t* out, size_t capacity, const SessionKeys* keys) {
  if (!out) return kSha256Size;
  if (!keys || !keys->noncesSet) return 0;
  const size_t n = capacity < kSha256Size ? capacity : kSha256Size;
  std::memcpy(out, nonce, n);
  return n;
}

}  // namespace

void SessionSecrets::wipe() { wipeSecret(this, sizeof *this); }

bool computeSessionSecrets(const uint8_t* secret, size_t secretLength, const ByteBuffer& nearComponent,
                           const ByteBuffer& farComponent, SessionSecrets* out) {
  if (!secret || secretLength == 0 || !out) return false;
  uint8_t a[kSha256Size];
  uint8_t b[kSha256Size];
  const bool ok =
      hmacSha256(farComponent.data(), farComponent.length(), nearComponent.data(), nearComponent.length(), a) &&
      hmacSha256(nearComponent.data(), nearComponent.length(), farComponent.data(), farComponent.length(), b) &&
      hmacSha256(secret, secretLength, a, sizeof a, out->encryptKey) &&
      hmacSha256(secret, secretLength, b, sizeof b, out->decryptKey) &&
      hmacSha256(secret, secretLength, out->encryptKey, kSha256Size, out->sendHmacKey) &&
      hmacSha256(secret, secretLength, out->decryptKey, kSha256Size, out->recvHmacKey) &&
      hmacSha256(secret, secretLength, nearComponent.data(), nearComponent.length(), out->nearNonce) &&
      hmacSha256(secret, secretLength, farComponent.data(), farComponent.length(), out->farNonce);
  wipeSecret(a, sizeof a);
  wipeSecret(b, sizeof b);
  if (!ok) out->wipe();
  return ok;
}

bool deriveKeys(SessionKeys* keys, const uint8_t* farPublic, size_t farPublicLength) {
  if (!keys || !keys->dh || !keys->nearComponent || !keys->farComponent || !farPublic ||
      farPublicLength == 0)
    return false;
  if (!keys->dh->computeSharedSecret(farPublic, farPublicLength)) return false;
  size_t secretLength = 0;
  const uint8_t* secret = keys->dh->sharedSecret(&secretLength);
  SessionSecrets secrets;
  bool ok = computeSessionSecrets(secret, secretLength, *keys->nearComponent, *keys->farComponent, &secrets) &&
            keys->setEncryptKey(secrets.encryptKey) && keys->setDecryptKey(secrets.decryptKey);
  if (ok && keys->sendHmac()) ok = keys->sendHmac()->setKey(secrets.sendHmacKey, kSha256Size);
  if (ok && keys->recvHmac()) ok = keys->recvHmac()->setKey(secrets.recvHmacKey, kSha256Size);
  if (ok) {
    std::memcpy(keys->nearNonce, secrets.nearNonce, kSha256Size);
    std::memcpy(keys->farNonce, secrets.farNonce, kSha256Size);
    keys->noncesSet = true;
  }
  secrets.wipe();
  keys->releaseKeyingState();
  return ok;
}

bool answerHmacOffer(SessionKeys* keys, uint8_t flags, uint32_t length) {
  if (length == 0 || !(flags & 0x06)) {
    if (keys->recvHmacPolicy == 2) return false;
  }
  if (length != 0 && !(flags & 0x04) && keys->recvHmacPolicy != 1 && keys->recvHmacPolicy != 2) length = 0;
  keys->recvHmacLength = int32_t(length);
  if (keys->sendHmacLength > 0 && ((flags & 0x01) || keys->sendHmacMode == 1)) {
    keys->sendHmacMode = 1;
    if (!keys->makeSendHmac()) return false;
  } else {
    keys->sendHmacLength = 0;
    keys->sendHmacMode = 2;
  }
  if (keys->recvHmacLength > 0) {
    keys->recvHmacPolicy = 2;
    if (!keys->makeRecvHmac()) return false;
  }
  return true;
}

bool takeHmacAnswer(SessionKeys* keys, uint8_t flags, uint32_t length) {
  if (length == 0 && keys->recvHmacPolicy == 2) return false;
  if (keys->sendHmacLength > 0 && ((flags & 0x01) || keys->sendHmacMode == 1)) {
    keys->sendHmacMode = 1;
    if (!keys->makeSendHmac()) return false;
  } else {
    keys->sendHmacLength = 0;
  }
  keys->recvHmacLength = int32_t(length);
  if (length > 0) {
    keys->recvHmacPolicy = 2;
    if (!keys->makeRecvHmac()) return false;
  }
  return true;
}

bool answerSequenceOffer(SessionKeys* keys, uint8_t flags) {
  if (!(flags & 0x06) && keys->recvSequencePolicy == 2) return false;
  if ((flags & 0x04) || ((flags & 0x02) && (keys->recvSequencePolicy == 1 || keys->recvSequencePolicy == 2))) {
    if (!keys->makeReplayWindow()) return false;
    keys->recvSequencePolicy = 2;
  } else {
    keys->recvSequencePolicy = 0;
  }
  if (keys->sendSequenceMode == 1 || (keys->sendSequenceMode != 2 && (flags & 0x01)))
    keys->sendSequenceMode = 1;
  else
    keys->sendSequenceMode = 2;
  return true;
}

bool takeSequenceAnswer(SessionKeys* keys, uint8_t flags) {
  if (flags & 0x04) {
    if ((flags & 0x01) && keys->sendSequenceMode == 2) return false;
    if (!keys->makeReplayWindow()) return false;
    keys->recvSequencePolicy = 2;
  } else if (keys->recvSequencePolicy == 2 || ((flags & 0x01) && keys->sendSequenceMode == 2)) {
    return false;
  }
  keys->sendSequenceMode = ((flags & 0x01) || keys->sendSequenceMode == 1) ? 1 : 2;
  return true;
}

bool parseComponent(const uint8_t* bytes, uint32_t length, ComponentView* out) {
  if (!out || (!bytes && length > 0)) return false;
  *out = ComponentView();
  bool haveAgreement = false;
  const uint8_t* position = bytes;
  const uint8_t* end = bytes + length;
  while (position < end) {
    OptionListReader reader(position, end);
    OptionView option;
    for (bool more = true; more;) {
      switch (reader.next(option)) {
        case OptionListReader::kMalformed:
          return false;
        case OptionListReader::kEnd:
          return true;
        case OptionListReader::kMarker:
          more = false;
          break;
        case OptionListReader::kOption: {
          const uint8_t* valueEnd = option.value + option.length;
          if (option.type == 0x0d || option.type == 0x1d) {
            if (haveAgreement) return false;
            uint64_t group = 0;
            const int g = decodeVlu64(option.value, &group, valueEnd);
            if (g == 0 || group > 14 || !isKnownGroup(int32_t(group))) return false;
            haveAgreement = true;
            out->group = int32_t(group);
            if (option.type == 0x1d) {
              out->staticReference = true;
            } else {
              out->publicKey = option.value + g;
              out->publicKeyLength = option.length - uint32_t(g);
            }
          } else if (option.type == 0x1a) {
            if (option.length < 1) return false;
            uint64_t n = 0;
            if (decodeVlu64(option.value + 1, &n, valueEnd) == 0) return false;
            const uint8_t flags = option.value[0];
            if ((flags & 0x06) ? (n < 4 || n > 32) : n != 0) return false;
            out->hasHmac = true;
            out->hmacFlags = flags;
            out->hmacLength = uint32_t(n);
          } else if (option.type == 0x1e) {
            if (option.length < 1) return false;
            out->hasSequence = true;
            out->sequenceFlags = option.value[0];
          }
          break;
        }
      }
    }
    position = reader.position();
  }
  return true;
}

CryptoAdapter* CryptoAdapter::create(const CryptoAdapterOptions& options, const char** reason) {
  const char* ignored = nullptr;
  if (!reason) reason = &ignored;
  if (!options.defaultPacketKey) {
    *reason = "no default packet key is configured";
    return nullptr;
  }
  auto* adapter = new CryptoAdapter();
  if (!adapter->build(options, reason)) {
    release(adapter);
    return nullptr;
  }
  return adapter;
}

CryptoAdapter::~CryptoAdapter() {
  releaseIfAny(defaultKeys_);
  releaseIfAny(ownCertificate_);
  releaseIfAny(ownEndpoint_);
  releaseIfAny(random_);
  wipeSecret(staticPrivateKey_, sizeof staticPrivateKey_);
  wipeSecret(defaultKey_, sizeof defaultKey_);
}

bool CryptoAdapter::build(const CryptoAdapterOptions& options, const char** reason) {
  std::memcpy(defaultKey_, options.defaultPacketKey, kDefaultKeyBytes);
  ephemeral_ = options.ephemeral;
  if (options.random) {
    random_ = options.random;
    retain(random_);
  } else {
    random_ = new SecureRandom();
  }
  ByteBuffer bytes;
  if (!bytes.setLength(0)) {
    *reason = "out of memory";
    return false;
  }
  if (ephemeral_) {
    uint8_t extra[kRandomOptionBytes];
    if (!random_->fill(extra, sizeof extra)) {
      *reason = "the random source gave no bytes";
      return false;
    }
    static const uint8_t kGroups[3] = {2, 5, 14};
    bool ok = appendOption(0x0a, nullptr, 0, &bytes) && appendOption(0x0e, extra, sizeof extra, &bytes);
    for (uint8_t g : kGroups) ok = ok && appendOption(0x15, &g, 1, &bytes);
    if (!ok) {
      *reason = "out of memory";
      return false;
    }
  } else {
    if (options.staticPrivateKey) {
      std::memcpy(staticPrivateKey_, options.staticPrivateKey, kStaticKeyBytes);
    } else if (!random_->fill(staticPrivateKey_, kStaticKeyBytes)) {
      *reason = "the random source gave no bytes";
      return false;
    }
    DhKeyAgreement* dh = agreementFor(2);
    size_t publicLength = 0;
    const uint8_t* publicKey = nullptr;
    if (dh && dh->setPrivateKey(staticPrivateKey_, kStaticKeyBytes)) publicKey = dh->publicKey(&publicLength);
    const bool ok = publicKey && appendGroupOption(0x1d, 2, publicKey, publicLength, &bytes);
    releaseIfAny(dh);
    if (!ok) {
      *reason = "the static key could not be made";
      return false;
    }
  }
  if (options.hostname &&
      !appendOption(0x00, options.hostname, uint32_t(std::strlen(options.hostname)), &bytes)) {
    *reason = "out of memory";
    return false;
  }
  ownCertificate_ = new Certificate();
  ownEndpoint_ = new EndpointDiscriminator();
  if (!ownCertificate_->parse(bytes.data(), bytes.length()) || !ownEndpoint_->fromCertificate(*ownCertificate_)) {
    *reason = "the own certificate could not be made";
    return false;
  }
  return true;
}

SessionKeys* CryptoAdapter::keysWithModes() {
  auto* keys = new SessionKeys();
  keys->sendHmacMode = sendHmacMode;
  keys->sendHmacLength = sendHmacMode == 2 ? 0 : (sendHmacLength == 0 ? 10 : sendHmacLength);
  keys->recvHmacPolicy = recvHmacPolicy;
  keys->sendSequenceMode = sendSequenceMode;
  keys->recvSequencePolicy = recvSequencePolicy;
  return keys;
}

int32_t CryptoAdapter::chooseGroup(const Certificate* far) const {
  if (!far) return -1;
  if (ownCertificate_->supportsGroup(preferredGroup) && far->supportsGroup(preferredGroup)) return preferredGroup;
  static const int32_t kFallbackOrder[3] = {14, 5, 2};
  for (int32_t g : kFallbackOrder)
    if (ownCertificate_->supportsGroup(g) && far->supportsGroup(g)) return g;
  return -1;
}

// Starts the key agreement of `keys` for `group` and adds this end's key
// option (and randomness) to the component. In the static-key form the
// initiator names its certificate's key (0x1d); the responder's key is known
// from its certificate, so it adds only randomness.
bool CryptoAdapter::startAgreement(SessionKeys* keys, int32_t group, bool initiator, ByteBuffer* component) {
  keys->dh = agreementFor(group);
  if (!keys->dh) return false;
  keys->dhGroupId = group;
  if (!ephemeral_) {
    uint8_t extra[kRandomOptionBytes];
    return group == 2 && keys->dh->setPrivateKey(staticPrivateKey_, kStaticKeyBytes) &&
           random_->fill(extra, sizeof extra) &&
           (!initiator || appendGroupOption(0x1d, group, nullptr, 0, component)) &&
           appendOption(0x0e, extra, sizeof extra, component);
  }
  const size_t bytes = size_t(groupPrivateKeyBytes(group)) * (doublePrivateKey ? 2 : 1);
  if (!keys->dh->generatePrivateKey(bytes, random_)) return false;
  size_t publicLength = 0;
  const uint8_t* publicKey = keys->dh->publicKey(&publicLength);
  return publicKey && appendGroupOption(0x0d, group, publicKey, publicLength, component);
}

bool CryptoAdapter::appendNegotiation(const SessionKeys* keys, ByteBuffer* component) {
  uint8_t hmac[2];
  hmac[0] = uint8_t(((keys->recvHmacPolicy == 1 || keys->recvHmacPolicy == 2) ? 0x01 : 0) |
                    (keys->sendHmacMode == 0 ? 0x02 : 0) | (keys->sendHmacMode == 1 ? 0x04 : 0));
  hmac[1] = uint8_t(keys->sendHmacLength & 0x7f);
  uint8_t sequence = uint8_t(((keys->recvSequencePolicy == 1 || keys->recvSequencePolicy == 2) ? 0x01 : 0) |
                             (keys->sendSequenceMode == 0 ? 0x02 : 0) | (keys->sendSequenceMode == 1 ? 0x04 : 0));
  return appendOption(0x1a, hmac, 2, component) && appendOption(0x1e, &sequence, 1, component);
}

bool CryptoAdapter::handOut(SessionKeys* keys, const ByteBuffer* component, SessionKeys** outKeys,
                            uint8_t** outComponent, uint32_t* outLength) {
  if (!copyOut(component->data(), component->length(), outComponent, outLength)) return false;
  *outKeys = keys;
  return true;
}

bool CryptoAdapter::makeInitiatorComponent(Certificate* far, SessionKeys** keys, uint8_t** component,
                                           uint32_t* length) {
  if (!far || !keys || !component || !length) return false;
  SessionKeys* made = keysWithModes();
  ByteBuffer* bytes = copyBuffer(nullptr, 0);
  bool ok = bytes != nullptr;
  if (ok) {
    const int32_t group = ephemeral_ ? chooseGroup(far) : (far->supportsGroup(2) ? 2 : -1);
    ok = group >= 0 && startAgreement(made, group, true, bytes) && appendNegotiation(made, bytes);
  }
  if (ok) {
    made->nearComponent = bytes;
    bytes = nullptr;
    ok = handOut(made, made->nearComponent, keys, component, length);
  }
  releaseIfAny(bytes);
  if (!ok) release(made);
  return ok;
}

bool CryptoAdapter::makeResponderComponent(Certificate* far, const uint8_t* initiatorComponent,
                                           uint32_t initiatorLength, SessionKeys** keys, uint8_t** component,
                                           uint32_t* length) {
  if (!far || !keys || !component || !length) return false;
  ComponentView offer;
  if (!parseComponent(initiatorComponent, initiatorLength, &offer)) return false;
  if (offer.group < 0 || !ownCertificate_->supportsGroup(offer.group) || !far->supportsGroup(offer.group))
    return false;
  const bool farStatic = (far->flags() & Certificate::kHasStaticKey) != 0;
  if (!offer.publicKey && !farStatic) return false;
  const uint8_t* farPublic = offer.publicKey;
  uint32_t farPublicLength = offer.publicKeyLength;
  if (farStatic) farPublic = far->staticKey(offer.group, &farPublicLength);
  if (!farPublic || farPublicLength == 0) return false;

  SessionKeys* made = keysWithModes();
  ByteBuffer* bytes = copyBuffer(nullptr, 0);
  made->farComponent = copyBuffer(initiatorComponent, initiatorLength);
  bool ok = bytes && made->farComponent &&
            answerHmacOffer(made, offer.hasHmac ? offer.hmacFlags : 0, offer.hasHmac ? offer.hmacLength : 0) &&
            answerSequenceOffer(made, offer.hasSequence ? offer.sequenceFlags : 0) &&
            appendNegotiation(made, bytes) && startAgreement(made, offer.group, false, bytes);
  if (ok) {
    made->nearComponent = bytes;
    bytes = nullptr;
    // The component must be copied out before deriving releases it.
    ByteBuffer* kept = copyBuffer(made->nearComponent->data(), made->nearComponent->length());
    ok = kept && deriveKeys(made, farPublic, farPublicLength) && handOut(made, kept, keys, component, length);
    releaseIfAny(kept);
  }
  releaseIfAny(bytes);
  if (!ok) release(made);
  return ok;
}

bool CryptoAdapter::finishInitiatorKeys(SessionKeys* keys, const uint8_t* responderComponent,
                                        uint32_t responderLength, Certificate* responder) {
  if (!keys || !responder || !keys->dh || !keys->nearComponent) return false;
  ComponentView answer;
  if (!parseComponent(responderComponent, responderLength, &answer)) return false;
  if (!takeHmacAnswer(keys, answer.hasHmac ? answer.hmacFlags : 0, answer.hasHmac ? answer.hmacLength : 0) ||
      !takeSequenceAnswer(keys, answer.hasSequence ? answer.sequenceFlags : 0))
    return false;
  const uint8_t* farPublic = answer.publicKey;
  uint32_t farPublicLength = answer.publicKeyLength;
  if (responder->flags() & Certificate::kHasStaticKey) farPublic = responder->staticKey(keys->dhGroupId, &farPublicLength);
  if (!farPublic || farPublicLength == 0) return false;
  releaseIfAny(keys->farComponent);
  keys->farComponent = copyBuffer(responderComponent, responderLength);
  return keys->farComponent && deriveKeys(keys, farPublic, farPublicLength);
}

size_t CryptoAdapter::nearNonceOf(uint8_t* out, size_t capacity, SessionKeys* keys) {
  return copyNonce(keys ? keys->nearNonce : nullptr, out, capacity, keys);
}

size_t CryptoAdapter::farNonceOf(uint8_t* out, size_t capacity, SessionKeys* keys) {
  return copyNonce(keys ? keys->farNonce : nullptr, out, capacity, keys);
}

Certificate* CryptoAdapter::parseCertificate(const uint8_t* bytes, uint32_t length) {
  auto* certificate = new Certificate();
  if (!certificate->parse(bytes, length)) {
    release(certificate);
    return nullptr;
  }
  return certificate;
}

void CryptoAdapter::releaseCertificate(Certificate* certificate) {
  if (certificate && certificate != ownCertificate_) release(certificate);
}

bool CryptoAdapter::ownCertificate(uint8_t** bytes, uint32_t* length) {
  return copyOut(ownCertificate_->bytes().data(), ownCertificate_->bytes().length(), bytes, length);
}

bool CryptoAdapter::sign(const uint8_t* bytes, uint32_t length, uint8_t** signature, uint32_t* signatureLength) {
  (void)bytes, (void)length;
  return copyOut(&kSignatureByte, 1, signature, signatureLength);
}

bool CryptoAdapter::verifySignature(const uint8_t* signedBytes, uint32_t signedLength, const uint8_t* signature,
                                    uint32_t signatureLength, Certificate* certificate) {
  (void)signedBytes, (void)signedLength, (void)signature, (void)signatureLength, (void)certificate;
  return true;
}

bool CryptoAdapter::acceptCertificate(Certificate* certificate, int32_t purpose) {
  (void)certificate, (void)purpose;
  return true;
}

SessionKeys* CryptoAdapter::defaultKeys() {
  if (!defaultKeys_) {
    auto* keys = new SessionKeys();
    if (!keys->setCipherKeys(defaultKey_, 0)) {
      release(keys);
      return nullptr;
    }
    defaultKeys_ = keys;
  }
  return defaultKeys_;
}

void CryptoAdapter::releaseKeys(SessionKeys* keys) {
  if (keys && keys != defaultKeys_) release(keys);
}

bool CryptoAdapter::encryptPacket(SessionKeys* keys, uint8_t* plaintext, size_t length, uint8_t* out,
                                  size_t* outLength) {
  if (!keys) keys = defaultKeys();
  return keys && keys->encryptPacket(plaintext, length, out, outLength);
}

bool CryptoAdapter::decryptPacket(SessionKeys* keys, const uint8_t* body, size_t length, uint8_t* out,
                                  size_t* outLength) {
  if (!keys) keys = defaultKeys();
  return keys && keys->decryptPacket(body, length, out, outLength);
}

int CryptoAdapter::compareWithOwnCertificate(const Certificate* certificate) {
  if (!certificate) return -1;
  const int c = ownCertificate_->bytes().compareBuffer(&certificate->bytes());
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

Certificate* CryptoAdapter::cloneCertificate(const Certificate* certificate) {
  if (!certificate) return nullptr;
  return parseCertificate(certificate->bytes().data(), certificate->bytes().length());
}

bool CryptoAdapter::sameCertificate(const Certificate* a, const Certificate* b) {
  return a && b && a->bytes().equalsBuffer(&b->bytes());
}

bool CryptoAdapter::randomBytes(void* out, size_t count) { return out && random_->fill(out, count); }

bool CryptoAdapter::hash(const void* bytes, size_t length, uint8_t out[kSha256Size]) {
  return sha256(bytes, length, out);
}

bool CryptoAdapter::hmac(const void* key, size_t keyLength, const void* message, size_t length,
                         uint8_t out[kSha256Size]) {
  return hmacSha256(key, keyLength, message, length, out);
}

bool CryptoAdapter::encodeEndpoint(const EndpointDiscriminator* endpoint, uint8_t** bytes, uint32_t* length) {
  if (!endpoint) return copyOut(nullptr, 0, bytes, length);
  ByteBuffer buffer;
  if (!buffer.setLength(0) || !endpoint->encode(&buffer)) return false;
  return copyOut(buffer.data(), buffer.length(), bytes, length);
}

bool CryptoAdapter::peerIdOf(const Certificate* certificate, uint8_t** bytes, uint32_t* length) {
  if (!certificate) return false;
  uint8_t form[2 + kSha256Size] = {0x21, 0x0f};
  std::memcpy(form + 2, certificate->peerId(), kSha256Size);
  return copyOut(form, sizeof form, bytes, length);
}

bool CryptoAdapter::endpointAddressesMe(const uint8_t* discriminator, uint32_t length) {
  return tq::rtmfp::endpointMatches(discriminator, length, *ownCertificate_);
}

bool CryptoAdapter::endpointMatches(const uint8_t* discriminator, uint32_t length, const Certificate* certificate) {
  return certificate && tq::rtmfp::endpointMatches(discriminator, length, *certificate);
}

RingAddress CryptoAdapter::ringAddressOf(const uint8_t* bytes, size_t length) {
  uint8_t digest[kSha256Size] = {};
  sha256(bytes, length, digest);
  RingAddress address;
  address.fromBytes(digest);
  return address;
}

RingAddress CryptoAdapter::ownRingAddress() {
  uint8_t form[2 + kSha256Size] = {0x21, 0x0f};
  std::memcpy(form + 2, ownCertificate_->peerId(), kSha256Size);
  return ringAddressOf(form, sizeof form);
}

SessionKeys* CryptoAdapter::createSessionKeys() { return new SessionKeys(); }

const char* CryptoAdapter::ownPeerIdHex() { return ownEndpoint_->peerIdHex(); }

}  // namespace tq::rtmfp
