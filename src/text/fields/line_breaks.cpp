/*
 * Decides whether a break may fall between two adjacent characters by testing, in a fixed order,
 * for openers, closers, and digits beside a prefix or postfix. RichEdit::canBreakAfter reads a
 * cell, its neighbour and the movie version, then asks the legacy rule below version 6 and
 * canBreakBetween from version 6 on. The legacy rule searches packed byte tables through
 * charSetContains, the later rules search UTF-16 lists, and a pair of simple characters skips the
 * lists. The free functions keep no state, though the legacy answer also depends on the system
 * encoding.
 */
#include "text/fields/line_breaks.h"

#include <algorithm>
#include <iterator>

#include "text/fields/rich_edit.h"
#include "text/fields/wide_buffer.h"
#include "text/layout/analysis.h"

namespace tq::text {

namespace {

// Openers refuse a break after them and closers one before them, so a character in both lists,
// such as 0xFEFF, holds on to both neighbours wherever these lists are used.
constexpr char16_t kOpen[] = {
    0x0028, 0x005B, 0x007B, 0x00A0, 0x0F0C, 0x0F3A, 0x0F3C, 0x169B, 0x2007, 0x2011, 0x201A,
    0x201E, 0x202F, 0x2045, 0x207D, 0x208D, 0x2329, 0x3008, 0x300A, 0x300C, 0x300E, 0x3010,
    0x3014, 0x3016, 0x3018, 0x301A, 0x301D, 0xFD3E, 0xFE35, 0xFE37, 0xFE39, 0xFE3B, 0xFE3D,
    0xFE3F, 0xFE41, 0xFE43, 0xFE59, 0xFE5B, 0xFE5D, 0xFEFF, 0xFF08, 0xFF3B, 0xFF5B, 0xFF62};
constexpr char16_t kClose[] = {
    0x0021, 0x0029, 0x002C, 0x002E, 0x003A, 0x003B, 0x003F, 0x005D, 0x007D, 0x00A0, 0x0589, 0x0E5A,
    0x0E5B, 0x0F0C, 0x0F3B, 0x0F3D, 0x169C, 0x17D4, 0x17D6, 0x17D7, 0x17D8, 0x17D9, 0x17DA, 0x2007,
    0x2011, 0x202F, 0x203C, 0x2044, 0x2046, 0x207E, 0x208E, 0x232A, 0x3001, 0x3002, 0x3005, 0x3009,
    0x300B, 0x300D, 0x300F, 0x3011, 0x3015, 0x3017, 0x3019, 0x301B, 0x301C, 0x301E, 0x301F, 0x3041,
    0x3043, 0x3045, 0x3047, 0x3049, 0x3063, 0x3083, 0x3085, 0x3087, 0x308E, 0x309B, 0x309C, 0x309D,
    0x309E, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30C3, 0x30E3, 0x30E5, 0x30E7, 0x30EE, 0x30F5,
    0x30F6, 0x30FB, 0x30FD, 0xFD3F, 0xFE36, 0xFE38, 0xFE3A, 0xFE3C, 0xFE3E, 0xFE40, 0xFE42, 0xFE44,
    0xFE50, 0xFE52, 0xFE54, 0xFE55, 0xFE56, 0xFE57, 0xFE5A, 0xFE5C, 0xFE5E, 0xFEFF, 0xFF01, 0xFF09,
    0xFF0C, 0xFF0E, 0xFF1A, 0xFF1B, 0xFF1F, 0xFF3D, 0xFF5D, 0xFF61, 0xFF63, 0xFF64, 0xFF65, 0xFF67,
    0xFF68, 0xFF69, 0xFF6A, 0xFF6B, 0xFF6C, 0xFF6D, 0xFF6E, 0xFF6F, 0xFF70, 0xFF9E, 0xFF9F};
constexpr char16_t kPrefix[] = {0x002D, 0x0024, 0x002B, 0x005C, 0x00A3, 0x00A4, 0x00A5, 0x00B1, 0x09F2,
                                0x09F3, 0x0E3F, 0x17DB, 0x20A0, 0x20A1, 0x20A2, 0x20A3, 0x20A4, 0x20A5,
                                0x20A6, 0x20A8, 0x20A9, 0x20AA, 0x20AB, 0x20AC, 0x20AD, 0x20AE, 0x20AF,
                                0x2116, 0x2212, 0x2213, 0xFE69, 0xFF04, 0xFFE1, 0xFFE5, 0xFFE6};
constexpr char16_t kPostfix[] = {0x0025, 0x00A2, 0x00B0, 0x2030, 0x2031, 0x2032, 0x2033, 0x2034, 0x2035,
                                 0x2036, 0x2037, 0x20A7, 0x2103, 0x2109, 0x2126, 0xFE6A, 0xFF05, 0xFFE0};

// Catches an entry dropped or added by accident while editing; a deliberate change to a list must
// update its count here.
static_assert(std::size(kOpen) == 44 && std::size(kClose) == 119 && std::size(kPrefix) == 35 &&
              std::size(kPostfix) == 18);

template <size_t N>
bool inCharList(const char16_t (&set)[N], char16_t c) {
  // kPrefix is not sorted as written; a plain scan keeps the sets as given.
  return std::find(set, set + N, c) != set + N;
}

bool isDigit(char16_t c) { return c >= '0' && c <= '9'; }
bool isSpaceOrHyphen(char16_t c) { return c == 0x20 || c == 0x2D; }

}  // namespace

const uint8_t kLegacyOpenSet[] = {0x24, 0x28, 0x5B, 0x5C, 0x7B, 0xA2, 0x01, 0x81, 0x65, 0x67, 0x69, 0x6B,
                                  0x6D, 0x6F, 0x71, 0x73, 0x75, 0x77, 0x79, 0x8F, 0x90, 0x92, 0x00};
const uint8_t kLegacyCloseSet[] = {
    0x21, 0x25, 0x29, 0x2C, 0x2E, 0x3F, 0x5D, 0x7D, 0xA1, 0x02, 0xA3, 0xB0, 0xDE, 0xDF,  //
    0x01, 0x81, 0x02, 0x41, 0x4B, 0x02, 0x52, 0x55, 0x58, 0x5B, 0x66, 0x68, 0x6A, 0x6C, 0x6E, 0x70,
    0x72, 0x74, 0x76, 0x78, 0x7A, 0x02, 0x8B, 0x8E, 0x91, 0x93, 0xF1,  //
    0x01, 0x82, 0x9F, 0xA1, 0xA3, 0xA5, 0xA7, 0xC1, 0xE1, 0xE3, 0xE5, 0xEC,  //
    0x01, 0x83, 0x40, 0x42, 0x44, 0x46, 0x48, 0x62, 0x83, 0x85, 0x87, 0x8E, 0x95, 0x96, 0x00};
const uint8_t kLegacyPrefixSet[] = {0x01, 0x81, 0x60, 0x8F, 0x90, 0x91, 0x92, 0x97, 0x02, 0xE5, 0xE8, 0x00};
const uint8_t kLegacyPostfixSet[] = {0x01, 0x81, 0x02, 0x8B, 0x8E, 0x93,  //
                                     0x01, 0x87, 0x02, 0x9F, 0xB5, 0x02, 0xBD, 0xC1, 0x00};

bool isSimpleChar(char16_t c) {
  return c <= 0x04FF || (c >= 0x0530 && c <= 0x05FF) || (c >= 0x1E00 && c <= 0x22FF);
}

bool inOpenSet(char16_t c) { return inCharList(kOpen, c); }
bool inCloseSet(char16_t c) { return inCharList(kClose, c); }
bool inPrefixSet(char16_t c) { return inCharList(kPrefix, c); }
bool inPostfixSet(char16_t c) { return inCharList(kPostfix, c); }

// Walks the packed bytes from the start because a byte's meaning depends on what came before it.
// For 0x8165 in kLegacyOpenSet, the leading codes are passed over while the high byte is 0, then 1
// 0x81 switches it, and 0x65 matches.
bool charSetContains(const uint8_t* set, uint16_t code) {
  const uint8_t hi = uint8_t(code >> 8), lo = uint8_t(code);
  uint8_t current = 0;
  for (const uint8_t* p = set;;) {
    uint8_t b = *p++;
    if (b == 0) return false;
    if (b == 1) {
      current = *p++;
    } else if (b == 2) {
      // Both bounds are consumed even when the high byte differs; otherwise they would be read as
      // codes or markers. The range is inclusive.
      uint8_t from = *p++, to = *p++;
      if (current == hi && lo >= from && lo <= to) return true;
    } else if (current == hi && b == lo) {
      return true;
    }
  }
}

bool canBreakLegacy(char16_t prev, char16_t next, bool doubleByte) {
  // One character at 0x80 or above is enough, so an ASCII digit beside a double-byte sign is still
  // covered. A pair of plain ASCII characters falls through to the space and hyphen rule.
  if (doubleByte && (prev >= 0x80 || next >= 0x80) && isDoubleByteSystemEncoding()) {
    if (charSetContains(kLegacyOpenSet, prev) || charSetContains(kLegacyCloseSet, next)) return false;
    if (isDigit(next) && charSetContains(kLegacyPrefixSet, prev)) return false;
    if (isDigit(prev) && charSetContains(kLegacyPostfixSet, next)) return false;
    return true;
  }
  // Only the character before the gap counts here: a space followed by b may break, a followed by
  // a space may not.
  return isSpaceOrHyphen(prev);
}

bool canBreakCjk(char16_t prev, char16_t next) {
  if (isSimpleChar(prev) && isSimpleChar(next))
    return isSpaceOrHyphen(prev) || isSpaceOrHyphen(next);
  // Brackets and punctuation are tested before digits, so their refusal holds whatever stands on
  // the other side.
  if (inOpenSet(prev) || inCloseSet(next)) return false;
  if (isDigit(next) && inPrefixSet(prev)) return false;
  // Postfix signs hold only to a digit: 5 then 0xFF05 stays together, while an ideograph then
  // 0xFF05 may break.
  if (!isDigit(prev)) return true;
  return !inPostfixSet(next);
}

bool canBreakBetween(char16_t prev, char16_t next, int32_t languageCode) {
  // A mark never starts a line, nor does any part of a cluster: a Thai
  // vowel sign or a Devanagari conjunct's second consonant stays with the
  // letters before it.
  if (!isGraphemeBoundaryBetween(prev, next)) return false;
  if (languageCode == kLanguageNone) return canBreakLegacy(prev, next, false);
  // One character outside the simple ranges is enough to use the East Asian sets, so a Latin
  // letter followed by an ideograph may break without a space.
  if (!isSimpleChar(prev) || !isSimpleChar(next)) return canBreakCjk(prev, next);
  return isSpaceOrHyphen(prev) || isSpaceOrHyphen(next);
}

bool canBreakBetweenV8(char16_t prev, char16_t next, int32_t languageCode) {
  if (!isGraphemeBoundaryBetween(prev, next)) return false;
  if (languageCode == kLanguageNone) return canBreakLegacy(prev, next, false);
  if (!isSimpleChar(prev) || !isSimpleChar(next)) {
    if (!canBreakCjk(prev, next)) return false;
    // Bit 0x400 tells a low surrogate from a high one. 0xD83D then 0xDE00 is refused as one pair,
    // but 0xDE00 then 0xD83D lies between two pairs and may break.
    if ((prev & 0xD800) == 0xD800 && (next & 0xD800) == 0xD800)
      return !((next & 0x400) && !(prev & 0x400));
    return true;
  }
  return next == 0x20 || isSpaceOrHyphen(prev);
}

// --- per rich edit -------------------------------------------------------------

bool RichEdit::canBreakAfter(int64_t index) {
  if (index < 0 || index >= length()) return false;
  ECharCell cur{}, nxt{};
  cellAt(index, &cur);
  const bool hasNext = cellAt(index + 1, &nxt);
  const uint32_t version = movieVersion();
  // Either neighbour's format can turn on the double-byte rules, so text at the edge of a
  // double-byte run is judged by them too.
  if (version < 6) {
    bool doubleByte = false;
    if (const ECharFormat* f = charFormatAt(cur.charFormat)) doubleByte |= (f->styleFlags & kCharDoubleByte) != 0;
    if (hasNext)
      if (const ECharFormat* f = charFormatAt(nxt.charFormat)) doubleByte |= (f->styleFlags & kCharDoubleByte) != 0;
    // Without a next cell, 0 stands in for it. It matches no packed set, since 0 ends the table,
    // so the last cell is judged by its own character.
    return canBreakLegacy(cur.ch, hasNext ? nxt.ch : 0, doubleByte);
  }
  if (!hasNext) return false;
  if (version <= 9) return canBreakBetween(cur.ch, nxt.ch, fontLanguageCode());
  // From version 10 the real neighbour is replaced by a plain letter, so the current character
  // decides. An ideograph breaks even before another opener, and a Latin letter before an
  // ideograph does not.
  return canBreakBetween(cur.ch, u'a', fontLanguageCode());
}

// Paragraph ends, spaces and hyphens are settled before canBreakAfter, which from version 6
// refuses the last cell for want of a neighbour.
bool RichEdit::isWordBreakAt(int64_t index) {
  ECharCell cur{};
  if (cellAt(index, &cur)) {
    if (isParagraphEnd(cur.ch)) return true;
    if (cur.ch < 256 && (cur.ch == 0x2D || cur.ch == 0x20)) return true;
  }
  return canBreakAfter(index);
}

int32_t RichEdit::fontLanguageCode() { return host()->fontLanguageCode(); }

}  // namespace tq::text
