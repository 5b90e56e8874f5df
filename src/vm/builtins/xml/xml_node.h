// The XML node tree: the one representation of XML data in the virtual
// machine. Every script XML value and every XMLList item rests on these
// nodes: one per element, attribute, text run, CDATA section, comment or
// processing instruction. They are exactly traced collected objects, not
// script objects; a script XML value wraps one node and many wrappers may
// share one tree.
//
// Guarantees:
// - Names: a node's name is null, a bare interned local name (its namespace
//   is the public namespace the reader supplies), or an XMLNameRecord with
//   the name, a namespace and, in its third reference, the notification
//   function of an element.
// - Children of an element are null, one appended child, or a list; lists
//   made by indexed stores may hold null entries, and every walk skips them.
// - No cycles: inserting a node below itself raises TypeError 1118 and leaves
//   the tree as it was before the offending node.
// - Every walk over a whole tree (copy, equality, dispose, size) is
//   iterative, so depth is bounded by memory, not by the machine stack.
//
// Not built here: the value conversions of the script operations (which
// turn XML and XMLList values into nodes: the XML classes do that and call
// the node-level insertAt/replaceAt below), the allocation observer reports.
#pragma once

#include <cstdint>

#include "gc/collector/gc_object.h"
#include "gc/lists/managed_lists.h"
#include "vm/core/names/namespace.h"
#include "vm/core/objects/xml_name_record.h"
#include "vm/core/strings/string.h"

namespace tq {

class ScriptCore;
class Toplevel;
class XMLTreeElement;

// Node kinds, one bit each so that operations test sets with a mask.
enum XMLTreeKind : uint32_t {
  kXMLAttribute = 2,
  kXMLText = 4,
  kXMLCData = 8,
  kXMLComment = 16,
  kXMLProcessingInstruction = 32,
  kXMLElement = 64,
};
inline constexpr uint32_t kXMLLeafKinds = 2 | 4 | 8 | 16 | 32;
inline constexpr uint32_t kXMLCharacterData = kXMLText | kXMLCData;

class XMLTreeNode;

// Depth at which the whole-tree walks (copy, equality, printing) stop with
// the VM's stack overflow error (1023), as a recursive walk would; a cycle,
// which linking list items without detaching them can make, ends there too.
inline constexpr uint32_t kXMLMaxDepth = 1u << 18;
// Nodes a size walk counts at most.
inline constexpr uint32_t kXMLMaxWalkNodes = 1u << 26;
[[noreturn]] void throwXMLTooDeep(Toplevel* toplevel);

// A list of nodes (children or attributes) in collected memory.
class XMLTreeNodeList final : public GCTraceableObject {
 public:
  static XMLTreeNodeList* create(Collector* c, uint32_t capacity);
  bool gcTrace(Collector* c, size_t cursor) override;
  PointerList<XMLTreeNode>& items() { return items_; }
  const PointerList<XMLTreeNode>& items() const { return items_; }

 private:
  explicit XMLTreeNodeList(Collector* c, uint32_t capacity) : items_(c, capacity) {}
  PointerList<XMLTreeNode> items_;
};

// The namespaces declared on an element, each held by a counted reference.
class XMLTreeNamespaceList final : public GCTraceableObject {
 public:
  static XMLTreeNamespaceList* create(Collector* c, uint32_t capacity);
  bool gcTrace(Collector* c, size_t cursor) override;
  CountedPointerList<Namespace>& items() { return items_; }
  const CountedPointerList<Namespace>& items() const { return items_; }

 private:
  explicit XMLTreeNamespaceList(Collector* c, uint32_t capacity) : items_(c, capacity) {}
  CountedPointerList<Namespace> items_;
};

// The qualified name of a node as its reader sees it: the local name and the
// namespace (the reader's public namespace for a bare name).
struct XMLQName {
  String* localName = nullptr;
  Namespace* ns = nullptr;
  bool attribute = false;
};

class XMLTreeNode : public GCTraceableObject {
 public:
  XMLTreeNode(const XMLTreeNode&) = delete;
  XMLTreeNode& operator=(const XMLTreeNode&) = delete;
  ~XMLTreeNode() override;
  bool gcTrace(Collector* c, size_t cursor) override;

