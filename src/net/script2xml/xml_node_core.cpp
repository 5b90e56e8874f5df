/*
 * Builds, edits, prints and copies trees of XML nodes that are joined by parent, sibling and
 * first/last child links. parseDocument resets a document, then turns scanner tokens into nodes
 * that point into one shared source string; text() later swaps that range for the node's own
 * string. Edits go through removeFromParent and appendNew or insertBefore, which keep both
 * directions of the links and the parent's ends in step and drop the cached child array.
 * serializeNode and cloneNode walk the same links in document order, reading names and values
 * through text().
 */
#include "net/script2xml/xml_node_core.h"

#include <cstring>
#include <vector>

#include "net/script2xml/script2_xml.h"
#include "netbase/markup/xml_tag_scanner16.h"
#include "platform/text/utf.h"
#include "script2/core/coerce.h"
#include "script2/objects/names.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "script2/objects/string.h"

namespace tq::script2xml {

using script2::Script2Member;
using script2::Script2MemberIterator;
using script2::Script2Value;

// The node starts with no parent or siblings. Its length_ is -1 from the field initializer, so
// text counts as the complete name or value, and null means none.
XmlNodeCore* XmlNodeCore::create(Script2Runtime& rt, uint8_t type, Script2String* text) {
  auto* n = new (rt.collector(), kGCZero) XmlNodeCore(type);
  n->text_ = text;
  return n;
}

// A new collected field has to be added to this list, or the collector will not learn of what it
// refers to. The plain numbers and flags need no entry. All fields are traced in one call, so the
// cursor is unused.
bool XmlNodeCore::gcTrace(Collector* c, size_t) {
  parent_.trace(c);
  first_.trace(c);
  last_.trace(c);
  next_.trace(c);
  previous_.trace(c);
  attributes_.trace(c);
  scriptObject_.trace(c);
  childNodes_.trace(c);
  text_.trace(c);
  return false;
}

XmlDocumentCore* XmlDocumentCore::create(Script2Runtime& rt) {
  // A document carries the type kElementNode, so code that has to tell it from an element asks
  // isDocument() instead of nodeType().
  return new (rt.collector(), kGCZero) XmlDocumentCore();
}

bool XmlDocumentCore::gcTrace(Collector* c, size_t cursor) {
  contentType.trace(c);
  xmlDecl.trace(c);
  docTypeDecl.trace(c);
  // The links, attributes and text belong to the base class and are traced there; without this
  // call the document would not report its own children.
  return XmlNodeCore::gcTrace(c, cursor);
}

Script2String* XmlNodeCore::text(Script2Runtime& rt) {
  Script2String* t = text_.get();
  // A negative length_ marks a string that is already the node's own, so repeated reads return the
  // same one. A length of zero is still a range and yields an empty string.
  if (!t || length_ < 0) return t;
  // The part of the source that belongs to this node, made once.
  t->flatten();
  Script2String* own;
  // With the source "<a>x&amp;y</a>", the text node has offset 3 and length 7; decoding those
  // seven units gives "x&y". Without decode_ the range is cut out unchanged.
  if (decode_) {
    const std::u16string decoded = net::unescapeXmlText(t->chars() + offset_, size_t(length_),
                                                        rt.host().governingVersion(), rt.host().useCodePage());
    own = Script2String::fromUtf16WithLength(rt, decoded.data(), uint32_t(decoded.size()),
                                             t->legacy() ? 5 : rt.host().governingVersion());
  } else {
    own = Script2String::makeSubstring(rt, t, uint32_t(offset_), uint32_t(length_));
  }
  text_ = own;
  // These two must change together with text_. If the old range stayed, the next read would apply
  // it to the short string, and a decoded text would be decoded twice.
  length_ = -1;
  decode_ = false;
  return own;
}

// Ends any pending source range, which would otherwise be applied to the new string. offset_ can
// keep its old value because it is read only while length_ is not negative.
void XmlNodeCore::setText(Script2String* text) {
  text_ = text;
  length_ = -1;
  decode_ = false;
}

// Stores the range without checking it, so offset and length must lie within source. A negative
// length would make the whole source count as the node's text.
void XmlNodeCore::setSourceText(Script2String* source, int32_t offset, int32_t length, bool decode) {
  text_ = source;
  offset_ = offset;
  length_ = length;
  decode_ = decode;
}

bool XmlNodeCore::nameEquals(Script2Runtime& rt, const char16_t* units, uint32_t n) {
  Script2String* t = text_.get();
  if (!t) return false;
  t->flatten();
  const char16_t* mine = t->chars();
  uint32_t count = t->length();
  // While the range is pending, the raw source units are compared and decode_ is not consulted.
  // That suits elements, which the parser stores with decode off. A node without text, such as a
  // document during parsing, matches no name.
  if (length_ >= 0) {
    mine += offset_;
    count = uint32_t(length_);
  }
  return count == n && std::memcmp(mine, units, n * sizeof(char16_t)) == 0;
}

// Can return null when create is false. Printing and cloning ask that way, so reading a node
// without attributes does not give it an empty object.
Script2Object* XmlNodeCore::attributes(Script2Runtime& rt, bool create) {
  if (!attributes_.get() && create) attributes_ = script2::createObject(rt, 4);
  return attributes_.get();
}

void XmlNodeCore::setAttributes(Script2Object* attributes) { attributes_ = attributes; }

void XmlNodeCore::setScriptObject(Script2Object* o) { scriptObject_ = o; }

void XmlNodeCore::setChildNodesCache(Script2Object* a) { childNodes_ = a; }

bool XmlNodeCore::isSelfOrDescendantOf(const XmlNodeCore* node) const {
  // The cost grows with the depth of this node, not with the size of the tree. A null node gives
  // false.
  for (const XmlNodeCore* p = this; p; p = p->parent_.get()) {
    if (p == node) return true;
  }
  return false;
}

// Takes the node out with its subtree and attributes intact; a node without a parent is left as it
// is. Removing b from a, b, c links a and c to each other and leaves the parent's ends alone.
// Removing an only child sets both first_ and last_ to null, which is what hasChildren() relies
// on.
void XmlNodeCore::removeFromParent() {
  XmlNodeCore* p = parent_.get();
  if (!p) return;
  XmlNodeCore* before = previous_.get();
  XmlNodeCore* after = next_.get();
  if (before) before->next_ = after;
  else p->first_ = after;
  if (after) after->previous_ = before;
  else p->last_ = before;
  // The node's own links are cleared last, after the neighbours have been joined. appendNew
  // depends on next_ being null here, since it does not write that field.
  parent_ = nullptr;
  previous_ = nullptr;
  next_ = nullptr;
  p->childrenChanged();
}

bool XmlNodeCore::appendChild(XmlNodeCore* child) {
  // Both refusals come before the detach, so a refused child stays where it was. Linking a node
  // below itself would close a loop, and the walks that climb to a null parent or to their root
  // would not end.
  if (!child || isSelfOrDescendantOf(child)) return false;
  // A node that is already a child is not moved to the end; the call answers false and the order
  // stays.
  if (child->parent_.get() == this) return false;
  child->removeFromParent();
  appendNew(child);
  return true;
}

// The child must arrive with next_ null, either new or just detached. No check for loops is made
// here, so callers with an arbitrary node go through appendChild.
void XmlNodeCore::appendNew(XmlNodeCore* child) {
  child->parent_ = this;
  child->previous_ = last_.get();
  if (XmlNodeCore* l = last_.get()) l->next_ = child;
  else first_ = child;
  last_ = child;
  childrenChanged();
}

bool XmlNodeCore::insertBefore(XmlNodeCore* child, XmlNodeCore* before) {
  // The test on the child's parent also covers child and before being the same node, since before
  // is known to be a child of this one.
  if (!child || !before || before->parent_.get() != this || child->parent_.get() == this ||
      isSelfOrDescendantOf(child)) {
    return false;
  }
  child->removeFromParent();
  child->parent_ = this;
  child->next_ = before;
  // The old neighbour is read here and on the next line, so before->previous_ may be overwritten
  // only after both. Inserting x before b in a, b gives a, x, b; inserting it before a makes x the
  // new first_.
  child->previous_ = before->previous_.get();
  if (XmlNodeCore* b = before->previous_.get()) b->next_ = child;
  else first_ = child;
  before->previous_ = child;
  childrenChanged();
  return true;
}

void XmlNodeCore::clearChildren() {
  // Detaching the children one by one keeps each subtree whole for whoever
  // still holds it; nothing below them is visited.
  while (XmlNodeCore* c = first_.get()) c->removeFromParent();
  attributes_ = nullptr;
  childrenChanged();
}

namespace {

Script2String* sourcePiece(Script2Runtime& rt, Script2String* source, int32_t start, int32_t length) {
  return Script2String::makeSubstring(rt, source, uint32_t(start), uint32_t(length));
}

// The pairs of a tag in the order of the text (its list runs from the last
// one), so they enumerate and print in that order; when a name repeats, its
// first occurrence is the one that stays.
Script2Object* attributesOf(Script2Runtime& rt, const net::XmlToken16& token, int version,
                            std::vector<const net::XmlAttributePair*>& pairs) {
  // The caller's vector is reused from tag to tag, so its storage need not be allocated anew for
  // each one.
  pairs.clear();
  for (const net::XmlAttributePair* a = token.attributes; a; a = a->next) pairs.push_back(a);
  Script2Object* o = script2::createObject(rt, 4);
  // For a="1" b="2" a="3" the list runs a=3, b=2, a=1. Walking it backwards sets a to 1, then b to
  // 2, and skips the last a because the name is already present.
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
    const net::XmlAttributePair* a = *it;
    Script2Value name = Script2Value::fromName(rt.names().internChars(a->name, uint32_t(utf16Length(a->name))));
    if (o->findMemberCurrent(name)) continue;
    o->setMember(name, Script2Value::fromStringObject(Script2String::fromUtf16(rt, a->value, version)));
  }
  return o;
}

void noteId(Script2Runtime& rt, XmlDocumentCore* doc, XmlNodeCore* element, Script2Object* attrs,
            int version) {
  Script2Member* id = attrs->findMemberByCString("id");
  if (!id) return;
  Script2Value idValue = Script2Value::fromWord(id->value.word());
  Script2String* idText = idValue.string();
  Script2Object* docObject = doc->scriptObject();
  // An id that is not a string, an empty one, or a document without a script object leaves nothing
  // to register.
  if (!idText || idText->isEmpty() || !docObject) return;
  Script2Value name = Script2Value::fromName(rt.names().internString(idText));
  Script2Value elementObject = Script2Value::fromObject(rt, scriptObjectOf(rt, element, true));
  Script2Object* holder = docObject;
  if (version >= 8) {
    Script2Member* map = docObject->findMemberByCString("idMap");
    Script2Value mapValue = map ? Script2Value::fromWord(map->value.word()) : Script2Value();
    // An "idMap" that is absent or holds something other than an object is replaced by a new
    // object; an existing object is kept and added to.
    if (!mapValue.isObject()) {
      mapValue = Script2Value::fromObject(rt, script2::createObject(rt, 4));
      docObject->setMemberByName("idMap", mapValue);
    }
    holder = mapValue.object();
  }
  holder->setMember(name, elementObject);
}

}  // namespace

