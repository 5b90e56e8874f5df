// The script classes over the node tree: XML (a wrapper of one node),
// XMLList (an ordered list of nodes remembering where it was read from) and
// QName (one qualified name), with their class objects.
//
// Wrappers are cheap and made freely: every read that returns an existing
// node as a script value makes a new XMLObject; strict equality of two XML
// values compares their nodes. A list's items are XMLObject values or bare
// nodes tagged 7 in the value word (marked by the list's atom trace); a
// bare node never leaves the list: every read path wraps it and stores the
// wrapper back.
//
// The property operations follow the E4X rules: names go through the E4X
// coercion (the default XML namespace joins an open namespace set, "*" is
// any name, "@" makes an attribute name), reads give lists with a target
// object and property, so that an assignment through a still empty list
// creates the missing node where it was read.
#pragma once

#include <cstdint>

#include "gc/lists/managed_lists.h"
#include "vm/builtins/xml/xml_parser.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/core/names/multiname.h"
#include "vm/exec/pc/value.h"

namespace tq {

class XMLListObject;
class XMLTreeElement;
class XMLTreeNode;

// Installs the object-model hooks and builtin seams of the three classes
// (process-wide, once).
void installXMLClassHooks();

// Whether the string spells an array index (digits, no leading zero but
// "0" itself, below 2^32 - 1).
bool xmlIndexName(const String* s, uint32_t* index);

// --- QName ------------------------------------------------------------------------------

class QNameObject final : public ScriptObject {
 public:
  static constexpr uint32_t kClassNumber = 42;

  // From a namespace (null: any namespace) and a name value.
  static QNameObject* create(Toplevel* top, Namespace* ns, Atom name, bool nsGiven);
  // From a name alone: a QName is copied, "*" is the any-name, anything
  // else is in the default XML namespace (1082 without one).
  static QNameObject* fromName(Toplevel* top, Atom name, bool attribute);
  static QNameObject* fromMultiname(Toplevel* top, const Multiname& m);
  static QNameObject* asQName(Atom a);

  QNameObject(DispatchTable* table, ScriptObject* delegate);
  ~QNameObject() override;
  bool gcTrace(Collector* c, size_t cursor) override;

  const Multiname& name() const { return name_; }
  // "*" for the any-name.
  String* localNameText() const;
  // Null for any namespace, "" for a set of several, else the URI.
  String* uriText() const;

  Atom nextName(int32_t index) override;
  Atom nextValue(int32_t index) override;
  int32_t nextNameIndex(int32_t index) override;

  // --- natives -------------------------------------------------------------------
  String* get_localName() { return localNameText(); }
  pc::Value get_uri();

 private:
  friend class QNameClass;
  void setName(const Multiname& m) { name_.assign(m); }
  ManagedMultiname name_;
};

class QNameClass final : public ClassClosure {
 public:
  static ClassClosure* createClass(DispatchTable* classTable, ScriptObject* delegate);
  QNameClass(DispatchTable* classTable, ScriptObject* delegate);
  Atom call(int32_t argc, Atom* argv) override;
  Atom construct(int32_t argc, Atom* argv) override;
};

// --- XML --------------------------------------------------------------------------------

class XMLClass final : public ClassClosure {
 public:
  static constexpr uint32_t kClassNumber = 40;
  static ClassClosure* createClass(DispatchTable* classTable, ScriptObject* delegate);
  XMLClass(DispatchTable* classTable, ScriptObject* delegate);
  Atom call(int32_t argc, Atom* argv) override;
  Atom construct(int32_t argc, Atom* argv) override;

  static XMLClass* of(Toplevel* top);
  XMLSettings settings() const;
  // Any value to XML (1009, 1010, 1088, 1082).
  Atom toXML(Atom value);
  // Parses text with the default XML namespace; the wrapper root.
  XMLTreeNode* parseWithDefaultNamespace(String* text);

  // --- natives -------------------------------------------------------------------
  bool get_ignoreComments() { return flags_ & kIgnoreComments; }
  void set_ignoreComments(bool b) { setFlag(kIgnoreComments, b); }
  bool get_ignoreProcessingInstructions() { return flags_ & kIgnorePIs; }
  void set_ignoreProcessingInstructions(bool b) { setFlag(kIgnorePIs, b); }
  bool get_ignoreWhitespace() { return flags_ & kIgnoreWhitespace; }
  void set_ignoreWhitespace(bool b) { setFlag(kIgnoreWhitespace, b); }
  bool get_prettyPrinting() { return flags_ & kPrettyPrinting; }
  void set_prettyPrinting(bool b) { setFlag(kPrettyPrinting, b); }
  int32_t get_prettyIndent() { return prettyIndent_; }
  void set_prettyIndent(int32_t i) { prettyIndent_ = i; }

