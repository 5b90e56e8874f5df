#pragma once
// The text a NetGroup names its group by: "G:" and an even number of
// hexadecimal digits (either case) holding an option list. A zero-length
// option separates the specifier proper (its canonical text, which names
// the group) from the authorizations behind it, so two texts that differ
// only in their passwords name one group. Parsing is total over hostile
// text: anything that does not parse, a digest shorter than 32 bytes, a bad
// multicast address record or a version of 3 or more makes it invalid.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/rtmfp/session/session_crypto.h"

namespace tq::rtmfp {

enum GroupSpecifierOption : uint64_t {
  kSpecRouting = 0x00,
  kSpecMulticast = 0x01,
  kSpecReplication = 0x02,
  kSpecPosting = 0x03,
  kSpecPublishDigest = 0x05,
  kSpecPostingDigest = 0x07,
  kSpecIpMulticastAddress = 0x0a,
  kSpecBootstrapPeer = 0x0b,
  kSpecServerChannel = 0x0c,
  kSpecPeerToPeerDisabled = 0x0d,
  kSpecPublishAuthorization = 0x15,
  kSpecPostingAuthorization = 0x17,
  kSpecMemberUpdates = 0x1b,
  kSpecMulticastStream = 0x21,
  kSpecVersion = 0x7f,
};

// An IP multicast address record: IPv4 (6 bytes, 10 with a source) or IPv6
// (18, 34), address then big-endian port (at least 1024), then the source
// address without a port.
struct MulticastAddressRecord {
  Bytes raw;  // the option's value, the record's identity
  bool ipv6 = false;
  Bytes address;  // 4 or 16 bytes
  uint16_t port = 0;
  Bytes source;  // empty, or 4 or 16 bytes
  friend bool operator==(const MulticastAddressRecord& a, const MulticastAddressRecord& b) { return a.raw == b.raw; }
};
bool decodeMulticastAddress(const uint8_t* value, size_t length, MulticastAddressRecord* out);

struct GroupSpecifier {
  // Characters of the canonical text, "G:" included.
  size_t canonicalLength = 0;
  std::string canonicalText;
  uint32_t version = 1;
  bool routing = false, multicast = false, replication = false, posting = false;
  bool serverChannel = false, peerToPeerDisabled = false, memberUpdates = false;
  // Salt followed by the 32-byte digest of salt and password.
  std::optional<Bytes> publishDigest, postingDigest;
  std::optional<Bytes> publishPassword, postingPassword;
  std::vector<MulticastAddressRecord> addresses;
  std::vector<Bytes> bootstrapPeers;
  std::vector<Bytes> streams;  // stream parameters, in order

  // Publishing: multicast enabled and the publish digest (when there is one)
  // matched by the supplied password. Posting likewise. Digests compare in
  // constant time.
  bool mayPublish() const;
  bool mayPost() const;
};

// Nullopt for an invalid text.
std::optional<GroupSpecifier> parseGroupSpecifier(std::string_view text);
// 0 not a valid specifier, 2 valid with peer-to-peer disabled, 1 valid.
int specifierKind(std::string_view text);
// The group id: SHA-256 of the canonical text, hashed once more from
// version 2 on. False when the hash fails.
bool groupIdOf(const GroupSpecifier& specifier, Bytes* out);
// Whether SHA-256(salt || password) equals the digest's last 32 bytes.
bool passwordMatches(const Bytes& digest, const Bytes& password);
std::string hexLower(const uint8_t* bytes, size_t length);
// 0-15 for a hexadecimal digit of either case, else -1.
int hexDigitValue(char c);

}  // namespace tq::rtmfp