void parseDocument(Script2Runtime& rt, XmlDocumentCore* doc, Script2String* source, bool ignoreWhite,
                   int version, bool useCodePage) {
  doc->clearChildren();
  doc->xmlDecl = nullptr;
  doc->docTypeDecl = nullptr;
  doc->setText(nullptr);
  doc->status = 0;
  // The reset has already happened, so a null source leaves an empty document with status 0.
  if (!source) return;
  // Token positions index this flat array, and the nodes keep the same positions into source for
  // their later reads.
  source->flatten();
  const char16_t* units = source->chars();
  net::XmlTagScanner16 scanner;
  scanner.init(units, source->length(), version, useCodePage, ignoreWhite);
  net::XmlToken16 token;
  // The innermost open element, or the document itself when none is open. New nodes are appended
  // to it.
  XmlNodeCore* current = doc;
  std::vector<const net::XmlAttributePair*> pairs;  // native memory only
  int result;
  for (;;) {
    result = scanner.next(token);
    if (result != net::kXmlTokenRead) break;
    switch (token.kind) {
      case net::kXmlTag: {
        const char16_t* name = units + token.start;
        const uint32_t nameLength = uint32_t(token.length);
        if (token.endTag) {
          // Only the whole name closes an element: "</a>" leaves "<ab>"
          // open, and an end tag when nothing is open closes nothing.
          if (current != doc && current->nameEquals(rt, name, nameLength)) {
            current = current->parent();
            continue;
          }
          XmlNodeCore* up = current->parent();
          // Only one level up is examined. In "<a><b></a>" the open element is b and its parent is
          // a, so the result is -9. In "<a></c>" nothing matches and the result is -10. Nodes
          // built before the error stay in the document.
          result = (current != doc && up && up != doc && up->nameEquals(rt, name, nameLength))
                       ? kXmlElementUnclosed
                       : kXmlEndTagUnmatched;
          break;
        }
        XmlNodeCore* element = XmlNodeCore::create(rt, kElementNode, nullptr);
        element->setSourceText(source, token.start, token.length, false);
        current->appendNew(element);
        if (token.attributes) {
          Script2Object* attrs = attributesOf(rt, token, version, pairs);
          element->setAttributes(attrs);
          noteId(rt, doc, element, attrs, version);
        }
        // An empty element such as "<b/>" does not become current, so what follows it is added as
        // its sibling.
        if (!token.emptyElement) current = element;
        continue;
      }
      case net::kXmlDoctype: {
        Script2String* text = sourcePiece(rt, source, token.start, token.length);
        // A later doctype replaces an earlier one here, while the declarations below are joined
        // into one string.
        doc->docTypeDecl = text;
        if (version == 5) current->appendNew(XmlNodeCore::create(rt, kDoctypeNode, text));
        continue;
      }
      case net::kXmlDeclaration: {
        Script2String* text = sourcePiece(rt, source, token.start, token.length);
        Script2String* joined = doc->xmlDecl.get();
        if (joined) {
          Script2String::append(rt, joined, text);
        } else {
          joined = text;
        }
        doc->xmlDecl = joined;
        if (version == 5) current->appendNew(XmlNodeCore::create(rt, kDeclarationNode, text));
        continue;
      }
      default: {  // text and CDATA
        XmlNodeCore* node = XmlNodeCore::create(rt, kTextNode, nullptr);
        // Entities are decoded only in plain text. A CDATA section holding "&lt;" keeps those four
        // characters as its value.
        node->setSourceText(source, token.start, token.length, token.kind == net::kXmlText && token.hasEntities);
        current->appendNew(node);
        continue;
      }
    }
    // Reached only from the end tag error, whose break leaves the switch; the other paths continue
    // the loop.
    break;
  }
  // Running out of text is a success only if every element was closed. Other scanner results, and
  // the end tag errors, pass through as the status.
  if (result == net::kXmlEndOfText) result = current != doc ? kXmlElementUnclosed : 0;
  doc->status = result;
}

