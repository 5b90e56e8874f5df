// The text of a peer group specifier: options in lowercase hexadecimal
// (a variable-length length, a variable-length type, the value), IP
// multicast addresses, and salted password digests. Plain functions with
// the script conversions they need (ToUint32, ToInt32) done here, so the
// GroupSpecifier class only throws what they report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tq::groupspec {

enum class Fault : uint8_t { kNone, kArgument, kRange };

struct Encoded {
  std::string text;
  Fault fault = Fault::kNone;
  const char* message = "";  // the error's message ("Invalid address" or empty)
};

uint32_t toUint32(double v);
int32_t toInt32(double v);

// Two lowercase digits; false when v (as an unsigned 32-bit value) is above 255.
bool hexByte(double v, std::string* out);
// Most significant 7-bit group first, bit 7 set on every byte but the last.
std::string vlu(uint32_t v);
// vlu(body length in bytes), then the body vlu(type) + value.
std::string toOption(uint32_t type, const std::string& value);
std::string bytesToHex(const std::string& bytes);
// SHA-256 in 64 lowercase digits.
std::string sha256Hex(const std::string& bytes);
// Without a salt the digest of the data; else the salt in hex, then the
// digest of the salt's bytes followed by the data.
std::string saltedSha256(const std::string* salt, const std::string& data);
// `count` random bytes in hex; nothing (nullopt) above 32.
std::optional<std::string> cryptoRandomHex(uint32_t count);

// The port argument of the address functions: absent (null or
// undefined), or its number and truthiness.
struct PortArg {
  bool given = false;
  double number = 0;
  bool truthy = false;
};

// Four address bytes and the port, 12 digits.
Encoded inetPtoHex4(const std::string& address, const PortArg& port);
// Sixteen address bytes and the port, 36 digits.
Encoded inetPtoHex6(const std::string& address, const PortArg& port);
// Option 10: the address (IPv6 tried first, then IPv4) and its optional
// source (same family, without its port).
Encoded encodeIpMulticastAddress(const std::string& address, const PortArg& port, const std::string* source);

}  // namespace tq::groupspec
