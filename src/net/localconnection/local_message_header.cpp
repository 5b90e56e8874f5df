/*
 * Decodes the leading fields of a message into a LocalMessageHeader. The reader moves one cursor
 * over the bytes; each read checks the type marker and the remaining length first, so a failed
 * read leaves the cursor where it was. The parser infers the version from the types it meets after
 * the two leading strings. On false, fields read before the failure stay set.
 */
#include "net/localconnection/local_message_header.h"

#include <strings.h>

#include <cstring>

namespace tq::localconnection {

namespace {

// A reader of the header's plain values; any value of another type than
// asked, or past the end, fails.
struct HeaderValueReader {
  const uint8_t* bytes;
  uint32_t length;
  uint32_t at = 0;
  int peek() const { return at < length ? bytes[at] : -1; }
  bool string(std::string* out) {
    if (peek() == 2 && length - at >= 3) {
      // The length is big-endian: 2, 0, 3, 's', 'a', 'y' gives n = 3 and moves the cursor by 6.
      const uint32_t n = uint32_t(bytes[at + 1]) << 8 | bytes[at + 2];
      if (length - at - 3 < n) return false;
      out->assign(reinterpret_cast<const char*>(bytes + at + 3), n);
      at += 3 + n;
      return true;
    }
    if (peek() == 12 && length - at >= 5) {
      const uint64_t n = uint64_t(bytes[at + 1]) << 24 | uint64_t(bytes[at + 2]) << 16 |
                         uint64_t(bytes[at + 3]) << 8 | bytes[at + 4];
      if (length - at - 5 < n) return false;
      out->assign(reinterpret_cast<const char*>(bytes + at + 5), size_t(n));
      at += uint32_t(5 + n);
      return true;
    }
    return false;
  }
  bool boolean(bool* out) {
    if (peek() != 1 || length - at < 2) return false;
    *out = bytes[at + 1] != 0;
    at += 2;
    return true;
  }
  bool number(double* out) {
    if (peek() != 0 || length - at < 9) return false;
    uint64_t bits = 0;
    for (int i = 1; i <= 8; ++i) bits = bits << 8 | bytes[at + i];
    std::memcpy(out, &bits, 8);
    at += 9;
    return true;
  }
};

bool headerPrefixNoCase(const std::string& s, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return s.size() >= n && strncasecmp(s.data(), prefix, n) == 0;
}

}  // namespace

bool parseMessageHeader(const uint8_t* bytes, uint32_t length, LocalMessageHeader* h) {
  HeaderValueReader r{bytes, length};
  if (!r.string(&h->name) || !r.string(&h->domain)) return false;
  // A string here is already the method, so neither flag is present.
  if (r.peek() == 2 || r.peek() == 12) {
    h->version = 6;
  } else {
    if (!r.boolean(&h->exact) || !r.boolean(&h->https)) return false;
    h->version = 7;
    if (r.peek() == 0) {
      double sandbox = 0;
      double version = 0;
      if (!r.number(&sandbox) || !r.number(&version)) return false;
      h->version = 8;
      // The range test comes before the cast because converting an out-of-range double is
      // undefined; NaN fails it too and gives -1.
      h->sandbox = sandbox >= -1e9 && sandbox <= 1e9 ? int32_t(sandbox) : -1;
      h->senderVersion = version >= -1e9 && version <= 1e9 ? int32_t(version) : 0;
      if (h->sandbox == 1 && !r.string(&h->path)) return false;
      double zero = 0;
      // Only this number's presence counts; its value is dropped.
      if (r.peek() == 0) {
        if (!r.number(&zero)) return false;
        h->version = 9;
      }
      // Must follow the path read, which depends on the sandbox number as sent.
      if (headerPrefixNoCase(h->domain, "app#")) h->sandbox = 5;
    }
  }
  if (!r.string(&h->method)) return false;
  h->end = r.at;
  return true;
}

}  // namespace tq::localconnection