namespace {

void appendString(std::u16string& out, Script2String* s) {
  if (!s) return;
  s->flatten();
  out.append(s->chars(), s->length());
}

void appendEscaped(std::u16string& out, Script2String* s) {
  if (!s) return;
  s->flatten();
  out += net::escapeXmlText16(s->chars(), s->length());
}

// The opening of an element: "<", the name and its attributes, then ">"
// when it has children or " />" when it has none. Nothing for an element
// without a name.
void appendOpening(Script2Runtime& rt, std::u16string& out, XmlNodeCore* n) {
  Script2String* name = n->text(rt);
  if (!name) return;
  out += u'<';
  appendString(out, name);
  if (Script2Object* attrs = n->attributes(rt, false)) {
    Script2MemberIterator it(attrs);
    while (Script2Member* m = it.next()) {
      // Members hidden from enumeration are not printed as attributes, and copyOne leaves them out
      // as well.
      if (m->attributes() & script2::kAttrDontEnum) continue;
      out += u' ';
      appendString(out, m->name());
      out += u"=\"";
      appendEscaped(out, script2::toStringObject(rt, Script2Value::fromWord(m->value.word())));
      out += u'"';
    }
  }
  out += n->hasChildren() ? u">" : u" />";
}

void appendClosing(Script2Runtime& rt, std::u16string& out, XmlNodeCore* n) {
  Script2String* name = n->text(rt);
  // Has to use the same tests as appendOpening: an element without children already ended with "
  // />", and one without a name printed no opening.
  if (!name || !n->hasChildren()) return;
  out += u"</";
  appendString(out, name);
  out += u'>';
}

}  // namespace

