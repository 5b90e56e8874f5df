/*
 * Keeps one IPv4 or IPv6 system record together with its family, and translates it to and from
 * platform records, compact bytes and text. `family_` decides which member of the union is read,
 * and 0 means that no address is set. Setters clear the whole record before filling it, so bytes
 * left from a longer IPv6 record cannot show through. Port and address are kept in network byte
 * order inside the record and the port is swapped only in `port` and `setPort`. The origin bits
 * live outside the record and change only through `setOrigin` and `decodeCompact`.
 */
#include "net/rtmfp/support/socket_address.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "net/rtmfp/support/byte_buffer.h"
#include "platform/net/socket_address.h"

namespace tq::rtmfp {

namespace {

// The first 12 bytes of an IPv4-mapped IPv6 address (::ffff:a.b.c.d); the IPv4 address fills the
// last 4.
const uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

size_t appendDecimal(char* out, unsigned value) {
  return size_t(std::snprintf(out, 12, "%u", value));
}

size_t appendDotted(char* out, const uint8_t* b) {
  return size_t(std::snprintf(out, 16, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]));
}

}  // namespace

SocketAddress::SocketAddress() { clearRecord(); }

void SocketAddress::clearRecord() {
  std::memset(&record_, 0, sizeof record_);
  family_ = 0;
}

// Copies a full 16- or 28-byte record, so the caller must have that many bytes behind the pointer.
// An unknown family leaves the object as it was.
bool SocketAddress::setFromPlatform(const sockaddr* address) {
  if (!address) return false;
  if (address->sa_family == AF_INET) {
    clearRecord();
    std::memcpy(&record_.v4, address, sizeof(sockaddr_in));
    family_ = AF_INET;
    return true;
  }
  if (address->sa_family == AF_INET6) {
    clearRecord();
    std::memcpy(&record_.v6, address, sizeof(sockaddr_in6));
    family_ = AF_INET6;
    return true;
  }
  return false;
}

bool SocketAddress::setFromPlatformAddress(const tq::SocketAddress& address) {
  if (!address.isValid()) return false;
  const int f = address.family();
  // `setFromPlatform` takes no length and copies a whole record, so a shorter one has to be
  // refused here.
  if ((f == AF_INET && address.length() < int(sizeof(sockaddr_in))) ||
      (f == AF_INET6 && address.length() < int(sizeof(sockaddr_in6))))
    return false;
  return setFromPlatform(address.raw());
}

bool SocketAddress::toPlatformAddress(tq::SocketAddress& out) const {
  if (!family_) return false;
  out.setRaw(&record_, int(platformLength()));
  return out.isValid();
}

bool SocketAddress::copyFrom(const SocketAddress* other) {
  if (!other || !other->family_) return false;
  std::memcpy(&record_, &other->record_, sizeof record_);
  family_ = other->family_;
  return true;
}

bool SocketAddress::toPlatform(void* bytes, size_t* size) const {
  const size_t need = platformLength();
  if (!need) return false;
  // A buffer that is too small fails without changing `*size`. With a null `size` nothing is
  // checked, and the caller must have room for the whole record.
  if (size && bytes && *size < need) return false;
  if (bytes) std::memcpy(bytes, &record_, need);
  if (size) *size = need;
  return true;
}

size_t SocketAddress::platformLength() const {
  return family_ == AF_INET ? sizeof(sockaddr_in) : family_ == AF_INET6 ? sizeof(sockaddr_in6) : 0;
}

size_t SocketAddress::addressLength() const {
  return family_ == AF_INET ? 4 : family_ == AF_INET6 ? 16 : 0;
}

const uint8_t* SocketAddress::addressBytes() const {
  if (family_ == AF_INET) return reinterpret_cast<const uint8_t*>(&record_.v4.sin_addr);
  if (family_ == AF_INET6) return record_.v6.sin6_addr.s6_addr;
  return nullptr;
}

