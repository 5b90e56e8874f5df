#include "ios/text_input/restrict_map.h"

#include <cstring>

namespace tq::ios {

RestrictMap::RestrictMap(std::u16string_view restrict, bool enabled) : enabled_(enabled) {
  size_t n = 0;
  while (n < restrict.size() && restrict[n] != 0) ++n;
  if (n == 0) return;
  map_ = std::make_unique<uint8_t[]>(kMapSize);  // value-initialised: nothing accepted
  // A leading caret starts from the full set; the caret is read again
  // below as a toggle, so what follows it is taken out of that set.
  if (restrict[0] == u'^') setAll(true);
  bool value = true, escaped = false, rangePending = false;
  uint32_t last = 0;
  for (size_t i = 0; i < n; ++i) {
    char16_t ch = restrict[i];
    if (!escaped) {
      if (ch == u'-') {
        rangePending = true;
        continue;
      }
      if (ch == u'\\') {
        escaped = true;
        continue;
      }
      if (ch == u'^') {
        value = !value;
        continue;
      }
    }
    if (rangePending) {
      setRange(last, ch, value);
      rangePending = false;
      escaped = false;
      last = 0;
    } else {
      setRange(ch, ch, value);
      escaped = false;
      last = ch;
    }
  }
}

void RestrictMap::setRange(uint32_t from, uint32_t to, bool on) {
  if (to < from) return;
  // Whole bytes in the middle: a range of the full code space is 8 KB of
  // stores, not 65,536 bit operations.
  while (from <= to && (from & 7) != 0) setCode(char16_t(from++), on);
  while (from + 7 <= to) {
    map_[from >> 3] = on ? 0xFF : 0x00;
    from += 8;
  }
  while (from <= to) setCode(char16_t(from++), on);
}

bool RestrictMap::isCharAvailable(char16_t c, bool ignoreCase) const {
  if (!enabled_) return true;
  if (!map_) return false;
  if (bit(c)) return true;
  if (!ignoreCase) return false;
  if (c >= u'A' && c <= u'Z') return bit(char16_t(c + 32));
  if (c >= u'a' && c <= u'z') return bit(char16_t(c - 32));
  return false;
}

bool RestrictMap::acceptsAll(std::u16string_view text) const {
  if (!enabled_) return true;
  if (!map_) return text.empty();
  for (char16_t c : text)
    if (!bit(c)) return false;
  return true;
}

void RestrictMap::setCode(char16_t c, bool on) {
  if (!map_) return;
  uint8_t mask = uint8_t(1u << (c & 7));
  if (on)
    map_[c >> 3] |= mask;
  else
    map_[c >> 3] &= uint8_t(~mask);
}

void RestrictMap::setAll(bool on) {
  if (map_) std::memset(map_.get(), on ? 0xFF : 0x00, kMapSize);
}

}  // namespace tq::ios
