// A small, forgiving scanner of XML-like text: tags with attributes, text
// runs, CDATA sections, the XML declaration and the DOCTYPE; comments are
// skipped. It is not the virtual machine's XML parser: it serves HTML text
// import into text fields, policy files and the older engine's documents.
//
// This is the 8-bit member: it works on NUL-terminated bytes and hands out
// copies (token text and attributes are entity-decoded). Errors are negative
// results and leave the cursor at the point of the error.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq::net {

enum XmlTokenType : int32_t {
  kXmlNone = 0,
  kXmlTag = 1,          // name (an end tag's starts with '/'), attributes, "/>" flag
  kXmlText = 3,         // a text run up to the next '<'
  kXmlDeclaration = 4,  // the whole "<?xml" ... "?>" text
  kXmlDoctype = 5,      // the whole "<!DOCTYPE" ... ">" text
  kXmlCdata = 6,        // the content between "<![CDATA[" and "]]>"
};

enum XmlScanResult : int {
  kXmlTokenRead = 0,
  kXmlEndOfText = -1,
  kXmlCdataUnterminated = -2,
  kXmlDeclarationUnterminated = -3,
  kXmlDoctypeUnterminated = -4,
  kXmlCommentUnterminated = -5,
  kXmlMalformedTag = -6,
  kXmlOutOfMemory = -7,
  kXmlValueUnterminated = -8,
};

// One entry of an entity table: the character (a code below 256) and the
// name (matched ignoring ASCII case). A table ends with an entry whose name
// is null. A name is decoded as the number reference of its character.
struct XmlEntity {
  uint8_t code;
  const char* name;
};

// amp, quot, apos, lt, gt and nbsp (U+00A0), then the end entry.
const XmlEntity* defaultXmlEntities();

// Decodes references in place (the result is never longer than the input):
// &name; from the table and &#N; and &#xN; (lower-case x) taken to their low 16
// bits: below version 6 their one or two bytes (high byte first from 256),
// from version 6 the UTF-8 of the unit, or with `useCodePage` the one or two
// bytes read in the system code page. Anything else stays as written. A
// lone surrogate unit is written as its three-byte form, so the unit a
// reference names survives into a UTF-16 conversion that keeps it.
void decodeEntities(char* text, const XmlEntity* table, int version, bool useCodePage);

struct XmlAttribute {
  char* name;
  char* value;
  XmlAttribute* next;
};

// Storage for a token's attributes: blocks the token keeps between tokens,
// so a scanner reading many tags allocates only while its largest tag grows.
struct XmlTokenBlock {
  XmlTokenBlock* next;
  size_t size;  // usable bytes after the header
  size_t used;
};

struct XmlToken {
  XmlToken() = default;
  XmlToken(const XmlToken&) = delete;
  XmlToken& operator=(const XmlToken&) = delete;
  ~XmlToken();

  char inlineText[32] = {};
  char* text = inlineText;  // the buffer or an allocated copy; NUL-terminated
  size_t length = 0;        // bytes of text before decoding shortened it: see `text`
  int32_t type = kXmlNone;
  bool emptyElement = false;
  XmlAttribute* attributes = nullptr;  // newest first
  XmlTokenBlock* blocks = nullptr;     // where the attributes live (newest block first)
};

// Drops the text copy and the attributes; the type becomes 0. The attribute
// storage stays with the token for its next tag (the destructor frees it).
void clearToken(XmlToken& token);
// The value of the newest attribute of that name (ASCII case ignored), or null.
const char* attributeText(const XmlToken& token, const char* name);
// The value read as a number (white space, sign, digits, point, exponent;
// what follows is ignored): false when absent or no digit was read.
bool attributeNumber(const XmlToken& token, const char* name, double* out);
// The value read as a base-10 integer (32-bit wrapping, what follows the
// digits is ignored): false when absent or no digit was read.
bool attributeInteger(const XmlToken& token, const char* name, int32_t* out);

class XmlTagScanner {
 public:
  XmlTagScanner() = default;
  XmlTagScanner(const XmlTagScanner&) = delete;
  XmlTagScanner& operator=(const XmlTagScanner&) = delete;
  ~XmlTagScanner();

  // Frees a text owned before, keeps `text` (or a copy of it) and reads from
  // its start. `version` is the movie format version of the content.
  // Answers false when the copy could not be made (the scanner is then empty).
  bool init(const char* text, int version, bool useCodePage, bool copy, bool skipWhite);
  // Clears the token and reads the next one.
  int next(XmlToken& token, const XmlEntity* entities);

  // Runs of space, tab, CR and LF in text tokens become one space.
  bool condenseWhite = false;

  // Bytes read so far (the offset of the cursor).
  size_t position() const { return text_ ? static_cast<size_t>(cursor_ - text_) : 0; }

 private:
  int scanTag(XmlToken& token, const XmlEntity* entities);

  char* owned_ = nullptr;
  const char* text_ = nullptr;
  const char* cursor_ = nullptr;
  const char* end_ = nullptr;
  int version_ = 0;
  bool useCodePage_ = false;
  bool skipWhite_ = false;
};

// Quote, ampersand, apostrophe, less-than and greater-than escaped; a new
// text the caller frees with std::free, or null when nothing needs escaping
// (the input is then used as it stands) or the copy failed (`failed` set).
char* escapeXmlText(const char* text, bool* failed);

}  // namespace tq::net
