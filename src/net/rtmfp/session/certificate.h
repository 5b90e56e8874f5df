#pragma once
// Certificates (option lists naming what an end supports), peer ids (SHA-256
// of a certificate's signed part) and endpoint discriminators (how a party
// names the end it wants: a peer id, or a required hostname and ancillary
// data).
//
// Certificate options: 0x00 hostname, 0x0a accepts ancillary data, 0x0e 64
// random bytes, 0x15 supported ephemeral group (VLU), 0x1d static public key
// (VLU group, key bytes). The first marker ends the signed part.
#include <cstddef>
#include <cstdint>

#include "net/rtmfp/support/byte_buffer.h"
#include "net/rtmfp/support/crypto.h"
#include "net/rtmfp/support/ref_object.h"

namespace tq::rtmfp {

// The key agreement groups, generator 2. Private key bytes per group.
int32_t groupPrivateKeyBytes(int32_t group);  // 16, 32, 48; 0 for unknown groups
bool isKnownGroup(int32_t group);

class Certificate : public RefObject {
 public:
  enum Flags : uint32_t {
    kAcceptsAncillary = 0x01,
    kHasStaticKey = 0x02,
    kGroup2 = 0x04,
    kGroup5 = 0x08,
    kGroup14 = 0x10,
  };
  // False when the bytes are not an option list up to its first marker.
  bool parse(const void* bytes, uint32_t n);
  bool supportsGroup(int32_t group) const;
  // Pointer into bytes() and its length, or null.
  const uint8_t* staticKey(int32_t group, uint32_t* length) const;

  const ByteBuffer& bytes() const { return bytes_; }
  uint32_t signedLength() const { return signedLength_; }
  // Hostname with a terminating 0, or null.
  const char* hostname() const { return hasHostname_ ? reinterpret_cast<const char*>(hostname_.data()) : nullptr; }
  uint32_t flags() const { return flags_; }
  // SHA-256 over the signed part.
  const uint8_t* peerId() const { return peerId_; }

 private:
  ByteBuffer bytes_;
  ByteBuffer hostname_;
  bool hasHostname_ = false;
  uint32_t signedLength_ = 0;
  uint32_t flags_ = 0;
  uint32_t staticOffset_[3] = {};
  uint32_t staticLength_[3] = {};
  uint8_t peerId_[kSha256Size] = {};
};

class EndpointDiscriminator : public RefObject {
 public:
  // False unless an even number of hexadecimal digits.
  bool setPeerIdHex(const char* text);
  bool setPeerId(const void* bytes, uint32_t n);
  bool setAncillaryData(const void* bytes, uint32_t n);
  bool setRequiredHostname(const char* text);
  bool fromCertificate(const Certificate& certificate);
  // Wire form: 0x0f peer id, 0x00 required hostname, 0x0a ancillary data.
  // Empty options and other types are skipped; a later option of a type
  // replaces an earlier one. False when the list is malformed.
  bool parse(const void* bytes, uint32_t n);
  // On failure the buffer is cut back to its old length.
  bool encode(ByteBuffer* out) const;
  // 64 lowercase digits (made on first use); null without a peer id.
  const char* peerIdHex();

  bool hasPeerId() const { return hasPeerId_; }
  const ByteBuffer& peerId() const { return peerId_; }
  bool hasRequiredHostname() const { return hasHostname_; }
  const char* requiredHostname() const { return hasHostname_ ? reinterpret_cast<const char*>(hostname_.data()) : nullptr; }
  bool hasAncillaryData() const { return hasAncillary_; }
  const ByteBuffer& ancillaryData() const { return ancillary_; }

 private:
  void clear();
  ByteBuffer peerId_;
  ByteBuffer hostname_;
  ByteBuffer ancillary_;
  ByteBuffer hex_;
  bool hasPeerId_ = false;
  bool hasHostname_ = false;
  bool hasAncillary_ = false;
};

// Does the discriminator (wire form) name this certificate?
bool endpointMatches(const void* discriminator, uint32_t n, const Certificate& certificate);

}  // namespace tq::rtmfp