std::u16string serializeNode(Script2Runtime& rt, XmlNodeCore* root) {
  std::u16string out;
  if (root->isDocument()) {
    auto* doc = static_cast<XmlDocumentCore*>(root);
    appendString(out, doc->xmlDecl.get());
    appendString(out, doc->docTypeDecl.get());
  }
  // A walk along the links: down to the first child, on to the next
  // sibling, up through the parents as their children end.
  XmlNodeCore* n = root;
  for (;;) {
    const uint8_t type = n->nodeType();
    bool descend = false;
    if (type == kElementNode) {
      // A document is of element type but prints no tag of its own, only its children.
      if (n != root || !root->isDocument()) appendOpening(rt, out, n);
      descend = n->hasChildren();
    } else if (type != kDeclarationNode && type != kDoctypeNode) {
      appendEscaped(out, n->text(rt));
    }
    if (descend) {
      n = n->firstChild();
      continue;
    }
    for (;;) {
      // Tested before next() is read, so the siblings of the starting node are not printed.
      if (n == root) return out;
      // After a climb, n is an element whose children are finished and gets its closing tag here;
      // a childless element adds nothing. For a root "<a><b/>t</a>" the output grows as "<a>", "<b
      // />", "t", and "</a>" is added when the climb reaches the root.
      if (n->nodeType() == kElementNode && n != root) appendClosing(rt, out, n);
      if (XmlNodeCore* s = n->next()) {
        n = s;
        break;
      }
      n = n->parent();
      if (n == root) {
        if (!root->isDocument()) appendClosing(rt, out, root);
        return out;
      }
    }
  }
}

