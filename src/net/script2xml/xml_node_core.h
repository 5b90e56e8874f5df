// The node records of the older engine's XML documents: collected records
// linked to their parent, siblings and first and last child, holding an
// attributes object and a text. A parsed node's text is the whole source
// with the position of its own part, cut out (and entity-decoded when it
// held '&') on first read, so parsing a large text makes no string per node.
//
// Every walk over a tree (printing, deep cloning, parsing, the ancestor
// test) follows the links with no native recursion, and a node's teardown
// touches only its own fields, so a document nested a million deep is
// parsed, printed, cloned and dropped on any stack.
//
// Script objects (kind 10 for a document, 11 for a node) are made on
// demand (`script2_xml.h`); a node holds its own once made, and the object
// names the node as its collected peer.
#pragma once

#include <cstdint>
#include <string>

#include "gc/collector/gc_object.h"
#include "script2/objects/value.h"

namespace tq::script2 {
class Script2Object;
class Script2Runtime;
class Script2String;
}  // namespace tq::script2

namespace tq::script2xml {

using script2::Script2Object;
using script2::Script2Runtime;
using script2::Script2String;

inline constexpr uint8_t kElementNode = 1;
inline constexpr uint8_t kTextNode = 3;
inline constexpr uint8_t kDeclarationNode = 4;  // version-5 content only
inline constexpr uint8_t kDoctypeNode = 5;      // version-5 content only

// Parse results beyond the scanner's: an element left open, an end tag
// that closes nothing open.
inline constexpr int32_t kXmlElementUnclosed = -9;
inline constexpr int32_t kXmlEndTagUnmatched = -10;

class XmlNodeCore : public GCTraceableObject {
 public:
  // A node of the type whose name (elements) or value (the others) is text.
  static XmlNodeCore* create(Script2Runtime& rt, uint8_t type, Script2String* text);
  bool gcTrace(Collector* c, size_t cursor) override;

  uint8_t nodeType() const { return type_; }
  bool isDocument() const { return document_; }
  XmlNodeCore* parent() const { return parent_.get(); }
  XmlNodeCore* firstChild() const { return first_.get(); }
  XmlNodeCore* lastChild() const { return last_.get(); }
  // Every child, the version-5 declaration nodes included.
  XmlNodeCore* next() const { return next_.get(); }
  XmlNodeCore* previous() const { return previous_.get(); }
  bool hasChildren() const { return first_.get() != nullptr; }

  // The name of an element or the value of another node (null when none),
  // resolved from the source on first read.
  Script2String* text(Script2Runtime& rt);
  void setText(Script2String* text);
  // Text made from [offset, offset + length) of source on first read,
  // entity-decoded then when `decode` is set.
  void setSourceText(Script2String* source, int32_t offset, int32_t length, bool decode);
  // Whether the element's name is exactly units[0, n) (a parsed name is
  // compared in its source without being cut out).
  bool nameEquals(Script2Runtime& rt, const char16_t* units, uint32_t n);

  // Made when first asked for.
  Script2Object* attributes(Script2Runtime& rt, bool create);
  void setAttributes(Script2Object* attributes);
  Script2Object* scriptObject() const { return scriptObject_.get(); }
  void setScriptObject(Script2Object* o);
  // The array behind "childNodes"; dropped when the children change.
  Script2Object* childNodesCache() const { return childNodes_.get(); }
  void setChildNodesCache(Script2Object* a);

  // Whether this node is `node` or lies below it.
  bool isSelfOrDescendantOf(const XmlNodeCore* node) const;
  // Appends child (detached first). No change when child is this node or
  // one of its ancestors; answers whether it changed the tree.
  bool appendChild(XmlNodeCore* child);
  // Inserts child before `before`, a child of this node. No change when
  // child is this node, one of its ancestors or already a child.
  bool insertBefore(XmlNodeCore* child, XmlNodeCore* before);
  // Appends a node made just now (no parent, no children of this tree): no
  // ancestor walk, so building a deep tree stays linear.
  void appendNew(XmlNodeCore* child);
  void removeFromParent();
  // Detaches every child and drops the attributes.
  void clearChildren();

 protected:
  explicit XmlNodeCore(uint8_t type) : type_(type) {}
  void childrenChanged() { childNodes_ = nullptr; }

  GCMember<XmlNodeCore> parent_, first_, last_, next_, previous_;
  GCMemberRC<Script2Object> attributes_;
  GCMemberRC<Script2Object> scriptObject_;
  GCMemberRC<Script2Object> childNodes_;
  GCMember<Script2String> text_;
  int32_t offset_ = 0;
  int32_t length_ = -1;  // -1: text_ is the whole text
  uint8_t type_;
  bool decode_ = false;
  bool document_ = false;
};

class XmlDocumentCore final : public XmlNodeCore {
 public:
  static XmlDocumentCore* create(Script2Runtime& rt);
  bool gcTrace(Collector* c, size_t cursor) override;

  // 0 true, 1 false, 2 not set (the prototype's "ignoreWhite" decides).
  uint8_t ignoreWhiteState = 2;
  bool contentTypeDefault = true;
  // 0 absent, 1 true, 2 false.
  uint8_t loaded = 0;
  int32_t status = 0;
  GCMember<Script2String> contentType;
  GCMember<Script2String> xmlDecl;
  GCMember<Script2String> docTypeDecl;

 private:
  XmlDocumentCore() : XmlNodeCore(kElementNode) { document_ = true; }
};

// Parses source into doc (reset first) for content of `version`: status
// holds the result (0, a scanner error, -9 or -10). The document's script
// object receives the "id" elements (below version 8 as its own members,
// from 8 in its "idMap" object) when it has one.
void parseDocument(Script2Runtime& rt, XmlDocumentCore* doc, Script2String* source, bool ignoreWhite,
                   int version, bool useCodePage);

// The text form of a node: elements with their escaped attributes,
// " />" when empty; texts escaped; a document's declarations first. The
// version-5 declaration nodes print nothing of their own (the document's
// declarations already hold their text).
std::u16string serializeNode(Script2Runtime& rt, XmlNodeCore* node);

// A copy of node (a plain node also for a document): its name or value,
// a copy of its attributes member by member and, when deep, of every node
// below it. The copy has no parent.
XmlNodeCore* cloneNode(Script2Runtime& rt, XmlNodeCore* node, bool deep);

}  // namespace tq::script2xml