  virtual uint32_t kind() const = 0;
  bool isElement() const { return kind() == kXMLElement; }
  XMLTreeElement* asElement();
  const XMLTreeElement* asElement() const;

  // Leaf value (null for elements).
  virtual String* value() const { return nullptr; }
  virtual void setValue(String* /*v*/) {}

  XMLTreeElement* parent() const { return parent_; }
  void setParent(XMLTreeElement* p);

  // --- naming ---------------------------------------------------------------
  bool hasName() const { return name_ || record_; }
  String* localName() const { return record_ ? record_->name() : name_.get(); }
  // The namespace of a recorded name; null for a bare name or no name.
  Namespace* recordedNamespace() const { return record_ ? record_->ns() : nullptr; }
  // False without a name; a bare name answers `publicNs`.
  bool getQName(XMLQName* out, Namespace* publicNs) const;
  void setQName(ScriptCore* core, String* name, Namespace* ns);
  // The namespace URI of the name (empty for a bare name).
  String* nameUri(ScriptCore* core) const;

  // --- notifications (elements only keep one) --------------------------------
  void setNotification(ScriptCore* core, RcObjectBase* function, Namespace* publicNs);
  RcObjectBase* notification() const;

  // --- structure (leaves answer 0 / null and ignore the mutators) -----------
  virtual uint32_t numAttributes() const { return 0; }
  virtual XMLTreeNode* attributeAt(uint32_t) const { return nullptr; }
  virtual uint32_t numNamespaces() const { return 0; }
  virtual Namespace* namespaceAt(uint32_t) const { return nullptr; }
  virtual uint32_t numChildren() const { return 0; }
  virtual XMLTreeNode* childAt(uint32_t) const { return nullptr; }

  // --- tree algorithms ------------------------------------------------------
  bool hasSimpleContent() const;
  bool hasComplexContent() const;
  // Position among the parent's children; -1 without a parent or for an
  // attribute.
  int32_t childIndex() const;
  // "attribute", "text" (text and CDATA), "comment", "processing-instruction",
  // "element".
  String* kindName(ScriptCore* core) const;
  // A detached copy; comments and processing instructions are left out while
  // the matching ignore setting is on. Notification functions are not copied.
  // Copy and equality raise Error 1023 below kXMLMaxDepth levels (only a
  // cycle made by linking nodes without detaching them gets there in
  // practice).
  XMLTreeNode* deepCopy(Toplevel* toplevel, Namespace* publicNs, bool ignoreComments,
                        bool ignorePIs) const;
  bool deepEquals(Toplevel* toplevel, const XMLTreeNode* other) const;
  // Explicit teardown of a document: unlinks every child and attribute below.
  void dispose();
  // Own blocks plus name, value, namespaces and every descendant.
  size_t bytesUsed() const;

  // Prefix resolution of a name as written (`name` in: "p:x", out: "x").
  // Null for no namespace (an unprefixed attribute, an unbound empty prefix).
  Namespace* resolvePrefixedName(Toplevel* toplevel, String*& name, bool attribute) const;

 protected:
  XMLTreeNode() = default;

 private:
  GCMember<XMLTreeElement> parent_;
  GCMemberRC<String> name_;
  GCMember<XMLNameRecord> record_;
};

// Text, CDATA, comment, processing instruction and attribute nodes.
class XMLTreeLeaf : public XMLTreeNode {
 public:
  ~XMLTreeLeaf() override;
  bool gcTrace(Collector* c, size_t cursor) override;
  // A leaf made without a value holds the empty String.
  String* value() const override { return value_; }
  void setValue(String* v) override { value_ = v; }

 protected:
  XMLTreeLeaf() = default;

 private:
  GCMemberRC<String> value_;
};

template <uint32_t K>
class XMLTreeLeafOf final : public XMLTreeLeaf {
 public:
  static XMLTreeLeafOf* create(ScriptCore* core, XMLTreeElement* parent, String* value);
  uint32_t kind() const override { return K; }

