// The object model's test world with helpers to parse, print and inspect
// XML trees.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "vm/builtins/xml/xml_names.h"
#include "vm/builtins/xml/xml_node.h"
#include "vm/builtins/xml/xml_parser.h"
#include "vm/builtins/xml/xml_printer.h"
#include "vm/core/model/model_world.h"
#include "vm/core/strings/utf8.h"

namespace tq::testing {

class XMLWorld : public ModelWorld, public ::testing::Test {
 protected:
  void SetUp() override { setUp(); }
  void TearDown() override { tearDown(); }

  String* s(const std::string& utf8) {
    return String::createUTF8(core(), reinterpret_cast<const uint8_t*>(utf8.data()),
                              int32_t(utf8.size()));
  }
  std::string u8(const String* v) { return v ? utf8Text(v) : std::string("<null>"); }

  XMLTreeNode* parse(const std::string& text, XMLParseOptions o = XMLParseOptions()) {
    return parseXML(top(), s(text), o);
  }
  // Settings with pretty printing off.
  static XMLSettings flat() {
    XMLSettings f;
    f.prettyPrinting = false;
    return f;
  }
  std::string print(const XMLTreeNode* n, const XMLSettings& settings = XMLSettings()) {
    return u8(xmlToXMLString(top(), n, settings));
  }
  // Parse then print without pretty printing.
  std::string reprint(const std::string& text, XMLParseOptions o = XMLParseOptions()) {
    return print(parse(text, o), flat());
  }
  // The TypeError number a parse raises (0 for none).
  int32_t parseError(const std::string& text, XMLParseOptions o = XMLParseOptions()) {
    return raised([&] { parse(text, o); }).first;
  }
  Namespace* ns(const char* prefix, const char* uri) {
    return core()->newNamespaceFromPrefixUri(prefix ? str(prefix) : kUndefinedAtom, str(uri),
                                             Namespace::kNamespace);
  }
  XMLTreeElement* element(const char* local, XMLTreeElement* parent = nullptr) {
    XMLTreeElement* e = XMLTreeElement::create(c(), parent);
    e->setQName(core(), name(local), nullptr);
    if (parent) parent->appendChild(e);
    return e;
  }
  XMLTreeNode* text(const char* t) { return XMLTreeText::create(core(), nullptr, name(t)); }
  // A plain script object (stands for a notification function).
  ScriptObject* plainObject() {
    Atom argv[1] = {kNullObjectAtom};
    return static_cast<ScriptObject*>(atomPointer(top()->objectClass()->construct(0, argv)));
  }
  std::string uriOf(const XMLTreeNode* n) { return u8(n->nameUri(core())); }
  // Children's local names (or "#" + value for leaves), comma-separated.
  std::string childNames(const XMLTreeNode* n) {
    std::string out;
    for (uint32_t i = 0; i < n->numChildren(); ++i) {
      if (i) out += ",";
      const XMLTreeNode* ch = n->childAt(i);
      if (!ch) out += "_";
      else if (ch->isElement()) out += u8(ch->localName());
      else out += "#" + u8(ch->value());
    }
    return out;
  }
};

}  // namespace tq::testing
