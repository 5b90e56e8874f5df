// The DOM-like documents' script half. The tree is kept in the nodes'
// links (parent, first and last child, siblings); the children array is a
// cache built on first read and kept in step by every edit. Printing,
// cloning and parsing follow the links with no recursion, so a document
// nested a million deep costs heap, not stack.
#include <string>

#include "bodies/Xml.bodies.h"
#include "api/glint/xml/XMLDocument.h"
#include "api/glint/xml/XMLNode.h"
#include "api/glint/xml/XMLParser.h"
#include "api/glint/xml/XMLTag.h"
#include "player/script/native_checks.h"
#include "vm/builtins/xml/xml_parser.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"

namespace api::impl {

using api::glint_xml::XMLDocument;
using api::glint_xml::XMLNode;
using api::glint_xml::XMLParser;
using api::glint_xml::XMLTag;

namespace {

constexpr uint32_t kErrorClass = 19;  // the builtin library's number
constexpr uint32_t kElement = 1;
constexpr uint32_t kText = 3;

bool same(XMLNode a, XMLNode b) { return a.p == b.p; }

// Copies the units as they are, for names and for declarations that are already markup. A null
// string adds nothing.
void appendUnits(std::u16string& out, tq::String* s) {
  if (!s) return;
  int32_t n = s->length();
  for (int32_t i = 0; i < n; ++i) out.push_back(char16_t(s->charCodeAt(i)));
}

// For text and attribute values: `a<b` comes out as `a&lt;b`. Both quote characters are replaced,
// so a value can stand inside the double quotes printOpen writes.
void appendEscaped(std::u16string& out, tq::String* s) {
  if (!s) return;
  int32_t n = s->length();
  for (int32_t i = 0; i < n; ++i) {
    char16_t c = char16_t(s->charCodeAt(i));
    switch (c) {
      case u'"': out += u"&quot;"; break;
      case u'&': out += u"&amp;"; break;
      case u'\'': out += u"&apos;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      default: out.push_back(c);
    }
  }
}

tq::String* text(pc::Frame& f, const std::u16string& s) {
  return f.core()->newStringUTF16(s.data(), int32_t(s.size()));
}

tq::ScriptObject* newPlainObject(pc::Frame& f) { return f.toplevel()->objectClass()->constructNoArgsChecked(); }

// Links node after the last child of parent and keeps the parent's
// children cache in step. node has no parent.
void linkLast(pc::Frame& f, NN<XMLNode> parent, NN<XMLNode> node) {
  // The old last child is read before any link changes. Under an empty parent it is null, and node
  // then becomes both the first and the last child.
  XMLNode last = parent.lastChild();
  node.set_previousSibling(last);
  node.set_nextSibling(XMLNode{});
  if (last.p) f.deref(last).set_nextSibling(node);
  else parent.set_firstChild(node);
  parent.set_lastChild(node);
  node.set_parentNode(parent);
  // A null cache means nobody has read childNodes yet. It stays null, since the getter later
  // builds it from the links, this node included.
  builtin::Array cache = _childNodes(parent);
  if (cache.p) f.call(cache, "push"_n, pc::Value::ofObject(node.p));
}

// Takes the node out of its parent's chain and clears its own three links, while its children stay
// with it. Without a parent it does nothing.
void unlink(pc::Frame& f, NN<XMLNode> node) {
  XMLNode parent = node.parentNode();
  if (!parent.p) return;
  NN<XMLNode> par = f.deref(parent);
  XMLNode prev = node.previousSibling();
  XMLNode next = node.nextSibling();
  // A missing neighbour means the node was at that end, so the parent's end link moves instead.
  // Removing a from a, b has prev null: firstChild becomes b, and b's previousSibling becomes
  // null.
  if (prev.p) f.deref(prev).set_nextSibling(next);
  else par.set_firstChild(next);
  if (next.p) f.deref(next).set_previousSibling(prev);
  else par.set_lastChild(prev);
  builtin::Array cache = _childNodes(par);
  if (cache.p) {
    // The cache is the very array scripts receive, so a script may have taken the node out of it.
    // indexOf then gives -1, and a splice at -1 would remove the last element, an unrelated node.
    int32_t at = f.toInt32(f.call(cache, "indexOf"_n, pc::Value::ofObject(node.p)));
    if (at >= 0) f.call(cache, "splice"_n, at, int32_t(1));
  }
  node.set_parentNode(XMLNode{});
  node.set_previousSibling(XMLNode{});
  node.set_nextSibling(XMLNode{});
}

// Shortens the existing array instead of dropping it, so an array a script read earlier remains
// this node's cache. The links are left to the caller.
void emptyCache(pc::Frame& f, NN<XMLNode> node) {
  builtin::Array cache = _childNodes(node);
  if (cache.p) f.set(cache, "length"_n, int32_t(0));
}

// A copy of the node alone: kind, name or value, and its attributes.
NN<XMLNode> shallowCopy(pc::Frame& f, NN<XMLNode> node) {
  uint32_t type = node.nodeType();
  // The constructor takes name and value through one parameter, and init stores it by type, so the
  // copy must pass whichever one this type uses.
  NN<XMLNode> copy = f.construct<XMLNode>(type, type == kElement ? node.nodeName() : node.nodeValue());
  // Reads the slot, not the attributes getter, which would create an object on the node being
  // copied. The copy gets its own object, so adding or removing attributes on one node leaves the
  // other alone.
  if (tq::ScriptObject* from = _attributes(node).object()) {
    tq::ScriptObject* to = newPlainObject(f);
    for (int32_t i = from->nextNameIndex(0); i > 0; i = from->nextNameIndex(i))
      to->setAtomProperty(from->nextName(i), from->nextValue(i));
    set__attributes(copy, pc::Value::ofObject(to));
  }
  return copy;
}

// The node's own text before its children ("<a b=\"c\">") and after them.
void printOpen(pc::Frame& f, NN<XMLNode> node, std::u16string& out) {
  // Every type other than element prints as escaped text, and a null value prints as the word
  // null.
  if (node.nodeType() != kElement) {
    tq::String* v = node.nodeValue();
    appendEscaped(out, v ? v : f.core()->newStringUTF8("null", 4));
    return;
  }
  tq::String* name = node.nodeName();
  // An element with a null name, as a document has after construction, gets no tag of its own, and
  // only its children show.
  if (name) {
    out.push_back(u'<');
    appendUnits(out, name);
  }
  if (tq::ScriptObject* attrs = _attributes(node).object()) {
    for (int32_t i = attrs->nextNameIndex(0); i > 0; i = attrs->nextNameIndex(i)) {
      tq::Atom n = attrs->nextName(i);
      tq::Atom v = attrs->nextValue(i);
      out.push_back(u' ');
      appendUnits(out, f.toString(pc::Value::fromWord(n)));
      out += u"=\"";
      // A script can store any value as an attribute, and turning an object into a string may run
      // script code that edits the tree during the print.
      appendEscaped(out, f.toString(pc::Value::fromWord(v)));
      out.push_back(u'"');
    }
  }
  // printClose makes the same firstChild test, so an element opened with ">" gets an end tag and
  // one ended with " />" gets none.
  if (name) out += node.firstChild().p ? u">" : u" />";
}

void printClose(NN<XMLNode> node, std::u16string& out) {
  if (node.nodeType() != kElement || !node.nodeName() || !node.firstChild().p) return;
  out += u"</";
  appendUnits(out, node.nodeName());
  out.push_back(u'>');
}

// The node and everything below it, in document order.
void printTree(pc::Frame& f, NN<XMLNode> root, std::u16string& out) {
  printOpen(f, root, out);
  XMLNode at = root.firstChild();
  while (at.p) {
    NN<XMLNode> n = f.deref(at);
    printOpen(f, n, out);
    if (n.firstChild().p) {
      at = n.firstChild();
      continue;
    }
    printClose(n, out);
    XMLNode up = at;
    // Climbs until a node has a next sibling, closing each ancestor left behind. In `<a><b><c
    // /></b><d /></a>`, c has no sibling, so the climb reaches b and writes `</b>`; b's sibling d
    // comes next. The root is excluded, because its own siblings are not part of the print and its
    // end tag is written after the loop.
    while (!same(up, root) && !f.deref(up).nextSibling().p) {
      up = f.deref(up).parentNode();
      if (!up.p) break;  // a child unlinked while printing
      if (!same(up, root)) printClose(f.deref(up), out);
    }
    if (!up.p || same(up, root)) break;
    at = f.deref(up).nextSibling();
  }
  printClose(root, out);
}

String* prefixPart(pc::Frame& f, String* name, bool before) {
  // "a:b" gives "a" before and "b" after. Without a colon the prefix is the empty string, not
  // null, and the local part is the whole name.
  int32_t colon = name->indexOfCharCode(':', 0, name->length());
  if (colon < 0) return before ? f.core()->emptyString() : name;
  return before ? name->substring(f.core(), 0, colon) : name->substring(f.core(), colon + 1, name->length());
}

// Tests the first five units only, so "xmlns" and "xmlns:a" both pass. The callers look at the
// unit at index 5 to tell them apart.
bool startsWithXmlns(String* s) {
  constexpr char kXmlns[] = "xmlns";
  if (s->length() < 5) return false;
  for (int32_t i = 0; i < 5; ++i)
    if (s->charCodeAt(i) != uint32_t(kXmlns[i])) return false;
  return true;
}

// Turns a negative parse result into the script error's id. Most codes come from the tokenizer,
// while parseXML itself sets -9 and -10. A code without a case raises 2071.
void throwParseError(pc::Frame& f, int32_t code) {
  int32_t id = 2071;
  switch (code) {
    case -2: id = 1091; break;
    case -3: id = 1092; break;
    case -4: id = 1093; break;
    case -5: id = 1094; break;
    case -6: id = 1090; break;
    case -7: id = 1000; break;
    case -8: id = 1095; break;
    case -9: id = 1096; break;
    case -10: id = 2070; break;
    default: break;
  }
  f.toplevel()->throwError(kErrorClass, id);
}

}  // namespace

// --- XMLNode -------------------------------------------------------------------

void XMLNode_ctor(pc::FrameOf<XMLNode>& f, NN<XMLNode> self, uint32_t type, String* value) {
  set__attributes(self, pc::Value::null());
  f.superConstruct<builtin::Object>(self);
  self.init(type, value);
}

void XMLNode_init(pc::FrameOf<XMLNode>&, NN<XMLNode> self, uint32_t type, String* value) {
  // Type 1 puts the string in nodeName and any other type in nodeValue; the other field is not
  // touched.
  self.set_nodeType(type);
  if (type == kElement) self.set_nodeName(value);
  else self.set_nodeValue(value);
}

builtin::Array XMLNode_get_childNodes(pc::FrameOf<XMLNode>& f, NN<XMLNode> self) {
  // The caller gets the cache itself, not a copy. Later edits to the tree show in it, but a
  // script's changes to the array do not change the links, which printing and cloning follow.
  if (!_childNodes(self).p) {
    NN<builtin::Array> children = f.construct<builtin::Array>();
    for (XMLNode c = self.firstChild(); c.p; c = f.deref(c).nextSibling())
      f.call(children, "push"_n, pc::Value::ofObject(c.p));
    set__childNodes(self, children);
  }
  return _childNodes(self);
}

pc::Value XMLNode_get_attributes(pc::FrameOf<XMLNode>& f, NN<XMLNode> self) {
  // The object is made on first read and kept, so attributes a script adds to the result belong to
  // the node. Code that only looks at attributes reads the slot and handles null.
  if (_attributes(self).isNullOrUndefined()) set__attributes(self, pc::Value::ofObject(newPlainObject(f)));
  return _attributes(self);
}

void XMLNode_set_attributes(pc::FrameOf<XMLNode>&, NN<XMLNode> self, pc::Value value) { set__attributes(self, value); }

bool XMLNode_hasChildNodes(pc::FrameOf<XMLNode>&, NN<XMLNode> self) { return self.firstChild().p != nullptr; }

void XMLNode_appendChild(pc::FrameOf<XMLNode>& f, NN<XMLNode> self, XMLNode node) {
  if (!node.p) f.toplevel()->throwTypeError(1009);
  // Refuses a node that is self or one of its ancestors. Linking it would close a ring, and the
  // loops that climb through parentNode would not end.
  for (XMLNode up = self; up.p; up = f.deref(up).parentNode())
    if (same(up, node)) f.toplevel()->throwError(kErrorClass, 2103);
  NN<XMLNode> n = f.deref(node);
  // A node that is already a child keeps its place: appending a to a parent holding a, b leaves
  // the order a, b.
  if (same(n.parentNode(), self)) return;
  // Must come before linkLast, which overwrites the node's links without telling its old parent or
  // siblings.
  unlink(f, n);
  linkLast(f, self, n);
}

void XMLNode_insertBefore(pc::FrameOf<XMLNode>& f, NN<XMLNode> self, XMLNode node, XMLNode before) {
  if (!before.p) {
    self.appendChild(node);
    return;
  }
  if (!node.p) f.toplevel()->throwTypeError(1009);
  NN<XMLNode> n = f.deref(node);
  NN<XMLNode> b = f.deref(before);
  // The reference node must be a child of self and the new node must not be one yet, so this call
  // cannot reorder children. It also rejects passing the same node twice. The check runs before
  // any link changes.
  if (!same(b.parentNode(), self) || same(n.parentNode(), self)) f.toplevel()->throwError(kErrorClass, 2102);
  for (XMLNode up = self; up.p; up = f.deref(up).parentNode())
    if (same(up, node)) f.toplevel()->throwError(kErrorClass, 2103);
  unlink(f, n);
  // Between a and b the chain becomes a, n, b. With no previous sibling, n becomes the first
  // child. lastChild never changes, since b still follows n.
  XMLNode prev = b.previousSibling();
  n.set_previousSibling(prev);
  n.set_nextSibling(b);
  if (prev.p) f.deref(prev).set_nextSibling(n);
  else self.set_firstChild(n);
  b.set_previousSibling(n);
  n.set_parentNode(self);
  builtin::Array cache = _childNodes(self);
  if (cache.p) {
    // The links carry no index, so the position is looked up in the array; the splice removes
    // nothing and puts n where b was.
    int32_t at = f.toInt32(f.call(cache, "indexOf"_n, pc::Value::ofObject(b.p)));
    if (at < 0) f.toplevel()->throwError(kErrorClass, 2102);
    f.call(cache, "splice"_n, at, int32_t(0), pc::Value::ofObject(n.p));
  }
}

void XMLNode_removeNode(pc::FrameOf<XMLNode>& f, NN<XMLNode> self) { unlink(f, self); }

XMLNode XMLNode_cloneNode(pc::FrameOf<XMLNode>& f, NN<XMLNode> self, bool deep) {
  NN<XMLNode> copy = shallowCopy(f, self);
  if (!deep) return copy;
  XMLNode from = self.firstChild();
  NN<XMLNode> into = copy;
  // Two cursors move together: `from` in the source, and `into`, the copy that receives the next
  // child. Going down moves both one level.
  while (from.p) {
    NN<XMLNode> src = f.deref(from);
    NN<XMLNode> c = shallowCopy(f, src);
    linkLast(f, into, c);
    if (src.firstChild().p) {
      into = c;
      from = src.firstChild();
      continue;
    }
    XMLNode up = from;
    while (!same(up, self) && !f.deref(up).nextSibling().p) {
      up = f.deref(up).parentNode();
      if (!up.p) break;
      // Each level climbed in the source moves `into` up one as well. With b holding only c and
      // followed by d, the climb from c to b takes `into` from b's copy to its parent's copy,
      // where d belongs. At self it stays put, as the walk is over.
      if (!same(up, self)) into = f.deref(into.parentNode());
    }
    if (!up.p || same(up, self)) break;
    from = f.deref(up).nextSibling();
  }
  return copy;
}

String* XMLNode_toString(pc::FrameOf<XMLNode>& f, NN<XMLNode> self) {
  std::u16string out;
  printTree(f, self, out);
  return text(f, out);
}

String* XMLNode_get_localName(pc::FrameOf<XMLNode>& f, NN<XMLNode> self) {
  String* name = self.nodeName();
  // The name is null for a node built as text, and so is the result.
  return name ? prefixPart(f, name, false) : nullptr;
}

String* XMLNode_get_prefix(pc::FrameOf<XMLNode>& f, NN<XMLNode> self) {
  String* name = self.nodeName();
  return name ? prefixPart(f, name, true) : nullptr;
}

String* XMLNode_get_namespaceURI(pc::FrameOf<XMLNode>& f, NN<XMLNode> self) {
  if (!self.nodeName()) return nullptr;
  // An unprefixed name passes the empty string, which selects a plain "xmlns" declaration.
  return self.getNamespaceForPrefix(self.prefix());
}

String* XMLNode_getNamespaceForPrefix(pc::FrameOf<XMLNode>& f, NN<XMLNode> self, String* prefix) {
  // Starts at the node itself and goes up, so the nearest declaration wins. Null means no node on
  // the way declares the prefix.
  for (XMLNode at = self; at.p; at = f.deref(at).parentNode()) {
    tq::ScriptObject* attrs = _attributes(f.deref(at)).object();
    if (!attrs) continue;
    for (int32_t i = attrs->nextNameIndex(0); i > 0; i = attrs->nextNameIndex(i)) {
      String* name = f.toString(pc::Value::fromWord(attrs->nextName(i)));
      if (!startsWithXmlns(name)) continue;
      bool match;
      // "xmlns:a" matches the prefix "a", taken from index 6 on, and plain "xmlns" matches the
      // empty prefix. A null prefix matches neither.
      if (name->length() > 5 && name->charCodeAt(5) == ':')
        match = prefix && name->substring(f.core(), 6, name->length())->equals(prefix);
      else
        match = prefix && prefix->length() == 0;
      if (match) return f.toString(pc::Value::fromWord(attrs->nextValue(i)));
    }
  }
  return nullptr;
}

String* XMLNode_getPrefixForNamespace(pc::FrameOf<XMLNode>& f, NN<XMLNode> self, String* ns) {
  for (XMLNode at = self; at.p; at = f.deref(at).parentNode()) {
    tq::ScriptObject* attrs = _attributes(f.deref(at)).object();
    if (!attrs) continue;
    for (int32_t i = attrs->nextNameIndex(0); i > 0; i = attrs->nextNameIndex(i)) {
      String* name = f.toString(pc::Value::fromWord(attrs->nextName(i)));
      if (!startsWithXmlns(name)) continue;
      if (!f.equals(pc::Value::fromWord(attrs->nextValue(i)), pc::Value::of(ns))) continue;
      // A plain "xmlns" declaration answers with the empty string, which a caller must tell apart
      // from null, the answer when nothing matches.
      if (name->length() == 5) return f.core()->emptyString();
      if (name->charCodeAt(5) == ':') return name->substring(f.core(), 6, name->length());
    }
  }
  return nullptr;
}

// --- XMLDocument -----------------------------------------------------------------

void XMLDocument_ctor(pc::FrameOf<XMLDocument>& f, NN<XMLDocument> self, String* source) {
  self.set_xmlDecl(pc::Value::null());
  self.set_docTypeDecl(pc::Value::null());
  self.set_idMap(pc::Value::ofObject(newPlainObject(f)));
  f.superConstruct<XMLNode>(self, kElement, f.core()->emptyString());
  // The name has to be null here, not empty: closesElement refuses a null open name, so an end tag
  // at the top level is recorded as an error and does not step to the document's missing parent.
  self.set_nodeName(nullptr);
  if (source) self.parseXML(source);
}

XMLNode XMLDocument_createElement(pc::FrameOf<XMLDocument>& f, NN<XMLDocument>, String* name) {
  // The new node has no parent and is not tied to this document until it is appended or inserted
  // somewhere.
  return f.construct<XMLNode>(kElement, name);
}

XMLNode XMLDocument_createTextNode(pc::FrameOf<XMLDocument>& f, NN<XMLDocument>, String* value) {
  return f.construct<XMLNode>(kText, value);
}

namespace {

// Whether the end tag `name` ("/" and a name) names the open element whole.
bool closesElement(String* name, String* open) {
  // "/a" closes "a" because it is exactly one unit longer. The length test also keeps "/ab" from
  // closing "a".
  if (!open || name->length() != open->length() + 1) return false;
  for (int32_t i = 0; i < open->length(); ++i)
    if (name->charCodeAt(i + 1) != open->charCodeAt(i)) return false;
  return true;
}

}  // namespace

void XMLDocument_parseXML(pc::FrameOf<XMLDocument>& f, NN<XMLDocument> self, String* source) {
  tq::ScriptCore* core = f.core();
  self.set_firstChild(XMLNode{});
  self.set_lastChild(XMLNode{});
  // The parse fills this same array again through linkLast, so a childNodes array read before the
  // parse shows the new children.
  emptyCache(f, self);
  self.set_attributes(pc::Value::null());
  self.set_xmlDecl(pc::Value::null());
  self.set_docTypeDecl(pc::Value::null());
  // The tokenizer XMLParser.getNext runs, read here straight into one token
  // record: no tag object, and no attribute object for a tag without
  // attributes or for an end tag.
  tq::checkArgumentNotNull(static_cast<tq::ScriptObject*>(self.p), source, "source");
  tq::XMLDocumentToken token(core->collector());
  int32_t position = 0;
  const bool ignoreWhite = self.ignoreWhite();
  // The innermost open element, which receives the next node. It is the document itself whenever
  // all elements are closed.
  NN<XMLNode> current = self;
  // Remembers a mismatched end tag while reading goes on, so a later tokenizer error takes
  // precedence over it.
  int32_t pending = 0;
  int32_t r;
  String* idName = core->internStringLatin1("id", 2);
  while ((r = tq::readXMLDocumentToken(core, source, &position, ignoreWhite, &token)) == 0) {
    switch (token.kind) {
      case 1: {
        String* name = token.text;
        if (name && name->length() > 0 && name->charCodeAt(0) == '/') {
          // An end tag makes no node: it closes the open element when it
          // names it whole.
          if (!closesElement(name, current.nodeName())) pending = -10;
          else current = f.deref(current.parentNode());
          break;
        }
        NN<XMLNode> node = f.construct<XMLNode>(kElement, name);
        tq::ScriptObject* attrs = nullptr;
        if (!token.attributes.isEmpty()) {
          attrs = newPlainObject(f);
          // The list alternates names and values, so a pair starts at each even index.
          for (uint32_t i = 0; i + 1 < token.attributes.length(); i += 2)
            attrs->setAtomProperty(core->internString(token.attributes.get(i))->toAtom(),
                                   token.attributes.get(i + 1)->toAtom());
        }
        if (attrs) {
          if (attrs->hasAtomProperty(idName->toAtom())) {
            pc::Value map = self.idMap();
            if (!map.object()) f.toplevel()->throwTypeError(1009);
            // Maps the id to its node; when two elements share an id, the later one replaces the
            // earlier.
            map.object()->setAtomProperty(core->internString(f.toString(pc::Value::fromWord(attrs->getAtomProperty(idName->toAtom()))))->toAtom(),
                                          pc::Value::ofObject(node.p).word());
          }
          set__attributes(node, pc::Value::ofObject(attrs));
        }
        linkLast(f, current, node);
        // Only an element still open takes the following nodes. In `<a><b/>x</a>` the text x goes
        // under a, beside b.
        if (!token.emptyElement) current = node;
        break;
      }
      case 3:
      case 4:
        linkLast(f, current, f.construct<XMLNode>(kText, token.text));
        break;
      case 10:
        self.set_docTypeDecl(pc::Value::of(token.text));
        break;
      case 13: {
        // Several declarations are joined in source order, each wrapped in its "<?" and "?>"
        // again, so toString can print the result as it is.
        pc::Value before = self.xmlDecl();
        std::u16string decl;
        if (!before.isNullOrUndefined()) appendUnits(decl, f.toString(before));
        decl += u"<?";
        appendUnits(decl, token.text);
        decl += u"?>";
        self.set_xmlDecl(pc::Value::of(text(f, decl)));
        break;
      }
      default:
        break;  // processing instructions and comments are dropped
    }
  }
  // -1 is the normal end of the source. `<a>` ends with a still open and gives -9; `<a></b></a>`
  // closes a but has the mismatch pending and gives -10; `<a></a>` gives 0.
  if (r == -1) r = current.p != self.p ? -9 : pending;
  if (r == 0) return;
  // A failed parse leaves no half-built tree: the document is an element with an empty name and no
  // children before the error is thrown, which has to come last.
  self.set_nodeType(kElement);
  self.set_previousSibling(XMLNode{});
  self.set_nextSibling(XMLNode{});
  self.set_parentNode(XMLNode{});
  self.set_firstChild(XMLNode{});
  self.set_lastChild(XMLNode{});
  emptyCache(f, self);
  self.set_attributes(pc::Value::null());
  self.set_nodeName(core->emptyString());
  self.set_nodeValue(nullptr);
  throwParseError(f, r);
}

String* XMLDocument_toString(pc::FrameOf<XMLDocument>& f, NN<XMLDocument> self) {
  std::u16string out;
  // Both declarations are kept as markup and are written unescaped ahead of the nodes.
  if (!self.xmlDecl().isNullOrUndefined()) appendUnits(out, f.toString(self.xmlDecl()));
  if (!self.docTypeDecl().isNullOrUndefined()) appendUnits(out, f.toString(self.docTypeDecl()));
  XMLNode first = self.firstChild();
  if (!first.p) {
    out += u"<>";
    return text(f, out);
  }
  // Each top-level node is printed as a root of its own; the document's own name and attributes
  // are not written.
  for (XMLNode c = first; c.p; c = f.deref(c).nextSibling()) printTree(f, f.deref(c), out);
  return text(f, out);
}

}  // namespace api::impl