 private:
  enum : uint8_t { kIgnoreComments = 1, kIgnorePIs = 2, kIgnoreWhitespace = 4, kPrettyPrinting = 8 };
  void setFlag(uint8_t bit, bool on) { flags_ = on ? uint8_t(flags_ | bit) : uint8_t(flags_ & ~bit); }
  int32_t prettyIndent_ = 2;
  uint8_t flags_ = kIgnoreComments | kIgnorePIs | kIgnoreWhitespace | kPrettyPrinting;
};

class XMLObject final : public ScriptObject {
 public:
  static constexpr uint32_t kClassNumber = 40;

  static XMLObject* create(Toplevel* top, XMLTreeNode* node);
  static XMLObject* asXML(Atom a);
  static Atom wrap(Toplevel* top, XMLTreeNode* node) {
    return node ? create(top, node)->toAtom() : kUndefinedAtom;
  }

  XMLObject(DispatchTable* table, ScriptObject* delegate);
  ~XMLObject() override;
  bool gcTrace(Collector* c, size_t cursor) override;
  size_t bytesUsed() const override;

  XMLTreeNode* node() const { return node_; }
  Namespace* publicNs() const { return publicNamespace_; }

  Atom getAtomProperty(Atom name) override;
  void setAtomProperty(Atom name, Atom value) override;
  bool deleteAtomProperty(Atom name) override;
  bool hasAtomProperty(Atom name) override;
  Atom getMultinameProperty(const Multiname& m) override;
  void setMultinameProperty(const Multiname& m, Atom value) override;
  bool deleteMultinameProperty(const Multiname& m) override;
  bool hasMultinameProperty(const Multiname& m) override;
  Atom getUintProperty(uint32_t index) override;
  void setUintProperty(uint32_t index, Atom value) override;
  bool delUintProperty(uint32_t index) override;
  bool hasUintProperty(uint32_t index) override;
  Atom getDescendants(const Multiname& m) override;
  Atom callProperty(const Multiname& m, int32_t argc, Atom* argv) override;
  String* toStringValue() override;
  Atom nextName(int32_t index) override;
  Atom nextValue(int32_t index) override;
  int32_t nextNameIndex(int32_t index) override;

  // The operations on an already coerced name.
  Atom get(const Multiname& m);
  void put(const Multiname& m, Atom value);
  bool remove(const Multiname& m);
  bool has(const Multiname& m);
  // Descendants appended to `out`.
  void descendantsInto(const Multiname& m, XMLListObject* out);
  String* toXMLString();

  // --- natives -------------------------------------------------------------------
  String* toString() { return toStringValue(); }
  bool hasOwnProperty(pc::Value name);
  bool propertyIsEnumerable(pc::Value name);
  pc::Value addNamespace(pc::Value ns);
  pc::Value appendChild(pc::Value child);
  pc::Value attribute(pc::Value name);
  pc::Value attributes();
  pc::Value child(pc::Value name);
  int32_t childIndex();
  pc::Value children();
  pc::Value comments();
  bool contains(pc::Value value);
  pc::Value copy();
  pc::Value descendants(pc::Value name);
  pc::Value elements(pc::Value name);
  bool hasComplexContent();
  bool hasSimpleContent();
  pc::Value inScopeNamespaces();
  pc::Value insertChildAfter(pc::Value child1, pc::Value child2);
  pc::Value insertChildBefore(pc::Value child1, pc::Value child2);
  pc::Value localName();
  pc::Value name();
  pc::Value _namespace(pc::Value prefix, int32_t prefixGiven);
  pc::Value namespaceDeclarations();
  String* nodeKind();
  pc::Value normalize();
  pc::Value parent();
  pc::Value processingInstructions(pc::Value name);
  pc::Value prependChild(pc::Value value);
  pc::Value removeNamespace(pc::Value ns);
  pc::Value replace(pc::Value propertyName, pc::Value value);
  pc::Value setChildren(pc::Value value);
  void setLocalName(pc::Value name);
  void setName(pc::Value name);
  void setNamespace(pc::Value ns);
  pc::Value text();
  String* toXMLString_() { return toXMLString(); }
  pc::Value notification();
  void setNotification(pc::Value f);

  // Sends a notification for a change on `target` (value and detail as given).
  static void notify(Toplevel* top, XMLTreeNode* target, const char* type, Atom value, Atom detail);

 private:
  XMLTreeElement* element() const;
  XMLListObject* newList(const Multiname* targetProperty);
  XMLListObject* kindList(uint32_t kinds, const Multiname* name);
  pc::Value insertChild(pc::Value child1, pc::Value child2, bool after);

  GCMember<XMLTreeNode> node_;
  GCMemberRC<Namespace> publicNamespace_;
};

// --- XMLList ----------------------------------------------------------------------------

class XMLListClass final : public ClassClosure {
 public:
  static constexpr uint32_t kClassNumber = 41;
  static ClassClosure* createClass(DispatchTable* classTable, ScriptObject* delegate);
  XMLListClass(DispatchTable* classTable, ScriptObject* delegate);
  Atom call(int32_t argc, Atom* argv) override;
  Atom construct(int32_t argc, Atom* argv) override;
  // Any value to XMLList (1009, 1010, 1082).
  Atom toXMLList(Atom value);
};

class XMLListObject final : public ScriptObject {
 public:
  static constexpr uint32_t kClassNumber = 41;