uint16_t SocketAddress::port() const {
  if (family_ == AF_INET) return ntohs(record_.v4.sin_port);
  if (family_ == AF_INET6) return ntohs(record_.v6.sin6_port);
  return 0;
}

bool SocketAddress::setPort(uint16_t port) {
  if (family_ == AF_INET)
    record_.v4.sin_port = htons(port);
  else if (family_ == AF_INET6)
    record_.v6.sin6_port = htons(port);
  else
    return false;
  return true;
}

bool SocketAddress::canConvertTo(int family) const {
  if (family == family_ && family_) return true;
  if (family_ == AF_INET && family == AF_INET6) return true;
  // IPv6 fits into IPv4 only when it carries the mapped prefix; otherwise 12 bytes of the address
  // would be lost.
  if (family_ == AF_INET6 && family == AF_INET)
    return std::memcmp(record_.v6.sin6_addr.s6_addr, kMappedPrefix, 12) == 0;
  return false;
}

// Without `keepAddress` the result is the all-zero address of the new family with the old port,
// and an object without a family is accepted too. Each refusal comes before the first change, so a
// false answer leaves the object untouched.
bool SocketAddress::convertTo(int family, bool keepAddress) {
  if (family == family_ && family_) return true;
  if (family != AF_INET && family != AF_INET6) return false;
  if (keepAddress && !canConvertTo(family)) return false;
  uint8_t address[16] = {};
  const size_t oldLength = addressLength();
  // Saved first because `addressBytes` points into the record that `clearRecord` is about to wipe.
  if (oldLength) std::memcpy(address, addressBytes(), oldLength);
  const uint16_t oldPort = port();
  clearRecord();
  family_ = family;
  if (family == AF_INET) {
    record_.v4.sin_family = AF_INET;
    // Bytes 12 to 15 are the IPv4 part of a mapped address; in the other direction an IPv4 address
    // sits in bytes 0 to 3 of the copy.
    if (keepAddress) std::memcpy(&record_.v4.sin_addr, address + 12, 4);
  } else {
    record_.v6.sin6_family = AF_INET6;
    if (keepAddress) {
      std::memcpy(record_.v6.sin6_addr.s6_addr, kMappedPrefix, 12);
      std::memcpy(record_.v6.sin6_addr.s6_addr + 12, address, 4);
    }
  }
  setPort(oldPort);
  return true;
}

bool SocketAddress::equals(const SocketAddress* other) const {
  if (!other) return false;
  return family_ == other->family_ && port() == other->port() &&
         std::memcmp(addressBytes(), other->addressBytes(), addressLength()) == 0;
}

bool SocketAddress::equal(const SocketAddress* a, const SocketAddress* b) {
  if (!a || !b) return a == b;
  return a->equals(b);
}

// Hashes a rebuilt record in the system's layout: family, port, then the address at offset 4 or 8.
// Flow information and scope stay zero there, so addresses that compare equal also hash equal.
uint32_t SocketAddress::addressHash() const {
  if (!family_) return 0;
  uint8_t normal[sizeof(sockaddr_in6)] = {};
  const size_t n = platformLength();
  const uint16_t family = uint16_t(family_);
  const uint16_t netPort = htons(port());
  std::memcpy(normal, &family, 2);
  std::memcpy(normal + 2, &netPort, 2);
  std::memcpy(normal + (family_ == AF_INET ? 4 : 8), addressBytes(), addressLength());
  ByteBuffer view(normal, uint32_t(n), ByteBuffer::kView);
  return view.hash();
}

int SocketAddress::encodeCompact(uint8_t* out) const {
  if (!family_) {
    std::memset(out, 0, kCompactIpv4);
    return kCompactIpv4;
  }
  const size_t n = addressLength();
  // Bit 7 marks IPv6 and the low two bits carry the origin: IPv6 with origin 2 gives 0x82.
  out[0] = uint8_t((family_ == AF_INET6 ? 0x80 : 0) | origin_);
  std::memcpy(out + 1, addressBytes(), n);
  const uint16_t p = port();
  out[1 + n] = uint8_t(p >> 8);
  out[2 + n] = uint8_t(p);
  return int(n + 3);
}

