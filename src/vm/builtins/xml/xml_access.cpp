/*
 * Parses XML for native code and reads values back by looking only at a node's own children or
 * attributes, not deeper. The two searches and elementText accept a null node and answer as if
 * nothing was found, so lookups can be chained and only the last result tested.
 */
#include "vm/builtins/xml/xml_access.h"

#include "vm/builtins/xml/xml_node.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"

namespace tq {

XMLTreeNode* parseXMLDocument(Toplevel* toplevel, String* text, String* defaultUri) {
  XMLParseOptions o;
  if (defaultUri)
    o.defaultNamespace = toplevel->core()->newNamespaceFromPrefixUri(
        toplevel->core()->emptyString()->toAtom(), defaultUri->toAtom(), Namespace::kNamespace);
  return parseXML(toplevel, text, o);
}

XMLTreeNode* firstChildElementNamed(const XMLTreeNode* node, const char* localName) {
  if (!node) return nullptr;
  for (uint32_t i = 0, n = node->numChildren(); i < n; ++i) {
    XMLTreeNode* c = node->childAt(i);
    if (c && c->isElement() && c->localName() && c->localName()->equalsLatin1(localName)) return c;
  }
  return nullptr;
}

String* elementText(Toplevel* toplevel, const XMLTreeNode* node) {
  ScriptCore* core = toplevel->core();
  String* out = core->emptyString();
  if (!node) return out;
  for (uint32_t i = 0, n = node->numChildren(); i < n; ++i) {
    XMLTreeNode* c = node->childAt(i);
    // Text inside child elements is left out: `<a>x<b>y</b>z</a>` gives "xz".
    if (c && (c->kind() & kXMLCharacterData)) out = String::concat(core, out, c->value());
  }
  return out;
}

String* attributeNamed(const XMLTreeNode* node, const char* localName) {
  if (!node) return nullptr;
  for (uint32_t i = 0, n = node->numAttributes(); i < n; ++i) {
    XMLTreeNode* a = node->attributeAt(i);
    // An attribute without a local name can't match and is passed over.
    if (a && a->localName() && a->localName()->equalsLatin1(localName)) return a->value();
  }
  return nullptr;
}

// Unlike the searches above, this needs a non-null node. A null prefix counts as empty, so the
// line then starts with the space.
String* xmlDebugDescription(Toplevel* toplevel, const XMLTreeNode* node, String* prefix) {
  ScriptCore* core = toplevel->core();
  String* space = core->internStringLatin1(" ");
  String* out = String::concat(core, prefix ? prefix : core->emptyString(), space);
  out = String::concat(core, out, node->kindName(core));
  out = String::concat(core, out, space);
  return String::concat(core, out, xmlToXMLString(toplevel, node, XMLSettings(), false));
}

}  // namespace tq
