// Differential check against libxml2 (the standard language has no XML
// literal type, so there is no script oracle): seeded well-formed documents
// without DTDs parse to the same tree as libxml2 reads (names, namespace
// URIs, attribute values, text after reference expansion, CDATA, comments
// and processing instructions), and what our printer writes reads back in
// libxml2 to that same tree.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "vm/builtins/xml/test_support.h"

namespace tq::testing {
namespace {

using XMLDifferentialTest = XMLWorld;

// One line per node, children indented: the form both trees are compared in.
std::string canonicalOther(xmlNode* n, int depth);

// Null becomes an empty string, so an element without a namespace and an attribute without a value
// print as empty text instead of crashing the comparison.
std::string str(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

std::string canonicalOtherChildren(xmlNode* first, int depth) {
  std::string out;
  for (xmlNode* c = first; c; c = c->next) out += canonicalOther(c, depth);
  return out;
}

// Writes one line for the node, then recurses through canonicalOtherChildren with the depth raised
// by one. An element a in urn:1 with attribute k0 of value x gives E{urn:1}a {}k0=x at depth 0.
// Prefixes are left out on purpose: two trees agree when URIs and local names agree. Namespace
// declarations are not in the properties list, so they do not show up as attributes.
std::string canonicalOther(xmlNode* n, int depth) {
  std::string pad(size_t(depth), ' ');
  switch (n->type) {
    case XML_ELEMENT_NODE: {
      std::vector<std::string> attrs;
      for (xmlAttr* a = n->properties; a; a = a->next) {
        // The last argument asks for references to be expanded. The result is a fresh allocation,
        // released once its text has been copied into attrs.
        xmlChar* v = xmlNodeListGetString(n->doc, a->children, 1);
        attrs.push_back("{" + (a->ns ? str(a->ns->href) : "") + "}" + str(a->name) + "=" + str(v));
        xmlFree(v);
      }
      // Attribute order carries no meaning in XML, so both sides sort before comparing.
      std::sort(attrs.begin(), attrs.end());
      std::string line = pad + "E{" + (n->ns ? str(n->ns->href) : "") + "}" + str(n->name);
      for (const std::string& a : attrs) line += " " + a;
      return line + "\n" + canonicalOtherChildren(n->children, depth + 1);
    }
    case XML_TEXT_NODE:
      return pad + "T" + str(n->content) + "\n";
    case XML_CDATA_SECTION_NODE:
      return pad + "C" + str(n->content) + "\n";
    case XML_COMMENT_NODE:
      return pad + "M" + str(n->content) + "\n";
    case XML_PI_NODE:
      return pad + "P" + str(n->name) + " " + str(n->content) + "\n";
    default:
      // Canon has no line of this form, so an unexpected node kind shows up as a mismatch.
      return pad + "?\n";
  }
}

// With no option to merge CDATA or drop blanks, those nodes stay separate and visible. A refused
// document yields a marker no tree can print, which makes the test fail with that text.
std::string canonicalOtherText(const std::string& text) {
  xmlDoc* doc = xmlReadMemory(text.data(), int(text.size()), "doc.xml", nullptr, XML_PARSE_NONET);
  if (!doc) return "<libxml2 refused>";
  std::string out = canonicalOther(xmlDocGetRootElement(doc), 0);
  xmlFreeDoc(doc);
  return out;
}

// The same line format for our own tree. Any change to a letter, a separator or the sorting has to
// be made here and in canonicalOther together.
class Canon {
 public:
  explicit Canon(XMLWorld* w) : w_(w) {}
  std::string of(const XMLTreeNode* n, int depth) {
    std::string pad(size_t(depth), ' ');
    switch (n->kind()) {
      case kXMLElement: {
        std::vector<std::string> attrs;
        for (uint32_t i = 0; i < n->numAttributes(); ++i) {
          const XMLTreeNode* a = n->attributeAt(i);
          attrs.push_back("{" + uri(a) + "}" + utf8Text(a->localName()) + "=" +
                          utf8Text(a->value()));
        }
        std::sort(attrs.begin(), attrs.end());
        std::string line = pad + "E{" + uri(n) + "}" + utf8Text(n->localName());
        for (const std::string& a : attrs) line += " " + a;
        line += "\n";
        for (uint32_t i = 0; i < n->numChildren(); ++i) line += of(n->childAt(i), depth + 1);
        return line;
      }
      case kXMLText:
        return pad + "T" + utf8Text(n->value()) + "\n";
      case kXMLCData:
        return pad + "C" + utf8Text(n->value()) + "\n";
      case kXMLComment:
        return pad + "M" + utf8Text(n->value()) + "\n";
      default:
        // Every kind not named above is printed as an instruction: target, one space, data.
        return pad + "P" + utf8Text(n->localName()) + " " + utf8Text(n->value()) + "\n";
    }
  }

 private:
  std::string uri(const XMLTreeNode* n) { return utf8Text(n->nameUri(w_->core())); }
  XMLWorld* w_;
};

// Seeded documents: nested elements with prefixes declared at random depths,
// attributes, text with references, CDATA, comments, instructions.
class DocumentMaker {
 public:
  // The seed alone drives the document, so the seed in a failure message rebuilds it. The
  // distribution is left to the standard library, so another library may build a different
  // document from the same seed.
  explicit DocumentMaker(uint32_t seed) : rng_(seed) {}
  std::string make() {
    std::string out;
    element(out, 0, {});
    return out;
  }

 private:
  // A number from 0 to n - 1. n must not be 0, since n - 1 would wrap; callers test for an empty
  // vector first.
  uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }

  std::string text() {
    // No piece holds a raw less-than, greater-than or ampersand, so joined pieces stay well-formed
    // and cannot form the end mark of a CDATA section. The pick below must match the number of
    // pieces, 16.
    static const char* const pieces[] = {"a", "bc", " ", "&amp;", "&lt;", "&gt;", "&quot;",
                                         "&apos;", "&#65;", "&#x263A;", "\xC3\xA9", "x y", "'",
                                         "\"", "]", "&#9;"};
    std::string t;
    for (uint32_t i = 0, n = 1 + pick(4); i < n; ++i) t += pieces[pick(16)];
    return t;
  }

  // prefixes is passed by value: a prefix declared here reaches this element and its descendants
  // but not its siblings, just as XML scopes it.
  void element(std::string& out, int depth, std::vector<std::string> prefixes) {
    static const char* const names[] = {"a", "b", "item", "x-y", "z.1", "_u"};
    std::string decls;
    if (pick(3) == 0) {
      std::string p = std::string("p") + char('0' + pick(3));
      decls += " xmlns:" + p + "=\"urn:" + std::to_string(pick(3)) + "\"";
      prefixes.push_back(p);
    }
    if (pick(4) == 0) decls += pick(2) ? " xmlns=\"urn:d" + std::to_string(pick(2)) + "\"" : " xmlns=\"\"";
    std::string name = names[pick(6)];
    if (!prefixes.empty() && pick(2)) name = prefixes[pick(uint32_t(prefixes.size()))] + ":" + name;
    out += "<" + name + decls;
    std::vector<std::string> used;
    for (uint32_t i = 0, n = pick(4); i < n; ++i) {
      // The digit differs for each i, so xml:lang is the one name that can come up twice; the used
      // list drops the repeat, which would not be well-formed.
      std::string an = std::string("k") + char('0' + i);
      if (!prefixes.empty() && pick(3) == 0) an = prefixes.back() + ":" + an;
      if (pick(5) == 0) an = "xml:lang";
      if (std::find(used.begin(), used.end(), an) != used.end()) continue;
      used.push_back(an);
      std::string v = text();
      // The value is written between double quotes, so raw ones are swapped for apostrophes.
      std::replace(v.begin(), v.end(), '"', '\'');
      out += " " + an + "=\"" + v + "\"";
    }
    // Elements at depth 6 always close here, which bounds the recursion.
    if (depth > 5 || pick(4) == 0) {
      out += "/>";
      return;
    }
    out += ">";
    for (uint32_t i = 0, n = 1 + pick(4); i < n; ++i) {
      bool characterData = false;
      switch (pick(6)) {
        case 0:
          out += "<![CDATA[" + std::string(pick(2) ? "<&>" : "c]d") + "]]>";
          characterData = true;
          break;
        case 1:
          out += "<!--" + std::string(pick(2) ? "note" : " - ") + "-->";
          break;
        case 2:
          out += "<?pi" + std::to_string(pick(2)) + (pick(2) ? "   data here" : "") + "?>";
          break;
        case 3:
          out += text();
          characterData = true;
          break;
        default:
          element(out, depth + 1, prefixes);
      }
      // Two texts (or two CDATA sections, which libxml2 merges) in a row
      // would be one node.
      if (characterData) out += "<e/>";
    }
    out += "</" + name + ">";
  }

  std::mt19937 rng_;
};

TEST_F(XMLDifferentialTest, ParseAndPrintAgreeWithLibxml2) {
  XMLParseOptions o;
  o.settings.ignoreComments = false;
  o.settings.ignoreProcessingInstructions = false;
  o.settings.ignoreWhitespace = false;
  XMLSettings flat = o.settings;
  // Indentation would come back from libxml2 as extra text nodes.
  flat.prettyPrinting = false;
  Canon canon(this);
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    std::string doc = DocumentMaker(seed).make();
    std::string expected = canonicalOtherText(doc);
    XMLTreeNode* ours = parse(doc, o);
    ASSERT_EQ(canon.of(ours, 0), expected) << "seed " << seed << ": " << doc;
    std::string printed = u8(xmlToXMLString(top(), ours, flat));
    // The printed text is compared with libxml2's reading of the source, not with our own tree.
    ASSERT_EQ(canonicalOtherText(printed), expected) << "seed " << seed << ": " << printed;
  }
}

}  // namespace
}  // namespace tq::testing
