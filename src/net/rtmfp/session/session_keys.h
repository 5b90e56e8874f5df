#pragma once
// Per-direction packet protection of one session (or the default keys of an
// adapter): AES-128-CBC over the body with a zero IV, a 16-bit checksum
// inside the body or a truncated HMAC-SHA-256 trailer after it, optional
// session sequence numbers with a replay window, 0xFF padding.
//
// Layout of a protected body (what follows the 4-byte scrambled session id):
//   [sequence VLU][checksum, 2 bytes BE, only without HMAC][plaintext][0xFF pad]
//   encrypted as whole 16-byte blocks, then the HMAC trailer when negotiated.
//
// Bounds: a body (trailer included) longer than kWorkspace bytes is refused
// before any decryption, so what decryption writes always fits the
// receiver's 8192-byte work buffer; encryption refuses a plaintext whose
// padded body and trailer would not fit kMaxSentBody. No allocation per
// packet: both directions work on the callers' buffers.
#include <cstddef>
#include <cstdint>

#include "net/rtmfp/support/crypto.h"
#include "net/rtmfp/support/ref_object.h"

namespace tq::rtmfp {

class ByteBuffer;
class DhKeyAgreement;
class RangeSet;

class SessionKeys : public RefObject {
 public:
  static constexpr size_t kWorkspace = 8192;    // receiver's plaintext work buffer
  static constexpr size_t kMaxSentBody = 8188;  // datagram buffer minus the session id
  static constexpr size_t kTrailerRoom = 32;    // room the output needs after the body
  static constexpr size_t kPaddingRoom = 15;    // room the plaintext needs after its length
  static constexpr size_t kNonceSize = 32;

  SessionKeys();
  ~SessionKeys() override;

  // Keys both ciphers with one key (size code 0: 128 bits); used for the
  // default keys. False when a cipher cannot be made or keyed.
  bool setCipherKeys(const void* key, int sizeCode);
  // Keyed sessions set the two directions separately (16-byte AES keys).
  bool setEncryptKey(const void* key);
  bool setDecryptKey(const void* key);

  // `plaintext` must have kPaddingRoom writable bytes after `length`; `out`
  // room for the padded body plus kTrailerRoom. Writes the body and trailer,
  // sets *outLength. False (nothing meaningful written) when no cipher is
  // keyed, the HMAC cannot be computed, or the result would exceed
  // kMaxSentBody.
  bool encryptPacket(uint8_t* plaintext, size_t length, uint8_t* out, size_t* outLength);
  // `body` is the datagram without its first 4 bytes; `out` has room for
  // kWorkspace bytes. Writes what follows the sequence number and checksum
  // (padding included). False when the packet must be dropped; then the
  // replay window is unchanged.
  bool decryptPacket(const uint8_t* body, size_t length, uint8_t* out, size_t* outLength);

  // Negotiated state (see the keying code). Modes: 0 when asked, 1 always /
  // sending, 2 never / not sending. Policies: 0 don't ask, 1 ask, 2 require
  // (and, after negotiation, 2 = receiving them).
  int32_t sendHmacMode = 0;
  int32_t sendHmacLength = 0;
  int32_t recvHmacLength = 0;
  int32_t recvHmacPolicy = 0;
  int32_t sendSequenceMode = 0;
  int32_t recvSequencePolicy = 0;
  uint64_t nextSendSequence = 0;
  int32_t dhGroupId = -1;

  // HMAC states exist only while HMACs are sent / expected.
  bool makeSendHmac();
  bool makeRecvHmac();
  void dropSendHmac();
  void dropRecvHmac();
  HmacSha256* sendHmac() const { return sendHmac_; }
  HmacSha256* recvHmac() const { return recvHmac_; }
  // The replay window exists only while sequence numbers are received.
  bool makeReplayWindow();
  RangeSet* replayWindow() const { return replayWindow_; }

  // Keying state, released by deriveKeys.
  DhKeyAgreement* dh = nullptr;
  ByteBuffer* nearComponent = nullptr;
  ByteBuffer* farComponent = nullptr;
  void releaseKeyingState();

  uint8_t nearNonce[kNonceSize] = {};
  uint8_t farNonce[kNonceSize] = {};
  bool noncesSet = false;

  bool encryptKeyed() const { return encryptKeyed_; }
  bool decryptKeyed() const { return decryptKeyed_; }

 private:
  bool createCiphers();
  AesCipher* encryptCipher_ = nullptr;
  AesCipher* decryptCipher_ = nullptr;
  HmacSha256* sendHmac_ = nullptr;
  HmacSha256* recvHmac_ = nullptr;
  RangeSet* replayWindow_ = nullptr;
  bool encryptKeyed_ = false;
  bool decryptKeyed_ = false;
};

// Bytes 0..3 of a datagram: the session id XOR bytes 4..7 XOR bytes 8..11
// (bytes missing from a short datagram count as 0). The same operation
// scrambles (after encryption) and unscrambles (on receipt).
void scrambleSessionId(uint8_t* datagram, size_t length, const uint8_t id[4]);
void unscrambleSessionId(const uint8_t* datagram, size_t length, uint8_t id[4]);

}  // namespace tq::rtmfp
