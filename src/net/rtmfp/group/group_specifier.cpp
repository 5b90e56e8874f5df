/*
 * Turns a group specifier text into a GroupSpecifier, derives the group id from it and decides who
 * may publish and post. parseGroupSpecifier decodes the hex digits after "G:" and walks the
 * options, which a marker can split into the specifier proper and an appended part. Only the text
 * before the first marker goes into groupIdOf, so passwords, addresses and bootstrap peers can be
 * appended without changing the id. Settings and digests count only in the proper part; mayPublish
 * and mayPost check the passwords against those digests. Malformed input gives an empty result or
 * false.
 */
#include "net/rtmfp/group/group_specifier.h"

#include "net/rtmfp/support/crypto.h"
#include "net/rtmfp/support/vlu.h"

namespace tq::rtmfp {
namespace {

bool sha256(const uint8_t* bytes, size_t length, uint8_t out[kSha256Size]) {
  Sha256 digest;
  return digest.update(bytes, length) && digest.finish(out);
}

// Longer values are allowed: the bytes in front of the last kSha256Size are the salt that
// passwordMatches uses.
bool digestValid(const OptionView& option) { return option.length >= kSha256Size; }

}  // namespace

// Accepts both cases and returns -1 for anything else, so callers test for a negative value.
int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string hexLower(const uint8_t* bytes, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

// The length alone tells the layout, address, port, then an optional source: 4 + 2 = 6, 4 + 2 + 4
// = 10, 16 + 2 = 18 and 16 + 2 + 16 = 34. The record is written only after all checks have passed.
bool decodeMulticastAddress(const uint8_t* value, size_t length, MulticastAddressRecord* out) {
  size_t addressBytes = 0;
  bool withSource = false;
  switch (length) {
    case 6: addressBytes = 4; break;
    case 10: addressBytes = 4, withSource = true; break;
    case 18: addressBytes = 16; break;
    case 34: addressBytes = 16, withSource = true; break;
    default: return false;
  }
  // The port is big-endian: bytes 0x04 0x00 give 1024, the lowest one accepted.
  const uint16_t port = uint16_t(value[addressBytes] << 8 | value[addressBytes + 1]);
  if (port < 1024) return false;
  out->raw.assign(value, value + length);
  out->ipv6 = addressBytes == 16;
  out->address.assign(value, value + addressBytes);
  out->port = port;
  if (withSource) out->source.assign(value + addressBytes + 2, value + length);
  else out->source.clear();
  return true;
}

std::optional<GroupSpecifier> parseGroupSpecifier(std::string_view text) {
  if (text.size() < 2 || text[0] != 'G' || text[1] != ':') return std::nullopt;
  const std::string_view digits = text.substr(2);
  // Two digits make a byte, so an odd count is rejected. "G:" alone passes and gives a specifier
  // without options.
  if (digits.size() % 2) return std::nullopt;
  Bytes bytes(digits.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int hi = hexDigitValue(digits[2 * i]), lo = hexDigitValue(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i] = uint8_t(hi << 4 | lo);
  }

  GroupSpecifier spec;
  const uint8_t* const begin = bytes.data();
  const uint8_t* const end = begin + bytes.size();
  const uint8_t* position = begin;
  bool proper = true;  // before the marker
  // Without a marker the whole text is canonical. With the first marker at byte 5 the reader stops
  // at byte 6, and the length becomes 2 + 2 * (6 - 1) = 12 characters.
  spec.canonicalLength = text.size();
  while (position < end) {
    OptionListReader reader(position, end);
    OptionView option;
    OptionListReader::Step step;
    while ((step = reader.next(option)) == OptionListReader::kOption) {
      const uint8_t* v = option.value;
      const uint32_t n = option.length;
      switch (option.type) {
        case kSpecIpMulticastAddress: {
          MulticastAddressRecord record;
          if (!decodeMulticastAddress(v, n, &record)) return std::nullopt;
          // A repeated address is not an error; it is stored once, even when it appears on both
          // sides of the marker.
          bool known = false;
          for (const auto& r : spec.addresses) known = known || r == record;
          if (!known) spec.addresses.push_back(std::move(record));
          continue;
        }
        case kSpecBootstrapPeer:
          // An empty entry is skipped and does not fail the parse.
          if (n) spec.bootstrapPeers.emplace_back(v, v + n);
          continue;
        // A later password replaces an earlier one, and an empty one still counts as given.
        case kSpecPublishAuthorization: spec.publishPassword.emplace(v, v + n); continue;
        case kSpecPostingAuthorization: spec.postingPassword.emplace(v, v + n); continue;
        default: break;
      }
      if (!proper) continue;  // the rest counts only in the specifier proper
      switch (option.type) {
        case kSpecRouting: spec.routing = true; break;
        case kSpecMulticast: spec.multicast = true; break;
        case kSpecReplication: spec.replication = true; break;
        case kSpecPosting: spec.posting = true; break;
        case kSpecServerChannel: spec.serverChannel = true; break;
        case kSpecPeerToPeerDisabled: spec.peerToPeerDisabled = true; break;
        case kSpecMemberUpdates: spec.memberUpdates = true; break;
        case kSpecPublishDigest:
          if (!digestValid(option)) return std::nullopt;
          spec.publishDigest.emplace(v, v + n);
          break;
        case kSpecPostingDigest:
          if (!digestValid(option)) return std::nullopt;
          spec.postingDigest.emplace(v, v + n);
          break;
        case kSpecMulticastStream: spec.streams.emplace_back(v, v + n); break;
        case kSpecVersion: {
          uint64_t version = 0;
          // The number must fill the option exactly and be 0, 1 or 2. An empty option fails before
          // anything is decoded.
          if (n == 0 || decodeVlu64(v, &version, v + n) != int(n) || version >= 3) return std::nullopt;
          spec.version = uint32_t(version);
          break;
        }
        default: break;  // other types are skipped
      }
    }
    if (step == OptionListReader::kMalformed) return std::nullopt;
    if (step == OptionListReader::kEnd) break;
    // The marker: the canonical text ends in front of its two digits.
    if (proper) spec.canonicalLength = 2 + 2 * size_t(reader.position() - 1 - begin);
    // Later markers only start a new option list; the canonical length stays where the first one
    // put it.
    proper = false;
    position = reader.position();
  }
  spec.canonicalText.assign(text.substr(0, spec.canonicalLength));
  return spec;
}

// 0 is a text that does not parse, 2 a valid one with peer-to-peer disabled, 1 any other valid
// one.
int specifierKind(std::string_view text) {
  const auto spec = parseGroupSpecifier(text);
  if (!spec) return 0;
  return spec->peerToPeerDisabled ? 2 : 1;
}

bool groupIdOf(const GroupSpecifier& specifier, Bytes* out) {
  uint8_t k[kSha256Size];
  // The hash covers the characters of the text and not the decoded bytes, so the case of the hex
  // digits affects the id.
  if (!sha256(reinterpret_cast<const uint8_t*>(specifier.canonicalText.data()), specifier.canonicalText.size(), k))
    return false;
  // From version 2 on the digest is hashed again. Input and output may share k, because update has
  // read it before finish writes.
  if (specifier.version >= 2 && !sha256(k, sizeof k, k)) return false;
  out->assign(k, k + sizeof k);
  return true;
}

bool passwordMatches(const Bytes& digest, const Bytes& password) {
  if (digest.size() < kSha256Size) return false;
  // The stored value is salt followed by hash. With 36 bytes and a 32-byte hash, the first 4 are
  // the salt, hashed ahead of the password.
  const size_t saltLength = digest.size() - kSha256Size;
  Sha256 hash;
  uint8_t computed[kSha256Size];
  if (!hash.update(digest.data(), saltLength) || !hash.update(password.data(), password.size()) ||
      !hash.finish(computed))
    return false;
  // The comparison takes the same time wherever the first difference lies, so timing does not show
  // how much of the hash matched.
  return constantTimeEquals(computed, digest.data() + saltLength, kSha256Size);
}

bool GroupSpecifier::mayPublish() const {
  if (!multicast) return false;
  // Without a digest anyone may publish in a multicast group; with one, a matching password must
  // be in the specifier.
  if (!publishDigest) return true;
  return publishPassword && passwordMatches(*publishDigest, *publishPassword);
}

// The same rule as for publishing, with the posting option, digest and password.
bool GroupSpecifier::mayPost() const {
  if (!posting) return false;
  if (!postingDigest) return true;
  return postingPassword && passwordMatches(*postingDigest, *postingPassword);
}

}  // namespace tq::rtmfp
