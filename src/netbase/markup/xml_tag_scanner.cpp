#include "netbase/markup/xml_tag_scanner.h"

#include "netbase/markup/xml_markup_spans.h"

#include <cstdlib>
#include <cstring>

#include "platform/text/code_pages.h"
#include "platform/text/cstring_helpers.h"
#include "platform/text/utf.h"
#include "platform/containers/native_memory.h"
#include "script2/numbers/number_text.h"

namespace tq::net {
namespace {

constexpr XmlEntity kDefaultEntities[] = {
    {'&', "amp"}, {'"', "quot"}, {'\'', "apos"}, {'<', "lt"}, {'>', "gt"}, {0xA0, "nbsp"}, {0, nullptr},
};

inline bool isXmlWhite(char c) { return markup::isXmlWhiteUnit(c); }

// Classes of the bytes that end or mark a run inside a tag; every other
// byte is plain, so the runs are skipped with one table look-up a byte. The
// text ends with a NUL (its own class), so a run stops there at the latest.
enum : uint8_t { kWhiteByte = 1, kGreaterByte = 2, kSlashByte = 4, kAmpersandByte = 8, kEqualsByte = 16,
                 kQuoteByte = 32, kLessByte = 64, kEndByte = 128 };

struct TagByteClasses {
  uint8_t of[256] = {};
  constexpr TagByteClasses() {
    of[uint8_t(' ')] = of[uint8_t('\t')] = of[uint8_t('\r')] = of[uint8_t('\n')] = kWhiteByte;
    of[uint8_t('>')] = kGreaterByte;
    of[uint8_t('/')] = kSlashByte;
    of[uint8_t('&')] = kAmpersandByte;
    of[uint8_t('=')] = kEqualsByte;
    of[uint8_t('"')] = of[uint8_t('\'')] = kQuoteByte;
    of[uint8_t('<')] = kLessByte;
    of[0] = kEndByte;
  }
};
constexpr TagByteClasses kTagBytes;

inline uint8_t tagByteClass(char c) { return kTagBytes.of[static_cast<uint8_t>(c)]; }

// A 16-bit unit as UTF-8 (surrogates in their three-byte form).
size_t unitToUtf8(uint32_t u, char* out) {
  if (u < 0x80) {
    out[0] = static_cast<char>(u);
    return 1;
  }
  if (u < 0x800) {
    out[0] = static_cast<char>(0xC0 | (u >> 6));
    out[1] = static_cast<char>(0x80 | (u & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | (u >> 12));
  out[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (u & 0x3F));
  return 3;
}

// Stores the token text [from, from + n) in the inline buffer or a copy.
bool setTokenText(XmlToken& token, const char* from, size_t n) {
  char* target = token.inlineText;
  if (n >= sizeof token.inlineText) {
    target = static_cast<char*>(std::malloc(n + 1));
    if (!target) return false;
  }
  std::memcpy(target, from, n);
  target[n] = 0;
  token.text = target;
  token.length = n;
  return true;
}

void condenseInPlace(char* text) {
  char* out = text;
  for (const char* p = text; *p;) {
    if (isXmlWhite(*p)) {
      *out++ = ' ';
      while (isXmlWhite(*p)) ++p;
    } else {
      *out++ = *p++;
    }
  }
  *out = 0;
}

char* copyRange(const char* from, const char* to) {
  size_t n = static_cast<size_t>(to - from);
  char* copy = static_cast<char*>(std::malloc(n + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, from, n);
  copy[n] = 0;
  return copy;
}

// `n` bytes (8-byte aligned) from the token's blocks, or null.
char* tokenStorage(XmlToken& token, size_t n) {
  n = (n + 7) & ~size_t(7);
  XmlTokenBlock* b = token.blocks;
  if (!b || b->size - b->used < n) {
    size_t size = b ? b->size * 2 : 512;
    if (size < n) size = n;
    auto* fresh = static_cast<XmlTokenBlock*>(std::malloc(sizeof(XmlTokenBlock) + size));
    if (!fresh) return nullptr;
    fresh->next = b;
    fresh->size = size;
    fresh->used = 0;
    token.blocks = b = fresh;
  }
  char* out = reinterpret_cast<char*>(b + 1) + b->used;
  b->used += n;
  return out;
}

// Empties the token's blocks for the next tag; several blocks become one of
// their joint size, so the next tag of that size needs no allocation.
void resetTokenStorage(XmlToken& token) {
  XmlTokenBlock* b = token.blocks;
  if (!b) return;
  if (!b->next) {
    b->used = 0;
    return;
  }
  size_t total = 0;
  while (b) {
    XmlTokenBlock* next = b->next;
    total += b->size;
    std::free(b);
    b = next;
  }
  token.blocks = static_cast<XmlTokenBlock*>(std::malloc(sizeof(XmlTokenBlock) + total));
  if (token.blocks) *token.blocks = XmlTokenBlock{nullptr, total, 0};
}

// Writes the text of one UTF-16 unit named by a reference at `out` (which
// advances): below version 6 its one or two bytes (high byte first from
// 256), with `useCodePage` those bytes read in the system code page, else its
// UTF-8. False (nothing written) when the result would be longer than the
// `room` bytes the reference took.
bool emitUnit(uint32_t unit, ptrdiff_t room, int version, bool useCodePage, char*& out) {
  char bytes[8];
  size_t n = 0;
  if (version <= 5) {
    if (unit >= 256) bytes[n++] = static_cast<char>(unit >> 8);
    bytes[n++] = static_cast<char>(unit & 0xFF);
  } else if (useCodePage) {
    char raw[3] = {0, 0, 0};
    size_t rawLength = 0;
    if (unit >= 256) raw[rawLength++] = static_cast<char>(unit >> 8);
    raw[rawLength++] = static_cast<char>(unit & 0xFF);
    char* converted = codePageBytesToUtf8(raw, kEncodingNative, false);
    if (converted) {
      size_t m = std::strlen(converted);
      if (m <= sizeof bytes) {
        std::memcpy(bytes, converted, m);
        n = m;
      }
      nativeFree(converted);
    }
  } else {
    n = unitToUtf8(unit, bytes);
  }
  if (n > static_cast<size_t>(room)) return false;
  std::memcpy(out, bytes, n);
  out += n;
  return true;
}

}  // namespace

const XmlEntity* defaultXmlEntities() { return kDefaultEntities; }

void decodeEntities(char* text, const XmlEntity* table, int version, bool useCodePage) {
  // Bytes before the first '&' stay where they are.
  char* out = std::strchr(text, '&');
  if (!out) return;
  const char* p = out;
  const char* semi = nullptr;  // the next ';' after the current '&', found once
  while (*p) {
    if (*p != '&') {
      *out++ = *p++;
      continue;
    }
    if (!semi || semi <= p) semi = std::strchr(p + 1, ';');
    if (!semi) {
      // No reference can follow: the rest stays as written.
      size_t rest = std::strlen(p);
      std::memmove(out, p, rest);
      out += rest;
      break;
    }
    const char* name = p + 1;
    size_t nameLength = static_cast<size_t>(semi - name);
    bool done = false;
    if (nameLength >= 2 && name[0] == '#') {
      bool hex = name[1] == 'x';
      const char* digits = name + (hex ? 2 : 1);
      uint32_t value = 0;  // wraps; only the low 16 bits are kept
      bool valid = digits < semi;
      for (const char* d = digits; d < semi && valid; ++d) {
        int v = hex ? script2::hexDigitValue(static_cast<uint8_t>(*d))
                    : (*d >= '0' && *d <= '9' ? *d - '0' : -1);
        if (v < 0) valid = false;
        value = value * (hex ? 16u : 10u) + static_cast<uint32_t>(v < 0 ? 0 : v);
      }
      if (valid) done = emitUnit(value & 0xFFFF, semi + 1 - p, version, useCodePage, out);
      if (done) p = semi + 1;
    } else if (table) {
      for (const XmlEntity* e = table; e->name; ++e) {
        if (std::strlen(e->name) == nameLength && compareNoCaseN(name, e->name, nameLength) == 0) {
          // A name stands for its character as the number reference would:
          // "&nbsp;" is "&#160;", so UTF-8 text gets U+00A0, never a lone
          // byte A0 that no UTF-8 reader accepts.
          done = emitUnit(e->code, semi + 1 - p, version, useCodePage, out);
          if (done) p = semi + 1;
          break;
        }
      }
    }
    if (!done) *out++ = *p++;  // the '&' stays; scanning goes on after it
  }
  *out = 0;
}

XmlToken::~XmlToken() {
  clearToken(*this);
  for (XmlTokenBlock* b = blocks; b;) {
    XmlTokenBlock* next = b->next;
    std::free(b);
    b = next;
  }
}

void clearToken(XmlToken& token) {
  if (token.text != token.inlineText) std::free(token.text);
  token.text = token.inlineText;
  token.inlineText[0] = 0;
  token.length = 0;
  token.attributes = nullptr;
  resetTokenStorage(token);
  token.type = kXmlNone;
  token.emptyElement = false;
}

const char* attributeText(const XmlToken& token, const char* name) {
  for (const XmlAttribute* a = token.attributes; a; a = a->next) {
    if (equalsNoCase(a->name, name)) return a->value;
  }
  return nullptr;
}

bool attributeNumber(const XmlToken& token, const char* name, double* out) {
  const char* value = attributeText(token, name);
  return value && script2::decimalTextToNumber(value, out, false);
}

bool attributeInteger(const XmlToken& token, const char* name, int32_t* out) {
  const char* value = attributeText(token, name);
  return value && script2::parseIntWithRadix(value, out, 10, false);
}

XmlTagScanner::~XmlTagScanner() { std::free(owned_); }

bool XmlTagScanner::init(const char* text, int version, bool useCodePage, bool copy, bool skipWhite) {
  std::free(owned_);
  owned_ = nullptr;
  text_ = cursor_ = end_ = nullptr;
  version_ = version;
  useCodePage_ = version >= 6 && useCodePage;
  skipWhite_ = skipWhite;
  if (!text) return true;
  size_t n = std::strlen(text);
  if (copy) {
    owned_ = copyRange(text, text + n);
    if (!owned_) return false;
    text = owned_;
  }
  text_ = cursor_ = text;
  end_ = text + n;
  return true;
}

int XmlTagScanner::next(XmlToken& token, const XmlEntity* entities) {
  clearToken(token);
  for (;;) {
    if (!text_ || cursor_ >= end_) return kXmlEndOfText;
    if (skipWhite_ && markup::skipWhiteBeforeTag(cursor_, end_, version_)) return kXmlEndOfText;
    if (*cursor_ != '<') {
      const char* stop = static_cast<const char*>(std::memchr(cursor_, '<', static_cast<size_t>(end_ - cursor_)));
      if (!stop) stop = end_;
      if (!setTokenText(token, cursor_, static_cast<size_t>(stop - cursor_))) return kXmlOutOfMemory;
      if (condenseWhite) condenseInPlace(token.text);
      decodeEntities(token.text, entities, version_, useCodePage_);
      token.type = kXmlText;
      cursor_ = stop;
      return kXmlTokenRead;
    }
    // Declarations, DOCTYPEs, CDATA and comments all start "<?" or "<!":
    // any other '<' begins a tag, without trying the four words.
    const char mark = cursor_ + 1 < end_ ? cursor_[1] : '\0';
    if (mark != '?' && mark != '!') return scanTag(token, entities);
    markup::MarkupSpan<char> span;
    const int read = markup::readMarkup(cursor_, end_, version_, span);
    if (read != kXmlTokenRead) return read;
    if (span.kind == 0) return scanTag(token, entities);
    if (span.kind != markup::kXmlComment) {
      if (!setTokenText(token, span.from, static_cast<size_t>(span.to - span.from))) return kXmlOutOfMemory;
      token.type = static_cast<XmlTokenType>(span.kind);
    }
    cursor_ = span.next;
    if (span.kind != markup::kXmlComment) return kXmlTokenRead;
  }
}

int XmlTagScanner::scanTag(XmlToken& token, const XmlEntity* entities) {
  // Each run notes whether it holds a '&': only then can decoding change it.
  const char* p = cursor_ + 1;
  const char* name = p;
  bool reference = false;
  for (;;) {
    while (!(tagByteClass(*p) & (kWhiteByte | kGreaterByte | kSlashByte | kAmpersandByte | kEndByte))) ++p;
    if (p >= end_ || (tagByteClass(*p) & (kWhiteByte | kGreaterByte))) break;
    if (*p == '/' && p + 1 < end_ && p[1] == '>') break;
    reference |= *p == '&';
    ++p;
  }
  if (p == name || p >= end_) {
    cursor_ = p;
    return kXmlMalformedTag;
  }
  if (!setTokenText(token, name, static_cast<size_t>(p - name))) return kXmlOutOfMemory;
  if (reference) decodeEntities(token.text, entities, version_, useCodePage_);
  token.type = kXmlTag;
  for (;;) {
    const markup::TagStep step = markup::nextInTag(p, end_);
    if (step != markup::TagStep::kAttribute) {
      cursor_ = p;
      if (step == markup::TagStep::kMalformed) return kXmlMalformedTag;
      if (step == markup::TagStep::kEmptyEnd) token.emptyElement = true;
      return kXmlTokenRead;
    }
    const char* attrName = p;
    bool nameReference = false;
    for (;;) {
      while (!(tagByteClass(*p) & (kWhiteByte | kEqualsByte | kGreaterByte | kAmpersandByte | kEndByte))) ++p;
      if (p >= end_ || *p != '&') break;
      nameReference = true;
      ++p;
    }
    const char* attrNameEnd = p;
    char quote = 0;
    if (attrNameEnd == attrName || !markup::openAttributeValue(p, end_, &quote)) {
      cursor_ = p;
      return kXmlMalformedTag;
    }
    const char* value = p;
    bool valueReference = false;
    const bool lineBreakEnds = version_ < 7;
    for (;;) {
      while (!(tagByteClass(*p) & (kQuoteByte | kLessByte | kAmpersandByte | kWhiteByte | kEndByte))) ++p;
      if (p >= end_) break;
      const char c = *p;
      if (c == quote || c == '<' || (lineBreakEnds && (c == '\r' || c == '\n'))) break;
      valueReference |= c == '&';
      ++p;
    }
    if (p >= end_ || *p != quote) {
      cursor_ = p;
      return kXmlValueUnterminated;
    }
    const size_t nameLength = static_cast<size_t>(attrNameEnd - attrName);
    const size_t valueLength = static_cast<size_t>(p - value);
    char* storage = tokenStorage(token, sizeof(XmlAttribute) + nameLength + valueLength + 2);
    if (!storage) return kXmlOutOfMemory;
    auto* attribute = reinterpret_cast<XmlAttribute*>(storage);
    attribute->name = storage + sizeof(XmlAttribute);
    attribute->value = attribute->name + nameLength + 1;
    std::memcpy(attribute->name, attrName, nameLength);
    attribute->name[nameLength] = 0;
    std::memcpy(attribute->value, value, valueLength);
    attribute->value[valueLength] = 0;
    attribute->next = token.attributes;
    token.attributes = attribute;
    if (nameReference) decodeEntities(attribute->name, entities, version_, useCodePage_);
    if (valueReference) decodeEntities(attribute->value, entities, version_, useCodePage_);
    ++p;
  }
}

char* escapeXmlText(const char* text, bool* failed) {
  if (failed) *failed = false;
  size_t extra = 0;
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '"': case '\'': extra += 5; break;
      case '&': extra += 4; break;
      case '<': case '>': extra += 3; break;
      default: break;
    }
  }
  if (extra == 0) return nullptr;
  size_t n = std::strlen(text);
  char* out = static_cast<char*>(std::malloc(n + extra + 1));
  if (!out) {
    if (failed) *failed = true;
    return nullptr;
  }
  char* o = out;
  for (const char* p = text; *p; ++p) {
    const char* r = nullptr;
    switch (*p) {
      case '"': r = "&quot;"; break;
      case '\'': r = "&apos;"; break;
      case '&': r = "&amp;"; break;
      case '<': r = "&lt;"; break;
      case '>': r = "&gt;"; break;
      default: *o++ = *p; continue;
    }
    size_t m = std::strlen(r);
    std::memcpy(o, r, m);
    o += m;
  }
  *o = 0;
  return out;
}

}  // namespace tq::net
