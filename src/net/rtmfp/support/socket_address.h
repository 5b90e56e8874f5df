#pragma once
// The library's socket address: an IPv4 or IPv6 platform address as a
// counted object, with the compact 7- or 19-byte form chunks carry, the
// text form, family conversion through the IPv4-mapped form, and the hash
// and equality that make it a map key. Converts to and from the platform's
// own tq::SocketAddress.
//
// Records use the system's layout (Linux: 16 bytes for AF_INET, 28 for
// AF_INET6). Equality and the hash ignore flow information and scope.

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "net/rtmfp/support/ref_object.h"

namespace tq {
class SocketAddress;
}

namespace tq::rtmfp {

class SocketAddress : public RefObject {
 public:
  static constexpr int kCompactIpv4 = 7;
  static constexpr int kCompactIpv6 = 19;
  static constexpr size_t kTextRoom = 48;

  SocketAddress();

  bool setFromPlatform(const sockaddr* address);
  bool setFromPlatformAddress(const tq::SocketAddress& address);
  bool toPlatformAddress(tq::SocketAddress& out) const;
  // Origin is not copied.
  bool copyFrom(const SocketAddress* other);
  // Copies 16 or 28 bytes; a null `bytes` only reports the size.
  bool toPlatform(void* bytes, size_t* size) const;

  int family() const { return family_; }
  size_t platformLength() const;
  size_t addressLength() const;
  const uint8_t* addressBytes() const;
  uint16_t port() const;
  bool setPort(uint16_t port);
  uint8_t origin() const { return origin_; }
  void setOrigin(uint8_t origin) { origin_ = origin & 3; }

  bool canConvertTo(int family) const;
  bool convertTo(int family, bool keepAddress);

  bool equals(const SocketAddress* other) const;
  static bool equal(const SocketAddress* a, const SocketAddress* b);
  uint32_t addressHash() const;

  // Writes 7 or 19 bytes (7 zero bytes without a family).
  int encodeCompact(uint8_t* out) const;
  // Bytes consumed, or 0 when [start, end) is too short.
  int decodeCompact(const uint8_t* start, const uint8_t* end);

  // New addresses for every non-null entry of a known family; null for a
  // null array with count above 0.
  static ObjectList* listFromPlatform(const sockaddr* const* addresses, size_t count);

  // The text with a terminating zero; its length, 0 without a family.
  // `out` has at least kTextRoom bytes.
  size_t formatText(char* out, bool omitPort) const;

 private:
  void clearRecord();
  int family_ = 0;
  uint8_t origin_ = 0;
  union {
    sockaddr_in v4;
    sockaddr_in6 v6;
  } record_;
};

}  // namespace tq::rtmfp
