// Group specifier options, addresses and digests.
#include "api/library/net/group_specifier_codec.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/crypto/digest.h"
#include "platform/crypto/secure_random.h"

namespace tq::groupspec {

namespace {

constexpr const char* kDigits = "0123456789abcdef";

// A decimal or hexadecimal-looking token read as script's ToNumber reads a
// string: the whole text must be a number, else NaN.
double textNumber(const std::string& text) {
  if (text.empty()) return 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // Text with anything after the number gives NaN, which is no failure here: toUint32 and toInt32
  // turn it into 0 later.
  return end && *end == '\0' ? v : std::nan("");
}

Encoded fail(Fault f, const char* message = "") {
  Encoded e;
  e.fault = f;
  e.message = message;
  return e;
}

// Digits at `i`; false when none.
bool digitsAt(const std::string& s, size_t& i, std::string* out) {
  // Only a successful match moves `i`, so a caller can try another reading at the same place.
  // `out` may be null when the digits are not wanted.
  const size_t start = i;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  if (i == start) return false;
  if (out) *out = s.substr(start, i - start);
  return true;
}

// "d.d.d.d" at `i` (each part digits): the four parts.
bool quadAt(const std::string& s, size_t& i, std::string parts[4]) {
  // Works on a copy, so `i` stays put unless all four parts match. `parts` may already be partly
  // overwritten on failure, and callers read it only after true.
  size_t j = i;
  for (int k = 0; k < 4; ++k) {
    if (k > 0) {
      if (j >= s.size() || s[j] != '.') return false;
      ++j;
    }
    if (!digitsAt(s, j, &parts[k])) return false;
  }
  i = j;
  return true;
}

// The leftmost match of [bracketed] d.d.d.d [":" port] anywhere in s.
bool searchQuad(const std::string& s, bool bracketed, bool withPort, std::string parts[4], std::string* port) {
  for (size_t start = 0; start < s.size(); ++start) {
    size_t i = start;
    if (bracketed) {
      if (s[i] != '[') continue;
      ++i;
    }
    if (!quadAt(s, i, parts)) continue;
    if (bracketed) {
      if (i >= s.size() || s[i] != ']') continue;
      ++i;
    }
    if (withPort) {
      if (i >= s.size() || s[i] != ':') continue;
      ++i;
      if (!digitsAt(s, i, port)) continue;
    }
    return true;
  }
  return false;
}

bool portBytes(double port, std::string* out) {
  // A negative port is no port, even one whose quotient truncates to 0.
  if (port < 0) return false;
  // High byte, then low byte. For 30000 the quotient 117.1875 truncates to 0x75 and 30000 & 255 is
  // 0x30, giving "7530". For 65536 the quotient is 256, which hexByte refuses.
  return hexByte(double(toUint32(port / 256)), out) && hexByte(double(toInt32(port) & 255), out);
}

}  // namespace

uint32_t toUint32(double v) {
  // NaN and the infinities become 0, as in script.
  if (!std::isfinite(v)) return 0;
  double t = std::trunc(v);
  t = std::fmod(t, 4294967296.0);
  // fmod keeps the sign of its first operand, so a negative value is moved up into range: -1
  // becomes 4294967295.
  if (t < 0) t += 4294967296.0;
  return uint32_t(t);
}

int32_t toInt32(double v) { return int32_t(toUint32(v)); }

bool hexByte(double v, std::string* out) {
  const uint32_t b = toUint32(v);
  // Nothing is appended on refusal. Fractions were already truncated, which the callers that
  // divide by 256 rely on.
  if (b > 255) return false;
  out->push_back(kDigits[b >> 4]);
  out->push_back(kDigits[b & 15]);
  return true;
}

std::string vlu(uint32_t v) {
  std::string result;
  // Runs at least once, so 0 still gives one byte, "00".
  do {
    uint32_t b = v & 0x7f;
    // Groups come out lowest first and are put in front, so only the first one made, the last byte
    // of the result, lacks bit 7. For 300: 0x2c, then 2 | 0x80, giving "822c".
    if (!result.empty()) b |= 0x80;
    std::string byte;
    hexByte(b, &byte);
    result = byte + result;
    v >>= 7;
  } while (v != 0);
  return result;
}

std::string toOption(uint32_t type, const std::string& value) {
  const std::string body = vlu(type) + value;
  // The body is hex text, two digits a byte, so `value` must hold whole bytes. Type 11 with "0102"
  // makes the body "0b0102", three bytes, hence "030b0102".
  return vlu(uint32_t(body.size() / 2)) + body;
}

std::string bytesToHex(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) hexByte(c, &out);
  return out;
}

