/*
 * Splits a caller-held UTF-16 text into tokens without copying it: a token gives its kind plus an
 * offset and length into that text, still undecoded. Attributes are the exception, being decoded
 * copies that the token owns until its next reset. After init, the caller repeats next until it
 * returns something other than kXmlTokenRead; next deals with text runs and "<?" or "<!"
 * constructs itself and passes tags to scanTag. The decoding, escaping and quoting functions keep
 * no state and also work on text that never went through the scanner.
 */
#include "netbase/markup/xml_tag_scanner16.h"

#include "netbase/markup/xml_markup_spans.h"

#include <climits>
#include <cstring>

#include "platform/containers/native_memory.h"
#include "platform/text/code_pages.h"
#include "platform/text/cstring_helpers.h"
#include "platform/text/utf.h"

namespace tq::net {
namespace {

using markup::findAscii;
using markup::startsWithAsciiNoCase;

inline bool isWhite16(char16_t c) { return markup::isXmlWhiteUnit(c); }

// Answers `end`, not null, when the unit is absent, so callers compare the result with their
// limit.
const char16_t* findUnit(const char16_t* from, const char16_t* end, char16_t unit) {
  while (from < end && *from != unit) ++from;
  return from;
}

// A NUL-terminated copy of [from, to), decoded when it holds '&'.
char16_t* attributeString(const char16_t* from, const char16_t* to, bool reference, int version,
                          bool useCodePage) {
  size_t n = static_cast<size_t>(to - from);
  auto* copy = static_cast<char16_t*>(nativeAlloc((n + 1) * sizeof(char16_t)));
  if (n) std::memcpy(copy, from, n * sizeof(char16_t));
  // Decoding never lengthens the text, so the n + 1 units allocated still have room for the
  // terminator.
  if (reference) n = decodeEntities16(copy, n, version, useCodePage);
  copy[n] = 0;
  return copy;
}

// The unit(s) a numeric reference names, written at `out` when they fit in
// the `room` units the reference took; false leaves the reference as it is.
bool emitUnit16(uint32_t unit, ptrdiff_t room, int version, bool useCodePage, char16_t*& out) {
  // Below version 6 the code page is ignored and the number is taken as the UTF-16 unit itself.
  if (version >= 6 && useCodePage) {
    char raw[3] = {0, 0, 0};
    size_t rawLength = 0;
    // High byte first, so 0x82A0 becomes the bytes 82 A0 and a double-byte code page can read them
    // as one character; a unit below 256 gives one byte.
    if (unit >= 256) raw[rawLength++] = static_cast<char>(unit >> 8);
    raw[rawLength++] = static_cast<char>(unit & 0xFF);
    size_t n = 0;
    char16_t* converted = codePageBytesToUtf16(raw, &n, kEncodingNative, false);
    bool fits = converted && static_cast<ptrdiff_t>(n) <= room;
    if (fits) {
      std::memcpy(out, converted, n * sizeof(char16_t));
      out += n;
    }
    nativeFree(converted);
    return fits;
  }
  *out++ = static_cast<char16_t>(unit);
  return true;
}

struct FixedEntity {
  const char16_t* name;
  size_t length;
  char16_t unit;
};
// nbsp has to stay last: a lookup limited to kExternalEntityCount entries sees just those before
// it.
constexpr FixedEntity kFixedEntities[] = {
    {u"amp", 3, u'&'}, {u"lt", 2, u'<'}, {u"gt", 2, u'>'},
    {u"quot", 4, u'"'}, {u"apos", 4, u'\''}, {u"nbsp", 4, u'\u00A0'},
};
// The external interface's five, without nbsp.
constexpr size_t kExternalEntityCount = 5;

// Matches exact case, unlike the 8-bit decoder: "&AMP;" finds nothing here and stays as written.
bool namedUnit(const char16_t* name, size_t n, size_t tableSize, char16_t* unit) {
  for (size_t i = 0; i < tableSize; ++i) {
    const FixedEntity& e = kFixedEntities[i];
    if (e.length == n && std::memcmp(e.name, name, n * sizeof(char16_t)) == 0) {
      *unit = e.unit;
      return true;
    }
  }
  return false;
}

}  // namespace

// Returns the pair so that reset can free the strings and then the node in one expression.
XmlAttributePair* XmlAttributePair::freeStrings() {
  if (name) nativeFree(name);
  if (value) nativeFree(value);
  name = nullptr;
  value = nullptr;
  return this;
}

// Overwrites the list pointer without freeing anything, so it is for a token that holds no
// attributes yet; reset is the one that releases them.
void XmlToken16::init() {
  kind = kXmlNone;
  emptyElement = 0;
  hasEntities = 0;
  endTag = 0;
  attributes = nullptr;
  start = 0;
  length = 0;
}

// Walks `attributes`, which must therefore be null or a valid list. hasEntities and endTag keep
// their old values, so read them just for the kinds that set them: endTag for tags, hasEntities
// for the others.
void XmlToken16::reset() {
  while (attributes) {
    XmlAttributePair* head = attributes;
    // The link is read before the node that holds it is freed.
    attributes = head->next;
    nativeFree(head->freeStrings());
  }
  kind = kXmlNone;
  emptyElement = 0;
  start = 0;
  length = 0;
}

// Takes ownership of both strings, which reset later frees. The newest pair becomes the head, so
// a="1" b="2" is listed as b, then a.
XmlAttributePair* XmlToken16::prependAttribute(char16_t* name, char16_t* value) {
  auto* pair = static_cast<XmlAttributePair*>(nativeAlloc(sizeof(XmlAttributePair), true));
  pair->value = value;
  pair->next = attributes;
  pair->name = name;
  attributes = pair;
  return pair;
}

// Works in place and returns the new length without writing a terminator: "a&lt;b" goes from 6
// units to 3. `out` never overtakes `p`, because a replacement is never longer than its reference.
size_t decodeEntities16(char16_t* text, size_t length, int version, bool useCodePage) {
  const char16_t* end = text + length;
  char16_t* out = const_cast<char16_t*>(findUnit(text, end, u'&'));
  const char16_t* p = out;
  const char16_t* semi = nullptr;  // the next ';' after the current '&', found once
  while (p < end) {
    if (*p != '&') {
      *out++ = *p++;
      continue;
    }
    // The ';' found is kept until `p` passes it, so a run of '&' does not rescan the text each
    // time. In "&a&lt;" both '&' share one ';': "a&lt" matches no name and its '&' stays, then
    // "lt" matches, giving "&a<".
    if (!semi || semi <= p) semi = findUnit(p + 1, end, u';');
    if (semi >= end) {
      // No reference can follow: the rest stays as written.
      const size_t rest = static_cast<size_t>(end - p);
      // The ranges can overlap once an earlier reference has shrunk, hence memmove.
      std::memmove(out, p, rest * sizeof(char16_t));
      out += rest;
      break;
    }
    const char16_t* name = p + 1;
    const size_t nameLength = static_cast<size_t>(semi - name);
    bool done = false;
    if (nameLength >= 2 && name[0] == '#') {
      const bool hex = name[1] == 'x';
      const char16_t* digits = name + (hex ? 2 : 1);
      uint32_t value = 0;  // wraps; only the low 16 bits are kept
      // False for "&#x;", which has no digits and so stays as written.
      bool valid = digits < semi;
      for (const char16_t* d = digits; d < semi && valid; ++d) {
        const char16_t c = *d;
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (hex && c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') v = c - 'A' + 10;
        if (v < 0) valid = false;
        value = value * (hex ? 16u : 10u) + static_cast<uint32_t>(v < 0 ? 0 : v);
      }
      // "&#65601;" is 0x10041, whose low 16 bits are 0x41, so it decodes to "A".
      if (valid) done = emitUnit16(value & 0xFFFF, semi + 1 - p, version, useCodePage, out);
    } else {
      char16_t unit = 0;
      if (namedUnit(name, nameLength, sizeof kFixedEntities / sizeof kFixedEntities[0], &unit)) {
        *out++ = unit;
        done = true;
      }
    }
    if (done) {
      p = semi + 1;
    } else {
      *out++ = *p++;  // the '&' stays; scanning goes on after it
    }
  }
  return static_cast<size_t>(out - text);
}

std::u16string unescapeXmlText(const char16_t* text, size_t length, int version, bool useCodePage) {
  std::u16string copy(text, length);
  copy.resize(decodeEntities16(copy.data(), copy.size(), version, useCodePage));
  return copy;
}

// The result is the full text even when nothing was escaped; `changed`, which may be null, tells
// the two cases apart.
std::u16string escapeXmlText16(const char16_t* text, size_t length, bool* changed) {
  std::u16string out;
  out.reserve(length);
  bool any = false;
  for (size_t i = 0; i < length; ++i) {
    const char16_t c = text[i];
    const char16_t* r = nullptr;
    switch (c) {
      case '"': r = u"&quot;"; break;
      case '\'': r = u"&apos;"; break;
      case '&': r = u"&amp;"; break;
      case '<': r = u"&lt;"; break;
      case '>': r = u"&gt;"; break;
      default: out.push_back(c); continue;
    }
    any = true;
    out += r;
  }
  if (changed) *changed = any;
  return out;
}

// Knows five names and no number references, so "&#65;" and "&nbsp;" pass through. Output is not
// read again: "&amp;lt;" becomes "&lt;", not "<".
std::u16string unescapeExternalText(const char16_t* text, size_t length) {
  std::u16string out;
  out.reserve(length);
  const char16_t* end = text + length;
  for (const char16_t* p = text; p < end;) {
    char16_t unit = 0;
    if (*p == '&') {
      // The longest of the five names is four units.
      const size_t left = static_cast<size_t>(end - p - 1);
      // Four name units and the ';' make five, which bounds the search after each '&'.
      const char16_t* limit = p + 1 + (left < 5 ? left : 5);
      const char16_t* semi = findUnit(p + 1, limit, u';');
      if (semi < limit &&
          namedUnit(p + 1, static_cast<size_t>(semi - p - 1), kExternalEntityCount, &unit)) {
        out.push_back(unit);
        p = semi + 1;
        continue;
      }
    }
    out.push_back(*p++);
  }
  return out;
}

// Adds no surrounding quotes. An apostrophe passes unescaped, so the result fits between double
// quotes.
std::u16string quoteForScriptLiteral(const char16_t* text, size_t length) {
  std::u16string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    switch (text[i]) {
      case '\n': out += u"\\n"; break;
      case '\r': out += u"\\r"; break;
      case '"': out += u"\\\""; break;
      case '\\': out += u"\\\\"; break;
      default: out.push_back(text[i]);
    }
  }
  return out;
}

void XmlTagScanner16::init(const char16_t* text, size_t length, int version, bool useCodePage,
                           bool skipWhite) {
  // Tokens store offsets and lengths as int32_t, so a longer text could not be addressed.
  if (length > static_cast<size_t>(INT32_MAX)) nativeAbortTooLarge();
  // The text is not copied and must outlive the scanning; null makes next report the end at once.
  text_ = cursor_ = text;
  end_ = text ? text + length : text;
  version_ = version;
  useCodePage_ = version >= 6 && useCodePage;
  skipWhite_ = skipWhite;
}

int XmlTagScanner16::next(XmlToken16& token) {
  token.reset();
  for (;;) {
    if (!text_ || cursor_ >= end_) return kXmlEndOfText;
    if (skipWhite_ && markup::skipWhiteBeforeTag(cursor_, end_, version_)) return kXmlEndOfText;
    if (*cursor_ != '<') {
      const char16_t* stop = cursor_;
      bool amp = false;
      while (stop < end_ && *stop != '<') amp |= *stop++ == '&';
      token.kind = kXmlText;
      token.hasEntities = amp;
      token.start = static_cast<int32_t>(cursor_ - text_);
      token.length = static_cast<int32_t>(stop - cursor_);
      cursor_ = stop;
      return kXmlTokenRead;
    }
    // A '<' that ends the text gets a NUL mark, and scanTag then reports it as malformed.
    const char16_t mark = cursor_ + 1 < end_ ? cursor_[1] : u'\0';
    if (mark != '?' && mark != '!') return scanTag(token);
    markup::MarkupSpan<char16_t> span;
    const int read = markup::readMarkup(cursor_, end_, version_, span);
    // The cursor stays at the '<', so calling next again gives the same error.
    if (read != kXmlTokenRead) return read;
    // Other "<!" or "<?" forms are read as tags: "<!ELEMENT>" is a tag named "!ELEMENT".
    if (span.kind == 0) return scanTag(token);
    cursor_ = span.next;
    if (span.kind == markup::kXmlComment) continue;
    token.kind = span.kind;
    token.hasEntities = 0;  // declarations, DOCTYPEs and CDATA are taken as written
    // For CDATA this skips the opening: "<![CDATA[hi]]>" at offset 0 gives start 9 and length 2.
    token.start = static_cast<int32_t>(span.from - text_);
    token.length = static_cast<int32_t>(span.to - span.from);
    return kXmlTokenRead;
  }
}

int XmlTagScanner16::scanTag(XmlToken16& token) {
  // The name runs to white space, '>' or "/>"; any other '/' belongs to it,
  // so "</a>" reads the run "/a" and the flag takes the '/' off.
  const char16_t* p = cursor_ + 1;
  const char16_t* name = p;
  while (p < end_ && !isWhite16(*p) && *p != '>' && !(*p == '/' && p + 1 < end_ && p[1] == '>')) ++p;
  // An empty name, as in "<>", "< a>" or "</>", or a text that ends within the name.
  if (p == name || p >= end_) {
    cursor_ = p;
    return kXmlMalformedTag;
  }
  token.kind = kXmlTag;
  token.endTag = *name == '/';
  if (token.endTag) ++name;
  token.start = static_cast<int32_t>(name - text_);
  // Can be 0 for an end tag: in "</ >" the space ends the name right after the '/'.
  token.length = static_cast<int32_t>(p - name);
  const bool lineBreakEnds = version_ < 7;
  for (;;) {
    const markup::TagStep step = markup::nextInTag(p, end_);
    if (step != markup::TagStep::kAttribute) {
      cursor_ = p;
      if (step == markup::TagStep::kMalformed) return kXmlMalformedTag;
      if (step == markup::TagStep::kEmptyEnd) token.emptyElement = 1;
      return kXmlTokenRead;
    }
    const char16_t* attrName = p;
    bool nameReference = false;
    while (p < end_ && !isWhite16(*p) && *p != '=' && *p != '>') nameReference |= *p++ == '&';
    // A '/' does not end an attribute name, so "<a b/>" reads "b/", finds no '=' and is malformed.
    const char16_t* attrNameEnd = p;
    char16_t quote = 0;
    if (attrNameEnd == attrName || !markup::openAttributeValue(p, end_, &quote)) {
      cursor_ = p;
      return kXmlMalformedTag;
    }
    const char16_t* value = p;
    bool valueReference = false;
    while (p < end_) {
      const char16_t c = *p;
      if (c == quote || c == '<' || (lineBreakEnds && (c == '\r' || c == '\n'))) break;
      valueReference |= c == '&';
      ++p;
    }
    // A '<' before the closing quote ends up here in every version, a line break just below
    // version 7.
    if (p >= end_ || *p != quote) {
      cursor_ = p;
      return kXmlValueUnterminated;
    }
    // Copies are made after the closing quote is found, so the error returns above have no strings
    // to free; pairs added earlier stay with the token until its reset.
    char16_t* n = attributeString(attrName, attrNameEnd, nameReference, version_, useCodePage_);
    char16_t* v = attributeString(value, p, valueReference, version_, useCodePage_);
    token.prependAttribute(n, v);
    // Past the closing quote. White space is not required next, so a="1"b="2" gives two
    // attributes.
    ++p;
  }
}

}  // namespace tq::net