  // A new empty list with the target (null object: none; property null: none).
  static XMLListObject* create(Toplevel* top, Atom targetObject, const Multiname* targetProperty);
  static XMLListObject* asXMLList(Atom a);

  XMLListObject(DispatchTable* table, ScriptObject* delegate);
  ~XMLListObject() override;
  bool gcTrace(Collector* c, size_t cursor) override;
  // Its own size and its items' storage; asked deep, also every item's
  // whole tree, each tree once.
  size_t bytesUsed() const override;

  uint32_t length() const { return items_.length(); }
  // The item as an XML value (null past the end): a bare node is wrapped and
  // the wrapper stored back.
  XMLObject* getItem(uint32_t i);
  XMLTreeNode* getNode(uint32_t i) const;
  void appendNode(XMLTreeNode* node);
  // An XML value or every item of a list; other values are ignored.
  void append(Atom value);
  void fixTarget();
  Atom resolveValue();
  XMLListObject* copyList();
  bool equals(Atom other);
  String* toXMLString();
  Atom targetObject() const { return targetObject_ ? targetObject_->toAtom() : kNullObjectAtom; }
  const Multiname& targetProperty() const { return targetProperty_; }

  Atom getAtomProperty(Atom name) override;
  void setAtomProperty(Atom name, Atom value) override;
  bool deleteAtomProperty(Atom name) override;
  bool hasAtomProperty(Atom name) override;
  Atom getMultinameProperty(const Multiname& m) override;
  void setMultinameProperty(const Multiname& m, Atom value) override;
  bool deleteMultinameProperty(const Multiname& m) override;
  bool hasMultinameProperty(const Multiname& m) override;
  Atom getUintProperty(uint32_t index) override;
  void setUintProperty(uint32_t index, Atom value) override;
  bool delUintProperty(uint32_t index) override;
  bool hasUintProperty(uint32_t index) override;
  Atom getDescendants(const Multiname& m) override;
  Atom callProperty(const Multiname& m, int32_t argc, Atom* argv) override;
  String* toStringValue() override;
  Atom nextName(int32_t index) override;
  Atom nextValue(int32_t index) override;
  int32_t nextNameIndex(int32_t index) override;

  Atom get(const Multiname& m);
  void put(const Multiname& m, Atom value);
  bool remove(const Multiname& m);
  bool has(const Multiname& m);

  // --- natives -------------------------------------------------------------------
  String* toString() { return toStringValue(); }
  String* toXMLString_() { return toXMLString(); }
  bool hasOwnProperty(pc::Value name);
  bool propertyIsEnumerable(pc::Value name);
  int32_t length_() { return int32_t(length()); }
  pc::Value attribute(pc::Value name);
  pc::Value attributes();
  pc::Value child(pc::Value name);
  pc::Value children();
  pc::Value comments();
  bool contains(pc::Value value);
  pc::Value copy();
  pc::Value descendants(pc::Value name);
  pc::Value elements(pc::Value name);
  bool hasComplexContent();
  bool hasSimpleContent();
  pc::Value normalize();
  pc::Value parent();
  pc::Value processingInstructions(pc::Value name);
  pc::Value text();
  // The one-item natives.
  pc::Value addNamespace(pc::Value ns);
  pc::Value appendChild(pc::Value child);
  int32_t childIndex();
  pc::Value inScopeNamespaces();
  pc::Value insertChildAfter(pc::Value child1, pc::Value child2);
  pc::Value insertChildBefore(pc::Value child1, pc::Value child2);
  pc::Value name();
  pc::Value _namespace(pc::Value prefix, int32_t prefixGiven);
  pc::Value localName();
  pc::Value namespaceDeclarations();
  String* nodeKind();
  pc::Value prependChild(pc::Value value);
  pc::Value removeNamespace(pc::Value ns);
  pc::Value replace(pc::Value propertyName, pc::Value value);
  pc::Value setChildren(pc::Value value);
  void setLocalName(pc::Value name);
  void setName(pc::Value name);
  void setNamespace(pc::Value ns);

 private:
  XMLObject* single(const char* method);
  // After appending other lists (which carry their own targets): the target
  // becomes `object`, with no target property.
  void retarget(XMLListObject* object) {
    targetObject_ = object;
    targetProperty_.clear();
    targetNeedsFix_ = false;
  }
  XMLListObject* mapItems(pc::Value (XMLObject::*fn)(pc::Value), pc::Value arg, bool elementsOnly);
  void putIndex(uint32_t i, Atom value);
  bool deleteIndex(uint32_t i);

  bool targetNeedsFix_ = false;
  // Set once the constructor has run; a size asked before (the sampler
  // observing the allocations made while constructing) answers 0 and is
  // remembered, and the finished list is handed to the sampler.
  bool constructed_ = false;
  mutable bool sizeRequestPending_ = false;
  GCMemberRC<ScriptObject> targetObject_;
  ManagedMultiname targetProperty_;
  AtomList items_;
};

}  // namespace tq
