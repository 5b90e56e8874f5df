#include "netbase/markup/xml_tag_scanner16.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "netbase/markup/xml_tag_scanner.h"
#include "platform/containers/native_memory.h"

namespace tq::net {
namespace {

std::u16string widen(const std::string& s) {
  std::u16string out;
  for (unsigned char c : s) out.push_back(c);
  return out;
}

// Each unit as its one to three UTF-8 bytes (surrogates in their own
// three-byte form, as the 8-bit decoder writes them).
std::string units8(const std::u16string& s) {
  std::string out;
  for (char16_t u : s) {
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
  return out;
}

// Every token as "type:text" with the text decoded as its reader would
// (text runs holding '&' and tag names through unescapeXmlText, the rest as
// written), an end tag's name behind '/', attributes in document order and
// a trailing '/' for "/>"; then the final result. The same shape as the
// 8-bit member's listing, so both can be compared byte for byte.
std::string scanAll16(const std::u16string& text, int version, bool skipWhite = false) {
  XmlTagScanner16 scanner;
  scanner.init(text.data(), text.size(), version, false, skipWhite);
  XmlToken16 token;
  std::string out;
  for (;;) {
    int r = scanner.next(token);
    if (r != kXmlTokenRead) return out + "=" + std::to_string(r);
    std::u16string piece = text.substr(static_cast<size_t>(token.start), static_cast<size_t>(token.length));
    if ((token.kind == kXmlText && token.hasEntities) || token.kind == kXmlTag) {
      piece = unescapeXmlText(piece.data(), piece.size(), version, false);
    }
    out += std::to_string(token.kind) + ":" + (token.kind == kXmlTag && token.endTag ? "/" : "") + units8(piece);
    if (token.kind == kXmlTag) {
      std::vector<std::string> attrs;
      for (const XmlAttributePair* a = token.attributes; a; a = a->next) {
        attrs.insert(attrs.begin(), units8(a->name) + "=" + units8(a->value));
      }
      for (const std::string& a : attrs) out += " " + a;
      if (token.emptyElement) out += "/";
    }
    out += "|";
  }
}

std::string scanAll8Bit(const std::string& text, int version, bool skipWhite = false) {
  XmlTagScanner scanner;
  EXPECT_TRUE(scanner.init(text.c_str(), version, false, true, skipWhite));
  XmlToken token;
  std::string out;
  for (;;) {
    int r = scanner.next(token, defaultXmlEntities());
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

struct ScanRow16 {
  const char* text;
  int version;
  bool skipWhite;
  const char* expected;
};

TEST(XmlTagScanner16, TokensAndErrorsPerVersion) {
  const ScanRow16 rows[] = {
      {"a&lt;b", 9, false, "3:a<b|=-1"},
      {"a&xyz;b", 9, false, "3:a&xyz;b|=-1"},
      {"<a>x</a>", 9, false, "1:a|3:x|1:/a|=-1"},
      {"<br/>", 9, false, "1:br/|=-1"},
      {"<a/b>", 9, false, "1:a/b|=-1"},
      {"<p align='left' x = \"1\" />", 9, false, "1:p align=left x=1/|=-1"},
      {"<a href=\"u?a=1&amp;b=2\">", 9, false, "1:a href=u?a=1&b=2|=-1"},
      {"<a v=\"1\n2\">", 7, false, "1:a v=1\n2|=-1"},
      {"<a v=\"1\n2\">", 6, false, "=-8"},
      {"<a v=\"1\r2\">", 6, false, "=-8"},
      {"<a v=\"1<2\">", 9, false, "=-8"},
      {"<a v=\"12", 9, false, "=-8"},
      {"<a v=1>", 9, false, "=-6"},
      {"<a v>", 9, false, "=-6"},
      {"<a =\"1\">", 9, false, "=-6"},
      {"<>", 9, false, "=-6"},
      {"</>", 9, false, "=-6"},
      {"< a>", 9, false, "=-6"},
      {"<a", 9, false, "=-6"},
      {"x<", 9, false, "3:x|=-6"},
      {"<!-- c --><b>", 9, false, "1:b|=-1"},
      {"<b><!-- c", 9, false, "1:b|=-5"},
      {"<![CDATA[<x>&amp;]]>", 9, false, "6:<x>&amp;|=-1"},
      {"<![cdata[x]]>", 9, false, "6:x|=-1"},
      {"<![CDATA[x]]", 9, false, "=-2"},
      {"<?xml version=\"1.0\"?><a>", 9, false, "4:<?xml version=\"1.0\"?>|1:a|=-1"},
      {"<?xml version='1.0' encoding='ISO-8859-1'?><a>", 6, false,
       "4:<?xml version='1.0' encoding='ISO-8859-1'?>|1:a|=-1"},
      {"<?XML x", 9, false, "=-3"},
      {"<!DOCTYPE a [<!ENTITY b \"c\">]><a>", 9, false, "5:<!DOCTYPE a [<!ENTITY b \"c\">]>|1:a|=-1"},
      {"<!DOCTYPE a [<b>", 9, false, "=-4"},
      {"<a> \n <b>", 9, true, "1:a|1:b|=-1"},
      {"<a> \n <b>", 9, false, "1:a|3: \n |1:b|=-1"},
      {"<a> \n", 9, true, "1:a|=-1"},
      {"<a> \n", 5, true, "1:a|3: \n|=-1"},
      {" x <a>", 9, true, "3: x |1:a|=-1"},
      {"", 9, false, "=-1"},
  };
  for (const ScanRow16& row : rows) {
    EXPECT_EQ(scanAll16(widen(row.text), row.version, row.skipWhite), row.expected)
        << row.text << " v" << row.version;
  }
}

// The two members must split text the same way: random texts over the
// scanner's own vocabulary give the same tokens, texts and results.
TEST(XmlTagScanner16, SplitsAsThe8BitMemberDoes) {
  const char* pieces[] = {"<", ">", "/", "=", "\"", "'", " ", "\n", "a", "b", "&amp;", "&lt;", "&#65;",
                          "&#x10041;", "&", ";", "<!--", "-->", "<![CDATA[", "]]>", "<?xml", "?>",
                          "<!DOCTYPE", "</", "/>", "x='1'", "&nbsp;", "&#xD800;"};
  const size_t count = sizeof pieces / sizeof pieces[0];
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int n = 1 + round % 24;
    for (int i = 0; i < n; ++i) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      text += pieces[(seed >> 33) % count];
    }
    for (int version : {5, 6, 7, 9}) {
      for (bool skipWhite : {false, true}) {
        if (version == 5 && text.find("&") != std::string::npos) continue;  // bytes, not units
        ASSERT_EQ(scanAll16(widen(text), version, skipWhite), scanAll8Bit(text, version, skipWhite))
            << text << " v" << version << " skip " << skipWhite;
      }
    }
  }
}

TEST(XmlTagScanner16, PositionsFlagsAndTheCursorAtAnError) {
  const std::u16string text = u"<a k='&amp;'>x&amp;y</a><![CDATA[c&d]]><b v=1>";
  XmlTagScanner16 scanner;
  scanner.init(text.data(), text.size(), 9, false, false);
  XmlToken16 token;
  ASSERT_EQ(scanner.next(token), 0);
  EXPECT_EQ(token.kind, kXmlTag);
  EXPECT_EQ(token.endTag, 0);
  EXPECT_EQ(token.start, 1);
  EXPECT_EQ(token.length, 1);
  ASSERT_EQ(scanner.next(token), 0);
  EXPECT_EQ(token.kind, kXmlText);
  EXPECT_EQ(token.hasEntities, 1);
  EXPECT_EQ(token.attributes, nullptr);
  EXPECT_EQ(token.endTag, 0);  // left from the tag before: read only for tags
  EXPECT_EQ(text.substr(size_t(token.start), size_t(token.length)), u"x&amp;y");
  ASSERT_EQ(scanner.next(token), 0);
  EXPECT_EQ(token.endTag, 1);
  EXPECT_EQ(text.substr(size_t(token.start), size_t(token.length)), u"a");
  ASSERT_EQ(scanner.next(token), 0);
  EXPECT_EQ(token.kind, kXmlCdata);
  EXPECT_EQ(token.hasEntities, 0);
  EXPECT_EQ(text.substr(size_t(token.start), size_t(token.length)), u"c&d");
  EXPECT_EQ(scanner.next(token), kXmlMalformedTag);
  EXPECT_EQ(scanner.position(), text.size() - 2);  // at the unquoted value
}

TEST(XmlToken16, AttributeListRunsFromTheLastAttributeAndResetFreesIt) {
  const std::u16string text = u"<t x='1' y='2' x='3'/>plain";
  XmlTagScanner16 scanner;
  scanner.init(text.data(), text.size(), 9, false, false);
  XmlToken16 token;
  ASSERT_EQ(scanner.next(token), 0);
  std::vector<std::u16string> list;
  for (const XmlAttributePair* a = token.attributes; a; a = a->next) list.push_back(std::u16string(a->name) + u"=" + a->value);
  EXPECT_EQ(list, (std::vector<std::u16string>{u"x=3", u"y=2", u"x=1"}));
  EXPECT_EQ(token.emptyElement, 1);
  ASSERT_EQ(scanner.next(token), 0);
  EXPECT_EQ(token.kind, kXmlText);
  EXPECT_EQ(token.attributes, nullptr);
  EXPECT_EQ(token.emptyElement, 0);

  token.hasEntities = 1;
  token.endTag = 1;
  token.reset();
  EXPECT_EQ(token.kind, 0);
  EXPECT_EQ(token.start, 0);
  EXPECT_EQ(token.length, 0);
  EXPECT_EQ(token.hasEntities, 1);
  EXPECT_EQ(token.endTag, 1);
  token.init();
  EXPECT_EQ(token.hasEntities, 0);

  // A pair whose name or value is missing frees only the other.
  auto* value = static_cast<char16_t*>(nativeAlloc(4));
  XmlAttributePair* pair = token.prependAttribute(nullptr, value);
  EXPECT_EQ(pair->freeStrings(), pair);
  EXPECT_EQ(pair->value, nullptr);
  token.reset();  // frees the node
  EXPECT_EQ(token.attributes, nullptr);
}

struct EntityRow16 {
  const char16_t* text;
  int version;
  const char16_t* expected;
};

TEST(DecodeEntities16, FixedNamesAndNumericReferences) {
  const EntityRow16 rows[] = {
      {u"&#x41;&#65;", 9, u"AA"},
      {u"&#300;", 5, u"\u012C"},  // a unit for every version
      {u"&amp;&lt;&gt;&quot;&apos;&nbsp;", 9, u"&<>\"'\u00A0"},
      {u"&AMP;&Lt;", 9, u"&AMP;&Lt;"},  // exact lower-case names only
      {u"&nbsp", 9, u"&nbsp"},
      {u"&#X41;&#;&#x;&#1a;", 9, u"&#X41;&#;&#x;&#1a;"},
      {u"&&amp;", 9, u"&&"},
      {u"&#65601;", 9, u"A"},
      {u"&#xD800;", 9, u"\xD800"},
      {u"&#99999999999999999999;", 9, u"\xFFFF"},
      {u"a&xyz;b&", 9, u"a&xyz;b&"},
  };
  for (const EntityRow16& row : rows) {
    std::u16string buffer = row.text;
    buffer.resize(decodeEntities16(buffer.data(), buffer.size(), row.version, false));
    EXPECT_EQ(buffer, row.expected) << units8(row.text);
  }
  // With the code-page switch (version 6 and above) a reference names the
  // bytes of the system code page, the same bytes the 8-bit decoder reads.
  std::u16string ref = u"&#65;&#233;";
  ref.resize(decodeEntities16(ref.data(), ref.size(), 9, true));
  std::string eight = "&#65;&#233;";
  decodeEntities(eight.data(), defaultXmlEntities(), 9, true);
  EXPECT_EQ(units8(ref), std::string(eight.c_str()));
  EXPECT_EQ(ref[0], u'A');
}

TEST(DecodeEntities16, HostileReferencesDecodeInLinearTime) {
  std::u16string text = u"&#" + std::u16string(1000000, u'7') + u";&" + std::u16string(1000000, u'n') + u";";
  for (int i = 0; i < 200000; ++i) text += u"&#x10041;&amp;&";
  text += u";";
  text.resize(decodeEntities16(text.data(), text.size(), 9, false));
  EXPECT_EQ(text.size(), 1u + 1000002u + 3u * 200000u + 1u);
  EXPECT_EQ(text.substr(1000003, 3), u"A&&");
}

TEST(XmlTagScanner16, HostileTextsEndWithAResultAndNeverReadPastTheText) {
  // 10^6 attributes on one tag, each a pair of its own.
  std::u16string wide = u"<t";
  for (int i = 0; i < 1000000; ++i) wide += u" a='&lt;'";
  wide += u">";
  XmlTagScanner16 scanner;
  scanner.init(wide.data(), wide.size(), 9, false, false);
  XmlToken16 token;
  ASSERT_EQ(scanner.next(token), 0);
  size_t pairs = 0;
  for (const XmlAttributePair* a = token.attributes; a; a = a->next) pairs += a->value[0] == u'<';
  EXPECT_EQ(pairs, 1000000u);

  // 10^7 tags: one token each, and the end.
  std::u16string many;
  many.reserve(size_t(10000000) * 4);
  for (int i = 0; i < 10000000; ++i) many += u"<a/>";
  scanner.init(many.data(), many.size(), 9, false, false);
  size_t tags = 0;
  int r;
  while ((r = scanner.next(token)) == 0) tags += token.kind == kXmlTag && token.emptyElement;
  EXPECT_EQ(r, kXmlEndOfText);
  EXPECT_EQ(tags, 10000000u);
  many = std::u16string();

  // NULs and lone surrogates are ordinary units (a pair's strings are
  // NUL-terminated, so a value read as such ends at its NUL).
  const std::u16string odd = std::u16string(u"<a v='\xD800") + char16_t(0) + u"x'>" + char16_t(0) + u"\xDC00</a>";
  EXPECT_EQ(scanAll16(odd, 9), "1:a v=\xED\xA0\x80|3:" + std::string(1, '\0') + "\xED\xB0\x80|1:/a|=-1");

  // Cut at every unit of a text that holds every construct: each prefix
  // ends with a result (copied into a buffer of its exact size, so a read
  // past the end shows under the address checker).
  const std::u16string full =
      u"<?xml version='1.0'?><!DOCTYPE d [<!ENTITY e 'f'>]><d a=\"1&amp;2\" b='x'><!-- c -->"
      u"t&lt;u<![CDATA[z]]><e/></d>";
  for (size_t cut = 0; cut <= full.size(); ++cut) {
    std::vector<char16_t> exact(full.begin(), full.begin() + static_cast<ptrdiff_t>(cut));
    XmlTagScanner16 s;
    s.init(exact.data(), exact.size(), 9, false, false);
    XmlToken16 t;
    int r;
    int tokens = 0;
    while ((r = s.next(t)) == 0) ++tokens;
    EXPECT_LE(r, kXmlEndOfText);
    EXPECT_GE(r, kXmlValueUnterminated);
    EXPECT_LE(s.position(), cut);
    EXPECT_LE(tokens, 12);
  }
}

TEST(ExternalText, EscapeUnescapeAndQuote) {
  bool changed = true;
  EXPECT_EQ(escapeXmlText16(u"plain", 5, &changed), u"plain");
  EXPECT_FALSE(changed);
  EXPECT_EQ(escapeXmlText16(u"a<\"&'>", 6, &changed), u"a&lt;&quot;&amp;&apos;&gt;");
  EXPECT_TRUE(changed);

  const struct {
    const char16_t* in;
    const char16_t* out;
  } unescapes[] = {
      {u"&amp;lt;", u"&lt;"},  // one pass
      {u"&quot;&apos;&lt;&gt;", u"\"'<>"},
      {u"&AMP;&nbsp;&#65;", u"&AMP;&nbsp;&#65;"},
      {u"&amp", u"&amp"},
      {u"&&amp;;", u"&&;"},
      {u"", u""},
  };
  for (const auto& row : unescapes) {
    const std::u16string in = row.in;
    EXPECT_EQ(unescapeExternalText(in.data(), in.size()), row.out) << units8(in);
  }

  const std::u16string raw = u"a\nb\rc\"d\\";
  EXPECT_EQ(quoteForScriptLiteral(raw.data(), raw.size()), u"a\\nb\\rc\\\"d\\\\");
}

}  // namespace
}  // namespace tq::net
