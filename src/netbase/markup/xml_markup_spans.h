// What the 8-bit and the 16-bit tag scanners read alike, written once over
// the unit type: white space, ASCII words matched with case ignored, and the
// constructs that begin "<?" or "<!" (the XML declaration, DOCTYPE, CDATA
// sections and comments). Each scanner turns the span found into a token of
// its own form. Internal to the markup folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "netbase/markup/xml_tag_scanner.h"
#include "platform/text/cstring_helpers.h"

namespace tq::net::markup {

template <class C>
inline bool isXmlWhiteUnit(C c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// True when [p, end) starts with the ASCII `word`, ASCII case ignored.
template <class C>
bool startsWithAsciiNoCase(const C* p, const C* end, const char* word) {
  for (; *word; ++word, ++p) {
    if (p >= end) return false;
    const uint32_t u = static_cast<uint32_t>(static_cast<std::make_unsigned_t<C>>(*p));
    if (u >= 0x80 ? u != static_cast<uint8_t>(*word)
                  : asciiToLower(static_cast<uint8_t>(u)) != asciiToLower(static_cast<uint8_t>(*word)))
      return false;
  }
  return true;
}

// The first occurrence of the ASCII `word` in [from, end), or null.
inline const char* findAscii(const char* from, const char* end, const char* word) {
  const size_t n = std::strlen(word);
  if (static_cast<size_t>(end - from) < n) return nullptr;
  return static_cast<const char*>(memmem(from, static_cast<size_t>(end - from), word, n));
}

inline const char16_t* findAscii(const char16_t* from, const char16_t* end, const char* word) {
  const size_t n = std::strlen(word);
  const char16_t first = static_cast<char16_t>(word[0]);
  for (const char16_t* p = from; end - p >= static_cast<ptrdiff_t>(n); ++p) {
    if (*p != first) continue;
    size_t i = 1;
    while (i < n && p[i] == static_cast<char16_t>(word[i])) ++i;
    if (i == n) return p;
  }
  return nullptr;
}

// With white space skipped before tags: moves `cursor` over white space
// that a tag follows. True when only white space is left and the version
// (6 and up) ends the text there; below 6 trailing white space is text.
template <class C>
bool skipWhiteBeforeTag(const C*& cursor, const C* end, int version) {
  const C* p = cursor;
  while (p < end && isXmlWhiteUnit(*p)) ++p;
  if (p < end && *p == '<') {
    cursor = p;
  } else if (p >= end && version >= 6) {
    cursor = p;
    return true;
  }
  return false;
}

// A construct read at a '<': its kind (kXmlDeclaration, kXmlDoctype,
// kXmlCdata; kXmlComment for a comment, which scanners skip), the units a
// token holds ([from, to): the whole declaration or DOCTYPE, a CDATA
// section's content) and where scanning goes on.
inline constexpr int kXmlComment = -1;
template <class C>
struct MarkupSpan {
  int kind = 0;
  const C* from = nullptr;
  const C* to = nullptr;
  const C* next = nullptr;
};

// The declaration, DOCTYPE, CDATA section or comment at `at`: kXmlTokenRead
// with its span, the construct's unterminated result, or kXmlTokenRead with
// kind 0 when `at` begins none of them (a tag). From version 6 a
// declaration's encoding value of ISO-8859-1 or Shift-JIS is passed over
// whole, so a "?>" inside it does not end the declaration.
template <class C>
int readMarkup(const C* at, const C* end, int version, MarkupSpan<C>& out) {
  out = MarkupSpan<C>();
  if (startsWithAsciiNoCase(at, end, "<?xml")) {
    const C* p = at + 5;
    while (p < end) {
      if (version >= 6 && startsWithAsciiNoCase(p, end, "encoding=") && p + 9 < end &&
          (p[9] == '"' || p[9] == '\'')) {
        const C* value = p + 10;
        if (startsWithAsciiNoCase(value, end, "ISO-8859-1")) {
          p = value + 10;
          continue;
        }
        if (startsWithAsciiNoCase(value, end, "Shift-JIS")) {
          p = value + 9;
          continue;
        }
      }
      if (p[0] == '?' && p + 1 < end && p[1] == '>') {
        out = {kXmlDeclaration, at, p + 2, p + 2};
        return kXmlTokenRead;
      }
      ++p;
    }
    return kXmlDeclarationUnterminated;
  }
  if (startsWithAsciiNoCase(at, end, "<!DOCTYPE")) {
    int64_t depth = 1;
    const C* p = at + 9;
    for (; p < end; ++p) {
      if (*p == '<') ++depth;
      if (*p == '>' && --depth == 0) break;
    }
    if (p >= end) return kXmlDoctypeUnterminated;
    out = {kXmlDoctype, at, p + 1, p + 1};
    return kXmlTokenRead;
  }
  if (startsWithAsciiNoCase(at, end, "<![CDATA[")) {
    const C* content = at + 9;
    const C* close = findAscii(content, end, "]]>");
    if (!close) return kXmlCdataUnterminated;
    out = {kXmlCdata, content, close, close + 3};
    return kXmlTokenRead;
  }
  if (startsWithAsciiNoCase(at, end, "<!--")) {
    const C* close = findAscii(at + 4, end, "-->");
    if (!close) return kXmlCommentUnterminated;
    out = {kXmlComment, at, close + 3, close + 3};
    return kXmlTokenRead;
  }
  return kXmlTokenRead;
}

// Inside a tag, after its name or an attribute: white space, then the
// tag's end ('>' or "/>", `p` moves past it), another attribute (`p` at
// its name) or the end of the text (malformed).
enum class TagStep { kEnd, kEmptyEnd, kAttribute, kMalformed };
template <class C>
TagStep nextInTag(const C*& p, const C* end) {
  while (p < end && isXmlWhiteUnit(*p)) ++p;
  if (p >= end) return TagStep::kMalformed;
  if (*p == '>') {
    ++p;
    return TagStep::kEnd;
  }
  if (*p == '/' && p + 1 < end && p[1] == '>') {
    p += 2;
    return TagStep::kEmptyEnd;
  }
  return TagStep::kAttribute;
}

// After an attribute's name: white space, '=', white space and the quote
// that opens the value (`p` moves past it). False leaves `p` where the
// tag stops making sense.
template <class C>
bool openAttributeValue(const C*& p, const C* end, C* quote) {
  while (p < end && isXmlWhiteUnit(*p)) ++p;
  if (p >= end || *p != '=') return false;
  ++p;
  while (p < end && isXmlWhiteUnit(*p)) ++p;
  if (p >= end || (*p != '"' && *p != '\'')) return false;
  *quote = *p++;
  return true;
}

}  // namespace tq::net::markup
