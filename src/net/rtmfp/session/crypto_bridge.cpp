/*
 * Lends a `CryptoAdapter` to callers that hold certificates as plain bytes and want results as
 * `Bytes`. A certificate argument goes through `parse`, which answers with a counted object from a
 * small cache or a new one; the method uses it for one adapter call and releases it before
 * returning. Arrays that the adapter hands out go through `takeBlock`, so no allocator block
 * leaves this class. Session keys are the exception: they pass through as counted objects and the
 * caller ends them with `releaseKeys`. With a null adapter `parse` answers null, which is why the
 * certificate methods test only its result.
 */
#include "net/rtmfp/session/crypto_bridge.h"

#include "net/rtmfp/support/small_block_allocator.h"

namespace tq::rtmfp {

namespace {
// Takes over the block: the copy must come before the free, and the caller must not touch `bytes`
// afterwards.
Bytes takeBlock(uint8_t* bytes, uint32_t length) {
  Bytes out(bytes, bytes + length);
  SmallBlockAllocator::free(bytes);
  return out;
}
}  // namespace

CryptoAdapterBridge::CryptoAdapterBridge(CryptoAdapter* adapter) : adapter_(adapter) {
  if (adapter_) RefObject::retain(adapter_);
}

CryptoAdapterBridge::~CryptoAdapterBridge() {
  // Cached certificates go back through the adapter, so this loop has to run before the adapter's
  // own reference is dropped. With a null adapter the cache is empty and the loop body is not
  // reached.
  for (auto& entry : cache_) adapter_->releaseCertificate(entry.second);
  RefObject::releaseIfAny(adapter_);
}

Certificate* CryptoAdapterBridge::parse(const Bytes& bytes) {
  if (!adapter_ || bytes.empty()) return nullptr;
  // A hit needs the whole byte string to be equal and adds a reference for the caller, separate
  // from the one the cache holds.
  for (auto& entry : cache_)
    if (entry.first == bytes) return static_cast<Certificate*>(RefObject::retain(entry.second));
  Certificate* parsed = adapter_->parseCertificate(bytes.data(), uint32_t(bytes.size()));
  // A failed parse is not remembered, so the same bad bytes are parsed again next time. The
  // adapter's own certificate object is passed on without taking a cache slot.
  if (!parsed || parsed == adapter_->ownCertificateObject()) return parsed;
  // The entry that was added first makes room, since hits do not reorder the list: with eight
  // entries, a ninth certificate pushes out the first. A caller still using the evicted one keeps
  // it through its own reference.
  if (cache_.size() >= kCachedCertificates) {
    adapter_->releaseCertificate(cache_.front().second);
    cache_.erase(cache_.begin());
  }
  cache_.emplace_back(bytes, static_cast<Certificate*>(RefObject::retain(parsed)));
  return parsed;
}

bool CryptoAdapterBridge::encryptPacket(SessionKeys* keys, uint8_t* plain, size_t length, uint8_t* out,
                                        size_t* outLength) {
  // Null `keys` are passed on and select the adapter's default keys; only a missing adapter is
  // refused here.
  return adapter_ && adapter_->encryptPacket(keys, plain, length, out, outLength);
}

bool CryptoAdapterBridge::decryptPacket(SessionKeys* keys, const uint8_t* body, size_t length, uint8_t* out,
                                        size_t* outLength) {
  return adapter_ && adapter_->decryptPacket(keys, body, length, out, outLength);
}

bool CryptoAdapterBridge::randomBytes(uint8_t* out, size_t count) {
  return adapter_ && adapter_->randomBytes(out, count);
}

bool CryptoAdapterBridge::hash(const uint8_t* bytes, size_t count, uint8_t* out) {
  return adapter_ && adapter_->hash(bytes, count, out);
}

Bytes CryptoAdapterBridge::ownCertificate() {
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  if (!adapter_ || !adapter_->ownCertificate(&bytes, &length)) return Bytes();
  return takeBlock(bytes, length);
}

bool CryptoAdapterBridge::parseCertificate(const uint8_t* bytes, size_t count) {
  Certificate* c = parse(Bytes(bytes, bytes + count));
  if (!c) return false;
  adapter_->releaseCertificate(c);
  return true;
}

int CryptoAdapterBridge::compareWithOwnCertificate(const uint8_t* bytes, size_t count) {
  Certificate* c = parse(Bytes(bytes, bytes + count));
  // Bytes that do not parse give -1, so they are not mistaken for the own certificate, for which
  // `onInitiatorKeying` tests with 0.
  if (!c) return -1;
  const int order = adapter_->compareWithOwnCertificate(c);
  adapter_->releaseCertificate(c);
  return order;
}

bool CryptoAdapterBridge::endpointAddressesMe(const uint8_t* discriminator, size_t count) {
  return adapter_ && adapter_->endpointAddressesMe(discriminator, uint32_t(count));
}

bool CryptoAdapterBridge::endpointMatches(const uint8_t* discriminator, size_t count, const Bytes& certificate) {
  Certificate* c = parse(certificate);
  if (!c) return false;
  const bool match = adapter_->endpointMatches(discriminator, uint32_t(count), c);
  adapter_->releaseCertificate(c);
  return match;
}

Bytes CryptoAdapterBridge::peerIdOf(const Bytes& certificate) {
  Certificate* c = parse(certificate);
  if (!c) return Bytes();
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  const bool ok = adapter_->peerIdOf(c, &bytes, &length);
  // The id is a block of its own, so the certificate can be released before `takeBlock` reads it.
  adapter_->releaseCertificate(c);
  return ok ? takeBlock(bytes, length) : Bytes();
}

bool CryptoAdapterBridge::makeInitiatorComponent(const Bytes& farCertificate, SessionKeys** keys, Bytes* component) {
  Certificate* c = parse(farCertificate);
  if (!c) return false;
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  const bool ok = adapter_->makeInitiatorComponent(c, keys, &bytes, &length);
  adapter_->releaseCertificate(c);
  // On failure the adapter hands out neither keys nor a block, so there is nothing to free and
  // `*component` keeps its old value.
  if (!ok) return false;
  *component = takeBlock(bytes, length);
  return true;
}

bool CryptoAdapterBridge::makeResponderComponent(const Bytes& farCertificate, const Bytes& initiatorComponent,
                                                 SessionKeys** keys, Bytes* component) {
  Certificate* c = parse(farCertificate);
  if (!c) return false;
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  // The certificate must be accepted first; a refusal skips the key agreement and leaves `bytes`
  // null.
  const bool ok = adapter_->acceptCertificate(c, 1) &&
                  adapter_->makeResponderComponent(c, initiatorComponent.data(), uint32_t(initiatorComponent.size()),
                                                   keys, &bytes, &length);
  adapter_->releaseCertificate(c);
  if (!ok) return false;
  *component = takeBlock(bytes, length);
  return true;
}

bool CryptoAdapterBridge::finishInitiatorKeys(SessionKeys* keys, const Bytes& responderComponent,
                                              const Bytes& responderCertificate) {
  Certificate* c = parse(responderCertificate);
  if (!c) return false;
  const bool ok =
      adapter_->finishInitiatorKeys(keys, responderComponent.data(), uint32_t(responderComponent.size()), c);
  adapter_->releaseCertificate(c);
  return ok;
}

void CryptoAdapterBridge::releaseKeys(SessionKeys* keys) {
  if (adapter_ && keys) adapter_->releaseKeys(keys);
}

}  // namespace tq::rtmfp
