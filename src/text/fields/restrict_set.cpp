/*
 * Parses a restrict pattern into a bit table once, then answers every query from that table. Each
 * build drops the previous table, and an empty pattern leaves none, a case the queries handle
 * differently. The two single-unit queries share one ASCII case fallback, so a letter accepted
 * only through its other case is also the one that gets converted.
 */
#include "text/fields/restrict_set.h"

#include <cstring>

namespace tq::text {

void RestrictSet::setRange(uint32_t from, uint32_t to, bool on) {
  // `to` may be 0xFFFF: the loop variable is wider than a unit, so the range
  // ends there instead of wrapping.
  for (uint32_t c = from; c <= to; ++c) {
    uint8_t mask = static_cast<uint8_t>(1u << (c & 7));
    if (on) {
      bits_[c >> 3] |= mask;
    } else {
      bits_[c >> 3] &= static_cast<uint8_t>(~mask);
    }
  }
}

void RestrictSet::build(const char16_t* pattern, size_t length, bool hasRestrict, int version) {
  hasRestrict_ = hasRestrict;
  version_ = version;
  bits_.reset();
  if (!pattern || length == 0) return;
  bits_ = std::make_unique<uint8_t[]>(8192);
  // A leading '^' is read again by the loop, which turns include off: "^0-9" starts full, then
  // clears the digits.
  std::memset(bits_.get(), pattern[0] == u'^' ? 0xFF : 0x00, 8192);
  bool include = true;
  bool pendingRange = false;
  bool escaped = false;
  uint32_t last = 0;
  for (size_t i = 0; i < length; ++i) {
    char16_t u = pattern[i];
    if (!escaped) {
      if (u == u'-') {
        pendingRange = true;
        continue;
      }
      if (u == u'\\') {
        escaped = true;
        continue;
      }
      if (u == u'^') {
        include = !include;
        continue;
      }
    }
    // For "a-z", 'a' sets its own bit and becomes last, then 'z' fills 97 to 122. A trailing
    // hyphen adds nothing, since no unit follows to close the range.
    if (pendingRange) {
      if (last <= u) setRange(last, u, include);
      last = 0;
    } else {
      setRange(u, u, include);
      last = u;
    }
    pendingRange = false;
    escaped = false;
  }
}

bool RestrictSet::allows(char16_t c) const {
  if (!bits_) return false;
  if (bit(c)) return true;
  if (c >= u'A' && c <= u'Z') return bit(c + 32);
  if (c >= u'a' && c <= u'z') return bit(c - 32);
  return false;
}

char16_t RestrictSet::enteredForm(char16_t c) const {
  // Without a table the unit comes back unchanged, although allows refuses it.
  if (!bits_ || bit(c)) return c;
  if (c >= u'A' && c <= u'Z' && bit(c + 32)) return static_cast<char16_t>(c + 32);
  if (c >= u'a' && c <= u'z' && bit(c - 32)) return static_cast<char16_t>(c - 32);
  return c;
}

bool RestrictSet::textPasses(const char16_t* text, int64_t count) const {
  // From 9 on, a missing table reaches the loop, where allows fails everything but CR and LF.
  if (version_ >= 9) {
    if (!hasRestrict_ || count <= 0) return true;
  } else {
    if (!bits_ || count <= 0 || !hasRestrict_) return true;
  }
  for (int64_t i = 0; i < count; ++i) {
    char16_t c = text[i];
    if (c == u'\r' || c == u'\n') continue;
    if (!allows(c)) return false;
  }
  return true;
}

}  // namespace tq::text
