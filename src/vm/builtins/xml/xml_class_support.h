// Helpers shared by the XML, XMLList and QName classes (not a public API).
#pragma once

#include <cstdint>

#include "vm/builtins/xml/xml_classes.h"
#include "vm/builtins/xml/xml_node.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"

namespace tq::xmlcls {

inline bool sameText(const String* a, const String* b) {
  if (a == b) return true;
  bool ea = !a || a->isEmpty(), eb = !b || b->isEmpty();
  if (ea || eb) return ea && eb;
  return a->equals(b);
}

// The plain "*": any name in no single namespace.
inline bool plainStar(const Multiname& m) {
  return !m.isAttribute() && m.isAnyName() && (m.isAnyNamespace() || m.isNamespaceSet());
}

// Whether the (coerced) name matches a named node or, for an unnamed one,
// is the plain "*".
bool nameMatches(const Multiname& m, const XMLTreeNode* n);
// A child matches: elements by name, other children only for "*".
inline bool childMatches(const Multiname& m, const XMLTreeNode* n) {
  if (!n || m.isAttribute()) return false;
  return n->isElement() ? nameMatches(m, n) : m.isAnyName() && (m.isAnyNamespace() || m.isNamespaceSet());
}

// A name that is an array index (not an attribute).
bool indexOf(const Multiname& m, uint32_t* index);
// An atom name (ToXMLName) as a coerced Multiname; true with the index for
// an index name.
void coerceName(Toplevel* top, const Multiname& in, Multiname* out);
void atomName(Toplevel* top, Atom name, Multiname* out);

// The node of an XML value, or null.
XMLTreeNode* nodeOf(Atom v);

// A list value of a single attribute or text node, or an XML attribute or
// text, becomes its String; other XML values a deep copy, other lists a
// copy; anything else its String.
Atom preparePutValue(Toplevel* top, Atom v);

// Deep copy with the class settings.
XMLTreeNode* copyNode(Toplevel* top, const XMLTreeNode* n, Namespace* publicNs);

// The element or an ancestor holds a notification function.
bool hasListener(const XMLTreeNode* n);
// A node-change notification: nothing when value is neither XML nor XMLList.
void notifyNode(Toplevel* top, XMLTreeNode* target, const char* type, Atom value, Atom detail);

// The node form of a value inserted as children: the nodes of a list or of
// one XML value; anything else a new text node.
void valueNodes(Toplevel* top, Atom v, PointerList<XMLTreeNode>* out);

Atom str(Toplevel* top, const char* latin1);

// Compatibility bits of the calling code the child insertions read: a child
// value is taken as it is (from level 2; older content reads anything but
// XML and XMLList as XML text first), and an inserted XML value leaves its
// old parent (from level 12; older content links it into both).
inline constexpr uint32_t kCompatXMLChildValueAsIs = 1u << 0;
// The same bit gates the parser's old rules (level 1 and below: the text is
// cut at its first NUL, a mismatched end tag is judged by the looser test).
inline constexpr uint32_t kCompatXMLAboveLevel1 = 1u << 0;
inline constexpr uint32_t kCompatXMLDetachInserted = 1u << 20;

// The value appendChild, prependChild and the insert functions insert: a
// value of old content converted as above (not when the core's root movie
// is above version 9); from level 12 an XML value with
// a parent is first removed from it. `into`/`at` (may be null) is an index
// in the receiving element that the removal moves down when it was after
// the removed node.
Atom prepareChildValue(Toplevel* top, Atom v, const XMLTreeElement* into, uint32_t* at);

// The root of the tree a node is in (the walk up stops at the bound the
// other walks keep, for parents that linking made a cycle).
inline const XMLTreeNode* xmlTreeRoot(const XMLTreeNode* n) {
  for (uint32_t k = 0; n->parent() && k < kXMLMaxWalkNodes; ++k) n = n->parent();
  return n;
}

}  // namespace tq::xmlcls
