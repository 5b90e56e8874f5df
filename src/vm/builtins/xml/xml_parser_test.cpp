// Parser and printer: the tokenizer's cases and errors, tree building with
// and without a default namespace, the printer's layout and namespace
// declarations, and round trips.
#include <iterator>
#include <string>
#include <vector>

#include "vm/builtins/xml/test_support.h"

namespace tq::testing {
namespace {

using XMLParserTest = XMLWorld;

struct PrintCase {
  const char* input;
  const char* expected;  // flat print of the root
};

TEST_F(XMLParserTest, TokensAndDecodingPrintAsExpected) {
  const PrintCase cases[] = {
      // References: decimal, hexadecimal, named, nbsp, unknown and invalid
      // ones kept as written.
      {"<a>&#65;&#x42;&amp;&nbsp;&foo;&#xZZ;</a>", "<a>AB&amp;\xC2\xA0&amp;foo;&amp;#xZZ;</a>"},
      {"<a>&#x;&#;&x;&;</a>", "<a>&amp;#x;&amp;#;&amp;x;&amp;;</a>"},
      {"<a>&#65536;&#xFFFF;</a>", "<a>&amp;#65536;\xEF\xBF\xBF</a>"},
      {"<a>a&amp</a>", "<a>a&amp;amp</a>"},
      // Single and double quotes; entities in values.
      {"<a x='1' y=\"&lt;2&gt;\"/>", "<a x=\"1\" y=\"&lt;2>\"/>"},
      {"<a  x = '1'  />", "<a x=\"1\"/>"},
      // Declaration and DOCTYPE with an internal subset are skipped.
      {"<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"<x>\">]><a/>", "<a/>"},
      // Whitespace ignored and text trimmed by default.
      {"<a>  x  <b/>  </a>", "<a>x<b/></a>"},
      {"<a><![CDATA[<&>]]></a>", "<a><![CDATA[<&>]]></a>"},
      // Comments and processing instructions are dropped by default.
      {"<a><!--c--><?p d?></a>", "<a/>"},
      // Attribute values escape what a reparse would change.
      {"<a v='&#9;&#10;&#13;&quot;&amp;&#0;'/>", "<a v=\"&#x9;&#xA;&#xD;&quot;&amp;&#x0;\"/>"},
      {"<a>&#0;</a>", "<a>&#x0;</a>"},
  };
  for (const PrintCase& k : cases) EXPECT_EQ(reprint(k.input), k.expected) << k.input;
}

TEST_F(XMLParserTest, SettingsKeepWhitespaceCommentsAndInstructions) {
  XMLParseOptions o;
  o.settings.ignoreWhitespace = false;
  o.settings.ignoreComments = false;
  o.settings.ignoreProcessingInstructions = false;
  XMLTreeNode* a = parse("<a>  x  <b/>\n<!--c--><?target    some data?></a>", o);
  EXPECT_EQ(childNames(a), "#  x  ,b,#\n,#c,#some data");
  XMLTreeNode* pi = a->childAt(4);
  EXPECT_EQ(pi->kind(), uint32_t(kXMLProcessingInstruction));
  EXPECT_EQ(u8(pi->value()), "some data");
  EXPECT_EQ(u8(parse("<a><?solo?></a>", o)->childAt(0)->localName()), "solo");
}

struct ErrorCase {
  const char* input;
  int32_t error;
};

TEST_F(XMLParserTest, MalformedInputRaisesItsTypeError) {
  const ErrorCase cases[] = {
      {"<a x=1/>", 1090},          {"<a x/>", 1090},
      {"<a x='<'/>", 1095},        {"<a x='1/>", 1095},
      {"<a><![CDATA[x</a>", 1091}, {"<?xml version", 1092},
      {"<!DOCTYPE a [<b>", 1093},  {"<a><!-- x</a>", 1094},
      {"<a><?p x</a>", 1097},      {"<", 1090},
      {"<a", 1090},                {"<>", 1090},
      {"<a><b>", 1085},            {"<a><b></c></a>", 1085},
      {"<a></b>", 1088},           {"<a></a></a>", 1088},
      {"</a>", 1088},              {"<a :x='1'/>", 1084},
      {"<:a/>", 1084},             {"<a xmlns:='u'/>", 1084},
      {"<p:a/>", 1083},            {"<a q:x='1'/>", 1083},
      {"<xml:a></a>", 1088},        {"<a x='1' x='2'/>", 1104},  {"<a xmlns:p='u' xmlns:q='u' p:x='1' q:x='2'/>", 1104},
  };
  for (const ErrorCase& k : cases) EXPECT_EQ(parseError(k.input), k.error) << k.input;
  // The message names the element as written.
  EXPECT_EQ(raisedMessage([&] { parse("<a><b>"); }),
            "Error #1085: The element type \"b\" must be terminated by the matching end-tag \"</b>\".");
}

TEST_F(XMLParserTest, SameLocalNameWithAndWithoutPrefixIsNoDuplicate) {
  XMLTreeNode* a = parse("<a xmlns:p='u' x='1' p:x='2'/>");
  ASSERT_EQ(a->numAttributes(), 2u);
  EXPECT_EQ(uriOf(a->attributeAt(1)), "u");
}

TEST_F(XMLParserTest, ManyAttributesFindTheFirstRepeat) {
  std::string tag = "<a";
  for (int i = 0; i < 300; ++i) tag += " n" + std::to_string(i) + "='v'";
  EXPECT_EQ(parse(tag + "/>")->numAttributes(), 300u);
  EXPECT_EQ(raisedMessage([&] { parse(tag + " n7='w' n3='x'/>"); }),
            "Error #1104: Attribute \"n7\" was already specified for element \"a\".");
}

TEST_F(XMLParserTest, NamespacesResolveThroughTheOpenElements) {
  XMLTreeNode* a = parse(
      "<a xmlns='d' xmlns:p='u'><p:b p:x='1' y='2'><c xmlns:p='v'><p:d/></c></p:b>"
      "<e xml:lang='en'/></a>");
  EXPECT_EQ(uriOf(a), "d");
  XMLTreeNode* b = a->childAt(0);
  EXPECT_EQ(uriOf(b), "u");
  EXPECT_EQ(uriOf(b->attributeAt(0)), "u");
  EXPECT_EQ(uriOf(b->attributeAt(1)), "");  // unprefixed attributes have none
  EXPECT_EQ(uriOf(b->childAt(0)), "d");
  EXPECT_EQ(uriOf(b->childAt(0)->childAt(0)), "v");
  // "xml" is bound without a declaration.
  EXPECT_EQ(uriOf(a->childAt(1)->attributeAt(0)), "http://www.w3.org/XML/1998/namespace");
  // A prefix declared with an empty URI declares nothing.
  EXPECT_EQ(parse("<a xmlns:p=''/>")->numNamespaces(), 0u);
}

TEST_F(XMLParserTest, EndTagLooserTestDependsOnCompatibility) {
  // The end tag's local name matches but its prefix differs.
  const char* doc = "<p:a xmlns:p='u'></a>";
  XMLParseOptions o;
  EXPECT_EQ(parseError(doc, o), 1088);
  o.legacy = true;
  EXPECT_EQ(parseError(doc, o), 0);
  // Below the root: 1085.
  o.legacy = false;
  EXPECT_EQ(parseError("<r><p:a xmlns:p='u'></a></r>", o), 1085);
  // Legacy content also has NUL cut off the source.
  o.legacy = true;
  EXPECT_EQ(reprint(std::string("<a/>\0<b", 7), o), "<a/>");
  o.legacy = false;
  EXPECT_EQ(parseError(std::string("<a/>\0<b", 7), o), 1090);
}

struct RootCase {
  const char* input;
  const char* expected;
};

TEST_F(XMLParserTest, WithoutDefaultNamespaceTheFirstElementIsRoot) {
  XMLParseOptions o;
  o.settings.ignoreComments = false;
  o.settings.ignoreWhitespace = false;
  const RootCase cases[] = {
      {"<!--c--> <a>x</a> tail<b/>", "<a>x tail<b/></a>"},
      {"<a/><b/>", "<a><b/></a>"},
      {"<a></a><b>y</b>", "<a><b>y</b></a>"},
      {"<!--only-->", "<!--only-->"},
      {"just text", "just text"},
      {"", ""},
  };
  for (const RootCase& k : cases) EXPECT_EQ(reprint(k.input, o), k.expected) << k.input;
  EXPECT_EQ(parse("", o)->kind(), uint32_t(kXMLText));
}

TEST_F(XMLParserTest, DefaultNamespaceWrapsTheDocument) {
  XMLParseOptions o;
  o.defaultNamespace = ns("", "urn:d");
  XMLTreeNode* w = parse("<a><p:b xmlns:p='urn:p'/></a><c/>", o);
  EXPECT_EQ(u8(w->localName()), "parent");
  EXPECT_EQ(uriOf(w), "urn:d");
  EXPECT_EQ(childNames(w), "a,c");
  EXPECT_EQ(uriOf(w->childAt(0)), "urn:d");
  EXPECT_EQ(uriOf(w->childAt(0)->childAt(0)), "urn:p");
  // An end tag with nothing open would close the wrapper.
  EXPECT_EQ(parseError("<a/></a>", o), 1088);
  // An open element at the end.
  EXPECT_EQ(parseError("<a>", o), 1085);
}

TEST_F(XMLParserTest, DefaultPrettyOutput) {
  XMLTreeNode* a = parse("<a><b>x</b><c/></a>");
  EXPECT_EQ(print(a), "<a>\n  <b>x</b>\n  <c/>\n</a>");
  EXPECT_EQ(print(parse("<a><b><c>t</c></b></a>")), "<a>\n  <b>\n    <c>t</c>\n  </b>\n</a>");
  XMLSettings s;
  s.prettyIndent = -1;
  EXPECT_EQ(print(a, s), "<a><b>x</b><c/></a>");
  s.prettyIndent = 4;
  EXPECT_EQ(print(a, s), "<a>\n    <b>x</b>\n    <c/>\n</a>");
  // A text child alone stays on the line; a whitespace-only text prints as
  // nothing when pretty.
  XMLParseOptions keep;
  keep.settings.ignoreWhitespace = false;
  EXPECT_EQ(print(parse("<a>   </a>", keep)), "<a></a>");
  EXPECT_EQ(print(parse("<a>  x </a>", keep)), "<a>x</a>");
  // Start tag only.
  EXPECT_EQ(u8(xmlToXMLString(top(), a, XMLSettings(), false)), "<a>");
}

TEST_F(XMLParserTest, UndeclaredNamespacesGetDeclarations) {
  XMLTreeElement* a = element("a");
  a->setQName(core(), name("a"), ns(nullptr, "urn:x"));
  EXPECT_EQ(print(a), "<a xmlns=\"urn:x\"/>");
  // The empty prefix taken: the first generated one.
  XMLTreeElement* r = element("r");
  r->setQName(core(), name("r"), ns("", "urn:d"));
  r->appendChild(a);
  EXPECT_EQ(print(r, flat()), "<r xmlns=\"urn:d\"><aaa:a xmlns:aaa=\"urn:x\"/></r>");
}

// Print then parse gives an equal tree.
TEST_F(XMLParserTest, PrintedTextReparsesToAnEqualTree) {
  const char* docs[] = {
      "<a xmlns='d' xmlns:p='u'><p:b p:x='1' y='2'>t<c xmlns:p='v'><p:d/></c></p:b></a>",
      "<a><b>x</b><c/><!--c--><?p q?><![CDATA[z]]></a>",
      "<a x='&#9;&quot;&lt;' y=\"'\">&amp;&lt;&gt;\"</a>",
      // (a) namespaced attributes keep a prefix.
      "<a xml:lang='en'/>",
      "<a xmlns='u' xmlns:p='u' p:x='1'/>",
      // (b) no namespace below a default one.
      "<a xmlns='u'><b xmlns=''/></a>",
      // (c) URIs are escaped.
      "<a xmlns:p='x&quot; evil=&quot;1'><p:b/></a>",
      // A prefix redeclared below for another URI.
      "<p:a xmlns:p='u'><p:b xmlns:p='v'/><b/></p:a>",
      // An element in the XML namespace closes with its prefix.
      "<xml:a><xml:b/></xml:a>",
      // A URI's first prefix hidden by a redeclaration: the next one with
      // that URI names it; after the hiding element, the first again.
      "<a xmlns:p='u'><p:b xmlns:p='v'><c xmlns:q='u'><p:d/><q:e/></c></p:b><p:f/></a>",
  };
  // A chain of elements each in a namespace of its own.
  std::string chain;
  for (int i = 0; i < 300; ++i) chain += "<p" + std::to_string(i) + ":e xmlns:p" + std::to_string(i) + "='u" + std::to_string(i % 7) + "'>";
  for (int i = 299; i >= 0; --i) chain += "</p" + std::to_string(i) + ":e>";
  std::vector<std::string> all(std::begin(docs), std::end(docs));
  all.push_back(chain);
  XMLParseOptions o;
  o.settings.ignoreComments = false;
  o.settings.ignoreProcessingInstructions = false;
  for (const std::string& d : all) {
    XMLTreeNode* first = parse(d, o);
    std::string printed = print(first, flat());
    XMLTreeNode* second = parse(printed, o);
    EXPECT_TRUE(first->deepEquals(top(), second)) << d << " -> " << printed;
  }
}

TEST_F(XMLParserTest, RoundTripRepairs) {
  // (a) An attribute's namespace never prints with the empty prefix.
  EXPECT_EQ(reprint("<a xmlns='u' xmlns:p='u' p:x='1'/>"),
            "<a p:x=\"1\" xmlns=\"u\" xmlns:p=\"u\"/>");
  EXPECT_EQ(reprint("<a xml:lang='en'/>"), "<a xml:lang=\"en\"/>");
  // (b)
  EXPECT_EQ(reprint("<a xmlns='u'><b xmlns=''/></a>"), "<a xmlns=\"u\"><b xmlns=\"\"/></a>");
  // (c)
  EXPECT_EQ(reprint("<p:a xmlns:p='x&quot; y=&quot;1'/>"),
            "<p:a xmlns:p=\"x&quot; y=&quot;1\"/>");
  // (d) A CDATA section holding "]]>" is split.
  XMLTreeElement* a = element("a");
  a->appendChild(XMLTreeCData::create(core(), nullptr, name("x]]>y")));
  std::string printed = print(a, flat());
  EXPECT_EQ(printed, "<a><![CDATA[x]]]]><![CDATA[>y]]></a>");
  XMLTreeNode* back = parse(printed);
  EXPECT_EQ(u8(back->childAt(0)->value()) + u8(back->childAt(1)->value()), "x]]>y");
  // A lone surrogate survives.
  XMLTreeNode* s = parse("<a>&#xD800;</a>");
  String* out = xmlToXMLString(top(), s, flat());
  EXPECT_FALSE(out->is8Bit());
  EXPECT_EQ(out->charCodeAt(3), 0xD800u);
  EXPECT_EQ(parseXML(top(), out, XMLParseOptions())->childAt(0)->value()->charCodeAt(0), 0xD800u);
}

TEST_F(XMLParserTest, PrefixesGoOnToFourLettersWhenThreeAreTaken) {
  // 17,576 three-letter prefixes declared on the root, bound to other URIs.
  XMLTreeElement* r = element("r");
  std::string p = "aaa";
  for (int i = 0; i < 26 * 26 * 26; ++i) {
    p[0] = char('a' + i / 676);
    p[1] = char('a' + i / 26 % 26);
    p[2] = char('a' + i % 26);
    r->addInScopeNamespaceUnchecked(ns(p.c_str(), ("urn:" + p).c_str()));
  }
  r->addInScopeNamespaceUnchecked(ns("", "urn:default"));
  XMLTreeElement* b = element("b", r);
  b->setQName(core(), name("b"), ns(nullptr, "urn:fresh"));
  std::string out = u8(xmlToXMLString(top(), b, flat()));
  EXPECT_NE(out.find("<aaaa:b"), std::string::npos) << out.substr(0, 100);
  EXPECT_NE(out.find("xmlns:aaaa=\"urn:fresh\""), std::string::npos);
}

TEST_F(XMLParserTest, ListItemsPrintApartSeparatedByNewlines) {
  XMLTreeNode* a = parse("<r><a xmlns='u'/><b/></r>");
  const XMLTreeNode* items[] = {a->childAt(0), nullptr, a->childAt(1)};
  EXPECT_EQ(u8(xmlListToXMLString(top(), items, 3, flat())), "<a xmlns=\"u\"/>\n<b/>");
}

TEST_F(XMLParserTest, SixteenBitSourceParses) {
  XMLTreeNode* a = parse("<\xE2\x82\xAC x='\xE2\x82\xAC'>\xE2\x82\xAC&amp;</\xE2\x82\xAC>");
  EXPECT_EQ(reprint("<\xE2\x82\xAC x='\xE2\x82\xAC'>\xE2\x82\xAC&amp;</\xE2\x82\xAC>"),
            "<\xE2\x82\xAC x=\"\xE2\x82\xAC\">\xE2\x82\xAC&amp;</\xE2\x82\xAC>");
  EXPECT_EQ(u8(a->childAt(0)->value()), "\xE2\x82\xAC&");
}

}  // namespace
}  // namespace tq::testing
