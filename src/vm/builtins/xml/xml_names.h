// Name resolution of the XML tree: prefixes as written in a document are
// resolved against the declarations in scope, and a parsed tag's attribute
// pairs become declarations and attribute nodes.
//
// The parser keeps the declarations of the open elements in a scope of its
// own (XMLPrefixScope), so resolving a name costs the number of
// declarations in scope rather than the depth of the tree; without a scope
// the walk goes through every ancestor.
#pragma once

#include "gc/lists/managed_lists.h"

namespace tq {

class Namespace;
class String;
class Toplevel;
class XMLTreeElement;
class XMLTreeNode;

class XMLPrefixScope {
 public:
  // The nearest declaration of the (interned) prefix above the element
  // being read; for the empty prefix one without a non-empty prefix. Null
  // when none.
  virtual Namespace* lookup(String* prefix) const = 0;

 protected:
  ~XMLPrefixScope() = default;
};

// Splits "p:x" into its prefix and `name` = "x" (1084 for a leading colon)
// and answers the namespace bound to the prefix: null for an unprefixed
// attribute and for an unbound empty prefix, a new namespace for an unbound
// "xml", 1083 for any other unbound prefix.
Namespace* resolveXMLPrefixedName(Toplevel* toplevel, const XMLTreeNode* node, String*& name,
                                  bool attribute, const XMLPrefixScope* outer);

// Declarations and attributes of a parsed tag (name, value pairs in document
// order): 1084 for "xmlns:" with no prefix, 1104 for a repeated attribute
// name (same local name and URI); `tagName` is the element's name as written
// (for the message).
void setXMLAttributesFromTag(Toplevel* toplevel, XMLTreeElement* element,
                             const CountedPointerList<String>& pairs, Namespace* unprefixedNs,
                             const XMLPrefixScope* outer, String* tagName);

}  // namespace tq
