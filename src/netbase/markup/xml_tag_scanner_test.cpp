#include "netbase/markup/xml_tag_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tq::net {
namespace {

// Every token of `text` as "type:text" (tags with their attributes in the
// order they were given and a trailing '/' for "/>"), then the final result.
std::string scanAll(const char* text, int version, bool skipWhite = false, bool condense = false) {
  XmlTagScanner scanner;
  EXPECT_TRUE(scanner.init(text, version, false, true, skipWhite));
  scanner.condenseWhite = condense;
  XmlToken token;
  std::string out;
  for (int i = 0; i < 1000; ++i) {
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
  return out + "=loop";
}

struct ScanRow {
  const char* text;
  int version;
  bool skipWhite;
  const char* expected;
};

TEST(XmlTagScanner, TokensAndErrorsPerVersion) {
  const ScanRow rows[] = {
      {"a&lt;b", 9, false, "3:a<b|=-1"},
      {"a&xyz;b", 9, false, "3:a&xyz;b|=-1"},
      {"a & b", 9, false, "3:a & b|=-1"},
      {"<a>x</a>", 9, false, "1:a|3:x|1:/a|=-1"},
      {"<br/>", 9, false, "1:br/|=-1"},
      {"<a/b>", 9, false, "1:a/b|=-1"},
      {"<p align='left' x = \"1\" />", 9, false, "1:p align=left x=1/|=-1"},
      {"<a href=\"u?a=1&amp;b=2\">", 9, false, "1:a href=u?a=1&b=2|=-1"},
      // A value across a line break: scans from version 7.
      {"<a v=\"1\n2\">", 7, false, "1:a v=1\n2|=-1"},
      {"<a v=\"1\n2\">", 6, false, "=-8"},
      {"<a v=\"1<2\">", 9, false, "=-8"},
      {"<a v=\"12", 9, false, "=-8"},
      {"<a v=1>", 9, false, "=-6"},
      {"<a v>", 9, false, "=-6"},
      {"<>", 9, false, "=-6"},
      {"< a>", 9, false, "=-6"},
      {"<a", 9, false, "=-6"},
      {"<a v='1'", 9, false, "=-6"},
      {"x<", 9, false, "3:x|=-6"},
      {"<!-- c --><b>", 9, false, "1:b|=-1"},
      {"<b><!-- c", 9, false, "1:b|=-5"},
      {"<![CDATA[<x>&amp;]]>", 9, false, "6:<x>&amp;|=-1"},
      {"<![CDATA[x]]", 9, false, "=-2"},
      {"<?xml version=\"1.0\"?><a>", 9, false, "4:<?xml version=\"1.0\"?>|1:a|=-1"},
      {"<?XML x", 9, false, "=-3"},
      {"<!DOCTYPE a [<!ENTITY b \"c\">]><a>", 9, false, "5:<!DOCTYPE a [<!ENTITY b \"c\">]>|1:a|=-1"},
      {"<!DOCTYPE a [<b>", 9, false, "=-4"},
      // White space between tags: skipped with the flag; at the end only
      // from version 6.
      {"<a> \n <b>", 9, true, "1:a|1:b|=-1"},
      {"<a> \n <b>", 9, false, "1:a|3: \n |1:b|=-1"},
      {"<a> \n", 9, true, "1:a|=-1"},
      {"<a> \n", 5, true, "1:a|3: \n|=-1"},
      {" x <a>", 9, true, "3: x |1:a|=-1"},
      {"", 9, false, "=-1"},
  };
  for (const ScanRow& row : rows) {
    EXPECT_EQ(scanAll(row.text, row.version, row.skipWhite), row.expected) << row.text << " v" << row.version;
  }
}

TEST(XmlTagScanner, CondensesWhiteInTextOnly) {
  EXPECT_EQ(scanAll("a \t\r\n b<p v=\"1  2\">", 9, false, true), "3:a b|1:p v=1  2|=-1");
}

TEST(XmlTagScanner, LongTokensAreCopiesAndTheCursorStaysAtTheError) {
  std::string name(100, 'n');
  std::string text = "<" + name + " a='1'>" + std::string(40, 't');
  EXPECT_EQ(scanAll(text.c_str(), 9), "1:" + name + " a=1|3:" + std::string(40, 't') + "|=-1");

  XmlTagScanner scanner;
  ASSERT_TRUE(scanner.init("<a>x<b v=1>", 9, false, false, false));
  XmlToken token;
  EXPECT_EQ(scanner.next(token, defaultXmlEntities()), 0);
  EXPECT_EQ(scanner.next(token, defaultXmlEntities()), 0);
  EXPECT_EQ(scanner.next(token, defaultXmlEntities()), kXmlMalformedTag);
  EXPECT_EQ(scanner.position(), 9u);  // at the unquoted value
  EXPECT_EQ(token.type, kXmlTag);
  clearToken(token);
  EXPECT_EQ(token.type, kXmlNone);
  EXPECT_EQ(token.attributes, nullptr);
}

// A token keeps its attribute storage from tag to tag: a tag whose
// attributes outgrow it (several blocks, one of them larger than the rest)
// keeps every earlier value intact, and the tags after it, smaller and
// larger, read theirs from the reused storage.
TEST(XmlTagScanner, AttributesSurviveStorageGrowthAndReuseAcrossTags) {
  std::string big = "<big";
  std::string expected = "1:big";
  for (int i = 0; i < 40; ++i) {
    const std::string value(size_t(i * 7 % 50), char('a' + i % 26));
    big += " k" + std::to_string(i) + "='" + value + "'";
    expected += " k" + std::to_string(i) + "=" + value;
  }
  const std::string huge(3000, 'h');
  big += " last='" + huge + "'/>";
  expected += " last=" + huge + "/|";
  const std::string text = "<a x='1' y='&amp;2'>" + big + "<b z='3'/>" + big + "</a>";
  EXPECT_EQ(scanAll(text.c_str(), 9),
            "1:a x=1 y=&2|" + expected + "1:b z=3/|" + expected + "1:/a|=-1");
}

TEST(XmlTagScanner, AttributeLookupsIgnoreCaseAndFindTheNewest) {
  XmlTagScanner scanner;
  ASSERT_TRUE(scanner.init("<font SIZE=\"12px\" size=\" +14\" Face='A' w='x'>", 9, false, true, false));
  XmlToken token;
  ASSERT_EQ(scanner.next(token, defaultXmlEntities()), 0);
  EXPECT_STREQ(attributeText(token, "face"), "A");
  EXPECT_EQ(attributeText(token, "color"), nullptr);
  int32_t n = 0;
  EXPECT_TRUE(attributeInteger(token, "Size", &n));
  EXPECT_EQ(n, 14);
  double d = 0;
  EXPECT_TRUE(attributeNumber(token, "size", &d));
  EXPECT_EQ(d, 14.0);
  EXPECT_FALSE(attributeInteger(token, "w", &n));
  EXPECT_FALSE(attributeNumber(token, "absent", &d));
}

struct EntityRow {
  const char* text;
  int version;
  const char* expected;
};

TEST(DecodeEntities, NamedAndNumericReferencesPerVersion) {
  const EntityRow rows[] = {
      {"&#x41;&#65;", 9, "AA"},
      {"&#300;", 5, "\x01\x2C"},
      {"&#65;", 5, "A"},
      {"&#300;", 6, "\xC4\xAC"},
      {"&AMP;&Lt;&quot;&apos;&gt;", 9, "&<\"'>"},
      {"&nbsp;", 9, "\xC2\xA0"},  // U+00A0 as UTF-8, the same as &#160;
      {"&#160;", 9, "\xC2\xA0"},
      {"&NBSP;x&nbsp;&nbsp;", 6, "\xC2\xA0x\xC2\xA0\xC2\xA0"},
      {"&nbsp;", 5, "\xA0"},  // code-page text below version 6: the byte
      {"&#160;", 5, "\xA0"},
      {"&nbsp", 9, "&nbsp"},  // no ';': stays as written
      {"&#X41;", 9, "&#X41;"},  // only a lower-case x
      {"&#;&#x;&#1a;", 9, "&#;&#x;&#1a;"},
      {"a&b", 9, "a&b"},
      {"&&amp;", 9, "&&"},
      {"&#65601;", 9, "A"},         // 0x10041: the low 16 bits
      {"&#x1F600;", 9, "\xEF\x98\x80"},  // U+F600
      {"&#xD800;", 9, "\xED\xA0\x80"},   // the unit itself, three bytes
      {"&#99999999999999999999;", 9, "\xEF\xBF\xBF"},  // wraps; low bits of the value
  };
  for (const EntityRow& row : rows) {
    std::string buffer = row.text;
    decodeEntities(buffer.data(), defaultXmlEntities(), row.version, false);
    EXPECT_STREQ(buffer.c_str(), row.expected) << row.text << " v" << row.version;
  }
}

TEST(DecodeEntities, ManyReferencesDecodeInOnePass) {
  // 100,000 references, a third beyond 16 bits, and as many stray '&' before
  // one final ';': each is looked at once.
  std::string text;
  for (int i = 0; i < 100000; ++i) text += (i % 3 == 0) ? "&#x10041;" : (i % 3 == 1 ? "&amp;" : "&#66;");
  text += std::string(100000, '&') + ";";
  decodeEntities(text.data(), defaultXmlEntities(), 9, false);
  std::string decoded = text.c_str();
  ASSERT_EQ(decoded.size(), 100000u + 100001u);
  EXPECT_EQ(decoded.substr(0, 3), "A&B");
}

TEST(XmlTagScanner, UnterminatedConstructsAtEveryPositionEndWithTheirError) {
  const struct {
    const char* open;
    int result;
  } rows[] = {{"<!--", kXmlCommentUnterminated},
              {"<![CDATA[", kXmlCdataUnterminated},
              {"<?xml", kXmlDeclarationUnterminated},
              {"<!DOCTYPE", kXmlDoctypeUnterminated}};
  std::string body;
  for (int i = 0; i < 300; ++i) body += "<b>x</b>";
  for (const auto& row : rows) {
    for (size_t at = 0; at <= body.size(); ++at) {
      std::string text = body.substr(0, at) + row.open + " y <c> z";
      XmlTagScanner scanner;
      ASSERT_TRUE(scanner.init(text.c_str(), 9, false, false, false));
      XmlToken token;
      int r;
      while ((r = scanner.next(token, defaultXmlEntities())) == 0) {
      }
      // Between tokens the construct's own error; cut into a tag, that tag
      // swallows the opening and is malformed or runs to the end.
      bool between = at == 0 || body[at - 1] == '>' || body[at - 1] == 'x';
      if (between) {
        EXPECT_EQ(r, row.result) << row.open << " at " << at;
      } else {
        EXPECT_LT(r, kXmlEndOfText) << row.open << " at " << at;
      }
    }
  }
}

TEST(EscapeXmlText, EscapesTheFiveCharactersOrAnswersNoCopy) {
  bool failed = true;
  EXPECT_EQ(escapeXmlText("plain", &failed), nullptr);
  EXPECT_FALSE(failed);
  char* escaped = escapeXmlText("a<\"&'>", &failed);
  ASSERT_NE(escaped, nullptr);
  EXPECT_STREQ(escaped, "a&lt;&quot;&amp;&apos;&gt;");
  std::free(escaped);
}

}  // namespace
}  // namespace tq::net