 private:
  XMLTreeLeafOf() = default;
};
using XMLTreeAttribute = XMLTreeLeafOf<kXMLAttribute>;
using XMLTreeText = XMLTreeLeafOf<kXMLText>;
using XMLTreeCData = XMLTreeLeafOf<kXMLCData>;
using XMLTreeComment = XMLTreeLeafOf<kXMLComment>;
using XMLTreePI = XMLTreeLeafOf<kXMLProcessingInstruction>;

// A new leaf of the kind (not an element).
XMLTreeNode* newXMLLeaf(ScriptCore* core, uint32_t kind, XMLTreeElement* parent, String* value);

class XMLTreeElement final : public XMLTreeNode {
 public:
  static XMLTreeElement* create(Collector* c, XMLTreeElement* parent);
  ~XMLTreeElement() override;
  bool gcTrace(Collector* c, size_t cursor) override;
  uint32_t kind() const override { return kXMLElement; }

  uint32_t numAttributes() const override;
  XMLTreeNode* attributeAt(uint32_t i) const override;
  uint32_t numNamespaces() const override;
  Namespace* namespaceAt(uint32_t i) const override;
  uint32_t numChildren() const override;
  XMLTreeNode* childAt(uint32_t i) const override;
  uint32_t length() const { return numChildren(); }

  // --- children -------------------------------------------------------------
  void appendChild(XMLTreeNode* node);
  void clearChildren();
  void convertChildrenToList();
  // Grows the list with null entries up to i.
  void setChildAt(uint32_t i, XMLTreeNode* node);
  void insertChildAt(uint32_t i, XMLTreeNode* node);
  void removeChildAt(uint32_t i);
  // Detaches child i (when i is in range) and removes it.
  void deleteByIndex(uint32_t i);

  // --- attributes and namespaces ---------------------------------------------
  void addAttribute(XMLTreeNode* attribute);
  void removeAttributeAt(uint32_t i);
  void addInScopeNamespace(ScriptCore* core, Namespace* ns);
  // Appends a declaration as it is (deep copy).
  void addInScopeNamespaceUnchecked(Namespace* ns);
  void removeNamespaceAt(uint32_t i);
  int32_t findNamespaceIndex(const Namespace* ns) const;
  // This element's and its ancestors' declarations, nearest first, one per
  // prefix (per URI for a namespace without a prefix).
  void collectInScopeNamespaces(CountedPointerList<Namespace>* out) const;
  // Attributes and declarations of a parsed tag: name, value pairs in
  // document order (1084, 1083, 1104).
  void setAttributesFromTag(Toplevel* toplevel, const CountedPointerList<String>& pairs,
                            Namespace* unprefixedNs);

  // --- script-level insertion (the XML classes convert values to nodes) ----
  // Inserts the nodes at index, in order, linked as they are (1118 for a node
  // that is this element or an ancestor; nodes before it stay inserted).
  void insertAt(Toplevel* toplevel, uint32_t index, XMLTreeNode* const* nodes, uint32_t count);
  // Stores the node at index i (appending when i is past the end); answers
  // the node that was there. An attribute node is not stored (null answer).
  XMLTreeNode* replaceAt(Toplevel* toplevel, uint32_t i, XMLTreeNode* node);
  // A new text node with the text at index i; answers the node that was there.
  XMLTreeNode* replaceAtWithText(ScriptCore* core, uint32_t i, String* text,
                                 XMLTreeNode** made = nullptr);
  // 1118 unless node can be linked below this element.
  void checkNoCycle(Toplevel* toplevel, const XMLTreeNode* node) const;

 private:
  XMLTreeElement() = default;
  XMLTreeNodeList* childList() const { return children_; }
  GCMember<XMLTreeNodeList> attributes_;
  GCMember<XMLTreeNamespaceList> namespaces_;
  // The single appended child, or null when there is a list or no child.
  GCMember<XMLTreeNode> single_;
  GCMember<XMLTreeNodeList> children_;
};

inline XMLTreeElement* XMLTreeNode::asElement() {
  return isElement() ? static_cast<XMLTreeElement*>(this) : nullptr;
}
inline const XMLTreeElement* XMLTreeNode::asElement() const {
  return isElement() ? static_cast<const XMLTreeElement*>(this) : nullptr;
}

}  // namespace tq
