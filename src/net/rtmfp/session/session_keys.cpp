/*
 * Turns plaintext into encrypted packet bodies and back with one SessionKeys object, and masks the
 * session id in front of them. The keying calls and the make and drop helpers set up ciphers, HMAC
 * states and a replay window, and the two packet methods then work from whichever of these exist.
 * A packet method returns false until its own direction has a key. Sending advances
 * nextSendSequence, while receiving records accepted numbers in the replay window.
 */
#include "net/rtmfp/session/session_keys.h"

#include <cstring>

#include "net/rtmfp/support/big_number.h"
#include "net/rtmfp/support/byte_buffer.h"
#include "net/rtmfp/support/range_set.h"
#include "net/rtmfp/support/vlu.h"

namespace tq::rtmfp {

namespace {
constexpr size_t kBlock = AesCipher::kBlock;
// A sequence number must end within the first block's first 14 bytes.
constexpr size_t kMaxSequenceBytes = 14;
// Numbers more than this far below the newest accepted one are refused once
// the window has a gap.
constexpr uint64_t kReplaySpan = 32;
}  // namespace

SessionKeys::SessionKeys() = default;

SessionKeys::~SessionKeys() {
  releaseKeyingState();
  releaseIfAny(encryptCipher_);
  releaseIfAny(decryptCipher_);
  releaseIfAny(sendHmac_);
  releaseIfAny(recvHmac_);
  releaseIfAny(replayWindow_);
  wipeSecret(nearNonce, sizeof nearNonce);
  wipeSecret(farNonce, sizeof farNonce);
}

// Existing ciphers are kept, so setting a new key reuses the same objects.
bool SessionKeys::createCiphers() {
  if (!encryptCipher_) encryptCipher_ = new AesCipher();
  if (!decryptCipher_) decryptCipher_ = new AesCipher();
  return encryptCipher_ && decryptCipher_;
}

// Both directions are attempted even if the first fails, and each flag records its own result, so
// a failed rekey also disables a direction that worked before.
bool SessionKeys::setCipherKeys(const void* key, int sizeCode) {
  if (!key || !createCiphers()) return false;
  encryptKeyed_ = encryptCipher_->setKey(key, sizeCode, false);
  decryptKeyed_ = decryptCipher_->setKey(key, sizeCode, true);
  return encryptKeyed_ && decryptKeyed_;
}

bool SessionKeys::setEncryptKey(const void* key) {
  if (!key || !createCiphers()) return false;
  encryptKeyed_ = encryptCipher_->setKey(key, 0, false);
  return encryptKeyed_;
}

bool SessionKeys::setDecryptKey(const void* key) {
  if (!key || !createCiphers()) return false;
  decryptKeyed_ = decryptCipher_->setKey(key, 0, true);
  return decryptKeyed_;
}

bool SessionKeys::makeSendHmac() {
  if (!sendHmac_) sendHmac_ = new HmacSha256();
  return sendHmac_ != nullptr;
}

bool SessionKeys::makeRecvHmac() {
  if (!recvHmac_) recvHmac_ = new HmacSha256();
  return recvHmac_ != nullptr;
}

void SessionKeys::dropSendHmac() {
  releaseIfAny(sendHmac_);
  sendHmac_ = nullptr;
}

void SessionKeys::dropRecvHmac() {
  releaseIfAny(recvHmac_);
  recvHmac_ = nullptr;
}

// The window's presence alone makes decryptPacket expect a sequence number; it does not consult
// recvSequencePolicy.
bool SessionKeys::makeReplayWindow() {
  if (!replayWindow_) replayWindow_ = new RangeSet();
  return replayWindow_ != nullptr;
}

// Nulling the pointers lets the destructor call this again after an earlier release.
void SessionKeys::releaseKeyingState() {
  releaseIfAny(dh);
  dh = nullptr;
  releaseIfAny(nearComponent);
  nearComponent = nullptr;
  releaseIfAny(farComponent);
  farComponent = nullptr;
}

bool SessionKeys::encryptPacket(uint8_t* plaintext, size_t length, uint8_t* out,
                                size_t* outLength) {
  if (!plaintext || !out || !outLength || !encryptKeyed_) return false;
  const size_t hmacLength = size_t(sendHmacLength > 0 ? sendHmacLength : 0);
  if (hmacLength > 0 && !sendHmac_) return false;
  uint8_t first[kBlock];
  size_t p = 0;
  if (sendSequenceMode == 1) p = size_t(encodeVlu(nextSendSequence, first));
  // q counts the header bytes ahead of the plaintext. With no sequence number and no HMAC, 20
  // plaintext bytes give q = 2, padding 10 and a body of 32, which is two blocks.
  const size_t q = hmacLength == 0 ? p + 2 : p;
  const size_t padding = (kBlock - (length + q) % kBlock) % kBlock;
  const size_t body = length + padding + q;
  // An empty body has no block to carry it; an oversized one no datagram.
  if (body == 0 || length > kMaxSentBody || body + hmacLength > kMaxSentBody) return false;
  // Padding goes in before the checksum because the receiver sums the padded plaintext.
  std::memset(plaintext + length, 0xFF, padding);
  length += padding;
  if (hmacLength == 0) {
    const uint16_t sum = internetChecksum(plaintext, length);
    first[p] = uint8_t(sum >> 8);
    first[p + 1] = uint8_t(sum);
  }
  // The first block is built apart so the header fits without shifting the caller's plaintext. In
  // the 20-byte example it takes 14 plaintext bytes, leaving 16 for the second call, which
  // continues the CBC chain through iv.
  std::memcpy(first + q, plaintext, kBlock - q);
  uint8_t iv[kBlock] = {};
  if (!encryptCipher_->encryptCbc(iv, first, 1, out)) return false;
  const size_t rest = (length - (kBlock - q)) / kBlock;
  if (!encryptCipher_->encryptCbc(iv, plaintext + (kBlock - q), rest, out + kBlock)) return false;
  if (hmacLength > 0) {
    uint8_t digest[kSha256Size];
    sendHmac_->reset();
    // The HMAC covers the ciphertext, header included, and only its first hmacLength bytes are
    // sent, so that length must not exceed kSha256Size.
    if (!sendHmac_->update(out, body) || !sendHmac_->finish(digest)) return false;
    std::memcpy(out + body, digest, hmacLength);
  }
  // The number is used up only once the packet is complete; a failed call leaves it for the next
  // one.
  if (sendSequenceMode == 1) ++nextSendSequence;
  *outLength = body + hmacLength;
  return true;
}

bool SessionKeys::decryptPacket(const uint8_t* body, size_t length, uint8_t* out,
                                size_t* outLength) {
  if (!body || !out || !outLength || !decryptKeyed_) return false;
  // Nothing longer than the work buffer is ever decrypted.
  if (length > kWorkspace) return false;
  const size_t h = size_t(recvHmacLength > 0 ? recvHmacLength : 0);
  // With a 10-byte trailer, 42 bytes pass as two blocks, while 40 leave 30 and are refused.
  if (length < h + kBlock || (length - h) % kBlock != 0) return false;
  if (h > 0) {
    if (!recvHmac_) return false;
    uint8_t digest[kSha256Size];
    recvHmac_->reset();
    if (!recvHmac_->update(body, length - h) || !recvHmac_->finish(digest)) return false;
    // The trailer is checked before anything is decrypted, so a damaged packet never reaches the
    // cipher or the window.
    if (!constantTimeEquals(digest, body + length - h, h)) return false;
    length -= h;
  }
  uint8_t first[kBlock];
  uint8_t iv[kBlock] = {};
  if (!decryptCipher_->decryptCbc(iv, body, 1, first)) return false;
  size_t sequenceBytes = 0;
  uint64_t sequence = 0;
  if (replayWindow_) {
    // Stopping the number at 14 bytes keeps the two checksum bytes inside the first block. A
    // repeated number is dropped here, before the remaining blocks are decrypted.
    const int n = decodeVlu64(first, &sequence, first + kMaxSequenceBytes);
    if (n <= 0 || replayWindow_->contains(sequence)) return false;
    sequenceBytes = size_t(n);
  }
  const size_t o = sequenceBytes + (h == 0 ? 2 : 0);
  // Output is written before the checksum is verified, so out holds valid data only when the call
  // returns true.
  std::memcpy(out, first + o, kBlock - o);
  if (!decryptCipher_->decryptCbc(iv, body + kBlock, length / kBlock - 1, out + (kBlock - o)))
    return false;
  if (h == 0) {
    const uint16_t expected = uint16_t(first[sequenceBytes] << 8 | first[sequenceBytes + 1]);
    if (internetChecksum(out, length - o) != expected) return false;
  }
  if (replayWindow_) {
    // Recorded only after every check has passed, so a forged number cannot block the real packet.
    // If accepting 100 leaves two or more ranges, the span from 0 to 68 is filled, which merges
    // old gaps and keeps the set small.
    replayWindow_->add(sequence);
    if (replayWindow_->rangeCount() >= 2 && sequence > kReplaySpan)
      replayWindow_->addRange(0, sequence - kReplaySpan);
  }
  *outLength = length - o;
  return true;
}

// Bytes 4 to 11 must already be final, since they form the mask. An id byte 0x01 with mask bytes
// 0x0F and 0xF0 becomes 0xFE.
void scrambleSessionId(uint8_t* datagram, size_t length, const uint8_t id[4]) {
  for (size_t i = 0; i < 4; ++i) {
    const uint8_t a = 4 + i < length ? datagram[4 + i] : 0;
    const uint8_t b = 8 + i < length ? datagram[8 + i] : 0;
    if (i < length) datagram[i] = uint8_t(id[i] ^ a ^ b);
  }
}

// Applying the same mask again cancels it: 0xFE with 0x0F and 0xF0 gives 0x01. The datagram itself
// is left unchanged.
void unscrambleSessionId(const uint8_t* datagram, size_t length, uint8_t id[4]) {
  for (size_t i = 0; i < 4; ++i) {
    const uint8_t a = 4 + i < length ? datagram[4 + i] : 0;
    const uint8_t b = 8 + i < length ? datagram[8 + i] : 0;
    const uint8_t c = i < length ? datagram[i] : 0;
    id[i] = uint8_t(c ^ a ^ b);
  }
}

}  // namespace tq::rtmfp
