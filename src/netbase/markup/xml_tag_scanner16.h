// The 16-bit member of the forgiving XML-like scanner: it reads UTF-16 text
// of a given length (never copied, never read past its length; a NUL unit
// is an ordinary character) and hands out positions, not copies. Only
// attribute names and values are made as strings of their own, decoded.
// This is the older engine's XML tokenizer: its XML documents and the
// native that lists a text's tokens as records both read through it.
//
// Beside it: the 16-bit entity decoder with its fixed names, the text
// unescaper built on it, and the three text helpers of the older engine's
// external interface (escaping, unescaping the five names, quoting for a
// script string literal).
//
// Token types and results are those of the 8-bit member
// (`xml_tag_scanner.h`): 1 tag, 3 text, 4 declaration, 5 DOCTYPE, 6 CDATA;
// 0 read, -1 end, -2..-8 the unterminated constructs and malformed tags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "netbase/markup/xml_tag_scanner.h"

namespace tq::net {

// One attribute of a tag: NUL-terminated UTF-16 strings (entity-decoded) in
// native memory, owned by the pair from the moment it is made.
struct XmlAttributePair {
  XmlAttributePair* next;
  char16_t* name;
  char16_t* value;
  // Frees the name, then the value, each only when not null, and answers
  // this pair so the caller can free the node itself.
  XmlAttributePair* freeStrings();
};

// The token record of the 16-bit member. For a tag, `start` and `length`
// name the tag name in the source (an end tag's without its '/'); for text
// the run; for a declaration and a DOCTYPE the whole construct; for CDATA
// the content between its brackets.
struct XmlToken16 {
  XmlToken16() { init(); }
  XmlToken16(const XmlToken16&) = delete;
  XmlToken16& operator=(const XmlToken16&) = delete;
  ~XmlToken16() { reset(); }

  // Zeroes the record: kind 0, the three flags 0, no attributes, 0 and 0.
  void init();
  // Frees every pair (its strings, then the node) and clears kind,
  // emptyElement, start and length. hasEntities and endTag keep their
  // values: each token writes the one that belongs to its kind.
  void reset();
  // Makes a pair of the two strings (taking them over) the new head.
  XmlAttributePair* prependAttribute(char16_t* name, char16_t* value);

  int32_t kind;
  int16_t emptyElement;  // 1 for a tag closed by "/>"
  uint8_t hasEntities;   // text tokens: 1 when the run holds '&'
  uint8_t endTag;        // tag tokens: 1 for "</"
  XmlAttributePair* attributes;  // the last attribute of the tag first
  int32_t start;
  int32_t length;
};

class XmlTagScanner16 {
 public:
  // Reads text[0, length) from its start; the text must outlive the
  // scanner. A length beyond 32 bits ends the process on the out-of-memory
  // road. `version` is the movie format version of the content.
  void init(const char16_t* text, size_t length, int version, bool useCodePage, bool skipWhite);
  // Resets the token and reads the next one.
  int next(XmlToken16& token);

  // Units read so far (the cursor stays at the point of an error).
  size_t position() const { return static_cast<size_t>(cursor_ - text_); }
  int version() const { return version_; }
  bool useCodePage() const { return useCodePage_; }

 private:
  int scanTag(XmlToken16& token);

  const char16_t* text_ = nullptr;
  const char16_t* cursor_ = nullptr;
  const char16_t* end_ = nullptr;
  int version_ = 0;
  bool useCodePage_ = false;
  bool skipWhite_ = false;
};

// Decodes text[0, length) in place and answers the new length (never
// longer): "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" and "&nbsp;" (exact
// lower-case names), &#N; and &#xN; (lower-case x) as the UTF-16 unit of
// N's low 16 bits, or from version 6 with `useCodePage` N's one or two bytes
// (high byte first from 256) read in the system code page. Anything else,
// an '&' without ';' included, stays as written. Linear in the length.
size_t decodeEntities16(char16_t* text, size_t length, int version, bool useCodePage);

// The decoded text of text[0, length) (a copy; the source is untouched).
std::u16string unescapeXmlText(const char16_t* text, size_t length, int version, bool useCodePage);

// The five characters escaped as escapeXmlText does; `changed` tells
// whether any occurred (the text is then the input as it stands).
std::u16string escapeXmlText16(const char16_t* text, size_t length, bool* changed = nullptr);

// The external interface's unescaping: exactly "&amp;", "&quot;", "&apos;",
// "&lt;" and "&gt;" (case-sensitive), in one pass, so "&amp;lt;" gives
// "&lt;"; any other '&' stays.
std::u16string unescapeExternalText(const char16_t* text, size_t length);

// Quoting for the inside of a double-quoted script string literal: LF as
// backslash n, CR as backslash r, a double quote and a backslash each
// behind a backslash. (A backslash left bare would let the text end the
// literal early: a text ending in a backslash escapes the closing quote.)
std::u16string quoteForScriptLiteral(const char16_t* text, size_t length);

}  // namespace tq::net