namespace {

XmlNodeCore* copyOne(Script2Runtime& rt, XmlNodeCore* n) {
  const uint8_t type = n->isDocument() ? kElementNode : n->nodeType();
  // Reading through text() first cuts out a pending range, so the copy gets the resolved string
  // and needs no source position of its own.
  XmlNodeCore* copy = XmlNodeCore::create(rt, type, n->text(rt));
  if (Script2Object* attrs = n->attributes(rt, false)) {
    Script2Object* copied = script2::createObject(rt, 4);
    Script2MemberIterator it(attrs);
    while (Script2Member* m = it.next()) {
      if (m->attributes() & script2::kAttrDontEnum) continue;
      // The value word itself is carried over, so an attribute that holds an object refers to the
      // same object in both nodes.
      copied->setMember(Script2Value::fromName(m->name()), Script2Value::fromWord(m->value.word()));
    }
    copy->setAttributes(copied);
  }
  return copy;
}

}  // namespace

XmlNodeCore* cloneNode(Script2Runtime& rt, XmlNodeCore* root, bool deep) {
  XmlNodeCore* top = copyOne(rt, root);
  if (!deep || !root->hasChildren()) return top;
  // The source walk and the copy move together: `into` is the copy of n's
  // parent. The copy is reachable from `top` (on the stack) throughout.
  XmlNodeCore* n = root->firstChild();
  XmlNodeCore* into = top;
  for (;;) {
    XmlNodeCore* copy = copyOne(rt, n);
    into->appendNew(copy);
    if (n->hasChildren()) {
      n = n->firstChild();
      into = copy;
      continue;
    }
    for (;;) {
      if (XmlNodeCore* s = n->next()) {
        n = s;
        break;
      }
      n = n->parent();
      // Both positions climb by the same number of levels, which keeps into the copy of n's
      // parent. On the last step into passes above top and becomes null, but the return follows
      // before it is used.
      into = into->parent();
      if (n == root) return top;
    }
  }
}

}  // namespace tq::script2xml