std::string sha256Hex(const std::string& bytes) {
  uint8_t digest[32];
  computeDigest(*findDigestAlgorithm("SHA-256"), bytes.data(), bytes.size(), digest);
  return bytesToHex(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string saltedSha256(const std::string* salt, const std::string& data) {
  if (!salt || salt->empty()) return sha256Hex(data);
  // The digest is always the last 64 digits, so whatever stands before them is the salt.
  return bytesToHex(*salt) + sha256Hex(*salt + data);
}

std::optional<std::string> cryptoRandomHex(uint32_t count) {
  if (count > 32) return std::nullopt;
  std::string bytes(count, '\0');
  SecureRandomSource* source = createSecureRandomSource();
  if (source) {
    source->fill(bytes.data(), bytes.size());
    source->release();
  }
  return bytesToHex(bytes);
}

Encoded inetPtoHex4(const std::string& address, const PortArg& port) {
  std::string parts[4];
  std::string portText;
  double portNumber = 0;
  if (!port.given) {
    if (!searchQuad(address, true, true, parts, &portText) && !searchQuad(address, false, true, parts, &portText))
      return fail(Fault::kArgument, "Invalid address");
    portNumber = textNumber(portText);
  } else {
    if (!searchQuad(address, true, false, parts, nullptr) && !searchQuad(address, false, false, parts, nullptr))
      return fail(Fault::kArgument, "Invalid address");
    // The number wraps to 32 bits before portBytes checks it: 4294967376 becomes 80, while -1
    // stays negative and is refused. A port written in the text is ignored on this path.
    portNumber = double(toInt32(port.number));
  }
  Encoded e;
  for (const std::string& p : parts)
    if (!hexByte(double(toUint32(textNumber(p))), &e.text)) return fail(Fault::kRange);
  if (!portBytes(portNumber, &e.text)) return fail(Fault::kRange);
  return e;
}

Encoded inetPtoHex6(const std::string& address, const PortArg& port) {
  // Tokens: "::", one of ":[]", a dotted quad, a run of hex digits; other
  // characters are skipped.
  std::vector<std::string> tokens;
  for (size_t i = 0; i < address.size();) {
    const char c = address[i];
    // Tested before the single colon, which would otherwise split "::" into two tokens and lose
    // the compression mark.
    if (c == ':' && i + 1 < address.size() && address[i + 1] == ':') {
      tokens.emplace_back("::");
      i += 2;
      continue;
    }
    if (c == ':' || c == '[' || c == ']') {
      tokens.emplace_back(1, c);
      ++i;
      continue;
    }
    std::string parts[4];
    size_t j = i;
    // Tried before the hex run, because the first part of a dotted quad is also a run of hex
    // digits.
    if (quadAt(address, j, parts)) {
      tokens.push_back(address.substr(i, j - i));
      i = j;
      continue;
    }
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      j = i;
      while (j < address.size() && std::isxdigit(static_cast<unsigned char>(address[j]))) ++j;
      tokens.push_back(address.substr(i, j - i));
      i = j;
      continue;
    }
    ++i;
  }
  if (tokens.empty()) return fail(Fault::kArgument);
  std::string head, tail;
  bool colon = false, afterBracket = false, compressed = false;
  std::optional<double> portValue;
  if (port.given) portValue = port.number;
  for (const std::string& t : tokens) {
    if (t == "]") {
      afterBracket = true;
    } else if (t == "::") {
      if (compressed) return fail(Fault::kRange);
      colon = compressed = true;
    } else if (t == ":") {
      colon = true;
    } else if (t == "[") {
    } else if (afterBracket) {
      // A truthy port argument excludes a port in the text. A given port of 0 with `truthy` unset
      // lets the text's port replace it.
      if (port.given && port.truthy) return fail(Fault::kArgument);
      portValue = textNumber(t);
    } else if (std::string parts[4]; [&] {
                 size_t k = 0;
                 return quadAt(t, k, parts) && k == t.size();
               }()) {
      if (!colon) return fail(Fault::kArgument);
      // Without "::" the quad must follow exactly six groups, 24 digits, to fill the last four of
      // sixteen bytes.
      if (!compressed && head.size() != 24) return fail(Fault::kArgument);
      for (const std::string& p : parts)
        if (!hexByte(double(toUint32(textNumber(p))), &tail)) return fail(Fault::kRange);
      // A quad ends the address as "]" does, so a number after it is read as the port.
      afterBracket = true;
    } else {
      double parsed = 0;
      for (char h : t) parsed = parsed * 16 + (std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (h | 0x20) - 'a' + 10);
      const int32_t v = toInt32(parsed);
      if (v >= 65536) return fail(Fault::kRange);
      std::string& into = compressed ? tail : head;
      if (!hexByte(double(v) / 256, &into) || !hexByte(double(v & 255), &into)) return fail(Fault::kRange);
      afterBracket = false;
    }
  }
  if (!colon) return fail(Fault::kArgument);
  // Must come before the padding, whose unsigned subtraction would wrap on a longer address.
  if (head.size() + tail.size() > 32) return fail(Fault::kRange);
  // The zeros stand where "::" was: "ff0e::1" has 4 digits on each side and gets 24 between them.
  head.append(32 - head.size() - tail.size(), '0');
  if (!portValue) return fail(Fault::kArgument);
  const double p = double(toInt32(*portValue));
  if (p < 0 || p > 65535) return fail(Fault::kRange);
  Encoded e;
  e.text = head + tail;
  portBytes(p, &e.text);
  return e;
}

Encoded encodeIpMulticastAddress(const std::string& address, const PortArg& port, const std::string* source) {
  bool v6 = true;
  Encoded e = inetPtoHex6(address, port);
  // Any IPv6 fault, a range one included, leads to the IPv4 attempt, whose fault is the one
  // reported.
  if (e.fault != Fault::kNone) {
    v6 = false;
    e = inetPtoHex4(address, port);
    if (e.fault != Fault::kNone) return e;
  }
  if (source && !source->empty()) {
    PortArg zero;
    zero.given = true;
    Encoded s = v6 ? inetPtoHex6(*source, zero) : inetPtoHex4(*source, zero);
    if (s.fault != Fault::kNone) return s;
    // Drops the four port digits that the zero port produced, leaving 8 digits for IPv4 or 32 for
    // IPv6.
    e.text += s.text.substr(0, s.text.size() - 4);
  }
  e.text = toOption(10, e.text);
  return e;
}

}  // namespace tq::groupspec
