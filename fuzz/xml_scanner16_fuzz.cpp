// The 16-bit XML-like scanner and its decoders over arbitrary units. Every
// token lies inside the text, every result is one of the scanner's, the
// cursor never passes the end, decoding never lengthens a text, and a text
// of ASCII bytes splits as the 8-bit member splits it. The older engine's
// documents parse the same texts: a document that parses cleanly prints a
// text that parses cleanly and prints the same again (for texts without
// '&', since attribute names print as they were decoded).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "gc/collector/enter_scope.h"
#include "gc/heap/page_heap.h"
#include "net/script2xml/xml_node_core.h"
#include "netbase/markup/xml_tag_scanner.h"
#include "netbase/markup/xml_tag_scanner16.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "script2/objects/string.h"

namespace {

using namespace tq::net;
using tq::fuzz::check;

// A unit as its one to three UTF-8 bytes (surrogates in their own form, as
// the 8-bit decoder writes them).
void appendUnit(std::string& out, char16_t u) {
  if (u < 0x80) {
    out.push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (u >> 6)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (u >> 12)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
}

// Tokens as "type:text" with the attribute pairs and the final result, in
// one shape for both members (as their unit test lists them).
std::string listing16(const std::u16string& text, int version, bool skipWhite) {
  XmlTagScanner16 scanner;
  scanner.init(text.data(), text.size(), version, false, skipWhite);
  XmlToken16 token;
  std::string out;
  for (int guard = 0;; ++guard) {
    check(guard <= static_cast<int>(text.size()) + 1);
    const int r = scanner.next(token);
    check(scanner.position() <= text.size());
    if (r != kXmlTokenRead) {
      check(r <= kXmlEndOfText && r >= kXmlValueUnterminated && r != kXmlOutOfMemory);
      return out + "=" + std::to_string(r);
    }
    check(token.start >= 0 && token.length >= 0 &&
          static_cast<size_t>(token.start) + static_cast<size_t>(token.length) <= text.size());
    std::u16string piece = text.substr(static_cast<size_t>(token.start), static_cast<size_t>(token.length));
    if ((token.kind == kXmlText && token.hasEntities) || token.kind == kXmlTag) {
      const size_t before = piece.size();
      piece = unescapeXmlText(piece.data(), piece.size(), version, false);
      check(piece.size() <= before);
      // A reference to unit 0 ends the text as a made string would (and as
      // the 8-bit member's NUL-terminated copy does).
      piece = piece.substr(0, piece.find(u'\0'));
    }
    out += std::to_string(token.kind) + ":" + (token.kind == kXmlTag && token.endTag ? "/" : "");
    for (char16_t u : piece) appendUnit(out, u);
    if (token.kind == kXmlTag) {
      std::vector<std::string> attrs;
      for (const XmlAttributePair* a = token.attributes; a; a = a->next) {
        std::string pair;
        for (const char16_t* p = a->name; *p; ++p) appendUnit(pair, *p);
        pair += "=";
        for (const char16_t* p = a->value; *p; ++p) appendUnit(pair, *p);
        attrs.insert(attrs.begin(), pair);
      }
      for (const std::string& a : attrs) out += " " + a;
      if (token.emptyElement) out += "/";
    }
    out += "|";
  }
}

std::string listing8(const std::string& text, int version, bool skipWhite) {
  XmlTagScanner scanner;
  check(scanner.init(text.c_str(), version, false, true, skipWhite));
  XmlToken token;
  std::string out;
  for (;;) {
    const int r = scanner.next(token, defaultXmlEntities());
    if (r != kXmlTokenRead) return out + "=" + std::to_string(r);
    out += std::to_string(token.type) + ":" + token.text;
    if (token.type == kXmlTag) {
      std::vector<std::string> attrs;
      for (const XmlAttribute* a = token.attributes; a; a = a->next) {
        attrs.insert(attrs.begin(), std::string(a->name) + "=" + a->value);
      }
      for (const std::string& a : attrs) out += " " + a;
      if (token.emptyElement) out += "/";
    }
    out += "|";
  }
}

class FuzzScriptHost : public tq::script2::Script2Host {
 public:
  int movieVersion() override { return 8; }
  bool callFunction(tq::script2::Script2Object*, tq::script2::Script2Object*, uint32_t argc) override {
    rt->argumentStack().drop(std::min(argc, rt->argumentStack().length()));
    return false;
  }
  tq::script2::Script2Value boxPrimitive(const tq::script2::Script2Value&) override {
    return tq::script2::Script2Value();
  }
  tq::script2::Script2Runtime* rt = nullptr;
};

struct Env {
  Env() {
    tq::heapInit(tq::HeapConfig());
    collector = new tq::Collector();
    scope = new tq::CollectorEnterScope(collector);
    runtime = new tq::script2::Script2Runtime(collector, &host);
    host.rt = runtime;
  }
  tq::Collector* collector;
  tq::CollectorEnterScope* scope;
  FuzzScriptHost host;
  tq::script2::Script2Runtime* runtime;
};

Env& env() {
  static Env* e = new Env();
  return *e;
}

// The document's status and printed text.
int parseAndPrint(const std::u16string& text, std::u16string* printed) {
  using namespace tq::script2xml;
  tq::script2::Script2Runtime& rt = *env().runtime;
  tq::script2::Script2String* source =
      tq::script2::Script2String::fromUtf16WithLength(rt, text.data(), uint32_t(text.size()), 8);
  XmlDocumentCore* doc = XmlDocumentCore::create(rt);
  parseDocument(rt, doc, source, false, 8, false);
  *printed = serializeNode(rt, doc);
  // A copy prints the same.
  XmlNodeCore* copy = cloneNode(rt, doc, true);
  std::u16string copied = serializeNode(rt, copy);
  if (doc->xmlDecl.get() == nullptr && doc->docTypeDecl.get() == nullptr) check(copied == *printed);
  return doc->status;
}

void documentRoundTrip(const std::u16string& text) {
  if (text.find(u'&') != std::u16string::npos || text.size() > 2048) return;
  std::u16string first, second;
  if (parseAndPrint(text, &first) != 0) return;
  check(parseAndPrint(first, &second) == 0);
  check(second == first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  const int version = 5 + (mode & 7);
  const bool skipWhite = mode & 8;
  if (mode & 16) {
    // Units from byte pairs: surrogates, NULs and everything else.
    std::u16string units(size / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) units[i] = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
    listing16(units, version, skipWhite);
    std::u16string copy = units;
    check(decodeEntities16(copy.data(), copy.size(), version, mode & 32) <= units.size());
    unescapeExternalText(units.data(), units.size());
    quoteForScriptLiteral(units.data(), units.size());
    documentRoundTrip(units);
    return 0;
  }
  // ASCII without NUL, lower case (the 8-bit decoder matches entity names
  // ignoring case, the 16-bit one exactly): both members must agree. Below
  // version 6 the 8-bit decoder writes bytes where the 16-bit one writes
  // units, so texts with references are compared from version 6 on.
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    uint8_t c = data[i] & 0x7F;
    if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c + 32);
    if (c) text.push_back(static_cast<char>(c));
  }
  std::u16string units(text.begin(), text.end());
  const std::string sixteen = listing16(units, version, skipWhite);
  if (version >= 6 || text.find('&') == std::string::npos) check(sixteen == listing8(text, version, skipWhite));
  documentRoundTrip(units);
  return 0;
}