int SocketAddress::decodeCompact(const uint8_t* start, const uint8_t* end) {
  if (!start || !end || start >= end) return 0;
  const bool v6 = (start[0] & 0x80) != 0;
  const ptrdiff_t need = v6 ? kCompactIpv6 : kCompactIpv4;
  // The first byte decides the length, and the check comes before any change, so short input
  // leaves the object as it was.
  if (end - start < need) return 0;
  const uint8_t origin = start[0] & 3;
  clearRecord();
  family_ = v6 ? AF_INET6 : AF_INET;
  if (v6) {
    record_.v6.sin6_family = AF_INET6;
    std::memcpy(record_.v6.sin6_addr.s6_addr, start + 1, 16);
  } else {
    record_.v4.sin_family = AF_INET;
    std::memcpy(&record_.v4.sin_addr, start + 1, 4);
  }
  // The port is the last two bytes, high byte first, in both forms.
  setPort(uint16_t(start[need - 2] << 8 | start[need - 1]));
  origin_ = origin;
  return int(need);
}

ObjectList* SocketAddress::listFromPlatform(const sockaddr* const* addresses, size_t count) {
  if (!addresses && count > 0) return nullptr;
  auto* list = new ObjectList(&RefObject::retainHook, &RefObject::releaseHook);
  for (size_t i = 0; i < count; ++i) {
    if (!addresses[i]) continue;
    auto* a = new SocketAddress();
    if (a->setFromPlatform(addresses[i])) list->append(a);
    // Drops the creator's reference: a listed address now belongs to the list alone, and one of
    // unknown family is destroyed here.
    release(a);
  }
  return list;
}

// The longest text is 39 characters of hex groups plus brackets, colon and a 5-digit port: 47, or
// 48 with the zero, which is exactly `kTextRoom`.
size_t SocketAddress::formatText(char* out, bool omitPort) const {
  size_t n = 0;
  if (family_ == AF_INET) {
    n = appendDotted(out, addressBytes());
    if (!omitPort) {
      out[n++] = ':';
      n += appendDecimal(out + n, port());
    }
    return n;
  }
  if (family_ != AF_INET6) {
    out[0] = 0;
    return 0;
  }
  const uint8_t* b = addressBytes();
  unsigned groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = unsigned(b[2 * i] << 8 | b[2 * i + 1]);
  // The first longest run of two or more zero groups becomes "::".
  int bestStart = -1, bestLength = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // The strict comparison keeps the first of two equally long runs, and a single zero group is
    // written as 0.
    if (j - i >= 2 && j - i > bestLength) {
      bestStart = i;
      bestLength = j - i;
    }
    i = j;
  }
  if (!omitPort) out[n++] = '[';
  // Addresses with six leading zero groups, or five and then ffff, end in dotted IPv4 form. ::1
  // has a run of seven and stays hexadecimal.
  const bool dottedTail =
      bestStart == 0 && (bestLength == 6 || (bestLength == 5 && groups[5] == 0xffff));
  const int hexGroups = dottedTail ? 6 : 8;
  for (int i = 0; i < hexGroups;) {
    if (i == bestStart) {
      out[n++] = ':';
      out[n++] = ':';
      i += bestLength;
      continue;
    }
    // No colon right after the shortened run, since "::" already ends with one.
    if (i > 0 && i != bestStart + bestLength) out[n++] = ':';
    n += size_t(std::snprintf(out + n, 5, "%x", groups[i]));
    ++i;
  }
  if (dottedTail) {
    // After a run of six the "::" stands directly before the dotted part; after ffff a separator
    // is still needed.
    if (bestLength == 5) out[n++] = ':';
    n += appendDotted(out + n, b + 12);
  }
  if (!omitPort) {
    out[n++] = ']';
    out[n++] = ':';
    n += appendDecimal(out + n, port());
  }
  out[n] = 0;
  return n;
}

}  // namespace tq::rtmfp
